// Person mask builder: facial points, head and body priors and the skin of
// every face, then two head/body cuts on worker threads, the better of
// which becomes the person mask.
#include "segment/personmask.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "image/hostresize.h"
#include "image/imgops.h"
#include "image/mthread.h"
#include "image/resize_bl.h"
#include "image/zepcolor.h"
#include "image/zepimg.h"
#include "segment/facemask.h"
#include "segment/featadapt.h"
#include "segment/headbody.h"
#include "segment/objcut.h"
#include "segment/personcut.h"
#include "segment/services.h"
#include "segment/skin.h"
#include "util.h"
#include "vantrel.h"
#include "zepbase.h"

namespace {

// The half-size images in the first scratch plane: the packed 4:2:2 face
// image at the start, the half-size face mask right after it (where the
// resized BGR24 image lay before the conversion).
struct HalfImages {
  ZepImg yuv;
  ZepMask mask;
};

MRESULT make_half_images(MHandle h, ZepParam *p, HalfImages *out) {
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight, P = p->lGrayPitch;
  if (!p->pu8RotBuf || !p->pu8ColorBuf || w < 2 || hh < 2 || P < w) return KELM_ERR_INVALID_PARAM;
  const int32_t hw = ((w / 2) + 1) & ~1, hhh = ((hh / 2) + 1) & ~1;
  const int32_t bgrPitch = (3 * hw + 3) & ~3, maskPitch = (hw + 3) & ~3;
  const int64_t yuvBytes = (int64_t)2 * hw * hhh;
  // The face mask must end inside the first plane: the second one receives
  // its work-size copy.
  if (yuvBytes + (int64_t)bgrPitch * hhh > (int64_t)2 * P * hh ||
      yuvBytes + (int64_t)maskPitch * hhh > (int64_t)P * hh)
    return KELM_ERR_INVALID_PARAM;
  uint8_t *scratch = p->pu8RotBuf;
  uint8_t *bgr = scratch + yuvBytes;
  TORQOFFSCREEN src;
  memset(&src, 0, sizeof src);
  src.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
  src.i32Width = w;
  src.i32Height = hh;
  src.ppu8Plane[0] = p->pu8ColorBuf;
  src.pi32Pitch[0] = p->lColorPitch;
  MRESULT res = sorvanti_zepImageResize_BL(h, &src, bgr, hw, hhh, bgrPitch, ZEP_HOSTRESIZE_BGR24);
  if (res != KELM_OK) return res;
  ZepImg s, d;
  memset(&s, 0, sizeof s);
  memset(&d, 0, sizeof d);
  s.width = d.width = hw;
  s.height = d.height = hhh;
  s.format = ZEPIMG_BGR24;
  s.pitch[0] = bgrPitch;
  s.block = bgr;
  d.format = ZEPIMG_YUYV;
  d.pitch[0] = 2 * hw;
  d.block = scratch;
  res = zepImgFmtTrans(&s, &d);
  if (res != 0) return res;
  out->yuv = d;
  out->mask = ZepMask{bgr, maskPitch, hw, hhh, 0, 0, 0, 0};
  return KELM_OK;
}

void zero_half_mask(ZepMask *m) {
  memset(m->data, 0, (size_t)m->pitch * (size_t)m->height);
  m->left = m->top = m->right = m->bottom = 0;
}

// The face mask at the work size in the second scratch plane.
MRESULT face_mask_to_work(MHandle h, ZepParam *p, const ZepMask &m, uint8_t **out) {
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight, P = p->lGrayPitch;
  uint8_t *dst = p->pu8RotBuf + (ptrdiff_t)P * hh;
  if (m.width == w && m.height == hh) {
    // The resize leaves equal sizes unwritten.
    for (int32_t y = 0; y < hh; ++y)
      memcpy(dst + (ptrdiff_t)y * P, m.data + (ptrdiff_t)y * m.pitch, (size_t)w);
  } else {
    const MRESULT res = zepImageResize_BL_C1(h, m.data, m.width, m.height, m.pitch, dst, w, hh, P);
    if (res != KELM_OK) return res;
  }
  *out = dst;
  return KELM_OK;
}

int32_t round_scaled(MLong v, float scale) { return (int32_t)((float)v * scale + 0.5f); }

// The prior image at the work size, zeroed: the painting only raises codes,
// so a prior left from an earlier request must not show through.
MRESULT fresh_prior(MHandle h, ZepParam *p) {
  ImageRec *&prior = p->pPersonAux;
  if (prior && (prior->width != p->lScaleWidth || prior->height != p->lScaleHeight ||
                prior->widthStep != p->lGrayPitch))
    release_img(h, &prior);
  if (!prior) prior = createimg(h, p->lScaleWidth, p->lScaleHeight, 8, 1);
  if (!prior) return KELM_ERR_NO_MEMORY;
  clear_img(prior);
  return KELM_OK;
}

struct Box {
  int32_t left, top, right, bottom;
  void widen(const ZepPolygon *head, const ZepPolygon *body) {
    left = std::min(left, std::min(head[3].left, body[3].left));
    top = std::min(top, std::min(head[3].top, body[3].top));
    right = std::max(right, std::max(head[3].right, body[3].right));
    bottom = std::max(bottom, std::max(std::max(head[3].bottom, head[2].bottom), body[3].bottom));
  }
};

// Paints the head and body prior of one face into an image; the polygons'
// vertex block is freed before returning.
MRESULT paint_priors(MHandle h, ZepParam *p, ImageRec *img, int32_t fw, int32_t fh,
                     const ZepPoint *landmarks, ZepPolygon *head, ZepPolygon *body,
                     int32_t factor, Box *acc) {
  MRESULT res = zepHeadBodyDefine(h, p, fw, fh, landmarks, head, body, factor);
  if (res != KELM_OK) return res;
  res = zepHeadBodyFill(h, img, p, head, body);
  MMemFree(h, head[0].points);
  head[0].points = nullptr;
  if (res != KELM_OK) return res;
  acc->widen(head, body);
  return KELM_OK;
}

// The face block: seeds, work and half-size face rectangles, the head
// points and the eight polygons of one face, in one allocation.
struct FaceBlock {
  ZepPoint *seeds;
  MRECT *work;
  MRECT *half;
  ZepPoint *landmarks;
  ZepPolygon *head;
  ZepPolygon *body;
};

size_t face_block_bytes(int32_t faces) {
  return (size_t)faces * (sizeof(ZepPoint) + 2 * sizeof(MRECT)) + sizeof(FaceLandmarks) +
         8 * sizeof(ZepPolygon);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZepPoint) + 2 * sizeof(MRECT) == 40 &&
                  sizeof(FaceLandmarks) + 8 * sizeof(ZepPolygon) == 400,
              "the face block is 40 bytes per face and 400 more on the 32-bit target");
