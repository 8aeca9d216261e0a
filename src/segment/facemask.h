/* Face masks and colour seeds: a soft skin mask of a packed 4:2:2 image
 * (bytes Y0 U Y1 V per pixel pair) grown from colour seeds sampled inside
 * face rectangles.
 *
 * Seeds are taken on a grid inside an ellipse inscribed in each face; those
 * close to the face's typical skin colour are kept. Mode 1 then grows
 * regions from the seeds by colour similarity, keeping a visited flag in
 * the lowest bit of every mask byte (mask values are odd where visited);
 * mode 3 scores every skin-coloured pixel against every seed colour and
 * keeps the strong connected regions. Mask values are similarity scores
 * 0..255, not trimap codes. */
#ifndef ZEP_SEGMENT_FACEMASK_H
#define ZEP_SEGMENT_FACEMASK_H

#include <stdint.h>

#include "image/zepimg.h"
#include "kelm_types.h"
#include "segment/region.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the face-mask family (callers take any non-zero result
 * as "no face mask"). */
#define ZEP_FACEMASK_OK 0
#define ZEP_FACEMASK_ERR_SCALE (-1)     /* mode 1 step below 1; bad argument */
#define ZEP_FACEMASK_ERR_NOMEM (-201)   /* a buffer cannot be allocated */
#define ZEP_FACEMASK_ERR_NOSEED (-1001) /* a face yields no skin seed */

/* Room of a seed set. */
#define ZEP_MAX_SEEDS 256

/* Seed points (image pixels) with one packed colour Y << 16 | U << 8 | V
 * each; the caller provides room for ZEP_MAX_SEEDS of both. */
typedef struct {
  ZepPoint *points;
  uint32_t *colours;
  int32_t count;
} ZepSeedSet;

/* {mode, step, rowStep}. Mode 1: step is the ratio of image to mask
 * coordinates. Mode 3: step and rowStep are the column and row sampling
 * steps of the image into the mask's size. */
typedef struct {
  int32_t mode;
  int32_t step;
  int32_t rowStep;
} FaceMaskParams;

/* Skin test of a packed colour: U 75..140, V 129..189, Y >= 32, U <= V. */
int32_t zepIsSkinColour(uint32_t yuv);

/* Samples seeds on a grid of steps (w + 15) / 16, (h + 15) / 16 inside the
 * ellipse inscribed in rect shrunk by `inset` steps; each seed is the 4 x 4
 * mean colour around its grid point and must pass the skin test. The count
 * is reset first and never exceeds ZEP_MAX_SEEDS. 0 (also with count 0 for
 * a rectangle too small for an ellipse), or -1001 when the grid gives no
 * seed. */
int32_t zepGenerateSeeds(const ZepImg *image, const MRECT *rect, ZepSeedSet *seeds,
                         int32_t inset);

/* Reference colour: median Y of the seeds, U and V at the centres of the
 * fullest 4-wide bins. 0 (never a reference) when its buffer cannot be
 * allocated or count is below 1. */
uint32_t zepMidColor(MHandle hMem, const uint32_t *colours, int32_t count);

/* Sorts the seeds by their distance to the reference, keeps the nearest
 * 80 %, thins them by `step` when positive and drops far tails (distance
 * above 500). 0 or -201. */
int32_t zepFilterSeeds(MHandle hMem, uint32_t reference, ZepSeedSet *seeds, int32_t step);

/* Grows a region from seed `index` over the mask (coordinates of the image
 * divided by step), with a stack of 16-bit (x, y) pairs in the caller's
 * `stack` of `stackBytes` bytes. Widens the mask's content rectangle
 * (inclusive bounds while growing). Returns 0. */
int32_t zepGrowSeedsRegion(const ZepImg *image, const ZepSeedSet *seeds, int32_t index,
                           ZepMask *mask, int32_t step, void *stack, int32_t stackBytes);

/* Clears the visited bit over the content rectangle grown by 4. */
void zepClearMaskFlag(ZepMask *mask);

/* Copies the next unvisited 4-connected region of source (scanning its
 * content rectangle from row cursor->y) into out (same size), marking it
 * visited in source. 1 when a region was copied (cursor = its first pixel),
 * 0 otherwise. */
int32_t zepCatchEachConnectedMask(MHandle hMem, ZepMask *source, ZepMask *out,
                                  ZepPoint *cursor);

/* Skin mask of `count` face rectangles (image pixels) in a 0x20000013
 * image. 0; -201 when a buffer cannot be allocated; -1001 when a face
 * yields no seed; -1 for a mode-1 step below 1 or a null argument; -101
 * for another image format; -103 when the image rows do not hold whole
 * pixel pairs (pitch below 4 x ((width + 1) / 2) bytes); or the result of
 * zepImgCreate. Modes other
 * than 1 and 3 return 0 without touching the mask. */
int32_t zepFaceMaskFromFaceRect(MHandle hMem, const ZepImg *image, const MRECT *rects,
                                int32_t count, const FaceMaskParams *params, ZepMask *mask);

#ifdef __cplusplus
}
#endif

#endif
