// Geodesic distance transforms and the geodesic context: closed forms of the
// spread, the transforms against an independent path-search oracle, the
// built-in tables against their generating rules, argument checks and
// allocation failures.
#include <gtest/gtest.h>

#include <stdint.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "filters/geodesic.h"
#include "image/imagerec.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "imgtk_alloc_fail.h"

namespace {

// 32-bit 1-channel map on the default heap, released on scope exit.
struct Map32 {
  // Null when createimg fails. at() dereferences it unconditionally, so each test asserts on rec
  // before the first access.
  ImageRec *rec;
  Map32(int32_t w, int32_t h) : rec(createimg(nullptr, w, h, 32, 1)) {}
  ~Map32() {
    if (rec) release_img(nullptr, &rec);
  }
  // Indexes through rowPtrs, so it holds for whatever row stride the image has. There is no bounds
  // check.
  int32_t &at(int32_t x, int32_t y) { return ((int32_t *)rec->rowPtrs[y])[x]; }
};

// On the axes and the main diagonal the value is seed * 256 minus the step costs, clamped at the
// start value 0: seed 3 gives 768, one diagonal step 768 - 362 = 406, two 768 - 724 = 44. The
// other diagonal is dearer, because the two passes cannot chain two up-right steps. Offset (2, -2)
// costs one diagonal and two axial steps, 362 + 256 + 256 = 874, so seed 10 gives 2560 - 874 =
// 1686 and seed 3 gives 0.
TEST(GdtSpread, LoneCentreSeedOnNineByNine) {
  struct Case {
    int32_t seed;
    int32_t dx, dy;  // offset from the centre
    int32_t want;
  };
  const Case cases[] = {
      {3, 0, 0, 768},    {3, 1, 0, 512},   {3, -1, 0, 512},  {3, 0, 1, 512},
      {3, 0, -1, 512},   {3, 1, 1, 406},   {3, -1, 1, 406},  {3, 1, -1, 406},
      {3, -1, -1, 406},  {3, 2, 0, 256},   {3, -2, 0, 256},  {3, 0, 2, 256},
      {3, 0, -2, 256},   {3, -2, -2, 44},  {3, 2, 2, 44},    {3, 2, -2, 0},
      {3, -2, 2, 0},     {3, 3, 0, 0},     {3, 4, 4, 0},     {10, 2, -2, 1686},
      {10, 2, 2, 1836},  {10, -2, -2, 1836}, {10, -2, 2, 1686},
  };
  for (const Case &c : cases) {
    Map32 src(9, 9), dst(9, 9);
    ASSERT_TRUE(src.rec && dst.rec);
    // Only the centre is written; the zero floor that the expected values rest on comes from
    // createimg.
    src.at(4, 4) = c.seed;
    EXPECT_EQ(0, gdt_33i(src.rec, dst.rec));
    EXPECT_EQ(c.want, dst.at(4 + c.dx, 4 + c.dy))
        << "seed " << c.seed << " offset (" << c.dx << ", " << c.dy << ")";
  }
}

// A lone seed of level S gives 256 (S - k) k pixels away along its row and
// column (then 0), S * 256 - 362 k along the up-left / down-right diagonal,
// wherever it sits, borders included; nothing drops below its start.
TEST(GdtSpread, LoneSeedAlongAxesAndDiagonal) {
  // With S = 6 the seed starts at 1536 and reaches five pixels along an axis (1536 - 1280 = 256)
  // but four along the diagonal (1536 - 1448 = 88). Width and height differ, so swapped
  // coordinates would show.
  const int32_t w = 23, h = 17, S = 6;
  const int32_t seeds[][2] = {{11, 8}, {0, 0}, {w - 1, h - 1}, {0, h - 1}, {w - 1, 0}, {5, 1}};
  for (const auto &sp : seeds) {
    const int32_t sx = sp[0], sy = sp[1];
    Map32 src(w, h), dst(w, h);
    ASSERT_TRUE(src.rec && dst.rec);
    src.at(sx, sy) = S;
    ASSERT_EQ(0, gdt_33i(src.rec, dst.rec));
    for (int32_t x = 0; x < w; ++x) {
      const int32_t k = x > sx ? x - sx : sx - x;
      EXPECT_EQ(k < S ? 256 * (S - k) : 0, dst.at(x, sy)) << "row, x " << x << " seed " << sx << "," << sy;
    }
    for (int32_t y = 0; y < h; ++y) {
      const int32_t k = y > sy ? y - sy : sy - y;
      EXPECT_EQ(k < S ? 256 * (S - k) : 0, dst.at(sx, y)) << "column, y " << y << " seed " << sx << "," << sy;
    }
    // Negative k walks up-left and positive k down-right, the two directions a single pass can
    // follow in a straight line. The loop runs to S, beyond the reach of the seed, so the clamp to
    // 0 is covered too.
    for (int32_t k = -S; k <= S; ++k) {
      const int32_t x = sx + k, y = sy + k;
      if (x < 0 || y < 0 || x >= w || y >= h) continue;
      const int32_t kk = k < 0 ? -k : k;
      const int32_t v = 256 * S - 362 * kk;
      EXPECT_EQ(v > 0 ? v : 0, dst.at(x, y)) << "diagonal " << k;
    }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) EXPECT_GE(dst.at(x, y), 0);
  }
}

