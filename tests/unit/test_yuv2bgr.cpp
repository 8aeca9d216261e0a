// YUV to BGR24 in 14-bit fixed point: the per-pixel helper against a
// double-precision evaluation of the formula over every (Y, U, V), the three
// layouts against that evaluation pixel by pixel, odd sizes, in-place YUY2,
// and OpenCV's full-range YCrCb conversion.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "image/yuv2bgr.h"
#include "image/yuvq14.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr uint8_t kCanary = 0xC3;

// The formula in doubles: floor((Y * 2^14 + 2^13 + weights) / 2^14), clamped.
void formula(int32_t Y, int32_t U, int32_t V, uint8_t out[3]) {
  const double cb = U - 128.0, cr = V - 128.0, y = Y * 16384.0 + 8192.0;
  const double v[3] = {y + 29049.0 * cb, y - 5636.0 * cb - 11698.0 * cr, y + 22987.0 * cr};
  for (int i = 0; i < 3; ++i) {
    const double q = floor(v[i] / 16384.0);
    out[i] = (uint8_t)(q < 0 ? 0 : (q > 255 ? 255 : q));
  }
}

struct Yuv {
  int32_t y, u, v;
  uint8_t b, g, r;
};
const Yuv kHand[] = {
    {128, 128, 128, 128, 128, 128},
    {255, 255, 128, 255, 211, 255},  // blue saturates
    {0, 0, 128, 0, 44, 0},           // negative blue saturates to 0
};

TEST(YuvQ14, HelperEqualsFormulaForEveryInput) {
  for (const Yuv &h : kHand) {
    uint8_t o[3];
    zep_yuv_to_bgr_q14(h.y, h.u, h.v, o);
    EXPECT_EQ(o[0], h.b);
    EXPECT_EQ(o[1], h.g);
    EXPECT_EQ(o[2], h.r);
  }
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t u = 0; u < 256; ++u)
      for (int32_t v = 0; v < 256; ++v) {
        uint8_t got[3], want[3];
        zep_yuv_to_bgr_q14(y, u, v, got);
        formula(y, u, v, want);
        ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
            << y << " " << u << " " << v;
      }
}

struct Planes {
  int32_t w, h;
  std::vector<uint8_t> Y, U, V;  // full resolution, for the expected values
};

Planes random_planes(int32_t w, int32_t h, uint32_t seed) {
  Planes p{w, h, {}, {}, {}};
  std::mt19937 rng(seed);
  const size_t n = (size_t)w * h;
  p.Y.resize(n);
  p.U.resize(n);
  p.V.resize(n);
  for (size_t i = 0; i < n; ++i) p.Y[i] = (uint8_t)rng();
  // Chroma constant over each 2 x 2 block (pairs for YUY2 use row pairs too).
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      if (y % 2 == 0 && x % 2 == 0) {
        p.U[i] = (uint8_t)rng();
        p.V[i] = (uint8_t)rng();
      } else {
        const size_t j = (size_t)(y - y % 2) * w + (x - x % 2);
        p.U[i] = p.U[j];
        p.V[i] = p.V[j];
      }
    }
  return p;
}

// Checks the converted pixels against the formula; columns >= cw and rows
// >= ch must still hold the canary, as must the pitch padding.
void expect_bgr(const Planes &p, const std::vector<uint8_t> &dst, int32_t pitch, int32_t cw, int32_t ch) {
  for (int32_t y = 0; y < p.h; ++y) {
    for (int32_t x = 0; x < p.w; ++x) {
      const uint8_t *d = &dst[(size_t)y * pitch + 3 * x];
      if (x < cw && y < ch) {
        uint8_t want[3];
        const size_t i = (size_t)y * p.w + x;
        formula(p.Y[i], p.U[i], p.V[i], want);
        ASSERT_TRUE(d[0] == want[0] && d[1] == want[1] && d[2] == want[2]) << x << "," << y;
      } else {
        ASSERT_TRUE(d[0] == kCanary && d[1] == kCanary && d[2] == kCanary) << "written " << x << "," << y;
      }
    }
    for (int32_t i = 3 * p.w; i < pitch; ++i) ASSERT_EQ(dst[(size_t)y * pitch + i], kCanary);
  }
}

struct Sz {
  int32_t w, h;
};
const Sz kSizes[] = {{2, 2}, {8, 6}, {7, 5}, {6, 5}, {7, 6}, {64, 48}, {1, 1}, {3, 1}};

TEST(YuvToBgr24, Yuv420SemiPlanarAndPlanarFollowTheFormula) {
  uint32_t seed = 1;
  for (const Sz &s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const Planes p = random_planes(s.w, s.h, seed++);
    const int32_t lp = s.w + 3, cw = (s.w + 1) / 2, cp = 2 * cw + 5, pp = cw + 2;
    const int32_t chh = (s.h + 1) / 2, dp = 3 * s.w + 4;
    std::vector<uint8_t> luma((size_t)lp * s.h, 0), vu((size_t)cp * chh, 0), u((size_t)pp * chh, 0),
        v((size_t)pp * chh, 0);
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        luma[(size_t)y * lp + x] = p.Y[(size_t)y * s.w + x];
        if (y % 2 == 0 && x % 2 == 0) {
          vu[(size_t)(y / 2) * cp + x] = p.V[(size_t)y * s.w + x];
          vu[(size_t)(y / 2) * cp + x + 1] = p.U[(size_t)y * s.w + x];
          u[(size_t)(y / 2) * pp + x / 2] = p.U[(size_t)y * s.w + x];
          v[(size_t)(y / 2) * pp + x / 2] = p.V[(size_t)y * s.w + x];
        }
      }
    // Odd last columns and rows have no full block and stay unwritten.
    const int32_t cwFull = s.w & ~1, chFull = s.h & ~1;
    std::vector<uint8_t> d1((size_t)dp * s.h, kCanary), d2 = d1;
    YUV420LPToBGR24(luma.data(), lp, vu.data(), cp, s.w, s.h, d1.data(), dp);
    expect_bgr(p, d1, dp, cwFull, chFull);
    YUV420PlanarToBGR24(luma.data(), lp, u.data(), v.data(), pp, s.w, s.h, d2.data(), dp);
    expect_bgr(p, d2, dp, cwFull, chFull);
  }
}

