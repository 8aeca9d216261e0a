// Gradients, orientation histograms, HOG and FHOG of the edge channels.
#include "edges/gradhist.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "edges/edgefilters.h"
#include "vantrel.h"

namespace {

// Turns column-major float planes into gradient magnitude and orientation, gathers those into cell
// histograms, and normalises the histograms into HOG or FHOG channels. KELM_gradMag differentiates
// one column at a time through KELM_grad1 and reads angles from a shared arccosine table.
// KELM_gradHist splits each column between orientation bins with KELM_gradQuantize before
// spreading it over cells. hog and fhog chain the later stages in a fixed order: histograms, then
// block normalisers, then clipped channels. Scratch blocks come from the caller's memory handle
// and are released before the functions return.
constexpr float kPi = 3.14159265f;
// Cosines are scaled by 10000 to become table indices. The ten spare entries on both ends make
// index 10000 readable, which the computed range -10000..9999 leaves out.
constexpr int32_t kAcosN = 10000, kAcosB = 10;

// Built by the first caller; the function-local static makes the build
// happen exactly once even when several detections start together.
const float *acos_table() {
  static float table[2 * (kAcosN + kAcosB)];
  static const float *const base = [] {
    float *a = table + kAcosN + kAcosB;
    for (int32_t i = -kAcosN - kAcosB; i < -kAcosN; ++i) a[i] = kPi;
    for (int32_t i = -kAcosN; i < kAcosN; ++i) a[i] = (float)acos((double)((float)i / (float)kAcosN));
    for (int32_t i = kAcosN; i < kAcosN + kAcosB; ++i) a[i] = 0;
    // Index -10000 would otherwise hold pi itself, and pi * nOrients / pi would give a bin one
    // past the last. Scanning stops at index 1000 because entries from there on are at most
    // acos(0.1), about 1.47.
    const float cap = kPi - 1e-6f;  // 3.1415918
    for (int32_t i = -kAcosN - kAcosB; i < kAcosN / 10; ++i)
      if (a[i] > cap) a[i] = cap;
    return static_cast<const float *>(a);
  }();
  return base;
}

}  // namespace

extern "C" const float *KELM_acosTable(void) { return acos_table(); }

// The end columns use col itself as the missing neighbour, so the difference spans one step
// instead of two and takes factor 1 instead of 0.5. Rows work alike: a column 2, 5, 9 gives Gy =
// 3, 3.5, 4.
extern "C" void KELM_grad1(const float *col, float *Gx, float *Gy, int32_t h, int32_t w,
                           int32_t x) {
  if (w <= 1) {
    for (int32_t y = 0; y < h; ++y) Gx[y] = 0;
  } else {
    const float *Ip = col - h, *In = col + h;
    float r = 0.5f;
    if (x == 0) {
      r = 1;
      Ip = col;
    } else if (x == w - 1) {
      r = 1;
      In = col;
    }
    for (int32_t y = 0; y < h; ++y) Gx[y] = (In[y] - Ip[y]) * r;
  }
  if (h <= 1) {
    for (int32_t y = 0; y < h; ++y) Gy[y] = 0;
    return;
  }
  // With h == 2 the middle loop is empty and both rows get col[1] - col[0].
  Gy[0] = (col[1] - col[0]) * 1.0f;
  for (int32_t y = 1; y < h - 1; ++y) Gy[y] = (col[y + 1] - col[y - 1]) * 0.5f;
  Gy[h - 1] = (col[h - 1] - col[h - 2]) * 1.0f;
}

