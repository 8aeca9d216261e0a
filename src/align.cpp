// Affine frame alignment by the enhanced correlation coefficient (ECC).
//
// Per-pixel work is integer: 32-bit planes, 7-bit bilinear weights, a
// shifted 1 4 6 4 1 smoothing, 64-bit image sums. Only the 6x6 normal
// equations and the scalars are single-precision floats, evaluated in the
// order written here (the build keeps -ffp-contract=off), so x86-64 and
// 32-bit SSE builds give the same matrix bit for bit.
#include "align.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "kelm.h"
#include "vantrel.h"

namespace {

constexpr int kN = 6;  // affine parameters

// Pivots below 2^-23 end the elimination; the rows reduced so far are used.
constexpr float kPivotEps = 1.1920929e-7f;

bool sidesOk(MLong width, MLong height) {
  return width >= ALIGN_MIN_SIDE && height >= ALIGN_MIN_SIDE &&
         width <= ALIGN_MAX_SIDE && height <= ALIGN_MAX_SIDE;
}

bool planeArgsOk(const MByte *p1, const MByte *p2, MLong width, MLong height,
                 MLong stride) {
  return p1 && p2 && width > 0 && height > 0 && stride >= width;
}

void setIdentity(float *m) {
  for (int i = 0; i < 9; ++i) m[i] = 0.0f;
  m[0] = m[4] = m[8] = 1.0f;
}

// Plane of `count` int32 values from the memory handle; null when the size
// does not fit the allocator's 32-bit length or memory runs out.
int32_t *allocPlanes(MHandle hMem, MLong width, MLong height, int32_t count) {
  const int64_t bytes = (int64_t)width * height * count * (int64_t)sizeof(int32_t);
  if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
  return (int32_t *)MMemAlloc(hMem, (MLong)bytes);
}

void freePlane(MHandle hMem, int32_t **pp) {
  if (*pp) MMemFree(hMem, *pp);
  *pp = nullptr;
}

// Mean with truncation toward zero, subtracted in place; returns the
// largest magnitude left.
int32_t subtractMean(int32_t *p, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += p[i];
  const int32_t mean = (int32_t)(sum / n);
  int32_t maxAbs = 0;
  for (int32_t i = 0; i < n; ++i) {
    p[i] -= mean;
    const int32_t a = p[i] < 0 ? -p[i] : p[i];
    if (a > maxAbs) maxAbs = a;
  }
  return maxAbs;
}

// Image sums become floats; roots are taken in double and stored as floats.
float sumToFloat(int64_t s) { return (float)s; }
float rootOf(float s) { return (float)sqrt((double)s); }

// Gauss-Jordan style inverse of the symmetric 6x6 system with partial
// pivoting. H is destroyed. A pivot below 2^-23 stops the elimination at
// once and the partly reduced inv is what the caller uses.
void invert6(float H[kN][kN], float inv[kN][kN]) {
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) inv[i][j] = (i == j) ? 1.0f : 0.0f;

  for (int k = 0; k < kN; ++k) {
    int p = k;
    for (int r = k + 1; r < kN; ++r)
      if (fabsf(H[r][k]) > fabsf(H[p][k])) p = r;  // later rows win only when larger
    if (fabsf(H[p][k]) < kPivotEps) return;
    if (p != k) {
      for (int j = k; j < kN; ++j) {
        const float t = H[k][j];
        H[k][j] = H[p][j];
        H[p][j] = t;
      }
      for (int j = 0; j < kN; ++j) {
        const float t = inv[k][j];
        inv[k][j] = inv[p][j];
        inv[p][j] = t;
      }
    }
    const float q = -1.0f / H[k][k];
    for (int r = k + 1; r < kN; ++r) {
      const float f = H[r][k] * q;
      for (int j = k + 1; j < kN; ++j) H[r][j] += f * H[k][j];
      for (int j = 0; j < kN; ++j) inv[r][j] += f * inv[k][j];
    }
    H[k][k] = -q;  // reciprocal pivot for the back substitution
  }

  for (int i = kN - 1; i >= 0; --i)
    for (int j = 0; j < kN; ++j) {
      float s = inv[i][j];
      for (int m = i + 1; m < kN; ++m) s -= H[i][m] * inv[m][j];
      inv[i][j] = s * H[i][i];
    }
}

void matVec6(const float A[kN][kN], const float v[kN], float out[kN]) {
  for (int i = 0; i < kN; ++i) {
    float s = 0.0f;
    for (int j = 0; j < kN; ++j) s += A[i][j] * v[j];
    out[i] = s;
  }
}

