/* Person depth refinement: the person mask and a depth cut of the whole
 * picture are merged, pixels whose depth contradicts the mask become
 * unknown, a trimap is banded around the subject, strong depth evidence
 * fixes sure background and sure subject, small holes on the body are
 * repaired and a whole-image colour graph cut decides the rest.
 *
 * Refinement entry points (declared in segment/services.h):
 *   zepSinglePersonDepthRefinecut(hMemMgr, psfParam, fg, reference)
 *   zepMultiPersonDepthRefinecut(hMemMgr, psfParam, fg, reference)
 * They work on the engine's work mask (segmask), read the clamped
 * focus-difference map (pConfMap, negative for the subject), the person
 * mask image (pMaskSaved), the BGR24 work image and, for the single person,
 * the edge map; the reference mask is the caller's 8-bit work-size copy of
 * the person mask and receives the union of the person and depth masks.
 * The foreground frame gives the full-image size for the face rectangles.
 *
 * Results: the result of the final cut (0, 52 too few colour samples, 4 out
 * of memory), 4 when a step runs out of memory, 2 for missing or mis-sized
 * inputs (then nothing is changed). Whenever a step or the final cut fails
 * after the work mask was touched, the person mask image is copied back
 * into the work mask, so no half-made trimap is left for the engine, which
 * does not read the result. */
#ifndef ZEP_SEGMENT_PERSONREFINE_H
#define ZEP_SEGMENT_PERSONREFINE_H

#include "image/imagerec.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Task of the alternative-cut thread: the engine record and the image to
 * cut (work size, engine pitch), and the cut's result, written by the
 * thread (0, or the code of the failed cut). */
typedef struct ZepAltCutTask {
  ZepParam *psfParam;
  ImageRec *image;
  MLong result;
} ZepAltCutTask;

/* Thread body: task->result = zepGraphcutGlobal(null, psfParam, image).
 * Returns null. */
void *MThreadProc_CalcMask1_touch(void *task);

/* Depth consistency of the work mask M (segmask) with the reference R:
 * regions of M meeting R stay 255, other regions of M become 128 and the
 * rest 0; then, pixel by pixel, R's 255 is copied into M, every 255 of M is
 * copied into R and becomes 128 where the focus difference is positive,
 * and other pixels of M become 128 where it is negative; finally every 255
 * of R with a positive difference at (y, x) makes M(y + 1, x + 1) 128.
 * 0; 4 when the region labelling runs out of memory (M unchanged); 2 for a
 * missing or mis-sized image. */
MRESULT zepPersonDepthConsistency(MHandle hMemMgr, ZepParam *psfParam, ImageRec *reference);

/* Sure marks on the work mask, over rows and columns 2 .. size - 3 and only
 * when both sides exceed 4 pixels. With `background`, a focus difference
 * above 250 whose four direct neighbours are all positive sets 0. With
 * `subject`, a difference below -250 whose four neighbours are all negative
 * sets 255 on the body side of the face threshold t (work pixels):
 * orientation 1 rows y > t, 2 columns x > t, 3 columns x < t; other
 * orientation codes mark no subject. */
void zepPersonSureMarks(ZepParam *psfParam, int32_t background, int32_t subject, int32_t t);

/* Coverage adjustments of the several-person refinement on the work mask M,
 * with M2 the merged mask without its small regions (work size, 8-bit):
 * with fewer than 10 % of the pixels at 0, M becomes 0 wherever M2 is 0;
 * then, unless at least 11 % of M is 255, M becomes 255 wherever M2 is 255,
 * also wherever M2 is 128 when that count was below 2.5 %, and the sure
 * background (as zepPersonSureMarks finds it), eroded twice by its
 * four-neighbour boundary, becomes 0. 0; 4 out of memory (the pruning not
 * done); 2 for a missing or mis-sized image. */
MRESULT zepPersonCoverageAdjust(MHandle hMemMgr, ZepParam *psfParam, const ImageRec *M2);

#ifdef __cplusplus
}
#endif

#endif