#endif

FaceBlock carve(void *block, int32_t faces) {
  uint8_t *b = static_cast<uint8_t *>(block);
  FaceBlock f;
  f.seeds = reinterpret_cast<ZepPoint *>(b);
  b += (size_t)faces * sizeof(ZepPoint);
  f.work = reinterpret_cast<MRECT *>(b);
  b += (size_t)faces * sizeof(MRECT);
  f.half = reinterpret_cast<MRECT *>(b);
  b += (size_t)faces * sizeof(MRECT);
  f.landmarks = reinterpret_cast<ZepPoint *>(b);
  b += sizeof(FaceLandmarks);
  // The polygons hold pointers: place them on a pointer boundary (every
  // part before them is a whole number of 32-bit words, and the block is
  // aligned for any type).
  f.head = reinterpret_cast<ZepPolygon *>(b);
  f.body = f.head + 4;
  return f;
}

// Repeat run: the face mask of face 0 marks the work mask, whose soft
// codes the region definition grades and cuts over the whole image.
MRESULT repeat_run(KELM_Context *ctx) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight, P = p->lGrayPitch;
  if (p->lFaceNum != 0) {
    HalfImages half;
    MRESULT res = make_half_images(h, p, &half);
    if (res != KELM_OK) return res;
    const MRECT &f = p->rcFace[0];
    const int32_t l = round_scaled(f.left, p->fScale), t = round_scaled(f.top, p->fScale);
    const int32_t r = round_scaled(f.right, p->fScale), b = round_scaled(f.bottom, p->fScale);
    const MRECT rect = {l >> 1, t >> 1, (r + 1) >> 1, (b + 1) >> 1};
    zero_half_mask(&half.mask);
    const FaceMaskParams params = {1, 1, 1};
    if (zepFaceMaskFromFaceRect(h, &half.yuv, &rect, 1, &params, &half.mask) == 0) {
      uint8_t *face = nullptr;
      res = face_mask_to_work(h, p, half.mask, &face);
      if (res != KELM_OK) return res;
      for (int32_t y = 0; y < hh; ++y) {
        const uint8_t *s = face + (ptrdiff_t)y * P;
        uint8_t *m = p->pu8MaskBuf + (ptrdiff_t)y * P;
        for (int32_t x = 0; x < w; ++x)
          if (s[x]) m[x] = 250;
      }
    }
  }
  const MRECT whole = {0, 0, w, hh};
  const MRESULT res = zepMaskRegionDefine(h, p, &whole);
  if (res == KELM_OK) {
    MMemFree(h, p->pu8RotBuf);
    p->pu8RotBuf = nullptr;
  }
  // The engine scores the mask against the edge map next.
  zepJoinEdgeThread(p);
  return res;
}

