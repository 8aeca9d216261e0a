// Window measures and map operations: closed forms, the shapeness of
// windows beyond the 64 sorted values, label bounds of the belief test and
// its failing allocation.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "focusmeasure.h"
#include "imgtk_alloc_fail.h"
#include "image/imagerec.h"

namespace {

TEST(FocusMeasure, WindowMeansAndVariances) {
  const MByte two[2] = {1, 2};
  EXPECT_EQ(zepCalcMean(two, 2, 1, 2, 1), 2);  // (3 + 1) / 2
  // Samples every second byte: 10, 20 | 30, 40 -> mean 25, variance 125.
  const MByte w[8] = {10, 99, 20, 99, 30, 99, 40, 99};
  EXPECT_EQ(zepCalcMean(w, 2, 2, 4, 2), 25);
  EXPECT_EQ(zepCalcVar(w, 2, 2, 4, 2, 25), 125);
  EXPECT_EQ(sharpness16_I_variance(w, 12345, 2, 2, 2, 4), 125);
  const MByte odd[3] = {0, 0, 1};  // truncated mean 0: variance 1 / 3 -> 0
  EXPECT_EQ(sharpness16_I_variance(odd, 0, 1, 3, 1, 3), 0);
  EXPECT_EQ(zepCalcVar(odd, 3, 1, 3, 1, 0), 0);  // (1 + 1) / 3
}

TEST(FocusMeasure, ShapenessOfSmallAndLargeWindows) {
  std::vector<MByte> flat(81, 77);
  EXPECT_EQ(zepMaxShapeness(flat.data(), 9, 9, 9), 0);
  // One step of 100 between columns 3 and 4 of a 9 x 9 window: 8 values
  // of 100 (rows 0..7 at column 3), the rest 0.
  std::vector<MByte> step(81);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) step[y * 9 + x] = x >= 4 ? 100 : 0;
  EXPECT_EQ(zepMaxShapeness(step.data(), 9, 9, 9), 800);
  // A 33 x 33 window (1024 values) reads and sums within bounds, and gives
  // the same as its sorted definition.
  std::mt19937 rng(3);
  std::vector<MByte> big(33 * 33);
  for (auto &v : big) v = (MByte)(rng() & 255);
  std::vector<int32_t> g;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int c = big[y * 33 + x];
      g.push_back(abs(big[y * 33 + x + 1] - c) + abs(big[(y + 1) * 33 + x] - c));
    }
  std::sort(g.rbegin(), g.rend());
  int32_t top = 0;
  for (int k = 0; k < 12; ++k) top += g[k];
  EXPECT_EQ(zepMaxShapeness(big.data(), 33, 33, 33), top);
}

struct Img {
  ImageRec *r;
  Img(int w, int h, int depth) : r(createimg(nullptr, w, h, depth, 1)) {}
  ~Img() { release_img(nullptr, &r); }
};

TEST(FocusMeasure, MapOperations) {
  Img a(4, 2, 8), b(4, 2, 8), o(4, 2, 8);
  a.r->rowPtrs[0][0] = 255; b.r->rowPtrs[1][3] = 255; a.r->rowPtrs[0][1] = 254;
  memset(o.r->rowPtrs[0], 9, 4);
  intersc255(a.r, b.r, o.r);
  EXPECT_EQ(o.r->rowPtrs[0][0], 255);
  EXPECT_EQ(o.r->rowPtrs[1][3], 255);
  EXPECT_EQ(o.r->rowPtrs[0][1], 0);
  Img small(2, 2, 8);
  o.r->rowPtrs[0][2] = 5;
  intersc255(small.r, b.r, o.r);  // a smaller than b: nothing read or written
  EXPECT_EQ(o.r->rowPtrs[0][2], 5);

  Img t(3, 1, 32);
  int32_t *tv = (int32_t *)t.r->rowPtrs[0];
  tv[0] = -500; tv[1] = 7; tv[2] = 900;
  intimg_truncate(t.r, -256, 256);
  EXPECT_EQ(tv[0], -256); EXPECT_EQ(tv[1], 7); EXPECT_EQ(tv[2], 256);

  Img d(4, 1, 8);
  const uint8_t dv[4] = {126, 127, 200, 130};
  memcpy(d.r->rowPtrs[0], dv, 4);
  depth_adjustment(d.r, 50);  // threshold 127
  EXPECT_EQ(d.r->rowPtrs[0][0], 126);
  EXPECT_EQ(d.r->rowPtrs[0][1], 200);
  EXPECT_EQ(d.r->rowPtrs[0][3], 200);

  Img s(4, 4, 8), m(4, 4, 8);
  s.r->rowPtrs[0][0] = 50;
  memset(m.r->rowPtrs[0], 1, 4);
  EXPECT_EQ(zepMaxFilter(s.r, m.r), 0);
  EXPECT_EQ(m.r->rowPtrs[1][1], 50);
  EXPECT_EQ(m.r->rowPtrs[2][2], 0);
  EXPECT_EQ(m.r->rowPtrs[0][0], 1);  // border not written
  EXPECT_EQ(sgn(-4), -1); EXPECT_EQ(sgn(0), 0); EXPECT_EQ(sgn(9), 1);
  EXPECT_EQ(zepFocusSequenceAnalysis(), 0);
}

