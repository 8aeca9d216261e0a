// Face masks and colour seeds: seed sampling and filtering, region growth
// by colour similarity, whole-image seed scoring with connected-region
// cleaning.
#include "segment/facemask.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "image/stats.h"
#include "vantrel.h"

namespace {

// Packed 4:2:2 pixel access: Y of pixel x, U and V of its pair. The block
// of the compact record is used whatever view the record carries.
struct Yuyv {
  // Borrowed pixels: the view neither copies nor frees them, so the image must outlive it.
  const uint8_t *base;
  int32_t pitch;
  int32_t width;
  int32_t height;

  explicit Yuyv(const ZepImg &img)
      : base(img.block ? img.block : img.plane[0]), pitch(img.pitch[0]),
        width(img.width), height(img.height) {}
  const uint8_t *row(int32_t y) const { return base + (ptrdiff_t)y * pitch; }
  // Pixel 5 has its Y at byte 10 and shares pair 2 with pixel 4, so U is byte 9 and V byte 11.
  // Coordinates are not checked; callers keep them inside the image.
  void at(int32_t x, int32_t y, int32_t &Y, int32_t &U, int32_t &V) const {
    const uint8_t *r = row(y);
    Y = r[2 * x];
    U = r[4 * (x / 2) + 1];
    V = r[4 * (x / 2) + 3];
  }
};

// Y sits in bits 16 to 23, U in 8 to 15 and V in 0 to 7. Each value must already lie in 0 to 255,
// or it would spill into its neighbour.
uint32_t pack(int32_t y, int32_t u, int32_t v) {
  return (uint32_t)y << 16 | (uint32_t)u << 8 | (uint32_t)v;
}
int32_t chY(uint32_t c) { return (int32_t)(c >> 16 & 0xFF); }
int32_t chU(uint32_t c) { return (int32_t)(c >> 8 & 0xFF); }
int32_t chV(uint32_t c) { return (int32_t)(c & 0xFF); }

// The last condition cuts a corner off the U and V box: U 135 with V 130 fails although each is in
// its own range.
bool skin(int32_t y, int32_t u, int32_t v) {
  return u >= 75 && u <= 140 && v >= 129 && v <= 189 && y >= 32 && u <= v;
}

// Similarity of a pixel to a seed colour (both orders of the terms give
// the same integer).
int32_t similarity(int32_t y, int32_t u, int32_t v, uint32_t seed) {
  // An exact match scores 255, and V differences weigh most. Differences of 16 in Y, 4 in U and 3
  // in V give 255 - 36 - 8 - 32 = 179, while 8 in V alone already gives -1. The result can be far
  // below zero, so test it before narrowing it to a byte.
  const int32_t dy = y - chY(seed), du = u - chU(seed), dv = v - chV(seed);
  return 255 - 4 * dv * dv - ((dy * dy) >> 5) - 2 * du * du;
}

// Mode 3 cleaning over the whole mask: regions of values >= 121, labelled in
// one raster pass with merging; S counts pixels above 219 (the opening pixel
// counts as one) and T the pixels that joined a region.
void cleanRegions(ZepMask *mask, uint8_t *work) {
  const int32_t w = mask->width, h = mask->height;
  // q scales the limits with the mask: 320 x 240 gives 75. Below 1024 pixels it is 0, and then no
  // region is removed.
  const int64_t q = ((int64_t)w * h) / 1024;
  // Layout of the work buffer (8 bytes per pixel, see the caller): 16-bit
  // labels per pixel, then per region its parent (16-bit) and S, T (32-bit).
  const int32_t maxRegions =
      (int32_t)std::min<int64_t>(65535, (int64_t)w * h / 2 + 2);
  uint16_t *labels = reinterpret_cast<uint16_t *>(work);
  uint16_t *parent = labels + (size_t)w * h;
  // Rounded up to 4 bytes for the 32-bit counters. Labels, parents and both counter tables take at
  // most 7 * w * h + 33 bytes, which fits the 8 * w * h + 64 of workBytes.
  int32_t *S = reinterpret_cast<int32_t *>(
      work + (((size_t)w * h + (size_t)maxRegions + 1) * 2 + 3) / 4 * 4);
  int32_t *T = S + maxRegions + 1;
  // A parent is never larger than its label, so the climb ends at the region's smallest label.
  // Label 0 means no region and must not be passed.
  auto root = [&](int32_t l) {
    while (parent[l] != l) l = parent[l];
    return l;
  };
  int32_t next = 1;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = mask->data + (ptrdiff_t)y * mask->pitch;
    uint16_t *lrow = labels + (size_t)y * w;
    for (int32_t x = 0; x < w; ++x) {
      if (row[x] < 121) {
        row[x] = 0;
        lrow[x] = 0;
        continue;
      }
      // Only the left and upper neighbours count, so pixels that touch diagonally alone belong to
      // separate regions.
      const int32_t a = x > 0 ? lrow[x - 1] : 0;
      const int32_t b = y > 0 ? lrow[x - (ptrdiff_t)w] : 0;
      int32_t l;
      if (!a && !b) {
        if (next > maxRegions) {  // table full: the pixel is dropped
          row[x] = 0;
          lrow[x] = 0;
          continue;
        }
        l = next++;
        parent[l] = (uint16_t)l;
        // Starting at 1 keeps S above zero, which the division in the final test relies on.
        S[l] = 1;
        T[l] = 0;
        lrow[x] = (uint16_t)l;
        continue;
      }
      int32_t ra = a ? root(a) : 0, rb = b ? root(b) : 0;
      // This pixel joins two regions. The smaller label survives and takes over both counts; the
      // other's counts go stale, which is harmless because every later access goes through root.
      if (ra && rb && ra != rb) {
        const int32_t keep = std::min(ra, rb), gone = std::max(ra, rb);
        parent[gone] = (uint16_t)keep;
        S[keep] += S[gone];
        T[keep] += T[gone];
        ra = keep;
      }
      l = ra ? ra : rb;
      T[l] += 1;
      if (row[x] > 219) S[l] += 1;
      lrow[x] = (uint16_t)l;
    }
  }
  // Resolve merged labels before judging regions.
  for (int32_t l = 1; l < next; ++l) parent[l] = (uint16_t)root(l);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = mask->data + (ptrdiff_t)y * mask->pitch;
    const uint16_t *lrow = labels + (size_t)y * w;
    for (int32_t x = 0; x < w; ++x) {
      if (!lrow[x]) continue;
      const int32_t r = parent[lrow[x]];
      // On a 320 x 240 mask q is 75. A region with S = 200 and T = 599 is removed, since 599 <
      // 2400 and 599 / 200 = 2; with S = 400 the integer quotient is 1 and it stays. From T = 2400
      // on only the test on S applies.
      if (S[r] < q || (T[r] < 32 * q && T[r] / S[r] > 1)) row[x] = 0;
    }
  }
}

