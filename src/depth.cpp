#include "depth.h"

#include <limits.h>
#include <string.h>

#include "vantrel.h"

#include "blurest_window.h"
#include "depth_simd.h"
#include "simd/cpu.h"

namespace {

// Number of largest window values that make up the sharpness.
constexpr uint32_t kTopValues = 12;
// Largest window value: two absolute differences of 8-bit samples.
constexpr int32_t kMaxValue = 510;
constexpr int32_t kBands = 4;

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Sum of the kTopValues largest counted values, walking down from `top`
// (no bin above it holds a count). Fewer counted values: the sum of all.
template <typename Count>
uint32_t topSum(const Count *hist, int32_t top) {
  uint32_t left = kTopValues;
  uint32_t sum = 0;
  for (int32_t b = top; b >= 0 && left != 0; --b) {
    uint32_t c = hist[b];
    uint32_t take = c < left ? c : left;
    sum += take * (uint32_t)b;
    left -= take;
  }
  return sum;
}

// Reference measure: any width, height and sample step.
template <typename Count>
uint32_t sharpGeneral(const MByte *src, Count *hist, int32_t step, int32_t w,
                      int32_t h, int32_t pitch) {
  memset(hist, 0, 512 * sizeof(Count));
  for (int32_t y = 1; y < h; ++y) {
    const MByte *up = src + (intptr_t)(y - 1) * pitch;
    const MByte *cur = src + (intptr_t)y * pitch;
    for (int32_t x = 1; x < w; ++x) {
      const int32_t a = up[(intptr_t)(x - 1) * step];
      const int32_t v = absDiff(cur[(intptr_t)(x - 1) * step], a) +
                        absDiff(up[(intptr_t)x * step], a);
      ++hist[v];
    }
  }
  return topSum(hist, kMaxValue);
}

// Values of rows y0 .. y0 + rows - 1 of a 33-wide window, 32 per row, into
// vals; returns their maximum.
int32_t values33(const MByte *src, int32_t pitch, int32_t y0, int32_t rows,
                 uint16_t *vals) {
  int32_t top = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const MByte *up = src + (intptr_t)(y0 + k - 1) * pitch;
    const MByte *cur = up + pitch;
    uint16_t *out = vals + 32 * k;
    for (int32_t i = 0; i < 32; ++i) {
      const int32_t a = up[i];
      const int32_t v = absDiff(cur[i], a) + absDiff(up[i + 1], a);
      top = v > top ? v : top;
      out[i] = (uint16_t)v;
    }
  }
  return top;
}

// 33-wide windows of a plain plane: 32 values per row at a time, counted in
// four interleaved histograms so that runs of equal values do not wait on
// one counter. Only bins up to the largest value are cleared and walked.
// Counts are summed in Count's width, so they wrap exactly as one
// histogram of that width would.
template <typename Count>
uint32_t sharp33(const MByte *src, int32_t h, int32_t pitch) {
  if (h < 2) return 0;
  constexpr int32_t kChunkRows = 32;
  alignas(16) uint16_t vals[32 * kChunkRows];
  alignas(16) Count sub[512][4];
  int32_t cleared = -1;  // bins 0 .. cleared are zero in every histogram
  for (int32_t y0 = 1; y0 < h; y0 += kChunkRows) {
    const int32_t rows = h - y0 < kChunkRows ? h - y0 : kChunkRows;
    const int32_t top = values33(src, pitch, y0, rows, vals);
    if (top > cleared) {
      memset(sub[cleared + 1], 0, sizeof(sub[0]) * (size_t)(top - cleared));
      cleared = top;
    }
    for (int32_t i = 0; i < 32 * rows; i += 4) {
      ++sub[vals[i]][0];
      ++sub[vals[i + 1]][1];
      ++sub[vals[i + 2]][2];
      ++sub[vals[i + 3]][3];
    }
  }
  uint32_t left = kTopValues;
  uint32_t sum = 0;
  for (int32_t b = cleared; b >= 0 && left != 0; --b) {
    const uint32_t c = (Count)(sub[b][0] + sub[b][1] + sub[b][2] + sub[b][3]);
    const uint32_t take = c < left ? c : left;
    sum += take * (uint32_t)b;
    left -= take;
  }
  return sum;
}

