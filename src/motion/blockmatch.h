/* Block-matching motion search between two 8-bit planes of one size and
 * row pitch: sums of absolute differences with early exit, a window and
 * plane bound test, exhaustive ring searches and a gradient descent that
 * walks from a predicted vector through 3-, 5- or 8-position rings. No
 * routine allocates. */
#ifndef ZEP_BLOCKMATCH_H
#define ZEP_BLOCKMATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The block of the current plane at (x, y) matches the block of the
 * reference plane at (x + dx, y + dy). Components are 8-bit and their
 * arithmetic wraps like the type. */
typedef struct {
  int8_t dx;
  int8_t dy;
  int32_t cost; /* SAD of the match */
} MotionVector;

/* Threshold of first SADs and cost of a start block outside the plane. */
#define ZEP_MV_FIRST_COST 0xff000

/* Unit steps of the ring, clockwise from the upper left: (dx, dy). */
extern const int8_t cirmv[8][2];
/* Ring direction at which the next ring starts, by the last step taken,
 * indexed (dy + 1) * 3 + (dx + 1). */
extern const int32_t mvmap[9];

/* SAD of the bw x bh current block at (x, y) against the reference block at
 * (rx, ry). Stops after the first completed row whose running sum reaches
 * thresh and returns that partial sum. 16-wide blocks are sampled on a
 * checkerboard (even rows even columns, odd rows odd columns) with each
 * row's sum doubled. */
int32_t mean_abs_err(const uint8_t *cur, const uint8_t *ref, int32_t pitch,
                     int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t bw,
                     int32_t bh, int32_t thresh);

/* Non-zero when max(cx - range, 0) <= px <= min(cx + range, W - bw) and the
 * same holds for py against cy, H, bh. */
int32_t bound_chk(int32_t px, int32_t py, int32_t cx, int32_t cy, int32_t W,
                  int32_t H, int32_t bw, int32_t bh, int32_t range);

/* Rings of radius 1 .. range around (x, y) + *mv, each visited clockwise
 * from (-r, -r); only strictly smaller SADs win. *mv gets the best offset
 * added and its cost. A centre block that is not inside the reference
 * plane starts at ZEP_MV_FIRST_COST (it is never read). */
void full_search(const uint8_t *ref, const uint8_t *cur, int32_t W, int32_t H,
                 int32_t pitch, int32_t x, int32_t y, int32_t bw, int32_t bh,
                 int32_t range, MotionVector *mv);
/* The same rings around the zero vector; *second is the best held just
 * before the last improvement (the start when there was at most one). */
void full_search_2(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *best,
                   MotionVector *second);
/* Joint ring search of a block (centre (x, y) + *mv) and its four
 * quadrants (bw/2 x bh/2 at (0, 0), (bw/2, 0), (0, bh/2), (bw/2, bh/2)).
 * Each quadrant keeps its own best, the block the best sum of the four.
 * All offsets are taken from the block's centre. */
void full_search_5(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *mv,
                   MotionVector *tl, MotionVector *tr, MotionVector *bl,
                   MotionVector *br);
/* Probes npos ring positions at distance step around (cx, cy), starting at
 * direction start; a strictly smaller SAD replaces *best. Returns the
 * offset of the best improving position ((0, 0) when none), cost 0. */
MotionVector cir_search(const uint8_t *ref, const uint8_t *cur, int32_t cx,
                        int32_t cy, int32_t x, int32_t y, int32_t W, int32_t H,
                        int32_t pitch, int32_t bw, int32_t bh, int32_t range,
                        int32_t *best, int32_t start, int32_t npos,
                        int32_t step);
/* Gradient descent from the predicted vector *mv, at most range steps in
 * either component. */
void bbgd_search(const uint8_t *ref, const uint8_t *cur, int32_t W, int32_t H,
                 int32_t pitch, int32_t x, int32_t y, int32_t bw, int32_t bh,
                 int32_t range, MotionVector *mv);
/* The descent from the zero vector; *second is the displacement and cost
 * held before the last improving step. */
void bbgd_search_2(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *best,
                   MotionVector *second);
/* Joint refinement: full_search_5 with range 1, then each vector that
 * moved continues its own descent (the block, or its quadrant). */
void bbgd_search_5(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *mv,
                   MotionVector *tl, MotionVector *tr, MotionVector *bl,
                   MotionVector *br);
/* The descent from the reference position (px, py); *res gets the
 * displacement from it and the best cost. */
void patch_search(const uint8_t *ref, const uint8_t *cur, int32_t W,
                  int32_t H, int32_t pitch, int32_t px, int32_t py, int32_t x,
                  int32_t y, int32_t bw, int32_t bh, int32_t range,
                  MotionVector *res);

#ifdef __cplusplus
}
#endif

#endif
