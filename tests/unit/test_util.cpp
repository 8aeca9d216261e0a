// Small filters, box area, dark-neutral marking and the mask-boundary score.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "util.h"

namespace {

struct Img {
  ImageRec *r = nullptr;
  // f(x, y, channel)
  Img(int w, int h, int channels, const std::function<int(int, int, int)> &f) {
    r = createimg(nullptr, w, h, 8, channels);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * channels; ++i)
        r->rowPtrs[y][i] = (uint8_t)f(i / channels, y, i % channels);
  }
  Img(int w, int h, const std::function<int(int, int)> &f)
      : Img(w, h, 1, [f](int x, int y, int) { return f(x, y); }) {}
  ~Img() { release_img(nullptr, &r); }
  int at(int x, int y) const { return r->rowPtrs[y][x]; }
  std::string row(int y) const {
    std::string s;
    for (int x = 0; x < r->width; ++x) s += (x ? " " : "") + std::to_string(at(x, y));
    return s;
  }
};

TEST(UtilFilters, InteriorOnlyByHand) {
  static const int src[3][4] = {{0, 255, 7, 9}, {13, 200, 90, 250}, {3, 8, 100, 77}};
  Img s(4, 3, [](int x, int y) { return src[y][x]; });
  struct Case {
    const char *what;
    MRESULT (*fn)(const ImageRec *, ImageRec *);
    const char *row1;
  } cases[] = {
      // (1,1): 0+255+7+13+90+3+8+100 = 476 >> 3; (2,1): 906 >> 3.
      {"zepAvg9Filter", zepAvg9Filter, "238 59 113 238"},
      // Horizontal three-tap minimum.
      {"zepMinFilter", zepMinFilter, "238 13 90 238"},
      // (1,1): 255+8+13+90 = 366 >> 2; (2,1): 7+100+200+250 = 557 >> 2.
      {"zepMeanFilter2", zepMeanFilter2, "238 91 139 238"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Img d(4, 3, [](int, int) { return 238; });
    EXPECT_EQ(c.fn(s.r, d.r), 0);
    EXPECT_EQ(d.row(0), "238 238 238 238");
    EXPECT_EQ(d.row(1), c.row1);
    EXPECT_EQ(d.row(2), "238 238 238 238");

    // Too few rows or columns, or a smaller destination: nothing written.
    Img twoRows(4, 2, [](int x, int y) { return 40 * x + y; });
    Img twoCols(2, 3, [](int x, int y) { return 40 * x + y; });
    Img small(3, 3, [](int, int) { return 238; });
    Img d2(4, 3, [](int, int) { return 238; });
    EXPECT_EQ(c.fn(twoRows.r, d2.r), 0);
    EXPECT_EQ(c.fn(twoCols.r, d2.r), 0);
    EXPECT_EQ(c.fn(s.r, small.r), 0);
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(d2.row(y), "238 238 238 238");
      EXPECT_EQ(small.row(y), "238 238 238");
    }
  }
}

TEST(UtilRectArea, SignedAndUnordered) {
  EXPECT_EQ(zepRectArea(10, 20, 5, 30), -50);
  EXPECT_EQ(zepRectArea(2, 3, 12, 8), 50);
  EXPECT_EQ(zepRectArea(5, 5, 5, 100), 0);
  EXPECT_EQ(zepRectArea(3, 9, 1, 2), 14);  // both sides reversed
  // 32-bit arithmetic: 65536 * 65536 wraps to 0, 65536 * 32768 to INT_MIN.
  EXPECT_EQ(zepRectArea(0, 0, 65536, 65536), 0);
  EXPECT_EQ(zepRectArea(0, 0, 65536, 32768), INT32_MIN);
}

