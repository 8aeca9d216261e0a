// Full-resolution lens-blur road and the polygon blur core: eleven
// rectangles of the fraction table approximate a disc; weight x sample
// and weight are summed over two lazily built summed-area tables, a
// 32-row band at a time (two builder threads, then four filter threads of
// eight rows).
#include "render/bokeh_full.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/bilinear_q16.h"
#include "image/boxblur.h"
#include "image/mthread.h"
#include "vantrel.h"

namespace {

// The band height is also built into the slot minimum of poly_blur: a band keeps 2 rd + kBandRows
// + 4 table rows alive, which is the 2 rd + 36 there. Change one and the other must follow, or the
// builders run out of slots.
constexpr int32_t kBandRows = 32;
constexpr int32_t kFilterRows = 8;
constexpr int32_t kFilterTasks = kBandRows / kFilterRows;
// Level radii index rows of the fraction table directly, so poly_blur refuses a call whose largest
// horizontal or vertical radius exceeds this.
constexpr int32_t kMaxRadius = BOKEH_LEVELS - 1;  // rows of the fraction table

inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

// Blur level of a map value: the subject (127 and above) is level 0.
inline int32_t level_of(uint8_t m) { return 127 - (m < 127 ? m : 127); }

// R[i] = max(1, trunc((i + 0.5) x radius / 255)), single precision.
void radius_table(int32_t radius, int32_t *R) {
  // With radius 60, entry 127 is 127.5 x 60 / 255 = 30 and entry 0 is raised from 0.1 to 1. Levels
  // stop at 127, so the largest radius the filter meets is about half the one passed in.
  for (int32_t i = 0; i < 256; ++i) {
    const float v = ((float)i + 0.5f) * (float)radius / 255.0f;
    // 2147483520 is the largest float below 2^31; converting anything above it to int32_t would be
    // undefined, hence the clamp.
    R[i] = v < 1.0f ? 1 : v < 2147483520.0f ? (int32_t)v : INT32_MAX;
  }
}

inline int32_t vertical_radius(int32_t r, float scale) {
  // Scales the horizontal radius and truncates: r 30 at scale 0.55 gives 16. A zero, negative or
  // NaN product fails the first test and gives 0.
  const float v = (float)r * scale;
  return v > 0.0f ? (v < 2147483520.0f ? (int32_t)v : INT32_MAX) : 0;
}

// Cache helpers over BokehIntegral (rows of u32 entries).
void release_rows_below(BokehIntegral *c, int32_t lo) {
  // Rows are released from the bottom of the window as it moves down, so those already gone are
  // the lowest ones and the walk can stop at the first empty entry.
  for (int32_t i = lo - 1; i >= 0 && c->rowPtr[i]; --i) {
    // The slot number is recovered from the row's address, which works because rows lie c->cols
    // entries apart from slotBase.
    const int32_t slot = (int32_t)((c->rowPtr[i] - c->slotBase) / c->cols);
    c->slotUsed[slot] = 0;
    c->rowPtr[i] = nullptr;
  }
}

int32_t free_slot(const BokehIntegral *c) {
  for (int32_t j = 0; j < c->slots; ++j)
    if (!c->slotUsed[j]) return j;
  // No free slot: the caller turns this into a failed build rather than overwriting a row still in
  // use.
  return -1;
}

// Weight of sample (x, row) of a task.
struct Weights {
  const BokehRowTask *t;
  const uint8_t *map;
  const uint8_t *shine;   // 8-bit density source
  const uint32_t *dens;   // 32-bit densities
  const uint32_t *w32;    // 32-bit weights
  // Has to run before at() for each new row. It leaves exactly one of shine, dens and w32 set, and
  // at() picks the weight formula by which one that is.
  void row(int32_t i) {
    map = t->levelImage->rowPtrs[i];
    shine = nullptr;
    dens = w32 = nullptr;
    if (t->densityImage) {
      if (t->densityImage->depth == 8)
        shine = t->densityImage->rowPtrs[i];
      else
        dens = reinterpret_cast<const uint32_t *>(t->densityImage->rowPtrs[i]);
    } else {
      w32 = reinterpret_cast<const uint32_t *>(t->weightImage->rowPtrs[i]);
    }
  }
  // Ready-made 32-bit weights are taken as they are; densities are multiplied by the blur level
  // here. With densities, an in-focus sample therefore weighs 0 and does not bleed into the blur
  // around it.
  uint32_t at(int32_t x) const {
    if (w32) return w32[x];
    const int32_t L = level_of(map[x]);
    return (uint32_t)L * (shine ? bokeh_highlight_gain(L, shine[x]) : dens[x]);
  }
};

// Extends one summed-area table by the source rows [buildFrom, buildTo): weight x sample when
// kProduct is set, the weight alone otherwise. Source row i produces table row i + 1, so the table
// has one row more than the plane.
template <bool kProduct>
void build_rows(BokehRowTask *t, BokehIntegral *c) {
  Weights wt = {t, nullptr, nullptr, nullptr, nullptr};
  for (int32_t i = t->buildFrom; i < t->buildTo; ++i) {
    // Each row is added onto the one before it, so a row without a predecessor cannot be built,
    // and one that exists already is kept. A skipped row raises no flag here; poly_blur notices it
    // by the missing last row.
    if (!c->rowPtr[i] || c->rowPtr[i + 1]) continue;
    const int32_t slot = free_slot(c);
    if (slot < 0) {
      // The flag belongs to this builder's own task, so the two builder threads do not write to
      // the same one.
      t->buildFailed = 1;
      return;
    }
    c->slotUsed[slot] = 1;
    uint32_t *row = c->slotBase + (intptr_t)slot * c->cols;
    const uint32_t *prev = c->rowPtr[i];
    wt.row(i);
    const uint8_t *s = t->src + (intptr_t)i * t->stride;
    const intptr_t step = t->step;
    uint32_t run = 0;
    // Column 0 stands for the empty sum left of the plane, so boxes starting at x = 0 need no
    // special case.
    row[0] = 0;
    for (int32_t x = 0; x < t->width; ++x) {
      const uint32_t w = wt.at(x);
      // The running sums may wrap modulo 2^32; box_sum still gets the right difference from them.
      run += kProduct ? w * (uint32_t)s[x * step] : w;
      row[x + 1] = run + prev[x + 1];
    }
    // The pointer is set only once the row is complete, since a non-null entry means a finished
    // row to the other code.
    c->rowPtr[i + 1] = row;
  }
}

// Non-negative box sum of table rows [top, bottom), columns [c0, c1).
inline uint32_t box_sum(const uint32_t *top, const uint32_t *bottom, int32_t c0, int32_t c1) {
  // Unsigned arithmetic undoes any wrap in the table entries, provided the box's own sum fits in
  // 32 bits: 3 - 4294967290 gives 9.
  return bottom[c1] - bottom[c0] - top[c1] + top[c0];
}

// The eleven rectangles: fraction-table columns (c1, c2) and rows (r1, r2).
struct Rect {
  // Entries are edges, not samples: a rectangle covers from its first edge up to, but not
  // including, its second.
  int8_t c1, c2, r1, r2;
};
// Each rectangle starts at the column edge where the previous one ends, so after truncation to
// whole samples they still neither overlap nor leave a gap, and no sample is counted twice. The
// tallest one, columns 7 to 13, is the middle of the disc.
constexpr Rect kRects[11] = {{1, 2, 6, 13},  {2, 3, 5, 15},   {3, 4, 4, 16},  {4, 5, 3, 16},
                             {5, 7, 2, 18},  {7, 13, 1, 19},  {13, 15, 2, 18}, {15, 16, 3, 16},
                             {16, 17, 4, 16}, {17, 18, 5, 15}, {18, 19, 6, 13}};

// Filters up to eight rows of one task. The tables are only read here and each task writes its own
// rows, so the filter threads need no locking.
void filter_rows(const BokehRowTask *t) {
  const int32_t width = t->width, height = t->height;
  const intptr_t step = t->step;
  const uint32_t *const *pw = t->sumPW->rowPtr;
  const uint32_t *const *ww = t->sumW->rowPtr;
  const int32_t yEnd = imin(t->firstRow + kFilterRows, height);
  for (int32_t y = t->firstRow; y < yEnd; ++y) {
    const uint8_t *map = t->levelImage->rowPtrs[y];
    const uint8_t *src = t->src + (intptr_t)y * t->stride;
    // The output is addressed with the source's stride and step, so interleaved chroma is written
    // only at its own positions.
    uint8_t *dst = t->dst + (intptr_t)y * t->stride;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t L = level_of(map[x]);
      const int32_t s = src[x * step];
      // Level 0 gives (a x 0 + 127 s) / 127 = s whatever the sums are.
      if (L == 0) {
        dst[x * step] = (uint8_t)s;
        continue;
      }
      const int32_t r = t->radiusTable[L];
      const int32_t rv = vertical_radius(r, t->scale);
      const int32_t *a = t->fractionTable[r];
      const int32_t *b = t->fractionTable[rv];
      // Top left corner of the (2 r + 1) x (2 rv + 1) window; the fraction entries are offsets
      // from it.
      const int32_t x0 = x - r, y0 = y - rv;
      uint64_t P = 0, W = 0;
      for (const Rect &k : kRects) {
        // Both sums are clipped to the plane in the same way, so the quotient stays a true
        // weighted mean at the borders, without darkening.
        const int32_t c0 = imax(x0 + a[k.c1], 0), c1 = imin(x0 + a[k.c2], width);
        const int32_t r0 = imax(y0 + b[k.r1], 0), r1 = imin(y0 + b[k.r2], height);
        // Small radii and clipping leave some rectangles empty or inverted; an inverted one would
        // turn into a huge unsigned sum.
        if (c0 >= c1 || r0 >= r1) continue;
        P += box_sum(pw[r0], pw[r1], c0, c1);
        W += box_sum(ww[r0], ww[r1], c0, c1);
      }
      // Happens when all weights in reach are 0, and also when rv is 0: every row offset used is
      // then 0, so all the rectangles are empty. The sample is kept.
      if (W == 0) {
        dst[x * step] = (uint8_t)s;
        continue;
      }
      // P / W is a weighted mean of 8-bit samples and fits a byte. The blend then fades by level:
      // mean 200, sample 100 and level 64 give (200 x 64 + 63 x 100) / 127 = 150.
      const int32_t m = (uint8_t)(P / W);
      dst[x * step] = (uint8_t)((m * L + (127 - L) * s) / 127);
    }
  }
}

