/* Bicubic resizers of one plane, NV21 and I420 over the toolkit's cubic
 * kernel, with the weight table built at compile time from the kernel's
 * closed form in exact integer arithmetic. */
#include "image/bicubic.h"
#include "mcv/mcv_resize.h"
#include "vantrel.h"

namespace {

// Fractions run from 0 to 1024 with both ends included, so a fraction of exactly 1 has an entry of
// its own.
constexpr int32_t kEntries = 1025;

// Holds one pair per fraction t: v[2t] weighs the sample at distance t/1024 and v[2t+1] the one at
// distance 1 + t/1024. The kernel is symmetric, so the pair at 1024 - t describes the two samples
// on the other side.
struct CubicTable {
  int32_t v[2 * kEntries];
  constexpr CubicTable() : v() {
    // K(t / 1024) x 1024 + 0.5 = (n + 1024^2) / (2 x 1024^2) with
    // n = 3t^3 - 5 x 1024 t^2 + 2 x 1024^3; for the far tap u = 1024 + t,
    // m = -u^3 + 5 x 1024 u^2 - 8 x 1024^2 u + 4 x 1024^3. Division
    // truncates toward zero.
    const int64_t s = 1024, d = 2 * s * s;
    for (int64_t t = 0; t < kEntries; ++t) {
      // The arithmetic needs 64 bits: at t = 0, n is already 2^31, one more than an int32_t can
      // hold.
      const int64_t n = 3 * t * t * t - 5 * s * t * t + 2 * s * s * s;
      const int64_t u = s + t;
      const int64_t m = -u * u * u + 5 * s * u * u - 8 * s * s * u + 4 * s * s * s;
      v[2 * t] = (int32_t)((n + s * s) / d);
      v[2 * t + 1] = (int32_t)((m + s * s) / d);
    }
  }
};

constexpr CubicTable kTable{};
static_assert(kTable.v[0] == 1024 && kTable.v[1] == 0, "fraction 0");
// The exact far weight is -64; adding one half gives -63.5, which truncates to -63. The pair sums
// to 513, so the four weights at this fraction make 1026 and not 1024. Normalising or flooring
// them would change the output pixels.
static_assert(kTable.v[2 * 512] == 576 && kTable.v[2 * 512 + 1] == -63, "fraction 1/2");
static_assert(kTable.v[2 * 1024] == 0 && kTable.v[2 * 1024 + 1] == 0, "fraction 1");

// A view into the caller's work block. It owns nothing and is valid as long as that block is.
struct CubicWork {
  int32_t *columns;  // dstWidth pairs {ix, f}
  int32_t *rows[4];
  // Bounds of the three column regions: left below leftEnd, right from rightStart on, and the
  // middle between them.
  int32_t leftEnd, rightStart;
};

// Lays out the block as 2 x dw column entries followed by four rows of dw, all int32_t, so work
// must be aligned for that type. With dw = 100 the rows start at elements 200, 300, 400 and 500
// and the end is 600, or 2400 bytes: the 24 x dw that resizeSizesOk demands.
CubicWork cubicWork(void *work, int32_t sw, int32_t dw) {
  CubicWork c;
  c.columns = static_cast<int32_t *>(work);
  for (int32_t k = 0; k < 4; ++k) c.rows[k] = c.columns + 2 * (intptr_t)dw + k * (intptr_t)dw;
  KELM_BuildCubicColumns(sw, dw, c.columns, &c.leftEnd, &c.rightStart);
  return c;
}

inline int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }

/* Sizes of a call that resizes (not an equal-size copy). */
bool resizeSizesOk(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t workSize) {
  // The product is formed in 64 bits so that a large dw cannot wrap and pass the test. A change to
  // the layout in cubicWork has to change the 24 as well.
  return minOf(sw, dw) >= 5 && minOf(sh, dh) >= 5 && (int64_t)workSize >= 24 * (int64_t)dw;
}

