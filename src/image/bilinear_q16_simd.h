/* Vertical pass of the Q16 bilinear resize: the C reference and the SSE2
 * version (destination step 1), which write the same bytes. Internal; the
 * dispatch is mcvBilinearBlendRow. */
#ifndef ZEP_BILINEAR_Q16_SIMD_H
#define ZEP_BILINEAR_Q16_SIMD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void mcvBilinearBlendRow_C(const uint16_t *top, const uint16_t *bottom, int32_t c, int32_t count,
                           uint8_t *dst, int32_t dstStep);
/* c in 0 .. 256, destination step 1. */
void mcvBilinearBlendRow_SSE2(const uint16_t *top, const uint16_t *bottom, int32_t c,
                              int32_t count, uint8_t *dst);

#ifdef __cplusplus
}
#endif

#endif
