// Bilinear (whole plane and band) and nearest-neighbour plane resizers.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "image/resize_bl.h"
#include "resize_test_util.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using rtest::Plane;

struct Size4 {
  int32_t sw, sh, dw, dh;
};

// Enlargements, reductions, mixed, one-pixel and odd sizes.
const Size4 kSizes[] = {
    {2, 1, 4, 1},   {7, 5, 13, 11},  {64, 48, 17, 9},  {1, 1, 5, 3},   {5, 3, 1, 1},
    {1, 7, 4, 3},   {9, 1, 3, 5},    {33, 17, 32, 18}, {3, 3, 2, 2},   {320, 240, 641, 479},
    {101, 77, 80, 60}, {6, 4, 24, 16}, {255, 3, 256, 7}, {16, 16, 16, 15},
};

// ---- sampling rule ----------------------------------------------------

TEST(ResizeSampling, HandExamples) {
  struct Case {
    int32_t S, D, tail;
    std::vector<ZepSampleEntry> cols;
  };
  const Case cases[] = {
      {2, 4, 3, {{0, 0}, {0, 32}, {0, 96}, {1, 0}}},
      {4, 2, 2, {{0, 64}, {2, 64}}},
      {3, 2, 2, {{0, 32}, {1, 96}}},
      {1, 3, 0, {{0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case &c : cases) {
    std::vector<ZepSampleEntry> tab(c.D);
    EXPECT_EQ(zepResizeColumnTable(tab.data(), c.S, c.D), c.tail) << c.S << "->" << c.D;
    for (int32_t i = 0; i < c.D; ++i) {
      EXPECT_EQ(tab[i].index, c.cols[i].index) << c.S << "->" << c.D << " col " << i;
      EXPECT_EQ(tab[i].weight, c.cols[i].weight) << c.S << "->" << c.D << " col " << i;
    }
  }
  // Rows keep the weight of the last row (it blends with itself).
  ZepSampleEntry rows[4];
  zepResizeRowTable(rows, 2, 4);
  const uint16_t expIdx[4] = {0, 0, 0, 1}, expW[4] = {0, 32, 96, 32};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].index, expIdx[i]);
    EXPECT_EQ(rows[i].weight, expW[i]);
  }
  EXPECT_EQ(zepResizeSecondRow(rows[1], 2), 1);
  EXPECT_EQ(zepResizeSecondRow(rows[3], 2), 1);  // last row: itself
  EXPECT_EQ(zepResizeSecondRow(rows[0], 2), 0);  // weight 0: itself
}

// ---- whole-plane resizer -----------------------------------------------

TEST(ResizeBLC1, OneRowHandExample) {
  const uint8_t src[2] = {10, 20};
  uint8_t dst[4] = {0};
  ASSERT_EQ(zepImageResize_BL_C1(nullptr, src, 2, 1, 2, dst, 4, 1, 4), 0);
  const uint8_t exp[4] = {10, 13, 18, 20};
  EXPECT_EQ(0, memcmp(dst, exp, 4));
}

// Every size of the table against the exact value of the sampling rule,
// rounded half up; padding bytes of the destination stay untouched.
TEST(ResizeBLC1, MatchesExactReferenceOverSizeTable) {
  uint32_t seed = 1;
  for (const Size4 &s : kSizes) {
    if (s.sw == s.dw && s.sh == s.dh) continue;
    Plane src(s.sw, s.sh), dst(s.dw, s.dh);
    rtest::fillRandom(src, seed++);
    ASSERT_EQ(zepImageResize_BL_C1(nullptr, src.data(), s.sw, s.sh, src.pitch, dst.data(), s.dw,
                                   s.dh, dst.pitch), 0);
    auto get = [&](int32_t x, int32_t y) { return (double)src.at(x, y); };
    int bad = 0;
    for (int32_t y = 0; y < s.dh; ++y)
      for (int32_t x = 0; x < s.dw; ++x) {
        const double v = rtest::bilinear128(get, rtest::columnTap(x, s.sw, s.dw),
                                            rtest::rowTap(y, s.sh, s.dh), 1, 0);
        const int exp = (int)floor(v + 0.5);
        if (dst.at(x, y) != exp && bad++ < 5)
          ADD_FAILURE() << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh << " at (" << x
                        << "," << y << "): " << (int)dst.at(x, y) << " expected " << exp;
      }
    EXPECT_TRUE(dst.paddingIntact()) << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh;
  }
}

