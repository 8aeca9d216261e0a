// Object subject selection: up to five depth cuts of the focus-difference
// map, each shifted by its own offset and run on its own worker thread, and
// the choice of one of them as the subject mask.
#include <string.h>

#include "image/imgops.h"
#include "image/mthread.h"
#include "image/zepmask.h"
#include "segment/gcdriver.h"
#include "segment/measures.h"
#include "segment/objselect.h"
#include "segment/regionfilter.h"
#include "segment/services.h"
#include "segment/zepbase_check.h"
#include "vantrel.h"

namespace {

constexpr int kCandidateTable = 10;  // records kept; at most five are used
constexpr MLong kOffsets[5] = {0, -32, -64, -96, -128};

void add_offset(ImageRec *map, MLong offset) {
  for (int32_t y = 0; y < map->height; ++y) {
    int32_t *r = reinterpret_cast<int32_t *>(map->rowPtrs[y]);
    for (int32_t x = 0; x < map->width; ++x) r[x] += (int32_t)offset;
  }
}

// The depth cut of a shifted copy into out, reduced to its largest region.
// A cut that finds no subject (too few samples) leaves out empty; 4 and
// argument errors are passed up.
int32_t cut_largest(MHandle h, ImageRec *shifted, const ImageRec *colour, ImageRec *out) {
  int32_t res = zepDepthcut(h, shifted, colour, out);
  if (res == KELM_OK) res = zepGetMaxRegion(h, out->imageData, out->width, out->height,
                                            out->widthStep);
  if (res != KELM_OK) clear_img(out);
  return res == KELM_ERR_FEW_SAMPLES ? KELM_OK : res;
}

void copy_into(const ImageRec *src, ImageRec *dst) {
  zepJImgMemCpy(dst->imageData, dst->widthStep, src->imageData, src->widthStep, dst->width,
                dst->height);
}

// The pixels candidate 1 adds to candidate 0 lie lower than candidate 0's
// box centre.
struct LowerTest {
  MHandle h;
  const ObjSelCandidate *c;
  bool failed;
};

MLong added_lower(void *arg) {
  LowerTest *t = static_cast<LowerTest *>(arg);
  MRECT added;
  objSubstruct(&added, t->h, t->c[0].segout, t->c[1].segout);
  // img_bbox never gives a right edge of 0: an all-zero box means the
  // difference image could not be made.
  if (added.left == 0 && added.top == 0 && added.right == 0 && added.bottom == 0) {
    t->failed = true;
    return 0;
  }
  return objBxCenterY(added.left, added.top, added.right, added.bottom) >
         objBxCenterY(t->c[0].left, t->c[0].top, t->c[0].right, t->c[0].bottom);
}

struct Candidates {
  MHandle h;
  ObjSelCandidate c[kCandidateTable];
  ThreadHandle thread[kCandidateTable];
  ImageRec *d0 = nullptr;
  explicit Candidates(MHandle hm) : h(hm) {
    memset(c, 0, sizeof c);
    memset(thread, 0, sizeof thread);
  }
  ~Candidates() {
    if (d0) release_img(h, &d0);
    for (int i = 0; i < 5; ++i) {
      if (c[i].dhr) release_img(h, &c[i].dhr);
      if (c[i].segout) release_img(h, &c[i].segout);
    }
  }
  bool fill(int i, const ZepParam *p, MLong offset) {
    c[i].h_hrline = p->pConfMap;
    c[i].src_color = p->pColorImg;
    c[i].refmask = p->pDepthMask;
    c[i].offset = offset;
    c[i].dhr = cloneimg(h, d0);
    c[i].segout = createimg(h, d0->width, d0->height, 8, 1);
    return c[i].dhr && c[i].segout;
  }
  // Runs candidates 0..n-1 on their threads (on the calling thread when
  // one cannot start) and waits for all; the first failure of a cut.
  MRESULT run(int n) {
    for (int i = 0; i < n; ++i)
      thread[i] = sorvanti_MThreadCreateOrRun(MThreadProc_Objsel_touch, &c[i]);
    for (int i = 0; i < n; ++i) MThreadJoinExit(&thread[i]);
    for (int i = 0; i < n; ++i)
      if (c[i].result != KELM_OK) return c[i].result;
    return KELM_OK;
  }
};

}  // namespace

