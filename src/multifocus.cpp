#include "multifocus.h"

#include <stdint.h>
#include <string.h>

#include "align.h"
#include "blurest_window.h"
#include "depth.h"
#include "image/hostresize.h"
#include "kelm_context.h"
#include "vantrel.h"

namespace {

constexpr int32_t kBands = 4;
// The smoothed sequence reaches two values past the last measured view.
constexpr int32_t kSeqLen = KELM_MAX_VIEWS + 2;

// Savitzky-Golay pass of Savitzky_Smooth with the caller's scratch (n values).
void smoothWith(int32_t *seq, int32_t n, int32_t *out) {
  if (n <= 4) return;
  for (int32_t i = 2; i + 2 < n; ++i) {
    const int64_t v = 343 * ((int64_t)seq[i - 1] + seq[i + 1]) -
                      86 * ((int64_t)seq[i - 2] + seq[i + 2]) + 486 * (int64_t)seq[i];
    out[i] = (int32_t)(v / 1000);
  }
  memcpy(seq + 2, out + 2, sizeof(int32_t) * (size_t)(n - 4));
}

inline int32_t *row32(ImageRec *img, int32_t y) {
  return reinterpret_cast<int32_t *>(img->rowPtrs[y]);
}

// In place: at(i) = sum of the original at(j), j in [i - lo, i + hi] within
// [0, len): a difference at j spread over j - hi .. j + lo, seen from the
// receiving side. lo < 16.
template <typename At>
void spreadLine(At at, int32_t len, int32_t lo, int32_t hi) {
  int32_t ring[16];
  int32_t s = 0;
  for (int32_t j = 0; j <= hi && j < len; ++j) s += at(j);
  for (int32_t i = 0; i < len; ++i) {
    ring[i & 15] = at(i);
    at(i) = s;
    if (i + hi + 1 < len) s += at(i + hi + 1);
    if (i - lo >= 0) s -= ring[(i - lo) & 15];
  }
}

// Full-size luma of a view: YUY2 every second byte, NV21 plane 0, BGR24
// (B + G + R) / 3 with the last frame row first. Other formats have no
// luma road here; their buffer is cleared so that the comparison reads
// defined values.
void fillLuma(MByte *dst, const TORQOFFSCREEN *f) {
  const int32_t w = f->i32Width, h = f->i32Height, pitch = f->pi32Pitch[0];
  const MByte *src = f->ppu8Plane[0];
  switch (f->u32PixelArrayFormat) {
    case KELM_PAF_YUYV:
      for (int32_t y = 0; y < h; ++y) {
        const MByte *s = src + (intptr_t)y * pitch;
        MByte *d = dst + (intptr_t)y * w;
        for (int32_t x = 0; x < w; ++x) d[x] = s[2 * x];
      }
      break;
    case KELM_PAF_NV21:
      for (int32_t y = 0; y < h; ++y)
        memcpy(dst + (intptr_t)y * w, src + (intptr_t)y * pitch, (size_t)w);
      break;
    case KELM_PAF_RGB24_B8G8R8:
      for (int32_t y = 0; y < h; ++y) {
        const MByte *s = src + (intptr_t)y * pitch;
        MByte *d = dst + (intptr_t)(h - 1 - y) * w;
        for (int32_t x = 0; x < w; ++x) d[x] = (MByte)((s[3 * x] + s[3 * x + 1] + s[3 * x + 2]) / 3);
      }
      break;
    default:
      memset(dst, 0, (size_t)w * (size_t)h);
      break;
  }
}

// Planes the BGR24 reduction of a frame reads.
bool colourPlanesPresent(const TORQOFFSCREEN *f) {
  if (!f->ppu8Plane[0]) return false;
  switch (f->u32PixelArrayFormat) {
    case KELM_PAF_NV21:
    case KELM_PAF_NV16:
      return f->ppu8Plane[1] != nullptr;
    case KELM_PAF_I420:
      return f->ppu8Plane[1] != nullptr && f->ppu8Plane[2] != nullptr;
    default:
      return true;
  }
}

void releaseImage(MHandle h, ImageRec **img) {
  if (*img) release_img(h, img);
}

}  // namespace