float dot6(const float a[kN], const float b[kN]) {
  float s = 0.0f;
  for (int i = 0; i < kN; ++i) s += a[i] * b[i];
  return s;
}

// Working images of one estimate.
struct EccPlanes {
  int32_t *T, *I, *Gx, *Gy, *Iw, *Gxw, *Gyw, *J, *E;
};

void freeEccPlanes(MHandle hMem, EccPlanes *w) {
  freePlane(hMem, &w->T);
  freePlane(hMem, &w->I);
  freePlane(hMem, &w->Gx);
  freePlane(hMem, &w->Gy);
  freePlane(hMem, &w->Iw);
  freePlane(hMem, &w->Gxw);
  freePlane(hMem, &w->Gyw);
  freePlane(hMem, &w->J);
  freePlane(hMem, &w->E);
}

bool allocEccPlanes(MHandle hMem, MLong w, MLong h, EccPlanes *p) {
  *p = EccPlanes{};
  int32_t **one[] = {&p->T, &p->I, &p->Gx, &p->Gy, &p->Iw, &p->Gxw, &p->Gyw};
  for (int32_t **pp : one) {
    *pp = allocPlanes(hMem, w, h, 1);
    if (!*pp) return false;
  }
  p->J = allocPlanes(hMem, w, h, kN);  // six Jacobian rows per image row
  if (!p->J) return false;
  p->E = allocPlanes(hMem, w, h, 1);
  return p->E != nullptr;
}

void copyPlane8(const MByte *src, MLong stride, int32_t *dst, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * stride;
    int32_t *d = dst + (ptrdiff_t)y * w;
    for (MLong x = 0; x < w; ++x) d[x] = s[x];
  }
}

// Central differences with truncating halving; border columns and rows copy
// their inner neighbours.
void gradients(const int32_t *I, int32_t *Gx, int32_t *Gy, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const int32_t *s = I + (ptrdiff_t)y * w;
    int32_t *g = Gx + (ptrdiff_t)y * w;
    for (MLong x = 1; x < w - 1; ++x) g[x] = (s[x + 1] - s[x - 1]) / 2;
    g[0] = g[1];
    g[w - 1] = g[w - 2];
  }
  for (MLong y = 1; y < h - 1; ++y) {
    const int32_t *up = I + (ptrdiff_t)(y - 1) * w;
    const int32_t *dn = I + (ptrdiff_t)(y + 1) * w;
    int32_t *g = Gy + (ptrdiff_t)y * w;
    for (MLong x = 0; x < w; ++x) g[x] = (dn[x] - up[x]) / 2;
  }
  for (MLong x = 0; x < w; ++x) {
    Gy[x] = Gy[w + x];
    Gy[(ptrdiff_t)(h - 1) * w + x] = Gy[(ptrdiff_t)(h - 2) * w + x];
  }
}

// Jacobian rows at each pixel: x*Gx, x*Gy, y*Gx, y*Gy, Gx, Gy.
void jacobian(const int32_t *Gxw, const int32_t *Gyw, int32_t *J, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const int32_t *gx = Gxw + (ptrdiff_t)y * w;
    const int32_t *gy = Gyw + (ptrdiff_t)y * w;
    int32_t *j = J + (ptrdiff_t)y * kN * w;
    for (MLong x = 0; x < w; ++x) {
      j[x] = x * gx[x];
      j[w + x] = x * gy[x];
      j[2 * w + x] = y * gx[x];
      j[3 * w + x] = y * gy[x];
      j[4 * w + x] = gx[x];
      j[5 * w + x] = gy[x];
    }
  }
}

// H[i][j] = sum of Ji*Jj, each sum computed once for both halves.
void hessian(const int32_t *J, MLong w, MLong h, float H[kN][kN]) {
  int64_t acc[kN][kN] = {};
  for (MLong y = 0; y < h; ++y) {
    const int32_t *row = J + (ptrdiff_t)y * kN * w;
    for (MLong x = 0; x < w; ++x) {
      int32_t v[kN];
      for (int i = 0; i < kN; ++i) v[i] = row[i * w + x];
      for (int i = 0; i < kN; ++i)
        for (int j = i; j < kN; ++j) acc[i][j] += (int64_t)v[i] * v[j];
    }
  }
  for (int i = 0; i < kN; ++i)
    for (int j = i; j < kN; ++j) H[i][j] = H[j][i] = sumToFloat(acc[i][j]);
}

