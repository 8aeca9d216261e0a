// Edge feature channels: planar copy, mirrored pad, LUV, gradients and
// orientation histograms, HOG/FHOG and the 13-plane channel builder.
// Column-major planes (element (y, x) of h rows at y + x*h) are row-major
// cv::Mats of w rows and h columns.
#include "edges/edgechns.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "edges/edgefilters.h"
#include "edges/gradhist.h"
#include "imgtk_alloc_fail.h"
#include "vantrel.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Plane = std::vector<float>;
using Bytes = std::vector<uint8_t>;

// The generator is seeded by the caller, so each seed gives the same bytes on every run and a
// failing case can be repeated. The cast keeps the low 8 bits of each draw.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &v : b) v = (uint8_t)rng();
  return b;
}

// ---- Planar copy and pad ----

TEST(EdgeChns, PlanarCopyReversesChannelsAndTransposes) {
  // 3 x 2 pixels, rows 10 bytes apart; pixel (x, y) = (B, G, R).
  Bytes src(2 * 10, 0xee);
  // x + 3 * y runs from 0 to 5, so blue holds 10 to 15, green 20 to 25 and red 30 to 35. The
  // ranges do not overlap, so a swapped channel cannot pass. The tenth byte of each row stays 0xee
  // (238) and would show up if row padding were read as pixels.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      src[y * 10 + x * 3 + 0] = (uint8_t)(10 + x + 3 * y);
      src[y * 10 + x * 3 + 1] = (uint8_t)(20 + x + 3 * y);
      src[y * 10 + x * 3 + 2] = (uint8_t)(30 + x + 3 * y);
    }
  Bytes dst(18);
  KELM_MatlabMexFrame frame;
  EXPECT_EQ(0, frame.zepImgToMexFormat(src.data(), 3, 2, 10, 3, dst.data()));
  // Each plane holds 6 values and a column 2, so red of pixel (2, 1), which is 35, must land at 0
  // * 6 + 1 + 2 * 2 = 5.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(30 + x + 3 * y, dst[0 * 6 + y + x * 2]);  // R plane
      EXPECT_EQ(20 + x + 3 * y, dst[1 * 6 + y + x * 2]);
      EXPECT_EQ(10 + x + 3 * y, dst[2 * 6 + y + x * 2]);  // B plane
    }
}

