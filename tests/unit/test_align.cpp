// Affine frame alignment: recovery of planted warps on a smooth random
// texture (evaluated analytically at both positions, so the pair carries no
// resampling error), the warp and smoothing kernels against closed forms,
// the estimator's edge cases, threads, allocation failures, a fixed bit
// pattern that 32-bit builds must reproduce, and OpenCV's findTransformECC
// as a second opinion.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "align.h"
#include "kelm.h"
#include "image/mthread.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

// Builds frame pairs from a texture defined at real coordinates and a known affine map, runs the
// estimators on them and measures how far the returned matrix puts template points from the
// planted ones. Texture supplies grey levels, makePair writes them into two Plane8 buffers, and
// the error helpers compare the matrix with the same Affine. The warp and smoothing kernels are
// called directly on 32-bit planes and checked pixel by pixel. Argument order matters in these
// calls: align_matrix, its half-size and its coarse-to-fine variant take the background first,
// while align_matrix_ecc takes the template first. The allocation tests drive shared hook
// counters, so an armed failure must be cleared before the next call.
struct Plane8 {
  int32_t w, h, stride;
  std::vector<uint8_t> px;
  Plane8(int32_t w_, int32_t h_, int32_t pad = 0)
      : w(w_), h(h_), stride(w_ + pad), px((size_t)(w_ + pad) * h_, 0xA5) {}
  uint8_t &at(int32_t x, int32_t y) { return px[(size_t)y * stride + x]; }
  const uint8_t *data() const { return px.data(); }
};

// Smooth random texture: a sum of plane waves with periods of minPeriod to
// minPeriod + 33 px.
struct Texture {
  // One plane wave: u and v are the angular frequency split along x and y, in radians per pixel,
  // so the period holds along the wave's own direction whatever that is.
  struct Wave { double u, v, phase, amp; };
  std::vector<Wave> waves;
  explicit Texture(uint32_t seed, double minPeriod = 7.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (int k = 0; k < 24; ++k) {
      const double period = minPeriod + 33.0 * uni(rng);
      const double dir = 2.0 * M_PI * uni(rng);
      const double f = 2.0 * M_PI / period;
      // Braced initialisers are evaluated left to right, so the phase is drawn before the
      // amplitude. Reordering any of these draws changes the texture that a seed stands for, and
      // with it the input of the tolerance tests.
      waves.push_back({f * cos(dir), f * sin(dir), 2.0 * M_PI * uni(rng), 9.0 + 6.0 * uni(rng)});
    }
  }
  // Defined for any real position, including ones outside the frame, so a shifted pair has real
  // content right up to its edges. 24 waves of up to 15 levels could reach 128 + 360, hence the
  // clamp before the cast: converting an out-of-range double to uint8_t is undefined.
  uint8_t at(double x, double y) const {
    double v = 128.0;
    for (const Wave &w : waves) v += w.amp * sin(w.u * x + w.v * y + w.phase);
    return (uint8_t)std::min(255.0, std::max(0.0, floor(v + 0.5)));
  }
};

// Affine map of the convention under test: foreground (template) position q
// lies at background position A*q.
struct Affine {
  double a, b, c, d, e, f;
  // Scales about (cx, cy) and then shifts, so dx and dy are the displacement of that centre and
  // not the matrix's translation terms. With s = 0.995, cx = 159.5 and dx = 1.5, c is 0.7975 + 1.5
  // = 2.2975, and X(159.5) is 158.7025 + 2.2975 = 161, which is the centre plus 1.5.
  static Affine scaleShift(double s, double dx, double dy, double cx, double cy) {
    return {s, 0.0, cx * (1.0 - s) + dx, 0.0, s, cy * (1.0 - s) + dy};
  }
  double X(double x, double y) const { return a * x + b * y + c; }
  double Y(double x, double y) const { return d * x + e * y + f; }
  // Inverts the 2 x 2 part, then sends the translation through it with the sign flipped: a pure
  // shift of c = 2 becomes c = -2. The determinant must not be zero, which holds for the
  // near-identity maps used here.
  Affine inverse() const {
    const double det = a * e - b * d;
    const double ia = e / det, ib = -b / det, id = -d / det, ie = a / det;
    return {ia, ib, -(ia * c + ib * f), id, ie, -(id * c + ie * f)};
  }
};

// A template (fg) and the frame it is searched in (bg), both with the same size and stride.
struct Pair {
  Plane8 fg, bg;
};

// fg(q) = tex(q); bg(p) = tex(A^-1 p), so bg(A q) = fg(q).
Pair makePair(const Texture &tex, int32_t w, int32_t h, const Affine &A, int32_t pad = 0) {
  Pair p{Plane8(w, h, pad), Plane8(w, h, pad)};
  // The loop runs over background pixels, so each one needs the template position it came from,
  // which is the inverse map. For a shift of +2, bg(x) is tex(x - 2), so the content of fg(x)
  // appears at bg(x + 2).
  const Affine inv = A.inverse();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Only the w visible columns are written. Padding keeps the constructor's 0xA5, so code that
      // took the width for the stride would read rows that slide out of step.
      p.fg.at(x, y) = tex.at(x, y);
      p.bg.at(x, y) = tex.at(inv.X(x, y), inv.Y(x, y));
    }
  return p;
}

// Largest distance between where the estimate and the truth put the
// template's corners and centre.
double maxPositionError(const float *m, const Affine &A, int32_t w, int32_t h) {
  // The difference of two affine maps is itself affine, so its length is greatest at a corner of
  // the rectangle. Checking corners therefore bounds the error for every pixel of the template.
  const double pts[5][2] = {{0, 0}, {w - 1.0, 0}, {0, h - 1.0}, {w - 1.0, h - 1.0},
                            {(w - 1) / 2.0, (h - 1) / 2.0}};
  double worst = 0.0;
  for (const auto &q : pts) {
    const double ex = m[0] * q[0] + m[1] * q[1] + m[2] - A.X(q[0], q[1]);
    const double ey = m[3] * q[0] + m[4] * q[1] + m[5] - A.Y(q[0], q[1]);
    worst = std::max(worst, sqrt(ex * ex + ey * ey));
  }
  return worst;
}

