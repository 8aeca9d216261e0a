// Texture codes, label histograms and dissimilarity, the symmetry axis of a
// mask, fixed-point lines and seeded threshold regions.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <utility>
#include <vector>

#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "segment/texture.h"

namespace {

struct Img {
  ImageRec *r;
  Img(int w, int h, int depth = 8) : r(createimg(nullptr, w, h, depth, 1)) {}
  ~Img() { release_img(nullptr, &r); }
  uint8_t &at(int x, int y) { return r->rowPtrs[y][x]; }
  int32_t &at32(int x, int y) { return reinterpret_cast<int32_t *>(r->rowPtrs[y])[x]; }
  void fill(uint8_t v) {
    for (int y = 0; y < r->height; ++y) memset(r->rowPtrs[y], v, r->width);
  }
  int count(uint8_t v) {
    int n = 0;
    for (int y = 0; y < r->height; ++y)
      for (int x = 0; x < r->width; ++x) n += at(x, y) == v;
    return n;
  }
};

// A vertical step (left value L up to column 15, right value R from 16)
// seen from the pixel just left of it: the right/left and lower-right/
// upper-left pairs compare R with L, the lower-left/upper-right pair L with
// R, the vertical pair is flat; the three passes all reach across the step.
TEST(CsLbp, StepCodesFollowTheTenPercentAndOneLevelMargins) {
  struct Case {
    int left, right, code;  // code summed over the three passes
  } cases[] = {
      {100, 200, 3 * (1 + 3 * 1 + 27 * 2)},  // R brighter: fields 1, 1, 0, 2
      {200, 100, 3 * (2 + 3 * 2 + 27 * 1)},  // R darker: fields 2, 2, 0, 1
      {100, 110, 3 * (1 + 3 * 1 + 27 * 2)},  // exactly 10 %
      {100, 109, 0},                         // under 10 %
      {1, 3, 3 * (1 + 3 * 1 + 27 * 2)},      // two levels apart
      {1, 2, 0},                             // one level apart
      {0, 0, 0},                             // flat
  };
  for (const Case &c : cases) {
    Img gray(32, 12), code(32, 12);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 32; ++x) gray.at(x, y) = x < 16 ? c.left : c.right;
    code.fill(10);  // the codes are added, not stored
    cs_lbp(nullptr, gray.r, code.r);
    EXPECT_EQ(10 + c.code, code.at(15, 6)) << c.left << " | " << c.right;
    EXPECT_EQ(10, code.at(5, 6)) << "far from the step nothing differs";
    // Three columns left of the step only pass 3 (4 across, 3 on the
    // diagonals) reaches it.
    EXPECT_EQ(10 + c.code / 3, code.at(13, 6)) << c.left << " | " << c.right;
  }
}

TEST(CsLbp, TooSmallImageAddsNothing) {
  Img gray(3, 8), code(3, 8);
  gray.at(1, 1) = 200;
  cs_lbp(nullptr, gray.r, code.r);
  EXPECT_EQ(3 * 8, code.count(0));
}

TEST(LbpCollect, HistogramsRescaleToAbout255AndSkipForeignLabels) {
  Img labels(4, 2, 32), code(4, 2);
  const int lab[8] = {0, 0, 0, 0, 1, 1, 7, -1};
  const uint8_t cd[8] = {5, 5, 5, 7, 9, 9, 9, 9};
  for (int i = 0; i < 8; ++i) {
    labels.at32(i % 4, i / 4) = lab[i];
    code.at(i % 4, i / 4) = cd[i];
  }
  std::vector<int32_t> hist(2 * ZEP_LBP_BINS, 0);
  lbpcode_collect(labels.r, 2, code.r, hist.data());
  EXPECT_EQ(191, hist[5]);  // 3 * 255 / 4
  EXPECT_EQ(63, hist[7]);
  EXPECT_EQ(255, hist[ZEP_LBP_BINS + 9]);
  int64_t rest = 0;
  for (int32_t v : hist) rest += v;
  EXPECT_EQ(191 + 63 + 255, rest);
}

