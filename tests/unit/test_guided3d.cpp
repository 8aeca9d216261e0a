// Colour guided filter: the band stage's coefficients and the edge-band
// filter against a double-precision guided filter with clipped windows,
// OpenCV as an outside opinion, the twins, threads and failure roads.
#include <gtest/gtest.h>

#include <math.h>
#include <pthread.h>
#include <string.h>

#include <random>
#include <vector>

#include "filters/geodesic.h"
#include "filters/guided3d_band.h"
#include "filters/guided3db.h"
#include "image/imagerec.h"
#include "image/mthread.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "guided_ref.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef DEFOCUS_HAVE_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif
#endif

namespace {

using namespace guided_ref;

// The band as the filter defines it, computed with the geodesic transform.
std::vector<uint8_t> band_of(const Img &p, int32_t r) {
  const int32_t w = p.w(), h = p.h();
  std::vector<uint8_t> band((size_t)w * h, 0);
  if (w < 2 || h < 2) return band;
  Img d0(w, h, 32, 1), d1(w, h, 32, 1);
  const int32_t seed = (int32_t)((float)r * 1.5f);
  for (int32_t y = 0; y + 1 < h; ++y)
    for (int32_t x = 0; x + 1 < w; ++x)
      if (p.at(x, y) != p.at(x + 1, y) || p.at(x, y) != p.at(x, y + 1))
        reinterpret_cast<int32_t *>(d0.rec->rowPtrs[y])[x] = seed;
  gdt_33i(d0.rec, d1.rec);
  for (int32_t y = 0; y + 1 < h; ++y)
    for (int32_t x = 0; x + 1 < w; ++x)
      band[(size_t)y * w + x] = reinterpret_cast<int32_t *>(d1.rec->rowPtrs[y])[x] != 0;
  return band;
}

typedef int32_t (*FilterFn)(MHandle, const ImageRec *, const ImageRec *, ImageRec *, int32_t, float);

// ---- band stage harness ----------------------------------------------------------

// Thirteen integrals, four job records and their band images for calling
// the band stage directly.
struct BandHarness {
  bool wide;
  GuidedRollInt *ints[13] = {};
  Guided3dBandJob jobs[4] = {};
  ThreadHandle threads[4] = {};
  BandHarness(bool wide_, const Img &I, const Img &p, int32_t r, float eps, int32_t slots)
      : wide(wide_) {
    for (int i = 0; i < 13; ++i)
      ints[i] = wide ? guided_rollint64_create(nullptr, i == 3 ? p.rec : I.rec, slots)
                     : guided_rollint_create(nullptr, i == 3 ? p.rec : I.rec, slots);
    for (auto &j : jobs) {
      j.radius = r;
      j.eps = eps;
      j.sumI2 = ints[0];
      j.sumI0 = ints[1];
      j.sumI1 = ints[2];
      j.sumP = ints[3];
      j.sumI2P = ints[4];
      j.sumI0P = ints[5];
      j.sumI1P = ints[6];
      j.sumI2I2 = ints[7];
      j.sumI1I2 = ints[8];
      j.sumI0I2 = ints[9];
      j.sumI1I1 = ints[10];
      j.sumI0I1 = ints[11];
      j.sumI0I0 = ints[12];
      j.guide = I.rec;
      j.input = p.rec;
      j.bandA2 = createimg(nullptr, I.w(), 8, 32, 1);
      j.bandA1 = createimg(nullptr, I.w(), 8, 32, 1);
      j.bandA0 = createimg(nullptr, I.w(), 8, 32, 1);
      j.bandB = createimg(nullptr, I.w(), 8, 32, 1);
    }
  }
  ~BandHarness() {
    for (auto &j : jobs) {
      release_img(nullptr, &j.bandA2);
      release_img(nullptr, &j.bandA1);
      release_img(nullptr, &j.bandA0);
      release_img(nullptr, &j.bandB);
    }
    for (auto &i : ints) guided_rollint_release(nullptr, &i);
  }
  int32_t run(int32_t from, int32_t to) {
    return wide ? guided_filter_3d64_band(from, to, jobs[0].radius, threads, jobs)
                : guided_filter_3d_band(from, to, jobs[0].radius, threads, jobs);
  }
  // Coefficient plane c (0 a2, 1 a1, 2 a0, 3 b) of image row y after the
  // band that starts at `from`.
  int32_t coef(int c, int32_t x, int32_t y, int32_t from) const {
    const Guided3dBandJob &j = jobs[(y - from) / 8];
    const ImageRec *b = c == 0 ? j.bandA2 : c == 1 ? j.bandA1 : c == 2 ? j.bandA0 : j.bandB;
    return reinterpret_cast<const int32_t *>(b->rowPtrs[(y - from) % 8])[x];
  }
  // Runs every band; coefficient planes of the whole image.
  std::vector<int32_t> all(int32_t h, int32_t w) {
    std::vector<int32_t> out((size_t)4 * w * h);
    for (int32_t from = 0; from < h;) {
      const int32_t next = run(from, from + 32 < h ? from + 32 : h);
      EXPECT_EQ(next, from + 32 < h ? from + 32 : h);
      EXPECT_EQ(jobs[0].failed, 0);
      for (int32_t y = from; y < next; ++y)
        for (int c = 0; c < 4; ++c)
          for (int32_t x = 0; x < w; ++x) out[((size_t)c * h + y) * w + x] = coef(c, x, y, from);
      from = next;
    }
    return out;
  }
};

// ---- thread refusal ------------------------------------------------------------------

// Makes every new thread ask for a stack larger than the address space, so
// thread creation fails as on an exhausted system.
struct RefuseThreads {
  size_t saved = 0;
  bool active = false;
  RefuseThreads() {
    pthread_attr_t a;
    if (pthread_getattr_default_np(&a) != 0) return;
    pthread_attr_getstacksize(&a, &saved);
    const size_t huge = sizeof(void *) == 8 ? ((size_t)1 << 60) : (size_t)0xF0000000u;
    active = pthread_attr_setstacksize(&a, huge) == 0 && pthread_setattr_default_np(&a) == 0;
    pthread_attr_destroy(&a);
  }
  ~RefuseThreads() {
    if (!active) return;
    pthread_attr_t a;
    pthread_getattr_default_np(&a);
    pthread_attr_setstacksize(&a, saved);
    pthread_setattr_default_np(&a);
    pthread_attr_destroy(&a);
  }
};

void *noop(void *) { return nullptr; }

// ---- band stage ------------------------------------------------------------------------

// Coefficients against the double reference, on fixtures whose widths put
// columns on both paths (w <= 2r + 4 has no four-lane group) and whose
// heights end bands and thread ranges early. Tolerance: the 1/1024 step of
// the stored values plus single-precision and reciprocal-estimate error
// (relative 1.5 x 2^-12) of the covariance solve.
TEST(Guided3dBand, CoefficientsMatchDoublePrecisionReference) {
  struct Case {
    int32_t w, h, r;
  } cases[] = {{40, 33, 3}, {11, 31, 4}, {12, 32, 4}, {13, 65, 4}, {30, 9, 0}, {57, 40, 7}};
  for (const Case &k : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " r " << k.r << " wide " << wide);
      Img I(k.w, k.h, 8, 3), p(k.w, k.h, 8, 1);
      make_scene(I, p, 7 + k.w);
      const Coefs ref = reference_coefs(I, p, k.r, 6.0);
      BandHarness hb(wide, I, p, k.r, 6.0f, 2 * k.r + 34);
      const std::vector<int32_t> got = hb.all(k.h, k.w);
      for (int32_t y = 0; y < k.h; ++y)
        for (int32_t x = 0; x < k.w; ++x) {
          const size_t i = (size_t)y * k.w + x;
          double scale = 0;  // magnitude of the terms b is made of
          for (int c = 0; c < 3; ++c) scale += fabs(ref.c[c][i]) * 255.0;
          for (int c = 0; c < 4; ++c) {
            const double v = got[((size_t)c * k.h + y) * k.w + x] / 1024.0;
            const double want = ref.c[c][i];
            const double tol = 1.5 / 1024 + 2e-3 * (c < 3 ? fabs(want) : fabs(want) + scale);
            ASSERT_LE(fabs(v - want), tol) << "plane " << c << " at " << x << "," << y;
          }
        }
    }
  }
}

