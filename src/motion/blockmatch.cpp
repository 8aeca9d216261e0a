/*
 * Finds, for a block of the current plane, the displacement into the reference plane with the
 * lowest sum of absolute differences. The full searches try every allowed offset in rings around a
 * centre, while the other searches probe the eight neighbours and then follow improving steps
 * until none is left. Single-block searches hand their best cost so far to the cost function as a
 * cut-off, and only a strictly lower cost replaces it, so the earlier candidate wins a tie.
 * Nothing is kept between calls, and both planes must share one size and pitch.
 */
#include "motion/blockmatch.h"

// The {dx, dy} neighbours run clockwise from the top left with y downwards, so a run of
// consecutive entries, wrapping after 7, covers one side or corner of the ring.
const int8_t cirmv[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                            {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
// First cirmv entry to probe after a step, indexed by (dy + 1) * 3 + (dx + 1). Step {1, 0} has
// index 5 and starts at 2, so three probes cover the right-hand column. The middle entry belongs
// to a zero step, which ends or skips a descent before the lookup.
const int32_t mvmap[9] = {6, 0, 0, 6, 9, 2, 4, 4, 2};

namespace {

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t iabs(int32_t a) { return a < 0 ? -a : a; }

// The block at (px, py) lies wholly inside the plane.
inline bool inside(int32_t px, int32_t py, int32_t W, int32_t H, int32_t bw,
                   int32_t bh) {
  // The far edges may touch the border: with W = 320 and bw = 16, px = 304 is the last column
  // accepted.
  return px >= 0 && py >= 0 && px + bw <= W && py + bh <= H;
}

struct Planes {
  const uint8_t *ref;
  const uint8_t *cur;
  int32_t W, H, pitch;
};

// SAD of a start block: read only when it lies inside the plane.
int32_t startCost(const Planes &p, int32_t x, int32_t y, int32_t cx,
                  int32_t cy, int32_t bw, int32_t bh) {
  // An off-plane start gets the sentinel cost, so a candidate inside the plane replaces it as soon
  // as its own cost is lower.
  if (!inside(cx, cy, p.W, p.H, bw, bh)) return ZEP_MV_FIRST_COST;
  return mean_abs_err(p.cur, p.ref, p.pitch, x, y, cx, cy, bw, bh,
                      ZEP_MV_FIRST_COST);
}

// Offset k (0 .. 8r - 1) of the ring of radius r, clockwise from (-r, -r).
inline void ringOffset(int32_t r, int32_t k, int32_t *ox, int32_t *oy) {
  // Each side holds 2r offsets and leaves its end corner to the next side, so no offset repeats.
  // For r = 2, k = 5 gives side 1, position 1 and the offset (2, -1).
  const int32_t side = 2 * r;
  const int32_t e = k / side, t = k % side;
  switch (e) {
    case 0: *ox = -r + t; *oy = -r; break;
    case 1: *ox = r; *oy = -r + t; break;
    case 2: *ox = r - t; *oy = r; break;
    default: *ox = -r; *oy = r - t; break;
  }
}

// Rings around (cx, cy); best/bx/by in, out. second (may be null) gets the
// best held before the last improvement.
void rings(const Planes &p, int32_t x, int32_t y, int32_t cx, int32_t cy,
           int32_t bw, int32_t bh, int32_t range, int32_t *best, int32_t *bx,
           int32_t *by, MotionVector *second) {
  // Going outwards makes the smaller ring win a tie. The centre is not tried here; its cost must
  // already be in *best.
  for (int32_t r = 1; r <= range; ++r) {
    for (int32_t k = 0; k < 8 * r; ++k) {
      int32_t ox, oy;
      ringOffset(r, k, &ox, &oy);
      if (!bound_chk(cx + ox, cy + oy, cx, cy, p.W, p.H, bw, bh, range))
        continue;
      // The sum may stop early, but only at or above *best, so a partial sum cannot pass the test
      // below.
      const int32_t s = mean_abs_err(p.cur, p.ref, p.pitch, x, y, cx + ox,
                                     cy + oy, bw, bh, *best);
      if (s < *best) {
        // This records the previous holder, not the second lowest cost: after costs 100, 60 and
        // 80, second holds 100.
        if (second) {
          second->dx = (int8_t)*bx;
          second->dy = (int8_t)*by;
          second->cost = *best;
        }
        *best = s;
        *bx = ox;
        *by = oy;
      }
    }
  }
}

// Descent steps after a first improving step `step` (already taken: the
// centre is at (cx, cy), displacement *D). Probes from mvmap[step] with 3
// or 5 positions until nothing improves or the displacement reaches range.
void descend(const Planes &p, int32_t x, int32_t y, int32_t cx, int32_t cy,
             int32_t bw, int32_t bh, int32_t range, MotionVector step,
             int32_t *Dx, int32_t *Dy, int32_t *best, MotionVector *second) {
  if (iabs(*Dx) >= range || iabs(*Dy) >= range) return;
  for (;;) {
    // After a straight step only three neighbours of the new centre lie outside the ring already
    // probed; after a diagonal step there are five.
    const int32_t npos = iabs(step.dx) != iabs(step.dy) ? 3 : 5;
    // cir_search lowers *best in place, so the cost that belongs to the old displacement must be
    // saved first.
    const int32_t prevBest = *best;
    const MotionVector off =
        cir_search(p.ref, p.cur, cx, cy, x, y, p.W, p.H, p.pitch, bw, bh,
                   range, best, mvmap[(step.dy + 1) * 3 + (step.dx + 1)],
                   npos, 1);
    if (off.dx == 0 && off.dy == 0) return;
    if (second) {
      second->dx = (int8_t)*Dx;
      second->dy = (int8_t)*Dy;
      second->cost = prevBest;
    }
    step = off;
    *Dx += step.dx;
    *Dy += step.dy;
    // cir_search measures range from the moving centre, so this test is what limits the total
    // displacement. A step adds at most 1 per axis, so the limit is met exactly and not jumped
    // over.
    if (iabs(*Dx) >= range || iabs(*Dy) >= range) return;
    cx += step.dx;
    cy += step.dy;
  }
}

// Whole descent from the centre (cx, cy) with start cost *best: the 8-ring,
// then descend(). Writes the displacement.
void descentFrom(const Planes &p, int32_t x, int32_t y, int32_t cx,
                 int32_t cy, int32_t bw, int32_t bh, int32_t range,
                 int32_t *best, int32_t *Dx, int32_t *Dy,
                 MotionVector *second) {
  *Dx = 0;
  *Dy = 0;
  // The centre is entered as runner-up first, so second is filled even when no neighbour improves.
  if (second) {
    second->dx = 0;
    second->dy = 0;
    second->cost = *best;
  }
  const int32_t start = *best;
  const MotionVector off = cir_search(p.ref, p.cur, cx, cy, x, y, p.W, p.H,
                                      p.pitch, bw, bh, range, best, 0, 8, 1);
  if (off.dx == 0 && off.dy == 0) return;
  if (second) second->cost = start;
  *Dx = off.dx;
  *Dy = off.dy;
  descend(p, x, y, cx + off.dx, cy + off.dy, bw, bh, range, off, Dx, Dy, best,
          second);
}

}  // namespace

extern "C" {

// Returns a sum, not a mean, and does no clipping: callers must make sure that both blocks lie
// inside their planes. A result at or above thresh may cover only the first rows.
int32_t mean_abs_err(const uint8_t *cur, const uint8_t *ref, int32_t pitch,
                     int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t bw,
                     int32_t bh, int32_t thresh) {
  int32_t sum = 0;
  for (int32_t j = 0; j < bh; ++j) {
    const uint8_t *c = cur + (intptr_t)(y + j) * pitch + x;
    const uint8_t *r = ref + (intptr_t)(ry + j) * pitch + rx;
    int32_t row = 0;
    // Blocks 16 wide are sampled in a checkerboard, even columns on even rows and odd on odd, then
    // doubled to stay on the scale of a full sum. A constant difference of 3 gives 8 * 3 * 2 = 48
    // per row, the same as 16 * 3.
    if (bw == 16) {
      for (int32_t i = j & 1; i < 16; i += 2) row += absDiff(c[i], r[i]);
      row *= 2;
    } else {
      for (int32_t i = 0; i < bw; ++i) row += absDiff(c[i], r[i]);
    }
    sum += row;
    if (sum >= thresh) return sum;
  }
  return sum;
}

// Intersects the search window with the positions where the block fits, all limits inclusive. With
// cx = 300, range = 7, W = 320 and bw = 16, px may run from 293 to 304. A block larger than the
// plane has no valid position.
int32_t bound_chk(int32_t px, int32_t py, int32_t cx, int32_t cy, int32_t W,
                  int32_t H, int32_t bw, int32_t bh, int32_t range) {
  const int32_t x0 = cx - range > 0 ? cx - range : 0;
  const int32_t x1 = cx + range < W - bw ? cx + range : W - bw;
  const int32_t y0 = cy - range > 0 ? cy - range : 0;
  const int32_t y1 = cy + range < H - bh ? cy + range : H - bh;
  return px >= x0 && px <= x1 && py >= y0 && py <= y1;
}

// mv is read as the predicted displacement that sets the centre, then overwritten with the total.
// That total must fit in int8_t, -128 to 127.
void full_search(const uint8_t *ref, const uint8_t *cur, int32_t W, int32_t H,
                 int32_t pitch, int32_t x, int32_t y, int32_t bw, int32_t bh,
                 int32_t range, MotionVector *mv) {
  const Planes p{ref, cur, W, H, pitch};
  const int32_t cx = x + mv->dx, cy = y + mv->dy;
  int32_t best = startCost(p, x, y, cx, cy, bw, bh);
  int32_t bx = 0, by = 0;
  rings(p, x, y, cx, cy, bw, bh, range, &best, &bx, &by, nullptr);
  mv->dx = (int8_t)(mv->dx + bx);
  mv->dy = (int8_t)(mv->dy + by);
  mv->cost = best;
}

// Unlike full_search, this ignores what the vectors hold on entry and centres on the block's own
// position.
void full_search_2(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *best,
                   MotionVector *second) {
  const Planes p{ref, cur, W, H, pitch};
  int32_t cost = startCost(p, x, y, x, y, bw, bh);
  int32_t bx = 0, by = 0;
  second->dx = 0;
  second->dy = 0;
  second->cost = cost;
  rings(p, x, y, x, y, bw, bh, range, &cost, &bx, &by, second);
  best->dx = (int8_t)bx;
  best->dy = (int8_t)by;
  best->cost = cost;
}

// One pass serves five vectors: each offset yields four quadrant costs, whose sum is the cost of
// the whole block. All offsets are measured from the centre set by mv but added to each quadrant's
// own incoming vector, so the quadrant vectors should enter equal to mv.
void full_search_5(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *mv,
                   MotionVector *tl, MotionVector *tr, MotionVector *bl,
                   MotionVector *br) {
  const int32_t hw = bw >> 1, hh = bh >> 1;
  const int32_t qx[4] = {0, hw, 0, hw}, qy[4] = {0, 0, hh, hh};
  const int32_t cx = x + mv->dx, cy = y + mv->dy;
  const bool right = cx + hw <= W, below = cy + hh < H;
  const bool use[4] = {true, right, below, right && below};
  int32_t q[4], qbx[4] = {0, 0, 0, 0}, qby[4] = {0, 0, 0, 0};
  for (int32_t k = 0; k < 4; ++k) {
    if (!use[k]) {
      // No sum of differences is below 0, so a skipped quadrant keeps its incoming vector.
      q[k] = 0;
    } else if (inside(cx + qx[k], cy + qy[k], W, H, hw, hh)) {
      q[k] = mean_abs_err(cur, ref, pitch, x + qx[k], y + qy[k], cx + qx[k],
                          cy + qy[k], hw, hh, ZEP_MV_FIRST_COST);
    } else {
      // A centre quadrant off the plane is never read; it starts at the
      // first-cost sentinel (a skipped one at 0).
      q[k] = k == 0 ? ZEP_MV_FIRST_COST : 0;
    }
  }
  int32_t joint = q[0] + q[1] + q[2] + q[3];
  int32_t jbx = 0, jby = 0;
  for (int32_t r = 1; r <= range; ++r) {
    for (int32_t k = 0; k < 8 * r; ++k) {
      int32_t ox, oy;
      ringOffset(r, k, &ox, &oy);
      // The quadrants cover 2 * (bw >> 1) columns, so an odd size is rounded down to match: bw = 9
      // is searched as 8.
      if (!bound_chk(cx + ox, cy + oy, cx, cy, W, H, bw & ~1, bh & ~1, range))
        continue;
      int32_t sum = 0;
      for (int32_t n = 0; n < 4; ++n) {
        // The cut-off is the sentinel and not q[n], because the same value also goes into the
        // joint sum, which a sum cut short at q[n] would falsify.
        const int32_t s =
            mean_abs_err(cur, ref, pitch, x + qx[n], y + qy[n],
                         cx + ox + qx[n], cy + oy + qy[n], hw, hh,
                         ZEP_MV_FIRST_COST);
        if (s < q[n]) {
          q[n] = s;
          qbx[n] = ox;
          qby[n] = oy;
        }
        sum += s;
      }
      if (sum < joint) {
        joint = sum;
        jbx = ox;
        jby = oy;
      }
    }
  }
  MotionVector *quad[4] = {tl, tr, bl, br};
  mv->dx = (int8_t)(mv->dx + jbx);
  mv->dy = (int8_t)(mv->dy + jby);
  mv->cost = joint;
  for (int32_t n = 0; n < 4; ++n) {
    quad[n]->dx = (int8_t)(quad[n]->dx + qbx[n]);
    quad[n]->dy = (int8_t)(quad[n]->dy + qby[n]);
    quad[n]->cost = q[n];
  }
}

// Tries npos neighbours around one fixed centre and returns the best offset, or {0, 0} if none
// beats *best. The new cost comes back through *best; the cost field of the result stays 0.
MotionVector cir_search(const uint8_t *ref, const uint8_t *cur, int32_t cx,
                        int32_t cy, int32_t x, int32_t y, int32_t W, int32_t H,
                        int32_t pitch, int32_t bw, int32_t bh, int32_t range,
                        int32_t *best, int32_t start, int32_t npos,
                        int32_t step) {
  MotionVector off = {0, 0, 0};
  int32_t d = start & 7;
  for (int32_t k = 0; k < npos; ++k, d = (d + 1) & 7) {
    const int32_t ox = step * cirmv[d][0], oy = step * cirmv[d][1];
    if (!bound_chk(cx + ox, cy + oy, cx, cy, W, H, bw, bh, range)) continue;
    const int32_t s =
        mean_abs_err(cur, ref, pitch, x, y, cx + ox, cy + oy, bw, bh, *best);
    if (s < *best) {
      *best = s;
      off.dx = (int8_t)ox;
      off.dy = (int8_t)oy;
    }
  }
  return off;
}

// Visits far fewer positions than full_search but can settle in a local minimum, since it stops at
// the first centre with no better neighbour.
void bbgd_search(const uint8_t *ref, const uint8_t *cur, int32_t W, int32_t H,
                 int32_t pitch, int32_t x, int32_t y, int32_t bw, int32_t bh,
                 int32_t range, MotionVector *mv) {
  const Planes p{ref, cur, W, H, pitch};
  const int32_t cx = x + mv->dx, cy = y + mv->dy;
  int32_t best = startCost(p, x, y, cx, cy, bw, bh);
  int32_t Dx, Dy;
  descentFrom(p, x, y, cx, cy, bw, bh, range, &best, &Dx, &Dy, nullptr);
  mv->dx = (int8_t)(mv->dx + Dx);
  mv->dy = (int8_t)(mv->dy + Dy);
  mv->cost = best;
}

void bbgd_search_2(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *best,
                   MotionVector *second) {
  const Planes p{ref, cur, W, H, pitch};
  int32_t cost = startCost(p, x, y, x, y, bw, bh);
  int32_t Dx, Dy;
  descentFrom(p, x, y, x, y, bw, bh, range, &cost, &Dx, &Dy, second);
  best->dx = (int8_t)Dx;
  best->dy = (int8_t)Dy;
  best->cost = cost;
}

// The result counts from (px, py), not from the block's own place: with x = 32, px = 40 and the
// match at column 42, dx is 2.
void patch_search(const uint8_t *ref, const uint8_t *cur, int32_t W,
                  int32_t H, int32_t pitch, int32_t px, int32_t py, int32_t x,
                  int32_t y, int32_t bw, int32_t bh, int32_t range,
                  MotionVector *res) {
  const Planes p{ref, cur, W, H, pitch};
  int32_t cost = startCost(p, x, y, px, py, bw, bh);
  int32_t Dx, Dy;
  descentFrom(p, x, y, px, py, bw, bh, range, &cost, &Dx, &Dy, nullptr);
  res->dx = (int8_t)Dx;
  res->dy = (int8_t)Dy;
  res->cost = cost;
}

void bbgd_search_5(const uint8_t *ref, const uint8_t *cur, int32_t W,
                   int32_t H, int32_t pitch, int32_t x, int32_t y, int32_t bw,
                   int32_t bh, int32_t range, MotionVector *mv,
                   MotionVector *tl, MotionVector *tr, MotionVector *bl,
                   MotionVector *br) {
  const Planes p{ref, cur, W, H, pitch};
  MotionVector *vec[5] = {mv, tl, tr, bl, br};
  MotionVector in[5];
  // full_search_5 overwrites the vectors, and the incoming values are needed below to work out
  // each first step.
  for (int32_t n = 0; n < 5; ++n) in[n] = *vec[n];
  // Range 1 makes this the shared first ring; afterwards the whole block and each quadrant descend
  // separately.
  full_search_5(ref, cur, W, H, pitch, x, y, bw, bh, 1, mv, tl, tr, bl, br);
  const int32_t hw = bw >> 1, hh = bh >> 1;
  const int32_t ox[5] = {0, 0, hw, 0, hw}, oy[5] = {0, 0, 0, hh, hh};
  for (int32_t n = 0; n < 5; ++n) {
    MotionVector step;
    // The difference is the step just taken, -1 to 1 per axis as mvmap requires: 3 on entry and 4
    // now gives 1.
    step.dx = (int8_t)(vec[n]->dx - in[n].dx);
    step.dy = (int8_t)(vec[n]->dy - in[n].dy);
    step.cost = 0;
    if (step.dx == 0 && step.dy == 0) continue;  // cost already taken over
    const int32_t sbw = n == 0 ? bw : hw, sbh = n == 0 ? bh : hh;
    const int32_t bx = x + ox[n], by = y + oy[n];
    int32_t best = vec[n]->cost;
    int32_t Dx = step.dx, Dy = step.dy;
    descend(p, bx, by, bx + vec[n]->dx, by + vec[n]->dy, sbw, sbh, range, step,
            &Dx, &Dy, &best, nullptr);
    // Dx and Dy already include the first step, so they are added to the incoming vector and not
    // to the updated one.
    vec[n]->dx = (int8_t)(in[n].dx + Dx);
    vec[n]->dy = (int8_t)(in[n].dy + Dy);
    vec[n]->cost = best;
  }
}

}  // extern "C"
