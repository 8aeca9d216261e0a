/* The 33-wide sharpness window (any height): its C reference and its
 * faster versions, which give the same sum. Internal to the depth step;
 * the dispatch lives in depth.cpp. */
#ifndef ZEP_DEPTH_SIMD_H
#define ZEP_DEPTH_SIMD_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest height the faster versions take (they keep every value of the
 * window on the stack); taller windows always take the reference. */
#define ZEP_SHARP33_SIMD_MAX_H 65

/* Sum of the 12 largest values |cur[x-1] - up[x-1]| + |up[x] - up[x-1]| of
 * a 33 x h window (rows 1 .. h-1, columns 1 .. 32); 0 for h < 2. */
uint32_t sharp33_c(const MByte *src, int32_t h, int32_t pitch);
/* The same, h at most ZEP_SHARP33_SIMD_MAX_H. */
uint32_t sharp33_sse2(const MByte *src, int32_t h, int32_t pitch);
uint32_t sharp33_avx2(const MByte *src, int32_t h, int32_t pitch);

#ifdef __cplusplus
}
#endif

#endif