TEST(EdgeChns, PadMirrorsWithPeriodTwiceTheSide) {
  // One column of 10 rows padded by 16: the mirror is applied twice.
  Bytes col(10);
  for (int i = 0; i < 10; ++i) col[i] = (uint8_t)i;
  Bytes out(42);
  ASSERT_EQ(0, KELM_padSymmetric(nullptr, col.data(), out.data(), 10, 1, 1, 16, 16, 0, 0));
  // Output row i reads source position i - 16 modulo 20, and a position k of 10 or more folds back
  // to 19 - k. Row 0 gives -16, which is 4. Row 6 gives -10, which is 10 and folds to 9, so the
  // edge value appears twice at each mirror.
  const uint8_t want[42] = {4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4,
                            5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(Bytes(want, want + 42), out);
  // Negative pads crop.
  Bytes crop(6);
  // A pad of -2 at top and bottom leaves 10 - 4 = 6 rows, source rows 2 to 7.
  ASSERT_EQ(0, KELM_padSymmetric(nullptr, col.data(), crop.data(), 10, 1, 1, -2, -2, 0, 0));
  EXPECT_EQ((Bytes{2, 3, 4, 5, 6, 7}), crop);
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(EdgeChns, PadAgreesWithOpenCvReflectBorder) {
  struct Case {
    int rows, cols, top, bottom, left, right;
  };
  const Case cases[] = {{30, 25, 16, 16, 16, 16},  // the detector's pad: block road
                        {7, 5, 16, 3, 2, 12},      // wider than the image: table road
                        {1, 1, 16, 16, 16, 16}};
  for (const Case &c : cases) {
    // Two planes of random bytes, so a pad that mixes up the plane offsets fails on plane 1 even
    // if plane 0 is right.
    const Bytes src = RandomBytes((size_t)c.rows * c.cols * 2, 3);
    const int R = c.rows + c.top + c.bottom, C = c.cols + c.left + c.right;
    Bytes dst((size_t)R * C * 2);
    ASSERT_EQ(0, KELM_padSymmetric(nullptr, src.data(), dst.data(), c.rows, c.cols, 2, c.top,
                                   c.bottom, c.left, c.right));
    for (int z = 0; z < 2; ++z) {
      // Column-major: the Mat's rows are the columns.
      cv::Mat in(c.cols, c.rows, CV_8U, const_cast<uint8_t *>(src.data()) + (size_t)z * c.rows * c.cols), ref;
      // copyMakeBorder takes top, bottom, left, right in terms of the Mat. The Mat is transposed,
      // so the image's left and right pads go in as top and bottom. BORDER_REFLECT repeats the
      // edge pixel, which is the same mirror the library uses.
      cv::copyMakeBorder(in, ref, c.left, c.right, c.top, c.bottom, cv::BORDER_REFLECT);
      cv::Mat got(C, R, CV_8U, dst.data() + (size_t)z * R * C);
      EXPECT_EQ(0, cv::norm(ref, got, cv::NORM_INF)) << c.rows << "x" << c.cols << " plane " << z;
    }
  }
}
#endif

TEST(EdgeChns, WidePadIndexTableFailureWritesNothing) {
  // Pads of 10 exceed both sides of the 5 x 4 image, and the result is 25 x 24.
  const Bytes src = RandomBytes(5 * 4, 9);
  const int n = ForEachFailingAllocation([&] {
    // The destination is made anew for each attempt, so bytes written by one attempt cannot hide
    // in the check of the next. Result 4 has to come with all 600 bytes still 0xab.
    Bytes dst(25 * 24, 0xab);
    const int32_t res = KELM_padSymmetric(nullptr, src.data(), dst.data(), 5, 4, 1, 10, 10, 10, 10);
    if (res != 0) {
      EXPECT_EQ(4, res);
      EXPECT_EQ(Bytes(dst.size(), 0xab), dst);
    }
    return res == 0;
  });
  EXPECT_EQ(2, n);
}

// ---- LUV ----

TEST(EdgeChns, LuvOfBlackWhiteAndChannelOrder) {
  // Each inner row is one colour plane, so a pixel is read down a column: pixel 0 is black, pixel
  // 1 is white, pixel 2 is (30, 20, 10).
  const uint8_t px[3][3] = {{0, 255, 30}, {0, 255, 20}, {0, 255, 10}};  // R, G, B planes
  float *luv = KELM_rgb2luv(nullptr, &px[0][0], 3, 3);
  ASSERT_NE(nullptr, luv);
  // The planes of the result are 3 floats apart: L from 0, u from 3, v from 6. Black has u* = v* =
  // 0, so its stored values are just the offsets 88 / 270 = 0.3259 and 134 / 270 = 0.4963.
  EXPECT_EQ(0.f, luv[0]);
  EXPECT_FLOAT_EQ(0.32592592f, luv[3 + 0]);
  EXPECT_FLOAT_EQ(0.49629629f, luv[6 + 0]);
  EXPECT_FLOAT_EQ(0.37037036f, luv[1]);  // white: index 1024, (116 - 16) / 270
  // White is neutral: u* = v* = 0 up to the white point's rounding.
  EXPECT_NEAR(88.f / 270, luv[3 + 1], 2e-3);
  EXPECT_NEAR(134.f / 270, luv[6 + 1], 2e-3);
  // (R, G, B) = (30, 20, 10) is reddish: u* > 0.
  EXPECT_GT(luv[3 + 2], 88.f / 270);
  MMemFree(nullptr, luv);
  const float *lt = rgb2luv_setup<float>();
  // The table is level at its top end: entry 1063 holds the same lightness as white's entry 1024.
  EXPECT_EQ(lt[1024], lt[1063]);
  EXPECT_EQ(0.f, lt[0]);
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(EdgeChns, LuvAgreesWithOpenCvLinearRgbToLuv) {
  // Every 8-bit colour on a 4-step grid plus random ones.
  Bytes planes;
  std::vector<cv::Vec3f> rgb;
  // Steps of 17 give 16 levels from 0 to 255, so 4096 colours with black and white among them.
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 17) rgb.push_back(cv::Vec3f((float)r, (float)g, (float)b));
  const int n = (int)rgb.size();
  planes.resize(3 * (size_t)n);
  // Colour i goes to c * n + i, the planar layout the converter reads. The whole list is passed as
  // one run of n pixels.
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) planes[c * (size_t)n + i] = (uint8_t)rgb[i][c];
  float *luv = KELM_rgb2luv(nullptr, planes.data(), n, 3);
  ASSERT_NE(nullptr, luv);
  // The library's XYZ matrix has other primaries than OpenCV's sRGB one:
  // hand OpenCV the linear RGB that has the library's XYZ under its matrix.
  const cv::Matx33d ours(0.430574, 0.341550, 0.178325, 0.222015, 0.706655, 0.071330, 0.020183,
                         0.129553, 0.939180);
  const cv::Matx33d theirs(0.412453, 0.357580, 0.180423, 0.212671, 0.715160, 0.072169, 0.019334,
                           0.119193, 0.950227);
  // Multiplying by this and then by OpenCV's matrix gives theirs * inv(theirs) * ours = ours, so
  // both sides start from the same XYZ.
  const cv::Matx33d toTheirs = theirs.inv() * ours;
  std::vector<cv::Vec3f> moved;
  std::vector<int> kept;
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d v = toTheirs * cv::Vec3d(rgb[i][0], rgb[i][1], rgb[i][2]) / 255.0;
    // The change of primaries can push saturated colours outside 0 to 1, the range OpenCV expects
    // for float RGB. Those are dropped, and `kept` remembers the original index so that each
    // remaining colour is compared with its own library value.
    if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] > 1 || v[1] > 1 || v[2] > 1) continue;
    moved.push_back(cv::Vec3f((float)v[0], (float)v[1], (float)v[2]));
    kept.push_back(i);
  }
  // Without this bound the comparison could pass while checking next to nothing.
  ASSERT_GT(kept.size(), (size_t)n / 2);
  cv::Mat in(1, (int)moved.size(), CV_32FC3, moved.data()), ref;
  cv::cvtColor(in, ref, cv::COLOR_LRGB2Luv);
  double worst[3] = {0, 0, 0};
  for (size_t k = 0; k < kept.size(); ++k) {
    const int i = kept[k];
    const cv::Vec3f v = ref.at<cv::Vec3f>(0, (int)k);
    // OpenCV's float Luv is unscaled, with L from 0 to 100. The offsets 88 and 134 and the
    // division by 270 bring it to the library's range: white (100, 0, 0) becomes about (0.370,
    // 0.326, 0.496).
    const double want[3] = {v[0] / 270.0, (v[1] + 88.0) / 270.0, (v[2] + 134.0) / 270.0};
    for (int c = 0; c < 3; ++c) worst[c] = std::max(worst[c], fabs(want[c] - luv[c * (size_t)n + i]));
  }
  MMemFree(nullptr, luv);
  EXPECT_LT(worst[0], 5e-3);
  EXPECT_LT(worst[1], 5e-3);
  EXPECT_LT(worst[2], 5e-3);
}
#endif