TEST(Guided3dBand, RadiusZeroStoresThePlainInput) {
  Img I(23, 10, 8, 3), p(23, 10, 8, 1);
  make_scene(I, p, 3);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 23; ++x) p.at(x, y) = (uint8_t)(x * 11 + y * 7);
  for (bool wide : {false, true}) {
    BandHarness hb(wide, I, p, 0, 0.1f, 34);
    const std::vector<int32_t> got = hb.all(10, 23);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 23; ++x) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[((size_t)c * 10 + y) * 23 + x], 0);
        ASSERT_EQ(got[((size_t)3 * 10 + y) * 23 + x], 1024 * p.at(x, y)) << x << "," << y;
      }
  }
}

TEST(Guided3dBand, TwinsAgreeWhileSumsFitAndDriverReturnsNextRow) {
  Img I(70, 75, 8, 3), p(70, 75, 8, 1);
  make_scene(I, p, 11);
  BandHarness a(false, I, p, 5, 6.0f, 44), b(true, I, p, 5, 6.0f, 44);
  EXPECT_EQ(a.all(75, 70), b.all(75, 70));

  BandHarness c(true, I, p, 5, 6.0f, 44);
  EXPECT_EQ(c.run(10, 10), 10);  // to <= from: nothing
  EXPECT_EQ(c.run(5, 0), 0);
  EXPECT_EQ(c.run(0, 20), 20);
  EXPECT_EQ(c.run(20, 75), 75);  // several bands: the last one's rows remain
  EXPECT_EQ(c.jobs[0].failed, 0);
  EXPECT_EQ(c.jobs[0].firstRow, 52);
  EXPECT_EQ(c.jobs[3].firstRow, 76);
}

