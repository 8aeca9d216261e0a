/* Person cut processing: the cut of a graded person trimap (head and body
 * codes) with four colour models, repaired by region filters.
 *
 * The trimap image is work size with the engine stride; the rectangle
 * {left, top, right, bottom} is in work pixels, right and bottom
 * exclusive. A null memory handle means the host's default heap. Results:
 * 0; 52 too few colour samples (before any cut); 4 out of memory; 2 invalid
 * argument; or the first non-zero code of a step. Models, graph and
 * temporary images are released on every path. Two calls may run at once
 * on two different trimap images of one engine record: each only reads the
 * record and writes its own trimap. */
#ifndef ZEP_SEGMENT_PERSONCUT_H
#define ZEP_SEGMENT_PERSONCUT_H

#include "image/imagerec.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Head models (5 + 5 components) from the head codes, body models (8
 * foreground components with two faces or more, else 5, and 5) from the
 * body codes; codes 115 and 235 become sure foreground; the rectangle is
 * cut at full resolution with the record's use-confidence flag and the
 * edge clamp when the record holds an edge map, at half resolution when
 * the full graph cannot be allocated. Repair with exactly one face: the
 * largest cut region and every cut region touching the sure foreground
 * end as 255, the other cut regions as 128, the rest 0. With any other
 * face count: only cut regions touching a face rectangle (at work scale)
 * stay, then small background holes are filled (255/0). */
MRESULT zepProcessHeadBodySmall(MHandle hMemMgr, ZepParam *psfParam, ImageRec *trimap,
                                const MRECT *rect);

/* Whole-image cut of the work mask without fixed pixels: 5 + 5 component
 * models from the work mask (255 foreground, every other code background),
 * every pixel free, arcs with the table weight plus 5; the work mask
 * becomes 255/0, keeps its largest region and has its small holes filled.
 * The work mask is unchanged when the cut fails. */
MRESULT zepGrabcutRefineGlobal(MHandle hMemMgr, ZepParam *psfParam);

/* Head/body cut of the rectangle of the work mask (graded codes, at least 4
 * x 2 pixels) at half resolution, voted over four grids shifted by (0, 0),
 * (1, 0), (0, 1) and (1, 1) pixels: four 5-component models fitted from the
 * codes, codes 115 and 235 become 255, and each grid cell on the subject
 * side in a phase gets 50 votes. When the last phase succeeded, every free
 * pixel of the rectangle is written from the unshifted grid as the
 * half-resolution cut does, 255 with 100 votes or more (two phases), else
 * 0. A phase that fails adds no votes; its code (the first such) is the
 * result, and the work mask is still written when the last phase
 * succeeded. */
MRESULT zepProcessHeadBodyLarge(MHandle hMemMgr, ZepParam *psfParam, const MRECT *rect);

#ifdef __cplusplus
}
#endif

#endif
