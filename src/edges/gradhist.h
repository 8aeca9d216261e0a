/* Gradient magnitude and orientation, orientation histograms over square
 * cells, and HOG / FHOG descriptors, over column-major float planes (element
 * (y, x) of a plane of h rows at y + x*h).
 *
 * Orientation: the angle of the strongest channel's gradient, folded into
 * 0..pi (the default) or kept in 0..2pi (`full`), looked up from a table of
 * arccosines at 10000 times the cosine; no entry reaches pi, so a bin index
 * o * nOrients / pi stays below nOrients. A zero gradient has magnitude
 * about 1e-10 and orientation pi/2.
 *
 * Histograms: nOrients planes of hb x wb cells (hb = h / bin, wb = w / bin);
 * rows and columns past hb*bin and wb*bin are ignored; the caller zeroes
 * the stack and the histograms add into it.
 *
 * Results: 0, or 4 when scratch memory cannot be had. */
#ifndef ZEP_GRADHIST_H
#define ZEP_GRADHIST_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First differences of column x of a plane of h x w (col points at column
 * x, its neighbours are col - h and col + h): central with factor 0.5
 * inside, one-sided with factor 1 at the first and last column and row;
 * zero across a single column or along a single row. */
void KELM_grad1(const float *col, float *Gx, float *Gy, int32_t h, int32_t w, int32_t x);
/* Magnitude M (h x w) and, when O is not null, orientation O of the
 * channel with the largest squared gradient at each pixel (the first
 * channel on ties), over `planes` planes of I. */
int32_t KELM_gradMag(MHandle mem, const float *I, float *M, float *O, int32_t h, int32_t w,
                     int32_t planes, bool full);
/* Address of index 0 of the arccosine table (indices -10010 .. 10009). */
const float *KELM_acosTable(void);
/* M = M / (S + norm) for h*w values. */
void KELM_gradMagNorm(float *M, const float *S, int32_t h, int32_t w, float norm);
/* Splits n pixels between orientation bins: O0/O1 are plane offsets (bin
 * times nb, the last bin wrapping to 0), M0/M1 the weights (M * norm,
 * shared linearly between the two nearest bins when interpolating). */
void KELM_gradQuantize(const float *O, const float *M, int32_t *O0, int32_t *O1, float *M0,
                       float *M1, int32_t nb, int32_t n, float norm, int32_t nOrients, bool full,
                       bool interpolate);
/* Adds the histograms of M and O into H. softBin: negative even = nearest
 * bin; even and not negative (or bin 1) = orientation interpolation only;
 * odd = orientation and spatial interpolation, border cells scaled by 8/7. */
int32_t KELM_gradHist(MHandle mem, const float *M, const float *O, float *H, int32_t h,
                      int32_t w, int32_t bin, int32_t nOrients, int32_t softBin, bool full);
/* Block normalisers of a histogram stack: (wb+1) columns of hb+1 entries,
 * released by the caller with MMemFree(mem, ...); null when memory runs
 * out. All zero when hb or wb is below 2 (no 2 x 2 block exists). */
float *hogNormMatrix(MHandle mem, const float *H, int32_t nOrients, int32_t hb, int32_t wb,
                     int32_t bin);
/* Clipped normalised channels of the histograms R: kind 0 writes
 * 4*nOrients channels, kind 1 adds nOrients channels (mean over the four
 * normalisations times 2), kind 2 adds four texture channels. */
void KELM_hogChannels(float *out, const float *R, const float *N, int32_t hb, int32_t wb,
                      int32_t nOrients, float clip, int32_t kind);
/* HOG: 4*nOrients channels of hb x wb into H. */
int32_t hog(MHandle mem, const float *M, const float *O, float *H, int32_t h, int32_t w,
            int32_t bin, int32_t nOrients, int32_t softBin, bool full, float clip);
/* FHOG: 3*nOrients + 4 channels of hb x wb added into H (caller zeroes). */
int32_t fhog(MHandle mem, const float *M, const float *O, float *H, int32_t h, int32_t w,
             int32_t bin, int32_t nOrients, int32_t softBin, float clip);

#ifdef __cplusplus
}
#endif

#endif