// Integrals with fewer slots than a band keeps alive: the stage refuses to
// read rows it could not build and says so instead of writing garbage.
TEST(Guided3dBand, TooFewSlotsFailTheBandInsteadOfReadingMissingRows) {
  Img I(20, 60, 8, 3), p(20, 60, 8, 1);
  make_scene(I, p, 5);
  for (bool wide : {false, true}) {
    BandHarness hb(wide, I, p, 4, 6.0f, 20);
    for (auto &j : hb.jobs) clear_img(j.bandB);
    hb.run(0, 32);
    EXPECT_EQ(hb.jobs[0].failed, 1);
    EXPECT_EQ(hb.jobs[3].failed, 1);
    for (auto &j : hb.jobs)
      for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(reinterpret_cast<int32_t *>(j.bandB->rowPtrs[0])[x], 0);
  }
  // A job radius that differs from the driver's is refused as well.
  BandHarness hb(true, I, p, 4, 6.0f, 42);
  hb.jobs[2].radius = 9;
  hb.run(0, 32);
  EXPECT_EQ(hb.jobs[0].failed, 1);
}

// A black guide with eps 0: every covariance entry and the determinant are
// exactly 0. The border columns keep the run's initial zero inverse (a = 0,
// b = mean of p); the interior takes the reciprocal estimate of 0, so its
// coefficients are NaN, which the store turns into 0 (a bare conversion
// would give INT32_MIN).
TEST(Guided3dBand, SingularCovarianceStoresDefinedValues) {
  const int32_t w = 40, h = 12, r = 3;
  Img I(w, h, 8, 3), p(w, h, 8, 1);
  fill_guide(I, 0, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.at(x, y) = (uint8_t)((x * 37 + y * 11) & 255);
  for (bool wide : {false, true}) {
    BandHarness hb(wide, I, p, r, 0.0f, 2 * r + 34);
    const std::vector<int32_t> got = hb.all(h, w);
    auto at = [&](int c, int32_t x, int32_t y) { return got[((size_t)c * h + y) * w + x]; };
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool interior = x >= r && x < r + ((w - 4 - 2 * r + 3) / 4) * 4;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(at(c, x, y), 0) << x << "," << y;
        if (interior) {
          ASSERT_EQ(at(3, x, y), 0) << x << "," << y;
        } else {
          const Window W = window(x, y, r, w, h);
          double mean = 0;
          for (int32_t yy = W.y0; yy < W.y1; ++yy)
            for (int32_t xx = W.x0; xx < W.x1; ++xx) mean += p.at(xx, yy);
          mean /= W.n();
          ASSERT_NEAR(at(3, x, y), 1024.0 * mean, 1.0) << x << "," << y;
        }
      }
  }
}

