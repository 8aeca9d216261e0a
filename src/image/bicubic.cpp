// Bicubic resize of single 8-bit planes in 10-bit fixed point.
#include "image/bicubic.h"

#include <string.h>

#include "vantrel.h"

namespace {

constexpr MRESULT kOk = 0;
constexpr MRESULT kErrParam = 2;
constexpr MRESULT kErrMemory = 4;

// The table holds pairs: entry 2 i is the weight at distance i / 1024 from the sample, entry 2 i +
// 1 the weight at distance 1 + i / 1024.
inline int32_t cubicNear(const int32_t *tab, int32_t i) { return tab[2 * i]; }
inline int32_t cubicFar(const int32_t *tab, int32_t i) { return tab[2 * i + 1]; }

inline int32_t clampIndex(int32_t i, int32_t hi) {
  return i < 0 ? 0 : (i > hi ? hi : i);
}

// Horizontal pass of one source row into out[0 .. dstW).
void cubicFilterRow(const uint8_t *row, int32_t srcW, int32_t dstW,
                    int32_t xStart, int32_t xEnd, const int32_t *colTab,
                    const int32_t *tab, int32_t *out) {
  const int32_t last = srcW - 1;
  // Taps that fall outside the row repeat its first or last pixel. For a fraction f the four taps
  // lie at distances 1 + f, f, 1 - f and 2 - f, hence the mirrored index 1024 - fx for the
  // right-hand pair.
  auto edge = [&](int32_t x) {
    const int32_t ix = colTab[2 * x];
    const int32_t fx = colTab[2 * x + 1];
    out[x] = row[clampIndex(ix - 1, last)] * cubicFar(tab, fx) +
             row[clampIndex(ix, last)] * cubicNear(tab, fx) +
             row[clampIndex(ix + 1, last)] * cubicNear(tab, 1024 - fx) +
             row[clampIndex(ix + 2, last)] * cubicFar(tab, 1024 - fx);
  };
  // Forces 0 <= a <= b <= dstW, so an empty or reversed interior range sends every column through
  // edge, and none is skipped or done twice.
  const int32_t a = clampIndex(xStart, dstW);
  const int32_t b = xEnd < a ? a : (xEnd > dstW ? dstW : xEnd);
  for (int32_t x = 0; x < a; ++x) edge(x);
  for (int32_t x = a; x < b; ++x) {
    const int32_t fx = colTab[2 * x + 1];
    // Reads p[-1] to p[2] without clamping, so a column in this range needs a source index of at
    // least 1 and at most srcW - 3.
    const uint8_t *p = row + colTab[2 * x];
    out[x] = p[-1] * cubicFar(tab, fx) + p[0] * cubicNear(tab, fx) +
             p[1] * cubicNear(tab, 1024 - fx) + p[2] * cubicFar(tab, 1024 - fx);
  }
  for (int32_t x = b; x < dstW; ++x) edge(x);
}

}  // namespace

