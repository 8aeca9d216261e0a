// Block matching, global shift and multi-resolution motion: closed forms of
// the SAD and bound test, ring orders, planted translations on a smoothed
// random texture, the field utilities, and allocation failures.
#include <gtest/gtest.h>

#include <stdint.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "motion/blockmatch.h"
#include "motion/globalshift.h"
#include "motion/motion.h"
#include "vantrel.h"

namespace {

// Smooth random texture of w x h: uniform noise under two passes of a
// (2 rad + 1)-wide box in each direction, stretched to a standard
// deviation of about 40 grey levels, so that descents from a few pixels
// away reach the match.
std::vector<uint8_t> texture(int32_t w, int32_t h, uint32_t seed, int32_t rad = 3) {
  std::mt19937 rng(seed);
  std::vector<double> v((size_t)w * h), t2((size_t)w * h);
  for (auto &e : v) e = (double)(rng() & 255);
  for (int pass = 0; pass < 4; ++pass) {
    const bool horiz = (pass & 1) == 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        double s = 0;
        int32_t c = 0;
        for (int32_t k = -rad; k <= rad; ++k) {
          const int32_t xx = horiz ? x + k : x, yy = horiz ? y : y + k;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          s += v[(size_t)yy * w + xx];
          ++c;
        }
        t2[(size_t)y * w + x] = s / c;
      }
    v.swap(t2);
  }
  double mean = 0, var = 0;
  for (double e : v) mean += e;
  mean /= (double)v.size();
  for (double e : v) var += (e - mean) * (e - mean);
  const double k = 40.0 / sqrt(var / (double)v.size() + 1e-9);
  std::vector<uint8_t> t((size_t)w * h);
  for (size_t i = 0; i < v.size(); ++i) {
    const double q = 128.0 + (v[i] - mean) * k;
    t[i] = (uint8_t)(q < 0 ? 0 : (q > 255 ? 255 : lround(q)));
  }
  return t;
}

// A pair of w x h windows of one texture: cur(x, y) = ref(x + dx, y + dy).
struct ShiftedPair {
  int32_t w, h;
  std::vector<uint8_t> ref, cur;
  ShiftedPair(int32_t w_, int32_t h_, int32_t dx, int32_t dy, uint32_t seed = 7)
      : w(w_), h(h_), ref((size_t)w_ * h_), cur((size_t)w_ * h_) {
    const int32_t m = 40, bw = w + 2 * m, bh = h + 2 * m;
    const std::vector<uint8_t> t = texture(bw, bh, seed);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        ref[(size_t)y * w + x] = t[(size_t)(y + m) * bw + x + m];
        cur[(size_t)y * w + x] = t[(size_t)(y + m + dy) * bw + x + m + dx];
      }
  }
};

int32_t naiveSad(const uint8_t *cur, const uint8_t *ref, int32_t pitch,
                 int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t bw,
                 int32_t bh) {
  int32_t s = 0;
  for (int32_t j = 0; j < bh; ++j)
    for (int32_t i = 0; i < bw; ++i) {
      if (bw == 16 && ((i ^ j) & 1)) continue;
      s += (bw == 16 ? 2 : 1) *
           abs(cur[(y + j) * pitch + x + i] - ref[(ry + j) * pitch + rx + i]);
    }
  return s;
}

TEST(BlockMatch, SadClosedFormsAndEarlyExit) {
  ShiftedPair p(64, 48, 0, 0, 3);
  const std::vector<uint8_t> other = texture(64, 48, 11);
  for (int32_t bw : {4, 8, 16, 5}) {
    SCOPED_TRACE(bw);
    EXPECT_EQ(mean_abs_err(p.cur.data(), other.data(), 64, 3, 5, 7, 2, bw, 8,
                           INT32_MAX),
              naiveSad(p.cur.data(), other.data(), 64, 3, 5, 7, 2, bw, 8));
  }
  // Threshold 0: the first row's (doubled checkerboard) sum only.
  EXPECT_EQ(mean_abs_err(p.cur.data(), other.data(), 64, 0, 0, 0, 0, 16, 16, 0),
            naiveSad(p.cur.data(), other.data(), 64, 0, 0, 0, 0, 16, 1));
}

