/* Subject segmentation: the entry points the refocus analysis calls. */
#ifndef ZEP_SEGMENT_SERVICES_H
#define ZEP_SEGMENT_SERVICES_H

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Share of the frame covered by a body box built from face 0. */
float zepHumanTargetSize(const TORQOFFSCREEN *pFrame, ZepParam *psfParam);
/* Drops every face when all of them look like distant persons; 0. */
MRESULT zepBackHumanRemove(MHandle hMemMgr, ZepParam *psfParam);
/* 0 when the depth mask allows the distant-person test. */
MRESULT humanDenseSegCheck(MHandle hMemMgr, const ImageRec *pDepthMask);
/* Object subject selection into segmask (no faces). */
MRESULT objSeg(KELM_Context *ctx);
/* A subject mask solved from the clamped focus difference plus offset. */
ImageRec *zepDepthSolutionWithOffset(KELM_Context *ctx, const ImageRec *pColorImg,
                                     const ImageRec *pGrayFg, const ImageRec *pConfMap,
                                     MLong offset);
/* Person mask for the faces in the context into segmask. */
MRESULT zepPersonMaskCreate(KELM_Context *ctx);
/* Depth refinement of the person mask in segmask for one person or for
 * several (segment/personrefine.h); pKept, the caller's copy of the person
 * mask, receives the union of the person and depth masks. */
MRESULT zepSinglePersonDepthRefinecut(MHandle hMemMgr, ZepParam *psfParam,
                                      const TORQOFFSCREEN *pFg, ImageRec *pKept);
MRESULT zepMultiPersonDepthRefinecut(MHandle hMemMgr, ZepParam *psfParam,
                                     const TORQOFFSCREEN *pFg, ImageRec *pKept);
MRESULT zepHairRefine(MHandle hMemMgr, const TORQOFFSCREEN *pFg, ZepParam *psfParam);
/* Edge-map thread body; arg points to the context's pEdgeArg. */
void *MThreadProc_Fastedge_touch(void *arg);

#ifdef __cplusplus
}
#endif

#endif