// Isolates the shift: a scale error about the frame centre cancels here but grows toward the
// corners, where maxPositionError sees it. That is why expectRecovered can hold this value to a
// tighter limit.
double centreError(const float *m, const Affine &A, int32_t w, int32_t h) {
  const double x = (w - 1) / 2.0, y = (h - 1) / 2.0;
  const double ex = m[0] * x + m[1] * y + m[2] - A.X(x, y);
  const double ey = m[3] * x + m[4] * y + m[5] - A.Y(x, y);
  return sqrt(ex * ex + ey * ey);
}

// Row-major 3 x 3, the layout of all the matrices here: m[2] and m[5] hold the translation, and
// m[6] to m[8] the constant last row.
void identity(float *m) {
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  memcpy(m, id, sizeof id);
}

// ---------------------------------------------------------------------------
// Recovery of planted warps.

struct WarpCase {
  // Scale and centre displacement of one planted map; the name appears only in failure messages.
  const char *name;
  double s, dx, dy;
};

const WarpCase kWarpCases[] = {
    {"identical frames", 1.000, 0.0, 0.0},
    {"shift right 2 px gives m2 = +2", 1.000, 2.0, 0.0},
    {"reduce 0.5 %, shift 1.5/-1", 0.995, 1.5, -1.0},
    {"reduce 1 %, shift 0/+2", 0.990, 0.0, 2.0},
    {"magnify 0.3 %, shift -2/+0.5", 1.003, -2.0, 0.5},
    {"magnify 0.7 %, shift +0.75/+1.25", 1.007, 0.75, 1.25},
};

// Tolerances: scale terms within 0.001, cross terms within 0.001, the
// template centre placed within 0.1 px and its corners within 0.25 px.
void expectRecovered(const float *m, const WarpCase &c, const Affine &A, int32_t w, int32_t h) {
  // The translations m[2] and m[5] are not compared directly, because they belong to the top-left
  // corner and absorb any scale error: 0.001 of scale about x = 159.5 moves m[2] by about 0.16 px.
  // The position checks below cover them instead.
  EXPECT_NEAR(m[0], c.s, 1e-3) << c.name;
  EXPECT_NEAR(m[4], c.s, 1e-3) << c.name;
  EXPECT_NEAR(m[1], 0.0, 1e-3) << c.name;
  EXPECT_NEAR(m[3], 0.0, 1e-3) << c.name;
  EXPECT_LT(centreError(m, A, w, h), 0.1) << c.name;
  EXPECT_LT(maxPositionError(m, A, w, h), 0.25) << c.name;
  // Exact comparison, since an affine estimate has no reason to touch the last row with
  // arithmetic.
  EXPECT_EQ(m[6], 0.0f);
  EXPECT_EQ(m[7], 0.0f);
  EXPECT_EQ(m[8], 1.0f);
}

TEST(AlignMatrix, RecoversPlantedScaleAndShift) {
  const int32_t w = 320, h = 240;
  const Texture tex(7);
  for (const WarpCase &c : kWarpCases) {
    const Affine A = Affine::scaleShift(c.s, c.dx, c.dy, (w - 1) / 2.0, (h - 1) / 2.0);
    const Pair p = makePair(tex, w, h, A, /*pad=*/4);  // rows wider than the image

    // Passed in uninitialised on purpose of the interface: align_matrix sets its own start, so the
    // caller's values must have no influence. The coarse-to-fine call below is used the same way.
    float m[9];
    ASSERT_EQ(align_matrix(nullptr, p.bg.data(), p.fg.data(), w, h, p.bg.stride, m), 0)
        << c.name;
    expectRecovered(m, c, A, w, h);

    float mhh[9];
    ASSERT_EQ(align_matrix_hh(nullptr, p.bg.data(), p.fg.data(), w, h, p.bg.stride, mhh), 0)
        << c.name << " (coarse to fine)";
    expectRecovered(mhh, c, A, w, h);
  }
}

// Identical frames drift by a few hundredths of a pixel: once the matrix
// leaves whole pixels, the 7-bit warp floors every sample (about -0.5 level
// on the warped gradients), and nothing masks the zero border.
TEST(AlignMatrix, IdenticalFramesReadAsNoScaleChange) {
  const int32_t w = 320, h = 240;
  const Texture tex(11);
  // With scale 1 and no shift the planted map is the identity, and the calls below pass the fg
  // plane as both background and template.
  const Pair p = makePair(tex, w, h, Affine::scaleShift(1.0, 0.0, 0.0, 0, 0));
  float m[9];
  for (float &v : m) v = 7.0f;  // reset to the identity on entry
  ASSERT_EQ(align_matrix(nullptr, p.fg.data(), p.fg.data(), w, h, w, m), 0);
  EXPECT_NEAR(m[0], 1.0, 1e-3);
  EXPECT_NEAR(m[4], 1.0, 1e-3);
  EXPECT_NEAR(m[1], 0.0, 1e-3);
  EXPECT_NEAR(m[3], 0.0, 1e-3);
  EXPECT_EQ(m[6], 0.0f);
  EXPECT_EQ(m[7], 0.0f);
  EXPECT_EQ(m[8], 1.0f);
  const Affine none = Affine::scaleShift(1.0, 0, 0, 0, 0);
  EXPECT_LT(centreError(m, none, w, h), 0.1);
  EXPECT_LT(maxPositionError(m, none, w, h), 0.15);
  // The analysis reads (1 - m0) + (1 - m4) below 0.008 as "no scale change".
  EXPECT_LT((1.0f - m[0]) + (1.0f - m[4]), 0.008f);
}

