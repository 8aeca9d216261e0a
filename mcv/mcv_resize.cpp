/* Bilinear resizers of every layout over the toolkit's 16.16 plane core.
 *
 * Luma and RGB channels go through mcvBilinearPlaneBand; chroma is then
 * point-sampled at the source column and row at or left of each output
 * position (the last ones from the last position on), with the sampled
 * columns kept in the work buffer. */
#include "mcv/mcv_resize.h"

#include "image/bilinear_q16.h"

namespace {

// A source side of 65535 shifted left by 16 gives 4294901760, which still fits in 32 unsigned
// bits. The limit is applied to source sides only, so destination sides have a lower bound but no
// upper one in this file.
constexpr int32_t kMaxSide = 65535;

/* Bytes of a chroma row of interleaved pairs covering `width` pixels. */
inline int64_t pairBytes(int32_t width) { return 2 * (((int64_t)width + 1) / 2); }

/* Sizes at least minSide, source sides within the core's range. */
inline bool sizesOk(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t minSide) {
  return sw >= minSide && sh >= minSide && dw >= minSide && dh >= minSide && sw <= kMaxSide &&
         sh <= kMaxSide;
}

// The need is computed and compared in 64 bits, so a very large destination width cannot wrap to a
// small number and pass. Callers test the sizes first, so the need is positive here and a negative
// workSize fails.
inline bool workOk(int32_t workSize, int64_t need) { return (int64_t)workSize >= need; }

// Comes to about 9 bytes per output column: dw = 100 gives (50 + 400) * 2 = 900. That covers the
// column table of chromaColumns, which ends at byte 8 * dw. Any member that calls chromaColumns
// must demand at least those 8 * dw bytes.
inline int64_t nv21Work(int32_t dw) { return ((int64_t)dw / 2 + 4 * (int64_t)dw) * 2; }

/* Point sampling: the source sample at or left of the position of output
 * index i (the last sample from the last position on). */
inline int32_t sampleAt(int32_t i, int64_t step, int32_t srcSize) {
  // The product is taken in 64 bits because i * step can pass 31 bits. With 4 samples and a step
  // of 32768, index 5 gives 163840 >> 16 = 2.
  const int64_t s = ((int64_t)i * step) >> 16;
  // The comparison with srcSize - 1 also covers a source of one sample, where every index yields
  // 0.
  return s < srcSize - 1 ? (int32_t)s : srcSize - 1;
}
inline int32_t rowY0(int32_t i, int32_t srcH, int32_t dstH) {
  // The index is a row of the whole output image, not of a band, so a row gets the same source row
  // however the image is split.
  return sampleAt(i, mcvBilinearStep(srcH, dstH), srcH);
}

/* Sampled source columns of the output columns: computed into the work
 * buffer after the luma rows, where the two row buffers were. */
const int32_t *chromaColumns(void *work, int32_t sw, int32_t dw) {
  // The table fills bytes 4 * dw to 8 * dw of the work buffer, for dw = 100 bytes 400 to 799. The
  // offset is a multiple of four, so the int32_t entries are aligned whenever work itself is.
  int32_t *c = reinterpret_cast<int32_t *>(static_cast<uint16_t *>(work) + 2 * (intptr_t)dw);
  const int64_t sx = mcvBilinearStep(sw, dw);
  // One entry per output column, though the chroma loops read only the even ones. Entries are luma
  // columns; each caller turns them into a pair or sample position for its own layout.
  for (int32_t j = 0; j < dw; ++j) c[j] = sampleAt(j, sx, sw);
  return c;
}

/* NV21 / NV12 in one block, output rows first .. end - 1 (first even). */
void semiPlanarRows(void *work, const uint8_t *src, int32_t sw, int32_t sh, int32_t sp,
                    uint8_t *dst, int32_t dw, int32_t dh, int32_t dp, int32_t first,
                    int32_t end) {
  uint16_t *w = static_cast<uint16_t *>(work);
  mcvBilinearPlaneBand(w, src, sw, sh, sp, 1, dst, dw, dh, dp, 1, dw, first, end);
  // Must follow the luma pass: the table overwrites work memory that the plane core has used, and
  // a later luma call would in turn destroy the table.
  const int32_t *col = chromaColumns(work, sw, dw);
  // Chroma starts right after pitch * height luma bytes in both images and keeps the luma pitch,
  // so padding rows between the planes are not supported.
  const uint8_t *sc = src + (intptr_t)sp * sh;
  uint8_t *dc = dst + (intptr_t)dp * dh;
  // Steps over even output rows, each owning chroma row i / 2. An odd height of 5 visits rows 0, 2
  // and 4 and so fills three chroma rows, the last one belonging to a single luma row.
  for (int32_t i = first; i < end; i += 2) {
    // The luma row is sampled first and then halved. Going from 8 rows to 4, output row 2 maps to
    // luma row 4 and so to chroma row 2.
    const uint8_t *s = sc + (intptr_t)(rowY0(i, sh, dh) >> 1) * sp;
    uint8_t *d = dc + (intptr_t)(i >> 1) * dp;
    // With an odd dw the last pass writes d[dw], one byte beyond the luma width. The pitch check
    // against pairBytes in semiPlanarChecked is what keeps this byte inside the row.
    for (int32_t j = 0; j < dw; j += 2) {
      // Clearing the low bit moves to the first byte of the pair: column 5 reads bytes 4 and 5.
      // Without it the two chroma components would swap on odd columns.
      const int32_t x = col[j] & ~1;
      d[j] = s[x];
      d[j + 1] = s[x + 1];
    }
  }
}

int32_t semiPlanarChecked(void *work, int32_t workSize, const uint8_t *src, int32_t sw,
                          int32_t sh, int32_t sp, uint8_t *dst, int32_t dw, int32_t dh,
                          int32_t dp, int32_t first, int32_t end) {
  if (!work || !src || !dst) return MCV_ERR_NULL;
  // pairBytes rounds the width up to even, so this one test covers the luma row as well as the
  // chroma row: a width of 5 needs a pitch of 6.
  if (!sizesOk(sw, sh, dw, dh, 1) || sp < pairBytes(sw) || dp < pairBytes(dw))
    return MCV_ERR_UNSUPPORTED;
  if (!workOk(workSize, nv21Work(dw))) return MCV_ERR_UNSUPPORTED;
  // An odd first row would fall in the middle of a chroma row that belongs to the band above.
  // Inner band borders must therefore be even, while end may be odd at the bottom of an odd
  // height. Bands processed at the same time each need their own work buffer, since the column
  // table is rebuilt in it.
  if (first < 0 || (first & 1) || end < first || end > dh) return MCV_ERR_UNSUPPORTED;
  semiPlanarRows(work, src, sw, sh, sp, dst, dw, dh, dp, first, end);
  return MCV_OK;
}

/* YUYV luma (samples 2 bytes apart) into a plane with samples dstStep apart,
 * dstWidth rounded down to even columns. */
void yuyvLuma(void *work, const uint8_t *src, int32_t sw, int32_t sh, int32_t sp, uint8_t *dst,
              int32_t dw, int32_t dh, int32_t dp, int32_t dstStep) {
  // The full dw still sets the scale, and only the count of written columns is rounded down.
  // Passing the rounded width as the size would give luma a different step from the chroma table,
  // which is built from dw.
  mcvBilinearPlaneBand(static_cast<uint16_t *>(work), src, sw, sh, sp, 2, dst, dw, dh, dp,
                       dstStep, dw & ~1, 0, dh);
}

/* U and V of the source pixel pair holding column x0 of output column j. */
inline const uint8_t *yuyvPair(const uint8_t *row, const int32_t *col, int32_t j) {
  // Four bytes hold two pixels, so column 7 lies in pair 3 at byte 12, with U at byte 13 and V at
  // byte 15. Columns 6 and 7 share that pair.
  return row + 4 * (col[j] >> 1);
}

// Holds the tests common to the members with a YUYV source. Destination pointers are left to the
// callers, because their number differs by layout, and each caller passes its own work size.
int32_t yuyvChecks(void *work, int32_t workSize, const void *src, int32_t sw, int32_t sh,
                   int32_t dw, int32_t dh, int64_t need, int32_t minSide) {
  if (!work || !src) return MCV_ERR_NULL;
  // A YUYV row needs one whole pixel pair.
  if (!sizesOk(sw, sh, dw, dh, minSide) || sw < 2) return MCV_ERR_UNSUPPORTED;
  if (!workOk(workSize, need)) return MCV_ERR_UNSUPPORTED;
  return MCV_OK;
}

/* YUYV to a luma plane and U, V planes at half width; chroma every output
 * row (chromaRowShift 0) or every even row (1). */
int32_t yuyvToPlanar(void *work, int32_t workSize, const uint8_t *src, int32_t sw, int32_t sh,
                     int32_t sp, uint8_t *dY, uint8_t *dU, uint8_t *dV, int32_t dw, int32_t dh,
                     int32_t yp, int32_t up, int32_t vp, int32_t minSide, int32_t chromaRowShift) {
  if (!dY || !dU || !dV) return MCV_ERR_NULL;
  const int32_t r = yuyvChecks(work, workSize, src, sw, sh, dw, dh, nv21Work(dw), minSide);
  if (r != MCV_OK) return r;
  yuyvLuma(work, src, sw, sh, sp, dY, dw, dh, yp, 1);
  const int32_t *col = chromaColumns(work, sw, dw);
  const int32_t even = dw & ~1;
  // The shift sets both the row stride and the packing. With 0 each output row gets a chroma row;
  // with 1 rows 0, 2 and 4 go to chroma rows 0, 1 and 2.
  for (int32_t i = 0; i < dh; i += 1 + chromaRowShift) {
    const uint8_t *s = src + (intptr_t)rowY0(i, sh, dh) * sp;
    uint8_t *u = dU + (intptr_t)(i >> chromaRowShift) * up;
    uint8_t *v = dV + (intptr_t)(i >> chromaRowShift) * vp;
    for (int32_t j = 0; j < even; j += 2) {
      const uint8_t *p = yuyvPair(s, col, j);
      u[j >> 1] = p[1];
      v[j >> 1] = p[3];
    }
  }
  return MCV_OK;
}

/* Chroma of the two I420 producers with separate planes: rounded steps,
 * point sampling of 16-bit pairs (uFromHigh: NV21's V, U order). */
void pairsToI420(const uint8_t *sc, int32_t scp, int32_t sw, int32_t rows, uint8_t *dU,
                 int32_t up, uint8_t *dV, int32_t vp, int32_t dw, int32_t dh, bool uFromHigh) {
  // The callers' minimum of 3 for each side keeps these halves at 1 or more, so neither division
  // below can divide by zero. An odd last column or row gets no chroma sample of its own.
  const int32_t cw = sw / 2, ow = dw / 2, oh = dh / 2;
  // Adding dw / 4, about half the divisor, rounds the step to nearest. With sw = 6 and dw = 10
  // this is (196608 + 2) / 5 = 39322, where truncation would give 39321. These steps differ from
  // those of chromaColumns, so the two chroma paths may pick different samples.
  const int64_t hs = (((int64_t)cw << 16) + dw / 4) / ow;
  const int64_t vs = (((int64_t)rows << 16) + dh / 4) / oh;
  for (int32_t r = 0; r < oh; ++r) {
    int64_t sr = ((int64_t)r * vs) >> 16;
    // A step rounded up can run past the last row in a strong enlargement, so the clamp is needed
    // here and again for the columns.
    if (sr > rows - 1) sr = rows - 1;
    const uint8_t *s = sc + (intptr_t)sr * scp;
    uint8_t *u = dU + (intptr_t)r * up;
    uint8_t *v = dV + (intptr_t)r * vp;
    for (int32_t k = 0; k < ow; ++k) {
      int64_t sk = ((int64_t)k * hs) >> 16;
      // For example, sw = 3 and dw = 1400 give cw = 1, ow = 700 and a step of 94. At k = 699 the
      // position is 65706 >> 16 = 1, one pair too far, and is pulled back to 0.
      if (sk > cw - 1) sk = cw - 1;
      const uint8_t lo = s[2 * sk], hi = s[2 * sk + 1];
      u[k] = uFromHigh ? hi : lo;
      v[k] = uFromHigh ? lo : hi;
    }
  }
}

int32_t toI420Separate(void *work, int32_t workSize, const uint8_t *srcY, int32_t srcYPitch,
                       const uint8_t *srcC, int32_t srcCPitch, int32_t sw, int32_t sh,
                       uint8_t *dY, int32_t yp, uint8_t *dU, int32_t up, uint8_t *dV, int32_t vp,
                       int32_t dw, int32_t dh, int64_t need, bool nv21) {
  if (!work || !srcY || !srcC || !dY || !dU || !dV) return MCV_ERR_NULL;
  // The minimum of 3 protects the divisions in pairsToI420. The work size comes from the caller
  // because the two source layouts demand different amounts.
  if (!sizesOk(sw, sh, dw, dh, 3) || !workOk(workSize, need)) return MCV_ERR_UNSUPPORTED;
  mcvResizeSingleComponentBilinear(static_cast<uint16_t *>(work), workSize, srcY, sw, sh,
                                   srcYPitch, dY, dw, dh, yp);
  // NV21 has half as many chroma rows as luma rows, while LPI422H has one per luma row. The same
  // flag also selects the byte order, V first for NV21 and U first otherwise.
  pairsToI420(srcC, srcCPitch, sw, nv21 ? sh / 2 : sh, dU, up, dV, vp, dw, dh, nv21);
  return MCV_OK;
}

// Tests the descriptor and its first planes for null only. Sizes, pitches and formats remain for
// the caller to check, after this has made the fields readable.
bool descOk(const TORQOFFSCREEN *d, int32_t planes) {
  if (!d) return false;
  for (int32_t k = 0; k < planes; ++k)
    if (!d->ppu8Plane[k]) return false;
  return true;
}

/* Every channel of an interleaved image through the plane core. */
void interleaved(void *work, const uint8_t *src, int32_t sw, int32_t sh, int32_t sp,
                 uint8_t *dst, int32_t dw, int32_t dh, int32_t dp, int32_t channels) {
  // One full pass per channel, with both pointers moved by c and samples `channels` bytes apart:
  // channel 2 of an RGB888 row uses bytes 2, 5, 8 and so on. The passes share one work buffer, so
  // they must run one after another.
  for (int32_t c = 0; c < channels; ++c)
    mcvBilinearPlaneBand(static_cast<uint16_t *>(work), src + c, sw, sh, sp, channels, dst + c,
                         dw, dh, dp, channels, dw, 0, dh);
}

bool regionInside(int32_t sw, int32_t sh, int32_t rx, int32_t ry, int32_t rw, int32_t rh,
                  int32_t minSide) {
  // The sums are made in 64 bits, so an origin near the int32_t maximum cannot wrap to a negative
  // value and appear to lie inside the source.
  return rx >= 0 && ry >= 0 && rw >= minSide && rh >= minSide &&
         (int64_t)rx + rw <= sw && (int64_t)ry + rh <= sh;
}

}  // namespace

