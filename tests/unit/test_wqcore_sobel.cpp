// Vision core derivatives: Sobel and Scharr kernels and states, 8-bit to
// signed 16-bit derivatives against OpenCV with replicated borders, and the
// minimum-eigenvalue corner measure against 255 x OpenCV's.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "face/wqcore/wq_core.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "wq_test_image.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Img = WqTestImage;

// Backs a memory manager with a 16 MiB vector owned by the fixture. block is declared before h
// because members are initialised in declaration order and h is created from block's storage; the
// destructor body destroys the manager while that storage still exists. Tests expect live() to
// return to 0 once the states they allocated are freed.
struct Mgr {
  std::vector<uint8_t> block;
  MHandle h;
  Mgr() : block(16u << 20), h(MMemMgrCreate(block.data(), (MLong)block.size())) {}
  ~Mgr() { MMemMgrDestroy(h); }
  long live() const { return vantrel_hook_mgr_live(h); }
};

// The return value classifies the taps. In this table the 3-tap kernels give 5 for 1 2 1, 10 for
// either sign of -1 0 1, 13 for 1 -2 1 and 17 for 3 10 3; the lone tap and the 5- and 7-tap
// kernels give 1 when symmetric and 2 when antisymmetric. Flip negates order 1 and leaves orders 0
// and 2 alone. Size -1 selects the Scharr pair.
TEST(WqSobelKernels, TapsAndFlags) {
  struct Case {
    int32_t order, size, flip, flag;
    std::vector<int32_t> taps;
  } cases[] = {
      {0, 3, 0, 5, {1, 2, 1}},           {1, 3, 0, 10, {-1, 0, 1}},        {2, 3, 0, 13, {1, -2, 1}},
      {1, 3, 1, 10, {1, 0, -1}},         {2, 3, 1, 13, {1, -2, 1}},        {1, -1, 0, 10, {-1, 0, 1}},
      {0, -1, 0, 17, {3, 10, 3}},        {0, -1, 1, 17, {3, 10, 3}},       {1, 5, 0, 2, {-1, -2, 0, 2, 1}},
      {0, 5, 0, 1, {1, 4, 6, 4, 1}},     {2, 5, 0, 1, {1, 0, -2, 0, 1}},   {1, 5, 1, 2, {1, 2, 0, -2, -1}},
      {0, 1, 0, 1, {1}},                 {1, 7, 0, 2, {-1, -4, -5, 0, 5, 4, 1}},
      {2, 7, 0, 1, {1, 2, -1, -4, -1, 2, 1}}, {0, 7, 0, 1, {1, 6, 15, 20, 15, 6, 1}},
  };
  for (const Case &c : cases) {
    int32_t k[8];
    float f[8];
    // The prefill makes a tap that was not written read as 0x7F7F7F7F, which matches no expected
    // value.
    memset(k, 0x7F, sizeof k);
    EXPECT_EQ(iwqGetSobelKernel(k, c.order, c.size, 7, c.flip), c.flag) << c.order << " " << c.size;
    EXPECT_EQ(std::vector<int32_t>(k, k + c.taps.size()), c.taps) << c.order << " " << c.size;
    // The fourth argument has to agree with the buffer's element type: 7 goes with int32_t taps
    // and 9 with float.
    EXPECT_EQ(iwqGetSobelKernel(f, c.order, c.size, 9, c.flip), c.flag);
    for (size_t i = 0; i < c.taps.size(); ++i) EXPECT_EQ(f[i], (float)c.taps[i]);
  }
  // Order 3 does not fit 3 taps, so the call returns -1 instead of a flag and must not write.
  int32_t k[3] = {7, 7, 7};
  EXPECT_EQ(iwqGetSobelKernel(k, 3, 3, 7, 0), -1);
  EXPECT_EQ(k[0], 7) << "left untouched";
}

