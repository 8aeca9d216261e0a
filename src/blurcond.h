/* Blur-condition check of a person picture: does the focus comparison show
 * points much sharper in the foreground frame and points much sharper in
 * the background frame, each group lying away from the other? */
#ifndef ZEP_BLURCOND_H
#define ZEP_BLURCOND_H

#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* plane: 8-bit confidence plane at work size; 1 marks a point much sharper
 * in the foreground frame, 255 one much sharper in the background frame.
 * Each point of value 255 labels the points x - 3 .. x + 2, y - 3 .. y + 2
 * around it as near the background kind, each point of value 1 the same
 * window as near the foreground kind. With N the number of points, 255
 * points counted twice, A the 1-points near their own kind only and B the
 * 255-points near their own kind only, the condition holds unless
 * A / N < 0.005, B / N < 0.005 or B / A < 0.1.
 * Returns 0 when it holds, 5 when it does not (also for a missing or empty
 * plane), 4 when the label image cannot be made. */
MRESULT zepCheckBlurCond(MHandle hMemMgr, const ImageRec *plane);

#ifdef __cplusplus
}
#endif

#endif
