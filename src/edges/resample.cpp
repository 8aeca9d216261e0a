// Area / linear resampling of column-major float plane stacks.
#include "edges/resample.h"

#include <math.h>
#include <string.h>

#include "edges/edgefilters.h"

// Resizes stacks of column-major planes in two separable passes driven by coefficient lists.
// resampleCoef builds one list per axis, grouped by target index. KELM_resample then takes the
// target columns in turn, blends source columns into the buffer C and resamples C along the rows
// into the target. A cursor walks the column list in step with the target columns, and the overall
// scale factor is applied once, in the row pass.
template <class T>
void resampleCoef(MHandle mem, int32_t a, int32_t b, int32_t &n, int32_t *&srcIndex,
                  int32_t *&dstIndex, T *&weights, int32_t border[2], int32_t pad) {
  // s is the weight of a source sample lying wholly inside a target. Shares below a thousandth of
  // it are treated as rounding slivers and dropped.
  const T s = T(b) / T(a), sInv = 1 / s, wt0 = T(1e-3) * s;
  const bool shrink = a > b;
  border[0] = border[1] = 0;
  n = 0;
  // Upper bound on the list when shrinking: the source samples plus room per target for split
  // samples or padding. For a = 5, b = 2, pad = 4 that is 13 entries.
  const int64_t nMax = shrink ? (int64_t)a + (int64_t)(pad > 2 ? pad : 2) * b : b;
  srcIndex = dstIndex = nullptr;
  weights = nullptr;
  if (a <= 0 || b <= 0 || nMax * (int64_t)sizeof(T) > INT32_MAX - 32) return;
  weights = static_cast<T *>(zepEdgeAlignedAlloc(mem, (int32_t)(nMax * sizeof(T))));
  srcIndex = static_cast<int32_t *>(zepEdgeAlignedAlloc(mem, (int32_t)(nMax * sizeof(int32_t))));
  dstIndex = static_cast<int32_t *>(zepEdgeAlignedAlloc(mem, (int32_t)(nMax * sizeof(int32_t))));
  if (!weights || !srcIndex || !dstIndex) {
    zepEdgeAlignedFree(mem, weights);
    zepEdgeAlignedFree(mem, srcIndex);
    zepEdgeAlignedFree(mem, dstIndex);
    // Nulling all three after a partial failure lets the caller test just one of them.
    srcIndex = dstIndex = nullptr;
    weights = nullptr;
    return;
  }
  if (shrink) {
    for (int32_t i = 0; i < b; ++i) {
      // For a = 5, b = 2 target 0 covers 0..2.5 and takes samples 0, 1, 2 with weights 0.4, 0.4,
      // 0.2; target 1 covers 2.5..5 and takes samples 2, 3, 4 with 0.2, 0.4, 0.4.
      const T t = i * sInv, tEnd = t + sInv;
      const int32_t t0 = (int32_t)ceil(t), t1 = (int32_t)tEnd;
      int32_t n1 = 0;
      T sum = 0;
      for (int32_t j = t0 - 1; j < t1 + 1; ++j) {
        T wt = s;
        if (j == t0 - 1)
          wt = (t0 - t) * s;
        else if (j == t1)
          wt = (tEnd - j) * s;
        if (wt > wt0 && j >= 0 && j < a && n < nMax) {
          dstIndex[n] = i;
          srcIndex[n] = j;
          weights[n] = wt;
          ++n;
          ++n1;
          sum += wt;
        }
      }
      if (sum > 1)
        for (int32_t k = 0; k < n1; ++k) weights[n - n1 + k] /= sum;
      // Recorded before padding, so it counts real contributors and can pick the number of taps
      // later.
      if (n1 > border[0]) border[0] = n1;
      while (n1 < pad && n < nMax) {
        dstIndex[n] = i;
        srcIndex[n] = n > 0 ? srcIndex[n - 1] : 0;
        weights[n] = 0;
        ++n;
        ++n1;
      }
    }
  } else {
    for (int32_t i = 0; i < b; ++i) {
      // Aligns sample centres. For a = 2, b = 4 the positions are -0.25, 0.25, 0.75, 1.25: the
      // first and last are clamped with weight 1 and counted as borders, the middle two give
      // sample 0 weights 0.75 and 0.25.
      const T t = (T(.5) + i) * sInv - T(.5);
      int32_t j = (int32_t)floor(t);
      T wt = 1;
      if (j >= 0 && j < a - 1) wt = 1 - (t - j);
      if (j < 0) {
        j = 0;
        ++border[0];
      }
      if (j >= a - 1) {
        j = a - 1;
        ++border[1];
      }
      dstIndex[i] = i;
      srcIndex[i] = j;
      weights[i] = wt;
    }
    n = b;
  }
}

