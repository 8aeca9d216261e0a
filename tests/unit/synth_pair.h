// Synthetic frame pairs with known truth for engine tests: a textured disc
// subject before a textured background, the foreground frame focused on the
// subject, the background frame focused behind it and seen slightly wider
// (focus breathing) and shifted.
#ifndef DEFOCUS_TESTS_SYNTH_PAIR_H
#define DEFOCUS_TESTS_SYNTH_PAIR_H

#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "kelm_types.h"

namespace synth {

// Fine-grained texture: a sum of bilinear value-noise octaves.
inline std::vector<float> texture(int w, int h, uint32_t seed, float contrast) {
  std::vector<float> out((size_t)w * h, 0.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int periods[] = {3, 7, 19, 53};
  const float weights[] = {0.2f, 0.2f, 0.3f, 0.3f};
  for (int o = 0; o < 4; ++o) {
    const int p = periods[o];
    const int gw = w / p + 2, gh = h / p + 2;
    std::vector<float> grid((size_t)gw * gh);
    for (float &g : grid) g = u(rng);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float fx = (float)x / p, fy = (float)y / p;
        const int ix = (int)fx, iy = (int)fy;
        const float ax = fx - ix, ay = fy - iy;
        const float a = grid[(size_t)iy * gw + ix], b = grid[(size_t)iy * gw + ix + 1];
        const float c = grid[(size_t)(iy + 1) * gw + ix], d = grid[(size_t)(iy + 1) * gw + ix + 1];
        out[(size_t)y * w + x] +=
            weights[o] * ((a * (1 - ax) + b * ax) * (1 - ay) + (c * (1 - ax) + d * ax) * ay);
      }
  }
  for (float &v : out) v = 128.0f + contrast * v;
  return out;
}

// Separable box blur of radius r with clipped windows, three passes (close
// to a Gaussian); running sums keep it linear in the image size.
inline void blur_line(const float *in, float *out, int n, int stride, int r) {
  double sum = 0;
  int lo = 0, hi = 0;  // window [lo, hi)
  for (int i = 0; i < n; ++i) {
    const int want_hi = i + r + 1 < n ? i + r + 1 : n, want_lo = i - r > 0 ? i - r : 0;
    while (hi < want_hi) sum += in[(size_t)hi++ * stride];
    while (lo < want_lo) sum -= in[(size_t)lo++ * stride];
    out[(size_t)i * stride] = (float)(sum / (hi - lo));
  }
}

inline void blur(std::vector<float> &img, int w, int h, int r) {
  std::vector<float> tmp(img.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) blur_line(&img[(size_t)y * w], &tmp[(size_t)y * w], w, 1, r);
    for (int x = 0; x < w; ++x) blur_line(&tmp[x], &img[x], h, w, r);
  }
}

inline float sample(const std::vector<float> &img, int w, int h, float x, float y) {
  x = x < 0 ? 0 : (x > w - 1.001f ? w - 1.001f : x);
  y = y < 0 ? 0 : (y > h - 1.001f ? h - 1.001f : y);
  const int ix = (int)x, iy = (int)y;
  const float ax = x - ix, ay = y - iy;
  const float *r0 = &img[(size_t)iy * w + ix], *r1 = r0 + w;
  return (r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay;
}

struct Pair {
  int w, h;
  std::vector<uint8_t> fg, bg;  // frames in `format`
  std::vector<uint8_t> truth;   // 255 subject, w x h
  TORQOFFSCREEN fgDesc = {}, bgDesc = {};
};

struct Options {
  int w = 640, h = 480;
  float radius = 0.3f;  // subject disc radius, share of the shorter side
  int blurFg = 6;       // background blur in the foreground frame
  int blurBg = 6;       // subject blur in the background frame
  float scale = 0.994f; // background frame: content at x shows at c + scale (x - c)
  float shiftX = 1.0f, shiftY = -1.0f;
  uint32_t seed = 1;
  MDWord format = KELM_PAF_NV21;
};

inline void to_frame(const std::vector<float> &luma, int w, int h, MDWord format,
                     std::vector<uint8_t> &out, TORQOFFSCREEN &d) {
  d = TORQOFFSCREEN{};
  d.u32PixelArrayFormat = format;
  d.i32Width = w;
  d.i32Height = h;
  auto q = [](float v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : lrintf(v))); };
  if (format == KELM_PAF_YUYV) {
    out.assign((size_t)w * h * 2, 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        out[(size_t)y * w * 2 + 2 * x] = q(luma[(size_t)y * w + x]);
        out[(size_t)y * w * 2 + 2 * x + 1] = (uint8_t)(x & 1 ? 140 : 116);
      }
    d.ppu8Plane[0] = out.data();
    d.pi32Pitch[0] = 2 * w;
  } else {
    // Odd sizes round the interleaved V,U plane up to whole pairs and rows.
    const int cp = (w + 1) & ~1, ch = (h + 1) / 2;
    out.assign((size_t)w * h + (size_t)cp * ch, 128);
    for (size_t i = 0; i < (size_t)w * h; ++i) out[i] = q(luma[i]);
    for (size_t i = (size_t)w * h; i + 1 < out.size(); i += 2) out[i] = 140, out[i + 1] = 116;
    d.ppu8Plane[0] = out.data();
    d.ppu8Plane[1] = out.data() + (size_t)w * h;
    d.pi32Pitch[0] = w;
    d.pi32Pitch[1] = cp;
  }
}

