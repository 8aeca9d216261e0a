// Sobel and Scharr derivatives and the minimum-eigenvalue corner measure of
// the main copy of the vision core.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "face/wqcore/wq_core.h"
#include "face/wqcore/wq_strip.h"

namespace {

// Computes image derivatives with separable kernels and, from them, the smaller eigenvalue of the
// local gradient matrix as a corner measure. iwqSobelInitAlloc builds row and column taps with
// iwqGetSobelKernel and packs their flags into the filter state; iwqSobel_8u16s_C1R unpacks the
// flags into a Sobel8u strip that chooses its formulas by them. iwqMinEigenVal_8u32f_C1R feeds
// rows through two derivative states and three block-sum states in step, and wqCornerMinEigenVal
// checks the matrices and supplies the work block. States carry rows from one call to the next, so
// the first row must be passed with its own mode.
constexpr int32_t kFlagSmooth = 5;     // 1 2 1
constexpr int32_t kFlagDiff = 10;      // -1 0 1
constexpr int32_t kFlagSecond = 13;    // 1 -2 1
constexpr int32_t kFlagScharr = 17;    // 3 10 3
// The low two bits of every flag give the symmetry: 5, 13 and 17 leave 1, and 10 leaves 2. The
// general path tests just these bits, and kernels flagged 13 go that way because they have no
// direct formula.
constexpr int32_t kFlagSymmetric = 1;
constexpr int32_t kFlagAntisymmetric = 2;

// Clamps instead of wrapping, so 40000 becomes 32767 and not a negative derivative.
inline int16_t Saturate16(int32_t v) {
  return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// General kernels: the symmetric or antisymmetric sum about the centre tap
// c; p points at the centre sample, `stride` between samples.
template <class T>
inline int32_t General1D(bool antisymmetric, const int32_t *k, int32_t c, const T *p, ptrdiff_t stride) {
  // Reads the centre tap and the right half only; the left half is implied by the symmetry. Taps 1
  // -2 1 on samples 10, 20, 40 give -40 + (40 + 10) = 10. There must be c samples on either side
  // of p.
  int32_t s = k[c] * (int32_t)p[0];
  if (antisymmetric) {
    for (int32_t i = 1; i <= c; ++i) s += k[c + i] * ((int32_t)p[i * stride] - (int32_t)p[-i * stride]);
  } else {
    for (int32_t i = 1; i <= c; ++i) s += k[c + i] * ((int32_t)p[i * stride] + (int32_t)p[-i * stride]);
  }
  return s;
}

// Three-tap kernels take their direct formulas; the flag is chosen once
// per row.
struct Sobel8u {
  iwqFilterState *st;
  int32_t width;
  int32_t rowFlag, colFlag;
  void Horizontal(const uint8_t *srcRow, uint8_t *ringRow) {
    // Moves to the pixel itself, so negative indexes reach the replicated left border.
    const uint8_t *p = wqstrip::Extended(st, srcRow, width, 1) + st->anchorX;
    const int32_t *k = (const int32_t *)st->kernelA;
    const int32_t c = st->kernelWidth / 2;
    // Row sums stay in 32 bits and are clamped only after the vertical step, so the intermediate
    // values lose nothing.
    int32_t *r = (int32_t *)ringRow;
    if (st->kernelWidth == 1) {
      for (int32_t x = 0; x < width; ++x) r[x] = k[0] * p[x];
      return;
    }
    switch (rowFlag) {
      case kFlagDiff:
        for (int32_t x = 0; x < width; ++x) r[x] = (int32_t)p[x + 1] - (int32_t)p[x - 1];
        break;
      case kFlagSmooth:
        for (int32_t x = 0; x < width; ++x) r[x] = (int32_t)p[x - 1] + 2 * (int32_t)p[x] + (int32_t)p[x + 1];
        break;
      case kFlagScharr:
        for (int32_t x = 0; x < width; ++x)
          r[x] = 3 * ((int32_t)p[x - 1] + (int32_t)p[x + 1]) + 10 * (int32_t)p[x];
        break;
      default: {
        const bool anti = (rowFlag & 3) == kFlagAntisymmetric;
        for (int32_t x = 0; x < width; ++x) r[x] = General1D(anti, k, c, p + x, 1);
        break;
      }
    }
  }
  void Vertical(uint8_t **rows, uint8_t *dstRow, bool) {
    const int32_t *k = (const int32_t *)st->kernelB;
    const int32_t kh = st->kernelHeight, c = kh / 2;
    int16_t *d = (int16_t *)dstRow;
    const int32_t *R0 = (const int32_t *)rows[0];
    // A one-row kernel has no rows[1], so it must return before the reads below.
    if (kh == 1) {
      for (int32_t x = 0; x < width; ++x) d[x] = Saturate16(k[0] * R0[x]);
      return;
    }
    const int32_t *R1 = (const int32_t *)rows[1], *R2 = kh > 2 ? (const int32_t *)rows[2] : R1;
    switch (colFlag) {
      case kFlagDiff:
        // The direct formula does not look at the taps, so the flip has to be repeated here. The
        // general path needs no such test, because its taps were already negated.
        if (st->flip)
          for (int32_t x = 0; x < width; ++x) d[x] = Saturate16(R0[x] - R2[x]);
        else
          for (int32_t x = 0; x < width; ++x) d[x] = Saturate16(R2[x] - R0[x]);
        return;
      case kFlagSmooth:
        for (int32_t x = 0; x < width; ++x) d[x] = Saturate16(R0[x] + 2 * R1[x] + R2[x]);
        return;
      case kFlagScharr:
        for (int32_t x = 0; x < width; ++x) d[x] = Saturate16(3 * (R0[x] + R2[x]) + 10 * R1[x]);
        return;
      default:
        break;
    }
    // The ring rows are separate buffers: gather them by row index.
    const int32_t *R[16];
    // The array has 16 slots; iwqSobel_8u16s_C1R refuses taller kernels.
    for (int32_t i = 0; i < kh; ++i) R[i] = (const int32_t *)rows[i];
    const bool anti = (colFlag & 3) == kFlagAntisymmetric;
    for (int32_t x = 0; x < width; ++x) {
      int32_t s = k[c] * R[c][x];
      if (anti) {
        for (int32_t i = 1; i <= c; ++i) s += k[c + i] * (R[c + i][x] - R[c - i][x]);
      } else {
        for (int32_t i = 1; i <= c; ++i) s += k[c + i] * (R[c + i][x] + R[c - i][x]);
      }
      d[x] = Saturate16(s);
    }
  }
};

}  // namespace

extern "C" {

int32_t iwqGetSobelKernel(void *kernel, int32_t order, int32_t size,
                          int32_t kind, int32_t flip) {
  if (!kernel) return -1;
  int32_t taps[32];
  int32_t n, flag;
  // Size -1 selects the Scharr pair: order 1 gives the difference, any other order the 3 10 3
  // smoothing.
  if (size == -1) {
    n = 3;
    if (order == 1) {
      taps[0] = -1, taps[1] = 0, taps[2] = 1;
      flag = kFlagDiff;
    } else {
      taps[0] = 3, taps[1] = 10, taps[2] = 3;
      flag = kFlagScharr;
    }
  } else if (size == 3) {
    // The three-tap kernels are listed separately so that they get the specific flags that select
    // the direct formulas.
    n = 3;
    if (order == 0) {
      taps[0] = 1, taps[1] = 2, taps[2] = 1;
      flag = kFlagSmooth;
    } else if (order == 1) {
      taps[0] = -1, taps[1] = 0, taps[2] = 1;
      flag = kFlagDiff;
    } else if (order == 2) {
      taps[0] = 1, taps[1] = -2, taps[2] = 1;
      flag = kFlagSecond;
    } else {
      return -1;
    }
  } else {
    // At most 31 taps fit the local array, and each derivative order uses up one tap, so the order
    // must be below the size.
    if (size < 1 || size > 31 || order < 0 || order >= size) return -1;
    n = size;
    taps[0] = 1;
    for (int32_t i = 1; i < n; ++i) taps[i] = 0;
    // Each pass convolves with 1 1, and the passes after it with -1 1. For size 5 and order 1,
    // three passes give 1 3 3 1 and one difference gives -1 -2 0 2 1. Both run from the high index
    // down, so that taps[i - 1] is still the old value.
    for (int32_t k = 0; k < size - order - 1; ++k)
      for (int32_t i = n - 1; i > 0; --i) taps[i] += taps[i - 1];
    for (int32_t k = 0; k < order; ++k)
      for (int32_t i = n - 1; i >= 0; --i) taps[i] = (i > 0 ? taps[i - 1] : 0) - taps[i];
    flag = (order & 1) ? kFlagAntisymmetric : kFlagSymmetric;
  }
  // Flipping an even-order kernel changes nothing, so only odd orders are negated.
  if (flip && (order & 1))
    for (int32_t i = 0; i < n; ++i) taps[i] = -taps[i];
  // Kind 9 stores floats and other kinds 32-bit integers; a tap takes four bytes either way.
  if (kind == 9) {
    float *f = (float *)kernel;
    for (int32_t i = 0; i < n; ++i) f[i] = (float)taps[i];
  } else {
    memcpy(kernel, taps, (size_t)n * 4);
  }
  return flag;
}

void iwqSobelInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                       int32_t aperture, int32_t flip, int32_t dx, int32_t dy,
                       iwqFilterState **state) {
  if (!state) return;
  *state = nullptr;
  int32_t kw, kh, ax, ay;
  // Scharr allows exactly one first derivative, in x or in y.
  if (aperture == -1) {
    if (dx < 0 || dy < 0 || dx + dy != 1) return;
    kw = kh = 3;
    ax = ay = 1;
  } else {
    if (aperture < 1 || aperture > 7 || aperture % 2 == 0) return;
    if (dx < 0 || dx > 2 || dy < 0 || dy > 2) return;
    // Aperture 1 filters along a single axis: a y derivative uses a 1 x 3 kernel and cannot be
    // combined with an x derivative.
    if (aperture == 1) {
      if (dy != 0) {
        if (dx != 0) return;
        kw = 1, kh = 3, ax = 0, ay = 1;
      } else {
        kw = 3, kh = 1, ax = 1, ay = 0;
      }
    } else {
      kw = kh = aperture;
      ax = ay = aperture / 2;
    }
  }
  // Any kind but 9 becomes 7, the one that iwqSobel_8u16s_C1R accepts.
  const int32_t kk = kind == 9 ? 9 : 7;
  // Holds the row taps followed by the column taps, at most 7 + 7.
  int32_t taps[16];
  const int32_t rowFlag = iwqGetSobelKernel(taps, dx, aperture == -1 ? -1 : kw, kk, 0);
  const int32_t colFlag = iwqGetSobelKernel(taps + kw, dy, aperture == -1 ? -1 : kh, kk, flip);
  if (rowFlag < 0 || colFlag < 0) return;
  // The row flag takes the low byte and the column flag the next one. For dx 1, dy 0 and aperture
  // 3 that is 10 | 5 << 8 = 1290, plus the separable bit.
  KOBALDINE_iwqFilterInitAlloc(memHandle, width, kk, 1, kw, kh, ax, ay, taps,
                               WQ_KERNEL_SEPARABLE | rowFlag | (colFlag << 8), state);
  // Kept in the state for the direct column formula; the allocation may have failed, hence the
  // test.
  if (*state) (*state)->flip = flip ? 1 : 0;
}

int32_t iwqSobel_8u16s_C1R(const uint8_t *src, int32_t srcStep, int16_t *dst,
                           int32_t dstStep, wqSize *size, iwqFilterState *state,
                           int32_t mode) {
  if (!size) return -1;
  if (!state || state->kind != 7 || (state->kernelType & 0xF0000) != WQ_KERNEL_SEPARABLE ||
      !state->kernelA || state->kernelHeight > 16 || state->channels != 1) {
    size->height = 0;
    return -1;
  }
  Sobel8u p{state, size->width, state->kernelType & 0xFF, (state->kernelType >> 8) & 0xFF};
  return wqstrip::Run(src, srcStep, (uint8_t *)dst, dstStep, size, state, mode, p);
}

void iwqCalcMinValues(const float *sumXX, const float *sumYY,
                      const float *sumXY, int32_t width, int32_t sumStep,
                      float *dst, int32_t dstStep, int32_t rows, float scale) {
  // Steps arrive in bytes and are turned into float counts, dropping any remainder.
  const ptrdiff_t ss = (sumStep & ~3) / 4, ds = (dstStep & ~3) / 4;
  for (int32_t y = 0; y < rows; ++y) {
    const float *a = sumXX + y * ss, *c = sumYY + y * ss, *b = sumXY + y * ss;
    float *d = dst + y * ds;
    for (int32_t x = 0; x < width; ++x) {
      const float ha = a[x] * 0.5f, hc = c[x] * 0.5f;
      const float diff = ha - hc;
      const float bb = b[x] * b[x];
      // For the matrix with a and c on the diagonal and b beside it, the smaller eigenvalue is (a
      // + c) / 2 minus this root. With a = c = 5 and b = 3 it is 5 - 3 = 2 before scaling.
      const double root = sqrt((double)(diff * diff) + (double)bb);
      d[x] = (float)(((double)(ha + hc) - root) * (double)scale);
    }
  }
}

// The measure streams the image one source row at a time through the two
// derivative strips and the three block-sum strips; the strip rings carry
// the rows still needed, and the final rows come from repeating the last
// input row (what the strips' bottom border does), so derivative windows of
// different heights (aperture 1) stay aligned row by row. The work block
// holds two small rings of derivative rows and the product and sum rows.
void iwqMinEigenVal_8u32f_C1R(MHandle memHandle, const uint8_t *src,
                              int32_t srcStep, float *dst, int32_t dstStep,
                              int32_t width, int32_t height, int32_t aperture,
                              int32_t blockSize, float *workBlock) {
  if (!src || !dst || !workBlock || width < 1 || height < 1 || blockSize < 1) return;
  // The weight sum of the smoothing taps, 2 to the power aperture - 1. Aperture 3 and block size 3
  // give a scale of 1 / (4 * 4 * 255 * 9) = 1 / 36720.
  const float pw = aperture < 2 ? 1.0f : (float)(1 << (aperture - 1));
  const float scale = 1.0f / (pw * pw * 255.0f * (float)blockSize * (float)blockSize);
  iwqFilterState *sx = nullptr, *sy = nullptr, *bxx = nullptr, *bxy = nullptr, *byy = nullptr;
  iwqSobelInitAlloc(memHandle, width, 1, aperture, 0, 1, 0, &sx);
  iwqSobelInitAlloc(memHandle, width, 1, aperture, 0, 0, 1, &sy);
  // Each product needs its own state, since the ring inside it carries that product's earlier
  // rows.
  iwqBlurInitAlloc(memHandle, width, 9, blockSize, &bxx);
  iwqBlurInitAlloc(memHandle, width, 9, blockSize, &bxy);
  iwqBlurInitAlloc(memHandle, width, 9, blockSize, &byy);
  // If any state is missing, dst is not written; the frees at the end are reached either way.
  if (sx && sy && bxx && bxy && byy) {
    constexpr int32_t kRing = 4;
    const ptrdiff_t plane = ((ptrdiff_t)width + 3) & ~(ptrdiff_t)3;  // floats per row
    int16_t *dxRing = (int16_t *)workBlock;                          // kRing half rows
    // Four rows of 16-bit values fill two float rows, so the two rings take four planes; with the
    // six rows below, ten planes are in use.
    int16_t *dyRing = (int16_t *)(workBlock + plane * kRing / 2);
    float *pxx = workBlock + plane * kRing, *pxy = pxx + plane, *pyy = pxy + plane;
    float *sxx = pyy + plane, *sxy = sxx + plane, *syy = sxy + plane;
    // The number of rows below the anchor, which is how far the output lags behind the input: 1
    // for a height of 3, 0 for a height of 1.
    const int32_t delayX = sx->kernelHeight - 1 - sx->anchorY;
    const int32_t delayY = sy->kernelHeight - 1 - sy->anchorY;
    const int32_t delayD = delayX > delayY ? delayX : delayY;
    const int32_t delayB = bxx->kernelHeight - 1 - bxx->anchorY;
    int32_t nx = 0, ny = 0, np = 0, nout = 0;
    const uint8_t *last = src + (ptrdiff_t)(height - 1) * srcStep;
    auto sums = [&](bool firstRow) {
      wqSize a = {width, 1}, b = {width, 1}, c = {width, 1};
      const int32_t mode = firstRow ? 1 : 3;
      iwqBlur_32f_CnR(pxx, 0, sxx, 0, &a, bxx, mode);
      iwqBlur_32f_CnR(pxy, 0, sxy, 0, &b, bxy, mode);
      iwqBlur_32f_CnR(pyy, 0, syy, 0, &c, byy, mode);
      // The three block sums have the same geometry and advance together, so checking the first
      // height is enough.
      if (a.height == 1 && nout < height) {
        iwqCalcMinValues(sxx, syy, sxy, width, 0, dst + (ptrdiff_t)nout * (dstStep / 4), 0, 1,
                         scale);
        ++nout;
      }
    };
    // The extra rounds repeat the last row to push out the delayed derivatives. With height 10 and
    // aperture 3, 11 rows go in and the last one yields derivative row 9.
    for (int32_t y = 0; y < height + delayD; ++y) {
      const uint8_t *row = y < height ? src + (ptrdiff_t)y * srcStep : last;
      const int32_t mode = y == 0 ? 1 : 3;
      wqSize a = {width, 1}, b = {width, 1};
      iwqSobel_8u16s_C1R(row, 0, dxRing + (nx % kRing) * plane, 0, &a, sx, mode);
      // The strip sets the height to the rows it produced, so the counter, and with it the ring
      // slot, moves on only when a row came out.
      nx += a.height;
      iwqSobel_8u16s_C1R(row, 0, dyRing + (ny % kRing) * plane, 0, &b, sy, mode);
      ny += b.height;
      // A product needs the same row from both derivatives. With aperture 1 the x strip runs one
      // row ahead of the y strip, which the four ring slots absorb; the height bound drops its
      // surplus row.
      while (np < nx && np < ny && np < height) {
        const int16_t *gx = dxRing + (np % kRing) * plane, *gy = dyRing + (np % kRing) * plane;
        for (int32_t x = 0; x < width; ++x) {
          const float fx = (float)gx[x], fy = (float)gy[x];
          pxx[x] = fx * fx;
          pxy[x] = fx * fy;
          pyy[x] = fy * fy;
        }
        sums(np == 0);
        ++np;
      }
    }
    // The product rows still hold the last image row, so these calls repeat it until the block
    // sums have delivered all remaining output rows.
    for (int32_t k = 0; k < delayB; ++k) sums(false);
  }
  KOBALDINE_iwqFilterFree(&sx, memHandle);
  KOBALDINE_iwqFilterFree(&sy, memHandle);
  KOBALDINE_iwqFilterFree(&bxx, memHandle);
  KOBALDINE_iwqFilterFree(&bxy, memHandle);
  KOBALDINE_iwqFilterFree(&byy, memHandle);
}

void KOBALDINE_wqCornerMinEigenVal(MHandle memHandle, const void *src,
                                   void *dst, int32_t blockSize,
                                   int32_t aperture) {
  wqMat sh, dh;
  const wqMat *s = wqGetMat(src, &sh, nullptr);
  const wqMat *d = wqGetMat(dst, &dh, nullptr);
  if (!s || !d) return;
  if ((s->type & 31u) != WQ_8U || (d->type & 31u) != WQ_32F) return;
  if (s->rows != d->rows || s->cols != d->cols || blockSize < 1) return;
  iwqFilterState *probe = nullptr;  // invalid apertures leave dst untouched
  iwqSobelInitAlloc(memHandle, 1, 1, aperture, 0, 1, 0, &probe);
  if (!probe) return;
  KOBALDINE_iwqFilterFree(&probe, memHandle);
  int32_t b = blockSize > 7 ? blockSize : 7;
  if (aperture > b) b = aperture;
  const uint64_t plane = ((uint64_t)s->cols + 3) & ~(uint64_t)3;
  // Reserves at least 3 * 8 = 24 planes, more than the ten that the measure uses. For 640 columns,
  // block size 3 and aperture 3 that is 24 * 640 * 4 = 61440 bytes.
  const uint64_t bytes = 3 * (uint64_t)(b + 1) * plane * 4;
  if (bytes > 0x40000000u) return;
  float *work = (float *)wqAlloc((uint32_t)bytes, memHandle);
  if (!work) return;
  // One-row matrices carry step 0, so the row length in bytes stands in, four per float for the
  // destination.
  const int32_t srcStep = s->rows == 1 ? s->cols : s->step;
  const int32_t dstStep = d->rows == 1 ? d->cols * 4 : d->step;
  iwqMinEigenVal_8u32f_C1R(memHandle, s->data, srcStep, (float *)d->data, dstStep, s->cols,
                           s->rows, aperture, blockSize, work);
  wqFree((void **)&work, memHandle);
}

}  // extern "C"