MRESULT first_run(KELM_Context *ctx, const FaceBlock &fb) {
  ZepParam *p = &ctx->param;
  MHandle h = ctx->hMemMgr;
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight, P = p->lGrayPitch;
  const int32_t F = p->lFaceNum;
  const bool rear = p->lFrontCamera == 0;
  ImageRec *work = p->segmask;

  p->rcPersonBox = MRECT{w, hh, 0, 0};
  HalfImages half;
  MRESULT res = make_half_images(h, p, &half);
  if (res != KELM_OK) return res;
  memset(p->pu8MaskBuf, 0, (size_t)P * (size_t)hh);
  if (rear) {
    res = fresh_prior(h, p);
    if (res != KELM_OK) return res;
  }
  Box acc = {w, hh, 0, 0};

  for (int32_t k = 0; k < F; ++k) {
    const MRECT &f = p->rcFace[k];
    MRECT &r = fb.work[k];
    r.left = std::max(round_scaled(f.left, p->fScale) - 5, 0);
    r.top = std::max(round_scaled(f.top, p->fScale) - 5, 0);
    r.right = std::min(round_scaled(f.right, p->fScale) + 5, w);
    r.bottom = std::min(round_scaled(f.bottom, p->fScale) + 5, hh);
    int32_t fw = 0, fh = 0;
    ZepPoint centre = {0, 0};
    res = zepFeatureDetect(h, p, &r, &half.yuv, &fw, &fh, fb.landmarks, &centre);
    if (res != KELM_OK) return res;
    if (rear) {
      res = paint_priors(h, p, p->pPersonAux, fw, fh, fb.landmarks, fb.head, fb.body, 14, &acc);
      if (res != KELM_OK) return res;
    }
    res = paint_priors(h, p, work, fw, fh, fb.landmarks, fb.head, fb.body, 10, &acc);
    if (res != KELM_OK) return res;
    fb.seeds[k] = ZepPoint{fb.landmarks[0].x + 10, fb.landmarks[0].y};
  }

  // Skin of the faces: a face mask that cannot be built leaves it out.
  for (int32_t k = 0; k < F; ++k) {
    const MRECT &r = fb.work[k];
    fb.half[k] = MRECT{r.left >> 1, r.top >> 1, (r.right + 1) >> 1, (r.bottom + 1) >> 1};
  }
  zero_half_mask(&half.mask);
  const FaceMaskParams params = {3, 1, 1};
  if (zepFaceMaskFromFaceRect(h, &half.yuv, fb.half, F, &params, &half.mask) == 0) {
    uint8_t *face = nullptr;
    res = face_mask_to_work(h, p, half.mask, &face);
    if (res != KELM_OK) return res;
    uint8_t *skin = p->pu8RotBuf;
    res = zepSkinRegionRefine(h, face, w, hh, P, fb.work, F, skin);
    if (res != KELM_OK) return res;
    if (rear) {
      ImageRec *prior = p->pPersonAux;
      for (int32_t y = 0; y < hh; ++y) {
        const uint8_t *s = skin + (ptrdiff_t)y * P;
        uint8_t *m = work->rowPtrs[y], *b = prior->rowPtrs[y];
        for (int32_t x = 0; x < w; ++x) {
          if (s[x]) {
            m[x] = std::max(m[x], s[x]);
            b[x] = std::max(b[x], s[x]);
          }
          if (s[x] || m[x] || b[x]) {
            acc.left = std::min(acc.left, x);
            acc.right = std::max(acc.right, x);
            acc.top = std::min(acc.top, y);
            acc.bottom = std::max(acc.bottom, y);
          }
        }
      }
    }
    res = zepMutiFillFace(h, p, face, w, hh, P, fb.seeds);
    if (res != KELM_OK) return res;
  }

  const MRECT &region = p->rcPersonBox;
  const MRECT cut = {std::max<MLong>(0, std::min<MLong>(region.left, acc.left) - 2),
                     std::max<MLong>(0, std::min<MLong>(region.top, acc.top) - 2),
                     std::min<MLong>(w, std::max<MLong>(region.right, acc.right) + 2),
                     std::min<MLong>(hh, std::max<MLong>(region.bottom, acc.bottom) + 2)};

  MMemFree(h, p->pu8RotBuf);
  p->pu8RotBuf = nullptr;
  zepJoinEdgeThread(p);  // the cuts and their scores read the edge map

  PersonCutTask task[2];
  memset(task, 0, sizeof task);
  PersonCutTask &A = task[0], &B = task[1];
  A.psfParam = B.psfParam = p;
  A.image = work;
  B.image = rear ? p->pPersonAux : nullptr;
  A.rect = B.rect = cut;
  // A thread that cannot start runs its cut here before the call returns.
  ThreadHandle tb = sorvanti_MThreadCreateOrRun(MThreadProc_CalcMask_touch, &B);
  ThreadHandle ta = sorvanti_MThreadCreateOrRun(MThreadProc_CalcMask_touch, &A);
  MThreadJoinExit(&ta);
  MThreadJoinExit(&tb);

  // Failed cuts take no part in the choice; without any cut the first
  // failure ends the request.
  const bool useA = A.result == KELM_OK;
  const bool useB = B.image && B.result == KELM_OK;
  if (!useA && !useB) return A.result;

  ImageRec *&saved = p->pMaskSaved;
  if (saved && (saved->width != w || saved->height != hh)) release_img(h, &saved);
  if (!saved) saved = createimg(h, w, hh, 8, 1);
  if (!saved) return KELM_ERR_NO_MEMORY;
  const bool chooseB = useB && (!useA || zepPersonCutPrefersB(&A, &B));
  const PersonCutTask &chosen = chooseB ? B : A;
  p->lPersonArea = useA ? A.area : B.area;
  zepJImgMemCpy(saved->imageData, saved->widthStep, chosen.image->imageData,
                chosen.image->widthStep, w, hh);
  p->lPersonScore = chosen.score;
  zepJImgMemCpy(p->pu8MaskBuf, P, saved->imageData, saved->widthStep, w, hh);
  return KELM_OK;
}

}  // namespace

