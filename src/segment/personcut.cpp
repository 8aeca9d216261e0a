// Person cut processing: four-model cut of a graded person trimap and its
// region repair.
#include "segment/personcut.h"

#include <string.h>

#include "image/imgops.h"
#include "segment/gcenergy.h"
#include "segment/graph.h"
#include "segment/gmm.h"
#include "segment/gmmsample.h"
#include "segment/regionfilter.h"
#include "vantrel.h"

namespace {

// Head and body model pairs, destroyed on every path.
struct PersonModels {
  // The destructor below destroys all four models whether or not they were created, so the
  // constructor first gives each of them a defined, zeroed state.
  GmmRgbModel headFg, headBg, bodyFg, bodyBg;
  // The first failing creation result, or KELM_OK. The chain stops at the first failure, so
  // callers check this before they fit or use a model.
  MRESULT made;
  PersonModels(MHandle h, int32_t bodyFgComponents) {
    memset(&headFg, 0, sizeof headFg);
    memset(&headBg, 0, sizeof headBg);
    memset(&bodyFg, 0, sizeof bodyFg);
    memset(&bodyBg, 0, sizeof bodyBg);
    made = GmmRgb_Create(h, &headFg, 5);
    if (made == KELM_OK) made = GmmRgb_Create(h, &headBg, 5);
    if (made == KELM_OK) made = GmmRgb_Create(h, &bodyFg, bodyFgComponents);
    if (made == KELM_OK) made = GmmRgb_Create(h, &bodyBg, 5);
  }
  ~PersonModels() {
    GmmRgb_Destroy(&headFg);
    GmmRgb_Destroy(&headBg);
    GmmRgb_Destroy(&bodyFg);
    GmmRgb_Destroy(&bodyBg);
  }
};

// Collects colour samples for one foreground/background pair, then clusters each model on its own
// samples. It reads the graded codes, so it has to run before the callers turn 115 and 235 into
// 255. The samples are dropped on failure too; the models stay with the caller.
MRESULT fit_pair(const ZepParam *p, const uint8_t *trimap, GmmRgbModel *fg, GmmRgbModel *bg,
                 int32_t head) {
  MRESULT res = zepInitGMM(p, trimap, fg, bg, 0, head);
  if (res == KELM_OK) res = GmmRgb_KMeans2(fg);
  if (res == KELM_OK) res = GmmRgb_KMeans2(bg);
  GmmRgb_ReleaseData(fg);
  GmmRgb_ReleaseData(bg);
  return res;
}

// Rows are addressed by pitch with three colour bytes per pixel, so a width of 100 needs a colour
// pitch of at least 300. The minimum width of 2 also keeps the first and last column distinct for
// the border cases of the global cut.
bool workImage(const ZepParam *p) {
  return p && p->pu8ColorBuf && p->pu8MaskBuf && p->lScaleWidth >= 2 && p->lScaleHeight >= 1 &&
         p->lColorPitch >= 3 * p->lScaleWidth && p->lGrayPitch >= p->lScaleWidth;
}

}  // namespace