// out[i] = sum of Ji*P over the image.
void projectJ(const int32_t *J, const int32_t *P, MLong w, MLong h, float out[kN]) {
  int64_t acc[kN] = {};
  for (MLong y = 0; y < h; ++y) {
    const int32_t *row = J + (ptrdiff_t)y * kN * w;
    const int32_t *p = P + (ptrdiff_t)y * w;
    for (int i = 0; i < kN; ++i) {
      const int32_t *ji = row + i * w;
      int64_t s = 0;
      for (MLong x = 0; x < w; ++x) s += (int64_t)ji[x] * p[x];
      acc[i] += s;
    }
  }
  for (int i = 0; i < kN; ++i) out[i] = sumToFloat(acc[i]);
}

// The estimator. *pNoMem tells a lack of memory apart from a poor result
// (both answer ALIGN_POOR).
MRESULT eccEstimate(MHandle hMem, const MByte *pu8Tmpl, const MByte *pu8Img,
                    MLong w, MLong h, MLong stride, float *m, MLong maxIter,
                    float tol, bool *pNoMem) {
  *pNoMem = false;
  if (!m || !planeArgsOk(pu8Tmpl, pu8Img, w, h, stride) || !sidesOk(w, h))
    return ALIGN_BAD_ARGUMENT;

  EccPlanes P;
  if (!allocEccPlanes(hMem, w, h, &P)) {
    freeEccPlanes(hMem, &P);
    *pNoMem = true;
    return ALIGN_POOR;
  }
  const int32_t n = w * h;

  // 1. Integer copies, smoothed in place.
  copyPlane8(pu8Tmpl, stride, P.T, w, h);
  copyPlane8(pu8Img, stride, P.I, w, h);
  if (align_smooth_binomial5(hMem, P.T, P.T, w, h) != 0 ||
      align_smooth_binomial5(hMem, P.I, P.I, w, h) != 0) {
    freeEccPlanes(hMem, &P);
    *pNoMem = true;
    return ALIGN_POOR;
  }
  // 2. Zero-mean template; its largest magnitude bounds the error products.
  const int32_t maxAbsT = subtractMean(P.T, n);
  // 3. Gradients of the smoothed image.
  gradients(P.I, P.Gx, P.Gy, w, h);
  // 4. Template norm.
  int64_t sTT = 0;
  for (int32_t i = 0; i < n; ++i) sTT += (int64_t)P.T[i] * P.T[i];
  const float normT = rootOf(sumToFloat(sTT));

  // 5.
  float rho = 0.0f;
  float rhoPrev = -tol;
  MLong k = 0;
  MRESULT code = ALIGN_OK;

  // 6.
  while (k < maxIter && fabsf(rho - rhoPrev) >= tol) {
    align_warp_affine(P.I, P.Iw, w, h, m);
    align_warp_affine(P.Gx, P.Gxw, w, h, m);
    align_warp_affine(P.Gy, P.Gyw, w, h, m);
    subtractMean(P.Iw, n);

    jacobian(P.Gxw, P.Gyw, P.J, w, h);
    float H[kN][kN];
    hessian(P.J, w, h, H);
    float Hinv[kN][kN];
    invert6(H, Hinv);

    int64_t sII = 0, sTI = 0;
    for (int32_t i = 0; i < n; ++i) {
      sII += (int64_t)P.Iw[i] * P.Iw[i];
      sTI += (int64_t)P.T[i] * P.Iw[i];
    }
    const float normIw = rootOf(sumToFloat(sII));
    const float c = sumToFloat(sTI);
    const float rhoNew = c / (normT * normIw);

    float vI[kN], vT[kN], u[kN];
    projectJ(P.J, P.Iw, w, h, vI);
    projectJ(P.J, P.T, w, h, vT);
    matVec6(Hinv, vI, u);
    const float a = dot6(vI, u);
    const float b = dot6(vT, u);

    const float den = c - b;
    if (den <= 0.0f) {
      code = ALIGN_STOPPED;
      rho = rhoNew;
      break;
    }
    const float lambda = (normIw * normIw - a) / den;
    const float lq = lambda * 1024.0f;
    // L*T must stay a 32-bit product. A larger scale (a denominator close to
    // 0, or not a number) gives no usable step: stop as for den <= 0.
    const bool inRange = lq > -2147483648.0f && lq < 2147483648.0f;
    const int64_t L64 = inRange ? (int64_t)lq : 0;  // Q10
    if (!inRange || (L64 < 0 ? -L64 : L64) * maxAbsT > INT32_MAX) {
      code = ALIGN_STOPPED;
      rho = rhoNew;
      break;
    }
    const int32_t L = (int32_t)L64;

    for (int32_t i = 0; i < n; ++i) P.E[i] = ((L * P.T[i]) >> 10) - P.Iw[i];
    float vE[kN], d[kN];
    projectJ(P.J, P.E, w, h, vE);
    matVec6(Hinv, vE, d);

    m[0] += d[0];
    m[1] += d[2];
    m[2] += d[4];
    m[3] += d[1];
    m[4] += d[3];
    m[5] += d[5];

    ++k;
    rhoPrev = rho;
    rho = rhoNew;
  }

  freeEccPlanes(hMem, &P);
  // The last correlation belongs to the matrix before the last update. A
  // flat plane gives 0/0 here, but only after a denominator stop (c = b = 0).
  if ((double)rho < 0.7) return ALIGN_POOR;
  return code;
}

