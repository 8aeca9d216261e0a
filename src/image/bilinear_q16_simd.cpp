// ((t - b) c + 256 b) >> 16 equals (t c + b (256 - c)) >> 16 for every
// t, b < 2^16 and c in 0 .. 256, and the second form has no negative term:
// each product is formed exactly from the low and high halves of a 16 x 16
// multiply, and the sum stays below 2^32.
#include "image/bilinear_q16_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {

void mcvBilinearBlendRow_SSE2(const uint16_t *top, const uint16_t *bottom, int32_t c,
                              int32_t count, uint8_t *dst) {
  int32_t j = 0;
#if defined(__SSE2__)
  if (c >= 0 && c <= 256) {
    const __m128i vc = _mm_set1_epi16((short)c), vd = _mm_set1_epi16((short)(256 - c));
    for (; j + 8 <= count; j += 8) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + j));
      const __m128i tl = _mm_mullo_epi16(t, vc), th = _mm_mulhi_epu16(t, vc);
      const __m128i bl = _mm_mullo_epi16(b, vd), bh = _mm_mulhi_epu16(b, vd);
      const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(tl, th), _mm_unpacklo_epi16(bl, bh));
      const __m128i hi = _mm_add_epi32(_mm_unpackhi_epi16(tl, th), _mm_unpackhi_epi16(bl, bh));
      // Results are at most 255: the 32-bit shifts pack without saturating.
      const __m128i v = _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + j), _mm_packus_epi16(v, v));
    }
  }
#endif
  mcvBilinearBlendRow_C(top + j, bottom + j, c, count - j, dst + j, 1);
}

}  // extern "C"
