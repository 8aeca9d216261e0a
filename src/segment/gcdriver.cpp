// Whole-image cut drivers: samples, two fitted models, one graph over the
// whole image, the cut and, for the trimap drivers, the largest region.
#include "segment/gcdriver.h"

#include <string.h>

#include "segment/gcenergy.h"
#include "segment/gmm.h"
#include "segment/gmmsample.h"
#include "segment/graph.h"
#include "segment/regionfilter.h"

namespace {

// A foreground and a background model that are destroyed on every path.
struct ModelPair {
  GmmRgbModel fg, bg;
  int32_t res;
  // Both structs are zeroed before either create call, because the destructor hands both to
  // GmmRgb_Destroy even when the first create fails and the second never runs. res keeps the first
  // non-zero result.
  ModelPair(MHandle hMem, int32_t kf, int32_t kb) {
    memset(&fg, 0, sizeof fg);
    memset(&bg, 0, sizeof bg);
    res = GmmRgb_Create(hMem, &fg, kf);
    if (res == 0) res = GmmRgb_Create(hMem, &bg, kb);
  }
  ~ModelPair() {
    GmmRgb_Destroy(&fg);
    GmmRgb_Destroy(&bg);
  }
  // A copy would hand the same models to GmmRgb_Destroy twice.
  ModelPair(const ModelPair &) = delete;
  ModelPair &operator=(const ModelPair &) = delete;

  // Fits both models and drops their samples.
  int32_t fit() {
    // The background is fitted only when the foreground fit succeeds, but the samples of both are
    // released either way, so a model cannot be refitted without collecting again.
    int32_t r = GmmRgb_KMeans2(&fg);
    if (r == 0) r = GmmRgb_KMeans2(&bg);
    GmmRgb_ReleaseData(&fg);
    GmmRgb_ReleaseData(&bg);
    return r;
  }
};

// A graph of w x h nodes with 8 w h + 1 arcs, released on every path.
struct WholeGraph {
  GiGraph g;
  int32_t res;
  WholeGraph(MHandle hMem, int32_t w, int32_t h) {
    memset(&g, 0, sizeof g);
    // The counts are formed in 64 bits because the graph takes 32-bit ones. A 16384 x 16384 image
    // has 268435456 nodes and would need 2147483649 arcs, so it ends with result 4 before anything
    // is allocated; the zeroed graph still reaches gi_uninit_graphinfo.
    const int64_t nodes = (int64_t)w * h, arcs = 8 * nodes + 1;
    if (nodes < 1 || arcs >= INT32_MAX) {
      res = 4;
      return;
    }
    gi_init_graphinfo(&g, hMem, (int32_t)nodes, (int32_t)arcs);
    res = gi_init_graphNodeAndArc(&g, (int32_t)arcs);
  }
  ~WholeGraph() { gi_uninit_graphinfo(&g); }
  WholeGraph(const WholeGraph &) = delete;
  WholeGraph &operator=(const WholeGraph &) = delete;
};

bool workSize(const ZepParam *p) {
  return p && p->lScaleWidth >= 2 && p->lScaleHeight >= 1 && p->pu8ColorBuf;
}

// Collect, fit, cut: the steps every driver shares. collect(models) fills
// the samples, cut(models, graph) cuts.
template <class Collect, class Cut>
int32_t runCut(MHandle hMem, int32_t w, int32_t h, int32_t kf, int32_t kb, Collect collect, Cut cut) {
  // Declared before the graph, so the models outlive it and are destroyed last on each return path
  // below.
  ModelPair m(hMem, kf, kb);
  if (m.res) return m.res;
  int32_t r = collect(m.fg, m.bg);
  if (r) return r;
  r = m.fit();
  if (r) return r;
  // Built only after fit() has dropped the samples, so sample storage and the arc array are not
  // held at the same time.
  WholeGraph g(hMem, w, h);
  if (g.res) return g.res;
  return cut(m.fg, m.bg, g.g);
}

}  // namespace

