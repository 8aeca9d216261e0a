/* Stand-alone converters from camera YUV layouts to BGR24 (full-range
 * weights in 14-bit fixed point, see image/yuvq14.h). They work on raw
 * planes and pitches, convert every pixel once and keep no state. */
#ifndef ZEP_YUV2BGR_H
#define ZEP_YUV2BGR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* YUY2 (Y0 U Y1 V per pixel pair) to BGR24. Runs from the last row and the
 * last pair backwards, so dst may be src itself when dstPitch >= srcPitch.
 * Only whole pairs are converted: with an odd width the last column is left
 * as it was. */
void YUY2ToBGR24(const uint8_t *src, int32_t width, int32_t height,
                 uint8_t *dst, int32_t srcPitch, int32_t dstPitch);

/* Semi-planar 4:2:0 with interleaved V, U pairs (chroma row j serves luma
 * rows 2j and 2j + 1) to BGR24. An odd last column and row are left as
 * they were. */
void YUV420LPToBGR24(const uint8_t *lumaPlane, int32_t lumaPitch,
                     const uint8_t *chromaPlane, int32_t chromaPitch,
                     int32_t width, int32_t height, uint8_t *dst,
                     int32_t dstPitch);

/* Three-plane 4:2:0 (U and V planes share chromaPitch) to BGR24. An odd
 * last column and row are left as they were. */
void YUV420PlanarToBGR24(const uint8_t *lumaPlane, int32_t lumaPitch,
                         const uint8_t *uPlane, const uint8_t *vPlane,
                         int32_t chromaPitch, int32_t width, int32_t height,
                         uint8_t *dst, int32_t dstPitch);

#ifdef __cplusplus
}
#endif

#endif
