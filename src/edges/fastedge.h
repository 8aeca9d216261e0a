/* Structured edge detection: the entry points the engine calls. */
#ifndef ZEP_FASTEDGE_H
#define ZEP_FASTEDGE_H

#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up hook of the edge model. The model is stored ready to use. */
void fastedge_datauncomp(void);
/* Structured-edge strength (0..255) of a BGR24 image into an 8-bit image of
 * the same size; does nothing when either is null or the sizes differ. */
void fastedge(MHandle hMemMgr, const ImageRec *src, ImageRec *dst);

#ifdef __cplusplus
}
#endif

#endif