TEST(ResizeBLC1, WeightOf128GivesTheNextSampleExactly) {
  // Find columns whose fraction rounds to a full weight and check them.
  int found = 0;
  for (int32_t D = 2; D < 300 && found < 3; ++D) {
    const int32_t S = 255;
    std::vector<ZepSampleEntry> tab(D);
    zepResizeColumnTable(tab.data(), S, D);
    std::vector<uint8_t> src(S), dst(D);
    for (int32_t i = 0; i < S; ++i) src[i] = (uint8_t)(i * 37 + 11);
    ASSERT_EQ(zepImageResize_BL_C1(nullptr, src.data(), S, 1, S, dst.data(), D, 1, D), 0);
    for (int32_t x = 0; x < D; ++x)
      if (tab[x].weight == 128) {
        EXPECT_EQ(dst[x], src[tab[x].index + 1]) << "D " << D << " col " << x;
        ++found;
      }
  }
  EXPECT_GT(found, 0);
}

TEST(ResizeBLC1, EqualSizesLeaveDestinationUntouched) {
  Plane src(9, 4), dst(9, 4);
  rtest::fillRandom(src, 5);
  EXPECT_EQ(zepImageResize_BL_C1(nullptr, src.data(), 9, 4, src.pitch, dst.data(), 9, 4, dst.pitch),
            0);
  EXPECT_TRUE(dst.allCanary());
}

// Zero or negative sides used to divide by zero (or read an empty source):
// they are refused, and nothing is written or allocated.
TEST(ResizeBLC1, BadSizesAreRefused) {
  const Size4 bad[] = {{0, 4, 5, 5}, {4, 0, 5, 5}, {4, 4, 0, 5}, {4, 4, 5, 0}, {-3, 4, 5, 5},
                       {4, 4, 70000, 2}};
  uint8_t src[64] = {0};
  for (const Size4 &s : bad) {
    Plane dst(8, 8);
    const long allocs = vantrel_hook_alloc_count(nullptr);
    EXPECT_EQ(zepImageResize_BL_C1(nullptr, src, s.sw, s.sh, 8, dst.data(), s.dw, s.dh, dst.pitch),
              ZEP_RESIZE_BAD_SIZE);
    EXPECT_EQ(vantrel_hook_alloc_count(nullptr), allocs);
    EXPECT_TRUE(dst.allCanary());
  }
}

TEST(ResizeBLC1, FailedAllocationReturns4AndWritesNothing) {
  Plane src(12, 9), dst(20, 15);
  rtest::fillRandom(src, 9);
  const long live = vantrel_hook_heap_live();
  vantrel_hook_fail_alloc(nullptr, 1);
  const int32_t r = zepImageResize_BL_C1(nullptr, src.data(), 12, 9, src.pitch, dst.data(), 20, 15,
                                         dst.pitch);
  vantrel_hook_fail_alloc(nullptr, 0);
  EXPECT_EQ(r, 4);
  EXPECT_TRUE(dst.allCanary());
  EXPECT_EQ(vantrel_hook_heap_live(), live);
}

// ---- band resizer ------------------------------------------------------

TEST(ResizeBLPiece, OneRowHandExampleTruncates) {
  const uint8_t src[2] = {10, 20};
  uint8_t dst[4] = {0};
  std::vector<uint8_t> work(ZEP_RESIZE_PIECE_WORK_SIZE(4, 1));
  int32_t build = 1;
  ASSERT_EQ(zepImageResize_BL_Piece(work.data(), &build, src, 2, 1, 2, dst, 4, 1, 4, 0, 1, 0, 0, 4,
                                    1), 0);
  EXPECT_EQ(build, 0);
  const uint8_t exp[4] = {10, 12, 17, 20};
  EXPECT_EQ(0, memcmp(dst, exp, 4));
}

// Truncating reference of the band resizer: both passes floor.
int pieceReference(const Plane &src, const rtest::Tap &cx, const rtest::Tap &ry) {
  auto h = [&](int32_t row) {
    const int32_t a = src.at(cx.idx, row);
    if (cx.second == cx.idx) return a;
    return (int32_t)floor(a + (src.at(cx.second, row) - a) * (cx.w / 128.0));
  };
  const int32_t t = h(ry.idx);
  if (ry.second == ry.idx) return t;
  return (int32_t)floor(t + (h(ry.second) - t) * (ry.w / 128.0));
}

