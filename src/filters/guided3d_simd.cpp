#include "filters/guided3d_simd.h"

#include <math.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

// Entries ahead of the right corner that the fast paths ask the caches
// for: the interior walks 26 rows of 64-bit entries (the top and bottom
// rows of 13 integrals) that are rarely in the near caches.
constexpr int32_t kAhead = 32;

extern "C" {

void guided_lane_sums64_c(const int64_t *top, const int64_t *bot, int32_t x0, int32_t x1,
                          float out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = (float)((bot[x1 + i] - bot[x0 + i]) - (top[x1 + i] - top[x0 + i]));
}

void guided_prefetch_row_start(const int64_t *const *top, const int64_t *const *bot, int32_t x1,
                               int32_t n) {
#if defined(__SSE2__)
  for (int i = 0; i < 13; ++i) {
    _mm_prefetch(reinterpret_cast<const char *>(top[i]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(bot[i]), _MM_HINT_T0);
    for (int32_t k = 0; k < n; k += 8) {
      _mm_prefetch(reinterpret_cast<const char *>(top[i] + x1 + k), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char *>(bot[i] + x1 + k), _MM_HINT_T0);
    }
  }
#else
  (void)top, (void)bot, (void)x1, (void)n;
#endif
}

#if defined(__SSE2__)
// Low 32 bits of four consecutive 64-bit entries.
static inline __m128i low_dwords(const int64_t *p) {
  const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2)));
  return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
}

// The difference modulo 2^32 is the true sum when that lies in int32, and
// both conversions round the same integer to nearest.
void guided_lane_sums64_sse2(const int64_t *top, const int64_t *bot, int32_t x0, int32_t x1,
                             float out[4]) {
  _mm_prefetch(reinterpret_cast<const char *>(bot + x1 + kAhead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(top + x1 + kAhead), _MM_HINT_T0);
  const __m128i s = _mm_sub_epi32(_mm_sub_epi32(low_dwords(bot + x1), low_dwords(bot + x0)),
                                  _mm_sub_epi32(low_dwords(top + x1), low_dwords(top + x0)));
  _mm_storeu_ps(out, _mm_cvtepi32_ps(s));
}
#else
void guided_lane_sums64_sse2(const int64_t *top, const int64_t *bot, int32_t x0, int32_t x1,
                             float out[4]) {
  guided_lane_sums64_c(top, bot, x0, x1, out);
}
#endif

}  // extern "C"

#if defined(__i386__) || defined(__x86_64__)
// Eight pixels at once: the same operations in the same order as the band
// stage's four-lane interior and its scalar border path (guided3d_band.cpp),
// so every pixel gets the same bits; only the width differs.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace {

// The integrals in the job record's order.
enum { kI2, kI0, kI1, kP, kI2P, kI0P, kI1P, kI2I2, kI1I2, kI0I2, kI1I1, kI0I1, kI0I0, kIntegrals };

typedef __m256 V8;
inline V8 w_mul(V8 a, V8 b) { return _mm256_mul_ps(a, b); }
inline V8 w_add(V8 a, V8 b) { return _mm256_add_ps(a, b); }
inline V8 w_sub(V8 a, V8 b) { return _mm256_sub_ps(a, b); }
inline V8 w_set1(float a) { return _mm256_set1_ps(a); }
inline V8 w_rcp(V8 a) { return _mm256_rcp_ps(a); }
// The top and bottom entries of one corner column for eight pixels, four
// per register: consecutive entries, or one entry for every lane (step 0).
template <bool kStep>
inline void corner8(const int64_t *t, const int64_t *b, int32_t x, __m256i *t0, __m256i *t1,
                    __m256i *b0, __m256i *b1) {
  if (kStep) {
    *t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + x));
    *t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + x + 4));
    *b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + x));
    *b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + x + 4));
  } else {
    *t0 = *t1 = _mm256_set1_epi64x(t[x]);
    *b0 = *b1 = _mm256_set1_epi64x(b[x]);
  }
}