TEST(BlockMatch, BoundTestWindowAndPlane) {
  struct Case { int32_t px, py, cx, cy, W, H, bw, bh, range, ok; };
  const Case cases[] = {
      {0, 0, 0, 0, 100, 100, 8, 8, 4, 1}, {4, 0, 0, 0, 100, 100, 8, 8, 4, 1},
      {5, 0, 0, 0, 100, 100, 8, 8, 4, 0}, {-1, 0, 0, 0, 100, 100, 8, 8, 4, 0},
      {92, 50, 90, 50, 100, 100, 8, 8, 4, 1}, {93, 50, 90, 50, 100, 100, 8, 8, 4, 0},
      {50, 93, 50, 90, 100, 100, 8, 8, 4, 0}, {50, 46, 50, 50, 100, 100, 8, 8, 4, 1},
      {50, 45, 50, 50, 100, 100, 8, 8, 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.px << "," << c.py << " around " << c.cx << "," << c.cy);
    EXPECT_EQ(bound_chk(c.px, c.py, c.cx, c.cy, c.W, c.H, c.bw, c.bh, c.range) != 0,
              c.ok != 0);
  }
}

TEST(BlockMatch, RingProbeVisitsDirectionsInOrder) {
  // The reference is flat except where one block matches exactly; the
  // probe from direction 7 with 3 positions sees 7, 0, 1 and nothing else.
  const int32_t W = 48, H = 48;
  const std::vector<uint8_t> cur = texture(W, H, 5);
  for (int32_t d = 0; d < 8; ++d) {
    std::vector<uint8_t> ref(W * H, 128);
    const int32_t cx = 20, cy = 20;
    const int32_t rx = cx + cirmv[d][0], ry = cy + cirmv[d][1];
    for (int32_t j = 0; j < 8; ++j)
      for (int32_t i = 0; i < 8; ++i) ref[(ry + j) * W + rx + i] = cur[(10 + j) * W + 10 + i];
    int32_t best = ZEP_MV_FIRST_COST;
    const MotionVector off = cir_search(ref.data(), cur.data(), cx, cy, 10, 10, W, H,
                                        W, 8, 8, 4, &best, 7, 3, 1);
    const bool seen = d == 7 || d == 0 || d == 1;
    SCOPED_TRACE(d);
    EXPECT_EQ(off.cost, 0);
    if (seen) {
      EXPECT_EQ(off.dx, cirmv[d][0]);
      EXPECT_EQ(off.dy, cirmv[d][1]);
      EXPECT_EQ(best, 0);
    } else {
      // Another probed position improved on the sentinel, but not to 0.
      EXPECT_GT(best, 0);
      EXPECT_FALSE(off.dx == cirmv[d][0] && off.dy == cirmv[d][1]);
    }
  }
}

TEST(BlockMatch, FlatPlaneKeepsEveryStart) {
  const int32_t W = 64, H = 64;
  std::vector<uint8_t> ref(W * H, 90), cur(W * H, 100);
  MotionVector v = {2, -1, 0};
  full_search(ref.data(), cur.data(), W, H, W, 24, 24, 8, 8, 4, &v);
  EXPECT_EQ(v.dx, 2);
  EXPECT_EQ(v.dy, -1);
  EXPECT_EQ(v.cost, 640);
  MotionVector g = {1, 3, 0};
  bbgd_search(ref.data(), cur.data(), W, H, W, 24, 24, 8, 8, 4, &g);
  EXPECT_EQ(g.dx, 1);
  EXPECT_EQ(g.dy, 3);
  MotionVector b, u;
  bbgd_search_2(ref.data(), cur.data(), W, H, W, 24, 24, 8, 8, 4, &b, &u);
  EXPECT_EQ(b.dx, 0);
  EXPECT_EQ(b.dy, 0);
  EXPECT_EQ(u.cost, b.cost);
}

