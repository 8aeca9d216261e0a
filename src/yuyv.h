/* Conversion between YUY2 frames and NV21 images: the luma is copied
 * exactly, only the chroma is resampled vertically.
 *
 * Both converters first check their arguments; a failed check is a
 * programming error that reports the module "yuyv", the line, the function
 * and the failed condition on standard error and stops the process
 * (abort). A height below 1 returns 0 without writing. An odd height pairs
 * the last row with itself: the NV21 image then has (height + 1) / 2 chroma
 * rows. At an odd width a YUY2 row holds 2 * width bytes and its lone last
 * pixel has Y and U only; its NV21 chroma pair (the row's last, so an NV21
 * chroma row holds width + 1 bytes) is its own U with the V of the pair
 * before it (128 when the frame is one pixel wide), and going back to YUY2
 * it receives that pair's U. Nothing past 2 * width bytes of a YUY2 row is
 * read or written. */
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