// Works column by column: the planes' gradients go into scratch, the strongest is kept per pixel,
// then magnitude and angle are derived from it.
extern "C" int32_t KELM_gradMag(MHandle mem, const float *I, float *M, float *O, int32_t h,
                                int32_t w, int32_t planes, bool full) {
  if (h <= 0 || w <= 0 || planes <= 0) return EDGE_OK;
  // Rows are rounded up to a multiple of four, 5 to 8 for instance, so every plane's scratch
  // column starts a multiple of four floats into the block.
  const int32_t h4 = (h + 3) & ~3;
  // The size is computed in 64 bits and checked before it is narrowed to the 32-bit count the
  // allocator takes.
  const int64_t bytes = (int64_t)3 * planes * h4 * (int64_t)sizeof(float);
  if (bytes > INT32_MAX - 32) return EDGE_ERR_MEMORY;
  float *M2 = static_cast<float *>(zepEdgeAlignedAlloc(mem, (int32_t)bytes));
  if (!M2) return EDGE_ERR_MEMORY;
  float *Gx = M2 + (size_t)planes * h4, *Gy = Gx + (size_t)planes * h4;
  const float *acost = acos_table();
  for (int32_t x = 0; x < w; ++x) {
    for (int32_t c = 0; c < planes; ++c) {
      float *gx = Gx + (size_t)c * h4, *gy = Gy + (size_t)c * h4, *m2 = M2 + (size_t)c * h4;
      KELM_grad1(I + (size_t)c * w * h + (size_t)x * h, gx, gy, h, w, x);
      for (int32_t y = 0; y < h; ++y) {
        m2[y] = gx[y] * gx[y] + gy[y] * gy[y];
        if (c == 0) continue;
        // For c == 0, m2 is M2 itself, so plane 0 seeds the running maximum and stronger planes
        // overwrite its slots. Gx and Gy must be replaced along with it, or the angle would belong
        // to another channel.
        if (m2[y] > M2[y]) {
          M2[y] = m2[y];
          Gx[y] = gx[y];
          Gy[y] = gy[y];
        }
      }
    }
    float *Mx = M + (size_t)x * h;
    for (int32_t y = 0; y < h; ++y) {
      // Exact reciprocal square root and reciprocal: within the error bound
      // of the processor's approximations, and the same on every machine.
      float m = 1.0f / sqrtf(M2[y]);
      // A zero gradient gives an infinite reciprocal. The cap turns it into magnitude 1e-10 and
      // keeps Gx * m at 0 rather than NaN; the negated test catches a NaN too.
      if (!(m < 1e10f)) m = 1e10f;
      Mx[y] = 1.0f / m;
      if (O) {
        // Gx * m is the cosine of the angle. For Gx = 3, Gy = 4, m is 0.2 and the index about
        // 6000, so the table returns acos(0.6), about 0.927.
        float c = Gx[y] * m * 10000.0f;
        // Negating the cosine swaps the vector for its opposite, which folds the angle into the
        // upper half circle. (3, -4) becomes index -6000, about 2.214; full mode then adds pi for
        // about 5.356.
        if (signbit(Gy[y])) c = -c;
        // Rounding can push the cosine just past 1, and the clamp keeps the index inside the
        // table.
        if (c > 10000.0f) c = 10000.0f;
        if (c < -10000.0f) c = -10000.0f;
        // NaN passes both clamps because its comparisons are false, and it must not reach the
        // integer conversion.
        if (c != c) c = 0;
        float o = acost[(int32_t)c];
        if (full && Gy[y] < 0) o += kPi;
        O[(size_t)x * h + y] = o;
      }
    }
  }
  zepEdgeAlignedFree(mem, M2);
  return EDGE_OK;
}

extern "C" void KELM_gradMagNorm(float *M, const float *S, int32_t h, int32_t w, float norm) {
  const size_t n = (size_t)h * w;
  for (size_t i = 0; i < n; ++i) M[i] = M[i] / (S[i] + norm);
}

