// Area resize of host images to BGR24.
//
// Horizontal: a table of Q14 weights, one entry per (source sample,
// destination pixel) overlap, built in float. Vertical: the Q10 scale
// S = srcH / dstH splits the source rows between destination rows; a row
// that straddles a boundary gives its share r / 1024 to the next row as a
// carried remainder. The weights of one destination pixel, summed over the
// rows of its cell, add up to 16384 within rounding.
#include "image/kivresize.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "image/kivresize_simd.h"
#include "image/pixutil.h"
#include "image/yuvq14.h"
#include "simd/cpu.h"
#include "vantrel.h"

namespace {

constexpr MRESULT kOk = 0;
constexpr MRESULT kErrParam = 2;
constexpr MRESULT kErrFormat = 3;
constexpr MRESULT kErrMemory = 4;

inline const uint8_t *rowAt(const uint8_t *plane, int32_t pitch, int32_t y) {
  return plane + (intptr_t)y * pitch;
}

// round(v) = floor(v + 0.5) for v >= 0, as the truncation of 2v + 1 halved.
inline int32_t kivRound(float v) { return (int32_t)(2.0f * v + 1.0f) >> 1; }

// Q10 vertical scale, rounded to nearest.
inline int64_t kivRowScale(int32_t rows, int32_t dstH) {
  return (((int64_t)rows * 2048) / dstH + 1) >> 1;
}

// Builds the horizontal table over a grid of gridW samples (the source row,
// or the half-size grid of the _SP twin). Returns the entry count, or -1
// when an entry would fall outside the grid or the capacity is exceeded.
int32_t kivBuildAreaTab(KivAreaTab *tab, int32_t cap, int32_t gridW,
                        int32_t dstW, float step, float invArea, int32_t cn) {
  int32_t n = 0;
  auto add = [&](int32_t s, int32_t dx, int32_t w) {
    if (n >= cap) return false;
    tab[n].i32SrcOffset = cn * s;
    tab[n].i32DstOffset = 3 * dx;
    tab[n].i32Weight = w;
    ++n;
    return true;
  };
  const int32_t full = kivRound(invArea * 16384.0f);
  for (int32_t dx = 0; dx < dstW; ++dx) {
    const float f1 = (float)dx * step;
    const float f2 = f1 + step;
    const int32_t s1 = (int32_t)ceilf(f1);
    const int32_t s2 = (int32_t)floorf(f2);
    if (s1 >= gridW || s2 > gridW) return -1;
    if ((float)s1 > f1 &&
        !add(s1 - 1, dx, kivRound(invArea * ((float)s1 - f1) * 16384.0f)))
      return -1;
    for (int32_t s = s1; s < s2; ++s)
      if (!add(s, dx, full)) return -1;
    if ((double)(f2 - (float)s2) > 0.001) {
      if (s2 >= gridW) return -1;
      if (!add(s2, dx, kivRound((f2 - (float)s2) * invArea * 16384.0f)))
        return -1;
    }
  }
  return n;
}

// ---- Sample readers, one per source format --------------------------------
// row(sy) prepares the rows of table row sy (a source row, or a pair of
// rows for the half-sampled readers); sample() reads the three channels of
// the entry at byte offset off; put() writes one destination pixel from the
// three averaged channels.

struct KivPutBGR {
  static void put(const int64_t v[3], uint8_t *out) {
    out[0] = zep_clamp_u8((int32_t)v[0]);
    out[1] = zep_clamp_u8((int32_t)v[1]);
    out[2] = zep_clamp_u8((int32_t)v[2]);
  }
};

struct KivPutYUV {
  static void put(const int64_t v[3], uint8_t *out) {
    zep_yuv_to_bgr_q14((int32_t)v[0], (int32_t)v[1], (int32_t)v[2], out);
  }
};

struct KivRowPtrs {
  const uint8_t *r0;
  const uint8_t *r1;
  const uint8_t *c0;
  const uint8_t *c1;
};

struct KivReadBGR : KivPutBGR {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t sy) const {
    return {rowAt(pl[0], pitch[0], sy), nullptr, nullptr, nullptr};
  }
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    const uint8_t *p = r.r0 + off;
    s[0] = p[0];
    s[1] = p[1];
    s[2] = p[2];
  }
};

