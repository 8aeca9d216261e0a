/* Area resize of host images (BGR24, YUY2, NV21, three-plane YUV 4:2:0) to a
 * smaller BGR24 host image, converting YUV to BGR on the way.
 *
 * Every destination pixel is the area-weighted mean of the source pixels its
 * cell covers: a horizontal table of Q14 weights (built in float) and a Q10
 * vertical row split with 64-bit sums. The half-sampled twins work on the
 * half-size grid, one table entry per 2x2 block of source pixels.
 *
 * Results: 0 success; 2 a missing descriptor or plane, a side below 1, or a
 * destination larger than the source (larger than the half-size grid for
 * the _SP twin); 3 an unsupported source format (checked first); 4 no memory
 * for the working block; 55 the weight table cannot be built. On every
 * failure the destination is untouched. The destination is taken to be
 * BGR24 (its format code is not read). */
#ifndef ZEP_KIVRESIZE_H
#define ZEP_KIVRESIZE_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_ERR_TABLE 55 /* the horizontal weight table cannot be built */

/* One horizontal table entry: source byte offset within a row, destination
 * byte offset within a row (3 * dx), Q14 weight. Entries run in increasing
 * destination order and, within one destination pixel, increasing source
 * order. */
typedef struct {
  int32_t i32SrcOffset;
  int32_t i32DstOffset;
  int32_t i32Weight;
} KivAreaTab;

MRESULT KivResizeToBGR(MHandle hMem, const TORQOFFSCREEN *pSrc,
                       const TORQOFFSCREEN *pDst);
MRESULT KivResizeToBGR_SP(MHandle hMem, const TORQOFFSCREEN *pSrc,
                          const TORQOFFSCREEN *pDst);

/* Format kernels, all with one signature and all returning 0.
 * ppSrcPlane/pSrcPitch: the source descriptor's planes and pitches;
 * srcW, srcH: full source size; pDst, dstPitch, dstW, dstH: BGR24 output;
 * cn: source bytes per table step; dstBpp: 3; pTab, tabCount: the table;
 * pRowA, pRowB: two zeroed accumulator rows of 3 * dstW + 4 values.
 *
 * The weighted kernels write every destination row: a row the end of the
 * source cuts short is scaled by its coverage, and a row the Q10 split
 * leaves open is taken from the carried remainder (or repeats the row
 * above). The fast NV21 kernel writes only the rows its
 * rule completes and gives a cell without samples black; KivResizeToBGR
 * hands it only sizes where it fills every cell. */
#define KIV_KERNEL_ARGS                                                      \
  uint8_t *const *ppSrcPlane, const MLong *pSrcPitch, MLong srcW,            \
      MLong srcH, uint8_t *pDst, MLong dstPitch, MLong dstW, MLong dstH,     \
      MLong cn, MLong dstBpp, const KivAreaTab *pTab, MLong tabCount,        \
      int64_t *pRowA, int64_t *pRowB

MRESULT kivResize_Area_BGR(KIV_KERNEL_ARGS);
MRESULT kivResize_Area_YUY2toBGR(KIV_KERNEL_ARGS);
/* NV21, unweighted: every second source row and every second table entry,
 * rounded mean per cell. Uses the accumulator rows as 32-bit sums and
 * counts. */
MRESULT kivResize_Area_YUV420LPtoBGR_Fast(KIV_KERNEL_ARGS);
/* NV21, area weighted (V at even, U at odd chroma bytes). */
MRESULT kivResize_Area_YUV420LPtoBGR(KIV_KERNEL_ARGS);
MRESULT kivResize_Area_YUV420PlanartoBGR(KIV_KERNEL_ARGS);

/* Half-sampled kernels: source rows are taken in pairs; BGR reads the
 * top-left pixel of each 2x2 block, YUY2 the floor mean of the two rows'
 * words and then the rounded mean of its two luma samples, the 4:2:0 kernels
 * the floor mean of the four luma samples and the block's chroma pair. */
MRESULT kivResize_Area_BGR_SP(KIV_KERNEL_ARGS);
MRESULT kivResize_Area_YUY2toBGR_SP(KIV_KERNEL_ARGS);
MRESULT kivResize_Area_YUV420LPtoBGR_SP(KIV_KERNEL_ARGS);
MRESULT kivResize_Area_YUV420PlanartoBGR_SP(KIV_KERNEL_ARGS);

#ifdef __cplusplus
}
#endif

#endif
