/* Vision base library: bilinear and bicubic resizers between the YUV and RGB
 * layouts of camera pipelines.
 *
 * Bilinear members share the image toolkit's 16.16 core (image/bilinear_q16.h):
 * output column j samples source position j * ((srcWidth << 16) / dstWidth),
 * rows likewise, with 8-bit weights; positions at or past the last sample
 * take the last sample alone, so sources of 1 and 2 samples work. Luma and
 * RGB channels are interpolated; chroma is point-sampled at the luma
 * column's left sample x0 and row y0. Bicubic members share the toolkit's
 * cubic kernel (image/bicubic.h) with the built-in weight table below.
 *
 * Layouts (pitches in bytes):
 *  - YUYV: one plane, Y0 U Y1 V per pixel pair; members with a YUYV source
 *    or destination write dstWidth rounded down to even columns.
 *  - NV21 / NV12: luma plane, then rows of (width + 1) / 2 interleaved V, U
 *    (NV12: U, V) pairs, (height + 1) / 2 rows. "Contiguous" members take one
 *    block: the chroma plane starts pitch x height bytes after the luma
 *    plane and has the same pitch, which must hold the pairs
 *    (2 x ((width + 1) / 2) bytes).
 *  - I420: luma plane, U and V planes of (width + 1) / 2 by (height + 1) / 2.
 *    Contiguous: U at pitch x height with pitch / 2, V (pitch / 2) x
 *    ((height + 1) / 2) bytes after U with pitch / 2 (for even pitches and
 *    heights a quarter of the luma plane); pitch / 2 must hold the chroma row.
 *  - LPI422H (0x803): luma plane and a plane of U, V pairs, full height.
 *  - I422H: luma, U and V planes, chroma at half width, full height.
 *  - RGB888 / RGBA8888: 3 or 4 interleaved bytes per pixel.
 *
 * Results: MCV_OK; MCV_ERR_NULL (-1) for a null image, plane or work
 * buffer; MCV_ERR_UNSUPPORTED (-2) for a size below 1 (or below the
 * member's minimum), a pitch that cannot hold a row, a source side above
 * 65535, a wrong descriptor format or a work buffer below the member's
 * minimum. On an error nothing is written. Nothing is allocated. */
#ifndef MCV_RESIZE_H
#define MCV_RESIZE_H

#include <stdint.h>

#include "kelm_types.h"
#include "mcv/mcv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host descriptor code of LPI422H: luma plane and one plane of U, V pairs at
 * half width and full height. */
#define MCV_PAF_LPI422H 0x803u

/* ---- Bilinear, one block per image ----------------------------------- */

/* Work at least (dstWidth / 2 + 4 x dstWidth) x 2 bytes. Odd destination
 * heights are allowed: the last row has its own chroma row. */
int32_t mcvResizeNV21Bilinear(void *work, int32_t workSize, const uint8_t *src, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                              int32_t dstHeight, int32_t dstPitch);
int32_t mcvResizeNV12Bilinear(void *work, int32_t workSize, const uint8_t *src, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                              int32_t dstHeight, int32_t dstPitch);
/* Output rows firstRow .. endRow - 1 of mcvResizeNV21Bilinear, byte for byte
 * (positions are those of the whole image), with the chroma rows of the
 * band's even rows; firstRow must be even (so that bands own their chroma
 * rows) and 0 <= firstRow <= endRow <= dstHeight. */
int32_t mcvResizeNV21BilinearByRows(void *work, int32_t workSize, const uint8_t *src,
                                    int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                    uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                    int32_t dstPitch, int32_t firstRow, int32_t endRow);
/* Work at least (dstWidth / 2 + 4 x dstWidth) x 2 bytes. */
int32_t mcvResizeI420Bilinear(void *work, int32_t workSize, const uint8_t *src, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                              int32_t dstHeight, int32_t dstPitch);
/* YUYV to YUYV: work 16 x dstWidth; source width at least 2. */
int32_t mcvResizeYUYVToYUYVBilinear(void *work, int32_t workSize, const uint8_t *src,
                                    int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                    uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                    int32_t dstPitch);
/* YUYV to its luma plane: work 12 x dstWidth; source width at least 2. */
int32_t mcvResizeYUYVToYBilinear(void *work, int32_t workSize, const uint8_t *src,
                                 int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                 uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                 int32_t dstPitch);
/* Work 16 x dstWidth (RGB888) or 20 x dstWidth (RGBA8888; every size at
 * least 3). */