// Negative starts are lifted only as far as the spread reaches; the far
// pixels keep their start.
TEST(GdtSpread, ValuesNeverFallBelowStart) {
  const int32_t w = 12, h = 5;
  Map32 src(w, h), dst(w, h);
  ASSERT_TRUE(src.rec && dst.rec);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) src.at(x, y) = -4;
  // The floor is -4 * 256 = -1024 and the seed 256. One diagonal step gives 256 - 362 = -106,
  // three steps down give 256 - 768 = -512. The far corner needs four diagonal and seven axial
  // steps, 3240 in all, which would land below -1024, so the start value wins there.
  src.at(0, 0) = 1;
  ASSERT_EQ(0, gdt_33i(src.rec, dst.rec));
  EXPECT_EQ(256, dst.at(0, 0));
  EXPECT_EQ(0, dst.at(1, 0));
  EXPECT_EQ(-106, dst.at(1, 1));
  EXPECT_EQ(-512, dst.at(0, 3));
  EXPECT_EQ(-1024, dst.at(11, 4));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) EXPECT_GE(dst.at(x, y), src.at(x, y) * 256);
}

// ---------------------------------------------------------------------------
// Path-search oracle of the two-pass schedule.
//
// The forward pass reads its up-left, left and up neighbours after they were
// updated, and its below-left neighbour before (that row comes later), so a
// forward value is the best path that starts anywhere with at most one
// up-right step taken from a start value, followed by right, down-right and
// down steps. The backward pass is the mirror image, starting from forward
// values. The oracle runs Dijkstra over four copies of the grid (start,
// forward, backward start, backward) linked by exactly those steps, so it
// shares nothing with the raster loops. Pixels that may not change (gate)
// hold their start in every copy and take no steps into them.
struct Oracle {
  int32_t w, h;
  // The search minimises. Callers whose transform spreads maxima store negated values here and
  // negate the result again; the colour distance is a minimum already and goes in as it is.
  // Negative starts are fine for Dijkstra as long as the step costs are not negative.
  std::vector<int64_t> start;  // smaller is better
  // The last argument is true when the step changes both x and y. It is not called for a move
  // between grid copies that stays on the same pixel.
  std::function<int64_t(int32_t, int32_t, int32_t, int32_t, bool)> cost;  // from q to p
  // May be left empty, which means that no pixel is gated.
  std::vector<uint8_t> fixed;  // 1: pixel keeps its start

  std::vector<int64_t> run() const {
    const int64_t kInf = INT64_MAX / 4;
    const int32_t n = w * h;
    // Grid copies in schedule order. A search state is phase * n + pixel, so quotient and
    // remainder by n recover both parts.
    enum { F0, F, B0, B };
    std::vector<int64_t> dist((size_t)4 * n, kInf);
    typedef std::pair<int64_t, int32_t> Item;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
    // Keeps the better of the old and new distance. An improved state is queued again rather than
    // updated in place, which leaves outdated entries behind in the queue.
    auto push = [&](int32_t phase, int32_t p, int64_t d) {
      const int32_t s = phase * n + p;
      if (d < dist[s]) {
        dist[s] = d;
        pq.push(Item(d, s));
      }
    };
    for (int32_t p = 0; p < n; ++p) {
      // No step may enter a gated pixel, not even the free move to the next copy. It is therefore
      // seeded in all four copies; otherwise its later copies would stay unreached and it could
      // not pass its start value on to its neighbours.
      if (fixed.empty() || !fixed[p])
        push(F0, p, start[p]);
      else
        for (int32_t ph = F0; ph <= B; ++ph) push(ph, p, start[p]);
    }
    struct Step {
      int32_t from, to, dx, dy;  // target = source + (dx, dy)
    };
    // {F0, F, 1, -1} is the forward pass reading its below-left neighbour before that row is
    // updated: it leaves F0, which no step re-enters, so it can be used once. {F, B, -1, 1} is its
    // mirror, the backward pass reading an up-right neighbour that still holds its forward value.
    // Steps within F or within B may repeat, since those neighbours were already updated in the
    // same pass.
    const Step steps[] = {
        {F0, F, 0, 0}, {F0, F, 1, -1}, {F, F, 1, 0},   {F, F, 1, 1},   {F, F, 0, 1},
        {F, B0, 0, 0}, {B0, B, 0, 0},  {F, B, -1, 1},  {B, B, -1, 0},  {B, B, -1, -1},
        {B, B, 0, -1},
    };
    while (!pq.empty()) {
      const Item it = pq.top();
      pq.pop();
      // Skips an entry that was queued before a shorter distance to the same state was found.
      if (it.first != dist[it.second]) continue;
      const int32_t phase = it.second / n, q = it.second % n;
      const int32_t qx = q % w, qy = q / w;
      for (const Step &st : steps) {
        if (st.from != phase) continue;
        const int32_t px = qx + st.dx, py = qy + st.dy;
        if (px < 0 || py < 0 || px >= w || py >= h) continue;
        const int32_t p = py * w + px;
        // Applies to every kind of step, including the free moves with dx = dy = 0.
        if (!fixed.empty() && fixed[p]) continue;
        const bool moved = st.dx != 0 || st.dy != 0;
        const int64_t c = moved ? cost(px, py, qx, qy, st.dx != 0 && st.dy != 0) : 0;
        push(st.to, p, it.first + c);
      }
    }
    // B is the last copy, so the range from B * n to the end is the state after both passes, one
    // value per pixel in row order.
    return std::vector<int64_t>(dist.begin() + (size_t)B * n, dist.end());
  }
};