// Bytes of the work buffer for a mask of width x height.
int64_t workBytes(int32_t w, int32_t h) { return (int64_t)w * h * 8 + 64; }

}  // namespace

extern "C" {

int32_t zepIsSkinColour(uint32_t c) { return skin(chY(c), chU(c), chV(c)) ? 1 : 0; }

// Samples a grid of about 16 steps per side inside the ellipse that fits the inset rectangle, and
// keeps the skin-coloured means. A rectangle too small for its inset returns 0 with an empty set,
// so callers must check count as well as the result; a grid without skin gives
// ZEP_FACEMASK_ERR_NOSEED.
int32_t zepGenerateSeeds(const ZepImg *image, const MRECT *rect, ZepSeedSet *seeds,
                         int32_t inset) {
  seeds->count = 0;
  const Yuyv img(*image);
  const int32_t dx = (rect->right - rect->left + 15) / 16;
  const int32_t dy = (rect->bottom - rect->top + 15) / 16;
  // A rectangle 160 wide has dx = 10; inset 2 cuts 20 pixels from each side and leaves a
  // half-width of 60.
  const int32_t L = rect->left + inset * dx, R = rect->right - inset * dx;
  const int32_t T = rect->top + inset * dy, B = rect->bottom - inset * dy;
  const int32_t cx = (L + R) / 2, cy = (T + B) / 2;
  const int32_t a = R - cx, b = B - cy;
  if (a <= 0 || b <= 0 || dx <= 0 || dy <= 0) return 0;
  const int32_t yEnd = std::min(B, img.height - 1);
  if (T > yEnd) return ZEP_FACEMASK_ERR_NOSEED;
  // The weighted squares reach 2^31 and beyond: 64-bit throughout.
  const int64_t one = (int64_t)1 << 30;
  // The ellipse test in fixed point, with 2^30 standing for 1. Truncation makes the factors
  // slightly small, so border points count as inside: for a = 60, ka is 298261 and 3600 * ka is
  // just below 2^30.
  const int64_t ka = one / ((int64_t)a * a), kb = one / ((int64_t)b * b);
  for (int32_t y = T; y <= yEnd; y += dy) {
    if (y <= 1 || y >= img.height - 1) continue;
    for (int32_t x = L; x < R; x += dx) {
      // The 4 x 4 block runs from x - 2 to x + 1, so x must lie between 2 and width - 2; the rows
      // are limited in the same way.
      if (x <= 1 || x >= img.width - 1) continue;
      const int64_t ex = x - cx, ey = y - cy;
      if (ex * ex * ka + ey * ey * kb > one) continue;
      int32_t sy = 0, su = 0, sv = 0;
      for (int32_t j = y - 2; j <= y + 1; ++j)
        for (int32_t i = x - 2; i <= x + 1; ++i) {
          int32_t Y, U, V;
          img.at(i, j, Y, U, V);
          sy += Y;
          su += U;
          sv += V;
        }
      const int32_t my = (sy + 8) >> 4, mu = (su + 8) >> 4, mv = (sv + 8) >> 4;
      if (!skin(my, mu, mv) || seeds->count >= ZEP_MAX_SEEDS) continue;
      seeds->points[seeds->count].x = x;
      seeds->points[seeds->count].y = y;
      seeds->colours[seeds->count] = pack(my, mu, mv);
      ++seeds->count;
    }
  }
  return seeds->count ? 0 : ZEP_FACEMASK_ERR_NOSEED;
}

// Combines the median luma with the fullest U and V bins, each bin 4 values wide and represented
// by value 2 of its range: U 108 to 111 all give 110. U and V are therefore at least 2, which lets
// 0 stand for failure.
uint32_t zepMidColor(MHandle hMem, const uint32_t *colours, int32_t count) {
  if (count < 1) return 0;
  const int32_t n = std::min(count, (int32_t)ZEP_MAX_SEEDS);
  // 256 luma bytes, then two 64-bin histograms of 16-bit counts.
  uint8_t *buf = static_cast<uint8_t *>(MMemAlloc(hMem, 512));
  if (!buf) return 0;
  uint16_t *hu = reinterpret_cast<uint16_t *>(buf + 256);
  uint16_t *hv = hu + 64;
  memset(hu, 0, 256);
  for (int32_t i = 0; i < n; ++i) {
    buf[i] = (uint8_t)chY(colours[i]);
    ++hu[chU(colours[i]) / 4];
    ++hv[chV(colours[i]) / 4];
  }
  const int32_t my = zepFindMidian(buf, n, ZEP_STAT_U8);
  const int32_t u = zepFindMaxIndex(hu, 64, ZEP_STAT_U16);
  const int32_t v = zepFindMaxIndex(hv, 64, ZEP_STAT_U16);
  MMemFree(hMem, buf);
  return pack(my, 4 * u + 2, 4 * v + 2);
}

// Ranks the seeds by distance to the reference, with the weights of similarity, and drops the far
// ones. The set is reordered with the nearest first, so index 0 is the best seed afterwards. When
// memory runs out the set is unchanged.
int32_t zepFilterSeeds(MHandle hMem, uint32_t reference, ZepSeedSet *seeds, int32_t step) {
  const int32_t n = seeds->count;
  if (n < 1) return 0;
  int32_t *dist = static_cast<int32_t *>(MMemAlloc(hMem, n * (MLong)sizeof(int32_t)));
  if (!dist) return ZEP_FACEMASK_ERR_NOMEM;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = seeds->colours[i];
    const int32_t dy = chY(c) - chY(reference), du = chU(c) - chU(reference),
                  dv = chV(c) - chV(reference);
    dist[i] = ((dy * dy) >> 5) + 2 * du * du + 4 * dv * dv;
  }
  // Selection sort: the first smallest remaining distance moves forward.
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t m = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (dist[j] < dist[m]) m = j;
    if (m != i) {
      std::swap(dist[i], dist[m]);
      std::swap(seeds->points[i], seeds->points[m]);
      std::swap(seeds->colours[i], seeds->colours[m]);
    }
  }
  // The farthest fifth goes, rounded against the seeds: 10 leave 8, but a single seed leaves none,
  // so callers must be ready for an empty set.
  int32_t kept = n * 8 / 10;
  if (step > 0) {
    int32_t k = 0;
    // Thins out seeds of nearly equal distance: the k-th survivor must be at least step * k away.
    // With step 6, distances 0, 3, 7, 13, 14, 30 keep 0, 7, 13, 30. Since k never passes i,
    // compacting in place overwrites no unread entry.
    for (int32_t i = 0; i < kept; ++i) {
      if (dist[i] < step * k) continue;
      dist[k] = dist[i];
      seeds->points[k] = seeds->points[i];
      seeds->colours[k] = seeds->colours[i];
      ++k;
    }
    kept = k;
  }
  while (kept > 0 && dist[kept - 1] > 500) --kept;
  seeds->count = kept;
  MMemFree(hMem, dist);
  return 0;
}

