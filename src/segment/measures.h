/* Subject measures and checks: the size of the person under the first face,
 * the scatter test of a depth mask, the distant-person test, the overlap of
 * two masks, and a few measures of masks, textures and depth levels.
 *
 * Images are engine image records read through their row tables unless a
 * function says otherwise. Divisions truncate toward zero. */
#ifndef ZEP_SEGMENT_MEASURES_H
#define ZEP_SEGMENT_MEASURES_H

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Share of the frame covered by a body box built from face 0 and the
 * orientation (1: 3 (r - l)(H - t), 2: 3 (b - t)(W - l), 3: 3 r (b - t),
 * over W x H in single precision; 0 for other orientations). */
float zepHumanTargetSize(const TORQOFFSCREEN *pFrame, ZepParam *psfParam);

/* Drops every face (face count 0, bFacesDropped 1) when each face's mean of
 * pDiffMap over its box at work scale is at least 6000 and its box is lower
 * than 0.3 of the map's height (orientation 1) or width (otherwise); the
 * same with no faces. A face whose box holds no map pixel keeps the faces.
 * Returns 0. */
MRESULT zepBackHumanRemove(MHandle hMemMgr, ZepParam *psfParam);

/* Scatter tests of an 8-bit depth mask: 0 when the box of its non-zero
 * pixels covers at most 90 % of the mask, else -1 when at least 151
 * (human) or 109 (object) regions of more than 10 pixels are found, else 0.
 * 4 when the copy for the count cannot be made; 2 for a null mask.
 * objDenseSegCheck stores the box in rcDense and the count in lDenseCount
 * (the count only when it is taken). */
MRESULT humanDenseSegCheck(MHandle hMemMgr, const ImageRec *pDepthMask);
MRESULT objDenseSegCheck(MHandle hMemMgr, ZepParam *psfParam, const ImageRec *pDepthMask);

/* 100 x sum(min) / sum(max) over the first width x height bytes of the two
 * pixel blocks (rows of width bytes, the pitch is not used); 0 when the
 * sizes differ, a block is missing, the height is below 1 or every byte is
 * 0. */
MLong zepConsistencySub(const ImageRec *a, const ImageRec *b);
/* The same between the work mask plane and the second plane, each taken as
 * lScaleHeight rows of lScaleWidth bytes. */
MLong zepConsistency(const KELM_Context *ctx);

/* (top + bottom) / 2. */
MLong objBxCenterY(MLong left, MLong top, MLong right, MLong bottom);

/* Mean of |G(y + 1, x) - G(y, x)| + |G(y, x + 1) - G(y, x)| of the gray
 * foreground work image over the pixels (x < w - 1, y < h - 1) where the
 * work mask is 0, limited to 0..64; 0 with fewer than 2 rows or no such
 * pixel. */
MLong zepBackgroundComplexity(const KELM_Context *ctx);

/* out (8-bit, the depth image's size) = 0 below -250, 128 up to 250, 255
 * above; then, in raster order and in place, a 0 pixel and the first 255
 * within r along its row (else its column) both become 128, and a 255 pixel
 * likewise with the first 0. */
void zepDepthConstraitProcess(const ImageRec *depth, ImageRec *out, MLong r);

/* Copies source luma into dst (8-bit) where the mask (8-bit) is 255 at the
 * sampled point and at the four points two pixels away, inside a 3-pixel
 * margin; 10-bit fixed-point sampling of source and mask. Formats 0x501
 * (YUYV) and 0x802 (NV21) only; anything else writes nothing. */
void repairY(const MByte *pLuma, MLong lPitch, MLong lSrcWidth, MLong lSrcHeight,
             MDWord u32Format, ImageRec *dst, const ImageRec *mask);

/* Otsu threshold of an 8-bit image (single precision); every pixel below
 * it becomes 0. */
void img_otsu(MHandle hMemMgr, ImageRec *image);
/* img_otsu on the image. */
void depth_statistics(MHandle hMemMgr, ImageRec *image);

#ifdef __cplusplus
}
#endif

#endif