inline Pair make(const Options &o) {
  const int w = o.w, h = o.h;
  Pair p;
  p.w = w;
  p.h = h;
  const float cx = w / 2.0f, cy = h / 2.0f, R = o.radius * (w < h ? w : h);
  p.truth.assign((size_t)w * h, 0);
  std::vector<float> alpha((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = hypotf(x - cx, y - cy) < R;
      p.truth[(size_t)y * w + x] = in ? 255 : 0;
      alpha[(size_t)y * w + x] = in ? 1.0f : 0.0f;
    }
  std::vector<float> back = texture(w, h, o.seed * 7 + 1, 60.0f);
  std::vector<float> subj = texture(w, h, o.seed * 7 + 2, 55.0f);
  for (float &v : subj) v += 20.0f;

  // Foreground frame: subject sharp over the blurred background.
  std::vector<float> backBlur = back;
  blur(backBlur, w, h, o.blurFg);
  std::vector<float> fg((size_t)w * h);
  for (size_t i = 0; i < fg.size(); ++i) fg[i] = alpha[i] * subj[i] + (1 - alpha[i]) * backBlur[i];

  // Background frame: the blurred subject (and its blurred outline) over the
  // sharp background, then seen slightly wider and shifted.
  std::vector<float> subjBlur((size_t)w * h), alphaBlur = alpha;
  for (size_t i = 0; i < subjBlur.size(); ++i) subjBlur[i] = alpha[i] * subj[i];
  blur(subjBlur, w, h, o.blurBg);
  blur(alphaBlur, w, h, o.blurBg);
  std::vector<float> scene((size_t)w * h);
  for (size_t i = 0; i < scene.size(); ++i) scene[i] = subjBlur[i] + (1 - alphaBlur[i]) * back[i];
  std::vector<float> bg((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bg[(size_t)y * w + x] = sample(scene, w, h, cx + (x - cx - o.shiftX) / o.scale,
                                     cy + (y - cy - o.shiftY) / o.scale);
  to_frame(fg, w, h, o.format, p.fg, p.fgDesc);
  to_frame(bg, w, h, o.format, p.bg, p.bgDesc);
  return p;
}

// Intersection over union of a work-size mask (255 = subject, pitch given)
// with the full-size truth sampled at the work grid.
inline double iou(const uint8_t *mask, int mw, int mh, int pitch, const Pair &p) {
  int64_t inter = 0, uni = 0;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const int fx = (int)((x + 0.5) * p.w / mw), fy = (int)((y + 0.5) * p.h / mh);
      const bool a = mask[(size_t)y * pitch + x] >= 128;
      const bool b = p.truth[(size_t)fy * p.w + fx] == 255;
      inter += a && b;
      uni += a || b;
    }
  return uni ? (double)inter / (double)uni : 0.0;
}

}  // namespace synth

#endif
