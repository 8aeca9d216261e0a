// Refocus analysis at work size: work images, alignment, focus comparison,
// depth mask, and the subject mask by object selection or the person steps.
#include <string.h>

#include "align.h"
#include "blurcond.h"
#include "image/zepmask.h"
#include "depth.h"
#include "segment/regionfilter.h"
#include "segment/services.h"
#include "util.h"
#include "vantrel.h"
#include "zepbase.h"
#include "zepworkimg.h"

namespace {

int32_t clamp256(int32_t v) { return v < -256 ? -256 : (v > 256 ? 256 : v); }

int32_t diff_at(const ImageRec *map, int32_t x, int32_t y) {
  return reinterpret_cast<const int32_t *>(map->rowPtrs[y])[x];
}

// 255 where the focus-difference map is below t, else 0.
void threshold_depth(const ImageRec *diff, ImageRec *mask, int32_t t) {
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t *m = mask->rowPtrs[y];
    const int32_t *d = reinterpret_cast<const int32_t *>(diff->rowPtrs[y]);
    for (int32_t x = 0; x < mask->width; ++x) m[x] = d[x] < t ? 255 : 0;
  }
}

// Adds the 3x3 neighbourhood of every inner pixel whose clamped difference
// is strongly negative (sharp in the foreground), then drops specks.
MRESULT mark_depth(MHandle h, ImageRec *mask, const ImageRec *conf) {
  const int32_t w = mask->width, hh = mask->height;
  for (int32_t y = 1; y < hh - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x)
      if (diff_at(conf, x, y) < -120)
        for (int32_t dy = -1; dy <= 1; ++dy) memset(mask->rowPtrs[y + dy] + x - 1, 255, 3);
  return zepRemoveSmallRegion(h, mask->imageData, w, hh, mask->widthStep, 9);
}

// Raises the depth threshold until the focus difference outside the box of
// the largest region averages no more than three times the threshold.
MRESULT search_object_threshold(MHandle h, ZepParam *p) {
  int32_t t = p->lDiffThresh;
  p->lDiffThreshUsed = t;
  const int32_t step = (p->lDiffHigh - p->lDiffLow) / 20;
  // lDiffHigh is never below lDiffLow, so a non-zero step raises t and the
  // loop ends once nothing lies outside a box or 3t passes every value.
  if (step <= 0) return KELM_OK;
  ImageRec *copy = nullptr;
  for (;;) {
    if (copy) release_img(h, &copy);
    copy = cloneimg(h, p->pDepthMask);
    if (!copy) return KELM_ERR_NO_MEMORY;
    MRESULT res = zepGetMaxRegion(h, copy->imageData, copy->width, copy->height, copy->widthStep);
    if (res != KELM_OK) {
      release_img(h, &copy);
      return res;
    }
    int32_t minx = copy->width, miny = copy->height, maxx = -1, maxy = -1;
    for (int32_t y = 0; y < copy->height; ++y)
      for (int32_t x = 0; x < copy->width; ++x)
        if (copy->rowPtrs[y][x] == 255) {
          if (x < minx) minx = x;
          if (x > maxx) maxx = x;
          if (y < miny) miny = y;
          if (y > maxy) maxy = y;
        }
    int64_t sum = 0, outside = 0, inside = 0;
    for (int32_t y = 0; y < copy->height; ++y)
      for (int32_t x = 0; x < copy->width; ++x) {
        if (minx <= x && x < maxx && miny <= y && y < maxy) {
          ++inside;
        } else {
          ++outside;
          sum += diff_at(p->pDiffMap, x, y);
        }
      }
    const int64_t avg = (outside == 0 || inside == 0) ? 0 : sum / outside;
    t += step;
    if (avg <= 3 * (int64_t)t) break;
    p->lDiffThreshUsed = t;
    threshold_depth(p->pDiffMap, p->pDepthMask, t);
  }
  release_img(h, &copy);
  return KELM_OK;
}

