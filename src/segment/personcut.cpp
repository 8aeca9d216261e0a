// Person cut processing: four-model cut of a graded person trimap and its
// region repair.
#include "segment/personcut.h"

#include <string.h>

#include "image/imgops.h"
#include "segment/gcenergy.h"
#include "segment/gmm.h"
#include "segment/gmmsample.h"
#include "segment/regionfilter.h"
#include "vantrel.h"

namespace {

// Head and body model pairs, destroyed on every path.
struct PersonModels {
  GmmRgbModel headFg, headBg, bodyFg, bodyBg;
  MRESULT made;
  PersonModels(MHandle h, int32_t bodyFgComponents) {
    memset(&headFg, 0, sizeof headFg);
    memset(&headBg, 0, sizeof headBg);
    memset(&bodyFg, 0, sizeof bodyFg);
    memset(&bodyBg, 0, sizeof bodyBg);
    made = GmmRgb_Create(h, &headFg, 5);
    if (made == KELM_OK) made = GmmRgb_Create(h, &headBg, 5);
    if (made == KELM_OK) made = GmmRgb_Create(h, &bodyFg, bodyFgComponents);
    if (made == KELM_OK) made = GmmRgb_Create(h, &bodyBg, 5);
  }
  ~PersonModels() {
    GmmRgb_Destroy(&headFg);
    GmmRgb_Destroy(&headBg);
    GmmRgb_Destroy(&bodyFg);
    GmmRgb_Destroy(&bodyBg);
  }
};

MRESULT fit_pair(const ZepParam *p, const uint8_t *trimap, GmmRgbModel *fg, GmmRgbModel *bg,
                 int32_t head) {
  MRESULT res = zepInitGMM(p, trimap, fg, bg, 0, head);
  if (res == KELM_OK) res = GmmRgb_KMeans2(fg);
  if (res == KELM_OK) res = GmmRgb_KMeans2(bg);
  GmmRgb_ReleaseData(fg);
  GmmRgb_ReleaseData(bg);
  return res;
}

}  // namespace

extern "C" {

MRESULT zepProcessHeadBodySmall(MHandle h, ZepParam *p, ImageRec *trimap, const MRECT *rect) {
  if (!p || !trimap || !trimap->imageData || !p->pu8ColorBuf || !rect)
    return KELM_ERR_INVALID_PARAM;
  const int32_t W = p->lScaleWidth, H = p->lScaleHeight, pitch = p->lGrayPitch;
  if (trimap->width != W || trimap->height != H || trimap->widthStep != pitch ||
      trimap->depth != 8)
    return KELM_ERR_INVALID_PARAM;
  if (rect->left < 0 || rect->top < 0 || rect->right > W || rect->bottom > H ||
      rect->right - rect->left < 2 || rect->top >= rect->bottom)
    return KELM_ERR_INVALID_PARAM;
  uint8_t *codes = trimap->imageData;

  PersonModels m(h, p->lFaceNum >= 2 ? 8 : 5);
  MRESULT res = m.made;
  if (res == KELM_OK) res = fit_pair(p, codes, &m.headFg, &m.headBg, 1);
  if (res == KELM_OK) res = fit_pair(p, codes, &m.bodyFg, &m.bodyBg, 0);
  if (res != KELM_OK) return res;

  for (int32_t i = 0; i < trimap->imageSize; ++i)
    if (codes[i] == 115 || codes[i] == 235) codes[i] = 255;

  ImageRec *sure = cloneimg(h, trimap);
  if (!sure) return KELM_ERR_NO_MEMORY;
  for (int32_t i = 0; i < sure->imageSize; ++i)
    if (sure->imageData[i] != 255) sure->imageData[i] = 0;

  const int32_t w = rect->right - rect->left, hh = rect->bottom - rect->top;
  GiGraph g;
  memset(&g, 0, sizeof g);
  gi_init_graphinfo(&g, h, w * hh, 0);
  res = zepGraphCutCountArcs(p, codes, &g, rect);
  if (res == KELM_OK) {
    res = zepGraphCut(p, trimap, &g, rect, &m.headFg, &m.headBg, &m.bodyFg, &m.bodyBg,
                      p->bBlurCond, p->fastedge_rotated ? 1 : 0);
  } else if (res == KELM_ERR_NO_MEMORY) {
    gi_reset_graph(&g, (hh + 1) * (w + 1) / 4, 0);
    res = zepGraphCutHalfCountArcs(p, &g, rect, codes);
    if (res == KELM_OK)
      res = zepGraphCutHalf(p, &g, rect, codes, &m.headFg, &m.headBg, &m.bodyFg, &m.bodyBg);
  }
  gi_uninit_graphinfo(&g);

  ImageRec *repair = nullptr;
  if (res == KELM_OK && p->lFaceNum == 1) {
    // Regions touching the sure foreground stay 255 in the copy, the other
    // cut regions 128; the trimap keeps its largest region and its holes
    // are filled; the maximum brings the touching regions back.
    repair = cloneimg(h, trimap);
    if (!repair) res = KELM_ERR_NO_MEMORY;
    if (res == KELM_OK) res = zepItersectRegionLabeling(h, repair->imageData, W, H, pitch, sure);
    if (res == KELM_OK) res = zepGetMaxRegion(h, codes, W, H, pitch);
    if (res == KELM_OK) res = zepSmallHoleRepair(h, codes, W, H, pitch);
    if (res == KELM_OK) img_or(repair, trimap, trimap);
  } else if (res == KELM_OK) {
    repair = createimg(h, W, H, 8, 1);
    if (!repair) res = KELM_ERR_NO_MEMORY;
    for (int32_t i = 0; res == KELM_OK && i < p->lFaceNum && i < KELM_MAX_FACES; ++i) {
      const MRECT &f = p->rcFace[i];
      img_fill_rect(repair, (int32_t)(f.left * p->fScale), (int32_t)(f.top * p->fScale),
                    (int32_t)(f.right * p->fScale), (int32_t)(f.bottom * p->fScale));
    }
    if (res == KELM_OK) res = zepItersectRegionLabeling(h, codes, W, H, pitch, repair);
    if (res == KELM_OK) res = zepSmallHoleRepair(h, codes, W, H, pitch);
  }
  if (repair) release_img(h, &repair);
  release_img(h, &sure);
  return res;
}

}  // extern "C"
