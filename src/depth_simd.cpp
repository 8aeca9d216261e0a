// Faster 33-wide sharpness windows. The reference (depth.cpp) counts all
// 32 x (h - 1) values in a histogram; here the values are made 16 (SSE2)
// or 32 (AVX2) at a time and only those that can be among the 12 largest
// are looked at:
//  1. the maximum of every column over each group of 8 rows is a value of
//     the window at its own position, so the 12th largest of these maxima,
//     L, is at most the 12th largest value of the window;
//  2. if fewer than 12 values exceed L, the 12th largest is L itself and
//     the sum is (sum of the values above L) + (12 - their count) x L;
//  3. otherwise the 12 largest are among the values above L, which lie in
//     at most 11 of the column groups (at most 88 values): they are
//     gathered and the 12 largest summed.
// The order in which values sit in the vectors does not matter (only the
// multiset does), so the AVX2 unpack within lanes needs no fix-up.
#include "depth_simd.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t kTop = 12;
constexpr int32_t kGroupRows = 8;
constexpr int32_t kMaxRows = ZEP_SHARP33_SIMD_MAX_H - 1;
constexpr int32_t kMaxGroups = (kMaxRows + kGroupRows - 1) / kGroupRows;

// 12 largest of n values (n >= 12), kept in descending order in best[].
inline void top12(const uint16_t *v, int32_t n, uint16_t best[kTop]) {
  int32_t filled = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t x = v[i];
    if (filled == kTop && x <= best[kTop - 1]) continue;
    int32_t j = filled < kTop ? filled++ : kTop - 1;
    while (j > 0 && best[j - 1] < x) {
      best[j] = best[j - 1];
      --j;
    }
    best[j] = x;
  }
}

// Step 3: the 12 largest of the gathered values above L.
inline uint32_t sum_top(const uint16_t *above, int32_t n) {
  uint16_t best[kTop];
  top12(above, n, best);
  uint32_t s = 0;
  for (int32_t i = 0; i < kTop; ++i) s += best[i];
  return s;
}

// Lanes of a 16-bit compare mask (two mask bits per lane) that are set.
inline int32_t gather_lanes(uint32_t mask, const uint16_t *vals, uint16_t *out, int32_t n) {
  mask &= 0x55555555u;
  while (mask) {
    const int32_t bit = __builtin_ctz(mask);
    out[n++] = vals[bit >> 1];
    mask &= mask - 1;
  }
  return n;
}

}  // namespace

extern "C" {

#if defined(__SSE2__)
uint32_t sharp33_sse2(const MByte *src, int32_t h, int32_t pitch) {
  if (h < 2) return 0;
  const int32_t rows = h - 1;
  alignas(16) uint16_t vals[32 * kMaxRows];
  alignas(16) uint16_t gmax[32 * kMaxGroups];
  const __m128i zero = _mm_setzero_si128();
  __m128i m0 = zero, m1 = zero, m2 = zero, m3 = zero;
  int32_t groups = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const MByte *up = src + (intptr_t)k * pitch;
    const MByte *cur = up + pitch;
    __m128i v[4];
    for (int32_t o = 0; o < 2; ++o) {
      // a = up[x - 1], below = cur[x - 1], right = up[x].
      const __m128i a = _mm_loadu_si128((const __m128i *)(up + 16 * o));
      const __m128i r = _mm_loadu_si128((const __m128i *)(up + 16 * o + 1));
      const __m128i b = _mm_loadu_si128((const __m128i *)(cur + 16 * o));
      const __m128i db = _mm_or_si128(_mm_subs_epu8(b, a), _mm_subs_epu8(a, b));
      const __m128i dr = _mm_or_si128(_mm_subs_epu8(r, a), _mm_subs_epu8(a, r));
      v[2 * o] = _mm_add_epi16(_mm_unpacklo_epi8(db, zero), _mm_unpacklo_epi8(dr, zero));
      v[2 * o + 1] = _mm_add_epi16(_mm_unpackhi_epi8(db, zero), _mm_unpackhi_epi8(dr, zero));
    }
    __m128i *out = (__m128i *)(vals + 32 * k);
    _mm_store_si128(out, v[0]);
    _mm_store_si128(out + 1, v[1]);
    _mm_store_si128(out + 2, v[2]);
    _mm_store_si128(out + 3, v[3]);
    m0 = _mm_max_epi16(m0, v[0]);
    m1 = _mm_max_epi16(m1, v[1]);
    m2 = _mm_max_epi16(m2, v[2]);
    m3 = _mm_max_epi16(m3, v[3]);
    if ((k + 1) % kGroupRows == 0 || k + 1 == rows) {
      __m128i *g = (__m128i *)(gmax + 32 * groups++);
      _mm_store_si128(g, m0);
      _mm_store_si128(g + 1, m1);
      _mm_store_si128(g + 2, m2);
      _mm_store_si128(g + 3, m3);
      m0 = m1 = m2 = m3 = zero;
    }
  }
  uint16_t best[kTop];
  top12(gmax, 32 * groups, best);
  const int32_t L = best[kTop - 1];

  const __m128i lv = _mm_set1_epi16((short)L);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i cnt = zero, sum = zero;
  const int32_t nvec = 4 * rows;
  const __m128i *pv = (const __m128i *)vals;
  for (int32_t i = 0; i < nvec; ++i) {
    const __m128i v = _mm_load_si128(pv + i);
    const __m128i gt = _mm_cmpgt_epi16(v, lv);
    cnt = _mm_sub_epi16(cnt, gt);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_and_si128(v, gt), ones));
  }
  // Lane counts stay below 2^15 (at most 4 x 64 per lane).
  cnt = _mm_madd_epi16(cnt, ones);
  cnt = _mm_add_epi32(cnt, _mm_srli_si128(cnt, 8));
  cnt = _mm_add_epi32(cnt, _mm_srli_si128(cnt, 4));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  const int32_t n = _mm_cvtsi128_si32(cnt);
  if (n < kTop) return (uint32_t)_mm_cvtsi128_si32(sum) + (uint32_t)(kTop - n) * (uint32_t)L;

  uint16_t above[32 * kMaxRows];
  int32_t na = 0;
  for (int32_t i = 0; i < nvec; ++i) {
    const __m128i gt = _mm_cmpgt_epi16(_mm_load_si128(pv + i), lv);
    const uint32_t mask = (uint32_t)_mm_movemask_epi8(gt);
    if (mask) na = gather_lanes(mask, vals + 8 * i, above, na);
  }
  return sum_top(above, na);
}
#else
uint32_t sharp33_sse2(const MByte *src, int32_t h, int32_t pitch) { return sharp33_c(src, h, pitch); }
#endif

