// Gray guided filters, the whole-image colour guided filter, its threaded
// twin, the block driver and the bounding-box wrapper: against
// double-precision He et al. models, against each other (the colour
// filters share one coefficient and output arithmetic, so their outputs
// agree byte for byte), closed forms, refused threads and failing
// allocations.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "filters/guided1d.h"
#include "filters/guided3d_whole.h"
#include "filters/guided3db.h"
#include "guided_ref.h"
#include "image/imagerec.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

using guided_ref::Img;

// ---- gray guided filters --------------------------------------------------------

typedef void (*GrayFn)(MHandle, const ImageRec *, const ImageRec *, ImageRec *, int32_t);

// Gray guide: a textured step; 8-bit p: a noisy copy of a shifted step.
void gray_scene(Img &I, Img &p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < I.h(); ++y)
    for (int32_t x = 0; x < I.w(); ++x) {
      const bool in = x * 3 > I.w() + y;
      I.at(x, y) = (uint8_t)((in ? 180 : 60) + rng() % 31);
      p.at(x, y) = (uint8_t)(((x + 2) * 3 > I.w() + y ? 230 : 20) + rng() % 21);
    }
}

int32_t &at32(Img &m, int32_t x, int32_t y) { return reinterpret_cast<int32_t *>(m.rec->rowPtrs[y])[x]; }

// The filter's integer arithmetic evaluated directly: exact int64 window
// sums over clipped windows (no rolling rows, no slots), truncated means,
// then the coefficient and output rules in 32 bits. t[i] is the value
// before saturation.
std::vector<int64_t> integer_model(const Img &I, const std::vector<int32_t> &p, int32_t r) {
  const int32_t w = I.w(), h = I.h();
  auto wrap = [](int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; };
  auto means = [&](const std::vector<int64_t> &v, int32_t x, int32_t y) {
    const guided_ref::Window W = guided_ref::window(x, y, r, w, h);
    int64_t s = 0;
    for (int32_t yy = W.y0; yy < W.y1; ++yy)
      for (int32_t xx = W.x0; xx < W.x1; ++xx) s += v[(size_t)yy * w + xx];
    return wrap(s / (int64_t)W.n());
  };
  std::vector<int64_t> g((size_t)w * h), gg(g.size()), pv(g.size()), gp(g.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      g[i] = I.at(x, y);
      gg[i] = g[i] * g[i];
      pv[i] = p[i];
      gp[i] = wrap(g[i] * p[i]);
    }
  std::vector<int64_t> A(g.size()), B(g.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t mI = means(g, x, y), mII = means(gg, x, y), mp = means(pv, x, y),
                    mIp = means(gp, x, y);
      const int32_t num = wrap((int64_t)wrap(mIp - wrap(mp * mI)) * 256);
      const int32_t den = wrap(mII + 5 - mI * mI);
      const size_t i = (size_t)y * w + x;
      A[i] = den == 0 ? 0 : num / den;
      B[i] = wrap(mp * 256 - wrap(A[i] * mI));
    }
  std::vector<int64_t> t(g.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      t[i] = wrap(means(B, x, y) + wrap(g[i] * means(A, x, y))) >> 8;
    }
  return t;
}

