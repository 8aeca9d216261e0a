/* Engine base: the pipeline stages the refocus driver runs in order. */
#ifndef ZEPBASE_H
#define ZEPBASE_H

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Analysis at work size: work images, alignment, focus comparison, depth
 * mask and subject mask in segmask. pFocus is the caller's focus rectangle
 * or null. *plDeferred receives 5 when the picture is to be rendered but
 * reported as nothing to refocus. */
MRESULT zepRefocusAnalysis(KELM_Context *ctx, const TORQOFFSCREEN *pFg,
                           const TORQOFFSCREEN *pBg, const KELM_FocusRect *pFocus,
                           MLong *plDeferred);

/* The person refinement's choice from the focus-difference means inside and
 * outside the person box, the box area of the depth solution's largest
 * region, the person area and the face count: the single-person cut (one
 * face), the several-person cut (any other count) or none. */
enum { ZEP_PERSON_REFINE_NONE = 0, ZEP_PERSON_REFINE_SINGLE = 1, ZEP_PERSON_REFINE_MULTI = 2 };
MLong zepPersonRefineChoice(int64_t in, int64_t out, int64_t area, MLong personArea,
                            MLong faces);

/* Softens segmask into the alpha map pu8Alpha. */
MRESULT zepCreateMask_Guided2(const TORQOFFSCREEN *pFrame, KELM_Context *ctx);

/* Background renderers: lens blur (quality 1) and box blur (quality 2).
 *
 * zepBokehFilter renders NV21 or YUY2 frames and returns 0, 4 when memory
 * runs out, 3 for any other format, and 2 when it refuses its arguments:
 * a null argument, frames of different formats or sizes, a width or height
 * that is odd or below 4, an NV21 frame without its chroma plane or with
 * pitches that differ between source and destination, a YUY2 destination
 * too small to hold the NV21 layout it renders in, or a context without
 * its work images and alpha map. A refusal and the format code 3 leave the
 * destination as it was. */
MRESULT zepBokehFilter(const TORQOFFSCREEN *pSrc, TORQOFFSCREEN *pDst,
                       KELM_Context *ctx);
MRESULT zepNewBoxFilter2_Y(const TORQOFFSCREEN *pSrc, TORQOFFSCREEN *pDst,
                           KELM_Context *ctx);
MRESULT zepNewBoxFilter2_UV(const TORQOFFSCREEN *pSrc, TORQOFFSCREEN *pDst,
                            KELM_Context *ctx);

/* Waits for the edge-map thread when one runs and clears its handle. Every
 * reader of fastedge_map calls it first. */
void zepJoinEdgeThread(ZepParam *psfParam);

#ifdef __cplusplus
}
#endif

#endif
