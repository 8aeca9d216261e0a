// Floating-point geodesic filters: the distance against a direct path
// search over the schedule's steps in double precision, closed forms on
// uniform guides, the mask cleaners on generated scenes and their edge
// cases, failing allocations.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "filters/gsf_float.h"
#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "vantrel.h"

namespace {

struct Img {
  ImageRec *rec;
  Img(int32_t w, int32_t h, int32_t depth, int32_t ch) : rec(createimg(nullptr, w, h, depth, ch)) {}
  explicit Img(ImageRec *r) : rec(r) {}
  ~Img() {
    if (rec) release_img(nullptr, &rec);
  }
  float &f(int32_t x, int32_t y) { return reinterpret_cast<float *>(rec->rowPtrs[y])[x]; }
  uint8_t &at(int32_t x, int32_t y, int32_t c = 0) { return rec->rowPtrs[y][x * rec->nChannels + c]; }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(rec->imageData, rec->imageData + rec->imageSize);
  }
};

// Best path over the schedule's steps: a forward value starts anywhere,
// takes at most one up-right step from its start and then right,
// down-right and down steps; the backward pass mirrors it from forward
// values (see the integer transform's test). Dijkstra over the four phases
// in double precision.
std::vector<double> schedule_paths(int32_t w, int32_t h, const std::vector<double> &start,
                                   const std::function<double(int32_t, int32_t, int32_t, int32_t, bool)> &cost) {
  const int32_t n = w * h;
  enum { F0, F, B0, B };
  std::vector<double> dist((size_t)4 * n, INFINITY);
  typedef std::pair<double, int32_t> Item;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
  auto push = [&](int32_t phase, int32_t p, double d) {
    const int32_t s = phase * n + p;
    if (d < dist[s]) {
      dist[s] = d;
      pq.push(Item(d, s));
    }
  };
  for (int32_t p = 0; p < n; ++p) push(F0, p, start[p]);
  struct Step {
    int32_t from, to, dx, dy;
  };
  const Step steps[] = {
      {F0, F, 0, 0}, {F0, F, 1, -1}, {F, F, 1, 0},  {F, F, 1, 1},  {F, F, 0, 1},  {F, B0, 0, 0},
      {B0, B, 0, 0}, {F, B, -1, 1},  {B, B, -1, 0}, {B, B, -1, -1}, {B, B, 0, -1},
  };
  while (!pq.empty()) {
    const Item it = pq.top();
    pq.pop();
    if (it.first != dist[it.second]) continue;
    const int32_t phase = it.second / n, q = it.second % n, qx = q % w, qy = q / w;
    for (const Step &st : steps) {
      if (st.from != phase) continue;
      const int32_t px = qx + st.dx, py = qy + st.dy;
      if (px < 0 || py < 0 || px >= w || py >= h) continue;
      const bool moved = st.dx != 0 || st.dy != 0;
      push(st.to, py * w + px, it.first + (moved ? cost(px, py, qx, qy, st.dx != 0 && st.dy != 0) : 0.0));
    }
  }
  return std::vector<double>(dist.begin() + (size_t)B * n, dist.end());
}

// Sums of up to w + h steps in single precision: a relative tolerance of
// 2e-6 per step on the path.
TEST(GsfFloat, DistanceMatchesPathSearch) {
  std::mt19937 rng(5);
  const int32_t sizes[][2] = {{1, 1}, {2, 2}, {7, 1}, {9, 9}, {33, 17}, {17, 33}};
  for (const auto &sz : sizes)
    for (float gamma : {0.05f, 0.6f}) {
      const int32_t w = sz[0], h = sz[1];
      Img I(w, h, 8, 3), seed(w, h, 32, 1);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          for (int c = 0; c < 3; ++c) I.at(x, y, c) = (rng() % 3 == 0) ? (uint8_t)rng() : (uint8_t)((x / 3 + y / 4) * 41 * (c + 1));
          seed.f(x, y) = (rng() % 5 == 0) ? 0.0f : (float)(rng() % 1000) / 1000.0f;
        }
      const float scale = 48.0f;
      std::vector<double> start((size_t)w * h);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) start[(size_t)y * w + x] = seed.f(x, y) * scale;
      const float g2 = gamma * gamma;
      auto cost = [&](int32_t px, int32_t py, int32_t qx, int32_t qy, bool diag) {
        int32_t sq = 0;
        for (int c = 0; c < 3; ++c) sq += (I.at(px, py, c) - I.at(qx, qy, c)) * (I.at(px, py, c) - I.at(qx, qy, c));
        return sqrt((double)sq * g2 + (diag ? 2.0 : 1.0));
      };
      const std::vector<double> want = schedule_paths(w, h, start, cost);
      Img D(KELM_gsf_33f(seed.rec, I.rec, scale, gamma));
      ASSERT_TRUE(D.rec);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const double v = want[(size_t)y * w + x];
          ASSERT_NEAR(D.f(x, y), v, 2e-6 * (w + h) * (v + 1)) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(GsfFloat, UniformGuideStepsAndTheSeedCap) {
  const int32_t w = 300, h = 3;
  Img I(w, h, 8, 3), seed(w, h, 32, 1);
  memset(I.rec->imageData, 70, I.rec->imageSize);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) seed.f(x, y) = 1.0f;
  seed.f(0, 1) = 0.0f;
  Img D(KELM_gsf_33f(seed.rec, I.rec, 256.0f, 0.6f));
  ASSERT_TRUE(D.rec);
  for (int32_t x = 0; x < w; ++x) EXPECT_FLOAT_EQ(x < 256 ? (float)x : 256.0f, D.f(x, 1)) << x;
  // Rows above and below: one diagonal step from the seed.
  EXPECT_FLOAT_EQ(1.0f, D.f(0, 0));
  EXPECT_FLOAT_EQ((float)sqrt(2.0), D.f(1, 0));
  EXPECT_FLOAT_EQ((float)sqrt(2.0), D.f(1, 2));
}

