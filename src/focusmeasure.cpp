/*
 * Measures small sampled windows (mean, variance, strongest gradients), edits 8- and 32-bit maps,
 * and compares the sharpness of two frames over a mask. The functions keep no state between calls,
 * and scratch memory is released before they return. The longest path is blur_estimation: its
 * first pass stores a clamped sharpness difference per mask point and tracks the range, and its
 * second pass needs that finished range to turn the points into codes.
 */
#include "focusmeasure.h"

#include <stdlib.h>
#include <string.h>

#include "depth.h"
#include "vantrel.h"

namespace {
inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
constexpr int32_t kShapeValues = 64;
constexpr int32_t kTop = 12;
}  // namespace

extern "C" {

MLong zepCalcMean(const MByte *p, MLong w, MLong h, MLong pitch, MLong step) {
  const int64_t n = (int64_t)w * h;
  if (!p || n <= 0) return 0;
  int64_t sum = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) sum += p[(intptr_t)y * pitch + (intptr_t)x * step];
  // Adding n / 2 rounds halves up: samples 1 and 2 give (3 + 1) / 2 = 2.
  return (MLong)((sum + n / 2) / n);
}

MLong zepCalcVar(const MByte *p, MLong w, MLong h, MLong pitch, MLong step,
                 MLong mean) {
  const int64_t n = (int64_t)w * h;
  if (!p || n <= 0) return 0;
  int64_t sum = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      // Deviations are taken from the mean passed in, which is not recomputed here, so the result
      // is a true variance only when that mean belongs to the same window.
      const int64_t d = (int64_t)p[(intptr_t)y * pitch + (intptr_t)x * step] - mean;
      sum += d * d;
    }
  return (MLong)((sum + n / 2) / n);
}

MLong sharpness16_I_variance(const MByte *p, MLong unused, MLong step,
                             MLong w, MLong h, MLong pitch) {
  (void)unused;
  const int64_t n = (int64_t)w * h;
  if (!p || n <= 0) return 0;
  int64_t sum = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) sum += p[(intptr_t)y * pitch + (intptr_t)x * step];
  // Both divisions truncate, so results differ from zepCalcMean and zepCalcVar: samples 1 and 2
  // give m = 1 and v = 1, hence 0, where the rounding pair gives mean 2 and variance 1.
  const int64_t m = sum / n;
  int64_t v = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const int64_t d = p[(intptr_t)y * pitch + (intptr_t)x * step] - m;
      v += d * d;
    }
  return (MLong)(v / n);
}

MLong zepMaxShapeness(const MByte *p, MLong w, MLong h, MLong pitch) {
  if (!p || w < 2 || h < 2) return 0;
  // Each value needs a right and a lower neighbour, so the last row and column are only read as
  // neighbours. A 9 x 9 window gives exactly 64 values and still fits the sorted array; 9 x 10
  // gives 72 and goes to the histogram.
  const int64_t count = (int64_t)(w - 1) * (h - 1);
  if (count <= kShapeValues) {
    int32_t v[kShapeValues];
    int32_t n = 0;
    for (MLong y = 0; y + 1 < h; ++y)
      for (MLong x = 0; x + 1 < w; ++x) {
        const MByte *q = p + (intptr_t)y * pitch + x;
        v[n++] = absDiff(q[1], q[0]) + absDiff(q[pitch], q[0]);
      }
    // The sum below takes the first entries, so the comparison function has to order the largest
    // values first.
    qsort(v, (size_t)n, sizeof(int32_t), sharpness_int_compare);
    MLong sum = 0;
    for (int32_t k = 0; k < kTop && k < n; ++k) sum += v[k];
    return sum;
  }
  // Larger windows: the same sum of the largest values from a histogram.
  uint32_t hist[511];
  memset(hist, 0, sizeof(hist));
  for (MLong y = 0; y + 1 < h; ++y)
    for (MLong x = 0; x + 1 < w; ++x) {
      const MByte *q = p + (intptr_t)y * pitch + x;
      // Two absolute differences of bytes add up to at most 255 + 255 = 510, which is why 511 bins
      // cover every index.
      ++hist[absDiff(q[1], q[0]) + absDiff(q[pitch], q[0])];
    }
  MLong sum = 0;
  uint32_t left = kTop;
  for (int32_t b = 510; b >= 0 && left; --b) {
    // The last bin used may be taken in part: with 5 values of 510 and 10 of 300, it takes 5 and
    // then 7, giving 2550 + 2100 = 4650.
    const uint32_t take = hist[b] < left ? hist[b] : left;
    sum += (MLong)take * b;
    left -= take;
  }
  return sum;
}

