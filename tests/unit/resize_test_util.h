// Helpers shared by the resizer tests: planes with padded rows and canary
// bytes, test images, and the centre-aligned sampling rule written out
// directly from its definition.
#ifndef RESIZE_TEST_UTIL_H
#define RESIZE_TEST_UTIL_H

#include <stdint.h>

#include <cmath>
#include <random>
#include <vector>

namespace rtest {

constexpr uint8_t kCanary = 0xA5;

// A plane of `rows` rows of `pitch` bytes, `rowBytes` of them in use. Every
// byte starts as the canary; the padding must keep it.
struct Plane {
  int32_t rowBytes = 0, rows = 0, pitch = 0;
  std::vector<uint8_t> buf;
  Plane() = default;
  Plane(int32_t rowBytes_, int32_t rows_, int32_t extra = 5)
      : rowBytes(rowBytes_), rows(rows_), pitch(rowBytes_ + extra),
        buf((size_t)pitch * rows_ + 16, kCanary) {}
  uint8_t *data() { return buf.data(); }
  const uint8_t *data() const { return buf.data(); }
  uint8_t &at(int32_t x, int32_t y) { return buf[(size_t)y * pitch + x]; }
  uint8_t at(int32_t x, int32_t y) const { return buf[(size_t)y * pitch + x]; }
  // True when no byte outside the used part of the rows changed.
  bool paddingIntact() const {
    for (size_t i = 0; i < buf.size(); ++i) {
      const bool used = i < (size_t)pitch * rows && (int32_t)(i % pitch) < rowBytes;
      if (!used && buf[i] != kCanary) return false;
    }
    return true;
  }
  bool allCanary() const {
    for (uint8_t v : buf)
      if (v != kCanary) return false;
    return true;
  }
};

inline void fillRandom(Plane &p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < p.rows; ++y)
    for (int32_t x = 0; x < p.rowBytes; ++x) p.at(x, y) = (uint8_t)(rng() & 255);
}

// Slowly varying content (gradients of a few levels per pixel), for
// comparisons with resizers whose weights are finer or coarser than ours.
inline void fillSmooth(Plane &p, int32_t channels, uint32_t seed) {
  const double a = 0.11 + 0.01 * (seed % 7), b = 0.07 + 0.013 * (seed % 5);
  for (int32_t y = 0; y < p.rows; ++y)
    for (int32_t x = 0; x < p.rowBytes; ++x) {
      const int32_t px = x / channels, ch = x % channels;
      const double v = 127.5 + 90.0 * std::sin(a * px + 0.5 * ch) * std::cos(b * y + 0.3 * ch) +
                       30.0 * std::sin(0.05 * (px + y));
      p.at(x, y) = (uint8_t)std::lround(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// Centre-aligned sampling: f = (i + 0.5) * s - 0.5 with s = S / D in single
// precision, f in double rounded to single, weight = frac * 128 + 0.5.
struct Tap {
  int32_t idx;     // first source index
  int32_t second;  // second source index (equal to idx for a single tap)
  int32_t w;       // weight of the second sample, 0..128
};

inline void position(int32_t i, int32_t S, int32_t D, int32_t *idx, float *frac) {
  const float s = (float)S / (float)D;
  const float f = (float)(((double)i + 0.5) * (double)s - 0.5);
  *idx = (int32_t)f;
  *frac = f - (float)*idx;
}

// Columns: left of the first centre take index 0 alone; from the last source
// column on, the last column alone.
inline Tap columnTap(int32_t i, int32_t S, int32_t D) {
  int32_t idx;
  float frac;
  position(i, S, D, &idx, &frac);
  if (frac < 0) return {0, 0, 0};
  if (idx >= S - 1) return {S - 1, S - 1, 0};
  const int32_t w = (int32_t)(frac * 128.0f + 0.5f);
  return {idx, w ? idx + 1 : idx, w};
}

// Rows: the weight survives on the last row, which blends with itself.
inline Tap rowTap(int32_t i, int32_t S, int32_t D) {
  int32_t idx;
  float frac;
  position(i, S, D, &idx, &frac);
  if (frac < 0) return {0, 0, 0};
  const int32_t w = (int32_t)(frac * 128.0f + 0.5f);
  return {idx, (w != 0 && idx < S - 1) ? idx + 1 : idx, w};
}

// Exact bilinear value of a plane with 1/128 weights (channel ch of pixels
// `channels` bytes apart).
template <typename Get>
double bilinear128(Get get, const Tap &cx, const Tap &ry, int32_t channels, int32_t ch) {
  auto h = [&](int32_t row) {
    const double a = get(cx.idx * channels + ch, row);
    if (cx.second == cx.idx) return a;
    return a + (get(cx.second * channels + ch, row) - a) * (cx.w / 128.0);
  };
  const double t = h(ry.idx);
  if (ry.second == ry.idx) return t;
  return t + (h(ry.second) - t) * (ry.w / 128.0);
}

}  // namespace rtest

#endif