extern "C" {

int32_t zepDepthcut(MHandle hMem, const ImageRec *diffMap, const ImageRec *bgr, ImageRec *outMask) {
  if (!diffMap || !bgr || !outMask) return 2;
  const int32_t w = diffMap->width, h = diffMap->height;
  // Both inputs and the output must match exactly in size, since one w and h drive the sampling,
  // the graph and the cut.
  if (w < 2 || h < 1 || bgr->width != w || bgr->height != h || outMask->width != w ||
      outMask->height != h || outMask->depth != 8 || outMask->nChannels != 1)
    return 2;
  return runCut(
      hMem, w, h, 5, 5,
      [&](GmmRgbModel &fg, GmmRgbModel &bg) { return zepInitGMMFromDepth(diffMap, bgr, &fg, &bg, 128); },
      [&](GmmRgbModel &fg, GmmRgbModel &bg, GiGraph &g) {
        const MRECT rc{0, 0, w, h};
        return zepGraphcutDepth(&g, &rc, &fg, &bg, diffMap, bgr, outMask, 1, 128, 60);
      });
}

int32_t zepGraphcutGlobalWithTwoMask(MHandle hMem, const ZepParam *psfParam,
                                     const ImageRec *trimap) {
  // The cut is handed segmask while the region step takes pu8MaskBuf, so both are required before
  // any work starts.
  if (!workSize(psfParam) || !trimap || !psfParam->segmask || !psfParam->pu8MaskBuf) return 2;
  const int32_t w = psfParam->lScaleWidth, h = psfParam->lScaleHeight;
  const int32_t r = runCut(
      hMem, w, h, 8, 5,
      [&](GmmRgbModel &fg, GmmRgbModel &bg) { return zepInitGMMTrimap3(psfParam, trimap, &fg, &bg); },
      [&](GmmRgbModel &fg, GmmRgbModel &bg, GiGraph &g) {
        const MRECT rc{0, 0, w, h};
        return zepGraphCutGlobalCore(psfParam, psfParam->segmask, &g, &rc, &fg, &bg);
      });
  if (r) return r;
  return zepGetMaxRegion(hMem, psfParam->pu8MaskBuf, w, h, psfParam->lGrayPitch);
}

// The trimap is input and working buffer at once: samples are read from it first, then it goes to
// the cut, and its pixels end in the region step.
int32_t zepGraphcutGlobal(MHandle hMem, const ZepParam *psfParam, ImageRec *trimap) {
  if (!workSize(psfParam) || !trimap || !trimap->imageData) return 2;
  const int32_t w = psfParam->lScaleWidth, h = psfParam->lScaleHeight;
  // The trimap may be larger than the work size, but its row step must equal lGrayPitch: the
  // sampler receives a bare pixel pointer and the region step walks the rows with that pitch.
  if (trimap->width < w || trimap->height < h || trimap->widthStep != psfParam->lGrayPitch)
    return 2;
  const int32_t r = runCut(
      hMem, w, h, 5, 5,
      [&](GmmRgbModel &fg, GmmRgbModel &bg) {
        return zepInitGMMTrimap(psfParam, trimap->imageData, &fg, &bg);
      },
      [&](GmmRgbModel &fg, GmmRgbModel &bg, GiGraph &g) {
        const MRECT rc{0, 0, w, h};
        return zepGraphCutGlobalCore(psfParam, trimap, &g, &rc, &fg, &bg);
      });
  // A failed cut returns here, so the region step never runs on its mask.
  if (r) return r;
  return zepGetMaxRegion(hMem, trimap->imageData, w, h, psfParam->lGrayPitch);
}

int32_t zepGraphcutGlobal2(MHandle hMem, const ZepParam *psfParam) {
  if (!workSize(psfParam) || !psfParam->segmask) return 2;
  const int32_t w = psfParam->lScaleWidth, h = psfParam->lScaleHeight;
  // The cut's result is returned directly; unlike the two drivers above, no largest-region step
  // follows.
  return runCut(
      hMem, w, h, 5, 5,
      [&](GmmRgbModel &fg, GmmRgbModel &bg) { return zepInitGMMTrimap2(psfParam, &fg, &bg); },
      [&](GmmRgbModel &fg, GmmRgbModel &bg, GiGraph &g) {
        const MRECT rc{0, 0, w, h};
        return zepGraphCutGlobalCore(psfParam, psfParam->segmask, &g, &rc, &fg, &bg);
      });
}

}  // extern "C"