typedef uint32_t (*Sharp33Fn)(const MByte *, int32_t, int32_t);

// The fastest 33-wide window the processor runs (the reference when forced).
Sharp33Fn sharp33Fast() {
  const int32_t level = zep_simd_level();
  if (level >= ZEP_SIMD_AVX2) return sharp33_avx2;
  if (level >= ZEP_SIMD_SSE2) return sharp33_sse2;
  return sharp33_c;
}

template <typename Count>
uint32_t sharpDispatch(const MByte *src, Count *hist, MLong step, MLong w,
                       MLong h, MLong pitch) {
  if (w == 33 && step == 1) {
    if (h <= ZEP_SHARP33_SIMD_MAX_H) return sharp33Fast()(src, (int32_t)h, (int32_t)pitch);
    return sharp33<Count>(src, h, pitch);
  }
  return sharpGeneral(src, hist, step, w, h, pitch);
}

inline bool isYuy2(const TORQOFFSCREEN *f) {
  return f->u32PixelArrayFormat == KELM_PAF_YUYV;
}

inline int32_t *row32(ImageRec *img, int32_t y) {
  return reinterpret_cast<int32_t *>(img->rowPtrs[y]);
}

// In place: at(i) = sum of the original at(j), j in [i - 3, i + 4] within
// [0, n). This is the 8 x 8 spreading of a difference over rows (or
// columns) y - 4 .. y + 3, seen from the receiving side.
template <typename At>
void spreadLine(At at, int32_t n) {
  int32_t ring[8];
  int32_t s = 0;
  for (int32_t j = 0; j <= 4 && j < n; ++j) s += at(j);
  for (int32_t i = 0; i < n; ++i) {
    ring[i & 7] = at(i);
    at(i) = s;
    if (i + 5 < n) s += at(i + 5);
    if (i >= 3) s -= ring[(i - 3) & 7];
  }
}

void spreadMap(ImageRec *map, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    int32_t *v = row32(map, y);
    spreadLine([v](int32_t i) -> int32_t & { return v[i]; }, w);
  }
  for (int32_t x = 0; x < w; ++x)
    spreadLine([map, x](int32_t i) -> int32_t & { return row32(map, i)[x]; }, h);
}

// The three outer rows and columns take the larger of themselves and the
// fourth one in. A side shorter than 4 has no fourth line and is left.
void fillBorders(ImageRec *map, int32_t w, int32_t h) {
  if (w >= 4) {
    for (int32_t y = 0; y < h; ++y) {
      int32_t *v = row32(map, y);
      for (int32_t x = 0; x < 3; ++x) v[x] = v[x] > v[3] ? v[x] : v[3];
      for (int32_t x = w - 3; x < w; ++x) v[x] = v[x] > v[w - 4] ? v[x] : v[w - 4];
    }
  }
  if (h >= 4) {
    const int32_t *r3 = row32(map, 3);
    const int32_t *rb = row32(map, h - 4);
    for (int32_t y = 0; y < 3; ++y) {
      int32_t *v = row32(map, y);
      for (int32_t x = 0; x < w; ++x) v[x] = v[x] > r3[x] ? v[x] : r3[x];
    }
    for (int32_t y = h - 3; y < h; ++y) {
      int32_t *v = row32(map, y);
      for (int32_t x = 0; x < w; ++x) v[x] = v[x] > rb[x] ? v[x] : rb[x];
    }
  }
}

bool gridMapFits(const ImageRec *m, int32_t w, int32_t h, int32_t depth) {
  return m->width == w && m->height == h && m->depth == depth && m->rowPtrs &&
         m->widthStep >= w * (depth / 8);
}

}  // namespace

