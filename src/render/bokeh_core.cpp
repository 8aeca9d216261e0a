// Disc blur of one plane over two summed-area tables (weight x sample and
// weight) that are built lazily into a small cache of row slots, a 32-row
// band at a time: two threads extend the tables, then four threads filter
// eight rows each.
#include <string.h>

#include "image/bandcrew.h"
#include "image/mthread.h"
#include "render/bokeh.h"
#include "render/bokeh_simd.h"
#include "simd/cpu.h"
#include "vantrel.h"

namespace {

constexpr int32_t kBandRows = 32;
constexpr int32_t kFilterRows = 8;
constexpr int32_t kFilterTasks = kBandRows / kFilterRows;
constexpr int32_t kMaxDisc = BOKEH_LEVELS - 1;

// Bytes of the 128 disc tables: sum over r of 2r + 1 entries of 8 bytes.
constexpr int32_t kDiscBytes = BOKEH_LEVELS * 8 + 16 * (BOKEH_LEVELS * (BOKEH_LEVELS - 1) / 2);

inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

inline int32_t trunc_to_int(float v) {
  // Truncation of the non-negative radius products; saturates far past any
  // usable radius instead of leaving the range of int32.
  if (!(v < 2147483520.0f)) return INT32_MAX;
  return (int32_t)v;
}

// R[i] = max(1, trunc((i + 0.5) * radius * (1/256))), single precision in
// that order.
void radius_table(int32_t radius, int32_t *R) {
  for (int32_t i = 0; i < 256; ++i) {
    const float v = ((float)i + 0.5f) * (float)radius * (1.0f / 256.0f);
    R[i] = imax(1, trunc_to_int(v));
  }
}

typedef BokehRadiusScale RadiusScale;
inline RadiusScale radius_scale(float scale) { return bokeh_radius_scale(scale); }

void fill_disc_tables(BokehDiscEntry *const *tables) {
  for (int32_t r = 0; r <= kMaxDisc; ++r) {
    BokehDiscEntry *tab = tables[r];
    const int32_t rr = r * r;
    for (int32_t c = 0; c <= 2 * r; ++c) {
      const int32_t dc = (c - r) * (c - r);
      int32_t k = 0;
      while ((r - k) * (r - k) + dc > rr) ++k;
      tab[c].top = k;
      tab[c].bottom = 2 * r + 1 - k;
    }
  }
}

// Drops every row and puts table row 0 back into slot 0.
void reset_cache(BokehIntegral *c) {
  memset(c->rowPtr, 0, sizeof(uint32_t *) * (size_t)c->rows);
  memset(c->slotUsed, 0, sizeof(int32_t) * (size_t)c->slots);
  memset(c->slotBase, 0, sizeof(uint32_t) * (size_t)c->cols);
  c->slotUsed[0] = 1;
  c->rowPtr[0] = c->slotBase;
}

// Releases table rows lo - 1, lo - 2, ... down to the first absent one.
void release_rows_below(BokehIntegral *c, int32_t lo) {
  for (int32_t i = lo - 1; i >= 0 && c->rowPtr[i]; --i) {
    const int32_t slot = (int32_t)((c->rowPtr[i] - c->slotBase) / c->cols);
    c->slotUsed[slot] = 0;
    c->rowPtr[i] = nullptr;
  }
}

int32_t free_slot(const BokehIntegral *c) {
  for (int32_t j = 0; j < c->slots; ++j)
    if (!c->slotUsed[j]) return j;
  return -1;
}

// Extends one cache by table rows buildFrom + 1 .. buildTo. Values are the
// weight read as signed 16-bit, times the sample for the product table.
template <bool kProduct>
void build_rows(BokehRowTask *t, BokehIntegral *c) {
  for (int32_t i = t->buildFrom; i < t->buildTo; ++i) {
    if (!c->rowPtr[i] || c->rowPtr[i + 1]) continue;
    const int32_t slot = free_slot(c);
    if (slot < 0) {
      t->buildFailed = 1;
      return;
    }
    c->slotUsed[slot] = 1;
    uint32_t *row = c->slotBase + (intptr_t)slot * c->cols;
    const uint32_t *prev = c->rowPtr[i];
    const uint8_t *s = t->src + (intptr_t)i * t->stride;
    const intptr_t step = t->step;
    uint32_t run = 0;
    row[0] = 0;
    if (t->weightImage->depth == 32) {
      // 32-bit weights (the road on full-size highlight weights), summed at
      // their own width.
      const uint32_t *w = reinterpret_cast<const uint32_t *>(t->weightImage->rowPtrs[i]);
      for (int32_t x = 0; x < t->width; ++x) {
        run += kProduct ? (uint32_t)s[x * step] * w[x] : w[x];
        row[x + 1] = run + prev[x + 1];
      }
    } else {
      const int16_t *w = reinterpret_cast<const int16_t *>(t->weightImage->rowPtrs[i]);
      for (int32_t x = 0; x < t->width; ++x) {
        const int32_t v = kProduct ? (int32_t)s[x * step] * (int32_t)w[x] : (int32_t)w[x];
        run += (uint32_t)v;
        row[x + 1] = run + prev[x + 1];
      }
    }
    c->rowPtr[i + 1] = row;
  }
}

// Four-corner sum of table rows [t, b) and columns [c0, c1), as signed.
inline int32_t box_sum(const uint32_t *top, const uint32_t *bottom, int32_t c0, int32_t c1) {
  return (int32_t)(bottom[c1] - bottom[c0] - top[c1] + top[c0]);
}

void filter_rows(const BokehRowTask *t) {
  const RadiusScale rs = radius_scale(t->scale);
  const int32_t width = t->width, height = t->height;
  const intptr_t step = t->step;
  const uint32_t *const *pw = t->sumPW->rowPtr;
  const uint32_t *const *ww = t->sumW->rowPtr;
  const int32_t yEnd = imin(t->firstRow + kFilterRows, height);
  for (int32_t y = t->firstRow; y < yEnd; ++y) {
    const uint8_t *lev = t->levelImage->rowPtrs[y];
    const uint8_t *src = t->src + (intptr_t)y * t->stride;
    uint8_t *dst = t->dst + (intptr_t)y * t->stride;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t L = lev[x];
      const int32_t s = src[x * step];
      int32_t r = 0;
      if (L != 0) r = (t->radiusTable[L] * rs.mul) >> rs.shift;
      if (r < 1) {
        dst[x * step] = (uint8_t)s;
        continue;
      }
      const BokehDiscEntry *d = t->discTables[r];
      const int32_t yb = y - r, xb = x - r;
      // Totals in 64 bits: 16-bit weights keep the weight total below 2^31
      // (a disc of radius 127 holds at most 254 x 255 samples), 32-bit
      // weights do not; sample totals need 64 bits either way.
      int64_t P = 0;
      int64_t W = 0;
      // The kernel covers columns x - r + 1 .. x + r in pairs, each pair with
      // the rows of its left column, and rows y - r .. y + r.
      if (x + 1 >= r && x + r + 1 <= width && y >= r && y + r + 1 <= height) {
        for (int32_t k = 1; k < 2 * r; k += 2) {
          const int32_t c0 = xb + k;
          const int32_t rt = yb + d[k].top, rb = yb + d[k].bottom;
          P += box_sum(pw[rt], pw[rb], c0, c0 + 2);
          W += box_sum(ww[rt], ww[rb], c0, c0 + 2);
        }
      } else {
        for (int32_t k = 1; k < 2 * r; k += 2) {
          const int32_t c0 = imax(xb + k, 0), c1 = imin(xb + k + 2, width);
          const int32_t rt = imax(yb + d[k].top, 0), rb = imin(yb + d[k].bottom, height);
          if (c0 >= c1 || rt >= rb) continue;
          P += box_sum(pw[rt], pw[rb], c0, c1);
          W += box_sum(ww[rt], ww[rb], c0, c1);
        }
      }
      if (W == 0) {
        dst[x * step] = (uint8_t)s;
        continue;
      }
      // The same quotient in 32 bits where it fits (cheaper on 32-bit x86).
      const int32_t a = (uint8_t)(P >= 0 && P <= INT32_MAX && W > 0 && W <= INT32_MAX
                                      ? (int32_t)P / (int32_t)W
                                      : P / W);
      dst[x * step] = (uint8_t)((a * L + s * (128 - L)) >> 7);
    }
  }
}

}  // namespace