std::vector<uint8_t> yuy2_frame(const Planes &p, int32_t pitch) {
  std::vector<uint8_t> f((size_t)pitch * p.h, 0);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x + 1 < p.w; x += 2) {
      uint8_t *q = &f[(size_t)y * pitch + 2 * x];
      const size_t i = (size_t)y * p.w + x;
      q[0] = p.Y[i];
      q[1] = p.U[i];
      q[2] = p.Y[i + 1];
      q[3] = p.V[i];
    }
  return f;
}

TEST(YuvToBgr24, Yuy2FollowsTheFormulaOutOfPlaceAndInPlace) {
  uint32_t seed = 100;
  for (const Sz &s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const Planes p = random_planes(s.w, s.h, seed++);
    const int32_t sp = 2 * s.w + 6, dp = 3 * s.w + 2;
    const std::vector<uint8_t> src = yuy2_frame(p, sp);
    std::vector<uint8_t> dst((size_t)dp * s.h, kCanary);
    YUY2ToBGR24(src.data(), s.w, s.h, dst.data(), sp, dp);
    // An odd width leaves the last column, which has no pair, unwritten.
    expect_bgr(p, dst, dp, s.w & ~1, s.h);

    // In place: the frame sits at the start of a buffer whose output rows
    // are ip >= sp bytes apart; the converted pixels equal those of a
    // conversion from a separate copy.
    for (int32_t ip : {sp, dp, sp + 3 * s.w}) {
      if (ip < 3 * s.w) continue;
      std::vector<uint8_t> buf((size_t)ip * s.h + sp, kCanary);
      for (size_t i = 0; i < src.size(); ++i) buf[i] = src[i];
      const std::vector<uint8_t> copy = buf;
      std::vector<uint8_t> sep(buf.size(), kCanary);
      YUY2ToBGR24(copy.data(), s.w, s.h, sep.data(), sp, ip);
      YUY2ToBGR24(buf.data(), s.w, s.h, buf.data(), sp, ip);
      for (int32_t y = 0; y < s.h; ++y)
        for (int32_t i = 0; i < 3 * (s.w & ~1); ++i)
          ASSERT_EQ(buf[(size_t)y * ip + i], sep[(size_t)y * ip + i]) << "pitch " << ip << " row " << y;
    }
  }
}

TEST(YuvToBgr24, HandExamplesThroughEveryLayout) {
  for (const Yuv &h : kHand) {
    const uint8_t yuy2[8] = {(uint8_t)h.y, (uint8_t)h.u, (uint8_t)h.y, (uint8_t)h.v,
                             (uint8_t)h.y, (uint8_t)h.u, (uint8_t)h.y, (uint8_t)h.v};
    const uint8_t luma[4] = {(uint8_t)h.y, (uint8_t)h.y, (uint8_t)h.y, (uint8_t)h.y};
    const uint8_t vu[2] = {(uint8_t)h.v, (uint8_t)h.u};
    const uint8_t u = (uint8_t)h.u, v = (uint8_t)h.v;
    uint8_t out[3][12];
    YUY2ToBGR24(yuy2, 2, 2, out[0], 4, 6);
    YUV420LPToBGR24(luma, 2, vu, 2, 2, 2, out[1], 6);
    YUV420PlanarToBGR24(luma, 2, &u, &v, 1, 2, 2, out[2], 6);
    for (int l = 0; l < 3; ++l)
      for (int px = 0; px < 4; ++px) {
        EXPECT_EQ(out[l][3 * px], h.b) << "layout " << l;
        EXPECT_EQ(out[l][3 * px + 1], h.g) << "layout " << l;
        EXPECT_EQ(out[l][3 * px + 2], h.r) << "layout " << l;
      }
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
// OpenCV's full-range YCrCb -> BGR uses the same four weights in 14-bit
// fixed point with rounding, so after chroma upsampling by replication the
// two agree exactly (tolerance 0).
TEST(YuvToBgr24, AgreesWithOpenCvFullRangeYCrCb) {
  const Planes p = random_planes(96, 64, 7);
  cv::Mat ycrcb(p.h, p.w, CV_8UC3);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x) {
      const size_t i = (size_t)y * p.w + x;
      ycrcb.at<cv::Vec3b>(y, x) = cv::Vec3b(p.Y[i], p.V[i], p.U[i]);  // Y, Cr, Cb
    }
  cv::Mat want;
  cv::cvtColor(ycrcb, want, cv::COLOR_YCrCb2BGR);
  const std::vector<uint8_t> yuy2 = yuy2_frame(p, 2 * p.w);
  cv::Mat got(p.h, p.w, CV_8UC3);
  YUY2ToBGR24(yuy2.data(), p.w, p.h, got.data, 2 * p.w, (int32_t)got.step);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}
#endif

}  // namespace
