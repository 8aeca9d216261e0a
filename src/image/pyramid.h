/* 8-bit image pyramids for coarse-to-fine searches, and plane-by-plane
 * copies between host image descriptors. */
#ifndef ZEP_PYRAMID_H
#define ZEP_PYRAMID_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One pyramid level. A pyramid is an array of these, level 0 first; level
 * l + 1 is ((w + 1) >> 1) x ((h + 1) >> 1) with its width rounded up to a
 * multiple of 4 as stride. The allocated levels share one block held by
 * the first allocated level's data pointer. */
typedef struct {
  uint8_t *data;
  int32_t width;
  int32_t height;
  int32_t stride; /* bytes per row */
} MotionPyramid;

/* Level modes of GenerateImagePyramid. */
#define PYRAMID_MODE_GRAY 1 /* level 0 refers to or copies a gray plane */
#define PYRAMID_MODE_YUY2 2 /* level 0 receives the luma of a YUY2 image */

/* Sets the geometry of `levels` records (level 0: the given size and
 * stride, data null) and allocates one block for level 0 (withLevel0
 * non-zero) and levels 1 .. levels - 1. 0; 2 for a null pyramid, fewer
 * than one level, a non-positive size or stride below the width, or no
 * level to allocate (one level without level 0); 4 when the block cannot
 * be allocated. */
int32_t AllocImagePyramid(MHandle hMem, int32_t width, int32_t height,
                          int32_t stride, int32_t withLevel0,
                          MotionPyramid *pyramid, int32_t levels);
/* Fills level 0 by mode, then every further level by 2x2 means rounded to
 * nearest. Mode 1 with a null level 0 makes level 0 refer to the source
 * (with the source's stride). 0; 2 for a null argument, fewer than one
 * level, a size larger than level 0, or mode 2 without level 0 pixels. */
int32_t GenerateImagePyramid(const uint8_t *source, int32_t width,
                             int32_t height, int32_t sourceStride,
                             int32_t mode, MotionPyramid *pyramid,
                             int32_t levels);
/* Frees the block held by level 0 (withLevel0 non-zero) or level 1 and
 * clears that pointer; a null pyramid or block is ignored. */
void FreeImagePyramid(MHandle hMem, int32_t withLevel0, MotionPyramid *pyramid);
/* Exchanges the level pixels of two pyramids of equal geometry. 0; 2 when
 * any level differs in width, height or stride (nothing swapped). */
int32_t SwapImagePyramid(MotionPyramid *a, MotionPyramid *b, int32_t levels);

/* Copies the pixels of src into dst plane by plane, row by row with each
 * descriptor's own pitch. 0; 2 when a descriptor or a needed plane is
 * missing or the widths, heights or formats differ; 3 for an unsupported
 * format. Planes that are the same buffer in both are skipped. */
int32_t CopyImageData(TORQOFFSCREEN *dst, const TORQOFFSCREEN *src);

#ifdef __cplusplus
}
#endif

#endif
