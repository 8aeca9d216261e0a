// Person depth refinement: depth consistency of the person mask, trimap,
// sure marks from strong depth evidence, hole repair on the body and the
// whole-image colour cut; for one person an alternative cut of the merged
// mask runs on a thread and replaces the main cut when it follows the edges
// at least as well and differs from it in more than one large region.
#include "segment/personrefine.h"

#include <string.h>

#include "image/imgops.h"
#include "image/mthread.h"
#include "segment/gcdriver.h"
#include "segment/hairrefine.h"
#include "segment/regionfilter.h"
#include "segment/services.h"
#include "segment/trimap.h"
#include "util.h"
#include "zepbase.h"

namespace {

inline int32_t diff_at(const ImageRec *map, int32_t x, int32_t y) {
  return reinterpret_cast<const int32_t *>(map->rowPtrs[y])[x];
}

bool covers8(const ImageRec *img, int32_t w, int32_t h) {
  return img && img->imageData && img->rowPtrs && img->depth == 8 && img->nChannels == 1 &&
         img->width >= w && img->height >= h;
}

// Everything the refinements read, of the right sizes.
bool inputs_ok(const ZepParam *p, const TORQOFFSCREEN *fg, const ImageRec *ref) {
  if (!p || !fg || fg->i32Width < 1 || fg->i32Height < 1) return false;
  const int32_t w = p->lScaleWidth, h = p->lScaleHeight;
  if (w < 2 || h < 1 || !p->pu8ColorBuf || !p->pu8MaskBuf) return false;
  const ImageRec *M = p->segmask;
  if (!covers8(M, w, h) || M->imageData != p->pu8MaskBuf || M->widthStep != p->lGrayPitch)
    return false;
  const ImageRec *D = p->pConfMap;
  if (!D || !D->rowPtrs || D->depth != 32 || D->width != w || D->height != h) return false;
  return covers8(p->pMaskSaved, w, h) && covers8(ref, w, h);
}

// The person mask image back into the work mask: what the engine keeps
// when a refinement cannot finish.
void restore_person_mask(ZepParam *p) {
  for (int32_t y = 0; y < p->lScaleHeight; ++y)
    memcpy(p->segmask->rowPtrs[y], p->pMaskSaved->rowPtrs[y], (size_t)p->lScaleWidth);
}

// Full-image coordinate to the difference map's grid, product first.
inline int32_t to_map(int64_t c, int32_t mapSize, int32_t fullSize) {
  return (int32_t)(c * mapSize / fullSize);
}

// Face threshold of one face: orientation 1 its top row, 2 its left
// column, 3 its right column; 0 for other codes.
int32_t face_threshold(const ZepParam *p, const TORQOFFSCREEN *fg, const MRECT &f) {
  const int32_t Dw = p->pConfMap->width, Dh = p->pConfMap->height;
  switch (p->lFaceOrient) {
    case 1: return to_map(f.top, Dh, fg->i32Height);
    case 2: return to_map(f.left, Dw, fg->i32Width);
    case 3: return to_map(f.right, Dw, fg->i32Width);
    default: return 0;
  }
}

// Over all faces: the largest top (1), the largest left (2) or the
// smallest right (3), so the sure subject lies below or beside every head.
int32_t faces_threshold(const ZepParam *p, const TORQOFFSCREEN *fg) {
  const int32_t n = p->lFaceNum < KELM_MAX_FACES ? p->lFaceNum : KELM_MAX_FACES;
  if (n < 1 || p->lFaceOrient < 1 || p->lFaceOrient > 3) return 0;
  int32_t t = face_threshold(p, fg, p->rcFace[0]);
  for (int32_t i = 1; i < n; ++i) {
    const int32_t v = face_threshold(p, fg, p->rcFace[i]);
    if (p->lFaceOrient == 3 ? v < t : v > t) t = v;
  }
  return t;
}

bool sure_background_at(const ImageRec *D, int32_t x, int32_t y) {
  return diff_at(D, x, y) > 250 && diff_at(D, x - 1, y) > 0 && diff_at(D, x + 1, y) > 0 &&
         diff_at(D, x, y - 1) > 0 && diff_at(D, x, y + 1) > 0;
}

bool sure_subject_at(const ImageRec *D, int32_t x, int32_t y) {
  return diff_at(D, x, y) < -250 && diff_at(D, x - 1, y) < 0 && diff_at(D, x + 1, y) < 0 &&
         diff_at(D, x, y - 1) < 0 && diff_at(D, x, y + 1) < 0;
}

int64_t count_value(const ImageRec *M, int32_t w, int32_t h, uint8_t v) {
  int64_t n = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *r = M->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) n += r[x] == v;
  }
  return n;
}