struct KivReadYUY2 : KivPutYUV {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t sy) const {
    return {rowAt(pl[0], pitch[0], sy), nullptr, nullptr, nullptr};
  }
  // The word Y0 U Y1 V holding the pixel; Y1 for the odd pixel of the pair.
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    const uint8_t *p = r.r0 + (off & ~3);
    s[0] = (off & 2) ? p[2] : p[0];
    s[1] = p[1];
    s[2] = p[3];
  }
};

struct KivReadPlanar : KivPutYUV {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t sy) const {
    // U and V planes share the second pitch.
    return {rowAt(pl[0], pitch[0], sy), nullptr,
            rowAt(pl[1], pitch[1], sy >> 1), rowAt(pl[2], pitch[1], sy >> 1)};
  }
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    s[0] = r.r0[off];
    s[1] = r.c0[off >> 1];
    s[2] = r.c1[off >> 1];
  }
};

struct KivReadLP : KivPutYUV {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t sy) const {
    return {rowAt(pl[0], pitch[0], sy), nullptr,
            rowAt(pl[1], pitch[1], sy >> 1), nullptr};
  }
  // NV21 chroma: V at the even, U at the odd byte of the pair.
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    s[0] = r.r0[off];
    s[1] = r.c0[off | 1];
    s[2] = r.c0[(off | 1) - 1];
  }
};

struct KivReadBGR_SP : KivPutBGR {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t p) const {
    return {rowAt(pl[0], pitch[0], 2 * p), nullptr, nullptr, nullptr};
  }
  // Top-left pixel of the block, no averaging.
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    const uint8_t *q = r.r0 + off;
    s[0] = q[0];
    s[1] = q[1];
    s[2] = q[2];
  }
};

struct KivReadYUY2_SP : KivPutYUV {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t p) const {
    return {rowAt(pl[0], pitch[0], 2 * p), rowAt(pl[0], pitch[0], 2 * p + 1),
            nullptr, nullptr};
  }
  // The two rows' words averaged byte by byte (rounding down), then the
  // rounded mean of the pair's two luma samples.
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    const uint8_t *a = r.r0 + off;
    const uint8_t *b = r.r1 + off;
    const int32_t y0 = (a[0] + b[0]) >> 1;
    const int32_t y1 = (a[2] + b[2]) >> 1;
    s[0] = (y0 + y1 + 1) >> 1;
    s[1] = (a[1] + b[1]) >> 1;
    s[2] = (a[3] + b[3]) >> 1;
  }
};

struct KivReadPlanar_SP : KivPutYUV {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t p) const {
    return {rowAt(pl[0], pitch[0], 2 * p), rowAt(pl[0], pitch[0], 2 * p + 1),
            rowAt(pl[1], pitch[1], p), rowAt(pl[2], pitch[1], p)};
  }
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    s[0] = (r.r0[off] + r.r0[off + 1] + r.r1[off] + r.r1[off + 1]) >> 2;
    s[1] = r.c0[off >> 1];
    s[2] = r.c1[off >> 1];
  }
};

struct KivReadLP_SP : KivPutYUV {
  uint8_t *const *pl;
  const MLong *pitch;
  KivRowPtrs row(int32_t p) const {
    return {rowAt(pl[0], pitch[0], 2 * p), rowAt(pl[0], pitch[0], 2 * p + 1),
            rowAt(pl[1], pitch[1], p), nullptr};
  }
  static void sample(const KivRowPtrs &r, int32_t off, int32_t s[3]) {
    s[0] = (r.r0[off] + r.r0[off + 1] + r.r1[off] + r.r1[off + 1]) >> 2;
    s[1] = r.c0[off | 1];
    s[2] = r.c0[(off | 1) - 1];
  }
};