// Two seeds give two textures with nothing in common, so no affine map relates them. The estimator
// must report ALIGN_POOR through its return code, because the matrix alone would not tell the
// caller that the match failed.
TEST(AlignMatrix, UnrelatedFramesArePoor) {
  const int32_t w = 160, h = 120;
  const Pair a = makePair(Texture(1), w, h, Affine::scaleShift(1, 0, 0, 0, 0));
  const Pair b = makePair(Texture(2), w, h, Affine::scaleShift(1, 0, 0, 0, 0));
  float m[9];
  EXPECT_EQ(align_matrix(nullptr, b.fg.data(), a.fg.data(), w, h, w, m), ALIGN_POOR);
}

// ---------------------------------------------------------------------------
// Estimator edge cases and argument checks.

// A pair on which the step's scale lambda reaches about 1e5.
const uint8_t kNoiseA[42] = {26,  240, 182, 134, 141, 216, 135, 23,  121, 17,  35,  216, 142, 225,
                             153, 227, 201, 217, 145, 184, 33,  93,  97,  215, 105, 9,   20,  142,
                             97,  253, 59,  41,  114, 167, 206, 96,  171, 223, 180, 62,  2,   253};
// Both arrays hold 42 bytes, a 7 x 6 frame whose stride equals its width. The edge case below
// passes kNoiseA as the template and this one as the image.
const uint8_t kNoiseB[42] = {246, 222, 239, 221, 66,  95,  184, 146, 76,  242, 38,  25,  9,   210,
                             181, 230, 148, 1,   125, 57,  80,  240, 254, 153, 52,  114, 104, 148,
                             24,  234, 132, 1,   72,  236, 240, 11,  185, 88,  153, 155, 74,  35};