// Against the integer model: exact. Against He et al.'s filter in double:
// the fixed-point filter truncates its four means before forming the
// covariance, and where the guide is nearly flat that moves the slope a
// far from the exact one (a mean of p truncated by 0.9 shifts cov(I, p)
// by up to 0.9 x mean(I)); q = mean(b) + mean(a) I absorbs most of it.
// Measured on these scenes: up to 26 levels off at single pixels next to
// the steps, a mean absolute difference of 3.5 to 4.9 levels.
TEST(GuidedGray, MatchesIntegerModelExactlyAndHeFilterClosely) {
  struct Case {
    int32_t w, h, r;
  } cases[] = {{1, 1, 2}, {40, 33, 2}, {57, 31, 5}, {33, 65, 1}, {20, 17, 0}, {100, 6, 3}, {64, 48, 9}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " r " << k.r);
    Img I(k.w, k.h, 8, 1), p(k.w, k.h, 8, 1);
    gray_scene(I, p, 11 + k.r);
    const size_t n = (size_t)k.w * k.h;
    std::vector<int32_t> p8(n), pi(n);
    std::vector<double> pd(n), pid(n);
    Img pI(k.w, k.h, 32, 1);
    for (int32_t y = 0; y < k.h; ++y)
      for (int32_t x = 0; x < k.w; ++x) {
        const size_t i = (size_t)y * k.w + x;
        p8[i] = p.at(x, y);
        pi[i] = at32(pI, x, y) = 4 * p.at(x, y) - 500;  // far below 0 and above 255
        pd[i] = p8[i];
        pid[i] = pi[i];
      }
    const std::vector<int64_t> model8 = integer_model(I, p8, k.r), modelI = integer_model(I, pi, k.r);
    const std::vector<double> he = guided_ref::gray_output(I, pd, k.r, 5.0);
    for (GrayFn fn : {guided_filter_1d, guided_filter_1d64}) {
      Img q(k.w, k.h, 8, 1);
      fn(nullptr, I.rec, p.rec, q.rec, k.r);
      double absSum = 0;
      for (int32_t y = 0; y < k.h; ++y)
        for (int32_t x = 0; x < k.w; ++x) {
          const size_t i = (size_t)y * k.w + x;
          const int64_t t = model8[i];
          ASSERT_EQ(t < 0 ? 0 : t > 255 ? 255 : t, q.at(x, y)) << x << "," << y;
          const double want = he[i] < 0 ? 0 : he[i] > 255 ? 255 : he[i];
          ASSERT_NEAR(q.at(x, y), want, 30.0) << x << "," << y;
          absSum += fabs(q.at(x, y) - want);
        }
      EXPECT_LT(absSum / n, 6.0);
    }
    for (GrayFn fn : {guided_filter_1dI, guided_filter_1dI64}) {
      Img q(k.w, k.h, 32, 1);
      fn(nullptr, I.rec, pI.rec, q.rec, k.r);
      for (int32_t y = 0; y < k.h; ++y)
        for (int32_t x = 0; x < k.w; ++x)
          ASSERT_EQ(modelI[(size_t)y * k.w + x], at32(q, x, y)) << x << "," << y;
    }
  }
}

TEST(GuidedGray, ConstantInputsGivePAndOnePixelImages) {
  struct Case {
    int32_t w, h, r, guide, value;
  } cases[] = {{30, 20, 2, 77, 140}, {30, 20, 7, 0, -3000}, {1, 1, 2, 200, 9}, {5, 40, 1, 255, 255},
               {12, 12, 0, 10, -1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " r " << k.r << " value " << k.value);
    Img I(k.w, k.h, 8, 1), pi(k.w, k.h, 32, 1);
    memset(I.rec->imageData, k.guide, I.rec->imageSize);
    for (int32_t y = 0; y < k.h; ++y)
      for (int32_t x = 0; x < k.w; ++x) at32(pi, x, y) = k.value;
    for (GrayFn fn : {guided_filter_1dI, guided_filter_1dI64}) {
      Img q(k.w, k.h, 32, 1);
      fn(nullptr, I.rec, pi.rec, q.rec, k.r);
      for (int32_t y = 0; y < k.h; ++y)
        for (int32_t x = 0; x < k.w; ++x) ASSERT_EQ(at32(q, x, y), k.value);
    }
    if (k.value < 0 || k.value > 255) continue;
    Img p(k.w, k.h, 8, 1);
    memset(p.rec->imageData, k.value, p.rec->imageSize);
    for (GrayFn fn : {guided_filter_1d, guided_filter_1d64}) {
      Img q(k.w, k.h, 8, 1);
      fn(nullptr, I.rec, p.rec, q.rec, k.r);
      EXPECT_TRUE(q.same(p));
    }
  }
}

// A 539 x 539 guide with 99,073 white pixels and r = 539: every window is
// the whole image and its sum of squares (6.4e9) wraps in the plain set,
// so that the wrapped variance term mII + 5 - mI^2 is exactly 0 (mI 86,
// wrapped mII 7391). The division must not trap; the exact twin still
// filters.
TEST(GuidedGray, WrappedVarianceTermOfZeroDoesNotTrap) {
  const int32_t n = 539, white = 99073;
  Img I(n, n, 8, 1), q(n, n, 8, 1), q64(n, n, 8, 1);
  for (int32_t i = 0; i < white; ++i) I.at(i % n, i / n) = 255;
  guided_filter_1d(nullptr, I.rec, I.rec, q.rec, n);
  guided_filter_1d64(nullptr, I.rec, I.rec, q64.rec, n);
  // With exact sums the whole-image model is a = 65025 f (1 - f) / (var + 5)
  // ~ 1: white stays near white, black near black.
  EXPECT_GE(q64.at(0, 0), 250);
  EXPECT_LE(q64.at(n - 1, n - 1), 5);
}

