// Refocus pipeline driver: checks, parameters, faces, analysis, rendering,
// and the foreground fallback on every failure after the checks.
#include <android/log.h>
#include <string.h>

#include "image/pyramid.h"
#include "vantrel.h"
#include "zepbase.h"

extern "C" {
// Set by KELM_DoRefocusingSingle; nothing reads it.
int32_t onNightMode;
}

namespace {

bool is_refocus_format(MDWord f) { return f == KELM_PAF_YUYV || f == KELM_PAF_NV21; }

bool same_size(const TORQOFFSCREEN *a, const TORQOFFSCREEN *b) {
  return a->i32Width == b->i32Width && a->i32Height == b->i32Height;
}

// The checks that return 2 without touching the destination.
bool call_is_valid(const KELM_Context *ctx, const TORQOFFSCREEN *fg, const TORQOFFSCREEN *bg,
                   const TORQOFFSCREEN *dst, const KELM_Param *param) {
  if (!fg || !ctx || !param) return false;
  if (ctx->lStructSize != KELM_CONTEXT_SIZE_TAG) return false;
  if (param->lQuality != 1 && param->lQuality != 2) return false;
  const MDWord format = fg->u32PixelArrayFormat;
  if (!is_refocus_format(format)) return false;
  if (bg && bg->u32PixelArrayFormat != format) return false;
  if (dst && dst->u32PixelArrayFormat != format) return false;
  if (!dst && !bg) return false;
  const TORQOFFSCREEN *out = dst ? dst : bg;
  if (!same_size(out, fg)) return false;
  if (bg && !same_size(bg, fg)) return false;
  if ((fg->i32Width & 1) || (fg->i32Height & 1)) return false;
  if (!fg->ppu8Plane[0] || !out->ppu8Plane[0] || (bg && !bg->ppu8Plane[0])) return false;
  if (format == KELM_PAF_NV21) {
    // The work-image resizer reads the background's chroma as well.
    if (!fg->ppu8Plane[1] || !out->ppu8Plane[1] || (bg && !bg->ppu8Plane[1])) return false;
  }
  const KELM_FaceInfo *faces = param->pFaceInfo;
  if (faces && faces->lFaceNum > 0 && !faces->prcFace) return false;
  return true;
}

bool face_fits(const MRECT &r, MLong w, MLong h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= w &&
         r.bottom <= h;
}

// Host orientation code to the engine's 1, 2 or 3; 0 for the refused codes
// 4, 8 and 9; -1 for codes outside 1..12.
MLong engine_orientation(MLong code) {
  switch (code) {
    case 1: case 5: case 12: return 1;
    case 2: case 6: case 7: return 2;
    case 3: case 10: case 11: return 3;
    case 4: case 8: case 9: return 0;
    default: return -1;
  }
}

// Takes the caller's faces into the context; 0 or the code that ends the call.
MRESULT take_faces(ZepParam *p, KELM_FaceInfo *faces, const TORQOFFSCREEN *fg) {
  if (faces) {
    if (faces->lFaceNum > KELM_MAX_FACES) faces->lFaceNum = KELM_MAX_FACES;
    const MLong n = faces->lFaceNum;
    if (n > 0) {
      // Check every rectangle before any is stored, so a refused rectangle
      // leaves the faces of the previous call intact.
      for (MLong i = 0; i < n; ++i)
        if (!face_fits(faces->prcFace[i], fg->i32Width, fg->i32Height)) return KELM_ERR_BAD_FACE;
      memset(p->rcFace, 0, sizeof p->rcFace);
      for (MLong i = 0; i < n; ++i) p->rcFace[i] = faces->prcFace[i];
      p->lFaceNum = n;
      p->lFaceOrient = faces->lFaceOrient;
    }
  }
  if (p->lFaceNum > 0) {
    const MLong o = engine_orientation(p->lFaceOrient);
    if (o == 0) return KELM_ERR_INVALID_PARAM;
    if (o < 0) return KELM_ERR_BAD_FACE;
    p->lFaceOrient = o;
  }
  return KELM_OK;
}

// True when more than 98 percent of the subject mask is zero.
bool mask_nearly_empty(const ImageRec *mask) {
  int64_t zeros = 0;
  for (int32_t y = 0; y < mask->height; ++y) {
    const uint8_t *row = mask->rowPtrs[y];
    for (int32_t x = 0; x < mask->width; ++x) zeros += row[x] == 0;
  }
  return (double)zeros > 0.98 * (double)mask->width * (double)mask->height;
}

MRESULT render(KELM_Context *ctx, const TORQOFFSCREEN *fg, TORQOFFSCREEN *dst) {
  ZepParam *p = &ctx->param;
  if (!p->segmask) return KELM_ERR_INVALID_PARAM;
  if (mask_nearly_empty(p->segmask)) return KELM_ERR_NOTHING_TO_DO;
  if (!p->bMaskValid || !p->pu8Alpha) {
    MRESULT res = zepCreateMask_Guided2(fg, ctx);
    if (res != KELM_OK) return res;
    p->bMaskValid = 1;
  }
  if (p->lRenderQuality == 0) p->lRenderQuality = p->lQuality;
  if (p->lRenderQuality == 1) return zepBokehFilter(fg, dst, ctx);
  MRESULT res = zepNewBoxFilter2_Y(fg, dst, ctx);
  if (res == KELM_OK) res = zepNewBoxFilter2_UV(fg, dst, ctx);
  return res;
}

}  // namespace

