// Vision core filter states and smoothing: state construction and its
// refusals, box sums and averages of 8-bit and float images, Gaussian
// smoothing of floats (against OpenCV with replicated borders), one-row
// images, in-place use, the placeholder combinations, band processing of
// every strip equal to one call, and host refusals.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <functional>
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

// Each test builds a Mgr, whose own memory block supplies the filter states, and then works at one
// of three levels. State tests call an init function and inspect the fields it filled in;
// smoothing tests hand image records to KOBALDINE_wqSmooth and look only at pixels; the band test
// makes a state itself and drives the strip functions with it. Expected values come from hand
// arithmetic, from OpenCV when it is built in, or from a second run of the same filter done
// another way. Many tests end by asking for a live count of zero, which shows that the states were
// given back.
struct Mgr {
  std::vector<uint8_t> block;
  MHandle h;
  // The block is declared before the handle, so its 32 MiB exist when the manager is created on
  // them. Destruction keeps the same order: the destructor body ends the manager first, and the
  // vector frees its bytes afterwards.
  Mgr() : block(32u << 20), h(MMemMgrCreate(block.data(), (MLong)block.size())) {}
  ~Mgr() { MMemMgrDestroy(h); }
  long live() const { return vantrel_hook_mgr_live(h); }
};

// Refusals come first, then the layout of two accepted states, one with numeric kernels and one
// with a mask.
TEST(WqFilterState, RefusesBadArgumentsAndLaysOutOneBlock) {
  Mgr m;
  struct Bad {
    const char *what;
    int32_t width, kind, channels, kw, kh, ax, ay;
  } bad[] = {{"width 0", 0, 1, 1, 3, 3, 1, 1},   {"kind 2", 8, 2, 1, 3, 3, 1, 1},
             {"kind 0", 8, 0, 1, 3, 3, 1, 1},    {"no channels", 8, 1, 0, 3, 3, 1, 1},
             {"5 channels", 8, 1, 5, 3, 3, 1, 1}, {"kernel width 0", 8, 1, 1, 0, 3, 0, 1},
             {"kernel height 0", 8, 1, 1, 3, 0, 1, 0}, {"anchor x = width", 8, 1, 1, 3, 3, 3, 1},
             {"negative anchor", 8, 1, 1, 3, 3, -1, 1}, {"anchor y = height", 8, 9, 1, 3, 3, 1, 3}};
  for (const Bad &b : bad) {
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the refusing
    // call wrote the output itself.
    iwqFilterState *st = (iwqFilterState *)&st;
    KOBALDINE_iwqFilterInitAlloc(m.h, b.width, b.kind, b.channels, b.kw, b.kh, b.ax, b.ay, nullptr,
                                 0, &st);
    EXPECT_EQ(st, nullptr) << b.what;
  }
  EXPECT_EQ(m.live(), 0);
  // With no place to return a state the call must simply come back. A block left behind here would
  // make the live count below 2 instead of 1.
  KOBALDINE_iwqFilterInitAlloc(m.h, 8, 1, 1, 3, 3, 1, 1, nullptr, 0, nullptr);

  const int32_t both[5] = {1, 2, 1, 4, 5};  // row kernel, then column kernel
  iwqFilterState *st = nullptr;
  KOBALDINE_iwqFilterInitAlloc(m.h, 10, 7, 2, 3, 2, 2, 1, both, WQ_KERNEL_SEPARABLE | 5 | (1 << 8), &st);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(m.live(), 1) << "one block";
  // Kind 7 takes 4 bytes per channel: 2 channels * 4 bytes * (10 + 3 + 17) = 240 bytes per
  // buffered row.
  EXPECT_EQ(st->bufStep, 2 * 4 * (10 + 3 + 17));
  EXPECT_EQ(st->scale, 1.0);
  EXPECT_EQ(st->flip, 0);
  EXPECT_EQ(st->ringPos, 0);
  // The single array is split by the kernel sizes: the first 3 values (12 bytes) go to kernelA,
  // the next 2 (8 bytes) to kernelB.
  EXPECT_EQ(memcmp(st->kernelA, both, 12), 0);
  EXPECT_EQ(memcmp(st->kernelB, both + 3, 8), 0);
  KOBALDINE_iwqFilterFree(&st, m.h);
  EXPECT_EQ(st, nullptr);
  // A structuring mask becomes the element mask and its complement.
  const int32_t cells[6] = {0, -1, 7, 0, 0, 1};
  // Any non-zero cell counts as set, so -1, 7 and 1 all become 255.
  KOBALDINE_iwqFilterInitAlloc(m.h, 5, 1, 1, 3, 2, 0, 0, cells, WQ_SHAPE_CUSTOM, &st);
  ASSERT_NE(st, nullptr);
  const uint8_t mask[6] = {0, 255, 255, 0, 0, 255};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(((uint8_t *)st->kernelA)[i], mask[i]);
    EXPECT_EQ(((uint8_t *)st->kernelB)[i], 255 - mask[i]);
  }
  // Here an element is one byte and the row is rounded up to a multiple of 4: 5 + 3 + 17 = 25
  // becomes 28.
  EXPECT_EQ(st->bufStep, (5 + 3 + 17 + 3) & ~3);
  // This state came from the general init call, yet the smoothing release accepts it too. A null
  // state pointer must also be accepted.
  iwqSmoothFree(&st, m.h);
  iwqSmoothFree(nullptr, m.h);
  EXPECT_EQ(m.live(), 0);
}