TEST(WqSobelKernels, StatesAndRefusals) {
  Mgr m;
  struct Case {
    // type packs the flags of both kernels: 0x10000, the row kernel's flag in the low byte and the
    // column kernel's flag shifted left by 8. Aperture 3 with dx 1, dy 0 gives 10 for the row and
    // 5 for the column. Aperture 1 keeps a single tap across the derivative but uses three along
    // it, hence 3 x 1 for dx 1 and 1 x 3 for dy 2. Each anchor is half the kernel size, rounded
    // down.
    int32_t aperture, dx, dy, kw, kh, ax, ay, type;
  } ok[] = {{3, 1, 0, 3, 3, 1, 1, 0x10000 | 10 | (5 << 8)},  {-1, 0, 1, 3, 3, 1, 1, 0x10000 | 17 | (10 << 8)},
            {1, 1, 0, 3, 1, 1, 0, 0x10000 | 10 | (1 << 8)},  {1, 0, 2, 1, 3, 0, 1, 0x10000 | 1 | (13 << 8)},
            {5, 2, 1, 5, 5, 2, 2, 0x10000 | 1 | (2 << 8)},   {7, 0, 0, 7, 7, 3, 3, 0x10000 | 1 | (1 << 8)}};
  for (const Case &c : ok) {
    iwqFilterState *st = nullptr;
    iwqSobelInitAlloc(m.h, 30, 1, c.aperture, 1, c.dx, c.dy, &st);
    ASSERT_NE(st, nullptr) << c.aperture << " " << c.dx << " " << c.dy;
    EXPECT_EQ(st->kernelWidth, c.kw);
    EXPECT_EQ(st->kernelHeight, c.kh);
    EXPECT_EQ(st->anchorX, c.ax);
    EXPECT_EQ(st->anchorY, c.ay);
    EXPECT_EQ(st->kernelType, c.type);
    EXPECT_EQ(st->kind, 7);
    EXPECT_EQ(st->flip, 1);
    KOBALDINE_iwqFilterFree(&st, m.h);
  }
  // Refused are even, zero, oversized and unknown negative apertures, Scharr unless exactly one
  // first derivative is asked for, an order that reaches the aperture, a negative order, and
  // aperture 1 with derivatives in both directions.
  struct Bad {
    int32_t aperture, dx, dy;
  } bad[] = {{4, 1, 0}, {9, 1, 0}, {-1, 1, 1}, {-1, 0, 0}, {0, 1, 0}, {3, 3, 0},
             {3, 0, 3}, {1, 1, 1}, {3, -1, 1}, {-3, 1, 0}};
  for (const Bad &b : bad) {
    // Starting from a non-null value proves that a refusal stores null itself rather than leaving
    // the pointer as it was.
    iwqFilterState *st = (iwqFilterState *)&st;
    iwqSobelInitAlloc(m.h, 30, 1, b.aperture, 0, b.dx, b.dy, &st);
    EXPECT_EQ(st, nullptr) << b.aperture << " " << b.dx << " " << b.dy;
  }
  // With no place to return the state, the call must allocate nothing that stays behind; the live
  // count at the end of the test would show it.
  iwqSobelInitAlloc(m.h, 30, 1, 3, 0, 1, 0, nullptr);
  iwqFilterState *st = nullptr;
  // The third argument decides the state's kind: 1 gave kind 7 above, while 9 gives kind 9.
  iwqSobelInitAlloc(m.h, 30, 9, 3, 0, 1, 0, &st);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->kind, 9);
  KOBALDINE_iwqFilterFree(&st, m.h);
  EXPECT_EQ(m.live(), 0);
}

// Runs one Sobel strip over a whole image.
Img RunSobel(MHandle h, Img &src, int32_t aperture, int32_t dx, int32_t dy, int32_t flip) {
  Img out(src.rec.width, src.rec.height, WQ_DEPTH_16S);
  iwqFilterState *st = nullptr;
  iwqSobelInitAlloc(h, src.rec.width, 1, aperture, flip, dx, dy, &st);
  // gtest's ASSERT macros need a function returning void, so a missing state is recorded as a
  // failure and the unfilled image is returned.
  EXPECT_NE(st, nullptr);
  if (!st) return out;
  wqSize size = {src.rec.width, src.rec.height};
  // The size goes in by pointer, so the next check makes sure that the call has not changed the
  // height. Source and destination steps are passed separately because the rows differ in element
  // size.
  iwqSobel_8u16s_C1R(src.rec.data, src.rec.step, (int16_t *)out.rec.data, out.rec.step, &size, st, 0);
  EXPECT_EQ(size.height, src.rec.height);
  KOBALDINE_iwqFilterFree(&st, h);
  return out;
}

