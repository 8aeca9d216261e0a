/* Small pixel routines shared by the renderers and the segmentation:
 * 3 x 3 neighbourhood filters, box area, a mask-boundary texture score and
 * the marking of dark neutral pixels. All images are read and written
 * through their row tables. */
#ifndef ZEP_UTIL_H
#define ZEP_UTIL_H

#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The three filters write the interior pixels 1 <= x <= width - 2,
 * 1 <= y <= height - 2 of dst (8-bit) from src (8-bit), src's size
 * driving; border rows and columns of dst are never written, and nothing
 * is written when src has fewer than 3 rows or columns, or when dst is
 * smaller than src. Each returns 0. */
/* dst = (sum of the 8 neighbours, centre excluded) >> 3. */
MRESULT zepAvg9Filter(const ImageRec *src, ImageRec *dst);
/* dst = min(src[y][x - 1], src[y][x], src[y][x + 1]). */
MRESULT zepMinFilter(const ImageRec *src, ImageRec *dst);
/* dst = (up + down + left + right) >> 2. */
MRESULT zepMeanFilter2(const ImageRec *src, ImageRec *dst);

/* (right - left) * (bottom - top) in 32-bit two's complement; the order of
 * the bounds is not checked. */
MLong zepRectArea(MLong left, MLong top, MLong right, MLong bottom);

/* Kept for callers of the engine's interface; does nothing. */
void zepShinny(void);

/* Sets to 0 every pixel of out (8-bit) whose mask byte is 0 and whose
 * colour (BGR24 bytes B, G, R) has B + G + R < lSumThresh and pairwise
 * differences |B - G|, |R - G|, |B - R| all below lDiffThresh; other pixels
 * are left as they are. out's size drives; nothing is written when colour
 * or mask is smaller. Returns 0. */
MRESULT zepListBlackRegions(MHandle hMemMgr, const ImageRec *colour,
                            const ImageRec *mask, ImageRec *out,
                            MLong lSumThresh, MLong lDiffThresh);

/* Mean texture value (8-bit texmap) over the boundary of an 8-bit mask of
 * the same size, columns 1 .. width - 2: in row 0 the mask pixels of 255,
 * in rows 1 .. height - 2 the pixels that differ from one of their four
 * direct neighbours; the last row is not examined. Integer quotient, or
 * width * height when no pixel qualifies. Images of different sizes are a
 * programming error: the report names module "util", the line, the
 * function and the failed condition, and the process stops. */
MLong zepSegScoreEval(const ImageRec *texmap, const ImageRec *mask);

#ifdef __cplusplus
}
#endif

#endif
