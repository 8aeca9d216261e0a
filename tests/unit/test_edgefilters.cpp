// Triangle, [1 p 1], box and maximum filters and the plane resampler of the
// edge channels. Planes are column-major: a plane of h rows and w columns is
// a row-major cv::Mat of w rows and h columns (the filters here are
// symmetric, so the transposition does not change them).
#include "edges/edgefilters.h"
#include "edges/resample.h"

#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "vantrel.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Plane = std::vector<float>;

// The fixed seed makes the same call return the same samples within a build. They lie between 0
// and 1, which lets tests fill outputs with -1 or -7 as a mark no average or maximum of them can
// produce. Sample (y, x) of plane z is at y + x * h + z * h * w.
Plane RandomPlane(int h, int w, int planes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  Plane p((size_t)h * w * planes);
  for (auto &v : p) v = u(rng);
  return p;
}

// Reflects with the edge sample repeated, so the pattern has period 2n. With n = 5, index -1
// becomes 9 and then 10 - 1 - 9 = 0, and index 5 becomes 4. The second % is needed because C++
// keeps the sign of a negative dividend. Indices more than one plane length outside also fold back
// correctly.
int Mirror(int i, int n) {
  const int p = 2 * n;
  int j = ((i % p) + p) % p;
  return j < n ? j : p - 1 - j;
}

// The 2-D filter with separable weights k[-r..r] and the mirrored border,
// in double precision.
Plane Separable(const Plane &src, int h, int w, const std::vector<double> &k, double nrm) {
  // The kernel must have odd length, so that k[r] is its centre.
  const int r = (int)k.size() / 2;
  Plane out(src.size());
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      double s = 0;
      for (int dx = -r; dx <= r; ++dx)
        for (int dy = -r; dy <= r; ++dy)
          s += k[dx + r] * k[dy + r] * src[Mirror(y + dy, h) + (size_t)Mirror(x + dx, w) * h];
      // nrm covers both directions at once: it is the inverse square of the kernel's sum, applied
      // after the raw weights have been added up.
      out[y + (size_t)x * h] = (float)(s * nrm);
    }
  return out;
}

// The weights are not normalised: r = 2 gives 1 2 3 2 1. Their sum is (r + 1)^2, here 9, so a 2-D
// filter built from them needs nrm = 1 / 81.
std::vector<double> Triangle(int r) {
  std::vector<double> k;
  for (int i = -r; i <= r; ++i) k.push_back(r + 1 - abs(i));
  return k;
}

// ---- Triangle and [1 p 1] ----

