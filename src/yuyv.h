/* Conversion between YUY2 frames and NV21 images: the luma is copied
 * exactly, only the chroma is resampled vertically.
 *
 * Both converters first check their arguments; a failed check is a
 * programming error that reports the module "yuyv", the line, the function
 * and the failed condition on standard error and stops the process
 * (abort). A height below 1 returns 0 without writing. Odd sizes use the
 * rounded-up layouts: (width + 1) / 2 YUY2 groups per row, width + 1 chroma
 * bytes per NV21 row and (height + 1) / 2 chroma rows, the last column and
 * row sharing a chroma pair with nobody. */
#ifndef ZEP_YUYV_H
#define ZEP_YUYV_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* YUY2 (rows by the first pitch) to NV21. The NV21 image is written with
 * a fixed layout whatever its descriptor's pitches and plane 1 say: pitch
 * P = width rounded up to a multiple of 4 for both planes, the chroma plane
 * at ppu8Plane[0] + P * height. Chroma is the floor mean of each row pair.
 * Returns 0. */
MRESULT dox_yuy2_to_nv21(const TORQOFFSCREEN *img_yuy2,
                         const TORQOFFSCREEN *img_nv21);

/* NV21 (luma by the first pitch, V,U pairs in plane 1 by the second pitch)
 * to YUY2 (rows by the first pitch). Each chroma row serves both rows of
 * its pair. Returns 0. */
MRESULT dox_nv21_to_yuy2(const TORQOFFSCREEN *img_nv21,
                         const TORQOFFSCREEN *img_yuy2);

#ifdef __cplusplus
}
#endif

#endif
