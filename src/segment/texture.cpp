// Texture codes, label histograms and dissimilarity, mask symmetry axis,
// fixed-point lines and seeded threshold regions.
#include "segment/texture.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "image/imgops.h"
#include "segment/region.h"
#include "vantrel.h"

namespace {

// Turns a gray image into texture codes, pools them per label and draws how much neighbouring
// labels differ along their borders; it also finds a mask's mirror column, draws lines and adds
// bright seeded regions to a mask. The texture path runs cs_lbp, lbpcode_collect, lbp_simmatrix,
// each reading what the one before filled. The first two add to their output, so a plain result
// needs it zeroed beforehand. zepXCenter scores columns with zepBinaryXAlignmentError, and
// zepMserIntersection both grows and undoes regions through FillSpans32. Label planes and the
// matrix hold 32-bit values reached through the row table.
inline int32_t *Row32(const ImageRec *img, int32_t y) {
  return reinterpret_cast<int32_t *>(img->rowPtrs[y]);
}

// Index 0..80 of each byte made of four ternary 2-bit fields, -1 for the
// bytes holding a field of 3.
struct LbpIndexTable {
  int16_t index[256];
  LbpIndexTable() {
    int16_t next = 0;
    for (int v = 0; v < 256; ++v) {
      bool valid = true;
      for (int k = 0; k < 4; ++k)
        if (((v >> (2 * k)) & 3) == 3) valid = false;
      // Indices stay dense in byte order: bytes 0, 1, 2 get 0, 1, 2, byte 3 gets -1, byte 4 gets
      // 3, and the last valid byte, 170 (all fields 2), gets 80.
      index[v] = valid ? next++ : -1;
    }
  }
};
const LbpIndexTable kLbpIndex;

// The ternary field of one opposite pair.
inline int LbpField(int a, int b) {
  // A side wins only when it is at least 10 % brighter and more than one level above the other,
  // which keeps noise in dark areas at 0. 110 against 100 gives 1; 11 against 10 meets the ratio
  // but not the step and gives 0. Integer products avoid rounding.
  if (10 * a >= 11 * b && a > b + 1) return 1;
  if (11 * a <= 10 * b && b > a + 1) return 2;
  return 0;
}

bool SameSize(const ImageRec *a, const ImageRec *b) {
  return a && b && a->width == b->width && a->height == b->height;
}

// Span fill over a 32-bit plane: the 4-connected pixels reachable from the
// seed whose value passes `take` become newValue (the seed always does).
// The ring holds width * height + 1 spans, more than disjoint spans can
// ever occupy, so it never runs out. Returns the pixels written and whether
// any of them is 255 in the touch mask (when given).
template <typename Take>
int32_t FillSpans32(const ImageRec *plane, int32_t seedX, int32_t seedY,
                    int32_t newValue, Take take, SeedFillSegment *ring,
                    int32_t ringCount, const ImageRec *touchMask,
                    bool *touched) {
  // take must refuse newValue: claimed pixels are recognised only by failing take, so a value that
  // passes would be claimed again and again and the loop would not end.
  const int32_t w = plane->width, h = plane->height;
  int32_t head = 0, tail = 0, area = 0;
  bool touch = false;
  auto claim = [&](int32_t y, int32_t l, int32_t r) {
    int32_t *row = Row32(plane, y);
    for (int32_t x = l; x <= r; ++x) row[x] = newValue;
    area += r - l + 1;
    // One hit settles the answer, so later spans skip the scan of the touch mask.
    if (touchMask && !touch) {
      const uint8_t *m = touchMask->rowPtrs[y];
      for (int32_t x = l; x <= r; ++x)
        if (m[x] == 255) { touch = true; break; }
    }
    // Coordinates are stored in 16 bits, so the plane may be at most 65536 wide and high.
    ring[tail].y = (uint16_t)y;
    ring[tail].left = (uint16_t)l;
    ring[tail].right = (uint16_t)r;
    tail = (tail + 1) % ringCount;
  };
  {
    int32_t *row = Row32(plane, seedY);
    row[seedX] = newValue;  // marked before the extension so it stops there
    int32_t l = seedX, r = seedX;
    while (l > 0 && take(row[l - 1])) row[--l] = newValue;
    while (r < w - 1 && take(row[r + 1])) row[++r] = newValue;
    claim(seedY, l, r);
  }
  // Equal indices mean an empty ring, which is why one slot more than the possible spans is
  // needed: a completely full ring would look empty.
  while (head != tail) {
    const SeedFillSegment s = ring[head];
    head = (head + 1) % ringCount;
    for (int32_t dy = -1; dy <= 1; dy += 2) {
      const int32_t y = (int32_t)s.y + dy;
      if (y < 0 || y >= h) continue;
      const int32_t *row = Row32(plane, y);
      // Only columns under the parent span are tested, which makes the fill 4-connected; a run
      // found there may still extend past both ends of the parent.
      int32_t x = s.left;
      while (x <= (int32_t)s.right) {
        if (!take(row[x])) { ++x; continue; }
        int32_t l = x, r = x;
        while (l > 0 && take(row[l - 1])) --l;
        while (r < w - 1 && take(row[r + 1])) ++r;
        claim(y, l, r);
        // Pixel r + 1 either failed take or lies outside the row, so the search resumes one
        // further on.
        x = r + 2;
      }
    }
  }
  if (touched) *touched = touch;
  return area;
}

}  // namespace