void copyRows(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t bytes,
              int32_t rows) {
  // Copies row by row because the two pitches may differ; destination bytes beyond the row width
  // stay as they were.
  for (int32_t r = 0; r < rows; ++r)
    MMemCpy(dst + (intptr_t)r * dp, src + (intptr_t)r * sp, bytes);
}

/* One plane resized with the cubic kernel; returns the column table the
 * chroma of the callers follows. */
CubicWork resizePlane(void *work, const uint8_t *src, int32_t sw, int32_t sh, int32_t sp,
                      uint8_t *dst, int32_t dw, int32_t dh, int32_t dp) {
  // The column table and its region bounds must exist before the kernel runs, and the callers read
  // them again for chroma once luma is done.
  CubicWork c = cubicWork(work, sw, dw);
  KELM_Resize_Bicubic_8u_C1(src, sw, sh, sp, dst, dw, dh, dp, c.leftEnd, c.rightStart,
                            c.columns, kTable.v, c.rows);
  return c;
}

/* Source chroma column of even output column j, by column region. */
inline int32_t chromaColumn(const CubicWork &c, int32_t j) {
  // Gives a luma column, which the callers turn into a chroma position. The offsets +2, 0 and -1
  // are tied to how KELM_BuildCubicColumns fills each region and must change together with it.
  const int32_t ix = c.columns[2 * j];
  return j < c.leftEnd ? ix + 2 : (j < c.rightStart ? ix : ix - 1);
}

/* Source chroma row of output chroma row r. */
inline int32_t chromaRow(int32_t r, float ratio, int32_t rows) {
  // Takes the nearest row at or above the exact position, without filtering. For 240 source and
  // 360 output rows, row 100 maps to 66.67 and reads row 66. The clamp keeps a rounded-up float
  // product inside the plane.
  const int32_t s = (int32_t)((float)r * ratio);
  return s < rows - 1 ? s : rows - 1;
}

}  // namespace

extern "C" {

// The table is static and read-only: 2050 values in pairs, not to be freed.
const int32_t *mcvCubicWeights(void) { return kTable.v; }

void mcvResizeBicubicRowsu8(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                            int32_t srcPitch, uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                            int32_t dstPitch, int32_t leftEnd, int32_t rightStart,
                            const int32_t *columnTable, int32_t *rowBuffers[4]) {
  // Nothing is checked or built here: the caller supplies a filled column table, matching region
  // bounds and four row buffers.
  KELM_Resize_Bicubic_8u_C1(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight,
                            dstPitch, leftEnd, rightStart, columnTable, kTable.v, rowBuffers);
}

int32_t mcvResizeSingleComponentBicubicu8(void *work, int32_t workSize, const uint8_t *src,
                                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                          uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                                          int32_t dstPitch) {
  if (!work || !src || !dst) return MCV_ERR_NULL;
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return MCV_ERR_UNSUPPORTED;
  // An equal-size call is a plain copy and needs neither the minimum side of 5 nor any work size,
  // though a null work pointer has already been refused.
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    copyRows(src, srcPitch, dst, dstPitch, srcWidth, srcHeight);
    return MCV_OK;
  }
  if (!resizeSizesOk(srcWidth, srcHeight, dstWidth, dstHeight, workSize))
    return MCV_ERR_UNSUPPORTED;
  resizePlane(work, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch);
  return MCV_OK;
}