// Plain 8-neighbour Dijkstra: the true geodesic distance, a lower bound of
// any raster approximation.
std::vector<int64_t> full_dijkstra(int32_t w, int32_t h, const std::vector<int64_t> &start,
                                   const std::function<int64_t(int32_t, int32_t, int32_t, int32_t, bool)> &cost) {
  const int32_t n = w * h;
  std::vector<int64_t> dist(start);
  typedef std::pair<int64_t, int32_t> Item;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
  // Every pixel is a source with its own start value, so the result can only be equal to or below
  // the start.
  for (int32_t p = 0; p < n; ++p) pq.push(Item(dist[p], p));
  while (!pq.empty()) {
    const Item it = pq.top();
    pq.pop();
    if (it.first != dist[it.second]) continue;
    const int32_t qx = it.second % w, qy = it.second / w;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t px = qx + dx, py = qy + dy;
        if ((dx == 0 && dy == 0) || px < 0 || py < 0 || px >= w || py >= h) continue;
        const int64_t d = it.first + cost(px, py, qx, qy, dx != 0 && dy != 0);
        if (d < dist[py * w + px]) {
          dist[py * w + px] = d;
          pq.push(Item(d, py * w + px));
        }
      }
  }
  return dist;
}

// Single pixels, rows and columns leave most neighbours outside the image; the rest mix square,
// wide and tall shapes.
const int32_t kSizes[][2] = {{1, 1}, {2, 2}, {1, 7}, {7, 1}, {2, 5}, {9, 9}, {33, 17}, {17, 33}, {100, 6}};

