/* Alpha mask of the renderers: the two-valued work mask softened along the
 * colour edges of the frame by the edge-band guided filter.
 *
 * zepCreateMask_Guided2 (declared in zepbase.h) makes pu8Alpha at a quarter
 * of the frame height and a quarter (faces, or a narrow object) or a third
 * of its width, both rounded up to a multiple of 4, and writes the soft
 * alpha back into the work mask. */
#ifndef ZEP_ALPHAMASK_H
#define ZEP_ALPHAMASK_H

#include "image/imagerec.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Work records both alpha builders share: a BGR24 copy of the frame at the
 * alpha size (guide), the context's pu8Alpha as a record (alpha) holding
 * the work mask fitted to that size, the work mask itself (mask) and a
 * spare plane at the alpha size (out). */
typedef struct {
  MByte *colour;
  ImageRec *guide, *alpha, *mask, *out;
} ZepAlphaWork;

/* Sets pu8Alpha to aw x ah (pitch aw) and fills w. With bKeep an earlier
 * pu8Alpha at least that large is reused, otherwise it is released first.
 * 0; 4 out of memory; an error of the frame resize. On failure w holds what
 * was made; zepAlphaWorkClose releases it either way. */
MRESULT zepAlphaWorkOpen(const TORQOFFSCREEN *pFrame, KELM_Context *ctx, int32_t aw,
                         int32_t ah, int32_t bKeep, ZepAlphaWork *w);
void zepAlphaWorkClose(MHandle hMemMgr, ZepAlphaWork *w);
/* Copies src into dst when the sizes agree (the bilinear resizer leaves an
 * equal-size destination alone), resizes otherwise. */
MRESULT zepAlphaFitPlane(MHandle hMemMgr, const ImageRec *src, ImageRec *dst);

/* Hardens the work mask: every byte above 63 becomes 255. 0; 2 for a null
 * context or work mask. */
MRESULT zepCreateMask_Enhance(KELM_Context *ctx);

#ifdef __cplusplus
}
#endif

#endif
