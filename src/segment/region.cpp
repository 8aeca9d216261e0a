// Seed fill and region labelling, polygon painting, seed search, circles
// and mask growing.
#include "segment/region.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kelm_context.h"

static_assert(sizeof(SeedFillSegment) == 12, "queue entries are six 16-bit fields");
static_assert(sizeof(ZepRegionStats) == 20, "region measures are five 32-bit fields");

namespace {

// Largest plane side whose coordinates fit the 16-bit queue fields.
constexpr int32_t kMaxFillSide = 65536;

// FIFO of spans over the caller's ring. One entry always stays free, so
// head == tail means empty and a full ring is refused instead of
// overwriting a span that has not been taken yet.
struct SpanQueue {
  SeedFillSegment *ring;
  int32_t count;
  int32_t head;
  int32_t tail;

  bool empty() const { return head == tail; }
  bool full() const {
    int32_t next = tail + 1;
    if (next == count) next = 0;
    return next == head;
  }
  void push(int32_t y, int32_t l, int32_t r, int32_t pl, int32_t pr, int32_t dir) {
    SeedFillSegment &s = ring[tail];
    s.y = (uint16_t)y;
    s.left = (uint16_t)l;
    s.right = (uint16_t)r;
    s.parentLeft = (uint16_t)pl;
    s.parentRight = (uint16_t)pr;
    s.dir = (int16_t)dir;
    if (++tail == count) tail = 0;
  }
  SeedFillSegment take() {
    SeedFillSegment s = ring[head];
    if (++head == count) head = 0;
    return s;
  }
};

// Scans columns [from, to] of row `row` (already clipped to the plane) for
// pixels still holding v; each one starts a new span that is written with
// nv, extended both ways and queued with the span (l, r) of row y as its
// parent. `back` is the row step from `row` back to y.
// Returns false when a span found no room in the queue.
bool scanRow(uint8_t *pixels, int32_t width, int32_t pitch, int32_t row,
             int32_t from, int32_t to, uint8_t v, uint8_t nv, int32_t l,
             int32_t r, int32_t back, SpanQueue &q) {
  uint8_t *line = pixels + (ptrdiff_t)row * pitch;
  bool ok = true;
  int32_t i = from;
  while (i <= to) {
    if (line[i] != v) {
      ++i;
      continue;
    }
    if (q.full()) {
      // Leave this span unfilled rather than lose a queued one.
      ok = false;
      ++i;
      continue;
    }
    line[i] = nv;
    int32_t j = i - 1;
    while (j >= 0 && line[j] == v) line[j--] = nv;
    int32_t k = i + 1;
    while (k < width && line[k] == v) line[k++] = nv;
    q.push(row, j + 1, k - 1, l, r, back);
    i = k + 1;
  }
  return ok;
}

}  // namespace

extern "C" {

int32_t zepSeedFillRingCount(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  const int64_t entries = (int64_t)width * height + 1;
  if (entries * (int64_t)sizeof(SeedFillSegment) > INT32_MAX) return 0;
  return (int32_t)entries;
}

int32_t zepSeedFill(uint8_t *pixels, int32_t width, int32_t height,
                    int32_t pitch, int32_t seedX, int32_t seedY,
                    uint8_t newValue, ZepRegionStats *stats,
                    SeedFillSegment *segments, int32_t segmentCount) {
  if (!pixels || seedX < 0 || seedY < 0 || seedX >= width || seedY >= height)
    return ZEP_SEEDFILL_REFUSED;
  if (width > kMaxFillSide || height > kMaxFillSide) return ZEP_SEEDFILL_REFUSED;
  uint8_t *seedRow = pixels + (ptrdiff_t)seedY * pitch;
  const uint8_t v = seedRow[seedX];
  if (v == newValue) return ZEP_SEEDFILL_REFUSED;
  // The seed span needs one entry and the ring one spare.
  if (!segments || segmentCount < 2) return ZEP_SEEDFILL_REFUSED;

  seedRow[seedX] = newValue;
  int32_t R = seedX;
  while (R + 1 < width && seedRow[R + 1] == v) seedRow[++R] = newValue;
  int32_t L = seedX;
  while (L > 0 && seedRow[L - 1] == v) seedRow[--L] = newValue;

  SpanQueue q{segments, segmentCount, 0, 0};
  // Empty parent span (R + 1, R): both neighbouring rows are scanned in full.
  q.push(seedY, L, R, R + 1, R, 1);

  ZepRegionStats st{0, L, seedY, R, seedY};
  bool roomy = true;
  while (!q.empty()) {
    const SeedFillSegment s = q.take();
    const int32_t y = s.y, l = s.left, r = s.right;
    const int32_t pl = s.parentLeft, pr = s.parentRight, dir = s.dir;
    st.area += r - l + 1;
    if (l < st.left) st.left = l;
    if (r > st.right) st.right = r;
    if (y < st.top) st.top = y;
    if (y > st.bottom) st.bottom = y;

    // Away from the parent: the whole span.
    const int32_t away = y - dir;
    if (away >= 0 && away < height)
      roomy &= scanRow(pixels, width, pitch, away, l, r, v, newValue, l, r, dir, q);
    // Towards the parent: only what the parent span did not cover.
    const int32_t toward = y + dir;
    if (toward >= 0 && toward < height) {
      roomy &= scanRow(pixels, width, pitch, toward, l, std::min(pl - 1, r), v,
                       newValue, l, r, -dir, q);
      roomy &= scanRow(pixels, width, pitch, toward, std::max(pr + 1, l), r, v,
                       newValue, l, r, -dir, q);
    }
  }
  if (stats) *stats = st;
  return roomy ? ZEP_SEEDFILL_OK : ZEP_SEEDFILL_RING_FULL;
}

void zepSorvantiPolyBBox(const ZepPoint *points, int32_t count, int32_t *box) {
  int32_t minX = points[0].x, maxX = points[0].x;
  int32_t minY = points[0].y, maxY = points[0].y;
  for (int32_t i = 1; i < count; ++i) {
    minX = std::min(minX, points[i].x);
    maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y);
    maxY = std::max(maxY, points[i].y);
  }
  box[0] = minX;
  box[1] = minY;
  box[2] = maxX;
  box[3] = maxY;
}

