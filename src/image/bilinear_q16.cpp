/*
 * Resizes 8-bit samples with integer bilinear arithmetic in two passes. The band driver builds a
 * column table, turns source rows into 16-bit rows with it and blends two of those into each
 * output row; the whole-plane and the checked entry points both lead into it. The table and the
 * two rows live in the caller's work buffer, so nothing is kept between calls.
 */
#include "image/bilinear_q16.h"
#include "image/bilinear_q16_simd.h"
#include "simd/cpu.h"

extern "C" {

// Truncation keeps i * step below srcSize << 16 for every i below dstSize. Going from 4 to 8
// samples gives 262144 / 8 = 32768, half a sample per output.
int64_t mcvBilinearStep(int32_t srcSize, int32_t dstSize) {
  // 64-bit so that sides of 32768 and more do not overflow the shift; the
  // quotient is the 32-bit one wherever that one exists.
  return ((int64_t)srcSize << 16) / dstSize;
}

// With n = 4 and step 32768, index 3 lies at 98304: x0 = 1 and w = (131072 - 98304) >> 8 = 128.
// Index 6 lies at 196608, on the last sample, and gives x0 = 2 with w = 0.
McvBilinearEntry mcvBilinearTap(int64_t pos, int32_t n) {
  McvBilinearEntry e;
  if (pos >= ((int64_t)(n - 1) << 16)) {
    // At or past the last sample: only the index is clamped; weight 0 on
    // x0 leaves the last sample alone.
    e.x0 = (uint16_t)(n >= 2 ? n - 2 : 0);
    e.w = 0;
  } else {
    const int32_t x0 = (int32_t)(pos >> 16);
    e.x0 = (uint16_t)x0;
    e.w = (uint16_t)((((int64_t)(x0 + 1) << 16) - pos) >> 8);
  }
  return e;
}

void mcvBilinearColumns(McvBilinearEntry *tab, int32_t srcWidth, int32_t dstWidth) {
  const int64_t sx = mcvBilinearStep(srcWidth, dstWidth);
  for (int32_t i = 0; i < dstWidth; ++i) tab[i] = mcvBilinearTap(i * sx, srcWidth);
}

void mcvBilinearInterpRow(const McvBilinearEntry *tab, int32_t count,
                          const uint8_t *srcRow, int32_t srcWidth,
                          int32_t sampleStep, uint16_t *out) {
  if (sampleStep == 1 && srcWidth >= 2 && count >= 8 && zep_simd_ssse3())
    mcvBilinearInterpRow_SSSE3(tab, count, srcRow, srcWidth, out);
  else
    mcvBilinearInterpRow_C(tab, count, srcRow, srcWidth, sampleStep, out);
}

void mcvBilinearInterpRow_C(const McvBilinearEntry *tab, int32_t count, const uint8_t *srcRow,
                            int32_t srcWidth, int32_t sampleStep, uint16_t *out) {
  // The right neighbour; a one-sample row pairs the sample with itself.
  const int32_t next = srcWidth > 1 ? sampleStep : 0;
  for (int32_t j = 0; j < count; ++j) {
    const uint8_t *p = srcRow + (intptr_t)tab[j].x0 * sampleStep;
    const int32_t s0 = p[0], s1 = p[next];
    // The difference may be negative but the sum is not: it equals s0 * w + s1 * (256 - w), at
    // most 255 * 256 = 65280, which fits 16 bits. For s0 = 10, s1 = 200, w = 64 it is -12160 +
    // 51200 = 39040, or 152.5 * 256.
    out[j] = (uint16_t)((s0 - s1) * (int32_t)tab[j].w + s1 * 256);
  }
}

void mcvBilinearBlendRow(const uint16_t *top, const uint16_t *bottom,
                         int32_t c, int32_t count, uint8_t *dst,
                         int32_t dstStep) {
  if (dstStep == 1 && count >= 8 && zep_simd_level() >= ZEP_SIMD_SSE2)
    mcvBilinearBlendRow_SSE2(top, bottom, c, count, dst);
  else
    mcvBilinearBlendRow_C(top, bottom, c, count, dst, dstStep);
}

void mcvBilinearBlendRow_C(const uint16_t *top, const uint16_t *bottom, int32_t c,
                           int32_t count, uint8_t *dst, int32_t dstStep) {
  for (int32_t j = 0; j < count; ++j) {
    const int32_t t = top[j], b = bottom[j];
    dst[(intptr_t)j * dstStep] = (uint8_t)(((t - b) * c + b * 256) >> 16);
  }
}

void mcvBilinearPlane(uint16_t *work, const uint8_t *src, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcPitch, int32_t srcStep,
                      uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                      int32_t dstPitch, int32_t dstStep) {
  mcvBilinearPlaneBand(work, src, srcWidth, srcHeight, srcPitch, srcStep, dst, dstWidth,
                       dstHeight, dstPitch, dstStep, dstWidth, 0, dstHeight);
}

void mcvBilinearPlaneBand(uint16_t *work, const uint8_t *src, int32_t srcWidth,
                          int32_t srcHeight, int32_t srcPitch, int32_t srcStep,
                          uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                          int32_t dstPitch, int32_t dstStep, int32_t count,
                          int32_t firstRow, int32_t endRow) {
  // One entry is two 16-bit words, so the table fills the first 2 * dstWidth words. Bands that run
  // side by side need separate work buffers, because each call writes the table and both rows.
  McvBilinearEntry *tab = reinterpret_cast<McvBilinearEntry *>(work);
  uint16_t *rowA = work + 2 * dstWidth;
  uint16_t *rowB = rowA + dstWidth;
  mcvBilinearColumns(tab, srcWidth, dstWidth);

  // A plane of one row is blended with itself instead of reading a row below it.
  const intptr_t nextRow = srcHeight > 1 ? srcPitch : 0;
  const int64_t sy = mcvBilinearStep(srcHeight, dstHeight);
  // No row is held before the band's first output row.
  int32_t prev = -2;
  uint8_t *out = dst + (intptr_t)firstRow * dstPitch;
  for (int32_t i = firstRow; i < endRow; ++i, out += dstPitch) {
    const McvBilinearEntry e = mcvBilinearTap(i * sy, srcHeight);
    const int32_t y0 = e.x0;
    // Positions only grow, so y0 never goes back; one step reuses the old
    // bottom row as the new top.
    if (y0 == prev + 1) {
      // Only the pointers are swapped. Because prev starts at -2, a first y0 of 0 does not match
      // prev + 1 and cannot reuse a row that was never filled.
      uint16_t *t = rowA;
      rowA = rowB;
      rowB = t;
      mcvBilinearInterpRow(tab, count, src + (intptr_t)y0 * srcPitch + nextRow, srcWidth,
                           srcStep, rowB);
    } else if (y0 != prev) {
      // The first row of a band, or a jump over source rows when shrinking, needs both rows anew.
      // An unchanged y0 needs neither.
      const uint8_t *r0 = src + (intptr_t)y0 * srcPitch;
      mcvBilinearInterpRow(tab, count, r0, srcWidth, srcStep, rowA);
      mcvBilinearInterpRow(tab, count, r0 + nextRow, srcWidth, srcStep, rowB);
    }
    prev = y0;
    mcvBilinearBlendRow(rowA, rowB, e.w, count, out, dstStep);
  }
}

int32_t mcvResizeSingleComponentBilinear(uint16_t *work, int32_t workSize,
                                         const uint8_t *src, int32_t srcWidth,
                                         int32_t srcHeight, int32_t srcPitch,
                                         uint8_t *dst, int32_t dstWidth,
                                         int32_t dstHeight, int32_t dstPitch) {
  if (!src || !work || !dst) return -1;
  // Checked before any step is divided by a destination size.
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 ||
      srcWidth > 65535 || srcHeight > 65535)
    return -2;
  // workSize counts bytes: 4 per table entry plus 2 for each of the two rows. The product is
  // 64-bit because dstWidth has no upper limit here.
  if ((int64_t)workSize < 8 * (int64_t)dstWidth) return -2;
  mcvBilinearPlane(work, src, srcWidth, srcHeight, srcPitch, 1, dst, dstWidth, dstHeight,
                   dstPitch, 1);
  return 0;
}

}  // extern "C"
