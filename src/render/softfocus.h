/* Soft-focus renderers: the frame is blurred row by row and the sharp
 * frame is blended back inside the subject rectangle by the work mask,
 * resized to the frame a row at a time. Alpha rule: 250 and above keep the
 * sharp sample, 0 the blurred one, values between blend as
 * ((blurred << 8) + (sharp - blurred) a) >> 8. */
#ifndef ZEP_SOFTFOCUS_H
#define ZEP_SOFTFOCUS_H

#include "image/boxblur.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* rcSoftFocus = the bounding rectangle of the work mask's non-zero bytes in
 * frame pixels (top and bottom even); left as it was when fewer than two
 * rows hold any. */
void zepMaskRegion(KELM_Context *ctx);

/* One YUY2 row: the pairs of pixels first..last (rounded out to whole
 * pairs) of dst take the sharp pairs by their alphas: a pair whose alphas
 * are both 0 is left, both 250 or more is copied; otherwise each luma by
 * its own alpha and the chroma by the mean alpha. */
void BLENDING_YUY2(const uint8_t *sharp, const uint8_t *alpha, uint8_t *dst, int32_t first,
                   int32_t last);

/* In place, YUY2: the streaming two-pass box blur of radius
 * max(1, trunc(soft extent / 4 + 0.5)) on the even rows, the sharp frame
 * blended back inside rcSoftFocus, odd rows the rounded mean of their
 * neighbours (sharp where the alpha is 240 or more). A soft extent below 1
 * leaves the frame. 0; 2 null argument or a frame the blur refuses
 * (BGR24 among them); 3 a format other than YUY2 and BGR24; 4 out of
 * memory. */
MRESULT zepSoftFocus_Blur2(MHandle hMem, TORQOFFSCREEN *frame, KELM_Context *ctx);

/* One band of a YUY2 frame rendered in place: dst holds the sharp frame,
 * strip the blurred rows firstRow .. rowLimit - 1 (strip row 0 is frame row
 * firstRow). The rows firstRow .. rowLimit - heldBack - 1 are composed:
 * outside [top, bottom) of rcSoftFocus, and left of `left` or from `right`
 * on (whole pairs), the blurred pair; between, the blurred pair where both
 * alphas are 0, the sharp pair where both are 250 or more, the blend of
 * BLENDING_YUY2 otherwise. alpha row 0 belongs to frame row firstRow. */
void zepCaculateYuy2(const uint8_t *strip, int32_t firstRow, int32_t rowLimit,
                     const KELM_Context *ctx, uint8_t *dst, int32_t pitch, const uint8_t *alpha,
                     int32_t alphaPitch, int32_t heldBack, int32_t width);

/* Strip road: the frame is blurred in horizontal bands of the box-blur band
 * road with a strip buffer of at most 2 MiB (kept in pu8RotBuf) and the
 * sharp frame blended back inside rcSoftFocus by the work mask. One pass
 * from src into dst (src != dst) or in place (src == dst; then each band is
 * blurred into the strip and composed into the frame). The frames share
 * their size and row pitches. Semi-planar frames (0x802, 0x804) run both
 * planes band by band (bands a multiple of 4 luma rows); with chromaOnly
 * their luma is neither blurred nor written. 0; 2 null argument, null
 * handle or frames that do not match the handle; 3 a format other than
 * YUY2, BGR24, 0x802 and 0x804; 4 out of memory; a blur or resize error. */
MRESULT zepSoftFocus_GB_Piece_Full(MHandle hMem, GB_HANDLE *handle, const TORQOFFSCREEN *src,
                                   TORQOFFSCREEN *dst, KELM_Context *ctx, int32_t chromaOnly);

/* Two strip-road passes with the band-road kernel of the soft extent:
 * src into dst, then dst in place (the background is blurred twice, the
 * subject blended back each time). Results as zepSoftFocus_GB_Piece_Full,
 * and the errors of GB_BlurInitial. _UV is the chroma-only variant of the
 * semi-planar road; on YUY2 it renders as zepSoftFocus_Blur. */
MRESULT zepSoftFocus_Blur(MHandle hMem, const TORQOFFSCREEN *src, TORQOFFSCREEN *dst,
                          KELM_Context *ctx);
MRESULT zepSoftFocus_Blur_UV(MHandle hMem, const TORQOFFSCREEN *src, TORQOFFSCREEN *dst,
                             KELM_Context *ctx);

#ifdef __cplusplus
}
#endif

#endif