// Adds weight x sample of every table entry of table row sy to A. Entries of
// one destination pixel are consecutive and summed before they reach A.
template <class Reader>
void kivGatherWeighted(const Reader &rd, int32_t sy, const KivAreaTab *tab,
                       int32_t n, int64_t *A) {
  const KivRowPtrs r = rd.row(sy);
  int32_t i = 0;
  while (i < n) {
    const int32_t d = tab[i].i32DstOffset;
    int64_t a0 = 0, a1 = 0, a2 = 0;
    for (; i < n && tab[i].i32DstOffset == d; ++i) {
      int32_t s[3];
      Reader::sample(r, tab[i].i32SrcOffset, s);
      const int64_t w = tab[i].i32Weight;
      a0 += w * s[0];
      a1 += w * s[1];
      a2 += w * s[2];
    }
    A[d] += a0;
    A[d + 1] += a1;
    A[d + 2] += a2;
  }
}

// Writes one destination row from 64-bit sums that cover `covered` Q10
// row units where a full row covers S: value = round(sum * S / (covered *
// 16384)), so a row the end of the source cuts short keeps its level.
template <class Reader>
void kivPutScaled(const int64_t *sum, int32_t m, int64_t S, int64_t covered,
                  uint8_t *out) {
  const int64_t den = covered * 16384;
  int64_t v[3];
  for (int32_t j = 0; j < m; j += 3) {
    for (int32_t c = 0; c < 3; ++c) v[c] = (2 * sum[j + c] * S + den) / (2 * den);
    Reader::put(v, out + j);
  }
}

// The weighted row split over `rows` table rows (source rows, or row pairs
// of the half-sampled kernels). Completions beyond dstH are dropped.
//
// S is rounded, so the row boundaries drift from the true ones by up to
// dstH / 2048 rows towards the end of the source, where two cases arise:
// - the last table row ends a destination row that started less than S
//   before the end (r < 0): that row is scaled by S / its coverage instead
//   of being taken as a full row (a 352 x 288 frame would lose 9% of
//   its last row);
// - the last table row ends a destination row early (r > 0) and leaves
//   the row below open: the open row takes the carried remainder, scaled
//   the same way; any further open row repeats the row above.
template <class Reader>
void kivAreaSplit(const Reader &rd, int32_t rows, uint8_t *dst,
                  int32_t dstPitch, int32_t dstW, int32_t dstH,
                  const KivAreaTab *tab, int32_t n, int64_t *A, int64_t *B) {
  const int64_t S = kivRowScale(rows, dstH);
  const int32_t m = 3 * dstW;
  int32_t dy = 0;
  int64_t lastR = 0;
  for (int32_t sy = 0; sy < rows; ++sy) {
    kivGatherWeighted(rd, sy, tab, n, A);
    const int64_t end = 1024 * (int64_t)(sy + 1);
    if (S * (dy + 1) <= end || sy == rows - 1) {
      const int64_t r = end - S * (dy + 1);
      uint8_t *out = dy < dstH ? dst + (intptr_t)dy * dstPitch : nullptr;
      if (r < 0) {
        for (int32_t j = 0; j < m; ++j) A[j] += B[j];
        if (out) kivPutScaled<Reader>(A, m, S, end - S * dy, out);
        for (int32_t j = 0; j < m; ++j) A[j] = B[j] = 0;
      } else {
        int64_t v[3];
        for (int32_t j = 0; j < m; j += 3) {
          for (int32_t c = 0; c < 3; ++c) {
            const int64_t a = A[j + c];
            const int64_t b = B[j + c];
            if (r == 0) {
              v[c] = (((a + b) >> 13) + 1) >> 1;
              B[j + c] = 0;
            } else {
              v[c] = ((((b << 10) + a * (1024 - r)) >> 23) + 1) >> 1;
              B[j + c] = (((a * r) >> 9) + 1) >> 1;
            }
            A[j + c] = 0;
          }
          if (out) Reader::put(v, out + j);
        }
      }
      lastR = r > 0 ? r : 0;
      ++dy;
    } else {
      for (int32_t j = 0; j < m; ++j) {
        B[j] += A[j];
        A[j] = 0;
      }
    }
  }
  for (; dy < dstH; ++dy) {
    uint8_t *out = dst + (intptr_t)dy * dstPitch;
    if (lastR > 0) {
      kivPutScaled<Reader>(B, m, S, lastR, out);
      lastR = 0;
    } else if (dy > 0) {
      memcpy(out, out - dstPitch, (size_t)m);
    }
  }
}