int32_t mcvResizeRGB888Bilinear(void *work, int32_t workSize, const uint8_t *src,
                                int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                int32_t dstPitch);
int32_t mcvResizeRGBA8888Bilinear(void *work, int32_t workSize, const uint8_t *src,
                                  int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                  uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                  int32_t dstPitch);
/* A region {x, y, width, height} of an RGBA8888 image, which must lie inside
 * the source. Bilinear: work 20 x dstWidth, every size and region side at
 * least 3. Nearest: work 2 x dstWidth; each output pixel copies region pixel
 * (p >> 16, q >> 16) with the core's positions p, q. */
int32_t mcvResizeRGBA8888BilinearFromRegion(void *work, int32_t workSize, const uint8_t *src,
                                            int32_t srcWidth, int32_t srcHeight,
                                            int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                                            int32_t dstHeight, int32_t dstPitch,
                                            int32_t regionX, int32_t regionY,
                                            int32_t regionWidth, int32_t regionHeight);
int32_t mcvResizeRGBA8888NearestFromRegion(void *work, int32_t workSize, const uint8_t *src,
                                           int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                           uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                           int32_t dstPitch, int32_t regionX, int32_t regionY,
                                           int32_t regionWidth, int32_t regionHeight);

/* ---- Bilinear, separate planes -------------------------------------- */

/* YUYV to I422H (chroma row per output row) or I420 (chroma on even output
 * rows; every size at least 3). Work (dstWidth / 2 + 4 x dstWidth) x 2. */
int32_t mcvResizeYUYVToI422HBilinearY(void *work, int32_t workSize, const uint8_t *src,
                                      int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                      uint8_t *dstY, uint8_t *dstU, uint8_t *dstV,
                                      int32_t dstWidth, int32_t dstHeight, int32_t dstYPitch,
                                      int32_t dstUPitch, int32_t dstVPitch);
int32_t mcvResizeYUYVToI420BilinearY(void *work, int32_t workSize, const uint8_t *src,
                                     int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                     uint8_t *dstY, uint8_t *dstU, uint8_t *dstV,
                                     int32_t dstWidth, int32_t dstHeight, int32_t dstYPitch,
                                     int32_t dstUPitch, int32_t dstVPitch);
/* NV21 (work (dstWidth / 2 + 4 x dstWidth) x 2) or LPI422H (work 8 x
 * dstWidth) to I420, every size at least 3. Output chroma is dstWidth / 2 by
 * dstHeight / 2, sampled from the srcWidth / 2 source pairs and srcHeight / 2
 * (NV21) or srcHeight (LPI422H) source chroma rows with rounded steps. */
int32_t mcvResizeNV21ToI420Bilinear(void *work, int32_t workSize, const uint8_t *srcY,
                                    int32_t srcYPitch, const uint8_t *srcChroma,
                                    int32_t srcChromaPitch, int32_t srcWidth, int32_t srcHeight,
                                    uint8_t *dstY, int32_t dstYPitch, uint8_t *dstU,
                                    int32_t dstUPitch, uint8_t *dstV, int32_t dstVPitch,
                                    int32_t dstWidth, int32_t dstHeight);
int32_t mcvResizeLPI422HToI420Bilinear(void *work, int32_t workSize, const uint8_t *srcY,
                                       int32_t srcYPitch, const uint8_t *srcChroma,
                                       int32_t srcChromaPitch, int32_t srcWidth,
                                       int32_t srcHeight, uint8_t *dstY, int32_t dstYPitch,
                                       uint8_t *dstU, int32_t dstUPitch, uint8_t *dstV,
                                       int32_t dstVPitch, int32_t dstWidth, int32_t dstHeight);

/* ---- Bilinear, descriptors (planes 0 and 1 with their pitches) --------- */

/* YUYV (0x501) to LPI422H (0x803); work 10 x dstWidth. */
int32_t mcvResizeYUYVToLPI422HBilinear(void *work, int32_t workSize, const TORQOFFSCREEN *srcImage,
                                       const TORQOFFSCREEN *dstImage);
/* NV21 to LPI422H; work (dstWidth / 2 + 4 x dstWidth) x 2. */
int32_t mcvResizeNV21ToLPI422HBilinear(void *work, int32_t workSize, const TORQOFFSCREEN *srcImage,
                                       const TORQOFFSCREEN *dstImage);
/* NV21 to YUYV; work (4 x dstWidth + dstWidth / 2) x 2; source width and
 * height even. */
