/* Geodesic alpha mask: the alternative to the guided-filter softening. The
 * work mask, resized to the alpha size, seeds a geodesic colour
 * segmentation of a reduced BGR24 copy of the frame; the soft result is
 * stretched by zepNormImage. The alpha is left in the context's pu8Alpha
 * fields as the renderers read it; the work mask is not written. */
#ifndef ZEP_ALPHA_GGDT_H
#define ZEP_ALPHA_GGDT_H

#include "image/imagerec.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Alpha of round4(W / 2) x round4(H / 4) without faces, round4(W / 3) x
 * round4(H / 3) with faces (pitch = width), in a new pu8Alpha (an earlier
 * one is released first). 0; 2 for a null argument or a frame too small
 * for an alpha; 4 out of memory; an error of the frame resize. */
MRESULT zepCrateMask_GGDT(const TORQOFFSCREEN *pFrame, KELM_Context *ctx);

/* In place: every byte v becomes min(255, trunc((e^(v / m) - 1) x 255)), m
 * the largest byte; from about 0.693 m on the result is 255. An all-zero
 * image stays 0. */
void zepNormImage(ImageRec *img);

#ifdef __cplusplus
}
#endif

#endif