TEST(GuidedGray, FailedAllocationsLeaveQAndLeakNothing) {
  const int32_t w = 37, h = 29;
  Img I(w, h, 8, 1), p(w, h, 8, 1), want(w, h, 8, 1), q(w, h, 8, 1);
  gray_scene(I, p, 5);
  for (GrayFn fn : {guided_filter_1d, guided_filter_1d64}) {
    fn(nullptr, I.rec, p.rec, want.rec, 4);
    long n = 1;
    for (; n < 100; ++n) {
      memset(q.rec->imageData, 9, q.rec->imageSize);
      const long live = vantrel_hook_heap_live();
      const long start = vantrel_hook_alloc_count(nullptr);
      vantrel_hook_fail_alloc(nullptr, n);
      fn(nullptr, I.rec, p.rec, q.rec, 4);
      const long used = vantrel_hook_alloc_count(nullptr) - start;
      vantrel_hook_fail_alloc(nullptr, 0);
      EXPECT_EQ(vantrel_hook_heap_live(), live) << "allocation " << n;
      if (used < n) {
        EXPECT_TRUE(q.same(want));
        break;
      }
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ASSERT_EQ(q.at(x, y), 9) << "q written on failure " << n;
    }
    EXPECT_GT(n, 10);
  }
}

// ---- whole-image colour filter and its threaded twin ----------------------------------

typedef int32_t (*ColourFn)(MHandle, const ImageRec *, const ImageRec *, ImageRec *, int32_t, float);
typedef void (*ColourVoidFn)(MHandle, const ImageRec *, const ImageRec *, ImageRec *, int32_t, float);

// Same bound as the edge-band filter's test: coefficients in steps of
// 1/1024, the single-precision solve and the final shift (truncating).
TEST(Guided3dWhole, MatchesDoubleReferenceAndTheOtherOutputPasses) {
  struct Case {
    int32_t w, h, r;
  } cases[] = {{64, 48, 4}, {33, 17, 2}, {100, 6, 3}, {9, 9, 1}, {57, 65, 7}, {40, 31, 0}, {50, 33, 12}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " r " << k.r);
    Img I(k.w, k.h, 8, 3), p(k.w, k.h, 8, 1);
    guided_ref::make_scene(I, p, 300 + k.r);
    const std::vector<double> ref =
        guided_ref::reference_output(I, guided_ref::reference_coefs(I, p, k.r, 6.0), k.r);
    Img q64(k.w, k.h, 8, 1), q32(k.w, k.h, 8, 1), m64(k.w, k.h, 8, 1), m32(k.w, k.h, 8, 1),
        band(k.w, k.h, 8, 1);
    ASSERT_EQ(0, guided_filter_3d64(nullptr, I.rec, p.rec, q64.rec, k.r, 6.0f));
    ASSERT_EQ(0, guided_filter_3d(nullptr, I.rec, p.rec, q32.rec, k.r, 6.0f));
    guided_filter_3d_mps64(nullptr, I.rec, p.rec, m64.rec, k.r, 6.0f);
    guided_filter_3d_mps(nullptr, I.rec, p.rec, m32.rec, k.r, 6.0f);
    ASSERT_EQ(0, guided_filter_3db64(nullptr, I.rec, p.rec, band.rec, k.r, 6.0f));
    EXPECT_TRUE(q32.same(q64)) << "twins differ although no sum overflows";
    EXPECT_TRUE(m64.same(q64)) << "threaded output pass differs";
    EXPECT_TRUE(m32.same(q64));
    for (int32_t y = 0; y < k.h; ++y)
      for (int32_t x = 0; x < k.w; ++x) {
        const double v = ref[(size_t)y * k.w + x], want = v < 0 ? 0 : v > 255 ? 255 : v;
        ASSERT_GE(q64.at(x, y), want - 1.25) << x << "," << y;
        ASSERT_LE(q64.at(x, y), want + 0.25) << x << "," << y;
        // The edge-band filter either copies p or writes the same value.
        ASSERT_TRUE(band.at(x, y) == p.at(x, y) || band.at(x, y) == q64.at(x, y)) << x << "," << y;
      }
    if (k.r == 0) {
      EXPECT_TRUE(q64.same(p)) << "r = 0 must give p";
    }
  }
}