MRESULT halfEstimate(MHandle hMem, const MByte *pu8Warp, const MByte *pu8Tmpl,
                     MLong width, MLong height, MLong stride, float *pMat,
                     bool *pNoMem) {
  *pNoMem = false;
  if (!pMat || !planeArgsOk(pu8Warp, pu8Tmpl, width, height, stride))
    return ALIGN_BAD_ARGUMENT;
  const MLong hw = width / 2, hh = height / 2;
  if (!sidesOk(hw, hh)) return ALIGN_BAD_ARGUMENT;

  const int64_t bytes = 2 * (int64_t)hw * hh;
  MByte *buf = bytes <= INT32_MAX ? (MByte *)MMemAlloc(hMem, (MLong)bytes) : nullptr;
  if (!buf) {
    *pNoMem = true;
    return ALIGN_POOR;
  }
  MByte *warpHalf = buf;
  MByte *tmplHalf = buf + (ptrdiff_t)hw * hh;
  for (MLong r = 0; r < hh; ++r) {
    const MByte *sw = pu8Warp + (ptrdiff_t)(2 * r) * stride;
    const MByte *st = pu8Tmpl + (ptrdiff_t)(2 * r) * stride;
    MByte *dw = warpHalf + (ptrdiff_t)r * hw;
    MByte *dt = tmplHalf + (ptrdiff_t)r * hw;
    for (MLong c = 0; c < hw; ++c) {
      dw[c] = sw[2 * c];
      dt[c] = st[2 * c];
    }
  }
  const MRESULT res =
      eccEstimate(hMem, tmplHalf, warpHalf, hw, hh, hw, pMat, 5, 0.001f, pNoMem);
  MMemFree(hMem, buf);
  return res;
}

}  // namespace

