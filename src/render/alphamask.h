/* Alpha mask of the renderers: the two-valued work mask softened along the
 * colour edges of the frame by the edge-band guided filter.
 *
 * zepCreateMask_Guided2 (declared in zepbase.h) makes pu8Alpha at a quarter
 * of the frame height and a quarter (faces, or a narrow object) or a third
 * of its width, both rounded up to a multiple of 4, and writes the soft
 * alpha back into the work mask. */
#ifndef ZEP_ALPHAMASK_H
#define ZEP_ALPHAMASK_H

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hardens the work mask: every byte above 63 becomes 255. 0; 2 for a null
 * context or work mask. */
MRESULT zepCreateMask_Enhance(KELM_Context *ctx);

#ifdef __cplusplus
}
#endif

#endif
