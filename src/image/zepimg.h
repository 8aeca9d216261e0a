/* Format-coded image record: one 32-bit code describes a dozen layouts
 * (packed BGR24, packed and planar YUV with or without chroma subsampling,
 * 8-bit gray). Also plane arithmetic on raw strided planes and the gray
 * views of masks. */
#ifndef ZEP_ZEPIMG_H
#define ZEP_ZEPIMG_H

#include <stdint.h>

#include "image/zepmask.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format code bit fields. */
#define ZEPIMG_CHANNELS(f) ((int32_t)((f) & 0xFu))
#define ZEPIMG_BYTES(f) ((int32_t)(((f) >> 4) & 0xFu))
#define ZEPIMG_PLANAR_BIT 0x10000000u
#define ZEPIMG_IS_PLANAR(f) (((f) & ZEPIMG_PLANAR_BIT) != 0)
#define ZEPIMG_VARIANT(f) (((f) >> 24) & 0xFu)
#define ZEPIMG_SUBSAMPLE(f) (((f) >> 29) & 0x7u) /* 0 none, 1 half width, 2 half both */

/* Codes in use. */
#define ZEPIMG_YUV444 0x00000013u   /* packed Y, U, V per pixel */
#define ZEPIMG_ORDER2 0x00200013u   /* packed 3-byte layout, pixel access only */
#define ZEPIMG_BGR24 0x00500013u    /* packed B, G, R per pixel */
#define ZEPIMG_ORDER6 0x00600013u   /* packed 3-byte layout, pixel access only */
#define ZEPIMG_GRAY 0x10000011u     /* 8-bit gray, one plane */
#define ZEPIMG_YUV444P 0x10000013u  /* three planes, 4:4:4 */
#define ZEPIMG_YUV444P_ALT 0x10200013u /* three planes 4:4:4 variant (read only) */
#define ZEPIMG_YUYV 0x20000013u     /* packed Y0 U Y1 V per pixel pair */
#define ZEPIMG_UYVY 0x21000013u     /* packed U Y0 V Y1 per pixel pair */
#define ZEPIMG_Y8U4V4 0x22000013u   /* per 8 pixels: Y0..Y7, 4 U, 4 V */
#define ZEPIMG_YUV422P 0x30000013u  /* three planes, chroma half width */
#define ZEPIMG_I420 0x50000013u     /* three planes, chroma half width and height */
#define ZEPIMG_NV12 0x51000013u     /* luma plane + interleaved U, V, 4:2:0 */
#define ZEPIMG_NV21 0x51800013u     /* luma plane + interleaved V, U, 4:2:0 */

/* Element types of the plane-arithmetic routines. */
#define ZEPIMG_ELEM_U8 0x10u
#define ZEPIMG_ELEM_U16 0x20u
#define ZEPIMG_ELEM_S8 0x110u
#define ZEPIMG_ELEM_S16 0x120u

/* Two forms share the record:
 * - compact (made by zepImgCreate, the form records are kept and released
 *   in): width, height, format, pitch[0] and `block`, the one 16-byte
 *   aligned allocation holding every plane; plane[] is null (zero the record
 *   before creating it).
 * - planar view: pitch[0..3] and plane[0..3] per plane, derived from the
 *   compact form by zepImgChunky2Plannar. Packed codes never get a planar
 *   view; their pixels are read through `block` and pitch[0]. A record over
 *   foreign buffers may carry its planar view from the start (non-null
 *   plane[0]); it is then used as it is.
 * Pitches count samples of the plane. `block` has a field of its own, so
 * deriving the view never loses it. */
typedef struct {
  int32_t width;
  int32_t height;
  uint32_t format;
  int32_t pitch[4];
  uint8_t *plane[4];
  uint8_t *block;
} ZepImg;

/* Allocates the pixel block for `format` at width x height. 0, -101
 * (unknown family), -103 (chroma width not a multiple of 4 for multi-plane
 * codes, odd height for 4:2:0 codes, or too large) or -201. `block` is
 * left unchanged unless the allocation succeeds. */
int32_t zepImgCreate(MHandle hMem, ZepImg *img, uint32_t format,
                     int32_t width, int32_t height);
/* Frees `block` and clears it. */
void zepImgRelease(MHandle hMem, ZepImg *img);
/* Derives the planar view in place (planar codes whose plane[0] is null);
 * 0, or -101 for a planar family without a layout. */
int32_t zepImgChunky2Plannar(ZepImg *img);
/* Copies pixels between records of one code and size: 0, -101 (codes
 * differ or the layout is unknown) or -103 (sizes differ). */
int32_t zepImgCpy(const ZepImg *src, ZepImg *dst);
/* Fills every plane, padding included, with `value`. Returns 0. */
int32_t zepImgSet(ZepImg *img, uint8_t value);
/* Pixel (x, y) packed as c0 << 16 | c1 << 8 | c2 in the layout's channel
 * order (Y, U, V or B, G, R; gray: the sample in c0); 0 for other codes.
 * Expects 0 <= x < width and 0 <= y < height. */
uint32_t zepImgGetPixel(const ZepImg *img, int32_t x, int32_t y);
/* Writes pixel (x, y); subsampled layouts get the shared chroma of the
 * pair or block. Nothing for other codes (ZEPIMG_YUV444P_ALT included). */
void zepImgSetPixel(ZepImg *img, int32_t x, int32_t y, uint32_t value);
/* Turns *img into a view of the sub-image starting at (x, y). The result is
 * a view: release the compact record it was made from, never this one. */
int32_t zepImgOffset(ZepImg *img, int32_t x, int32_t y);
/* Integer reduction of a packed 3-byte image: factor f = src.width /
 * dst.width (src.height / dst.height must give the same f); each output
 * pixel takes the centre pixel of its f x f cell. 0, -101 (codes differ or
 * planar) or -103 (bad factor, empty or wider destination). */
int32_t zepImgZoom(const ZepImg *src, ZepImg *dst);

/* Saturating plane arithmetic on raw planes; pitches count samples of the
 * plane's type, `width` counts samples per row. 0 or -701 for types the
 * routine does not take. */
int32_t zepImgAdd(const uint8_t *src1, int32_t pitch1, uint32_t type1,
                  const uint8_t *src2, int32_t pitch2, uint32_t type2,
                  uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                  int32_t width, int32_t height);
int32_t zepImgSubtract(const uint8_t *src1, int32_t pitch1, uint32_t type1,
                       const uint8_t *src2, int32_t pitch2, uint32_t type2,
                       uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                       int32_t width, int32_t height);
/* d = a * gain / 256 around `pivot` (gain in 1/256 units). */
int32_t zepImgMulti(const uint8_t *src, int32_t srcPitch, uint32_t srcType,
                    uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                    int32_t width, int32_t height, int32_t pivot,
                    int32_t gain);
/* d = (a + offset) * gain / 256; unsupported type pairs do nothing. */
int32_t zepImgTune(const uint8_t *src, int32_t srcPitch, uint32_t srcType,
                   uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                   int32_t width, int32_t height, int32_t offset,
                   int32_t gain);

/* Makes *img a gray view of the mask's pixels (only format, sizes,
 * pitch[0] and block are set); the view must not be released. */
ZepImg *zepMask2Img(const ZepMask *mask, ZepImg *img);
/* Makes *mask a view of a gray image (rectangle untouched); any other code
 * clears the whole mask record. */
void zepImg2Mask(const ZepImg *img, ZepMask *mask);

#ifdef __cplusplus
}
#endif

#endif