// M = to wherever the other image holds `where`.
void set_where(ImageRec *M, const ImageRec *other, int32_t w, int32_t h, uint8_t where,
               uint8_t to) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *m = M->rowPtrs[y];
    const uint8_t *o = other->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x)
      if (o[x] == where) m[x] = to;
  }
}

// Sure-background pruning of several persons: the sure-background pixels,
// eroded twice, become 0 in the work mask.
MRESULT prune_sure_background(MHandle h, ZepParam *p) {
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight;
  ImageRec *E = createimg(h, w, hh, 8, 1);
  if (!E) return KELM_ERR_NO_MEMORY;
  const ImageRec *D = p->pConfMap;
  for (int32_t y = 2; y < hh - 2; ++y)
    for (int32_t x = 2; x < w - 2; ++x)
      if (sure_background_at(D, x, y)) E->rowPtrs[y][x] = 255;
  for (int pass = 0; pass < 2; ++pass) {
    ImageRec *copy = cloneimg(h, E);
    if (!copy) {
      release_img(h, &E);
      return KELM_ERR_NO_MEMORY;
    }
    for (int32_t y = 2; y < hh - 2; ++y)
      for (int32_t x = 2; x < w - 2; ++x) {
        const uint8_t v = E->rowPtrs[y][x];
        if (v != E->rowPtrs[y][x - 1] || v != E->rowPtrs[y][x + 1] || v != E->rowPtrs[y - 1][x] ||
            v != E->rowPtrs[y + 1][x])
          copy->rowPtrs[y][x] = 0;
      }
    release_img(h, &E);
    E = copy;
  }
  for (int32_t y = 2; y < hh - 2; ++y)
    for (int32_t x = 2; x < w - 2; ++x)
      if (E->rowPtrs[y][x] == 255) p->segmask->rowPtrs[y][x] = 0;
  release_img(h, &E);
  return KELM_OK;
}

MRESULT black_holes_on_body(MHandle h, ZepParam *p) {
  return zepSmallBlackHoleRepairOnBody(h, p->pu8MaskBuf, p->lScaleWidth, p->lScaleHeight,
                                       p->lGrayPitch, p->pMaskSaved);
}

// The alternative replaces the main cut when it scores at least as well on
// the edge map and the two differ in more than one region of more than 256
// pixels. Without memory for the comparison the main cut stays.
void choose_alternative(MHandle h, ZepParam *p, const ImageRec *alt) {
  ImageRec *M = p->segmask;
  const MLong sA = zepSegScoreEval(p->fastedge_map, alt);
  const MLong sM = zepSegScoreEval(p->fastedge_map, M);
  ImageRec *X = cloneimg(h, alt);
  if (!X) return;
  img_xor(alt, M, X);
  const int32_t n =
      zepCountRegionsWithMinSize(h, X->imageData, p->lScaleWidth, p->lScaleHeight, X->widthStep, 256);
  release_img(h, &X);
  if (n > 1 && sM <= sA)
    for (int32_t y = 0; y < p->lScaleHeight; ++y)
      memcpy(M->rowPtrs[y], alt->rowPtrs[y], (size_t)p->lScaleWidth);
}