TEST(WqSobel, RampGivesEight) {
  Mgr m;
  Img ramp(12, 5);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 12; ++x) ramp.row(y)[x] = (uint8_t)(10 + x);
  // Inside the ramp the row kernel gives (x + 1) - (x - 1) = 2 and the column weights 1 + 2 + 1
  // multiply it by 4, which makes 8. At x = 0 the left neighbour repeats the value 10, so the
  // difference is only 11 - 10 = 1 and the result 4.
  Img d = RunSobel(m.h, ramp, 3, 1, 0, 0);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 1; x < 11; ++x) EXPECT_EQ(d.at<int16_t>(x, y), 8) << x << "," << y;
  EXPECT_EQ(d.at<int16_t>(0, 0), 4) << "replicated border";
  EXPECT_TRUE(d.canariesIntact());
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(WqSobel, MatchesOpenCvForEveryAperture) {
  Mgr m;
  struct Case {
    int32_t aperture, dx, dy;
  } cases[] = {{1, 1, 0}, {1, 0, 1}, {1, 2, 0}, {1, 0, 2}, {3, 1, 0}, {3, 0, 1}, {3, 1, 1}, {3, 2, 0},
               {3, 0, 2}, {3, 2, 1}, {5, 1, 0}, {5, 0, 1}, {5, 2, 2}, {5, 1, 2}, {7, 1, 0}, {7, 0, 1},
               {7, 2, 1}, {7, 2, 2}, {-1, 1, 0}, {-1, 0, 1}};
  // The one-pixel-wide, one-pixel-high and 2 x 2 images are smaller than most kernels, so nearly
  // every tap there falls on replicated border pixels.
  const int32_t sizes[][2] = {{31, 23}, {1, 12}, {12, 1}, {2, 2}, {64, 9}};
  for (const Case &c : cases)
    for (const auto &sz : sizes)
      for (int32_t flip : {0, 1}) {
        Img src(sz[0], sz[1]);
        // The seed leaves flip out, so both flip settings run on the same image and differ only in
        // the expected sign.
        src.fillRandom((uint32_t)(sz[0] * 7 + c.aperture + c.dx * 3 + c.dy));
        Img d = RunSobel(m.h, src, c.aperture, c.dx, c.dy, flip);
        // A flipped odd vertical derivative is the negated one, saturated.
        const double sign = flip && (c.dy & 1) ? -1 : 1;
        cv::Mat ref;
        if (c.aperture == -1)
          cv::Scharr(src.mat(CV_8U), ref, CV_16S, c.dx, c.dy, sign, 0, cv::BORDER_REPLICATE);
        else
          cv::Sobel(src.mat(CV_8U), ref, CV_16S, c.dx, c.dy, c.aperture, sign, 0, cv::BORDER_REPLICATE);
        // Note the argument order: the test image is indexed by column then row, cv::Mat by row
        // then column.
        for (int32_t y = 0; y < sz[1]; ++y)
          for (int32_t x = 0; x < sz[0]; ++x)
            ASSERT_EQ(d.at<int16_t>(x, y), ref.at<int16_t>(y, x))
                << "aperture " << c.aperture << " d" << c.dx << "," << c.dy << " flip " << flip << " on "
                << sz[0] << "x" << sz[1] << " at " << x << "," << y;
        EXPECT_TRUE(d.canariesIntact());
      }
  EXPECT_EQ(m.live(), 0);
}

// Aperture 7 leaves the 16-bit range on strong patterns (a step edge for the
// first derivative, stripes matching the second-derivative taps): both
// saturate, on either side.
TEST(WqSobel, SaturatesLikeOpenCv) {
  Mgr m;
  Img src(16, 16);
  // Columns 5, 6, 10 and 11 are bright. The column weights of aperture 7 add up to 64, so a bright
  // column counts 64 x 255 = 16320 per row tap. For dx 1, x = 4 meets taps 5 and 4 (146880) and x
  // = 7 meets -4, -5 and 1 (-130560). For dx 2, x = 8 meets 1, 2, 2 and 1 (97920) and x = 5 meets
  // -4 and -1 (-81600).
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      src.row(y)[x] = (uint8_t)((std::abs(x - 8) == 2 || std::abs(x - 8) == 3) ? 255 : 0);
  for (int32_t dx : {1, 2}) {
    Img d = RunSobel(m.h, src, 7, dx, 0, 0);
    cv::Mat ref;
    cv::Sobel(src.mat(CV_8U), ref, CV_16S, dx, 0, 7, 1, 0, cv::BORDER_REPLICATE);
    // Equality alone would also hold if nothing saturated, so both limits must be seen at least
    // once for each derivative.
    int high = 0, low = 0;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        ASSERT_EQ(d.at<int16_t>(x, y), ref.at<int16_t>(y, x)) << x << "," << y;
        high += d.at<int16_t>(x, y) == 32767;
        low += d.at<int16_t>(x, y) == -32768;
      }
    EXPECT_GT(high, 0) << dx;
    EXPECT_GT(low, 0) << dx;
  }
}
#endif

