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

#ifdef __cplusplus
}
#endif

#endif