// Red disc on blue with colour noise and a mask shifted 3 px.
struct Scene {
  int32_t w = 80, h = 64;
  Img I{80, 64, 8, 3}, mask{80, 64, 8, 1};
  std::vector<uint8_t> truth;
  Scene() : truth((size_t)80 * 64) {
    std::mt19937 rng(3);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool in = (x - 40) * (x - 40) + (y - 32) * (y - 32) <= 18 * 18;
        const bool shifted = (x - 43) * (x - 43) + (y - 32) * (y - 32) <= 18 * 18;
        truth[(size_t)y * w + x] = in;
        mask.at(x, y) = shifted ? 255 : 0;
        const int base[3] = {in ? 40 : 200, in ? 60 : 90, in ? 220 : 30};
        for (int c = 0; c < 3; ++c) I.at(x, y, c) = (uint8_t)(base[c] + (int)(rng() % 17) - 8);
      }
  }
  double iou() {
    int inter = 0, uni = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool a = truth[(size_t)y * w + x], b = mask.at(x, y) == 255;
        EXPECT_TRUE(mask.at(x, y) == 0 || mask.at(x, y) == 255);
        inter += a && b;
        uni += a || b;
      }
    return (double)inter / uni;
  }
};

// The plain cleaner (colour weight 0.6, offsets 16) moves an edge by about
// 16 / 6 pixels over this noise (a step costs about 6); measured IoU 0.81
// -> 0.91. The neutral band of the parametrised one (weight 0.05) leaves
// the colour edge to decide: IoU 1.0.
TEST(GsfFloat, MaskCleanersMoveAShiftedMaskOntoTheColourEdge) {
  for (auto fn : {KELM_soft_ss33f, KELM_soft_ss33f_param}) {
    SCOPED_TRACE(fn == KELM_soft_ss33f ? "soft_ss33f" : "soft_ss33f_param");
    Scene s;
    const double before = s.iou();
    fn(s.I.rec, s.mask.rec);
    EXPECT_GT(s.iou(), fn == KELM_soft_ss33f ? 0.88 : 0.99);
    EXPECT_GT(s.iou(), before);
  }
}

TEST(GsfFloat, MaskCleanerEdgeCases) {
  struct Case {
    int32_t w, h;
    uint8_t value;
    uint8_t want;
  } cases[] = {
      {20, 10, 255, 255},  // result 256 everywhere
      {20, 10, 0, 0},      // result -256 everywhere
      // 128 everywhere: both distances are 128.5 / 127.5, the erosion and
      // dilation keep every pixel and the result is exactly 0.0, which the
      // float cleaners map to 0 (the integer filter maps 0 to 255).
      {20, 10, 128, 0},
  };
  for (const Case &c : cases) {
    Img I(c.w, c.h, 8, 3), mask(c.w, c.h, 8, 1);
    memset(I.rec->imageData, 40, I.rec->imageSize);
    memset(mask.rec->imageData, c.value, mask.rec->imageSize);
    KELM_soft_ss33f(I.rec, mask.rec);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) ASSERT_EQ(c.want, mask.at(x, y)) << (int)c.value;
  }
  // The exact-zero result of ssfilter itself.
  Img I(6, 4, 8, 3), M(6, 4, 32, 1), out(6, 4, 32, 1);
  memset(I.rec->imageData, 9, I.rec->imageSize);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) M.f(x, y) = 0.5f;
  KELM_ssfilter_33f(M.rec, I.rec, 256.0f, 0.6f, out.rec, 16.0f, 16.0f);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(0.0f, out.f(x, y));
}

TEST(GsfFloat, FailedAllocationsLeaveTheOutputs) {
  Scene s;
  Img M(s.w, s.h, 32, 1), out(s.w, s.h, 32, 1);
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x) M.f(x, y) = s.mask.at(x, y) / 255.0f;
  const int n = ForEachFailingAllocation([&] {
    ImageRec *D = KELM_gsf_33f(M.rec, s.I.rec, 48.0f, 0.5f);
    const bool made = D != nullptr;
    if (D) release_img(nullptr, &D);
    return made;
  });
  EXPECT_GE(n, 1);
  std::vector<uint8_t> outBefore;
  SCOPED_TRACE("ssfilter");
  ForEachFailingAllocation([&] {
    memset(out.rec->imageData, 0x7f, out.rec->imageSize);
    outBefore = out.bytes();
    KELM_ssfilter_33f(M.rec, s.I.rec, 48.0f, 0.5f, out.rec, 16.0f, 16.0f);
    return out.bytes() != outBefore;
  });
  for (auto fn : {KELM_soft_ss33f, KELM_soft_ss33f_param}) {
    SCOPED_TRACE(fn == KELM_soft_ss33f ? "soft_ss33f" : "soft_ss33f_param");
    const std::vector<uint8_t> start = s.mask.bytes();
    Img want(s.w, s.h, 8, 1);
    memcpy(want.rec->imageData, start.data(), start.size());
    fn(s.I.rec, want.rec);
    ASSERT_NE(start, want.bytes());
    ForEachFailingAllocation([&] {
      memcpy(s.mask.rec->imageData, start.data(), start.size());
      fn(s.I.rec, s.mask.rec);
      if (s.mask.bytes() == start) return false;
      EXPECT_EQ(want.bytes(), s.mask.bytes());
      return true;
    });
  }
}

}  // namespace
