#include "filters/guided3d_band.h"
#include "filters/guided3d_simd.h"
#include "image/bandcrew.h"
#include "simd/cpu.h"

#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Window sums as the coefficient arithmetic reads them: the plain set's
// wrapping difference as a signed 32-bit value, the 64-bit set's exact
// difference; both rounded to the nearest float.
inline float sum_to_float(uint32_t s) { return (float)(int32_t)s; }
inline float sum_to_float(int64_t s) { return (float)s; }

// 1024 x coefficient, truncated toward zero; NaN gives 0 and values beyond
// the int32 range saturate (possible only with eps at or near 0).
inline int32_t store_trunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

enum { kIntegrals = 13 };

// The integrals in the job record's order; the arithmetic below indexes
// them by these names.
enum { kI2, kI0, kI1, kP, kI2P, kI0P, kI1P, kI2I2, kI1I2, kI0I2, kI1I1, kI0I1, kI0I0 };

inline void integrals_of(const Guided3dBandJob *j, GuidedRollInt *out[kIntegrals]) {
  out[kI2] = j->sumI2;
  out[kI0] = j->sumI0;
  out[kI1] = j->sumI1;
  out[kP] = j->sumP;
  out[kI2P] = j->sumI2P;
  out[kI0P] = j->sumI0P;
  out[kI1P] = j->sumI1P;
  out[kI2I2] = j->sumI2I2;
  out[kI1I2] = j->sumI1I2;
  out[kI0I2] = j->sumI0I2;
  out[kI1I1] = j->sumI1I1;
  out[kI0I1] = j->sumI0I1;
  out[kI0I0] = j->sumI0I0;
}

// Radius as the windows see it: anything at or above w + h clips every
// window to the whole image, so larger values change nothing but could
// overflow the index arithmetic.
inline int32_t window_radius(int32_t r, const ImageRec *img) {
  const int64_t cap = (int64_t)img->width + img->height;
  return (int64_t)r > cap ? (int32_t)cap : r;
}

// ---- builders --------------------------------------------------------------

template <class E>
void build(Guided3dBandJob *j, GuidedRollInt *rec, int32_t k, int kind) {
  const uint8_t *g = j->guide->rowPtrs[k];
  const uint8_t *p = j->input->rowPtrs[k];
  int32_t res = rollint::kBuildSkipped;
  switch (kind) {
    case kI0: res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)g[3 * x]; }); break;
    case kI1: res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)g[3 * x + 1]; }); break;
    case kI2: res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)g[3 * x + 2]; }); break;
    case kP: res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)p[x]; }); break;
    case kI0P:
      res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)g[3 * x] * p[x]; });
      break;
    case kI1P:
      res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)g[3 * x + 1] * p[x]; });
      break;
    case kI2P:
      res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)g[3 * x + 2] * p[x]; });
      break;
    case kI2I2:
      res = rollint::build_row<E>(
          rec, k, [&](int32_t x) { return (uint32_t)g[3 * x + 2] * g[3 * x + 2]; });
      break;
    case kI1I2:
      res = rollint::build_row<E>(
          rec, k, [&](int32_t x) { return (uint32_t)g[3 * x + 1] * g[3 * x + 2]; });
      break;
    case kI0I2:
      res = rollint::build_row<E>(rec, k,
                                  [&](int32_t x) { return (uint32_t)g[3 * x] * g[3 * x + 2]; });
      break;
    case kI1I1:
      res = rollint::build_row<E>(
          rec, k, [&](int32_t x) { return (uint32_t)g[3 * x + 1] * g[3 * x + 1]; });
      break;
    case kI0I1:
      res = rollint::build_row<E>(rec, k,
                                  [&](int32_t x) { return (uint32_t)g[3 * x] * g[3 * x + 1]; });
      break;
    case kI0I0:
      res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)g[3 * x] * g[3 * x]; });
      break;
    default: break;
  }
  if (res == rollint::kNoSlot) j->failed = 1;
}