extern "C" {

// Column table and interior range for a new pair of sizes.
void KELM_BuildCubicColumns(int32_t srcW, int32_t dstW, int32_t *colTab,
                            int32_t *xStart, int32_t *xEnd) {
  const float sx = (float)srcW / (float)dstW;
  int32_t first = dstW;
  int32_t end = 0;
  for (int32_t x = 0; x < dstW; ++x) {
    const float fx = (float)x * sx;
    const int32_t ix = (int32_t)fx;
    colTab[2 * x] = ix < -2 ? -2 : (ix > srcW ? srcW : ix);
    // Rounding can reach 1024 itself: a fraction of 0.9998 gives 1024. The coefficient table is
    // therefore read at indices 0 to 1024 inclusive.
    colTab[2 * x + 1] = (int32_t)((fx - (float)ix) * 1024.0f + 0.5f);
    // Source indices never decrease with x, so the interior columns form one run. For 10 source
    // and 5 output columns the indices are 0, 2, 4, 6, 8, giving first = 1 and end = 4.
    if (ix > 0 && first == dstW) first = x;
    if (ix + 2 < srcW) end = x + 1;
  }
  *xStart = first;
  *xEnd = end;
}

void KELM_InitCubicCoeffTab(int32_t *coeffTab) {
  for (int32_t i = 0; i < KELM_CUBIC_TAB_ENTRIES; ++i) {
    const float t = (float)i / 1024.0f;
    const float u = t + 1.0f;
    const float wn = 1.5f * t * t * t - 2.5f * t * t + 1.0f;
    const float wf = -0.5f * u * u * u + 2.5f * u * u - 4.0f * u + 2.0f;
    coeffTab[2 * i] = (int32_t)(wn * 1024.0f + 0.5f);
    coeffTab[2 * i + 1] = (int32_t)(wf * 1024.0f + 0.5f);
  }
}

void KELM_Resize_Bicubic_8u_C1(const uint8_t *src, int32_t srcW, int32_t srcH,
                               int32_t srcPitch, uint8_t *dst, int32_t dstW,
                               int32_t dstH, int32_t dstPitch, int32_t xStart,
                               int32_t xEnd, const int32_t *colTab,
                               const int32_t *coeffTab, int32_t **rowBuf) {
  const float sy = (float)srcH / (float)dstH;
  const size_t rowBytes = sizeof(int32_t) * (size_t)dstW;
  // Buffer k holds the filtered source row iy - 1 + k; above the plane the
  // first row, below it a copy of the buffer before it (the last row).
  auto fill = [&](int32_t iy, int32_t k) {
    const int32_t r = iy - 1 + k;
    // The copy relies on buffer k - 1 being filled already, so callers go through k in increasing
    // order. Buffer 0 has no predecessor and filters the clamped last row instead.
    if (r >= srcH && k > 0) {
      memcpy(rowBuf[k], rowBuf[k - 1], rowBytes);
      return;
    }
    const int32_t rr = clampIndex(r, srcH - 1);
    cubicFilterRow(src + (intptr_t)rr * srcPitch, srcW, dstW, xStart, xEnd,
                   colTab, coeffTab, rowBuf[k]);
  };
  int32_t prevIy = 0;
  for (int32_t y = 0; y < dstH; ++y) {
    const float fy = (float)y * sy;
    const int32_t iy = (int32_t)fy;
    if (y == 0 || iy - prevIy >= 4) {
      for (int32_t k = 0; k < 4; ++k) fill(iy, k);
    } else if (iy > prevIy) {
      // Keep the rows still in the window, filter only the new ones.
      const int32_t d = iy - prevIy;
      int32_t *keep[4];
      // Only pointers rotate. With d = 1 the order becomes 1, 2, 3, 0, so the oldest buffer comes
      // last and is refilled. The caller's rowBuf array is left permuted.
      for (int32_t k = 0; k < 4; ++k) keep[k] = rowBuf[(k + d) & 3];
      for (int32_t k = 0; k < 4; ++k) rowBuf[k] = keep[k];
      for (int32_t k = 4 - d; k < 4; ++k) fill(iy, k);
    }
    prevIy = iy;

    const int32_t fr = (int32_t)((fy - (float)iy) * 1024.0f + 0.5f);
    const int32_t w0 = coeffTab[2 * fr + 1];
    const int32_t w1 = coeffTab[2 * fr];
    const int32_t w2 = coeffTab[2 * (1024 - fr)];
    const int32_t w3 = coeffTab[2 * (1024 - fr) + 1];
    const int32_t *r0 = rowBuf[0], *r1 = rowBuf[1], *r2 = rowBuf[2],
                  *r3 = rowBuf[3];
    uint8_t *out = dst + (intptr_t)y * dstPitch;
    for (int32_t x = 0; x < dstW; ++x) {
      // Each pass scales by 1024, so the sum carries 20 fraction bits and 0x80000 is one half. The
      // clamp is needed because negative weights can push results below 0 or above 255.
      const int32_t v =
          (r0[x] * w0 + r1[x] * w1 + r2[x] * w2 + r3[x] * w3 + 0x80000) >> 20;
      out[x] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

MRESULT YOLP_ImageResize_Cubic_C1(MHandle hMem, const uint8_t *src,
                                  int32_t srcW, int32_t srcH, int32_t srcPitch,
                                  uint8_t *dst, int32_t dstW, int32_t dstH,
                                  int32_t dstPitch, YOLP_CubicCache *cache) {
  if (!cache) return kErrParam;
  // Equal sizes need no filtering; the cache stays untouched and nothing is allocated.
  if (srcW == dstW && srcH == dstH) {
    for (int32_t y = 0; y < srcH; ++y)
      memcpy(dst + (intptr_t)y * dstPitch, src + (intptr_t)y * srcPitch,
             (size_t)dstW);
    return kOk;
  }
  if ((srcW < dstW ? srcW : dstW) < 5 || (srcH < dstH ? srcH : dstH) < 5)
    return kErrParam;

  bool fresh = false;
  if (!cache->pWork) {
    // 24 bytes per output column hold six int32_t values: four row buffers of dstW entries, then
    // the column table with two entries per column. A kept cache therefore fits only the same srcW
    // and dstW.
    cache->pWork = static_cast<int32_t *>(MMemAlloc(hMem, 24 * dstW));
    if (!cache->pWork) return kErrMemory;
    fresh = true;
  }
  if (!cache->pCoeffTab) {
    cache->pCoeffTab = static_cast<int32_t *>(
        MMemAlloc(hMem, (MLong)(sizeof(int32_t) * 2 * KELM_CUBIC_TAB_ENTRIES)));
    // The work block stays in the cache on this failure, so the caller still has to free it.
    if (!cache->pCoeffTab) return kErrMemory;
    KELM_InitCubicCoeffTab(cache->pCoeffTab);
    // Also covers a work block left by a call that failed here, whose column table was never
    // built.
    fresh = true;
  }
  int32_t *rows[4];
  for (int32_t k = 0; k < 4; ++k) rows[k] = cache->pWork + k * dstW;
  int32_t *colTab = cache->pWork + 4 * dstW;
  // A cache whose blocks were both kept reuses its column table; without
  // the interior range every column takes the edge-safe taps (same values).
  int32_t xStart = 0, xEnd = 0;
  if (fresh) KELM_BuildCubicColumns(srcW, dstW, colTab, &xStart, &xEnd);

  KELM_Resize_Bicubic_8u_C1(src, srcW, srcH, srcPitch, dst, dstW, dstH,
                            dstPitch, xStart, xEnd, colTab, cache->pCoeffTab,
                            rows);
  return kOk;
}

MRESULT resize_Cubic1(MHandle hMem, const ImageRec *src, ImageRec *dst) {
  YOLP_CubicCache cache = {nullptr, nullptr};
  const MRESULT res = YOLP_ImageResize_Cubic_C1(
      hMem, src->imageData, src->width, src->height, src->widthStep,
      dst->imageData, dst->width, dst->height, dst->widthStep, &cache);
  // Blocks are freed whatever the result, since a failed resize may already have allocated one of
  // them.
  if (cache.pCoeffTab) MMemFree(hMem, cache.pCoeffTab);
  if (cache.pWork) MMemFree(hMem, cache.pWork);
  return res;
}

}  // extern "C"
