// Planar copies, mirrored pads, LUV and the 13 feature channels.
#include "edges/edgechns.h"

#include <math.h>
#include <string.h>

#include "edges/edgefilters.h"
#include "edges/edgeopts.h"
#include "edges/edgeutil.h"
#include "edges/gradhist.h"
#include "edges/resample.h"
#include "vantrel.h"

// Takes one of two roads. When no pad is negative or wider than the image, a sample needs one
// reflection at most, so plain index arithmetic does and no memory is taken. Crops and wider pads
// go through index tables, which edgeMirror fills for every output row and column.
extern "C" int32_t KELM_padSymmetric(MHandle mem, const uint8_t *src, uint8_t *dst,
                                     int32_t rows, int32_t cols, int32_t planes, int32_t padTop,
                                     int32_t padBottom, int32_t padLeft, int32_t padRight) {
  const int32_t R = rows + padTop + padBottom, C = cols + padLeft + padRight;
  if (rows <= 0 || cols <= 0 || planes <= 0 || R <= 0 || C <= 0) return EDGE_OK;
  const bool direct = padTop >= 0 && padBottom >= 0 && padLeft >= 0 && padRight >= 0 &&
                      padTop <= rows && padBottom <= rows && padLeft <= cols && padRight <= cols;
  if (direct) {
    // Centre run of every column copied whole, the mirrored rows above and
    // below one by one.
    for (int32_t z = 0; z < planes; ++z)
      for (int32_t x = 0; x < C; ++x) {
        const int32_t sx = edgeMirror(x - padLeft, cols);
        const uint8_t *in = src + (size_t)z * rows * cols + (size_t)sx * rows;
        uint8_t *out = dst + (size_t)z * R * C + (size_t)x * R;
        // The edge sample is repeated: with padTop 2, out[0], out[1] and out[2] are in[1], in[0]
        // and in[0]. The test padTop <= rows keeps the index inside the column.
        for (int32_t y = 0; y < padTop; ++y) out[y] = in[padTop - 1 - y];
        memcpy(out + padTop, in, (size_t)rows);
        for (int32_t y = 0; y < padBottom; ++y) out[padTop + rows + y] = in[rows - 1 - y];
      }
    return EDGE_OK;
  }
  int32_t *rowIdx = static_cast<int32_t *>(MMemAlloc(mem, (MLong)(sizeof(int32_t) * R)));
  int32_t *colIdx =
      rowIdx ? static_cast<int32_t *>(MMemAlloc(mem, (MLong)(sizeof(int32_t) * C))) : nullptr;
  // colIdx is tried only once rowIdx exists, so a null colIdx stands for both failures, and rowIdx
  // may still have to be released.
  if (!colIdx) {
    if (rowIdx) MMemFree(mem, rowIdx);
    return EDGE_ERR_MEMORY;
  }
  // A negative pad makes the first index positive: padTop = -3 starts at input row 3 and so drops
  // rows 0 to 2.
  for (int32_t y = 0; y < R; ++y) rowIdx[y] = edgeMirror(y - padTop, rows);
  for (int32_t x = 0; x < C; ++x) colIdx[x] = edgeMirror(x - padLeft, cols);
  for (int32_t z = 0; z < planes; ++z)
    for (int32_t x = 0; x < C; ++x) {
      const uint8_t *in = src + (size_t)z * rows * cols + (size_t)colIdx[x] * rows;
      uint8_t *out = dst + (size_t)z * R * C + (size_t)x * R;
      for (int32_t y = 0; y < R; ++y) out[y] = in[rowIdx[y]];
    }
  MMemFree(mem, colIdx);
  MMemFree(mem, rowIdx);
  return EDGE_OK;
}