// The pipeline's radius on a white region: the plain twins wrap (window
// totals of b x 1024 pass 2^31 from r = 46), the 64-bit twins keep white.
TEST(Guided3dWhole, SixtyFourBitTwinsSurviveRadiusFortyEight) {
  const int32_t w = 200, h = 120;
  Img I(w, h, 8, 3), p(w, h, 8, 1);
  guided_ref::fill_guide(I, 90, 120, 200);
  memset(p.rec->imageData, 255, p.rec->imageSize);
  Img q64(w, h, 8, 1), q32(w, h, 8, 1), m64(w, h, 8, 1), m32(w, h, 8, 1);
  ASSERT_EQ(0, guided_filter_3d64(nullptr, I.rec, p.rec, q64.rec, 48, 6.0f));
  ASSERT_EQ(0, guided_filter_3d(nullptr, I.rec, p.rec, q32.rec, 48, 6.0f));
  guided_filter_3d_mps64(nullptr, I.rec, p.rec, m64.rec, 48, 6.0f);
  guided_filter_3d_mps(nullptr, I.rec, p.rec, m32.rec, 48, 6.0f);
  EXPECT_GE(q64.at(100, 60), 254);
  EXPECT_GE(m64.at(100, 60), 254);
  EXPECT_EQ(q32.at(100, 60), 0);
  EXPECT_EQ(m32.at(100, 60), 0);
}

TEST(Guided3dWhole, RefusedThreadsGiveTheThreadedResult) {
  const int32_t w = 90, h = 75;
  Img I(w, h, 8, 3), p(w, h, 8, 1);
  guided_ref::make_scene(I, p, 8);
  Img a(w, h, 8, 1), b(w, h, 8, 1), c(w, h, 8, 1), d(w, h, 8, 1);
  ASSERT_EQ(0, guided_filter_3d64(nullptr, I.rec, p.rec, a.rec, 6, 6.0f));
  guided_filter_3d_mps64(nullptr, I.rec, p.rec, b.rec, 6, 6.0f);
  g_refuse_threads = true;
  const int32_t rc = guided_filter_3d64(nullptr, I.rec, p.rec, c.rec, 6, 6.0f);
  guided_filter_3d_mps64(nullptr, I.rec, p.rec, d.rec, 6, 6.0f);
  g_refuse_threads = false;
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(c.same(a));
  EXPECT_TRUE(d.same(b));
}

TEST(Guided3dWhole, FailedAllocationsLeaveQAndLeakNothing) {
  const int32_t w = 41, h = 37;
  Img I(w, h, 8, 3), p(w, h, 8, 1), want(w, h, 8, 1), q(w, h, 8, 1);
  guided_ref::make_scene(I, p, 4);
  ASSERT_EQ(0, guided_filter_3d64(nullptr, I.rec, p.rec, want.rec, 3, 6.0f));
  struct Entry {
    const char *name;
    std::function<int32_t()> run;  // 0 done, else the failure seen
  } entries[] = {
      {"guided_filter_3d64", [&] { return guided_filter_3d64(nullptr, I.rec, p.rec, q.rec, 3, 6.0f); }},
      {"guided_filter_3d", [&] { return guided_filter_3d(nullptr, I.rec, p.rec, q.rec, 3, 6.0f); }},
      {"guided_filter_3d_mps64",
       [&] {
         guided_filter_3d_mps64(nullptr, I.rec, p.rec, q.rec, 3, 6.0f);
         return q.same(want) ? 0 : 4;
       }},
      {"guided_filter_3d_mps",
       [&] {
         guided_filter_3d_mps(nullptr, I.rec, p.rec, q.rec, 3, 6.0f);
         return q.same(want) ? 0 : 4;
       }},
  };
  for (Entry &e : entries) {
    SCOPED_TRACE(e.name);
    long n = 1;
    for (; n < 400; ++n) {
      memset(q.rec->imageData, 9, q.rec->imageSize);
      const long live = vantrel_hook_heap_live();
      vantrel_hook_fail_alloc(nullptr, n);
      const int32_t res = e.run();
      vantrel_hook_fail_alloc(nullptr, 0);
      EXPECT_EQ(vantrel_hook_heap_live(), live) << "allocation " << n;
      if (res == 0) break;
      ASSERT_EQ(res, 4) << "allocation " << n;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ASSERT_EQ(q.at(x, y), 9) << "q written on failure " << n;
    }
    EXPECT_GT(n, 50);
    EXPECT_TRUE(q.same(want));
  }
}

// ---- block driver --------------------------------------------------------------------------