TEST(EdgeConvTri, TriangleAndThreeTapMatchTheMirroredSeparableFilter) {
  struct Case {
    int h, w;
    float r;
    std::vector<double> k;
    double nrm;
  };
  // The same expression at radius 1, 12 / 1 / 3 - 2, gives the centre weight 2 of the {1, 2, 1}
  // rows below.
  const float p05 = 12.f / 0.5f / 2.5f - 2.f;  // 7.6
  const Case cases[] = {
      {20, 17, 1.f, {1, 2, 1}, 1.0 / 16},            // dispatched to the three-tap filter
      {20, 17, 2.f, Triangle(2), 1.0 / 81},
      {16, 23, 4.f, Triangle(4), 1.0 / 625},
      {9, 5, 4.f, Triangle(4), 1.0 / 625},           // radius near the plane's size
      {20, 17, 1.5f, Triangle(1), 1.0 / 16},         // (int)1.5: triangle of radius 1
      {13, 11, 0.5f, {1, p05, 1}, 1.0 / ((p05 + 2) * (p05 + 2))},
      {2, 7, 1.f, {1, 2, 1}, 1.0 / 16},              // the three-tap filter's two rows
  };
  for (const Case &c : cases) {
    const Plane src = RandomPlane(c.h, c.w, 2, 7);
    // A sample the filter fails to write keeps -1 and misses its reference, which is a weighted
    // mean of values between 0 and 1.
    Plane dst(src.size(), -1.f);
    ASSERT_EQ(0, zepConvTri(nullptr, src.data(), c.h, c.w, 2, dst.data(), c.r, 1));
    for (int z = 0; z < 2; ++z) {
      // The reference filter knows a single plane, so each one is cut out and filtered alone. The
      // two planes hold different noise, so reading across a plane boundary would show up.
      const Plane one(src.begin() + (size_t)z * c.h * c.w, src.begin() + (size_t)(z + 1) * c.h * c.w);
      const Plane ref = Separable(one, c.h, c.w, c.k, c.nrm);
      for (size_t i = 0; i < ref.size(); ++i)
        ASSERT_NEAR(ref[i], dst[(size_t)z * c.h * c.w + i], 2e-6)
            << "r " << c.r << " " << c.h << "x" << c.w << " plane " << z << " at " << i;
    }
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(EdgeConvTri, TriangleAgreesWithOpenCvSepFilterReflect) {
  const int h = 40, w = 33;
  const Plane src = RandomPlane(h, w, 1, 11);
  for (int r : {1, 2, 4}) {
    Plane dst(src.size());
    // This entry point takes dst before the sizes, while zepConvTri takes it after them.
    ASSERT_EQ(0, KELM_convTri(nullptr, src.data(), dst.data(), h, w, 1, r, 1));
    // The Mat wraps the plane without copying: w rows of h samples, so at(x, y) is sample y of
    // column x. The const_cast only satisfies the constructor, as sepFilter2D does not write to
    // its input.
    cv::Mat in(w, h, CV_32F, const_cast<float *>(src.data())), ref;
    cv::Mat k(2 * r + 1, 1, CV_32F);
    // Here the normalisation is in the kernel itself: r = 2 gives 1/9, 2/9, 3/9, 2/9, 1/9. Using
    // it for both directions yields the 1/81 of the 2-D filter.
    for (int i = -r; i <= r; ++i) k.at<float>(i + r) = (float)(r + 1 - abs(i)) / (float)((r + 1) * (r + 1));
    // BORDER_REFLECT repeats the edge sample as Mirror does. OpenCV's default border,
    // BORDER_REFLECT_101, skips it and would differ near the edges.
    cv::sepFilter2D(in, ref, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y)
        ASSERT_NEAR(ref.at<float>(x, y), dst[y + (size_t)x * h], 1e-5) << r;
  }
}
#endif

TEST(EdgeConvTri, RadiusZeroLeavesTheStackUnchangedInPlace) {
  Plane p = RandomPlane(18, 19, 3, 3);
  const Plane before = p;
  ASSERT_EQ(0, zepConvTri(nullptr, p.data(), 18, 19, 3, p.data(), 0.f, 1));
  // The comparison is exact, so even a multiplication that rounds would fail it.
  EXPECT_EQ(before, p);
}

TEST(EdgeConvTri, ImpulseSpreadsAsTheNormalisedTriangle) {
  const int h = 21, w = 21;
  Plane p((size_t)h * w, 0.f), out(p.size());
  // The impulse is 10 samples from each border and the radius is 4, so no mirrored weight enters
  // the result.
  p[10 + 10 * h] = 1;
  ASSERT_EQ(0, zepConvTri(nullptr, p.data(), h, w, 1, out.data(), 4.f, 1));
  double sum = 0;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const int dy = abs(y - 10), dx = abs(x - 10);
      // The centre gets 5 * 5 / 625 = 0.04 and a corner of the support 1 / 625. The one-sided
      // weights add up to 25 in each direction, hence the total of 1 checked below.
      const float want = dy <= 4 && dx <= 4 ? (5 - dy) * (5 - dx) / 625.f : 0.f;
      EXPECT_NEAR(want, out[y + (size_t)x * h], 1e-6) << y << "," << x;
      sum += out[y + (size_t)x * h];
    }
  EXPECT_NEAR(1.0, sum, 1e-5);
}

TEST(EdgeConvTri, ConstantPlaneStaysConstantAtTheBorders) {
  // Radius 1 takes the three-tap path and 4 the triangle, so both border treatments are covered.
  // Mirrored samples must take over the full weight of those outside, or the edges would darken.
  for (float r : {1.f, 4.f}) {
    Plane p(12 * 17, 0.75f), out(p.size());
    ASSERT_EQ(0, zepConvTri(nullptr, p.data(), 12, 17, 1, out.data(), r, 1));
    for (float v : out) ASSERT_NEAR(0.75f, v, 1e-6) << r;
  }
}

TEST(EdgeConvTri, InPlaceThreeTapSeesTheFilteredLeftColumn) {
  // One non-zero column: in place, column x+1 reads the already filtered x,
  // so the spread to the right goes further than to the left.
  const int h = 4, w = 7;
  Plane p((size_t)h * w, 0.f);
  for (int y = 0; y < h; ++y) p[y + 3 * h] = 1.f;
  ASSERT_EQ(0, zepConvTri(nullptr, p.data(), h, w, 1, p.data(), 1.f, 1));
  // Rows are constant, so the vertical pass keeps each column's value;
  // horizontally column x sees the filtered x-1, itself and the raw x+1.
  float want[7], left = 0;
  for (int x = 0; x < w; ++x) {
    const float self = x == 3 ? 1.f : 0.f, right = x + 1 == 3 ? 1.f : 0.f;
    // At the outer columns the missing neighbour is replaced by the column itself. The values come
    // out as 0, 0, 0.25, 0.5625, 0.140625, about 0.035 and about 0.009. A filter that kept a copy
    // of the raw left column would give 0.25, 0.5, 0.25 instead.
    want[x] = (x == 0 ? self : left) / 4 + self / 2 + (x == w - 1 ? self : right) / 4;
    left = want[x];
  }
  EXPECT_GT(want[5], want[1]);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) EXPECT_FLOAT_EQ(want[x], p[y + x * h]) << x;
}