TEST(BlockMatch, PlantedShiftsAreFound) {
  struct Case { int32_t dx, dy; };
  for (const Case c : {Case{0, 0}, Case{3, -2}, Case{-4, 4}, Case{-3, 3}, Case{1, 1}, Case{-2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    ShiftedPair p(96, 96, c.dx, c.dy);
    // Current block (x, y) sits at (x + dx, y + dy) of the reference.
    MotionVector v = {0, 0, 0};
    full_search(p.ref.data(), p.cur.data(), 96, 96, 96, 40, 40, 8, 8, 4, &v);
    EXPECT_EQ(v.dx, c.dx);
    EXPECT_EQ(v.dy, c.dy);
    EXPECT_EQ(v.cost, 0);
    MotionVector b, u;
    full_search_2(p.ref.data(), p.cur.data(), 96, 96, 96, 40, 40, 16, 16, 4, &b, &u);
    EXPECT_EQ(b.dx, c.dx);
    EXPECT_EQ(b.dy, c.dy);
    if (c.dx || c.dy) {
      EXPECT_GT(u.cost, b.cost);
    }
    // The descents are local: they start within their basin here.
    if (abs(c.dx) > 3 || abs(c.dy) > 3) continue;
    MotionVector g = {0, 0, 0};
    bbgd_search(p.ref.data(), p.cur.data(), 96, 96, 96, 40, 40, 8, 8, 8, &g);
    EXPECT_EQ(g.dx, c.dx);
    EXPECT_EQ(g.dy, c.dy);
    MotionVector ps;
    patch_search(p.ref.data(), p.cur.data(), 96, 96, 96, 41, 39, 40, 40, 8, 8, 8, &ps);
    EXPECT_EQ(41 + ps.dx, 40 + c.dx);
    EXPECT_EQ(39 + ps.dy, 40 + c.dy);
    // The joint search from a vector one step off lands every vector.
    MotionVector whole = {(int8_t)(c.dx - 1), (int8_t)c.dy, 0};
    MotionVector q[4] = {whole, whole, whole, whole};
    bbgd_search_5(p.ref.data(), p.cur.data(), 96, 96, 96, 32, 32, 16, 16, 2, &whole,
                  &q[0], &q[1], &q[2], &q[3]);
    EXPECT_EQ(whole.dx, c.dx);
    EXPECT_EQ(whole.dy, c.dy);
    EXPECT_EQ(whole.cost, 0);
    for (const MotionVector &m : q) {
      EXPECT_EQ(m.dx, c.dx);
      EXPECT_EQ(m.dy, c.dy);
    }
  }
}

TEST(BlockMatch, StartOffThePlaneIsNeverRead) {
  // A predicted block outside the plane starts at the sentinel, so the
  // first accepted neighbour wins; a centre far outside has no accepted
  // neighbour and keeps the sentinel.
  ShiftedPair p(64, 64, 0, 0);
  MotionVector g = {-2, 0, 0};
  bbgd_search(p.ref.data(), p.cur.data(), 64, 64, 64, 1, 8, 8, 8, 4, &g);
  EXPECT_GE(1 + g.dx, 0);
  EXPECT_LT(g.cost, ZEP_MV_FIRST_COST);
  MotionVector far = {100, 100, 0};
  full_search(p.ref.data(), p.cur.data(), 64, 64, 64, 8, 8, 8, 8, 2, &far);
  EXPECT_EQ(far.cost, ZEP_MV_FIRST_COST);
  EXPECT_EQ(far.dx, 100);
}

// ---- global shift ----

TEST(GlobalShift, PlantedShiftsAndSmallImages) {
  struct Case { int32_t w, h, dx, dy; };
  const Case cases[] = {{320, 240, 0, 0}, {320, 240, 5, 0}, {320, 240, -7, 3},
                        {320, 240, 12, -9}, {63, 200, 2, -3}, {200, 63, -1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.dx << "," << c.dy);
    // b(x, y) = a(x + dx, y + dy)
    ShiftedPair p(c.w, c.h, c.dx, c.dy);
    std::vector<uint8_t> scratch((size_t)zepGlobalShiftScratchSize(c.w, c.h));
    ZepShift s = {0, 0};
    EXPECT_EQ(zepGlobalShiftPyramid(p.ref.data(), p.cur.data(), c.w, c.h, c.w,
                                    scratch.data(), &s), 0);
    EXPECT_EQ(s.dx, c.dx);
    EXPECT_EQ(s.dy, c.dy);
  }
}

TEST(GlobalShift, FullSizeSearchIsRadiusThree) {
  // Below 64 pixels the level is searched at full size over +-3 only.
  ShiftedPair p(63, 200, 5, 0);
  std::vector<uint8_t> scratch((size_t)zepGlobalShiftScratchSize(63, 200));
  ZepShift s = {0, 0};
  zepGlobalShiftPyramid(p.ref.data(), p.cur.data(), 63, 200, 63, scratch.data(), &s);
  EXPECT_EQ(s.dx, 3);
}

TEST(GlobalShift, NoCandidateOrNoOverlapKeepsTheShift) {
  // Independent noise: every SAD is above the starting bound, so no
  // candidate wins and the shift stays where it started.
  const int32_t w = 63, h = 1200;
  std::mt19937 rng(1);
  std::vector<uint8_t> a((size_t)w * h), b((size_t)w * h);
  for (auto &v : a) v = (uint8_t)(rng() & 255);
  for (auto &v : b) v = (uint8_t)(rng() & 255);
  std::vector<uint8_t> scratch((size_t)zepGlobalShiftScratchSize(w, h));
  ZepShift s = {4, -2};
  zepGlobalShiftPyramid(a.data(), b.data(), w, h, w, scratch.data(), &s);
  EXPECT_EQ(s.dx, 2);
  EXPECT_EQ(s.dy, -1);
  // An overlap no larger than the window: nothing is read or searched.
  std::vector<uint8_t> t(8 * 8, 7), sc((size_t)zepGlobalShiftScratchSize(8, 8));
  ZepShift z = {0, 0};
  zepGlobalShiftPyramid(t.data(), t.data(), 8, 8, 8, sc.data(), &z);
  EXPECT_EQ(z.dx, 0);
  EXPECT_EQ(z.dy, 0);
}

// ---- motion estimation ----

TEST(MotionField, MediansAndPredictors) {
  const int32_t two[2] = {0, 5};
  EXPECT_EQ(vector_median_d2(two, two, 2), 0);
  const int32_t nine0[9] = {3, 3, 3, 3, 3, 3, 3, 3, 3};
  EXPECT_EQ(vector_median_d2(nine0, nine0, 9), -1);
  // Eight zeros and a centre of (20, 0): mean distance 2, centre kept.
  int32_t xs[9] = {0, 0, 0, 0, 20, 0, 0, 0, 0}, ys[9] = {0};
  EXPECT_EQ(vector_median_d2(xs, ys, 9), -1);
  // Scattered neighbours (mean distance above 7) are replaced.
  int32_t sx[9] = {-30, 0, 30, -30, 20, 30, -30, 0, 30}, sy[9] = {-30, -30, -30, 0, 0, 0, 30, 30, 30};
  EXPECT_EQ(vector_median_d2(sx, sy, 9), 4);  // (20, 0) is nearest to all
  sx[4] = 90;
  sy[4] = 90;
  EXPECT_EQ(vector_median_d2(sx, sy, 9), 5);  // (30, 0) ties (0, 30), first wins

  MotionVectorField f = mv_alloc(nullptr, 3, 3);
  ASSERT_NE(f, nullptr);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) f[r][c] = MotionVector{(int8_t)(c + 1), (int8_t)(-r), 10 * r + c};
  MotionVector o;
  get_mv_candidate_s3(0, 0, f, 3, 3, &o);
  EXPECT_EQ(o.dx, 0); EXPECT_EQ(o.cost, 0);
  get_mv_candidate_s3(2, 0, f, 3, 3, &o);
  EXPECT_EQ(o.dx, 2); EXPECT_EQ(o.cost, 1);
  get_mv_candidate_s3(2, 1, f, 3, 3, &o);  // left (2,-1) top (3,0) top-right 0
  EXPECT_EQ(o.dx, 2); EXPECT_EQ(o.dy, 0); EXPECT_EQ(o.cost, 2);
  get_mv_candidate_t3(1, 1, f, 3, 3, &o);  // co (2,-1), ll (1,-2), lr (3,-2)
  EXPECT_EQ(o.dx, 2); EXPECT_EQ(o.dy, -2); EXPECT_EQ(o.cost, 11);
  get_mv_candidate_t3(1, 0, f, 3, 3, &o);  // median dy -1 < 0 in row 0: co-located
  EXPECT_EQ(o.dx, 2); EXPECT_EQ(o.dy, 0);
  get_mv_candidate_t3(0, 2, f, 3, 3, &o);
  EXPECT_EQ(o.dx, 1); EXPECT_EQ(o.dy, -2);

  MotionVectorField d = mv_alloc(nullptr, 6, 5);
  ASSERT_NE(d, nullptr);
  motion_mv_interp(f, 3, 2, 2, 2, d, 6, 5);
  EXPECT_EQ(d[0][0].dx, 1); EXPECT_EQ(d[1][5].dx, 3); EXPECT_EQ(d[3][2].dy, -1);
  EXPECT_EQ(d[4][4].dx, 3); EXPECT_EQ(d[4][4].dy, -1);
  mv_free(nullptr, d);
  mv_free(nullptr, f);
  mv_free(nullptr, nullptr);
}

TEST(MotionField, OutlierIsSmoothedOnlyWhereNeighboursDisagree) {
  MotionVectorField s = mv_alloc(nullptr, 3, 3), d = mv_alloc(nullptr, 3, 3);
  ASSERT_TRUE(s && d);
  s[1][1].dx = 20;
  motion_mv_median(s, d, 3, 3);
  EXPECT_EQ(d[1][1].dx, 20);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) s[r][c] = MotionVector{(int8_t)(40 * (c - 1)), (int8_t)(40 * (r - 1)), 0};
  s[1][1] = MotionVector{90, 90, 5};
  d[1][1].cost = 77;
  motion_mv_median(s, d, 3, 3);
  EXPECT_EQ(d[1][1].dx, 40);  // (40, 0) ties (0, 40); the first wins
  EXPECT_EQ(d[1][1].dy, 0);
  EXPECT_EQ(d[1][1].cost, 77);
  mv_free(nullptr, s);
  mv_free(nullptr, d);
}