int32_t mcvResizeNV21Bicubicu8(void *work, int32_t workSize, const uint8_t *srcY,
                               int32_t srcYPitch, const uint8_t *srcVU, int32_t srcVUPitch,
                               int32_t srcWidth, int32_t srcHeight, uint8_t *dstY,
                               int32_t dstYPitch, uint8_t *dstVU, int32_t dstVUPitch,
                               int32_t dstWidth, int32_t dstHeight) {
  if (!work || !srcY || !srcVU || !dstY || !dstVU) return MCV_ERR_NULL;
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return MCV_ERR_UNSUPPORTED;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    copyRows(srcY, srcYPitch, dstY, dstYPitch, srcWidth, srcHeight);
    // Odd sizes round up here: a 7 x 5 picture copies 8 chroma bytes in each of 3 rows.
    copyRows(srcVU, srcVUPitch, dstVU, dstVUPitch, 2 * ((srcWidth + 1) / 2),
             (srcHeight + 1) / 2);
    return MCV_OK;
  }
  if (!resizeSizesOk(srcWidth, srcHeight, dstWidth, dstHeight, workSize))
    return MCV_ERR_UNSUPPORTED;
  const CubicWork c =
      resizePlane(work, srcY, srcWidth, srcHeight, srcYPitch, dstY, dstWidth, dstHeight, dstYPitch);
  // Chroma heights round down when resizing. Both luma heights are at least 5 at this point, so
  // rows and outRows are at least 2 and the division is defined.
  const int32_t rows = srcHeight / 2, outRows = dstHeight / 2;
  const float ratio = (float)rows / (float)outRows;
  for (int32_t r = 0; r < outRows; ++r) {
    const uint8_t *s = srcVU + (intptr_t)chromaRow(r, ratio, rows) * srcVUPitch;
    uint8_t *d = dstVU + (intptr_t)r * dstVUPitch;
    // Each step writes a whole V, U pair, so an odd dstWidth of 7 fills 8 bytes and the
    // destination row must have room for them.
    for (int32_t j = 0; j < dstWidth; j += 2) {
      // Clearing the low bit moves to the first byte of a pair, which keeps V and U in order:
      // column 7 reads bytes 6 and 7.
      const int32_t x = chromaColumn(c, j) & ~1;
      d[j] = s[x];
      d[j + 1] = s[x + 1];
    }
  }
  return MCV_OK;
}

int32_t mcvResizeI420Bicubicu8(void *work, int32_t workSize, const uint8_t *srcY,
                               int32_t srcYPitch, const uint8_t *srcU, int32_t srcUPitch,
                               const uint8_t *srcV, int32_t srcVPitch, int32_t srcWidth,
                               int32_t srcHeight, uint8_t *dstY, int32_t dstYPitch, uint8_t *dstU,
                               int32_t dstUPitch, uint8_t *dstV, int32_t dstVPitch,
                               int32_t dstWidth, int32_t dstHeight) {
  if (!work || !srcY || !srcU || !srcV || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return MCV_ERR_UNSUPPORTED;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    // Rounding up keeps the last chroma column and row of an odd-sized picture.
    const int32_t cw = (srcWidth + 1) / 2, ch = (srcHeight + 1) / 2;
    copyRows(srcY, srcYPitch, dstY, dstYPitch, srcWidth, srcHeight);
    copyRows(srcU, srcUPitch, dstU, dstUPitch, cw, ch);
    copyRows(srcV, srcVPitch, dstV, dstVPitch, cw, ch);
    return MCV_OK;
  }
  if (!resizeSizesOk(srcWidth, srcHeight, dstWidth, dstHeight, workSize))
    return MCV_ERR_UNSUPPORTED;
  const CubicWork c =
      resizePlane(work, srcY, srcWidth, srcHeight, srcYPitch, dstY, dstWidth, dstHeight, dstYPitch);
  const int32_t rows = srcHeight / 2, outRows = dstHeight / 2;
  const float ratio = (float)rows / (float)outRows;
  for (int32_t r = 0; r < outRows; ++r) {
    // One row index serves both planes, so U and V always come from the same place even when their
    // pitches differ.
    const intptr_t sr = chromaRow(r, ratio, rows);
    const uint8_t *su = srcU + sr * srcUPitch, *sv = srcV + sr * srcVPitch;
    uint8_t *du = dstU + (intptr_t)r * dstUPitch, *dv = dstV + (intptr_t)r * dstVPitch;
    for (int32_t j = 0; j < dstWidth; j += 2) {
      // Halving the luma column gives the plane index: column 7 reads sample 3, the same chroma
      // position that the NV21 version takes from bytes 6 and 7.
      const int32_t x = chromaColumn(c, j) >> 1;
      du[j >> 1] = su[x];
      dv[j >> 1] = sv[x];
    }
  }
  return MCV_OK;
}

}  // extern "C"