// Face sizes: drops faces much smaller than the largest; a single small
// face means nothing to refocus.
MRESULT filter_faces(ZepParam *p, const TORQOFFSCREEN *fg) {
  const MLong W = fg->i32Width, H = fg->i32Height;
  const MLong t1 = (MLong)(0.1 * (double)(W < H ? W : H));
  const MLong t2 = (MLong)(0.3 * (double)(p->lFaceOrient == 1 ? H : W));
  int64_t largest = 0;
  bool bigEnough = false;
  for (MLong i = 0; i < p->lFaceNum; ++i) {
    const MRECT &r = p->rcFace[i];
    const MLong fw = r.right - r.left, fh = r.bottom - r.top;
    if ((int64_t)fw * fh > largest) largest = (int64_t)fw * fh;
    if (fw >= t1 || fh >= t1) {
      bigEnough = true;
      if (fh >= t2) p->bBigSubject = 1;
    }
  }
  MLong kept = 0;
  for (MLong i = 0; i < p->lFaceNum; ++i) {
    const MRECT r = p->rcFace[i];
    if ((int64_t)(r.right - r.left) * (r.bottom - r.top) >= largest / 4) p->rcFace[kept++] = r;
  }
  for (MLong i = kept; i < p->lFaceNum; ++i) p->rcFace[i] = MRECT{0, 0, 0, 0};
  p->lFaceNum = kept;
  if (!bigEnough && kept == 1) {
    p->lFaceNum = 0;
    return KELM_ERR_NOTHING_TO_DO;
  }
  if (zepHumanTargetSize(fg, p) > 0.38f) p->bBigSubject = 1;
  return KELM_OK;
}

// Sum of the focus difference over the caller's focus rectangle at work
// scale, clipped to the work grid.
int64_t focus_rect_sum(const ZepParam *p, const MRECT &r) {
  const ImageRec *d = p->pDiffMap;
  int32_t x0 = (int32_t)((float)r.left * p->fScale), x1 = (int32_t)((float)r.right * p->fScale);
  int32_t y0 = (int32_t)((float)r.top * p->fScale), y1 = (int32_t)((float)r.bottom * p->fScale);
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > d->width ? d->width : x1;
  y1 = y1 > d->height ? d->height : y1;
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) sum += diff_at(d, x, y);
  return sum;
}

// The 8-bit confidence plane: 0 for weak differences, 1..255 otherwise.
void fill_confidence(ZepParam *p) {
  for (int32_t y = 0; y < p->lScaleHeight; ++y) {
    MByte *c = p->pu8ConfBuf + (intptr_t)y * p->lGrayPitch;
    for (int32_t x = 0; x < p->lScaleWidth; ++x) {
      const int32_t v = clamp256(diff_at(p->pConfMap, x, y));
      c[x] = (v >= -64 && v <= 64) ? 0 : (MByte)((((v + 256) * 254) >> 9) + 1);
    }
  }
}

void copy_plane(const ImageRec *src, ImageRec *dst) {
  zepJImgMemCpy(dst->imageData, dst->widthStep, src->imageData, src->widthStep, dst->width,
                dst->height);
}

