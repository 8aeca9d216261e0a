#include "filters/guided3d_simd.h"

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
// Eight interior pixels at once: the same operations in the same order as
// the band stage's four-lane interior (guided3d_band.cpp), so every pixel
// gets the same bits; only the width differs.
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
inline V8 w_load(const float *p) { return _mm256_loadu_ps(p); }
inline V8 w_rcp(V8 a) { return _mm256_rcp_ps(a); }
// Rounding store as the four-lane one: NaN gives 0, too large gives INT32_MAX.
inline void w_store_round(int32_t *dst, V8 v) {
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  __m256i i = _mm256_cvtps_epi32(v);
  const __m256 big = _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
  i = _mm256_xor_si256(i, _mm256_castps_si256(big));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), i);
}

// Low 32 bits of eight consecutive 64-bit entries, in order.
inline __m256i low_dwords8(const int64_t *p) {
  const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
  const __m256 b =
      _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 4)));
  const __m256i lanes = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm256_permute4x64_epi64(lanes, _MM_SHUFFLE(3, 1, 2, 0));
}

static inline void lane_pixels8(const float S[kIntegrals][8], V8 invN, V8 eps, int32_t *a2o,
                        int32_t *a1o, int32_t *a0o, int32_t *bo) {
  const V8 mI2 = w_mul(w_load(S[kI2]), invN), mI0 = w_mul(w_load(S[kI0]), invN);
  const V8 mI1 = w_mul(w_load(S[kI1]), invN), mp = w_mul(w_load(S[kP]), invN);
  const V8 mI2P = w_mul(w_load(S[kI2P]), invN), mI0P = w_mul(w_load(S[kI0P]), invN);
  const V8 mI1P = w_mul(w_load(S[kI1P]), invN);
  const V8 mI2I2 = w_mul(w_load(S[kI2I2]), invN), mI1I2 = w_mul(w_load(S[kI1I2]), invN);
  const V8 mI0I2 = w_mul(w_load(S[kI0I2]), invN), mI1I1 = w_mul(w_load(S[kI1I1]), invN);
  const V8 mI0I1 = w_mul(w_load(S[kI0I1]), invN), mI0I0 = w_mul(w_load(S[kI0I0]), invN);

  const V8 cp2 = w_sub(mI2P, w_mul(mp, mI2));
  const V8 cp1 = w_sub(mI1P, w_mul(mp, mI1));
  const V8 cp0 = w_sub(mI0P, w_mul(mp, mI0));
  const V8 s22 = w_add(w_sub(mI2I2, w_mul(mI2, mI2)), eps);
  const V8 s12 = w_sub(mI1I2, w_mul(mI1, mI2));
  const V8 s02 = w_sub(mI0I2, w_mul(mI0, mI2));
  const V8 s11 = w_add(w_sub(mI1I1, w_mul(mI1, mI1)), eps);
  const V8 s01 = w_sub(mI0I1, w_mul(mI0, mI1));
  const V8 s00 = w_add(w_sub(mI0I0, w_mul(mI0, mI0)), eps);

  const V8 K22 = w_sub(w_mul(s11, s00), w_mul(s01, s01));
  const V8 K12 = w_sub(w_mul(s12, s00), w_mul(s02, s01));
  const V8 K02 = w_sub(w_mul(s12, s01), w_mul(s02, s11));
  const V8 det = w_add(w_mul(K02, s02), w_sub(w_mul(K22, s22), w_mul(K12, s12)));
  const V8 rcp = w_rcp(det);
  const V8 t22 = w_mul(K22, rcp);
  const V8 t12 = w_mul(w_sub(w_mul(s02, s01), w_mul(s12, s00)), rcp);
  const V8 t02 = w_mul(K02, rcp);
  const V8 t11 = w_mul(w_sub(w_mul(s00, s22), w_mul(s02, s02)), rcp);
  const V8 t01 = w_mul(w_sub(w_mul(s12, s02), w_mul(s01, s22)), rcp);
  const V8 t00 = w_mul(w_sub(w_mul(s22, s11), w_mul(s12, s12)), rcp);

  const V8 a2 = w_add(w_add(w_mul(cp2, t22), w_mul(t12, cp1)), w_mul(cp0, t02));
  const V8 a1 = w_add(w_add(w_mul(cp2, t12), w_mul(cp1, t11)), w_mul(cp0, t01));
  const V8 a0 = w_add(w_add(w_mul(cp2, t02), w_mul(cp1, t01)), w_mul(cp0, t00));
  const V8 b = w_sub(w_sub(w_sub(mp, w_mul(mI2, a2)), w_mul(a1, mI1)), w_mul(a0, mI0));
  const V8 k1024 = w_set1(1024.0f);
  w_store_round(a2o, w_mul(k1024, a2));
  w_store_round(a1o, w_mul(k1024, a1));
  w_store_round(a0o, w_mul(k1024, a0));
  w_store_round(bo, w_mul(k1024, b));
}

}  // namespace

extern "C" void guided_coef8_avx2(const int64_t *const *top, const int64_t *const *bot,
                                  int32_t x0, int32_t x1, float invN, float eps, int32_t *a2o,
                                  int32_t *a1o, int32_t *a0o, int32_t *bo) {
  alignas(32) float S[kIntegrals][8];
  for (int i = 0; i < kIntegrals; ++i) {
    _mm_prefetch(reinterpret_cast<const char *>(bot[i] + x1 + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(top[i] + x1 + kAhead), _MM_HINT_T0);
    const __m256i s =
        _mm256_sub_epi32(_mm256_sub_epi32(low_dwords8(bot[i] + x1), low_dwords8(bot[i] + x0)),
                         _mm256_sub_epi32(low_dwords8(top[i] + x1), low_dwords8(top[i] + x0)));
    _mm256_store_ps(S[i], _mm256_cvtepi32_ps(s));
  }
  lane_pixels8(S, w_set1(invN), w_set1(eps), a2o, a1o, a0o, bo);
}
#pragma GCC pop_options
#else
extern "C" void guided_coef8_avx2(const int64_t *const *, const int64_t *const *, int32_t,
                                  int32_t, float, float, int32_t *, int32_t *, int32_t *,
                                  int32_t *) {}
#endif