TEST(WqFilterState, GaussianKernelsAndScales) {
  Mgr m;
  iwqFilterState *st = nullptr;
  // Kind 1 is requested, but a Gaussian state reports kind 9. The anchor is the kernel centre: 9 /
  // 2 = 4 and 3 / 2 = 1.
  iwqSmoothInitAlloc(m.h, 20, 1, 1, 9, 3, WQ_SMOOTH_GAUSSIAN, &st);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->kind, 9);
  EXPECT_EQ(st->anchorX, 4);
  EXPECT_EQ(st->anchorY, 1);
  EXPECT_EQ(st->scale, 512.0 * 8.0);
  const float *k9 = (const float *)st->kernelA;
  const float *k3 = (const float *)st->kernelB;
  float sum = 0;
  for (int i = 0; i < 9; ++i) sum += k9[i];
  EXPECT_NEAR(sum, 1.0f, 2e-7f);
  // Nine taps use sigma 0.3 * (4 - 1) + 0.8 = 1.7, so the centre tap is 0.39894 / 1.7, about
  // 0.2347, and its neighbour about 0.1974. Three taps take the fixed values 1/4, 1/2, 1/4 instead
  // of this formula.
  EXPECT_FLOAT_EQ(k9[4], (float)(0.3989422804014327 / 1.7));
  EXPECT_FLOAT_EQ(k9[3], (float)(exp(-0.5 / (1.7 * 1.7)) * 0.3989422804014327 / 1.7));
  EXPECT_EQ(k9[0], k9[8]);
  EXPECT_EQ(k3[0], 0.25f);
  EXPECT_EQ(k3[1], 0.5f);
  EXPECT_EQ(k3[2], 0.25f);
  iwqSmoothFree(&st, m.h);
  iwqSmoothInitAlloc(m.h, 20, 1, 3, 5, 7, WQ_SMOOTH_BLUR, &st);
  ASSERT_NE(st, nullptr);
  // The scale of an average is the number of samples under the kernel, 5 * 7 = 35. A box needs no
  // taps, hence the null kernelA.
  EXPECT_EQ(st->scale, 35.0);
  EXPECT_EQ(st->kernelA, nullptr);
  EXPECT_EQ(st->channels, 3);
  iwqSmoothFree(&st, m.h);
  // One size sets both kernel dimensions, and the scale stays 1.0 rather than 3 * 3 = 9.
  iwqBlurInitAlloc(m.h, 20, 9, 3, &st);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->scale, 1.0);
  EXPECT_EQ(st->kernelWidth, 3);
  EXPECT_EQ(st->kernelHeight, 3);
  iwqSmoothFree(&st, m.h);
  // Even Gaussian sizes are refused.
  for (int32_t n : {2, 4, 8, 10}) {
    // Reset to a non-null dummy on each pass, so a null left by the previous size cannot pass for
    // a refusal.
    st = (iwqFilterState *)&st;
    iwqSmoothInitAlloc(m.h, 20, 1, 1, n, 3, WQ_SMOOTH_GAUSSIAN, &st);
    EXPECT_EQ(st, nullptr) << n;
  }
  EXPECT_EQ(m.live(), 0);
}

