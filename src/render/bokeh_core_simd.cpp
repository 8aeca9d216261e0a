// Faster band body of the disc lens blur. Pixels whose disc lies inside the
// plane and that share their disc radius with their right neighbours read
// the same table rows at consecutive columns, so 4 (SSE2) or 8 (AVX2) of
// them take their column-pair box sums from the same vector loads. The box
// sums wrap in 32 bits and the sample and weight totals add up in 64 bits
// exactly as in the reference (bokeh_core.cpp); the quotient and blend stay
// scalar.
// Every other pixel takes the reference's own arithmetic.
#include "render/bokeh_simd.h"

#include <stdint.h>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t kFilterRows = 8;

inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

inline int32_t box_sum(const uint32_t *top, const uint32_t *bottom, int32_t c0, int32_t c1) {
  return (int32_t)(bottom[c1] - bottom[c0] - top[c1] + top[c0]);
}

struct RowCtx {
  const uint32_t *const *pw;
  const uint32_t *const *ww;
  const BokehDiscEntry *const *discs;
  int32_t width, height;
};

inline uint8_t blend(int64_t P, int64_t W, int32_t L, int32_t s) {
  if (W == 0) return (uint8_t)s;
  const int32_t a = (uint8_t)(P >= 0 && P <= INT32_MAX && W > 0 && W <= INT32_MAX
                                  ? (int32_t)P / (int32_t)W
                                  : P / W);
  return (uint8_t)((a * L + s * (128 - L)) >> 7);
}

// One pixel as the reference computes it.
inline uint8_t pixel(const RowCtx &c, int32_t x, int32_t y, int32_t L, int32_t r, int32_t s) {
  if (r < 1) return (uint8_t)s;
  const BokehDiscEntry *d = c.discs[r];
  const int32_t yb = y - r, xb = x - r;
  int64_t P = 0;
  int64_t W = 0;
  if (x + 1 >= r && x + r + 1 <= c.width && y >= r && y + r + 1 <= c.height) {
    for (int32_t k = 1; k < 2 * r; k += 2) {
      const int32_t c0 = xb + k;
      const int32_t rt = yb + d[k].top, rb = yb + d[k].bottom;
      P += box_sum(c.pw[rt], c.pw[rb], c0, c0 + 2);
      W += box_sum(c.ww[rt], c.ww[rb], c0, c0 + 2);
    }
  } else {
    for (int32_t k = 1; k < 2 * r; k += 2) {
      const int32_t c0 = imax(xb + k, 0), c1 = imin(xb + k + 2, c.width);
      const int32_t rt = imax(yb + d[k].top, 0), rb = imin(yb + d[k].bottom, c.height);
      if (c0 >= c1 || rt >= rb) continue;
      P += box_sum(c.pw[rt], c.pw[rb], c0, c1);
      W += box_sum(c.ww[rt], c.ww[rb], c0, c1);
    }
  }
  return blend(P, W, L, s);
}

// The band body over the lane group kernel Group (G pixels x .. x + G - 1
// of radius r, all inside: P[i], W[i]).
template <int G, void (*Group)(const RowCtx &, int32_t, int32_t, int32_t, int64_t *, int64_t *)>
void filter_rows(const BokehRowTask *t) {
  const BokehRadiusScale rs = bokeh_radius_scale(t->scale);
  RowCtx c;
  c.pw = t->sumPW->rowPtr;
  c.ww = t->sumW->rowPtr;
  c.discs = t->discTables;
  c.width = t->width;
  c.height = t->height;
  const intptr_t step = t->step;
  const int32_t yEnd = imin(t->firstRow + kFilterRows, c.height);
  for (int32_t y = t->firstRow; y < yEnd; ++y) {
    const uint8_t *lev = t->levelImage->rowPtrs[y];
    const uint8_t *src = t->src + (intptr_t)y * t->stride;
    uint8_t *dst = t->dst + (intptr_t)y * t->stride;
    int32_t x = 0;
    while (x < c.width) {
      const int32_t L = lev[x];
      const int32_t r = L != 0 ? (t->radiusTable[L] * rs.mul) >> rs.shift : 0;
      // A group: G pixels of one radius >= 1 whose discs all lie inside.
      bool group = r >= 1 && x + G <= c.width && x + 1 >= r && x + G - 1 + r + 1 <= c.width &&
                   y >= r && y + r + 1 <= c.height;
      int32_t Ls[G];
      Ls[0] = L;
      for (int32_t i = 1; i < G && group; ++i) {
        const int32_t Li = lev[x + i];
        Ls[i] = Li;
        group = Li != 0 && ((t->radiusTable[Li] * rs.mul) >> rs.shift) == r;
      }
      if (!group) {
        dst[x * step] = pixel(c, x, y, L, r, src[x * step]);
        ++x;
        continue;
      }
      int64_t P[G];
      int64_t W[G];
      Group(c, x, y, r, P, W);
      for (int32_t i = 0; i < G; ++i)
        dst[(x + i) * step] = blend(P[i], W[i], Ls[i], src[(x + i) * step]);
      x += G;
    }
  }
}

