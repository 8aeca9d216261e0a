// Motion cues, frame differences, alignment sums, YUYV luma, integral images
// and back-projection of the vision base: the closed cases, OpenCV as the
// oracle of the whole-image forms, rectangles clipped, no row written past.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "mcv/mcv.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A given seed yields the same bytes on every run; the multiply wraps at 32 bits. The top byte is
// used because the low bits of such a generator repeat after short cycles.
std::vector<uint8_t> noise(int n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = (uint8_t)(seed >> 24);
  }
  return v;
}

TEST(McvMotion, MotionCueIsTheAbsoluteDifference) {
  const int W = 5, H = 3, P = 7;
  std::vector<uint8_t> zero(P * H, 0), full(P * H, 255), dst(P * H, 9);
  ASSERT_EQ(mcvGetMotionCue(zero.data(), zero.data(), W, H, P, dst.data()), MCV_OK);
  // Pitch 7 leaves columns 5 and 6 as padding, which must keep their 9.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < P; ++x) EXPECT_EQ(dst[y * P + x], x < W ? 0 : 9);
  ASSERT_EQ(mcvGetMotionCue(zero.data(), full.data(), W, H, P, dst.data()), MCV_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(dst[y * P + x], 255);
  EXPECT_EQ(mcvGetMotionCue(nullptr, full.data(), W, H, P, dst.data()), MCV_ERR_NULL);
  EXPECT_EQ(mcvGetMotionCue(zero.data(), nullptr, W, H, P, dst.data()), MCV_ERR_NULL);
  EXPECT_EQ(mcvGetMotionCue(zero.data(), full.data(), W, H, P, nullptr), MCV_ERR_NULL);
}

TEST(McvMotion, ThreeFrameDifferenceNeedsBothNeighbours) {
  // Each result is the smaller of the middle frame's distances to its neighbours: {0, 200, 255}
  // gives min(200, 55) = 55, and {50, 50, 0} gives 0 because the first step shows no change.
  struct Case {
    uint8_t f0, f1, f2, want;
  } cases[] = {{10, 50, 10, 40}, {50, 50, 0, 0}, {0, 200, 255, 55}, {255, 0, 30, 30}};
  for (const Case &c : cases) {
    std::vector<uint8_t> a(4, c.f0), m(4, c.f1), b(4, c.f2), d(4, 7);
    // The middle frame is the third image argument, after both neighbours. Passed in time order,
    // the first case would give 0 instead of 40.
    ASSERT_EQ(mcvDetectMotion3FrameDiffY(a.data(), 2, b.data(), 2, m.data(), 2, 2, 2, d.data(), 2), MCV_OK);
    for (uint8_t v : d) EXPECT_EQ(v, c.want);
  }
  std::vector<uint8_t> f(4, 0);
  EXPECT_EQ(mcvDetectMotion3FrameDiffY(f.data(), 2, nullptr, 2, f.data(), 2, 2, 2, f.data(), 2), MCV_ERR_NULL);
  EXPECT_EQ(mcvDetectMotion3FrameDiffY(f.data(), 2, f.data(), 2, f.data(), 2, 0, 2, f.data(), 2), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvDetectMotion3FrameDiffY(f.data(), 2, f.data(), 2, f.data(), 2, 2, 0, f.data(), 2), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvDetectMotion3FrameDiffYWithRect(f.data(), 2, f.data(), 2, f.data(), 2, 2, 2, nullptr, 2, nullptr), MCV_ERR_NULL);
}

TEST(McvMotion, ThreeFrameDifferenceInsideARectangle) {
  const int W = 9, H = 7, P0 = 11, P1 = 10, P2 = 12, PD = 13;
  auto f0 = noise(P0 * H, 1), f1 = noise(P1 * H, 2), f2 = noise(P2 * H, 3);
  std::vector<uint8_t> whole(PD * H, 0);
  ASSERT_EQ(mcvDetectMotion3FrameDiffY(f0.data(), P0, f2.data(), P2, f1.data(), P1, W, H, whole.data(), PD), MCV_OK);
  // Right and bottom are inclusive, so {2, 1, 5, 4} covers 4 x 4 pixels. The third is clipped to
  // columns 0 to 8 and rows 5 to 6; the last has right below left and selects nothing.
  const McvRect rects[] = {{2, 1, 5, 4}, {0, 0, W - 1, H - 1}, {-3, 5, 20, 40}, {6, 6, 3, 2}};
  for (const McvRect &r : rects) {
    std::vector<uint8_t> d((PD * (H + 1)), 0xEE);  // one guard row below
    ASSERT_EQ(mcvDetectMotion3FrameDiffYWithRect(f0.data(), P0, f2.data(), P2, f1.data(), P1, W, H, d.data(), PD, &r), MCV_OK);
    for (int y = 0; y <= H; ++y)
      for (int x = 0; x < PD; ++x) {
        const bool inImage = y < H && x < W;
        const bool in = inImage && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
        // Inside the rectangle the whole-image result is expected, the rest of the image is
        // cleared to 0, and padding and guard row stay 0xEE.
        const int want = in ? whole[y * PD + x] : inImage ? 0 : 0xEE;
        EXPECT_EQ(d[y * PD + x], want) << "rect " << r.left << "," << r.top << " at " << x << "," << y;
      }
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(McvMotion, DifferencesMatchOpenCv) {
  for (int W : {1, 2, 17, 64})
    for (int H : {1, 3, 16}) {
      const int P = W + 3;
      auto a = noise(P * H, W * 7 + H), b = noise(P * H, W + 99 * H), m = noise(P * H, 5 + W * H);
      std::vector<uint8_t> cue(P * H), three(P * H);
      ASSERT_EQ(mcvGetMotionCue(a.data(), b.data(), W, H, P, cue.data()), MCV_OK);
      ASSERT_EQ(mcvDetectMotion3FrameDiffY(a.data(), P, b.data(), P, m.data(), P, W, H, three.data(), P), MCV_OK);
      // The Mats wrap the buffers without copying. Being W wide, they leave the padding out of the
      // comparison, and a NORM_INF of 0 means that no pixel differs.
      cv::Mat A(H, W, CV_8U, a.data(), P), B(H, W, CV_8U, b.data(), P), M(H, W, CV_8U, m.data(), P);
      cv::Mat wantCue, d0, d2, wantThree;
      cv::absdiff(A, B, wantCue);
      cv::absdiff(A, M, d0);
      cv::absdiff(B, M, d2);
      cv::min(d0, d2, wantThree);
      EXPECT_EQ(cv::norm(cv::Mat(H, W, CV_8U, cue.data(), P), wantCue, cv::NORM_INF), 0) << W << "x" << H;
      EXPECT_EQ(cv::norm(cv::Mat(H, W, CV_8U, three.data(), P), wantThree, cv::NORM_INF), 0) << W << "x" << H;
    }
}

TEST(McvIntegral, MatchesOpenCv) {
  for (int W : {1, 2, 5, 33})
    for (int H : {1, 2, 7, 20}) {
      // The table has one row and one column more than the image, and its pitch is in bytes: for W
      // 5 it is 32, or 8 entries of which 6 are used.
      const int P = W + 1, DP = (W + 1) * 4 + 8;
      auto s = noise(P * H, W * 31 + H);
      std::vector<uint32_t> d(DP / 4 * (H + 1), 0xDEADBEEFu), r(DP / 4 * (H + 1), 0xDEADBEEFu);
      ASSERT_EQ(mcvIntegral(s.data(), W, H, P, d.data(), DP), MCV_OK);
      // A null rectangle selects the whole image. The pitch follows the source here, while
      // mcvIntegral takes it after the size.
      ASSERT_EQ(mcvIntegralWithRect(s.data(), P, r.data(), DP, W, H, nullptr), MCV_OK);
      cv::Mat want;
      cv::integral(cv::Mat(H, W, CV_8U, s.data(), P), want, CV_32S);
      for (int y = 0; y <= H; ++y)
        for (int x = 0; x <= W; ++x) {
          EXPECT_EQ((int32_t)d[y * (DP / 4) + x], want.at<int32_t>(y, x)) << W << "x" << H;
          EXPECT_EQ((int32_t)r[y * (DP / 4) + x], want.at<int32_t>(y, x)) << W << "x" << H;
        }
    }
}
#endif

TEST(McvIntegral, SmallImageAndItsRectangles) {
  const uint8_t img[4] = {1, 2, 3, 4};
  // A pitch of 14 bytes counts as 12: three entries per row.
  std::vector<uint32_t> d(3 * 3 + 1, 77);
  ASSERT_EQ(mcvIntegral(img, 2, 2, 2, d.data(), 14), MCV_OK);
  // Each entry sums the pixels above and to the left of it, so the first row and column are 0 and
  // the last entry is 1 + 2 + 3 + 4 = 10.
  const uint32_t whole[9] = {0, 0, 0, 0, 1, 3, 0, 4, 10};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d[i], whole[i]) << i;
  EXPECT_EQ(d[9], 77u);

  // The table keeps the size of the whole image, and pixels outside the rectangle count as 0. {1,
  // 0, 1, 1} keeps the right column, 2 and 4, hence the entries 2 and 6.
  struct Case {
    McvRect r;
    uint32_t want[9];
  } cases[] = {
      {{1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 4}},
      {{0, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 3, 7}},
      {{1, 0, 1, 1}, {0, 0, 0, 0, 0, 2, 0, 0, 6}},
      {{-5, -5, 9, 9}, {0, 0, 0, 0, 1, 3, 0, 4, 10}},  // clipped to the image
      {{1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},     // empty
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> r(3 * 3 + 3, 77);
    ASSERT_EQ(mcvIntegralWithRect(img, 2, r.data(), 12, 2, 2, &c.r), MCV_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], c.want[i]) << c.r.left << "," << c.r.top << " entry " << i;
    for (int i = 9; i < 12; ++i) EXPECT_EQ(r[i], 77u);
  }
  EXPECT_EQ(mcvIntegral(nullptr, 2, 2, 2, d.data(), 12), MCV_ERR_NULL);
  EXPECT_EQ(mcvIntegralWithRect(img, 2, nullptr, 12, 2, 2, nullptr), MCV_ERR_NULL);
}

TEST(McvMotion, LumaOfYuyv) {
  const int W = 9, H = 3, SP = 2 * W + 4, DP = W + 2;
  auto src = noise(SP * H, 17);
  std::vector<uint8_t> dst(DP * H, 0xEE);
  ASSERT_EQ(mcvExtract_Y_From_YUYV(src.data(), dst.data(), W, H, SP, DP), MCV_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < DP; ++x) EXPECT_EQ(dst[y * DP + x], x < W ? src[y * SP + 2 * x] : 0xEE);
  // Width 7 is refused while 9 passes above, so being odd is not what makes a width unsupported.
  EXPECT_EQ(mcvExtract_Y_From_YUYV(src.data(), dst.data(), 7, H, SP, DP), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvExtract_Y_From_YUYV(nullptr, dst.data(), W, H, SP, DP), MCV_ERR_NULL);
  EXPECT_EQ(mcvExtract_Y_From_YUYV(src.data(), nullptr, W, H, SP, DP), MCV_ERR_NULL);
}

// Alignment sums through both entries.
struct IcmSums {
  int32_t bx = 0, by = 0, gxx = 0, gxy = 0, gyy = 0, bx2 = 0, by2 = 0;
};
// Runs both entries on the same input and requires equal Bx and By, so each test built on it
// covers the short form too. gp counts int32_t entries, not bytes.
IcmSums icm(const std::vector<uint8_t> &t, const std::vector<uint8_t> &img, int pitch, int w, int h,
            const std::vector<int32_t> &g, int gp, int wx, int wy) {
  IcmSums s;
  EXPECT_EQ(mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(t.data(), img.data(), pitch, w, h, g.data(), gp, wx, wy,
                                         &s.bx, &s.by, &s.gxx, &s.gxy, &s.gyy), MCV_OK);
  EXPECT_EQ(mcvICmCalc_Bx_By(t.data(), img.data(), pitch, w, h, g.data(), gp, wx, wy, &s.bx2, &s.by2), MCV_OK);
  EXPECT_EQ(s.bx, s.bx2);
  EXPECT_EQ(s.by, s.by2);
  return s;
}

TEST(McvAlignSums, ClosedForms) {
  const int W = 6, H = 4, P = 8, GP = 2 * W + 2;
  std::vector<int32_t> g(GP * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Gradients are interleaved as gx, gy pairs. They add up to 12 and 132, not 0, so the
      // constant-image checks below cannot pass by cancelling.
      g[y * GP + 2 * x] = x - 2;
      g[y * GP + 2 * x + 1] = 3 * y + 1;
    }
  int64_t sgx = 0, sgy = 0, sxx = 0, sxy = 0, syy = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int gx = x - 2, gy = 3 * y + 1;
      sgx += gx, sgy += gy, sxx += gx * gx, sxy += gx * gy, syy += gy * gy;
    }
  // The image is read one row and one column beyond the area.
  auto img = noise(P * (H + 1), 4);
  // A weight of 256 puts the whole sample on the pixel itself, so an image compared with itself
  // has no error at any pixel.
  IcmSums s = icm(std::vector<uint8_t>(img.begin(), img.end()), img, P, W, H, g, GP, 256, 256);
  EXPECT_EQ(s.bx, 0);
  EXPECT_EQ(s.by, 0);
  EXPECT_EQ(s.gxx, sxx);
  EXPECT_EQ(s.gxy, sxy);
  EXPECT_EQ(s.gyy, syy);
  // Constant images: every error is 256 (T - I), whatever the weights.
  for (int wx : {0, 77, 256})
    for (int wy : {0, 130, 256}) {
      std::vector<uint8_t> t(P * (H + 1), 90), i(P * (H + 1), 60);
      IcmSums c = icm(t, i, P, W, H, g, GP, wx, wy);
      // The blend weights add up to 256, so each error is 256 * (90 - 60) = 7680. With sgx 12, bx
      // is 92160 for each pair of weights.
      EXPECT_EQ(c.bx, 256 * 30 * sgx) << wx << "," << wy;
      EXPECT_EQ(c.by, 256 * 30 * sgy) << wx << "," << wy;
    }
  // A horizontal ramp 3x: i = 768 (x + 1) - 3 wx (a shift of 1 - wx / 256).
  std::vector<uint8_t> ramp(P * (H + 1)), t(P * (H + 1), 0);
  for (int y = 0; y <= H; ++y)
    for (int x = 0; x < P; ++x) ramp[y * P + x] = (uint8_t)(3 * x);
  int64_t wantBx = 0;
  // For x 0 and wx 100 the sample is 768 - 300 = 468 and the term -468 * -2 = 936. All rows are
  // alike, so wy has no effect, and the total is -82416.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) wantBx += (int64_t)(-(768 * (x + 1) - 3 * 100)) * (x - 2);
  EXPECT_EQ(icm(t, ramp, P, W, H, g, GP, 100, 45).bx, (int32_t)wantBx);
  // Height 0 gives zero sums.
  IcmSums z = icm(t, ramp, P, W, 0, g, GP, 100, 45);
  EXPECT_EQ(z.bx | z.by | z.gxx | z.gxy | z.gyy, 0);
  int32_t r = 0;
  EXPECT_EQ(mcvICmCalc_Bx_By(t.data(), ramp.data(), P, W, H, g.data(), GP, 0, 0, &r, nullptr), MCV_ERR_NULL);
  EXPECT_EQ(mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(t.data(), ramp.data(), P, W, H, nullptr, GP, 0, 0, &r, &r, &r, &r, &r), MCV_ERR_NULL);
}

TEST(McvAlignSums, SumsWrapAt32Bits) {
  const int W = 64, H = 64, P = W + 1;
  std::vector<uint8_t> t(P * (H + 1), 255), i(P * (H + 1), 0);
  std::vector<int32_t> g(2 * W * H, 40000);
  IcmSums s = icm(t, i, P, W, H, g, 2 * W, 256, 256);
  // The true sum is about 1.07e13, so the expected value is its low 32 bits read as signed. The
  // 64-bit types keep the test's own arithmetic from overflowing; gxx comes to -520093696.
  const int64_t full = (int64_t)256 * 255 * 40000 * W * H;
  EXPECT_EQ(s.bx, (int32_t)(uint32_t)(uint64_t)full);
  EXPECT_EQ(s.gxx, (int32_t)(uint32_t)((uint64_t)40000 * 40000 * W * H));
}

// I422H descriptor with its map plane, one guard row below the map.
struct BackProj {
  int w, h, pm;
  std::vector<uint8_t> y, u, v, map;
  std::vector<uint32_t> hist;
  TORQOFFSCREEN d;
  // d points into this object's own vectors, so a BackProj must not be copied or its vectors
  // resized: a copy's d would still refer to the original's planes.
  BackProj(int w_, int h_) : w(w_), h(h_), pm(w_ + 3), y(noise(w_ * h_, 8)),
                             u(noise(((w_ + 1) / 2) * h_, 9)), v(noise(((w_ + 1) / 2) * h_, 10)),
                             map((size_t)(w_ + 3) * (h_ + 1), 0xEE), hist(8192) {
    for (int i = 0; i < 8192; ++i) hist[i] = (uint32_t)i * 2654435761u;
    memset(&d, 0, sizeof d);
    d.u32PixelArrayFormat = MCV_PAF_I422H;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = y.data();
    d.ppu8Plane[1] = u.data();
    d.ppu8Plane[2] = v.data();
    d.ppu8Plane[3] = map.data();
    d.pi32Pitch[0] = w;
    d.pi32Pitch[1] = d.pi32Pitch[2] = (w + 1) / 2;
    d.pi32Pitch[3] = pm;
  }
  uint8_t value(int x, int yy) const {
    const int cp = (w + 1) / 2;
    // Three bits of luma and five of each chroma address 8 * 32 * 32 = 8192 bins. Y 200, U 100, V
    // 50 give 6 * 1024 + 12 * 32 + 6 = 6534. The map keeps the entry's low byte.
    return (uint8_t)hist[(y[yy * w + x] >> 5) * 1024 + (u[yy * cp + x / 2] >> 3) * 32 + (v[yy * cp + x / 2] >> 3)];
  }
};

TEST(McvBackProject, HalfResolutionMapDuplicated) {
  for (int h : {4, 5, 1}) {  // odd heights end on a row of their own
    BackProj b(10, h);
    ASSERT_EQ(mcvCalcHistBackProject_I422H(&b.d, b.hist.data()), MCV_OK);
    for (int y = 0; y <= h; ++y)
      for (int x = 0; x < b.pm; ++x) {
        // Clearing the lowest bit picks the top left pixel of each 2 x 2 block: (7, 3) expects the
        // value of (6, 2). With height 5, row 4 has no partner and uses its own pixels.
        const int want = y < h && x < b.w ? b.value(x & ~1, y & ~1) : 0xEE;
        EXPECT_EQ(b.map[y * b.pm + x], want) << "h " << h << " at " << x << "," << y;
      }
  }
}

TEST(McvBackProject, RectangleAtFullResolution) {
  const McvRect rects[] = {{3, 1, 6, 3}, {-2, -2, 30, 30}, {5, 5, 1, 1}};
  for (const McvRect &r : rects) {
    BackProj b(9, 5);
    ASSERT_EQ(mcvCalcHistBackProject_I422HWithRect(&b.d, b.hist.data(), &r), MCV_OK);
    for (int y = 0; y <= 5; ++y)
      for (int x = 0; x < b.pm; ++x) {
        const bool inImage = y < 5 && x < 9;
        const bool in = inImage && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
        // Unlike in the whole-image form, a pixel inside gets the value of its own position, not
        // that of its block.
        const int want = in ? b.value(x, y) : inImage ? 0 : 0xEE;
        EXPECT_EQ(b.map[y * b.pm + x], want) << "rect " << r.left << " at " << x << "," << y;
      }
  }
}

TEST(McvBackProject, RefusesOtherDescriptors) {
  BackProj b(8, 4);
  EXPECT_EQ(mcvCalcHistBackProject_I422H(nullptr, b.hist.data()), MCV_ERR_NULL);
  EXPECT_EQ(mcvCalcHistBackProject_I422H(&b.d, nullptr), MCV_ERR_NULL);
  EXPECT_EQ(mcvCalcHistBackProject_I422HWithRect(&b.d, nullptr, nullptr), MCV_ERR_NULL);
  // A wrong format gives the same code as a null pointer, not MCV_ERR_UNSUPPORTED.
  for (uint32_t fmt : {KELM_PAF_I420, KELM_PAF_NV21, 0x803u}) {
    b.d.u32PixelArrayFormat = fmt;
    EXPECT_EQ(mcvCalcHistBackProject_I422H(&b.d, b.hist.data()), MCV_ERR_NULL) << fmt;
    EXPECT_EQ(mcvCalcHistBackProject_I422HWithRect(&b.d, b.hist.data(), nullptr), MCV_ERR_NULL) << fmt;
  }
  // The format is restored here and each plane after its turn, so the one null plane is all there
  // is to refuse.
  b.d.u32PixelArrayFormat = MCV_PAF_I422H;
  for (int p = 0; p < 4; ++p) {
    uint8_t *keep = b.d.ppu8Plane[p];
    b.d.ppu8Plane[p] = nullptr;
    EXPECT_EQ(mcvCalcHistBackProject_I422H(&b.d, b.hist.data()), MCV_ERR_NULL) << p;
    b.d.ppu8Plane[p] = keep;
  }
  // Checks all the refused calls at once: none may touch the map.
  for (uint8_t m : b.map) EXPECT_EQ(m, 0xEE);
}

}  // namespace