TEST(WqSmooth, BoxAverageClosedForms) {
  Mgr m;
  Img c(11, 9), d(11, 9);
  memset(c.px.data(), 77, c.px.size());
  // A flat image must stay flat up to its edges, which holds only if the borders repeat edge
  // pixels. With zeros outside, the corner would see 9 of 25 samples and give 77 * 9 / 25, about
  // 28.
  KOBALDINE_wqSmooth(m.h, &c.rec, &d.rec, WQ_SMOOTH_BLUR, 5, 5);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 11; ++x) ASSERT_EQ(d.at<uint8_t>(x, y), 77);
  EXPECT_TRUE(d.canariesIntact());
  Img s(11, 9);
  for (int32_t y = 0; y < 9; ++y) memset(s.row(y), 0, 11);
  // The spike sits at least 4 pixels from each edge, so border replication never copies it and
  // exactly 25 windows of 5 x 5 contain it. Each gives 255 / 25 = 10.2, stored as 10.
  s.at<uint8_t>(5, 4) = 255;
  KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, WQ_SMOOTH_BLUR, 5, 5);
  int reached = 0;
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 11; ++x) {
      const bool in = std::abs(x - 5) <= 2 && std::abs(y - 4) <= 2;
      ASSERT_EQ(d.at<uint8_t>(x, y), in ? 10 : 0) << x << "," << y;
      reached += in;
    }
  EXPECT_EQ(reached, 25);
  // 9 x 9 adds 40 before dividing by 81.
  for (int32_t v : {41, 40}) {
    Img t(20, 20);
    for (int32_t y = 0; y < 20; ++y) memset(t.row(y), 0, 20);
    t.at<uint8_t>(10, 10) = (uint8_t)v;
    // Source and destination are the same image here.
    KOBALDINE_wqSmooth(m.h, &t.rec, &t.rec, WQ_SMOOTH_BLUR, 9, 9);
    EXPECT_EQ(t.at<uint8_t>(10, 10), v == 41 ? 1 : 0);
    // (6, 14) is 4 away in both directions, the last pixel whose 9 x 9 window holds the spike; (5,
    // 10) is 5 away and must stay 0.
    EXPECT_EQ(t.at<uint8_t>(6, 14), v == 41 ? 1 : 0);
    EXPECT_EQ(t.at<uint8_t>(5, 10), 0);
  }
  EXPECT_EQ(m.live(), 0);
}