// With a black guide and eps 1 the model is exactly a = 0, b = mean of p,
// so the stored b shows which path took each column: the border columns
// divide in float and truncate, the four-lane groups (from x = r while
// x + r < w - 4) multiply by (float)(1.0 / N) and round. Widths around
// 2r + 4 move the split.
TEST(Guided3dBand, ColumnPathsSplitExactlyWhereWindowsStopBeingClipped) {
  for (int32_t r : {1, 3})
    for (int32_t w : {2 * r + 3, 2 * r + 4, 2 * r + 5, 2 * r + 8, 2 * r + 9, 2 * r + 12}) {
      SCOPED_TRACE(testing::Message() << "r " << r << " w " << w);
      const int32_t h = 10;
      Img I(w, h, 8, 3), p(w, h, 8, 1);
      fill_guide(I, 0, 0, 0);
      std::mt19937 rng(w * 5 + r);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.at(x, y) = (uint8_t)(rng() & 255);
      BandHarness hb(true, I, p, r, 1.0f, 2 * r + 34);
      const std::vector<int32_t> got = hb.all(h, w);
      const int32_t groups = w - 4 - 2 * r > 0 ? (w - 4 - 2 * r + 3) / 4 : 0;
      int rounded = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const Window W = window(x, y, r, w, h);
          int32_t sum = 0;
          for (int32_t yy = W.y0; yy < W.y1; ++yy)
            for (int32_t xx = W.x0; xx < W.x1; ++xx) sum += p.at(xx, yy);
          const bool lane = x >= r && x < r + 4 * groups;
          const int32_t n = (W.x1 - W.x0) * (W.y1 - W.y0);
          const float mean = lane ? (float)sum * (float)(1.0 / n) : (float)sum * (1.0f / (float)n);
          const int32_t want = lane ? (int32_t)nearbyintf(1024.0f * mean) : (int32_t)(1024.0f * mean);
          rounded += lane && want != (int32_t)(1024.0f * mean);
          ASSERT_EQ(got[((size_t)3 * h + y) * w + x], want) << x << "," << y << (lane ? " lane" : " scalar");
        }
      if (groups > 0) {
        EXPECT_GT(rounded, 0);  // the fixture tells the paths apart
      }
    }
}

// ---- edge-band filter ----------------------------------------------------------------------

struct FilterCase {
  int32_t w, h, r;
};