// With r = 0 (and eps >= 0.1) the filter gives q = p on any view, so the
// driver's result shows its decisions: copied blocks hold p, filtered
// blocks max(q before, p), and the whole-image road p everywhere.
struct BlockCase {
  const char *what;
  int32_t W, H, bx, by;
  std::function<uint8_t(int32_t, int32_t)> p;
  bool wholeImage;  // expected road
};

TEST(Guided3dBlocks, BlockDecisionsAndWorkMapsAtRadiusZero) {
  // 4 x 4 blocks of 10 x 10: mixed blocks are those with a vertical edge
  // inside; k of them on the top rows.
  auto mixedBlocks = [](int32_t k) {
    return [k](int32_t x, int32_t y) -> uint8_t {
      const int32_t block = (y / 10) * 4 + x / 10;
      return block < k && x % 10 >= 5 ? 255 : 0;
    };
  };
  const BlockCase cases[] = {
      {"11 of 16 mixed: block mode", 40, 40, 4, 4, mixedBlocks(11), false},
      {"12 of 16 mixed: whole image", 40, 40, 4, 4, mixedBlocks(12), true},
      {"horizontal boundaries only: every block copied", 40, 40, 4, 4,
       [](int32_t, int32_t y) -> uint8_t { return y % 10 >= 3 ? 255 : 0; }, false},
      {"uniform 128 blocks are filtered", 40, 40, 4, 4,
       [](int32_t x, int32_t) -> uint8_t { return x < 10 ? 128 : 0; }, false},
      {"last column 6 wide, others 2 (remainder beyond the work map rule)", 20, 12, 8, 2,
       [](int32_t x, int32_t y) -> uint8_t { return x == 17 && y < 6 ? 255 : 0; }, false},
      {"more blocks than columns", 5, 30, 9, 3,
       [](int32_t x, int32_t y) -> uint8_t { return x == 2 && y > 20 ? 255 : 0; }, false},
      {"W = 103, bx = 4: columns 25, 25, 25, 28", 103, 20, 4, 2,
       [](int32_t x, int32_t) -> uint8_t { return x >= 100 ? 255 : 0; }, false},
      {"one block: threshold 0, whole image", 30, 20, 1, 1,
       [](int32_t x, int32_t) -> uint8_t { return x > 7 ? 255 : 0; }, true},
  };
  const uint8_t before = 200;
  for (const BlockCase &c : cases) {
    SCOPED_TRACE(c.what);
    Img I(c.W, c.H, 8, 3), p(c.W, c.H, 8, 1);
    guided_ref::fill_guide(I, 10, 100, 200);
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) p.at(x, y) = c.p(x, y);
    // Classes by the driver's rule: rows of a block each constant.
    const int32_t bw = c.W / c.bx, bh = c.H / c.by;
    std::vector<uint8_t> want((size_t)c.W * c.H);
    for (int32_t j = 0; j < c.by; ++j)
      for (int32_t i = 0; i < c.bx; ++i) {
        const int32_t x0 = i * bw, x1 = i == c.bx - 1 ? c.W : (i + 1) * bw;
        const int32_t y0 = j * bh, y1 = j == c.by - 1 ? c.H : (j + 1) * bh;
        bool mixed = false;
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = x0; x + 1 < x1; ++x) mixed |= p.at(x, y) != p.at(x + 1, y);
        const int cls = mixed ? -1 : p.at(x0, y0);
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x) {
            const uint8_t v = p.at(x, y);
            want[(size_t)y * c.W + x] =
                c.wholeImage ? v : (cls == 0 || cls == 255) ? v : std::max(before, v);
          }
      }
    for (auto fn : {guided_filter_bin_blocks3d64, guided_filter_bin_blocks3d}) {
      Img q(c.W, c.H, 8, 1);
      memset(q.rec->imageData, before, q.rec->imageSize);
      const long live = vantrel_hook_heap_live();
      fn(nullptr, I.rec, p.rec, q.rec, 0, 0.5f, c.bx, c.by);
      EXPECT_EQ(live, vantrel_hook_heap_live());
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x)
          ASSERT_EQ(want[(size_t)y * c.W + x], q.at(x, y)) << x << "," << y;
    }
  }
}

