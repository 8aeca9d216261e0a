/* Median blur of interleaved 8-bit images (1, 3 or 4 channels). */
#ifndef ZEP_MEDIAN_H
#define ZEP_MEDIAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every sample becomes the median (the (ksize^2 / 2 + 1)-th smallest) of
 * its channel over the ksize x ksize window around it, with rows and
 * columns outside the image taking the nearest image pixel. Returns 0, or
 * 2 (nothing written) when src or dst is null, ksize is not a positive odd
 * number, channels is not 1, 3 or 4, or width or height is below
 * ksize / 2. Source and destination must not overlap; only width x
 * channels bytes of each row are written. Allocates nothing. */
int32_t MedianBlur_8u(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                      int32_t dstPitch, int32_t width, int32_t height,
                      int32_t ksize, int32_t channels);

#ifdef __cplusplus
}
#endif

#endif