extern "C" {

BokehIntegral *bokehblur_integral_create(MHandle hMem, int32_t width, int32_t height,
                                         int32_t slots) {
  if (width < 0 || height < 0 || slots < 1) return nullptr;
  const int64_t cols = (int64_t)width + 1, rows = (int64_t)height + 1;
  const int64_t slotBytes = (int64_t)slots * cols * 4 + 16;
  if (slotBytes > INT32_MAX || rows * (int64_t)sizeof(uint32_t *) > INT32_MAX) return nullptr;

  BokehIntegral *c = static_cast<BokehIntegral *>(MMemAlloc(hMem, (MLong)sizeof(BokehIntegral)));
  if (!c) return nullptr;
  MMemSet(c, 0, (MLong)sizeof(BokehIntegral));
  c->cols = (int32_t)cols;
  c->rows = (int32_t)rows;
  const int64_t tableBytes = cols * rows * 4;
  c->tableBytes = tableBytes > INT32_MAX ? INT32_MAX : (int32_t)tableBytes;
  c->rowPtr = static_cast<uint32_t **>(MMemAlloc(hMem, (MLong)(rows * sizeof(uint32_t *))));
  c->slotUsed = static_cast<int32_t *>(MMemAlloc(hMem, (MLong)(slots * sizeof(int32_t))));
  c->slotMem = MMemAlloc(hMem, (MLong)slotBytes);
  if (!c->rowPtr || !c->slotUsed || !c->slotMem) {
    bokehblur_integral_free(hMem, &c);
    return nullptr;
  }
  c->slotBase = reinterpret_cast<uint32_t *>(((uintptr_t)c->slotMem + 7) & ~(uintptr_t)7);
  c->slots = slots;
  reset_cache(c);
  const int64_t memBytes = 4 * ((int64_t)slots + rows + (int64_t)slots * cols + 4);
  c->memBytes = memBytes > INT32_MAX ? INT32_MAX : (int32_t)memBytes;
  return c;
}

int32_t bokehblur_integral_free(MHandle hMem, BokehIntegral **cacheAddress) {
  if (!cacheAddress || !*cacheAddress) return 0;
  BokehIntegral *c = *cacheAddress;
  if (c->slotUsed) MMemFree(hMem, c->slotUsed);
  if (c->slotMem) MMemFree(hMem, c->slotMem);
  if (c->rowPtr) MMemFree(hMem, c->rowPtr);
  MMemFree(hMem, c);
  *cacheAddress = nullptr;
  return 0;
}

int32_t bokehblur_disc_radius(int32_t radius, float scale) {
  int32_t R[256];
  radius_table(radius, R);
  const RadiusScale rs = radius_scale(scale);
  return (int32_t)(((int64_t)R[kMaxDisc] * rs.mul) >> rs.shift);
}

int32_t bokehblur_cache_slots(int32_t height, int32_t rd) {
  // A band keeps table rows lo .. end: 2 rd + 36 of them at most.
  const int64_t need = 2 * (int64_t)imax(rd, 0) + 36;
  return need < (int64_t)height + 1 ? (int32_t)need : height + 1;
}

int32_t bokehblur_fast2_alloc_memory(MHandle hMem, int32_t width, int32_t height,
                                     const ImageRec *blurMap, int32_t radius,
                                     BokehBlurMem *mem, int32_t second) {
  mem->levelImage = cloneimg(hMem, blurMap);
  if (!mem->levelImage) return 4;
  // Enough slots for the largest disc of this radius at any scale.
  const int32_t slots = bokehblur_cache_slots(height, bokehblur_disc_radius(radius, 1.0f));
  if (!(mem->sumPW = bokehblur_integral_create(hMem, width, height, slots))) return 4;
  if (!(mem->sumW = bokehblur_integral_create(hMem, width, height, slots))) return 4;
  if (second) {
    if (!(mem->sumPW2 = bokehblur_integral_create(hMem, width, height, slots))) return 4;
    if (!(mem->sumW2 = bokehblur_integral_create(hMem, width, height, slots))) return 4;
  }
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, kDiscBytes));
  if (!block) return 4;
  for (int32_t r = 0, off = 0; r <= kMaxDisc; off += 8 * (2 * r + 1), ++r)
    mem->discTables[r] = reinterpret_cast<BokehDiscEntry *>(block + off);
  return 0;
}

