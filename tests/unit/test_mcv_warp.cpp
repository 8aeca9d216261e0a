// Affine warps and right-angle rotations of the vision base: the closed
// cases, every member's layout, OpenCV's warpAffine and rotate as oracles.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include "mcv/mcv.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Fills n bytes from a linear congruential generator, so the same seed gives the same image on
// each run. The uint32_t product wraps modulo 2^32 by definition, and the top byte is taken
// because the low bits of such a generator repeat after short periods. With seed 3 the first state
// is 3 * 1664525 + 1013904223 = 1018897798, whose top byte is 60.
std::vector<uint8_t> pattern(int n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = (uint8_t)(seed >> 24);
  }
  return v;
}

// Warps one tightly packed plane, pitch equal to width on both sides, and hands back the library's
// result code. The destination is resized and set to 0xEE first, so a pixel the warp skips shows
// up as 238 and can't pass for the 0 expected outside the source.
int warpGray(const std::vector<uint8_t> &src, int sw, int sh, std::vector<uint8_t> *dst, int dw,
             int dh, const float m[6]) {
  dst->assign((size_t)dw * dh, 0xEE);
  return mcvWarpAffineSingleComponentu8(src.data(), sw, sh, sw, dst->data(), dw, dh, dw, m);
}

TEST(McvWarp, ClosedCases) {
  const int W = 7, H = 6;
  auto src = pattern(W * H, 3);
  std::vector<uint8_t> d;
  // The six floats are two rows of three, and they map source to destination: x' = m0*x + m1*y +
  // m2, y' = m3*x + m4*y + m5. The expected values below therefore follow from the inverse map.
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  ASSERT_EQ(warpGray(src, W, H, &d, W, H, identity), MCV_OK);
  EXPECT_EQ(d, src);
  // Half a pixel left: each source pixel averaged with its right neighbour
  // (truncated); the last column keeps the last source column.
  const float left[6] = {1, 0, -0.5f, 0, 1, 0};
  // Destination x reads source x + 0.5, so column 0 blends columns 0 and 1 equally. Column 6 reads
  // 6.5, past the last pixel centre, and still yields column 6 undimmed.
  ASSERT_EQ(warpGray(src, W, H, &d, W, H, left), MCV_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int want = x < W - 1 ? (src[y * W + x] + src[y * W + x + 1]) >> 1 : src[y * W + x];
      EXPECT_EQ(d[y * W + x], want) << x << "," << y;
    }
  // Half a pixel right: the first destination column lies outside.
  const float right[6] = {1, 0, 0.5f, 0, 1, 0};
  // Here destination x reads x - 0.5, so column 0 lands at -0.5 and gives 0 with no blending. The
  // two edges are treated differently, which is why both shifts are tested.
  ASSERT_EQ(warpGray(src, W, H, &d, W, H, right), MCV_OK);
  for (int y = 0; y < H; ++y) {
    EXPECT_EQ(d[y * W], 0);
    for (int x = 1; x < W; ++x) EXPECT_EQ(d[y * W + x], (src[y * W + x - 1] + src[y * W + x]) >> 1);
  }
  // A singular matrix samples the source origin everywhere.
  const float singular[6] = {1, 2, 3, 2, 4, 5};
  // The determinant is 1 * 4 - 2 * 2 = 0, so no inverse exists; the call still succeeds.
  ASSERT_EQ(warpGray(src, W, H, &d, W, H, singular), MCV_OK);
  for (uint8_t v : d) EXPECT_EQ(v, src[0]);
  // A map entirely outside the source.
  const float away[6] = {1, 0, -100, 0, 1, 0};
  // Column x reads source x + 100, beyond the width of 7. The zeros must be written, since the
  // buffer starts at 0xEE.
  ASSERT_EQ(warpGray(src, W, H, &d, W, H, away), MCV_OK);
  for (uint8_t v : d) EXPECT_EQ(v, 0);
}