TEST(GdtSpread, MatchesPathOracleOnRandomMaps) {
  // A fixed seed keeps the maps the same from run to run, so a reported pixel can be reproduced.
  std::mt19937 rng(11);
  for (const auto &sz : kSizes) {
    const int32_t w = sz[0], h = sz[1];
    for (int32_t trial = 0; trial < 3; ++trial) {
      Map32 src(w, h), dst(w, h);
      ASSERT_TRUE(src.rec && dst.rec);
      // The cost function is filled in further down, before run() is called. The empty last member
      // means no gate.
      Oracle o{w, h, std::vector<int64_t>((size_t)w * h), nullptr, {}};
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Sparse seeds of mixed levels over a zero or negative floor.
          const int32_t v = (rng() % 5 == 0) ? (int32_t)(rng() % 12) : (trial == 2 ? -(int32_t)(rng() % 3) : 0);
          src.at(x, y) = v;
          // The largest "value minus path cost" is the negated smallest "path cost minus value": a
          // level of 3 starts at -768 here and is compared as 768 at the end.
          o.start[y * w + x] = -256 * (int64_t)v;
        }
      o.cost = [](int32_t, int32_t, int32_t, int32_t, bool diag) -> int64_t { return diag ? 362 : 256; };
      // Read after the maps exist and directly before the call, so that only allocations made by
      // the transform itself would change the count.
      const long allocs = vantrel_hook_alloc_count(VANTREL_HOOK_ANY);
      ASSERT_EQ(0, gdt_33i(src.rec, dst.rec));
      EXPECT_EQ(allocs, vantrel_hook_alloc_count(VANTREL_HOOK_ANY)) << "the spread allocates nothing";
      const std::vector<int64_t> want = o.run();
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(-want[y * w + x], dst.at(x, y)) << w << "x" << h << " at " << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------
// gdt_33iY: 8-bit plane in place with a gate.

struct Plane8 {
  // stride is w + pad. The padding bytes keep the fill value, which makes stray writes beyond the
  // row visible.
  int32_t w, h, stride;
  std::vector<uint8_t> px;
  Plane8(int32_t w_, int32_t h_, int32_t pad, uint8_t fill)
      : w(w_), h(h_), stride(w_ + pad), px((size_t)(w_ + pad) * h_, fill) {}
  // x may run up to stride - 1, which is how the padding is read back.
  uint8_t &at(int32_t x, int32_t y) { return px[(size_t)y * stride + x]; }
};

// Runs gdt_33iY and the oracle on the same plane and gate.
void check_gated_spread(Plane8 &data, Plane8 &gate, int32_t cost, const char *what) {
  const int32_t w = data.w, h = data.h;
  // Repeats the single-precision truncation of the diagonal cost. 37 gives 52, and 1 gives 1,
  // where a diagonal step is as cheap as an axial one.
  const int32_t costD = (int32_t)((float)cost * 1.414f);
  Oracle o{w, h, std::vector<int64_t>((size_t)w * h), nullptr, std::vector<uint8_t>((size_t)w * h)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      o.start[y * w + x] = -(int64_t)data.at(x, y);
      // Any nonzero gate byte closes the pixel, not just 1 or 255.
      o.fixed[y * w + x] = gate.at(x, y) != 0;
    }
  o.cost = [cost, costD](int32_t, int32_t, int32_t, int32_t, bool diag) -> int64_t { return diag ? costD : cost; };
  const std::vector<uint8_t> before = data.px;
  // The fifth argument, 12345 here and 0 in the direct calls, has no counterpart in the oracle, so
  // the expected plane does not depend on it. A failed ASSERT leaves only this helper; the calling
  // test carries on.
  ASSERT_EQ(0, gdt_33iY(data.px.data(), w, h, data.stride, 12345, gate.px.data(), gate.stride, cost));
  const std::vector<int64_t> want = o.run();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      ASSERT_EQ(-want[y * w + x], data.at(x, y)) << what << " " << w << "x" << h << " at " << x << "," << y;
    for (int32_t x = w; x < data.stride; ++x)
      ASSERT_EQ(before[(size_t)y * data.stride + x], data.at(x, y)) << what << ": row padding written";
  }
}

TEST(GdtSpreadY, MatchesPathOracleWithRandomGates) {
  std::mt19937 rng(5);
  // A cost of 256 is above the largest byte value, so nothing can spread and the plane must come
  // back unchanged. 1 is the other extreme, where a bright pixel reaches far across the plane.
  const int32_t costs[] = {256, 10, 37, 1};
  for (const auto &sz : kSizes) {
    for (int32_t cost : costs) {
      // Data and gate get different paddings, so using one stride for both planes would read the
      // wrong gate pixels.
      Plane8 data(sz[0], sz[1], 3, 0xEE), gate(sz[0], sz[1], 5, 0x77);
      for (int32_t y = 0; y < sz[1]; ++y)
        for (int32_t x = 0; x < sz[0]; ++x) {
          data.at(x, y) = (rng() % 4 == 0) ? (uint8_t)(rng() % 256) : (uint8_t)(rng() % 8);
          gate.at(x, y) = (rng() % 5 == 0) ? (uint8_t)(1 + rng() % 255) : 0;
        }
      check_gated_spread(data, gate, cost, "random gate");
    }
  }
}

TEST(GdtSpreadY, GateAndCosts) {
  // Diagonal cost trunc(cost * 1.414f): 256 -> 361, 10 -> 14.
  const int32_t cases[][2] = {{256, 361}, {10, 14}};
  for (const auto &c : cases) {
    Plane8 data(5, 5, 0, 0), gate(5, 5, 0, 0);
    data.at(2, 2) = 255;
    ASSERT_EQ(0, gdt_33iY(data.px.data(), 5, 5, 5, 0, gate.px.data(), 5, c[0]));
    // For cost 10 the neighbours of the 255 seed become 245 and 241; for cost 256 both differences
    // are negative and the pixels stay at their start of 0.
    const int32_t axial = 255 - c[0] > 0 ? 255 - c[0] : 0;
    const int32_t diag = 255 - c[1] > 0 ? 255 - c[1] : 0;
    EXPECT_EQ(axial, data.at(3, 2)) << "cost " << c[0];
    EXPECT_EQ(diag, data.at(1, 1)) << "cost " << c[0];
  }

  // A gate that is set everywhere leaves the plane as it was.
  {
    std::mt19937 rng(2);
    Plane8 data(13, 9, 2, 0), gate(13, 9, 0, 1);
    for (uint8_t &b : data.px) b = (uint8_t)rng();
    const std::vector<uint8_t> before = data.px;
    ASSERT_EQ(0, gdt_33iY(data.px.data(), 13, 9, data.stride, 0, gate.px.data(), gate.stride, 20));
    EXPECT_EQ(before, data.px);
  }

  // A gated column keeps the right side from the seed on the left: every step
  // moves at most one column, so no path jumps over it.
  {
    Plane8 data(12, 7, 1, 0), gate(12, 7, 0, 0);
    for (int32_t y = 0; y < 7; ++y) gate.at(5, y) = 9;
    data.at(2, 3) = 250;
    ASSERT_EQ(0, gdt_33iY(data.px.data(), 12, 7, data.stride, 0, gate.px.data(), gate.stride, 10));
    EXPECT_EQ(240, data.at(3, 3));
    EXPECT_EQ(230, data.at(4, 3));
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 5; x < 12; ++x) EXPECT_EQ(0, data.at(x, y)) << x << "," << y;
    // Starts from the plane that the first run has already spread, without resetting it, and
    // compares every pixel with the oracle.
    check_gated_spread(data, gate, 10, "wall, second run");
  }
}

// ---------------------------------------------------------------------------
// Built-in tables and the context.