// Band by band with tables built once equals the truncating reference inside
// the rectangle and 0 everywhere else of the band rows (padding included).
TEST(ResizeBLPiece, BandsMatchReferenceInsideRectangleAndZeroElsewhere) {
  struct Case {
    Size4 s;
    int32_t left, top, right, bottom, band;
  };
  const Case cases[] = {
      {{40, 30, 160, 120}, 0, 0, 160, 120, 32}, {{40, 30, 160, 120}, 13, 21, 151, 97, 32},
      {{17, 11, 50, 37}, 3, 0, 50, 37, 8},      {{64, 48, 33, 25}, 1, 2, 31, 24, 7},
      {{7, 5, 9, 13}, 0, 5, 9, 6, 4},           {{1, 1, 6, 4}, 2, 1, 5, 3, 3},
  };
  uint32_t seed = 40;
  for (const Case &c : cases) {
    Plane src(c.s.sw, c.s.sh);
    rtest::fillRandom(src, seed++);
    Plane dst(c.s.dw, c.s.dh, 3);
    std::vector<uint8_t> work(ZEP_RESIZE_PIECE_WORK_SIZE(c.s.dw, c.s.dh) + 3);
    int32_t build = 1;
    for (int32_t r0 = 0; r0 < c.s.dh; r0 += c.band) {
      const int32_t r1 = r0 + c.band < c.s.dh ? r0 + c.band : c.s.dh;
      // A work area two bytes off its allocation shifts the blend alignment.
      ASSERT_EQ(zepImageResize_BL_Piece(work.data() + 2, &build, src.data(), c.s.sw, c.s.sh,
                                        src.pitch, dst.data() + (size_t)r0 * dst.pitch, c.s.dw,
                                        c.s.dh, dst.pitch, r0, r1, c.left, c.top, c.right,
                                        c.bottom), 0);
      EXPECT_EQ(build, 0);
    }
    int bad = 0;
    for (int32_t y = 0; y < c.s.dh; ++y)
      for (int32_t x = 0; x < dst.pitch; ++x) {
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        const int exp = inside ? pieceReference(src, rtest::columnTap(x, c.s.sw, c.s.dw),
                                                rtest::rowTap(y, c.s.sh, c.s.dh))
                               : 0;
        if (dst.at(x, y) != exp && bad++ < 5)
          ADD_FAILURE() << c.s.sw << "x" << c.s.sh << "->" << c.s.dw << "x" << c.s.dh << " at ("
                        << x << "," << y << "): " << (int)dst.at(x, y) << " expected " << exp;
      }
  }
}

TEST(ResizeBLPiece, BandOutsideRectangleIsAllZero) {
  Plane src(10, 8);
  rtest::fillRandom(src, 3);
  std::vector<uint8_t> work(ZEP_RESIZE_PIECE_WORK_SIZE(20, 16));
  int32_t build = 1;
  // Band rows [0, 4) above a rectangle starting at row 9, then rows [12, 16)
  // below one ending at row 11.
  const int32_t bands[2][2] = {{0, 4}, {12, 16}};
  for (const auto &b : bands) {
    Plane dst(20, 4, 4);
    ASSERT_EQ(zepImageResize_BL_Piece(work.data(), &build, src.data(), 10, 8, src.pitch, dst.data(),
                                      20, 16, dst.pitch, b[0], b[1], 2, 9, 18, 11), 0);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < dst.pitch; ++x) ASSERT_EQ(dst.at(x, y), 0) << x << "," << y;
  }
}

TEST(ResizeBLPiece, EqualSizesCopyTheBandRows) {
  // Same pitch: the band's rows are copied whole; the rectangle is not applied.
  Plane src(12, 6), dst(12, 3);
  rtest::fillRandom(src, 8);
  ASSERT_EQ(zepImageResize_BL_Piece(nullptr, nullptr, src.data(), 12, 6, src.pitch, dst.data(), 12,
                                    6, dst.pitch, 2, 5, 4, 4, 5, 5), 0);
  for (int32_t y = 0; y < 3; ++y)
    EXPECT_EQ(0, memcmp(&dst.at(0, y), &src.at(0, y + 2), src.pitch));
  // A narrower source pitch is read row by row, never past its last row.
  Plane narrow(12, 6, 0), wide(12, 6, 9);
  rtest::fillRandom(narrow, 9);
  ASSERT_EQ(zepImageResize_BL_Piece(nullptr, nullptr, narrow.data(), 12, 6, narrow.pitch,
                                    wide.data(), 12, 6, wide.pitch, 0, 6, 0, 0, 12, 6), 0);
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(0, memcmp(&wide.at(0, y), &narrow.at(0, y), 12));
  EXPECT_TRUE(wide.paddingIntact());
}