extern "C" {

uint32_t sharp33_c(const MByte *src, int32_t h, int32_t pitch) {
  return sharp33<uint16_t>(src, h, pitch);
}

uint32_t sharpness16(const MByte *src, uint16_t *hist, MLong step, MLong w,
                     MLong h, MLong pitch) {
  return sharpDispatch(src, hist, step, w, h, pitch);
}

uint32_t sharpness(const MByte *src, uint32_t *hist, MLong step, MLong w,
                   MLong h, MLong pitch) {
  return sharpDispatch(src, hist, step, w, h, pitch);
}

int sharpness_int_compare(const void *a, const void *b) {
  const int64_t d = (int64_t)*(const int32_t *)b - (int64_t)*(const int32_t *)a;
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return (int)d;
}

void zepCompareBlurestBand(const BlurestBandArg *p, int onlyMarked, int withDiff) {
  const int32_t gw = p->pDepthMask->width;
  const int32_t gh = p->pDepthMask->height;
  const int32_t rowEnd = p->lRowEnd < gh ? p->lRowEnd : gh;
  const int32_t half = p->lHalf;
  const int32_t side = 2 * half + 1;
  const int32_t rx = p->lRx;
  const int32_t ry = p->lRy;
  const float *m = p->pAlignMat;
  uint16_t *hist = reinterpret_cast<uint16_t *>(p->pu8Hist);

  // Each frame is read with its own layout: YUY2 luma at even bytes,
  // otherwise plane 0.
  const TORQOFFSCREEN *fg = p->pFg;
  const TORQOFFSCREEN *bg = p->pBg;
  const int32_t stepF = isYuy2(fg) ? 2 : 1;
  const int32_t stepB = isYuy2(bg) ? 2 : 1;
  const int32_t pitchF = fg->pi32Pitch[0];
  const int32_t pitchB = bg->pi32Pitch[0];

  for (int32_t y = p->lRowStart; y < rowEnd; ++y) {
    int32_t *conf = row32(p->pConfMap, y);
    int32_t *diff = withDiff ? row32(p->pDiffMap, y) : nullptr;
    MByte *mask = p->pDepthMask->rowPtrs[y];
    for (int32_t x = 0; x < gw; ++x) {
      if (onlyMarked && mask[x] == 0) continue;
      int32_t fx, fy, bx, by;
      const bool inside = zepBlurestWindows(m, x, y, rx, ry, half, fg->i32Width, fg->i32Height,
                                            bg->i32Width, bg->i32Height, &fx, &fy, &bx, &by);
      if (!inside) {
        conf[x] = 0;
        if (diff) diff[x] = 0;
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
      if (diff) diff[x] = d;
    }
  }
}

void *MThreadProc_Blurest_touch2(void *arg) {
  zepCompareBlurestBand(static_cast<BlurestBandArg *>(arg), 0, 1);
  return nullptr;
}

MRESULT zepRunBlurestBands(MHandle hMemMgr, const TORQOFFSCREEN *pFg, const TORQOFFSCREEN *pBg,
                           ImageRec *pDepthMask, ImageRec *pConfMap, ImageRec *pDiffMap,
                           MLong lFaceNum, const float *fAlignMat, int32_t rx, int32_t ry,
                           void *(*body)(void *)) {
  const int32_t gh = pDepthMask->height;
  MByte *scratch[kBands] = {};
  if (!zepBandScratchAlloc(hMemMgr, scratch, kBands, ZEP_BLUREST_SCRATCH))
    return KELM_ERR_NO_MEMORY;
  BlurestBandArg band[kBands];
  ThreadHandle th[kBands];
  for (int32_t k = 0; k < kBands; ++k) {
    BlurestBandArg &b = band[k];
    b.hMemMgr = hMemMgr;
    b.lRowStart = zepBandRow(k, kBands, gh);
    b.lRowEnd = zepBandRow(k + 1, kBands, gh);
    b.pFg = pFg;
    b.pBg = pBg;
    b.pDepthMask = pDepthMask;
    b.pAlignMat = fAlignMat;
    b.lHalf = ZEP_BLUREST_HALF;
    b.lRx = rx;
    b.lRy = ry;
    b.pu8Hist = scratch[k];
    b.pConfMap = pConfMap;
    b.pDiffMap = pDiffMap;
    b.lFaceNum = lFaceNum;
  }
  for (int32_t k = 0; k < kBands; ++k) th[k] = sorvanti_MThreadCreateOrRun(body, &band[k]);
  for (int32_t k = 0; k < kBands; ++k) MThreadJoinExit(&th[k]);
  zepBandScratchFree(hMemMgr, scratch, kBands);
  return KELM_OK;
}

MRESULT blur_estimation_dense(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                              const TORQOFFSCREEN *pBg, ImageRec *pDepthMask,
                              ImageRec *pConfMap, ZepParam *psfParam,
                              const float *fAlignMat) {
  if (!pFg || !pBg || !pDepthMask || !pConfMap || !psfParam || !fAlignMat ||
      !psfParam->pDiffMap)
    return KELM_ERR_INVALID_PARAM;
  if (!zepFrameUsable(pFg) || !zepFrameUsable(pBg)) return KELM_ERR_INVALID_PARAM;
  ImageRec *pDiffMap = psfParam->pDiffMap;
  const int32_t gw = pDepthMask->width;
  const int32_t gh = pDepthMask->height;
  // An empty grid has nothing to compare (and no mean to take).
  if (gw <= 0 || gh <= 0) return KELM_ERR_NOTHING_TO_DO;
  if (!gridMapFits(pDepthMask, gw, gh, 8) || !gridMapFits(pConfMap, gw, gh, 32) ||
      !gridMapFits(pDiffMap, gw, gh, 32))
    return KELM_ERR_INVALID_PARAM;

  // Grid-to-frame ratios in Q10. A ratio of 0 (cells wider than 1024 frame
  // pixels) places no window anywhere.
  const int64_t rx64 = ((int64_t)gw << 10) / pFg->i32Width;
  const int64_t ry64 = ((int64_t)gh << 10) / pFg->i32Height;
  if (rx64 == 0 || ry64 == 0) return KELM_ERR_NOTHING_TO_DO;
  if (rx64 > INT32_MAX || ry64 > INT32_MAX) return KELM_ERR_INVALID_PARAM;

  const MRESULT run = zepRunBlurestBands(hMemMgr, pFg, pBg, pDepthMask, pConfMap, pDiffMap,
                                         psfParam->lFaceNum, fAlignMat, (int32_t)rx64,
                                         (int32_t)ry64, MThreadProc_Blurest_touch2);
  if (run != KELM_OK) return run;

  // Every band stored the difference of each of its points; spreading them
  // after the join makes the sums independent of the band edges.
  spreadMap(pDiffMap, gw, gh);

  int32_t hi = INT32_MIN;
  int32_t lo = INT32_MAX;
  int64_t sumAbs = 0;
  for (int32_t y = 0; y < gh; ++y) {
    const int32_t *v = row32(pDiffMap, y);
    for (int32_t x = 0; x < gw; ++x) {
      hi = v[x] > hi ? v[x] : hi;
      lo = v[x] < lo ? v[x] : lo;
      sumAbs += v[x] < 0 ? -(int64_t)v[x] : (int64_t)v[x];
    }
  }
  const int64_t meanAbs = sumAbs / ((int64_t)gw * gh);
  if (hi <= 999 || lo >= -999 || meanAbs <= 1599) return KELM_ERR_NOTHING_TO_DO;

  psfParam->lDiffHigh = hi;
  psfParam->lDiffLow = lo;
  const int32_t mid = (lo / 2 + hi) / 2 - 500;
  psfParam->lDiffThresh = mid < -500 ? mid : -500;
  const int32_t step = (hi - lo) / 20;

  fillBorders(pDiffMap, gw, gh);
  fillBorders(pConfMap, gw, gh);

  const int32_t t = step * ((psfParam->lDepth - 50) / 10) + psfParam->lDiffThresh;
  for (int32_t y = 0; y < gh; ++y) {
    const int32_t *v = row32(pDiffMap, y);
    MByte *mask = pDepthMask->rowPtrs[y];
    for (int32_t x = 0; x < gw; ++x) mask[x] = v[x] < t ? 255 : 0;
  }
  return KELM_OK;
}

}  // extern "C"
