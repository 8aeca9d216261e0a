/* Separable filters over stacks of column-major float planes, and the
 * aligned scratch blocks of the edge kernels.
 *
 * Layout: element (row y, column x) of a plane of h rows lies at y + x*h;
 * plane z of an h x w stack starts at z*h*w. A "column" is one run of h
 * samples.
 *
 * Borders: the triangle, [1 p 1] and box filters read past the ends by
 * mirroring with the edge sample repeated (sample -1 is sample 0, sample -2
 * is sample 1, sample h is sample h-1); the maximum filter clips its window.
 *
 * Steps: with a step s above 1 only the samples s/2 + j*s (j = 0, 1, ...)
 * are written, h/s per column (and w/s columns for the 2-D filters).
 *
 * Results: 0, or 4 when a scratch block cannot be had (nothing is written). */
#ifndef ZEP_EDGEFILTERS_H
#define ZEP_EDGEFILTERS_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EDGE_OK 0
#define EDGE_ERR_INVALID 2
#define EDGE_ERR_MEMORY 4

/* 16-byte aligned block of n bytes from MMemAlloc(mem, n + 19): the usable
 * start is the host address plus 19 rounded down to 16, and the distance
 * back to the host address sits in the 4 bytes before it. Null when memory
 * runs out or n is negative. */
void *zepEdgeAlignedAlloc(MHandle mem, int32_t n);
/* Releases a block of zepEdgeAlignedAlloc; null is ignored. */
void zepEdgeAlignedFree(MHandle mem, void *p);

/* Dispatcher: 0 < r <= 1 and s <= 2 take KELM_convTri1 with
 * p = 12/r/(r+2) - 2 and step (int)s; anything else KELM_convTri with
 * radius (int)r and step (int)s. Radius 0 copies (src may equal dst);
 * larger radii need src != dst, except the [1 p 1] filter, which may run
 * in place (each column sees its already filtered left neighbour). */
int32_t zepConvTri(MHandle mem, const float *src, int32_t h, int32_t w, int32_t planes,
                   float *dst, float r, float s);
/* 2-D triangle of integer radius r, normalised by 1/(r+1)^4; running sums,
 * so the cost does not depend on r. */
int32_t KELM_convTri(MHandle mem, const float *src, float *dst, int32_t h, int32_t w,
                     int32_t planes, int32_t r, int32_t s);
/* 1-D triangle along one column, not normalised; writes h/s samples. */
void KELM_convTriY(const float *in, float *out, int32_t h, int32_t r, int32_t s);
/* 2-D [1 p 1] filter normalised by 1/(p+2)^2; step 1 or 2. */
int32_t KELM_convTri1(MHandle mem, const float *src, float *dst, int32_t h, int32_t w,
                      int32_t planes, float p, int32_t s);
/* 1-D [1 p 1] along one column, not normalised; step 2 writes h/2
 * samples, any other step h samples. */
void KELM_convTri1Y(const float *in, float *out, int32_t h, float p, int32_t s);
/* 1-D box sum of the 2r+1 samples around each output sample. */
void KELM_convBoxY(const float *in, float *out, int32_t h, int32_t r, int32_t s);
/* Running maximum along every column with radius min(r, w-1, h-1). */
int32_t convMax(MHandle mem, const float *src, float *dst, int32_t h, int32_t w,
                int32_t planes, int32_t r);
/* out(y) = max of in over max(0, y-r) .. min(h-1, y+r); scratch holds
 * 2(2r+1) floats. */
void KELM_convMaxY(const float *in, float *out, float *scratch, int32_t h, int32_t r);

#ifdef __cplusplus
}
#endif

#endif