extern "C" {

void cs_lbp(MHandle hMem, const ImageRec *gray, ImageRec *code) {
  if (!gray || !code || gray->width < 4 || gray->height < 4) return;
  if (code->width < gray->width || code->height < gray->height) return;
  // The border of 4 equals the largest offset used below, so every neighbour read stays inside the
  // padded image. If padding fails, code is left as it was.
  ImageRec *pad = img_pad_reflect(hMem, gray, 4);
  if (!pad) return;
  // Neighbours right, lower right, below, lower left, left, upper left,
  // above, upper right; pair k is neighbour k against neighbour k + 4.
  static const int kDirX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static const int kDirY[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  static const int kAxis[3] = {1, 2, 4};
  // Diagonal steps are shorter than axis steps in the outer passes to keep the eight neighbours
  // roughly on a circle: 3 on both axes is a distance of about 4.2, against 4 straight.
  static const int kDiag[3] = {1, 2, 3};
  for (int pass = 0; pass < 3; ++pass) {
    int offX[8], offY[8];
    for (int n = 0; n < 8; ++n) {
      const int d = (kDirX[n] != 0 && kDirY[n] != 0) ? kDiag[pass] : kAxis[pass];
      offX[n] = kDirX[n] * d;
      offY[n] = kDirY[n] * d;
    }
    for (int32_t y = 0; y < gray->height; ++y) {
      uint8_t *out = code->rowPtrs[y];
      for (int32_t x = 0; x < gray->width; ++x) {
        int value = 0;
        for (int k = 0; k < 4; ++k) {
          const int a = pad->rowPtrs[y + 4 + offY[k]][x + 4 + offX[k]];
          const int b = pad->rowPtrs[y + 4 + offY[k + 4]][x + 4 + offX[k + 4]];
          value += LbpField(a, b) << (2 * k);
        }
        const int index = kLbpIndex.index[value];
        if (index < 0) {
          printf("Error NHR: %d\n", value);
          continue;
        }
        // The three passes are summed in one byte. Each adds at most 80, so a pixel that started
        // at 0 ends at 240 or less and cannot wrap.
        out[x] = (uint8_t)(out[x] + index);
      }
    }
  }
  release_img(hMem, &pad);
}

void lbpcode_collect(const ImageRec *labels, int32_t n, const ImageRec *code,
                     int32_t *hist) {
  if (!labels || !code || !hist || n < 1) return;
  if (code->width < labels->width || code->height < labels->height) return;
  for (int32_t y = 0; y < labels->height; ++y) {
    const int32_t *lab = Row32(labels, y);
    const uint8_t *c = code->rowPtrs[y];
    for (int32_t x = 0; x < labels->width; ++x) {
      // Pixels with a label outside 0..n-1 or a code beyond the bins are left out, so they neither
      // index outside hist nor weigh in the sums.
      if (lab[x] < 0 || lab[x] >= n || c[x] >= ZEP_LBP_BINS) continue;
      ++hist[(ptrdiff_t)lab[x] * ZEP_LBP_BINS + c[x]];
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t *bins = hist + (ptrdiff_t)i * ZEP_LBP_BINS;
    // Each histogram is scaled to a total of about 255, which makes labels of different size
    // comparable. Division truncates: counts 1 and 1 become 127 and 127. The 64-bit product
    // matters because a count above about 8.4 million times 255 exceeds 32 bits. A label without
    // counts is skipped, which also avoids dividing by zero.
    int64_t sum = 0;
    for (int b = 0; b < ZEP_LBP_BINS; ++b) sum += bins[b];
    if (sum <= 0) continue;
    for (int b = 0; b < ZEP_LBP_BINS; ++b)
      bins[b] = (int32_t)((int64_t)bins[b] * 255 / sum);
  }
}

void lbp_simmatrix(const ImageRec *labels, int32_t n, const int32_t *hist,
                   ImageRec *matrix, ImageRec *out) {
  if (!labels || !hist || !matrix || !out || n < 1) return;
  if (matrix->width < n || matrix->height < n) return;
  if (out->width < labels->width || out->height < labels->height) return;
  for (int32_t i = 0; i < n; ++i) memset(matrix->rowPtrs[i], 0, (size_t)n * 4);
  for (int32_t y = 0; y < out->height; ++y)
    memset(out->rowPtrs[y], 0, (size_t)out->width);
  auto valid = [n](int32_t v) { return v >= 0 && v < n; };
  // Records that two labels touch, in both triangles so that lookups work in either order. The 1
  // is a placeholder that the similarity replaces below.
  auto mark = [&](int32_t i, int32_t j) {
    if (!valid(i) || !valid(j)) return;
    Row32(matrix, i)[j] = 1;
    Row32(matrix, j)[i] = 1;
  };
  const int32_t w = labels->width, h = labels->height;
  for (int32_t y = 1; y < h; ++y) {
    const int32_t *cur = Row32(labels, y), *up = Row32(labels, y - 1);
    for (int32_t x = 1; x < w; ++x) {
      const int32_t a = cur[x], b = cur[x - 1], c = up[x];
      // The left neighbour takes precedence and the upper one is looked at only when the left one
      // has the same label. The drawing loop at the end makes the same choices, so each pair it
      // looks up was marked here if both labels are valid.
      if (a == b) {
        if (a != c) mark(a, c);
      } else {
        mark(a, b);
      }
    }
  }
  int32_t smallest = 0, largest = 0;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    // Walking the upper triangle only computes each pair once; the mirrored write lands at or
    // below the diagonal, where no placeholder is still to be read.
    for (int32_t j = i; j < n; ++j) {
      if (Row32(matrix, i)[j] == 0) continue;
      const int32_t *hi = hist + (ptrdiff_t)i * ZEP_LBP_BINS;
      const int32_t *hj = hist + (ptrdiff_t)j * ZEP_LBP_BINS;
      int32_t s = 0;
      // Histogram intersection: the sum of the smaller bin of each pair, larger for more alike
      // textures.
      for (int b = 0; b < ZEP_LBP_BINS; ++b) s += hi[b] < hj[b] ? hi[b] : hj[b];
      Row32(matrix, i)[j] = s;
      Row32(matrix, j)[i] = s;
      if (!any || s < smallest) smallest = s;
      if (!any || s > largest) largest = s;
      any = true;
    }
  }
  // Equal similarities everywhere leave no contrast: every entry becomes 0.
  const int64_t range = (int64_t)largest - smallest;
  for (int32_t i = 0; i < n; ++i) {
    int32_t *row = Row32(matrix, i);
    for (int32_t j = 0; j < n; ++j) {
      if (row[j] <= 0) continue;
      // Flips similarity into dissimilarity stretched over 0..255. With similarities from 100 to
      // 200, 200 becomes 0, 150 becomes 127 and 100 becomes 255, so the later cast to a byte loses
      // nothing.
      row[j] = range > 0 ? (int32_t)(((int64_t)largest - row[j]) * 255 / range) : 0;
    }
  }
  auto entry = [&](int32_t i, int32_t j) -> uint8_t {
    if (!valid(i) || !valid(j)) return 0;
    return (uint8_t)Row32(matrix, i)[j];
  };
  for (int32_t y = 1; y < h; ++y) {
    const int32_t *cur = Row32(labels, y), *up = Row32(labels, y - 1);
    uint8_t *o = out->rowPtrs[y], *ou = out->rowPtrs[y - 1];
    for (int32_t x = 1; x < w; ++x) {
      const int32_t a = cur[x], b = cur[x - 1], c = up[x];
      if (a == b) {
        if (a != c) {
          // Both pixels astride the border get the value, giving lines two pixels wide; where
          // borders meet, the later write in raster order stays.
          o[x] = ou[x] = entry(c, a);
        } else {
          o[x] = 0;
        }
      } else {
        o[x] = o[x - 1] = entry(b, a);
      }
    }
  }
}

// Counts the pixel pairs mirrored about column that differ. Pairs reach only as far as the nearer
// edge, so in a 5-wide mask column 1 compares just columns 0 and 2. Border columns have no pairs
// and give 0, the same result as full symmetry.
int32_t zepBinaryXAlignmentError(const ImageRec *mask, int32_t column) {
  if (!mask || column <= 0 || column >= mask->width - 1) return 0;
  int32_t count = 0;
  for (int32_t y = 0; y < mask->height; ++y) {
    const uint8_t *row = mask->rowPtrs[y];
    for (int32_t k = 1; column - k >= 0 && column + k < mask->width; ++k)
      if (row[column - k] != row[column + k]) ++count;
  }
  return count;
}

void zepXReflectPoster(MHandle, void *, ImageRec *mask, int32_t column) {
  if (!mask || column <= 0 || column >= mask->width - 1) return;
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t *row = mask->rowPtrs[y];
    // Each pixel belongs to one pair only, so writing 128 here cannot affect a later comparison.
    // Pixels without a partner inside the mask keep their value.
    for (int32_t k = 1; column - k >= 0 && column + k < mask->width; ++k)
      if (row[column - k] != row[column + k]) row[column - k] = row[column + k] = 128;
  }
}

int32_t zepXCenter(MHandle hMem, const ImageRec *mask) {
  if (!mask || mask->width < 1) return 0;
  const int32_t w = mask->width;
  int32_t lo = w, hi = -1;
  for (int32_t y = 0; y < mask->height; ++y) {
    const uint8_t *row = mask->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) {
      if (row[x] != 255) continue;
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
  }
  // The search starts midway between the outermost columns holding 255, or at the middle of the
  // mask when there are none; this start is also the result if the allocation below fails.
  int32_t c = hi < 0 ? w / 2 : (lo + hi) / 2;
  uint8_t *visited = static_cast<uint8_t *>(MMemAlloc(hMem, w));
  if (!visited) return c;
  memset(visited, 0, (size_t)w);
  visited[c] = 1;
  int32_t e = zepBinaryXAlignmentError(mask, c);
  for (;;) {
    const int32_t l = c - 1 > 0 ? c - 1 : 0;
    const int32_t r = c + 1 < w - 1 ? c + 1 : w - 1;
    const int32_t eL = zepBinaryXAlignmentError(mask, l);
    const int32_t eR = zepBinaryXAlignmentError(mask, r);
    int32_t next = c;
    // A step needs a side that beats both the current error and the other side. With e = 40,
    // errors 30 and 35 move left, while 30 and 30 stay put.
    if (e > eL && eL < eR) {
      next = l;
      e = eL;
    } else if (e > eR && eL > eR) {
      next = r;
      e = eR;
    }
    c = next;
    // Staying put lands on a column already visited, which is how the descent ends. As e falls
    // with every move, no earlier column is reached again.
    if (visited[c]) break;
    visited[c] = 1;
  }
  MMemFree(hMem, visited);
  return c;
}

int32_t zepMLine(uint8_t *pixels, int32_t pitch, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1, int32_t border) {
  if (!pixels) return 0;
  // Nothing is clipped: after the border shift, both end points must lie inside the buffer.
  // Identical end points draw nothing.
  x0 += border;
  y0 += border;
  x1 += border;
  y1 += border;
  const int32_t dx = x1 - x0, dy = y1 - y0;
  auto put = [&](int32_t x, int32_t y) { pixels[(ptrdiff_t)y * pitch + x] = 255; };
  if (dx == 0 && dy == 0) return 0;
  if (dx == 0) {
    const int32_t a = y0 < y1 ? y0 : y1, b = y0 < y1 ? y1 : y0;
    for (int32_t y = a; y <= b; ++y) put(x0, y);
    return 0;
  }
  if (dy == 0) {
    const int32_t a = x0 < x1 ? x0 : x1, b = x0 < x1 ? x1 : x0;
    for (int32_t x = a; x <= b; ++x) put(x, y0);
    return 0;
  }
  const int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (adx >= ady) {
    // Walks the longer axis pixel by pixel, so the line has no gaps, and tracks the other in
    // 1/1024 steps, 512 being the rounding half. For dx = 3, dy = 1 the step is 341 and the row
    // offsets are 0, 0, 1, 1.
    const int32_t step = dy * 1024 / adx, sx = dx < 0 ? -1 : 1;
    for (int32_t i = 0; i <= adx; ++i) put(x0 + i * sx, y0 + ((512 + i * step) >> 10));
  } else {
    const int32_t step = dx * 1024 / ady, sy = dy < 0 ? -1 : 1;
    for (int32_t i = 0; i <= ady; ++i) put(x0 + ((512 + i * step) >> 10), y0 + i * sy);
  }
  return 0;
}

MRESULT zepMserIntersection(MHandle hMem, ImageRec *mask, const ImageRec *gray,
                            const ZepMserSeed *seeds, int32_t seedCount) {
  if (!mask || !gray || !SameSize(mask, gray) || mask->width < 1 || mask->height < 1)
    return 2;
  if (mask->width > 65536 || mask->height > 65536) return 2;
  if (seedCount > 0 && !seeds) return 2;
  const int32_t w = mask->width, h = mask->height;
  const int32_t ringCount = zepSeedFillRingCount(w, h);
  if (ringCount < 1) return 4;
  SeedFillSegment *ring = static_cast<SeedFillSegment *>(
      MMemAlloc(hMem, (MLong)ringCount * (MLong)sizeof(SeedFillSegment)));
  ImageRec *copy = ring ? createimg(hMem, w, h, 32, 1) : nullptr;
  if (!copy) {
    if (ring) MMemFree(hMem, ring);
    return 4;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *g = gray->rowPtrs[y];
    int32_t *c = Row32(copy, y);
    for (int32_t x = 0; x < w; ++x) c[x] = g[x];
  }
  // A region must stay below a fifth of the image: at 100 x 100, 1999 pixels can be kept and 2000
  // are rejected.
  const float limit = 0.2f * (float)w * (float)h;
  int32_t marker = -1;
  for (int32_t i = 0; i < seedCount; ++i) {
    const ZepMserSeed &s = seeds[i];
    if (s.x < 0 || s.y < 0 || s.x >= w || s.y >= h) continue;
    if (Row32(copy, s.y)[s.x] < 0) continue;  // already in a kept region
    const int32_t level = s.level;
    bool touched = false;
    // The region grows over pixels at or above the seed's level. Kept regions hold negative
    // markers, which fail that test for levels from 0 up, so a new region stops at them.
    const int32_t area = FillSpans32(
        copy, s.x, s.y, marker, [level](int32_t v) { return v >= level; }, ring,
        ringCount, mask, &touched);
    if ((float)area < limit && touched) {
      // Moving to a fresh marker only after a kept region lets the undo below match this region
      // alone, even where it borders a kept one.
      --marker;
    } else {
      const int32_t m = marker;
      // Rejected pixels become 0 rather than their gray value, so later seeds with a level above 0
      // cannot grow into them; the order of the seeds therefore affects the result.
      FillSpans32(copy, s.x, s.y, 0, [m](int32_t v) { return v == m; }, ring,
                  ringCount, nullptr, nullptr);
    }
  }
  // The mask is written only after the last seed, so every touch test saw the caller's mask and
  // not regions added by earlier seeds.
  for (int32_t y = 0; y < h; ++y) {
    const int32_t *c = Row32(copy, y);
    uint8_t *m = mask->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x)
      if (c[x] < 0) m[x] = 255;
  }
  release_img(hMem, &copy);
  MMemFree(hMem, ring);
  return 0;
}

}  // extern "C"