extern "C" {

MRESULT zepProcessHeadBodySmall(MHandle h, ZepParam *p, ImageRec *trimap, const MRECT *rect) {
  if (!p || !trimap || !trimap->imageData || !p->pu8ColorBuf || !rect)
    return KELM_ERR_INVALID_PARAM;
  const int32_t W = p->lScaleWidth, H = p->lScaleHeight, pitch = p->lGrayPitch;
  // The region steps below walk the codes with the record's grey pitch, so the image must share
  // that stride and not only the size.
  if (trimap->width != W || trimap->height != H || trimap->widthStep != pitch ||
      trimap->depth != 8)
    return KELM_ERR_INVALID_PARAM;
  if (rect->left < 0 || rect->top < 0 || rect->right > W || rect->bottom > H ||
      rect->right - rect->left < 2 || rect->top >= rect->bottom)
    return KELM_ERR_INVALID_PARAM;
  uint8_t *codes = trimap->imageData;

  PersonModels m(h, p->lFaceNum >= 2 ? 8 : 5);
  MRESULT res = m.made;
  if (res == KELM_OK) res = fit_pair(p, codes, &m.headFg, &m.headBg, 1);
  if (res == KELM_OK) res = fit_pair(p, codes, &m.bodyFg, &m.bodyBg, 0);
  if (res != KELM_OK) return res;

  for (int32_t i = 0; i < trimap->imageSize; ++i)
    if (codes[i] == 115 || codes[i] == 235) codes[i] = 255;

  // Taken after the promotion to 255 and before the cut rewrites the trimap: this copy is the only
  // record of which pixels were sure foreground.
  ImageRec *sure = cloneimg(h, trimap);
  if (!sure) return KELM_ERR_NO_MEMORY;
  for (int32_t i = 0; i < sure->imageSize; ++i)
    if (sure->imageData[i] != 255) sure->imageData[i] = 0;

  const int32_t w = rect->right - rect->left, hh = rect->bottom - rect->top;
  GiGraph g;
  memset(&g, 0, sizeof g);
  // Starts with room for no arcs; the counting step that follows works out how many the rectangle
  // needs.
  gi_init_graphinfo(&g, h, w * hh, 0);
  res = zepGraphCutCountArcs(p, codes, &g, rect);
  if (res == KELM_OK) {
    res = zepGraphCut(p, trimap, &g, rect, &m.headFg, &m.headBg, &m.bodyFg, &m.bodyBg,
                      p->bBlurCond, p->fastedge_rotated ? 1 : 0);
  } else if (res == KELM_ERR_NO_MEMORY) {
    // Reached only when the counting step ran out of memory; the same code from the full cut
    // itself is returned without a second try. The node count covers every second pixel both ways:
    // w 5 and hh 3 give 4 * 6 / 4 = 6, which is 3 columns by 2 rows.
    gi_reset_graph(&g, (hh + 1) * (w + 1) / 4, 0);
    res = zepGraphCutHalfCountArcs(p, &g, rect, codes);
    if (res == KELM_OK)
      res = zepGraphCutHalf(p, &g, rect, codes, &m.headFg, &m.headBg, &m.bodyFg, &m.bodyBg);
  }
  gi_uninit_graphinfo(&g);

  ImageRec *repair = nullptr;
  if (res == KELM_OK && p->lFaceNum == 1) {
    // Regions touching the sure foreground stay 255 in the copy, the other
    // cut regions 128; the trimap keeps its largest region and its holes
    // are filled; the maximum brings the touching regions back.
    repair = cloneimg(h, trimap);
    if (!repair) res = KELM_ERR_NO_MEMORY;
    if (res == KELM_OK) res = zepItersectRegionLabeling(h, repair->imageData, W, H, pitch, sure);
    if (res == KELM_OK) res = zepGetMaxRegion(h, codes, W, H, pitch);
    if (res == KELM_OK) res = zepSmallHoleRepair(h, codes, W, H, pitch);
    // A region that touches sure foreground is 255 here even if the trimap lost it. One that does
    // not touch and is not the largest combines 128 with 0 and stays 128; the largest combines
    // with 255 and ends as 255.
    if (res == KELM_OK) img_or(repair, trimap, trimap);
  } else if (res == KELM_OK) {
    repair = createimg(h, W, H, 8, 1);
    if (!repair) res = KELM_ERR_NO_MEMORY;
    // The result test keeps a failed allocation from being painted, and the second bound keeps the
    // index inside rcFace. Scaled corners are truncated: 201 at scale 0.25 becomes 50.
    for (int32_t i = 0; res == KELM_OK && i < p->lFaceNum && i < KELM_MAX_FACES; ++i) {
      const MRECT &f = p->rcFace[i];
      img_fill_rect(repair, (int32_t)(f.left * p->fScale), (int32_t)(f.top * p->fScale),
                    (int32_t)(f.right * p->fScale), (int32_t)(f.bottom * p->fScale));
    }
    if (res == KELM_OK) res = zepItersectRegionLabeling(h, codes, W, H, pitch, repair);
    if (res == KELM_OK) res = zepSmallHoleRepair(h, codes, W, H, pitch);
  }
  if (repair) release_img(h, &repair);
  release_img(h, &sure);
  return res;
}

MRESULT zepGrabcutRefineGlobal(MHandle h, ZepParam *p) {
  if (!workImage(p)) return KELM_ERR_INVALID_PARAM;
  const int32_t W = p->lScaleWidth, H = p->lScaleHeight, pitch = p->lGrayPitch;
  // Each pixel links to at most four earlier neighbours and each link takes two arcs, hence 8 per
  // pixel. The 64-bit product lets the limit be tested before narrowing: 16384 x 16384 pixels give
  // 2147483649 and are refused.
  const int64_t nodes = (int64_t)W * H, arcs = 8 * nodes + 1;
  if (arcs >= INT32_MAX) return KELM_ERR_NO_MEMORY;
  uint8_t *mask = p->pu8MaskBuf;

  GmmRgbModel fg, bg;
  memset(&fg, 0, sizeof fg);
  memset(&bg, 0, sizeof bg);
  MRESULT res = GmmRgb_Create(h, &fg, 5);
  if (res == KELM_OK) res = GmmRgb_Create(h, &bg, 5);
  if (res == KELM_OK) res = zepInitGMMGlobal(p, &fg, &bg);
  if (res == KELM_OK) res = GmmRgb_KMeans2(&fg);
  if (res == KELM_OK) res = GmmRgb_KMeans2(&bg);
  GmmRgb_ReleaseData(&fg);
  GmmRgb_ReleaseData(&bg);

  GiGraph g;
  // The graph is released below even when model fitting failed and it was never initialised, so it
  // must be zeroed first.
  memset(&g, 0, sizeof g);
  if (res == KELM_OK) {
    gi_init_graphinfo(&g, h, (int32_t)nodes, (int32_t)arcs);
    res = gi_init_graphNodeAndArc(&g, (int32_t)arcs);
  }
  if (res == KELM_OK) {
    // Every pixel is free: terminals from the two models, arcs towards the
    // numbered neighbours with the table weight plus 5, border arcs doubled.
    static const int32_t dx[4] = {-1, -1, 0, 1}, dy[4] = {0, -1, -1, -1};
    // Same order as dx and dy: left, above left, above, above right. The four weights are handed
    // to the edge calls in this order as well.
    const uint8_t *const tables[4] = {ZepGCLeftTbl, ZepGCAbvLeftTbl, ZepGCAboveTbl,
                                      ZepGCAbvRightTbl};
    const uint8_t *colours = p->pu8ColorBuf;
    const int32_t cp = p->lColorPitch;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const int32_t node = y * W + x;
        const uint8_t *c = colours + (intptr_t)y * cp + 3 * x;
        // The background model's value goes first and the foreground's second. This order belongs
        // with the read-back below, where segment 0 becomes 255.
        gi_set_tweights_idx(&g, node, GmmRgb_GetEu(&bg, c), GmmRgb_GetEu(&fg, c));
        int32_t wgt[4];
        for (int k = 0; k < 4; ++k) {
          const int32_t nx = x + dx[k], ny = y + dy[k];
          wgt[k] = 0;
          // No test against H is needed because dy is never positive. Neighbours outside the image
          // keep weight 0.
          if (nx >= 0 && nx < W && ny >= 0)
            wgt[k] =
                (5 + tables[k][zepMaxChannelDiff(c, colours + (intptr_t)ny * cp + 3 * nx)]) & 255;
        }
        auto border = [&](int k) {
          if (wgt[k]) gi_add_edge_idx(&g, node, node + dy[k] * W + dx[k], wgt[k], wgt[k]);
        };
        // Border pixels add only the links that exist: the first row has just the left one, the
        // first column lacks both left ones, the last column lacks above right. Linking only to
        // earlier pixels adds each pair once.
        if (y == 0) {
          if (x > 0) border(0);
        } else if (x == 0) {
          border(2);
          border(3);
        } else if (x == W - 1) {
          border(0);
          border(1);
          border(2);
        } else {
          gi_add_edge_idx4(&g, node, W, wgt[0], wgt[1], wgt[2], wgt[3]);
        }
      }
    res = gi_mf(&g, nullptr);
  }
  if (res == KELM_OK)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        mask[(intptr_t)y * pitch + x] = gi_what_segment_idx(&g, y * W + x) == 0 ? 255 : 0;
  gi_uninit_graphinfo(&g);
  GmmRgb_Destroy(&fg);
  GmmRgb_Destroy(&bg);
  if (res == KELM_OK) res = zepGetMaxRegion(h, mask, W, H, pitch);
  if (res == KELM_OK) res = zepSmallHoleRepair(h, mask, W, H, pitch);
  return res;
}

