// Engine context life cycle and the small KELM_ calls around it.
#include "kelm_context.h"

#include "edges/fastedge.h"
#include "vantrel.h"

namespace {

// The four numbers are repeated inside the version string, which KELM_DoRefocusing logs on entry,
// so change both together.
const KELM_Version kVersion = {
    1,
    2,
    12000,
    127,
    "Velmora_Sorvanti_1.2.12000.127",
    "01/07/2015",
    "Copyright (c) 2015 Velmora Imaging. All rights reserved.",
};

// More layouts pass here than in KELM_DoRefocusing, which takes only YUYV and NV21.
bool format_supported(MLong format) {
  switch ((MDWord)format) {
    case KELM_PAF_YUYV:
    case KELM_PAF_RGB24_B8G8R8:
    case KELM_PAF_NV16:
    case KELM_PAF_NV21:
    case KELM_PAF_I420:
      return true;
    default:
      return false;
  }
}

// Rounds half up, then an odd value up to the next even one.
MLong even_work_side(MLong side, float scale) {
  // Side 714 at scale 0.25 gives 178.5 + 0.5 = 179, which the next line raises to 180.
  MLong v = (MLong)((float)side * scale + 0.5f);
  return (v + 1) & ~1;
}

void free_buffer(MHandle h, MByte **p) {
  if (*p) MMemFree(h, *p);
  *p = nullptr;
}

void free_image(MHandle h, ImageRec **p) {
  if (*p) release_img(h, p);
}

// segmask and pColorImg lie over memory that KELM_Uninit frees through pu8MaskBuf and pu8ColorBuf,
// so they need a different release call from images.
void free_wrapper(MHandle h, ImageRec **p) {
  if (*p) release_img_pesudo(h, p);
}

}  // namespace