#if defined(__SSE2__)
// Signed 32-bit lanes added into two vectors of 64-bit lanes.
inline void add_widened(__m128i v, __m128i &lo, __m128i &hi) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  lo = _mm_add_epi64(lo, _mm_unpacklo_epi32(v, sign));
  hi = _mm_add_epi64(hi, _mm_unpackhi_epi32(v, sign));
}

inline __m128i box4(const uint32_t *top, const uint32_t *bottom, int32_t c0) {
  const __m128i b1 = _mm_loadu_si128((const __m128i *)(bottom + c0 + 2));
  const __m128i b0 = _mm_loadu_si128((const __m128i *)(bottom + c0));
  const __m128i t1 = _mm_loadu_si128((const __m128i *)(top + c0 + 2));
  const __m128i t0 = _mm_loadu_si128((const __m128i *)(top + c0));
  return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(b1, b0), t1), t0);
}

void group_sse2(const RowCtx &c, int32_t x, int32_t y, int32_t r, int64_t *P, int64_t *W) {
  const BokehDiscEntry *d = c.discs[r];
  const int32_t yb = y - r, xb = x - r;
  __m128i plo = _mm_setzero_si128(), phi = plo, wlo = plo, whi = plo;
  for (int32_t k = 1; k < 2 * r; k += 2) {
    const int32_t c0 = xb + k;
    const int32_t rt = yb + d[k].top, rb = yb + d[k].bottom;
    add_widened(box4(c.pw[rt], c.pw[rb], c0), plo, phi);
    add_widened(box4(c.ww[rt], c.ww[rb], c0), wlo, whi);
  }
  _mm_storeu_si128((__m128i *)P, plo);
  _mm_storeu_si128((__m128i *)(P + 2), phi);
  _mm_storeu_si128((__m128i *)W, wlo);
  _mm_storeu_si128((__m128i *)(W + 2), whi);
}
#endif

#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i box8(const uint32_t *top, const uint32_t *bottom,
                                                    int32_t c0) {
  const __m256i b1 = _mm256_loadu_si256((const __m256i *)(bottom + c0 + 2));
  const __m256i b0 = _mm256_loadu_si256((const __m256i *)(bottom + c0));
  const __m256i t1 = _mm256_loadu_si256((const __m256i *)(top + c0 + 2));
  const __m256i t0 = _mm256_loadu_si256((const __m256i *)(top + c0));
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(b1, b0), t1), t0);
}

__attribute__((target("avx2"))) void group_avx2(const RowCtx &c, int32_t x, int32_t y,
                                                int32_t r, int64_t *P, int64_t *W) {
  const BokehDiscEntry *d = c.discs[r];
  const int32_t yb = y - r, xb = x - r;
  __m256i plo = _mm256_setzero_si256(), phi = plo, wlo = plo, whi = plo;
  for (int32_t k = 1; k < 2 * r; k += 2) {
    const int32_t c0 = xb + k;
    const int32_t rt = yb + d[k].top, rb = yb + d[k].bottom;
    const __m256i p = box8(c.pw[rt], c.pw[rb], c0);
    plo = _mm256_add_epi64(plo, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(p)));
    phi = _mm256_add_epi64(phi, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(p, 1)));
    const __m256i w = box8(c.ww[rt], c.ww[rb], c0);
    wlo = _mm256_add_epi64(wlo, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(w)));
    whi = _mm256_add_epi64(whi, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(w, 1)));
  }
  _mm256_storeu_si256((__m256i *)P, plo);
  _mm256_storeu_si256((__m256i *)(P + 4), phi);
  _mm256_storeu_si256((__m256i *)W, wlo);
  _mm256_storeu_si256((__m256i *)(W + 4), whi);
}
#endif

}  // namespace

extern "C" {

void bokeh_filter_rows_sse2(const BokehRowTask *t) {
#if defined(__SSE2__)
  filter_rows<4, group_sse2>(t);
#else
  bokeh_filter_rows_c(t);
#endif
}

void bokeh_filter_rows_avx2(const BokehRowTask *t) {
#if defined(__i386__) || defined(__x86_64__)
  filter_rows<8, group_avx2>(t);
#else
  bokeh_filter_rows_sse2(t);
#endif
}

}  // extern "C"
