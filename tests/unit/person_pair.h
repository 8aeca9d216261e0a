// Frame pairs of a generated person with known truth for whole-call tests:
// the person of person_scene.h (face, eyes, mouth, hair, neck, shirt) in
// colour before a striped background, both with fine texture; the
// foreground frame sharp on the person over the blurred background, the
// background frame the other way round and seen slightly wider. The
// picture can be turned a quarter turn either way (the head towards the
// frame's left edge for orientation 2, its right edge for 3), with the
// face rectangle and truth turned alike. Frames are NV21.
#ifndef PERSON_PAIR_H
#define PERSON_PAIR_H

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "kelm_types.h"
#include "person_scene.h"
#include "synth_pair.h"

namespace personpair {

struct Options {
  int w = 640, h = 480;      // frame size (upright size swapped for orientations 2 and 3)
  int orient = 1;            // 1 upright, 2 head to the left edge, 3 head to the right edge
  double headX = 0.5, headY = 0.3;  // face centre, shares of the upright width and height
  double faceHalfHeight = 0.1;      // face half height, share of the upright height
  int blurFg = 6, blurBg = 6;
  float scale = 0.994f;
  uint32_t seed = 1;
};

struct PersonPair {
  synth::Pair pair;  // frames, truth (frame orientation)
  MRECT face;        // face rectangle, frame pixels
};

namespace detail {

inline uint8_t q(float v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : lrintf(v))); }

// Frame pixel (x, y) of a frame fw x fh shows upright pixel (ux, uy).
inline void upright_of(int orient, int fw, int fh, int x, int y, int *ux, int *uy) {
  if (orient == 2) {
    *ux = fh - 1 - y, *uy = x;
  } else if (orient == 3) {
    *ux = y, *uy = fw - 1 - x;
  } else {
    *ux = x, *uy = y;
  }
}

// Three float planes (B, G, R) of the upright picture into an NV21 frame.
inline void to_nv21(const std::vector<float> *bgr, int uw, int orient, int fw, int fh,
                    std::vector<uint8_t> &out, TORQOFFSCREEN &d) {
  const int cp = (fw + 1) & ~1, ch = (fh + 1) / 2;
  out.assign((size_t)fw * fh + (size_t)cp * ch, 128);
  std::vector<float> R((size_t)fw * fh), G(R.size()), B(R.size());
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      int ux, uy;
      upright_of(orient, fw, fh, x, y, &ux, &uy);
      const size_t u = (size_t)uy * uw + ux, f = (size_t)y * fw + x;
      B[f] = bgr[0][u], G[f] = bgr[1][u], R[f] = bgr[2][u];
      out[f] = q(0.299f * R[f] + 0.587f * G[f] + 0.114f * B[f]);
    }
  uint8_t *vu = out.data() + (size_t)fw * fh;
  for (int y = 0; y + 1 < fh; y += 2)
    for (int x = 0; x + 1 < fw; x += 2) {
      float r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const size_t f = (size_t)(y + dy) * fw + x + dx;
          r += R[f] / 4, g += G[f] / 4, b += B[f] / 4;
        }
      vu[(size_t)(y / 2) * cp + x] = q(128.0f + 0.5f * r - 0.4187f * g - 0.0813f * b);
      vu[(size_t)(y / 2) * cp + x + 1] = q(128.0f - 0.1687f * r - 0.3313f * g + 0.5f * b);
    }
  d = TORQOFFSCREEN{};
  d.u32PixelArrayFormat = KELM_PAF_NV21;
  d.i32Width = fw;
  d.i32Height = fh;
  d.ppu8Plane[0] = out.data();
  d.ppu8Plane[1] = out.data() + (size_t)fw * fh;
  d.pi32Pitch[0] = fw;
  d.pi32Pitch[1] = cp;
}

}  // namespace detail

