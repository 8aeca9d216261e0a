/* Gradient orientation histograms: per pixel the central-difference
 * gradient, its orientation and length from the built-in Q20 tables, and the
 * length split between the two nearest orientation bins. Integer only. */
#include <stdlib.h>

#include "mcv/mcv.h"
#include "mcv/mcv_gradtables.h"
#include "vantrel.h"

namespace {

const uint32_t kPiQ20 = 3294199u; /* pi in Q20 */

/* Bin factor: binCount / pi in Q20, rounded. */
int64_t binFactor(int32_t binCount) {
  // Turns a Q20 angle into a Q20 bin position. For 9 bins it gives 3003949, about 2.865 bins per
  // radian. It is computed once per image, and the work per pixel stays in integers.
  return (int64_t)((double)binCount / 3.141592653589793 * 1048576.0 + 0.5);
}

/* Bins and shares of one gradient. */
inline void splitGradient(int32_t dx, int32_t dy, int64_t k, int32_t binCount, uint8_t *bin,
                          uint32_t *mag) {
  // Absolute differences of 8-bit samples are at most 255, so each fits one axis of the 256-wide
  // angle table. The table covers one quadrant; the signs are handled next.
  const int32_t adx = abs(dx), ady = abs(dy);
  uint32_t theta = mcvGradAngleTable[ady * 256 + adx];
  // Opposite signs mirror the angle at the vertical. Flipping both signs changes nothing, which
  // makes the orientation unsigned.
  if ((dx < 0) != (dy < 0)) theta = kPiQ20 - theta;
  // Subtracting half a bin puts the centre of bin i at (i + 0.5) pi / binCount, so with 9 bins the
  // centre of bin 0 is at 10 degrees. Angles below that give a negative position, which the wrap
  // below handles.
  const int32_t pos = (int32_t)(((int64_t)theta * k) >> 20) - 524288;
  int32_t lower = pos >> 20;
  // Masking also gives the right fraction for a negative position. With theta 0 and 9 bins, pos is
  // -524288: lower is -1 and wraps to 8, frac is 524288, and the length is shared equally by bins
  // 8 and 0.
  const uint32_t frac = (uint32_t)pos & 0xFFFFFu;
  if (lower < 0)
    lower += binCount;
  else if (lower >= binCount)
    lower -= binCount;
  int32_t upper = lower + 1;
  // Orientations close into a circle, so the neighbour of the last bin is bin 0.
  if (upper == binCount) upper = 0;
  // Length does not depend on which difference is larger, so the table stores just the triangle
  // with small <= big. Differences 3 and 4 read entry 4 x 5 / 2 + 3 = 13; the highest index is
  // 32895.
  const int32_t big = adx > ady ? adx : ady, small = adx > ady ? ady : adx;
  const uint64_t m = mcvGradLengthTable[big * (big + 1) / 2 + small];
  // Bin numbers are stored in one byte, so binCount must be from 1 to 256.
  bin[0] = (uint8_t)lower;
  bin[1] = (uint8_t)upper;
  // A Q20 length times a Q20 weight is Q40, and the shift by 30 leaves Q10. A length of 5 split in
  // half gives 2560 and 2560, together 5 x 1024. The product needs 64 bits; truncating both shares
  // can lose one unit of the sum.
  mag[0] = (uint32_t)((m * (1048576u - frac)) >> 30);
  mag[1] = (uint32_t)((m * frac) >> 30);
}

inline uint32_t *magRow(uint32_t *mag, int32_t magPitch, int32_t y) {
  // The pitch is in bytes, so the step is made on a byte pointer. Dropping its low two bits keeps
  // each row aligned for uint32_t: a pitch of 103 advances 100 bytes.
  return (uint32_t *)((uint8_t *)mag + (intptr_t)(magPitch & ~3) * y);
}

void clearPixel(uint32_t *mag, uint8_t *bins, int32_t x) {
  mag[2 * x] = mag[2 * x + 1] = 0;
  bins[2 * x] = bins[2 * x + 1] = 0;
}

/* Rows 0 and height - 1 (rows 0 and 1 when height is 2 or less) are zero
 * over the image width. */
void clearBorderRows(uint32_t *mag, int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                     int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  // Heights 1, 2 and 3 give the rows {0, 0}, {0, 1} and {0, 2}. Clearing row 0 twice does no harm
  // and avoids a separate case.
  const int32_t rows[2] = {0, height <= 2 ? (height == 2 ? 1 : 0) : height - 1};
  for (int32_t i = 0; i < 2; ++i) {
    // Eight bytes are the two uint32 shares of a pixel and two bytes its bin numbers. Padding
    // beyond the width is left alone.
    MMemSet(magRow(mag, magPitch, rows[i]), 0, (MLong)width * 8);
    MMemSet(bins + (intptr_t)binsPitch * rows[i], 0, (MLong)width * 2);
  }
}

// sx is 1 or -1 and flips dx alone, which mirrors the orientation and leaves the length as it is.
int32_t gradGray(const uint8_t *src, int32_t srcPitch, uint32_t *mag, int32_t magPitch,
                 uint8_t *bins, int32_t binsPitch, int32_t width, int32_t height,
                 int32_t binCount, int32_t sx) {
  if (!src || !mag || !bins) return MCV_ERR_NULL;
  const int64_t k = binFactor(binCount);
  // Stops one row short of each edge because the rows above and below are read. With fewer than
  // three rows the loop does nothing and clearBorderRows fills the whole output.
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t *row = src + (intptr_t)srcPitch * y;
    const uint8_t *above = row - srcPitch, *below = row + srcPitch;
    uint32_t *m = magRow(mag, magPitch, y);
    uint8_t *b = bins + (intptr_t)binsPitch * y;
    clearPixel(m, b, 0);
    if (width > 1) clearPixel(m, b, width - 1);
    for (int32_t x = 1; x < width - 1; ++x) {
      const int32_t dx = ((int32_t)row[x + 1] - (int32_t)row[x - 1]) * sx;
      const int32_t dy = (int32_t)below[x] - (int32_t)above[x];
      splitGradient(dx, dy, k, binCount, b + 2 * x, m + 2 * x);
    }
  }
  clearBorderRows(mag, magPitch, bins, binsPitch, width, height);
  return MCV_OK;
}