extern "C" {

void zepPersonCutMeasure(const ImageRec *edges, const ImageRec *mask, MLong *score, MRECT *box,
                         MLong *area) {
  int32_t b[4];
  img_bbox(b, mask);
  *box = MRECT{b[0], b[1], b[2], b[3]};
  *score = 0;
  *area = 0;
  if (!edges || edges->width != mask->width || edges->height != mask->height) return;
  // A mask with no subject pixel or no background pixel has no contour;
  // the evaluator's w x h for "no contour pixel" would beat every real cut.
  bool empty = true, full = true;
  for (int32_t y = 0; y < mask->height && (empty || full); ++y) {
    const uint8_t *m = mask->rowPtrs[y];
    for (int32_t x = 0; x < mask->width; ++x) {
      if (m[x]) empty = false;
      else full = false;
    }
  }
  if (empty || full) return;
  const MLong s = zepSegScoreEval(edges, mask);
  if (s == mask->width * mask->height && s > 255) return;
  *score = s;
  *area = zepRectArea(box->left, box->top, box->right, box->bottom);
}

int32_t zepPersonCutPrefersB(const PersonCutTask *a, const PersonCutTask *b) {
  if (a->score < b->score) return 1;
  return (double)a->score * 0.92 + 2.0 < (double)b->score &&
         (double)a->area * 1.3 < (double)b->area;
}

void *MThreadProc_CalcMask_touch(void *arg) {
  PersonCutTask *t = static_cast<PersonCutTask *>(arg);
  if (!t || !t->image) return nullptr;
  t->result = zepProcessHeadBodySmall(nullptr, t->psfParam, t->image, &t->rect);
  if (t->result != KELM_OK) return nullptr;
  zepPersonCutMeasure(t->psfParam->fastedge_rotated, t->image, &t->score, &t->box, &t->area);
  return nullptr;
}

MRESULT zepPersonMaskCreate(KELM_Context *ctx) {
  if (!ctx) return KELM_ERR_INVALID_PARAM;
  ZepParam *p = &ctx->param;
  if (!p->segmask || !p->pu8MaskBuf || !p->pu8RotBuf || !p->pu8ColorBuf ||
      p->lFaceNum < 0 || p->lFaceNum > KELM_MAX_FACES)
    return KELM_ERR_INVALID_PARAM;
  if (p->bMaskValid) return repeat_run(ctx);
  if (p->lFaceNum < 1) return KELM_ERR_INVALID_PARAM;
  MHandle h = ctx->hMemMgr;
  void *block = MMemAlloc(h, (MLong)face_block_bytes(p->lFaceNum));
  if (!block) return KELM_ERR_NO_MEMORY;
  memset(block, 0, face_block_bytes(p->lFaceNum));
  const MRESULT res = first_run(ctx, carve(block, p->lFaceNum));
  MMemFree(h, block);
  return res;
}

}  // extern "C"