// The maps a and out may be larger than b; pixels of out beyond b's size keep their values.
void intersc255(const ImageRec *a, const ImageRec *b, ImageRec *out) {
  if (!a || !b || !out || a->depth != 8 || b->depth != 8 || out->depth != 8 ||
      a->width < b->width || a->height < b->height || out->width < b->width ||
      out->height < b->height)
    return;
  for (int32_t y = 0; y < b->height; ++y) {
    const uint8_t *pa = a->rowPtrs[y], *pb = b->rowPtrs[y];
    uint8_t *po = out->rowPtrs[y];
    for (int32_t x = 0; x < b->width; ++x)
      po[x] = (pa[x] == 255 || pb[x] == 255) ? 255 : 0;
  }
}

void intimg_truncate(ImageRec *img, MLong low, MLong high) {
  if (!img || img->depth != 32) return;
  for (int32_t y = 0; y < img->height; ++y) {
    int32_t *r = (int32_t *)img->rowPtrs[y];
    for (int32_t x = 0; x < img->width; ++x) {
      // The two tests run in sequence, not as alternatives, so high wins if low exceeds high: with
      // low 10 and high 5, a 7 becomes 10 and then 5.
      if (r[x] <= low) r[x] = low;
      if (r[x] >= high) r[x] = high;
    }
  }
}

void depth_adjustment(ImageRec *img, MLong percent) {
  if (!img || img->depth != 8) return;
  int32_t m = 0;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x)
      if (img->rowPtrs[y][x] > m) m = img->rowPtrs[y][x];
  // The threshold truncates: 50 percent gives 12750 / 100 = 127. Above 100 percent it exceeds 255
  // and no pixel changes.
  const int32_t t = (int32_t)(percent * 255 / 100);
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x)
      if (img->rowPtrs[y][x] >= t) img->rowPtrs[y][x] = (uint8_t)m;
}

// The two maps must not share pixels: writing in place would feed already raised values into the
// neighbouring maxima.
MRESULT zepMaxFilter(const ImageRec *src, ImageRec *dst) {
  if (!src || !dst || src->width < 3 || src->height < 3 ||
      dst->width != src->width || dst->height != src->height || src->depth != 8 ||
      dst->depth != 8)
    return 0;
  for (int32_t y = 1; y + 1 < src->height; ++y)
    for (int32_t x = 1; x + 1 < src->width; ++x) {
      uint8_t m = 0;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) {
          const uint8_t v = src->rowPtrs[y + j][x + i];
          if (v > m) m = v;
        }
      dst->rowPtrs[y][x] = m;
    }
  return 0;
}

MRESULT test_belief(MHandle hMemMgr, const int32_t *labels, MLong stride,
                    MLong unused, MLong count, const ImageRec *belief,
                    MLong threshold, MLong minCount) {
  (void)unused;
  if (!labels || !belief || belief->depth != 32 || stride < belief->width) return 2;
  if (count <= 0) return 0;
  int32_t *n = (int32_t *)MMemAlloc(hMemMgr, (MLong)(sizeof(int32_t) * (size_t)count));
  if (!n) return 4;
  memset(n, 0, sizeof(int32_t) * (size_t)count);
  for (int32_t y = 0; y < belief->height; ++y) {
    const int32_t *b = (const int32_t *)belief->rowPtrs[y];
    const int32_t *l = labels + (intptr_t)y * stride;
    // The label is range-checked before it indexes the counters, so negative labels can mark
    // points that belong to no region.
    for (int32_t x = 0; x < belief->width; ++x)
      if (b[x] > threshold && l[x] >= 0 && l[x] < count) ++n[l[x]];
  }
  MRESULT res = 0;
  for (MLong k = 0; k < count; ++k)
    if (n[k] < minCount) {
      // One short label decides the result; leaving by break rather than return keeps the release
      // of the counters on this path too.
      res = -1;
      break;
    }
  MMemFree(hMemMgr, n);
  return res;
}

MLong sgn(MLong v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

MRESULT zepFocusSequenceAnalysis(void) { return 0; }

}  // extern "C"

namespace {
// Keeps the later conversion to int32_t within range, as converting an unrepresentable float is
// undefined. NaN fails both comparisons and is rejected as well.
bool plausible(float v) { return v > -1.0e6f && v < 1.0e6f; }
}  // namespace