// Builder b extends its own integrals (4 : 3 : 3 : 3 of the thirteen).
template <class E, int B>
void *builder(void *arg) {
  static const int kOrder[4][4] = {{kI0, kI1, kI2, kP},
                                   {kI0P, kI1P, kI2P, -1},
                                   {kI2I2, kI1I2, kI0I2, -1},
                                   {kI1I1, kI0I1, kI0I0, -1}};
  Guided3dBandJob *j = static_cast<Guided3dBandJob *>(arg);
  GuidedRollInt *recs[kIntegrals];
  integrals_of(j, recs);
  for (int32_t k = j->buildFrom; k < j->buildTo; ++k)
    for (int i = 0; i < 4 && kOrder[B][i] >= 0; ++i) build<E>(j, recs[kOrder[B][i]], k, kOrder[B][i]);
  return nullptr;
}

// ---- coefficients ------------------------------------------------------------

// Current inverse covariance of a scalar run; zero until the run's first
// pixel whose determinant passes, so such pixels get a = 0, b = mean of p.
struct Inverse {
  float t22, t12, t02, t11, t01, t00;
};

// Exact path of the border columns: float division for 1/N and 1/det, the
// determinant test, truncating stores.
inline void scalar_pixel(const float S[kIntegrals], float invN, float eps, Inverse &v,
                         int32_t *a2o, int32_t *a1o, int32_t *a0o, int32_t *bo) {
  const float mI2 = S[kI2] * invN, mI0 = S[kI0] * invN, mI1 = S[kI1] * invN;
  const float mp = S[kP] * invN;
  const float mI2P = S[kI2P] * invN, mI0P = S[kI0P] * invN, mI1P = S[kI1P] * invN;
  const float mI2I2 = S[kI2I2] * invN, mI1I2 = S[kI1I2] * invN, mI0I2 = S[kI0I2] * invN;
  const float mI1I1 = S[kI1I1] * invN, mI0I1 = S[kI0I1] * invN, mI0I0 = S[kI0I0] * invN;

  const float cp2 = mI2P - mp * mI2;
  const float cp1 = mI1P - mp * mI1;
  const float cp0 = mI0P - mp * mI0;
  const float s22 = (mI2I2 - mI2 * mI2) + eps;
  const float s12 = mI1I2 - mI1 * mI2;
  const float s02 = mI0I2 - mI0 * mI2;
  const float s11 = (mI1I1 - mI1 * mI1) + eps;
  const float s01 = mI0I1 - mI0 * mI1;
  const float s00 = (mI0I0 - mI0 * mI0) + eps;

  const float K22 = s11 * s00 - s01 * s01;
  const float K12 = s12 * s00 - s02 * s01;
  const float K02 = s12 * s01 - s02 * s11;
  const float det = K02 * s02 + (K22 * s22 - K12 * s12);
  if (!((double)det < 1e-6)) {
    const float inv = 1.0f / det;
    v.t22 = K22 * inv;
    v.t12 = -K12 * inv;
    v.t02 = K02 * inv;
    v.t11 = (s22 * s00 - s02 * s02) * inv;
    v.t01 = -(s22 * s01 - s12 * s02) * inv;
    v.t00 = (s22 * s11 - s12 * s12) * inv;
  }
  const float a2 = (cp2 * v.t22 + v.t12 * cp1) + cp0 * v.t02;
  const float a1 = (cp2 * v.t12 + cp1 * v.t11) + cp0 * v.t01;
  const float a0 = (cp2 * v.t02 + cp1 * v.t01) + cp0 * v.t00;
  const float b = ((mp - mI2 * a2) - a1 * mI1) - a0 * mI0;
  *a2o = store_trunc(1024.0f * a2);
  *a1o = store_trunc(1024.0f * a1);
  *a0o = store_trunc(1024.0f * a0);
  *bo = store_trunc(1024.0f * b);
}

