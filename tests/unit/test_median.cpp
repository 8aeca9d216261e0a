// Median blur: byte-exact against a plain replicated-border reference and
// against OpenCV (whose medianBlur also replicates the border), the hand
// examples, argument errors and the untouched row padding.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/median.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr uint8_t kCanary = 0x5A;

struct Img {
  int32_t w, h, cn, pitch;
  std::vector<uint8_t> px;
  Img(int32_t w_, int32_t h_, int32_t cn_, int32_t pad = 3)
      : w(w_), h(h_), cn(cn_), pitch(w_ * cn_ + pad), px((size_t)pitch * std::max(h_, 1), kCanary) {}
  uint8_t &at(int32_t x, int32_t y, int32_t c) { return px[(size_t)y * pitch + x * cn + c]; }
  uint8_t at(int32_t x, int32_t y, int32_t c) const { return px[(size_t)y * pitch + x * cn + c]; }
  uint8_t *data() { return px.data(); }
};

enum Content { kNoise, kFewLevels, kBlocks, kRamp };

Img make(int32_t w, int32_t h, int32_t cn, Content kind, uint32_t seed) {
  Img im(w, h, cn);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < cn; ++c) {
        uint8_t v = 0;
        switch (kind) {
          case kNoise: v = (uint8_t)rng(); break;
          case kFewLevels: v = (uint8_t)((rng() % 3) * 127); break;  // many ties, 0/127/254
          case kBlocks: v = (((x / 5) + (y / 3) + c) & 1) ? 250 : 3; break;  // hard edges
          case kRamp: v = (uint8_t)(x * 7 + y * 3 + c * 50 + rng() % 5); break;
        }
        im.at(x, y, c) = v;
      }
  return im;
}

// Plain reference: sort the ksize^2 values with rows and columns clamped.
Img reference(const Img &s, int32_t k) {
  Img d = s;
  const int32_t r = k / 2;
  std::vector<uint8_t> win((size_t)k * k);
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x)
      for (int32_t c = 0; c < s.cn; ++c) {
        size_t n = 0;
        for (int32_t dy = -r; dy <= r; ++dy)
          for (int32_t dx = -r; dx <= r; ++dx)
            win[n++] = s.at(std::clamp(x + dx, 0, s.w - 1), std::clamp(y + dy, 0, s.h - 1), c);
        std::nth_element(win.begin(), win.begin() + n / 2, win.end());
        d.at(x, y, c) = win[n / 2];
      }
  return d;
}

int32_t run(const Img &s, Img &d, int32_t k) {
  return MedianBlur_8u(s.px.data(), s.pitch, d.data(), d.pitch, s.w, s.h, k, s.cn);
}

TEST(MedianBlur8u, MatchesReplicatedBorderReference) {
  struct Size {
    int32_t w, h;
  };
  // Down to the smallest accepted sizes (ksize / 2), windows cut on both
  // sides, widths around the 16-byte vector step.
  const Size sizes[] = {{1, 1}, {2, 2}, {3, 7}, {7, 3}, {4, 4}, {5, 6}, {8, 8}, {17, 9}, {21, 13}, {40, 23}};
  const int32_t ks[] = {1, 3, 5, 7, 9, 15};
  const int32_t cns[] = {1, 3, 4};
  const Content kinds[] = {kNoise, kFewLevels, kBlocks, kRamp};
  uint32_t seed = 1;
  for (const Size &sz : sizes)
    for (int32_t k : ks) {
      if (sz.w < k / 2 || sz.h < k / 2) continue;
      for (int32_t cn : cns)
        for (Content kind : kinds) {
          SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " k " << k << " cn " << cn
                                          << " content " << kind);
          const Img s = make(sz.w, sz.h, cn, kind, seed++);
          Img d(sz.w, sz.h, cn);
          ASSERT_EQ(run(s, d, k), 0);
          Img want = reference(s, k);
          for (int32_t y = 0; y < sz.h; ++y)  // padding must stay as it was
            for (int32_t i = sz.w * cn; i < d.pitch; ++i) want.px[(size_t)y * d.pitch + i] = kCanary;
          ASSERT_EQ(d.px, want.px);
        }
    }
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(MedianBlur8u, MatchesOpenCv) {
  const int32_t ks[] = {3, 5, 7, 9, 15, 31};
  const int32_t cns[] = {1, 3, 4};
  uint32_t seed = 50;
  for (int32_t k : ks)
    for (int32_t cn : cns)
      for (Content kind : {kNoise, kRamp}) {
        SCOPED_TRACE(testing::Message() << "k " << k << " cn " << cn << " content " << kind);
        const Img s = make(123, 77, cn, kind, seed++);
        cv::Mat in(s.h, s.w, CV_8UC(cn), const_cast<uint8_t *>(s.px.data()), (size_t)s.pitch), want;
        cv::medianBlur(in, want, k);
        Img d(s.w, s.h, cn);
        ASSERT_EQ(run(s, d, k), 0);
        cv::Mat got(d.h, d.w, CV_8UC(cn), d.data(), (size_t)d.pitch);
        ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
      }
}
#endif

