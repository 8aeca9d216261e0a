/* Edge-band colour guided filter: q = the colour guided filter of p with
 * guide I, evaluated only in a band around the value changes of p (seed
 * level trunc(1.5 r), spread by gdt_33i); everywhere else q = p. The last
 * row and column are always copies of p.
 *
 * Output of a band pixel: the window sums A_c of the four coefficient
 * planes (x 1024), T = A0 I2 + A1 I1 + A2 I0 + A3, v = (T / N) >> 10,
 * clamped to 0..255. guided_filter_3db64 does this in 64 bits; the plain
 * guided_filter_3db in wrapping 32-bit arithmetic, which breaks once a
 * window total passes 2^31 (a white region at r >= 46 turns black). */
#ifndef ZEP_GUIDED3DB_H
#define ZEP_GUIDED3DB_H

#include <stdint.h>

#include "filters/rollint.h"
#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Record of one output thread (8 rows from firstRow). */
typedef struct {
  const ImageRec *guide;
  ImageRec *output;
  const ImageRec *input;
  int32_t firstRow;
  int32_t radius;
  GuidedRollInt4 *coefSum; /* integral of a2, a1, a0, b */
  const ImageRec *band;    /* 255 inside the band */
} Guided3dOutJob;

/* I: 8-bit guide with at least 3 channels; p, q: 8-bit maps of I's size.
 * 0 done; 4 out of memory (q untouched); 2 for a null record, a negative r
 * or records of different sizes or unsuitable depths. */
int32_t guided_filter_3db64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                            int32_t r, float eps);
int32_t guided_filter_3db(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                          int32_t r, float eps);

/* Output thread bodies; arg is a Guided3dOutJob. */
void *guided_filter_3db64_outrows(void *arg);
void *guided_filter_3db_outrows(void *arg);

/* The same colour guided filter with every pixel filtered (no band), the
 * output pass on four threads per 32-row band. No status: bad records or
 * a shortage of memory leave q as it was. */
void guided_filter_3d_mps64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                            int32_t r, float eps);
void guided_filter_3d_mps(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                          int32_t r, float eps);
/* Output thread bodies of the mps filters (band and input not read). */
void *guided_filter_3d_mps64_outrows(void *arg);
void *guided_filter_3d_mps_outrows(void *arg);

/* q = 0, then the edge-band filter on the bounding box of the non-zero
 * pixels of p grown by r (the whole image when p is all 0), written
 * through views of I, p and q. The filter's status is not passed on. */
void guided_filter_bin_max3d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                               int32_t r, float eps);
void guided_filter_bin_max3d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                             int32_t r, float eps);

#ifdef __cplusplus
}
#endif

#endif