extern "C" {

MRESULT align_smooth_binomial5(MHandle hMem, const int32_t *pSrc, int32_t *pDst,
                               MLong width, MLong height) {
  if (!pSrc || !pDst || width < 5 || height < 5) return KELM_ERR_INVALID_PARAM;
  int32_t *t = allocPlanes(hMem, width, height, 1);
  if (!t) return KELM_ERR_NO_MEMORY;
  const MLong w = width, h = height;

  // Horizontal 1 4 6 4 1, unscaled.
  for (MLong y = 0; y < h; ++y) {
    const int32_t *s = pSrc + (ptrdiff_t)y * w;
    int32_t *r = t + (ptrdiff_t)y * w;
    for (MLong x = 2; x < w - 2; ++x)
      r[x] = s[x - 2] + s[x + 2] + 6 * s[x] + 4 * (s[x - 1] + s[x + 1]);
    r[0] = r[1] = r[2];
    r[w - 2] = r[w - 1] = r[w - 3];
  }
  // Vertical 1 4 6 4 1 with rounding; total weight 256. Reads only t, so the
  // destination may be the source.
  for (MLong y = 2; y < h - 2; ++y) {
    const int32_t *r0 = t + (ptrdiff_t)(y - 2) * w;
    const int32_t *r1 = r0 + w;
    const int32_t *r2 = r1 + w;
    const int32_t *r3 = r2 + w;
    const int32_t *r4 = r3 + w;
    int32_t *d = pDst + (ptrdiff_t)y * w;
    for (MLong x = 0; x < w; ++x)
      d[x] = (r0[x] + r4[x] + 6 * r2[x] + 4 * (r1[x] + r3[x]) + 128) >> 8;
  }
  const size_t rowBytes = (size_t)w * sizeof(int32_t);
  MMemCpy(pDst, pDst + 2 * (ptrdiff_t)w, (MLong)rowBytes);
  MMemCpy(pDst + w, pDst + 2 * (ptrdiff_t)w, (MLong)rowBytes);
  MMemCpy(pDst + (ptrdiff_t)(h - 2) * w, pDst + (ptrdiff_t)(h - 3) * w, (MLong)rowBytes);
  MMemCpy(pDst + (ptrdiff_t)(h - 1) * w, pDst + (ptrdiff_t)(h - 3) * w, (MLong)rowBytes);

  MMemFree(hMem, t);
  return KELM_OK;
}

void align_warp_affine(const int32_t *pSrc, int32_t *pDst, MLong width,
                       MLong height, const float *pMat) {
  if (!pSrc || !pDst || !pMat || width <= 0 || height <= 0) return;
  const MLong w = width, h = height;
  const float m0 = pMat[0], m1 = pMat[1], m2 = pMat[2];
  const float m3 = pMat[3], m4 = pMat[4], m5 = pMat[5];
  // trunc(xs) is strictly inside 0 < xi < w - 1 exactly when 1 <= xs < w - 1;
  // testing the float first also keeps NaN and huge values from the
  // integer conversion.
  const float xEnd = (float)(w - 1), yEnd = (float)(h - 1);
  for (MLong y = 0; y < h; ++y) {
    int32_t *d = pDst + (ptrdiff_t)y * w;
    const float fy0 = (float)y;
    for (MLong x = 0; x < w; ++x) {
      const float fx0 = (float)x;
      const float xs = (fx0 * m0 + fy0 * m1) + m2;
      const float ys = (fx0 * m3 + fy0 * m4) + m5;
      if (!(xs >= 1.0f && xs < xEnd && ys >= 1.0f && ys < yEnd)) {
        d[x] = 0;
        continue;
      }
      const int32_t xi = (int32_t)xs, yi = (int32_t)ys;
      const int32_t fx = (int32_t)(xs * 128.0f) - 128 * xi;  // 0..127
      const int32_t fy = (int32_t)(ys * 128.0f) - 128 * yi;
      const int32_t *s0 = pSrc + (ptrdiff_t)yi * w + xi;
      const int32_t *s1 = s0 + w;
      // 64-bit products keep any 32-bit plane in range; for 8-bit data they
      // equal the 32-bit ones. The shift floors (rounds toward -inf).
      const int64_t left = (int64_t)(128 - fy) * s0[0] + (int64_t)fy * s1[0];
      const int64_t right = (int64_t)(128 - fy) * s0[1] + (int64_t)fy * s1[1];
      d[x] = (int32_t)(((int64_t)(128 - fx) * left + (int64_t)fx * right) >> 14);
    }
  }
}

void *MThreadProc_WarpTouch(void *arg) {
  const AlignWarpJob *job = (const AlignWarpJob *)arg;
  if (job) align_warp_affine(job->pSrc, job->pDst, job->width, job->height, job->pMat);
  return nullptr;
}

MRESULT align_matrix_ecc(MHandle hMem, const MByte *pu8Tmpl, const MByte *pu8Img,
                         MLong width, MLong height, MLong stride, float *pMat,
                         MLong lMaxIter, float fTol) {
  bool noMem;
  return eccEstimate(hMem, pu8Tmpl, pu8Img, width, height, stride, pMat, lMaxIter,
                     fTol, &noMem);
}

MRESULT align_matrix(MHandle hMem, const MByte *pu8Warp, const MByte *pu8Tmpl,
                     MLong width, MLong height, MLong stride, float *pMat) {
  if (!pMat) return ALIGN_BAD_ARGUMENT;
  setIdentity(pMat);
  return align_matrix_ecc(hMem, pu8Tmpl, pu8Warp, width, height, stride, pMat, 30,
                          0.01f);
}

MRESULT align_matrix_half(MHandle hMem, const MByte *pu8Warp, const MByte *pu8Tmpl,
                          MLong width, MLong height, MLong stride, float *pMat) {
  bool noMem;
  return halfEstimate(hMem, pu8Warp, pu8Tmpl, width, height, stride, pMat, &noMem);
}

MRESULT align_matrix_hh(MHandle hMem, const MByte *pu8Warp, const MByte *pu8Tmpl,
                        MLong width, MLong height, MLong stride, float *pMat) {
  if (!pMat) return ALIGN_BAD_ARGUMENT;
  setIdentity(pMat);
  if (!planeArgsOk(pu8Warp, pu8Tmpl, width, height, stride) || !sidesOk(width, height))
    return ALIGN_BAD_ARGUMENT;
  // The coarse result code is not used, but running out of memory is a
  // failure of the whole estimate.
  bool noMem;
  halfEstimate(hMem, pu8Warp, pu8Tmpl, width, height, stride, pMat, &noMem);
  if (noMem) return ALIGN_POOR;
  pMat[2] *= 2.0f;
  pMat[5] *= 2.0f;
  return align_matrix_ecc(hMem, pu8Tmpl, pu8Warp, width, height, stride, pMat, 5,
                          0.001f);
}

}  // extern "C"