// ---- Corner measure ----

Img Corners(MHandle h, Img &src, int32_t block, int32_t aperture) {
  Img out(src.rec.width, src.rec.height, WQ_DEPTH_32F);
  // The sentinel exposes pixels the call leaves unwritten, and a refused call leaves the whole
  // image at it.
  for (int32_t y = 0; y < out.rec.height; ++y)
    for (int32_t x = 0; x < out.rec.width; ++x) out.at<float>(x, y) = -12345.0f;
  KOBALDINE_wqCornerMinEigenVal(h, &src.rec, &out.rec, block, aperture);
  return out;
}

TEST(WqCorners, ConstantEdgeAndCorner) {
  Mgr m;
  Img flat(20, 15);
  memset(flat.px.data(), 90, flat.px.size());
  Img r = Corners(m.h, flat, 3, 3);
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(r.at<float>(x, y), 0.0f);
  EXPECT_TRUE(r.canariesIntact());
  // A vertical step edge: zero response along it; a bright square's corner
  // responds.
  Img edge(20, 15);
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 20; ++x) edge.row(y)[x] = x < 10 ? 20 : 220;
  // Every row is the same, so dy is 0 and one eigenvalue of the gradient matrix vanishes, however
  // strong dx is.
  r = Corners(m.h, edge, 3, 3);
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_NEAR(r.at<float>(x, y), 0.0f, 1e-6f) << x << "," << y;
  Img sq(20, 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) sq.row(y)[x] = (x >= 6 && x < 14 && y >= 6 && y < 14) ? 250 : 10;
  // The block around (6, 6) sees both a vertical and a horizontal side. Around (10, 6) the
  // derivatives only reach columns 8 to 12, all within the square's 6 to 13, so dx is 0 there and
  // the minimum drops to zero.
  r = Corners(m.h, sq, 3, 3);
  EXPECT_GT(r.at<float>(6, 6), 1.0f);
  EXPECT_NEAR(r.at<float>(10, 6), 0.0f, 1e-5f) << "middle of a side";
  // Scale 1 / (16 x 255 x 9) for aperture 3 and block 3: a single bright
  // pixel's response at its centre, worked out by hand: dx and dy are 0 at
  // the centre, the eight neighbours carry the two derivative patterns.
  Img dot(9, 9);
  for (int32_t y = 0; y < 9; ++y) memset(dot.row(y), 0, 9);
  dot.row(4)[4] = 1;
  // With equal squared sums and no cross term both eigenvalues are 12, so the minimum is the full
  // 12.
  r = Corners(m.h, dot, 3, 3);
  // Sums over the 3 x 3 block: dx^2 = 2 x (1 + 4 + 1) = 12, dy^2 = 12, dxdy = 0.
  EXPECT_FLOAT_EQ(r.at<float>(4, 4), 12.0f / 36720.0f);
  EXPECT_EQ(m.live(), 0);
}

