/*
 * Makes the renderers' alpha from the work mask by colour segmentation instead of guided
 * filtering. zepCrateMask_GGDT picks the alpha size, lets zepAlphaWorkOpen fill the work records,
 * segments w.alpha against w.guide and has zepNormImage stretch the result. Because w.alpha wraps
 * the context's pu8Alpha, the finished bytes need no copying back.
 */
#include "render/alpha_ggdt.h"

#include <math.h>

#include "filters/gsfseg.h"
#include "image/hostresize.h"
#include "image/imgops.h"
#include "render/alphamask.h"
#include "vantrel.h"

namespace {

inline int32_t round4(int32_t v) { return (v + 3) & ~3; }

}  // namespace

extern "C" {

void zepNormImage(ImageRec *img) {
  if (!img || img->depth != 8 || !img->rowPtrs || img->width < 1 || img->height < 1) return;
  // Counts samples, not pixels, so all channels share one maximum and one table.
  const int32_t w = img->width * img->nChannels;
  int32_t m = 0;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (img->rowPtrs[y][x] > m) m = img->rowPtrs[y][x];
  uint8_t table[256] = {};
  if (m > 0) {
    for (int32_t v = 0; v < 256; ++v) {
      const float ratio = (float)v / (float)m;
      // With m = 200, v = 100 gives e^0.5 - 1 = 0.6487 and a table entry of 165.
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

  ZepAlphaWork w = {};
  MRESULT res = zepAlphaWorkOpen(pFrame, ctx, aw, ah, 0, &w);
  if (res == KELM_OK) {
    GsfContext state = {};
    res = gsfseg_init(h, &state, 0.1f, 0.2f, 5.0f, 5, 5);
    if (res == KELM_OK) {
      // A mask without sure samples on both sides (result 1) keeps the
      // resized work mask, which is then stretched as well.
      const int32_t seg = gsfbound_seg0(&state, w.guide, w.alpha, 6, 1);
      if (seg == KELM_ERR_NO_MEMORY) res = seg;
      if (res == KELM_OK) zepNormImage(w.alpha);
    }
    gsfseg_free(&state);
  }
  // Runs after a failed open too, releasing whatever was made; pu8Alpha stays with the context.
  zepAlphaWorkClose(h, &w);
  return res;
}

}  // extern "C"