// Table of calls to align_matrix_ecc, which continues from the caller's matrix instead of
// resetting it. Each row names the expected code and whether the start must come back bit for bit.
// The argument checks of the other entry points follow the loop.
TEST(AlignMatrixEcc, EdgeCases) {
  const int32_t w = 64, h = 48;
  const Pair tp = makePair(Texture(3), w, h, Affine::scaleShift(1.0, 0.5, 0, 0, 0));
  Plane8 flat(w, h);
  std::fill(flat.px.begin(), flat.px.end(), 90);
  const uint8_t *T = tp.fg.data(), *I = tp.bg.data();
  struct Case {
    const char *name;
    const uint8_t *tmpl, *img;
    int32_t w, h, stride, iters;
    float tol;
    MRESULT expect;
    bool matrixUnchanged;
    bool fromIdentity;  // else from a quarter-pixel shift, which must survive
  } cases[] = {
      {"0 iterations: the loop does not run, rho 0 is poor", T, I, w, h, w, 0, 0.01f, ALIGN_POOR, true, false},
      {"negative iterations", T, I, w, h, w, -3, 0.01f, ALIGN_POOR, true, false},
      {"NaN tolerance runs no iteration", T, I, w, h, w, 30, NAN, ALIGN_POOR, true, false},
      {"flat template: c = b = 0 stops at once", flat.data(), I, w, h, w, 30, 0.01f, ALIGN_STOPPED, true, false},
      {"flat image", T, flat.data(), w, h, w, 30, 0.01f, ALIGN_POOR, false, false},
      {"noise 7 x 6: lambda near 1e5 would overflow L * T, no step is taken",
       kNoiseA, kNoiseB, 7, 6, 7, 30, 0.01f, ALIGN_POOR, true, true},
      {"textured pair converges", T, I, w, h, w, 30, 0.01f, ALIGN_OK, false, false},
      {"null template", nullptr, I, w, h, w, 30, 0.01f, ALIGN_BAD_ARGUMENT, true, false},
      {"null image", T, nullptr, w, h, w, 30, 0.01f, ALIGN_BAD_ARGUMENT, true, false},
      {"zero width", T, I, 0, h, w, 30, 0.01f, ALIGN_BAD_ARGUMENT, true, false},
      {"zero height", T, I, w, 0, w, 30, 0.01f, ALIGN_BAD_ARGUMENT, true, false},
      {"width 4: no source for the smoothing's borders", T, I, 4, h, w, 30, 0.01f, ALIGN_BAD_ARGUMENT, true, false},
      {"height 4", T, I, w, 4, w, 30, 0.01f, ALIGN_BAD_ARGUMENT, true, false},
      {"stride below width", T, I, w, h, w - 1, 30, 0.01f, ALIGN_BAD_ARGUMENT, true, false},
  };
  for (const Case &c : cases) {
    // The 0.25 px start tells an untouched matrix from one that was reset to the identity; with an
    // identity start both would look alike.
    float m[9] = {1.0f, 0.0f, 0.25f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    if (c.fromIdentity) identity(m);
    float before[9];
    memcpy(before, m, sizeof m);
    EXPECT_EQ(align_matrix_ecc(nullptr, c.tmpl, c.img, c.w, c.h, c.stride, m, c.iters, c.tol),
              c.expect)
        << c.name;
    // Cleared for rows where a step may legitimately be taken, such as the flat image, whose code
    // is poor but whose matrix may have moved.
    if (c.matrixUnchanged) {
      EXPECT_EQ(memcmp(m, before, sizeof m), 0) << c.name;
    }
    // Holds for failing rows too: whatever the return code, the caller must not find NaN or
    // infinity in the matrix.
    for (float v : m) EXPECT_TRUE(std::isfinite(v)) << c.name;
  }
  float m[9];
  EXPECT_EQ(align_matrix_ecc(nullptr, T, I, w, h, w, nullptr, 30, 0.01f), ALIGN_BAD_ARGUMENT);
  EXPECT_EQ(align_matrix(nullptr, I, T, w, h, w, nullptr), ALIGN_BAD_ARGUMENT);
  EXPECT_EQ(align_matrix_half(nullptr, I, T, 9, 9, 9, m), ALIGN_BAD_ARGUMENT);  // half is 4 x 4
  EXPECT_EQ(align_matrix_hh(nullptr, I, T, w, h, w - 1, m), ALIGN_BAD_ARGUMENT);
  // Sides above the limit are refused before anything is allocated.
  std::vector<uint8_t> wide((size_t)(ALIGN_MAX_SIDE + 1) * 5, 0);
  // Read after the vector is built, so only the refused call could raise the count. Equality
  // afterwards shows that the side limit is tested ahead of the first allocation.
  const long allocs = vantrel_hook_alloc_count(VANTREL_HOOK_ANY);
  EXPECT_EQ(align_matrix(nullptr, wide.data(), wide.data(), ALIGN_MAX_SIDE + 1, 5,
                         ALIGN_MAX_SIDE + 1, m),
            ALIGN_BAD_ARGUMENT);
  EXPECT_EQ(vantrel_hook_alloc_count(VANTREL_HOOK_ANY), allocs);
}

// Compares align_matrix_half with align_matrix_ecc run on planes decimated by hand. For 201 x 151
// the half size is 100 x 75.
TEST(AlignMatrixHalf, DropsOddLastColumnAndRowAndKeepsTheStart) {
  const int32_t w = 201, h = 151;
  const Affine A = Affine::scaleShift(0.996, 1.0, -0.5, 100, 75);
  Pair p = makePair(Texture(5), w, h, A);
  float start[9] = {1.0f, 0.0f, 0.3f, 0.0f, 1.0f, -0.2f, 0.0f, 0.0f, 1.0f};
  float m1[9], m2[9], m3[9];
  memcpy(m1, start, sizeof start);
  // Convergence is not required here. The point is that both routes give the same bits, so any
  // result is usable except a refusal, which would leave the start in place.
  ASSERT_NE(align_matrix_half(nullptr, p.bg.data(), p.fg.data(), w, h, w, m1), ALIGN_BAD_ARGUMENT);

  // The same estimate on hand-made decimated copies, from the same start.
  Plane8 hb(w / 2, h / 2), hf(w / 2, h / 2);
  for (int32_t r = 0; r < h / 2; ++r)
    for (int32_t c = 0; c < w / 2; ++c) {
      // Plain decimation with no averaging: column c comes from column 2c. The last one read is 2
      // * 99 = 198 and the last row is 2 * 74 = 148, so column 200 and row 150 never enter.
      hb.at(c, r) = p.bg.at(2 * c, 2 * r);
      hf.at(c, r) = p.fg.at(2 * c, 2 * r);
    }
  memcpy(m2, start, sizeof start);
  // Five iterations and a tolerance of 0.001 must match what align_matrix_half uses, or the bits
  // differ. The same start goes in unscaled and the results are compared directly, so both
  // matrices are in half-size pixels.
  align_matrix_ecc(nullptr, hf.data(), hb.data(), w / 2, h / 2, w / 2, m2, 5, 0.001f);
  EXPECT_EQ(memcmp(m1, m2, sizeof m1), 0);

  // Garbage in the last column and row changes nothing.
  for (int32_t y = 0; y < h; ++y) p.bg.at(w - 1, y) = p.fg.at(w - 1, y) = (uint8_t)(y * 37);
  for (int32_t x = 0; x < w; ++x) p.bg.at(x, h - 1) = p.fg.at(x, h - 1) = (uint8_t)(x * 53);
  memcpy(m3, start, sizeof start);
  align_matrix_half(nullptr, p.bg.data(), p.fg.data(), w, h, w, m3);
  EXPECT_EQ(memcmp(m1, m3, sizeof m1), 0);
  // It continued from the given start (not from the identity).
  float fromId[9];
  // Without this check the comparisons above would also pass if the start were ignored. A run from
  // the identity has to end on different bits.
  identity(fromId);
  align_matrix_half(nullptr, p.bg.data(), p.fg.data(), w, h, w, fromId);
  EXPECT_NE(memcmp(m1, fromId, sizeof m1), 0);
}

// ---------------------------------------------------------------------------
// Warp kernel.

std::vector<int32_t> randomPlane(int32_t w, int32_t h, uint32_t seed, int32_t lo, int32_t hi) {
  // Both bounds are inclusive, as uniform_int_distribution defines them, and the plane has no
  // padding, as the 32-bit kernels expect.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(lo, hi);
  std::vector<int32_t> v((size_t)w * h);
  for (int32_t &x : v) x = d(rng);
  return v;
}

// Rounds toward minus infinity, as an arithmetic right shift does, where C++ division rounds
// toward zero. For a = -7 and b = 2 the adjusted remainder is 1, so the result is (-7 - 1) / 2 =
// -4 and not -3. The divisor must be positive.
int32_t floorDiv(int64_t a, int64_t b) { return (int32_t)((a - (((a % b) + b) % b)) / b); }

TEST(AlignWarpAffine, ClosedFormCases) {
  const int32_t w = 13, h = 9;
  const std::vector<int32_t> s = randomPlane(w, h, 9, -300, 300);  // negatives: floor rounding
  // Has no bounds check, so an expectation must test that the position is inside before it calls
  // this. Returning 64 bits keeps the weighted sums out of int32_t range trouble.
  auto S = [&](int32_t x, int32_t y) { return (int64_t)s[(size_t)y * w + x]; };
  // A sample counts only when its truncated position lies strictly between the first and last
  // column and row. That leaves the neighbours at x + 1 and y + 1 inside the plane, so
  // interpolation can read them unchecked.
  auto inner = [&](int32_t x, int32_t y) { return x > 0 && y > 0 && x < w - 1 && y < h - 1; };
  using Expect = std::function<int32_t(int32_t, int32_t)>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char *name;
    float m[9];
    Expect expect;
  } cases[] = {
      {"identity: the source with a zero border",
       {1, 0, 0, 0, 1, 0, 0, 0, 1},
       [&](int32_t x, int32_t y) { return inner(x, y) ? (int32_t)S(x, y) : 0; }},
      {"one pixel right: column 0 is valid, columns w-2 and w-1 are not",
       {1, 0, 1, 0, 1, 0, 0, 0, 1},
       [&](int32_t x, int32_t y) {
         // The test applies to the source position x + 1, not to x. With w = 13 it accepts x from
         // 0 to 10.
         return (x + 1 > 0 && x + 1 < w - 1 && y > 0 && y < h - 1) ? (int32_t)S(x + 1, y) : 0;
       }},
      {"half pixel: fx = 64, the neighbours' mean floored",
       {1, 0, 0.5f, 0, 1, 0, 0, 0, 1},
       [&](int32_t x, int32_t y) {
         return inner(x, y) ? floorDiv(S(x, y) + S(x + 1, y), 2) : 0;
       }},
      {"half pixel both ways: the mean of four floored",
       {1, 0, 0.5f, 0, 1, 0.5f, 0, 0, 1},
       [&](int32_t x, int32_t y) {
         return inner(x, y) ? floorDiv(S(x, y) + S(x + 1, y) + S(x, y + 1) + S(x + 1, y + 1), 4) : 0;
       }},
      {"minus half pixel: xs = 0.5 truncates to 0 and is outside",
       {1, 0, -0.5f, 0, 1, 0, 0, 0, 1},
       [&](int32_t x, int32_t y) {
         // At x = 1 the source is 0.5, which truncates to 0 and is rejected; at x = 2 it is 1.5,
         // which blends columns 1 and 2. The last column is valid here, since 11.5 truncates to
         // 11, below w - 1 = 12.
         return (x >= 2 && y > 0 && y < h - 1) ? floorDiv(S(x - 1, y) + S(x, y), 2) : 0;
       }},
      {"quarter pixel down: fy = 32",
       {1, 0, 0, 0, 1, 0.25f, 0, 0, 1},
       [&](int32_t x, int32_t y) {
         // Weights are in 1/128 steps: 0.25 * 128 = 32 for the row below and 128 - 32 = 96 for
         // this one.
         return inner(x, y) ? floorDiv(96 * S(x, y) + 32 * S(x, y + 1), 128) : 0;
       }},
      {"transpose: xs = y, ys = x",
       {0, 1, 0, 1, 0, 0, 0, 0, 1},
       [&](int32_t x, int32_t y) {
         // The source column is y and the source row is x, so the limits swap: x must stay below h
         // - 1 = 8, and the columns from 8 on are zero.
         return (y > 0 && y < w - 1 && x > 0 && x < h - 1) ? (int32_t)S(y, x) : 0;
       }},
      {"NaN matrix: nothing is inside", {nan, 0, 0, 0, 1, 0, 0, 0, 1},
       [](int32_t, int32_t) { return 0; }},
      {"huge translation: nothing is inside", {1, 0, 3e9f, 0, 1, -3e9f, 0, 0, 1},
       [](int32_t, int32_t) { return 0; }},
  };
  for (const Case &c : cases) {
    // Prefilled with a value no expectation yields, so a pixel the kernel skips shows up as a
    // mismatch. The border zeros have to be written, not assumed.
    std::vector<int32_t> d((size_t)w * h, 0x7777);
    align_warp_affine(s.data(), d.data(), w, h, c.m);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(d[(size_t)y * w + x], c.expect(x, y)) << c.name << " at " << x << "," << y;
  }
}

