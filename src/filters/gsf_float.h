/* Floating-point geodesic distance and symmetric filter, without step
 * tables or context: every step costs sqrt(d2 gamma^2 + 1) (axial) or
 * sqrt(d2 gamma^2 + 2) (diagonal) pixels, d2 the squared colour difference
 * of bytes 0..2 of the guide; seeds lie in 0..1. Every record comes from
 * the host's default heap. Float maps are 32-bit 1-channel records of
 * floats; all maps have the guide's size.
 *
 * Exported on their own; not part of the engine interface (kelm.h). */
#ifndef ZEP_GSF_FLOAT_H
#define ZEP_GSF_FLOAT_H

#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* New float map: seed x seedScale spread by the smallest neighbour distance
 * plus step (the two-pass schedule of the integer transforms). The caller
 * releases it with release_img(null, ...). Null when it cannot be made or
 * for a null or unsuitable argument. */
ImageRec *KELM_gsf_33f(const ImageRec *seed, const ImageRec *I, float seedScale, float gamma);

/* out = B1 - B2 + offsetE - offsetD, B1 / B2 the distances from the pixels
 * clearly on the 0 / the 1 side of the seed map M after a geodesic erosion
 * and dilation by the offsets. out is left as it was when a map cannot be
 * made. */
void KELM_ssfilter_33f(const ImageRec *M, const ImageRec *I, float seedScale, float gamma,
                       ImageRec *out, float offsetE, float offsetD);

/* Mask cleaners (8-bit mask, in place): 255 where the filter of mask / 255
 * is above 0.0, else 0. _param first widens every value change of the
 * mask into a neutral band of 128 (three passes). The mask is left as it
 * was when memory runs out. */
void KELM_soft_ss33f(const ImageRec *I, ImageRec *mask);
void KELM_soft_ss33f_param(const ImageRec *I, ImageRec *mask);

#ifdef __cplusplus
}
#endif

#endif
