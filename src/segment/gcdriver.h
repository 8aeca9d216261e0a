/* Whole-image cut drivers: collect colour samples, fit a foreground and a
 * background model, allocate a graph of W x H nodes and 8 W H + 1 arcs, cut
 * the whole image and, for two of them, keep only the largest foreground
 * region. W and H are the work size of the engine record, except for
 * zepDepthcut, which takes them from its map.
 *
 * A null memory handle means the host's default heap. Results: 0; 52 when a
 * model gets too few samples; 4 when memory runs out; 2 for a null or
 * mis-sized argument; or a code passed up from the steps. Graph and models
 * are released on every path; after a failure before the cut the cut image
 * is untouched. */
#ifndef ZEP_SEGMENT_GCDRIVER_H
#define ZEP_SEGMENT_GCDRIVER_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Depth cut: 5/5 components sampled by the focus difference (T = 128), cut
 * with bias 1, T = 128 and divisor 60. Every output-mask pixel becomes 255
 * (subject) or 0. The map is 32-bit signed, one channel; the BGR24 image
 * and the 8-bit output mask have the map's size. */
int32_t zepDepthcut(MHandle hMem, const ImageRec *diffMap, const ImageRec *bgr,
                    ImageRec *outMask);

/* 8/5 components sampled from the trimap image (its own stride), cut of the
 * engine's segmentation-mask image (segmask, over the work mask), then only
 * the largest foreground region of the work mask is kept. */
int32_t zepGraphcutGlobalWithTwoMask(MHandle hMem, const ZepParam *psfParam,
                                     const ImageRec *trimap);

/* 5/5 components sampled from the trimap image (work size, engine pitch),
 * which is cut and keeps only its largest foreground region. */
int32_t zepGraphcutGlobal(MHandle hMem, const ZepParam *psfParam, ImageRec *trimap);

/* 5/5 components sampled from the work mask (255 foreground, 0 and 128
 * background), cut of the segmentation-mask image. */
int32_t zepGraphcutGlobal2(MHandle hMem, const ZepParam *psfParam);

#ifdef __cplusplus
}
#endif

#endif
