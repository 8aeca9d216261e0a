/* Resize of a host frame into an 8-bit BGR24 or gray buffer in one pass.
 *
 * Sampling follows the centre-aligned rule of the plane resizers (7-bit
 * weights, tail columns copied). Luma and RGB channels are interpolated;
 * chroma is the unweighted mean of the samples covering the left source
 * neighbours of an output pixel pair over the two source rows. YUV becomes
 * BGR by full-range weights in 14-bit fixed point. */
#ifndef ZEP_HOSTRESIZE_H
#define ZEP_HOSTRESIZE_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Destination kinds; any kind other than 1 means gray. */
#define ZEP_HOSTRESIZE_BGR24 1
#define ZEP_HOSTRESIZE_GRAY 2

/* Resizes a frame of format 0x201, 0x501, 0x802, 0x804 or 0x601 into dst
 * (dstH rows of dstPitch bytes; 3 dstW bytes per row for kind 1, dstW for
 * gray). The V plane of 0x601 is read with the U plane's pitch.
 * 0; 4 when the work block cannot be allocated (tried before the format is
 * looked at); 3 for another format; 2 for a side below 1 or above 65535, or
 * an odd dstW with a YUV source (pixels are made in pairs). */
int32_t sorvanti_zepImageResize_BL(MHandle hMem, const TORQOFFSCREEN *src, uint8_t *dst,
                                   int32_t dstW, int32_t dstH, int32_t dstPitch,
                                   int32_t kind);

/* Vertical step and BGR conversion of one output row of YUV origin from the
 * top and bottom row buffers (per pixel pair: 128 x luma of both pixels, the
 * U sum, the V sum, two unused slots), count = 3 x dstW output bytes, w the
 * row weight (0..128). */
void zepResize_Bilinear_YUY2ToBGR24_Y(uint8_t *dst, const uint32_t *top,
                                      const uint32_t *bottom, int32_t count, int32_t w);

#ifdef __cplusplus
}
#endif

#endif
