// Skin refinement and the multi-face fill of face skin into the work mask.
#include "segment/skin.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "image/morph.h"
#include "segment/trimap.h"
#include "vantrel.h"

namespace {

constexpr uint8_t kSkinMin = 65;
constexpr uint8_t kSkin = 250;
// Holes of the face region with fewer pixels than this are closed.
constexpr int32_t kHoleLimit = 201;
// Hole labels run from 1 and are shared by the faces of a call; hole
// closing of a face stops once a label passes 253. Label 255 would be taken
// for the face region, so the labels stop at 254.
constexpr int32_t kLastLabel = 253;
constexpr int32_t kSpareLabel = 254;

// Fill queue sized so that it never runs out on the plane.
struct Ring {
  MHandle hMem;
  SeedFillSegment *seg = nullptr;
  int32_t count = 0;
  Ring(MHandle h, int32_t w, int32_t hh) : hMem(h) {
    count = zepSeedFillRingCount(w, hh);
    if (count > 0)
      seg = static_cast<SeedFillSegment *>(
          MMemAlloc(hMem, count * (MLong)sizeof(SeedFillSegment)));
  }
  ~Ring() {
    if (seg) MMemFree(hMem, seg);
  }
  Ring(const Ring &) = delete;
  Ring &operator=(const Ring &) = delete;
};

int32_t roundScaled(MLong v, float scale) { return (int32_t)((float)v * scale + 0.5f); }

}  // namespace

extern "C" {

int32_t zepSkinRegionRefine(MHandle hMem, const uint8_t *skin, int32_t width, int32_t height,
                            int32_t pitch, const MRECT *faceRects, int32_t faceCount,
                            uint8_t *out) {
  if (!skin || !out || (faceCount > 0 && !faceRects) || width < 1 || height < 1 ||
      pitch < width)
    return 2;
  Ring ring(hMem, width, height);
  if (!ring.seg) return 4;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = skin + (ptrdiff_t)y * pitch;
    uint8_t *o = out + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < width; ++x) o[x] = s[x] < kSkinMin ? 0 : kSkin;
  }
  int64_t A = 0;
  for (int32_t k = 0; k < faceCount; ++k) {
    const MRECT &r = faceRects[k];
    A = std::max(A, (int64_t)(r.bottom - r.top) * (r.right - r.left));
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *o = out + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < width; ++x) {
      if (o[x] != kSkin) continue;
      ZepRegionStats st;
      zepSeedFill(out, width, height, pitch, x, y, TRIMAP_FG, &st, ring.seg, ring.count);
      const bool face = st.area <= A && st.left != 0 && st.right != width - 1;
      zepSeedFill(out, width, height, pitch, x, y,
                  face ? TRIMAP_HEAD_RING2 : TRIMAP_BODY_RING3, nullptr, ring.seg, ring.count);
    }
  }
  return 0;
}

int32_t zepMutiFillFace(MHandle hMem, ZepParam *p, uint8_t *skin, int32_t width,
                        int32_t height, int32_t pitch, const ZepPoint *) {
  if (!p || !skin || !p->pu8MaskBuf || width < 1 || height < 1 || pitch < width ||
      width > p->lScaleWidth || height > p->lScaleHeight || p->lGrayPitch < p->lScaleWidth)
    return 2;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *s = skin + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < width; ++x) s[x] = s[x] < kSkinMin ? 0 : kSkin;
  }
  int32_t label = 1;
  const int32_t faces = std::min<int32_t>(std::max<int32_t>(p->lFaceNum, 0), KELM_MAX_FACES);
  // The ring serves every window; windows are never larger than the plane.
  Ring ring(hMem, width, height);
  if (!ring.seg) return 4;
  for (int32_t k = 0; k < faces; ++k) {
    const MRECT &f = p->rcFace[k];
    const int32_t l = std::max(roundScaled(f.left, p->fScale), 0);
    const int32_t t = roundScaled(f.top, p->fScale);
    const int32_t r = std::min(roundScaled(f.right, p->fScale), width);
    const int32_t b = roundScaled(f.bottom, p->fScale);
    const int32_t fh = b - t;
    const int32_t y0 = std::max(t - fh / 5, 0), y1 = std::min(b + fh / 3, height);
    const int32_t ww = r - l, wh = y1 - y0;
    // A window with no pixel holds no skin: the search below would fail.
    if (ww < 1 || wh < 1) return 0;
    const int32_t wp = (ww + 3) & ~3;
    uint8_t *win = static_cast<uint8_t *>(MMemAlloc(hMem, wp * (MLong)wh));
    if (!win) return 4;
    for (int32_t j = 0; j < wh; ++j)
      memcpy(win + (ptrdiff_t)j * wp, skin + (ptrdiff_t)(y0 + j) * pitch + l, (size_t)ww);
    int32_t seed[2];
    if (zepFindSeed(win, ww, wh, wp, seed, kSkin) != 0) {
      MMemFree(hMem, win);
      return 0;
    }
    ZepRegionStats box;
    zepSeedFill(win, ww, wh, wp, seed[0], seed[1], TRIMAP_FG, &box, ring.seg, ring.count);
    // Close the small enclosed holes of the face region, row by row between
    // its first and last pixel on that row.
    bool closing = label <= kSpareLabel;
    for (int32_t y = box.top; y < box.bottom && closing; ++y) {
      uint8_t *row = win + (ptrdiff_t)y * wp;
      int32_t first = -1, last = -1;
      for (int32_t x = box.left; x <= box.right; ++x)
        if (row[x] == TRIMAP_FG) {
          if (first < 0) first = x;
          last = x;
        }
      for (int32_t x = first + 1; first >= 0 && x < last && closing; ++x) {
        if (row[x] != 0) continue;
        ZepRegionStats hole;
        zepSeedFill(win, ww, wh, wp, x, y, (uint8_t)label, &hole, ring.seg, ring.count);
        if (hole.area < kHoleLimit)
          zepSeedFill(win, ww, wh, wp, x, y, TRIMAP_FG, nullptr, ring.seg, ring.count);
        ++label;
        // Once the labels are used up every later face closes at most one
        // hole, with the spare label.
        if (label > kLastLabel) {
          label = kSpareLabel;
          closing = false;
        }
      }
    }
    for (int32_t j = 0; j < wh; ++j) {
      uint8_t *row = win + (ptrdiff_t)j * wp;
      for (int32_t x = 0; x < ww; ++x)
        if (row[x] != TRIMAP_FG) row[x] = 0;
    }
    const int32_t rc = sbrErode(hMem, win, ww, wh, wp, 1, win, 3);
    if (rc) {
      MMemFree(hMem, win);
      return rc;
    }
    for (int32_t j = 1; j <= wh - 2; ++j) {
      const uint8_t *row = win + (ptrdiff_t)j * wp;
      uint8_t *mrow = p->pu8MaskBuf + (ptrdiff_t)(y0 + j) * p->lGrayPitch + l;
      uint8_t *srow = skin + (ptrdiff_t)(y0 + j) * pitch + l;
      for (int32_t c = 1; c <= ww - 2; ++c)
        if (row[c] == TRIMAP_FG) {
          mrow[c] = TRIMAP_FACE_SKIN;
          srow[c] = TRIMAP_FG;
        }
    }
    MMemFree(hMem, win);
  }
  return 0;
}

}  // extern "C"