TEST(AlignWarpAffine, TinyPlanesAreAllBorder) {
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // For a side of 1 or 2 no position satisfies 0 < x < n - 1, so the whole output must be zero,
  // overwriting the 5s.
  for (int32_t n : {1, 2}) {
    std::vector<int32_t> s((size_t)n * n, 99), d((size_t)n * n, 5);
    align_warp_affine(s.data(), d.data(), n, n, id);
    for (int32_t v : d) EXPECT_EQ(v, 0) << n;
  }
  align_warp_affine(nullptr, nullptr, 0, 0, id);  // no effect, no crash
}

TEST(AlignWarpAffine, ThreadedWarpsEqualTheSequentialOnes) {
  const int32_t w = 320, h = 240;
  const float m[9] = {0.993f, 0.004f, 1.7f, -0.006f, 1.002f, -2.3f, 0, 0, 1};
  std::vector<std::vector<int32_t>> src, seq, thr;
  for (uint32_t i = 0; i < 3; ++i) {
    src.push_back(randomPlane(w, h, 100 + i, -128, 255));
    seq.emplace_back((size_t)w * h);
    thr.emplace_back((size_t)w * h, -1);
    align_warp_affine(src[i].data(), seq[i].data(), w, h, m);
  }
  // Each thread gets a pointer into this array, and the jobs share the matrix m read-only. Both
  // live on this stack frame, so all threads must be joined before it ends and before the outputs
  // are compared.
  AlignWarpJob jobs[3];
  ThreadHandle th[3];
  for (int i = 0; i < 3; ++i) {
    jobs[i] = AlignWarpJob{src[i].data(), thr[i].data(), w, h, m};
    th[i] = sorvanti_MThreadCreateOrRun(MThreadProc_WarpTouch, &jobs[i]);
  }
  for (ThreadHandle &t : th) MThreadJoinExit(&t);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(thr[i], seq[i]) << "plane " << i;
  EXPECT_EQ(MThreadProc_WarpTouch(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Smoothing kernel.

TEST(AlignSmoothBinomial5, ImpulseConstantAndBorders) {
  // The taps sum to 16, so the two passes together weigh 256, which the final shift by 8 divides
  // out. An impulse of 256 therefore leaves the bare products, 6 * 6 = 36 at its centre.
  const int32_t b[5] = {1, 4, 6, 4, 1};
  const int32_t w = 11, h = 9;
  // An impulse of 256 in the interior gives the outer product of the taps.
  std::vector<int32_t> s((size_t)w * h, 0), d((size_t)w * h, -1);
  s[4 * w + 5] = 256;
  ASSERT_EQ(align_smooth_binomial5(nullptr, s.data(), d.data(), w, h), 0);
  for (int32_t y = 2; y < h - 2; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t tx = std::min(std::max(x, 2), w - 3);  // horizontal border copies
      const int32_t dx = tx - 5, dy = y - 4;
      const int32_t want = (abs(dx) <= 2 && abs(dy) <= 2) ? b[dx + 2] * b[dy + 2] : 0;
      EXPECT_EQ(d[(size_t)y * w + x], want) << x << "," << y;
    }
  // Rows 0 and 1 repeat row 2, and the last two rows repeat row h - 3, because the vertical taps
  // reach two rows each way.
  for (int32_t x = 0; x < w; ++x) {
    EXPECT_EQ(d[x], d[2 * w + x]);
    EXPECT_EQ(d[w + x], d[2 * w + x]);
    EXPECT_EQ(d[(h - 2) * w + x], d[(h - 3) * w + x]);
    EXPECT_EQ(d[(h - 1) * w + x], d[(h - 3) * w + x]);
  }

  // Rounding: 16 * 16 = 256 times the value, + 128, >> 8. A constant stays.
  std::vector<int32_t> c((size_t)w * h, 77);
  // Source and destination are the same buffer, which the kernel allows.
  ASSERT_EQ(align_smooth_binomial5(nullptr, c.data(), c.data(), w, h), 0);
  for (int32_t v : c) EXPECT_EQ(v, 77);
  // Half of 1/256 rounds up, negatives shift toward minus infinity.
  std::vector<int32_t> one((size_t)w * h, 0), out((size_t)w * h);
  one[4 * w + 5] = 1;  // centre weight 36/256 -> 0, (36 + 128) >> 8 = 0
  one[4 * w + 6] = -4;
  align_smooth_binomial5(nullptr, one.data(), out.data(), w, h);
  // The centre weight is 6 * 6 = 36 and that of a horizontal neighbour is 4 * 6 = 24. Here the sum
  // is -144 + 24 + 128 = 8, which shifts to 0.
  EXPECT_EQ(out[4 * w + 6], (36 * -4 + 24 * 1 + 128) >> 8);
  EXPECT_EQ(out[4 * w + 5], (36 * 1 + 24 * -4 + 128) >> 8);
}

TEST(AlignSmoothBinomial5, InPlaceEqualsOutOfPlaceAndStaysIn8Bits) {
  const int32_t w = 37, h = 23;
  std::vector<int32_t> s = randomPlane(w, h, 4, 0, 255), d((size_t)w * h);
  ASSERT_EQ(align_smooth_binomial5(nullptr, s.data(), d.data(), w, h), 0);
  // The weights are non-negative and sum to 256, so the largest result is (256 * 255 + 128) >> 8 =
  // 255 and rounding cannot push it out of byte range.
  for (int32_t v : d) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 255);
  }
  // Must come after the out-of-place call, since it overwrites the source that d was computed
  // from.
  ASSERT_EQ(align_smooth_binomial5(nullptr, s.data(), s.data(), w, h), 0);
  EXPECT_EQ(s, d);
  EXPECT_EQ(align_smooth_binomial5(nullptr, s.data(), d.data(), 4, h), 2);
  EXPECT_EQ(align_smooth_binomial5(nullptr, s.data(), d.data(), w, 0), 2);
  EXPECT_EQ(align_smooth_binomial5(nullptr, nullptr, d.data(), w, h), 2);
}

// ---------------------------------------------------------------------------
// Memory: everything comes from the handle and is freed on every road.

struct Manager {
  // Declared before h because members are initialised in this order and the manager is created
  // inside this memory. The destructor body destroys the handle first, and the vector is released
  // after it.
  std::vector<uint8_t> block;
  MHandle h;
  explicit Manager(size_t bytes) : block(bytes), h(MMemMgrCreate(block.data(), (MLong)bytes)) {}
  ~Manager() { MMemMgrDestroy(h); }
};

TEST(AlignMemory, WorkingImagesComeFromTheHandle) {
  const int32_t w = 320, h = 240;
  const Pair p = makePair(Texture(8), w, h, Affine::scaleShift(0.995, 1, 1, 160, 120));
  Manager mgr(16 << 20);
  ASSERT_NE(mgr.h, nullptr);
  // The peak is measured from here, so only the align_matrix call contributes to it.
  vantrel_hook_mgr_reset_peak(mgr.h);
  // A null handle selects the plain heap's counter. It must not move during the call, which shows
  // that no working image bypassed the manager.
  const long heapAllocs = vantrel_hook_alloc_count(nullptr);
  float m[9];
  EXPECT_EQ(align_matrix(mgr.h, p.bg.data(), p.fg.data(), w, h, w, m), 0);
  EXPECT_EQ(vantrel_hook_alloc_count(nullptr), heapAllocs);
  EXPECT_EQ(vantrel_hook_mgr_live(mgr.h), 0);
  // 14 planes plus the smoothing's temporary, 4 bytes a pixel.
  const size_t plane = (size_t)w * h * 4;
  // One plane is 320 * 240 * 4 = 307200 bytes, so the peak has to lie between 4300800 and 4612096.
  // The upper limit leaves 4096 bytes for bookkeeping.
  EXPECT_GE(vantrel_hook_mgr_peak(mgr.h), 14 * plane);
  EXPECT_LE(vantrel_hook_mgr_peak(mgr.h), 15 * plane + 4096);
}

TEST(AlignMemory, FailingEachAllocationReportsItAndLeaksNothing) {
  const int32_t w = 160, h = 120;
  // Long periods so that the half-size estimate succeeds too.
  const Pair p = makePair(Texture(6, 16.0), w, h, Affine::scaleShift(0.995, 1, 0.5, 80, 60));
  Manager mgr(8 << 20);
  ASSERT_NE(mgr.h, nullptr);
  const float start[9] = {1.0f, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const float ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<int32_t> sm((size_t)w * h, 3), smOut((size_t)w * h, -9);

  // Wraps entry points with different argument orders behind one signature. The expected matrix
  // after a failure differs: align_matrix has already reset it to the identity, while the other
  // two checked calls must return the caller's start.
  struct Call {
    const char *name;
    std::function<MRESULT(MHandle, float *)> run;
    MRESULT failCode;
    const float *matrixOnFailure;  // null: not checked
  } calls[] = {
      {"align_matrix_ecc",
       [&](MHandle hm, float *m) {
         return align_matrix_ecc(hm, p.fg.data(), p.bg.data(), w, h, w, m, 30, 0.01f);
       },
       ALIGN_POOR, start},
      {"align_matrix",
       [&](MHandle hm, float *m) { return align_matrix(hm, p.bg.data(), p.fg.data(), w, h, w, m); },
       ALIGN_POOR, ident},
      {"align_matrix_half",
       [&](MHandle hm, float *m) {
         return align_matrix_half(hm, p.bg.data(), p.fg.data(), w, h, w, m);
       },
       ALIGN_POOR, start},
      // A failure in the coarse stage is reported too, though its result
      // code is otherwise not used.
      {"align_matrix_hh",
       [&](MHandle hm, float *m) { return align_matrix_hh(hm, p.bg.data(), p.fg.data(), w, h, w, m); },
       ALIGN_POOR, nullptr},
      {"align_smooth_binomial5",
       [&](MHandle hm, float *) { return align_smooth_binomial5(hm, sm.data(), smOut.data(), w, h); },
       KELM_ERR_NO_MEMORY, nullptr},
  };
  for (const Call &c : calls) {
    for (MHandle hm : {mgr.h, (MHandle) nullptr}) {
      const long heapLive = vantrel_hook_heap_live();
      float m[9];
      memcpy(m, start, sizeof m);
      const long before = vantrel_hook_alloc_count(VANTREL_HOOK_ANY);
      // A first run with no failure armed counts the allocations. It has to succeed, because a run
      // that stopped early would count too few and leave later allocations untested.
      ASSERT_EQ(c.run(hm, m), 0) << c.name;
      const long allocations = vantrel_hook_alloc_count(VANTREL_HOOK_ANY) - before;
      ASSERT_GT(allocations, 0) << c.name;
      for (long n = 1; n <= allocations; ++n) {
        memcpy(m, start, sizeof m);
        // Makes the n-th allocation from here fail, counting from 1. The call with 0 afterwards
        // disarms it, so that neither the checks nor the next run meet a leftover failure.
        vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, n);
        const MRESULT r = c.run(hm, m);
        vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 0);
        EXPECT_EQ(r, c.failCode) << c.name << ", allocation " << n << " of " << allocations;
        if (c.matrixOnFailure) {
          EXPECT_EQ(memcmp(m, c.matrixOnFailure, sizeof m), 0) << c.name << ", allocation " << n;
        }
        // Both the manager and the heap are checked whichever handle was used, so a block taken
        // from the wrong place is noticed as well.
        EXPECT_EQ(vantrel_hook_mgr_live(mgr.h), 0) << c.name << ", allocation " << n;
        EXPECT_EQ(vantrel_hook_heap_live(), heapLive) << c.name << ", allocation " << n;
      }
    }
  }
  // A failed smoothing leaves its destination alone.
  std::vector<int32_t> untouched((size_t)w * h, -9);
  vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 1);
  EXPECT_EQ(align_smooth_binomial5(nullptr, sm.data(), untouched.data(), w, h), KELM_ERR_NO_MEMORY);
  vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 0);
  EXPECT_EQ(untouched, std::vector<int32_t>((size_t)w * h, -9));
}