#if defined(__SSE2__)
typedef __m128 V4;
inline V4 v_mul(V4 a, V4 b) { return _mm_mul_ps(a, b); }
inline V4 v_add(V4 a, V4 b) { return _mm_add_ps(a, b); }
inline V4 v_sub(V4 a, V4 b) { return _mm_sub_ps(a, b); }
inline V4 v_set1(float a) { return _mm_set1_ps(a); }
inline V4 v_load(const float *p) { return _mm_loadu_ps(p); }
// The processor's reciprocal estimate, without a refinement step.
inline V4 v_rcp(V4 a) { return _mm_rcp_ps(a); }
// Rounding store (nearest, ties to even); NaN gives 0, out-of-range lanes
// saturate: the conversion yields 0x80000000 for them, which the mask of
// the too-large lanes flips to INT32_MAX.
inline void v_store_round(int32_t *dst, V4 v) {
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
  __m128i i = _mm_cvtps_epi32(v);
  const __m128 big = _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f));
  i = _mm_xor_si128(i, _mm_castps_si128(big));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), i);
}
#else
// Plain four-lane stand-in for builds without SSE2 (the reciprocal is then
// exact, so interior values may differ in the last bits).
struct V4 {
  float v[4];
};
inline V4 v_mul(V4 a, V4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline V4 v_add(V4 a, V4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline V4 v_sub(V4 a, V4 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline V4 v_set1(float a) { return {{a, a, a, a}}; }
inline V4 v_load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
inline V4 v_rcp(V4 a) { return {{1.0f / a.v[0], 1.0f / a.v[1], 1.0f / a.v[2], 1.0f / a.v[3]}}; }
inline void v_store_round(int32_t *dst, V4 v) {
  for (int i = 0; i < 4; ++i) {
    const float f = v.v[i];
    if (!(f == f)) dst[i] = 0;
    else if (f >= 2147483648.0f) dst[i] = INT32_MAX;
    else if (f <= -2147483648.0f) dst[i] = INT32_MIN;
    else dst[i] = (int32_t)nearbyintf(f);
  }
}
#endif

// Four interior columns x .. x + 3, none clipped horizontally: one invN
// per row, no determinant test, reciprocal estimate, rounding stores.
inline void lane_pixels(const float S[kIntegrals][4], V4 invN, V4 eps, int32_t *a2o,
                        int32_t *a1o, int32_t *a0o, int32_t *bo) {
  const V4 mI2 = v_mul(v_load(S[kI2]), invN), mI0 = v_mul(v_load(S[kI0]), invN);
  const V4 mI1 = v_mul(v_load(S[kI1]), invN), mp = v_mul(v_load(S[kP]), invN);
  const V4 mI2P = v_mul(v_load(S[kI2P]), invN), mI0P = v_mul(v_load(S[kI0P]), invN);
  const V4 mI1P = v_mul(v_load(S[kI1P]), invN);
  const V4 mI2I2 = v_mul(v_load(S[kI2I2]), invN), mI1I2 = v_mul(v_load(S[kI1I2]), invN);
  const V4 mI0I2 = v_mul(v_load(S[kI0I2]), invN), mI1I1 = v_mul(v_load(S[kI1I1]), invN);
  const V4 mI0I1 = v_mul(v_load(S[kI0I1]), invN), mI0I0 = v_mul(v_load(S[kI0I0]), invN);

  const V4 cp2 = v_sub(mI2P, v_mul(mp, mI2));
  const V4 cp1 = v_sub(mI1P, v_mul(mp, mI1));
  const V4 cp0 = v_sub(mI0P, v_mul(mp, mI0));
  const V4 s22 = v_add(v_sub(mI2I2, v_mul(mI2, mI2)), eps);
  const V4 s12 = v_sub(mI1I2, v_mul(mI1, mI2));
  const V4 s02 = v_sub(mI0I2, v_mul(mI0, mI2));
  const V4 s11 = v_add(v_sub(mI1I1, v_mul(mI1, mI1)), eps);
  const V4 s01 = v_sub(mI0I1, v_mul(mI0, mI1));
  const V4 s00 = v_add(v_sub(mI0I0, v_mul(mI0, mI0)), eps);

  const V4 K22 = v_sub(v_mul(s11, s00), v_mul(s01, s01));
  const V4 K12 = v_sub(v_mul(s12, s00), v_mul(s02, s01));
  const V4 K02 = v_sub(v_mul(s12, s01), v_mul(s02, s11));
  const V4 det = v_add(v_mul(K02, s02), v_sub(v_mul(K22, s22), v_mul(K12, s12)));
  const V4 rcp = v_rcp(det);
  const V4 t22 = v_mul(K22, rcp);
  const V4 t12 = v_mul(v_sub(v_mul(s02, s01), v_mul(s12, s00)), rcp);
  const V4 t02 = v_mul(K02, rcp);
  const V4 t11 = v_mul(v_sub(v_mul(s00, s22), v_mul(s02, s02)), rcp);
  const V4 t01 = v_mul(v_sub(v_mul(s12, s02), v_mul(s01, s22)), rcp);
  const V4 t00 = v_mul(v_sub(v_mul(s22, s11), v_mul(s12, s12)), rcp);

  const V4 a2 = v_add(v_add(v_mul(cp2, t22), v_mul(t12, cp1)), v_mul(cp0, t02));
  const V4 a1 = v_add(v_add(v_mul(cp2, t12), v_mul(cp1, t11)), v_mul(cp0, t01));
  const V4 a0 = v_add(v_add(v_mul(cp2, t02), v_mul(cp1, t01)), v_mul(cp0, t00));
  const V4 b = v_sub(v_sub(v_sub(mp, v_mul(mI2, a2)), v_mul(a1, mI1)), v_mul(a0, mI0));
  const V4 k1024 = v_set1(1024.0f);
  v_store_round(a2o, v_mul(k1024, a2));
  v_store_round(a1o, v_mul(k1024, a1));
  v_store_round(a0o, v_mul(k1024, a0));
  v_store_round(bo, v_mul(k1024, b));
}

// Four consecutive window sums of one integral (columns x0 .. x0 + 3 and
// x1 .. x1 + 3 of rows top and bot) as floats.
inline void lane_sums(const uint32_t *top, const uint32_t *bot, int32_t x0, int32_t x1,
                      float out[4]) {
#if defined(__SSE2__)
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bot + x1));
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bot + x0));
  const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + x1));
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + x0));
  const __m128i s = _mm_sub_epi32(_mm_sub_epi32(b1, b0), _mm_sub_epi32(a1, a0));
  _mm_storeu_ps(out, _mm_cvtepi32_ps(s));
