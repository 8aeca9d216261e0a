/* Soft-focus renderers: the frame is blurred row by row and the sharp
 * frame is blended back inside the subject rectangle by the work mask,
 * resized to the frame a row at a time. Alpha rule: 250 and above keep the
 * sharp sample, 0 the blurred one, values between blend as
 * ((blurred << 8) + (sharp - blurred) a) >> 8. */
#ifndef ZEP_SOFTFOCUS_H
#define ZEP_SOFTFOCUS_H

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

#ifdef __cplusplus
}
#endif

#endif