// Person step in the upright geometry for pictures turned a quarter turn.
MRESULT rotated_person_step(KELM_Context *ctx) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  // The edge thread reads the colour pixels and the work size rewritten here.
  zepJoinEdgeThread(p);
  const MLong W = p->lScaleWidth, H = p->lScaleHeight, Pg = p->lGrayPitch, Pc = p->lColorPitch;
  const MLong orient = p->lFaceOrient, inverse = orient == 2 ? 3 : 2;
  MByte *oldMask = p->pu8MaskBuf, *oldConf = p->pu8ConfBuf;
  ImageRec *oldSeg = p->segmask;

  const MLong newPg = (H + 3) & ~3, newPc = (3 * H + 3) & ~3;
  MRESULT res = KELM_ERR_NO_MEMORY;
  // The upright mask plane and, right after it in the same block, the
  // upright confidence plane, as in the work geometry.
  MByte *mask = static_cast<MByte *>(MMemAlloc(h, 2 * W * newPg));
  MByte *conf = mask ? mask + W * newPg : nullptr;
  MByte *colour = static_cast<MByte *>(MMemAlloc(h, Pc * H));
  ImageRec *seg = mask ? createimg_pesudo(h, mask, H, W, 8, 1, newPg) : nullptr;
  if (!p->pu8RotBuf) p->pu8RotBuf = static_cast<MByte *>(MMemAlloc(h, W * 2 * newPg));
  if (mask && conf && colour && seg && p->pu8RotBuf) {
    MMemSet(mask, 0, W * newPg);
    p->lScaleWidth = H;
    p->lScaleHeight = W;
    p->lGrayPitch = newPg;
    p->lColorPitch = newPc;
    p->pu8MaskBuf = mask;
    p->segmask = seg;
    zepRotate_Gray(oldConf, W, H, Pg, conf, newPg, orient);
    p->pu8ConfBuf = conf;
    MMemCpy(colour, p->pu8ColorBuf, Pc * H);
    zepRotate_BGR24(colour, W, H, Pc, p->pu8ColorBuf, newPc, orient);
    zepRotate_Face(p, ctx->lWidth, ctx->lHeight);

    res = zepPersonMaskCreate(ctx);
    // The colour pixels go back in every case: later renders and analyses
    // read them in the work geometry.
    MMemCpy(p->pu8ColorBuf, colour, Pc * H);
    if (res == KELM_OK) {
      zepRotate_Gray(mask, H, W, newPg, oldMask, Pg, inverse);
      if (p->pMaskSaved) {
        ImageRec *back = createimg(h, W, H, 8, 1);
        if (back) {
          zepRotate_Gray(p->pMaskSaved->imageData, H, W, p->pMaskSaved->widthStep, back->imageData,
                         back->widthStep, inverse);
          release_img(h, &p->pMaskSaved);
          p->pMaskSaved = back;
        } else {
          res = KELM_ERR_NO_MEMORY;
        }
      }
    }
  }
  // A saved person mask still in the upright shape cannot serve the work
  // geometry: drop it so a later analysis makes a new one.
  if (res != KELM_OK && p->pMaskSaved && p->pMaskSaved->width != W) release_img(h, &p->pMaskSaved);
  if (seg) release_img_pesudo(h, &seg);
  if (mask) MMemFree(h, mask);
  if (colour) MMemFree(h, colour);
  p->pu8MaskBuf = oldMask;
  p->pu8ConfBuf = oldConf;
  p->segmask = oldSeg;
  p->lScaleWidth = W;
  p->lScaleHeight = H;
  p->lGrayPitch = Pg;
  p->lColorPitch = Pc;
  return res;
}

struct Means {
  int64_t in, out;
  int64_t nIn, nOut;
};