TEST(McvWarp, ResultCodes) {
  // 256 bytes hold the largest image used here, 8 x 8 RGBA at pitch 32. The calls share out, whose
  // 9s differ from the 1s in img.
  std::vector<uint8_t> img(64 * 4, 1), out(64 * 4, 9);
  const float m[6] = {1, 0, 0, 0, 1, 0};
  EXPECT_EQ(mcvWarpAffineSingleComponentu8(nullptr, 8, 8, 8, out.data(), 8, 8, 8, m), MCV_ERR_NULL);
  EXPECT_EQ(mcvWarpAffineSingleComponentu8(img.data(), 8, 8, 8, out.data(), 8, 8, 8, nullptr), MCV_ERR_NULL);
  EXPECT_EQ(mcvWarpAffineRGBA8888u8(img.data(), 8, 8, 32, nullptr, 8, 8, 32, m), MCV_ERR_NULL);
  EXPECT_EQ(mcvWarpAffineNV21u8(img.data(), 8, nullptr, 8, 8, 8, out.data(), 8, out.data(), 8, 8, 8, m), MCV_ERR_NULL);
  EXPECT_EQ(mcvWarpAffineI420u8(img.data(), 8, img.data(), 4, img.data(), 4, 8, 8, out.data(), 8, out.data(), 4, nullptr, 4, 8, 8, m), MCV_ERR_NULL);
  // Source width 4 is refused although pointers and pitches are usable. The next call does the
  // same with destination height 4, and the 5 x 5 call after it is accepted.
  EXPECT_EQ(mcvWarpAffineSingleComponentu8(img.data(), 4, 8, 8, out.data(), 8, 8, 8, m), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvWarpAffineRGBA8888u8(img.data(), 8, 8, 32, out.data(), 8, 4, 32, m), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvWarpAffineSingleComponentu8(img.data(), 5, 5, 8, out.data(), 5, 5, 8, m), MCV_OK);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(out[i], 9);  // the pitch padding is left alone
}

// Planes of one NV21 / I420 image and the destination planes.
struct Yuv {
  // Luma size in pixels. Both must be even, because the chroma planes are sized by integer halves:
  // vu has h/2 rows of w bytes, u and v have h/2 rows of w/2 bytes each.
  int w, h;
  std::vector<uint8_t> y, vu, u, v;
  // Each plane gets its own seed, so swapped or mixed-up planes give different bytes.
  Yuv(int w_, int h_, uint32_t seed) : w(w_), h(h_), y(pattern(w_ * h_, seed)),
      vu(pattern(w_ * (h_ / 2), seed + 1)), u(pattern((w_ / 2) * (h_ / 2), seed + 2)),
      v(pattern((w_ / 2) * (h_ / 2), seed + 3)) {}
};