// Combinations that are not carried out must leave the destination exactly as it was, not cleared
// or partly filled.
TEST(WqSmooth, UntouchedCombinations) {
  Mgr m;
  struct Case {
    const char *what;
    uint32_t depth;
    int32_t type, kw, kh;
  } cases[] = {{"median", WQ_DEPTH_8U, WQ_SMOOTH_MEDIAN, 3, 3},
               {"bilateral", WQ_DEPTH_8U, WQ_SMOOTH_BILATERAL, 3, 3},
               {"average of signed bytes", WQ_DEPTH_8S, WQ_SMOOTH_BLUR, 3, 3},
               {"box sum of bytes", WQ_DEPTH_8U, WQ_SMOOTH_BLUR_NO_SCALE, 3, 3},
               {"box sum of signed bytes", WQ_DEPTH_8S, WQ_SMOOTH_BLUR_NO_SCALE, 3, 3},
               {"Gaussian of bytes", WQ_DEPTH_8U, WQ_SMOOTH_GAUSSIAN, 3, 3},
               {"type 5", WQ_DEPTH_8U, 5, 3, 3},
               {"type -1", WQ_DEPTH_8U, -1, 3, 3},
               {"16-bit", WQ_DEPTH_16S, WQ_SMOOTH_BLUR, 3, 3},
               {"even Gaussian", WQ_DEPTH_32F, WQ_SMOOTH_GAUSSIAN, 4, 3},
               {"kernel width 0", WQ_DEPTH_32F, WQ_SMOOTH_BLUR, 0, 3}};
  for (const Case &c : cases) {
    Img s(9, 7, c.depth), d(9, 7, c.depth);
    s.fillRandom(3);
    // The snapshot takes the whole pixel buffer, so a stray write outside the rows would show up
    // as well.
    const std::vector<uint8_t> d0 = d.px;
    KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, c.type, c.kw, c.kh);
    EXPECT_EQ(d.px, d0) << c.what;
  }
  Img s(9, 7), d(8, 7), e(9, 7, WQ_DEPTH_8U, 3);
  const std::vector<uint8_t> d0 = d.px, e0 = e.px;
  KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, WQ_SMOOTH_BLUR, 3, 3);
  KOBALDINE_wqSmooth(m.h, &s.rec, &e.rec, WQ_SMOOTH_BLUR, 3, 3);
  EXPECT_EQ(d.px, d0) << "sizes differ";
  EXPECT_EQ(e.px, e0) << "channels differ";
  // No state, nothing written.
  Img f(9, 7);
  f.fillRandom(4);
  const std::vector<uint8_t> f0 = f.px;
  // The failure is set before each of the two calls, so the byte average and the float Gaussian
  // both run without a state. Setting 0 afterwards turns it off.
  vantrel_hook_fail_alloc(m.h, 1);
  KOBALDINE_wqSmooth(m.h, &s.rec, &f.rec, WQ_SMOOTH_BLUR, 3, 3);
  vantrel_hook_fail_alloc(m.h, 1);
  Img g(9, 7, WQ_DEPTH_32F), gd(9, 7, WQ_DEPTH_32F);
  const std::vector<uint8_t> gd0 = gd.px;
  KOBALDINE_wqSmooth(m.h, &g.rec, &gd.rec, WQ_SMOOTH_GAUSSIAN, 3, 3);
  vantrel_hook_fail_alloc(m.h, 0);
  EXPECT_EQ(f.px, f0);
  EXPECT_EQ(gd.px, gd0);
  EXPECT_EQ(m.live(), 0);
}

#ifdef DEFOCUS_HAVE_OPENCV
struct SmoothCase {
  int32_t w, h, cn, kw, kh;
};
// The sizes include kernels larger than the image: with 9 x 9 on 7 x 5, the window at x = 3 covers
// -1 to 7 and needs replicated pixels on both sides at once.
const SmoothCase kSmoothCases[] = {{23, 17, 1, 3, 3}, {23, 17, 3, 3, 3}, {16, 9, 4, 3, 3},
                                   {31, 20, 1, 5, 5}, {31, 20, 3, 9, 9}, {12, 30, 1, 3, 7},
                                   {7, 5, 2, 9, 9},   {40, 3, 1, 5, 3},  {2, 2, 1, 3, 3}};