extern "C" {

void zepJoinEdgeThread(ZepParam *psfParam) {
  if (psfParam->hEdgeThread) {
    MThreadJoinExit(&psfParam->hEdgeThread);
    psfParam->hEdgeThread = 0;
  }
}

MRESULT KELM_DoRefocusing(MHandle hHandle, const TORQOFFSCREEN *pFg, TORQOFFSCREEN *pBg,
                          TORQOFFSCREEN *pDst, KELM_Param *pParam, void *, void *) {
  KELM_Version version;
  KELM_GetVersion(&version);
  __android_log_print(ANDROID_LOG_ERROR, "Sorvanti", "%s", version.pcVersion);

  KELM_Context *ctx = static_cast<KELM_Context *>(hHandle);
  if (!call_is_valid(ctx, pFg, pBg, pDst, pParam)) return KELM_ERR_INVALID_PARAM;
  TORQOFFSCREEN *dst = pDst ? pDst : pBg;
  ZepParam *p = &ctx->param;

  // Parameters; a new depth setting (or no valid cache) means a new analysis.
  MLong soft = pParam->lSoftExtent;
  p->lSoftExtent = soft < 5 ? 5 : (soft > 100 ? 100 : soft);
  if (pParam->lDepth < 0) pParam->lDepth = 0;
  if (pParam->lDepth > 100) pParam->lDepth = 100;
  p->lQuality = pParam->lQuality;
  bool analyse = false;
  if (pParam->lDepth != p->lDepth) {
    p->lDepth = pParam->lDepth;
    analyse = true;
  } else if (!p->bMaskValid || !p->bAnalysisDone) {
    // A failed analysis leaves half-built masks: never render them.
    analyse = true;
  }

  MLong deferred = 0;
  // An analysis that is due but does not run leaves no whole masks for the
  // new settings.
  if (analyse) p->bAnalysisDone = 0;
  MRESULT res = take_faces(p, pParam->pFaceInfo, pFg);
  if (res == KELM_OK && analyse) {
    res = zepRefocusAnalysis(ctx, pFg, pBg, pParam->pFocusRect, &deferred);
    p->bAnalysisDone = res == KELM_OK;
    p->lDeferredCode = deferred;
  } else {
    // A render from the cache keeps the verdict of the analysis it renders.
    deferred = p->lDeferredCode;
  }
  if (res == KELM_OK) res = render(ctx, pFg, dst);

  zepJoinEdgeThread(p);
  if (res == KELM_OK && deferred == KELM_ERR_NOTHING_TO_DO) res = KELM_ERR_NOTHING_TO_DO;
  if (res != KELM_OK) CopyImageData(dst, pFg);
  return res;
}

MRESULT KELM_DoRefocusingSingle(MHandle hHandle, const TORQOFFSCREEN *pFrame,
                                TORQOFFSCREEN *pOut, KELM_Param *pParam, MLong lNightMode,
                                void *pReserved1, void *pReserved2) {
  // The frame becomes the background frame too. The copy writes nothing
  // unless both descriptors are complete and alike; the checks of the
  // refocus call then answer for them.
  if (pOut && pOut->u32PixelArrayFormat == KELM_PAF_NV21) CopyImageData(pOut, pFrame);
  onNightMode = lNightMode;
  return KELM_DoRefocusing(hHandle, pFrame, pOut, nullptr, pParam, pReserved1, pReserved2);
}

}  // extern "C"