template <class Reader>
MRESULT kivRunWeighted(uint8_t *const *pl, const MLong *pitch, int32_t rows,
                       uint8_t *dst, int32_t dstPitch, int32_t dstW,
                       int32_t dstH, const KivAreaTab *tab, int32_t n,
                       int64_t *A, int64_t *B) {
  Reader rd;
  rd.pl = pl;
  rd.pitch = pitch;
  kivAreaSplit(rd, rows, dst, dstPitch, dstW, dstH, tab, n, A, B);
  return kOk;
}

// True when the fast NV21 kernel gives every destination cell at least one
// sample: every pixel has an entry at an even table index, and every
// destination row is completed, within dstH, after at least one gathered
// row. Mirrors the kernel's row rule without touching pixels.
bool kivFastFillsEveryCell(const KivAreaTab *tab, int32_t n, int32_t dstW,
                           int32_t srcH, int32_t dstH) {
  int32_t cells = 0;
  int32_t last = -1;
  for (int32_t i = 0; i < n; i += 2) {
    if (tab[i].i32DstOffset != last) {
      last = tab[i].i32DstOffset;
      ++cells;
    }
  }
  if (cells != dstW) return false;
  const int64_t S = kivRowScale(srcH, dstH);
  int32_t dy = 0;
  bool gathered = false;
  for (int32_t sy = 0; sy < srcH && dy < dstH; sy += 2) {
    if (S * (dy + 1) <= 1024 * (int64_t)(sy + 1) || sy >= srcH - 2) {
      if (!gathered) return false;
      ++dy;
    }
    gathered = true;
  }
  return dy >= dstH;
}

typedef MRESULT (*KivKernel)(KIV_KERNEL_ARGS);

// Writes one destination row of the fast NV21 kernel from its sums and
// counts: the rounded mean per cell, black for a cell without samples.
void kivFastPutRow(const uint32_t *sum, const uint32_t *cnt, int32_t m, uint8_t *out) {
  for (int32_t j = 0; j < m; j += 3) {
    const uint32_t c = cnt[j];
    if (c) {
      zep_yuv_to_bgr_q14((int32_t)((sum[j] + c / 2) / c), (int32_t)((sum[j + 1] + c / 2) / c),
                         (int32_t)((sum[j + 2] + c / 2) / c), out + j);
    } else {
      zep_yuv_to_bgr_q14(0, 128, 128, out + j);
    }
  }
}

