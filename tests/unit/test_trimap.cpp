// Trimap banding: bands against L1 distances to the other class, the head
// and body windows of the person banding, and allocation failures.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "segment/trimap.h"

namespace {

// An engine record with only the fields the banding reads, over its own
// work mask.
struct Work {
  std::unique_ptr<ZepParam> p{new ZepParam()};
  std::vector<uint8_t> mask;
  int32_t w, h, pitch;
  Work(int32_t w_, int32_t h_) : w(w_), h(h_), pitch((w_ + 3) & ~3) {
    mask.assign((size_t)(pitch * h), 0);
    p->pu8MaskBuf = mask.data();
    p->lScaleWidth = w;
    p->lScaleHeight = h;
    p->lGrayPitch = pitch;
    p->fScale = 0.5f;
    p->lFaceOrient = 1;
  }
  uint8_t &at(int32_t x, int32_t y) { return mask[(size_t)(y * pitch + x)]; }
  void rect(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t v) {
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) at(x, y) = v;
  }
  // Columns holding 128 in row y.
  int32_t bandInRow(int32_t y) {
    int32_t n = 0;
    for (int32_t x = 0; x < w; ++x) n += at(x, y) == 128;
    return n;
  }
  int32_t bandInColumn(int32_t x) {
    int32_t n = 0;
    for (int32_t y = 0; y < h; ++y) n += at(x, y) == 128;
    return n;
  }
};

// k passes over the whole mask mark exactly the pixels within L1 distance k
// of the other class (shapes kept away from the border, so every such
// pixel is inside the banded interior).
TEST(Trimap, BandIsTheL1NeighbourhoodOfTheBoundary) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 30; ++trial) {
    Work wk(37 + trial % 5, 29 + trial % 3);
    const int32_t k = trial % 4;
    const int32_t m = k + 2;
    for (int r = 0; r < 4; ++r) {
      const int32_t l = m + (int32_t)(rng() % (uint32_t)(wk.w - 2 * m - 4));
      const int32_t t = m + (int32_t)(rng() % (uint32_t)(wk.h - 2 * m - 4));
      const int32_t rr = std::min(wk.w - m, l + 2 + (int32_t)(rng() % 12));
      const int32_t bb = std::min(wk.h - m, t + 2 + (int32_t)(rng() % 10));
      wk.rect(l, t, rr, bb, (r == 3) ? 0 : 255);
    }
    const std::vector<uint8_t> before = wk.mask;
    ASSERT_EQ(zepGenerateTrimap(nullptr, wk.p.get(), k), 0);
    for (int32_t y = 0; y < wk.h; ++y)
      for (int32_t x = 0; x < wk.w; ++x) {
        const uint8_t v = before[(size_t)(y * wk.pitch + x)];
        int32_t best = 1 << 30;
        for (int32_t yy = 0; yy < wk.h; ++yy)
          for (int32_t xx = 0; xx < wk.w; ++xx)
            if (before[(size_t)(yy * wk.pitch + xx)] != v)
              best = std::min(best, std::abs(xx - x) + std::abs(yy - y));
        const uint8_t want = best <= k ? 128 : v;
        ASSERT_EQ(wk.at(x, y), want) << "trial " << trial << " at " << x << "," << y;
      }
    // Padding bytes are copied through unchanged.
    for (int32_t y = 0; y < wk.h; ++y)
      for (int32_t x = wk.w; x < wk.pitch; ++x) EXPECT_EQ(wk.at(x, y), 0);
  }
}

TEST(Trimap, SmallCases) {
  {  // A uniform mask never changes.
    Work wk(20, 16);
    wk.rect(0, 0, 20, 16, 255);
    const auto before = wk.mask;
    EXPECT_EQ(zepGenerateTrimap(nullptr, wk.p.get(), 5), 0);
    EXPECT_EQ(wk.mask, before);
  }
  {  // One pixel becomes a plus of five.
    Work wk(9, 9);
    wk.at(4, 4) = 255;
    EXPECT_EQ(zepGenerateTrimap(nullptr, wk.p.get(), 1), 0);
    int32_t n = 0;
    for (uint8_t v : wk.mask) n += v == 128;
    EXPECT_EQ(n, 5);
    EXPECT_EQ(wk.at(4, 3), 128);
    EXPECT_EQ(wk.at(3, 4), 128);
    EXPECT_EQ(wk.at(4, 4), 128);
  }
  {  // A vertical edge after two passes: four columns, two on each side.
    Work wk(20, 10);
    wk.rect(10, 0, 20, 10, 255);
    EXPECT_EQ(zepGenerateTrimap(nullptr, wk.p.get(), 2), 0);
    for (int32_t y = 1; y < 9; ++y) {
      EXPECT_EQ(wk.bandInRow(y), 4);
      EXPECT_EQ(wk.at(8, y), 128);
      EXPECT_EQ(wk.at(11, y), 128);
    }
    EXPECT_EQ(wk.bandInRow(0), 0);  // outermost rows are never marked
    EXPECT_EQ(wk.bandInRow(9), 0);
  }
  EXPECT_EQ(zepGenerateTrimap(nullptr, nullptr, 1), 2);
}

