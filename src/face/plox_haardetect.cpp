// Stump cascade scan over scales and positions, grouping of the hits, and
// the driver that reduces them to one or two rectangles per target kind.
#include <math.h>
#include <string.h>

#include "face/plox_cascade.h"
#include "face/wqcore/wq_core.h"

namespace {

// Slides a stump cascade over an image at a series of scales and reduces the hits to a few
// rectangles. plox_DetectCascadeObjects owns the storage and calls plox_wqHaarDetectObjects, which
// fills one Run with the integral images and maps and hands it to scanScale for each scale. Full
// passes go through push into r.dets, while near misses of two target kinds go into the
// deepest-stage maps as a fallback. groupDetections then averages the hits. The integrals must
// exist before the first scan, and the result must be read before its storage is released.
inline int32_t nearestOf(double v) { return (int32_t)(v + 0.5); }

// State shared by the scans of one detection call. It starts zeroed, so a null map pointer means
// that the map is not used for this kind. The images and maps belong to the call's arena and are
// not released through this struct.
struct Run {
  MHandle mem;
  int32_t kind;
  wqHidHaarClassifierCascade *c;
  int32_t W, H;
  const uint8_t *mask;
  // The mask has half the image's resolution in each direction, and maskStep counts bytes.
  int32_t maskStep, maskW, maskH;
  wqImage *sumImg, *sqImg;
  const int32_t *sum;
  int32_t sumStep;  // elements
  uint8_t *cand;
  // Grid size at the smallest scale, which is also the size of cand; the grids of larger scales
  // are cut to it.
  int32_t rows0, cols0;
  const int32_t *bar;  // integral of the bar map
  int32_t barStep, barCols, barRows;
  int64_t meanLevel;   // image sum / (W x H)
  int32_t *deep;       // deepest stage per window position (kinds 1, 2)
  int32_t *deepW, *deepH;
  wqSeq *dets;
  bool stop;           // a push failed
  // Counts just the hits stored by push. Fallback entries go into dets directly and leave it at 0.
  int32_t pushed;
};

// Sum over columns c0 to c1 - 1 and rows r0 to r1 - 1, from an integral image with one extra row
// and column. The first operand is widened, so the whole expression is computed in 64 bits. step
// counts elements, not bytes.
inline int64_t box(const int32_t *I, int32_t step, int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
  return (int64_t)I[r1 * step + c1] - I[r1 * step + c0] - I[r0 * step + c1] + I[r0 * step + c0];
}

// Eye band darker than the cheeks below it, nose bridge brighter than the
// two eye columns beside it.
bool eyeBandTest(const Run &r, int32_t x, int32_t y, int32_t R) {
  // For R 40 the upper band covers rows 6 to 15 and the lower one rows 16 to 25, with eye columns
  // 6 to 14 and 23 to 31 and the bridge between them. The mirrored sizes give equal areas, so the
  // sums can be compared without dividing.
  int32_t r0 = y + 3 * R / 20, r1 = y + 8 * R / 20, r2 = y + 2 * (8 * R / 20) - 3 * R / 20;
  int32_t c0 = x + 3 * R / 20, c1 = x + 15 * R / 40, c2 = x + 23 * R / 40;
  int32_t c3 = x + (23 * R / 40 + 15 * R / 40 - 3 * R / 20);
  const int32_t *I = r.sum;
  int32_t st = r.sumStep;
  int64_t ul = box(I, st, c0, r0, c1, r1), ur = box(I, st, c2, r0, c3, r1);
  int64_t ll = box(I, st, c0, r1, c1, r2), lr = box(I, st, c2, r1, c3, r2);
  if ((ul + ur) - (ll + lr) >= 0) return false;
  int64_t sides = box(I, st, c0, r0, c1, r2) + box(I, st, c2, r0, c3, r2);
  int64_t mid = box(I, st, c1, r0, c2, r2);
  // The factors make up for the areas: at R 40 the sides are 18 columns wide together and the
  // middle is 8, a ratio of 9 to 4, so this compares mean levels.
  return 4 * sides < 9 * mid;
}

inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Horizontal bar energy inside the window against the image's mean level.
bool barTest(const Run &r, int32_t x, int32_t y, int32_t R) {
  // Converts pixels to bar cells of 6 rows by 4 columns. The clamp keeps the lookup inside the bar
  // integral for windows near the edge.
  int32_t br0 = clampTo((3 * R / 20 + y - 3) / 6, 0, r.barRows);
  int32_t br1 = clampTo((7 * R / 10 + y - 3) / 6, 0, r.barRows);
  int32_t bc0 = clampTo((3 * R / 20 + x - 2) / 4, 0, r.barCols);
  int32_t bc1 = clampTo((7 * R / 10 + x - 2) / 4, 0, r.barCols);
  int64_t b = box(r.bar, r.barStep, bc0, br0, bc1, br1);
  // For R 40 at x = y = 0 the area is 4 x 5 cells. A mean level of 120 gives e = 24, so b must lie
  // strictly between 3 and 288. In a fully black image e is 0 and the test fails.
  int64_t e = ((int64_t)(br1 - br0) * r.meanLevel * (bc1 - bc0)) / 100;
  return e / 8 < b && b < 12 * e;
}

void recordDeep(Run &r, int32_t x, int32_t y, int32_t stage, int32_t winW, int32_t winH) {
  if (!r.deep) return;
  // Depth is stored negated, so the smallest value is the deepest stage. The map starts at 0,
  // which means that a window rejected at stage 0 leaves no entry.
  int32_t v = stage < 0 ? -1 : -stage;
  int32_t i = y * r.W + x;
  // The strict comparison keeps the window that reached a depth first at this position, and with
  // it that window's size.
  if (v < r.deep[i]) {
    r.deep[i] = v;
    r.deepW[i] = winW;
    r.deepH[i] = winH;
  }
}

void push(Run &r, int64_t score, int32_t x, int32_t y, int32_t w, int32_t h) {
  wqHaarDetection d;
  memset(&d, 0, sizeof(d));
  d.score = score;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  d.neighbors = 0;
  if (!wqSeqPush(r.dets, &d, r.mem)) {
    // The flag ends the scan loops; hits stored so far are kept and still grouped.
    r.stop = true;
    return;
  }
  r.pushed++;
}

void scanScale(Run &r, double s) {
  wqHidHaarClassifierCascade *c = r.c;
  int32_t winW = nearestOf(c->modelWidth * s), winH = nearestOf(c->modelHeight * s);
  double step = s > 2.0 ? s : 2.0;
  // The step is at least two pixels and is held in 1/1024 pixel, so fractional steps do not
  // accumulate rounding errors over a row.
  int32_t S = (int32_t)(step * 1024.0);
  // With H 120, winH 40 and a step of 2 this gives 39 rows; the last starts at y 76 and its window
  // ends at 116, inside the image.
  int32_t rows = ((r.H - winH) * 1024 - S / 2) / S;
  int32_t cols = ((r.W - winW) * 1024 - S / 2) / S;
  if (rows < 1 || cols < 1) return;
  if (rows > r.rows0) rows = r.rows0;
  if (cols > r.cols0) cols = r.cols0;
  // The cascade object is reused for all scales, so it is rescaled before its height is read and
  // before a window is evaluated.
  plox_wqSetCascadeScale(c, r.sumImg, r.sqImg, r.kind == PLOX_KIND_FACE ? 2 : 0, s);
  // Marks left from the previous scale would otherwise send wrong positions into the second pass.
  memset(r.cand, 0, (size_t)r.rows0 * (size_t)r.cols0);
  int32_t stages = c->count;
  // The first pass runs at most two stages everywhere, and the costlier rest runs just at the
  // marked positions.
  int32_t split = stages < 2 ? stages : 2;
  int32_t R = c->realHeight;
  bool masked = r.mask != nullptr;

  for (int32_t k = 1; k <= rows && !r.stop; k++) {
    int32_t y = (512 + (k - 1) * S) >> 10;
    int32_t colStep = 1;
    for (int32_t j = 0; j < cols; j += colStep) {
      int32_t x = (j * S + 512) >> 10;
      uint8_t *flag = r.cand + (k - 1) * r.cols0 + j;
      if (masked) {
        // This is the window's centre in mask coordinates: x 60 with winW 80 gives 30 + 20 = 50,
        // half of image column 100. The bounds are checked before the mask is read.
        int32_t mx = x / 2 + winW / 4, my = y / 2 + winH / 4;
        if (mx >= r.maskW || my >= r.maskH || !r.mask[my * r.maskStep + mx]) continue;
        if (eyeBandTest(r, x, y, R) && barTest(r, x, y, R)) {
          *flag = 1;
          // Neighbouring positions tend to pass together, so the scan jumps two of them after a
          // hit.
          colStep = 3;
        } else {
          colStep = 1;
        }
        continue;
      }
      int32_t got = plox_wqEvalCascadeWindow(c, y * r.sumStep + x, 0, split, 0, nullptr);
      if (got == split) {
        *flag = 1;
        colStep = 1;
        // With two stages or fewer nothing is left for the second pass, so the hit is stored here
        // with score 0, and the return below prevents a second evaluation.
        if (stages <= 2) push(r, 0, x, y, winW, winH);  // the whole cascade passed
      } else {
        recordDeep(r, x, y, got, winW, winH);
        colStep = 1;
      }
      if (r.stop) break;
    }
  }
  if (stages <= 2) return;
  for (int32_t k = 1; k <= rows && !r.stop; k++) {
    int32_t y = (512 + (k - 1) * S) >> 10;
    for (int32_t j = 0; j < cols && !r.stop; j++) {
      if (!r.cand[(k - 1) * r.cols0 + j]) continue;
      // Must use the same formula as the first pass, or the marks would refer to other windows.
      int32_t x = (j * S + 512) >> 10;
      int64_t score = 0;
      int32_t got = plox_wqEvalCascadeWindow(c, y * r.sumStep + x, split, stages, masked, &score);
      if (got == stages) {
        push(r, score, x, y, winW, winH);
      } else {
        recordDeep(r, x, y, got, winW, winH);
      }
    }
  }
}

struct ClassAcc {
  int64_t score;
  int64_t x, y, w, h;
  int32_t n;
};

// Mean rounded to nearest for sums that are not negative: sum 11 over 4 gives 26 / 8 = 3. n must
// not be 0.
inline int32_t meanOf(int64_t sum, int32_t n) { return (int32_t)((n + 2 * sum) / (2 * (int64_t)n)); }

// Groups the raw detections into `out` (kind 0) or into merged results.
void groupDetections(Run &r, wqSeq *groups, wqSeq *out, wqMemStorage *work) {
  wqSeq *labels = nullptr;
  // The labels run parallel to r.dets: label i is the class of detection i.
  int32_t classes = wqPartitionSeq(r.mem, r.dets, work, &labels, plox_wqIsEqualRects, nullptr, 0);
  if (classes <= 0 || !labels) return;
  ClassAcc *acc = (ClassAcc *)wqAlloc((uint32_t)(sizeof(ClassAcc) * (size_t)classes), r.mem);
  if (!acc) return;
  memset(acc, 0, sizeof(ClassAcc) * (size_t)classes);
  for (int32_t i = 0; i < r.dets->total; i++) {
    const wqHaarDetection *d = (const wqHaarDetection *)wqGetSeqElem(r.dets, i, nullptr);
    const int32_t *lab = (const int32_t *)wqGetSeqElem(labels, i, nullptr);
    if (!d || !lab || *lab < 0 || *lab >= classes) continue;
    ClassAcc &a = acc[*lab];
    a.score += d->score;
    a.x += d->x;
    a.y += d->y;
    a.w += d->width;
    a.h += d->height;
    a.n++;
  }
  // With more than two classes, single hits are treated as noise: sizes 3, 1, 1 keep just the
  // first class. If all classes are single, as in 1, 1, 1, the limit drops back to 1 so that the
  // result is not emptied.
  int32_t minN = classes > 2 ? 2 : 1;
  bool any = false;
  for (int32_t i = 0; i < classes; i++) any = any || acc[i].n >= minN;
  if (!any) minN = 1;
  wqSeq *dst = r.kind == PLOX_KIND_FACE ? out : groups;
  for (int32_t i = 0; i < classes; i++) {
    const ClassAcc &a = acc[i];
    if (a.n < minN || a.n == 0) continue;
    wqHaarDetection g;
    memset(&g, 0, sizeof(g));
    // Scores are summed while the rectangle is averaged, so with positive scores a class with more
    // hits ranks higher in the face selection.
    g.score = a.score;
    g.x = meanOf(a.x, a.n);
    g.y = meanOf(a.y, a.n);
    g.width = meanOf(a.w, a.n);
    g.height = meanOf(a.h, a.n);
    g.neighbors = a.n;
    if (!wqSeqPush(dst, &g, r.mem)) break;
  }
  void *pa = acc;
  wqFree(&pa, r.mem);
  if (r.kind == PLOX_KIND_FACE) return;

  // Merge groups whose centres lie close together.
  int32_t ng = groups->total;
  if (ng <= 0) return;
  // One block holds both flag arrays, and freeing taken releases inSet as well.
  uint8_t *taken = (uint8_t *)wqAlloc((uint32_t)ng * 2u, r.mem);
  if (!taken) return;
  uint8_t *inSet = taken + ng;
  memset(taken, 0, (size_t)ng * 2);
  int32_t left = ng;
  // Each round opens a set with the first group not yet taken, so left shrinks every time and the
  // loop ends. Groups are visited once per round; one passed over before a nearer member joined
  // starts or joins a later set.
  while (left > 0) {
    memset(inSet, 0, (size_t)ng);
    int32_t members = 0;
    for (int32_t i = 0; i < ng; i++) {
      if (taken[i]) continue;
      const wqHaarDetection *g = (const wqHaarDetection *)wqGetSeqElem(groups, i, nullptr);
      bool join = members == 0;
      for (int32_t m = 0; m < ng && !join; m++) {
        if (!inSet[m]) continue;
        const wqHaarDetection *o = (const wqHaarDetection *)wqGetSeqElem(groups, m, nullptr);
        double dx = (double)(g->x + g->width / 2) - (o->x + o->width / 2);
        double dy = (double)(g->y + g->height / 2) - (o->y + o->height / 2);
        int32_t dist = (int32_t)sqrt(dx * dx + dy * dy);
        // The limit is two fifths of the mean width. For widths 40 and 50 it is 45 * 2 / 5 = 18,
        // so centres 17 pixels apart join and 18 do not.
        join = dist < (((g->width + o->width) / 2) * 2) / 5;
      }
      if (join) {
        inSet[i] = 1;
        taken[i] = 1;
        members++;
        left--;
      }
    }
    if (members == 0) break;
    int64_t sx = 0, sy = 0, sw = 0, sh = 0, sn = 0;
    int64_t best = INT64_MAX;
    for (int32_t i = 0; i < ng; i++) {
      if (!inSet[i]) continue;
      const wqHaarDetection *g = (const wqHaarDetection *)wqGetSeqElem(groups, i, nullptr);
      // Weighting by the hit count makes large groups dominate: x 10 with 3 hits and x 20 with 1
      // hit give 50 / 4 = 12. The merged score is the lowest of the set.
      sx += (int64_t)g->x * g->neighbors;
      sy += (int64_t)g->y * g->neighbors;
      sw += (int64_t)g->width * g->neighbors;
      sh += (int64_t)g->height * g->neighbors;
      sn += g->neighbors;
      if (g->score < best) best = g->score;
    }
    if (sn <= 0) sn = 1;
    wqHaarDetection m;
    memset(&m, 0, sizeof(m));
    m.score = best;
    m.x = (int32_t)(sx / sn);
    m.y = (int32_t)(sy / sn);
    m.width = (int32_t)(sw / sn);
    m.height = (int32_t)(sh / sn);
    m.neighbors = (int32_t)sn;
    if (!wqSeqPush(out, &m, r.mem)) break;
  }
  void *pt = taken;
  wqFree(&pt, r.mem);
}

}  // namespace