int32_t zepSorvantiPolyFill(uint8_t *pixels, int32_t pitch, const int32_t *box,
                            const ZepPoint *points, int32_t count,
                            int32_t *crossings, uint8_t fillValue,
                            uint8_t below) {
  const int32_t bl = box[0], bt = box[1], br = box[2], bb = box[3];
  // Every row, the top one included, takes only the crossings of edges with
  // exactly one end above it; a closed polygon always gives an even number.
  for (int32_t y = bt; y < bb; ++y) {
    int32_t n = 0;
    for (int32_t i = 0, j = count - 1; i < count; j = i++) {
      const int32_t xi = points[i].x, yi = points[i].y;
      const int32_t xj = points[j].x, yj = points[j].y;
      if ((yi < y && yj >= y) || (yj < y && yi >= y)) {
        // Product first, then a division truncating toward zero.
        const int64_t num = (int64_t)(xj - xi) * (y - yi);
        crossings[n++] = xi + (int32_t)(num / (yj - yi));
      }
    }
    std::sort(crossings, crossings + n);
    uint8_t *line = pixels + (ptrdiff_t)y * pitch;
    for (int32_t c = 0; c + 1 < n && crossings[c] < br; c += 2) {
      int32_t a = crossings[c], b = crossings[c + 1];
      if (b <= bl) continue;
      if (a < bl) a = bl;
      if (b > br) b = br;
      for (int32_t x = a; x < b; ++x)
        if (line[x] < below) line[x] = fillValue;
    }
  }
  return 0;
}

int32_t zepFindSeed(const uint8_t *pixels, int32_t width, int32_t height,
                    int32_t pitch, int32_t *point, uint8_t value) {
  if (width < 1) return 1;
  const int32_t cx = width / 2, cy = height / 2;
  const int32_t n = (height - 3) >> 1;
  for (int32_t r = 0; r < n; ++r) {
    const uint8_t *upper = pixels + (ptrdiff_t)(cy - r) * pitch;
    const uint8_t *centre = pixels + (ptrdiff_t)cy * pitch;
    for (int32_t k = 0; k <= r; ++k) {
      const int32_t x = cx - r + k;
      // On planes narrower than they are tall the search would reach left
      // of column 0, into the previous row or before the plane.
      if (x < 0) continue;
      if (upper[x] == value) {
        point[0] = x;
        point[1] = cy - r;
        return 0;
      }
      if (centre[x] == value) {
        point[0] = x;
        point[1] = cy;
        return 0;
      }
    }
  }
  return 1;
}