// With 4 orientations over 0..pi and nb = 6, O = 2.0 scales to 2.546: offsets 12 and 18, with
// 0.454 and 0.546 of the weight. O = 3.0 scales to 3.82, so its upper neighbour, offset 24, wraps
// to 0.
extern "C" void KELM_gradQuantize(const float *O, const float *M, int32_t *O0, int32_t *O1,
                                  float *M0, float *M1, int32_t nb, int32_t n, float norm,
                                  int32_t nOrients, bool full, bool interpolate) {
  const float oMult = (float)nOrients / (full ? 2 * kPi : kPi);
  const int32_t oMax = nOrients * nb;
  if (interpolate) {
    for (int32_t i = 0; i < n; ++i) {
      const float o = O[i] * oMult;
      int32_t o0 = (int32_t)o;
      const float od = o - (float)o0;
      o0 *= nb;
      if (o0 >= oMax) o0 = 0;
      O0[i] = o0;
      int32_t o1 = o0 + nb;
      if (o1 == oMax) o1 = 0;
      O1[i] = o1;
      const float m = M[i] * norm;
      M1[i] = od * m;
      M0[i] = m - M1[i];
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const float o = O[i] * oMult;
      // Rounding to nearest can reach nOrients, as 3.82 of 4 does. That bin wraps to plane 0,
      // since orientation is circular.
      int32_t o0 = (int32_t)(o + 0.5f);
      o0 *= nb;
      if (o0 >= oMax) o0 = 0;
      O0[i] = o0;
      M0[i] = M[i] * norm;
      // Zero weight at offset 0 lets callers add the second bin unconditionally without changing
      // the histogram or leaving it.
      M1[i] = 0;
      O1[i] = 0;
    }
  }
}