// ---------------------------------------------------------------------------
// Determinism: a pair built with integer arithmetic and the warp kernel
// only, so every build sees the same input; the matrix bits are those of the
// x86-64 build, and the 32-bit SSE build must give the same.

Plane8 integerTexture(int32_t w, int32_t h, uint32_t seed) {
  // Grid nodes sit 8 px apart. The 2 extra nodes keep gx + 1 inside: for w = 320 there are 42
  // columns and the highest index read is 40.
  const int32_t cell = 8, gw = w / cell + 2, gh = h / cell + 2;
  std::vector<int32_t> grid((size_t)gw * gh);
  uint32_t s = seed;
  for (int32_t &g : grid) {
    // A 32-bit xorshift, whose unsigned shifts wrap identically on every build. The seed must not
    // be zero, since a zero state stays zero and would give a flat texture.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    g = (int32_t)(s % 200u) + 28;
  }
  Plane8 p(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t gx = x / cell, gy = y / cell, fx = x % cell, fy = y % cell;
      const int32_t g00 = grid[(size_t)gy * gw + gx], g01 = grid[(size_t)gy * gw + gx + 1];
      const int32_t g10 = grid[(size_t)(gy + 1) * gw + gx], g11 = grid[(size_t)(gy + 1) * gw + gx + 1];
      // The four weights sum to 64, so the result stays within the node range of 28 to 227 and the
      // cast to a byte loses nothing.
      const int32_t v = ((cell - fx) * ((cell - fy) * g00 + fy * g10) + fx * ((cell - fy) * g01 + fy * g11)) /
                        (cell * cell);
      p.at(x, y) = (uint8_t)v;
    }
  return p;
}