inline PersonPair make(const Options &o) {
  const bool turned = o.orient == 2 || o.orient == 3;
  const int uw = turned ? o.h : o.w, uh = turned ? o.w : o.h;
  personscene::Geometry g;
  g.w = uw;
  g.h = uh;
  g.hx = o.headX * uw;
  g.hy = o.headY * uh;
  g.rb = o.faceHalfHeight * uh;
  g.ra = 0.75 * g.rb;
  const size_t n = (size_t)uw * uh;
  std::vector<float> alpha(n), person[3], back[3];
  for (int k = 0; k < 3; ++k) person[k].assign(n, 0.0f), back[k].assign(n, 0.0f);
  const std::vector<float> texP = synth::texture(uw, uh, o.seed * 5 + 1, 18.0f);
  const std::vector<float> texB = synth::texture(uw, uh, o.seed * 5 + 2, 30.0f);
  for (int y = 0; y < uh; ++y)
    for (int x = 0; x < uw; ++x) {
      // The scene's colours are drawn for a 320-wide picture: sample them
      // at that scale.
      const double sx = (x + 0.5) * 320.0 / uw, sy = (y + 0.5) * 320.0 / uw;
      const personscene::Part part = personscene::partAt(g, x + 0.5, y + 0.5);
      const size_t i = (size_t)y * uw + x;
      alpha[i] = part == personscene::kBack ? 0.0f : 1.0f;
      int c[3];
      personscene::colourOf(part, sx, sy, c);
      int b[3];
      personscene::colourOf(personscene::kBack, sx, sy, b);
      for (int k = 0; k < 3; ++k) {
        person[k][i] = (float)c[k] + (texP[i] - 128.0f);
        back[k][i] = (float)b[k] + (texB[i] - 128.0f);
      }
    }
  // Foreground frame: the person over the blurred background.
  std::vector<float> fg[3], bg[3];
  for (int k = 0; k < 3; ++k) {
    std::vector<float> bb = back[k];
    synth::blur(bb, uw, uh, o.blurFg);
    fg[k].resize(n);
    for (size_t i = 0; i < n; ++i) fg[k][i] = alpha[i] * person[k][i] + (1 - alpha[i]) * bb[i];
  }
  // Background frame: the blurred person over the sharp background, seen
  // slightly wider.
  std::vector<float> alphaBlur = alpha;
  synth::blur(alphaBlur, uw, uh, o.blurBg);
  const float cx = uw / 2.0f, cy = uh / 2.0f;
  for (int k = 0; k < 3; ++k) {
    std::vector<float> pb(n), scene(n);
    for (size_t i = 0; i < n; ++i) pb[i] = alpha[i] * person[k][i];
    synth::blur(pb, uw, uh, o.blurBg);
    for (size_t i = 0; i < n; ++i) scene[i] = pb[i] + (1 - alphaBlur[i]) * back[k][i];
    bg[k].resize(n);
    for (int y = 0; y < uh; ++y)
      for (int x = 0; x < uw; ++x)
        bg[k][(size_t)y * uw + x] =
            synth::sample(scene, uw, uh, cx + (x - cx - 1.0f) / o.scale, cy + (y - cy + 1.0f) / o.scale);
  }

  PersonPair pp;
  synth::Pair &p = pp.pair;
  p.w = o.w;
  p.h = o.h;
  detail::to_nv21(fg, uw, o.orient, o.w, o.h, p.fg, p.fgDesc);
  detail::to_nv21(bg, uw, o.orient, o.w, o.h, p.bg, p.bgDesc);
  p.truth.assign((size_t)o.w * o.h, 0);
  for (int y = 0; y < o.h; ++y)
    for (int x = 0; x < o.w; ++x) {
      int ux, uy;
      detail::upright_of(o.orient, o.w, o.h, x, y, &ux, &uy);
      p.truth[(size_t)y * o.w + x] = alpha[(size_t)uy * uw + ux] > 0.5f ? 255 : 0;
    }
  // Face rectangle in upright pixels, then in frame pixels.
  const MRECT u = {(MLong)lround(g.hx - g.ra), (MLong)lround(g.hy - 0.8 * g.rb),
                   (MLong)lround(g.hx + g.ra), (MLong)lround(g.hy + g.rb)};
  if (o.orient == 2) {
    pp.face = MRECT{u.top, o.h - u.right, u.bottom, o.h - u.left};
  } else if (o.orient == 3) {
    pp.face = MRECT{o.w - u.bottom, u.left, o.w - u.top, u.right};
  } else {
    pp.face = u;
  }
  return pp;
}

}  // namespace personpair

#endif