// Person refinement: compares the focus difference inside and outside the
// person box and refines with graph cuts when the depth evidence is clear.
MRESULT refine_person(KELM_Context *ctx, const TORQOFFSCREEN *fg) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  zepJoinEdgeThread(p);  // the scores below read the edge map
  MRECT A, B;
  if (zepMaxRegionBox(&A, h, p->segmask) != KELM_OK) return KELM_ERR_NO_MEMORY;
  ImageRec *kept = cloneimg(h, p->segmask);
  if (!kept) return KELM_ERR_NO_MEMORY;

  ImageRec *solved = zepDepthSolutionWithOffset(ctx, p->pColorImg, p->pGrayFg, p->pConfMap, 0);
  if (!solved) {
    release_img(h, &kept);
    return KELM_ERR_NO_MEMORY;
  }
  const int32_t score = zepSegScoreEval(p->fastedge_map, solved);
  copy_plane(solved, p->segmask);
  release_img(h, &solved);
  if (zepMaxRegionBox(&B, h, p->segmask) != KELM_OK) {
    release_img(h, &kept);
    return KELM_ERR_NO_MEMORY;
  }
  const int32_t limit = p->lPersonScore < 80 ? p->lPersonScore : 80;
  if ((double)score < (double)limit * 0.5) p->bHoleRepair = 1;

  if (p->lFrontCamera) {
    copy_plane(kept, p->segmask);
    release_img(h, &kept);
    return KELM_OK;
  }

  Means m = {0, 0, 0, 0};
  for (int32_t y = 0; y < p->lScaleHeight; ++y)
    for (int32_t x = 0; x < p->lScaleWidth; ++x) {
      const int32_t v = clamp256(diff_at(p->pDiffMap, x, y));
      if (A.left <= x && x < A.right && A.top <= y && y < A.bottom) {
        if (p->segmask->rowPtrs[y][x] == 255) {
          m.in += v;
          ++m.nIn;
        }
      } else {
        m.out += v;
        ++m.nOut;
      }
    }
  if (m.nOut < 8000) {
    m.out = m.nOut = 0;
    for (int32_t y = 0; y < p->lScaleHeight; ++y)
      for (int32_t x = 0; x < p->lScaleWidth; ++x)
        if (p->segmask->rowPtrs[y][x] != 255) {
          m.out += clamp256(diff_at(p->pDiffMap, x, y));
          ++m.nOut;
        }
  }
  if (m.nIn == 0 || m.nOut == 0) {
    copy_plane(kept, p->segmask);
    release_img(h, &kept);
    return KELM_OK;
  }
  const int64_t in = m.in / m.nIn, out = m.out / m.nOut;
  const int64_t area = (int64_t)(B.right - B.left) * (B.bottom - B.top);
  const MLong choice = zepPersonRefineChoice(in, out, area, p->lPersonArea, p->lFaceNum);
  const bool refine = choice != ZEP_PERSON_REFINE_NONE;
  if (choice == ZEP_PERSON_REFINE_SINGLE) zepSinglePersonDepthRefinecut(h, p, fg, kept);
  if (choice == ZEP_PERSON_REFINE_MULTI) zepMultiPersonDepthRefinecut(h, p, fg, kept);
  MRESULT res = KELM_OK;
  if (!refine) {
    copy_plane(kept, p->segmask);
  } else if (p->bHoleRepair) {
    res = zepSmallBlackHoleRepair(h, p->segmask->imageData, p->segmask->width,
                                  p->segmask->height, p->segmask->widthStep);
    if (res == KELM_OK && p->pMaskSaved && zepSegScoreEval(p->fastedge_map, p->segmask) < 30)
      copy_plane(p->pMaskSaved, p->segmask);
  }
  release_img(h, &kept);
  return res;
}

// A: buffers, work images, the edge thread, maps and the face filter.
MRESULT prepare(KELM_Context *ctx, const TORQOFFSCREEN *fg, const TORQOFFSCREEN *bg) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  const MLong w = p->lScaleWidth, hh = p->lScaleHeight, gp = p->lGrayPitch;
  // An edge thread of an earlier analysis may still read the colour pixels
  // and masks rewritten below.
  zepJoinEdgeThread(p);
  if (p->pu8MaskBuf) MMemFree(h, p->pu8MaskBuf);
  if (p->pu8RotBuf) MMemFree(h, p->pu8RotBuf);
  if (p->pu8Alpha) MMemFree(h, p->pu8Alpha);
  if (p->segmask) release_img_pesudo(h, &p->segmask);
  p->pu8MaskBuf = p->pu8ConfBuf = p->pu8RotBuf = p->pu8Alpha = nullptr;
  p->pu8MaskBuf = static_cast<MByte *>(MMemAlloc(h, 3 * gp * hh));
  if (!p->pu8MaskBuf) return KELM_ERR_NO_MEMORY;
  p->pu8ConfBuf = p->pu8MaskBuf + gp * hh;
  MMemSet(p->pu8MaskBuf, 0, 2 * gp * hh);
  p->segmask = createimg_pesudo(h, p->pu8MaskBuf, w, hh, 8, 1, gp);
  if (!p->segmask) return KELM_ERR_NO_MEMORY;

  p->pFgFrame = fg;
  p->pBgFrame = bg;
  MRESULT res = zepPrepareColorImages(h, p);
  if (res != KELM_OK) return res;

  if (p->lFaceNum > 0) {
    zepJoinEdgeThread(p);  // never two edge threads on one map
    if (!p->fastedge_map) {
      p->fastedge_map = createimg(h, w, hh, 8, 1);
      if (!p->fastedge_map) return KELM_ERR_NO_MEMORY;
      p->fastedge_rotated = p->fastedge_map;
    }
    // The upright map has its own image for turned pictures; the orientation
    // may differ from the call that made the maps.
    const bool turned = p->lFaceOrient == 2 || p->lFaceOrient == 3;
    if (turned && p->fastedge_rotated == p->fastedge_map) {
      p->fastedge_rotated = createimg(h, hh, w, 8, 1);
      if (!p->fastedge_rotated) {
        p->fastedge_rotated = p->fastedge_map;
        return KELM_ERR_NO_MEMORY;
      }
    } else if (!turned && p->fastedge_rotated != p->fastedge_map) {
      release_img(h, &p->fastedge_rotated);
      p->fastedge_rotated = p->fastedge_map;
    }
    p->pEdgeArg = p;
    p->hEdgeThread = sorvanti_MThreadCreateOrRun(MThreadProc_Fastedge_touch, &p->pEdgeArg);
  }

  if (!p->pConfMap) p->pConfMap = createimg(h, w, hh, 32, 1);
  if (!p->pDepthMask) p->pDepthMask = createimg(h, w, hh, 8, 1);
  if (!p->pConfMap || !p->pDepthMask) return KELM_ERR_NO_MEMORY;

  if (p->lFaceNum > 0) return filter_faces(p, fg);
  return KELM_OK;
}

