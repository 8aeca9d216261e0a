// Stump Haar cascades: loading of the packed models, scale preparation and
// the fixed-point evaluation of one window.
#include "face/plox_cascade.h"

#include <string.h>

#include "face/wqcore/wq_core.h"

namespace {

inline uint32_t rdU32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline int32_t rdI32(const uint8_t *p) { return (int32_t)rdU32(p); }
inline int64_t rdI64(const uint8_t *p) {
  return (int64_t)((uint64_t)rdU32(p) | ((uint64_t)rdU32(p + 4) << 32));
}

// Bytes of one packed classifier whose rectangle count byte is `n`.
inline int32_t rectBytes(int32_t n) { return n == 1 ? 1 : 5 * n; }
constexpr int32_t kClassifierHead = 8 + 8 + 1 + 1 + 4 + 1 + 1;

// Places records one after the other inside a block, each on the alignment
// of its type; with a null base it only measures.
struct Placer {
  uint8_t *base;
  size_t size;
  size_t used;
  bool failed;
  void *take(size_t bytes, size_t align) {
    size_t at = (used + align - 1) / align * align;
    if (at + bytes > size) {
      failed = true;
      return nullptr;
    }
    used = at + bytes;
    return base ? base + at : nullptr;
  }
  template <typename T>
  T *take(size_t n) {
    return (T *)take(sizeof(T) * n, alignof(T));
  }
};

// Lays the cascade out in `pl` (measuring when pl.base is null) and fills it
// from the model when it is not. Returns false when a placement fails.
bool layOut(Placer &pl, const uint8_t *model, int32_t stageCount,
            wqHidHaarClassifierCascade *c) {
  wqHidHaarClassifierCascade *hdr = pl.take<wqHidHaarClassifierCascade>(1);
  wqHidHaarStage *stages = pl.take<wqHidHaarStage>((size_t)stageCount);
  if (pl.failed) return false;
  if (c) {
    (void)hdr;
    c->stages = stages;
  }
  const uint8_t *p = model + 7;
  for (int32_t s = 0; s < stageCount; s++) {
    int32_t count = rdI32(p);
    int64_t thr = rdI64(p + 4);
    p += 12;
    wqHidHaarClassifier *cls = pl.take<wqHidHaarClassifier>((size_t)count);
    if (pl.failed) return false;
    if (c) {
      stages[s].threshold = thr;
      stages[s].count = count;
      stages[s].classifiers = cls;
      stages[s].twoRects = 1;
    }
    for (int32_t k = 0; k < count; k++) {
      int64_t *leaves = pl.take<int64_t>(2);
      int32_t *left = pl.take<int32_t>(1);
      int32_t *right = pl.take<int32_t>(1);
      int32_t *thresholds = pl.take<int32_t>(1);
      wqHidHaarFeature *feat = pl.take<wqHidHaarFeature>(1);
      wqHidHaarPreparedFeature *prep = pl.take<wqHidHaarPreparedFeature>(1);
      if (pl.failed) return false;
      int32_t nr = p[kClassifierHead - 1];
      if (c) {
        wqHidHaarClassifier &cl = cls[k];
        cl.count = 1;
        cl.feature = feat;
        cl.prepared = prep;
        cl.leaves = leaves;
        cl.thresholds = thresholds;
        cl.left = left;
        cl.right = right;
        leaves[0] = rdI64(p);
        leaves[1] = rdI64(p + 8);
        *left = (int8_t)p[16];
        *right = (int8_t)p[17];
        *thresholds = rdI32(p + 18);
        feat->tilted = p[22];
        const uint8_t *r = p + kClassifierHead;
        if (nr == 1) {
          feat->rect[0].x = r[0];
        } else {
          for (int32_t j = 0; j < nr; j++) {
            feat->rect[j].weight = (int8_t)r[5 * j];
            feat->rect[j].x = r[5 * j + 1];
            feat->rect[j].y = r[5 * j + 2];
            feat->rect[j].width = r[5 * j + 3];
            feat->rect[j].height = r[5 * j + 4];
          }
        }
        if (nr != 2) stages[s].twoRects = 0;
      }
      p += kClassifierHead + rectBytes(nr);
    }
  }
  return true;
}

// Walks the model once: the number of classifiers, or -1 for a record this
// format cannot hold (a negative count, more than three rectangles).
int64_t countClassifiers(const uint8_t *model, int32_t stageCount) {
  const uint8_t *p = model + 7;
  int64_t total = 0;
  for (int32_t s = 0; s < stageCount; s++) {
    int32_t count = rdI32(p);
    if (count < 0) return -1;
    p += 12;
    for (int32_t k = 0; k < count; k++) {
      int32_t nr = p[kClassifierHead - 1];
      if (nr > 3) return -1;
      p += kClassifierHead + rectBytes(nr);
    }
    total += count;
  }
  return total;
}

inline int32_t nearestOf(double v) { return (int32_t)(v + 0.5); }

}  // namespace

