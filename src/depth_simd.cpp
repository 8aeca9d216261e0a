// Faster 33-wide sharpness windows: the window's 32 x (h - 1) values made
// 16 (SSE2) or 32 (AVX2) at a time; then, instead of the reference's
// histogram (depth.cpp), the 12th largest value t is found by halving
// [0, largest value] with vector counts of the values >= a candidate, and
// the result is the sum of the values above t plus t for each of the 12
// places they leave: the same sum of the 12 largest values, ties included.
// Neither step depends on the order of the values, so the AVX2 unpack
// within lanes needs no fix-up.
#include "depth_simd.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kTopValues = 12;
constexpr int32_t kMaxRows = ZEP_SHARP33_SIMD_MAX_H - 1;

}  // namespace

extern "C" {

#if defined(__SSE2__)
// Values at least t among nv vectors of 8 (each lane counts at most 256).
static inline int32_t count_ge_sse2(const uint16_t *vals, int32_t nv, int32_t t) {
  const __m128i tm1 = _mm_set1_epi16((short)(t - 1));
  __m128i acc = _mm_setzero_si128();
  for (int32_t i = 0; i < nv; ++i)
    acc = _mm_sub_epi16(acc, _mm_cmpgt_epi16(_mm_load_si128((const __m128i *)(vals + 8 * i)), tm1));
  __m128i a = _mm_madd_epi16(acc, _mm_set1_epi16(1));
  a = _mm_add_epi32(a, _mm_srli_si128(a, 8));
  a = _mm_add_epi32(a, _mm_srli_si128(a, 4));
  return _mm_cvtsi128_si32(a);
}

// As top12_search_avx2, eight lanes.
static uint32_t top12_search_sse2(const uint16_t *vals, int32_t nv, int32_t top) {
  int32_t lo = 0, hi = top;
  while (lo < hi) {
    const int32_t mid = (lo + hi + 1) >> 1;
    if (count_ge_sse2(vals, nv, mid) >= (int32_t)kTopValues)
      lo = mid;
    else
      hi = mid - 1;
  }
  const __m128i tv = _mm_set1_epi16((short)lo), one = _mm_set1_epi16(1);
  __m128i acc = _mm_setzero_si128(), cnt = _mm_setzero_si128();
  for (int32_t i = 0; i < nv; ++i) {
    const __m128i v = _mm_load_si128((const __m128i *)(vals + 8 * i));
    const __m128i gt = _mm_cmpgt_epi16(v, tv);
    cnt = _mm_sub_epi16(cnt, gt);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_and_si128(v, gt), one));
  }
  __m128i c = _mm_madd_epi16(cnt, one);
  c = _mm_add_epi32(c, _mm_srli_si128(c, 8));
  c = _mm_add_epi32(c, _mm_srli_si128(c, 4));
  acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
  acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
  const uint32_t above = (uint32_t)_mm_cvtsi128_si32(c);
  return (uint32_t)_mm_cvtsi128_si32(acc) + (kTopValues - above) * (uint32_t)lo;
}

uint32_t sharp33_sse2(const MByte *src, int32_t h, int32_t pitch) {
  if (h < 2) return 0;
  const int32_t rows = h - 1;
  alignas(16) uint16_t vals[32 * kMaxRows];
  const __m128i zero = _mm_setzero_si128();
  __m128i vmax = zero;
  for (int32_t k = 0; k < rows; ++k) {
    const MByte *up = src + (intptr_t)k * pitch;
    const MByte *cur = up + pitch;
    uint16_t *out = vals + 32 * k;
    for (int32_t o = 0; o < 32; o += 16) {
      // a = up[x - 1], below = cur[x - 1], right = up[x].
      const __m128i a = _mm_loadu_si128((const __m128i *)(up + o));
      const __m128i r = _mm_loadu_si128((const __m128i *)(up + o + 1));
      const __m128i b = _mm_loadu_si128((const __m128i *)(cur + o));
      const __m128i db = _mm_or_si128(_mm_subs_epu8(b, a), _mm_subs_epu8(a, b));
      const __m128i dr = _mm_or_si128(_mm_subs_epu8(r, a), _mm_subs_epu8(a, r));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(db, zero), _mm_unpacklo_epi8(dr, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(db, zero), _mm_unpackhi_epi8(dr, zero));
      vmax = _mm_max_epi16(vmax, _mm_max_epi16(lo, hi));
      _mm_store_si128((__m128i *)(out + o), lo);
      _mm_store_si128((__m128i *)(out + o + 8), hi);
    }
  }
  vmax = _mm_max_epi16(vmax, _mm_srli_si128(vmax, 8));
  vmax = _mm_max_epi16(vmax, _mm_srli_si128(vmax, 4));
  vmax = _mm_max_epi16(vmax, _mm_srli_si128(vmax, 2));
  return top12_search_sse2(vals, 4 * rows, _mm_cvtsi128_si32(vmax) & 0xFFFF);
}
#else
uint32_t sharp33_sse2(const MByte *src, int32_t h, int32_t pitch) { return sharp33_c(src, h, pitch); }
#endif

