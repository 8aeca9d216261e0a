/* Object cut processing: cuts of a rectangle of the work mask with head
 * colour models taken from its graded codes.
 *
 * Both drivers cut the rectangle {left, top, right, bottom} (work pixels,
 * right and bottom exclusive) of the segmentation-mask image (the work
 * mask) with an exactly sized graph at full resolution, or at half
 * resolution when that graph cannot be allocated. No body models are
 * passed: free codes below 106 use the head models too. A null memory
 * handle means the host's default heap. Results: 0; 52 too few colour
 * samples (before any cut); 4 out of memory; 2 invalid argument; or the
 * first non-zero code of a step. Models, graph and scratch are released on
 * every path. */
#ifndef ZEP_SEGMENT_OBJCUT_H
#define ZEP_SEGMENT_OBJCUT_H

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Two 5-component head models sampled from the work mask at full
 * sampling, then the cut with the engine record's use-confidence flag and
 * without the edge clamp. No repair. */
MRESULT zepProcessObject(MHandle hMemMgr, ZepParam *psfParam, const MRECT *rect);

/* The work mask holds a soft subject mask (0..255): it is graded into a
 * trimap (140 below 17, 175 up to 239, 210 from 240; sampled every second
 * pixel into two head models; pre-classified by the models; eroded by one
 * pixel, box-blurred over 11 x 11, graded again into 0, 175 and 210; a 140
 * band where a 31 x 31 dilation reaches beyond it) and the rectangle is
 * cut without confidence or edge terms. The dilation goes into pu8RotBuf
 * (a plane of its own when that is null). */
MRESULT zepMaskRegionDefine(MHandle hMemMgr, ZepParam *psfParam, const MRECT *rect);

#ifdef __cplusplus
}
#endif

#endif