TEST(AlignMatrix, FixedBitPatternOnEveryBuild) {
  const int32_t w = 320, h = 240;
  const Plane8 fg = integerTexture(w, h, 2463534242u);
  std::vector<int32_t> f32((size_t)w * h), b32((size_t)w * h);
  for (size_t i = 0; i < f32.size(); ++i) f32[i] = fg.px[i];
  const float planted[9] = {0.9953f, 0.0011f, 1.37f, -0.0008f, 0.9961f, 1.12f, 0, 0, 1};
  align_warp_affine(f32.data(), b32.data(), w, h, planted);
  Plane8 bg(w, h);
  // The warp only blends texture values or writes a zero border, so each value fits a byte.
  for (size_t i = 0; i < b32.size(); ++i) bg.px[i] = (uint8_t)b32[i];

  float m[9], mhh[9];
  const MRESULT r = align_matrix(nullptr, bg.data(), fg.data(), w, h, w, m);
  const MRESULT rhh = align_matrix_hh(nullptr, bg.data(), fg.data(), w, h, w, mhh);
  // Copies the bit patterns of the first six floats, the part an estimate can change. Comparing
  // them as hex text makes a failure print all six at once.
  uint32_t bits[6], bitsHh[6];
  memcpy(bits, m, sizeof bits);
  memcpy(bitsHh, mhh, sizeof bitsHh);
  std::string got, gotHh;
  char buf[16];
  for (int i = 0; i < 6; ++i) {
    snprintf(buf, sizeof buf, "%08x ", bits[i]);
    got += buf;
    snprintf(buf, sizeof buf, "%08x ", bitsHh[i]);
    gotHh += buf;
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(rhh, 0);
  EXPECT_EQ(got, "3f8092bc ba82ba76 bfa7e7f6 3a5786dc 3f807a40 bf882194 ");
  EXPECT_EQ(gotHh, "3f809478 ba829d79 bfa9fa3c 3a598025 3f807b8c bf899458 ");
  // bg(x) = fg(planted x): the estimate is the planted matrix's inverse.
  const Affine inv = Affine{planted[0], planted[1], planted[2], planted[3], planted[4], planted[5]}.inverse();
  const double want[6] = {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f};
  // Translations get the wider limit because they sit at the top-left corner, where a small scale
  // error is multiplied by half the frame size.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[i], want[i], (i == 2 || i == 5) ? 0.2 : 0.002) << i;
}

// ---------------------------------------------------------------------------
// Second opinion: OpenCV's ECC (affine motion, 5-tap Gaussian smoothing).

#ifdef DEFOCUS_HAVE_OPENCV

cv::Mat toMat(const Plane8 &p) {
  // cv::Mat wraps the plane without copying, and clone then makes an independent, tightly packed
  // copy. The const_cast is harmless because the wrapper is only read.
  return cv::Mat(p.h, p.w, CV_8UC1, const_cast<uint8_t *>(p.data()), (size_t)p.stride).clone();
}

void compareWithOpenCv(const cv::Mat &fg, const cv::Mat &bg, const Affine &A, const char *name) {
  const int32_t w = fg.cols, h = fg.rows;
  float m[9];
  // One stride serves both images, so fg and bg must have the same step as well as the same size.
  ASSERT_EQ(align_matrix(nullptr, bg.data, fg.data, w, h, (MLong)fg.step, m), 0) << name;

  cv::Mat W = cv::Mat::eye(2, 3, CV_32F);
  // W maps template positions to input positions, the same direction as Affine, so its entries can
  // be used below without inversion.
  cv::findTransformECC(fg, bg, W, cv::MOTION_AFFINE,
                       cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6),
                       cv::noArray(), 5);
  const Affine cvA{W.at<float>(0, 0), W.at<float>(0, 1), W.at<float>(0, 2),
                   W.at<float>(1, 0), W.at<float>(1, 1), W.at<float>(1, 2)};
  // OpenCV against the truth, and the engine against OpenCV, at the corners
  // and the centre.
  const float cvm[9] = {(float)cvA.a, (float)cvA.b, (float)cvA.c, (float)cvA.d,
                        (float)cvA.e, (float)cvA.f, 0, 0, 1};
  EXPECT_LT(maxPositionError(cvm, A, w, h), 0.25) << name << " (OpenCV vs truth)";
  // OpenCV masks the warped-out border and interpolates in float; the
  // engine does neither, so its scale terms differ by a few 1e-4.
  EXPECT_LT(centreError(m, cvA, w, h), 0.1) << name << " (engine vs OpenCV)";
  EXPECT_LT(maxPositionError(m, cvA, w, h), 0.25) << name << " (engine vs OpenCV)";
}

