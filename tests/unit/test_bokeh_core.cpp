// Disc blur core: against direct per-pixel disc sums (no summed-area
// tables, no bands), against a single-thread run over whole tables, and the
// invariants of the blend.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "render/bokeh.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// A plane of samples (step and stride as given), its blur map and weights.
struct Plane {
  int32_t w, h, step, stride;
  std::vector<uint8_t> src, dst;
  ImageRec *map = nullptr, *weights = nullptr;
  Plane(int32_t w_, int32_t h_, int32_t step_, int32_t pad) : w(w_), h(h_), step(step_) {
    stride = (w - 1) * step + 1 + pad;
    src.assign((size_t)stride * h, 0);
    dst.assign((size_t)stride * h, 0xEE);
    map = createimg(nullptr, w, h, 8, 1);
    weights = createimg(nullptr, w, h, 16, 1);
  }
  ~Plane() {
    release_img(nullptr, &map);
    release_img(nullptr, &weights);
  }
  uint8_t &s(int32_t x, int32_t y) { return src[(size_t)y * stride + (size_t)x * step]; }
  uint8_t &d(int32_t x, int32_t y) { return dst[(size_t)y * stride + (size_t)x * step]; }
  uint8_t &m(int32_t x, int32_t y) { return map->rowPtrs[y][x]; }
  int16_t &wt(int32_t x, int32_t y) { return reinterpret_cast<int16_t *>(weights->rowPtrs[y])[x]; }
};

// The radius chain: R[i] = max(1, trunc((i + 0.5) * radius / 256)) in
// single precision, r = (R[L] * mul) >> shift.
int32_t disc_radius(int32_t L, int32_t radius, float scale) {
  const float v = ((float)L + 0.5f) * (float)radius * (1.0f / 256.0f);
  int32_t R = (int32_t)v;
  if (R < 1) R = 1;
  if (scale < 1.0f) return (R * (int32_t)(scale * 128.0f)) >> 7;
  return R;
}

// First row of column c of the disc of radius r (0 .. 2r): the smallest t
// with (r - t)^2 + (c - r)^2 <= r^2.
int32_t disc_top(int32_t r, int32_t c) {
  for (int32_t t = 0; t <= 2 * r; ++t)
    if ((r - t) * (r - t) + (c - r) * (c - r) <= r * r) return t;
  return 2 * r + 1;
}

// Direct disc sum of one pixel: columns x - r + 1 .. x + r, column x - r + c
// with the rows of the odd column at or left of it, only inside the plane.
uint8_t brute_pixel(Plane &p, int32_t x, int32_t y, int32_t radius, float scale) {
  const int32_t s = p.s(x, y);
  const int32_t L = 127 - (p.m(x, y) < 127 ? p.m(x, y) : 127);
  if (L == 0) return (uint8_t)s;
  const int32_t r = disc_radius(L, radius, scale);
  if (r < 1) return (uint8_t)s;
  int64_t P = 0, W = 0;
  for (int32_t c = 1; c <= 2 * r; ++c) {
    const int32_t k = (c & 1) ? c : c - 1;
    const int32_t top = disc_top(r, k);
    const int32_t xx = x - r + c;
    if (xx < 0 || xx >= p.w) continue;
    for (int32_t t = top; t < 2 * r + 1 - top; ++t) {
      const int32_t yy = y - r + t;
      if (yy < 0 || yy >= p.h) continue;
      P += (int64_t)p.wt(xx, yy) * p.s(xx, yy);
      W += p.wt(xx, yy);
    }
  }
  if (W == 0) return (uint8_t)s;
  const int32_t a = (uint8_t)(P / W);
  return (uint8_t)((a * L + s * (128 - L)) >> 7);
}

struct Blur {
  BokehBlurMem mem;
  Blur() { memset(&mem, 0, sizeof(mem)); }
  ~Blur() { bokehblur_fast2_free_memory(nullptr, &mem); }
};

int32_t run_core(Plane &p, int32_t radius, float scale, Blur &b) {
  EXPECT_EQ(bokehblur_fast2_alloc_memory(nullptr, p.w, p.h, p.map, radius, &b.mem, 0), 0);
  return bokehblur_fast2_full(b.mem.discTables, p.src.data(), p.w, p.h, p.stride, p.step, p.map,
                              b.mem.levelImage, p.weights, b.mem.sumPW, b.mem.sumW, radius,
                              scale, p.dst.data());
}