TEST(ResizeBLPiece, NullWorkAndBadSizes) {
  Plane src(4, 4), dst(8, 8);
  int32_t build = 1;
  EXPECT_EQ(zepImageResize_BL_Piece(nullptr, &build, src.data(), 4, 4, src.pitch, dst.data(), 8, 8,
                                    dst.pitch, 0, 8, 0, 0, 8, 8), 4);
  std::vector<uint8_t> work(256);
  EXPECT_EQ(zepImageResize_BL_Piece(work.data(), &build, src.data(), 4, 4, src.pitch, dst.data(), 0,
                                    8, dst.pitch, 0, 8, 0, 0, 8, 8), ZEP_RESIZE_BAD_SIZE);
  EXPECT_EQ(zepImageResize_BL_Piece(work.data(), &build, src.data(), 0, 4, src.pitch, dst.data(), 8,
                                    8, dst.pitch, 0, 8, 0, 0, 8, 8), ZEP_RESIZE_BAD_SIZE);
  EXPECT_TRUE(dst.allCanary());
}

// The four-byte blend is byte for byte the one-byte definition, for every
// alignment of top, lengths around the four-byte steps and all weights.
TEST(ResizeBLPiece, PackedVerticalBlendEqualsReference) {
  std::vector<uint8_t> top(64), bot(64);
  std::mt19937 rng(77);
  for (auto &v : top) v = (uint8_t)rng();
  for (auto &v : bot) v = (uint8_t)rng();
  top[5] = 255, bot[5] = 0, top[6] = 0, bot[6] = 255;
  for (int32_t off = 0; off < 4; ++off)
    for (int32_t count = 0; count <= 37; ++count)
      for (int32_t w = 0; w <= 128; ++w) {
        uint8_t a[48], b[48];
        memset(a, 1, sizeof a);
        memset(b, 1, sizeof b);
        zepResize_Bilinear_Piece_Y(a, top.data() + off, bot.data() + 3 + off, count, w, 0);
        zepResize_Bilinear_Piece_Y_Ref(b, top.data() + off, bot.data() + 3 + off, count, w, 0);
        ASSERT_EQ(0, memcmp(a, b, sizeof a)) << off << " " << count << " " << w;
      }
  uint8_t a[8] = {0};
  zepResize_Bilinear_Piece_Y(a, top.data(), bot.data(), 8, 77, 1);
  EXPECT_EQ(0, memcmp(a, top.data(), 8));
}

// ---- nearest neighbour -----------------------------------------------------

// Source index chosen for each output column, read back from a ramp.
std::vector<int> nnIndices(int32_t S, int32_t D) {
  std::vector<uint8_t> src(S), dst(D);
  for (int32_t i = 0; i < S; ++i) src[i] = (uint8_t)i;
  EXPECT_EQ(zepImageResize_NN(nullptr, src.data(), S, S, 1, dst.data(), D, D, 1, 1), 0);
  return std::vector<int>(dst.begin(), dst.end());
}

TEST(ResizeNN, IndexTables) {
  struct Case {
    int32_t S, D;
    std::vector<int> idx;
  };
  const Case cases[] = {
      {2, 4, {0, 0, 1, 1}},   {3, 7, {0, 0, 1, 1, 1, 2, 2}}, {4, 2, {0, 2}},
      {3, 2, {0, 1}},         {5, 5, {0, 1, 2, 3, 4}},       {1, 3, {0, 0, 0}},
      {6, 1, {0}},
  };
  for (const Case &c : cases) EXPECT_EQ(nnIndices(c.S, c.D), c.idx) << c.S << "->" << c.D;
  // Rows follow the same rule: a 1 x 3 column to 1 x 7.
  const uint8_t col[3] = {10, 20, 30};
  uint8_t out[7];
  ASSERT_EQ(zepImageResize_NN(nullptr, col, 1, 1, 3, out, 1, 1, 7, 1), 0);
  const uint8_t exp[7] = {10, 10, 20, 20, 20, 30, 30};
  EXPECT_EQ(0, memcmp(out, exp, 7));
}