#else
  for (int i = 0; i < 4; ++i)
    out[i] = sum_to_float((uint32_t)((bot[x1 + i] - bot[x0 + i]) - (top[x1 + i] - top[x0 + i])));
#endif
}

inline void lane_sums(const int64_t *top, const int64_t *bot, int32_t x0, int32_t x1,
                      float out[4]) {
  guided_lane_sums64_c(top, bot, x0, x1, out);
}

// The 64-bit set's sums through the 32-bit lanes when the row allows it.
template <class E>
inline bool fast_row_sums(int64_t, int32_t) {
  return false;
}
template <>
inline bool fast_row_sums<int64_t>(int64_t cells, int32_t level) {
  return level >= ZEP_SIMD_SSE2 && guided_sums_fit32(cells);
}

inline void coefrow(const uint32_t *const *, const uint32_t *const *, int32_t, int32_t, int32_t,
                    float, float, int32_t *, int32_t *, int32_t *, int32_t *) {}
inline void coefrow(const int64_t *const *top, const int64_t *const *bot, int32_t x, int32_t n8,
                    int32_t r, float invN, float eps, int32_t *a2o, int32_t *a1o, int32_t *a0o,
                    int32_t *bo) {
  if (n8 > 0) guided_coefrow_avx2(top, bot, x, n8, r, invN, eps, a2o, a1o, a0o, bo);
}

// Eight border pixels of the 64-bit set in AVX2 (false: not written).
inline bool border8(const uint32_t *const *, const uint32_t *const *, int32_t, int32_t, int32_t,
                    int32_t, float, Inverse &, int32_t *, int32_t *, int32_t *, int32_t *) {
  return false;
}
inline bool border8(const int64_t *const *top, const int64_t *const *bot, int32_t x, int32_t w,
                    int32_t r, int32_t rows, float eps, Inverse &v, int32_t *a2o, int32_t *a1o,
                    int32_t *a0o, int32_t *bo) {
  float t[6] = {v.t22, v.t12, v.t02, v.t11, v.t01, v.t00};
  if (!guided_border8_avx2(top, bot, x, w, r, rows, eps, t, a2o, a1o, a0o, bo)) return false;
  v = Inverse{t[0], t[1], t[2], t[3], t[4], t[5]};
  return true;
}