// Flood fill with an explicit stack, comparing pixels with the fixed seed colour so that the
// accepted colour cannot drift. Bit 0 of a mask byte marks a pixel visited in this growth, so run
// zepClearMaskFlag before growing the next seed. The mask may already hold scores of earlier
// seeds.
int32_t zepGrowSeedsRegion(const ZepImg *image, const ZepSeedSet *seeds, int32_t index,
                           ZepMask *mask, int32_t step, void *stack, int32_t stackBytes) {
  if (index < 0 || index >= seeds->count || step < 1 || !stack) return 0;
  const Yuyv img(*image);
  const uint32_t seed = seeds->colours[index];
  const int32_t w = mask->width, h = mask->height;
  int16_t *st = static_cast<int16_t *>(stack);
  // An entry is two 16-bit coordinates, 4 bytes. Once the stack is full further neighbours are
  // dropped, so a small stack can cut the region short.
  const int32_t capacity = stackBytes / 4 - 4;
  const int32_t sx = seeds->points[index].x / step, sy = seeds->points[index].y / step;
  if (capacity < 1 || sx < 0 || sy < 0 || sx >= w || sy >= h) return 0;
  int32_t n = 0;
  st[0] = (int16_t)sx;
  st[1] = (int16_t)sy;
  n = 1;
  while (n > 0) {
    --n;
    const int32_t x = (uint16_t)st[2 * n], y = (uint16_t)st[2 * n + 1];
    uint8_t *px = mask->data + (ptrdiff_t)y * mask->pitch + x;
    const uint8_t p = *px;
    // Pixels are marked when popped, not when pushed, so one pixel can be on the stack several
    // times; later copies end here.
    if (p & 1) continue;
    *px = (uint8_t)(p | 1);
    // A pixel already at 220 or more is settled: it keeps its value and growth does not pass
    // through it.
    if (p >= 220) continue;
    const int32_t ix = step * x, iy = step * y;
    if (ix >= img.width || iy >= img.height) continue;
    int32_t Y, U, V;
    img.at(ix, iy, Y, U, V);
    const int32_t score = similarity(Y, U, V, seed);
    // Only a better score replaces an old one: 180 over a stored 150 is written as 181, with the
    // visited bit.
    if (score <= 63 || score <= p) continue;
    *px = (uint8_t)(score | 1);
    mask->left = std::min(mask->left, x);
    mask->right = std::max(mask->right, x);
    mask->top = std::min(mask->top, y);
    mask->bottom = std::max(mask->bottom, y);
    auto push = [&](int32_t nx, int32_t ny) {
      if (n >= capacity) return;
      if (mask->data[(ptrdiff_t)ny * mask->pitch + nx] & 1) return;
      st[2 * n] = (int16_t)nx;
      st[2 * n + 1] = (int16_t)ny;
      ++n;
    };
    if (y + 1 < h) push(x, y + 1);
    if (x > 0) push(x - 1, y);
    if (x + 1 < w) push(x + 1, y);
    if (y > 0) push(x, y - 1);
  }
  return 0;
}

