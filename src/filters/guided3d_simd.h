/* Window sums of the 64-bit colour guided filter's coefficient rows: the
 * C reference (exact 64-bit differences) and the SSE2 version, which takes
 * the low 32 bits of the four corners where every window sum of the row is
 * known to fit in int32 (then both give the same floats). Internal to the
 * band stage. */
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

/* Eight interior coefficient pixels x .. x + 7 of a row (x0 = x - r,
 * x1 = x + r + 1) from the thirteen integrals' top and bottom rows in the
 * job record's order, with the same arithmetic as the four-lane interior;
 * every window sum must lie in int32. AVX2 only. */
void guided_coef8_avx2(const int64_t *const *top, const int64_t *const *bot, int32_t x0,
                       int32_t x1, float invN, float eps, int32_t *a2o, int32_t *a1o,
                       int32_t *a0o, int32_t *bo);

/* Whether every window sum of a row with windows of `cells` pixels of the
 * filter's integrals (values up to 255 x 255) fits in int32. */
static inline int guided_sums_fit32(int64_t cells) {
  return cells >= 0 && cells <= INT32_MAX / (255 * 255);
}

#ifdef __cplusplus
}
#endif

#endif