// The fast NV21 kernel (same rows, entries, sums and bytes) with the rows
// of each destination row first added column by column in 16 bits, in
// vector code, and the table walked once per destination row, or after
// 257 rows, before a column sum could wrap (257 x 255 = 65535). colY and
// colC hold srcW + 1 values each.
MRESULT kivFastByColumns(uint8_t *const *ppSrcPlane, const MLong *pSrcPitch, int32_t srcH,
                         uint8_t *pDst, int32_t dstPitch, int32_t dstW, int32_t dstH,
                         const KivAreaTab *pTab, int32_t tabCount, int64_t *pRowA,
                         int64_t *pRowB, uint16_t *colY, uint16_t *colC) {
  uint32_t *sum = reinterpret_cast<uint32_t *>(pRowA);
  uint32_t *cnt = reinterpret_cast<uint32_t *>(pRowB);
  const int32_t m = 3 * dstW;
  const int64_t S = kivRowScale(srcH, dstH);
  void (*colsum)(uint16_t *, const uint8_t *, int32_t) =
      zep_simd_level() >= ZEP_SIMD_AVX2 ? kiv_colsum_u8_avx2 : kiv_colsum_u8_sse2;
  // Columns the entries read: luma up to the largest offset, chroma up to
  // the largest (offset | 1); nothing beyond what the reference reads.
  int32_t nY = 0, nC = 0;
  for (int32_t i = 0; i < tabCount; i += 2) {
    const int32_t off = pTab[i].i32SrcOffset;
    if (off + 1 > nY) nY = off + 1;
    if ((off | 1) + 1 > nC) nC = (off | 1) + 1;
  }
  memset(colY, 0, sizeof(uint16_t) * (size_t)nY);
  memset(colC, 0, sizeof(uint16_t) * (size_t)nC);
  uint32_t rows = 0;
  auto flush = [&]() {
    if (rows == 0) return;
    for (int32_t i = 0; i < tabCount; i += 2) {
      const int32_t off = pTab[i].i32SrcOffset;
      const int32_t d = pTab[i].i32DstOffset;
      sum[d] += colY[off];
      sum[d + 1] += colC[off | 1];
      sum[d + 2] += colC[(off | 1) - 1];
      cnt[d] += rows;
    }
    memset(colY, 0, sizeof(uint16_t) * (size_t)nY);
    memset(colC, 0, sizeof(uint16_t) * (size_t)nC);
    rows = 0;
  };
  int32_t dy = 0;
  for (int32_t sy = 0; sy < srcH; sy += 2) {
    if (S * (dy + 1) <= 1024 * (int64_t)(sy + 1) || sy >= srcH - 2) {
      flush();
      if (dy < dstH) kivFastPutRow(sum, cnt, m, pDst + (intptr_t)dy * dstPitch);
      memset(sum, 0, sizeof(uint32_t) * (size_t)m);
      memset(cnt, 0, sizeof(uint32_t) * (size_t)m);
      ++dy;
    }
    colsum(colY, rowAt(ppSrcPlane[0], pSrcPitch[0], sy), nY);
    colsum(colC, rowAt(ppSrcPlane[1], pSrcPitch[1], sy >> 1), nC);
    if (++rows == 257) flush();
  }
  return kOk;
}