TEST(EdgeConvTri, StepsWriteTheSamplesAtHalfStepPhase) {
  const int h = 15;
  const Plane in = RandomPlane(h, 1, 1, 5);
  for (int r : {1, 3}) {
    // With step s the output holds h / s samples, taken from positions 1, 1 + s, 1 + 2s and so on.
    // For h = 15, both step 2 and step 3 end at position 13.
    std::vector<float> all(h), half(h / 2), third(h / 3);
    KELM_convTriY(in.data(), all.data(), h, r, 1);
    KELM_convTriY(in.data(), half.data(), h, r, 2);
    KELM_convTriY(in.data(), third.data(), h, r, 3);
    for (int j = 0; j < h / 2; ++j) EXPECT_FLOAT_EQ(all[1 + 2 * j], half[j]) << r;
    for (int j = 0; j < h / 3; ++j) EXPECT_FLOAT_EQ(all[1 + 3 * j], third[j]) << r;
    std::vector<float> box(h);
    KELM_convBoxY(in.data(), box.data(), h, r, 1);
    for (int y = 0; y < h; ++y) {
      double s = 0, t = 0;
      for (int k = -r; k <= r; ++k) {
        s += in[Mirror(y + k, h)];
        // Neither sum is divided by the kernel's weight: the column filters return raw sums, so
        // scaling is left to their caller.
        t += (r + 1 - abs(k)) * in[Mirror(y + k, h)];
      }
      EXPECT_NEAR(s, box[y], 1e-5) << r << " box " << y;
      EXPECT_NEAR(t, all[y], 1e-5) << r << " triangle " << y;
    }
  }
  // [1 p 1] with step 2: odd centres, and the even tail.
  const float p = 2.f;
  std::vector<float> t1(h / 2), e1(6 / 2);
  KELM_convTri1Y(in.data(), t1.data(), h, p, 2);
  for (int j = 0; j < h / 2; ++j)
    EXPECT_FLOAT_EQ(in[2 * j] + p * in[2 * j + 1] + in[2 * j + 2], t1[j]);
  // Only the first 6 of the 15 samples count as the column. The last centre is 5, whose right
  // neighbour must be the mirrored in[5] and not the in[6] that exists in the buffer, hence the
  // weight 1 + p.
  KELM_convTri1Y(in.data(), e1.data(), 6, p, 2);
  EXPECT_FLOAT_EQ(in[4] + (1 + p) * in[5], e1[2]);
}

// ---- Maximum ----