// The first entries row y of the 64-bit set reads (the plain set never
// gets here).
template <class E>
inline void prefetch_row_start(GuidedRollInt *const *, int32_t, int32_t, int32_t, int32_t) {}
template <>
inline void prefetch_row_start<int64_t>(GuidedRollInt *const *recs, int32_t y, int32_t r,
                                        int32_t h, int32_t w) {
  const int32_t y0 = y - r > 0 ? y - r : 0;
  const int32_t y1 = y + r + 1 < h ? y + r + 1 : h;
  const int64_t *top[kIntegrals], *bot[kIntegrals];
  for (int i = 0; i < kIntegrals; ++i) {
    top[i] = rollint::row<int64_t>(recs[i], y0);
    bot[i] = rollint::row<int64_t>(recs[i], y1);
  }
  // Entries r + 1 .. r + 40, within the row's w + 1.
  const int32_t n = w - r > 40 ? 40 : w - r;
  if (n > 0) guided_prefetch_row_start(top, bot, r + 1, n);
}

inline void lane_sums_fast(const uint32_t *top, const uint32_t *bot, int32_t x0, int32_t x1,
                           float out[4]) {
  lane_sums(top, bot, x0, x1, out);
}
inline void lane_sums_fast(const int64_t *top, const int64_t *bot, int32_t x0, int32_t x1,
                           float out[4]) {
  guided_lane_sums64_sse2(top, bot, x0, x1, out);
}

template <class E>
void *coefrows(void *arg) {
  Guided3dBandJob *j = static_cast<Guided3dBandJob *>(arg);
  const int32_t w = j->guide->width, h = j->guide->height;
  const int32_t r = window_radius(j->radius, j->guide);
  const float eps = j->eps;
  GuidedRollInt *recs[kIntegrals];
  integrals_of(j, recs);
  Inverse left = {0, 0, 0, 0, 0, 0}, right = {0, 0, 0, 0, 0, 0};
  const int32_t level = zep_simd_level();
  const int32_t yEnd = j->firstRow + 8 < h ? j->firstRow + 8 : h;
  for (int32_t y = j->firstRow; y < yEnd; ++y) {
    const int32_t y0 = y - r > 0 ? y - r : 0;
    const int32_t y1 = y + r + 1 < h ? y + r + 1 : h;
    const int32_t rows = y1 - y0;
    const E *top[kIntegrals], *bot[kIntegrals];
    for (int i = 0; i < kIntegrals; ++i) {
      top[i] = rollint::row<E>(recs[i], y0);
      bot[i] = rollint::row<E>(recs[i], y1);
    }
    const int32_t br = y - j->firstRow;
    int32_t *oa2 = reinterpret_cast<int32_t *>(j->bandA2->rowPtrs[br]);
    int32_t *oa1 = reinterpret_cast<int32_t *>(j->bandA1->rowPtrs[br]);
    int32_t *oa0 = reinterpret_cast<int32_t *>(j->bandA0->rowPtrs[br]);
    int32_t *ob = reinterpret_cast<int32_t *>(j->bandB->rowPtrs[br]);

    auto scalar = [&](int32_t x, Inverse &inv) {
      const int32_t x0 = x - r > 0 ? x - r : 0;
      const int32_t x1 = x + r + 1 < w ? x + r + 1 : w;
      float S[kIntegrals];
      for (int i = 0; i < kIntegrals; ++i)
        S[i] = sum_to_float((E)((E)(bot[i][x1] - bot[i][x0]) - (E)(top[i][x1] - top[i][x0])));
      const float invN = 1.0f / (float)((x1 - x0) * rows);
      scalar_pixel(S, invN, eps, inv, oa2 + x, oa1 + x, oa0 + x, ob + x);
    };

    // Eight border pixels at once where the AVX2 path can give the scalar
    // path's bytes (see guided_border8_avx2), else one by one.
    const bool fast = fast_row_sums<E>((2 * (int64_t)r + 1) * rows, level);
    const bool wide = fast && level >= ZEP_SIMD_AVX2;
    auto border = [&](int32_t x, Inverse &inv) {
      if (border8(top, bot, x, w, r, rows, eps, inv, oa2, oa1, oa0, ob))
        return 8;
      scalar(x, inv);
      return 1;
    };

    int32_t x = 0;
    const int32_t leftEnd = r < w ? r : w;
    if (wide)
      while (x + 8 <= leftEnd) x += border(x, left);
    for (; x < leftEnd; ++x) scalar(x, left);
    const V4 invN = v_set1((float)(1.0 / ((2.0 * r + 1.0) * rows)));
    const V4 veps = v_set1(eps);
    if (fast) {
      if (level >= ZEP_SIMD_AVX2) {
        // Groups of eight while x + 4 + r < w - 4.
        const int32_t n8 = x + 8 + r < w ? (w - 9 - r - x) / 8 + 1 : 0;
        coefrow(top, bot, x, n8, r, (float)(1.0 / ((2.0 * r + 1.0) * rows)), eps, oa2, oa1, oa0,
                ob);
        x += 8 * n8;
      }
      for (; x + r < w - 4; x += 4) {
        float S[kIntegrals][4];
        for (int i = 0; i < kIntegrals; ++i)
          lane_sums_fast(top[i], bot[i], x - r, x + r + 1, S[i]);
        lane_pixels(S, invN, veps, oa2 + x, oa1 + x, oa0 + x, ob + x);
      }
    }
    for (; x + r < w - 4; x += 4) {
      float S[kIntegrals][4];
      for (int i = 0; i < kIntegrals; ++i) lane_sums(top[i], bot[i], x - r, x + r + 1, S[i]);
      lane_pixels(S, invN, veps, oa2 + x, oa1 + x, oa0 + x, ob + x);
    }
    if (wide) {
      // The right border reads nothing new: the next row's first entries
      // can be on their way meanwhile.
      if (y + 1 < yEnd) prefetch_row_start<E>(recs, y + 1, r, h, w);
      while (x + 8 <= w) x += border(x, right);
    }
    for (; x < w; ++x) scalar(x, right);
  }
  return nullptr;
}

