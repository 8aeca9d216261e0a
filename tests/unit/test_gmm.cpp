// Colour mixture model: closed-form statistics of separated clusters,
// energies against the Gaussian formula, singular and dropped clusters, the
// 64-bit energy, and allocation failures.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <random>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "segment/gmm.h"
#include "vantrel_testhooks.h"

namespace {

using Colour = std::array<uint8_t, 3>;

// Model fitted to the samples; K as given.
struct Fitted {
  GmmRgbModel m;
  int32_t res;
  Fitted(const std::vector<Colour> &samples, int32_t K) {
    EXPECT_EQ(GmmRgb_Create(nullptr, &m, K), 0);
    EXPECT_EQ(GmmRgb_SetDataSize(&m, (int32_t)samples.size()), 0);
    for (const Colour &c : samples) GmmRgb_AddData(&m, c.data());
    res = GmmRgb_KMeans2(&m);
    GmmRgb_ReleaseData(&m);
  }
  ~Fitted() { GmmRgb_Destroy(&m); }
  int32_t eu(const Colour &c) const { return GmmRgb_GetEu(&m, c.data()); }
};

// Closed-form statistics of one cluster in double precision.
struct Stats {
  double mean[3];
  int32_t imean[3];
  double cov[3][3];
  double inv[3][3];
  double det;
};

Stats stats(const std::vector<Colour> &s) {
  Stats st{};
  const double n = (double)s.size();
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    for (const Colour &x : s) sum += x[(size_t)c];
    st.mean[c] = sum / n;
    st.imean[c] = (int32_t)floor(sum / n);
  }
  // The model's covariance is taken about its integer mean.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double sum = 0;
      for (const Colour &x : s) sum += (x[(size_t)a] - st.imean[a]) * (double)(x[(size_t)b] - st.imean[b]);
      st.cov[a][b] = sum / n;
    }
  const double(*c)[3] = st.cov;
  st.det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
           c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
           c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const int r0 = (b + 1) % 3, r1 = (b + 2) % 3, c0 = (a + 1) % 3, c1 = (a + 2) % 3;
      st.inv[a][b] = (c[r0][c0] * c[r1][c1] - c[r0][c1] * c[r1][c0]) / st.det;
    }
  return st;
}

std::vector<Colour> blob(std::mt19937 &rng, int n, Colour centre, int spread) {
  std::normal_distribution<double> g(0.0, spread);
  std::vector<Colour> v;
  for (int i = 0; i < n; ++i) {
    Colour c;
    for (int k = 0; k < 3; ++k) {
      const double x = centre[(size_t)k] + g(rng);
      c[(size_t)k] = (uint8_t)std::min(255.0, std::max(0.0, std::round(x)));
    }
    v.push_back(c);
  }
  return v;
}

// Component of the model whose mean is nearest to the given one.
int32_t nearest(const GmmRgbModel &m, const int32_t *mean) {
  int32_t best = -1;
  int64_t bd = INT64_MAX;
  for (int32_t k = 0; k < m.K; ++k) {
    int64_t d = 0;
    for (int c = 0; c < 3; ++c) d += (int64_t)(m.mean[3 * k + c] - mean[c]) * (m.mean[3 * k + c] - mean[c]);
    if (d < bd) {
      bd = d;
      best = k;
    }
  }
  return best;
}

void expectComponent(const GmmRgbModel &m, int32_t k, const Stats &st, double weight) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.mean[3 * k + c], st.imean[c], 1) << "channel " << c;
  for (int e = 0; e < 9; ++e) {
    const double want = st.inv[e / 3][e % 3] * 4096.0;
    // trunc(v + 0.5) toward zero is up to 1.5 off for negative values.
    EXPECT_NEAR(m.invCov[9 * k + e], want, 1.5 + 1e-4 * fabs(want)) << "entry " << e;
  }
  EXPECT_NEAR(m.logDet[k], log(st.det) * 4096.0, 2.0);
  EXPECT_NEAR(m.logWeight[k], log(weight) * 4096.0, 1.5);
}

// Gaussian energy of the best component from closed-form statistics.
double refEnergy(const std::vector<Stats> &comps, const std::vector<double> &w, const Colour &x) {
  double best = 1e300;
  for (size_t k = 0; k < comps.size(); ++k) {
    double d[3], q = 0;
    for (int c = 0; c < 3; ++c) d[c] = x[(size_t)c] - comps[k].imean[c];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) q += d[a] * comps[k].inv[a][b] * d[b];
    best = std::min(best, 0.5 * q + 0.5 * log(comps[k].det) - log(w[k]));
  }
  return best;
}

