/* Square-window morphology on interleaved 8-bit images of 1 to 4 channels:
 * maximum (dilation) or minimum (erosion) of every channel over the
 * (2 radius + 1) x (2 radius + 1) window around each pixel, clipped to the
 * image. Source and destination share one pitch; dst may equal src. */
#ifndef ZEP_MORPH_H
#define ZEP_MORPH_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry d + 256 is d clamped to 0..255, for d in -256..512; with it
 * max(a, b) = a + t[b - a + 256] and min(a, b) = a - t[a - b + 256]. */
extern const uint8_t isbrSaturate8u[769];

/* 0 on success; 2 when src or dst is null or radius < 1; 4 when width < 1,
 * channels is outside 1..4 or the work memory cannot be allocated (dst is
 * then untouched). A height below 1 has nothing to filter and gives 0. */
int32_t sbrMorphRect(MHandle hMem, const uint8_t *src, int32_t width,
                     int32_t height, int32_t pitch, int32_t channels,
                     uint8_t *dst, int32_t radius, int32_t isMax);

int32_t sbrDilate(MHandle hMem, const uint8_t *src, int32_t width,
                  int32_t height, int32_t pitch, int32_t channels,
                  uint8_t *dst, int32_t radius);
int32_t sbrErode(MHandle hMem, const uint8_t *src, int32_t width,
                 int32_t height, int32_t pitch, int32_t channels,
                 uint8_t *dst, int32_t radius);
/* Dilation into dst, then erosion of dst in place; first failure returned. */
int32_t sbrClose(MHandle hMem, const uint8_t *src, int32_t width,
                 int32_t height, int32_t pitch, int32_t channels,
                 uint8_t *dst, int32_t radius);
/* Erosion into dst, then dilation of dst in place; first failure returned. */
int32_t sbrOpen(MHandle hMem, const uint8_t *src, int32_t width,
                int32_t height, int32_t pitch, int32_t channels,
                uint8_t *dst, int32_t radius);

#ifdef __cplusplus
}
#endif

#endif