extern "C" int32_t KELM_gradHist(MHandle mem, const float *M, const float *O, float *H,
                                 int32_t h, int32_t w, int32_t bin, int32_t nOrients,
                                 int32_t softBin, bool full) {
  if (bin <= 0 || nOrients <= 0) return EDGE_OK;
  const int32_t hb = h / bin, wb = w / bin, h0 = hb * bin, w0 = wb * bin, nb = wb * hb;
  if (nb <= 0) return EDGE_OK;
  // sInv2 divides by the pixels in a cell, so cells hold averages rather than sums.
  const float s = (float)bin, sInv = 1 / s, sInv2 = 1 / s / s;
  const int64_t bytes = (int64_t)4 * h * (int64_t)sizeof(float);
  if (bytes > INT32_MAX - 32) return EDGE_ERR_MEMORY;
  int32_t *O0 = static_cast<int32_t *>(zepEdgeAlignedAlloc(mem, (int32_t)bytes));
  if (!O0) return EDGE_ERR_MEMORY;
  int32_t *O1 = O0 + h;
  float *M0 = reinterpret_cast<float *>(O1 + h), *M1 = M0 + h;
  float xb = 0, init = 0;
  for (int32_t x = 0; x < w0; ++x) {
    KELM_gradQuantize(O + (size_t)x * h, M + (size_t)x * h, O0, O1, M0, M1, nb, h0, sInv2,
                      nOrients, full, softBin >= 0);
    if (softBin < 0 && softBin % 2 == 0) {
      float *H1 = H + (size_t)(x / bin) * hb;
      for (int32_t y = 0; y < h0; ++y) H1[O0[y] + y / bin] += M0[y];
    } else if (softBin % 2 == 0 || bin == 1) {
      float *H1 = H + (size_t)(x / bin) * hb;
      for (int32_t y = 0; y < h0; ++y) {
        H1[O0[y] + y / bin] += M0[y];
        H1[O1[y] + y / bin] += M1[y];
      }
    } else {
      // Trilinear: spatial weights between the four surrounding cells.
      if (x == 0) {
        // Position of pixel 0 measured in cells from the first cell centre: -0.375 for bin 4. xb
        // carries over between columns and grows by sInv, so columns must be visited in order.
        init = (0 + 0.5f) * sInv - 0.5f;
        xb = init;
      }
      const bool hasLf = xb >= 0;
      // Truncation would turn -0.375 into 0, so negative positions are set to cell -1 explicitly;
      // xd is then 0.625, the share of cell 0.
      const int32_t xb0 = hasLf ? (int32_t)xb : -1;
      const bool hasRt = xb0 < wb - 1;
      const float xd = xb - (float)xb0;
      xb += sInv;
      float yb = init;
      int32_t y = 0;
      float ms[4];
      // H0 is the offset of cell (xb0, yb0), which may lie before the stack
      // when xb0 or yb0 is -1; only cells inside are touched.
      auto weights = [&](int32_t yb0, ptrdiff_t *H0) {
        // This also advances yb, so it must run exactly once per row. The four weights are the
        // products of (1 - xd) or xd with (1 - yd) or yd, and sum to 1 up to rounding.
        const float yd = yb - (float)yb0;
        yb += sInv;
        *H0 = (ptrdiff_t)xb0 * hb + yb0;
        const float xyd = xd * yd;
        ms[0] = 1 - xd - yd + xyd;
        ms[1] = yd - xyd;
        ms[2] = xd - xyd;
        ms[3] = xyd;
      };
      ptrdiff_t H0;
      for (; y < bin / 2; ++y) {  // before the first cell centre: row 0 only
        weights(-1, &H0);
        if (hasLf) {
          H[H0 + O0[y] + 1] += ms[1] * M0[y];
          H[H0 + O1[y] + 1] += ms[1] * M1[y];
        }
        if (hasRt) {
          H[H0 + O0[y] + hb + 1] += ms[3] * M0[y];
          H[H0 + O1[y] + hb + 1] += ms[3] * M1[y];
        }
      }
      for (;; ++y) {
        const int32_t yb0 = (int32_t)yb;
        // Leaves before weights is called, so the closing loop still sees this row's yb. The test
        // on y bounds the loop if accumulated rounding holds yb below the last centre.
        if (yb0 >= hb - 1 || y >= h0) break;
        weights(yb0, &H0);
        const float m0 = M0[y], m1 = M1[y];
        if (hasLf) {
          H[H0 + O0[y]] += ms[0] * m0;
          H[H0 + O0[y] + 1] += ms[1] * m0;
          if (softBin >= 0) {
            H[H0 + O1[y]] += ms[0] * m1;
            H[H0 + O1[y] + 1] += ms[1] * m1;
          }
        }
        if (hasRt) {
          H[H0 + O0[y] + hb] += ms[2] * m0;
          H[H0 + O0[y] + hb + 1] += ms[3] * m0;
          if (softBin >= 0) {
            H[H0 + O1[y] + hb] += ms[2] * m1;
            H[H0 + O1[y] + hb + 1] += ms[3] * m1;
          }
        }
      }
      for (; y < h0; ++y) {  // past the last cell centre: row hb - 1 only
        weights((int32_t)yb, &H0);
        if (hasLf) {
          H[H0 + O0[y]] += ms[0] * M0[y];
          H[H0 + O1[y]] += ms[0] * M1[y];
        }
        if (hasRt) {
          H[H0 + O0[y] + hb] += ms[2] * M0[y];
          H[H0 + O1[y] + hb] += ms[2] * M1[y];
        }
      }
    }
  }
  zepEdgeAlignedFree(mem, O0);
  // Border cells lose the shares that fall outside the grid. With bin 4 an inner cell's row
  // weights sum to 4 and a border cell's to 3.5, a ratio of 8/7. Corners are scaled along both
  // axes. Testing != 0 also catches negative odd values, whose remainder is -1.
  if (softBin % 2 != 0)
    for (int32_t o = 0; o < nOrients; ++o) {
      float *P = H + (size_t)o * nb;
      for (int32_t y = 0; y < hb; ++y) P[y] *= 8.f / 7.f;
      for (int32_t x = 0; x < wb; ++x) P[x * hb] *= 8.f / 7.f;
      for (int32_t y = 0; y < hb; ++y) P[(wb - 1) * hb + y] *= 8.f / 7.f;
      for (int32_t x = 0; x < wb; ++x) P[x * hb + hb - 1] *= 8.f / 7.f;
    }
  return EDGE_OK;
}