void zepClearMaskFlag(ZepMask *mask) {
  // Growth also marks rejected pixels just outside the bounds, hence the margin of 4. Clearing bit
  // 0 turns a stored 181 into 180.
  const int32_t l = std::max(mask->left - 4, 0), t = std::max(mask->top - 4, 0);
  const int32_t r = std::min(mask->right + 4, mask->width);
  const int32_t b = std::min(mask->bottom + 4, mask->height);
  for (int32_t y = t; y < b; ++y) {
    uint8_t *row = mask->data + (ptrdiff_t)y * mask->pitch;
    for (int32_t x = l; x < r; ++x) row[x] &= 0xFE;
  }
}

// Moves one region per call: finds the next unmarked pixel, copies everything connected to it into
// out and marks it in source through bit 0. Calling it with the same cursor until it returns 0
// lists the regions. The marks must be clear before the first call, as marked pixels count as
// taken. Bad arguments and lack of memory return 0 too.
int32_t zepCatchEachConnectedMask(MHandle hMem, ZepMask *source, ZepMask *out,
                                  ZepPoint *cursor) {
  if (!source || !out || !cursor || !source->data || !out->data) return 0;
  const int32_t w = source->width, h = source->height;
  if (out->width != w || out->height != h || w < 1 || h < 1 || w > 32767 || h > 32767) return 0;
  const int64_t entries = (int64_t)(w + 8) * (h + 8);
  if (entries * 4 > INT32_MAX) return 0;
  int16_t *st = static_cast<int16_t *>(MMemAlloc(hMem, (MLong)(entries * 4)));
  if (!st) return 0;
  const int32_t sl = std::max(source->left, 0), st0 = std::max(source->top, 0);
  const int32_t sr = std::min(source->right, w), sb = std::min(source->bottom, h);
  int32_t fx = -1, fy = -1;
  // The search restarts at the left end of the cursor's row; pixels already handed out are marked
  // and passed over.
  for (int32_t y = std::max(cursor->y, st0); y < sb && fx < 0; ++y) {
    const uint8_t *row = source->data + (ptrdiff_t)y * source->pitch;
    for (int32_t x = sl; x < sr; ++x)
      if (row[x] && !(row[x] & 1)) {
        fx = x;
        fy = y;
        break;
      }
  }
  if (fx < 0) {
    MMemFree(hMem, st);
    return 0;
  }
  for (int32_t y = 0; y < h; ++y) memset(out->data + (ptrdiff_t)y * out->pitch, 0, (size_t)w);
  out->left = out->right = fx;
  out->top = out->bottom = fy;
  const int32_t gl = std::max(source->left - 4, 0), gt = std::max(source->top - 4, 0);
  const int32_t gr = std::min(source->right + 4, w), gb = std::min(source->bottom + 4, h);
  const int32_t capacity = (int32_t)entries - 4;
  int32_t n = 0;
  st[0] = (int16_t)fx;
  st[1] = (int16_t)fy;
  n = 1;
  while (n > 0) {
    --n;
    const int32_t x = st[2 * n], y = st[2 * n + 1];
    uint8_t *sp = source->data + (ptrdiff_t)y * source->pitch + x;
    // Must be tested again here, since a pixel can be pushed by several neighbours before it is
    // taken.
    if (!*sp || (*sp & 1)) continue;
    // Copied before the mark is set, so out receives the value without bit 0.
    out->data[(ptrdiff_t)y * out->pitch + x] = *sp;
    *sp |= 1;
    out->left = std::min(out->left, x);
    out->right = std::max(out->right, x);
    out->top = std::min(out->top, y);
    out->bottom = std::max(out->bottom, y);
    auto push = [&](int32_t nx, int32_t ny) {
      if (n >= capacity) return;
      const uint8_t v = source->data[(ptrdiff_t)ny * source->pitch + nx];
      if (!v || (v & 1)) return;
      st[2 * n] = (int16_t)nx;
      st[2 * n + 1] = (int16_t)ny;
      ++n;
    };
    if (y + 1 < gb) push(x, y + 1);
    if (x > gl) push(x - 1, y);
    if (x + 1 < gr) push(x + 1, y);
    if (y > gt) push(x, y - 1);
  }
  // The bounds were inclusive during the fill; right and bottom become exclusive here, then all
  // four are cut to the source's bounds.
  out->right += 1;
  out->bottom += 1;
  out->left = std::max(out->left, source->left);
  out->top = std::max(out->top, source->top);
  out->right = std::min(out->right, source->right);
  out->bottom = std::min(out->bottom, source->bottom);
  cursor->x = fx;
  cursor->y = fy;
  MMemFree(hMem, st);
  return 1;
}