extern "C" {

wqHidHaarClassifierCascade *plox_LoadHidCascade(MHandle memHandle, const PloxPackedCascade *model) {
  if (!model) return nullptr;
  const uint8_t *m = (const uint8_t *)model;
  uint32_t memSize = rdU32(m);
  int32_t stageCount = m[4];
  int64_t classifiers = countClassifiers(m, stageCount);
  if (classifiers < 0) return nullptr;
  // The format's own budget is memSize + 50,000 bytes for the records of the
  // 32-bit target; a model whose records exceed it is refused on every
  // build. The block itself is sized from this build's records, so that
  // 64-bit pointers fit too.
  uint64_t budget = (uint64_t)memSize + PLOX_CASCADE_SLACK;
  uint64_t layout32 = 156 + 20 * (uint64_t)stageCount + 144 * (uint64_t)classifiers;
  if (layout32 > budget) return nullptr;
  Placer measure = {nullptr, (size_t)-1, 0, false};
  layOut(measure, m, stageCount, nullptr);
  uint64_t bytes = measure.used > budget ? measure.used : budget;
  bytes = (bytes + 3) & ~(uint64_t)3;
  if (bytes > 0x40000000u) return nullptr;
  uint8_t *block = (uint8_t *)wqAlloc((size_t)bytes, memHandle);
  if (!block) return nullptr;
  memset(block, 0, (size_t)bytes);
  wqHidHaarClassifierCascade *c = (wqHidHaarClassifierCascade *)block;
  Placer pl = {block, (size_t)bytes, 0, false};
  if (!layOut(pl, m, stageCount, c)) {
    void *v = block;
    wqFree(&v, memHandle);
    return nullptr;
  }
  c->tag = PLOX_HID_CASCADE_TAG;
  c->count = stageCount;
  c->isStump = 1;
  c->hasTilted = 0;
  c->modelWidth = c->realWidth = m[5];
  c->modelHeight = c->realHeight = m[6];
  c->scale = 1.0;
  return c;
}

void plox_wqReleaseHidHaarClassifierCascade(wqHidHaarClassifierCascade **cascade, MHandle memHandle) {
  if (!cascade || !*cascade || (*cascade)->tag != PLOX_HID_CASCADE_TAG) return;
  void *v = *cascade;
  *cascade = nullptr;
  wqFree(&v, memHandle);
}

void plox_wqSetCascadeScale(wqHidHaarClassifierCascade *c, const void *sum, const void *sqsum,
                            int32_t firstStage, double scale) {
  if (!c || !sum || !sqsum || !(scale > 0.0)) return;
  wqMat sh, qh;
  const wqMat *sv = wqGetMat(sum, &sh, nullptr);
  const wqMat *qv = wqGetMat(sqsum, &qh, nullptr);
  if (!sv || !qv) return;
  c->sum = *sv;
  c->tiltedSum = *sv;
  c->sqsum = *qv;
  c->scale = scale;
  c->realWidth = nearestOf(c->modelWidth * scale);
  c->realHeight = nearestOf(c->modelHeight * scale);

  int32_t e = nearestOf(scale);
  int32_t ew = nearestOf((c->modelWidth - 2) * scale);
  int32_t eh = nearestOf((c->modelHeight - 2) * scale);
  int64_t area = (int64_t)ew * eh;
  c->windowArea = area;
  int32_t sstep = c->sum.step / (int32_t)sizeof(int32_t);
  int32_t qstep = c->sqsum.step / (int32_t)sizeof(int32_t);
  int32_t *s0 = (int32_t *)c->sum.data;
  int32_t *q0 = (int32_t *)c->sqsum.data;
  c->tl = s0 + e * sstep + e;
  c->tr = s0 + e * sstep + e + ew;
  c->bl = s0 + (e + eh) * sstep + e;
  c->br = s0 + (e + eh) * sstep + e + ew;
  c->qtl = q0 + e * qstep + e;
  c->qtr = q0 + e * qstep + e + ew;
  c->qbl = q0 + (e + eh) * qstep + e;
  c->qbr = q0 + (e + eh) * qstep + e + ew;
  if (area <= 0) return;

  // Weights in Q20 of the window area: W2 about 2^21 / A, W3 about 3 x 2^20 / A.
  uint64_t inv = (uint64_t)((1.0 / (double)area) * 4611686018427387904.0);
  int32_t w2 = (int32_t)((((2 * inv) >> 32) + 512) >> 10);
  int32_t w3 = (int32_t)((((3 * inv) >> 32) + 512) >> 10);
  int32_t S = (int32_t)(scale * 1024.0);
  for (int32_t st = firstStage < 0 ? 0 : firstStage; st < c->count; st++) {
    wqHidHaarStage &stage = c->stages[st];
    for (int32_t k = 0; k < stage.count; k++) {
      const wqHidHaarFeature *f = stage.classifiers[k].feature;
      wqHidHaarPreparedFeature *pf = stage.classifiers[k].prepared;
      int32_t nr = f->rect[2].width == 0 ? 2 : 3;
      int64_t a0 = 0, acc = 0;
      for (int32_t j = 0; j < nr; j++) {
        int32_t x = (f->rect[j].x * S + 512) >> 10;
        int32_t y = (f->rect[j].y * S + 512) >> 10;
        int32_t w = (f->rect[j].width * S + 512) >> 10;
        int32_t h = (f->rect[j].height * S + 512) >> 10;
        pf->rect[j].tl = s0 + y * sstep + x;
        pf->rect[j].tr = s0 + y * sstep + x + w;
        pf->rect[j].bl = s0 + (y + h) * sstep + x;
        pf->rect[j].br = s0 + (y + h) * sstep + x + w;
        if (j == 0) {
          a0 = (int64_t)w * h;
        } else {
          pf->rect[j].weight = f->rect[j].weight == 2 ? w2 : w3;
          acc += (int64_t)w * h * pf->rect[j].weight;
        }
      }
      // A rectangle 0 of no area (a degenerate record) carries no weight
      // instead of dividing by zero.
      pf->rect[0].weight = a0 > 0 ? (int32_t)(((a0 >> 1) - acc) / a0) : 0;
      if (nr == 2) {
        memset(&pf->rect[2], 0, sizeof(pf->rect[2]));
      }
    }
  }
}

uint32_t plox_wqSqrt64(uint64_t value) {
  // Two bits per step; the remainder is kept in 64 bits so the root is exact
  // for every 64-bit value.
  uint64_t rem = 0, root = 0;
  for (int i = 0; i < 32; i++) {
    root <<= 1;
    rem = (rem << 2) | (value >> 62);
    value <<= 2;
    uint64_t trial = (root << 1) + 1;
    if (rem >= trial) {
      rem -= trial;
      root += 1;
    }
  }
  return (uint32_t)root;
}

int32_t plox_wqIsEqualRects(const void *pa, const void *pb, void *userData) {
  (void)userData;
  const wqHaarDetection *a = (const wqHaarDetection *)pa;
  const wqHaarDetection *b = (const wqHaarDetection *)pb;
  int32_t d = (int32_t)(a->width * 0.2 + 0.5);
  return b->x <= a->x + d && b->x >= a->x - d && b->y <= a->y + d && b->y >= a->y - d &&
         b->width <= (int32_t)(a->width * 1.2 + 0.5) && a->width <= (int32_t)(b->width * 1.2 + 0.5);
}

int32_t plox_wqEvalCascadeWindow(const wqHidHaarClassifierCascade *c, int32_t i, int32_t firstStage,
                                 int32_t lastStage, int lenient, int64_t *score) {
  const int64_t eps = 109951163;  // 1e-4 in Q40
  if (score) *score = 0;
  // Window sums in unsigned 32-bit arithmetic: the integrals wrap on large
  // images, their differences over one window do not.
  uint32_t s = (uint32_t)c->tl[i] - (uint32_t)c->tr[i] - (uint32_t)c->bl[i] + (uint32_t)c->br[i];
  uint32_t q = (uint32_t)c->qtl[i] - (uint32_t)c->qtr[i] - (uint32_t)c->qbl[i] + (uint32_t)c->qbr[i];
  int64_t area = c->windowArea;
  int64_t var = (int64_t)q * area - (int64_t)s * (int64_t)s;
  if (var < 0) var = 0;
  int64_t root;
  if (var < ((int64_t)1 << 47)) {
    int64_t v = var << 16;
    if (v < 10000) return -1;
    root = plox_wqSqrt64((uint64_t)v);
  } else {
    // Windows of a few hundred pixels: var x 2^16 would leave 64 bits, so
    // the root is taken before the shift.
    root = (int64_t)plox_wqSqrt64((uint64_t)var) << 8;
  }
  int64_t nf = (root << 12) / area;
  int64_t best = INT64_MAX;
  for (int32_t t = firstStage; t < lastStage; t++) {
    const wqHidHaarStage &stage = c->stages[t];
    int64_t sum = 0;
    for (int32_t k = 0; k < stage.count; k++) {
      const wqHidHaarClassifier &cl = stage.classifiers[k];
      const wqHidHaarPreparedFeature *pf = cl.prepared;
      int64_t f = (int64_t)(int32_t)((uint32_t)pf->rect[0].tl[i] - (uint32_t)pf->rect[0].tr[i] -
                                     (uint32_t)pf->rect[0].bl[i] + (uint32_t)pf->rect[0].br[i]) *
                      pf->rect[0].weight +
                  (int64_t)(int32_t)((uint32_t)pf->rect[1].tl[i] - (uint32_t)pf->rect[1].tr[i] -
                                     (uint32_t)pf->rect[1].bl[i] + (uint32_t)pf->rect[1].br[i]) *
                      pf->rect[1].weight;
      if (!stage.twoRects && pf->rect[2].tl) {
        f += (int64_t)(int32_t)((uint32_t)pf->rect[2].tl[i] - (uint32_t)pf->rect[2].tr[i] -
                                (uint32_t)pf->rect[2].bl[i] + (uint32_t)pf->rect[2].br[i]) *
             pf->rect[2].weight;
      }
      int32_t t32 = (int32_t)((nf * cl.thresholds[0]) >> 31);
      sum += (int32_t)f < t32 ? cl.leaves[0] : cl.leaves[1];
    }
    if (lenient) {
      int64_t margin = sum - stage.threshold;
      if (margin < -eps) return t;
      if (margin < best) best = margin;
    } else if (sum < stage.threshold + eps) {
      return t;
    }
  }
  if (score && lenient && best != INT64_MAX) *score = best;
  return lastStage;
}

double plox_CascadeScaleFactor(int32_t kind) {
  if (kind == 1) return 1.5;
  if (kind >= 2 && kind <= 4) return 1.3;
  return 1.2;
}

}  // extern "C"
