/*
 * Adds a row of bytes into 16-bit column sums, each wider version passing its leftover columns to
 * the next narrower one.
 */
#include "image/kivresize_simd.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

extern "C" {

void kiv_colsum_u8_c(uint16_t *acc, const uint8_t *row, int32_t n) {
  // The sum wraps modulo 65536: from zero, 257 rows of 255 give exactly 65535, and one more such
  // row overflows.
  for (int32_t x = 0; x < n; ++x) acc[x] = (uint16_t)(acc[x] + row[x]);
}

void kiv_colsum_u8_sse2(uint16_t *acc, const uint8_t *row, int32_t n) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
    __m128i *a = reinterpret_cast<__m128i *>(acc + x);
    _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), _mm_unpacklo_epi8(v, zero)));
    _mm_storeu_si128(a + 1, _mm_add_epi16(_mm_loadu_si128(a + 1), _mm_unpackhi_epi8(v, zero)));
  }
#endif
  kiv_colsum_u8_c(acc + x, row + x, n - x);
}

#if defined(__SSE2__)
// Enables AVX2 for this function alone, so the caller must first know that the CPU has it.
__attribute__((target("avx2")))
#endif
void kiv_colsum_u8_avx2(uint16_t *acc, const uint8_t *row, int32_t n) {
  int32_t x = 0;
#if defined(__SSE2__)
  for (; x + 32 <= n; x += 32) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x + 16));
    __m256i *a = reinterpret_cast<__m256i *>(acc + x);
    // Widening from 128-bit halves keeps column order; a 256-bit unpack would interleave within
    // lanes.
    _mm256_storeu_si256(a, _mm256_add_epi16(_mm256_loadu_si256(a), _mm256_cvtepu8_epi16(v0)));
    _mm256_storeu_si256(a + 1,
                        _mm256_add_epi16(_mm256_loadu_si256(a + 1), _mm256_cvtepu8_epi16(v1)));
  }
#endif
  // With n = 55, 32 columns are done above, 16 by SSE2 and 7 by the C loop.
  kiv_colsum_u8_sse2(acc + x, row + x, n - x);
}

}  // extern "C"