// ---- Gradients ----

TEST(EdgeGrad, FlatRampsTiesAndBorders) {
  const int h = 6, w = 5;
  {  // flat: magnitude ~1e-10, orientation pi/2
    Plane I((size_t)h * w, 0.3f), M(I.size()), O(I.size());
    ASSERT_EQ(0, KELM_gradMag(nullptr, I.data(), M.data(), O.data(), h, w, 1, false));
    for (size_t i = 0; i < I.size(); ++i) {
      // A flat image yields a tiny positive magnitude instead of zero, so code that divides by it
      // stays finite. The cosine is then 0, hence the angle pi / 2.
      EXPECT_NEAR(1e-10, M[i], 1e-13);
      EXPECT_NEAR(M_PI / 2, O[i], 1e-4);
    }
  }
  for (float dir : {1.f, -1.f}) {  // horizontal ramps: 0 (or a few hundredths), below pi
    Plane I((size_t)h * w), M(I.size()), O(I.size());
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) I[y + x * h] = dir * 0.1f * x;
    ASSERT_EQ(0, KELM_gradMag(nullptr, I.data(), M.data(), O.data(), h, w, 1, false));
    for (size_t i = 0; i < I.size(); ++i) {
      // The ramp rises by 0.1 per column, so one-sided and halved centred differences agree and
      // the border columns need no exception.
      EXPECT_NEAR(0.1f, M[i], 1e-6);
      if (dir > 0) {
        EXPECT_LT(O[i], 0.03f);
      } else {
        EXPECT_GT(O[i], 3.1f);
        EXPECT_LE(O[i], 3.1415918f);
        // This is the bin computation for 4 orientations. An angle that reached pi could give
        // index 4, one past the last bin; the cap at 3.1415918 keeps it at 3.
        EXPECT_LT((int)(O[i] * (4 / 3.1415927f)), 4);
      }
    }
  }
  {  // first and last rows and columns: one-sided differences, factor 1
    Plane I((size_t)h * w), Gx(h), Gy(h);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) I[y + x * h] = (float)(x * x + 10 * y * y);
    KELM_grad1(I.data(), Gx.data(), Gy.data(), h, w, 0);
    EXPECT_FLOAT_EQ(1.f, Gx[2]);      // column 1 - column 0
    EXPECT_FLOAT_EQ(10.f, Gy[0]);     // row 1 - row 0
    EXPECT_FLOAT_EQ(90.f, Gy[5]);     // row 5 - row 4
    EXPECT_FLOAT_EQ(20.f * 2, Gy[2]); // (90 - 10) / 2
    // The image pointer is already moved to the column under test, and the last argument tells the
    // function which column that is, so it can choose centred or one-sided differences. Column 2
    // reads its neighbours through that pointer.
    KELM_grad1(I.data() + 2 * h, Gx.data(), Gy.data(), h, w, 2);
    EXPECT_FLOAT_EQ(4.f, Gx[0]);      // (9 - 1) / 2
    KELM_grad1(I.data() + 4 * h, Gx.data(), Gy.data(), h, w, 4);
    EXPECT_FLOAT_EQ(7.f, Gx[0]);      // 16 - 9
  }
  {  // equal squared gradients: the first plane's direction is kept
    Plane I((size_t)h * w * 2), M((size_t)h * w), O((size_t)h * w);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        I[y + x * h] = 0.2f * x;              // plane 0: horizontal
        I[h * w + y + x * h] = 0.2f * y;      // plane 1: vertical, same strength
      }
    ASSERT_EQ(0, KELM_gradMag(nullptr, I.data(), M.data(), O.data(), h, w, 2, false));
    // At row 2, column 2 both planes subtract the same two floats, 0.2f * 1 from 0.2f * 3, so the
    // tie is exact and not a matter of rounding. Had the second plane won, the angle would be near
    // pi / 2.
    EXPECT_LT(O[2 + 2 * h], 0.03f);
  }
}

