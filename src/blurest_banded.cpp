#include "blurest_banded.h"

#include <stdint.h>

#include "blurest_window.h"
#include "vantrel.h"

namespace {

inline bool isYuy2(const TORQOFFSCREEN *f) {
  return f->u32PixelArrayFormat == KELM_PAF_YUYV;
}

inline int32_t *row32(ImageRec *img, int32_t y) {
  return reinterpret_cast<int32_t *>(img->rowPtrs[y]);
}

// One band: onlyMarked skips the points whose mask value is 0.
void compareBand(BlurestBandArg *p, bool onlyMarked) {
  const int32_t gw = p->pDepthMask->width;
  const int32_t gh = p->pDepthMask->height;
  const int32_t rowEnd = p->lRowEnd < gh ? p->lRowEnd : gh;
  const int32_t half = p->lHalf;
  const int32_t side = 2 * half + 1;
  uint16_t *hist = reinterpret_cast<uint16_t *>(p->pu8Hist);
  const TORQOFFSCREEN *fg = p->pFg;
  const TORQOFFSCREEN *bg = p->pBg;
  const int32_t stepF = isYuy2(fg) ? 2 : 1;
  const int32_t stepB = isYuy2(bg) ? 2 : 1;
  const int32_t pitchF = fg->pi32Pitch[0];
  const int32_t pitchB = bg->pi32Pitch[0];
  for (int32_t y = p->lRowStart; y < rowEnd; ++y) {
    int32_t *conf = row32(p->pConfMap, y);
    MByte *mask = p->pDepthMask->rowPtrs[y];
    for (int32_t x = 0; x < gw; ++x) {
      if (onlyMarked && mask[x] == 0) continue;
      int32_t fx, fy, bx, by;
      if (!zepBlurestWindows(p->pAlignMat, x, y, p->lRx, p->lRy, half, fg->i32Width,
                             fg->i32Height, bg->i32Width, bg->i32Height, &fx, &fy, &bx, &by)) {
        conf[x] = 0;
        mask[x] = 0;
        continue;
      }
      const MByte *wf = fg->ppu8Plane[0] + (intptr_t)(fy - half) * pitchF +
                        (intptr_t)(fx - half) * stepF;
      const MByte *wb = bg->ppu8Plane[0] + (intptr_t)(by - half) * pitchB +
                        (intptr_t)(bx - half) * stepB;
      const int32_t sF = (int32_t)sharpness16(wf, hist, stepF, side, side, pitchF);
      const int32_t sB = (int32_t)sharpness16(wb, hist, stepB, side, side, pitchB);
      const int32_t d = sB - sF;
      conf[x] = d < -256 ? -256 : (d > 256 ? 256 : d);
    }
  }
}

// Runs the four bands of body over the grid of pMask; false (nothing
// written) when the arguments do not describe a comparison or the scratch
// is missing.
bool runBands(MHandle hMemMgr, const TORQOFFSCREEN *pFg, const TORQOFFSCREEN *pBg,
              ImageRec *pMask, ImageRec *pConf, const float *m, MThreadProc body) {
  if (!zepFrameUsable(pFg) || !zepFrameUsable(pBg) || !pMask || !pConf || !m) return false;
  const int32_t gw = pMask->width, gh = pMask->height;
  if (gw <= 0 || gh <= 0 || pMask->depth != 8 || !pMask->rowPtrs || pConf->depth != 32 ||
      pConf->width != gw || pConf->height != gh || !pConf->rowPtrs)
    return false;
  const int64_t rx = ((int64_t)gw << 10) / pFg->i32Width;
  const int64_t ry = ((int64_t)gh << 10) / pFg->i32Height;
  if (rx <= 0 || ry <= 0 || rx > INT32_MAX || ry > INT32_MAX) return false;
  return zepRunBlurestBands(hMemMgr, pFg, pBg, pMask, pConf, nullptr, 0, m, (int32_t)rx,
                            (int32_t)ry, body) == KELM_OK;
}

// Mask points (all, or only those of 255) take the codes of their
// confidence values.
void writeCodes(ImageRec *pMask, ImageRec *pConf, bool only255) {
  for (int32_t y = 0; y < pMask->height; ++y) {
    MByte *mask = pMask->rowPtrs[y];
    const int32_t *conf = row32(pConf, y);
    for (int32_t x = 0; x < pMask->width; ++x)
      if (!only255 || mask[x] == 255) mask[x] = zepConfidenceCode(conf[x]);
  }
}

}  // namespace

extern "C" {

void *MThreadProc_Blurest_touch3(void *arg) {
  compareBand(static_cast<BlurestBandArg *>(arg), false);
  return nullptr;
}

void *MThreadProc_Blurest_touch0(void *arg) {
  compareBand(static_cast<BlurestBandArg *>(arg), true);
  return nullptr;
}

void blur_estimation_hrline(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                            const TORQOFFSCREEN *pBg, ImageRec *pMask,
                            ImageRec *pConf, const float *fAlignMat) {
  if (runBands(hMemMgr, pFg, pBg, pMask, pConf, fAlignMat, MThreadProc_Blurest_touch3))
    writeCodes(pMask, pConf, false);
}

void blur_estimation_multi(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                           const TORQOFFSCREEN *pBg, ImageRec *pMask,
                           ImageRec *pConf, const float *fAlignMat) {
  if (runBands(hMemMgr, pFg, pBg, pMask, pConf, fAlignMat, MThreadProc_Blurest_touch0))
    writeCodes(pMask, pConf, true);
}

}  // extern "C"