extern "C" float *hogNormMatrix(MHandle mem, const float *H, int32_t nOrients, int32_t hb,
                                int32_t wb, int32_t bin) {
  if (hb < 0 || wb < 0) return nullptr;
  const int32_t hb1 = hb + 1, wb1 = wb + 1;
  const int64_t bytes = (int64_t)hb1 * wb1 * (int64_t)sizeof(float);
  if (bytes > INT32_MAX) return nullptr;
  float *N = static_cast<float *>(MMemAlloc(mem, (MLong)bytes));
  if (!N) return nullptr;
  memset(N, 0, (size_t)bytes);
  if (hb < 2 || wb < 2) return N;
  // Keeps the square root above zero for empty blocks. It shrinks with the fourth power of bin
  // because the histograms carry 1/bin² and the energies are their squares.
  const float eps = 1e-4f / 4 / bin / bin / bin / bin;
  // Skips the first column and row, so entry (x, y) of N1 serves the block whose top-left cell is
  // (x, y).
  float *N1 = N + hb1 + 1;
  for (int32_t o = 0; o < nOrients; ++o)
    for (int32_t x = 0; x < wb; ++x)
      for (int32_t y = 0; y < hb; ++y) {
        const float v = H[(size_t)o * wb * hb + (size_t)x * hb + y];
        N1[x * hb1 + y] += v * v;
      }
  // Each block entry overwrites the energy of its top-left cell, which no
  // later block reads.
  for (int32_t x = 0; x < wb - 1; ++x)
    for (int32_t y = 0; y < hb - 1; ++y) {
      float *n = N1 + x * hb1 + y;
      n[0] = 1 / (float)sqrt((double)(n[0] + n[1] + n[hb1] + n[hb1 + 1] + eps));
    }
  // The border entries (and the last row and column, which still hold
  // energies) take their inner neighbours: columns first, then rows.
  auto at = [&](int32_t X, int32_t Y) -> float & { return N[X * hb1 + Y]; };
  for (int32_t Y = 0; Y < hb1; ++Y) at(0, Y) = at(1, Y), at(wb, Y) = at(wb - 1, Y);
  // Running after the column copies lets this pass fill the corners from entries that are already
  // valid.
  for (int32_t X = 0; X < wb1; ++X) at(X, 0) = at(X, 1), at(X, hb) = at(X, hb - 1);
  return N;
}

// A cell belongs to four 2 x 2 blocks, reached by stepping back one row, one column or both. At
// the grid's edge these steps land in the copied border entries of N.
extern "C" void KELM_hogChannels(float *out, const float *R, const float *N, int32_t hb,
                                 int32_t wb, int32_t nOrients, float clip, int32_t kind) {
  const float r = .2357f;
  const int32_t nb = wb * hb, nbo = nOrients * nb, hb1 = hb + 1;
  for (int32_t o = 0; o < nOrients; ++o)
    for (int32_t x = 0; x < wb; ++x) {
      const float *R1 = R + (size_t)o * nb + (size_t)x * hb;
      const float *N1 = N + (size_t)x * hb1 + hb1 + 1;
      float *H1 = kind <= 1 ? out + (size_t)o * nb + (size_t)x * hb : out + (size_t)x * hb;
      for (int32_t y = 0; y < hb; ++y) {
        float t[4];
        const int32_t back[4] = {0, 1, hb1, hb1 + 1};
        for (int32_t k = 0; k < 4; ++k) {
          t[k] = R1[y] * N1[y - back[k]];
          if (t[k] > clip) t[k] = clip;
        }
        if (kind == 0)
          for (int32_t k = 0; k < 4; ++k) H1[(size_t)k * nbo + y] = t[k];
        else if (kind == 1)
          H1[y] += 0.5f * (t[0] + t[1] + t[2] + t[3]);
        else if (kind == 2)
          for (int32_t k = 0; k < 4; ++k) H1[(size_t)k * nb + y] += r * t[k];
      }
    }
}