int32_t gradI422H(const uint8_t *const planes[3], const int32_t pitches[3], uint32_t *mag,
                  int32_t magPitch, uint8_t *bins, int32_t binsPitch, int32_t width,
                  int32_t height, int32_t binCount, int32_t sx) {
  if (!planes || !pitches || !planes[0] || !planes[1] || !planes[2] || !mag || !bins)
    return MCV_ERR_NULL;
  const int64_t k = binFactor(binCount);
  // Column c reads c + 1, so the last usable c is one below the last chroma column. A width of 16
  // gives 6, and the chroma loop covers luma columns 2 to 13; columns 1 and 14 are left to luma
  // alone.
  const int32_t chromaEnd = width / 2 - 2; /* last chroma column of the chroma loop */
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t *ly = planes[0] + (intptr_t)pitches[0] * y;
    const uint8_t *uy = planes[1] + (intptr_t)pitches[1] * y;
    const uint8_t *vy = planes[2] + (intptr_t)pitches[2] * y;
    uint32_t *m = magRow(mag, magPitch, y);
    uint8_t *b = bins + (intptr_t)binsPitch * y;
    clearPixel(m, b, 0);
    if (width > 1) clearPixel(m, b, width - 1);
    /* Luma alone: columns 1 and width - 2, and column width - 3 of an odd
     * width, which the chroma pairs do not reach. */
    for (int32_t x = 1; x < width - 1; ++x) {
      // Skips the columns the chroma loop writes. For widths 4 and 5 chromaEnd is 0, so nothing is
      // skipped and every inner column uses luma.
      if (x >= 2 && x <= 2 * chromaEnd + 1) continue;
      const int32_t dx = ((int32_t)ly[x + 1] - (int32_t)ly[x - 1]) * sx;
      const int32_t dy = (int32_t)ly[x + pitches[0]] - (int32_t)ly[x - pitches[0]];
      splitGradient(dx, dy, k, binCount, b + 2 * x, m + 2 * x);
    }
    for (int32_t c = 1; c <= chromaEnd; ++c) {
      const int32_t udx = ((int32_t)uy[c + 1] - (int32_t)uy[c - 1]) * sx;
      const int32_t udy = (int32_t)uy[c + pitches[1]] - (int32_t)uy[c - pitches[1]];
      const int32_t vdx = ((int32_t)vy[c + 1] - (int32_t)vy[c - 1]) * sx;
      const int32_t vdy = (int32_t)vy[c + pitches[2]] - (int32_t)vy[c - pitches[2]];
      const int32_t u2 = udx * udx + udy * udy, v2 = vdx * vdx + vdy * vdy;
      // One plane supplies both components, so the angle belongs to a gradient that really occurs;
      // mixing dx of U with dy of V would not. V wins a tie.
      const int32_t cdx = u2 <= v2 ? vdx : udx, cdy = u2 <= v2 ? vdy : udy;
      const int32_t c2 = u2 <= v2 ? v2 : u2;
      // One chroma column serves two luma columns: c = 3 covers 6 and 7, each of which decides for
      // itself.
      for (int32_t x = 2 * c; x <= 2 * c + 1; ++x) {
        int32_t dx = ((int32_t)ly[x + 1] - (int32_t)ly[x - 1]) * sx;
        int32_t dy = (int32_t)ly[x + pitches[0]] - (int32_t)ly[x - pitches[0]];
        // Squared lengths are enough for the comparison and need no root. Luma (3, 4) gives 25 and
        // loses to chroma (6, 0) with 36; equal lengths keep luma.
        if (dx * dx + dy * dy < c2) {
          dx = cdx;
          dy = cdy;
        }
        splitGradient(dx, dy, k, binCount, b + 2 * x, m + 2 * x);
      }
    }
  }
  clearBorderRows(mag, magPitch, bins, binsPitch, width, height);
  return MCV_OK;
}

}  // namespace