void fill_random(Plane &p, std::mt19937 &rng, int32_t maxWeight) {
  std::uniform_int_distribution<int> byte(0, 255), wd(0, maxWeight), pick(0, 9);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x) {
      p.s(x, y) = (uint8_t)byte(rng);
      const int k = pick(rng);
      // Mostly defocused, some in focus, some above the top of the range.
      p.m(x, y) = (uint8_t)(k < 6 ? byte(rng) % 128 : k < 8 ? 127 : 128 + byte(rng) % 128);
      p.wt(x, y) = (int16_t)(pick(rng) == 0 ? 0 : wd(rng));
    }
}

TEST(BokehCore, MatchesDirectDiscSums) {
  struct Case {
    int32_t w, h, step, pad, radius;
    float scale;
  } cases[] = {
      {1, 1, 1, 0, 40, 1.0f},    {2, 2, 1, 3, 40, 1.0f},     {9, 9, 2, 1, 30, 1.0f},
      {33, 17, 1, 0, 72, 0.55f}, {100, 6, 2, 5, 72, 1.0f},   {17, 65, 1, 2, 50, 1.0f},
      {70, 40, 1, 0, 40, 0.55f}, {64, 70, 4, 0, 144, 0.55f}, {40, 97, 1, 0, 255, 1.0f},
      // Small radii with tall planes: the band keeps more rows than 3 r + 32.
      {12, 150, 1, 0, 1, 1.0f},  {12, 150, 1, 0, 2, 1.0f},   {12, 150, 1, 0, 3, 1.0f},
      {12, 150, 1, 0, 9, 1.0f},  {12, 150, 1, 0, 20, 0.55f},
  };
  std::mt19937 rng(1234);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " step " << c.step << " radius "
                                      << c.radius << " scale " << c.scale);
    Plane p(c.w, c.h, c.step, c.pad);
    fill_random(p, rng, 11430);
    Blur b;
    ASSERT_EQ(run_core(p, c.radius, c.scale, b), 0);
    for (int32_t y = 0; y < p.h; ++y)
      for (int32_t x = 0; x < p.w; ++x)
        ASSERT_EQ(p.d(x, y), brute_pixel(p, x, y, c.radius, c.scale)) << x << "," << y;
  }
}

// The same plane through the band workers on the calling thread, with
// caches that hold the whole tables.
TEST(BokehCore, BandedThreadsGiveTheSingleThreadResult) {
  std::mt19937 rng(99);
  for (int32_t h : {31, 32, 33, 65, 120}) {
    SCOPED_TRACE(h);
    const int32_t w = 57, radius = 96;
    const float scale = 0.55f;
    Plane p(w, h, 1, 3);
    fill_random(p, rng, 11430);
    Blur b;
    ASSERT_EQ(run_core(p, radius, scale, b), 0);

    BokehIntegral *pw = bokehblur_integral_create(nullptr, w, h, h + 1);
    BokehIntegral *ww = bokehblur_integral_create(nullptr, w, h, h + 1);
    ASSERT_TRUE(pw && ww);
    std::vector<uint8_t> single((size_t)p.stride * h, 0xEE);
    BokehRowTask t;
    memset(&t, 0, sizeof(t));
    t.src = p.src.data();
    t.width = w;
    t.height = h;
    t.stride = p.stride;
    t.step = 1;
    t.weightImage = p.weights;
    t.levelImage = b.mem.levelImage;  // levels of the banded run
    t.dst = single.data();
    t.sumPW = pw;
    t.sumW = ww;
    for (int i = 0; i < 256; ++i) {
      const float v = ((float)i + 0.5f) * (float)radius * (1.0f / 256.0f);
      t.radiusTable[i] = (int32_t)v < 1 ? 1 : (int32_t)v;
    }
    t.radius = radius;
    t.scale = scale;
    for (int r = 0; r < BOKEH_LEVELS; ++r) t.discTables[r] = b.mem.discTables[r];
    t.buildFrom = 0;
    t.buildTo = h;
    MThreadProc_BokehBlurfast2_touch0(&t);
    MThreadProc_BokehBlurfast2_touch1(&t);
    for (t.firstRow = 0; t.firstRow < h; t.firstRow += 8) MThreadProc_BokehBlurfastfull_1(&t);
    EXPECT_EQ(single, p.dst);
    bokehblur_integral_free(nullptr, &pw);
    bokehblur_integral_free(nullptr, &ww);
    EXPECT_EQ(pw, nullptr);
  }
}