void bokehblur_fast2_free_memory(MHandle hMem, BokehBlurMem *mem) {
  if (mem->levelImage) release_img(hMem, &mem->levelImage);
  bokehblur_integral_free(hMem, &mem->sumPW);
  bokehblur_integral_free(hMem, &mem->sumW);
  bokehblur_integral_free(hMem, &mem->sumPW2);
  bokehblur_integral_free(hMem, &mem->sumW2);
  // The tables share one block that starts with table 0.
  if (mem->discTables[0]) MMemFree(hMem, mem->discTables[0]);
  for (int32_t r = 0; r <= kMaxDisc; ++r) mem->discTables[r] = nullptr;
}

void *MThreadProc_BokehBlurfast2_touch0(void *arg) {
  BokehRowTask *t = static_cast<BokehRowTask *>(arg);
  build_rows<false>(t, t->sumW);
  return nullptr;
}

void *MThreadProc_BokehBlurfast2_touch1(void *arg) {
  BokehRowTask *t = static_cast<BokehRowTask *>(arg);
  build_rows<true>(t, t->sumPW);
  return nullptr;
}

void bokeh_filter_rows_c(const BokehRowTask *t) { filter_rows(t); }

void *MThreadProc_BokehBlurfastfull_1(void *arg) {
  const BokehRowTask *t = static_cast<const BokehRowTask *>(arg);
  const int32_t level = zep_simd_level();
  if (level >= ZEP_SIMD_AVX2)
    bokeh_filter_rows_avx2(t);
  else if (level >= ZEP_SIMD_SSE2)
    bokeh_filter_rows_sse2(t);
  else
    filter_rows(t);
  return nullptr;
}