// Inside the band the output is the guided filter truncated to an integer,
// within the fixed-point error: coefficients in steps of 1/1024 (rounded in
// the interior, truncated at the borders, averaged over the window) and the
// single-precision solve. Bound: ref - 1.25 <= q <= ref + 0.25 against the
// clamped double reference (measured on these scenes: -1.004 .. +0.045).
// Outside the band q is p exactly.
TEST(Guided3db, MatchesDoubleReferenceInsideBandAndCopiesOutside) {
  const FilterCase cases[] = {{64, 48, 4}, {33, 17, 2}, {100, 6, 3},  {9, 9, 1},
                              {57, 65, 7}, {96, 80, 12}, {300, 200, 48}};
  for (const FilterCase &k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " r " << k.r);
    Img I(k.w, k.h, 8, 3), p(k.w, k.h, 8, 1), q(k.w, k.h, 8, 1), q32(k.w, k.h, 8, 1);
    make_scene(I, p, 100 + k.r);
    ASSERT_EQ(guided_filter_3db64(nullptr, I.rec, p.rec, q.rec, k.r, 6.0f), 0);
    ASSERT_EQ(guided_filter_3db(nullptr, I.rec, p.rec, q32.rec, k.r, 6.0f), 0);
    // Up to r = 45 no window total of a 0/255 map passes 2^31.
    if (k.r <= 45) {
      EXPECT_TRUE(q.same(q32)) << "twins differ although no sum overflows";
    }
    const std::vector<double> ref = reference_output(I, reference_coefs(I, p, k.r, 6.0), k.r);
    const std::vector<uint8_t> band = band_of(p, k.r);
    int inBand = 0;
    for (int32_t y = 0; y < k.h; ++y)
      for (int32_t x = 0; x < k.w; ++x) {
        const size_t i = (size_t)y * k.w + x;
        if (!band[i]) {
          ASSERT_EQ(q.at(x, y), p.at(x, y)) << "outside the band at " << x << "," << y;
          continue;
        }
        ++inBand;
        const double want = ref[i] < 0 ? 0 : ref[i] > 255 ? 255 : ref[i];
        ASSERT_GE(q.at(x, y), want - 1.25) << x << "," << y;
        ASSERT_LE(q.at(x, y), want + 0.25) << x << "," << y;
      }
    EXPECT_GT(inBand, 0);
  }
}

// Vertical and horizontal steps of p with a uniform guide: the band is the
// seed line widened by S - 1 = trunc(1.5 r) - 1 pixels each side, so for a
// step between 9 and 10 and r = 4 it covers 4..14; r = 1 gives the seeds
// only. Just outside, q keeps p although the filter would change it; the
// last row and column are always p.
TEST(Guided3db, BandGeometryAroundSteps) {
  struct Case {
    int32_t r, first, last;
  } cases[] = {{4, 4, 14}, {1, 9, 9}, {2, 7, 11}};
  for (const Case &k : cases)
    for (bool vertical : {true, false}) {
      SCOPED_TRACE(testing::Message() << "r " << k.r << " vertical " << vertical);
      const int32_t w = vertical ? 100 : 20, h = vertical ? 20 : 100;
      Img I(w, h, 8, 3), p(w, h, 8, 1), q(w, h, 8, 1);
      fill_guide(I, 40, 80, 120);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.at(x, y) = (vertical ? x : y) >= 10 ? 255 : 0;
      ASSERT_EQ(guided_filter_3db64(nullptr, I.rec, p.rec, q.rec, k.r, 6.0f), 0);
      for (int32_t a = 0; a < (vertical ? h : w); ++a) {
        auto Q = [&](int32_t t) { return vertical ? q.at(t, a) : q.at(a, t); };
        auto P = [&](int32_t t) { return vertical ? p.at(t, a) : p.at(a, t); };
        const bool lastLine = a == (vertical ? h : w) - 1;
        for (int32_t t = 0; t < 100; ++t) {
          const bool inBand = !lastLine && t >= k.first && t <= k.last;
          if (inBand)
            ASSERT_NE(Q(t), P(t)) << "line " << a << " pos " << t;
          else
            ASSERT_EQ(Q(t), P(t)) << "line " << a << " pos " << t;
        }
      }
    }
}

