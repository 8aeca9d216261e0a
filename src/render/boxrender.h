/* Box-filter background renderers (quality 2): the background of a YUY2 or
 * NV21 frame is blurred with the guided box alpha behind the context's
 * soft alpha map (pu8Alpha, 255 = subject), the luma at full width and
 * half height, the chroma at a quarter of the frame size; the results are
 * written into the destination at full size.
 *
 * Luma radius: odd = (trunc(lSoftExtent / 3 + 0.5) with bit 0 cleared) + 1
 * (3 for soft extents 5..10, 33 for 100); chroma radius odd / 4.
 *
 * zepNewBoxFilter2_Y and zepNewBoxFilter2_UV (declared in zepbase.h, as the
 * driver calls them) write the luma and the chroma of dst. Results of all
 * renderers: 0; 2 for missing frames, frames of different size or format,
 * a missing alpha map or NV21 chroma plane, or sizes the resizers refuse;
 * 4 when memory runs out (the destination is then not written, or, for the
 * chroma after the luma, left for the caller's fallback copy). Frames in
 * another format are left untouched with result 0. */
#ifndef ZEP_BOXRENDER_H
#define ZEP_BOXRENDER_H

#include "kelm_context.h"
#include "zepbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* zepNewBoxFilter2_Y with one filter pass, reading and writing the luma of
 * the one frame given. */
MRESULT zepNewBoxFilter2_Y1(TORQOFFSCREEN *pFrame, KELM_Context *ctx);

/* One half-height filter pass of the YUY2 luma behind the unsmoothed alpha
 * (bilinear resize); 3 when a frame is not YUY2. */
MRESULT zepNewBoxFilter2(const TORQOFFSCREEN *pSrc, TORQOFFSCREEN *pDst, KELM_Context *ctx);

/* Write a half-height luma image img (w x h) back into a frame whose first
 * luma row is pLuma: row 2y takes row y of img, each odd row 1 .. 2h - 3
 * the truncated mean of the rows above and below, and the last row 2h - 1
 * a copy of row 2h - 2. YUY2: luma of pixel x is byte 2x of its row;
 * planar: byte x. */
void zepPutHalfLumaYUYV(MByte *pLuma, MLong lPitch, const ImageRec *img);
void zepPutHalfLumaPlanar(MByte *pLuma, MLong lPitch, const ImageRec *img);

#ifdef __cplusplus
}
#endif

#endif