// Window sums of one integral for eight pixels: the four corners are
// subtracted as 64-bit entries (the low 32 bits of the result are the
// 32-bit difference, which is the true sum when that lies in int32) and
// one shuffle per integral takes the low halves, so the lanes come out in
// the order 0 1 4 5 2 3 6 7. a and b point at the corners' first entries;
// a corner with step 0 is one entry for every lane (a clipped window side).
template <bool kStepA, bool kStepB>
inline V8 sums8_mixed(const int64_t *t, const int64_t *b, int32_t xa, int32_t xb) {
  __m256i ta0, ta1, ba0, ba1, tb0, tb1, bb0, bb1;
  corner8<kStepA>(t, b, xa, &ta0, &ta1, &ba0, &ba1);
  corner8<kStepB>(t, b, xb, &tb0, &tb1, &bb0, &bb1);
  const __m256i lo = _mm256_sub_epi64(_mm256_sub_epi64(bb0, ba0), _mm256_sub_epi64(tb0, ta0));
  const __m256i hi = _mm256_sub_epi64(_mm256_sub_epi64(bb1, ba1), _mm256_sub_epi64(tb1, ta1));
  const __m256i d = _mm256_castps_si256(_mm256_shuffle_ps(
      _mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm256_cvtepi32_ps(d);
}

// Lanes 0 1 4 5 2 3 6 7 back in pixel order.
inline __m256i in_order(__m256i v) { return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0)); }
inline __m256 in_order(__m256 v) {
  return _mm256_castsi256_ps(in_order(_mm256_castps_si256(v)));
}

// The interior's rounding store: NaN gives 0, too large gives INT32_MAX.
inline void store_round_mixed(int32_t *dst, V8 v) {
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  __m256i i = _mm256_cvtps_epi32(v);
  const __m256 big = _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
  i = _mm256_xor_si256(i, _mm256_castps_si256(big));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), in_order(i));
}

// The border's truncating store: NaN gives 0, beyond the int32 range
// saturates (the conversion already gives INT32_MIN below it).
inline void store_trunc_mixed(int32_t *dst, V8 v) {
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  __m256i i = _mm256_cvttps_epi32(v);
  const __m256 big = _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
  i = _mm256_xor_si256(i, _mm256_castps_si256(big));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), in_order(i));
}

// The thirteen means of eight pixels (lanes mixed as above).
struct Means8 {
  V8 mI2, mI0, mI1, mp, mI2P, mI0P, mI1P, mI2I2, mI1I2, mI0I2, mI1I1, mI0I1, mI0I0;
};

template <bool kStepA, bool kStepB>
inline Means8 means8(const int64_t *const *top, const int64_t *const *bot, int32_t xa,
                     int32_t xb, V8 invN) {
  Means8 m;
  m.mI2 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI2], bot[kI2], xa, xb), invN);
  m.mI0 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI0], bot[kI0], xa, xb), invN);
  m.mI1 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI1], bot[kI1], xa, xb), invN);
  m.mp = w_mul(sums8_mixed<kStepA, kStepB>(top[kP], bot[kP], xa, xb), invN);
  m.mI2P = w_mul(sums8_mixed<kStepA, kStepB>(top[kI2P], bot[kI2P], xa, xb), invN);
  m.mI0P = w_mul(sums8_mixed<kStepA, kStepB>(top[kI0P], bot[kI0P], xa, xb), invN);
  m.mI1P = w_mul(sums8_mixed<kStepA, kStepB>(top[kI1P], bot[kI1P], xa, xb), invN);
  m.mI2I2 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI2I2], bot[kI2I2], xa, xb), invN);
  m.mI1I2 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI1I2], bot[kI1I2], xa, xb), invN);
  m.mI0I2 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI0I2], bot[kI0I2], xa, xb), invN);
  m.mI1I1 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI1I1], bot[kI1I1], xa, xb), invN);
  m.mI0I1 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI0I1], bot[kI0I1], xa, xb), invN);
  m.mI0I0 = w_mul(sums8_mixed<kStepA, kStepB>(top[kI0I0], bot[kI0I0], xa, xb), invN);
  return m;
}

// Covariances of the guide (with eps on the diagonal) and the cofactors,
// in the operation order of both the scalar and the four-lane paths.
struct Cov8 {
  V8 cp2, cp1, cp0, s22, s12, s02, s11, s01, s00, K22, K12, K02, det;
};

inline Cov8 cov8(const Means8 &m, V8 eps) {
  Cov8 c;
  c.cp2 = w_sub(m.mI2P, w_mul(m.mp, m.mI2));
  c.cp1 = w_sub(m.mI1P, w_mul(m.mp, m.mI1));
  c.cp0 = w_sub(m.mI0P, w_mul(m.mp, m.mI0));
  c.s22 = w_add(w_sub(m.mI2I2, w_mul(m.mI2, m.mI2)), eps);
  c.s12 = w_sub(m.mI1I2, w_mul(m.mI1, m.mI2));
  c.s02 = w_sub(m.mI0I2, w_mul(m.mI0, m.mI2));
  c.s11 = w_add(w_sub(m.mI1I1, w_mul(m.mI1, m.mI1)), eps);
  c.s01 = w_sub(m.mI0I1, w_mul(m.mI0, m.mI1));
  c.s00 = w_add(w_sub(m.mI0I0, w_mul(m.mI0, m.mI0)), eps);
  c.K22 = w_sub(w_mul(c.s11, c.s00), w_mul(c.s01, c.s01));
  c.K12 = w_sub(w_mul(c.s12, c.s00), w_mul(c.s02, c.s01));
  c.K02 = w_sub(w_mul(c.s12, c.s01), w_mul(c.s02, c.s11));
  c.det = w_add(w_mul(c.K02, c.s02), w_sub(w_mul(c.K22, c.s22), w_mul(c.K12, c.s12)));
  return c;
}

