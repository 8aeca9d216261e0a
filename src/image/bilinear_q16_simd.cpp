// ((t - b) c + 256 b) >> 16 equals (t c + b (256 - c)) >> 16 for every
// t, b < 2^16 and c in 0 .. 256, and the second form has no negative term:
// each product is formed exactly from the low and high halves of a 16 x 16
// multiply, and the sum stays below 2^32.
#include "image/bilinear_q16_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

extern "C" {

// Horizontal pass, 8 outputs at a time: s0 w + s1 (256 - w) equals the
// reference's (s0 - s1) w + 256 s1 and lies in 0 .. 65280, so 16-bit
// products and sums modulo 2^16 give it exactly.
#if defined(__SSE2__)
__attribute__((target("ssse3")))
#endif
void mcvBilinearInterpRow_SSSE3(const McvBilinearEntry *tab, int32_t count,
                                const uint8_t *srcRow, int32_t srcWidth, uint16_t *out) {
  int32_t j = 0;
#if defined(__SSE2__)
  if (srcWidth >= 2) {
    // Entries are {x0, w} word pairs: gather the x0 words and the w words
    // of four entries into one half each.
    const __m128i pickX = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickW = _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i zeroHigh = _mm_set1_epi16((short)0x8000);  // shuffle: high byte 0
    const __m128i one = _mm_set1_epi16(1), v256 = _mm_set1_epi16(256);
    const __m128i v14 = _mm_set1_epi16(14), zero = _mm_setzero_si128();
    for (; j + 8 <= count; j += 8) {
      const int32_t base = tab[j].x0;
      if (base + 16 > srcWidth) break;  // the load would pass the row's end
      const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tab + j));
      const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tab + j + 4));
      const __m128i x = _mm_unpacklo_epi64(_mm_shuffle_epi8(e0, pickX), _mm_shuffle_epi8(e1, pickX));
      const __m128i w = _mm_unpacklo_epi64(_mm_shuffle_epi8(e0, pickW), _mm_shuffle_epi8(e1, pickW));
      const __m128i idx = _mm_sub_epi16(x, _mm_set1_epi16((short)base));
      // Every offset from base in 0 .. 14 (a smaller x0 wraps to a large
      // unsigned value and fails too).
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(idx, v14), zero)) != 0xFFFF) {
        for (int32_t k = j; k < j + 8; ++k) {
          const uint8_t *p = srcRow + tab[k].x0;
          out[k] = (uint16_t)((p[0] - p[1]) * (int32_t)tab[k].w + p[1] * 256);
        }
        continue;
      }
      const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i *>(srcRow + base));
      const __m128i c0 = _mm_or_si128(idx, zeroHigh);
      const __m128i s0 = _mm_shuffle_epi8(src, c0);
      const __m128i s1 = _mm_shuffle_epi8(src, _mm_add_epi16(c0, one));
      const __m128i v = _mm_add_epi16(_mm_mullo_epi16(s0, w), _mm_mullo_epi16(s1, _mm_sub_epi16(v256, w)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), v);
    }
  }
#endif
  mcvBilinearInterpRow_C(tab + j, count - j, srcRow, srcWidth, 1, out + j);
}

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