extern "C" {

void Savitzky_Smooth(MHandle hMemMgr, int32_t *seq, MLong n) {
  if (!seq || n <= 4) return;
  int32_t *out = (int32_t *)MMemAlloc(hMemMgr, (MLong)(sizeof(int32_t) * (size_t)n));
  if (!out) return;
  smoothWith(seq, (int32_t)n, out);
  MMemFree(hMemMgr, out);
}

void *MThreadProc_Blurest_touch22(void *arg) {
  BlurcompBandArg *p = static_cast<BlurcompBandArg *>(arg);
  const int32_t gw = p->lGridWidth;
  const int32_t rowEnd = p->lRowEnd < p->lGridHeight ? p->lRowEnd : p->lGridHeight;
  const int32_t half = p->lHalf;
  const int32_t side = 2 * half + 1;
  const int32_t w = p->lWidth, h = p->lHeight, pitch = p->lPitch;
  uint32_t *hist = reinterpret_cast<uint32_t *>(p->pu8Hist);
  for (int32_t y = p->lRowStart; y < rowEnd; ++y) {
    int32_t *out = p->pPoint + (intptr_t)y * gw;
    for (int32_t x = 0; x < gw; ++x) {
      int32_t cx, cy, px, py;
      if (!zepBlurestWindows(p->pAlignMat, x, y, p->lRx, p->lRy, half, w, h, w, h, &cx, &cy,
                             &px, &py)) {
        out[x] = 0;
        continue;
      }
      const MByte *wc = p->pCur + (intptr_t)(cy - half) * pitch + (cx - half);
      const MByte *wp = p->pPrev + (intptr_t)(py - half) * pitch + (px - half);
      const int32_t sC = (int32_t)sharpness(wc, hist, 1, side, side, pitch);
      const int32_t sP = (int32_t)sharpness(wp, hist, 1, side, side, pitch);
      out[x] = sP - sC;
    }
  }
  return nullptr;
}

MRESULT dense_blur_comp(MHandle hMemMgr, const MByte *pCur, const MByte *pPrev,
                        MLong width, MLong height, MLong pitch, ImageRec *pMeasure,
                        const float *fMat) {
  if (!pCur || !pPrev || !pMeasure || !fMat || width <= 0 || height <= 0 || pitch < width ||
      pMeasure->depth != 32 || !pMeasure->rowPtrs || pMeasure->width <= 0 ||
      pMeasure->height <= 0 || pMeasure->widthStep < 4 * pMeasure->width)
    return KELM_ERR_INVALID_PARAM;
  const int32_t gw = pMeasure->width, gh = pMeasure->height;
  const int64_t rx = ((int64_t)gw << 10) / width;
  const int64_t ry = ((int64_t)gh << 10) / height;
  if (rx <= 0 || ry <= 0 || rx > INT32_MAX || ry > INT32_MAX) return KELM_ERR_INVALID_PARAM;

  MByte *scratch[kBands] = {};
  if (!zepBandScratchAlloc(hMemMgr, scratch, kBands, ZEP_BLURCOMP_SCRATCH))
    return KELM_ERR_NO_MEMORY;
  // Each band stores the difference of each of its points; spreading them
  // after the join makes the sums independent of the band edges.
  int32_t *point = static_cast<int32_t *>(
      MMemAlloc(hMemMgr, (MLong)(sizeof(int32_t) * (size_t)gw * (size_t)gh)));
  if (!point) {
    zepBandScratchFree(hMemMgr, scratch, kBands);
    return KELM_ERR_NO_MEMORY;
  }

  BlurcompBandArg band[kBands];
  ThreadHandle th[kBands];
  for (int32_t k = 0; k < kBands; ++k) {
    BlurcompBandArg &b = band[k];
    b.hMemMgr = hMemMgr;
    b.lRowStart = zepBandRow(k, kBands, gh);
    b.lRowEnd = zepBandRow(k + 1, kBands, gh);
    b.pCur = pCur;
    b.pPrev = pPrev;
    b.lWidth = width;
    b.lHeight = height;
    b.lPitch = pitch;
    b.lGridWidth = gw;
    b.lGridHeight = gh;
    b.pPoint = point;
    b.pAlignMat = fMat;
    b.lHalf = ZEP_BLUREST_HALF;
    b.lRx = (int32_t)rx;
    b.lRy = (int32_t)ry;
    b.pu8Hist = scratch[k];
  }
  for (int32_t k = 0; k < kBands; ++k)
    th[k] = sorvanti_MThreadCreateOrRun(MThreadProc_Blurest_touch22, &band[k]);
  for (int32_t k = 0; k < kBands; ++k) MThreadJoinExit(&th[k]);
  zepBandScratchFree(hMemMgr, scratch, kBands);

  // A difference at (x, y) reaches rows y - n .. y + n - 1 and columns
  // x - n .. x + n - 1.
  const int32_t n = width > 2000 ? 4 : 2;
  for (int32_t y = 0; y < gh; ++y) {
    int32_t *v = point + (intptr_t)y * gw;
    spreadLine([v](int32_t i) -> int32_t & { return v[i]; }, gw, n - 1, n);
  }
  for (int32_t x = 0; x < gw; ++x)
    spreadLine([point, gw, x](int32_t i) -> int32_t & { return point[(intptr_t)i * gw + x]; },
               gh, n - 1, n);
  for (int32_t y = 0; y < gh; ++y) {
    int32_t *m = row32(pMeasure, y);
    const int32_t *v = point + (intptr_t)y * gw;
    for (int32_t x = 0; x < gw; ++x) m[x] = (int32_t)((uint32_t)m[x] + (uint32_t)v[x]);
  }
  MMemFree(hMemMgr, point);
  return KELM_OK;
}

MRESULT KELM_MultiFocusViews(MHandle hHandle, const TORQOFFSCREEN *pFrame) {
  if (!hHandle || !pFrame) return KELM_ERR_INVALID_PARAM;
  KELM_Context *ctx = static_cast<KELM_Context *>(hHandle);
  ZepParam *p = &ctx->param;
  const MHandle h = ctx->hMemMgr;
  if (pFrame->i32Width != ctx->lWidth || pFrame->i32Height != ctx->lHeight)
    return KELM_ERR_INVALID_PARAM;
  const int32_t w = pFrame->i32Width, fh = pFrame->i32Height;
  if (w <= 0 || fh <= 0 || !pFrame->ppu8Plane[0]) return KELM_ERR_INVALID_PARAM;
  const MLong i = p->lViewNum;
  // The stack holds KELM_MAX_VIEWS views; a further one is refused.
  if (i < 0 || i >= KELM_MAX_VIEWS) return KELM_ERR_INVALID_PARAM;
  if (i > 0 && !p->apViewGray[0]) return KELM_ERR_INVALID_PARAM;
  if (i > 1 && (!p->apViewGray[i - 2] || !p->apu8ViewFull[i - 2])) return KELM_ERR_INVALID_PARAM;
  const int64_t fullBytes = (int64_t)w * fh;
  if (fullBytes > INT32_MAX) return KELM_ERR_NO_MEMORY;

  MLong sw, sh;
  if (i == 0) {
    zepSetWorkGeometry(p, w, fh);
    sw = p->lScaleWidth;
    sh = p->lScaleHeight;
  } else {
    sw = p->apViewGray[0]->width;
    sh = p->apViewGray[0]->height;
  }

  // On any failure the stack is left as it was: the new view's images are
  // released and the full-size buffer of view i - 2 is kept.
  ImageRec *gray = createimg(h, sw, sh, 8, 1);
  if (!gray) return KELM_ERR_NO_MEMORY;
  MRESULT rc = sorvanti_zepImageResize_BL(h, pFrame, gray->imageData, sw, sh, gray->widthStep,
                                          ZEP_HOSTRESIZE_GRAY);
  MByte *full = nullptr;
  ImageRec *measure = nullptr;
  float mat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (rc == 0) {
    full = static_cast<MByte *>(MMemAlloc(h, (MLong)fullBytes));
    if (!full) rc = KELM_ERR_NO_MEMORY;
  }
  if (rc == 0) fillLuma(full, pFrame);
  if (rc == 0 && i > 1) {
    rc = align_matrix(h, p->apViewGray[i - 2]->imageData, gray->imageData, sw, sh,
                      gray->widthStep, mat);
    if (rc == 0) {
      measure = createimg(h, sw, sh, 32, 1);
      if (!measure) rc = KELM_ERR_NO_MEMORY;
    }
    if (rc == 0) rc = dense_blur_comp(h, full, p->apu8ViewFull[i - 2], w, fh, w, measure, mat);
  }
  if (rc != 0) {
    releaseImage(h, &measure);
    if (full) MMemFree(h, full);
    releaseImage(h, &gray);
    return rc;
  }
  if (i > 1) {
    // View i - 2 has been compared with its successor two places on; its
    // full-size buffer is no longer needed.
    MMemFree(h, p->apu8ViewFull[i - 2]);
    p->apu8ViewFull[i - 2] = nullptr;
    memcpy(p->fViewAlignMat[i], mat, sizeof mat);
  }
  p->apViewFocus[i] = measure;
  p->apViewGray[i] = gray;
  p->apu8ViewFull[i] = full;
  p->lViewNum = i + 1;
  return KELM_OK;
}

MRESULT zepQueryDepthMaps(MHandle hHandle, const TORQOFFSCREEN *pFrame,
                          ImageRec **ppIndex, ImageRec **ppValue) {
  if (!hHandle || !pFrame || !colourPlanesPresent(pFrame) || pFrame->i32Width <= 0 ||
      pFrame->i32Height <= 0)
    return KELM_ERR_INVALID_PARAM;
  KELM_Context *ctx = static_cast<KELM_Context *>(hHandle);
  ZepParam *p = &ctx->param;
  const MHandle h = ctx->hMemMgr;
  const int32_t sw = p->apViewGray[0] ? p->apViewGray[0]->width : p->lScaleWidth;
  const int32_t sh = p->apViewGray[0] ? p->apViewGray[0]->height : p->lScaleHeight;
  if (sw <= 0 || sh <= 0) return KELM_ERR_INVALID_PARAM;

  ImageRec *index = createimg(h, sw, sh, 8, 1);
  ImageRec *value = createimg(h, sw, sh, 32, 1);
  ImageRec *colour = createimg(h, sw, sh, 8, 3);
  // The smoothing scratch and the sequence (at the end of the block), taken
  // once for every pixel.
  int32_t *block = static_cast<int32_t *>(MMemAlloc(h, (MLong)(2 * kSeqLen * sizeof(int32_t))));
  int32_t *scratch = block;
  int32_t *seq = block ? block + kSeqLen : nullptr;
  MRESULT rc = KELM_OK;
  if (!index || !value || !colour || !seq) rc = KELM_ERR_NO_MEMORY;
  if (rc == 0)
    rc = sorvanti_zepImageResize_BL(h, pFrame, colour->imageData, sw, sh, colour->widthStep,
                                    ZEP_HOSTRESIZE_BGR24);
  if (rc == 0) {
    int32_t first = 0, last = 0;
    for (int32_t i = 0; i < KELM_MAX_VIEWS; ++i)
      if (p->apViewFocus[i]) {
        if (last == 0) first = i;
        last = i + 1;
      }
    const int32_t n = last - first;
    // A single measured view has no range to scale over: it is the top.
    uint8_t lut[KELM_MAX_VIEWS];
    for (int32_t k = 0; k < n; ++k) lut[k] = n == 1 ? 255 : (uint8_t)((k * 255) / (n - 1));
    memset(seq, 0, sizeof(int32_t) * (size_t)kSeqLen);
    for (int32_t y = 0; y < sh; ++y) {
      MByte *idx = index->rowPtrs[y];
      int32_t *val = row32(value, y);
      for (int32_t x = 0; x < sw; ++x) {
        for (int32_t k = 0; k < n; ++k) {
          ImageRec *f = p->apViewFocus[first + k];
          seq[first + k] =
              (f && x < f->width && y < f->height) ? row32(f, y)[x] : 0;
        }
        smoothWith(seq, last + 2, scratch);
        int32_t m = 0;
        for (int32_t k = 0; k < n; ++k)
          if (seq[first + k] < m) {
            m = seq[first + k];
            idx[x] = lut[k];
            val[x] = -((m > -10000 ? m : -10000) / 40);
          }
      }
    }
  }
  if (block) MMemFree(h, block);
  releaseImage(h, &colour);
  if (rc == 0 && ppIndex && ppValue) {
    *ppIndex = index;
    *ppValue = value;
  } else {
    releaseImage(h, &index);
    releaseImage(h, &value);
  }
  return rc;
}

MRESULT KELM_QueryDepth(MHandle hHandle, const TORQOFFSCREEN *pFrame) {
  return zepQueryDepthMaps(hHandle, pFrame, nullptr, nullptr);
}

}  // extern "C"
