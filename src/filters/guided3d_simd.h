/* Window sums of the 64-bit colour guided filter's coefficient rows: the
 * C reference (exact 64-bit differences) and the SSE2 version, which takes
 * the low 32 bits of the four corners where every window sum of the row is
 * known to fit in int32 (then both give the same floats); and the AVX2
 * rows (interior and border groups of eight) built on the same sums.
 * Internal to the band stage. */
#ifndef ZEP_GUIDED3D_SIMD_H
#define ZEP_GUIDED3D_SIMD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* out[i] = (float)((bot[x1+i] - bot[x0+i]) - (top[x1+i] - top[x0+i])),
 * i = 0 .. 3. */
void guided_lane_sums64_c(const int64_t *top, const int64_t *bot, int32_t x0, int32_t x1,
                          float out[4]);
/* The same when every true window sum lies in int32. */
void guided_lane_sums64_sse2(const int64_t *top, const int64_t *bot, int32_t x0, int32_t x1,
                             float out[4]);

/* Interior coefficient pixels x .. x + 8 n8 - 1 of a row (windows from
 * x - r to x + r + 1, none clipped) from the thirteen integrals' top and
 * bottom rows in the job record's order, with the same arithmetic as the
 * four-lane interior; every window sum must lie in int32. AVX2 only. */
void guided_coefrow_avx2(const int64_t *const *top, const int64_t *const *bot, int32_t x,
                         int32_t n8, int32_t r, float invN, float eps, int32_t *a2o,
                         int32_t *a1o, int32_t *a0o, int32_t *bo);

/* Border pixels x .. x + 7 of a row of width w (windows of `rows` rows)
 * with the arithmetic of the scalar border path (per-pixel 1/N and 1/det
 * by division, determinant test, truncating stores), for groups whose
 * windows are all clipped on the left only (x + 7 <= r) or on the right
 * only. Returns 1 when written: the group has that shape and every
 * determinant passes, so every pixel takes its own inverse and inv[6]
 * (t22, t12, t02, t11, t01, t00) becomes pixel x + 7's. Returns 0 with
 * nothing written otherwise: the caller then runs the scalar path, which
 * may carry an earlier inverse. Every window sum must lie in int32. AVX2
 * only. */
int32_t guided_border8_avx2(const int64_t *const *top, const int64_t *const *bot, int32_t x,
                            int32_t w, int32_t r, int32_t rows, float eps, float inv[6],
                            int32_t *a2o, int32_t *a1o, int32_t *a0o, int32_t *bo);

/* Asks the caches for the first entries a coefficient row reads from its
 * thirteen integrals' top and bottom rows (entry 0 and entries x1 ..
 * x1 + n - 1), so that a row's start need not wait for them. */
void guided_prefetch_row_start(const int64_t *const *top, const int64_t *const *bot, int32_t x1,
                               int32_t n);

/* Whether every window sum of a row with windows of `cells` pixels of the
 * filter's integrals (values up to 255 x 255) fits in int32. */
static inline int guided_sums_fit32(int64_t cells) {
  return cells >= 0 && cells <= INT32_MAX / (255 * 255);
}

#ifdef __cplusplus
}
#endif

#endif
