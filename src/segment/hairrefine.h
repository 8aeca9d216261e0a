/* Hair refinement of the person mask by geodesic segmentation, the border
 * band of a depth mask, and the geodesic segmentation of a thresholded
 * depth map. */
#ifndef ZEP_SEGMENT_HAIRREFINE_H
#define ZEP_SEGMENT_HAIRREFINE_H

#include "image/imagerec.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every 255 pixel of the three outermost columns on each side becomes 128. */
void depth_boarder_repair(ImageRec *mask);

/* mask (8-bit) = 255 where the 32-bit depth value is at most threshold,
 * else 0; then the binary geodesic road along the colours (six band
 * iterations). 0; 4 when the filter tables cannot be made (mask then
 * thresholded only); the filter's code when it fails. */
MRESULT depthGsf(MHandle hMem, const ImageRec *colour, const ImageRec *depth, ImageRec *mask,
                 int32_t threshold);

#ifdef __cplusplus
}
#endif

#endif