// The band loop shared by the polygon entries. The weights come from
// `weightImage` or `densityImage` (see the thread bodies).
int32_t poly_blur(MHandle hMem, const int32_t (*frac)[BOKEH_FRACTION_STEPS], const uint8_t *src,
                  int32_t width, int32_t height, int32_t stride, int32_t step, const ImageRec *map,
                  const ImageRec *weightImage, const ImageRec *densityImage, int32_t radius,
                  float scale, uint8_t *dst) {
  // Result codes: 2 for arguments or a table build that cannot work, 4 for a failed allocation, 0
  // for success, which includes an empty plane.
  if (!frac || !src || !dst || !map || (!weightImage && !densityImage) || radius < 0) return 2;
  if (width < 1 || height < 1) return 0;
  // A density image takes precedence over a weight image, in line with Weights::row.
  const ImageRec *wimg = densityImage ? densityImage : weightImage;
  if (map->width < width || map->height < height || wimg->width < width || wimg->height < height ||
      map->depth != 8 || (densityImage ? (wimg->depth != 8 && wimg->depth != 32) : wimg->depth != 32))
    return 2;

  BokehRowTask tasks[kFilterTasks];
  memset(tasks, 0, sizeof(tasks));
  radius_table(radius, tasks[0].radiusTable);
  // Every level's rectangles must be rows of the fraction table.
  const int32_t rMax = tasks[0].radiusTable[127];
  const int32_t rd = vertical_radius(rMax, scale);
  // Checked before any allocation. Both radii are tested because a scale above 1 makes the
  // vertical one the larger.
  if (rMax > kMaxRadius || rd > kMaxRadius) return 2;

  // 3 radius + 32 slots, but never fewer than a band keeps alive
  // (2 rd + 36) nor more than the table has rows.
  int64_t slots = 3 * (int64_t)radius + 32;
  // The minimum matters for small radii: radius 0 still gives level radius 1, and at scale 1 the
  // band needs 38 slots where the first formula gives 32.
  if (slots < 2 * (int64_t)rd + 36) slots = 2 * (int64_t)rd + 36;
  if (slots > (int64_t)height + 1) slots = height + 1;
  BokehIntegral *sumPW = bokehblur_integral_create(hMem, width, height, (int32_t)slots);
  BokehIntegral *sumW = sumPW ? bokehblur_integral_create(hMem, width, height, (int32_t)slots) : nullptr;
  // sumW is only attempted when sumPW succeeded, so this one test covers both allocations.
  if (!sumW) {
    bokehblur_integral_free(hMem, &sumPW);
    return 4;
  }
  for (int32_t i = 0; i < kFilterTasks; ++i) {
    BokehRowTask &t = tasks[i];
    t.src = src;
    t.width = width;
    t.height = height;
    t.stride = stride;
    t.step = step;
    t.densityImage = densityImage;
    t.weightImage = weightImage;
    t.levelImage = map;
    t.dst = dst;
    t.sumPW = sumPW;
    t.sumW = sumW;
    if (i > 0) memcpy(t.radiusTable, tasks[0].radiusTable, sizeof(t.radiusTable));
    t.radius = radius;
    t.scale = scale;
    t.fractionTable = frac;
  }

  int32_t res = 0;
  for (int32_t y0 = 0; y0 < height && res == 0; y0 += kBandRows) {
    // Table rows lo to end cover all the band's boxes. With y0 64 and rd 30 they are 32 to 127,
    // which is 96 rows, while the filter reads between 34 and 125.
    const int32_t lo = imax(y0 - 2 - rd, 0);
    const int32_t hi = imin(y0 + rd + 1, height);
    const int32_t end = imin(hi + kBandRows, height);
    if (lo > 0) {
      // Releasing comes before building, because the new rows take over the freed slots.
      release_rows_below(sumW, lo);
      release_rows_below(sumPW, lo);
    }
    // Rows left from the previous band are skipped. Looking at sumW is enough, as both tables are
    // always extended over the same range.
    int32_t first = lo;
    while (first < end && sumW->rowPtr[first + 1]) ++first;
    if (first < end) {
      tasks[0].buildFrom = tasks[1].buildFrom = first;
      tasks[0].buildTo = tasks[1].buildTo = end;
      // The two builders share only read-only inputs and fill one table each. Both are joined
      // before the filter starts, which reads the two together.
      ThreadHandle h0 = sorvanti_MThreadCreateOrRun(MThreadProc_BokehBlurfast_touch0, &tasks[0]);
      ThreadHandle h1 = sorvanti_MThreadCreateOrRun(MThreadProc_BokehBlurfast_touch1, &tasks[1]);
      MThreadJoinExit(&h0);
      MThreadJoinExit(&h1);
      if (tasks[0].buildFailed || tasks[1].buildFailed) res = 2;
    }
    // Catches a chain broken without a failure flag. The filter would otherwise dereference
    // missing rows.
    if (res == 0 && (!sumW->rowPtr[end] || !sumPW->rowPtr[end])) res = 2;
    if (res != 0) break;
    // Tasks starting below the plane are not launched and their handles stay zero: at height 40
    // the second band runs only the task for row 32.
    ThreadHandle hf[kFilterTasks] = {};
    for (int32_t i = 0; i < kFilterTasks; ++i) {
      tasks[i].firstRow = y0 + kFilterRows * i;
      if (tasks[i].firstRow < height)
        hf[i] = sorvanti_MThreadCreateOrRun(MThreadProc_BokehBlurfast_1, &tasks[i]);
    }
    for (int32_t i = 0; i < kFilterTasks; ++i) MThreadJoinExit(&hf[i]);
  }
  bokehblur_integral_free(hMem, &sumPW);
  bokehblur_integral_free(hMem, &sumW);
  return res;
}