TEST(MotionEstimate, IdenticalFramesGiveZeroField) {
  ShiftedPair p(128, 96, 0, 0);
  MotionVectorField f = mv_alloc(nullptr, 16, 12);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(zepMotionEstimate(nullptr, p.ref.data(), p.ref.data(), 128, 96, 128, f, 16, 12), 0);
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 16; ++c) {
      EXPECT_EQ(f[r][c].dx, 0);
      EXPECT_EQ(f[r][c].dy, 0);
      EXPECT_EQ(f[r][c].cost, 0);
    }
  mv_free(nullptr, f);
}

TEST(MotionEstimate, PlantedTranslationWithinOnePixel) {
  struct Case { int32_t w, h, dx, dy; };
  for (const Case c : {Case{320, 240, 6, -3}, Case{320, 240, -11, 7}, Case{256, 160, 2, 2},
                       Case{320, 240, 13, -9}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    ShiftedPair p(c.w, c.h, c.dx, c.dy, 21);
    const int32_t cols = c.w / 8, rows = c.h / 8;
    MotionVectorField f = mv_alloc(nullptr, cols, rows);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(zepMotionEstimate(nullptr, p.ref.data(), p.cur.data(), c.w, c.h, c.w, f, cols, rows), 0);
    int32_t bad = 0, counted = 0;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t q = 0; q < cols; ++q) {
        // Blocks of a 16 x 16 block whose match leaves the reference
        // cannot be found (the joint search keeps the whole block inside).
        const int32_t rx = 16 * (q / 2) + c.dx, ry = 16 * (r / 2) + c.dy;
        if (rx < 0 || ry < 0 || rx + 16 > c.w || ry + 16 > c.h) continue;
        ++counted;
        if (abs(f[r][q].dx - c.dx) > 1 || abs(f[r][q].dy - c.dy) > 1) ++bad;
      }
    // A stray block at a border of the valid area is tolerated.
    EXPECT_LE(bad * 100, counted) << bad << " of " << counted;
    mv_free(nullptr, f);
  }
}