// Rules of the built-in tables, evaluated directly in double precision.
int32_t rule_ortho(int32_t i) { return (int32_t)trunc(256.0 * sqrt(1.0 + (double)0.04f * i)); }
// 0.04f is widened, not replaced by the double 0.04: the small difference can move a truncated
// entry. Entry 0 is trunc(256 * sqrt(2)) = 362.
int32_t rule_diag(int32_t i) { return (int32_t)trunc(256.0 * sqrt(2.0 + (double)0.04f * i)); }
// Rises from 0 towards 256. At i = 1024 the power is 1 and the result 256 / 2 = 128. Zero is
// handled apart because a negative power of 0 has no finite value.
int32_t rule_logodd(int32_t i) {
  if (i == 0) return 0;
  return (int32_t)trunc(256.0 / (1.0 + pow(i / 1024.0, -0.2)));
}

// Counts stretches of equal neighbours, for example 2 for {0, 0, 1}. It starts at 1, so the table
// must hold at least one entry.
int32_t count_runs(const int32_t *t, int32_t n) {
  int32_t runs = 1;
  for (int32_t i = 1; i < n; ++i) runs += t[i] != t[i - 1];
  return runs;
}

struct SegContext {
  GsfContext ctx;
  int32_t rc;
  // ctx() zeroes the context first, so the destructor can hand it to gsfseg_free after a failed
  // init as well. The constructor does not report a failure; tests check rc.
  SegContext(float gamma, float nu, int32_t a, int32_t b, MHandle h = nullptr) : ctx() {
    rc = gsfseg_init(h, &ctx, gamma, nu, 5.0f, a, b);
  }
  ~SegContext() { gsfseg_free(&ctx); }
};

TEST(GsfTables, BuiltInTablesFollowTheirRules) {
  SegContext s(0.2f, 0.2f, 1, 1);
  ASSERT_EQ(0, s.rc);
  const GsfContext &c = s.ctx;
  ASSERT_TRUE(c.stepOrtho && c.stepDiag && c.logodd);

  // Spot values that do not go through the rule functions, so an error shared by table and rule
  // would still show: entry 1 is trunc(256 * sqrt(1.04)) = 261.
  const int32_t firstOrtho[] = {256, 261, 266, 270, 275};
  const int32_t firstDiag[] = {362, 365, 369, 372, 376};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(firstOrtho[i], c.stepOrtho[i]) << i;
    EXPECT_EQ(firstDiag[i], c.stepDiag[i]) << i;
  }
  EXPECT_EQ(22703, c.stepOrtho[GSF_STEP_TABLE_SIZE - 1]);
  EXPECT_EQ(22705, c.stepDiag[GSF_STEP_TABLE_SIZE - 1]);
  EXPECT_EQ(22024, count_runs(c.stepOrtho, GSF_STEP_TABLE_SIZE));
  EXPECT_EQ(22001, count_runs(c.stepDiag, GSF_STEP_TABLE_SIZE));

  // The pairs surround the two entries that sit one below the rule. 248832 / 1024 is 243 = 3^5, so
  // the rule lands exactly on 256 / (1 + 1/3) = 192 while the table holds 191 and reaches 192 one
  // index later.
  const int32_t logodd[][2] = {{0, 0},        {1, 51},         {1024, 128},     {248831, 191},
                               {248832, 191}, {248833, 192},   {667523, 200},   {667524, 200},
                               {667525, 201}, {GSF_LOGODD_TABLE_SIZE - 1, 204}};
  for (const auto &e : logodd) EXPECT_EQ(e[1], c.logodd[e[0]]) << "logodd[" << e[0] << "]";
  // Fewer runs than the 205 values from 0 to 204, because the steep start skips values: entry 0 is
  // 0 and entry 1 is already 51.
  EXPECT_EQ(143, count_runs(c.logodd, GSF_LOGODD_TABLE_SIZE));

  for (int32_t i = 0; i < GSF_STEP_TABLE_SIZE; ++i) {
    ASSERT_EQ(rule_ortho(i), c.stepOrtho[i]) << "stepOrtho[" << i << "]";
    ASSERT_EQ(rule_diag(i), c.stepDiag[i]) << "stepDiag[" << i << "]";
  }
  // The whole likelihood table follows the rule except at its two listed
  // entries, which hold one less.
  for (int32_t i = 0; i < GSF_LOGODD_TABLE_SIZE; ++i) {
    const int32_t want = rule_logodd(i) - ((i == 248832 || i == 667524) ? 1 : 0);
    ASSERT_EQ(want, c.logodd[i]) << "logodd[" << i << "]";
  }
}