TEST(EdgeGrad, ArccosineTableCapsBelowPi) {
  // The returned pointer sits in the middle of the table and is indexed by 10000 times the cosine,
  // so negative indices are valid. The ten entries beyond each end take an index that rounding
  // pushed slightly past 10000 in size.
  const float *t = KELM_acosTable();
  EXPECT_EQ(3.1415918f, t[-10010]);
  EXPECT_EQ(3.1415918f, t[-10000]);
  EXPECT_EQ(0.f, t[10000]);
  EXPECT_EQ(0.f, t[10009]);
  EXPECT_FLOAT_EQ((float)acos(0.5), t[5000]);
  for (int i = -10010; i < 10010; ++i) ASSERT_LT(t[i], 3.14159265f) << i;
}

TEST(EdgeGrad, OrientationAgreesWithTheGradientAngle) {
  const int h = 23, w = 19;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  Plane I((size_t)h * w * 3);
  for (auto &v : I) v = u(rng);
  Plane M((size_t)h * w), O(M.size()), Of(M.size());
  ASSERT_EQ(0, KELM_gradMag(nullptr, I.data(), M.data(), O.data(), h, w, 3, false));
  ASSERT_EQ(0, KELM_gradMag(nullptr, I.data(), M.data(), Of.data(), h, w, 3, true));
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      // Starting below zero makes the first plane win even when its gradient is zero. The strict
      // comparison further down then keeps the earlier plane on a tie, as the library does.
      double best = -1, gx = 0, gy = 0;
      for (int c = 0; c < 3; ++c) {
        const float *P = I.data() + (size_t)c * h * w;
        auto at = [&](int yy, int xx) { return (double)P[yy + xx * h]; };
        const double dx = x == 0 ? at(y, 1) - at(y, 0)
                          : x == w - 1 ? at(y, x) - at(y, x - 1)
                                       : (at(y, x + 1) - at(y, x - 1)) / 2;
        const double dy = y == 0 ? at(1, x) - at(0, x)
                          : y == h - 1 ? at(y, x) - at(y - 1, x)
                                       : (at(y + 1, x) - at(y - 1, x)) / 2;
        if (dx * dx + dy * dy > best) best = dx * dx + dy * dy, gx = dx, gy = dy;
      }
      const size_t i = y + (size_t)x * h;
      ASSERT_NEAR(sqrt(best), M[i], 1e-5 * sqrt(best) + 1e-9);
      // The table holds acos at steps of 1e-4 in the cosine.
      const double cosFolded = gy < 0 ? -gx / sqrt(best) : gx / sqrt(best);
      ASSERT_NEAR(cosFolded, cos(O[i]), 1.5e-4) << y << "," << x;
      const double full = atan2(gy, gx) < 0 ? atan2(gy, gx) + 2 * M_PI : atan2(gy, gx);
      // Comparing cosine and sine instead of angles avoids a false mismatch where 0 meets 2 pi.
      // The sine gets a wider tolerance because near cosine 1 a table step of 1e-4 already moves
      // the angle by about 0.014.
      ASSERT_NEAR(cos(full), cos(Of[i]), 1.5e-4);
      ASSERT_NEAR(sin(full), sin(Of[i]), 2e-2);
    }
}