// Byte averages must agree exactly, so rounding is compared as well as the sums. Only the pixel
// bytes of each row are compared; the canaries watch the rest.
TEST(WqSmooth, BoxAverageOfBytesMatchesOpenCv) {
  Mgr m;
  for (const SmoothCase &c : kSmoothCases) {
    Img s(c.w, c.h, WQ_DEPTH_8U, c.cn), d(c.w, c.h, WQ_DEPTH_8U, c.cn);
    s.fillRandom((uint32_t)(c.w * c.kw + c.cn));
    KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, WQ_SMOOTH_BLUR, c.kw, c.kh);
    cv::Mat ref;
    cv::blur(s.mat(CV_8U), ref, cv::Size(c.kw, c.kh), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    for (int32_t y = 0; y < c.h; ++y)
      ASSERT_EQ(memcmp(d.row(y), ref.ptr(y), (size_t)d.rowBytes), 0)
          << c.w << "x" << c.h << " x" << c.cn << " kernel " << c.kw << "x" << c.kh << " row " << y;
    EXPECT_TRUE(d.canariesIntact());
  }
}

// Integer-valued float samples make every sum exact in both; the average
// multiplies by 1 / n, which may differ from OpenCV's rounding by an ulp.
TEST(WqSmooth, FloatBoxAndGaussianMatchOpenCv) {
  Mgr m;
  for (const SmoothCase &c : kSmoothCases) {
    Img s(c.w, c.h, WQ_DEPTH_32F, c.cn);
    s.fillRandom((uint32_t)(c.h * c.kh + c.cn));
    for (int32_t type : {WQ_SMOOTH_BLUR_NO_SCALE, WQ_SMOOTH_BLUR, WQ_SMOOTH_GAUSSIAN}) {
      Img d(c.w, c.h, WQ_DEPTH_32F, c.cn);
      KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, type, c.kw, c.kh);
      cv::Mat ref;
      // Sigma 0 lets OpenCV derive its taps from the size. Up to 7 they are fixed fractions with
      // power-of-two denominators, so integer samples give exact sums and equality can be
      // demanded.
      if (type == WQ_SMOOTH_GAUSSIAN && c.kw <= 7 && c.kh <= 7) {
        cv::GaussianBlur(s.mat(CV_32F), ref, cv::Size(c.kw, c.kh), 0, 0, cv::BORDER_REPLICATE);
      } else if (type == WQ_SMOOTH_GAUSSIAN) {
        // From size 8 on, the taps (end taps carrying the remainder to 1)
        // differ from OpenCV's normalised ones: filter with the state's taps.
        iwqFilterState *st = nullptr;
        iwqSmoothInitAlloc(m.h, c.w, 9, c.cn, c.kw, c.kh, WQ_SMOOTH_GAUSSIAN, &st);
        ASSERT_NE(st, nullptr);
        // kx and ky only borrow the state's memory, so the state is freed after the clones are
        // taken and the filter has run. This branch checks the filtering and the borders, not the
        // tap values, which GaussianKernelsAndScales covers.
        cv::Mat kx(1, c.kw, CV_32F, st->kernelA), ky(1, c.kh, CV_32F, st->kernelB);
        cv::sepFilter2D(s.mat(CV_32F), ref, CV_32F, kx.clone(), ky.clone(), cv::Point(-1, -1), 0,
                        cv::BORDER_REPLICATE);
        iwqSmoothFree(&st, m.h);
      } else {
        cv::boxFilter(s.mat(CV_32F), ref, CV_32F, cv::Size(c.kw, c.kh), cv::Point(-1, -1),
                      type == WQ_SMOOTH_BLUR, cv::BORDER_REPLICATE);
      }
      const bool exact = type == WQ_SMOOTH_BLUR_NO_SCALE || (type == WQ_SMOOTH_GAUSSIAN && c.kw <= 7 && c.kh <= 7);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t i = 0; i < c.w * c.cn; ++i) {
          const float got = ((const float *)d.row(y))[i], want = ref.ptr<float>(y)[i];
          if (exact) {
            ASSERT_EQ(got, want) << "type " << type << " " << c.w << "x" << c.h << " kernel " << c.kw
                                 << "x" << c.kh << " at " << i << "," << y;
          } else {
            // The tolerance grows with the value but never falls below 2e-5: for a result of 100
            // it is about 0.002.
            ASSERT_NEAR(got, want, 2e-5f * (1.0f + fabsf(want)))
                << "type " << type << " kernel " << c.kw << "x" << c.kh;
          }
        }
      EXPECT_TRUE(d.canariesIntact());
    }
  }
  // Fractional samples: the Gaussian sums in double and rounds once.
  Img s(33, 21, WQ_DEPTH_32F), d(33, 21, WQ_DEPTH_32F);
  // A fixed seed gives the same samples on every run, from 0 to about 102.35.
  std::mt19937 rng(5);
  for (int32_t y = 0; y < 21; ++y)
    for (int32_t x = 0; x < 33; ++x) s.at<float>(x, y) = (float)(rng() % 100000) / 977.0f;
  KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, WQ_SMOOTH_GAUSSIAN, 3, 3);
  cv::Mat ref;
  cv::GaussianBlur(s.mat(CV_32F), ref, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  for (int32_t y = 0; y < 21; ++y)
    for (int32_t x = 0; x < 33; ++x)
      ASSERT_NEAR(d.at<float>(x, y), ref.at<float>(y, x), 1e-6f * (1 + fabsf(ref.at<float>(y, x))));
}

