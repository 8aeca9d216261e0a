/* Focus stacks: views of one scene focused at different depths, each
 * compared for sharpness with the view two places before it, and the
 * depth query over the stack; the smoothing of a focus-measure sequence. */
#ifndef ZEP_MULTIFOCUS_H
#define ZEP_MULTIFOCUS_H

#include <stdint.h>

#include "kelm_types.h"
#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Five-point quadratic Savitzky-Golay smoothing in place, weights
 * -86, 343, 486, 343, -86 over 1000 (quotient toward zero, 64-bit
 * intermediates): values 2 .. n - 3 are replaced, the first and last two
 * are kept; n <= 4 or a null sequence changes nothing. The scratch copy
 * comes from hMemMgr; without it the sequence is left unchanged. */
void Savitzky_Smooth(MHandle hMemMgr, int32_t *seq, MLong n);

/* Bytes of histogram scratch each band of dense_blur_comp takes. */
#define ZEP_BLURCOMP_SCRATCH 4356

/* One band of dense_blur_comp. */
typedef struct {
  MHandle hMemMgr;
  MLong lRowStart;       /* first measure row of the band */
  MLong lRowEnd;         /* end row (exclusive), clipped to the measure height */
  const MByte *pCur;     /* full-size 8-bit gray, step 1 */
  const MByte *pPrev;
  MLong lWidth, lHeight, lPitch; /* of both buffers */
  MLong lGridWidth, lGridHeight; /* of the measure */
  int32_t *pPoint;       /* lGridWidth x lGridHeight differences, packed */
  const float *pAlignMat; /* row-major 3x3; rows 0 and 1 used */
  MLong lHalf;            /* 16: 33 x 33 windows */
  MLong lRx, lRy;         /* grid-to-frame ratios, Q10 */
  MByte *pu8Hist;         /* ZEP_BLURCOMP_SCRATCH bytes */
} BlurcompBandArg;

/* Band body (arg: BlurcompBandArg). For every grid point (x, y) of its rows
 * it compares the pCur window centred on the grid cell's centre with the
 * pPrev window at the point mapped by the matrix (placement of the dense
 * comparison, 32-bit histogram) and stores d = sharpness(pPrev) -
 * sharpness(pCur) in pPoint(x, y), or 0 when a window leaves the buffers.
 * Own rows only; dense_blur_comp spreads the values once every band is
 * done. Returns null (0). */
void *MThreadProc_Blurest_touch22(void *arg);

/* Compares two full-size gray buffers (width x height, rows pitch bytes
 * apart) on the grid of pMeasure (32-bit) on four band threads: every
 * sampled difference d is added to the measure over rows y - n .. y + n - 1
 * and columns x - n .. x + n - 1 (clipped to the grid) with n = 4 when the
 * width exceeds 2000, else 2. The sums do not depend on the band edges.
 * Returns 0; 4 without memory (the measure unchanged); 2 for a missing
 * buffer, measure or matrix, a size below 1, a pitch below the width, a
 * measure that is not 32-bit, or grid cells wider than 1024 pixels. */
MRESULT dense_blur_comp(MHandle hMemMgr, const MByte *pCur, const MByte *pPrev,
                        MLong width, MLong height, MLong pitch, ImageRec *pMeasure,
                        const float *fMat);

/* KELM_QueryDepth that hands out its two work-size maps: *ppIndex (8-bit)
 * gets, per work pixel, the stack position where the smoothed comparison is
 * deepest, scaled to 0..255 over the measured views (255 when a single view
 * is measured), 0 where no view is sharper than its predecessor; *ppValue
 * (32-bit) gets that depth as 0..250 (-max(m, -10000) / 40). The maps are
 * made with the context's memory handle; the caller releases them with it.
 * Null out pointers release the maps before the call returns. Results are
 * those of KELM_QueryDepth; on failure nothing is handed out. */
MRESULT zepQueryDepthMaps(MHandle hHandle, const TORQOFFSCREEN *pFrame,
                          ImageRec **ppIndex, ImageRec **ppValue);

#ifdef __cplusplus
}
#endif

#endif
