/* Small window measures and map operations beside the focus comparison:
 * means and variances of sampled windows, the gradient shapeness of small
 * windows, and operations on 8- and 32-bit work maps. */
#ifndef ZEP_FOCUSMEASURE_H
#define ZEP_FOCUSMEASURE_H

#include <stdint.h>

#include "kelm_types.h"
#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Windows of w x h samples, step bytes between samples of a row, pitch
 * bytes between rows; N = w * h (0 for an empty window). */
/* (sum + N / 2) / N. */
MLong zepCalcMean(const MByte *p, MLong w, MLong h, MLong pitch, MLong step);
/* (sum of (p - mean)^2 + N / 2) / N. */
MLong zepCalcVar(const MByte *p, MLong w, MLong h, MLong pitch, MLong step,
                 MLong mean);
/* Variance about the truncated mean, truncated; the second argument is
 * not used. */
MLong sharpness16_I_variance(const MByte *p, MLong unused, MLong step,
                             MLong w, MLong h, MLong pitch);
/* Sum of the 12 largest g = |p(x + 1, y) - p(x, y)| + |p(x, y + 1) - p(x, y)|
 * over rows 0 .. h - 2 and columns 0 .. w - 2 (missing values count 0).
 * Windows of up to 64 values are sorted; larger ones give the same sum
 * through a histogram, so no window reads or writes out of bounds. */
MLong zepMaxShapeness(const MByte *p, MLong w, MLong h, MLong pitch);

/* out = 255 where a or b is 255, else 0, over b's size; nothing when a or
 * out is smaller than b or not 8-bit. */
void intersc255(const ImageRec *a, const ImageRec *b, ImageRec *out);
/* Clamps every value of a 32-bit map to low .. high. */
void intimg_truncate(ImageRec *img, MLong low, MLong high);
/* Every pixel at or above percent * 255 / 100 becomes the map's maximum. */
void depth_adjustment(ImageRec *img, MLong percent);
/* 3 x 3 maximum of every inner pixel of src into dst (borders of dst are
 * not written); maps below 3 x 3 or of different sizes are left alone.
 * Returns 0. */
MRESULT zepMaxFilter(const ImageRec *src, ImageRec *dst);
/* Counts, per label 0 .. count - 1, the points of the belief map (32-bit)
 * whose value exceeds threshold; labels are read from a 32-bit array with
 * rows stride values apart over the belief map's size, and values outside
 * 0 .. count - 1 are not counted. -1 when a label has fewer than minCount
 * points, else 0; 2 for missing arguments; 4 when the counters cannot be
 * allocated. */
MRESULT test_belief(MHandle hMemMgr, const int32_t *labels, MLong stride,
                    MLong unused, MLong count, const ImageRec *belief,
                    MLong threshold, MLong minCount);
MLong sgn(MLong v);
/* Kept for the interface; does nothing. Returns 0. */
MRESULT zepFocusSequenceAnalysis(void);

#ifdef __cplusplus
}
#endif

#endif

#ifndef ZEP_FOCUSMEASURE_BLUREST
#define ZEP_FOCUSMEASURE_BLUREST
#ifdef __cplusplus
extern "C" {
#endif
/* Single-threaded focus comparison of two YUY2 frames on the grid of mask
 * (8-bit), with the window rule and matrix mapping of the dense
 * comparison: every non-zero mask point whose two 33 x 33 windows lie in
 * the frames gets d = clamp(sharpness(bg) - sharpness(fg), -256, 256),
 * other non-zero points become 0. Then points of 255 become 0 where
 * -64 <= d <= 64, else ((d - min) * 254) / (max - min) + 1 with the range
 * of the stored values (both starting at 0). Nothing is changed when the
 * scratch cannot be allocated or an argument is missing. */
void blur_estimation(MHandle hMemMgr, const TORQOFFSCREEN *pFg,
                     const TORQOFFSCREEN *pBg, ImageRec *pMask,
                     const float *fAlignMat);
#ifdef __cplusplus
}
#endif
#endif