TEST(GsfTables, SegInitStoresParametersAndIgnoresGammaForTables) {
  struct Case {
    float gamma, nu;
    int32_t a, b, seedScale;
  };
  // seedScale is nu * 256 truncated, not rounded: 0.2 gives 51.2 and so 51, 0.1 gives 25.6 and so
  // 25. The -3 checks that a negative offset is scaled with its sign, to -768.
  const Case cases[] = {{0.2f, 0.2f, 1, 1, 51}, {0.1f, 0.2f, 5, 5, 51}, {0.5f, 48.0f, 16, -3, 12288},
                        {0.2f, 0.1f, 0, 2, 25}};
  SegContext ref(0.2f, 0.2f, 1, 1);
  ASSERT_EQ(0, ref.rc);
  for (const Case &k : cases) {
    SegContext s(k.gamma, k.nu, k.a, k.b);
    ASSERT_EQ(0, s.rc);
    EXPECT_EQ(nullptr, s.ctx.mem);
    EXPECT_EQ(k.gamma, s.ctx.gamma);
    EXPECT_EQ(k.nu, s.ctx.nu);
    EXPECT_EQ(k.seedScale, s.ctx.seedScale) << "nu " << k.nu;
    EXPECT_EQ(k.a * 256, s.ctx.offsetE);
    EXPECT_EQ(k.b * 256, s.ctx.offsetD);
    // The built-in tables are the gamma 0.2 ones whatever gamma is given.
    EXPECT_EQ(0, memcmp(ref.ctx.stepOrtho, s.ctx.stepOrtho, GSF_STEP_TABLE_SIZE * 4)) << "gamma " << k.gamma;
    EXPECT_EQ(0, memcmp(ref.ctx.stepDiag, s.ctx.stepDiag, GSF_STEP_TABLE_SIZE * 4));
    EXPECT_EQ(0, memcmp(ref.ctx.logodd, s.ctx.logodd, GSF_LOGODD_TABLE_SIZE * 4));
  }
}

TEST(GsfTables, GammaTablesFollowTheirFloatRule) {
  const float gammas[] = {0.5f, 0.2f, 1.0f, 0.013f};
  for (float gamma : gammas) {
    // The zeroed context matters for the logodd check further down: a null there shows that
    // gsfi_init did not set it.
    GsfContext c = {};
    ASSERT_EQ(0, gsfi_init(nullptr, &c, gamma, 48.0f, 16, 16));
    EXPECT_EQ(12288, c.seedScale);
    EXPECT_EQ(4096, c.offsetE);
    EXPECT_EQ(4096, c.offsetD);
    EXPECT_EQ(nullptr, c.logodd) << "gsfi_init leaves the likelihood table alone";
    // The square is rounded to float before it is multiplied by i. Regrouping these operations or
    // doing them in double changes the rounding and with it some truncated entries.
    const float g2 = gamma * gamma;
    for (int32_t i = 0; i < GSF_STEP_TABLE_SIZE; ++i) {
      const float v1 = (float)i * g2 + 1.0f, v2 = (float)i * g2 + 2.0f;
      ASSERT_EQ((int32_t)trunc(256.0 * sqrt((double)v1)), c.stepOrtho[i]) << "gamma " << gamma << " i " << i;
      ASSERT_EQ((int32_t)trunc(256.0 * sqrt((double)v2)), c.stepDiag[i]) << "gamma " << gamma << " i " << i;
    }
    if (gamma == 0.5f) {
      // v = i / 4 + 1: exact squares give exact costs.
      EXPECT_EQ(256, c.stepOrtho[0]);
      // i = 4 gives v = 2 and 362, i = 12 gives v = 4 and 512. The diagonal table starts from 2,
      // so it reaches 4 at i = 8 and 9 at i = 28, hence 768.
      EXPECT_EQ(362, c.stepOrtho[4]);
      EXPECT_EQ(512, c.stepOrtho[12]);
      EXPECT_EQ(512, c.stepDiag[8]);
      EXPECT_EQ(768, c.stepDiag[28]);
    }
    if (gamma == 0.2f) {
      // Single-precision arithmetic does not reproduce the built-in tables.
      SegContext s(0.2f, 0.2f, 1, 1);
      ASSERT_EQ(0, s.rc);
      int32_t differ = 0;
      for (int32_t i = 0; i < GSF_STEP_TABLE_SIZE; ++i) differ += c.stepOrtho[i] != s.ctx.stepOrtho[i];
      EXPECT_EQ(207, differ);
    }
    EXPECT_EQ(0, gsfi_free(&c));
    EXPECT_EQ(nullptr, c.stepOrtho);
    EXPECT_EQ(nullptr, c.stepDiag);
    EXPECT_EQ(0, gsfi_free(&c)) << "a second free finds nothing to free";
  }
}

