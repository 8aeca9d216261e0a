/* Guided box alpha: a variable-radius box blur weighted by the background
 * weight, used to blur the background of a plane behind a soft subject
 * mask.
 *
 * src, weight and dst are 8-bit one-channel records of src's size; dst may
 * be src. The weight map holds the subject alpha (255 keeps a pixel, 0
 * lets the blurred value replace it); it is inverted in place to
 * a = 255 - weight before filtering and left so. Per pixel the radius is
 * table[a], the window mean of src is weighted by a, and the mean m is
 * blended in as dst = (m a + (255 - a) dst) / 255.
 *
 * Radius tables: the full variants use trunc((i + 0.5) r / 255) in single
 * precision, the half variants (i r) / 255 and half the radius vertically.
 *
 * The plain set keeps 32-bit integrals that wrap; the 64-bit twins keep
 * 64-bit integrals but read their low 32 bits, so both give the same bytes
 * for every input. Work runs in 32-row bands: two builder threads extend
 * the integrals, then four threads filter 8 rows each. */
#ifndef ZEP_GUIDED_BOX_ALPHA_H
#define ZEP_GUIDED_BOX_ALPHA_H

#include <stdint.h>

#include "filters/rollint.h"
#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Record of one worker thread; the caller keeps four that share every
 * field but rowStart (and the build range, used by the first two). */
typedef struct {
  int32_t rowStart;  /* first of the 8 rows a row-pass thread filters */
  int32_t buildFrom; /* first source row a builder builds from */
  int32_t buildTo;   /* source row at which a builder stops (exclusive) */
  const ImageRec *src;
  ImageRec *dst;
  const ImageRec *weight; /* already inverted */
  int32_t radius;
  GuidedRollInt *sumSrcWeight; /* integral of src x a */
  GuidedRollInt *sumWeight;    /* integral of a */
  const int32_t *radiusTable;  /* 256 entries */
  /* Set by a builder whose integral ran out of slots; the row pass is then
   * not run. */
  int32_t failed;
} GuidedBoxAlphaJob;

/* The four filters; none reports a result (see the _status forms). */
void guided_box_alpha(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                      ImageRec *dst);
void guided_box_alpha_half(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                           ImageRec *dst);
void guided_box_alpha64(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                        ImageRec *dst);
void guided_box_alpha_half64(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                             ImageRec *dst);

/* guided_box_alpha and guided_box_alpha_half with their status: 0 done;
 * 2 for a missing or unsuitable record (not 8-bit one-channel, weight or
 * dst smaller than src) or r < 0; 4 when an integral cannot be made. On 2
 * and 4 nothing is written and the weight map is left as it was. */
MRESULT guided_box_alpha_status(MHandle hMem, const ImageRec *src, ImageRec *weight,
                                int32_t r, ImageRec *dst);
MRESULT guided_box_alpha_half_status(MHandle hMem, const ImageRec *src, ImageRec *weight,
                                     int32_t r, ImageRec *dst);

/* Thread bodies; arg is a GuidedBoxAlphaJob; each returns 0 (null).
 * Builders build the rows of their integral from source rows buildFrom to
 * buildTo - 1 (a row only on its present predecessor); the row passes
 * filter rows rowStart to min(rowStart + 8, h) - 1. */
void *guided_box_alpha_weightrows(void *arg);
void *guided_box_alpha_sumrows(void *arg);
void *guided_box_alpha_rowpass(void *arg);
void *guided_box_alpha_half_rowpass(void *arg);
void *guided_box_alpha64_weightrows(void *arg);
void *guided_box_alpha64_sumrows(void *arg);
void *guided_box_alpha64_rowpass(void *arg);
void *guided_box_alpha_half64_rowpass(void *arg);

#ifdef __cplusplus
}
#endif

#endif
