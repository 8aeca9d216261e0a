// Facial-feature adapter: completes the detector's points into the 26 head
// points of the person priors, with the contour points and the neck taken
// from a face mask.
#include "segment/featadapt.h"

#include <stddef.h>

#include <algorithm>

#include "image/resize_bl.h"
#include "plox.h"
#include "segment/facemask.h"

namespace {

// Read-only view of the face mask at the work size.
struct MaskView {
  const uint8_t *px;
  int32_t pitch, w, h;
  uint8_t at(int32_t x, int32_t y) const { return px[(ptrdiff_t)y * pitch + x]; }
};

// Left face edge on row y from column x0: over the mask to its first zero
// pixel on the left, then right over zeros to the first mask pixel (w when
// none). -1 when the start lies outside the mask.
int32_t leftEdge(const MaskView &m, int32_t x0, int32_t y) {
  if (y < 0 || y >= m.h || x0 < 0 || x0 >= m.w) return -1;
  int32_t x = x0;
  while (x >= 0 && m.at(x, y)) --x;
  int32_t e = std::max(x, 0);
  while (e < m.w && !m.at(e, y)) ++e;
  return e;
}

// Mirror of leftEdge: -1 when none is found; -2 for a start outside.
int32_t rightEdge(const MaskView &m, int32_t x0, int32_t y) {
  if (y < 0 || y >= m.h || x0 < 0 || x0 >= m.w) return -2;
  int32_t x = x0;
  while (x < m.w && m.at(x, y)) ++x;
  int32_t e = std::min(x, m.w - 1);
  while (e >= 0 && !m.at(e, y)) --e;
  return e;
}

}  // namespace

