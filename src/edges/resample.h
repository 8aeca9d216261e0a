/* Resampling of stacks of column-major float planes (element (y, x) of a
 * plane of R rows at y + x*R): separable, first along the columns into a
 * column buffer, then along the rows. Shrinking weighs source samples by the
 * area they share with the target sample (plain sums for the factors 2, 3
 * and 4), enlarging interpolates linearly with the half-pixel rule. Every
 * result is divided by 1.00000095 (1 + 1e-6 in single precision), so equal
 * sizes scale by about 0.999999 and a factor-2 shrink gives the 2 x 2 mean
 * divided by 1.00000095. */
#ifndef ZEP_RESAMPLE_H
#define ZEP_RESAMPLE_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resamples `planes` planes of srcRows x srcCols from src into dstRows x
 * dstCols in dst. Returns 0, or 4 when scratch memory cannot be had (the
 * target is then incomplete). */
int32_t KELM_resample(MHandle mem, const float *src, float *dst, int32_t srcRows,
                      int32_t dstRows, int32_t srcCols, int32_t dstCols, int32_t planes);

#ifdef __cplusplus
}

/* Coefficient list for resampling a samples to b: n entries of (source
 * index, target index, weight) in aligned blocks (release each with
 * zepEdgeAlignedFree), grouped by target in ascending order. Enlarging
 * (b >= a): one entry per target, border[0] / border[1] count the leading /
 * trailing targets whose interpolation would leave the source. Shrinking:
 * area shares (normalised when they sum above 1), border[0] the largest
 * count per target, and every target padded to at least `pad` entries of
 * weight 0. When a block cannot be had all three arrays are null and n 0. */
template <class T>
void resampleCoef(MHandle mem, int32_t a, int32_t b, int32_t &n, int32_t *&srcIndex,
                  int32_t *&dstIndex, T *&weights, int32_t border[2], int32_t pad);
#endif

#endif
