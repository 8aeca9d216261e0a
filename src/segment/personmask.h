/* Person mask builder: for every face the facial points, head and body
 * priors painted into the work mask and into a second prior image, a skin
 * map grown from the faces, then both images cut by the head/body graph
 * cut on two worker threads; the better-scored cut becomes the person
 * mask (zepPersonMaskCreate, declared in segment/services.h). */
#ifndef ZEP_SEGMENT_PERSONMASK_H
#define ZEP_SEGMENT_PERSONMASK_H

#include "image/imagerec.h"
#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One head/body cut: the image is cut in place over the rectangle (work
 * pixels, right and bottom exclusive). The thread body writes the score
 * (mean edge strength along the cut's contour), the box {left, top,
 * right + 1, bottom + 1} of its non-zero pixels and the box area, and the
 * cut's result. A cut that fails, or a mask without a boundary (no
 * subject, or no background), keeps score and area 0; a failed cut takes
 * no part in the choice. */
typedef struct {
  ZepParam *psfParam;
  ImageRec *image; /* null: nothing to cut (score and area stay 0) */
  MRECT rect;
  MLong score;
  MRECT box;
  MLong area;
  MLong result; /* 0, or the cut's non-zero result */
} PersonCutTask;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(PersonCutTask) == 52, "PersonCutTask is 13 words on the 32-bit target");
#endif
#endif

/* Thread body of one cut (null memory handle: the default heap). */
void *MThreadProc_CalcMask_touch(void *task);

/* Score and area of a cut mask as the choice sees them: the contour score
 * against the upright edge map and the area of the box of its non-zero
 * pixels; both 0 for a mask without a boundary or without an edge map of
 * its size. */
void zepPersonCutMeasure(const ImageRec *edges, const ImageRec *mask, MLong *score, MRECT *box,
                         MLong *area);

/* 1 when the cut of B wins over the cut of A (both usable). */
int32_t zepPersonCutPrefersB(const PersonCutTask *a, const PersonCutTask *b);

#ifdef __cplusplus
}
#endif

#endif