TEST(WqCorners, RefusalsLeaveTheDestination) {
  Mgr m;
  Img src(10, 8);
  src.fillRandom(3);
  // Each case changes one property of an accepted call: 10 x 8, 8-bit source, float destination,
  // block 3, aperture 3.
  struct Case {
    const char *what;
    uint32_t srcDepth, dstDepth;
    int32_t dstW, block, aperture;
  } cases[] = {{"float source", WQ_DEPTH_32F, WQ_DEPTH_32F, 10, 3, 3},
               {"8-bit destination", WQ_DEPTH_8U, WQ_DEPTH_8U, 10, 3, 3},
               {"other size", WQ_DEPTH_8U, WQ_DEPTH_32F, 9, 3, 3},
               {"aperture 4", WQ_DEPTH_8U, WQ_DEPTH_32F, 10, 3, 4},
               {"aperture 9", WQ_DEPTH_8U, WQ_DEPTH_32F, 10, 3, 9},
               {"block 0", WQ_DEPTH_8U, WQ_DEPTH_32F, 10, 0, 3}};
  for (const Case &c : cases) {
    Img s(10, 8, c.srcDepth), d(c.dstW, 8, c.dstDepth);
    s.fillRandom(1);
    d.fillRandom(2);
    const std::vector<uint8_t> d0 = d.px;
    KOBALDINE_wqCornerMinEigenVal(m.h, &s.rec, &d.rec, c.block, c.aperture);
    EXPECT_EQ(d.px, d0) << c.what;
  }
  // Every host refusal (states, work block) leaves it too, and leaks nothing.
  for (long nth = 1; nth < 12; ++nth) {
    Img d(10, 8, WQ_DEPTH_32F);
    const std::vector<uint8_t> d0 = d.px;
    const long before = vantrel_hook_alloc_count(m.h);
    // Arms a failure of the nth allocation from here; passing 0 afterwards disarms it before the
    // results are checked.
    vantrel_hook_fail_alloc(m.h, nth);
    KOBALDINE_wqCornerMinEigenVal(m.h, &src.rec, &d.rec, 3, 3);
    vantrel_hook_fail_alloc(m.h, 0);
    EXPECT_EQ(m.live(), 0);
    // Fewer than nth requests means the armed failure was never reached. That call ran to
    // completion, so the destination must have changed and higher values of nth would add nothing.
    if (vantrel_hook_alloc_count(m.h) - before < nth) {
      EXPECT_NE(d.px, d0);
      break;
    }
    EXPECT_EQ(d.px, d0) << "allocation " << nth;
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
// The response is 255 times OpenCV's cornerMinEigenVal (OpenCV scales the
// derivatives to 8-bit units); compared on OpenCV's scale within 1e-4.
TEST(WqCorners, MatchesOpenCvTimes255) {
  Mgr m;
  // The derivatives are 16-bit: aperture 7 stays in range only on gentle
  // images (amplitude 8), which the table gives it.
  struct Case {
    int32_t w, h, block, aperture, amplitude;
  } cases[] = {{40, 30, 3, 3, 90}, {40, 30, 2, 3, 90}, {33, 21, 5, 3, 90}, {33, 21, 3, 5, 90},
               {25, 27, 3, 7, 8},  {25, 27, 4, 1, 90}, {100, 100, 3, 3, 90}, {7, 3, 3, 3, 90},
               {1, 9, 3, 3, 90},   {9, 1, 3, 3, 90}};
  for (const Case &c : cases) {
    Img src(c.w, c.h);
    std::mt19937 rng((uint32_t)(c.w + c.block * 10 + c.aperture));
    // Amplitude 8 gives noise 0 to 2 and pixels from 120 to 138. An aperture 7 derivative is at
    // most (5 + 4 + 1) x 64 = 640 times that swing, 11520, which fits 16 bits. Amplitude 90 spans
    // 38 to 240, where the same bound would be 129280.
    const int32_t noise = c.amplitude / 4 + 1;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        src.row(y)[x] = (uint8_t)std::min(
            255.0, std::max(0.0, 128 + c.amplitude * sin(0.4 * x) * cos(0.3 * y) + (int)(rng() % noise)));
    Img r = Corners(m.h, src, c.block, c.aperture);
    cv::Mat ref;
    cv::cornerMinEigenVal(src.mat(CV_8U), ref, c.block, c.aperture, cv::BORDER_REPLICATE);
    double worst = 0;
    // Dividing by 255 brings the response to OpenCV's scale. For aperture 3 and block 3 that scale
    // is 1 / (4 x 3 x 255) squared, and 255 times it is the 1 / 36720 used in the hand-worked
    // case.
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) worst = std::max(worst, fabs(r.at<float>(x, y) / 255.0 - ref.at<float>(y, x)));
    EXPECT_LE(worst, 1e-4) << c.w << "x" << c.h << " block " << c.block << " aperture " << c.aperture;
    EXPECT_TRUE(r.canariesIntact());
  }
  EXPECT_EQ(m.live(), 0);
}
#endif

}  // namespace