// B: the depth mask, from a new focus comparison or by thresholding the
// stored one again.
MRESULT depth_mask(KELM_Context *ctx, const TORQOFFSCREEN *fg, const TORQOFFSCREEN *bg) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  MRESULT res = KELM_OK;
  if (p->pDiffMap) {
    clear_img(p->pDepthMask);
    const int32_t t =
        ((p->lDepth - 50) / 10) * ((p->lDiffHigh - p->lDiffLow) / 20) + p->lDiffThresh;
    threshold_depth(p->pDiffMap, p->pDepthMask, t);
  } else {
    const ImageRec *g = p->pGrayBg;
    res = align_matrix(h, p->pGrayBg->imageData, p->pGrayFg->imageData, g->width, g->height,
                       g->widthStep, p->fAlignMat);
    if ((1.0f - p->fAlignMat[0]) + (1.0f - p->fAlignMat[4]) < 0.008f) res = KELM_ERR_NOTHING_TO_DO;
    if (res != KELM_OK && p->lFaceNum == 0) return res;
    p->pDiffMap = createimg(h, p->lScaleWidth, p->lScaleHeight, 32, 1);
    if (!p->pDiffMap) return KELM_ERR_NO_MEMORY;
    res = blur_estimation_dense(h, fg, bg, p->pDepthMask, p->pConfMap, p, p->fAlignMat);
    // A comparison that failed leaves no map to threshold again later: the
    // next analysis of this context compares anew.
    if (res != KELM_OK) release_img(h, &p->pDiffMap);
    if (p->pDepthMaskMarked) release_img(h, &p->pDepthMaskMarked);
    p->pDepthMaskMarked = cloneimg(h, p->pDepthMask);
    MRESULT marked = p->pDepthMaskMarked
                         ? mark_depth(h, p->pDepthMaskMarked, p->pConfMap)
                         : KELM_ERR_NO_MEMORY;
    if (marked != KELM_OK) {
      if (p->pDiffMap) release_img(h, &p->pDiffMap);
      return marked;
    }
  }
  if (res == KELM_OK && p->lFaceNum == 0) res = search_object_threshold(h, p);
  if (res != KELM_OK) return res;
  return mark_depth(h, p->pDepthMask, p->pConfMap);
}

}  // namespace