TEST(Guided3db, TrivialInputsCopyP) {
  struct Case {
    int32_t w, h, r;
    bool uniform;
  } cases[] = {{40, 30, 0, false}, {40, 30, 5, true}, {1, 1, 3, false}, {1, 7, 2, false},
               {9, 1, 2, false},   {2, 2, 1, false},  {30, 20, 500, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " r " << k.r);
    Img I(k.w, k.h, 8, 3), p(k.w, k.h, 8, 1), q(k.w, k.h, 8, 1);
    make_scene(I, p, 9);
    if (k.uniform)
      for (int32_t y = 0; y < k.h; ++y) memset(p.rec->rowPtrs[y], 77, k.w);
    else
      for (int32_t y = 0; y < k.h; ++y)
        for (int32_t x = 0; x < k.w; ++x) p.at(x, y) = (uint8_t)((x * 53 + y * 29) & 255);
    for (auto fn : {guided_filter_3db64, guided_filter_3db}) {
      memset(q.rec->imageData, 1, q.rec->imageSize);
      ASSERT_EQ(fn(nullptr, I.rec, p.rec, q.rec, k.r, 6.0f), 0);
      if (k.w == 2)  // only (0, 0) can be in the band
        EXPECT_TRUE(q.at(1, 0) == p.at(1, 0) && q.at(0, 1) == p.at(0, 1) && q.at(1, 1) == p.at(1, 1));
      else
        EXPECT_TRUE(q.same(p));
    }
  }
}

// The pipeline's radius on a white region: b x 1024 = 261,120 per pixel and
// a full 97 x 97 window totals 2.46e9 > 2^31. The 64-bit twin keeps the
// white; the plain twin wraps to a negative total and writes 0. At r = 40
// (1.71e9) both agree.
TEST(Guided3db, SixtyFourBitTwinSurvivesPipelineRadiusWherePlainWraps) {
  const int32_t w = 240, h = 220;
  Img I(w, h, 8, 3), p(w, h, 8, 1), q64(w, h, 8, 1), q32(w, h, 8, 1);
  fill_guide(I, 90, 120, 200);
  for (int32_t y = 0; y < h; ++y) memset(p.rec->rowPtrs[y], 255, w);
  for (int32_t y = 100; y < 110; ++y)
    for (int32_t x = 40; x < 50; ++x) p.at(x, y) = 0;
  ASSERT_EQ(guided_filter_3db64(nullptr, I.rec, p.rec, q64.rec, 48, 6.0f), 0);
  ASSERT_EQ(guided_filter_3db(nullptr, I.rec, p.rec, q32.rec, 48, 6.0f), 0);
  // 61 px right of the square: inside the band (it reaches 71 px out), and
  // the square is a small part of every window around it.
  const int32_t x = 110, y = 104;
  EXPECT_GE(q64.at(x, y), 250);
  EXPECT_EQ(q32.at(x, y), 0);
  int black = 0;
  for (int32_t yy = 60; yy < 150; ++yy)
    for (int32_t xx = 100; xx < 115; ++xx) black += q32.at(xx, yy) == 0 && q64.at(xx, yy) > 200;
  EXPECT_GT(black, 100);

  ASSERT_EQ(guided_filter_3db64(nullptr, I.rec, p.rec, q64.rec, 40, 6.0f), 0);
  ASSERT_EQ(guided_filter_3db(nullptr, I.rec, p.rec, q32.rec, 40, 6.0f), 0);
  EXPECT_TRUE(q64.same(q32));
}