TEST(EdgeConvMax, RunningMaximumClipsItsWindow) {
  const float in[3] = {3, 1, 2};
  // The scratch buffer holds two windows of 2r + 1 samples, here 2 * 3.
  float out[3], scratch[6];
  KELM_convMaxY(in, out, scratch, 3, 1);
  EXPECT_EQ((std::vector<float>{3, 3, 2}), std::vector<float>(out, out + 3));
  // Against a direct maximum for many radii and lengths.
  for (int h : {1, 2, 5, 16, 31})
    for (int r = 0; r <= 7; ++r) {
      // As r stays below 8, h * 8 + r gives each pair of length and radius its own seed. The loops
      // include radii larger than the column, such as h = 1 with r = 7.
      const Plane col = RandomPlane(h, 1, 1, 100 + h * 8 + r);
      std::vector<float> got(h), scr(2 * (2 * r + 1));
      KELM_convMaxY(col.data(), got.data(), scr.data(), h, r);
      for (int y = 0; y < h; ++y) {
        float m = col[std::max(0, y - r)];
        for (int i = std::max(0, y - r); i <= std::min(h - 1, y + r); ++i) m = std::max(m, col[i]);
        // A maximum is one of the input samples, so exact equality is required.
        ASSERT_EQ(m, got[y]) << h << " " << r << " " << y;
      }
    }
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(EdgeConvMax, AgreesWithOpenCvDilateAlongColumns) {
  const int h = 29, w = 6;
  const Plane src = RandomPlane(h, w, 1, 21);
  for (int r : {1, 3, 40}) {  // 40: limited to min(r, w-1, h-1) = 5
    Plane dst(src.size());
    ASSERT_EQ(0, convMax(nullptr, src.data(), dst.data(), h, w, 1, r));
    // The width takes part in the limit although the filter runs along columns: min(40, 5, 28) =
    // 5.
    const int rr = std::min(r, std::min(w - 1, h - 1));
    cv::Mat in(w, h, CV_32F, const_cast<float *>(src.data())), ref;
    // cv::Size is width first, and a Mat row is a plane column, so this element spans 2 * rr + 1
    // samples in y and one in x. The default border of dilate never wins the maximum, which
    // matches a clipped window.
    cv::dilate(in, ref, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * rr + 1, 1)));
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) ASSERT_EQ(ref.at<float>(x, y), dst[y + (size_t)x * h]) << r;
  }
}
#endif

TEST(EdgeFilters, ScratchFailureWritesNothingAndLeaksNothing) {
  const int h = 10, w = 9;
  const Plane src = RandomPlane(h, w, 2, 1);
  struct Call {
    const char *name;
    std::function<int32_t(float *)> run;
  };
  // Radius 3 and radius 1 select the two paths of zepConvTri. The resampler writes 5 * 4 * 2 = 40
  // samples, which fit in a dst sized for the source's 180.
  const Call calls[] = {
      {"triangle", [&](float *d) { return zepConvTri(nullptr, src.data(), h, w, 2, d, 3.f, 1); }},
      {"three-tap", [&](float *d) { return zepConvTri(nullptr, src.data(), h, w, 2, d, 1.f, 1); }},
      {"max", [&](float *d) { return convMax(nullptr, src.data(), d, h, w, 2, 2); }},
      {"resample", [&](float *d) { return KELM_resample(nullptr, src.data(), d, h, 5, w, 4, 2); }},
  };
  for (const Call &c : calls) {
    const int n = ForEachFailingAllocation([&] {
      // The output is created anew for each attempt, so the -7 marks cannot have been overwritten
      // by an earlier one.
      Plane dst(src.size(), -7.f);
      const int32_t res = c.run(dst.data());
      if (res != 0) {
        EXPECT_EQ(4, res) << c.name;
        // The resampler is held only to the return code 4; its output after a failure is not
        // examined.
        if (std::string(c.name) != "resample") {
          for (float v : dst) EXPECT_EQ(-7.f, v) << c.name;
        }
      }
      return res == 0;
    });
    EXPECT_GT(n, 0) << c.name;
  }
}

// ---- Resampling ----