extern "C" {

void zepSetWorkGeometry(ZepParam *p, MLong lWidth, MLong lHeight) {
  const MLong longer = lWidth > lHeight ? lWidth : lHeight;
  // A frame whose longer side is 320 or less keeps scale 1 and is not enlarged; this also keeps a
  // zero side out of the division.
  p->fScale = (float)longer > SIMAGESIZE ? SIMAGESIZE / (float)longer : 1.0f;
  p->lScaleWidth = even_work_side(lWidth, p->fScale);
  p->lScaleHeight = even_work_side(lHeight, p->fScale);
  // A work width of 178 gives 534 colour bytes padded to 536, and 178 grey bytes padded to 180.
  p->lColorPitch = (3 * p->lScaleWidth + 3) & ~3;
  p->lGrayPitch = (p->lScaleWidth + 3) & ~3;
}

MRESULT KELM_Init(MHandle hMemMgr, MLong lWidth, MLong lHeight, MLong lFormat,
                  MHandle *phHandle) {
  if (!phHandle || !format_supported(lFormat)) return KELM_ERR_INVALID_PARAM;
  KELM_Context *ctx = static_cast<KELM_Context *>(
      MMemAlloc(hMemMgr, (MLong)sizeof(KELM_Context)));
  if (!ctx) return KELM_ERR_NO_MEMORY;
  // KELM_Uninit frees the pointers that are not null, so they must start cleared. Zero in
  // bMaskValid and bAnalysisDone also forces an analysis on the first refocus call.
  MMemSet(ctx, 0, (MLong)sizeof(KELM_Context));
  ctx->lStructSize = KELM_CONTEXT_SIZE_TAG;
  ctx->hMemMgr = hMemMgr;
  ctx->lWidth = lWidth;
  ctx->lHeight = lHeight;
  ctx->lFormat = lFormat;
  ZepParam *p = &ctx->param;
  p->lSoftExtent = 50;
  p->lBokehPercent = 100;
  *phHandle = ctx;

  zepSetWorkGeometry(p, lWidth, lHeight);

  fastedge_datauncomp();
  return KELM_OK;
}

// A null or already released handle counts as success, since the handle is cleared at the end. A
// record without the tag is refused before anything is freed.
MRESULT KELM_Uninit(MHandle *phHandle) {
  if (!phHandle || !*phHandle) return KELM_OK;
  KELM_Context *ctx = static_cast<KELM_Context *>(*phHandle);
  if (ctx->lStructSize != KELM_CONTEXT_SIZE_TAG) return KELM_ERR_INVALID_PARAM;
  MHandle h = ctx->hMemMgr;
  ZepParam *p = &ctx->param;
  // The edge thread may still run if a call ended abnormally; never free
  // what it reads while it runs.
  MThreadJoinExit(&p->hEdgeThread);
  p->hEdgeThread = 0;

  free_buffer(h, &p->pu8MaskBuf);
  // Points into the block just freed, so it is cleared and not freed itself.
  p->pu8ConfBuf = nullptr;
  free_buffer(h, &p->pu8RotBuf);
  free_buffer(h, &p->pu8ColorBuf);
  free_buffer(h, &p->pu8Alpha);
  free_image(h, &p->pDiffMap);
  free_image(h, &p->pDepthMask);
  free_image(h, &p->pConfMap);
  free_wrapper(h, &p->segmask);
  free_wrapper(h, &p->pColorImg);
  free_image(h, &p->pGrayFg);
  free_image(h, &p->pGrayBg);
  free_image(h, &p->pMaskSaved);
  free_image(h, &p->pDepthMaskMarked);
  // Both pointers may name one image, which must be released once; compare them before
  // fastedge_map is released.
  if (p->fastedge_rotated != p->fastedge_map) free_image(h, &p->fastedge_rotated);
  p->fastedge_rotated = nullptr;
  free_image(h, &p->fastedge_map);
  free_image(h, &p->pPersonAux);
  // Walks the whole arrays whatever lViewNum says; slots that were never filled are still null
  // from KELM_Init.
  for (int i = 0; i < KELM_MAX_VIEWS; ++i) {
    free_image(h, &p->apViewGray[i]);
    free_image(h, &p->apViewFocus[i]);
    free_buffer(h, &p->apu8ViewFull[i]);
  }
  MMemFree(h, ctx);
  *phHandle = nullptr;
  return KELM_OK;
}

// Zeroing leaves pFaceInfo and pFocusRect null, so no faces are handed over by default. lQuality
// needs a value because KELM_DoRefocusing refuses all but 1 and 2.
MRESULT KELM_GetDefaultParam(KELM_Param *pParam) {
  if (!pParam) return KELM_ERR_INVALID_PARAM;
  MMemSet(pParam, 0, (MLong)sizeof(KELM_Param));
  pParam->lSoftExtent = 50;
  pParam->lDepth = 50;
  pParam->lQuality = 1;
  return KELM_OK;
}

void KELM_GetVersion(KELM_Version *pVersion) {
  if (pVersion) *pVersion = kVersion;
}

MRESULT KELM_OnFrontCamera(MHandle hHandle, MLong lFlag) {
  if (!hHandle) return KELM_ERR_INVALID_PARAM;
  static_cast<KELM_Context *>(hHandle)->param.lFrontCamera = lFlag;
  return KELM_OK;
}

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
// Record sizes of the 32-bit target that the host and the callers share.
static_assert(sizeof(TORQOFFSCREEN) == 44, "TORQOFFSCREEN is 44 bytes");
static_assert(sizeof(ImageRec) == 32, "ImageRec is eight 32-bit words");
static_assert(sizeof(HostBitmap) == 36, "HostBitmap is nine 32-bit words");
static_assert(sizeof(HostFaceResult) == 24, "HostFaceResult is six words");
static_assert(sizeof(KELM_Param) == 20, "KELM_Param is five words");
static_assert(sizeof(KELM_FaceInfo) == 12, "KELM_FaceInfo is three words");
static_assert(sizeof(KELM_Version) == 28, "KELM_Version is seven words");
static_assert(sizeof(ThreadHandle) == 4, "ThreadHandle is one word");
#endif
