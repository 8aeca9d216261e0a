/* Dense block motion between two 8-bit gray frames: a global shift seeds
 * the field, a three-level pyramid is searched coarse to fine with spatial
 * and temporal median predictors, and a vector median smooths the field
 * where neighbours disagree. */
#ifndef ZEP_MOTION_H
#define ZEP_MOTION_H

#include <stdint.h>

#include "kelm_types.h"
#include "image/imagerec.h"
#include "image/pyramid.h"
#include "motion/blockmatch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row table over one zeroed block of rows x cols vectors. */
typedef MotionVector **MotionVectorField;

/* Null when cols or rows is not positive or memory runs out (nothing is
 * left allocated). */
MotionVectorField mv_alloc(MHandle hMem, int32_t cols, int32_t rows);
/* Frees the block and the row table; null is allowed. */
void mv_free(MHandle hMem, MotionVectorField field);

/* Field of one vector per 8 x 8 block of the current frame in full-size
 * pixels: block (x, y) of `current` matches (x + dx, y + dy) of
 * `reference`. field holds at least outCols x outRows vectors, outCols
 * being width / 8 or one more (that column then copies the one before it),
 * likewise outRows. 0; 4 when memory runs out; 2 for null planes or field,
 * a frame below 16 x 16, a pitch below the width or an out size that is
 * not width / 8 (+1), height / 8 (+1). Blocks beyond the last whole 16 x 16
 * block keep their vector from the field as given before the smoothing. */
int32_t zepMotionEstimate(MHandle hMem, const uint8_t *reference,
                          const uint8_t *current, int32_t width,
                          int32_t height, int32_t pitch,
                          MotionVectorField field, int32_t outCols,
                          int32_t outRows);

/* Coarse-to-fine search over pyramids of `levels` (3) levels: 4 x 4 blocks
 * at quarter size, 8 x 8 at half size, 16 x 16 blocks with their 8 x 8
 * quadrants at full size. f16 is the 16 x 16 field (it seeds the temporal
 * predictor), f8 the 8 x 8 field of cols x rows vectors. The block grid is
 * the quarter level's size / 4, limited to the whole 16 x 16 blocks of the
 * frame and of f8. 0; -1 unless bw and bh are both 8 or levels is not 3. */
int32_t motion_estimation_multi_res(const MotionPyramid *ref,
                                    const MotionPyramid *cur, int32_t levels,
                                    int32_t useTemporal, MotionVectorField f16,
                                    MotionVectorField f8, int32_t cols,
                                    int32_t rows, int32_t bw, int32_t bh);

/* Component-wise medians of three neighbours of block (c, r) of a cols x
 * rows field: spatial (left, top, top-right) and temporal (co-located,
 * lower-left, lower-right); missing neighbours count as zero. */
void get_mv_candidate_s3(int32_t c, int32_t r, MotionVectorField f,
                         int32_t cols, int32_t rows, MotionVector *out);
void get_mv_candidate_t3(int32_t c, int32_t r, MotionVectorField f,
                         int32_t cols, int32_t rows, MotionVector *out);

/* Index of the vector with the least sum of L1 distances to all n (the
 * first on ties) when that sum / n exceeds 7, else -1; 0 for n < 3. */
int32_t vector_median_d2(const int32_t *xs, const int32_t *ys, int32_t n);
/* dst(c, r) = vector median of the 3 x 3 neighbourhood of src (c, r), or
 * src's own vector where neighbours agree; costs of dst are kept. */
void motion_mv_median(MotionVectorField src, MotionVectorField dst,
                      int32_t cols, int32_t rows);
void mv_copy(MotionVector **dst, MotionVector *const *src, int32_t cols,
             int32_t rows);
/* Replicates each source vector over fx x fy destination records, then
 * fills columns beyond cols * fx and rows beyond rows * fy with copies. */
void motion_mv_interp(MotionVector *const *src, int32_t cols, int32_t rows,
                      int32_t fx, int32_t fy, MotionVector **dst,
                      int32_t dcols, int32_t drows);

/* Motion of image A against reference image B, both scaled so that the
 * longer side of a mapW x mapH frame becomes 640, spread into two 32-bit
 * maps of mapW x mapH (horizontal and vertical motion in 640-side pixels):
 * the vector of field block (c, r) covers the 4 x 4 map cells from
 * (4c, 4r), clipped to the maps. The maps go to *ppFlowX and *ppFlowY
 * when both are given (the caller releases them), else they are freed.
 * 0; 4 when memory runs out; 2 for a missing image or a size below 1; or
 * the result of the resize or of zepMotionEstimate. */
int32_t zepMotionFlow(MHandle hMem, int32_t mapW, int32_t mapH,
                      const TORQOFFSCREEN *pA, const TORQOFFSCREEN *pB,
                      ImageRec **ppFlowX, ImageRec **ppFlowY);

#ifdef __cplusplus
}
#endif

#endif