TEST(McvWarp, ChromaFollowsTheLumaWeights) {
  const int W = 12, H = 10;
  Yuv s(W, H, 5);
  // Identity, a fractional shift, a general map, and a shift by 50 that moves the 12-pixel-wide
  // image out of view.
  const float matrices[][6] = {{1, 0, 0, 0, 1, 0}, {1, 0, -0.5f, 0, 1, -1.25f},
                               {0.9f, 0.2f, 1.5f, -0.15f, 1.1f, 0.5f}, {1, 0, 50, 0, 1, 0}};
  for (const auto &m : matrices) {
    // The destinations start as unrelated noise, so a plane left unwritten won't match.
    Yuv d(W, H, 99), i(W, H, 77);
    ASSERT_EQ(mcvWarpAffineNV21u8(s.y.data(), W, s.vu.data(), W, W, H, d.y.data(), W, d.vu.data(), W, W, H, m), MCV_OK);
    ASSERT_EQ(mcvWarpAffineI420u8(s.y.data(), W, s.u.data(), W / 2, s.v.data(), W / 2, W, H, i.y.data(), W, i.u.data(), W / 2, i.v.data(), W / 2, W, H, m), MCV_OK);
    std::vector<uint8_t> gray;
    ASSERT_EQ(warpGray(s.y, W, H, &gray, W, H, m), MCV_OK);
    EXPECT_EQ(d.y, gray);
    EXPECT_EQ(i.y, gray);
    // The chroma sample equals the gray warp, at the even pixel, of a plane
    // that holds at every luma pixel the chroma byte of its pair.
    std::vector<uint8_t> vPlane(W * H), uPlane(W * H), iu(W * H), iv(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // In each NV21 pair the V byte comes first. For x = 5, y = 3, V is at 1 * 12 + 4 = 16 and
        // U at 17, while the I420 planes use index 1 * 6 + 2 = 8.
        vPlane[y * W + x] = s.vu[(y >> 1) * W + (x & ~1)];
        uPlane[y * W + x] = s.vu[(y >> 1) * W + (x & ~1) + 1];
        iu[y * W + x] = s.u[(y >> 1) * (W / 2) + (x >> 1)];
        iv[y * W + x] = s.v[(y >> 1) * (W / 2) + (x >> 1)];
      }
    std::vector<uint8_t> wv, wu, wiu, wiv;
    warpGray(vPlane, W, H, &wv, W, H, m);
    warpGray(uPlane, W, H, &wu, W, H, m);
    warpGray(iu, W, H, &wiu, W, H, m);
    warpGray(iv, W, H, &wiv, W, H, m);
    // One chroma sample covers 2 x 2 luma pixels, so only even positions are compared. With the
    // -1.25 shift, r = 0 reads luma row 1.25: rows 1 and 2, weighted 0.75 and 0.25, which carry
    // chroma rows 0 and 1. Scaling the matrix to chroma resolution would give other weights.
    for (int r = 0; r < H; r += 2)
      for (int x = 0; x < W; x += 2) {
        EXPECT_EQ(d.vu[(r / 2) * W + x], wv[r * W + x]) << x << "," << r;
        EXPECT_EQ(d.vu[(r / 2) * W + x + 1], wu[r * W + x]) << x << "," << r;
        EXPECT_EQ(i.u[(r / 2) * (W / 2) + x / 2], wiu[r * W + x]) << x << "," << r;
        EXPECT_EQ(i.v[(r / 2) * (W / 2) + x / 2], wiv[r * W + x]) << x << "," << r;
      }
  }
}