MRESULT kivDispatch(MHandle hMem, const TORQOFFSCREEN *pSrc,
                    const TORQOFFSCREEN *pDst, bool half) {
  if (!pSrc || !pDst) return kErrParam;
  KivKernel kernel;
  int32_t cn;
  int32_t planes;
  switch (pSrc->u32PixelArrayFormat) {
    case KELM_PAF_RGB24_B8G8R8:
      kernel = half ? kivResize_Area_BGR_SP : kivResize_Area_BGR;
      cn = 3;
      planes = 1;
      break;
    case KELM_PAF_YUYV:
      kernel = half ? kivResize_Area_YUY2toBGR_SP : kivResize_Area_YUY2toBGR;
      cn = 2;
      planes = 1;
      break;
    case KELM_PAF_NV21:
      kernel = half ? kivResize_Area_YUV420LPtoBGR_SP
                    : kivResize_Area_YUV420LPtoBGR_Fast;
      cn = 1;
      planes = 2;
      break;
    case KELM_PAF_I420:
      kernel = half ? kivResize_Area_YUV420PlanartoBGR_SP
                    : kivResize_Area_YUV420PlanartoBGR;
      cn = 1;
      planes = 3;
      break;
    default:
      return kErrFormat;
  }
  if (half) cn *= 2;

  const int32_t srcW = pSrc->i32Width, srcH = pSrc->i32Height;
  const int32_t dstW = pDst->i32Width, dstH = pDst->i32Height;
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return kErrParam;
  // The half-sampled kernels read a grid of whole 2x2 blocks.
  const int32_t gridW = half ? srcW >> 1 : srcW;
  const int32_t gridH = half ? srcH >> 1 : srcH;
  // Only reduction is supported: a larger destination would leave rows
  // and cells without samples.
  if (dstW > gridW || dstH > gridH) return kErrParam;
  for (int32_t k = 0; k < planes; ++k)
    if (!pSrc->ppu8Plane[k]) return kErrParam;
  if (!pDst->ppu8Plane[0]) return kErrParam;

  const int64_t rowBytes = 16 * (3 * (int64_t)dstW + 4);
  // The fast NV21 kernel's column-sum road also keeps 16-bit column sums
  // of a luma and a chroma row (srcW + 1 values each) after the table.
  const bool columns = kernel == kivResize_Area_YUV420LPtoBGR_Fast &&
                       zep_simd_level() >= ZEP_SIMD_SSE2;
  const int64_t colBytes = columns ? 4 * ((int64_t)srcW + 1) : 0;
  const int64_t blockBytes = rowBytes + 24 * (int64_t)srcW + colBytes;
  if (blockBytes > INT32_MAX) return kErrMemory;
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, (MLong)blockBytes));
  if (!block) return kErrMemory;
  int64_t *rowA = reinterpret_cast<int64_t *>(block);
  int64_t *rowB = rowA + (3 * dstW + 4);
  KivAreaTab *tab = reinterpret_cast<KivAreaTab *>(block + rowBytes);
  MMemSet(block, 0, (MLong)rowBytes);

  float step, invArea;
  if (half) {
    // Equal to step = sx / 2 and 1 / ((sy / 2) * (sx / 2)) for even sizes;
    // an odd last column or row has no block and is left out.
    const float sxg = (float)gridW / (float)dstW;
    const float syg = (float)gridH / (float)dstH;
    step = sxg;
    invArea = 1.0f / (syg * sxg);
  } else {
    const float sx = (float)srcW / (float)dstW;
    const float sy = (float)srcH / (float)dstH;
    step = sx;
    invArea = 1.0f / (sy * sx);
  }
  const int32_t n =
      kivBuildAreaTab(tab, 2 * srcW, gridW, dstW, step, invArea, cn);
  if (n < 0) {
    MMemFree(hMem, block);
    return KIV_ERR_TABLE;
  }
  // The fast NV21 kernel visits every second row and entry; where that
  // cannot fill every cell (scales near 2 or below, a frame of the work
  // size) the weighted kernel takes over.
  if (kernel == kivResize_Area_YUV420LPtoBGR_Fast &&
      !kivFastFillsEveryCell(tab, n, dstW, srcH, dstH))
    kernel = kivResize_Area_YUV420LPtoBGR;

  MRESULT res;
  if (kernel == kivResize_Area_YUV420LPtoBGR_Fast && columns) {
    uint16_t *colY = reinterpret_cast<uint16_t *>(block + rowBytes + 24 * (int64_t)srcW);
    res = kivFastByColumns(pSrc->ppu8Plane, pSrc->pi32Pitch, srcH, pDst->ppu8Plane[0],
                           pDst->pi32Pitch[0], dstW, dstH, tab, n, rowA, rowB, colY,
                           colY + srcW + 1);
  } else {
    res = kernel(pSrc->ppu8Plane, pSrc->pi32Pitch, srcW, srcH, pDst->ppu8Plane[0],
                 pDst->pi32Pitch[0], dstW, dstH, cn, 3, tab, n, rowA, rowB);
  }
  MMemFree(hMem, block);
  return res;
}

}  // namespace