extern "C" int32_t hog(MHandle mem, const float *M, const float *O, float *H, int32_t h,
                       int32_t w, int32_t bin, int32_t nOrients, int32_t softBin, bool full,
                       float clip) {
  if (bin <= 0 || nOrients <= 0) return EDGE_OK;
  const int32_t hb = h / bin, wb = w / bin;
  const int64_t bytes = (int64_t)hb * wb * nOrients * (int64_t)sizeof(float);
  if (bytes > INT32_MAX) return EDGE_ERR_MEMORY;
  float *R = static_cast<float *>(MMemAlloc(mem, (MLong)bytes));
  if (!R && bytes > 0) return EDGE_ERR_MEMORY;
  if (R) memset(R, 0, (size_t)bytes);
  int32_t res = KELM_gradHist(mem, M, O, R, h, w, bin, nOrients, softBin, full);
  float *N = res == EDGE_OK ? hogNormMatrix(mem, R, nOrients, hb, wb, bin) : nullptr;
  // N is also null when the histogram step failed, and both failures carry the same code.
  if (!N) res = EDGE_ERR_MEMORY;
  if (res == EDGE_OK) KELM_hogChannels(H, R, N, hb, wb, nOrients, clip, 0);
  if (N) MMemFree(mem, N);
  if (R) MMemFree(mem, R);
  return res;
}

// For 9 orientations H receives 18 direction-sensitive channels, 9 folded ones and 4 texture
// channels, 31 in total. All three groups share the normalisers computed from the folded
// histograms.
extern "C" int32_t fhog(MHandle mem, const float *M, const float *O, float *H, int32_t h,
                        int32_t w, int32_t bin, int32_t nOrients, int32_t softBin, float clip) {
  if (bin <= 0 || nOrients <= 0) return EDGE_OK;
  const int32_t hb = h / bin, wb = w / bin, nb = hb * wb, nbo = nb * nOrients;
  const int64_t bytes = (int64_t)nbo * (int64_t)sizeof(float);
  if (3 * bytes > INT32_MAX) return EDGE_ERR_MEMORY;
  float *R1 = static_cast<float *>(MMemAlloc(mem, (MLong)(2 * bytes)));
  float *R2 = R1 ? static_cast<float *>(MMemAlloc(mem, (MLong)bytes)) : nullptr;
  // With no cells a null block is not a failure; the steps below are then skipped.
  int32_t res = R2 || bytes == 0 ? EDGE_OK : EDGE_ERR_MEMORY;
  if (res == EDGE_OK && nbo > 0) {
    memset(R1, 0, (size_t)(2 * bytes));
    res = KELM_gradHist(mem, M, O, R1, h, w, bin, nOrients * 2, softBin, true);
  }
  float *N = nullptr;
  if (res == EDGE_OK && nbo > 0) {
    // R1 has 2 * nOrients bins over the full circle, so bin o + nOrients points opposite to bin o.
    // Adding the two removes the sign of the contrast.
    for (int32_t o = 0; o < nOrients; ++o)
      for (int32_t x = 0; x < nb; ++x)
        R2[(size_t)o * nb + x] = R1[(size_t)o * nb + x] + R1[(size_t)(o + nOrients) * nb + x];
    N = hogNormMatrix(mem, R2, nOrients, hb, wb, bin);
    if (!N) res = EDGE_ERR_MEMORY;
  }
  if (res == EDGE_OK && N) {
    KELM_hogChannels(H, R1, N, hb, wb, nOrients * 2, clip, 1);
    KELM_hogChannels(H + (size_t)nbo * 2, R2, N, hb, wb, nOrients, clip, 1);
    KELM_hogChannels(H + (size_t)nbo * 3, R1, N, hb, wb, nOrients * 2, clip, 2);
  }
  if (N) MMemFree(mem, N);
  if (R2) MMemFree(mem, R2);
  if (R1) MMemFree(mem, R1);
  return res;
}
