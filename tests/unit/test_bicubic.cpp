// Bicubic resize of single 8-bit planes.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "image/bicubic.h"
#include "image/imagerec.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include "cv_cubic_ref.h"
#endif

namespace {

// A plane with a pitch wider than its rows; padding bytes hold 0xEE.
struct Plane {
  int32_t w, h, pitch;
  std::vector<uint8_t> px;
  Plane(int32_t w_, int32_t h_, int32_t pad = 7)
      : w(w_), h(h_), pitch(w_ + pad), px((size_t)(w_ + pad) * h_, 0xEE) {}
  uint8_t &at(int32_t x, int32_t y) { return px[(size_t)y * pitch + x]; }
  uint8_t at(int32_t x, int32_t y) const { return px[(size_t)y * pitch + x]; }
};

Plane randomPlane(int32_t w, int32_t h, uint32_t seed) {
  Plane p(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      p.at(x, y) = (uint8_t)(seed >> 24);
    }
  return p;
}

Plane smoothPlane(int32_t w, int32_t h) {
  Plane p(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p.at(x, y) = (uint8_t)lround(128 + 90 * sin(6.2831853 * (1.3 * x / w + 0.1)) *
                                             cos(6.2831853 * 0.9 * y / h));
  return p;
}

MRESULT cubic(const Plane &s, Plane *d, YOLP_CubicCache *cache) {
  return YOLP_ImageResize_Cubic_C1(nullptr, s.px.data(), s.w, s.h, s.pitch, d->px.data(), d->w,
                                   d->h, d->pitch, cache);
}

MRESULT cubicOnce(const Plane &s, Plane *d) {
  YOLP_CubicCache cache = {nullptr, nullptr};
  const MRESULT r = cubic(s, d, &cache);
  MMemFree(nullptr, cache.pCoeffTab);
  MMemFree(nullptr, cache.pWork);
  return r;
}

bool paddingIntact(const Plane &p) {
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = p.w; x < p.pitch; ++x)
      if (p.at(x, y) != 0xEE) return false;
  return true;
}

// Keys cubic convolution kernel with a = -0.5.
double keys(double t) {
  t = fabs(t);
  if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

// Double-precision reference: first-pixel aligned positions x * srcW / dstW
// (as single-precision products, like the library), taps clamped to the
// plane, no intermediate rounding.
std::vector<double> cubicReference(const Plane &s, int32_t dw, int32_t dh) {
  auto taps = [](int32_t n, int32_t m, int32_t k, int32_t idx[4], double w[4]) {
    const float f = (float)k * ((float)n / (float)m);
    const int32_t i = (int32_t)f;
    const double t = (double)f - i;
    for (int j = 0; j < 4; ++j) {
      const int32_t q = i - 1 + j;
      idx[j] = q < 0 ? 0 : (q > n - 1 ? n - 1 : q);
      w[j] = keys(t - (j - 1));
    }
  };
  std::vector<double> hor((size_t)s.h * dw), out((size_t)dh * dw);
  for (int32_t x = 0; x < dw; ++x) {
    int32_t ix[4];
    double wx[4];
    taps(s.w, dw, x, ix, wx);
    for (int32_t y = 0; y < s.h; ++y) {
      double v = 0;
      for (int j = 0; j < 4; ++j) v += wx[j] * s.at(ix[j], y);
      hor[(size_t)y * dw + x] = v;
    }
  }
  for (int32_t y = 0; y < dh; ++y) {
    int32_t iy[4];
    double wy[4];
    taps(s.h, dh, y, iy, wy);
    for (int32_t x = 0; x < dw; ++x) {
      double v = 0;
      for (int j = 0; j < 4; ++j) v += wy[j] * hor[(size_t)iy[j] * dw + x];
      out[(size_t)y * dw + x] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
  }
  return out;
}

double maxDiff(const Plane &d, const std::vector<double> &ref) {
  double m = 0;
  for (int32_t y = 0; y < d.h; ++y)
    for (int32_t x = 0; x < d.w; ++x) m = fmax(m, fabs(d.at(x, y) - ref[(size_t)y * d.w + x]));
  return m;
}

TEST(Bicubic, WeightTable) {
  std::vector<int32_t> tab(2 * KELM_CUBIC_TAB_ENTRIES);
  KELM_InitCubicCoeffTab(tab.data());
  EXPECT_EQ(tab[0], 1024);  // fraction 0: the near tap alone
  EXPECT_EQ(tab[1], 0);
  EXPECT_EQ(tab[2 * 512], 576);
  EXPECT_EQ(tab[2 * 512 + 1], -63);
  EXPECT_EQ(tab[2 * 1024], 0);
  EXPECT_EQ(tab[2 * 1024 + 1], 0);
  // The four taps of every fraction sum to one within the table's rounding:
  // 1024 ... 1027, 1026 at one half.
  auto sum = [&](int32_t i) {
    return tab[2 * i] + tab[2 * i + 1] + tab[2 * (1024 - i)] + tab[2 * (1024 - i) + 1];
  };
  EXPECT_EQ(sum(0), 1024);
  EXPECT_EQ(sum(512), 1026);
  for (int32_t i = 0; i <= 1024; ++i) {
    EXPECT_GE(sum(i), 1024) << i;
    EXPECT_LE(sum(i), 1027) << i;
  }
}

// Equal sizes copy the plane row by row, whatever the size and pitches;
// the destination's padding stays.
TEST(Bicubic, EqualSizesCopyRowByRow) {
  for (const auto &sz : {std::pair<int32_t, int32_t>{3, 2}, {17, 9}}) {
    const Plane s = randomPlane(sz.first, sz.second, 5);
    Plane d(sz.first, sz.second, 13);
    YOLP_CubicCache cache = {nullptr, nullptr};
    ASSERT_EQ(cubic(s, &d, &cache), 0);
    EXPECT_EQ(cache.pWork, nullptr);  // nothing allocated
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) ASSERT_EQ(d.at(x, y), s.at(x, y));
    EXPECT_TRUE(paddingIntact(d));
  }
}

TEST(Bicubic, ResultCodes) {
  const Plane s = randomPlane(10, 10, 1);
  Plane d(20, 20);
  EXPECT_EQ(cubic(s, &d, nullptr), 2);
  Plane same(10, 10);
  EXPECT_EQ(cubic(s, &same, nullptr), 2);  // the cache is checked first
  struct {
    int32_t sw, sh, dw, dh;
  } const small[] = {{4, 10, 8, 10}, {10, 4, 10, 8}, {10, 10, 4, 10}, {10, 10, 10, 4}};
  for (const auto &c : small) {
    const Plane a = randomPlane(c.sw, c.sh, 2);
    Plane b(c.dw, c.dh);
    EXPECT_EQ(cubicOnce(a, &b), 2) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
  const Plane five = randomPlane(5, 5, 3);
  Plane ten(10, 10);
  EXPECT_EQ(cubicOnce(five, &ten), 0);
}

// Where every tap falls on a sample (fraction 0) the result is the sample:
// integer reductions, the even outputs of a 2x enlargement, and the first
// row and column of any size.
TEST(Bicubic, ExactWhereTapsHitSamples) {
  const Plane s = randomPlane(40, 30, 7);
  Plane d(20, 10);  // ratios 2 and 3
  ASSERT_EQ(cubicOnce(s, &d), 0);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(d.at(x, y), s.at(2 * x, 3 * y)) << x << "," << y;
  EXPECT_TRUE(paddingIntact(d));

  const Plane five = randomPlane(5, 5, 9);
  Plane ten(10, 10);
  ASSERT_EQ(cubicOnce(five, &ten), 0);
  for (int32_t y = 0; y < 10; y += 2)
    for (int32_t x = 0; x < 10; x += 2) ASSERT_EQ(ten.at(x, y), five.at(x / 2, y / 2));

  Plane odd(13, 11);
  ASSERT_EQ(cubicOnce(s, &odd), 0);
  EXPECT_EQ(odd.at(0, 0), s.at(0, 0));
  for (int32_t x = 0; x < 13; ++x) {
    const float f = (float)x * (40.0f / 13.0f);
    if (f == floorf(f)) {
      EXPECT_EQ(odd.at(x, 0), s.at((int32_t)f, 0)) << x;
    }
  }
  for (int32_t y = 0; y < 11; ++y) {
    const float f = (float)y * (30.0f / 11.0f);
    if (f == floorf(f)) {
      EXPECT_EQ(odd.at(0, y), s.at(0, (int32_t)f)) << y;
    }
  }
}

// Against the exact Keys kernel with the same alignment and edge rule:
// the Q10 weights of a fraction sum to up to 1027/1024, a gain both passes
// apply (up to 1.5 levels near 255), and the result is rounded once, so
// planes agree within 2. The sizes cover reductions whose window jumps by
// more than four rows, odd ratios and enlargements with taps beyond the
// last row and column.
TEST(Bicubic, MatchesTheExactKernel) {
  struct {
    int32_t sw, sh, dw, dh;
  } const cases[] = {{100, 100, 20, 20}, {37, 41, 23, 19},   {23, 17, 61, 40},
                     {5, 5, 10, 10},     {320, 240, 640, 480}, {160, 120, 333, 97},
                     {64, 48, 63, 47}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const Plane r = randomPlane(c.sw, c.sh, (uint32_t)(c.sw * 31 + c.dh));
    const Plane m = smoothPlane(c.sw, c.sh);
    Plane dr(c.dw, c.dh), dm(c.dw, c.dh);
    ASSERT_EQ(cubicOnce(r, &dr), 0);
    ASSERT_EQ(cubicOnce(m, &dm), 0);
    EXPECT_LE(maxDiff(dr, cubicReference(r, c.dw, c.dh)), 2.0);
    EXPECT_LE(maxDiff(dm, cubicReference(m, c.dw, c.dh)), 2.0);
    EXPECT_TRUE(paddingIntact(dr));
  }
}

// A flat plane stays flat: at fraction one half the weights sum to 1026, so
// 255 saturates at 255 and 100 stays 100.
TEST(Bicubic, FlatPlanesStayFlat) {
  for (uint8_t v : {(uint8_t)0, (uint8_t)100, (uint8_t)255}) {
    Plane s(9, 7);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) s.at(x, y) = v;
    Plane d(18, 14);
    ASSERT_EQ(cubicOnce(s, &d), 0);
    for (int32_t y = 0; y < 14; ++y)
      for (int32_t x = 0; x < 18; ++x) ASSERT_EQ(d.at(x, y), v) << x << "," << y;
  }
}

// A kept cache gives the same picture again (its column table is reused
// and every column takes the edge-safe taps).
TEST(Bicubic, KeptCacheGivesTheSameResult) {
  const Plane s = randomPlane(50, 40, 11);
  Plane first(31, 77), second(31, 77);
  YOLP_CubicCache cache = {nullptr, nullptr};
  ASSERT_EQ(cubic(s, &first, &cache), 0);
  ASSERT_NE(cache.pWork, nullptr);
  ASSERT_NE(cache.pCoeffTab, nullptr);
  ASSERT_EQ(cubic(s, &second, &cache), 0);
  EXPECT_EQ(first.px, second.px);
  MMemFree(nullptr, cache.pCoeffTab);
  MMemFree(nullptr, cache.pWork);
}

// The record wrapper: the plane resize on the records' pixels and pitches,
// its cache freed; a failed allocation gives 4 and leaves no block.
TEST(Bicubic, RecordWrapperFreesItsCache) {
  ImageRec *src = createimg(nullptr, 30, 21, 8, 1);  // pitch 32
  ImageRec *dst = createimg(nullptr, 45, 14, 8, 1);  // pitch 48
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  Plane s(30, 21, 2);
  for (int32_t y = 0; y < 21; ++y)
    for (int32_t x = 0; x < 30; ++x) s.at(x, y) = src->rowPtrs[y][x] = (uint8_t)(x * 8 + y * 5);
  Plane want(45, 14, 3);
  ASSERT_EQ(cubicOnce(s, &want), 0);

  const long live = vantrel_hook_heap_live();
  ASSERT_EQ(resize_Cubic1(nullptr, src, dst), 0);
  EXPECT_EQ(vantrel_hook_heap_live(), live);
  for (int32_t y = 0; y < 14; ++y)
    for (int32_t x = 0; x < 45; ++x) ASSERT_EQ(dst->rowPtrs[y][x], want.at(x, y));

  for (long nth = 1; nth <= 2; ++nth) {
    vantrel_hook_fail_alloc(nullptr, nth);
    EXPECT_EQ(resize_Cubic1(nullptr, src, dst), 4) << nth;
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live) << nth;
  }
  release_img(nullptr, &src);
  release_img(nullptr, &dst);
}

#ifdef DEFOCUS_HAVE_OPENCV
// OpenCV's bicubic uses a = -0.75 and centre-aligned positions, so resize
// itself samples elsewhere. remap with this library's first-pixel positions
// and replicated borders removes the alignment difference; the kernels
// still differ by a term that follows the plane's curvature (and remap
// quantises positions to 1/32 pixel), so a smooth plane agrees within 2.
TEST(Bicubic, NearOpenCvCubicAtTheSamePositions) {
  struct {
    int32_t sw, sh, dw, dh;
  } const cases[] = {{320, 240, 640, 480}, {200, 150, 90, 70}, {64, 48, 101, 77}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const Plane s = smoothPlane(c.sw, c.sh);
    Plane d(c.dw, c.dh);
    ASSERT_EQ(cubicOnce(s, &d), 0);
    const cv::Mat src(c.sh, c.sw, CV_8UC1, const_cast<uint8_t *>(s.px.data()), (size_t)s.pitch);
    const cv::Mat out = cvCubicAtFirstPixels(src, c.dw, c.dh);
    int worst = 0;
    for (int32_t y = 0; y < c.dh; ++y)
      for (int32_t x = 0; x < c.dw; ++x) worst = std::max(worst, abs(d.at(x, y) - out.at<uint8_t>(y, x)));
    EXPECT_LE(worst, 2);
  }
}
#endif

}  // namespace