#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("avx2"))) uint32_t sharp33_avx2(const MByte *src, int32_t h,
                                                      int32_t pitch) {
  if (h < 2) return 0;
  const int32_t rows = h - 1;
  alignas(32) uint16_t vals[32 * kMaxRows];
  alignas(32) uint16_t gmax[32 * kMaxGroups];
  const __m256i zero = _mm256_setzero_si256();
  __m256i m0 = zero, m1 = zero;
  int32_t groups = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const MByte *up = src + (intptr_t)k * pitch;
    const MByte *cur = up + pitch;
    const __m256i a = _mm256_loadu_si256((const __m256i *)up);
    const __m256i r = _mm256_loadu_si256((const __m256i *)(up + 1));
    const __m256i b = _mm256_loadu_si256((const __m256i *)cur);
    const __m256i db = _mm256_or_si256(_mm256_subs_epu8(b, a), _mm256_subs_epu8(a, b));
    const __m256i dr = _mm256_or_si256(_mm256_subs_epu8(r, a), _mm256_subs_epu8(a, r));
    const __m256i v0 =
        _mm256_add_epi16(_mm256_unpacklo_epi8(db, zero), _mm256_unpacklo_epi8(dr, zero));
    const __m256i v1 =
        _mm256_add_epi16(_mm256_unpackhi_epi8(db, zero), _mm256_unpackhi_epi8(dr, zero));
    __m256i *out = (__m256i *)(vals + 32 * k);
    _mm256_store_si256(out, v0);
    _mm256_store_si256(out + 1, v1);
    m0 = _mm256_max_epi16(m0, v0);
    m1 = _mm256_max_epi16(m1, v1);
    if ((k + 1) % kGroupRows == 0 || k + 1 == rows) {
      __m256i *g = (__m256i *)(gmax + 32 * groups++);
      _mm256_store_si256(g, m0);
      _mm256_store_si256(g + 1, m1);
      m0 = m1 = zero;
    }
  }
  uint16_t best[kTop];
  top12(gmax, 32 * groups, best);
  const int32_t L = best[kTop - 1];

  const __m256i lv = _mm256_set1_epi16((short)L);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i cnt = zero, sum = zero;
  const int32_t nvec = 2 * rows;
  const __m256i *pv = (const __m256i *)vals;
  for (int32_t i = 0; i < nvec; ++i) {
    const __m256i v = _mm256_load_si256(pv + i);
    const __m256i gt = _mm256_cmpgt_epi16(v, lv);
    cnt = _mm256_sub_epi16(cnt, gt);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_and_si256(v, gt), ones));
  }
  cnt = _mm256_madd_epi16(cnt, ones);
  __m128i c = _mm_add_epi32(_mm256_castsi256_si128(cnt), _mm256_extracti128_si256(cnt, 1));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  c = _mm_add_epi32(c, _mm_srli_si128(c, 8));
  c = _mm_add_epi32(c, _mm_srli_si128(c, 4));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
  const int32_t n = _mm_cvtsi128_si32(c);
  if (n < kTop) return (uint32_t)_mm_cvtsi128_si32(s) + (uint32_t)(kTop - n) * (uint32_t)L;

  uint16_t above[32 * kMaxRows];
  int32_t na = 0;
  for (int32_t i = 0; i < nvec; ++i) {
    const __m256i gt = _mm256_cmpgt_epi16(_mm256_load_si256(pv + i), lv);
    const uint32_t mask = (uint32_t)_mm256_movemask_epi8(gt);
    if (mask) na = gather_lanes(mask, vals + 16 * i, above, na);
  }
  return sum_top(above, na);
}
#else
uint32_t sharp33_avx2(const MByte *src, int32_t h, int32_t pitch) { return sharp33_sse2(src, h, pitch); }
#endif

}  // extern "C"
