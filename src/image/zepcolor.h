/* Full-range BT.601 (JPEG/JFIF YCbCr: no offset on Y, chroma centred on
 * 128) in 15-bit fixed point between packed BGR24 and the YUV layouts of
 * ZepImg, and the dispatcher that picks a converter from two format codes.
 * This is its own formula: the host-image converters elsewhere use 14-bit
 * weights and give different values. */
#ifndef ZEP_ZEPCOLOR_H
#define ZEP_ZEPCOLOR_H

#include <stdint.h>

#include "image/zepimg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts src into dst's format: equal codes copy; otherwise one side must
 * be BGR24 and the other one of the YUV layouts (gray only as a
 * destination). A conversion writes the source's width and height into
 * the top left of a destination at least that large. 0, -101 for a pair
 * without converter, -103 when the destination is smaller than the source
 * (for equal codes, when the sizes differ); nothing is written on failure. */
int32_t zepImgFmtTrans(const ZepImg *src, ZepImg *dst);

/* Converters: byte pitches, no size checks (the destination holds at least
 * width x height pixels). Rows and columns outside each converter's extent
 * are left untouched: pair layouts convert width / 2 pairs, Y8U4V4 width / 8
 * groups, three-plane 4:2:2 needs an even width, 4:2:0 layouts convert
 * (width / 2) x (height / 2) blocks. Planar sides take plane and pitch
 * arrays (Y, U, V; semi-planar: Y and the interleaved chroma plane). */
void zepYUVIMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                   int32_t dstPitch, int32_t width, int32_t height);
void zepBGRIMG2YUV(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                   int32_t dstPitch, int32_t width, int32_t height);
void zepBGRIMG2Y(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                 int32_t dstPitch, int32_t width, int32_t height);
/* The two pair converters to BGR24 run from the last pair backwards, so a
 * destination starting at the source's address (pitch at least the
 * source's) converts in place. */
void zepYUYVIMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height);
void zepBGRIMG2YUYV(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height);
void zepUYVYIMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height);
void zepBGRIMG2UYVY(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height);
void zepY8U4V4IMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                      int32_t dstPitch, int32_t width, int32_t height);
void zepBGRIMG2Y8U4V4(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                      int32_t dstPitch, int32_t width, int32_t height);
void zepYUV422PlanarIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                            uint8_t *dst, int32_t dstPitch, int32_t width,
                            int32_t height);
void zepBGRIMG2YUV422Planar(const uint8_t *src, int32_t srcPitch,
                            uint8_t *const *dst, const int32_t *dstPitch,
                            int32_t width, int32_t height);
void zepYUV420PlanarIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                            uint8_t *dst, int32_t dstPitch, int32_t width,
                            int32_t height);
void zepBGRIMG2YUV420Planar(const uint8_t *src, int32_t srcPitch,
                            uint8_t *const *dst, const int32_t *dstPitch,
                            int32_t width, int32_t height);
/* Semi-planar 4:2:0, chroma U, V (NV12 order). */
void zepYUV420LPIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                        uint8_t *dst, int32_t dstPitch, int32_t width,
                        int32_t height);
void zepBGRIMG2YUV420LP(const uint8_t *src, int32_t srcPitch,
                        uint8_t *const *dst, const int32_t *dstPitch,
                        int32_t width, int32_t height);
/* Semi-planar 4:2:0, chroma V, U (NV21 order). */
void zepYUV420VUIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                        uint8_t *dst, int32_t dstPitch, int32_t width,
                        int32_t height);
void zepBGRIMG2YUV420VU(const uint8_t *src, int32_t srcPitch,
                        uint8_t *const *dst, const int32_t *dstPitch,
                        int32_t width, int32_t height);

/* Single values: Y << 16 | U << 8 | V to R << 16 | G << 8 | B and back;
 * each stores its result in *out (when not null) and returns it. */
uint32_t zepYUV2RGB(uint32_t yuv, uint32_t *out);
uint32_t zepRGB2YUV(uint32_t rgb, uint32_t *out);
void zepRGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