int32_t zepCircle(uint8_t *pixels, int32_t width, int32_t height,
                  int32_t pitch, int32_t pixelSize, int32_t centreX,
                  int32_t centreY, int32_t radius, const uint8_t *colour,
                  int32_t thickness) {
  if (radius < 0 || thickness > 255) return 2;
  if (pixelSize < 1) return 2;
  const int32_t cx = centreX, cy = centreY;
  const bool filled = thickness < 0;
  const bool inside = cx >= radius && cx < width - radius && cy >= radius &&
                      cy < height - radius;
  auto put = [&](int32_t x, int32_t y) {
    memcpy(pixels + (ptrdiff_t)y * pitch + (ptrdiff_t)x * pixelSize, colour, (size_t)pixelSize);
  };
  auto point = [&](int32_t x, int32_t y) {
    if (inside || (x >= 0 && x < width && y >= 0 && y < height)) put(x, y);
  };
  auto span = [&](int32_t x0, int32_t x1, int32_t y) {
    if (!inside) {
      if (y < 0 || y >= height) return;
      x0 = std::max(x0, 0);
      x1 = std::min(x1, width - 1);
    }
    for (int32_t x = x0; x <= x1; ++x) put(x, y);
  };

  int32_t dx = radius, dy = 0, err = 0, plus = 1, minus = 2 * radius - 1;
  while (dx >= dy) {
    if (inside || (cx - dx < width && cx + dx >= 0 && cy - dx < height && cy + dx >= 0)) {
      if (filled) {
        span(cx - dx, cx + dx, cy - dy);
        span(cx - dx, cx + dx, cy + dy);
        span(cx - dy, cx + dy, cy - dx);
        span(cx - dy, cx + dy, cy + dx);
      } else {
        point(cx + dx, cy + dy);
        point(cx - dx, cy + dy);
        point(cx + dx, cy - dy);
        point(cx - dx, cy - dy);
        point(cx + dy, cy + dx);
        point(cx - dy, cy + dx);
        point(cx + dy, cy - dx);
        point(cx - dy, cy - dx);
      }
    }
    dy += 1;
    err += plus;
    plus += 2;
    if (err > 0) {
      err -= minus;
      dx -= 1;
      minus -= 2;
    }
  }
  return 0;
}

void zepGrowMask(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                 int32_t seedX, int32_t seedY, struct ZepParam *psfParam) {
  if (!pixels || seedX < 0 || seedY < 0 || seedX >= width || seedY >= height) return;
  constexpr uint8_t kMark = 200;
  constexpr uint8_t kWasMark = 1;  // held 200 before the call: ends as 0
  constexpr uint8_t kOther = 2;    // any other non-zero byte: ends as 255

  // Recode first so that only this call's marks hold 200: the rescan below
  // grows from marked pixels and must not start from old ones.
  const int64_t bytes = (int64_t)pitch * height;
  for (int64_t i = 0; i < bytes; ++i) {
    uint8_t &b = pixels[i];
    if (b == kMark) b = kWasMark;
    else if (b != 0) b = kOther;
  }

  // Stack of (x, y) pairs after the first pitch x height bytes of the
  // scratch block, 8-byte aligned, as far as the block reaches.
  int32_t *stack = nullptr;
  int64_t capacity = 0;
  if (psfParam && psfParam->pu8RotBuf) {
    const int64_t scratch = 2 * (int64_t)psfParam->lGrayPitch * psfParam->lScaleHeight;
    const int64_t offset = (bytes + 7) & ~(int64_t)7;
    if (scratch - offset >= 8) {
      capacity = (scratch - offset) / 8;
      stack = reinterpret_cast<int32_t *>(psfParam->pu8RotBuf + offset);
    }
  }
  int64_t top = 0;  // entries on the stack
  bool pending = false;  // marked pixels whose neighbours were not looked at
  auto at = [&](int32_t x, int32_t y) -> uint8_t & {
    return pixels[(ptrdiff_t)y * pitch + x];
  };
  auto push = [&](int32_t x, int32_t y) {
    at(x, y) = kMark;
    if (top < capacity) {
      stack[2 * top] = x;
      stack[2 * top + 1] = y;
      ++top;
    } else {
      pending = true;
    }
  };
  auto drain = [&]() {
    while (top > 0) {
      const int32_t x = stack[2 * (top - 1)], y = stack[2 * (top - 1) + 1];
      if (x > 0 && at(x - 1, y) == 0) {
        at(x - 1, y) = kMark;
        stack[2 * (top - 1)] = x - 1;  // the left neighbour takes the top entry
      } else {
        --top;
      }
      if (y > 0 && at(x, y - 1) == 0) push(x, y - 1);
      if (x + 1 < width && at(x + 1, y) == 0) push(x + 1, y);
      if (y + 1 < height && at(x, y + 1) == 0) push(x, y + 1);
    }
  };

  push(seedX, seedY);
  drain();
  // The stack ran out of room somewhere: grow from the marked pixels by
  // rescanning until a pass leaves no marked pixel unexamined.
  while (pending) {
    pending = false;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        if (at(x, y) != 0) continue;
        if ((x > 0 && at(x - 1, y) == kMark) || (x + 1 < width && at(x + 1, y) == kMark) ||
            (y > 0 && at(x, y - 1) == kMark) || (y + 1 < height && at(x, y + 1) == kMark)) {
          push(x, y);
          drain();
        }
      }
    }
  }

  for (int64_t i = 0; i < bytes; ++i) {
    uint8_t &b = pixels[i];
    b = (b == kMark || b == kWasMark) ? 0 : 255;
  }
}

}  // extern "C"
