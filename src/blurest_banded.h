/* Banded focus estimates beside the dense comparison: the same 33 x 33
 * window comparison of two frames on a work grid, on four band threads,
 * turned into 8-bit confidence codes instead of a summed difference map.
 *
 * Confidence code of a clamped difference c (-256..256): 0 when
 * -64 <= c <= 64, else ((c + 256) * 254) / 512 + 1 (1..255). */
#ifndef ZEP_BLUREST_BANDED_H
#define ZEP_BLUREST_BANDED_H

#include "depth.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Band body (arg: BlurestBandArg; pDiffMap is not used). For every grid
 * point of its rows whose two windows lie inside the frames (placement and
 * sharpness of the dense comparison) it writes the difference
 * sharpness(background) - sharpness(foreground), clamped to -256..256, to
 * pConfMap; elsewhere it writes 0 to pConfMap and to pDepthMask. Own rows
 * only. Returns null (0). */
void *MThreadProc_Blurest_touch3(void *arg);
/* The same for the grid points whose pDepthMask value is non-zero only;
 * other points are neither read nor written. */
void *MThreadProc_Blurest_touch0(void *arg);

/* Compares the frames (YUY2 luma or plane 0) on the grid of pMask (8-bit)
 * into pConf (32-bit, same size) on four band threads, then rewrites the
 * whole mask with the confidence codes of pConf. Nothing is done when an
 * argument is missing, the maps do not fit each other, the grid's cells are
 * wider than 1024 frame pixels, or the scratch cannot be allocated. */
void blur_estimation_hrline(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                            const TORQOFFSCREEN *pBg, ImageRec *pMask,
                            ImageRec *pConf, const float *fAlignMat);
/* As blur_estimation_hrline, sampling only the non-zero points of pMask;
 * afterwards only its points of 255 take their confidence codes, other
 * points keep their values (sampled points whose windows leave a frame
 * have become 0). */
void blur_estimation_multi(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                           const TORQOFFSCREEN *pBg, ImageRec *pMask,
                           ImageRec *pConf, const float *fAlignMat);

#ifdef __cplusplus
}
#endif

#endif