// Entry i holds the scaled lightness of y = i / 1024, a cube root above y0 and a straight line up
// to it. At y = 1 that is (116 - 16) / 270, about 0.37.
template <class T>
const T *rgb2luv_setup() {
  // Function-local static: built once, safely, by the first conversion.
  static T lTable[1064];
  static const bool lInit = [] {
    const T y0 = (T)0.0088564521, a = (T)903.29633, maxi = (T)0.0037037037;
    for (int32_t i = 0; i < 1025; ++i) {
      const T y = (T)(i * (1.0 / 1024));
      const T l = y > y0 ? 116 * (T)pow((double)y, 1.0 / 3.0) - 16 : y * a;
      lTable[i] = l * maxi;
    }
    // White gives y = 1 up to float rounding, index 1024, the last computed entry. The 39 copies
    // behind it give a slightly larger index the same value instead of a read past the table.
    for (int32_t i = 1025; i < 1064; ++i) lTable[i] = lTable[i - 1];
    return true;
  }();
  (void)lInit;
  return lTable;
}

// The template body is in this source file, so this instantiation lets sources that see only the
// declaration link to the float version.
template const float *rgb2luv_setup<float>();

extern "C" float *KELM_rgb2luv(MHandle mem, const uint8_t *src, int32_t n, int32_t planes) {
  if (n < 0 || planes <= 0) return nullptr;
  // Computed in 64 bits, because n * planes * 4 can exceed the 32-bit range. Empty and oversized
  // requests return null, just as a failed allocation does.
  const int64_t bytes = (int64_t)n * planes * (int64_t)sizeof(float);
  if (bytes > INT32_MAX || bytes == 0) return nullptr;
  float *J = static_cast<float *>(MMemAlloc(mem, (MLong)bytes));
  if (!J) return nullptr;
  const float *lTable = rgb2luv_setup<float>();
  // One pixel at a time with an exact division: the same result on every
  // machine (the four-wide reciprocal estimate differs between processors).
  for (int32_t g = 0; g + 3 <= planes; g += 3) {
    const uint8_t *R = src + (size_t)g * n, *G = R + n, *B = G + n;
    float *L = J + (size_t)g * n, *U = L + n, *V = U + n;
    for (int32_t i = 0; i < n; ++i) {
      const float r = R[i], gg = G[i], b = B[i];
      const float x = 0.0016885255f * r + 0.0013394118f * gg + 0.00069931376f * b;
      const float y = 0.00087064708f * r + 0.0027711964f * gg + 0.00027972553f * b;
      const float z = 0.000079149024f * r + 0.00050805102f * gg + 0.0036830590f * b;
      const float l = lTable[(int32_t)(y * 1024)];
      // The tiny term matters only for black, where x, y and z are all 0: q stays finite, l is 0,
      // and U and V come out as their offsets, 88 / 270 and 134 / 270.
      const float q = 1 / (x + 15 * y + 3 * z + 1e-35f);
      L[i] = l;
      U[i] = l * (52 * x * q - 2.5718291f) + 0.32592592f;
      V[i] = l * (117 * y * q - 6.0883031f) + 0.49629629f;
    }
  }
  return J;
}

// Turns rows into columns while splitting the channels. With height 4 and 3 channels, byte 0 of
// the pixel at x = 2, y = 1 goes to plane 2, offset 2 * 4 + 1 = 9. Bytes of a row past width *
// channels are not read.
int32_t KELM_MatlabMexFrame::zepImgToMexFormat(const uint8_t *src, int32_t width,
                                               int32_t height, int32_t stride, int32_t channels,
                                               uint8_t *dst) {
  const size_t plane = (size_t)width * height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = src + (size_t)y * stride;
    for (int32_t x = 0; x < width; ++x)
      for (int32_t k = 0; k < channels; ++k)
        dst[(size_t)(channels - 1 - k) * plane + (size_t)x * height + y] = row[x * channels + k];
  }
  return EDGE_OK;
}

