// Gaussian colour mixture: deterministic k-means fit with single-precision
// statistics, fixed-point energy.
#include "segment/gmm.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "vantrel.h"

namespace {

// Colour samples are gathered into a buffer, split into clusters by k-means and reduced to
// Gaussian components, which then score single colours. Logarithms and inverse covariances are
// stored as integers scaled by 4096, so scoring needs no floating point. The order is create, set
// the data size, add samples, fit, then query; the samples can be released after the fit because
// queries read just the parameter block. The fit lowers K to the number of components it kept.
constexpr int32_t kWordsPerComponent = 14;  // weight, det, 3 means, 9 inverse
constexpr int32_t kMaxIterations = 10;
constexpr int32_t kMinClusterSize = 10;
constexpr int64_t kEnergyStart = (int64_t)1 << 30;

// Multiply-with-carry generator; restarts on every fit, so fits are
// deterministic.
struct Mwc {
  uint64_t s = ~(uint64_t)0;
  uint32_t draw() {
    // The low half is multiplied and the high half added as carry; the sum of the two always fits
    // in 64 bits.
    s = (s & 0xFFFFFFFFu) * 0x5CA1EBE2u + (s >> 32);
    return (uint32_t)s;
  }
};

// trunc(v) into 32 bits, saturated (a plain conversion of an out-of-range
// float is undefined, and x86 turns it into INT32_MIN).
int32_t truncSat(double v) {
  // NaN fails both range tests below and would reach the conversion, so it is caught first.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// With values in 0..255 the result is at most 3 x 255^2 = 195075, so 32 bits are enough.
int32_t sqDist(const int32_t *a, const int32_t *b) {
  const int32_t d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

void setPointers(GmmRgbModel *m, int32_t *block, int32_t K) {
  // One block holds all four arrays, and logWeight is its start. The offsets use the K given at
  // creation, so the pointers stay valid when the fit lowers model->K.
  m->logWeight = block;
  m->logDet = block + K;
  m->mean = block + 2 * K;
  m->invCov = block + 5 * K;
}

}  // namespace

extern "C" {

int32_t GmmRgb_Create(MHandle hMem, GmmRgbModel *model, int32_t K) {
  if (!model) return 2;
  // Cleared before K is checked, so a model refused here holds null pointers and can still be
  // passed to GmmRgb_Destroy.
  memset(model, 0, sizeof(*model));
  model->hMem = hMem;
  // The upper limit comes from the fit, which keeps each label in one byte and has 255 rows of
  // sums.
  if (K < 1 || K > 255) return 2;
  model->K = K;
  const MLong bytes = K * kWordsPerComponent * (MLong)sizeof(int32_t);
  int32_t *block = static_cast<int32_t *>(MMemAlloc(hMem, bytes));
  if (!block) return 4;
  memset(block, 0, (size_t)bytes);
  setPointers(model, block, K);
  return 0;
}

int32_t GmmRgb_SetDataSize(GmmRgbModel *model, int32_t capacity) {
  if (!model) return 2;
  // Too small a capacity leaves the current buffer and samples as they were; past this point the
  // old samples are dropped even if the new allocation fails. K = 5 needs room for at least 15
  // samples.
  if (capacity < 3 * model->K || capacity < 1) return 101;
  if (model->samples) MMemFree(model->hMem, model->samples);
  model->samples = nullptr;
  model->n = 0;
  model->capacity = 0;
  if ((int64_t)capacity * 3 > INT32_MAX) return 4;
  model->samples = static_cast<uint8_t *>(MMemAlloc(model->hMem, 3 * capacity));
  if (!model->samples) return 4;
  model->capacity = capacity;
  return 0;
}

void GmmRgb_AddData(GmmRgbModel *model, const uint8_t *colour) {
  // Samples beyond the capacity are dropped silently, so a fit sees the first ones added.
  if (!model || !model->samples || model->n >= model->capacity) return;
  uint8_t *dst = model->samples + 3 * (ptrdiff_t)model->n;
  dst[0] = colour[0];
  dst[1] = colour[1];
  dst[2] = colour[2];
  ++model->n;
}

int32_t GmmRgb_KMeans2(GmmRgbModel *model) {
  if (!model) return 2;
  const int32_t K = model->K;
  if (K < 1 || K > 255 || !model->logWeight) return 2;
  const int32_t n = model->samples ? model->n : 0;
  if (n == 0) {  // nothing to fit: no component
    model->K = 0;
    return 0;
  }
  const MHandle hMem = model->hMem;
  // Work area: one cluster's gathered samples (3 n), a label per sample (n)
  // and a count per cluster (4 K).
  uint8_t *work = static_cast<uint8_t *>(MMemAlloc(hMem, 4 * (n + K)));
  if (!work) return 4;
  uint8_t *gathered = work;
  uint8_t *labels = work + 3 * (ptrdiff_t)n;
  int32_t *counts = reinterpret_cast<int32_t *>(work + 4 * (ptrdiff_t)n);  // n*4 is aligned

  // With fewer samples than components, only as many clusters as samples are used.
  const int32_t kc = K < n ? K : n;
  int32_t *centres = static_cast<int32_t *>(MMemAlloc(hMem, 2 * 3 * kc * (MLong)sizeof(int32_t)));
  if (!centres) {
    MMemFree(hMem, work);
    return 4;
  }
  int32_t *cur = centres, *prev = centres + 3 * kc;
  const uint8_t *smp = model->samples;

  Mwc rng;
  for (int32_t i = 0; i < n; ++i) labels[i] = (uint8_t)(rng.draw() % (uint32_t)kc);

  int64_t sums[255][3];
  // Each pass computes centres from the labels, measures how far they moved and relabels the
  // samples. Relabelling also runs in the last pass, so the final labels belong to the final
  // centres.
  for (int32_t r = 0;;) {
    memset(counts, 0, sizeof(int32_t) * (size_t)kc);
    memset(sums, 0, sizeof(sums[0]) * (size_t)kc);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t c = labels[i];
      ++counts[c];
      sums[c][0] += smp[3 * i];
      sums[c][1] += smp[3 * i + 1];
      sums[c][2] += smp[3 * i + 2];
    }
    for (int32_t c = 0; c < kc; ++c) {
      int32_t *ce = cur + 3 * c;
      if (counts[c] == 0) {  // re-seed an emptied cluster from a drawn sample
        const uint8_t *s = smp + 3 * (ptrdiff_t)(rng.draw() % (uint32_t)n);
        ce[0] = s[0];
        ce[1] = s[1];
        ce[2] = s[2];
      } else {
        const float inv = 1.0f / (float)counts[c];
        for (int ch = 0; ch < 3; ++ch) ce[ch] = (int32_t)((float)sums[c][ch] * inv + 0.5f);
      }
    }
    // In the first pass prev holds nothing yet, so a value that cannot end the loop stands in for
    // the distance. Later a shift of 0 means no integer centre moved.
    int32_t shift = 2;
    if (r > 0) {
      shift = 0;
      for (int32_t c = 0; c < kc; ++c) {
        const int32_t d = sqDist(cur + 3 * c, prev + 3 * c);
        if (d > shift) shift = d;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x[3] = {smp[3 * i], smp[3 * i + 1], smp[3 * i + 2]};
      // The start value exceeds any possible distance, and the strict comparison gives ties to the
      // lower cluster.
      int32_t best = 1 << 30, label = 0;
      for (int32_t c = 0; c < kc; ++c) {
        const int32_t d = sqDist(x, cur + 3 * c);
        if (d < best) {
          best = d;
          label = c;
        }
      }
      labels[i] = (uint8_t)label;
    }
    ++r;
    if (shift < 1 || r == kMaxIterations) break;
    int32_t *t = cur;
    cur = prev;
    prev = t;
  }
  // Cleared over K, not kc, because the loop below reads all K counts; clusters beyond kc then
  // count 0 and are skipped.
  memset(counts, 0, sizeof(int32_t) * (size_t)K);
  for (int32_t i = 0; i < n; ++i) ++counts[labels[i]];
  MMemFree(hMem, centres);

  int32_t j = 0;
  for (int32_t k = 0; k < K; ++k) {
    const int32_t cnt = counts[k];
    // Small clusters are dropped and j packs the kept ones without gaps. Their samples still count
    // in n, so the weights may add up to less than 1.
    if (cnt < kMinClusterSize) continue;
    int32_t m = 0;
    int64_t s[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
      if (labels[i] != k) continue;
      for (int ch = 0; ch < 3; ++ch) {
        gathered[3 * m + ch] = smp[3 * i + ch];
        s[ch] += smp[3 * i + ch];
      }
      ++m;
    }
    const float inv = 1.0f / (float)cnt;
    int32_t *mu = model->mean + 3 * j;
    // Truncated, unlike the rounded k-means centres: an average of 2.9 gives 2. The deviations
    // below are taken from this stored integer mean.
    for (int ch = 0; ch < 3; ++ch) mu[ch] = (int32_t)((float)s[ch] * inv);
    int64_t q00 = 0, q01 = 0, q02 = 0, q11 = 0, q12 = 0, q22 = 0;
    for (int32_t i = 0; i < m; ++i) {
      const int64_t e0 = gathered[3 * i] - mu[0], e1 = gathered[3 * i + 1] - mu[1],
                    e2 = gathered[3 * i + 2] - mu[2];
      q00 += e0 * e0;
      q01 += e0 * e1;
      q02 += e0 * e2;
      q11 += e1 * e1;
      q12 += e1 * e2;
      q22 += e2 * e2;
    }
    const float c00 = (float)q00 * inv, c01 = (float)q01 * inv, c02 = (float)q02 * inv,
                c11 = (float)q11 * inv, c12 = (float)q12 * inv, c22 = (float)q22 * inv;
    // The covariance is symmetric, so six cofactors are enough for the inverse. The determinant is
    // expanded along the first row.
    const float C00 = c11 * c22 - c12 * c12;
    const float C01 = c02 * c12 - c01 * c22;
    const float C02 = c01 * c12 - c02 * c11;
    const float C11 = c22 * c00 - c02 * c02;
    const float C12 = c02 * c01 - c12 * c00;
    const float C22 = c11 * c00 - c01 * c01;
    const float det = c00 * C00 + c01 * C01 + c02 * C02;
    int32_t *M = model->invCov + 9 * j;
    // A covariance is positive semi-definite, so a determinant of zero or
    // below (rounding of a nearly singular one) has no inverse or real
    // logarithm: such a component is singular.
    if (!(det > 0.0f)) {
      // Entries 0, 4 and 8 are the diagonal, and 4096 stands for 1.0, so this is the identity
      // matrix.
      for (int e = 0; e < 9; ++e) M[e] = (e % 4 == 0) ? 4096 : 0;
      model->logDet[j] = GMM_RGB_SINGULAR_LOGDET;
    } else {
      // Cofactor times this factor is the scaled inverse. Variances of 4 in each channel without
      // correlation give cofactor 16 and determinant 64, so a diagonal entry is 16 x 64 = 1024,
      // which is 0.25.
      const float sc = (1.0f / det) * 4096.0f;
      M[0] = truncSat(C00 * sc + 0.5f);
      M[4] = truncSat(C11 * sc + 0.5f);
      M[8] = truncSat(C22 * sc + 0.5f);
      M[1] = M[3] = truncSat(C01 * sc + 0.5f);
      M[2] = M[6] = truncSat(C02 * sc + 0.5f);
      M[5] = M[7] = truncSat(C12 * sc + 0.5f);
      model->logDet[j] = truncSat(log((double)det) * 4096.0 + 0.5);
    }
    const float ratio = (float)cnt / (float)n;
    // Half of the samples gives log(0.5) x 4096 + 0.5 = -2838.6, stored as -2838; a single cluster
    // holding all samples gives 0.
    model->logWeight[j] = truncSat(log((double)ratio) * 4096.0 + 0.5);
    ++j;
  }
  model->K = j;
  MMemFree(hMem, work);
  return 0;
}

void GmmRgb_ReleaseData(GmmRgbModel *model) {
  if (!model) return;
  if (model->samples) MMemFree(model->hMem, model->samples);
  model->samples = nullptr;
  model->capacity = 0;
}

int32_t GmmRgb_GetEu(const GmmRgbModel *model, const uint8_t *colour) {
  if (!model || !model->logWeight) return GMM_RGB_EMPTY_ENERGY;
  // Computed in 64 bits: a singular component's identity inverse alone
  // reaches 3 x 255^2 x 4096, and near-singular inverses far more.
  int64_t best = kEnergyStart;
  for (int32_t k = 0; k < model->K; ++k) {
    const int32_t *mu = model->mean + 3 * k;
    const int32_t *M = model->invCov + 9 * k;
    const int64_t d0 = colour[0] - mu[0], d1 = colour[1] - mu[1], d2 = colour[2] - mu[2];
    const int64_t q = (M[0] * d0 + M[1] * d1 + M[2] * d2) * d0 +
                      (M[3] * d0 + M[4] * d1 + M[5] * d2) * d1 +
                      (M[6] * d0 + M[7] * d1 + M[8] * d2) * d2;
    // The best single component decides; energies are not summed. With inverse diagonal 1024,
    // logDet 17035 and logWeight 0, a colour 2 away in one channel has q = 4096 and e = 21131 >> 1
    // = 10565, which the rounding shift below turns into 3.
    const int64_t e = ((q + model->logDet[k]) >> 1) - model->logWeight[k];
    if (e < best) best = e;
  }
  // The start value already bounds the result from above, and this bounds it from below, so the
  // narrowing fits. A model with K = 0 returns (2^30 + 2048) >> 12 = 262144.
  if (best < -kEnergyStart) best = -kEnergyStart;
  return (int32_t)((best + 2048) >> 12);
}

void GmmRgb_Destroy(GmmRgbModel *model) {
  if (!model) return;
  // Freeing logWeight frees the means and inverses too, as they share its block. The pointers are
  // cleared, so a repeated call frees nothing twice.
  if (model->logWeight) MMemFree(model->hMem, model->logWeight);
  model->logWeight = model->logDet = model->mean = model->invCov = nullptr;
  GmmRgb_ReleaseData(model);
}

}  // extern "C"