struct Coef8 {
  V8 a2, a1, a0, b;
};

inline Coef8 coef_of(const Means8 &m, const Cov8 &c, V8 t22, V8 t12, V8 t02, V8 t11, V8 t01,
                     V8 t00) {
  Coef8 o;
  o.a2 = w_add(w_add(w_mul(c.cp2, t22), w_mul(t12, c.cp1)), w_mul(c.cp0, t02));
  o.a1 = w_add(w_add(w_mul(c.cp2, t12), w_mul(c.cp1, t11)), w_mul(c.cp0, t01));
  o.a0 = w_add(w_add(w_mul(c.cp2, t02), w_mul(c.cp1, t01)), w_mul(c.cp0, t00));
  o.b = w_sub(w_sub(w_sub(m.mp, w_mul(m.mI2, o.a2)), w_mul(o.a1, m.mI1)), w_mul(o.a0, m.mI0));
  o.a2 = w_mul(w_set1(1024.0f), o.a2);
  o.a1 = w_mul(w_set1(1024.0f), o.a1);
  o.a0 = w_mul(w_set1(1024.0f), o.a0);
  o.b = w_mul(w_set1(1024.0f), o.b);
  return o;
}

// Eight interior pixels (x0 = x - r, x1 = x + r + 1): the four-lane
// interior's arithmetic (one 1/N, reciprocal estimate, rounding stores).
inline void interior8(const int64_t *const *top, const int64_t *const *bot, int32_t x0,
                      int32_t x1, V8 invN, V8 eps, int32_t *a2o, int32_t *a1o, int32_t *a0o,
                      int32_t *bo) {
  for (int i = 0; i < kIntegrals; ++i) {
    _mm_prefetch(reinterpret_cast<const char *>(bot[i] + x1 + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(top[i] + x1 + kAhead), _MM_HINT_T0);
  }
  const Means8 m = means8<true, true>(top, bot, x0, x1, invN);
  const Cov8 c = cov8(m, eps);
  const V8 rcp = w_rcp(c.det);
  const V8 t22 = w_mul(c.K22, rcp);
  const V8 t12 = w_mul(w_sub(w_mul(c.s02, c.s01), w_mul(c.s12, c.s00)), rcp);
  const V8 t02 = w_mul(c.K02, rcp);
  const V8 t11 = w_mul(w_sub(w_mul(c.s00, c.s22), w_mul(c.s02, c.s02)), rcp);
  const V8 t01 = w_mul(w_sub(w_mul(c.s12, c.s02), w_mul(c.s01, c.s22)), rcp);
  const V8 t00 = w_mul(w_sub(w_mul(c.s22, c.s11), w_mul(c.s12, c.s12)), rcp);
  const Coef8 o = coef_of(m, c, t22, t12, t02, t11, t01, t00);
  store_round_mixed(a2o, o.a2);
  store_round_mixed(a1o, o.a1);
  store_round_mixed(a0o, o.a0);
  store_round_mixed(bo, o.b);
}

// Smallest float not below the double 1e-6: for a float d, d < 1e-6 as
// doubles exactly when d < this.
inline float det_floor() {
  float f = (float)1e-6;
  if ((double)f < 1e-6) f = nextafterf(f, 1.0f);
  return f;
}

// Eight border pixels with the scalar path's arithmetic: per-pixel 1/N and
// 1/det by division, truncating stores. Only when every lane's determinant
// passes the test (each then takes its own inverse, and the run carries
// lane 7's on); false otherwise, with nothing written.
template <bool kStepA, bool kStepB>
inline bool border8(const int64_t *const *top, const int64_t *const *bot, int32_t xa, int32_t xb,
                    __m256i cells, float eps, float inv[6], int32_t *a2o, int32_t *a1o,
                    int32_t *a0o, int32_t *bo) {
  // cells holds the lanes in pixel order; the sums come mixed.
  if (kStepB)
    for (int i = 0; i < kIntegrals; ++i) {
      _mm_prefetch(reinterpret_cast<const char *>(bot[i] + xb + kAhead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char *>(top[i] + xb + kAhead), _MM_HINT_T0);
    }
  const __m256i mixed = _mm256_permute4x64_epi64(cells, _MM_SHUFFLE(3, 1, 2, 0));
  const V8 invN = _mm256_div_ps(w_set1(1.0f), _mm256_cvtepi32_ps(mixed));
  const Means8 m = means8<kStepA, kStepB>(top, bot, xa, xb, invN);
  const Cov8 c = cov8(m, w_set1(eps));
  static const float kFloor = det_floor();
  if (_mm256_movemask_ps(_mm256_cmp_ps(c.det, w_set1(kFloor), _CMP_NLT_UQ)) != 0xFF) return false;
  const V8 d = _mm256_div_ps(w_set1(1.0f), c.det);
  const V8 sign = w_set1(-0.0f);
  const V8 t22 = w_mul(c.K22, d);
  const V8 t12 = w_mul(_mm256_xor_ps(c.K12, sign), d);
  const V8 t02 = w_mul(c.K02, d);
  const V8 t11 = w_mul(w_sub(w_mul(c.s22, c.s00), w_mul(c.s02, c.s02)), d);
  const V8 t01 = w_mul(_mm256_xor_ps(w_sub(w_mul(c.s22, c.s01), w_mul(c.s12, c.s02)), sign), d);
  const V8 t00 = w_mul(w_sub(w_mul(c.s22, c.s11), w_mul(c.s12, c.s12)), d);
  const Coef8 o = coef_of(m, c, t22, t12, t02, t11, t01, t00);
  store_trunc_mixed(a2o, o.a2);
  store_trunc_mixed(a1o, o.a1);
  store_trunc_mixed(a0o, o.a0);
  store_trunc_mixed(bo, o.b);
  // Pixel 7 sits in lane 7 of the mixed order too.
  inv[0] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(t22, _mm256_set1_epi32(7)));
  inv[1] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(t12, _mm256_set1_epi32(7)));
  inv[2] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(t02, _mm256_set1_epi32(7)));
  inv[3] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(t11, _mm256_set1_epi32(7)));
  inv[4] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(t01, _mm256_set1_epi32(7)));
  inv[5] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(t00, _mm256_set1_epi32(7)));
  return true;
}

}  // namespace

