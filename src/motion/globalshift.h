/* Global translation between two 8-bit gray images by a coarse-to-fine
 * search over the Laplacians of a half-size pyramid. */
#ifndef ZEP_GLOBALSHIFT_H
#define ZEP_GLOBALSHIFT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* a(p + shift) is compared with b(p). */
typedef struct {
  int32_t dx;
  int32_t dy;
} ZepShift;

/* Bytes of scratch zepGlobalShiftPyramid needs for w x h images: the two
 * 16-bit Laplacian planes of the level, or, when the level is halved, the
 * two half images and the scratch of the coarser levels behind them if
 * that is more. */
int64_t zepGlobalShiftScratchSize(int32_t w, int32_t h);

/* Refines *shift so that a(p + shift) best matches b(p): both images are
 * halved until a side is below 64, the Laplacian SAD is searched over
 * +-3 pixels there and +-2 at every finer level. The incoming shift is
 * halved on entry (it is in pixels of this level) and the result is in
 * pixels of this level. No allocation: scratch holds at least
 * zepGlobalShiftScratchSize(w, h) bytes. Where the overlap is too small
 * for the search window, or no candidate's SAD is below 10,000,000, the
 * level keeps the shift it started with. Returns 0. */
int32_t zepGlobalShiftPyramid(const uint8_t *a, const uint8_t *b, int32_t w,
                              int32_t h, int32_t pitch, uint8_t *scratch,
                              ZepShift *shift);

#ifdef __cplusplus
}
#endif

#endif