TEST(BokehCore, BlendInvariants) {
  const int32_t w = 23, h = 19, radius = 60;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), wd(1, 11430);
  struct Case {
    const char *name;
    int map;      // -1 random 0..126
    int weight;   // -1 random 1..11430
    int sample;   // -1 random
  } cases[] = {
      {"in focus copies", 127, -1, -1},
      {"above the range copies", 255, -1, -1},
      {"zero weights copy", -1, 0, -1},
      {"constant plane stays constant", -1, -1, 173},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Plane p(w, h, 1, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        p.s(x, y) = (uint8_t)(c.sample < 0 ? byte(rng) : c.sample);
        p.m(x, y) = (uint8_t)(c.map < 0 ? byte(rng) % 127 : c.map);
        p.wt(x, y) = (int16_t)(c.weight < 0 ? wd(rng) : c.weight);
      }
    Blur b;
    ASSERT_EQ(run_core(p, radius, 1.0f, b), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(p.d(x, y), p.s(x, y)) << x << "," << y;
  }

  // Level 127 on a uniform neighbourhood a around a centre s: (127 a + s) >> 7.
  Plane p(15, 15, 1, 0);
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 15; ++x) {
      p.s(x, y) = 200;
      p.m(x, y) = 0;
      p.wt(x, y) = 127;
    }
  p.s(7, 7) = 10;
  p.wt(7, 7) = 0;
  Blur b;
  ASSERT_EQ(run_core(p, 20, 1.0f, b), 0);
  EXPECT_EQ(p.d(7, 7), (127 * 200 + 10) >> 7);
  EXPECT_NE(p.d(7, 7), 200);
}

// One bright highlight on black, everything defocused (level 127): every
// pixel whose disc holds the dot gets the dot's weighted share, weighted as
// the highlight table says, so the dot spreads into a disc of radius r.
TEST(BokehCore, BrightDotSpreadsIntoAWeightedDisc) {
  const int32_t n = 41, cx = 20, cy = 20;
  const int32_t radius = 17;  // R[127] = trunc(127.5 * 17 / 256) = 8
  const int32_t r = 8;
  ASSERT_EQ(bokehblur_disc_radius(radius, 1.0f), r);
  Plane p(n, n, 1, 0);
  const int16_t bg = (int16_t)(shinetable[0][0] * 127);   // 127
  const int16_t dot = (int16_t)(shinetable[0][255] * 127);  // 90 x 127
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      p.s(x, y) = 0;
      p.m(x, y) = 0;
      p.wt(x, y) = bg;
    }
  p.s(cx, cy) = 255;
  p.wt(cx, cy) = dot;
  Blur b;
  ASSERT_EQ(run_core(p, radius, 1.0f, b), 0);

  // Footprint size of one interior pixel.
  int32_t count = 0;
  for (int32_t c = 1; c <= 2 * r; ++c) {
    const int32_t k = (c & 1) ? c : c - 1;
    count += 2 * r + 1 - 2 * disc_top(r, k);
  }
  const int32_t a = (255 * dot) / (dot + (count - 1) * bg);
  const uint8_t lit = (uint8_t)((a * 127) >> 7);
  ASSERT_GT(lit, 255 / count);  // brighter than an unweighted average

  int32_t litPixels = 0, minX = n, maxX = -1, minY = n, maxY = -1;
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      // Pixel (x, y) sees the dot when the dot is in its footprint.
      const int32_t c = cx - x + r;  // column index of the dot, 1 .. 2r
      bool sees = false;
      if (c >= 1 && c <= 2 * r) {
        const int32_t top = disc_top(r, (c & 1) ? c : c - 1);
        const int32_t t = cy - y + r;
        sees = t >= top && t < 2 * r + 1 - top;
      }
      // The dot itself also keeps 1/128 of its own sample.
      const uint8_t expect = x == cx && y == cy ? (uint8_t)((a * 127 + 255) >> 7) : sees ? lit : 0;
      ASSERT_EQ(p.d(x, y), expect) << x << "," << y;
      if (sees) {
        ++litPixels;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
  EXPECT_EQ(litPixels, count);
  // 2r columns; rows as tall as the tallest odd column (r even: 2r - 1).
  int32_t reach = 0;
  for (int32_t k = 1; k < 2 * r; k += 2) reach = std::max(reach, r - disc_top(r, k));
  EXPECT_EQ(reach, r - 1);
  EXPECT_EQ(minY, cy - reach);
  EXPECT_EQ(maxY, cy + reach);
  EXPECT_EQ(minX, cx - r);
  EXPECT_EQ(maxX, cx + r - 1);
}