extern "C" void guided_coefrow_avx2(const int64_t *const *top, const int64_t *const *bot,
                                    int32_t x, int32_t n8, int32_t r, float invN, float eps,
                                    int32_t *a2o, int32_t *a1o, int32_t *a0o, int32_t *bo) {
  const V8 vInvN = w_set1(invN), vEps = w_set1(eps);
  for (int32_t k = 0; k < n8; ++k, x += 8)
    interior8(top, bot, x - r, x + r + 1, vInvN, vEps, a2o + x, a1o + x, a0o + x, bo + x);
  _mm256_zeroupper();
}

// Both entry points clear the upper halves of the vector registers before
// they return, whatever their helpers did: the callers' SSE code would
// otherwise run with the slow mixed state.
extern "C" int32_t guided_border8_avx2(const int64_t *const *top, const int64_t *const *bot,
                                       int32_t x, int32_t w, int32_t r, int32_t rows, float eps,
                                       float inv[6], int32_t *a2o, int32_t *a1o, int32_t *a0o,
                                       int32_t *bo) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i vr = _mm256_set1_epi32(rows);
  if (x + 7 - r <= 0 && x + 7 + r + 1 <= w) {
    // Left side clipped: x0 = 0, x1 = x + r + 1 + lane.
    const __m256i cells = _mm256_mullo_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(x + r + 1), lane), vr);
    const bool done = border8<false, true>(top, bot, 0, x + r + 1, cells, eps, inv, a2o + x,
                                           a1o + x, a0o + x, bo + x);
    _mm256_zeroupper();
    return done;
  }
  if (x - r >= 0 && x + r + 1 >= w && x + 7 < w) {
    // Right side clipped: x0 = x - r + lane, x1 = w.
    const __m256i cells = _mm256_mullo_epi32(
        _mm256_sub_epi32(_mm256_set1_epi32(w - (x - r)), lane), vr);
    const bool done = border8<true, false>(top, bot, x - r, w, cells, eps, inv, a2o + x, a1o + x,
                                           a0o + x, bo + x);
    _mm256_zeroupper();
    return done;
  }
  return 0;
}
#pragma GCC pop_options
#else
extern "C" void guided_coefrow_avx2(const int64_t *const *, const int64_t *const *, int32_t,
                                    int32_t, int32_t, float, float, int32_t *, int32_t *,
                                    int32_t *, int32_t *) {}
extern "C" int32_t guided_border8_avx2(const int64_t *const *, const int64_t *const *, int32_t,
                                       int32_t, int32_t, int32_t, float, float *, int32_t *,
                                       int32_t *, int32_t *, int32_t *) {
  return 0;
}
#endif