TEST(McvWarp, RgbaChannelsWarpAlike) {
  const int W = 9, H = 7;
  auto rgba = pattern(W * H * 4, 8);
  const float m[6] = {1.1f, -0.1f, -0.7f, 0.05f, 0.95f, 0.3f};
  std::vector<uint8_t> out(W * H * 4);
  ASSERT_EQ(mcvWarpAffineRGBA8888u8(rgba.data(), W, H, W * 4, out.data(), W, H, W * 4, m), MCV_OK);
  // Splits out each channel and warps it as a gray plane; equality means no channel, the fourth
  // included, influences another or gets special treatment.
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> plane(W * H), warped;
    for (int i = 0; i < W * H; ++i) plane[i] = rgba[i * 4 + k];
    warpGray(plane, W, H, &warped, W, H, m);
    for (int i = 0; i < W * H; ++i) EXPECT_EQ(out[i * 4 + k], warped[i]) << k << " " << i;
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(McvWarp, AgreesWithOpenCvInsideTheSource) {
  // Source width and height, then destination width and height.
  const int sizes[][4] = {{40, 30, 40, 30}, {33, 21, 47, 25}, {5, 5, 9, 6}, {64, 48, 31, 17}};
  const float matrices[][6] = {{1, 0, 0, 0, 1, 0},          {1.5f, 0, 2, 0, 1.5f, -1},
                               {0.7f, 0, 0.25f, 0, 0.6f, 0}, {0.96f, -0.28f, 6, 0.28f, 0.96f, -3},
                               {1, 0.3f, -2.5f, -0.2f, 1.2f, 1.75f}};
  for (const auto &sz : sizes)
    for (const auto &m : matrices) {
      const int sw = sz[0], sh = sz[1], dw = sz[2], dh = sz[3];
      // A smooth image, within 38 to 218 so the cast can't wrap, keeps small differences in
      // interpolation weights down to a few gray levels.
      std::vector<uint8_t> src(sw * sh);
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
          src[y * sw + x] = (uint8_t)(128 + 90 * sin(x * 0.31 + y * 0.17) * cos(y * 0.23 - x * 0.05));
      std::vector<uint8_t> d;
      ASSERT_EQ(warpGray(src, sw, sh, &d, dw, dh, m), MCV_OK);
      // OpenCV takes the inverse map directly.
      const double det = (double)m[0] * m[4] - (double)m[1] * m[3];
      const double A = m[4] / det, B = -m[1] / det, D = -m[3] / det, E = m[0] / det;
      const double C = -A * m[2] - B * m[5], F = -D * m[2] - E * m[5];
      cv::Mat inv = (cv::Mat_<double>(2, 3) << A, B, C, D, E, F), want;
      // WARP_INVERSE_MAP makes OpenCV use the matrix as destination to source; without it OpenCV
      // would invert the matrix again.
      cv::warpAffine(cv::Mat(sh, sw, CV_8U, src.data()), want, inv, cv::Size(dw, dh),
                     cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
      int compared = 0;
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          const double sx = A * x + B * y + C, sy = D * x + E * y + F;
          const double margin = 1.0 / 16;
          // Near the edge the two may differ: OpenCV blends towards the border value 0, while this
          // warp keeps the last column. For width 40, sx from 0.0625 to 38.9375 is compared, below
          // -0.0625 or from 40.0625 must be 0, and the band between is skipped.
          if (sx < margin || sy < margin || sx > sw - 1 - margin || sy > sh - 1 - margin) {
            if (sx < -margin || sy < -margin || sx >= sw + margin || sy >= sh + margin) {
              EXPECT_EQ(d[y * dw + x], 0) << x << "," << y;  // well outside: 0
            }
            continue;
          }
          ++compared;
          EXPECT_NEAR(d[y * dw + x], want.at<uint8_t>(y, x), 3) << sw << "x" << sh << " at " << x << "," << y;
        }
      // Guards against a size and matrix pair whose pixels are all skipped, which would pass
      // without testing anything.
      EXPECT_GT(compared, 0);
    }
}
#endif

// Rotates a packed plane into a buffer preset to 0xEE. Callers judge the outcome from the bytes
// alone: a refused call leaves every one at 0xEE.
std::vector<uint8_t> rotateY(int angle, const std::vector<uint8_t> &src, int w, int h, int dw, int dh) {
  std::vector<uint8_t> d((size_t)dw * dh, 0xEE);
  mcvRotateYRestrictAngle(angle, src.data(), w, w, h, d.data(), dw, dw, dh);
  return d;
}

TEST(McvRotate, ClosedCasesAndRefusals) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2
  // 90: the first destination row is source column 0 read bottom to top.
  EXPECT_EQ(rotateY(90, src, 4, 2, 2, 4), (std::vector<uint8_t>{5, 1, 6, 2, 7, 3, 8, 4}));
  EXPECT_EQ(rotateY(270, src, 4, 2, 2, 4), (std::vector<uint8_t>{4, 8, 3, 7, 2, 6, 1, 5}));
  EXPECT_EQ(rotateY(180, src, 4, 2, 4, 2), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  // Chroma pairs move as units and keep their byte order.
  const std::vector<uint8_t> vu = {10, 11, 20, 21};
  std::vector<uint8_t> out(4, 0);
  // Widths and pitches of the chroma call count bytes, so 4 means two pairs.
  mcvRotateUVRestrictAngle(180, vu.data(), 4, 4, 1, out.data(), 4, 4, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{20, 21, 10, 11}));
  // Another angle, a null plane or a destination too small: untouched.
  const std::vector<uint8_t> untouched(8, 0xEE);
  EXPECT_EQ(rotateY(45, src, 4, 2, 2, 4), untouched);
  EXPECT_EQ(rotateY(90, src, 4, 2, 2, 3), std::vector<uint8_t>(6, 0xEE));
  // The 8 bytes would suffice, but width 1 is below the required 2: each dimension must fit, not
  // just the area.
  EXPECT_EQ(rotateY(90, src, 4, 2, 1, 8), untouched);
  EXPECT_EQ(rotateY(180, src, 4, 2, 2, 4), untouched);
  std::vector<uint8_t> d(8, 0xEE);
  mcvRotateYRestrictAngle(90, nullptr, 4, 4, 2, d.data(), 2, 2, 4);
  mcvRotateUVRestrictAngle(90, vu.data(), 4, 4, 1, out.data(), 2, 2, 1);  // needs 2 rows
  EXPECT_EQ(d, untouched);
  // The values are still those of the 180-degree call above, so this check depends on out not
  // being reset in between.
  EXPECT_EQ(out, (std::vector<uint8_t>{20, 21, 10, 11}));
}

