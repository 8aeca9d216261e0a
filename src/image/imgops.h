/* Pixel operations and resizers of image records.
 *
 * Unless stated otherwise an operation works on 8-bit, one-byte-per-pixel
 * records through their row tables and takes its loop bounds from its first
 * image argument; every other record must be at least as large. Source and
 * destination may be the same record for the per-pixel operations. */
#ifndef ZEP_IMGOPS_H
#define ZEP_IMGOPS_H

#include <stdint.h>

#include "image/bilinear_q16.h"
#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* dst = (13 B + 83 G + 32 R) >> 7 of a BGR24 src. */
void to_gray(const ImageRec *src, ImageRec *dst);
/* dst = the largest of the first three samples of each src pixel (src
 * pixels src->nChannels bytes apart). */
void to_maxgray(const ImageRec *src, ImageRec *dst);
/* dst = 255 - src. */
void img_reverse(const ImageRec *src, ImageRec *dst);
/* out = 0 where a equals b, else 255. */
void img_xor(const ImageRec *a, const ImageRec *b, ImageRec *out);
/* out = max(a, b); does nothing when a record is null, the three sizes
 * differ or the height is below 1. out may be b. */
void img_or(const ImageRec *a, const ImageRec *b, ImageRec *out);
/* out = min(a, b). */
void img_and(const ImageRec *a, const ImageRec *b, ImageRec *out);
/* out = |a - b|. */
void img_subnorm(const ImageRec *a, const ImageRec *b, ImageRec *out);
/* out = max(|a - b|, |a - c|). */
void img_subnorm3(const ImageRec *a, const ImageRec *b, const ImageRec *c, ImageRec *out);
/* out = max(|a - b|, |a - c|, |a - d|, |a - e|). */
void img_subnorm2(const ImageRec *a, const ImageRec *b, const ImageRec *c,
                  const ImageRec *d, const ImageRec *e, ImageRec *out);
/* In place: every value below 10 becomes 10. */
void img_curve_adj(ImageRec *img);
/* Number of non-zero pixels. */
int32_t img_white_pixels(const ImageRec *img);
/* out = {left, top, right + 1, bottom + 1} of the non-zero pixels; an
 * all-zero image gives {-1, -1, width + 1, height + 1}. Returns out. */
int32_t *img_bbox(int32_t *out, const ImageRec *img);
/* Sets [left, right) x [top, bottom), clipped to the image, to 255. */
void img_fill_rect(ImageRec *img, int32_t left, int32_t top, int32_t right, int32_t bottom);
/* The same with the given value. */
void img_fill_rect_wv(ImageRec *img, int32_t left, int32_t top, int32_t right,
                      int32_t bottom, int32_t value);
/* buf[y * width + x] = low byte of the 32-bit sample (x, y) of img. */
void int2byte(const ImageRec *img, uint8_t *buf);
/* 32-bit sample (x, y) of img = buf[y * width + x]; the second argument is
 * not used. */
void byte2int(const uint8_t *buf, int32_t unused, ImageRec *img);
/* New owning record, src padded by pad pixels on every side by mirroring
 * about the edge (c b a | a b c ...). Null when it cannot be created or pad
 * is negative or larger than the source width or height. */
ImageRec *img_pad_reflect(MHandle hMem, const ImageRec *src, int32_t pad);

/* zepImageResize_BL_C1 between the two 8-bit one-channel records. */
int32_t resize_C1(MHandle hMem, const ImageRec *src, ImageRec *dst);
/* Bilinear resize in Q8 with the top-left pixels aligned, truncated; any
 * channel count. Writes nothing when a size is below 1. */
void resize_a(const ImageRec *src, ImageRec *dst);
void resize_bgr(const ImageRec *src, ImageRec *dst);
/* Resize of 8-bit records in four regimes: copy (equal sizes), box mean
 * (reduction by whole factors), area mean in 1/1024 pixel (other
 * reductions), Q10 centre-aligned bilinear (everything else). 1 on
 * success; 0 when a work buffer cannot be allocated or a size is below 1. */
int32_t resize2(MHandle hMem, const ImageRec *src, ImageRec *dst);

#ifdef __cplusplus
}
#endif

#endif