TEST(UtilListBlackRegions, ClearsDarkNeutralPixelsOutsideTheMask) {
  // One pixel per case, with the lens-blur renderer's thresholds 156 and 8.
  struct Px {
    int b, g, r, mask;
    bool cleared;
  } px[] = {
      {50, 50, 50, 0, true},     // sum 150
      {52, 52, 52, 0, false},    // sum 156 is not below 156
      {45, 52, 45, 0, true},     // |B - G| = |R - G| = 7
      {40, 48, 44, 0, false},    // only |B - G| = 8
      {44, 40, 48, 0, false},    // only |R - G| = 8
      {40, 44, 48, 0, false},    // only |B - R| = 8
      {50, 50, 50, 255, false},  // inside the mask
      {50, 50, 50, 1, false},    // any non-zero mask byte
      {0, 0, 0, 0, true},
  };
  const int n = sizeof px / sizeof px[0];
  Img colour(n, 1, 3, [&](int x, int, int c) {
    return c == 0 ? px[x].b : (c == 1 ? px[x].g : px[x].r);
  });
  Img mask(n, 1, [&](int x, int) { return px[x].mask; });
  Img out(n, 1, [](int, int) { return 99; });
  EXPECT_EQ(zepListBlackRegions(nullptr, colour.r, mask.r, out.r, 156, 8), 0);
  for (int x = 0; x < n; ++x) EXPECT_EQ(out.at(x, 0), px[x].cleared ? 0 : 99) << x;

  // A mask of 255 everywhere leaves the output as it was.
  Img dark(8, 6, 3, [](int, int, int) { return 10; });
  Img full(8, 6, [](int, int) { return 255; });
  Img out2(8, 6, [](int x, int y) { return x + 10 * y; });
  EXPECT_EQ(zepListBlackRegions(nullptr, dark.r, full.r, out2.r, 156, 8), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out2.at(x, y), x + 10 * y);

  // A colour image smaller than the output is not read past its end.
  Img tiny(4, 6, 3, [](int, int, int) { return 10; });
  Img zero(8, 6, [](int, int) { return 0; });
  Img out3(8, 6, [](int, int) { return 99; });
  EXPECT_EQ(zepListBlackRegions(nullptr, tiny.r, zero.r, out3.r, 156, 8), 0);
  EXPECT_EQ(out3.at(0, 0), 99);
}

TEST(UtilSegScore, BoundaryMeans) {
  struct Case {
    const char *what;
    int w, h;
    std::function<int(int, int)> mask, tex;
    MLong want;
  } cases[] = {
      {"all-zero 100 x 50 mask", 100, 50, [](int, int) { return 0; }, [](int, int) { return 9; }, 5000},
      // Row 0 gives x = 1..4 (texture 1..4), row 1 every interior position
      // (texture 11..14): 60 / 8.
      {"row 0 set", 6, 5, [](int, int y) { return y == 0 ? 255 : 0; },
       [](int x, int y) { return 10 * y + x; }, 7},
      // A 3 x 3 block: its 8 edge pixels and the 12 pixels beside it, a set
      // symmetric about (3, 3), so the mean of x + 8y is 3 + 24.
      {"square blob", 8, 8, [](int x, int y) { return x >= 2 && x <= 4 && y >= 2 && y <= 4 ? 255 : 0; },
       [](int x, int y) { return x + 8 * y; }, 27},
      // The last row is never examined: only row h - 2 sees the change.
      {"last row set", 6, 5, [](int, int y) { return y == 4 ? 255 : 0; },
       [](int, int y) { return y == 4 ? 255 : 0; }, 0},
      // Columns 0 and w - 1 are never examined; column 1 sees the change.
      {"first column set", 6, 5, [](int x, int) { return x == 0 ? 255 : 0; },
       [](int x, int) { return x == 0 ? 255 : 3; }, 3},
      // Mask values other than 0 and 255 still form boundaries.
      {"two grey levels", 6, 4, [](int x, int) { return x < 3 ? 10 : 20; },
       [](int x, int) { return 10 * x; }, 25},
  };
  for (auto &c : cases) {
    Img mask(c.w, c.h, c.mask), tex(c.w, c.h, c.tex);
    EXPECT_EQ(zepSegScoreEval(tex.r, mask.r), c.want) << c.what;
  }
}

TEST(UtilSegScoreDeathTest, SizeMismatchStopsWithReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Img a(10, 8, [](int, int) { return 0; });
  Img wider(11, 8, [](int, int) { return 0; });
  Img taller(10, 9, [](int, int) { return 0; });
  EXPECT_DEATH(zepSegScoreEval(a.r, wider.r),
               "util:95: zepSegScoreEval: Assertion `texmap->width == mask->width' failed");
  EXPECT_DEATH(zepSegScoreEval(taller.r, a.r),
               "util:96: zepSegScoreEval: Assertion `texmap->height == mask->height' failed");
}

}  // namespace
