/* Passes of the Q16 bilinear resize: C references and their vector
 * versions, which write the same values. Internal; the dispatch is
 * mcvBilinearInterpRow and mcvBilinearBlendRow. */
#ifndef ZEP_BILINEAR_Q16_SIMD_H
#define ZEP_BILINEAR_Q16_SIMD_H

#include <stdint.h>

#include "image/bilinear_q16.h"

#ifdef __cplusplus
extern "C" {
#endif

void mcvBilinearInterpRow_C(const McvBilinearEntry *tab, int32_t count, const uint8_t *srcRow,
                            int32_t srcWidth, int32_t sampleStep, uint16_t *out);
/* Sample step 1 and srcWidth at least 2 (the caller checks the processor
 * has SSSE3). Groups of 8 outputs whose left samples lie within 15 bytes
 * of each other take one 16-byte load and two byte shuffles; other groups
 * and the tail take the reference. */
void mcvBilinearInterpRow_SSSE3(const McvBilinearEntry *tab, int32_t count,
                                const uint8_t *srcRow, int32_t srcWidth, uint16_t *out);
void mcvBilinearBlendRow_C(const uint16_t *top, const uint16_t *bottom, int32_t c, int32_t count,
                           uint8_t *dst, int32_t dstStep);
/* c in 0 .. 256, destination step 1. */
void mcvBilinearBlendRow_SSE2(const uint16_t *top, const uint16_t *bottom, int32_t c,
                              int32_t count, uint8_t *dst);

#ifdef __cplusplus
}
#endif

#endif