TEST(EdgeResample, ClosedFormCases) {
  // The resampler's results are smaller than the exact ones by this factor, so every expected
  // value below carries it.
  const float k = 1.0f / 1.00000095f;
  {  // 2 x 2 block shrunk by 2 both ways: mean / 1.00000095
    const float src[4] = {1, 2, 3, 4};
    float dst[1];
    ASSERT_EQ(0, KELM_resample(nullptr, src, dst, 2, 1, 2, 1, 1));
    EXPECT_FLOAT_EQ(2.5f * k, dst[0]);
  }
  {  // equal sizes: scaled by about 0.999999, not copied
    const Plane src = RandomPlane(5, 4, 1, 2);
    Plane dst(src.size());
    ASSERT_EQ(0, KELM_resample(nullptr, src.data(), dst.data(), 5, 5, 4, 4, 1));
    for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(src[i] * k, dst[i], 1e-7);
  }
  {  // 2 -> 4 rows: A0, .75 A0 + .25 A1, .25 A0 + .75 A1, A1
    // Target centres fall at source positions -0.25, 0.25, 0.75 and 1.25. The outer two are
    // clamped to the end samples, and the second is 0.75 * 4 + 0.25 * 8 = 5.
    const float src[2] = {4, 8};
    float dst[4];
    ASSERT_EQ(0, KELM_resample(nullptr, src, dst, 2, 4, 1, 1, 1));
    const float want[4] = {4, 5, 7, 8};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(want[i] * k, dst[i], 1e-6) << i;
  }
  {  // 5 -> 2 rows: shares .4 .4 .2 | .2 .4 .4
    // Each target covers 2.5 source rows, so a whole row weighs 1 / 2.5 = 0.4 and the shared
    // middle row 0.2 on each side. Powers of ten keep the contributions apart: the results are
    // about 24.4 and 4420.
    const float src[5] = {1, 10, 100, 1000, 10000};
    float dst[2];
    ASSERT_EQ(0, KELM_resample(nullptr, src, dst, 5, 2, 1, 1, 1));
    EXPECT_NEAR((0.4f * 1 + 0.4f * 10 + 0.2f * 100) * k, dst[0], 1e-4);
    EXPECT_NEAR((0.2f * 100 + 0.4f * 1000 + 0.4f * 10000) * k, dst[1], 1e-2);
  }
  // The row list of 5 -> 2 holds four entries per target, the last of weight 0.
  int32_t n, *src, *dst, bd[2];
  float *wts;
  // The three arrays come back through reference parameters and belong to the caller, who releases
  // them with zepEdgeAlignedFree.
  resampleCoef<float>(nullptr, 5, 2, n, src, dst, wts, bd, 4);
  ASSERT_EQ(8, n);
  EXPECT_EQ(3, bd[0]);
  // The padding entry repeats the target's last source row, 2 or 4, so its index stays inside the
  // source while its weight of 0 adds nothing.
  const int32_t wantSrc[8] = {0, 1, 2, 2, 2, 3, 4, 4};
  const float wantW[8] = {.4f, .4f, .2f, 0, .2f, .4f, .4f, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(wantSrc[i], src[i]) << i;
    EXPECT_EQ(i / 4, dst[i]) << i;
    EXPECT_NEAR(wantW[i], wts[i], 1e-6) << i;
  }
  zepEdgeAlignedFree(nullptr, src);
  zepEdgeAlignedFree(nullptr, dst);
  zepEdgeAlignedFree(nullptr, wts);
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(EdgeResample, AgreesWithOpenCvAreaAndLinear) {
  struct Case {
    int ha, hb, wa, wb, interp;
  };
  // Each case shrinks both sides or enlarges both, because cv::resize applies one interpolation to
  // both axes.
  const Case cases[] = {
      {40, 20, 36, 18, cv::INTER_AREA},    // the detector's factor 2
      {41, 20, 37, 18, cv::INTER_AREA},    // odd padded sides: general area weights
      {30, 10, 24, 6, cv::INTER_AREA},     // factors 3 and 4
      {23, 7, 19, 11, cv::INTER_AREA},     // general shrink both ways
      {7, 19, 6, 13, cv::INTER_LINEAR},    // enlarging
  };
  for (const Case &c : cases) {
    const Plane src = RandomPlane(c.ha, c.wa, 2, 31);
    Plane dst((size_t)c.hb * c.wb * 2);
    ASSERT_EQ(0, KELM_resample(nullptr, src.data(), dst.data(), c.ha, c.hb, c.wa, c.wb, 2));
    for (int z = 0; z < 2; ++z) {
      cv::Mat in(c.wa, c.ha, CV_32F, const_cast<float *>(src.data()) + (size_t)z * c.ha * c.wa), ref;
      // The target size is given as (hb, wb) because the Mat's width is the plane's height.
      cv::resize(in, ref, cv::Size(c.hb, c.wb), 0, 0, c.interp);
      for (int x = 0; x < c.wb; ++x)
        for (int y = 0; y < c.hb; ++y)
          ASSERT_NEAR(ref.at<float>(x, y) / 1.00000095f, dst[(size_t)z * c.hb * c.wb + y + (size_t)x * c.hb],
                      2e-5)
              << c.ha << "->" << c.hb << " " << c.wa << "->" << c.wb << " at " << y << "," << x;
    }
  }
}
#endif

}  // namespace