// Person banding: passes on the head side of the first face, passes + 1
// on the body side.
TEST(Trimap, PersonBandingWindows) {
  struct Case {
    MLong orient;
    MRECT face;        // full-image pixels, scale 0.5
    int32_t passes;
    bool vertical;     // a vertical edge (bands per row) or horizontal
    int32_t split;     // first row (column) of the body window
    bool bodyFirst;    // the body window lies before the split
    int32_t headBand, bodyBand;
  };
  const Case cases[] = {
      // B = 40: rows 1..36 two passes, rows 37.. three.
      {1, {20, 10, 60, 80}, 2, true, 37, false, 4, 6},
      {1, {20, 10, 60, 80}, 0, true, 37, false, 0, 2},
      // R = 30: columns 1..26 head, 27.. body.
      {2, {10, 10, 60, 40}, 2, false, 27, false, 4, 6},
      // L = 30: columns 33.. head, 1..32 body.
      {3, {60, 10, 100, 40}, 1, false, 33, true, 2, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orient << " passes " << c.passes);
    Work wk(64, 60);
    wk.p->lFaceOrient = c.orient;
    wk.p->rcFace[0] = c.face;
    if (c.vertical) wk.rect(20, 0, 64, 60, 255);  // edge between columns 19 and 20
    else wk.rect(0, 30, 64, 60, 255);             // edge between rows 29 and 30
    ASSERT_EQ(zepGenerateTrimap23(nullptr, wk.p.get(), c.passes), 0);
    const int32_t n = c.vertical ? wk.h : wk.w;
    for (int32_t i = 1; i < n - 1; ++i) {
      const bool body = c.bodyFirst ? i < c.split : i >= c.split;
      const int32_t got = c.vertical ? wk.bandInRow(i) : wk.bandInColumn(i);
      // The body line next to the head window takes the head band (2p
      // wide) in its first pass and widens from there: 4p instead of
      // 2(p + 1).
      const bool seam = i == (c.bodyFirst ? c.split - 1 : c.split);
      const int32_t extra = seam ? std::max(0, 2 * c.passes - 2) : 0;
      EXPECT_EQ(got, body ? c.bodyBand + extra : c.headBand) << "line " << i;
    }
  }
  // Negative passes and other orientation codes leave the mask alone.
  for (MLong orient : {1, 4}) {
    Work wk(30, 30);
    wk.rect(10, 0, 30, 30, 255);
    wk.p->lFaceOrient = orient;
    wk.p->rcFace[0] = MRECT{0, 0, 20, 20};
    const auto before = wk.mask;
    EXPECT_EQ(zepGenerateTrimap23(nullptr, wk.p.get(), orient == 1 ? -1 : 2), 0);
    EXPECT_EQ(wk.mask, before);
  }
  // The upper-head banding only touches rows 1..B-1.
  Work wk(30, 40);
  wk.rect(15, 0, 30, 40, 255);
  wk.p->rcFace[0] = MRECT{0, 0, 20, 40};  // B = 20
  ASSERT_EQ(zepGenerateTrimapUpperHead(nullptr, wk.p.get(), 2), 0);
  for (int32_t y = 1; y < 39; ++y) EXPECT_EQ(wk.bandInRow(y), y <= 19 ? 4 : 0) << "row " << y;
}

// A wrapper or copy that cannot be had: 4, the mask unchanged, no leak.
TEST(Trimap, AllocationFailureLeavesMaskUnchanged) {
  Work wk(40, 30);
  wk.rect(10, 5, 30, 25, 255);
  const auto before = wk.mask;
  const int allocations = ForEachFailingAllocation([&] {
    wk.mask = before;
    wk.p->pu8MaskBuf = wk.mask.data();
    const int32_t r = zepGenerateTrimap23(nullptr, wk.p.get(), 2);
    if (r) {
      EXPECT_EQ(r, 4);
      EXPECT_EQ(wk.mask, before);
      return false;
    }
    EXPECT_NE(wk.mask, before);
    return true;
  });
  EXPECT_GE(allocations, 2);
}

}  // namespace
