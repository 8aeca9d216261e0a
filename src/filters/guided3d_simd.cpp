#include "filters/guided3d_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