TEST(McvRotate, QuarterTurnsComposeAndMatchOpenCv) {
  for (int w : {1, 2, 5, 16})
    for (int h : {1, 3, 8}) {
      // Sizes include single rows, single columns and odd dimensions.
      auto src = pattern(w * h, w * 13 + h);
      auto r90 = rotateY(90, src, w, h, h, w);
      // r90 is h wide and w high, so the sizes swap back. A round trip can't tell clockwise from
      // counterclockwise; the closed cases and OpenCV settle the direction.
      EXPECT_EQ(rotateY(270, r90, h, w, w, h), src) << w << "x" << h;
      auto r180 = rotateY(180, src, w, h, w, h);
      EXPECT_EQ(rotateY(180, r180, w, h, w, h), src) << w << "x" << h;
      // Pairs: the chroma rotation of a two-byte-unit plane.
      auto uv = pattern(2 * w * h, w + 7 * h);
      std::vector<uint8_t> uv90(2 * w * h), uv180(2 * w * h), uv270(2 * w * h);
      // A quarter turn swaps pairs with rows: for w = 5, h = 3, 10 bytes by 3 rows become 6 bytes
      // by 5 rows.
      mcvRotateUVRestrictAngle(90, uv.data(), 2 * w, 2 * w, h, uv90.data(), 2 * h, 2 * h, w);
      mcvRotateUVRestrictAngle(180, uv.data(), 2 * w, 2 * w, h, uv180.data(), 2 * w, 2 * w, h);
      mcvRotateUVRestrictAngle(270, uv.data(), 2 * w, 2 * w, h, uv270.data(), 2 * h, 2 * h, w);
#ifdef DEFOCUS_HAVE_OPENCV
      cv::Mat s(h, w, CV_8U, src.data()), suv(h, w, CV_8UC2, uv.data()), want;
      const std::pair<int, int> codes[] = {{90, cv::ROTATE_90_CLOCKWISE}, {180, cv::ROTATE_180},
                                           {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
      for (const auto &c : codes) {
        cv::rotate(s, want, c.second);
        // cv::rotate has sized want, so its columns and rows give the destination size for each
        // angle.
        auto got = rotateY(c.first, src, w, h, want.cols, want.rows);
        EXPECT_EQ(got, std::vector<uint8_t>(want.data, want.data + want.total())) << c.first;
        cv::rotate(suv, want, c.second);
        const auto &g = c.first == 90 ? uv90 : c.first == 180 ? uv180 : uv270;
        // total() counts two-channel elements, hence twice as many bytes.
        EXPECT_EQ(g, std::vector<uint8_t>(want.data, want.data + 2 * want.total())) << c.first;
      }
#else
      (void)uv90;
      (void)uv180;
      (void)uv270;
#endif
    }
}

}  // namespace