TEST(GmmRgb, ArgumentsAndSampleCapacity) {
  GmmRgbModel m;
  EXPECT_EQ(GmmRgb_Create(nullptr, nullptr, 5), 2);
  EXPECT_EQ(GmmRgb_Create(nullptr, &m, 0), 2);
  EXPECT_EQ(GmmRgb_Create(nullptr, &m, 256), 2);
  ASSERT_EQ(GmmRgb_Create(nullptr, &m, 5), 0);
  EXPECT_EQ(GmmRgb_SetDataSize(nullptr, 15), 2);
  EXPECT_EQ(GmmRgb_SetDataSize(&m, 14), 101);
  EXPECT_EQ(m.samples, nullptr);
  EXPECT_EQ(GmmRgb_SetDataSize(&m, 15), 0);
  uint8_t *buf = m.samples;
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(GmmRgb_SetDataSize(&m, 14), 101);
  EXPECT_EQ(m.samples, buf);  // untouched
  // Beyond the capacity nothing is written.
  const uint8_t c[3] = {1, 2, 3};
  for (int i = 0; i < 20; ++i) GmmRgb_AddData(&m, c);
  EXPECT_EQ(m.n, 15);
  EXPECT_EQ(GmmRgb_KMeans2(nullptr), 2);
  GmmRgb_Destroy(&m);
  EXPECT_EQ(m.samples, nullptr);
  EXPECT_EQ(m.logWeight, nullptr);
  GmmRgb_Destroy(nullptr);
  GmmRgb_ReleaseData(nullptr);
}

// Separated clusters come back with their closed-form means, inverse
// covariances, log determinants and weights; energies follow the Gaussian
// formula and grow with the distance from the clusters.
TEST(GmmRgb, ClosedFormStatisticsOfSeparatedClusters) {
  std::mt19937 rng(4);
  struct Case {
    std::vector<Colour> centres;
    std::vector<int> sizes;
    int spread;
  };
  const Case cases[] = {
      {{{60, 120, 200}}, {500}, 12},
      {{{30, 40, 50}, {200, 180, 160}}, {300, 120}, 8},
      {{{20, 220, 20}, {220, 20, 20}, {20, 20, 220}}, {150, 200, 250}, 6},
  };
  for (const Case &cs : cases) {
    std::vector<Colour> all;
    std::vector<std::vector<Colour>> parts;
    for (size_t k = 0; k < cs.centres.size(); ++k) {
      parts.push_back(blob(rng, cs.sizes[k], cs.centres[k], cs.spread));
      all.insert(all.end(), parts.back().begin(), parts.back().end());
    }
    std::shuffle(all.begin(), all.end(), rng);
    const int32_t K = (int32_t)cs.centres.size();
    Fitted f(all, K);
    ASSERT_EQ(f.res, 0);
    ASSERT_EQ(f.m.K, K);
    std::vector<Stats> st;
    std::vector<double> w;
    for (size_t k = 0; k < parts.size(); ++k) {
      st.push_back(stats(parts[k]));
      w.push_back((double)parts[k].size() / (double)all.size());
      const int32_t j = nearest(f.m, st.back().imean);
      SCOPED_TRACE(testing::Message() << "K " << K << " cluster " << k);
      expectComponent(f.m, j, st.back(), w.back());
    }
    // Energies within rounding of the formula on colours around the
    // clusters; larger far away.
    std::uniform_int_distribution<int> off(-30, 30);
    for (size_t k = 0; k < parts.size(); ++k) {
      for (int t = 0; t < 50; ++t) {
        Colour x;
        for (int c = 0; c < 3; ++c)
          x[(size_t)c] = (uint8_t)std::min(255, std::max(0, cs.centres[k][(size_t)c] + off(rng)));
        const double want = refEnergy(st, w, x);
        EXPECT_NEAR(f.eu(x), want, 1.0 + 2e-3 * fabs(want));
      }
      const Colour c = cs.centres[k];
      Colour far = c;
      const int first = f.eu(c);
      int last = first;
      for (int step = 1; step <= 4; ++step) {
        far[0] = (uint8_t)(c[0] > 127 ? c[0] - 20 * step : c[0] + 20 * step);
        const int e = f.eu(far);
        EXPECT_GE(e, last) << "step " << step;
        last = e;
      }
      EXPECT_GT(last, first + 10);
    }
  }
}

TEST(GmmRgb, SingularAndDroppedClusters) {
  // All samples equal: one component keeps them all (ties go to the lower
  // index), with the identity inverse and the fixed log determinant.
  {
    std::vector<Colour> same(40, Colour{90, 100, 110});
    Fitted f(same, 3);
    ASSERT_EQ(f.res, 0);
    ASSERT_EQ(f.m.K, 1);
    EXPECT_EQ(f.m.logDet[0], -37725);
    EXPECT_EQ(f.m.logWeight[0], 0);
    for (int e = 0; e < 9; ++e) EXPECT_EQ(f.m.invCov[e], e % 4 == 0 ? 4096 : 0);
    EXPECT_EQ(f.eu({90, 100, 110}), -5);  // ((-37725 >> 1) + 2048) >> 12
    // d = (150, 150, 145): 4096 |d|^2 does not fit the energy's 2^30 start
    // in Q12 once halved only because it is computed wide.
    EXPECT_EQ(f.eu({240, 250, 255}), 33008);
  }
  // Clusters of 9 samples or fewer are dropped; without components every
  // colour gets the same energy.
  {
    std::vector<Colour> few;
    for (int i = 0; i < 15; ++i) few.push_back(Colour{(uint8_t)(50 * (i % 5)), 10, 10});
    Fitted f(few, 5);
    ASSERT_EQ(f.res, 0);
    EXPECT_EQ(f.m.K, 0);
    EXPECT_EQ(f.eu({0, 0, 0}), 262144);
    EXPECT_EQ(f.eu({255, 255, 255}), 262144);
  }
}