int32_t KELM_MatlabMexFrame::zepEedgesMexChns(MHandle mem, const uint8_t *src, int32_t H,
                                              int32_t W, int32_t planes, float *regChannels,
                                              float *simChannels) {
  if (planes != 3 || H <= 0 || W <= 0) return EDGE_ERR_INVALID;
  const copts *opts = copts::Instance();
  if (!opts) return EDGE_ERR_MEMORY;
  const float shrinkInv = 1.0f / (float)opts->shrink;
  const int32_t Hs = (int32_t)((float)H * shrinkInv), Ws = (int32_t)((float)W * shrinkInv);
  const int32_t nOrients = opts->orientationCount, nChns = opts->channelCount;
  const size_t full = (size_t)H * W, half = (size_t)Hs * Ws;
  if ((int64_t)full * 3 * (int64_t)sizeof(float) > INT32_MAX - 32) return EDGE_ERR_MEMORY;

  float *I = nullptr, *Is = nullptr, *chns = nullptr, *M = nullptr, *O = nullptr, *S = nullptr;
  auto release = [&](int32_t res) {
    if (I) MMemFree(mem, I);
    zepEdgeAlignedFree(mem, Is);
    zepEdgeAlignedFree(mem, chns);
    zepEdgeAlignedFree(mem, M);
    zepEdgeAlignedFree(mem, O);
    zepEdgeAlignedFree(mem, S);
    return res;
  };
  auto floats = [&](size_t count) {
    return static_cast<float *>(zepEdgeAlignedAlloc(mem, (int32_t)(count * sizeof(float))));
  };

  // 1-3: LUV at full size, shrunk copy in planes 0..2.
  I = KELM_rgb2luv(mem, src, (int32_t)full, planes);
  if (!I) return release(EDGE_ERR_MEMORY);
  if (!(Is = floats(3 * half)) || !(chns = floats((size_t)nChns * half)))
    return release(EDGE_ERR_MEMORY);
  if (KELM_resample(mem, I, Is, H, Hs, W, Ws, 3) != EDGE_OK) return release(EDGE_ERR_MEMORY);
  memcpy(chns, Is, sizeof(float) * 3 * half);
  memset(chns + 3 * half, 0, sizeof(float) * (nChns - 3) * half);

  // 4: gradients of the full-size planes.
  if (!(M = floats(full)) || !(O = floats(full)) || !(S = floats(full)))
    return release(EDGE_ERR_MEMORY);
  if (zepConvTri(mem, I, H, W, 3, I, (float)opts->gradientSmoothRadius, 1) != EDGE_OK ||
      KELM_gradMag(mem, I, M, O, H, W, 3, false) != EDGE_OK ||
      zepConvTri(mem, M, H, W, 1, S, (float)opts->normRadius, 1) != EDGE_OK)
    return release(EDGE_ERR_MEMORY);
  // Normalisation comes before the histogram and the shrink, since planes 3 to 7 are all built
  // from the normalised M.
  KELM_gradMagNorm(M, S, H, W, 0.01f);
  if (KELM_gradHist(mem, M, O, chns + 4 * half, H, W, opts->shrink, nOrients, 0, false) !=
          EDGE_OK ||
      KELM_resample(mem, M, chns + 3 * half, H, Hs, W, Ws, 1) != EDGE_OK)
    return release(EDGE_ERR_MEMORY);

  // 5: gradients of the shrunk planes (magnitude straight into plane 8).
  float *M2 = chns + 8 * half;
  if (zepConvTri(mem, Is, Hs, Ws, 3, Is, (float)opts->gradientSmoothRadius, 1) != EDGE_OK ||
      KELM_gradMag(mem, Is, M2, O, Hs, Ws, 3, false) != EDGE_OK ||
      zepConvTri(mem, M2, Hs, Ws, 1, S, (float)opts->normRadius, 1) != EDGE_OK)
    return release(EDGE_ERR_MEMORY);
  KELM_gradMagNorm(M2, S, Hs, Ws, 0.01f);
  if (KELM_gradHist(mem, M2, O, chns + 9 * half, Hs, Ws, 1, nOrients, 0, false) != EDGE_OK)
    return release(EDGE_ERR_MEMORY);

  // 6: the two smoothed stacks.
  if (zepConvTri(mem, chns, Hs, Ws, nChns, regChannels,
                 (float)(opts->regressionSmoothRadius / opts->shrink), 1) != EDGE_OK ||
      zepConvTri(mem, chns, Hs, Ws, nChns, simChannels,
                 (float)(opts->similaritySmoothRadius / opts->shrink), 1) != EDGE_OK)
    return release(EDGE_ERR_MEMORY);
  return release(EDGE_OK);
}