TEST(EdgeGrad, QuantizeSharesWeightBetweenNeighbouringBins) {
  struct Case {
    float angle;
    int bin0, bin1;
    float w0, w1;
  };
  // One bin width. An angle of 3.5 widths lies midway between bins 3 and 4, and bin 4 wraps to 0
  // because the half circle closes on itself.
  const float q = 3.1415927f / 4;
  const Case cases[] = {{0, 0, 1, 1, 0},           {q, 1, 2, 1, 0},
                        {2 * q, 2, 3, 1, 0},       {3 * q, 3, 0, 1, 0},
                        {0.5f * q, 0, 1, .5f, .5f}, {3.5f * q, 3, 0, .5f, .5f}};
  for (const Case &c : cases) {
    int32_t O0, O1;
    float M0, M1;
    const float M = 2.f;
    // The factor 10 is the distance between bin planes, so the outputs are ready offsets, not bare
    // bin numbers. The weight to share is 2 * 0.25 = 0.5; at 3.5 widths each of the offsets 30 and
    // 0 gets 0.25.
    KELM_gradQuantize(&c.angle, &M, &O0, &O1, &M0, &M1, 10, 1, 0.25f, 4, false, true);
    EXPECT_EQ(c.bin0 * 10, O0) << c.angle;
    EXPECT_EQ(c.bin1 * 10, O1) << c.angle;
    EXPECT_NEAR(0.5f * c.w0, M0, 1e-5) << c.angle;
    EXPECT_NEAR(0.5f * c.w1, M1, 1e-5) << c.angle;
  }
}

TEST(EdgeGrad, HistogramSumsWeightPerCell) {
  // Constant angle 7pi/8 and magnitude 1 on 6 x 4 pixels, cells of 2: each
  // of the 3 x 2 cells gets 4 * 1/4 shared half and half by bins 3 and 0.
  const int h = 7, w = 4;  // the seventh row lies past the last whole cell
  Plane M((size_t)h * w, 1.f), O((size_t)h * w, 7 * 3.1415927f / 8);
  Plane H(3 * 2 * 4, 0.f);
  ASSERT_EQ(0, KELM_gradHist(nullptr, M.data(), O.data(), H.data(), h, w, 2, 4, 0, false));
  for (int cell = 0; cell < 6; ++cell) {
    EXPECT_NEAR(0.5f, H[0 * 6 + cell], 1e-5);
    EXPECT_NEAR(0.f, H[1 * 6 + cell], 1e-6);
    EXPECT_NEAR(0.f, H[2 * 6 + cell], 1e-6);
    EXPECT_NEAR(0.5f, H[3 * 6 + cell], 1e-5);
  }
  // Trilinear mode: border cells get 7/8 of the interior weight, which the
  // final 8/7 restores; nearest-bin mode puts everything in one bin.
  const int hb = 4, wb = 3, bin = 4;
  // Angle 0.1 is 0.1 * 4 / pi = 0.127 bin widths, so the weight falls mostly in bin 0 with the
  // rest in bin 1. The checks below therefore add these two planes, which lie 12 cells apart.
  Plane M2((size_t)hb * bin * wb * bin, 1.f), O2(M2.size(), 0.1f), H2((size_t)hb * wb * 4, 0.f);
  ASSERT_EQ(0, KELM_gradHist(nullptr, M2.data(), O2.data(), H2.data(), hb * bin, wb * bin, bin, 4,
                             1, false));
  // Cell (1, 1) touches no border of the 4 x 3 grid, which makes it the reference for the border
  // cells.
  const float interior = H2[0 * 12 + 1 + 1 * hb] + H2[1 * 12 + 1 + 1 * hb];
  EXPECT_NEAR(1.f, interior, 1e-5);
  for (int c = 0; c < hb * wb; ++c) EXPECT_NEAR(interior, H2[c] + H2[12 + c], 1e-5) << c;
  Plane H3((size_t)hb * wb * 4, 0.f);
  ASSERT_EQ(0, KELM_gradHist(nullptr, M2.data(), O2.data(), H3.data(), hb * bin, wb * bin, bin, 4,
                             -2, false));
  // 0.127 rounds to bin 0, which receives all 16 pixels of a cell at 1/16 each.
  for (int c = 0; c < hb * wb; ++c) EXPECT_NEAR(1.f, H3[c], 1e-5);
}