TEST(GsfTables, TablesComeFromTheGivenManager) {
  const MLong size = 16 * 1024 * 1024;
  // Backs the manager for the whole test, so it has to outlive the MMemMgrDestroy call at the end.
  std::vector<uint8_t> block((size_t)size);
  MHandle mgr = MMemMgrCreate(block.data(), size);
  ASSERT_NE(nullptr, mgr);
  // Baseline for showing that tables requested from a manager leave the default heap untouched.
  const long heap = vantrel_hook_heap_live();
  {
    GsfContext c = {};
    ASSERT_EQ(0, gsfseg_init(mgr, &c, 0.2f, 0.2f, 5.0f, 1, 1));
    EXPECT_EQ(mgr, c.mem);
    // One block for each table: the two step tables and the likelihood table. gsfi_init below
    // builds only the step tables and so holds two.
    EXPECT_EQ(3, vantrel_hook_mgr_live(mgr));
    EXPECT_EQ(heap, vantrel_hook_heap_live());
    EXPECT_EQ(0, gsfseg_free(&c));
    EXPECT_EQ(0, vantrel_hook_mgr_live(mgr));
    EXPECT_TRUE(!c.stepOrtho && !c.stepDiag && !c.logodd);
    EXPECT_EQ(0, gsfseg_free(&c)) << "a second free finds nothing to free";
    EXPECT_EQ(0, vantrel_hook_mgr_live(mgr));
  }
  {
    GsfContext c = {};
    ASSERT_EQ(0, gsfi_init(mgr, &c, 0.5f, 48.0f, 16, 16));
    EXPECT_EQ(2, vantrel_hook_mgr_live(mgr));
    EXPECT_EQ(0, gsfi_free(&c));
    EXPECT_EQ(0, vantrel_hook_mgr_live(mgr));
  }
  // A null context is reported with 4 by both calls, and the failed init must not leave a block in
  // the manager.
  EXPECT_EQ(4, gsfseg_free(nullptr));
  EXPECT_EQ(4, gsfseg_init(mgr, nullptr, 0.2f, 0.2f, 5.0f, 1, 1));
  EXPECT_EQ(0, vantrel_hook_mgr_live(mgr));
  MMemMgrDestroy(mgr);
}

TEST(GsfTables, AllocationFailuresReturnFourAndLeakNothing) {
  // The callback returns false for a run that ended in an allocation failure and true for one that
  // completed.
  ForEachFailingAllocation([] {
    GsfContext c = {};
    const int32_t rc = gsfseg_init(nullptr, &c, 0.2f, 0.2f, 5.0f, 1, 1);
    // gsfseg_init releases what it had built before it returns an error, so this branch has
    // nothing to free.
    if (rc != 0) {
      EXPECT_EQ(4, rc);
      EXPECT_TRUE(!c.stepOrtho && !c.stepDiag && !c.logodd) << "a failed init keeps no table";
      return false;
    }
    EXPECT_EQ(0, gsfseg_free(&c));
    return true;
  });
  ForEachFailingAllocation([] {
    GsfContext c = {};
    const int32_t rc = gsfi_init(nullptr, &c, 0.5f, 48.0f, 16, 16);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
      // Exactly one table is missing; the other waits for gsfi_free.
      EXPECT_TRUE((c.stepOrtho == nullptr) != (c.stepDiag == nullptr));
    }
    // Runs on success and on failure alike: after a failed gsfi_init one table is still owned by
    // the context, and skipping this call would leak it.
    EXPECT_EQ(0, gsfi_free(&c));
    return rc == 0;
  });
}

// ---------------------------------------------------------------------------
// ggdt_33i: colour-weighted geodesic distance.

struct Colour8 {
  ImageRec *rec;
  Colour8(int32_t w, int32_t h, int32_t cn) : rec(createimg(nullptr, w, h, 8, cn)) {}
  ~Colour8() {
    if (rec) release_img(nullptr, &rec);
  }
  // Steps by nChannels, so the same accessor serves 3- and 4-channel images.
  uint8_t *px(int32_t x, int32_t y) { return rec->rowPtrs[y] + x * rec->nChannels; }
};

class GgdtTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may use ctx without
  // checking it.
  void SetUp() override { ASSERT_EQ(0, gsfseg_init(nullptr, &ctx, 0.2f, 0.2f, 5.0f, 1, 1)); }
  void TearDown() override { gsfseg_free(&ctx); }
  // Zeroed before SetUp, which leaves TearDown null pointers to work with if the init fails.
  GsfContext ctx = {};
};

// Every seed value of 256 starts at 51 * 256 = 13056 and the single 0 at the left end starts at 0.
// Equal colours cost stepOrtho[0] = 256 per pixel, so the row climbs by 256 until column 51, where
// the path costs 13056 as well, and stays flat from there. The width of 70 makes room for that
// plateau.
TEST_F(GgdtTest, UniformRowRisesToTheSeedCost) {
  const int32_t w = 70, h = 5, row = 2;
  Colour8 I(w, h, 3);
  Map32 seed(w, h), dst(w, h);
  ASSERT_TRUE(I.rec && seed.rec && dst.rec);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t *p = I.px(x, y);
      p[0] = 40, p[1] = 90, p[2] = 200;
      seed.at(x, y) = 256;
    }
  seed.at(0, row) = 0;
  ASSERT_EQ(51, ctx.seedScale);
  ASSERT_EQ(0, ggdt_33i(&ctx, I.rec, seed.rec, dst.rec));
  for (int32_t x = 0; x < w; ++x)
    EXPECT_EQ(x < 51 ? 256 * x : 13056, dst.at(x, row)) << "column " << x;
}

