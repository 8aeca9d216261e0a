// Object cut processing: head-model cuts of a rectangle of the work mask.
#include "segment/objcut.h"

#include <string.h>

#include "image/boxblur.h"
#include "image/morph.h"
#include "segment/gcenergy.h"
#include "segment/gmm.h"
#include "segment/gmmsample.h"
#include "vantrel.h"

namespace {

// Two head models of five components, destroyed on every path.
struct HeadModels {
  GmmRgbModel fg, bg;
  MRESULT made;
  explicit HeadModels(MHandle h) {
    memset(&fg, 0, sizeof fg);
    memset(&bg, 0, sizeof bg);
    made = GmmRgb_Create(h, &fg, 5);
    if (made == KELM_OK) made = GmmRgb_Create(h, &bg, 5);
  }
  ~HeadModels() {
    GmmRgb_Destroy(&fg);
    GmmRgb_Destroy(&bg);
  }
  // Samples from the work mask's codes, fit, samples released.
  MRESULT fit(const ZepParam *p, int32_t subsample) {
    MRESULT res = zepInitGMM(p, p->pu8MaskBuf, &fg, &bg, subsample, 1);
    if (res == KELM_OK) res = GmmRgb_KMeans2(&fg);
    if (res == KELM_OK) res = GmmRgb_KMeans2(&bg);
    GmmRgb_ReleaseData(&fg);
    GmmRgb_ReleaseData(&bg);
    return res;
  }
};

bool rect_ok(const ZepParam *p, const MRECT *r) {
  return r && r->left >= 0 && r->top >= 0 && r->right <= p->lScaleWidth &&
         r->bottom <= p->lScaleHeight && r->left < r->right && r->top < r->bottom;
}

// Cut of the rectangle of the segmentation-mask image with the head
// models: a graph sized exactly at full resolution, or at half resolution
// when that one cannot be allocated.
MRESULT cut_rect(MHandle h, ZepParam *p, const MRECT *rect, const HeadModels &m,
                 int32_t useConfidence) {
  const int32_t w = rect->right - rect->left, hh = rect->bottom - rect->top;
  GiGraph g;
  memset(&g, 0, sizeof g);
  gi_init_graphinfo(&g, h, w * hh, 0);
  MRESULT res = zepGraphCutCountArcs(p, p->pu8MaskBuf, &g, rect);
  if (res == KELM_OK) {
    res = zepGraphCut(p, p->segmask, &g, rect, &m.fg, &m.bg, nullptr, nullptr, useConfidence, 0);
  } else if (res == KELM_ERR_NO_MEMORY) {
    gi_reset_graph(&g, (hh + 1) * (w + 1) / 4, 0);
    res = zepGraphCutHalfCountArcs(p, &g, rect, p->pu8MaskBuf);
    if (res == KELM_OK) res = zepGraphCutHalf(p, &g, rect, p->pu8MaskBuf, &m.fg, &m.bg, nullptr,
                                              nullptr);
  }
  gi_uninit_graphinfo(&g);
  return res;
}

}  // namespace

extern "C" {

MRESULT zepProcessObject(MHandle h, ZepParam *p, const MRECT *rect) {
  if (!p || !p->pu8MaskBuf || !p->segmask || !p->pu8ColorBuf || !rect_ok(p, rect))
    return KELM_ERR_INVALID_PARAM;
  HeadModels m(h);
  MRESULT res = m.made;
  if (res == KELM_OK) res = m.fit(p, 0);
  if (res == KELM_OK) res = cut_rect(h, p, rect, m, p->bBlurCond);
  return res;
}

MRESULT zepMaskRegionDefine(MHandle h, ZepParam *p, const MRECT *rect) {
  if (!p || !p->pu8MaskBuf || !p->segmask || !p->pu8ColorBuf || !rect_ok(p, rect))
    return KELM_ERR_INVALID_PARAM;
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight, pitch = p->lGrayPitch;
  MByte *mask = p->pu8MaskBuf;
  HeadModels m(h);
  if (m.made != KELM_OK) return m.made;

  // Three bands of the soft mask; the middle one gives no samples.
  for (int32_t y = 0; y < hh; ++y) {
    MByte *r = mask + (intptr_t)y * pitch;
    for (int32_t x = 0; x < w; ++x) r[x] = r[x] < 17 ? 140 : (r[x] < 240 ? 175 : 210);
  }
  MRESULT res = m.fit(p, 1);
  if (res != KELM_OK) return res;

  // The models decide the middle band (the background energy must exceed
  // the foreground energy by an eighth).
  for (int32_t y = 0; y < hh; ++y) {
    MByte *r = mask + (intptr_t)y * pitch;
    const MByte *c = p->pu8ColorBuf + (intptr_t)y * p->lColorPitch;
    for (int32_t x = 0; x < w; ++x) {
      if (r[x] == 140) {
        r[x] = 0;
      } else if (r[x] == 210) {
        r[x] = 255;
      } else {
        const int32_t ef = GmmRgb_GetEu(&m.fg, c + 3 * x), eb = GmmRgb_GetEu(&m.bg, c + 3 * x);
        r[x] = eb > ((9 * ef) >> 3) ? 255 : 0;
      }
    }
  }

  res = sbrErode(h, mask, w, hh, pitch, 1, mask, 1);
  if (res == KELM_OK) res = GB_BoxBlurA(h, mask, w, hh, pitch, 0, mask, 5, 5, 5, 5);
  if (res != KELM_OK) return res;
  for (int32_t y = 0; y < hh; ++y) {
    MByte *r = mask + (intptr_t)y * pitch;
    for (int32_t x = 0; x < w; ++x) r[x] = r[x] == 0 ? 0 : (r[x] < 192 ? 175 : 210);
  }

  MByte *own = nullptr;
  MByte *scratch = p->pu8RotBuf;
  if (!scratch) {
    scratch = own = static_cast<MByte *>(MMemAlloc(h, pitch * hh));
    if (!own) return KELM_ERR_NO_MEMORY;
  }
  res = sbrDilate(h, mask, w, hh, pitch, 1, scratch, 15);
  if (res == KELM_OK)
    for (int32_t y = 0; y < hh; ++y) {
      MByte *r = mask + (intptr_t)y * pitch;
      const MByte *d = scratch + (intptr_t)y * pitch;
      for (int32_t x = 0; x < w; ++x)
        if (r[x] == 0 && d[x] != 0) r[x] = 140;
    }
  if (own) MMemFree(h, own);
  if (res != KELM_OK) return res;
  return cut_rect(h, p, rect, m, 0);
}

}  // extern "C"