// With replicated borders, every row under the kernel is a copy of the only row, so a kernel of
// height 1 gives the same weighted mean. That is why requests for 5 x 7 and 3 x 3 are compared
// with 5 x 1 and 3 x 1.
TEST(WqSmooth, OneRowImagesUseAOneRowKernel) {
  Mgr m;
  Img s(25, 1), d(25, 1);
  s.fillRandom(9);
  KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, WQ_SMOOTH_BLUR, 5, 7);
  cv::Mat ref;
  cv::blur(s.mat(CV_8U), ref, cv::Size(5, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  EXPECT_EQ(memcmp(d.row(0), ref.ptr(0), 25), 0);
  EXPECT_TRUE(d.canariesIntact());
  Img f(25, 1, WQ_DEPTH_32F), fd(25, 1, WQ_DEPTH_32F);
  f.fillRandom(10);
  KOBALDINE_wqSmooth(m.h, &f.rec, &fd.rec, WQ_SMOOTH_GAUSSIAN, 3, 3);
  cv::GaussianBlur(f.mat(CV_32F), ref, cv::Size(3, 1), 0, 0, cv::BORDER_REPLICATE);
  for (int32_t x = 0; x < 25; ++x) EXPECT_EQ(fd.at<float>(x, 0), ref.at<float>(0, x)) << x;
}
#endif

// With a kernel of 3 rows, output row 0 lands on a source row that output row 1 still needs, so
// in-place use works only if source data is kept before it is overwritten.
TEST(WqSmooth, InPlaceEqualsSeparateDestination) {
  Mgr m;
  for (int32_t type : {WQ_SMOOTH_BLUR, WQ_SMOOTH_GAUSSIAN, WQ_SMOOTH_BLUR_NO_SCALE}) {
    // Box sums and Gaussians run on floats because their byte forms write nothing, which would
    // make this comparison meaningless.
    const bool f = type != WQ_SMOOTH_BLUR;
    Img s(19, 13, f ? WQ_DEPTH_32F : WQ_DEPTH_8U, f ? 1 : 3), d = s;
    s.fillRandom(11);
    // This copy is taken after the fill and so holds the input; d was copied before it and has
    // only the same shape.
    Img in = s;
    KOBALDINE_wqSmooth(m.h, &s.rec, &d.rec, type, 5, 3);
    KOBALDINE_wqSmooth(m.h, &in.rec, &in.rec, type, 5, 3);
    EXPECT_TRUE(in.sameRows(d)) << type;
  }
}

// ---- Bands ----

using StripFn = int32_t (*)(const uint8_t *, int32_t, uint8_t *, int32_t, wqSize *,
                            iwqFilterState *, int32_t);

// Pairs a way to build a state for a given width with the strip function that uses it. The caller
// owns the state that make returns and must free it.
struct StripCase {
  const char *what;
  std::function<iwqFilterState *(MHandle, int32_t)> make;
  StripFn strip;
  int32_t srcBytes, dstBytes;  // per pixel
};

// These wrappers give typed strip functions one common byte-pointer signature. Steps pass through
// unchanged and stay in bytes, even where the pointers become float or int16_t.
int32_t Box8u(const uint8_t *s, int32_t ss, uint8_t *d, int32_t ds, wqSize *z, iwqFilterState *st,
              int32_t mode) {
  return iwqBlur_8u_CnR(s, ss, d, ds, z, st, mode);
}
int32_t Box32f(const uint8_t *s, int32_t ss, uint8_t *d, int32_t ds, wqSize *z, iwqFilterState *st,
               int32_t mode) {
  return iwqBlur_32f_CnR((const float *)s, ss, (float *)d, ds, z, st, mode);
}
int32_t Gauss32f(const uint8_t *s, int32_t ss, uint8_t *d, int32_t ds, wqSize *z,
                 iwqFilterState *st, int32_t mode) {
  return iwqGaussianBlur_32f_CnR((const float *)s, ss, (float *)d, ds, z, st, mode);
}
int32_t Sobel(const uint8_t *s, int32_t ss, uint8_t *d, int32_t ds, wqSize *z, iwqFilterState *st,
              int32_t mode) {
  return iwqSobel_8u16s_C1R(s, ss, (int16_t *)d, ds, z, st, mode);
}

// The anchors are varied on purpose, since they decide how many rows a band holds back: the 3x4
// erosion anchored at row 3 holds back 4 - 1 - 3 = 0, the 5x3 dilation anchored at row 0 holds
// back 2.
std::vector<StripCase> StripCases() {
  return {
      {"box average 5x3",
       [](MHandle h, int32_t w) {
         iwqFilterState *st = nullptr;
         iwqSmoothInitAlloc(h, w, 1, 1, 5, 3, WQ_SMOOTH_BLUR, &st);
         return st;
       },
       Box8u, 1, 1},
      {"float box sum 3x5",
       [](MHandle h, int32_t w) {
         iwqFilterState *st = nullptr;
         iwqSmoothInitAlloc(h, w, 1, 1, 3, 5, WQ_SMOOTH_BLUR_NO_SCALE, &st);
         return st;
       },
       Box32f, 4, 4},
      {"float Gaussian 9x9",
       [](MHandle h, int32_t w) {
         iwqFilterState *st = nullptr;
         iwqSmoothInitAlloc(h, w, 1, 1, 9, 9, WQ_SMOOTH_GAUSSIAN, &st);
         return st;
       },
       Gauss32f, 4, 4},
      {"Sobel 5 dx 1 dy 2",
       [](MHandle h, int32_t w) {
         iwqFilterState *st = nullptr;
         iwqSobelInitAlloc(h, w, 1, 5, 0, 1, 2, &st);
         return st;
       },
       Sobel, 1, 2},
      {"erosion 3x4 anchored (2, 3)",
       [](MHandle h, int32_t w) {
         iwqFilterState *st = nullptr;
         iwqMorphologyInitAlloc(h, w, 1, 1, 3, 4, 2, 3, WQ_SHAPE_RECT, nullptr, &st);
         return st;
       },
       iwqErodeStrip_Rect_8u_C1R, 1, 1},
      {"cross erosion 5x3 anchored (1, 2)",
       [](MHandle h, int32_t w) {
         iwqFilterState *st = nullptr;
         iwqMorphologyInitAlloc(h, w, 1, 1, 5, 3, 1, 2, WQ_SHAPE_CROSS, nullptr, &st);
         return st;
       },
       iwqErodeStrip_Rect_8u_C1R, 1, 1},
      {"Sobel 1 dy 1 (one column, three rows)",
       [](MHandle h, int32_t w) {
         iwqFilterState *st = nullptr;
         iwqSobelInitAlloc(h, w, 1, 1, 1, 0, 1, &st);
         return st;
       },
       Sobel, 1, 2},
      {"masked dilation 5x3",
       [](MHandle h, int32_t w) {
         static const int32_t cells[15] = {1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0};
         iwqFilterState *st = nullptr;
         iwqMorphologyInitAlloc(h, w, 1, 1, 5, 3, 1, 0, WQ_SHAPE_CUSTOM, cells, &st);
         return st;
       },
       iwqDilateStrip_8u_C1R, 1, 1},
  };
}

// One state serves the single call and then every split, so a first band must start afresh
// whatever the previous run left in the state.
TEST(WqStrips, BandsGiveTheRowsOfOneCall) {
  Mgr m;
  const int32_t w = 27, h = 40;
  for (const StripCase &c : StripCases()) {
    Img src(w * c.srcBytes, h);  // raw bytes; float cases hold small integers
    // Multiples of 0.37 up to 35.52 make float sums round. The results are later compared byte for
    // byte, so splitting into bands must not change even the rounding.
    if (c.srcBytes == 4) {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ((float *)src.row(y))[x] = (float)((x * 7 + y * 13) % 97) * 0.37f;
    } else {
      src.fillRandom(21);
    }
    // Each row has 8 spare bytes, which are part of the final comparison.
    const int32_t dstStep = w * c.dstBytes + 8;
    std::vector<uint8_t> whole((size_t)dstStep * h, 0), banded((size_t)dstStep * h, 0);
    iwqFilterState *st = c.make(m.h, w);
    ASSERT_NE(st, nullptr) << c.what;
    wqSize size = {w, h};
    // Mode 0 treats the strip as a complete image. The height in size is the rows supplied on
    // entry and the rows written on return.
    c.strip(src.rec.data, src.rec.step, whole.data(), dstStep, &size, st, 0);
    EXPECT_EQ(size.height, h) << c.what;
    // An output row needs the rows below its anchor: for the 9 x 9 Gaussian, 9 - 1 - 4 = 4 rows.
    const int32_t lag = st->kernelHeight - 1 - st->anchorY;
    // Every split adds up to 40 rows. With a lag of 4, {10, 10, 10, 10} delivers 6, 10, 10 and 14
    // rows, and {39, 1} delivers 35 and then 5. The empty band must change nothing.
    for (const std::vector<int32_t> &bands :
         {std::vector<int32_t>{1, 1, 38}, {10, 10, 10, 10}, {3, 0, 17, 1, 19}, {39, 1}}) {
      // Clearing stops rows left by the previous split from hiding ones this split fails to write.
      std::fill(banded.begin(), banded.end(), 0);
      int32_t y = 0, out = 0;
      for (size_t b = 0; b < bands.size(); ++b) {
        // Mode 1 opens the image, 3 continues it and 2 closes it, releasing the rows held back.
        const int32_t mode = b == 0 ? 1 : (b + 1 == bands.size() ? 2 : 3);
        wqSize bs = {w, bands[b]};
        // The source advances by rows read and the destination by rows written, so the two offsets
        // differ while rows are held back.
        c.strip(src.rec.data + (ptrdiff_t)y * src.rec.step, src.rec.step,
                banded.data() + (ptrdiff_t)out * dstStep, dstStep, &bs, st, mode);
        y += bands[b];
        out += bs.height;
        // Rows come out kernelHeight - anchorY - 1 behind the rows read
        // until the last band releases them.
        EXPECT_EQ(out, mode == 2 ? h : std::max(0, y - lag)) << c.what << " band " << b;
      }
      EXPECT_EQ(out, h) << c.what;
      EXPECT_EQ(whole, banded) << c.what << " bands of " << bands.size();
    }
    KOBALDINE_iwqFilterFree(&st, m.h);
  }
  EXPECT_EQ(m.live(), 0);
}

}  // namespace
