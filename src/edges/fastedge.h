/* Structured edge detection: the entry points the engine calls. */
#ifndef ZEP_FASTEDGE_H
#define ZEP_FASTEDGE_H

#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up hook of the edge model. The model is stored ready to use. */
void fastedge_datauncomp(void);
/* Structured-edge strength (0..255) of an 8-bit BGR24 image into an 8-bit
 * single-channel image of the same size (only the first `width` bytes of
 * each row are written). Does nothing when either record is null, the
 * sizes differ, the records are not of those forms, or the detection fails
 * (out of memory): the destination then keeps its contents. */
void fastedge(MHandle hMemMgr, const ImageRec *src, ImageRec *dst);

#ifdef __cplusplus
}
#endif

#endif