int32_t mcvResizeNV21toYUYVBilinear(const TORQOFFSCREEN *srcImage, const TORQOFFSCREEN *dstImage,
                                    void *work, int32_t workSize);

/* ---- YUYV halved by point sampling ------------------------------------ */

/* srcHeight / 2 rows of groupsPerRow groups of four source pixels (every
 * second source row): luma bytes 0 and 4, U byte 1 and V byte 3 of each
 * group, written without gaps (luma rows of 2 x groupsPerRow bytes, U and V
 * rows of groupsPerRow). groupsPerRow must lie in 0 .. srcWidth / 4;
 * reserved is not used. */
int32_t mcvResizeYUYVtoI422HDownSampleby2(const uint8_t *src, int32_t srcPitch, int32_t srcWidth,
                                          int32_t srcHeight, uint8_t *dstY, void *reserved,
                                          uint8_t *dstU, int32_t groupsPerRow, uint8_t *dstV);
/* One luma byte (byte 0), U (byte 1) and V (byte 3) per group to column c of
 * the three planes, for output rows top .. bottom and columns left rounded
 * down to even .. right rounded down to even of rect (output coordinates,
 * inclusive; null means the whole {0, 0, srcWidth / 4 - 1, srcHeight / 2 -
 * 1}, and any rectangle is clipped to it). Output row t reads source row 2t. */
int32_t mcvResizeYUYVtoI422HDownSampleby2WithRect(const uint8_t *src, int32_t srcPitch,
                                                  int32_t srcWidth, int32_t srcHeight,
                                                  uint8_t *dstY, int32_t dstYPitch, uint8_t *dstU,
                                                  int32_t dstUPitch, uint8_t *dstV,
                                                  int32_t dstVPitch, const McvRect *rect);

/* ---- Bicubic ------------------------------------------------------------ */

/* Cubic convolution (Keys, a = -0.5) with first-pixel aligned positions
 * j x (srcWidth / dstWidth) in single precision, Q10 weights from the
 * built-in table, Q20 sums rounded and clamped to 0 .. 255; taps outside the
 * plane take the edge sample. Work at least 24 x dstWidth bytes. Equal sizes
 * copy the planes (any work buffer, any size of at least 1); otherwise the
 * smaller of the two widths and of the two heights must be at least 5.
 * Chroma (NV21: VU plane of 2 x ((width + 1) / 2) bytes per row; I420: U
 * and V planes) is point-sampled: output chroma row r < dstHeight / 2 reads
 * source chroma row trunc(r x ratio), the columns follow the luma table. */
int32_t mcvResizeSingleComponentBicubicu8(void *work, int32_t workSize, const uint8_t *src,
                                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                          uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                          int32_t dstPitch);
int32_t mcvResizeNV21Bicubicu8(void *work, int32_t workSize, const uint8_t *srcY,
                               int32_t srcYPitch, const uint8_t *srcVU, int32_t srcVUPitch,
                               int32_t srcWidth, int32_t srcHeight, uint8_t *dstY,
                               int32_t dstYPitch, uint8_t *dstVU, int32_t dstVUPitch,
                               int32_t dstWidth, int32_t dstHeight);
int32_t mcvResizeI420Bicubicu8(void *work, int32_t workSize, const uint8_t *srcY,
                               int32_t srcYPitch, const uint8_t *srcU, int32_t srcUPitch,
                               const uint8_t *srcV, int32_t srcVPitch, int32_t srcWidth,
                               int32_t srcHeight, uint8_t *dstY, int32_t dstYPitch, uint8_t *dstU,
                               int32_t dstUPitch, uint8_t *dstV, int32_t dstVPitch,
                               int32_t dstWidth, int32_t dstHeight);

/* The built-in weight table: 1025 pairs {near, far} for fractions t / 1024,
 * near(t) = trunc(K(t / 1024) x 1024 + 0.5), far(t) = trunc(K(1 + t / 1024)
 * x 1024 + 0.5), K the Keys kernel with a = -0.5; 2 x 1025 values. */
const int32_t *mcvCubicWeights(void);

/* The luma kernel of the three bicubic members: columns from columnTable
 * (dstWidth pairs {ix, f}; [leftEnd, rightStart) need no tap clamp) and four
 * row buffers of dstWidth int32 values, rotated as the window moves. */
void mcvResizeBicubicRowsu8(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                            int32_t srcPitch, uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                            int32_t dstPitch, int32_t leftEnd, int32_t rightStart,
                            const int32_t *columnTable, int32_t *rowBuffers[4]);

#ifdef __cplusplus
}
#endif

#endif