// With every thread start refused the jobs run on the calling thread, and
// the result is the threaded result byte for byte.
TEST(Guided3db, RefusedThreadsGiveTheThreadedResult) {
  const int32_t w = 150, h = 97;
  Img I(w, h, 8, 3), p(w, h, 8, 1);
  make_scene(I, p, 21);
  for (FilterFn fn : {guided_filter_3db64, guided_filter_3db}) {
    Img threaded(w, h, 8, 1), single(w, h, 8, 1);
    ASSERT_EQ(fn(nullptr, I.rec, p.rec, threaded.rec, 9, 6.0f), 0);
    {
      RefuseThreads refuse;
      ThreadHandle probe = sorvanti_MThreadCreate(noop, nullptr);
      if (probe) {
        MThreadJoinExit(&probe);
        GTEST_SKIP() << "this system starts threads even with an impossible stack";
      }
      ASSERT_EQ(fn(nullptr, I.rec, p.rec, single.rec, 9, 6.0f), 0);
    }
    EXPECT_TRUE(single.same(threaded));
  }
}

TEST(Guided3db, EveryFailedAllocationGivesFourAndLeaksNothing) {
  const int32_t w = 41, h = 37;
  Img I(w, h, 8, 3), p(w, h, 8, 1), q(w, h, 8, 1), want(w, h, 8, 1);
  make_scene(I, p, 4);
  for (FilterFn fn : {guided_filter_3db64, guided_filter_3db}) {
    ASSERT_EQ(fn(nullptr, I.rec, p.rec, want.rec, 3, 6.0f), 0);
    long n = 1;
    for (; n < 400; ++n) {
      memset(q.rec->imageData, 9, q.rec->imageSize);
      const long live = vantrel_hook_heap_live();
      vantrel_hook_fail_alloc(nullptr, n);
      const int32_t res = fn(nullptr, I.rec, p.rec, q.rec, 3, 6.0f);
      vantrel_hook_fail_alloc(nullptr, 0);
      EXPECT_EQ(vantrel_hook_heap_live(), live) << "allocation " << n;
      if (res == 0) break;
      ASSERT_EQ(res, 4) << "allocation " << n;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ASSERT_EQ(q.at(x, y), 9) << "q written on failure";
    }
    EXPECT_GT(n, 50);  // the filter's allocations were all visited
    EXPECT_TRUE(q.same(want));
  }
}