int32_t bokehblur_fast2_full(BokehDiscEntry *const *discTables, const uint8_t *src,
                             int32_t width, int32_t height, int32_t stride, int32_t step,
                             const ImageRec *blurMap, ImageRec *levelImage,
                             const ImageRec *weights, BokehIntegral *sumPW,
                             BokehIntegral *sumW, int32_t radius, float scale,
                             uint8_t *dst) {
  if (width < 1 || height < 1) return 0;
  // Every band's rows must fit the caches, and every disc its table.
  const int32_t rd = bokehblur_disc_radius(radius, scale);
  const int32_t need = bokehblur_cache_slots(height, rd);
  if (rd > kMaxDisc || sumPW->slots < need || sumW->slots < need ||
      sumPW->cols != width + 1 || sumW->cols != width + 1 || sumPW->rows != height + 1 ||
      sumW->rows != height + 1)
    return 2;

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *m = blurMap->rowPtrs[y];
    uint8_t *l = levelImage->rowPtrs[y];
    for (int32_t x = 0; x < width; ++x) l[x] = (uint8_t)(127 - (m[x] < 127 ? m[x] : 127));
  }
  fill_disc_tables(discTables);
  reset_cache(sumPW);
  reset_cache(sumW);

  BokehRowTask tasks[kFilterTasks];
  memset(tasks, 0, sizeof(tasks));
  radius_table(radius, tasks[0].radiusTable);
  for (int32_t i = 0; i < kFilterTasks; ++i) {
    BokehRowTask &t = tasks[i];
    t.src = src;
    t.width = width;
    t.height = height;
    t.stride = stride;
    t.step = step;
    t.weightImage = weights;
    t.levelImage = levelImage;
    t.dst = dst;
    t.sumPW = sumPW;
    t.sumW = sumW;
    if (i > 0) memcpy(t.radiusTable, tasks[0].radiusTable, sizeof(t.radiusTable));
    t.radius = radius;
    t.scale = scale;
    for (int32_t r = 0; r <= kMaxDisc; ++r) t.discTables[r] = discTables[r];
  }

  // Workers for the whole plane, woken per band: one builder and
  // kFilterTasks - 1 filters (the calling thread runs the other job).
  BandCrew crew;
  band_crew_start(&crew, kFilterTasks - 1);
  int32_t res = 0;
  for (int32_t y0 = 0; y0 < height && res == 0; y0 += kBandRows) {
    // Rows the band's discs reach: lo .. end of the tables.
    const int32_t lo = imax(y0 - 2 - rd, 0);
    const int32_t hi = imin(y0 + rd + 1, height);
    const int32_t end = imin(hi + kBandRows, height);
    if (lo > 0) {
      release_rows_below(sumW, lo);
      release_rows_below(sumPW, lo);
    }
    int32_t first = lo;
    while (first < end && sumW->rowPtr[first + 1]) ++first;
    if (first < end) {
      tasks[0].buildFrom = tasks[1].buildFrom = first;
      tasks[0].buildTo = tasks[1].buildTo = end;
      // The calling thread extends the second cache instead of waiting.
      band_crew_post(&crew, 0, MThreadProc_BokehBlurfast2_touch0, &tasks[0]);
      MThreadProc_BokehBlurfast2_touch1(&tasks[1]);
      band_crew_wait(&crew);
      if (tasks[0].buildFailed || tasks[1].buildFailed) {
        res = 2;
        break;
      }
    }
    if (!sumW->rowPtr[end] || !sumPW->rowPtr[end]) {
      res = 2;
      break;
    }
    // Likewise the last filter task runs on the calling thread.
    for (int32_t i = 0; i < kFilterTasks; ++i) tasks[i].firstRow = y0 + kFilterRows * i;
    for (int32_t i = 0; i + 1 < kFilterTasks; ++i)
      if (tasks[i].firstRow < height)
        band_crew_post(&crew, i, MThreadProc_BokehBlurfastfull_1, &tasks[i]);
    if (tasks[kFilterTasks - 1].firstRow < height)
      MThreadProc_BokehBlurfastfull_1(&tasks[kFilterTasks - 1]);
    band_crew_wait(&crew);
  }
  band_crew_stop(&crew);
  return res;
}

}  // extern "C"