TEST(MedianBlur8u, HandExamples) {
  // A single bright pixel vanishes with ksize 3.
  {
    Img s(9, 7, 1);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) s.at(x, y, 0) = 10;
    s.at(4, 3, 0) = 255;
    Img d(9, 7, 1);
    ASSERT_EQ(run(s, d, 3), 0);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(d.at(x, y, 0), 10);
  }
  // A vertical step edge stays in place with ksize 5, in every channel.
  {
    Img s(12, 8, 3);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x)
        for (int32_t c = 0; c < 3; ++c) s.at(x, y, c) = x < 5 ? 20 + c : 200 - c;
    Img d(12, 8, 3);
    ASSERT_EQ(run(s, d, 5), 0);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x)
        for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(d.at(x, y, c), s.at(x, y, c)) << x << "," << y;
  }
  // With ksize 5 the corner pixel counts nine times in its own window: the
  // corner plus the four pixels (1..2, 1..2) make 13 of 25 values, the
  // median; with one of the four missing they make 12 and the median is 0.
  for (int32_t inner : {4, 3}) {
    Img s(6, 6, 1);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 6; ++x) s.at(x, y, 0) = 0;
    s.at(0, 0, 0) = 100;
    const int32_t pts[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    for (int32_t i = 0; i < inner; ++i) s.at(pts[i][0], pts[i][1], 0) = 100;
    Img d(6, 6, 1);
    ASSERT_EQ(run(s, d, 5), 0);
    EXPECT_EQ(d.at(0, 0, 0), inner == 4 ? 100 : 0);
  }
  // The fourth channel is filtered like the others (a lone 255 removed).
  {
    Img s(5, 5, 4);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x)
        for (int32_t c = 0; c < 4; ++c) s.at(x, y, c) = (uint8_t)(c * 10);
    s.at(2, 2, 3) = 255;
    Img d(5, 5, 4);
    ASSERT_EQ(run(s, d, 3), 0);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(d.at(2, 2, c), c * 10);
  }
}

TEST(MedianBlur8u, Size1CopiesRowsWithTheirOwnPitches) {
  Img s = make(7, 4, 3, kNoise, 3);
  Img d(7, 4, 3, 9);  // wider destination rows than source rows
  ASSERT_EQ(MedianBlur_8u(s.data(), s.pitch, d.data(), d.pitch, 7, 4, 1, 3), 0);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t i = 0; i < 21; ++i) EXPECT_EQ(d.px[(size_t)y * d.pitch + i], s.px[(size_t)y * s.pitch + i]);
    for (int32_t i = 21; i < d.pitch; ++i) EXPECT_EQ(d.px[(size_t)y * d.pitch + i], kCanary);
  }
}

TEST(MedianBlur8u, InvalidArgumentsReturn2AndWriteNothing) {
  Img s = make(6, 6, 3, kNoise, 4);
  struct Bad {
    const char *what;
    int32_t w, h, k, cn;
    bool nullSrc, nullDst;
  };
  const Bad bad[] = {
      {"ksize 0", 6, 6, 0, 3, false, false},     {"ksize 2", 6, 6, 2, 3, false, false},
      {"ksize -3", 6, 6, -3, 3, false, false},   {"channels 2", 6, 6, 3, 2, false, false},
      {"channels 0", 6, 6, 3, 0, false, false},  {"channels 5", 6, 6, 3, 5, false, false},
      {"width < k/2", 3, 6, 9, 3, false, false}, {"height < k/2", 6, 2, 7, 3, false, false},
      {"null src", 6, 6, 3, 3, true, false},     {"null dst", 6, 6, 3, 3, false, true},
  };
  for (const Bad &b : bad) {
    Img d(6, 6, 3);
    const std::vector<uint8_t> before = d.px;
    EXPECT_EQ(MedianBlur_8u(b.nullSrc ? nullptr : s.data(), s.pitch, b.nullDst ? nullptr : d.data(),
                            d.pitch, b.w, b.h, b.k, b.cn),
              2)
        << b.what;
    EXPECT_EQ(d.px, before) << b.what;
  }
}

}  // namespace