extern "C" {

// The sign of direction counts, not its size: 1 and 5 give the same output, and 0 behaves like a
// negative value.
int32_t mcvCalcGradientMagAngleFix_Gray(const uint8_t *src, int32_t srcPitch, uint32_t *mag,
                                        int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                        int32_t width, int32_t height, int32_t binCount,
                                        int32_t direction) {
  return gradGray(src, srcPitch, mag, magPitch, bins, binsPitch, width, height, binCount,
                  direction > 0 ? 1 : -1);
}

int32_t mcvCalcGradientMagAngleFix_Gray_left(const uint8_t *src, int32_t srcPitch, uint32_t *mag,
                                             int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                             int32_t width, int32_t height, int32_t binCount) {
  return gradGray(src, srcPitch, mag, magPitch, bins, binsPitch, width, height, binCount, 1);
}

int32_t mcvCalcGradientMagAngleFix_Gray_right(const uint8_t *src, int32_t srcPitch, uint32_t *mag,
                                              int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                              int32_t width, int32_t height, int32_t binCount) {
  return gradGray(src, srcPitch, mag, magPitch, bins, binsPitch, width, height, binCount, -1);
}

int32_t mcviCalcGradientMagAngle_I422H_FixPoint(const uint8_t *const planes[3],
                                                const int32_t pitches[3], uint32_t *mag,
                                                int32_t magPitch, uint8_t *bins,
                                                int32_t binsPitch, int32_t width, int32_t height,
                                                int32_t binCount, int32_t direction) {
  return gradI422H(planes, pitches, mag, magPitch, bins, binsPitch, width, height, binCount,
                   direction > 0 ? 1 : -1);
}

int32_t mcviCalcGradientMagAngle_I422H_left(const uint8_t *const planes[3],
                                            const int32_t pitches[3], uint32_t *mag,
                                            int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                            int32_t width, int32_t height, int32_t binCount) {
  return gradI422H(planes, pitches, mag, magPitch, bins, binsPitch, width, height, binCount, 1);
}

// Negating dx turns an angle theta into pi - theta, so compared with the _left form bin i becomes
// binCount - 1 - i: with 9 bins, bin 2 becomes bin 6. The choice between luma, U and V is the same
// in both forms because it rests on squares.
int32_t mcviCalcGradientMagAngle_I422H_right(const uint8_t *const planes[3],
                                             const int32_t pitches[3], uint32_t *mag,
                                             int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                             int32_t width, int32_t height, int32_t binCount) {
  return gradI422H(planes, pitches, mag, magPitch, bins, binsPitch, width, height, binCount, -1);
}

}  // extern "C"