MRESULT zepProcessHeadBodyLarge(MHandle h, ZepParam *p, const MRECT *rect) {
  if (!workImage(p) || !rect) return KELM_ERR_INVALID_PARAM;
  const int32_t W = p->lScaleWidth, H = p->lScaleHeight, pitch = p->lGrayPitch;
  // The grid shifted by one column must still be three pixels wide.
  if (rect->left < 0 || rect->top < 0 || rect->right > W || rect->bottom > H ||
      rect->right - rect->left < 4 || rect->bottom - rect->top < 2)
    return KELM_ERR_INVALID_PARAM;
  uint8_t *mask = p->pu8MaskBuf;

  PersonModels m(h, 5);
  MRESULT res = m.made;
  if (res == KELM_OK) res = fit_pair(p, mask, &m.headFg, &m.headBg, 1);
  if (res == KELM_OK) res = fit_pair(p, mask, &m.bodyFg, &m.bodyBg, 0);
  if (res != KELM_OK) return res;

  // One vote cell per 2 x 2 pixels, with rows padded to a multiple of four: W 101 gives 51 cells
  // and a pitch of 52.
  const int32_t voteRows = (H + 1) / 2, votePitch = (((W + 1) / 2) + 3) & ~3;
  uint8_t *votes = static_cast<uint8_t *>(MMemAlloc(h, voteRows * votePitch));
  // Each phase cuts its own copy of the codes; only its node sides count.
  uint8_t *codes = votes ? static_cast<uint8_t *>(MMemAlloc(h, pitch * H)) : nullptr;
  if (!codes) {
    if (votes) MMemFree(h, votes);
    return KELM_ERR_NO_MEMORY;
  }
  MMemSet(votes, 0, voteRows * votePitch);
  for (int32_t i = 0; i < pitch * H; ++i)
    if (mask[i] == 115 || mask[i] == 235) mask[i] = 255;

  const int32_t w = rect->right - rect->left, hh = rect->bottom - rect->top;
  const int32_t nodes = (hh + 1) * (w + 1) / 4;
  GiGraph g;
  memset(&g, 0, sizeof g);
  gi_init_graphinfo(&g, h, nodes, 0);
  MRESULT phaseRes = KELM_OK;
  for (int32_t phase = 0; phase < 4; ++phase) {
    // Bit 0 of the phase shifts the grid right and bit 1 shifts it down, while the right and
    // bottom edges stay put. A shifted grid can therefore have fewer columns or rows, but never
    // more nodes than were reserved.
    const MRECT grid = {rect->left + (phase & 1), rect->top + (phase >> 1), rect->right,
                        rect->bottom};
    gi_reset_graph(&g, nodes, 0);
    MMemCpy(codes, mask, pitch * H);
    phaseRes = zepGraphCutHalfCountArcs(p, &g, &grid, codes);
    if (phaseRes == KELM_OK)
      phaseRes = zepGraphCutHalf(p, &g, &grid, codes, &m.headFg, &m.headBg, &m.bodyFg, &m.bodyBg);
    if (phaseRes != KELM_OK) {
      // The first failure is kept for the caller, while phaseRes moves on with each phase and ends
      // up describing the last one.
      if (res == KELM_OK) res = phaseRes;
      continue;
    }
    // Nodes are numbered by this phase's own column count. With w 5 the unshifted grid has 3
    // columns and the shifted one 2.
    const int32_t gw = (grid.right - grid.left - 1) / 2 + 1;
    const int32_t gh = (grid.bottom - grid.top - 1) / 2 + 1;
    for (int32_t j = 0; j < gh; ++j) {
      // The offset comes from the unshifted rectangle, so all phases vote into the same cells.
      // With left 10, column 3 is cell 8, whether the phase sampled pixel 16 or 17. Four votes
      // make 200, which still fits a byte.
      uint8_t *v = votes + (intptr_t)(rect->top / 2 + j) * votePitch + rect->left / 2;
      for (int32_t i = 0; i < gw; ++i)
        if (gi_what_segment_idx(&g, j * gw + i) == 0) v[i] += 50;
    }
  }
  gi_uninit_graphinfo(&g);

  if (phaseRes == KELM_OK) {
    // Written back as the half-resolution cut does: a sampled free pixel
    // from its vote, the pixel right of it alike, each sampled row into the
    // row below.
    const int32_t gw = (w - 1) / 2 + 1, gh = (hh - 1) / 2 + 1;
    for (int32_t j = 0; j < gh; ++j) {
      const int32_t y = rect->top + 2 * j;
      uint8_t *row = mask + (intptr_t)y * pitch;
      const uint8_t *v = votes + (intptr_t)(rect->top / 2 + j) * votePitch + rect->left / 2;
      for (int32_t i = 0; i < gw; ++i) {
        const int32_t x = rect->left + 2 * i;
        // Codes 0 and 255 are fixed and ignore the votes. For a free pixel, one phase (50) gives 0
        // and two (100) give 255.
        if (row[x] != 0 && row[x] != 255) row[x] = v[i] >= 100 ? 255 : 0;
        if (i < gw - 1) row[x + 1] = row[x];
      }
      // With an odd height the last sampled row is the rectangle's last, and the test keeps the
      // copy from writing below it.
      if (y + 1 < rect->bottom)
        memcpy(row + pitch + rect->left, row + rect->left, (size_t)w);
    }
  }
  MMemFree(h, codes);
  MMemFree(h, votes);
  return res;
}

}  // extern "C"