// Mode 1 grows regions from the seeds of each face; mode 3 scores all mask pixels against the seed
// colours and cleans the result once at the end. Any other mode returns 0 with the mask untouched.
// An error inside a rectangle stops the loop, and the mask keeps what was written before.
int32_t zepFaceMaskFromFaceRect(MHandle hMem, const ZepImg *image, const MRECT *rects,
                                int32_t count, const FaceMaskParams *params, ZepMask *mask) {
  if (!params) return ZEP_FACEMASK_ERR_SCALE;
  const int32_t mode = params->mode;
  if (mode != 1 && mode != 3) return 0;
  if (!image || !mask || !mask->data || (count > 0 && !rects) || mask->width < 0 ||
      mask->height < 0 || mask->pitch < mask->width)
    return ZEP_FACEMASK_ERR_SCALE;
  if (image->format != ZEPIMG_YUYV) return ZEPIMG_ERR_FORMAT;
  // Rows must hold whole pixel pairs (an odd last pixel shares a full pair).
  if (!(image->block || image->plane[0]) || image->width < 0 || image->height < 0 ||
      (int64_t)image->pitch[0] < 4 * (((int64_t)image->width + 1) / 2))
    return ZEPIMG_ERR_SIZE;
  // The record is copied and its pixels read from the compact block.
  ZepImg img = *image;
  const int32_t mw = mask->width, mh = mask->height;
  const int64_t wb = workBytes(mw, mh);
  if (wb > INT32_MAX) return ZEP_FACEMASK_ERR_NOMEM;
  uint8_t *work = nullptr;
  // One buffer serves as the growth stack in mode 1 and as the label tables in mode 3. For an
  // empty mask it stays null, and both users are then skipped.
  if (mw * mh > 0) {
    work = static_cast<uint8_t *>(zepJMemAlloc_Aligned(hMem, (int32_t)wb, 16));
    if (!work) return ZEP_FACEMASK_ERR_NOMEM;
  }
  ZepSeedSet seeds;
  seeds.count = 0;
  seeds.points = static_cast<ZepPoint *>(
      zepJMemAlloc_Aligned(hMem, ZEP_MAX_SEEDS * (int32_t)sizeof(ZepPoint), 16));
  // colours also stays null when points could not be allocated, so one test covers both.
  seeds.colours = seeds.points ? static_cast<uint32_t *>(zepJMemAlloc_Aligned(
                                     hMem, ZEP_MAX_SEEDS * (int32_t)sizeof(uint32_t), 16))
                               : nullptr;
  int32_t rc = 0;
  if (!seeds.colours) {
    rc = ZEP_FACEMASK_ERR_NOMEM;
  } else {
    zepMaskSet(mask, 0);
  }
  // The reference colour can only be 0 when its buffer was missing.
  auto reference = [&](uint32_t &ref) {
    ref = zepMidColor(hMem, seeds.colours, seeds.count);
    return ref != 0;
  };
  if (!rc && mode == 1) {
    for (int32_t k = 0; k < count && !rc; ++k) {
      rc = zepGenerateSeeds(&img, &rects[k], &seeds, 2);
      if (rc || !seeds.count) continue;
      uint32_t ref;
      if (!reference(ref)) {
        rc = ZEP_FACEMASK_ERR_NOMEM;
        break;
      }
      rc = zepFilterSeeds(hMem, ref, &seeds, 0);
      if (rc || !seeds.count) continue;
      if (k == 0) {
        // Image-to-mask ratio; a mask wider than the image counts as 1.
        const int32_t ratio = mw > 0 ? std::max(img.width / mw, 1) : 1;
        // The bounds start as a single point at the best seed; growth then widens them by minimum
        // and maximum.
        mask->left = mask->right = seeds.points[0].x / ratio;
        mask->top = mask->bottom = seeds.points[0].y / ratio;
      }
      if (params->step < 1) {
        rc = ZEP_FACEMASK_ERR_SCALE;
        break;
      }
      const int32_t bytes = (int32_t)std::min<int64_t>(wb, INT32_MAX);
      zepGrowSeedsRegion(&img, &seeds, 0, mask, params->step, work, bytes);
      for (int32_t i = 1; i < seeds.count; ++i) {
        // Without this, later seeds would stop at pixels visited by the one before and could not
        // raise their scores.
        zepClearMaskFlag(mask);
        zepGrowSeedsRegion(&img, &seeds, i, mask, params->step, work, bytes);
      }
    }
  } else if (!rc) {
    const Yuyv src(img);
    const int32_t step = std::max(params->step, 1), rowStep = std::max(params->rowStep, 1);
    for (int32_t k = 0; k < count && !rc; ++k) {
      // Inset 4 samples only the middle half of the face in each direction, against inset 2 for
      // growth.
      rc = zepGenerateSeeds(&img, &rects[k], &seeds, 4);
      if (rc) break;
      if (seeds.count) {
        uint32_t ref;
        if (!reference(ref)) {
          rc = ZEP_FACEMASK_ERR_NOMEM;
          break;
        }
        rc = zepFilterSeeds(hMem, ref, &seeds, 6);
        if (rc) break;
      }
      // A mask-sized copy with full chroma per pixel, so that scoring reads Y, U and V at the
      // mask's own coordinates.
      ZepImg yuv;
      memset(&yuv, 0, sizeof(yuv));
      rc = zepImgCreate(hMem, &yuv, ZEPIMG_YUV444, mw, mh);
      if (rc) break;
      // Samples beyond the source image stay 0 and never pass the skin test.
      memset(yuv.block, 0, (size_t)yuv.pitch[0] * (size_t)mh);
      for (int32_t j = 0; j < mh; ++j) {
        const int64_t sy = (int64_t)j * rowStep;
        if (sy >= src.height) break;
        const uint8_t *in = src.row((int32_t)sy);
        uint8_t *o = yuv.block + (ptrdiff_t)j * yuv.pitch[0];
        for (int32_t i = 0; i < mw; ++i) {
          if (step == 1) {
            if (i >= src.width) break;
            const uint8_t *pair = in + 4 * (i / 2);
            o[3 * i] = pair[(i & 1) ? 2 : 0];
            o[3 * i + 1] = pair[1];
            o[3 * i + 2] = pair[3];
          } else {
            // Byte offset of image pixel step * i. With step 4, i = 3 gives 24: Y at 24, U at 25
            // and V at 27. The check below keeps the V byte inside the row.
            const int64_t at = (int64_t)2 * step * i;
            if (at + 3 >= (int64_t)src.width * 2) break;
            o[3 * i] = in[at];
            o[3 * i + 1] = in[at + 1];
            o[3 * i + 2] = in[at + 3];
          }
        }
      }
      for (int32_t j = 0; j < mh; ++j) {
        const uint8_t *c = yuv.block + (ptrdiff_t)j * yuv.pitch[0];
        uint8_t *m = mask->data + (ptrdiff_t)j * mask->pitch;
        for (int32_t i = 0; i < mw; ++i) {
          const int32_t Y = c[3 * i], U = c[3 * i + 1], V = c[3 * i + 2];
          // The mask carries over between rectangles, so each pixel ends with its best score over
          // all faces.
          if (m[i] >= 220 || !skin(Y, U, V)) continue;
          // Seeds in order; a pixel that reached 220 takes no later seed.
          int32_t best = m[i];
          for (int32_t s = 0; s < seeds.count && best < 220; ++s)
            best = std::max(best, similarity(Y, U, V, seeds.colours[s]));
          m[i] = (uint8_t)best;
        }
      }
      mask->left = 0;
      mask->top = 0;
      mask->right = mw;
      mask->bottom = mh;
      zepImgRelease(hMem, &yuv);
    }
    // Runs after the last rectangle, so regions are judged on the combined scores.
    if (!rc && work) cleanRegions(mask, work);
  }
  zepJMemFree_Aligned(hMem, seeds.colours);
  zepJMemFree_Aligned(hMem, seeds.points);
  zepJMemFree_Aligned(hMem, work);
  return rc;
}

}  // extern "C"
