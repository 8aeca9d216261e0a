#include "render/alpha_ggdt.h"

#include <math.h>

#include "filters/gsfseg.h"
#include "image/hostresize.h"
#include "image/imgops.h"
#include "vantrel.h"

namespace {

inline int32_t round4(int32_t v) { return (v + 3) & ~3; }

}  // namespace

extern "C" {

void zepNormImage(ImageRec *img) {
  if (!img || img->depth != 8 || !img->rowPtrs || img->width < 1 || img->height < 1) return;
  const int32_t w = img->width * img->nChannels;
  int32_t m = 0;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (img->rowPtrs[y][x] > m) m = img->rowPtrs[y][x];
  uint8_t table[256] = {};
  if (m > 0) {
    for (int32_t v = 0; v < 256; ++v) {
      const float ratio = (float)v / (float)m;
      const float t = (float)(exp((double)ratio) - 1.0);
      table[v] = t >= 1.0f ? 255 : t <= 0.0f ? 0 : (uint8_t)(int32_t)(t * 255.0f);
    }
  }
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < w; ++x) img->rowPtrs[y][x] = table[img->rowPtrs[y][x]];
}

MRESULT zepCrateMask_GGDT(const TORQOFFSCREEN *pFrame, KELM_Context *ctx) {
  if (!pFrame || !ctx || !ctx->param.pu8MaskBuf) return KELM_ERR_INVALID_PARAM;
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  const int32_t W = pFrame->i32Width, H = pFrame->i32Height;
  const bool faces = p->lFaceNum > 0;
  const int32_t aw = faces ? round4(W / 3) : round4(W / 2);
  const int32_t ah = faces ? round4(H / 3) : round4(H / 4);
  if (aw < 1 || ah < 1) return KELM_ERR_INVALID_PARAM;

  if (p->pu8Alpha) MMemFree(h, p->pu8Alpha);
  p->pu8Alpha = nullptr;
  p->lAlphaWidth = p->lAlphaPitch = p->lAlphaHeight = 0;
  MByte *colour = static_cast<MByte *>(MMemAlloc(h, (MLong)3 * aw * ah));
  if (!colour) return KELM_ERR_NO_MEMORY;
  p->pu8Alpha = static_cast<MByte *>(MMemAlloc(h, (MLong)aw * ah));
  if (!p->pu8Alpha) {
    MMemFree(h, colour);
    return KELM_ERR_NO_MEMORY;
  }
  p->lAlphaWidth = aw;
  p->lAlphaPitch = aw;
  p->lAlphaHeight = ah;

  ImageRec *guide = nullptr, *alpha = nullptr, *mask = nullptr, *out = nullptr;
  MRESULT res = sorvanti_zepImageResize_BL(h, pFrame, colour, aw, ah, 3 * aw, ZEP_HOSTRESIZE_BGR24);
  if (res == KELM_OK) {
    guide = createimg_pesudo(h, colour, aw, ah, 8, 3, 3 * aw);
    alpha = createimg_pesudo(h, p->pu8Alpha, aw, ah, 8, 1, aw);
    mask = createimg_pesudo(h, p->pu8MaskBuf, p->lScaleWidth, p->lScaleHeight, 8, 1, p->lGrayPitch);
    out = createimg(h, aw, ah, 8, 1);
    res = (guide && alpha && mask && out) ? KELM_OK : KELM_ERR_NO_MEMORY;
  }
  if (res == KELM_OK) {
    if (mask->width == aw && mask->height == ah) {
      // The bilinear resizer leaves an equal-size destination alone.
      for (int32_t y = 0; y < ah; ++y) MMemCpy(alpha->rowPtrs[y], mask->rowPtrs[y], aw);
    } else {
      res = resize_C1(h, mask, alpha);
    }
  }
  if (res == KELM_OK) {
    GsfContext state = {};
    res = gsfseg_init(h, &state, 0.1f, 0.2f, 5.0f, 5, 5);
    if (res == KELM_OK) {
      // A mask without sure samples on both sides (result 1) keeps the
      // resized work mask, which is then stretched as well.
      const int32_t seg = gsfbound_seg0(&state, guide, alpha, 6, 1);
      if (seg == KELM_ERR_NO_MEMORY) res = seg;
      if (res == KELM_OK) zepNormImage(alpha);
    }
    gsfseg_free(&state);
  }

  MMemFree(h, colour);
  if (guide) release_img_pesudo(h, &guide);
  if (alpha) release_img_pesudo(h, &alpha);
  if (mask) release_img_pesudo(h, &mask);
  if (out) release_img(h, &out);
  return res;
}

}  // extern "C"