extern "C" {

// Returns null for bad arguments or an image too small for the smallest window, and an empty
// sequence when the arena cannot be made or the callback cancels. The sequence lives in the
// caller's storage. confirmed becomes 1 just when a window passed the scan in full.
wqSeq *plox_wqHaarDetectObjects(MHandle memHandle, const void *image, const void *mask,
                                wqHidHaarClassifierCascade *cascade, wqMemStorage *storage,
                                double scaleFactor, int32_t kind, int32_t *confirmed,
                                PloxProgressCallback callback, void *user, int32_t progressEnd) {
  if (confirmed) *confirmed = 0;
  if (!image || !cascade || cascade->tag != PLOX_HID_CASCADE_TAG || !storage) return nullptr;
  // A factor of 1 or less would keep the scale loops from ending; the negated form also refuses
  // NaN.
  if (kind < 0 || kind > 3 || !(scaleFactor > 1.0)) return nullptr;
  // The face kind replaces its first two stages by tests on a skin mask.
  if (kind == PLOX_KIND_FACE && !mask) return nullptr;
  wqMat ih;
  const wqMat *img = wqGetMat(image, &ih, nullptr);
  if (!img || (img->type & 31) != WQ_8U) return nullptr;
  Run r;
  memset(&r, 0, sizeof(r));
  r.mem = memHandle;
  r.kind = kind;
  r.c = cascade;
  r.W = img->cols;
  r.H = img->rows;
  wqMat mh;
  if (mask) {
    const wqMat *mv = wqGetMat(mask, &mh, nullptr);
    if (!mv || (mv->type & 31) != WQ_8U) return nullptr;
    r.mask = mv->data;
    r.maskStep = mv->rows > 1 ? mv->step : mv->cols;
    r.maskW = mv->cols;
    r.maskH = mv->rows;
  }
  const int32_t mw = cascade->modelWidth, mhh = cascade->modelHeight;
  // Smallest scale for each kind. It fixes the largest grid and with it the size of the candidate
  // map.
  double s0 = kind == PLOX_KIND_FACE ? 2.0 : (kind == PLOX_KIND_WIDE ? 1.5 : 1.0);
  r.rows0 = (int32_t)(((r.H - nearestOf(mhh * s0)) - 2) * 0.5 + 0.5);
  r.cols0 = (int32_t)(((r.W - nearestOf(mw * s0)) - 2) * 0.5 + 0.5);
  if (r.rows0 < 1 || r.cols0 < 1) return nullptr;

  // Temporary sequences go into a child storage, so they can be dropped while the result stays in
  // the parent.
  wqMemStorage *work = wqCreateChildMemStorage(storage, memHandle);
  if (!work) return nullptr;
  wqSeq *result = wqCreateSeq(0, (int32_t)sizeof(wqSeq), (int32_t)sizeof(wqHaarDetection), storage, memHandle);
  if (!result) {
    wqReleaseMemStorage(&work, memHandle);
    return nullptr;
  }
  r.dets = wqCreateSeq(0, (int32_t)sizeof(wqSeq), (int32_t)sizeof(wqHaarDetection), work, memHandle);
  wqSeq *groups = wqCreateSeq(0, (int32_t)sizeof(wqSeq), (int32_t)sizeof(wqHaarDetection), work, memHandle);

  // One arena for the integral images, the candidate map and the other maps.
  int32_t barCols = (r.W - 8) / 4 + 1, barRows = (r.H - 12) / 6 + 1;
  bool wantBar = kind == PLOX_KIND_FACE && barCols > 0 && barRows > 0;
  bool wantDeep = kind == PLOX_KIND_WIDE || kind == PLOX_KIND_NOSE;
  uint64_t sumBytes = 64 + (uint64_t)(r.H + 1) * (uint64_t)(r.W + 1) * 4;
  uint64_t need = 2 * sumBytes + (uint64_t)r.rows0 * r.cols0 + 64;
  if (wantBar) need += (uint64_t)barCols * barRows + 16 + (uint64_t)(barCols + 1) * (barRows + 1) * 4 + 16;
  if (wantDeep) need += (uint64_t)r.W * r.H * 12 + 32;
  wqMemManager *arena = nullptr;
  // The size is added up in 64 bits and refused from 1 GiB upwards, before the cast to int32_t
  // could cut it.
  if (r.dets && groups && need < 0x40000000u) arena = KOBALDINE_wqCreateMemManager((int32_t)need, memHandle);
  if (!arena) {
    wqReleaseMemStorage(&work, memHandle);
    return result;
  }
  r.sumImg = wqCreateImage(r.W + 1, r.H + 1, WQ_DEPTH_32S, 1, arena);
  r.sqImg = wqCreateImage(r.W + 1, r.H + 1, WQ_DEPTH_32S, 1, arena);
  r.cand = (uint8_t *)KOBALDINE_wqAllocMem((uint32_t)(r.rows0 * r.cols0), arena);
  uint8_t *barMap = nullptr;
  int32_t *barInt = nullptr;
  if (wantBar) {
    barMap = (uint8_t *)KOBALDINE_wqAllocMem((uint32_t)(barCols * barRows), arena);
    barInt = (int32_t *)KOBALDINE_wqAllocMem((uint32_t)((barCols + 1) * (barRows + 1) * 4), arena);
  }
  if (wantDeep) {
    r.deep = (int32_t *)KOBALDINE_wqAllocMem((uint32_t)(r.W * r.H * 4), arena);
    r.deepW = (int32_t *)KOBALDINE_wqAllocMem((uint32_t)(r.W * r.H * 4), arena);
    r.deepH = (int32_t *)KOBALDINE_wqAllocMem((uint32_t)(r.W * r.H * 4), arena);
  }
  bool ok = r.sumImg && r.sqImg && r.cand && (!wantBar || (barMap && barInt)) &&
            (!wantDeep || (r.deep && r.deepW && r.deepH));
  if (ok) {
    wqIntegral(image, r.sumImg, r.sqImg);
    r.sum = (const int32_t *)r.sumImg->data;
    // The image step is in bytes, while box and the window offsets count elements.
    r.sumStep = r.sumImg->step / 4;
    if (wantDeep) {
      memset(r.deep, 0, (size_t)r.W * r.H * 4);
    }
    if (wantBar) {
      memset(barMap, 0, (size_t)barCols * barRows);
      for (int32_t y = 6; y + 6 < r.H; y += 6) {
        for (int32_t x = 0; x + 8 < r.W; x += 4) {
          // Compares a 9 x 13 block with its 5 middle rows. On a flat area of level g, v is 9 * g
          // * (13 - 15), which is negative, so the cell stays 0. Middle rows of 50 between rows of
          // 200 give 9900, stored as 9900 >> 6 = 154.
          int64_t outer = box(r.sum, r.sumStep, x, y - 6, x + 9, y + 7);
          int64_t inner = box(r.sum, r.sumStep, x, y - 2, x + 9, y + 3);
          int64_t v = outer - 3 * inner;
          if (v > 0) {
            int64_t cell = v >> 6;
            barMap[((y - 6) / 6) * barCols + x / 4] = (uint8_t)(cell > 255 ? 255 : cell);
          }
        }
      }
      // Integrating the bar map lets barTest sum the cells of a window with four reads.
      iwqIntegralImage_8u32s_C1R(barMap, barCols, barInt, (barCols + 1) * 4, nullptr, 0, barCols, barRows);
      r.bar = barInt;
      r.barStep = barCols + 1;
      r.barCols = barCols;
      r.barRows = barRows;
      r.meanLevel = box(r.sum, r.sumStep, 0, 0, r.W, r.H) / ((int64_t)r.W * r.H);
    }

    int32_t minSide = r.W < r.H ? r.W : r.H;
    double maxScale = (double)(minSide - 1) / mw;
    int32_t saved = cascade->count;
    if (kind == PLOX_KIND_FACE) {
      // Climbs past the largest usable scale, steps back once and then scans from large to small.
      // With a factor of 1.25 and maxScale 5, n is 5 and the scan starts near 4.88.
      double s = 2.0;
      int32_t n = 0;
      while (s < maxScale) {
        s *= scaleFactor;
        n++;
      }
      s /= scaleFactor;
      int32_t counted = 0;
      bool reported = false, cancelled = false;
      // The tolerance absorbs rounding from the repeated multiplying and dividing, so that scale 2
      // itself is still scanned.
      for (; s >= 2.0 - 1e-9 && !r.stop && !cancelled; s /= scaleFactor) {
        counted++;
        // Progress is reported once, after about two thirds of the scales have been reached; with
        // n 5 that is before the third scan. A nonzero answer cancels.
        if (!reported && counted >= (2 * n) / 3) {
          reported = true;
          if (callback && callback(progressEnd / 4, 0, user) != 0) cancelled = true;
          if (cancelled) break;
        }
        scanScale(r, s);
      }
      if (cancelled) {
        cascade->count = saved;
        KOBALDINE_wqDestroyMemManager(&arena);
        wqReleaseMemStorage(&work, memHandle);
        return result;
      }
      // A second scan with finer steps runs only if the first found nothing.
      if (r.pushed == 0 && !r.stop) {
        double s2 = 2.0;
        while (s2 < maxScale) s2 *= 1.1;
        for (s2 /= 1.1; s2 >= 2.0 && !r.stop; s2 *= 0.909) scanScale(r, s2);
      }
    } else {
      for (double s = s0; s <= maxScale && !r.stop; s *= scaleFactor) scanScale(r, s);
      if (kind == PLOX_KIND_WIDE && r.pushed == 0) {
        for (double s = 1.5; s <= maxScale && !r.stop; s *= 1.1) scanScale(r, s);
      }
    }
    cascade->count = saved;

    // Tested before the fallback adds its entries, so confirmed tells real passes from near
    // misses.
    if (r.pushed > 0) {
      if (confirmed) *confirmed = 1;
    } else if (r.deep) {
      int32_t m = 0;
      for (int32_t i = 0; i < r.W * r.H; i++) m = r.deep[i] < m ? r.deep[i] : m;
      // A minimum of 0 means that no stage depth was recorded, and the result stays empty.
      // Otherwise all positions that reached the deepest stage become detections.
      if (m < 0) {
        for (int32_t y = 0; y < r.H && !r.stop; y++) {
          for (int32_t x = 0; x < r.W && !r.stop; x++) {
            int32_t i = y * r.W + x;
            if (r.deep[i] == m) {
              wqHaarDetection d;
              memset(&d, 0, sizeof(d));
              d.x = x;
              d.y = y;
              d.width = r.deepW[i];
              d.height = r.deepH[i];
              if (!wqSeqPush(r.dets, &d, memHandle)) r.stop = true;
            }
          }
        }
      }
    }
    if (r.dets->total > 0) groupDetections(r, groups, result, work);
  }
  KOBALDINE_wqDestroyMemManager(&arena);
  wqReleaseMemStorage(&work, memHandle);
  return result;
}

// Faces return 1 or 0. Other kinds return the number of rectangles, negated when they come from
// the near-miss fallback. rects needs room for 4 values for a face and 8 otherwise, and is left
// unwritten on 0.
int32_t plox_DetectCascadeObjects(MHandle memHandle, const void *image, const void *mask,
                                  wqHidHaarClassifierCascade *cascade, int32_t *rects, int32_t kind,
                                  PloxProgressCallback callback, void *user, int32_t progressEnd) {
  if (!cascade || !rects) return 0;
  wqMemStorage *storage = wqCreateMemStorage(0, memHandle);
  if (!storage) return 0;
  wqClearMemStorage(storage, memHandle);
  int32_t confirmed = 0;
  wqSeq *seq = plox_wqHaarDetectObjects(memHandle, image, mask, cascade, storage,
                                        plox_CascadeScaleFactor(kind), kind, &confirmed, callback,
                                        user, progressEnd);
  int32_t result = 0;
  if (seq && seq->total > 0) {
    if (kind == PLOX_KIND_FACE) {
      const wqHaarDetection *best = nullptr;
      for (int32_t i = 0; i < seq->total; i++) {
        const wqHaarDetection *d = (const wqHaarDetection *)wqGetSeqElem(seq, i, nullptr);
        if (d && (!best || d->score > best->score)) best = d;
      }
      if (best) {
        rects[0] = best->x;
        rects[1] = best->y;
        rects[2] = best->x + best->width;
        rects[3] = best->y + best->height;
        result = 1;
      }
    } else {
      const wqHaarDetection *top[2] = {nullptr, nullptr};
      for (int32_t i = 0; i < seq->total; i++) {
        const wqHaarDetection *d = (const wqHaarDetection *)wqGetSeqElem(seq, i, nullptr);
        if (!d) continue;
        // Keeps the two groups with the most hits; on a tie the earlier one stays ahead.
        if (!top[0] || d->neighbors > top[0]->neighbors) {
          top[1] = top[0];
          top[0] = d;
        } else if (!top[1] || d->neighbors > top[1]->neighbors) {
          top[1] = d;
        }
      }
      int32_t n = 0;
      for (int32_t k = 0; k < 2; k++) {
        if (!top[k]) continue;
        rects[4 * n + 0] = top[k]->x;
        rects[4 * n + 1] = top[k]->y;
        rects[4 * n + 2] = top[k]->x + top[k]->width;
        rects[4 * n + 3] = top[k]->y + top[k]->height;
        n++;
      }
      result = confirmed ? n : -n;
    }
  }
  // The detections point into this storage, so their values are copied to rects before it is
  // released.
  wqReleaseMemStorage(&storage, memHandle);
  return result;
}

}  // extern "C"