extern "C" {

void *MThreadProc_Objsel_touch(void *arg) {
  ObjSelCandidate *param = static_cast<ObjSelCandidate *>(arg);
  if (!param) return nullptr;
  ImageRec *dhr = param->dhr;
  const ImageRec *h_hrline = param->h_hrline;
  if (!ZEPBASE_CHECK(dhr!=NULL) || !ZEPBASE_CHECK(h_hrline!=NULL) ||
      !ZEPBASE_CHECK(param->src_color!=NULL) || !ZEPBASE_CHECK(param->segout!=NULL) ||
      !ZEPBASE_CHECK(param->src_color->width == param->segout->width) ||
      !ZEPBASE_CHECK(param->src_color->height == param->segout->height)) {
    param->result = KELM_ERR_INVALID_PARAM;
    return nullptr;
  }
  add_offset(dhr, param->offset);
  // Worker threads take their memory from the host's default heap.
  param->result = cut_largest(nullptr, dhr, param->src_color, param->segout);
  param->consistency = zepConsistencySub(param->segout, param->refmask);
  int32_t box[4];
  img_bbox(box, param->segout);
  param->left = box[0];
  param->top = box[1];
  param->right = box[2];
  param->bottom = box[3];
  param->area = img_white_pixels(param->segout);
  return nullptr;
}

MRESULT objSelect(KELM_Context *ctx) {
  if (!ctx) return KELM_ERR_INVALID_PARAM;
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  const ImageRec *depth = p->pDepthMask;
  if (!p->pConfMap || !depth || !p->pDepthMaskMarked || !p->pColorImg || !p->segmask)
    return KELM_ERR_INVALID_PARAM;
  p->bObjNarrow = 0;

  Candidates cs(h);
  cs.d0 = cloneimg(h, p->pConfMap);
  if (!cs.d0) return KELM_ERR_NO_MEMORY;

  const MRESULT dense = objDenseSegCheck(h, p, depth);
  if (dense == KELM_ERR_NO_MEMORY) return dense;
  if (dense != 0) {
    // Too scattered to choose among cuts: one cut at offset 0 gives the
    // mask, and the pair counts as having nothing to refocus.
    if (!cs.fill(0, p, 0)) return KELM_ERR_NO_MEMORY;
    const MRESULT res = cs.run(1);
    if (res != KELM_OK) return res;
    copy_into(cs.c[0].segout, p->segmask);
    return KELM_ERR_NOTHING_TO_DO;
  }

  const int n = p->lDiffThreshUsed == -500 ? 3 : 5;
  for (int i = 0; i < n; ++i)
    if (!cs.fill(i, p, kOffsets[i])) return KELM_ERR_NO_MEMORY;
  MRESULT res = cs.run(n);
  if (res != KELM_OK) return res;

  ObjSelFacts facts = {};
  facts.n = n;
  for (int i = 0; i < n; ++i) {
    facts.area[i] = cs.c[i].area;
    facts.consistency[i] = cs.c[i].consistency;
  }
  facts.denseCount = p->lDenseCount;
  facts.facesDropped = p->bFacesDropped;
  LowerTest lower = {h, cs.c, false};
  facts.addedLower = added_lower;
  facts.arg = &lower;
  ObjSelPlan plan;
  objSelectRule(&facts, &plan);
  if (lower.failed) return KELM_ERR_NO_MEMORY;

  ImageRec *work = p->segmask;
  if (plan.source == OBJSEL_DEPTH_MASK) {
    copy_into(depth, work);
    res = zepRemoveSmallRegion(h, work->imageData, work->width, work->height, work->widthStep, 64);
    if (res != KELM_OK) return res;
  } else {
    copy_into(cs.c[plan.source].segout, work);
  }
  if (plan.joinDepth) {
    img_or(depth, work, work);
    res = zepItersectRegionLabeling(h, work->imageData, work->width, work->height,
                                    work->widthStep, cs.c[plan.source].segout);
    if (res != KELM_OK) return res;
    // Regions that do not meet the candidate (marked 128) are dropped.
    for (int32_t y = 0; y < work->height; ++y) {
      uint8_t *r = work->rowPtrs[y];
      for (int32_t x = 0; x < work->width; ++x)
        if (r[x] != 255) r[x] = 0;
    }
  }
  if (plan.useDilated) copy_into(p->pDepthMaskMarked, work);

  int32_t box[4];
  img_bbox(box, work);
  const MLong *c = facts.consistency;
  if ((double)(box[2] - box[0]) >= 0.7 * (double)depth->width &&
      ((c[0] < c[1] && c[1] < c[2]) || plan.strongRise))
    p->bObjNarrow = 1;
  if (p->bFacesDropped) p->bObjNarrow = 0;
  return KELM_OK;
}

MRESULT objSeg(KELM_Context *ctx) {
  if (!ctx) return KELM_ERR_INVALID_PARAM;
  ZepParam *p = &ctx->param;
  const ImageRec *depth = p->pDepthMask;
  if (!depth || !p->segmask || !p->pu8ConfBuf) return KELM_ERR_INVALID_PARAM;
  copy_into(depth, p->segmask);
  zepJImgMemCpy(p->pu8ConfBuf, p->lGrayPitch, depth->imageData, depth->widthStep, depth->width,
                depth->height);
  return objSelect(ctx);
}

ImageRec *zepDepthSolutionWithOffset(KELM_Context *ctx, const ImageRec *pColorImg,
                                     const ImageRec *, const ImageRec *depthMap, MLong offset) {
  if (!ctx || !pColorImg || !depthMap) return nullptr;
  MHandle h = ctx->hMemMgr;
  ImageRec *shifted = cloneimg(h, depthMap);
  ImageRec *out = shifted ? createimg(h, depthMap->width, depthMap->height, 8, 1) : nullptr;
  MRESULT res = out ? KELM_OK : KELM_ERR_NO_MEMORY;
  if (res == KELM_OK) {
    add_offset(shifted, offset);
    res = cut_largest(h, shifted, pColorImg, out);
  }
  if (shifted) release_img(h, &shifted);
  if (res == KELM_ERR_NO_MEMORY && out) release_img(h, &out);
  return out;
}

}  // extern "C"