#if defined(__i386__) || defined(__x86_64__)
// Values at least t among nv vectors of 16 (each lane counts at most 128).
__attribute__((target("avx2"))) static inline int32_t count_ge_avx2(const uint16_t *vals, int32_t nv,
                                                                   int32_t t) {
  const __m256i tm1 = _mm256_set1_epi16((short)(t - 1));
  __m256i acc = _mm256_setzero_si256();
  for (int32_t i = 0; i < nv; ++i)
    acc = _mm256_sub_epi16(acc, _mm256_cmpgt_epi16(_mm256_load_si256((const __m256i *)(vals + 16 * i)), tm1));
  __m128i a = _mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  a = _mm_madd_epi16(a, _mm_set1_epi16(1));
  a = _mm_add_epi32(a, _mm_srli_si128(a, 8));
  a = _mm_add_epi32(a, _mm_srli_si128(a, 4));
  return _mm_cvtsi128_si32(a);
}

// Sum of the 12 largest values: the 12th largest t is the largest t with
// at least 12 values >= t (found by halving [0, top]); the sum is that of
// the values above t plus t for each place they leave.
__attribute__((target("avx2"))) static uint32_t top12_search_avx2(const uint16_t *vals, int32_t nv,
                                                                  int32_t top) {
  int32_t lo = 0, hi = top;  // count(>= lo) >= 12 always; find the largest such
  while (lo < hi) {
    const int32_t mid = (lo + hi + 1) >> 1;
    if (count_ge_avx2(vals, nv, mid) >= (int32_t)kTopValues)
      lo = mid;
    else
      hi = mid - 1;
  }
  const __m256i tv = _mm256_set1_epi16((short)lo);
  __m256i acc = _mm256_setzero_si256(), cnt = _mm256_setzero_si256();
  for (int32_t i = 0; i < nv; ++i) {
    const __m256i v = _mm256_load_si256((const __m256i *)(vals + 16 * i));
    const __m256i gt = _mm256_cmpgt_epi16(v, tv);
    cnt = _mm256_sub_epi16(cnt, gt);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_and_si256(v, gt), _mm256_set1_epi16(1)));
  }
  __m128i c = _mm_add_epi16(_mm256_castsi256_si128(cnt), _mm256_extracti128_si256(cnt, 1));
  c = _mm_madd_epi16(c, _mm_set1_epi16(1));
  c = _mm_add_epi32(c, _mm_srli_si128(c, 8));
  c = _mm_add_epi32(c, _mm_srli_si128(c, 4));
  __m128i a = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  a = _mm_add_epi32(a, _mm_srli_si128(a, 8));
  a = _mm_add_epi32(a, _mm_srli_si128(a, 4));
  const uint32_t above = (uint32_t)_mm_cvtsi128_si32(c);
  return (uint32_t)_mm_cvtsi128_si32(a) + (kTopValues - above) * (uint32_t)lo;
}

__attribute__((target("avx2"))) uint32_t sharp33_avx2(const MByte *src, int32_t h,
                                                      int32_t pitch) {
  if (h < 2) return 0;
  const int32_t rows = h - 1;
  alignas(32) uint16_t vals[32 * kMaxRows];
  const __m256i zero = _mm256_setzero_si256();
  __m256i vmax = zero;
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
    vmax = _mm256_max_epi16(vmax, _mm256_max_epi16(v0, v1));
  }
  __m128i m = _mm_max_epi16(_mm256_castsi256_si128(vmax), _mm256_extracti128_si256(vmax, 1));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
  return top12_search_avx2(vals, 2 * rows, _mm_cvtsi128_si32(m) & 0xFFFF);
}
#else
uint32_t sharp33_avx2(const MByte *src, int32_t h, int32_t pitch) { return sharp33_sse2(src, h, pitch); }
#endif

}  // extern "C"
