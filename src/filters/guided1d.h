/* Gray guided filters in integer fixed point: p filtered under the guidance
 * of the 8-bit gray image I over the clipped square window of radius r,
 * eps 5 (8-bit units squared), coefficients with 8 fraction bits, on the
 * calling thread.
 *
 *   guided_filter_1d     8-bit p and q (saturated), wrapping 32-bit sums
 *   guided_filter_1dI    signed 32-bit p and q (not saturated), wrapping sums
 *   guided_filter_1d64   as _1d with exact 64-bit sums
 *   guided_filter_1dI64  as _1dI with exact 64-bit sums
 *
 * The plain twins agree with the 64-bit ones while every window sum stays
 * within the int32 range. No status: null or mismatched records, a
 * negative radius or a shortage of memory leave q as it was. */
#ifndef ZEP_GUIDED1D_H
#define ZEP_GUIDED1D_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void guided_filter_1d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r);
void guided_filter_1dI(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r);
void guided_filter_1d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r);
void guided_filter_1dI64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                         int32_t r);

#ifdef __cplusplus
}
#endif

#endif
