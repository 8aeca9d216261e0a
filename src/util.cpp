/*
 * Gathers small pixel loops over row tables. The three neighbourhood filters share one driver,
 * interior(), which checks the images and walks the pixels while each filter supplies only its
 * formula as a lambda. The dark-pixel marking and the boundary score run their own loops; the
 * score aborts on mismatched sizes, whereas the filters and the marking return 0 without writing.
 */
#include "util.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// Assertion report of this module; it stays in release builds. The line
// numbers belong to the report that logs and callers rely on, so each
// check names its own.
[[noreturn]] void utilAssertFail(const char *cond, int line, const char *func) {
  fprintf(stderr, "util:%d: %s: Assertion `%s' failed.\n", line, func, cond);
  // abort() need not write out buffered output, so the report is flushed first.
  fflush(stderr);
  abort();
}

#define UTIL_CHECK(cond, line, func) \
  do {                               \
    if (!(cond)) utilAssertFail(#cond, line, func); \
  } while (0)

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

bool filterable(const ImageRec *src, const ImageRec *dst) {
  return src && dst && src->rowPtrs && dst->rowPtrs && src->width >= 3 &&
         src->height >= 3 && dst->width >= src->width && dst->height >= src->height;
}

// Runs op(up, cur, down, x) over the interior of src into dst.
template <typename Op>
void interior(const ImageRec *src, ImageRec *dst, Op op) {
  if (!filterable(src, dst)) return;
  // Results go to dst while later pixels still read src, so the two must not share pixels: in
  // place, the upper and left neighbours would already be filtered. Stopping one short of each
  // edge keeps x - 1, x + 1 and both neighbour rows valid.
  for (int32_t y = 1; y + 1 < src->height; ++y) {
    const uint8_t *up = src->rowPtrs[y - 1];
    const uint8_t *cur = src->rowPtrs[y];
    const uint8_t *down = src->rowPtrs[y + 1];
    uint8_t *out = dst->rowPtrs[y];
    for (int32_t x = 1; x + 1 < src->width; ++x) out[x] = op(up, cur, down, x);
  }
}

}  // namespace

extern "C" {

MRESULT zepAvg9Filter(const ImageRec *src, ImageRec *dst) {
  interior(src, dst, [](const uint8_t *u, const uint8_t *c, const uint8_t *d, int32_t x) {
    const int32_t s = u[x - 1] + u[x] + u[x + 1] + c[x - 1] + c[x + 1] + d[x - 1] +
                      d[x] + d[x + 1];
    // Eight bytes add up to at most 2040, and 2040 >> 3 is 255, so the cast loses nothing. The
    // shift rounds down: a sum of 15 gives 1.
    return (uint8_t)(s >> 3);
  });
  return 0;
}

MRESULT zepMinFilter(const ImageRec *src, ImageRec *dst) {
  // Only the current row is compared, yet the first and last rows are skipped too because
  // interior() never visits them.
  interior(src, dst, [](const uint8_t *, const uint8_t *c, const uint8_t *, int32_t x) {
    uint8_t m = c[x - 1] < c[x] ? c[x - 1] : c[x];
    return c[x + 1] < m ? c[x + 1] : m;
  });
  return 0;
}

MRESULT zepMeanFilter2(const ImageRec *src, ImageRec *dst) {
  interior(src, dst, [](const uint8_t *u, const uint8_t *c, const uint8_t *d, int32_t x) {
    return (uint8_t)((u[x] + d[x] + c[x - 1] + c[x + 1]) >> 2);
  });
  return 0;
}

MLong zepRectArea(MLong left, MLong top, MLong right, MLong bottom) {
  // Unsigned arithmetic wraps where signed overflow would be undefined. One reversed pair gives a
  // negative area: left 10, right 4, top 0, bottom 5 yields -30; two reversed pairs give a
  // positive one.
  const uint32_t w = (uint32_t)right - (uint32_t)left;
  const uint32_t h = (uint32_t)bottom - (uint32_t)top;
  return (MLong)(w * h);
}

void zepShinny(void) {}

MRESULT zepListBlackRegions(MHandle, const ImageRec *colour, const ImageRec *mask,
                            ImageRec *out, MLong lSumThresh, MLong lDiffThresh) {
  if (!colour || !mask || !out || !colour->rowPtrs || !mask->rowPtrs || !out->rowPtrs)
    return 0;
  if (colour->width < out->width || colour->height < out->height ||
      mask->width < out->width || mask->height < out->height)
    return 0;
  for (int32_t y = 0; y < out->height; ++y) {
    const uint8_t *c = colour->rowPtrs[y];
    const uint8_t *m = mask->rowPtrs[y];
    uint8_t *o = out->rowPtrs[y];
    // The colour pointer advances in the loop header so that the continue for masked pixels keeps
    // it in step with x.
    for (int32_t x = 0; x < out->width; ++x, c += 3) {
      if (m[x] != 0) continue;
      const int32_t b = c[0], g = c[1], r = c[2];
      // All comparisons are strict, so an lDiffThresh of 0 matches nothing. With B, G, R = 20, 24,
      // 30 and limits 90 and 10, the sum 74 passes but |B - R| = 10 does not, and the pixel stays.
      if (b + g + r < lSumThresh && absDiff(b, g) < lDiffThresh &&
          absDiff(r, g) < lDiffThresh && absDiff(b, r) < lDiffThresh)
        o[x] = 0;
    }
  }
  return 0;
}

MLong zepSegScoreEval(const ImageRec *texmap, const ImageRec *mask) {
  static const char kFunc[] = "zepSegScoreEval";
  UTIL_CHECK(texmap->width == mask->width, 95, kFunc);
  UTIL_CHECK(texmap->height == mask->height, 96, kFunc);
  const int32_t w = mask->width;
  const int32_t h = mask->height;
  int64_t sum = 0;
  int64_t count = 0;
  // Row 0 has no row above to compare with, so its 255 pixels count whether or not they lie on a
  // boundary.
  if (h >= 1) {
    const uint8_t *m = mask->rowPtrs[0];
    const uint8_t *t = texmap->rowPtrs[0];
    for (int32_t x = 1; x + 1 < w; ++x) {
      if (m[x] == 255) {
        sum += t[x];
        ++count;
      }
    }
  }
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t *up = mask->rowPtrs[y - 1];
    const uint8_t *m = mask->rowPtrs[y];
    const uint8_t *down = mask->rowPtrs[y + 1];
    const uint8_t *t = texmap->rowPtrs[y];
    for (int32_t x = 1; x + 1 < w; ++x) {
      const uint8_t v = m[x];
      // Pixels on both sides of an edge qualify, so a straight border between two areas
      // contributes two texture values per step along it.
      if (v != up[x] || v != down[x] || v != m[x - 1] || v != m[x + 1]) {
        sum += t[x];
        ++count;
      }
    }
  }
  // Avoids a division by zero. The result is then no mean: a uniform 640 x 480 mask of 0 gives
  // 307200, far above the 255 a mean can reach.
  if (count == 0) return w * h;
  return (MLong)(sum / count);
}

}  // extern "C"