TEST(AlignMatrixOpenCv, AgreesWithFindTransformEcc) {
  const int32_t w = 320, h = 240;
  const Affine A = Affine::scaleShift(0.994, 1.3, -0.8, (w - 1) / 2.0, (h - 1) / 2.0);
  const Pair p = makePair(Texture(21), w, h, A);
  compareWithOpenCv(toMat(p.fg), toMat(p.bg), A, "texture");

  const char *photo = "/usr/lib/python3/dist-packages/skimage/data/camera.png";
  cv::Mat img = cv::imread(photo, cv::IMREAD_GRAYSCALE);
  // The texture comparison has already run by this point, so a machine without the photo skips
  // only the second half.
  if (img.empty()) GTEST_SKIP() << "no photo at " << photo;
  cv::Mat fg;
  cv::resize(img, fg, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  const Affine B = Affine::scaleShift(1.005, -1.2, 1.6, (w - 1) / 2.0, (h - 1) / 2.0);
  const cv::Mat M = (cv::Mat_<double>(2, 3) << B.a, B.b, B.c, B.d, B.e, B.f);
  cv::Mat bg;  // bg(B q) = fg(q)
  // Without WARP_INVERSE_MAP, warpAffine takes the forward map and inverts it itself, so B goes in
  // as planted. Reflection fills the uncovered edges with image content, where a constant border
  // would add a false edge to the background.
  cv::warpAffine(fg, bg, M, fg.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
  compareWithOpenCv(fg, bg, B, "photo");
}

#endif  // DEFOCUS_HAVE_OPENCV

}  // namespace