TEST(Guided3dBlocks, OneBlockIsTheWholeFilterAndUniformMapsAreCopied) {
  const int32_t w = 64, h = 48;
  Img I(w, h, 8, 3), p(w, h, 8, 1), want(w, h, 8, 1), q(w, h, 8, 1);
  guided_ref::make_scene(I, p, 12);
  ASSERT_EQ(0, guided_filter_3d64(nullptr, I.rec, p.rec, want.rec, 5, 6.0f));
  guided_filter_bin_blocks3d64(nullptr, I.rec, p.rec, q.rec, 5, 6.0f, 1, 1);
  EXPECT_TRUE(q.same(want));
  Img zero(w, h, 8, 1);
  memset(q.rec->imageData, 99, q.rec->imageSize);
  guided_filter_bin_blocks3d64(nullptr, I.rec, zero.rec, q.rec, 5, 6.0f, 3, 2);
  EXPECT_TRUE(q.same(zero));
  // Bad block counts do nothing.
  memset(q.rec->imageData, 99, q.rec->imageSize);
  guided_filter_bin_blocks3d64(nullptr, I.rec, p.rec, q.rec, 5, 6.0f, 0, 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(99, q.at(x, y));
}

TEST(Guided3dBlocks, FailedAllocationsLeaveQAndLeakNothing) {
  const int32_t w = 40, h = 40;
  Img I(w, h, 8, 3), p(w, h, 8, 1), q(w, h, 8, 1), want(w, h, 8, 1);
  guided_ref::make_scene(I, p, 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.at(x, y) = (x > 25 && y > 25) ? 255 : 0;
  guided_filter_bin_blocks3d64(nullptr, I.rec, p.rec, want.rec, 2, 6.0f, 4, 4);
  long n = 1;
  int failures = 0;
  for (; n < 2000; ++n) {
    memset(q.rec->imageData, 0, q.rec->imageSize);
    const long live = vantrel_hook_heap_live();
    const long start = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    guided_filter_bin_blocks3d64(nullptr, I.rec, p.rec, q.rec, 2, 6.0f, 4, 4);
    const long used = vantrel_hook_alloc_count(nullptr) - start;
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live) << "allocation " << n;
    if (used < n) break;
    ++failures;
  }
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(q.same(want));
}

// ---- bounding-box wrapper --------------------------------------------------------------

TEST(Guided3dBinMax, FiltersTheGrownBoxOnlyAndHandlesThinSubjects) {
  const int32_t w = 40, h = 30;
  Img I(w, h, 8, 3), p(w, h, 8, 1);
  guided_ref::make_scene(I, p, 3);
  memset(p.rec->imageData, 0, p.rec->imageSize);
  p.at(10, 10) = 255;
  for (auto fn : {guided_filter_bin_max3d64, guided_filter_bin_max3d}) {
    Img q(w, h, 8, 1);
    memset(q.rec->imageData, 77, q.rec->imageSize);
    fn(nullptr, I.rec, p.rec, q.rec, 4, 6.0f);
    // The box is columns and rows 6..14: the band filter of the crop.
    Img Ic(9, 9, 8, 3), pc(9, 9, 8, 1), qc(9, 9, 8, 1);
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        for (int c = 0; c < 3; ++c) Ic.at(x, y, c) = I.at(x + 6, y + 6, c);
        pc.at(x, y) = p.at(x + 6, y + 6);
      }
    ASSERT_EQ(0, guided_filter_3db64(nullptr, Ic.rec, pc.rec, qc.rec, 4, 6.0f));
    int nonzero = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool in = x >= 6 && x <= 14 && y >= 6 && y <= 14;
        ASSERT_EQ(in ? qc.at(x - 6, y - 6) : 0, q.at(x, y)) << x << "," << y;
        nonzero += q.at(x, y) != 0;
      }
    EXPECT_GT(nonzero, 1);
  }
  // An all-zero p: the whole image, no band, q all 0.
  Img zero(w, h, 8, 1), q(w, h, 8, 1);
  memset(q.rec->imageData, 77, q.rec->imageSize);
  guided_filter_bin_max3d64(nullptr, I.rec, zero.rec, q.rec, 3, 6.0f);
  EXPECT_TRUE(q.same(zero));
  // One-row and one-column subjects with r = 0: the box is a single row
  // or column (too small for a band), and q = p.
  for (bool row : {true, false}) {
    Img thin(w, h, 8, 1), qt(w, h, 8, 1);
    for (int32_t i = 3; i < 20; ++i) (row ? thin.at(i, 12) : thin.at(12, i)) = 255;
    guided_filter_bin_max3d64(nullptr, I.rec, thin.rec, qt.rec, 0, 6.0f);
    EXPECT_TRUE(qt.same(thin)) << (row ? "row" : "column");
  }
}

}  // namespace