// ---- band driver ---------------------------------------------------------------

// How one band's four jobs are run: jobs 0..2 on threads (one started per
// job, or the workers of a crew), job 3 on the calling thread, then a wait
// for all of them. Either way the jobs and their rows are the same.
struct Starter {
  ThreadHandle *threads;
  BandCrew *crew;
  void post(int t, MThreadProc proc, void *arg) const {
    if (crew)
      band_crew_post(crew, t, proc, arg);
    else
      threads[t] = sorvanti_MThreadCreateOrRun(proc, arg);
  }
  void wait() const {
    if (crew) {
      band_crew_wait(crew);
      return;
    }
    threads[3] = 0;
    for (int t = 0; t < 4; ++t) MThreadJoinExit(&threads[t]);
  }
};

template <class E>
int32_t band(int32_t from, int32_t to, int32_t rIn, const Starter &run, Guided3dBandJob *jobs,
             const MThreadProc builders[4], MThreadProc coef) {
  if (to <= from) return to;
  for (int t = 0; t < 4; ++t) jobs[t].failed = 0;
  const int64_t next64 = (int64_t)from + (((int64_t)to - from - 1) & ~(int64_t)31) + 32;
  const int32_t next = next64 < to ? (int32_t)next64 : to;
  bool bad = rIn < 0 || from < 0;
  for (int t = 0; t < 4; ++t) bad = bad || jobs[t].radius != rIn;
  if (bad) {
    for (int t = 0; t < 4; ++t) jobs[t].failed = 1;
    return next;
  }
  const int32_t h = jobs[0].guide->height;
  const int32_t r = window_radius(rIn, jobs[0].guide);
  GuidedRollInt *recs[kIntegrals];
  integrals_of(&jobs[0], recs);
  for (int64_t b64 = from; b64 < to; b64 += 32) {
    const int32_t bandRow = (int32_t)b64;
    const int32_t lo = bandRow - r > 0 ? bandRow - r : 0;
    const int32_t hi = (int64_t)bandRow + r + 1 < h ? bandRow + r + 1 : h;
    const int32_t top = hi + 32 < h ? hi + 32 : h;
    if (lo > 0)
      for (int i = 0; i < kIntegrals; ++i) rollint::drop_below<E>(recs[i], lo);
    int32_t k = lo;
    while (k < top && rollint::present(recs[kI0], k + 1)) ++k;
    if (k < top) {
      for (int t = 0; t < 4; ++t) {
        jobs[t].buildFrom = k;
        jobs[t].buildTo = top;
      }
      // The calling thread runs the last job itself instead of waiting
      // (the jobs are independent: the same integrals either way).
      for (int t = 0; t < 3; ++t) run.post(t, builders[t], &jobs[t]);
      builders[3](&jobs[3]);
      run.wait();
    }
    // Every window of the band reads rows lo .. top; the present rows form
    // one run, so its two ends decide.
    bool ok = true;
    for (int t = 0; t < 4; ++t) ok = ok && !jobs[t].failed;
    for (int i = 0; i < kIntegrals && ok; ++i)
      ok = rollint::present(recs[i], lo) && rollint::present(recs[i], top);
    if (!ok) {
      for (int t = 0; t < 4; ++t) jobs[t].failed = 1;
      return next;
    }
    for (int t = 0; t < 4; ++t) jobs[t].firstRow = bandRow + 8 * t;
    for (int t = 0; t < 3; ++t) run.post(t, coef, &jobs[t]);
    coef(&jobs[3]);
    run.wait();
  }
  return next;
}

}  // namespace