// A nearly singular cluster (one channel almost constant) has inverse
// entries so large that the quadratic form of a distant colour exceeds 32
// bits; its energy must still be large and above that of near colours.
TEST(GmmRgb, NearlySingularClusterEnergyDoesNotWrap) {
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> wide(0, 255);
  std::vector<Colour> s;
  for (int i = 0; i < 100; ++i)
    s.push_back(Colour{(uint8_t)wide(rng), (uint8_t)wide(rng), (uint8_t)(i < 3 ? 101 : 100)});
  Fitted f(s, 1);
  ASSERT_EQ(f.res, 0);
  ASSERT_EQ(f.m.K, 1);
  EXPECT_GT(f.m.invCov[8], 100000);
  const int nearE = f.eu({128, 128, 100});
  int last = nearE;
  for (int c2 : {140, 180, 220, 255}) {
    const int e = f.eu({128, 128, (uint8_t)c2});
    EXPECT_GE(e, last) << "channel 2 = " << c2;
    last = e;
  }
  EXPECT_GT(last, nearE + 100000);
  EXPECT_LE(last, GMM_RGB_ENERGY_MAX);
}

// Samples on a line or a plane give a covariance whose determinant is zero
// or, through single-precision rounding, slightly negative or positive.
// Either the component is singular (identity inverse, fixed determinant) or
// its inverse is a usable positive quadratic form.
TEST(GmmRgb, DegenerateCovarianceIsSingularOrPositive) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> v(0, 120), pick(1, 3);
  for (int trial = 0; trial < 300; ++trial) {
    const int a = pick(rng), b = pick(rng), off = (int)(rng() % 8);
    std::vector<Colour> s;
    for (int i = 0; i < 60; ++i) {
      const int x = v(rng);
      const int y = (trial % 2) ? v(rng) : 0;  // a plane or a line
      s.push_back(Colour{(uint8_t)x, (uint8_t)std::min(255, a * x / 2 + off + y),
                         (uint8_t)std::min(255, b * x / 2 + y)});
    }
    Fitted f(s, 1);
    ASSERT_EQ(f.res, 0);
    ASSERT_EQ(f.m.K, 1);
    const int32_t *M = f.m.invCov;
    if (f.m.logDet[0] == GMM_RGB_SINGULAR_LOGDET) {
      for (int e = 0; e < 9; ++e) EXPECT_EQ(M[e], e % 4 == 0 ? 4096 : 0) << "trial " << trial;
    } else {
      EXPECT_GT(M[0], 0) << "trial " << trial;
      EXPECT_GT(M[4], 0) << "trial " << trial;
      EXPECT_GT(M[8], 0) << "trial " << trial;
    }
    // Far colours are never more likely than the cluster's own mean.
    const Colour mean{(uint8_t)f.m.mean[0], (uint8_t)f.m.mean[1], (uint8_t)f.m.mean[2]};
    EXPECT_GE(f.eu({255, 0, 255}), f.eu(mean)) << "trial " << trial;
  }
}

// Every allocation that fails gives 4 and leaves nothing behind; a failed
// fit keeps the parameters and the component count as they were.
TEST(GmmRgb, AllocationFailures) {
  std::mt19937 rng(3);
  const std::vector<Colour> s = blob(rng, 200, Colour{100, 150, 200}, 10);
  const int allocations = ForEachFailingAllocation([&] {
    GmmRgbModel m;
    int32_t r = GmmRgb_Create(nullptr, &m, 4);
    if (r) {
      EXPECT_EQ(r, 4);
      return false;
    }
    r = GmmRgb_SetDataSize(&m, (int32_t)s.size());
    if (r) {
      EXPECT_EQ(r, 4);
      EXPECT_EQ(m.samples, nullptr);
      GmmRgb_Destroy(&m);
      return false;
    }
    for (const Colour &c : s) GmmRgb_AddData(&m, c.data());
    std::vector<int32_t> before(m.logWeight, m.logWeight + 14 * 4);
    r = GmmRgb_KMeans2(&m);
    if (r) {
      EXPECT_EQ(r, 4);
      EXPECT_EQ(m.K, 4);
      EXPECT_EQ(std::vector<int32_t>(m.logWeight, m.logWeight + 14 * 4), before);
      GmmRgb_Destroy(&m);
      return false;
    }
    GmmRgb_Destroy(&m);
    return true;
  });
  EXPECT_EQ(allocations, 4);  // parameters, samples, work area, centres
}

}  // namespace