TEST(EdgeGrad, HogAndFhogOfAUniformGradient) {
  // Orientation 0, magnitude 1, cells of 2 on 8 x 6 pixels: every cell has
  // 1 in bin 0; every block normaliser is 1/sqrt(4 + eps); with clip 0.2
  // every clipped value is 0.2.
  const int h = 8, w = 6, bin = 2, nO = 4, hb = 4, wb = 3, nb = hb * wb;
  Plane M((size_t)h * w, 1.f), O((size_t)h * w, 0.f);
  // The fill of -1 matches no expected value, so a channel that is left unwritten fails.
  Plane H((size_t)nb * 4 * nO, -1.f);
  ASSERT_EQ(0, hog(nullptr, M.data(), O.data(), H.data(), h, w, bin, nO, 0, false, 0.2f));
  // The 4 * nO channels are four normalisations of the same 4 bins, so bin 0 comes back at
  // channels 0, 4, 8 and 12. Its value before clipping is about 1 / sqrt(4) = 0.5, well above the
  // 0.2 limit.
  for (int ch = 0; ch < 4 * nO; ++ch)
    for (int c = 0; c < nb; ++c)
      ASSERT_NEAR(ch % nO == 0 ? 0.2f : 0.f, H[(size_t)ch * nb + c], 1e-6) << ch;
  Plane F((size_t)nb * (3 * nO + 4), 0.f);
  ASSERT_EQ(0, fhog(nullptr, M.data(), O.data(), F.data(), h, w, bin, nO, 0, 0.2f));
  for (int ch = 0; ch < 3 * nO + 4; ++ch) {
    float want = 0;
    // The first 2 * nO channels tell opposite directions apart and the next nO do not. Orientation
    // 0 thus fills channel 0 and channel 8, while channel 4, the opposite direction, stays at
    // zero.
    if (ch == 0 || ch == 2 * nO) want = 0.4f;              // 0.5 * 4 * 0.2
    if (ch >= 3 * nO) want = 0.2357f * 0.2f;                // texture
    for (int c = 0; c < nb; ++c) ASSERT_NEAR(want, F[(size_t)ch * nb + c], 1e-6) << ch;
  }
  // Without a 2 x 2 block the normalisers stay zero.
  float *N = hogNormMatrix(nullptr, H.data(), nO, 1, 5, bin);
  ASSERT_NE(nullptr, N);
  // The matrix has one row and one column more than the 1 x 5 cells, hence 2 * 6 values.
  for (int i = 0; i < 2 * 6; ++i) EXPECT_EQ(0.f, N[i]);
  MMemFree(nullptr, N);
}

TEST(EdgeGrad, ScratchFailureReturnsFourWithoutLeaks) {
  const int h = 8, w = 6;
  // The 200 floats serve both descriptors below: 4 x 3 cells times 16 channels is 192 for hog as
  // well as for fhog.
  Plane M((size_t)h * w, 1.f), O((size_t)h * w, 0.5f), H(200, 0.f);
  const int nMag = ForEachFailingAllocation([&] {
    Plane out(M.size());
    return KELM_gradMag(nullptr, M.data(), out.data(), O.data(), h, w, 1, false) == 0;
  });
  EXPECT_EQ(1, nMag);
  const int nHog = ForEachFailingAllocation([&] {
    const int32_t r = hog(nullptr, M.data(), O.data(), H.data(), h, w, 2, 4, 0, false, 0.2f);
    if (r) {
      EXPECT_EQ(4, r);
    }
    return r == 0;
  });
  EXPECT_EQ(3, nHog);
  const int nFhog = ForEachFailingAllocation([&] {
    const int32_t r = fhog(nullptr, M.data(), O.data(), H.data(), h, w, 2, 4, 0, 0.2f);
    if (r) {
      EXPECT_EQ(4, r);
    }
    return r == 0;
  });
  EXPECT_EQ(4, nFhog);
}

