// Object subject selection.
//
// INTERIM: this build selects the largest region of the depth mask. The
// colour-model selection among depth candidates comes with the graph-cut
// segmentation; until then objSeg does the first step of the full routine
// (depth mask into the subject and confidence planes) and keeps the largest
// region of the subject plane.
#include "image/zepmask.h"
#include "segment/regionfilter.h"
#include "segment/services.h"

extern "C" MRESULT objSeg(KELM_Context *ctx) {
  ZepParam *p = &ctx->param;
  const ImageRec *depth = p->pDepthMask;
  if (!depth || !p->segmask || !p->pu8ConfBuf) return KELM_ERR_INVALID_PARAM;
  zepJImgMemCpy(p->segmask->imageData, p->segmask->widthStep, depth->imageData, depth->widthStep,
                depth->width, depth->height);
  zepJImgMemCpy(p->pu8ConfBuf, p->lGrayPitch, depth->imageData, depth->widthStep, depth->width,
                depth->height);
  if (p->bFacesDropped) p->bObjNarrow = 0;
  return zepGetMaxRegion(ctx->hMemMgr, p->segmask->imageData, p->segmask->width,
                         p->segmask->height, p->segmask->widthStep);
}