extern "C" {

void *guided_filter_3d64_summean(void *arg) { return builder<int64_t, 0>(arg); }
void *guided_filter_3d64_sumcross(void *arg) { return builder<int64_t, 1>(arg); }
void *guided_filter_3d64_sumc2(void *arg) { return builder<int64_t, 2>(arg); }
void *guided_filter_3d64_sumc01(void *arg) { return builder<int64_t, 3>(arg); }
void *guided_filter_3d64_coefrows(void *arg) { return coefrows<int64_t>(arg); }

void *guided_filter_3d_summean(void *arg) { return builder<uint32_t, 0>(arg); }
void *guided_filter_3d_sumcross(void *arg) { return builder<uint32_t, 1>(arg); }
void *guided_filter_3d_sumc2(void *arg) { return builder<uint32_t, 2>(arg); }
void *guided_filter_3d_sumc01(void *arg) { return builder<uint32_t, 3>(arg); }
void *guided_filter_3d_coefrows(void *arg) { return coefrows<uint32_t>(arg); }

static const MThreadProc kBuilders64[4] = {guided_filter_3d64_summean, guided_filter_3d64_sumcross,
                                           guided_filter_3d64_sumc2, guided_filter_3d64_sumc01};
static const MThreadProc kBuilders32[4] = {guided_filter_3d_summean, guided_filter_3d_sumcross,
                                           guided_filter_3d_sumc2, guided_filter_3d_sumc01};

int32_t guided_filter_3d64_band(int32_t from, int32_t to, int32_t r, ThreadHandle *threads,
                                Guided3dBandJob *jobs) {
  return band<int64_t>(from, to, r, Starter{threads, nullptr}, jobs, kBuilders64,
                       guided_filter_3d64_coefrows);
}

int32_t guided_filter_3d_band(int32_t from, int32_t to, int32_t r, ThreadHandle *threads,
                              Guided3dBandJob *jobs) {
  return band<uint32_t>(from, to, r, Starter{threads, nullptr}, jobs, kBuilders32,
                        guided_filter_3d_coefrows);
}

int32_t guided_filter_3d64_band_crew(int32_t from, int32_t to, int32_t r, BandCrew *crew,
                                     Guided3dBandJob *jobs) {
  return band<int64_t>(from, to, r, Starter{nullptr, crew}, jobs, kBuilders64,
                       guided_filter_3d64_coefrows);
}

int32_t guided_filter_3d_band_crew(int32_t from, int32_t to, int32_t r, BandCrew *crew,
                                   Guided3dBandJob *jobs) {
  return band<uint32_t>(from, to, r, Starter{nullptr, crew}, jobs, kBuilders32,
                        guided_filter_3d_coefrows);
}

}  // extern "C"