TEST(MotionEstimate, PaddingBlockSizesAndGridOutsideTheFrame) {
  // Width 8k + 4 gives k + 1 columns, the last a copy of the one before.
  ShiftedPair p(132, 100, 2, 1);
  MotionVectorField f = mv_alloc(nullptr, 17, 13);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(zepMotionEstimate(nullptr, p.ref.data(), p.cur.data(), 132, 100, 132, f, 17, 13), 0);
  for (int32_t r = 0; r < 13; ++r) {
    EXPECT_EQ(f[r][16].dx, f[r][15].dx);
    EXPECT_EQ(f[r][16].dy, f[r][15].dy);
  }
  EXPECT_EQ(memcmp(f[12], f[11], sizeof(MotionVector) * 17), 0);
  EXPECT_EQ(zepMotionEstimate(nullptr, p.ref.data(), p.cur.data(), 132, 100, 132, f, 18, 13), 2);
  mv_free(nullptr, f);

  // Block sizes other than 8 x 8 touch nothing.
  MotionPyramid a[3], b[3];
  ASSERT_EQ(AllocImagePyramid(nullptr, 132, 100, 132, 0, a, 3), 0);
  ASSERT_EQ(AllocImagePyramid(nullptr, 132, 100, 132, 0, b, 3), 0);
  MotionVectorField g = mv_alloc(nullptr, 16, 12), h = mv_alloc(nullptr, 16, 12);
  g[0][0].dx = 9;
  EXPECT_EQ(motion_estimation_multi_res(a, b, 3, 1, g, h, 16, 12, 16, 8), -1);
  EXPECT_EQ(g[0][0].dx, 9);
  FreeImagePyramid(nullptr, 0, a);
  FreeImagePyramid(nullptr, 0, b);
  mv_free(nullptr, g);
  mv_free(nullptr, h);

  // 110 x 62: the quarter level rounds up to 7 x 4 blocks of 16, more than
  // the frame (6 x 3) and the 13 x 7 field hold. A guard row after the
  // field must stay untouched.
  ShiftedPair q(110, 62, 1, 0);
  MotionVectorField e = mv_alloc(nullptr, 13, 8);
  ASSERT_NE(e, nullptr);
  for (int32_t c = 0; c < 13; ++c) e[7][c] = MotionVector{55, 55, 55};
  ASSERT_EQ(zepMotionEstimate(nullptr, q.ref.data(), q.cur.data(), 110, 62, 110, e, 13, 7), 0);
  for (int32_t c = 0; c < 13; ++c) {
    EXPECT_EQ(e[7][c].dx, 55);
    EXPECT_EQ(e[7][c].cost, 55);
  }
  mv_free(nullptr, e);
}