TEST(ResizeNN, ThreeBytePixelsAndOtherWidths) {
  Plane src(3 * 5, 4), dst(3 * 9, 7);
  rtest::fillRandom(src, 21);
  ASSERT_EQ(zepImageResize_NN(nullptr, src.data(), src.pitch, 5, 4, dst.data(), dst.pitch, 9, 7, 3),
            0);
  const std::vector<int> cx = nnIndices(5, 9), ry = nnIndices(4, 7);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x)
      for (int32_t k = 0; k < 3; ++k)
        ASSERT_EQ(dst.at(3 * x + k, y), src.at(3 * cx[x] + k, ry[y])) << x << "," << y;
  EXPECT_TRUE(dst.paddingIntact());

  Plane untouched(8, 8);
  EXPECT_EQ(zepImageResize_NN(nullptr, src.data(), src.pitch, 5, 4, untouched.data(),
                              untouched.pitch, 4, 4, 2), 0);
  EXPECT_TRUE(untouched.allCanary());
}

TEST(ResizeNN, FailuresAndBadSizes) {
  Plane src(6, 6), dst(6, 6);
  const long live = vantrel_hook_heap_live();
  vantrel_hook_fail_alloc(nullptr, 1);
  EXPECT_EQ(zepImageResize_NN(nullptr, src.data(), src.pitch, 6, 6, dst.data(), dst.pitch, 3, 3, 1),
            4);
  vantrel_hook_fail_alloc(nullptr, 0);
  EXPECT_EQ(vantrel_hook_heap_live(), live);
  EXPECT_EQ(zepImageResize_NN(nullptr, src.data(), src.pitch, 6, 6, dst.data(), dst.pitch, 0, 3, 1),
            ZEP_RESIZE_BAD_SIZE);
  EXPECT_EQ(zepImageResize_NN(nullptr, src.data(), src.pitch, 6, 0, dst.data(), dst.pitch, 3, 3, 1),
            ZEP_RESIZE_BAD_SIZE);
  EXPECT_TRUE(dst.allCanary());
}

#ifdef DEFOCUS_HAVE_OPENCV
cv::Mat asMat(Plane &p, int32_t w) { return cv::Mat(p.rows, w, CV_8UC1, p.data(), p.pitch); }

// OpenCV's bilinear resize uses the same centre alignment (with finer
// weights): within 1 on slowly varying content. Its 2x reduction is an area
// mean, which the centre-aligned rule gives as well.
TEST(ResizeBLC1, AgreesWithOpenCvLinearWithinOne) {
  uint32_t seed = 3;
  for (const Size4 &s : kSizes) {
    if (s.sw == s.dw && s.sh == s.dh) continue;
    Plane src(s.sw, s.sh), dst(s.dw, s.dh);
    rtest::fillSmooth(src, 1, seed++);
    ASSERT_EQ(zepImageResize_BL_C1(nullptr, src.data(), s.sw, s.sh, src.pitch, dst.data(), s.dw,
                                   s.dh, dst.pitch), 0);
    cv::Mat ref;
    cv::resize(asMat(src, s.sw), ref, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_LINEAR);
    cv::Mat diff;
    cv::absdiff(asMat(dst, s.dw), ref, diff);
    double mx = 0;
    cv::minMaxLoc(diff, nullptr, &mx);
    EXPECT_LE(mx, 1.0) << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh;
  }
}

// OpenCV's nearest neighbour takes floor(i * S / D) (left-aligned) while ours
// takes the nearest centre when enlarging and the nearest of i * S / D when
// reducing: the chosen source index differs by at most one.
TEST(ResizeNN, IndexWithinOneOfOpenCvNearest) {
  const int32_t sizes[][2] = {{2, 4}, {3, 7}, {4, 2}, {3, 2}, {17, 64}, {64, 17}, {100, 99}, {7, 7}};
  for (const auto &sd : sizes) {
    const std::vector<int> ours = nnIndices(sd[0], sd[1]);
    cv::Mat ramp(1, sd[0], CV_8UC1), ref;
    for (int32_t i = 0; i < sd[0]; ++i) ramp.at<uint8_t>(0, i) = (uint8_t)i;
    cv::resize(ramp, ref, cv::Size(sd[1], 1), 0, 0, cv::INTER_NEAREST);
    for (int32_t i = 0; i < sd[1]; ++i)
      EXPECT_LE(abs(ours[i] - ref.at<uint8_t>(0, i)), 1) << sd[0] << "->" << sd[1] << " at " << i;
  }
}
#endif

}  // namespace