bool edge_map_fits(const ZepParam *p) {
  const ImageRec *e = p->fastedge_map;
  return e && e->rowPtrs && e->depth == 8 && e->width == p->lScaleWidth &&
         e->height == p->lScaleHeight;
}

}  // namespace

extern "C" {

void *MThreadProc_CalcMask1_touch(void *arg) {
  ZepAltCutTask *task = static_cast<ZepAltCutTask *>(arg);
  task->result = zepGraphcutGlobal(nullptr, task->psfParam, task->image);
  return nullptr;
}

MRESULT zepPersonDepthConsistency(MHandle h, ZepParam *p, ImageRec *R) {
  if (!p || !covers8(p->segmask, p->lScaleWidth, p->lScaleHeight) ||
      !covers8(R, p->lScaleWidth, p->lScaleHeight) || !p->pConfMap ||
      p->pConfMap->width != p->lScaleWidth || p->pConfMap->height != p->lScaleHeight)
    return KELM_ERR_INVALID_PARAM;
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight;
  ImageRec *M = p->segmask;
  const ImageRec *D = p->pConfMap;
  const MRESULT res = zepItersectRegionLabeling(h, M->imageData, w, hh, M->widthStep, R);
  if (res != KELM_OK) return res;
  for (int32_t y = 0; y < hh; ++y) {
    uint8_t *m = M->rowPtrs[y], *r = R->rowPtrs[y];
    const int32_t *d = reinterpret_cast<const int32_t *>(D->rowPtrs[y]);
    for (int32_t x = 0; x < w; ++x) {
      if (r[x] == 255) m[x] = 255;
      if (m[x] == 255) {
        r[x] = 255;
        if (d[x] > 0) m[x] = 128;
      } else if (d[x] < 0) {
        m[x] = 128;
      }
    }
  }
  for (int32_t y = 0; y + 1 < hh; ++y) {
    const uint8_t *r = R->rowPtrs[y];
    const int32_t *d = reinterpret_cast<const int32_t *>(D->rowPtrs[y]);
    uint8_t *below = M->rowPtrs[y + 1];
    for (int32_t x = 0; x + 1 < w; ++x)
      if (r[x] == 255 && d[x] > 0) below[x + 1] = 128;
  }
  return KELM_OK;
}

void zepPersonSureMarks(ZepParam *p, int32_t background, int32_t subject, int32_t t) {
  if (!p || !p->segmask || !p->pConfMap) return;
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight;
  if (w <= 4 || hh <= 4) return;
  const ImageRec *D = p->pConfMap;
  const MLong orient = p->lFaceOrient;
  for (int32_t y = 2; y < hh - 2; ++y) {
    uint8_t *m = p->segmask->rowPtrs[y];
    for (int32_t x = 2; x < w - 2; ++x) {
      if (background && sure_background_at(D, x, y)) m[x] = 0;
      if (subject && sure_subject_at(D, x, y) &&
          ((orient == 1 && y > t) || (orient == 2 && x > t) || (orient == 3 && x < t)))
        m[x] = 255;
    }
  }
}

MRESULT zepPersonCoverageAdjust(MHandle h, ZepParam *p, const ImageRec *M2) {
  if (!p || !covers8(p->segmask, p->lScaleWidth, p->lScaleHeight) ||
      !covers8(M2, p->lScaleWidth, p->lScaleHeight) || !p->pConfMap ||
      p->pConfMap->width != p->lScaleWidth || p->pConfMap->height != p->lScaleHeight)
    return KELM_ERR_INVALID_PARAM;
  // Counts against exact shares of the picture: 10 % background, 11 % and
  // 2.5 % subject.
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight;
  const int64_t area = (int64_t)w * hh;
  ImageRec *M = p->segmask;
  if (count_value(M, w, hh, 0) * 10 < area) set_where(M, M2, w, hh, 0, 0);
  const int64_t c255 = count_value(M, w, hh, 255);
  if (c255 * 100 >= 11 * area) return KELM_OK;
  set_where(M, M2, w, hh, 255, 255);
  if (c255 * 1000 < 25 * area) set_where(M, M2, w, hh, 128, 255);
  return prune_sure_background(h, p);
}

MRESULT zepSinglePersonDepthRefinecut(MHandle h, ZepParam *p, const TORQOFFSCREEN *fg,
                                      ImageRec *R) {
  if (!inputs_ok(p, fg, R)) return KELM_ERR_INVALID_PARAM;
  // The edge thread writes the map the comparison reads.
  zepJoinEdgeThread(p);
  MRESULT res = zepPersonDepthConsistency(h, p, R);
  if (res != KELM_OK) {
    restore_person_mask(p);
    return res;
  }
  const int32_t t = p->lFaceNum > 0 ? face_threshold(p, fg, p->rcFace[0]) : 0;
  ImageRec *M = p->segmask;
  depth_boarder_repair(M);

  // The alternative cuts the merged mask as it stands; it reads only the
  // record and the colours, which nothing writes meanwhile.
  ZepAltCutTask task = {p, nullptr, KELM_ERR_NO_MEMORY};
  ThreadHandle thread = 0;
  if (edge_map_fits(p)) {
    task.image = cloneimg(h, M);
    if (task.image) thread = sorvanti_MThreadCreateOrRun(MThreadProc_CalcMask1_touch, &task);
  }

  res = zepGenerateTrimap23(h, p, 2);
  if (res == KELM_OK) {
    zepPersonSureMarks(p, 1, 1, t);
    res = black_holes_on_body(h, p);
  }
  if (res == KELM_OK) res = zepGraphcutGlobal(h, p, M);

  MThreadJoinExit(&thread);
  if (res == KELM_OK && task.image && task.result == KELM_OK) choose_alternative(h, p, task.image);
  if (task.image) release_img(h, &task.image);
  if (res != KELM_OK) restore_person_mask(p);
  return res;
}

MRESULT zepMultiPersonDepthRefinecut(MHandle h, ZepParam *p, const TORQOFFSCREEN *fg,
                                     ImageRec *R) {
  if (!inputs_ok(p, fg, R)) return KELM_ERR_INVALID_PARAM;
  MRESULT res = zepPersonDepthConsistency(h, p, R);
  if (res != KELM_OK) {
    restore_person_mask(p);
    return res;
  }
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight;
  ImageRec *M = p->segmask;

  // M2: the merged mask without its small regions' background.
  ImageRec *M2 = cloneimg(h, M);
  ImageRec *T = M2 ? cloneimg(h, M) : nullptr;
  res = T ? zepRemoveSmallRegionOnBlack(h, T->imageData, w, hh, T->widthStep, 256)
          : KELM_ERR_NO_MEMORY;
  if (res == KELM_OK)
    for (int32_t y = 0; y + 1 < hh; ++y)
      for (int32_t x = 0; x + 1 < w; ++x)
        if (T->rowPtrs[y][x] == 0) M2->rowPtrs[y][x] = 0;
  if (T) release_img(h, &T);

  if (res == KELM_OK) res = zepGenerateTrimap23(h, p, 2);
  if (res == KELM_OK) {
    zepPersonSureMarks(p, 1, 0, 0);
    zepPersonSureMarks(p, 0, 1, faces_threshold(p, fg));
    res = black_holes_on_body(h, p);
  }
  if (res == KELM_OK) res = zepPersonCoverageAdjust(h, p, M2);
  if (res == KELM_OK) res = zepGraphcutGlobalWithTwoMask(h, p, M2);
  if (M2) release_img(h, &M2);
  if (res != KELM_OK) restore_person_mask(p);
  return res;
}

}  // extern "C"