TEST(MotionEstimate, FailingAllocationsLeaveNothing) {
  ShiftedPair p(96, 64, 1, 1);
  MotionVectorField f = mv_alloc(nullptr, 12, 8);
  ASSERT_NE(f, nullptr);
  const int n = ForEachFailingAllocation([&] {
    const int32_t r = zepMotionEstimate(nullptr, p.ref.data(), p.cur.data(), 96, 64, 96, f, 12, 8);
    EXPECT_TRUE(r == 0 || r == 4) << r;
    return r == 0;
  });
  EXPECT_EQ(n, 5);
  mv_free(nullptr, f);
  EXPECT_GT(ForEachFailingAllocation([&] {
    MotionVectorField g = mv_alloc(nullptr, 4, 4);
    mv_free(nullptr, g);
    return g != nullptr;
  }), 0);
}

TEST(MotionFlow, MapsOfATranslatedFrame) {
  // A BGR24 frame pair 320 x 240 shifted by 2 pixels: at 640 pixels the
  // motion is 4 pixels, spread onto 4 x 4 cells clipped to the maps.
  const int32_t W = 320, H = 240;
  ShiftedPair p(W, H, 2, 0, 9);
  std::vector<uint8_t> a((size_t)W * H * 3), b((size_t)W * H * 3);
  for (size_t i = 0; i < (size_t)W * H; ++i) {
    memset(&a[3 * i], p.cur[i], 3);
    memset(&b[3 * i], p.ref[i], 3);
  }
  TORQOFFSCREEN fa = {KELM_PAF_RGB24_B8G8R8, W, H, {a.data()}, {3 * W}};
  TORQOFFSCREEN fb = {KELM_PAF_RGB24_B8G8R8, W, H, {b.data()}, {3 * W}};
  ImageRec *mx = nullptr, *my = nullptr;
  ASSERT_EQ(zepMotionFlow(nullptr, W, H, &fa, &fb, &mx, &my), 0);
  ASSERT_TRUE(mx && my);
  int32_t near = 0, total = 0;
  for (int32_t y = 20; y < 220; ++y)
    for (int32_t x = 20; x < 300; ++x) {
      ++total;
      const int32_t vx = ((int32_t *)mx->rowPtrs[y])[x], vy = ((int32_t *)my->rowPtrs[y])[x];
      if (abs(vx - 4) <= 1 && abs(vy) <= 1) ++near;
    }
  EXPECT_GT(near, total * 95 / 100);
  release_img(nullptr, &mx);
  release_img(nullptr, &my);
  const int n = ForEachFailingAllocation([&] {
    const int32_t r = zepMotionFlow(nullptr, W, H, &fa, &fb, nullptr, nullptr);
    return r == 0;
  });
  EXPECT_GT(n, 5);
  EXPECT_EQ(zepMotionFlow(nullptr, W, H, nullptr, &fb, nullptr, nullptr), 2);
}

}  // namespace
