// Generated person scenes with known truth for the person-evidence tests:
// a head (skin-coloured face with dark eyes and a red mouth, a hair cap),
// a neck and shoulders in a shirt, in front of a striped, non-skin
// background; the true person mask; the facial points a detector would
// report for the face; and an engine record whose work planes hold the
// scene, with the half-size 4:2:2 image at the start of the scratch block
// as the person mask builder lays it out.
#ifndef PERSON_SCENE_H
#define PERSON_SCENE_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "image/zepcolor.h"
#include "image/zepimg.h"
#include "kelm_context.h"
#include "segment/headbody.h"

namespace personscene {

struct Geometry {
  int32_t w = 240, h = 320;   // work size
  double hx = 120, hy = 110;  // face centre
  double ra = 30, rb = 40;    // face half axes
  double shoulder = 2.6;      // shoulder half width in face half widths
  uint32_t seed = 1;
  int noise = 4;
};

struct Scene {
  Geometry g;
  int32_t colorPitch = 0, grayPitch = 0, hw = 0, hh = 0;
  std::vector<uint8_t> bgr, truth, mask, conf, scratch;
  std::unique_ptr<ZepParam> p{new ZepParam()};
  ZepImg half{};             // 0x20000013 over the start of the scratch block
  FaceLandmarks points{};    // P0..P15 as the detector places them (work pixels)
  MRECT face{};              // face rectangle (work pixels)
  uint8_t truthAt(int32_t x, int32_t y) const { return truth[(size_t)y * grayPitch + x]; }
};

enum Part { kBack, kFace, kEye, kMouth, kHair, kNeck, kShirt };

inline Part partAt(const Geometry &g, double x, double y) {
  const double fx = (x - g.hx) / g.ra, fy = (y - g.hy) / g.rb;
  const bool inFace = fx * fx + fy * fy <= 1.0;
  if (inFace) {
    for (int s = -1; s <= 1; s += 2) {
      const double ex = (x - (g.hx + s * 0.4 * g.ra)) / (0.16 * g.ra);
      const double ey = (y - (g.hy - 0.15 * g.rb)) / (0.06 * g.rb);
      if (ex * ex + ey * ey <= 1.0) return kEye;
    }
    const double mx = (x - g.hx) / (0.33 * g.ra), my = (y - (g.hy + 0.45 * g.rb)) / (0.07 * g.rb);
    if (mx * mx + my * my <= 1.0) return kMouth;
    return kFace;
  }
  // Hair: a larger ellipse over the upper half of the head.
  const double hxr = (x - g.hx) / (1.12 * g.ra), hyr = (y - (g.hy - 0.05 * g.rb)) / (1.18 * g.rb);
  if (hxr * hxr + hyr * hyr <= 1.0 && y < g.hy + 0.1 * g.rb) return kHair;
  const double chin = g.hy + g.rb;
  const double shoulderY = chin + 0.35 * g.rb;
  if (y >= chin - 4 && y < shoulderY + 6 && std::fabs(x - g.hx) <= 0.7 * g.ra) return kNeck;
  if (y >= shoulderY) {
    // Rounded shoulders: a half ellipse on top of a column to the bottom.
    const double sw = g.shoulder * g.ra, sh = 0.6 * g.rb;
    const double sx = (x - g.hx) / sw, sy = (y - (shoulderY + sh)) / sh;
    if (y >= shoulderY + sh ? std::fabs(sx) <= 1.0 : sx * sx + sy * sy <= 1.0) return kShirt;
  }
  return kBack;
}

inline void colourOf(Part part, double x, double y, int out[3]) {
  switch (part) {
    case kFace: out[0] = 118; out[1] = 133; out[2] = 195; return;   // skin (B, G, R)
    case kNeck: out[0] = 110; out[1] = 125; out[2] = 185; return;
    case kEye: out[0] = 40; out[1] = 35; out[2] = 35; return;
    case kMouth: out[0] = 70; out[1] = 60; out[2] = 170; return;
    case kHair: out[0] = 20; out[1] = 25; out[2] = 35; return;    // too dark for skin
    case kShirt: out[0] = 160; out[1] = 70; out[2] = 40; return;    // blue shirt
    case kBack:
    default: {
      // Green-grey stripes with a slow gradient: never skin-coloured.
      const bool stripe = ((int)(y / 14) + (int)(x / 40)) % 2 != 0;
      out[0] = stripe ? 90 : 120;
      out[1] = (stripe ? 150 : 120) + (int)(20.0 * x / 320.0);
      out[2] = stripe ? 80 : 100;
      return;
    }
  }
}

// Renders the scene and places the facial points of a well-behaved
// detector on the face ellipse.
inline std::unique_ptr<Scene> make(const Geometry &g) {
  std::unique_ptr<Scene> s(new Scene());
  s->g = g;
  const int32_t w = g.w, h = g.h;
  s->colorPitch = (3 * w + 3) & ~3;
  s->grayPitch = (w + 3) & ~3;
  s->bgr.assign((size_t)s->colorPitch * (h + 12), 0);
  s->truth.assign((size_t)s->grayPitch * h, 0);
  s->mask.assign((size_t)s->grayPitch * h, 0);
  s->conf.assign((size_t)s->grayPitch * h, 0);
  s->scratch.assign((size_t)2 * s->grayPitch * h, 0);
  std::mt19937 rng(g.seed);
  std::uniform_int_distribution<int> n(-g.noise, g.noise);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Part part = partAt(g, x + 0.5, y + 0.5);
      s->truth[(size_t)y * s->grayPitch + x] = part == kBack ? 0 : 255;
      int c[3];
      colourOf(part, x + 0.5, y + 0.5, c);
      uint8_t *px = &s->bgr[(size_t)y * s->colorPitch + 3 * x];
      for (int k = 0; k < 3; ++k) px[k] = (uint8_t)std::min(255, std::max(0, c[k] + n(rng)));
    }
  // Half-size 4:2:2 image by 2 x 2 means, at the start of the scratch block.
  s->hw = ((w / 2) + 1) & ~1;
  s->hh = ((h / 2) + 1) & ~1;
  const int32_t hbp = (3 * s->hw + 3) & ~3;
  std::vector<uint8_t> hb((size_t)hbp * s->hh, 0);
  for (int32_t y = 0; y < s->hh; ++y)
    for (int32_t x = 0; x < s->hw; ++x)
      for (int k = 0; k < 3; ++k) {
        int sum = 0, cnt = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int32_t sx = std::min(2 * x + dx, w - 1), sy = std::min(2 * y + dy, h - 1);
            sum += s->bgr[(size_t)sy * s->colorPitch + 3 * sx + k];
            ++cnt;
          }
        hb[(size_t)y * hbp + 3 * x + k] = (uint8_t)((sum + cnt / 2) / cnt);
      }
  zepBGRIMG2YUYV(hb.data(), hbp, s->scratch.data(), 2 * s->hw, s->hw, s->hh);
  s->half.width = s->hw;
  s->half.height = s->hh;
  s->half.format = ZEPIMG_YUYV;
  s->half.pitch[0] = 2 * s->hw;
  s->half.block = s->scratch.data();

  auto P = [&](int i, double fx, double fy) {
    s->points[i] = ZepPoint{(int32_t)std::lround(g.hx + fx * g.ra), (int32_t)std::lround(g.hy + fy * g.rb)};
  };
  P(0, -0.62, -0.15); P(1, -0.55, -0.30); P(2, -0.25, -0.30); P(3, -0.18, -0.15);
  P(4, 0.18, -0.15);  P(5, 0.25, -0.30);  P(6, 0.55, -0.30);  P(7, 0.62, -0.15);
  P(8, -0.35, 0.45);  P(9, 0.0, 0.40);    P(10, 0.35, 0.45);  P(11, 0.0, 0.52);
  P(12, -0.90, 0.20); P(13, 0.90, 0.20);  P(14, 0.0, 1.0);    P(15, 0.0, 0.15);
  s->face = MRECT{(MLong)std::lround(g.hx - g.ra), (MLong)std::lround(g.hy - 0.8 * g.rb),
                  (MLong)std::lround(g.hx + g.ra), (MLong)std::lround(g.hy + g.rb)};

  ZepParam &p = *s->p;
  p.lScaleWidth = w;
  p.lScaleHeight = h;
  p.lColorPitch = s->colorPitch;
  p.lGrayPitch = s->grayPitch;
  p.pu8ColorBuf = s->bgr.data();
  p.pu8MaskBuf = s->mask.data();
  p.pu8ConfBuf = s->conf.data();
  p.pu8RotBuf = s->scratch.data();
  p.fScale = 1.0f;
  p.lFaceOrient = 1;
  p.lFaceNum = 1;
  p.rcFace[0] = s->face;
  p.rcPersonBox = MRECT{w, h, 0, 0};
  return s;
}

}  // namespace personscene

#endif
