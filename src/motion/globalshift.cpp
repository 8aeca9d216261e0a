/*
 * Estimates one translation for a whole image pair by recursion: each level averages both images
 * down to half size, lets the next level refine the shift, doubles the answer and corrects it with
 * a small exhaustive search. The search compares Laplacians, so a constant brightness difference
 * between the images cancels out. One scratch block serves all levels: the half images lie at its
 * front while the coarser levels work behind them, and once those return the front is overwritten
 * with this level's Laplacians.
 */
#include "motion/globalshift.h"

#include <stdlib.h>

namespace {

constexpr int64_t kNoBest = 10000000;

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// Laplacian with a +1024 bias around the pixel one row and one column
// inside (i, j) of the overlap starting at p.
void laplacian(const uint8_t *p, int32_t pitch, int32_t n, int32_t m,
               int16_t *dst, int32_t dpitch) {
  for (int32_t j = 0; j < m; ++j) {
    const uint8_t *up = p + (intptr_t)j * pitch + 1;
    const uint8_t *mid = up + pitch;
    const uint8_t *down = mid + pitch;
    int16_t *d = dst + (intptr_t)j * dpitch;
    for (int32_t i = 0; i < n; ++i) {
      // The sum lies between 4 and 2044 for 8-bit input, so it fits int16_t, and the bias cancels
      // when two planes are subtracted.
      d[i] = (int16_t)(up[i] + down[i] + mid[i - 1] + mid[i + 1] + 1024 -
                       4 * mid[i]);
    }
  }
}

}  // namespace

extern "C" {

int64_t zepGlobalShiftScratchSize(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  const int64_t lap = 2 * 2 * (int64_t)(((w + 1) & ~1)) * h;
  if (w < 64 || h < 64) return lap;
  const int32_t hw = w / 2, hh = h / 2, hp = (hw + 3) & ~3;
  const int64_t halves = 2 * (int64_t)hh * hp;
  const int64_t deeper = halves + zepGlobalShiftScratchSize(hw, hh);
  // The larger need suffices because the two uses never overlap in time. For 64 x 64 the
  // Laplacians take 16384 bytes, the half images and the level below 2048 + 4096.
  return deeper > lap ? deeper : lap;
}

int32_t zepGlobalShiftPyramid(const uint8_t *a, const uint8_t *b, int32_t w,
                              int32_t h, int32_t pitch, uint8_t *scratch,
                              ZepShift *shift) {
  int32_t dx = shift->dx >> 1, dy = shift->dy >> 1;
  int32_t r = 3;
  if (w >= 64 && h >= 64) {
    const int32_t hw = w / 2, hh = h / 2, hp = (hw + 3) & ~3;
    uint8_t *ha = scratch, *hb = scratch + (intptr_t)hh * hp;
    for (int32_t y = 0; y < hh; ++y) {
      const uint8_t *a0 = a + (intptr_t)(2 * y) * pitch, *a1 = a0 + pitch;
      const uint8_t *b0 = b + (intptr_t)(2 * y) * pitch, *b1 = b0 + pitch;
      uint8_t *da = ha + (intptr_t)y * hp, *db = hb + (intptr_t)y * hp;
      for (int32_t x = 0; x < hw; ++x) {
        da[x] = (uint8_t)((a0[2 * x] + a0[2 * x + 1] + a1[2 * x] +
                           a1[2 * x + 1] + 2) >> 2);
        db[x] = (uint8_t)((b0[2 * x] + b0[2 * x + 1] + b1[2 * x] +
                           b1[2 * x + 1] + 2) >> 2);
      }
    }
    shift->dx = dx;
    shift->dy = dy;
    zepGlobalShiftPyramid(ha, hb, hw, hh, hp, scratch + 2 * (intptr_t)hh * hp,
                          shift);
    dx = 2 * shift->dx;
    dy = 2 * shift->dy;
    w &= ~1;
    h &= ~1;
    r = 2;
  }
  shift->dx = dx;
  shift->dy = dy;
  // The 2 taken off each side is the one-pixel border the Laplacian reads around its output.
  const int32_t n = w - iabs(dx) - 2, m = h - iabs(dy) - 2;
  // The search needs an overlap wider and taller than its window.
  if (n - 2 * r <= 0 || m - 2 * r <= 0) return 0;
  const uint8_t *pa = a + (intptr_t)(dy > 0 ? dy : 0) * pitch + (dx > 0 ? dx : 0);
  const uint8_t *pb = b + (intptr_t)(dy < 0 ? -dy : 0) * pitch + (dx < 0 ? -dx : 0);
  const int32_t lp = (n + 1) & ~1;
  int16_t *la = (int16_t *)scratch;
  int16_t *lb = la + (intptr_t)lp * m;
  laplacian(pa, pitch, n, m, la, lp);
  laplacian(pb, pitch, n, m, lb, lp);
  // Without a candidate below the starting bound the best stays at the
  // window centre, which leaves the shift unchanged.
  int64_t best = kNoBest;
  int32_t bsx = r, bsy = r;
  const int32_t cw = n - 2 * r, ch = m - 2 * r;
  for (int32_t sy = 0; sy <= 2 * r; ++sy) {
    for (int32_t sx = 0; sx <= 2 * r; ++sx) {
      int64_t sad = 0;
      for (int32_t j = 0; j < ch && sad < best; ++j) {
        const int16_t *ra = la + (intptr_t)(j + sy) * lp + sx;
        // The window in b stays at (r, r) while the one in a slides over 0 .. 2r, so no candidate
        // leaves the planes.
        const int16_t *rb = lb + (intptr_t)(j + r) * lp + r;
        int32_t row = 0;
        for (int32_t i = 0; i < cw; ++i) row += abs(ra[i] - rb[i]);
        sad += row;
      }
      if (sad < best) {
        best = sad;
        bsx = sx;
        bsy = sy;
      }
    }
  }
  // An offset of r means no correction: with dx = 4, r = 2 and bsx = 3 the result is 5.
  shift->dx = dx - r + bsx;
  shift->dy = dy - r + bsy;
  return 0;
}

}  // extern "C"
