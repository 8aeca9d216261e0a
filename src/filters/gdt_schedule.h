/* The two-pass neighbour schedule of the geodesic transforms, shared by
 * the integer transforms and the floating-point filters. C++ only. */
#ifndef ZEP_GDT_SCHEDULE_H
#define ZEP_GDT_SCHEDULE_H

#include <stdint.h>

namespace gdt {

// The two-pass neighbour schedule shared by the three transforms. `op(x, y,
// dx, dy, diag)` updates pixel (x, y) from its neighbour (x + dx, y + dy) at
// once, so later visits see the new value. The forward pass runs top to
// bottom, left to right and also looks at the not yet visited row below
// (below-left); the backward pass mirrors it. This is not the textbook
// chamfer mask: the forward pass never looks up-right, so some diagonal
// directions are reached only by a diagonal and two axial steps.
//
// A single row has no row below or above; it is spread along the row only
// (the two-row schedule would read past the map).
template <class Op>
void run_schedule(int32_t w, int32_t h, Op &op) {
  if (w <= 0 || h <= 0) return;
  if (h == 1) {
    for (int32_t x = 1; x < w; ++x) op(x, 0, -1, 0, false);
    for (int32_t x = w - 2; x >= 0; --x) op(x, 0, 1, 0, false);
    return;
  }

  // Forward pass.
  for (int32_t x = 1; x < w; ++x) {
    op(x, 0, -1, 0, false);
    op(x, 0, -1, 1, true);
  }
  for (int32_t y = 1; y <= h - 2; ++y) {
    op(0, y, 0, -1, false);
    for (int32_t x = 1; x < w; ++x) {
      op(x, y, -1, -1, true);
      op(x, y, -1, 0, false);
      op(x, y, -1, 1, true);
      op(x, y, 0, -1, false);
    }
  }
  {
    const int32_t y = h - 1;
    op(0, y, 0, -1, false);
    for (int32_t x = 1; x < w; ++x) {
      op(x, y, -1, 0, false);
      op(x, y, -1, -1, true);
      op(x, y, 0, -1, false);
    }
  }

  // Backward pass.
  {
    const int32_t y = h - 1;
    for (int32_t x = w - 2; x >= 0; --x) {
      op(x, y, 1, 0, false);
      op(x, y, 1, -1, true);
    }
  }
  for (int32_t y = h - 2; y >= 1; --y) {
    op(w - 1, y, 0, 1, false);
    for (int32_t x = w - 2; x >= 0; --x) {
      op(x, y, 1, 1, true);
      op(x, y, 1, 0, false);
      op(x, y, 1, -1, true);
      op(x, y, 0, 1, false);
    }
  }
  op(w - 1, 0, 0, 1, false);
  for (int32_t x = w - 2; x >= 0; --x) {
    op(x, 0, 1, 0, false);
    op(x, 0, 1, 1, true);
    op(x, 0, 0, 1, false);
  }
}

}  // namespace gdt

#endif
