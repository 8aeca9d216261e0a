// Faster 33-wide sharpness windows: the window's 32 x (h - 1) values made
// 16 (SSE2) or 32 (AVX2) at a time, then counted as the reference counts
// them (depth.cpp), in four interleaved histograms so that runs of equal
// values do not wait on one counter; only bins up to the largest value are
// cleared and walked. Counting order does not change a histogram, so the
// AVX2 unpack within lanes needs no fix-up.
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

// Counts the values, returns the sum of the 12 largest.
inline uint32_t count_top(const uint16_t *vals, int32_t n, int32_t top) {
  alignas(16) uint16_t sub[512][4];
  memset(sub, 0, sizeof(sub[0]) * (size_t)(top + 1));
  for (int32_t i = 0; i < n; i += 4) {
    ++sub[vals[i]][0];
    ++sub[vals[i + 1]][1];
    ++sub[vals[i + 2]][2];
    ++sub[vals[i + 3]][3];
  }
  uint32_t left = kTopValues;
  uint32_t sum = 0;
  for (int32_t b = top; b >= 0 && left != 0; --b) {
    const uint32_t c = (uint16_t)(sub[b][0] + sub[b][1] + sub[b][2] + sub[b][3]);
    const uint32_t take = c < left ? c : left;
    sum += take * (uint32_t)b;
    left -= take;
  }
  return sum;
}

}  // namespace

extern "C" {

#if defined(__SSE2__)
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
  return count_top(vals, 32 * rows, _mm_cvtsi128_si32(vmax) & 0xFFFF);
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
  return count_top(vals, 32 * rows, _mm_cvtsi128_si32(m) & 0xFFFF);
}
#else
uint32_t sharp33_avx2(const MByte *src, int32_t h, int32_t pitch) { return sharp33_sse2(src, h, pitch); }
#endif

}  // extern "C"
