/*
 * Softens the work mask into pu8Alpha and back, and holds the set-up and release shared by the
 * alpha builders. zepCreateMask_Guided2 opens a ZepAlphaWork, filters w.alpha into w.out under the
 * colour guide, then copies the result to w.alpha and fits it into w.mask. Both of those records
 * wrap context buffers, so writing to them updates the context directly. Each zepAlphaWorkOpen,
 * even a failed one, needs a zepAlphaWorkClose with the same memory handle.
 */
#include "render/alphamask.h"

#include "filters/guided3db.h"
#include "image/hostresize.h"
#include "image/imgops.h"
#include "vantrel.h"
#include "zepbase.h"

namespace {

inline int32_t round4(int32_t v) { return (v + 3) & ~3; }

// Filter radius at alpha size: 48 without faces; 5 with faces, less for a
// single small face: t = face height / trunc(0.1 x shorter frame side), in
// single precision, and for t <= 1.5 the radius is max(2, trunc(t / 1.5 x 5)).
int32_t alpha_radius(const ZepParam *p, int32_t W, int32_t H) {
  if (p->lFaceNum <= 0) return 48;
  if (p->lFaceNum == 1) {
    // For a 1920 x 1080 frame unit is 108; a single face 120 high gives t = 1.11 and f = 3.70, so
    // radius 3.
    const float unit = (float)(int32_t)((float)(W < H ? W : H) * 0.1f);
    const float t = (float)(p->rcFace[0].bottom - p->rcFace[0].top) / unit;
    if (t <= 1.5f) {
      const float f = t / 1.5f * 5.0f;
      return f >= 2.0f ? (int32_t)f : 2;
    }
  }
  return 5;
}

void copy_plane(const ImageRec *src, ImageRec *dst) {
  // Goes row by row because the two records may have different pitches; copies one byte per pixel.
  for (int32_t y = 0; y < dst->height; ++y) MMemCpy(dst->rowPtrs[y], src->rowPtrs[y], dst->width);
}

}  // namespace

extern "C" {

MRESULT zepAlphaFitPlane(MHandle h, const ImageRec *src, ImageRec *dst) {
  if (src->width == dst->width && src->height == dst->height) {
    copy_plane(src, dst);
    return KELM_OK;
  }
  return resize_C1(h, src, dst);
}

MRESULT zepAlphaWorkOpen(const TORQOFFSCREEN *pFrame, KELM_Context *ctx, int32_t aw, int32_t ah,
                         int32_t bKeep, ZepAlphaWork *w) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  *w = ZepAlphaWork{};
  w->colour = static_cast<MByte *>(MMemAlloc(h, ah * 3 * aw));
  if (!w->colour) return KELM_ERR_NO_MEMORY;
  // A buffer kept from an earlier call is reused only when it is large
  // enough for this size.
  if (p->pu8Alpha && (!bKeep || (int64_t)p->lAlphaPitch * p->lAlphaHeight < (int64_t)aw * ah)) {
    MMemFree(h, p->pu8Alpha);
    p->pu8Alpha = nullptr;
  }
  if (!p->pu8Alpha) {
    p->pu8Alpha = static_cast<MByte *>(MMemAlloc(h, aw * ah));
    if (!p->pu8Alpha) {
      // Zeroed so the context does not describe a buffer it no longer has.
      p->lAlphaWidth = p->lAlphaPitch = p->lAlphaHeight = 0;
      return KELM_ERR_NO_MEMORY;
    }
  }
  // Records the size in use, which after a reuse can be smaller than the allocation; the test
  // above then errs towards reallocating.
  p->lAlphaWidth = aw;
  p->lAlphaPitch = aw;
  p->lAlphaHeight = ah;

  MRESULT res = sorvanti_zepImageResize_BL(h, pFrame, w->colour, aw, ah, 3 * aw, ZEP_HOSTRESIZE_BGR24);
  if (res != KELM_OK) return res;
  w->guide = createimg_pesudo(h, w->colour, aw, ah, 8, 3, 3 * aw);
  w->alpha = createimg_pesudo(h, p->pu8Alpha, aw, ah, 8, 1, aw);
  w->mask = createimg_pesudo(h, p->pu8MaskBuf, p->lScaleWidth, p->lScaleHeight, 8, 1, p->lGrayPitch);
  w->out = createimg(h, aw, ah, 8, 1);
  if (!w->guide || !w->alpha || !w->mask || !w->out) return KELM_ERR_NO_MEMORY;
  return zepAlphaFitPlane(h, w->mask, w->alpha);
}

void zepAlphaWorkClose(MHandle h, ZepAlphaWork *w) {
  // guide only wraps colour, so the pixels are freed separately; pu8Alpha and the work mask stay
  // with the context.
  if (w->colour) MMemFree(h, w->colour);
  if (w->guide) release_img_pesudo(h, &w->guide);
  if (w->alpha) release_img_pesudo(h, &w->alpha);
  if (w->mask) release_img_pesudo(h, &w->mask);
  if (w->out) release_img(h, &w->out);
  *w = ZepAlphaWork{};
}

MRESULT zepCreateMask_Guided2(const TORQOFFSCREEN *pFrame, KELM_Context *ctx) {
  if (!pFrame || !ctx || !ctx->param.pu8MaskBuf) return KELM_ERR_INVALID_PARAM;
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  const int32_t W = pFrame->i32Width, H = pFrame->i32Height;
  const int32_t aw = (p->lFaceNum > 0 || p->bObjNarrow) ? round4(W / 4) : round4(W / 3);
  // 1920 x 1080 without faces or a narrow object gives 640 x 272, as 270 is rounded up.
  const int32_t ah = round4(H / 4);
  if (aw < 1 || ah < 1) return KELM_ERR_INVALID_PARAM;
  const int32_t radius = alpha_radius(p, W, H);

  ZepAlphaWork w = {};
  MRESULT res = zepAlphaWorkOpen(pFrame, ctx, aw, ah, 1, &w);
  if (res == KELM_OK) res = guided_filter_3db64(h, w.guide, w.alpha, w.out, radius, 6.0f);
  if (res == KELM_OK) {
    // Has to come before the fit, which reads w.alpha and overwrites the work mask.
    copy_plane(w.out, w.alpha);
    res = zepAlphaFitPlane(h, w.alpha, w.mask);
  }
  zepAlphaWorkClose(h, &w);
  return res;
}

MRESULT zepCreateMask_Enhance(KELM_Context *ctx) {
  if (!ctx || !ctx->param.pu8MaskBuf) return KELM_ERR_INVALID_PARAM;
  const ZepParam *p = &ctx->param;
  for (int32_t y = 0; y < p->lScaleHeight; ++y) {
    MByte *row = p->pu8MaskBuf + (intptr_t)y * p->lGrayPitch;
    // Values 0 to 63 are kept as they are, and bytes between the width and the pitch are not
    // touched.
    for (int32_t x = 0; x < p->lScaleWidth; ++x)
      if (row[x] > 63) row[x] = 255;
  }
  return KELM_OK;
}

}  // extern "C"