extern "C" void blur_estimation(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                                const TORQOFFSCREEN *pBg, ImageRec *pMask,
                                const float *m) {
  if (!pFg || !pBg || !pMask || !m || pMask->depth != 8 || !pFg->ppu8Plane[0] ||
      !pBg->ppu8Plane[0] || pFg->i32Width <= 0 || pFg->i32Height <= 0)
    return;
  const int32_t gw = pMask->width, gh = pMask->height;
  if (gw <= 0 || gh <= 0) return;
  // Grid-to-frame scale in 10-bit fixed point: 80 grid columns over 640 pixels give 128. A grid
  // far smaller than the frame would give 0, and both values are used as divisors.
  const int32_t rx = (gw << 10) / pFg->i32Width, ry = (gh << 10) / pFg->i32Height;
  if (rx <= 0 || ry <= 0) return;
  uint32_t *hist = (uint32_t *)MMemAlloc(hMemMgr, 4356);
  if (!hist) return;
  ImageRec *tmp = createimg(hMemMgr, gw, gh, 32, 1);
  if (!tmp) {
    MMemFree(hMemMgr, hist);
    return;
  }
  const int32_t half = 16, side = 33, step = 2;
  const int32_t pf = pFg->pi32Pitch[0], pb = pBg->pi32Pitch[0];
  int32_t lo = 0, hi = 0;
  for (int32_t y = 0; y < gh; ++y) {
    uint8_t *mask = pMask->rowPtrs[y];
    int32_t *d = (int32_t *)tmp->rowPtrs[y];
    // Maps the grid point to the centre of its cell in the frame: at scale 128, y = 0 gives 512 /
    // 128 = 4 and y = 1 gives 12.
    const int32_t fy = ((2 * y + 1) * 512) / ry;
    for (int32_t x = 0; x < gw; ++x) {
      if (!mask[x]) continue;
      const int32_t fx = ((2 * x + 1) * 512) / rx;
      // The matrix works in grid coordinates; its result is then scaled to background pixels with
      // the same half-cell offset as fx and fy.
      const float vx = ((m[0] * (float)x + m[1] * (float)y + m[2]) * 1024.0f + 512.0f) / (float)rx;
      const float vy = ((m[3] * (float)x + m[4] * (float)y + m[5]) * 1024.0f + 512.0f) / (float)ry;
      bool in = fy - half >= 0 && fy + half < pFg->i32Height && fx - half >= 0 &&
                fx + half < pFg->i32Width && plausible(vx) && plausible(vy);
      int32_t bx = 0, by = 0;
      if (in) {
        bx = (int32_t)vx;
        by = (int32_t)vy;
        in = bx - half >= 0 && bx + half < pBg->i32Width && by - half >= 0 &&
             by + half < pBg->i32Height;
      }
      if (!in) {
        // Clearing the point keeps the second pass from reading its entry in tmp, which is not
        // written here.
        mask[x] = 0;
        continue;
      }
      const int32_t sF = (int32_t)sharpness(pFg->ppu8Plane[0] + (intptr_t)(fy - half) * pf +
                                                (intptr_t)(fx - half) * step,
                                            hist, step, side, side, pf);
      const int32_t sB = (int32_t)sharpness(pBg->ppu8Plane[0] + (intptr_t)(by - half) * pb +
                                                (intptr_t)(bx - half) * step,
                                            hist, step, side, side, pb);
      int32_t v = sB - sF;
      v = v < -256 ? -256 : (v > 256 ? 256 : v);
      d[x] = v;
      // Every measured non-zero point widens the range, including those whose mask value is not
      // 255 and which the second pass leaves unchanged.
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  for (int32_t y = 0; y < gh; ++y) {
    uint8_t *mask = pMask->rowPtrs[y];
    const int32_t *d = (const int32_t *)tmp->rowPtrs[y];
    for (int32_t x = 0; x < gw; ++x) {
      if (mask[x] != 255) continue;
      const int32_t v = d[x];
      // An empty range (every stored value equal) has no scale: code 0.
      if ((v >= -64 && v <= 64) || hi == lo) {
        mask[x] = 0;
      } else {
        // Codes run from 1 to 255, leaving 0 for points without a clear difference. With lo = -100
        // and hi = 156, v = 100 gives 50800 / 256 = 198, plus 1 = 199.
        mask[x] = (uint8_t)(((v - lo) * 254) / (hi - lo) + 1);
      }
    }
  }
  release_img(hMemMgr, &tmp);
  MMemFree(hMemMgr, hist);
}