TEST(Guided3db, RejectsUnsuitableRecords) {
  Img I(20, 10, 8, 3), p(20, 10, 8, 1), q(20, 10, 8, 1), small(19, 10, 8, 1), gray(20, 10, 8, 1);
  for (FilterFn fn : {guided_filter_3db64, guided_filter_3db}) {
    EXPECT_EQ(fn(nullptr, nullptr, p.rec, q.rec, 2, 6.0f), 2);
    EXPECT_EQ(fn(nullptr, I.rec, p.rec, nullptr, 2, 6.0f), 2);
    EXPECT_EQ(fn(nullptr, I.rec, small.rec, q.rec, 2, 6.0f), 2);
    EXPECT_EQ(fn(nullptr, I.rec, p.rec, small.rec, 2, 6.0f), 2);
    EXPECT_EQ(fn(nullptr, gray.rec, p.rec, q.rec, 2, 6.0f), 2);
    EXPECT_EQ(fn(nullptr, I.rec, p.rec, q.rec, -1, 6.0f), 2);
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
cv::Mat to_mat(const Img &img) {
  cv::Mat m(img.h(), img.w(), img.rec->nChannels == 3 ? CV_8UC3 : CV_8UC1);
  for (int32_t y = 0; y < img.h(); ++y) memcpy(m.ptr(y), img.rec->rowPtrs[y], (size_t)img.w() * img.rec->nChannels);
  return m;
}

#ifdef DEFOCUS_HAVE_OPENCV_XIMGPROC
// OpenCV's own guided filter (8-bit data, eps in 8-bit units squared),
// unrounded output. Its borders are mirrored, so only pixels whose double
// window (radius 2r) stays inside the image are compared.
cv::Mat opencv_guided(const cv::Mat &guide, const cv::Mat &src, int r, double eps) {
  cv::Mat out;
  cv::ximgproc::guidedFilter(guide, src, out, r, eps, CV_64F);
  return out;
}
const bool kInteriorOnly = true;
#else
// He et al.'s box-filter formulation with cv::boxFilter over clipped windows
// (unnormalised sums divided by the clipped pixel count) and a per-pixel
// 3x3 solve with cv::Matx.
cv::Mat opencv_guided(const cv::Mat &guide, const cv::Mat &src, int r, double eps) {
  const cv::Size k(2 * r + 1, 2 * r + 1);
  auto box = [&](const cv::Mat &m) {
    cv::Mat s, n;
    cv::boxFilter(m, s, CV_64F, k, cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    cv::boxFilter(cv::Mat::ones(m.size(), CV_64F), n, CV_64F, k, cv::Point(-1, -1), false,
                  cv::BORDER_CONSTANT);
    return cv::Mat(s / n);
  };
  std::vector<cv::Mat> ch;
  cv::Mat g64, p64;
  guide.convertTo(g64, CV_64FC3);
  src.convertTo(p64, CV_64F);
  cv::split(g64, ch);
  cv::Mat mI[3], mIp[3], mII[3][3], mp = box(p64);
  for (int c = 0; c < 3; ++c) {
    mI[c] = box(ch[c]);
    mIp[c] = box(ch[c].mul(p64));
    for (int d = 0; d < 3; ++d) mII[c][d] = box(ch[c].mul(ch[d]));
  }
  cv::Mat a[3], b(src.size(), CV_64F);
  for (auto &m : a) m.create(src.size(), CV_64F);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      cv::Matx33d S;
      cv::Vec3d cov;
      for (int c = 0; c < 3; ++c) {
        cov[c] = mIp[c].at<double>(y, x) - mI[c].at<double>(y, x) * mp.at<double>(y, x);
        for (int d = 0; d < 3; ++d)
          S(c, d) = mII[c][d].at<double>(y, x) - mI[c].at<double>(y, x) * mI[d].at<double>(y, x) +
                    (c == d ? eps : 0.0);
      }
      const cv::Vec3d av = S.inv() * cov;
      double bb = mp.at<double>(y, x);
      for (int c = 0; c < 3; ++c) {
        a[c].at<double>(y, x) = av[c];
        bb -= av[c] * mI[c].at<double>(y, x);
      }
      b.at<double>(y, x) = bb;
    }
  cv::Mat q = box(b);
  for (int c = 0; c < 3; ++c) q += box(a[c]).mul(ch[c]);
  return q;
}
const bool kInteriorOnly = false;
#endif

// Same bound as against the double reference: this filter truncates.
TEST(Guided3db, AgreesWithOpenCvGuidedFilterInsideBand) {
  const int32_t w = 120, h = 90;
  for (int32_t r : {3, 8}) {
    Img I(w, h, 8, 3), p(w, h, 8, 1), q(w, h, 8, 1);
    make_scene(I, p, 31 + r);
    ASSERT_EQ(guided_filter_3db64(nullptr, I.rec, p.rec, q.rec, r, 6.0f), 0);
    const cv::Mat ref = opencv_guided(to_mat(I), to_mat(p), r, 6.0);
    const std::vector<uint8_t> band = band_of(p, r);
    const int32_t m = kInteriorOnly ? 2 * r : 0;
    int compared = 0;
    for (int32_t y = m; y < h - m; ++y)
      for (int32_t x = m; x < w - m; ++x) {
        if (!band[(size_t)y * w + x]) continue;
        double want = ref.at<double>(y, x);
        want = want < 0 ? 0 : want > 255 ? 255 : want;
        ASSERT_GE(q.at(x, y), want - 1.25) << "r " << r << " at " << x << "," << y;
        ASSERT_LE(q.at(x, y), want + 0.25) << "r " << r << " at " << x << "," << y;
        ++compared;
      }
    EXPECT_GT(compared, 200);
  }
}
#endif  // DEFOCUS_HAVE_OPENCV

}  // namespace