TEST(FocusMeasure, BeliefCountsPerLabel) {
  Img bel(4, 2, 32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) ((int32_t *)bel.r->rowPtrs[y])[x] = 10 * (x + 1);
  // Rows 5 values apart; the fifth column lies outside the map.
  const int32_t labels[10] = {0, 0, 1, 1, 7, 0, 1, 1, 1, -3};
  struct Case { MLong count, thr, minCount; MRESULT want; };
  const Case cases[] = {
      {2, 0, 3, 0},     // label 0: 3 points, label 1: 5
      {2, 0, 4, -1},    // label 0 short
      {2, 25, 1, -1},   // values above 25 only in columns 2, 3: label 0 has none
      {3, 0, 1, -1},    // label 2 never occurs
      {1, 0, 3, 0},     // labels 1 and above are not counted for a count of 1
      {0, 0, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.thr << " " << c.minCount);
    EXPECT_EQ(test_belief(nullptr, labels, 5, 0, c.count, bel.r, c.thr, c.minCount), c.want);
  }
  EXPECT_EQ(test_belief(nullptr, nullptr, 5, 0, 2, bel.r, 0, 1), 2);
  EXPECT_EQ(ForEachFailingAllocation([&] {
              const MRESULT r = test_belief(nullptr, labels, 5, 0, 2, bel.r, 0, 3);
              EXPECT_TRUE(r == 0 || r == 4);
              return r == 0;
            }),
            1);
}

}  // namespace

namespace {

TEST(FocusMeasure, SingleThreadedEstimateOfATexturedAgainstAFlatFrame) {
  // 320 x 240 YUY2: the foreground is a checker texture, the background
  // flat, so every sampled point has d = -256 = min and codes 1; border
  // points whose windows leave the frame become 0; a point of 1 keeps 1.
  const int W = 320, H = 240;
  std::vector<MByte> fg(W * 2 * H), bg(W * 2 * H, 128);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      fg[y * 2 * W + 2 * x] = (MByte)((((x / 2) + (y / 2)) & 1) ? 200 : 40);
      fg[y * 2 * W + 2 * x + 1] = 128;
    }
  TORQOFFSCREEN f = {KELM_PAF_YUYV, W, H, {fg.data()}, {2 * W}};
  TORQOFFSCREEN b = {KELM_PAF_YUYV, W, H, {bg.data()}, {2 * W}};
  Img mask(40, 30, 8);
  for (int y = 0; y < 30; ++y) memset(mask.r->rowPtrs[y], 255, 40);
  mask.r->rowPtrs[15][20] = 1;
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  blur_estimation(nullptr, &f, &b, mask.r, id);
  EXPECT_EQ(mask.r->rowPtrs[0][0], 0);
  EXPECT_EQ(mask.r->rowPtrs[15][15], 1);
  EXPECT_EQ(mask.r->rowPtrs[15][20], 1);
  EXPECT_EQ(mask.r->rowPtrs[29][39], 0);
  // Identical frames: every d is 0 and every 255 point becomes 0.
  for (int y = 0; y < 30; ++y) memset(mask.r->rowPtrs[y], 255, 40);
  blur_estimation(nullptr, &f, &f, mask.r, id);
  EXPECT_EQ(mask.r->rowPtrs[15][15], 0);
  EXPECT_EQ(ForEachFailingAllocation([&] {
              for (int y = 0; y < 30; ++y) memset(mask.r->rowPtrs[y], 255, 40);
              blur_estimation(nullptr, &f, &b, mask.r, id);
              return mask.r->rowPtrs[15][15] == 1;
            }),
            4);
}

}  // namespace
