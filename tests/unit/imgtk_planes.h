// Small interleaved 8-bit planes with row padding for the image toolkit
// tests, and the box blurs' output rule written out directly.
#ifndef IMGTK_PLANES_H
#define IMGTK_PLANES_H

#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

struct TestPlane {
  int w = 0, h = 0, ch = 1, pitch = 0;
  std::vector<uint8_t> px;

  TestPlane() = default;
  // Every byte, padding included, drawn from `seed` (fill >= 0: that value).
  TestPlane(int width, int height, int channels, int padding, uint32_t seed,
            int fill = -1)
      : w(width), h(height), ch(channels), pitch(width * channels + padding),
        px((size_t)pitch * height) {
    std::mt19937 rng(seed);
    for (auto &b : px) b = fill >= 0 ? (uint8_t)fill : (uint8_t)rng();
  }
  uint8_t *row(int y) { return px.data() + (size_t)y * pitch; }
  const uint8_t *row(int y) const { return px.data() + (size_t)y * pitch; }
  int rowBytes() const { return w * ch; }
  bool SamePadding(const TestPlane &o) const {
    for (int y = 0; y < h; ++y)
      if (!std::equal(row(y) + rowBytes(), row(y) + pitch, o.row(y) + rowBytes()))
        return false;
    return true;
  }
};

// (sum * floor(2^23 / n)) >> 23: the mean, or one below it.
inline uint8_t RuleMean(uint64_t sum, int n) {
  return (uint8_t)((sum * (0x800000u / (uint32_t)n)) >> 23);
}

// Clipped window mean of every sample; padding copied from the source.
inline TestPlane RefBoxBlur(const TestPlane &s, int left, int up, int right,
                            int down) {
  TestPlane o = s;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      for (int c = 0; c < s.ch; ++c) {
        const int x0 = std::max(0, x - left), x1 = std::min(s.w - 1, x + right);
        const int y0 = std::max(0, y - up), y1 = std::min(s.h - 1, y + down);
        uint64_t sum = 0;
        for (int yy = y0; yy <= y1; ++yy)
          for (int xx = x0; xx <= x1; ++xx) sum += s.row(yy)[xx * s.ch + c];
        o.row(y)[x * s.ch + c] = RuleMean(sum, (x1 - x0 + 1) * (y1 - y0 + 1));
      }
  return o;
}

// Rows [0, h) of the pixel part only (padding ignored).
inline bool SamePixels(const TestPlane &a, const TestPlane &b) {
  for (int y = 0; y < a.h; ++y)
    if (!std::equal(a.row(y), a.row(y) + a.rowBytes(), b.row(y))) return false;
  return true;
}

#endif
