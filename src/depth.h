/* Depth from focus: local sharpness of 33 x 33 windows of the two
 * full-resolution frames, compared on the work grid in four bands.
 *
 * Sharpness of a w x h window: for every pixel (x, y) with 1 <= x < w and
 * 1 <= y < h, with a = pixel (x - 1, y - 1), the value
 * |pixel(x - 1, y) - a| + |pixel(x, y - 1) - a| (0..510) is counted in a
 * histogram; the sharpness is the sum of the 12 largest values (of all of
 * them when fewer than 12 pixels are counted). */
#ifndef ZEP_DEPTH_H
#define ZEP_DEPTH_H

#include <stdint.h>

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Half size of the comparison window (33 x 33 frame pixels). */
#define ZEP_BLUREST_HALF 16
/* Bytes of scratch each band takes from the memory manager. */
#define ZEP_BLUREST_SCRATCH 2178

/* Sharpness of the w x h window at src; step is the byte distance between
 * horizontally adjacent samples (1 for a luma plane, 2 for YUY2 luma),
 * pitch the byte distance between rows. hist is caller scratch of 512
 * counters (its contents on entry do not matter). A 33-wide window with
 * step 1 takes a fast path with the same result. */
uint32_t sharpness16(const MByte *src, uint16_t *hist, MLong step, MLong w,
                     MLong h, MLong pitch);
/* The same measure with 32-bit counters. */
uint32_t sharpness(const MByte *src, uint32_t *hist, MLong step, MLong w,
                   MLong h, MLong pitch);

/* qsort comparison of two int32_t values that sorts in descending order:
 * *b - *a, saturated to the int range so that the sign is always right. */
int sharpness_int_compare(const void *a, const void *b);

/* One band of the focus comparison. */
typedef struct {
  MHandle hMemMgr;
  MLong lRowStart; /* first grid row of the band */
  MLong lRowEnd;   /* end row (exclusive), clipped to the grid height */
  const TORQOFFSCREEN *pFg;
  const TORQOFFSCREEN *pBg;
  ImageRec *pDepthMask; /* 8-bit grid */
  const float *pAlignMat; /* row-major 3x3; rows 0 and 1 used */
  MLong lHalf;            /* ZEP_BLUREST_HALF */
  MLong lRx, lRy;         /* grid-to-frame ratios, Q10 */
  MByte *pu8Hist;         /* ZEP_BLUREST_SCRATCH bytes */
  ImageRec *pConfMap;     /* 32-bit grid */
  ImageRec *pDiffMap;     /* 32-bit grid */
  MLong lFaceNum;
} BlurestBandArg;

/* Band body (arg: BlurestBandArg). For every grid point (x, y) of its rows
 * it compares the foreground window centred at ((2x + 1) * 512 / rx,
 * (2y + 1) * 512 / ry) with the background window the alignment matrix
 * maps the point to. When both windows lie inside their frames it writes
 * the difference d = sharpness(background) - sharpness(foreground) to
 * pDiffMap(x, y) and d clamped to -256..256 to pConfMap(x, y); otherwise it
 * writes 0 to both and to pDepthMask(x, y). It writes its own rows only;
 * blur_estimation_dense spreads the differences over their 8 x 8
 * neighbourhoods once every band is done. Returns null (0). */
void *MThreadProc_Blurest_touch2(void *arg);

/* The comparison of one band (the rows of p) that the band bodies run:
 * touch2 with the differences written to pDiffMap (withDiff); without it
 * pDiffMap is not used. onlyMarked: the points whose pDepthMask value is 0
 * are neither read nor written. */
void zepCompareBlurestBand(const BlurestBandArg *p, int onlyMarked, int withDiff);

/* Runs body (a band body taking a BlurestBandArg) over the rows of
 * pDepthMask on four band threads, the rows split evenly, each band with
 * ZEP_BLUREST_SCRATCH bytes of scratch from hMemMgr and half size
 * ZEP_BLUREST_HALF; rx, ry are the Q10 grid-to-frame ratios, pDiffMap
 * (may be null for bodies that do not use it) and lFaceNum are passed on.
 * Returns once every band is done; KELM_ERR_NO_MEMORY (nothing run) when
 * the scratch cannot be allocated. */
MRESULT zepRunBlurestBands(MHandle hMemMgr, const TORQOFFSCREEN *pFg, const TORQOFFSCREEN *pBg,
                           ImageRec *pDepthMask, ImageRec *pConfMap, ImageRec *pDiffMap,
                           MLong lFaceNum, const float *fAlignMat, int32_t rx, int32_t ry,
                           void *(*body)(void *));

/* Focus comparison of the two full frames (YUY2 luma or plane 0) on the
 * grid of pDepthMask, on four band threads. Afterwards psfParam->pDiffMap
 * holds, per grid point, the sum of the differences of all sampled points
 * x - 4 .. x + 3, y - 4 .. y + 3 around it, and pConfMap the clamped
 * difference of the point itself (0 where not sampled). When the map shows
 * a clear focus difference (maximum above 999, minimum below -999, mean
 * absolute value above 1599) the range is stored (lDiffHigh, lDiffLow,
 * lDiffThresh), the three border rows and columns of both maps take the
 * larger of themselves and the fourth, and pDepthMask becomes 255 where
 * pDiffMap is below lDiffThresh + ((lDepth - 50) / 10) steps of
 * (lDiffHigh - lDiffLow) / 20, else 0.
 * Returns 0; 5 when the frames do not differ enough in focus, the grid is
 * empty or its cells are wider than 1024 frame pixels; 4 without memory;
 * 2 for a missing frame or map, a frame without pixels, or maps whose size
 * or depth does not fit the grid. */
MRESULT blur_estimation_dense(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                              const TORQOFFSCREEN *pBg, ImageRec *pDepthMask,
                              ImageRec *pConfMap, ZepParam *psfParam,
                              const float *fAlignMat);

#ifdef __cplusplus
}
#endif

#endif