// The template body is visible in this file alone, so another element type needs its own
// instantiation here to link.
template void resampleCoef<float>(MHandle, int32_t, int32_t, int32_t &, int32_t *&, int32_t *&,
                                  float *&, int32_t[2], int32_t);

extern "C" int32_t KELM_resample(MHandle mem, const float *src, float *dst, int32_t ha,
                                 int32_t hb, int32_t wa, int32_t wb, int32_t planes) {
  if (planes <= 0 || ha <= 0 || hb <= 0 || wa <= 0 || wb <= 0) return EDGE_OK;
  float *C = static_cast<float *>(zepEdgeAlignedAlloc(mem, (int32_t)sizeof(float) * (ha + 4)));
  int32_t *xas, *xbs, *yas, *ybs, wn, hn, xbd[2], ybd[2];
  float *xwts, *ywts;
  resampleCoef<float>(mem, wa, wb, wn, xas, xbs, xwts, xbd, 0);
  // Padding to four entries gives the short row kernels a fixed stride of 4; the column pass
  // counts its entries instead and needs none.
  resampleCoef<float>(mem, ha, hb, hn, yas, ybs, ywts, ybd, 4);
  auto release = [&] {
    zepEdgeAlignedFree(mem, C);
    zepEdgeAlignedFree(mem, xas);
    zepEdgeAlignedFree(mem, xbs);
    zepEdgeAlignedFree(mem, xwts);
    zepEdgeAlignedFree(mem, yas);
    zepEdgeAlignedFree(mem, ybs);
    zepEdgeAlignedFree(mem, ywts);
  };
  if (!C || !xas || !yas) {
    release();
    return EDGE_ERR_MEMORY;
  }
  // The short row kernels may read up to three values past the last row under zero weights, so
  // these must be defined numbers.
  for (int32_t y = ha; y < ha + 4; ++y) C[y] = 0;
  float r = 1;
  // For the exact factors the column pass adds whole columns without weights, and r makes up for
  // it in the row pass.
  if (wa == 2 * wb) r /= 2;
  if (wa == 3 * wb) r /= 3;
  if (wa == 4 * wb) r /= 4;
  r /= (float)(1 + 1e-6);
  for (int32_t y = 0; y < hn; ++y) ywts[y] *= r;
  for (int32_t z = 0; z < planes; ++z) {
    int32_t x1 = 0;
    for (int32_t x = 0; x < wb; ++x) {
      // x1 must stand on the first entry of target x. The exact-factor branches advance it by the
      // factor, counting on each target owning that many entries.
      const int32_t xa = xas[x1];
      const float wt = xwts[x1], wt1 = 1 - wt;
      const float *A0 = src + (size_t)z * ha * wa + (size_t)xa * ha;
      float *B0 = dst + (size_t)z * hb * wb + (size_t)x * hb;
      // Along the columns into C.
      if (wa == 2 * wb) {
        const float *A1 = A0 + ha;
        for (int32_t y = 0; y < ha; ++y) C[y] = A0[y] + A1[y];
        x1 += 2;
      } else if (wa == 3 * wb) {
        const float *A1 = A0 + ha, *A2 = A1 + ha;
        for (int32_t y = 0; y < ha; ++y) C[y] = A0[y] + A1[y] + A2[y];
        x1 += 3;
      } else if (wa == 4 * wb) {
        const float *A1 = A0 + ha, *A2 = A1 + ha, *A3 = A2 + ha;
        for (int32_t y = 0; y < ha; ++y) C[y] = A0[y] + A1[y] + A2[y] + A3[y];
        x1 += 4;
      } else if (wa > wb) {
        // Counts the entries of this target. The first four are blended in one expression, and the
        // loop from k = 4 adds the rest.
        int32_t m = 1;
        while (x1 + m < wn && xbs[x1 + m] == xbs[x1]) ++m;
        const float *A[4];
        float w[4];
        for (int32_t k = 0; k < 4 && k < m; ++k) {
          A[k] = src + (size_t)z * ha * wa + (size_t)xas[x1 + k] * ha;
          w[k] = xwts[x1 + k];
        }
        if (m == 1)
          for (int32_t y = 0; y < ha; ++y) C[y] = A[0][y] * w[0];
        else if (m == 2)
          for (int32_t y = 0; y < ha; ++y) C[y] = A[0][y] * w[0] + A[1][y] * w[1];
        else if (m == 3)
          for (int32_t y = 0; y < ha; ++y)
            C[y] = A[0][y] * w[0] + A[1][y] * w[1] + A[2][y] * w[2];
        else
          for (int32_t y = 0; y < ha; ++y)
            C[y] = A[0][y] * w[0] + A[1][y] * w[1] + A[2][y] * w[2] + A[3][y] * w[3];
        for (int32_t k = 4; k < m; ++k) {
          const float *Ak = src + (size_t)z * ha * wa + (size_t)xas[x1 + k] * ha;
          const float wk = xwts[x1 + k];
          for (int32_t y = 0; y < ha; ++y) C[y] += Ak[y] * wk;
        }
        x1 += m;
      } else {
        // Border targets have a single usable source column; blending there could read a column
        // outside the plane.
        const bool xBd = x < xbd[0] || x >= wb - xbd[1];
        ++x1;
        if (xBd)
          memcpy(C, A0, sizeof(float) * ha);
        else {
          const float *A1 = A0 + ha;
          for (int32_t y = 0; y < ha; ++y) C[y] = A0[y] * wt + A1[y] * wt1;
        }
      }
      // Along the rows from C into the target column.
      if (ha == hb * 2) {
        // The exact row factors bypass ywts, so r has to be applied here directly.
        const float r2 = r / 2;
        for (int32_t y = 0; y < hb; ++y) B0[y] = (C[2 * y] + C[2 * y + 1]) * r2;
      } else if (ha == hb * 3) {
        for (int32_t y = 0; y < hb; ++y) B0[y] = (C[3 * y] + C[3 * y + 1] + C[3 * y + 2]) * (r / 3);
      } else if (ha == hb * 4) {
        for (int32_t y = 0; y < hb; ++y)
          B0[y] = (C[4 * y] + C[4 * y + 1] + C[4 * y + 2] + C[4 * y + 3]) * 0.25f * r;
      } else if (ha > hb) {
        const int32_t T = ybd[0];
        if (T <= 4) {
          // Every target owns exactly four consecutive entries; a largest
          // count of 1 takes the one-tap sum.
          for (int32_t y = 0; y < hb; ++y) {
            const int32_t j = yas[4 * y];
            const float *wy = ywts + 4 * y;
            float v = C[j] * wy[0];
            if (T >= 2) v = v + C[j + 1] * wy[1];
            if (T >= 3) v = v + C[j + 2] * wy[2];
            if (T >= 4) v = v + C[j + 3] * wy[3];
            B0[y] = v;
          }
        } else {
          // The general case accumulates, so the column is cleared first; padding entries add
          // nothing.
          for (int32_t y = 0; y < hb; ++y) B0[y] = 0;
          for (int32_t k = 0; k < hn; ++k) B0[ybs[k]] += C[yas[k]] * ywts[k];
        }
      } else {
        int32_t y = 0;
        for (; y < ybd[0]; ++y) B0[y] = C[yas[y]] * ywts[y];
        // ywts already includes r, so the second weight is r - ywts[y]; using 1 - ywts[y] would
        // lose the column pass's compensation. The border rows before and after use one sample,
        // because the next one may lie outside the source.
        for (; y < hb - ybd[1]; ++y) B0[y] = C[yas[y]] * ywts[y] + C[yas[y] + 1] * (r - ywts[y]);
        for (; y < hb; ++y) B0[y] = C[yas[y]] * ywts[y];
      }
    }
  }
  release();
  return EDGE_OK;
}