void set_plane(BokehPlane *p, uint8_t *ptr, int32_t width, int32_t height, int32_t stride,
               int32_t step) {
  p->ptr = ptr;
  p->step = step;
  p->width = width;
  p->height = height;
  p->stride = stride;
}

// Map resize and fraction table (the other preparation thread makes the
// highlight image).
void *prepare_map(void *arg) {
  // Runs beside MThreadProc_BokehPrepare_1. When both map pointers are the same image there is
  // nothing to resize and no work buffer.
  BokehPrepTask *t = static_cast<BokehPrepTask *>(arg);
  BokehConf *conf = t->conf;
  t->result = 0;
  if (conf->sizeMap != conf->srcMap) {
    const ImageRec *s = conf->srcMap;
    ImageRec *d = conf->sizeMap;
    t->result = mcvResizeSingleComponentBilinear(static_cast<uint16_t *>(t->buffer), t->bufferSize,
                                                 s->imageData, s->width, s->height, s->widthStep,
                                                 d->imageData, d->width, d->height, d->widthStep);
  }
  // Entry [k][j] is the position of edge j in a window of 2 k + 1 samples, truncated. As j stays
  // below BOKEH_FRACTION_STEPS the offset is at most 2 k, so a box never reaches beyond its
  // radius.
  for (int32_t k = 0; k < BOKEH_LEVELS; ++k)
    for (int32_t j = 0; j < BOKEH_FRACTION_STEPS; ++j)
      conf->fractionTable[k][j] = (j * (2 * k + 1)) / BOKEH_FRACTION_STEPS;
  return nullptr;
}

}  // namespace