TEST(BokehCore, RefusesCachesTooSmallForTheRadius) {
  Plane p(30, 80, 1, 0);
  std::mt19937 rng(5);
  fill_random(p, rng, 1000);
  Blur b;
  ASSERT_EQ(bokehblur_fast2_alloc_memory(nullptr, p.w, p.h, p.map, 10, &b.mem, 0), 0);
  const std::vector<uint8_t> before = p.dst;
  EXPECT_EQ(bokehblur_fast2_full(b.mem.discTables, p.src.data(), p.w, p.h, p.stride, 1, p.map,
                                 b.mem.levelImage, p.weights, b.mem.sumPW, b.mem.sumW, 200, 1.0f,
                                 p.dst.data()),
            2);
  EXPECT_EQ(p.dst, before);
  // Discs beyond the tables (radius 127) are refused as well.
  Blur big;
  ASSERT_EQ(bokehblur_fast2_alloc_memory(nullptr, p.w, p.h, p.map, 300, &big.mem, 0), 0);
  EXPECT_EQ(bokehblur_fast2_full(big.mem.discTables, p.src.data(), p.w, p.h, p.stride, 1, p.map,
                                 big.mem.levelImage, p.weights, big.mem.sumPW, big.mem.sumW, 300,
                                 1.0f, p.dst.data()),
            2);
  EXPECT_EQ(p.dst, before);
}

TEST(BokehCore, MemoryFailuresLeaveNothingBehind) {
  Plane p(20, 12, 1, 0);
  int failures = 0;
  for (long nth = 1; nth < 100; ++nth) {
    const long live = vantrel_hook_heap_live();
    BokehBlurMem mem;
    memset(&mem, 0, sizeof(mem));
    vantrel_hook_fail_alloc(nullptr, nth);
    const int32_t res = bokehblur_fast2_alloc_memory(nullptr, p.w, p.h, p.map, 30, &mem, 1);
    vantrel_hook_fail_alloc(nullptr, 0);
    bokehblur_fast2_free_memory(nullptr, &mem);
    EXPECT_EQ(vantrel_hook_heap_live(), live) << nth;
    if (res == 0) break;
    EXPECT_EQ(res, 4);
    ++failures;
  }
  // Clone (3 blocks), four caches of 4 blocks, the disc tables.
  EXPECT_EQ(failures, 3 + 4 * 4 + 1);

  const long live = vantrel_hook_heap_live();
  for (long nth = 1; nth <= 4; ++nth) {
    vantrel_hook_fail_alloc(nullptr, nth);
    EXPECT_EQ(bokehblur_integral_create(nullptr, 10, 10, 5), nullptr) << nth;
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live);
  }
  EXPECT_EQ(bokehblur_integral_create(nullptr, 10, 10, 0), nullptr);
  BokehIntegral *c = bokehblur_integral_create(nullptr, 10, 7, 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cols, 11);
  EXPECT_EQ(c->rows, 8);
  EXPECT_EQ(c->slots, 5);
  EXPECT_EQ(c->memBytes, 4 * (5 + 8 + 5 * 11 + 4));
  EXPECT_EQ(c->rowPtr[0], c->slotBase);
  EXPECT_EQ(c->slotUsed[0], 1);
  EXPECT_EQ((uintptr_t)c->slotBase % 8, 0u);
  for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(c->rowPtr[0][x], 0u);
  EXPECT_EQ(bokehblur_integral_free(nullptr, &c), 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(bokehblur_integral_free(nullptr, &c), 0);
  EXPECT_EQ(vantrel_hook_heap_live(), live);
}

TEST(BokehCore, CacheSlotsFollowTheDiscRadius) {
  // 2 rd + 36 rows per band, never more than the table's rows.
  EXPECT_EQ(bokehblur_disc_radius(72, 0.55f), (35 * 70) >> 7);
  EXPECT_EQ(bokehblur_disc_radius(288, 0.55f), 78);
  EXPECT_EQ(bokehblur_disc_radius(72, 1.0f), 35);
  EXPECT_EQ(bokehblur_disc_radius(2, 1.0f), 1);
  EXPECT_EQ(bokehblur_cache_slots(1560, 78), 192);
  EXPECT_EQ(bokehblur_cache_slots(20, 78), 21);
}

}  // namespace