extern "C" {

int32_t mcvResizeNV21Bilinear(void *work, int32_t workSize, const uint8_t *src, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                              int32_t dstHeight, int32_t dstPitch) {
  return semiPlanarChecked(work, workSize, src, srcWidth, srcHeight, srcPitch, dst, dstWidth,
                           dstHeight, dstPitch, 0, dstHeight);
}

int32_t mcvResizeNV12Bilinear(void *work, int32_t workSize, const uint8_t *src, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                              int32_t dstHeight, int32_t dstPitch) {
  // Pairs are copied whole, so the order of U and V does not matter.
  return semiPlanarChecked(work, workSize, src, srcWidth, srcHeight, srcPitch, dst, dstWidth,
                           dstHeight, dstPitch, 0, dstHeight);
}

int32_t mcvResizeNV21BilinearByRows(void *work, int32_t workSize, const uint8_t *src,
                                    int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                    uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                    int32_t dstPitch, int32_t firstRow, int32_t endRow) {
  // The full dstHeight is passed along with the band, because the scale depends on it. Passing the
  // band's own height would stretch the whole source into each band.
  return semiPlanarChecked(work, workSize, src, srcWidth, srcHeight, srcPitch, dst, dstWidth,
                           dstHeight, dstPitch, firstRow, endRow);
}

int32_t mcvResizeI420Bilinear(void *work, int32_t workSize, const uint8_t *src, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                              int32_t dstHeight, int32_t dstPitch) {
  if (!work || !src || !dst) return MCV_ERR_NULL;
  // Half the pitch rounds down, so an odd pitch can be too small for chroma even though luma fits:
  // width 5 with pitch 5 leaves 2 bytes for 3 samples and is rejected, while pitch 6 passes.
  const int32_t scp = srcPitch / 2, dcp = dstPitch / 2;
  if (!sizesOk(srcWidth, srcHeight, dstWidth, dstHeight, 1) || srcPitch < srcWidth ||
      dstPitch < dstWidth || scp < (srcWidth + 1) / 2 || dcp < (dstWidth + 1) / 2)
    return MCV_ERR_UNSUPPORTED;
  if (!workOk(workSize, nv21Work(dstWidth))) return MCV_ERR_UNSUPPORTED;
  uint16_t *w = static_cast<uint16_t *>(work);
  mcvBilinearPlane(w, src, srcWidth, srcHeight, srcPitch, 1, dst, dstWidth, dstHeight, dstPitch,
                   1);
  const int32_t *col = chromaColumns(work, srcWidth, dstWidth);
  const uint8_t *sU = src + (intptr_t)srcPitch * srcHeight;
  // For 640 x 480 with a pitch of 640, U starts at byte 307200 and V at 307200 + 320 * 240 =
  // 384000. An odd height counts its extra chroma row here.
  const uint8_t *sV = sU + (intptr_t)scp * ((srcHeight + 1) / 2);
  uint8_t *dU = dst + (intptr_t)dstPitch * dstHeight;
  uint8_t *dV = dU + (intptr_t)dcp * ((dstHeight + 1) / 2);
  for (int32_t i = 0; i < dstHeight; i += 2) {
    const intptr_t so = (intptr_t)(rowY0(i, srcHeight, dstHeight) >> 1) * scp;
    const intptr_t doff = (intptr_t)(i >> 1) * dcp;
    for (int32_t j = 0; j < dstWidth; j += 2) {
      // U and V have separate planes, so the luma column is halved to a sample index rather than
      // rounded to an even byte as in semiPlanarRows.
      const int32_t x = col[j] >> 1;
      dU[doff + (j >> 1)] = sU[so + x];
      dV[doff + (j >> 1)] = sV[so + x];
    }
  }
  return MCV_OK;
}

int32_t mcvResizeYUYVToYUYVBilinear(void *work, int32_t workSize, const uint8_t *src,
                                    int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                    uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                    int32_t dstPitch) {
  if (!dst) return MCV_ERR_NULL;
  const int32_t r = yuyvChecks(work, workSize, src, srcWidth, srcHeight, dstWidth, dstHeight,
                               16 * (int64_t)dstWidth, 1);
  if (r != MCV_OK) return r;
  // A destination step of 2 writes luma to the even bytes only; the loop below fills the odd bytes
  // with chroma. Together they complete each row.
  yuyvLuma(work, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, 2);
  const int32_t *col = chromaColumns(work, srcWidth, dstWidth);
  const int32_t even = dstWidth & ~1;
  for (int32_t i = 0; i < dstHeight; ++i) {
    const uint8_t *s = src + (intptr_t)rowY0(i, srcHeight, dstHeight) * srcPitch;
    uint8_t *d = dst + (intptr_t)i * dstPitch;
    for (int32_t j = 0; j < even; j += 2) {
      const uint8_t *p = yuyvPair(s, col, j);
      // Output columns j and j + 1 form the four bytes starting at 2 * j. For j = 6 that is byte
      // 12, with U going to 13 and V to 15.
      d[2 * j + 1] = p[1];
      d[2 * j + 3] = p[3];
    }
  }
  return MCV_OK;
}

int32_t mcvResizeYUYVToYBilinear(void *work, int32_t workSize, const uint8_t *src,
                                 int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                 uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                 int32_t dstPitch) {
  if (!dst) return MCV_ERR_NULL;
  const int32_t r = yuyvChecks(work, workSize, src, srcWidth, srcHeight, dstWidth, dstHeight,
                               12 * (int64_t)dstWidth, 1);
  if (r != MCV_OK) return r;
  // No column table is built, as the output has no chroma.
  yuyvLuma(work, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, 1);
  return MCV_OK;
}

int32_t mcvResizeRGB888Bilinear(void *work, int32_t workSize, const uint8_t *src,
                                int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                int32_t dstPitch) {
  if (!work || !src || !dst) return MCV_ERR_NULL;
  if (!sizesOk(srcWidth, srcHeight, dstWidth, dstHeight, 1) ||
      !workOk(workSize, 16 * (int64_t)dstWidth))
    return MCV_ERR_UNSUPPORTED;
  interleaved(work, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, 3);
  return MCV_OK;
}

int32_t mcvResizeRGBA8888Bilinear(void *work, int32_t workSize, const uint8_t *src,
                                  int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                  uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                  int32_t dstPitch) {
  if (!work || !src || !dst) return MCV_ERR_NULL;
  if (!sizesOk(srcWidth, srcHeight, dstWidth, dstHeight, 3) ||
      !workOk(workSize, 20 * (int64_t)dstWidth))
    return MCV_ERR_UNSUPPORTED;
  interleaved(work, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, 4);
  return MCV_OK;
}

int32_t mcvResizeRGBA8888BilinearFromRegion(void *work, int32_t workSize, const uint8_t *src,
                                            int32_t srcWidth, int32_t srcHeight,
                                            int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                                            int32_t dstHeight, int32_t dstPitch,
                                            int32_t regionX, int32_t regionY,
                                            int32_t regionWidth, int32_t regionHeight) {
  if (!work || !src || !dst) return MCV_ERR_NULL;
  if (!sizesOk(srcWidth, srcHeight, dstWidth, dstHeight, 3) ||
      !regionInside(srcWidth, srcHeight, regionX, regionY, regionWidth, regionHeight, 3) ||
      !workOk(workSize, 20 * (int64_t)dstWidth))
    return MCV_ERR_UNSUPPORTED;
  // The pointer moves to the region's first pixel and the region's size is passed as the source
  // size, while the pitch stays that of the whole image. The core thus treats the region's border
  // as the image edge, and pixels outside it do not blend in.
  interleaved(work, src + (intptr_t)regionY * srcPitch + 4 * (intptr_t)regionX, regionWidth,
              regionHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, 4);
  return MCV_OK;
}

int32_t mcvResizeRGBA8888NearestFromRegion(void *work, int32_t workSize, const uint8_t *src,
                                           int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                           uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                           int32_t dstPitch, int32_t regionX, int32_t regionY,
                                           int32_t regionWidth, int32_t regionHeight) {
  if (!work || !src || !dst) return MCV_ERR_NULL;
  if (!sizesOk(srcWidth, srcHeight, dstWidth, dstHeight, 1) ||
      !regionInside(srcWidth, srcHeight, regionX, regionY, regionWidth, regionHeight, 1) ||
      !workOk(workSize, 2 * (int64_t)dstWidth))
    return MCV_ERR_UNSUPPORTED;
  // j * step stays below the region's side << 16: no clamp is needed.
  const int64_t sx = mcvBilinearStep(regionWidth, dstWidth);
  // Steps come from the region, not from the source image. A region side of 3 enlarged to 5 gives
  // a step of 39321, and index 4 reaches 157284 >> 16 = 2, the last pixel.
  const int64_t sy = mcvBilinearStep(regionHeight, dstHeight);
  const uint8_t *base = src + (intptr_t)regionY * srcPitch + 4 * (intptr_t)regionX;
  for (int32_t i = 0; i < dstHeight; ++i) {
    const uint8_t *s = base + (intptr_t)((i * sy) >> 16) * srcPitch;
    uint8_t *d = dst + (intptr_t)i * dstPitch;
    for (int32_t j = 0; j < dstWidth; ++j) {
      const uint8_t *p = s + 4 * (intptr_t)((j * sx) >> 16);
      d[4 * j] = p[0];
      d[4 * j + 1] = p[1];
      d[4 * j + 2] = p[2];
      d[4 * j + 3] = p[3];
    }
  }
  return MCV_OK;
}

int32_t mcvResizeYUYVToI422HBilinearY(void *work, int32_t workSize, const uint8_t *src,
                                      int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                      uint8_t *dstY, uint8_t *dstU, uint8_t *dstV,
                                      int32_t dstWidth, int32_t dstHeight, int32_t dstYPitch,
                                      int32_t dstUPitch, int32_t dstVPitch) {
  // Passes a minimum side of 1 and a chroma row shift of 0, which gives chroma for every output
  // row.
  return yuyvToPlanar(work, workSize, src, srcWidth, srcHeight, srcPitch, dstY, dstU, dstV,
                      dstWidth, dstHeight, dstYPitch, dstUPitch, dstVPitch, 1, 0);
}

int32_t mcvResizeYUYVToI420BilinearY(void *work, int32_t workSize, const uint8_t *src,
                                     int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                     uint8_t *dstY, uint8_t *dstU, uint8_t *dstV,
                                     int32_t dstWidth, int32_t dstHeight, int32_t dstYPitch,
                                     int32_t dstUPitch, int32_t dstVPitch) {
  // Passes a minimum side of 3 and a chroma row shift of 1, so only even output rows produce
  // chroma.
  return yuyvToPlanar(work, workSize, src, srcWidth, srcHeight, srcPitch, dstY, dstU, dstV,
                      dstWidth, dstHeight, dstYPitch, dstUPitch, dstVPitch, 3, 1);
}

int32_t mcvResizeNV21ToI420Bilinear(void *work, int32_t workSize, const uint8_t *srcY,
                                    int32_t srcYPitch, const uint8_t *srcChroma,
                                    int32_t srcChromaPitch, int32_t srcWidth, int32_t srcHeight,
                                    uint8_t *dstY, int32_t dstYPitch, uint8_t *dstU,
                                    int32_t dstUPitch, uint8_t *dstV, int32_t dstVPitch,
                                    int32_t dstWidth, int32_t dstHeight) {
  return toI420Separate(work, workSize, srcY, srcYPitch, srcChroma, srcChromaPitch, srcWidth,
                        srcHeight, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, dstWidth,
                        dstHeight, nv21Work(dstWidth), true);
}

int32_t mcvResizeLPI422HToI420Bilinear(void *work, int32_t workSize, const uint8_t *srcY,
                                       int32_t srcYPitch, const uint8_t *srcChroma,
                                       int32_t srcChromaPitch, int32_t srcWidth,
                                       int32_t srcHeight, uint8_t *dstY, int32_t dstYPitch,
                                       uint8_t *dstU, int32_t dstUPitch, uint8_t *dstV,
                                       int32_t dstVPitch, int32_t dstWidth, int32_t dstHeight) {
  // This path computes its chroma positions directly and builds no column table, so it asks for 8
  // * dstWidth bytes rather than nv21Work.
  return toI420Separate(work, workSize, srcY, srcYPitch, srcChroma, srcChromaPitch, srcWidth,
                        srcHeight, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, dstWidth,
                        dstHeight, 8 * (int64_t)dstWidth, false);
}

int32_t mcvResizeYUYVToLPI422HBilinear(void *work, int32_t workSize, const TORQOFFSCREEN *srcImage,
                                       const TORQOFFSCREEN *dstImage) {
  // The descriptors must be tested before their formats are read. The work buffer is tested later
  // in yuyvChecks, so a wrong format is reported ahead of a null work buffer.
  if (!descOk(srcImage, 1) || !descOk(dstImage, 2)) return MCV_ERR_NULL;
  if (srcImage->u32PixelArrayFormat != KELM_PAF_YUYV ||
      dstImage->u32PixelArrayFormat != MCV_PAF_LPI422H)
    return MCV_ERR_UNSUPPORTED;
  const int32_t sw = srcImage->i32Width, sh = srcImage->i32Height;
  const int32_t dw = dstImage->i32Width, dh = dstImage->i32Height;
  const uint8_t *src = srcImage->ppu8Plane[0];
  const int32_t sp = srcImage->pi32Pitch[0];
  const int32_t r = yuyvChecks(work, workSize, src, sw, sh, dw, dh, 10 * (int64_t)dw, 1);
  if (r != MCV_OK) return r;
  yuyvLuma(work, src, sw, sh, sp, dstImage->ppu8Plane[0], dw, dh, dstImage->pi32Pitch[0], 1);
  const int32_t *col = chromaColumns(work, sw, dw);
  const int32_t even = dw & ~1;
  for (int32_t i = 0; i < dh; ++i) {
    const uint8_t *s = src + (intptr_t)rowY0(i, sh, dh) * sp;
    uint8_t *d = dstImage->ppu8Plane[1] + (intptr_t)i * dstImage->pi32Pitch[1];
    for (int32_t j = 0; j < even; j += 2) {
      const uint8_t *p = yuyvPair(s, col, j);
      // An output pair starts at byte j of the chroma plane, because one chroma byte falls on each
      // luma column. The source pair spans four bytes, and its two luma bytes are skipped.
      d[j] = p[1];
      d[j + 1] = p[3];
    }
  }
  return MCV_OK;
}

int32_t mcvResizeNV21ToLPI422HBilinear(void *work, int32_t workSize, const TORQOFFSCREEN *srcImage,
                                       const TORQOFFSCREEN *dstImage) {
  if (!work || !descOk(srcImage, 2) || !descOk(dstImage, 2)) return MCV_ERR_NULL;
  const int32_t sw = srcImage->i32Width, sh = srcImage->i32Height;
  const int32_t dw = dstImage->i32Width, dh = dstImage->i32Height;
  // Both chroma pitches must hold whole pairs, since the loop below writes d[dw] when dw is odd
  // and reads the full pair of an odd source width.
  if (!sizesOk(sw, sh, dw, dh, 1) || srcImage->pi32Pitch[1] < pairBytes(sw) ||
      dstImage->pi32Pitch[1] < pairBytes(dw) || !workOk(workSize, nv21Work(dw)))
    return MCV_ERR_UNSUPPORTED;
  uint16_t *w = static_cast<uint16_t *>(work);
  mcvBilinearPlane(w, srcImage->ppu8Plane[0], sw, sh, srcImage->pi32Pitch[0], 1,
                   dstImage->ppu8Plane[0], dw, dh, dstImage->pi32Pitch[0], 1);
  const int32_t *col = chromaColumns(work, sw, dw);
  for (int32_t i = 0; i < dh; ++i) {
    const uint8_t *s =
        srcImage->ppu8Plane[1] + (intptr_t)(rowY0(i, sh, dh) >> 1) * srcImage->pi32Pitch[1];
    uint8_t *d = dstImage->ppu8Plane[1] + (intptr_t)i * dstImage->pi32Pitch[1];
    for (int32_t j = 0; j < dw; j += 2) {
      const int32_t x = col[j] & ~1;
      // The source stores V first and the output U first, so the bytes are swapped here; a
      // straight pair copy as in semiPlanarRows would exchange the colours.
      d[j] = s[x + 1];  // U
      d[j + 1] = s[x];  // V
    }
  }
  return MCV_OK;
}

int32_t mcvResizeNV21toYUYVBilinear(const TORQOFFSCREEN *srcImage, const TORQOFFSCREEN *dstImage,
                                    void *work, int32_t workSize) {
  if (!work || !descOk(srcImage, 2) || !descOk(dstImage, 1)) return MCV_ERR_NULL;
  const int32_t sw = srcImage->i32Width, sh = srcImage->i32Height;
  const int32_t dw = dstImage->i32Width, dh = dstImage->i32Height;
  // Odd source sides are refused here, unlike in the LPI422H member above. Odd destination sizes
  // are accepted, and an odd last column is not written.
  if (!sizesOk(sw, sh, dw, dh, 1) || (sw & 1) || (sh & 1) ||
      !workOk(workSize, (4 * (int64_t)dw + dw / 2) * 2))
    return MCV_ERR_UNSUPPORTED;
  uint8_t *dst = dstImage->ppu8Plane[0];
  const int32_t dp = dstImage->pi32Pitch[0];
  uint16_t *w = static_cast<uint16_t *>(work);
  mcvBilinearPlaneBand(w, srcImage->ppu8Plane[0], sw, sh, srcImage->pi32Pitch[0], 1, dst, dw, dh,
                       dp, 2, dw & ~1, 0, dh);
  const int32_t *col = chromaColumns(work, sw, dw);
  const int32_t even = dw & ~1;
  for (int32_t i = 0; i < dh; ++i) {
    const uint8_t *s =
        srcImage->ppu8Plane[1] + (intptr_t)(rowY0(i, sh, dh) >> 1) * srcImage->pi32Pitch[1];
    uint8_t *d = dst + (intptr_t)i * dp;
    for (int32_t j = 0; j < even; j += 2) {
      const int32_t x = col[j] & ~1;
      // The source pair has two bytes and the output pair four, so the offset doubles to 2 * j
      // while x stays a byte offset in the chroma row.
      d[2 * j + 1] = s[x + 1];  // U
      d[2 * j + 3] = s[x];      // V
    }
  }
  return MCV_OK;
}

int32_t mcvResizeYUYVtoI422HDownSampleby2(const uint8_t *src, int32_t srcPitch, int32_t srcWidth,
                                          int32_t srcHeight, uint8_t *dstY, void *reserved,
                                          uint8_t *dstU, int32_t groupsPerRow, uint8_t *dstV) {
  (void)reserved;
  if (!src || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
  // A group is four source pixels: more groups than the row holds would
  // read past it.
  if (srcWidth < 0 || srcHeight < 0 || groupsPerRow < 0 || groupsPerRow > srcWidth / 4)
    return MCV_ERR_UNSUPPORTED;
  // An odd last source row is dropped: 7 rows give 3 output rows, read from source rows 0, 2 and
  // 4.
  const int32_t rows = srcHeight / 2;
  for (int32_t t = 0; t < rows; ++t) {
    const uint8_t *s = src + (intptr_t)(2 * t) * srcPitch;
    // Row offsets come from groupsPerRow, so the output planes have no pitch of their own. With
    // 160 groups, luma row 1 starts at byte 320 and chroma row 1 at byte 160.
    uint8_t *y = dstY + (intptr_t)t * 2 * groupsPerRow;
    uint8_t *u = dstU + (intptr_t)t * groupsPerRow;
    uint8_t *v = dstV + (intptr_t)t * groupsPerRow;
    for (int32_t g = 0; g < groupsPerRow; ++g, s += 8) {
      // Bytes 0 and 4 are the luma of pixels 0 and 2 in the group. Chroma comes from the first
      // pair alone; the second pair's is skipped, not averaged.
      y[2 * g] = s[0];
      y[2 * g + 1] = s[4];
      u[g] = s[1];
      v[g] = s[3];
    }
  }
  return MCV_OK;
}

int32_t mcvResizeYUYVtoI422HDownSampleby2WithRect(const uint8_t *src, int32_t srcPitch,
                                                  int32_t srcWidth, int32_t srcHeight,
                                                  uint8_t *dstY, int32_t dstYPitch, uint8_t *dstU,
                                                  int32_t dstUPitch, uint8_t *dstV,
                                                  int32_t dstVPitch, const McvRect *rect) {
  if (!src || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
  if (srcWidth < 0 || srcHeight < 0) return MCV_ERR_UNSUPPORTED;
  // One output column stands for a group of four pixels, so a 640 x 480 source gives 160 columns
  // and 240 rows. A source narrower than 4 or lower than 2 gives a last index of -1, and the loops
  // below then write nothing.
  const int32_t cols = srcWidth / 4, rows = srcHeight / 2;
  // Works on a copy, so the clipping below does not change the caller's rectangle.
  McvRect r = rect ? *rect : McvRect{0, 0, cols - 1, rows - 1};
  // Clipped to the groups and row pairs the source holds.
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > cols - 1) r.right = cols - 1;
  if (r.bottom > rows - 1) r.bottom = rows - 1;
  // Rounding applies to the two ends only, and every column between them is written: left 5 and
  // right 9 cover columns 4 to 8.
  const int32_t c0 = r.left & ~1, c1 = r.right & ~1;
  for (int32_t t = r.top; t <= r.bottom; ++t) {
    const uint8_t *s = src + (intptr_t)(2 * t) * srcPitch;
    // Plane pointers refer to the whole output, not to the rectangle's corner, so column 4 of row
    // 2 lands at dstY + 2 * dstYPitch + 4. Bytes outside the rectangle keep their values.
    uint8_t *y = dstY + (intptr_t)t * dstYPitch;
    uint8_t *u = dstU + (intptr_t)t * dstUPitch;
    uint8_t *v = dstV + (intptr_t)t * dstVPitch;
    for (int32_t c = c0; c <= c1; ++c) {
      const uint8_t *g = s + 8 * (intptr_t)c;
      y[c] = g[0];
      u[c] = g[1];
      v[c] = g[3];
    }
  }
  return MCV_OK;
}

}  // extern "C"