// ---- The channel builder ----

#ifdef DEFOCUS_HAVE_OPENCV
cv::Mat AsMat(const float *plane, int h, int w) {
  // The Mat constructor only wraps the plane, with h as the row length. The clone gives the result
  // its own storage, so the caller may free the plane afterwards.
  return cv::Mat(w, h, CV_32F, const_cast<float *>(plane)).clone();
}

cv::Mat Smooth(const cv::Mat &m, int r) {
  cv::Mat k(2 * r + 1, 1, CV_32F), out;
  // Triangle weights that sum to 1: radius 1 gives 1/4, 2/4, 1/4, and radius 4 peaks at 5/25.
  for (int i = -r; i <= r; ++i) k.at<float>(i + r) = (float)(r + 1 - abs(i)) / (float)((r + 1) * (r + 1));
  cv::sepFilter2D(m, out, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
  return out;
}

cv::Mat Shrink(const cv::Mat &m, int hs, int ws) {
  cv::Mat out;
  // cv::Size is width first, and the width of these transposed Mats is the image height, so hs
  // comes first. Area averaging also copes with an odd side, where 49 rows shrink to 24 and source
  // pixels are shared by fractions.
  cv::resize(m, out, cv::Size(hs, ws), 0, 0, cv::INTER_AREA);
  return out / 1.00000095f;
}

// Normalised magnitude and 4 orientation histograms (cells of `bin`) of
// three planes, in double precision with the library's arccosine table.
void GradientChannels(const std::vector<cv::Mat> &luv, int bin, cv::Mat &mag,
                      std::vector<cv::Mat> &hist) {
  // Image column x is a Mat row here, which is why element access below is written (x, y).
  const int W = luv[0].rows, H = luv[0].cols;  // transposed Mats
  cv::Mat M(W, H, CV_32F), O(W, H, CV_32F);
  const float *acost = KELM_acosTable();
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      double best = -1, gx = 0, gy = 0;
      for (const cv::Mat &P : luv) {
        auto at = [&](int yy, int xx) { return (double)P.at<float>(xx, yy); };
        const double dx = x == 0 ? at(y, 1) - at(y, 0)
                          : x == W - 1 ? at(y, x) - at(y, x - 1)
                                       : (at(y, x + 1) - at(y, x - 1)) / 2;
        const double dy = y == 0 ? at(1, x) - at(0, x)
                          : y == H - 1 ? at(y, x) - at(y - 1, x)
                                       : (at(y + 1, x) - at(y - 1, x)) / 2;
        if (dx * dx + dy * dy > best) best = dx * dx + dy * dy, gx = dx, gy = dy;
      }
      const double m = sqrt(best);
      M.at<float>(x, y) = (float)(m > 1e-10 ? m : 1e-10);
      // The table index is the cosine times 10000, and a flat pixel takes 0, which reads as pi /
      // 2. The sign flip that follows folds the angle into the half circle, and the clamp keeps
      // rounding from leaving the range before the cast truncates.
      double c = m > 0 ? 10000 * gx / m : 0;
      if (gy < 0) c = -c;
      O.at<float>(x, y) = acost[(int)std::max(-10000.0, std::min(10000.0, c))];
    }
  cv::Mat S = Smooth(M, 4);
  // Dividing by the local average evens out contrast, and the 0.01 keeps the quotient bounded
  // where the image is flat. A uniform magnitude of 0.1 becomes 0.1 / 0.11 = 0.909.
  mag = M / (S + 0.01f);
  const int hb = H / bin, wb = W / bin;
  hist.clear();
  for (int o = 0; o < 4; ++o) hist.push_back(cv::Mat(wb, hb, CV_32F, cv::Scalar(0)));
  // Pixels past the last whole cell are left out: with 49 rows and cells of 2, row 48 adds to no
  // histogram.
  for (int x = 0; x < wb * bin; ++x)
    for (int y = 0; y < hb * bin; ++y) {
      // Dividing by the cell area makes a cell the mean of its pixels' weights, so cells of 2 and
      // cells of 1 are on the same scale. The capped arccosine keeps o below 4, and the modulo
      // then only matters for the upper neighbour, where 3 + 1 becomes 0.
      const double o = O.at<float>(x, y) * 4 / M_PI, wgt = mag.at<float>(x, y) / (bin * bin);
      const int o0 = (int)o;
      const double od = o - o0;
      hist[o0 % 4].at<float>(x / bin, y / bin) += (float)((1 - od) * wgt);
      hist[(o0 + 1) % 4].at<float>(x / bin, y / bin) += (float)(od * wgt);
    }
}

