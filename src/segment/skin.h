/* Skin evidence of persons: skin regions of a soft skin map sorted into
 * face-sized regions and the rest, and the face skin of every face painted
 * into the work mask as sure foreground. A skin-map value from 65 counts as
 * skin; regions are 4-connected. */
#ifndef ZEP_SEGMENT_SKIN_H
#define ZEP_SEGMENT_SKIN_H

#include <stdint.h>

#include "kelm_context.h"
#include "segment/region.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes into out (same size and pitch as skin) 0 for non-skin, 210 for a
 * skin region no larger than the largest face rectangle that touches
 * neither the left nor the right border, 70 for every other skin region.
 * Returns 0, 2 for a null argument or a bad size, or 4 (nothing written)
 * when the fill queue cannot be allocated. */
int32_t zepSkinRegionRefine(MHandle hMem, const uint8_t *skin, int32_t width, int32_t height,
                            int32_t pitch, const MRECT *faceRects, int32_t faceCount,
                            uint8_t *out);

/* Thresholds skin in place (0 / 250), then for every face of the engine
 * record (rectangles scaled by fScale with rounding) takes the skin region
 * found by the centre search of a window around the face, closes its holes
 * below 201 pixels, erodes it by 3 and paints it, inside the window's outer
 * frame, as 235 into the work mask and 255 into skin. A face window without
 * skin ends the call (later faces stay unpainted). `seeds` is not read.
 * Returns 0, 2 for a null argument or a bad size, 4 when the queue or a
 * window cannot be allocated, or the erosion's non-zero result; faces
 * painted before a failure stay painted. */
int32_t zepMutiFillFace(MHandle hMem, ZepParam *psfParam, uint8_t *skin, int32_t width,
                        int32_t height, int32_t pitch, const ZepPoint *seeds);

#ifdef __cplusplus
}
#endif

#endif