// Exact against the path oracle with the colour step costs, and never below
// the true geodesic distance; 3- and 4-channel guides with padded rows.
TEST_F(GgdtTest, MatchesPathOracleOnRandomColours) {
  std::mt19937 rng(23);
  for (const auto &sz : kSizes) {
    for (int32_t cn = 3; cn <= 4; ++cn) {
      const int32_t w = sz[0], h = sz[1];
      Colour8 I(w, h, cn);
      Map32 seed(w, h), dst(w, h);
      ASSERT_TRUE(I.rec && seed.rec && dst.rec);
      // Blocky colours so that both cheap and dear steps occur.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int32_t k = 0; k < cn; ++k)
            I.px(x, y)[k] = (rng() % 3 == 0) ? (uint8_t)rng() : (uint8_t)(((x / 3 + y / 4) * 37 * (k + 1)) & 255);
      std::vector<int64_t> start((size_t)w * h);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          seed.at(x, y) = (rng() % 6 == 0) ? 0 : (int32_t)(rng() % 300);
          // The transform works on seed * seedScale, and smaller is better, so unlike the spread
          // tests nothing is negated.
          start[y * w + x] = (int64_t)ctx.seedScale * seed.at(x, y);
        }
      ImageRec *img = I.rec;
      const GsfContext *c = &ctx;
      // Looks up the step cost by the squared colour difference of the two pixels, the index the
      // tables are built for.
      auto cost = [img, c](int32_t px, int32_t py, int32_t qx, int32_t qy, bool diag) -> int64_t {
        const uint8_t *a = img->rowPtrs[py] + px * img->nChannels;
        const uint8_t *b = img->rowPtrs[qy] + qx * img->nChannels;
        int32_t sq = 0;
        // Only the first three channels count. With four channels the last one still holds varied
        // data, so a transform that included it would disagree with the oracle. The sum lies
        // between 0 and 3 * 255 * 255 = 195075.
        for (int32_t k = 0; k < 3; ++k) sq += (a[k] - b[k]) * (a[k] - b[k]);
        return diag ? c->stepDiag[sq] : c->stepOrtho[sq];
      };
      Oracle o{w, h, start, cost, {}};
      const long allocs = vantrel_hook_alloc_count(VANTREL_HOOK_ANY);
      ASSERT_EQ(0, ggdt_33i(&ctx, I.rec, seed.rec, dst.rec));
      EXPECT_EQ(allocs, vantrel_hook_alloc_count(VANTREL_HOOK_ANY));
      const std::vector<int64_t> want = o.run();
      // Free of the pass order, so it bounds the result from below, while the start value bounds
      // it from above. Both checks hold independently of the four-copy model in Oracle.
      const std::vector<int64_t> lower = full_dijkstra(w, h, start, cost);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          ASSERT_EQ(want[y * w + x], dst.at(x, y)) << w << "x" << h << " cn " << cn << " at " << x << "," << y;
          ASSERT_GE(dst.at(x, y), lower[y * w + x]);
          ASSERT_LE(dst.at(x, y), start[y * w + x]);
        }
    }
  }
}

TEST_F(GgdtTest, RejectsNullArgumentsAndSizeMismatches) {
  const int32_t w = 8, h = 6;
  Colour8 I(w, h, 3);
  Map32 seed(w, h), dst(w, h), shortDst(w, h - 1), narrowSeed(w - 1, h), narrowDst(w - 1, h);
  ASSERT_TRUE(I.rec && seed.rec && dst.rec && shortDst.rec && narrowSeed.rec && narrowDst.rec);
  // Paints every destination with a pattern so that a write by a rejected call shows up. Painting
  // and checking walk the same linear index range of imageData.
  for (ImageRec *r : {dst.rec, shortDst.rec, narrowDst.rec})
    for (int32_t i = 0; i < r->width * r->height; ++i) ((int32_t *)r->imageData)[i] = 0x5A5A5A5A;
  // Valid pointer, but its table pointers are null, which has to be rejected like a null context.
  GsfContext emptyCtx = {};
  struct Case {
    const char *what;
    const GsfContext *c;
    const ImageRec *I, *seed;
    ImageRec *dst;
  };
  const Case cases[] = {
      {"null context", nullptr, I.rec, seed.rec, dst.rec},
      {"null guide", &ctx, nullptr, seed.rec, dst.rec},
      {"null seed", &ctx, I.rec, nullptr, dst.rec},
      {"null dst", &ctx, I.rec, seed.rec, nullptr},
      {"context without tables", &emptyCtx, I.rec, seed.rec, dst.rec},
      {"dst one row short", &ctx, I.rec, seed.rec, shortDst.rec},
      {"dst one column short", &ctx, I.rec, seed.rec, narrowDst.rec},
      {"seed one column short", &ctx, I.rec, narrowSeed.rec, dst.rec},
  };
  for (const Case &k : cases) {
    // Argument errors give 1 here, whereas the init and free functions answer a null context with
    // 4.
    EXPECT_EQ(1, ggdt_33i(k.c, k.I, k.seed, k.dst)) << k.what;
    for (ImageRec *r : {dst.rec, shortDst.rec, narrowDst.rec})
      for (int32_t i = 0; i < r->width * r->height; ++i)
        ASSERT_EQ(0x5A5A5A5A, ((int32_t *)r->imageData)[i]) << k.what << ": dst written";
  }
  // The same guide, seed and destination are accepted together, so the rejections above came from
  // the one altered argument. It runs last because it overwrites the painted destination.
  EXPECT_EQ(0, ggdt_33i(&ctx, I.rec, seed.rec, dst.rec));
}

}  // namespace