extern "C" {

int32_t zepFeatureDetect(MHandle hMem, ZepParam *p, const MRECT *faceRect,
                         const ZepImg *faceImage, int32_t *faceWidthOut,
                         int32_t *faceHeightOut, ZepPoint *landmarks, ZepPoint *centreOut) {
  if (!p || !faceRect || !faceWidthOut || !faceHeightOut || !landmarks) return 2;
  const int32_t w = p->lScaleWidth, h = p->lScaleHeight;
  PloxImageDesc image = {w, h, KELM_PAF_RGB24_B8G8R8, p->lColorPitch, p->pu8ColorBuf};
  static_assert(sizeof(PloxPoint) == sizeof(ZepPoint), "facial points are head points");
  PloxFaceInfo info;
  info.left = std::max<int32_t>(faceRect->left, 1);
  info.top = std::max<int32_t>(faceRect->top, 1);
  info.right = std::min<int32_t>(faceRect->right, w - 1);
  info.bottom = std::min<int32_t>(faceRect->bottom, h - 1);
  info.orient = 1;
  info.points = reinterpret_cast<PloxPoint *>(landmarks);
  info.mode = 8;
  const int32_t rc = PLOX_FeatureDetect(hMem, &image, &info, nullptr, nullptr);
  if (rc != PLOX_OK) return rc;
  return zepFeatureComplete(hMem, p, faceRect, faceImage, faceWidthOut, faceHeightOut, landmarks,
                            centreOut);
}

int32_t zepFeatureComplete(MHandle hMem, ZepParam *p, const MRECT *faceRect,
                           const ZepImg *faceImage, int32_t *faceWidthOut,
                           int32_t *faceHeightOut, ZepPoint *P, ZepPoint *centreOut) {
  if (!p || !faceRect || !faceWidthOut || !faceHeightOut || !P) return 2;
  const int32_t w = p->lScaleWidth, h = p->lScaleHeight, pitch = p->lGrayPitch;
  int32_t cx = (P[0].x + P[3].x + P[4].x + P[7].x + P[14].x) / 5;
  const int32_t cy = (P[0].y + P[3].y + P[4].y + P[7].y) / 4;
  const int32_t fw = 5 * (P[7].x - P[0].x) / 3;
  if (centreOut) *centreOut = ZepPoint{cx, cy};
  const int32_t cx0 = cx;

  // Face mask of the half-size image in the scratch block: after the image
  // itself, then resized to the work size into the second scratch plane.
  bool haveMask = false;
  MaskView mv = {nullptr, 0, 0, 0};
  if (faceImage && p->pu8RotBuf && w > 0 && h > 0 && pitch >= w) {
    const int32_t mw = faceImage->width, mh = faceImage->height;
    const int64_t off = (int64_t)mh * faceImage->pitch[0];
    const int32_t mp = (mw + 3) & ~3;
    if (mw > 0 && mh > 0 && off >= 0 && off + (int64_t)mp * mh <= (int64_t)pitch * h) {
      ZepMask mask = {p->pu8RotBuf + off, mp, mw, mh, 0, 0, 0, 0};
      const MRECT half = {faceRect->left >> 1, faceRect->top >> 1, (faceRect->right + 1) >> 1,
                          (faceRect->bottom + 1) >> 1};
      const FaceMaskParams params = {1, 1, 1};
      if (zepFaceMaskFromFaceRect(hMem, faceImage, &half, 1, &params, &mask) == 0) {
        uint8_t *dst = p->pu8RotBuf + (ptrdiff_t)pitch * h;
        const int32_t rc =
            zepImageResize_BL_C1(hMem, mask.data, mw, mh, mp, dst, w, h, pitch);
        if (rc) return rc;
        // Equal sizes are not copied by the resize: read the mask itself.
        if (mw == w && mh == h) mv = MaskView{mask.data, mp, w, h};
        else mv = MaskView{dst, pitch, w, h};
        haveMask = true;
      }
    }
  }

  ZepPoint neck = {cx, cy};
  if (haveMask) {
    // Contour points against the mask edges on three rows each.
    int32_t sum = 0, n = 0;
    for (int32_t d = -10; d <= 10; d += 10) {
      const int32_t e = leftEdge(mv, P[12].x, P[12].y + d);
      if (e >= 0 && cx - fw < e && e < cx) {
        sum += e;
        ++n;
      }
    }
    bool refined = false;
    if (n) {
      P[12].x = (sum + n / 2) / n;
      refined = true;
    }
    sum = 0;
    n = 0;
    for (int32_t d = -10; d <= 10; d += 10) {
      const int32_t e = rightEdge(mv, P[13].x, P[13].y + d);
      if (e >= -1 && cx < e && e < cx + fw) {
        sum += e;
        ++n;
      }
    }
    if (n) {
      P[13].x = (sum + n / 2) / n;
      refined = true;
    }
    // The centre follows the refined contour relative to the mouth.
    if (refined) {
      const int32_t mx = (P[8].x + P[9].x + P[10].x + P[11].x) >> 2;
      const int32_t lim = fw / 2;
      int32_t shift = P[12].x + P[13].x - 2 * mx;
      shift = std::max(std::min(shift, std::max(lim, -lim)), std::min(lim, -lim));
      cx += shift;
    }
    // Neck below the chin: mask pixels of the rows under it.
    neck = P[14];
    int32_t count = 0, rows = 0;
    int64_t cols = 0;
    if (P[14].y >= 0 && P[14].y < h) {
      const int32_t yEnd = std::min(P[14].y + fw, h);
      const int32_t x0 = std::max(P[14].x - fw / 2, 0);
      const int32_t x1 = std::min(P[14].x + fw / 2, w);
      for (int32_t y = P[14].y; y < yEnd; ++y) {
        int32_t here = 0;
        for (int32_t x = x0; x < x1; ++x)
          if (mv.at(x, y)) {
            ++here;
            cols += x;
          }
        if (!here) break;
        count += here;
        ++rows;
      }
    }
    if (count > 8) neck.x = (int32_t)(cols / count);
    neck.y = P[14].y + rows / 2;
  } else {
    neck = ZepPoint{cx0, cy};
  }

  const int32_t half = fw / 2;
  P[15] = ZepPoint{cx - half, cy};
  if (P[15].x >= P[1].x - 7) P[15].x = P[1].x - 8;
  P[15].x = std::min(P[15].x, P[12].x);
  P[16] = ZepPoint{cx + half, cy};
  if (P[16].x <= P[6].x + 7) P[16].x = P[6].x + 8;
  P[16].x = std::max(P[16].x, P[13].x);
  const int32_t fh = std::min(71 * ((P[10].y + P[8].y) / 2 - cy) / 20, 3 * fw / 2);
  const int32_t cheekY = cy + 21 * fh / 50;
  P[17] = ZepPoint{(P[8].x + P[0].x) / 2, cheekY};
  P[18] = ZepPoint{(P[7].x + P[10].x) / 2, cheekY};
  P[19] = ZepPoint{P[15].x, cy - fh / 5};
  P[20] = ZepPoint{P[16].x, cy - fh / 5};
  P[21] = ZepPoint{P[12].x, cy - 2 * fh / 5};
  P[22] = ZepPoint{P[13].x, cy - 2 * fh / 5};
  P[23] = ZepPoint{cx, cy - fh / 2};
  P[24] = ZepPoint{cx, (P[1].y + P[2].y + P[5].y + P[6].y) / 4};
  P[25] = neck;

  *faceWidthOut = fw;
  *faceHeightOut = fh;
  p->lFaceWidth = fw;

  // The person region box only grows, around every face measured.
  const MRECT &r = *faceRect;
  const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
  const int32_t rx = (r.left + r.right) >> 1, ry = (r.top + r.bottom) >> 1;
  MRECT &box = p->rcPersonBox;
  box.left = std::min(box.left, std::max(rx - 3 * rw, 0));
  box.right = std::max(box.right, std::min(rx + 3 * rw, w));
  box.top = std::min(box.top, std::max(ry - 2 * rh, 0));
  box.bottom = std::max(box.bottom, std::min(ry + 7 * rh, h));
  return 0;
}

}  // extern "C"