// One face: the first rule that decides says whether to refine; several
// faces have rules of their own. d is the outside mean minus the inside
// mean, P the person area.
extern "C" MLong zepPersonRefineChoice(int64_t in, int64_t out, int64_t area, MLong personArea,
                                       MLong faces) {
  const int64_t d = out - in;
  const double P = (double)personArea;
  bool refine;
  if (faces == 1) {
    if (in < -160 && out > 140 && d > 380) refine = true;
    else if (in < -160 && out > 160) refine = area > 0;
    else if (out <= 100) refine = false;
    else if (out > 120 && d > 250) refine = area > 0;
    else if (d > 300) refine = area > 0;
    else if (out <= 120 || d <= 220) refine = false;
    else refine = 0.9 * P < (double)area && (double)area < 2.0 * P;
    return refine ? ZEP_PERSON_REFINE_SINGLE : ZEP_PERSON_REFINE_NONE;
  }
  if (out > 160 && in < -160 && d > 400) refine = true;
  else if (out > 160 && in < 0) refine = (double)area > 0.65 * P;
  else if (out <= 80) refine = false;
  else if (in < -160) refine = (double)area > 0.65 * P;
  else if (in >= -28 || d <= 220) refine = false;
  else refine = (double)area > 0.65 * P;
  return refine ? ZEP_PERSON_REFINE_MULTI : ZEP_PERSON_REFINE_NONE;
}

extern "C" MRESULT zepRefocusAnalysis(KELM_Context *ctx, const TORQOFFSCREEN *fg,
                                      const TORQOFFSCREEN *bg, const KELM_FocusRect *focus,
                                      MLong *plDeferred) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  *plDeferred = 0;
  MRESULT res = prepare(ctx, fg, bg);
  if (res == KELM_OK) res = depth_mask(ctx, fg, bg);
  if (res != KELM_OK) return res;

  // C: the subject.
  bool facesDropped = false;
  if (p->lFaceNum > 0 && p->lDiffLow < -15000 && humanDenseSegCheck(h, p->pDepthMask) == 0) {
    res = zepBackHumanRemove(h, p);
    if (res != KELM_OK) return res;
    facesDropped = p->lFaceNum == 0;
  }
  if (p->lFaceNum == 0) {
    if (!facesDropped && focus && focus_rect_sum(p, focus->rcFocus) > 0)
      *plDeferred = KELM_ERR_NOTHING_TO_DO;
    if (!bg) return KELM_ERR_NO_BG_NO_FACE;
    res = objSeg(ctx);
    if (res == KELM_ERR_NOTHING_TO_DO) {
      *plDeferred = KELM_ERR_NOTHING_TO_DO;
      res = KELM_OK;
    }
    return res;
  }

  fill_confidence(p);
  ImageRec *plane = createimg_pesudo(h, p->pu8ConfBuf, p->lScaleWidth, p->lScaleHeight, 8, 1,
                                     p->lGrayPitch);
  if (!plane) return KELM_ERR_NO_MEMORY;
  const MRESULT cond = zepCheckBlurCond(h, plane);
  release_img_pesudo(h, &plane);
  if (cond == KELM_OK) {
    p->bBlurCond = 1;
  } else {
    p->bBlurCond = 0;
    p->lBlurCondCode = cond;
  }
  if (!p->bBigSubject) p->bBlurCond = 0;
  if (p->lFaceNum > 1) p->bBigSubject = 1;

  if (p->pMaskSaved) {
    copy_plane(p->pMaskSaved, p->segmask);
  } else {
    MRECT saved[KELM_MAX_FACES];
    memcpy(saved, p->rcFace, sizeof saved);
    if (ctx->lWidth != fg->i32Width || ctx->lHeight != fg->i32Height)
      return KELM_ERR_INVALID_PARAM;
    if (!p->bMaskValid && (p->lFaceOrient == 2 || p->lFaceOrient == 3)) {
      res = rotated_person_step(ctx);
    } else {
      if (!p->pu8RotBuf)
        p->pu8RotBuf = static_cast<MByte *>(MMemAlloc(h, 2 * p->lGrayPitch * p->lScaleHeight));
      res = p->pu8RotBuf ? zepPersonMaskCreate(ctx) : KELM_ERR_NO_MEMORY;
    }
    if (p->pu8RotBuf) MMemFree(h, p->pu8RotBuf);
    p->pu8RotBuf = nullptr;
    memcpy(p->rcFace, saved, sizeof saved);
    if (res != KELM_OK) return res;
  }

  res = refine_person(ctx, fg);
  if (res != KELM_OK) return res;
  if (!p->lFrontCamera) res = zepHairRefine(h, fg, p);
  return res;
}