// Three bands of labels 0, 1, 2; 0 and 1 are more alike (100) than 1 and 2
// (50), and 0 and 2 never touch.
void BandHistograms(std::vector<int32_t> &hist, int simA, int simB) {
  hist.assign(3 * ZEP_LBP_BINS, 0);
  hist[0 * ZEP_LBP_BINS + 0] = 200;
  hist[1 * ZEP_LBP_BINS + 0] = simA;
  hist[1 * ZEP_LBP_BINS + 1] = simB;
  hist[2 * ZEP_LBP_BINS + 1] = 200;
}

TEST(LbpSimMatrix, TouchingPairsAreRegradedAndTheirBordersPainted) {
  std::vector<int32_t> hist;
  BandHistograms(hist, 100, 50);
  for (bool vertical : {true, false}) {
    Img labels(12, 12, 32), matrix(3, 3, 32), out(12, 12);
    out.fill(77);
    matrix.at32(0, 2) = matrix.at32(2, 0) = 9;  // cleared first
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) labels.at32(x, y) = (vertical ? x : y) / 4;
    lbp_simmatrix(labels.r, 3, hist.data(), matrix.r, out.r);
    EXPECT_EQ(0, matrix.at32(1, 0));  // most alike pair
    EXPECT_EQ(0, matrix.at32(0, 1));
    EXPECT_EQ(255, matrix.at32(2, 1));  // least alike pair
    EXPECT_EQ(255, matrix.at32(1, 2));
    EXPECT_EQ(0, matrix.at32(2, 0));
    EXPECT_EQ(0, matrix.at32(0, 0));
    // The pixels on both sides of the 1|2 border (rows/columns 7 and 8)
    // carry 255 beyond the first row and column; everything else is 0.
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const int along = vertical ? x : y, across = vertical ? y : x;
        const bool border = (along == 7 || along == 8) && across >= 1;
        EXPECT_EQ(border ? 255 : 0, out.at(x, y)) << x << "," << y << " vertical " << vertical;
      }
  }
}

TEST(LbpSimMatrix, EqualSimilaritiesGiveNoContrast) {
  std::vector<int32_t> hist;
  BandHistograms(hist, 100, 100);
  Img labels(12, 4, 32), matrix(3, 3, 32), out(12, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) labels.at32(x, y) = x / 4;
  lbp_simmatrix(labels.r, 3, hist.data(), matrix.r, out.r);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, matrix.at32(i, j));
  EXPECT_EQ(12 * 4, out.count(0));
}

TEST(XAxis, AlignmentErrorCountsDifferingMirroredPairs) {
  Img mask(9, 2);
  mask.at(2, 0) = 255;  // mirrors (6, 0) about 4, (4, 0) about 3
  mask.at(6, 1) = 255;
  EXPECT_EQ(0, zepBinaryXAlignmentError(mask.r, 0));
  EXPECT_EQ(0, zepBinaryXAlignmentError(mask.r, 8));
  EXPECT_EQ(2, zepBinaryXAlignmentError(mask.r, 4));
  // About column 3 the pairs reach k = 3: (2,4) and (0,6) on each row.
  EXPECT_EQ(2, zepBinaryXAlignmentError(mask.r, 3));
  zepXReflectPoster(nullptr, nullptr, mask.r, 4);
  EXPECT_EQ(128, mask.at(2, 0));
  EXPECT_EQ(128, mask.at(6, 0));
  EXPECT_EQ(128, mask.at(2, 1));
  EXPECT_EQ(128, mask.at(6, 1));
  EXPECT_EQ(0, zepBinaryXAlignmentError(mask.r, 4));
}

TEST(XAxis, CentreClimbsFromTheBoxMiddleToTheShapesAxis) {
  // A disc about column 30 and one stray pixel at column 14: the climb
  // starts at (14 + 38) / 2 = 26 and walks down the error to the disc's
  // axis.
  Img mask(60, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x)
      if ((x - 30) * (x - 30) + (y - 15) * (y - 15) <= 64) mask.at(x, y) = 255;
  mask.at(14, 0) = 255;
  EXPECT_EQ(30, zepXCenter(nullptr, mask.r));
  Img empty(40, 30);
  EXPECT_EQ(20, zepXCenter(nullptr, empty.r));
}

