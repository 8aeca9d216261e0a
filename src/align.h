/* Affine frame alignment: an enhanced-correlation (ECC) Gauss-Newton
 * estimate of the affine warp between two 8-bit gray planes, with integer
 * per-pixel work (7-bit bilinear weights, shifted binomial smoothing) and
 * single-precision 6x6 normal equations. */
#ifndef ZEP_ALIGN_H
#define ZEP_ALIGN_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row-major 3x3 affine matrix m0..m8. A template position (x, y) maps to
 * (m0*x + m1*y + m2, m3*x + m4*y + m5) in the plane being warped; m6..m8
 * are 0, 0, 1 and never read. Translation is in pixels of the plane size
 * the estimate ran at. */
typedef float AlignMatrix[9];

/* Result of an estimate that ended normally (converged or iterations used up). */
#define ALIGN_OK 0
/* The step denominator was not positive, or the step's scale was too large
 * for 32-bit error products (or not a number); the matrix keeps the updates
 * made before it. */
#define ALIGN_STOPPED (-1)
/* Null plane or matrix, a side below 5 or above ALIGN_MAX_SIDE, or a stride
 * below the width. Nothing is allocated; the matrix is not changed. */
#define ALIGN_BAD_ARGUMENT 2
/* Poor final correlation (below 0.7), or no memory for the working images
 * (then the matrix is unchanged). */
#define ALIGN_POOR 5

/* Smallest and largest plane side the estimator accepts. Below 5 the
 * smoothing has no source for its border copies; up to 2048 every 64-bit
 * image sum of the normal equations stays in range. */
#define ALIGN_MIN_SIDE 5
#define ALIGN_MAX_SIDE 2048

/* Estimates the warp that maps template pu8Tmpl onto pu8Warp, starting from
 * the identity: align_matrix_ecc(pu8Tmpl, pu8Warp), 30 iterations,
 * tolerance 0.01. Both planes are width x height, rows stride bytes apart. */
MRESULT align_matrix(MHandle hMem, const MByte *pu8Warp, const MByte *pu8Tmpl,
                     MLong width, MLong height, MLong stride, float *pMat);

/* The estimate on half-size copies (pixel (c, r) of a copy is (2c, 2r) of the
 * plane; an odd last row and column are dropped), 5 iterations, tolerance
 * 0.001, starting from *pMat as given. No memory for the copies gives 5
 * with the matrix unchanged. */
MRESULT align_matrix_half(MHandle hMem, const MByte *pu8Warp,
                          const MByte *pu8Tmpl, MLong width, MLong height,
                          MLong stride, float *pMat);

/* Coarse to fine: identity, align_matrix_half, translation doubled, then 5
 * full-size iterations at tolerance 0.001, whose result is returned. A lack
 * of memory at either size gives 5. */
MRESULT align_matrix_hh(MHandle hMem, const MByte *pu8Warp,
                        const MByte *pu8Tmpl, MLong width, MLong height,
                        MLong stride, float *pMat);

/* The estimator: refines *pMat so that pu8Img warped by it matches the
 * template pu8Tmpl, for at most lMaxIter iterations or until the
 * correlation changes by less than fTol. Returns ALIGN_OK, ALIGN_STOPPED,
 * ALIGN_POOR or ALIGN_BAD_ARGUMENT. */
MRESULT align_matrix_ecc(MHandle hMem, const MByte *pu8Tmpl,
                         const MByte *pu8Img, MLong width, MLong height,
                         MLong stride, float *pMat, MLong lMaxIter, float fTol);

/* Bilinear affine warp of a packed 32-bit plane: pDst(x, y) = pSrc at
 * pMat*(x, y) with 7-bit weights; 0 where the source cell is not strictly
 * inside (the outermost rows and columns are always 0). */
void align_warp_affine(const int32_t *pSrc, int32_t *pDst, MLong width,
                       MLong height, const float *pMat);

/* Separable 1 4 6 4 1 smoothing of a packed 32-bit plane, total weight 256
 * with rounding; pDst may be pSrc. Returns 0, 4 when the temporary plane
 * cannot be allocated, 2 for null planes or a side below 5. */
MRESULT align_smooth_binomial5(MHandle hMem, const int32_t *pSrc,
                               int32_t *pDst, MLong width, MLong height);

/* Job of MThreadProc_WarpTouch: one whole-plane warp. */
typedef struct {
  const int32_t *pSrc;
  int32_t *pDst;
  MLong width;
  MLong height;
  const float *pMat;
} AlignWarpJob;

/* Thread body: runs align_warp_affine on *(AlignWarpJob *)arg; returns null. */
void *MThreadProc_WarpTouch(void *arg);

#ifdef __cplusplus
}
#endif

#endif