extern "C" {

// Builds the weight table; touch1 builds the product table from the same row range.
void *MThreadProc_BokehBlurfast_touch0(void *arg) {
  BokehRowTask *t = static_cast<BokehRowTask *>(arg);
  build_rows<false>(t, t->sumW);
  return nullptr;
}

void *MThreadProc_BokehBlurfast_touch1(void *arg) {
  BokehRowTask *t = static_cast<BokehRowTask *>(arg);
  build_rows<true>(t, t->sumPW);
  return nullptr;
}

void *MThreadProc_BokehBlurfast_1(void *arg) {
  filter_rows(static_cast<const BokehRowTask *>(arg));
  return nullptr;
}

// Entry for finished 32-bit weights, used without multiplying by the level. The scale flattens or
// stretches the disc vertically.
int32_t bokehblur_fast2(MHandle hMem, const int32_t (*fractionTable)[BOKEH_FRACTION_STEPS],
                        const uint8_t *src, int32_t width, int32_t height, int32_t stride,
                        int32_t step, const ImageRec *mapImage, const ImageRec *weightImage,
                        int32_t radius, float scale, uint8_t *dst) {
  if (!weightImage) return 2;
  return poly_blur(hMem, fractionTable, src, width, height, stride, step, mapImage, weightImage,
                   nullptr, radius, scale, dst);
}

// Entry for 32-bit densities, which are multiplied by each sample's level; the disc has equal
// radii both ways.
int32_t bokehblur_fast(MHandle hMem, const int32_t (*fractionTable)[BOKEH_FRACTION_STEPS],
                       const uint8_t *src, int32_t width, int32_t height, int32_t stride,
                       int32_t step, const ImageRec *densityImage, const ImageRec *mapImage,
                       int32_t radius, uint8_t *dst) {
  if (!densityImage || densityImage->depth != 32) return 2;
  return poly_blur(hMem, fractionTable, src, width, height, stride, step, mapImage, nullptr,
                   densityImage, radius, 1.0f, dst);
}

void *MThreadProc_BokehPrepare_1(void *arg) {
  BokehPrepTask *t = static_cast<BokehPrepTask *>(arg);
  BokehConf *conf = t->conf;
  ImageRec *shine = conf->shineImage;
  // The colour image is preferred when one is set; bokeh_init_YUV clears it, so its frames take
  // the luma path.
  if (conf->colourImage)
    shine_map(conf->colourImage, shine, conf);
  else
    shine_map_Y(shine, conf);
  // 13 x 13 box smoothing of the highlights, in place.
  t->result = GB_GaussianBlurA(t->hMem, shine->imageData, shine->width, shine->height,
                               shine->widthStep, 1, shine->imageData, 13);
  return nullptr;
}

int32_t bokeh_prepare(MHandle hMem, BokehConf *conf) {
  if (!conf || !conf->shineImage || !conf->sizeMap || !conf->srcMap) return 4;
  conf->workCount = 128;
  // Allocated once and left attached to conf, also when a later step fails; a repeated call reuses
  // it.
  if (!conf->workBuffer) conf->workBuffer = MMemAlloc(hMem, 65536);
  if (!conf->workBuffer) return 4;
  BokehPrepTask t0, t1;
  memset(&t0, 0, sizeof t0);
  memset(&t1, 0, sizeof t1);
  t0.conf = t1.conf = conf;
  t0.hMem = t1.hMem = hMem;
  if (conf->sizeMap != conf->srcMap) {
    t0.bufferSize = MCV_BILINEAR_WORK_SIZE(conf->sizeMap->width);
    t0.buffer = MMemAlloc(hMem, t0.bufferSize);
    if (!t0.buffer) return 4;
  }
  ThreadHandle h0 = sorvanti_MThreadCreateOrRun(prepare_map, &t0);
  ThreadHandle h1 = sorvanti_MThreadCreateOrRun(MThreadProc_BokehPrepare_1, &t1);
  // Both threads work on t0 and t1 on this stack, and one on the resize buffer, so they must
  // finish before the buffer is freed or the function returns.
  MThreadJoinExit(&h0);
  MThreadJoinExit(&h1);
  if (t0.buffer) MMemFree(hMem, t0.buffer);
  return t0.result == 0 && t1.result == 0 ? 0 : 4;
}

// conf->srcMap must be set before the call, while sizeMap is passed in at the luma size and filled
// during preparation unless it is srcMap itself.
int32_t bokeh_init_YUV(MHandle hMem, BokehConf *conf, uint8_t *Yptr, int32_t Ywidth,
                       int32_t Yheight, int32_t Ystride, int32_t Ystep, uint8_t *Uptr,
                       int32_t Uwidth, int32_t Uheight, int32_t Ustride, int32_t Ustep,
                       uint8_t *Vptr, int32_t Vwidth, int32_t Vheight, int32_t Vstride,
                       int32_t Vstep, uint8_t *outY, uint8_t *outU, uint8_t *outV,
                       ImageRec *sizeMap) {
  if (!conf) return 2;
  set_plane(&conf->planeY, Yptr, Ywidth, Yheight, Ystride, Ystep);
  set_plane(&conf->planeU, Uptr, Uwidth, Uheight, Ustride, Ustep);
  set_plane(&conf->planeV, Vptr, Vwidth, Vheight, Vstride, Vstep);
  conf->outY = outY;
  conf->outU = outU;
  conf->outV = outV;
  conf->sizeMap = sizeMap;
  conf->colourImage = nullptr;
  conf->extraImage = nullptr;
  if (!conf->srcMap || !sizeMap || sizeMap->depth != 8 || sizeMap->width != Ywidth ||
      sizeMap->height != Yheight || Ywidth < 1 || Yheight < 1)
    return 2;
  // Stays in conf after success, because bokehfast reads it as its density image.
  conf->shineImage = createimg(hMem, Ywidth, Yheight, 8, 1);
  if (!conf->shineImage) return 4;
  return bokeh_prepare(hMem, conf);
}

int32_t bokehfast(MHandle hMem, BokehConf *conf, int32_t strength) {
  if (!conf || !conf->shineImage || !conf->sizeMap || strength < 0) return 2;
  // Strength 40 gives R 60, and so a radius of 30 at the strongest level.
  const int32_t R = (int32_t)((float)strength * 1.5f);
  const BokehPlane &Y = conf->planeY, &U = conf->planeU, &V = conf->planeV;
  int32_t res = poly_blur(hMem, conf->fractionTable, Y.ptr, Y.width, Y.height, Y.stride, Y.step,
                          conf->sizeMap, nullptr, conf->shineImage, R, 1.0f, conf->outY);
  if (res != 0) return res;
  // Chroma: the map and the highlights at every second luma position.
  const int32_t cw = U.width, ch = U.height;
  if (cw < 1 || ch < 1) return 0;
  // The last chroma sample reads luma position 2 (cw - 1): for a luma width of 5, 3 columns pass
  // and 4 are refused. The luma pass has already checked that the map and highlights cover the
  // luma plane, and has written outY by now.
  if (2 * (cw - 1) >= Y.width || 2 * (ch - 1) >= Y.height || V.width != cw || V.height != ch)
    return 2;
  ImageRec *halfMap = createimg(hMem, cw, ch, 8, 1);
  ImageRec *halfShine = halfMap ? createimg(hMem, cw, ch, 8, 1) : nullptr;
  if (!halfShine) {
    if (halfMap) release_img(hMem, &halfMap);
    return 4;
  }
  for (int32_t y = 0; y < ch; ++y) {
    const uint8_t *m = conf->sizeMap->rowPtrs[2 * y], *s = conf->shineImage->rowPtrs[2 * y];
    uint8_t *hm = halfMap->rowPtrs[y], *hs = halfShine->rowPtrs[y];
    for (int32_t x = 0; x < cw; ++x) {
      hm[x] = m[2 * x];
      hs[x] = s[2 * x];
    }
  }
  // U and V share the reduced map and highlights; V is skipped when U fails.
  res = poly_blur(hMem, conf->fractionTable, U.ptr, cw, ch, U.stride, U.step, halfMap, nullptr,
                  halfShine, R, 1.0f, conf->outU);
  if (res == 0)
    res = poly_blur(hMem, conf->fractionTable, V.ptr, cw, ch, V.stride, V.step, halfMap, nullptr,
                    halfShine, R, 1.0f, conf->outV);
  release_img(hMem, &halfShine);
  release_img(hMem, &halfMap);
  return res;
}

// Lane-wise product keeping the low 32 bits. SSE2 has no such instruction, so it is put together
// from two widening multiplies.
BokehVec4 muly(const BokehVec4 *a, const BokehVec4 *b) {
  BokehVec4 r;
#if defined(__SSE2__)
  // Even and odd lanes through the 32 x 32 -> 64 multiply, low halves kept.
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a->lane));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b->lane));
  const __m128i even = _mm_mul_epu32(va, vb);
  // The shift moves lanes 1 and 3 to the positions that the multiply reads.
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(va, 32), _mm_srli_epi64(vb, 32));
  // Each shuffle gathers the two low halves at the bottom, and the unpack interleaves them back
  // into lane order 0, 1, 2, 3.
  const __m128i lo = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(r.lane), lo);
#else
  for (int i = 0; i < 4; ++i) r.lane[i] = a->lane[i] * b->lane[i];
#endif
  return r;
}

}  // extern "C"
