/*
 * Compares the sharpness of two frames around the points of a work grid and turns the differences
 * into 8-bit mask codes. Both entry points hand a band body to runBands; its threads fill pConf
 * and are joined before writeCodes turns pConf into mask values on the calling thread.
 */
#include "blurest_banded.h"

#include <stdint.h>

#include "blurest_window.h"
#include "vantrel.h"

namespace {

inline int32_t *row32(ImageRec *img, int32_t y) {
  return reinterpret_cast<int32_t *>(img->rowPtrs[y]);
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
  // Q10 grid-to-frame ratios: 480 grid columns over 1920 pixels give 256. A ratio of 0 has to stop
  // here, since the window placement divides by it.
  const int64_t rx = ((int64_t)gw << 10) / pFg->i32Width;
  const int64_t ry = ((int64_t)gh << 10) / pFg->i32Height;
  if (rx <= 0 || ry <= 0 || rx > INT32_MAX || ry > INT32_MAX) return false;
  // The null difference map is valid only because both bodies here pass withDiff as 0.
  return zepRunBlurestBands(hMemMgr, pFg, pBg, pMask, pConf, nullptr, 0, m, (int32_t)rx,
                            (int32_t)ry, body) == KELM_OK;
}

// Mask points (all, or only those of 255) take the codes of their
// confidence values.
void writeCodes(ImageRec *pMask, ImageRec *pConf, bool only255) {
  for (int32_t y = 0; y < pMask->height; ++y) {
    MByte *mask = pMask->rowPtrs[y];
    const int32_t *conf = row32(pConf, y);
    // A difference of 256 gives 255, -256 gives 1 and 65 gives 160. With only255 the value read is
    // always fresh, because a point still at 255 was non-zero and so was compared in this run.
    for (int32_t x = 0; x < pMask->width; ++x)
      if (!only255 || mask[x] == 255) mask[x] = zepConfidenceCode(conf[x]);
  }
}

}  // namespace

extern "C" {

void *MThreadProc_Blurest_touch3(void *arg) {
  zepCompareBlurestBand(static_cast<BlurestBandArg *>(arg), 0, 0);
  return nullptr;
}

// Skipped points keep whatever pConf held before the call.
void *MThreadProc_Blurest_touch0(void *arg) {
  zepCompareBlurestBand(static_cast<BlurestBandArg *>(arg), 1, 0);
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
