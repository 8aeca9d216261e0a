/* Whole-image colour guided filter (output pass on the calling thread) and
 * its block driver for two-level maps.
 *
 * guided_filter_3d64 keeps every sum in 64 bits; the plain guided_filter_3d
 * wraps in 32 bits and is right only while every window total stays below
 * 2^31 (a white region turns black from r = 46 on). */
#ifndef ZEP_GUIDED3D_WHOLE_H
#define ZEP_GUIDED3D_WHOLE_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* I: 8-bit, 3 channels; p, q: 8-bit maps of I's size. 0 done; 4 out of
 * memory (q untouched); 2 for a null record, a negative r or records of
 * other sizes or depths. */
int32_t guided_filter_3d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                           int32_t r, float eps);
int32_t guided_filter_3d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                         int32_t r, float eps);

/* p: a two-level map (0 and 255) cut into bx x by blocks (the last column
 * and row take the remainder). Blocks whose rows are each constant with
 * the value 0 or 255 are copied from p; the others are filtered on a view
 * grown by r and merged into q by maximum (q is not cleared first). From
 * 80% mixed blocks on, the whole image is filtered at once. Nothing is
 * done for bx or by below 1, bad records, or when the block tables or work
 * maps cannot be had; a failure of the filter itself is not reported. */
void guided_filter_bin_blocks3d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                                  int32_t r, float eps, int32_t bx, int32_t by);
void guided_filter_bin_blocks3d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                                int32_t r, float eps, int32_t bx, int32_t by);

#ifdef __cplusplus
}
#endif

#endif