extern "C" {

MRESULT KivResizeToBGR(MHandle hMem, const TORQOFFSCREEN *pSrc,
                       const TORQOFFSCREEN *pDst) {
  return kivDispatch(hMem, pSrc, pDst, false);
}

MRESULT KivResizeToBGR_SP(MHandle hMem, const TORQOFFSCREEN *pSrc,
                          const TORQOFFSCREEN *pDst) {
  return kivDispatch(hMem, pSrc, pDst, true);
}

#define KIV_UNUSED_ARGS \
  (void)srcW;           \
  (void)cn;             \
  (void)dstBpp

MRESULT kivResize_Area_BGR(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadBGR>(ppSrcPlane, pSrcPitch, srcH, pDst, dstPitch,
                                    dstW, dstH, pTab, tabCount, pRowA, pRowB);
}

MRESULT kivResize_Area_YUY2toBGR(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadYUY2>(ppSrcPlane, pSrcPitch, srcH, pDst,
                                     dstPitch, dstW, dstH, pTab, tabCount,
                                     pRowA, pRowB);
}

MRESULT kivResize_Area_YUV420LPtoBGR(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadLP>(ppSrcPlane, pSrcPitch, srcH, pDst, dstPitch,
                                   dstW, dstH, pTab, tabCount, pRowA, pRowB);
}

MRESULT kivResize_Area_YUV420PlanartoBGR(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadPlanar>(ppSrcPlane, pSrcPitch, srcH, pDst,
                                       dstPitch, dstW, dstH, pTab, tabCount,
                                       pRowA, pRowB);
}

MRESULT kivResize_Area_BGR_SP(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadBGR_SP>(ppSrcPlane, pSrcPitch, srcH >> 1, pDst,
                                       dstPitch, dstW, dstH, pTab, tabCount,
                                       pRowA, pRowB);
}

MRESULT kivResize_Area_YUY2toBGR_SP(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadYUY2_SP>(ppSrcPlane, pSrcPitch, srcH >> 1, pDst,
                                        dstPitch, dstW, dstH, pTab, tabCount,
                                        pRowA, pRowB);
}

MRESULT kivResize_Area_YUV420LPtoBGR_SP(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadLP_SP>(ppSrcPlane, pSrcPitch, srcH >> 1, pDst,
                                      dstPitch, dstW, dstH, pTab, tabCount,
                                      pRowA, pRowB);
}

MRESULT kivResize_Area_YUV420PlanartoBGR_SP(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  return kivRunWeighted<KivReadPlanar_SP>(ppSrcPlane, pSrcPitch, srcH >> 1,
                                          pDst, dstPitch, dstW, dstH, pTab,
                                          tabCount, pRowA, pRowB);
}

MRESULT kivResize_Area_YUV420LPtoBGR_Fast(KIV_KERNEL_ARGS) {
  KIV_UNUSED_ARGS;
  // Row A holds three 32-bit sums per cell, row B the cell's sample count
  // (at the same offset).
  uint32_t *sum = reinterpret_cast<uint32_t *>(pRowA);
  uint32_t *cnt = reinterpret_cast<uint32_t *>(pRowB);
  const int32_t m = 3 * dstW;
  const int64_t S = kivRowScale(srcH, dstH);
  int32_t dy = 0;
  for (int32_t sy = 0; sy < srcH; sy += 2) {
    if (S * (dy + 1) <= 1024 * (int64_t)(sy + 1) || sy >= srcH - 2) {
      if (dy < dstH) {
        uint8_t *out = pDst + (intptr_t)dy * dstPitch;
        for (int32_t j = 0; j < m; j += 3) {
          const uint32_t c = cnt[j];
          if (c) {
            zep_yuv_to_bgr_q14((int32_t)((sum[j] + c / 2) / c),
                               (int32_t)((sum[j + 1] + c / 2) / c),
                               (int32_t)((sum[j + 2] + c / 2) / c), out + j);
          } else {
            zep_yuv_to_bgr_q14(0, 128, 128, out + j);
          }
        }
      }
      memset(sum, 0, sizeof(uint32_t) * (size_t)m);
      memset(cnt, 0, sizeof(uint32_t) * (size_t)m);
      ++dy;
    }
    const uint8_t *luma = rowAt(ppSrcPlane[0], pSrcPitch[0], sy);
    const uint8_t *chroma = rowAt(ppSrcPlane[1], pSrcPitch[1], sy >> 1);
    for (int32_t i = 0; i < tabCount; i += 2) {
      const int32_t off = pTab[i].i32SrcOffset;
      const int32_t d = pTab[i].i32DstOffset;
      sum[d] += luma[off];
      sum[d + 1] += chroma[off | 1];
      sum[d + 2] += chroma[(off | 1) - 1];
      ++cnt[d];
    }
  }
  return kOk;
}

}  // extern "C"