TEST(EdgeChns, BuilderAgreesWithAReferenceComposition) {
  // Padded planes of an odd and an even size.
  for (int side : {0, 1}) {
    // The sizes 48 x 42 and 49 x 43 both halve to 24 x 21, so the odd case must drop or share its
    // extra row and column and still fill planes of the same size.
    const int H = 48 + side, W = 42 + side, Hs = H / 2, Ws = W / 2;
    const Bytes img = RandomBytes((size_t)H * W * 3, 17 + side);
    Plane reg((size_t)Hs * Ws * 13, -1.f), sim(reg.size(), -1.f);
    KELM_MatlabMexFrame frame;
    ASSERT_EQ(0, frame.zepEedgesMexChns(nullptr, img.data(), H, W, 3, reg.data(), sim.data()));

    float *luvRaw = KELM_rgb2luv(nullptr, img.data(), H * W, 3);
    ASSERT_NE(nullptr, luvRaw);
    std::vector<cv::Mat> luv, luvS, base;
    for (int c = 0; c < 3; ++c) luv.push_back(AsMat(luvRaw + (size_t)c * H * W, H, W));
    MMemFree(nullptr, luvRaw);
    for (int c = 0; c < 3; ++c) luvS.push_back(Shrink(luv[c], Hs, Ws));
    cv::Mat mag, mag2;
    std::vector<cv::Mat> hist, hist2;
    // Cells of 2 on the full-size planes and cells of 1 on the halved ones both give Hs x Ws
    // histograms, so all 13 planes have one size.
    GradientChannels(luv, 2, mag, hist);
    GradientChannels(luvS, 1, mag2, hist2);
    // The order is part of the contract, since the planes are compared by index: 0 to 2 are the
    // halved LUV, 3 the magnitude, 4 to 7 its histograms, 8 the half-scale magnitude and 9 to 12
    // its histograms.
    base = luvS;
    base.push_back(Shrink(mag, Hs, Ws));
    for (auto &m : hist) base.push_back(m);
    base.push_back(mag2);
    for (auto &m : hist2) base.push_back(m);
    ASSERT_EQ(13u, base.size());
    for (int z = 0; z < 13; ++z) {
      // Both outputs come from the same 13 base planes and differ only in blur: radius 1 for the
      // first, radius 4 for the second.
      const cv::Mat wantReg = Smooth(base[z], 1), wantSim = Smooth(base[z], 4);
      // Histogram planes: a pixel whose scaled cosine rounds to the other
      // side of a table step moves a little weight between bins.
      const bool histogram = (z >= 4 && z <= 7) || z >= 9;
      const double tol = histogram ? 2e-3 : 2e-5;
      double worstReg = 0, worstSim = 0;
      for (int x = 0; x < Ws; ++x)
        for (int y = 0; y < Hs; ++y) {
          const size_t i = (size_t)z * Hs * Ws + y + (size_t)x * Hs;
          worstReg = std::max(worstReg, (double)fabs(wantReg.at<float>(x, y) - reg[i]));
          worstSim = std::max(worstSim, (double)fabs(wantSim.at<float>(x, y) - sim[i]));
        }
      EXPECT_LT(worstReg, tol) << "plane " << z << " side " << H;
      EXPECT_LT(worstSim, tol) << "plane " << z << " side " << H;
    }
  }
}
#endif

TEST(EdgeChns, BuilderFailsWithFourAndLeaksNothing) {
  const int H = 34, W = 36;
  const Bytes img = RandomBytes((size_t)H * W * 3, 5);
  Plane reg((size_t)(H / 2) * (W / 2) * 13), sim(reg.size());
  KELM_MatlabMexFrame frame;
  const int n = ForEachFailingAllocation([&] {
    // Both output buffers are reused between attempts, so this checks the result code only and
    // says nothing about their contents after a failure.
    const int32_t r = frame.zepEedgesMexChns(nullptr, img.data(), H, W, 3, reg.data(), sim.data());
    if (r) {
      EXPECT_EQ(4, r);
    }
    return r == 0;
  });
  EXPECT_GT(n, 10);
  // A channel count other than 3 gives 2, which lets callers tell a bad argument from the 4 of a
  // failed allocation.
  EXPECT_EQ(2, frame.zepEedgesMexChns(nullptr, img.data(), H, W, 1, reg.data(), sim.data()));
}

}  // namespace