TEST(MLine, FixedPointWalkDrawsTheRoundedPixels) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> pixels;
  } cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},  // walks from the first end
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {2, 0, 0, 3, {{2, 0}, {1, 1}, {1, 2}, {0, 3}}},
      {1, 4, 1, 1, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {4, 2, 1, 2, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
      {2, 2, 2, 2, {}},
  };
  for (const Case &c : cases) {
    Img img(10, 10);
    EXPECT_EQ(0, zepMLine(img.r->imageData, img.r->widthStep, c.x0, c.y0, c.x1, c.y1, 2));
    Img want(10, 10);
    for (auto p : c.pixels) want.at(p.first + 2, p.second + 2) = 255;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x)
        EXPECT_EQ(want.at(x, y), img.at(x, y)) << c.x0 << "," << c.y0 << " -> " << c.x1 << ","
                                               << c.y1 << " at " << x << "," << y;
  }
}

// Gray scene: a bright blob A (level 200) that overlaps the mask, a bright
// blob B that does not, and a dim plate C (level 120) covering most of the
// frame around both.
struct MserScene {
  Img mask{40, 30}, gray{40, 30};
  MserScene() {
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) gray.at(x, y) = (x >= 2 && x < 38 && y >= 2 && y < 28) ? 120 : 20;
    for (int y = 5; y < 10; ++y)
      for (int x = 5; x < 10; ++x) gray.at(x, y) = 200;
    for (int y = 15; y < 20; ++y)
      for (int x = 25; x < 30; ++x) gray.at(x, y) = 200;
    mask.at(9, 9) = 255;
    mask.at(20, 3) = 255;
  }
};

TEST(MserIntersection, KeepsSmallRegionsThatTouchTheMask) {
  MserScene s;
  const ZepMserSeed seeds[] = {
      {7, 7, 150, {0, 0, 0}},   // A: 25 px, touches -> kept
      {27, 17, 150, {0, 0, 0}}, // B: 25 px, no touch -> dropped
      {20, 3, 100, {0, 0, 0}},  // C: 936 px >= 0.2 * 1200 -> dropped
      {6, 6, 0, {0, 0, 0}},     // inside A, already kept -> passed over
      {-1, 3, 0, {0, 0, 0}},    // outside
  };
  EXPECT_EQ(0, zepMserIntersection(nullptr, s.mask.r, s.gray.r, seeds, 5));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool a = x >= 5 && x < 10 && y >= 5 && y < 10;
      const bool m = (x == 20 && y == 3);
      EXPECT_EQ(a || m ? 255 : 0, s.mask.at(x, y)) << x << "," << y;
    }
}

TEST(MserIntersection, SeedBelowItsLevelStillJoinsAndLeadsIntoTheBlob) {
  MserScene s;
  // (4, 7) is plate (120) beside A: it joins although under its level and
  // the region grows into A through it.
  const ZepMserSeed seed = {4, 7, 150, {0, 0, 0}};
  EXPECT_EQ(0, zepMserIntersection(nullptr, s.mask.r, s.gray.r, &seed, 1));
  EXPECT_EQ(255, s.mask.at(4, 7));
  EXPECT_EQ(255, s.mask.at(5, 5));
  EXPECT_EQ(0, s.mask.at(4, 6));
  EXPECT_EQ(25 + 1 + 1, s.mask.count(255));
}

TEST(MserIntersection, BadInputAndEveryFailingAllocation) {
  MserScene s;
  Img other(10, 10);
  const ZepMserSeed seed = {7, 7, 150, {0, 0, 0}};
  EXPECT_EQ(2, zepMserIntersection(nullptr, s.mask.r, other.r, &seed, 1));
  EXPECT_EQ(2, zepMserIntersection(nullptr, nullptr, s.gray.r, &seed, 1));
  MserScene t;
  const int allocs = ForEachFailingAllocation([&] {
    const MRESULT rc = zepMserIntersection(nullptr, t.mask.r, t.gray.r, &seed, 1);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
      EXPECT_EQ(2, t.mask.count(255)) << "mask unchanged on failure";
      return false;
    }
    EXPECT_EQ(26, t.mask.count(255));
    return true;
  });
  EXPECT_GT(allocs, 1);
}

}  // namespace
