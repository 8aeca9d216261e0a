// Gradient orientation histograms of the vision base: the built-in tables
// against their formulas, the per-pixel bins and shares against a
// double-precision evaluation, borders, direction and the I422H selection.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "mcv/mcv.h"
#include "mcv/mcv_gradtables.h"

namespace {

const double kPi = 3.141592653589793;

TEST(McvGradTables, EveryEntryMatchesItsFormula) {
  for (int ady = 0; ady < 256; ++ady)
    for (int adx = 0; adx < 256; ++adx)
      ASSERT_EQ(mcvGradAngleTable[ady * 256 + adx],
                (uint32_t)floor(atan2((double)ady, (double)adx) * 1048576.0 + 0.5))
          << ady << "," << adx;
  for (int M = 0; M < 256; ++M)
    for (int m = 0; m <= M; ++m)
      ASSERT_EQ(mcvGradLengthTable[M * (M + 1) / 2 + m],
                (uint32_t)floor(sqrt((double)(M * M + m * m)) * 1048576.0 + 0.5))
          << M << "," << m;
  // The entries the tables are known by.
  EXPECT_EQ(mcvGradAngleTable[0], 0u);
  EXPECT_EQ(mcvGradAngleTable[255 * 256], 1647099u);
  EXPECT_EQ(mcvGradLengthTable[1], 1048576u);
  EXPECT_EQ(mcvGradLengthTable[2], 1482910u);
  EXPECT_EQ(mcvGradLengthTable[32895], 378142152u);
}

// Outputs of a width x height call with tight pitches, pre-filled so that an
// unwritten pixel shows.
struct GradOut {
  int w, h;
  std::vector<uint32_t> mag;
  std::vector<uint8_t> bins;
  GradOut(int w_, int h_) : w(w_), h(h_), mag((size_t)w_ * h_ * 2, 0xABABABABu),
                            bins((size_t)w_ * h_ * 2, 0xAB) {}
  const uint32_t *m(int x, int y) const { return &mag[((size_t)y * w + x) * 2]; }
  const uint8_t *b(int x, int y) const { return &bins[((size_t)y * w + x) * 2]; }
};

int runGray(const std::vector<uint8_t> &img, int w, int h, int binCount, int direction,
            GradOut *o) {
  return mcvCalcGradientMagAngleFix_Gray(img.data(), w, o->mag.data(), w * 8, o->bins.data(),
                                         w * 2, w, h, binCount, direction);
}

// 3 x 3 image whose centre pixel has the gradient (dx, dy) under direction > 0.
std::vector<uint8_t> centreGradient(int dx, int dy) {
  std::vector<uint8_t> img(9, 128);
  img[3] = (uint8_t)(128 - (dx - dx / 2));
  img[5] = (uint8_t)(128 + dx / 2);
  img[1] = (uint8_t)(128 - (dy - dy / 2));
  img[7] = (uint8_t)(128 + dy / 2);
  return img;
}

TEST(McvGradient, KnownGradientsGiveTheirBinsAndShares) {
  struct Case {
    int dx, dy, binCount;
    uint8_t lower, upper;
    uint32_t lowShare, upShare;
  } cases[] = {
      {0, 0, 9, 8, 0, 0, 0},       // flat: {binCount - 1, 0}, no length
      {1, 0, 9, 8, 0, 512, 512},   // angle 0 lies between the centres of bins 8 and 0
      {0, 1, 9, 3, 4, 0, 1023},    // pi / 2
      {1, 1, 9, 1, 2, 362, 1086},  // pi / 4
      {1, -1, 9, 6, 7, 1086, 362}, // 3 pi / 4: one negative difference mirrors the angle
      {-1, 1, 9, 6, 7, 1086, 362},
      {-1, -1, 9, 1, 2, 362, 1086},
  };
  for (const Case &c : cases) {
    GradOut o(3, 3);
    ASSERT_EQ(runGray(centreGradient(c.dx, c.dy), 3, 3, c.binCount, 1, &o), MCV_OK);
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
    EXPECT_EQ(o.b(1, 1)[0], c.lower);
    EXPECT_EQ(o.b(1, 1)[1], c.upper);
    EXPECT_EQ(o.m(1, 1)[0], c.lowShare);
    EXPECT_EQ(o.m(1, 1)[1], c.upShare);
    // One computed pixel; every other one is zero.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        if (x == 1 && y == 1) continue;
        EXPECT_EQ(o.m(x, y)[0] | o.m(x, y)[1] | o.b(x, y)[0] | o.b(x, y)[1], 0u) << x << "," << y;
      }
  }
}

// Double-precision bins and shares of one gradient.
void refSplit(int dx, int dy, int binCount, int *lower, double *frac, double *lowShare,
              double *upShare) {
  double theta = atan2(fabs((double)dy), fabs((double)dx));
  if ((dx < 0) != (dy < 0)) theta = kPi - theta;
  const double pos = theta * binCount / kPi - 0.5;
  const double fl = floor(pos);
  *frac = pos - fl;
  *lower = (((int)fl % binCount) + binCount) % binCount;
  const double len = hypot((double)dx, (double)dy) * 1024.0;
  *lowShare = len * (1.0 - *frac);
  *upShare = len * *frac;
}

// Checks pixel (x, y) of o against the double-precision split of (dx, dy).
void expectNear(const GradOut &o, int x, int y, int dx, int dy, int binCount) {
  int lower;
  double frac, ls, us;
  refSplit(dx, dy, binCount, &lower, &frac, &ls, &us);
  SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " dx " << dx << " dy " << dy
                                  << " bins " << binCount);
  const uint8_t *b = o.b(x, y);
  const uint32_t *m = o.m(x, y);
  if (frac > 1e-4 && frac < 1 - 1e-4) {
    EXPECT_EQ(b[0], lower);
    EXPECT_EQ(b[1], (lower + 1) % binCount);
    EXPECT_NEAR(m[0], ls, 2.0);
    EXPECT_NEAR(m[1], us, 2.0);
  } else {  // on a bin centre the split may fall to either side
    EXPECT_NEAR((double)m[0] + m[1], ls + us, 3.0);
  }
}

TEST(McvGradient, RampsAgreeWithDoublePrecision) {
  const int W = 23, H = 17;
  const int slopes[][2] = {{1, 0}, {0, 1}, {3, 2}, {-5, 7}, {7, -3}, {-4, -4}, {11, 1}, {-1, 9},
                           {2, 5}, {-9, -2}};
  for (const auto &s : slopes)
    for (int binCount : {9, 8, 18, 4})
      for (int direction : {1, 0}) {
        std::vector<uint8_t> img(W * H);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) img[y * W + x] = (uint8_t)(128 + s[0] * (x - 11) / 2 + s[1] * (y - 8) / 2 + ((x * 7 + y * 3) % 5));
        GradOut o(W, H);
        ASSERT_EQ(runGray(img, W, H, binCount, direction, &o), MCV_OK);
        for (int y = 1; y < H - 1; ++y)
          for (int x = 1; x < W - 1; ++x) {
            int dx = img[y * W + x + 1] - img[y * W + x - 1];
            if (direction <= 0) dx = -dx;
            const int dy = img[(y + 1) * W + x] - img[(y - 1) * W + x];
            expectNear(o, x, y, dx, dy, binCount);
          }
      }
}

TEST(McvGradient, LargestDifferencesStayInRange) {
  // Differences of +-255 in every sign combination reach the table corners.
  for (int dx : {-255, 0, 255})
    for (int dy : {-255, 0, 255}) {
      std::vector<uint8_t> img(9, 0);
      img[dx > 0 ? 5 : 3] = dx ? 255 : 0;
      img[dy > 0 ? 7 : 1] = dy ? 255 : 0;
      GradOut o(3, 3);
      ASSERT_EQ(runGray(img, 3, 3, 9, 1, &o), MCV_OK);
      expectNear(o, 1, 1, dx, dy, 9);
    }
}

TEST(McvGradient, BordersAreZeroAtEverySize) {
  for (int h : {1, 2, 3, 5})
    for (int w : {1, 2, 3, 6}) {
      std::vector<uint8_t> img(w * h);
      for (int i = 0; i < w * h; ++i) img[i] = (uint8_t)(i * 37 + 11);
      GradOut o(w, h);
      ASSERT_EQ(runGray(img, w, h, 9, 1, &o), MCV_OK);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool inner = x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2;
          const uint32_t any = o.m(x, y)[0] | o.m(x, y)[1] | o.b(x, y)[0] | o.b(x, y)[1];
          if (!inner) EXPECT_EQ(any, 0u) << w << "x" << h << " at " << x << "," << y;
          else EXPECT_NE(o.b(x, y)[0], 0xAB) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(McvGradient, DirectionFormsAgree) {
  const int W = 9, H = 6;
  std::vector<uint8_t> img(W * H), mirror(W * H);
  for (int i = 0; i < W * H; ++i) img[i] = (uint8_t)((i * 53) ^ (i >> 2));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) mirror[y * W + x] = img[y * W + W - 1 - x];
  GradOut flag(W, H), left(W, H), right(W, H), flagRight(W, H), mirLeft(W, H);
  ASSERT_EQ(runGray(img, W, H, 9, 3, &flag), MCV_OK);
  ASSERT_EQ(runGray(img, W, H, 9, -2, &flagRight), MCV_OK);
  ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_left(img.data(), W, left.mag.data(), W * 8,
                                                 left.bins.data(), W * 2, W, H, 9), MCV_OK);
  ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_right(img.data(), W, right.mag.data(), W * 8,
                                                  right.bins.data(), W * 2, W, H, 9), MCV_OK);
  ASSERT_EQ(runGray(mirror, W, H, 9, 1, &mirLeft), MCV_OK);
  EXPECT_EQ(flag.mag, left.mag);
  EXPECT_EQ(flag.bins, left.bins);
  EXPECT_EQ(flagRight.mag, right.mag);
  EXPECT_EQ(flagRight.bins, right.bins);
  EXPECT_NE(left.bins, right.bins);
  // The right-hand difference of an image is the left-hand one of its mirror.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      EXPECT_EQ(right.m(x, y)[0], mirLeft.m(W - 1 - x, y)[0]);
      EXPECT_EQ(right.b(x, y)[0], mirLeft.b(W - 1 - x, y)[0]);
    }
}

TEST(McvGradient, PitchesLeavePaddingAlone) {
  const int W = 5, H = 4, magPitch = W * 8 + 6, binsPitch = W * 2 + 3;  // 46 rounds down to 44
  std::vector<uint8_t> img(W * H);
  for (int i = 0; i < W * H; ++i) img[i] = (uint8_t)(i * i);
  std::vector<uint8_t> magBuf(44 * H, 0xCD), binBuf(binsPitch * H, 0xCD);
  GradOut tight(W, H);
  ASSERT_EQ(runGray(img, W, H, 9, 1, &tight), MCV_OK);
  ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray(img.data(), W, (uint32_t *)magBuf.data(), magPitch,
                                            binBuf.data(), binsPitch, W, H, 9, 1), MCV_OK);
  for (int y = 0; y < H; ++y) {
    EXPECT_EQ(memcmp(&magBuf[44 * y], tight.m(0, y), W * 8), 0) << y;
    EXPECT_EQ(memcmp(&binBuf[binsPitch * y], tight.b(0, y), W * 2), 0) << y;
    for (int i = W * 8; i < 44; ++i) EXPECT_EQ(magBuf[44 * y + i], 0xCD);
    for (int i = W * 2; i < binsPitch; ++i) EXPECT_EQ(binBuf[binsPitch * y + i], 0xCD);
  }
}

// Eight bins, so that the orientations 0 and pi / 2 of the test gradients
// fall between bin centres and show in the bins.
struct I422H {
  int w, h;
  std::vector<uint8_t> y, u, v;
  I422H(int w_, int h_) : w(w_), h(h_), y(w_ * h_, 100), u((w_ / 2) * h_, 100), v((w_ / 2) * h_, 100) {}
  int run(GradOut *o, int direction) const {
    const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const int32_t pitches[3] = {w, w / 2, w / 2};
    return mcviCalcGradientMagAngle_I422H_FixPoint(planes, pitches, o->mag.data(), w * 8,
                                                   o->bins.data(), w * 2, w, h, 8, direction);
  }
};

TEST(McvGradientI422H, FlatChromaGivesTheLumaResult) {
  for (int w : {8, 9, 12, 13}) {
    I422H im(w, 7);
    for (int i = 0; i < w * 7; ++i) im.y[i] = (uint8_t)(i * 29 + (i >> 3));
    for (int direction : {1, 0}) {
      GradOut o(w, 7), gray(w, 7);
      ASSERT_EQ(im.run(&o, direction), MCV_OK);
      ASSERT_EQ(runGray(im.y, w, 7, 8, direction, &gray), MCV_OK);
      // Every pixel written (odd widths included), all equal to the gray form.
      EXPECT_EQ(o.mag, gray.mag) << w;
      EXPECT_EQ(o.bins, gray.bins) << w;
    }
  }
}

TEST(McvGradientI422H, StrongerChromaReplacesLuma) {
  const int W = 12, H = 5;
  for (int direction : {1, 0}) {
    I422H im(W, H);
    // Luma: a weak horizontal ramp (dx = 2); U: a horizontal ramp with
    // dx = 10; V: a vertical ramp with dy = 10, as long as U, so V is taken.
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) im.y[y * W + x] = (uint8_t)(50 + x);
      for (int c = 0; c < W / 2; ++c) {
        im.u[y * (W / 2) + c] = (uint8_t)(50 + 5 * c);
        im.v[y * (W / 2) + c] = (uint8_t)(50 + 5 * y);
      }
    }
    GradOut o(W, H);
    ASSERT_EQ(im.run(&o, direction), MCV_OK);
    const int s = direction > 0 ? 1 : -1;
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        const bool chroma = x >= 2 && x <= 2 * (W / 2 - 2) + 1;
        if (chroma) expectNear(o, x, y, 0, 10, 8);
        else expectNear(o, x, y, 2 * s, 0, 8);
      }
    // U alone strongest: V flat.
    for (auto &p : im.v) p = 100;
    ASSERT_EQ(im.run(&o, direction), MCV_OK);
    for (int x = 2; x <= 2 * (W / 2 - 2) + 1; ++x) expectNear(o, x, 2, 10 * s, 0, 8);
    // Luma kept when it is as long as the chroma candidate (a vertical
    // luma ramp against the horizontal U one).
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) im.y[y * W + x] = (uint8_t)(20 + 5 * y);
    ASSERT_EQ(im.run(&o, direction), MCV_OK);
    for (int x = 1; x < W - 1; ++x) expectNear(o, x, 2, 0, 10, 8);
  }
}

TEST(McvGradient, NullPointersAreRefused) {
  std::vector<uint8_t> img(9, 0);
  GradOut o(3, 3);
  EXPECT_EQ(mcvCalcGradientMagAngleFix_Gray(nullptr, 3, o.mag.data(), 24, o.bins.data(), 6, 3, 3, 9, 1), MCV_ERR_NULL);
  EXPECT_EQ(mcvCalcGradientMagAngleFix_Gray_left(img.data(), 3, nullptr, 24, o.bins.data(), 6, 3, 3, 9), MCV_ERR_NULL);
  EXPECT_EQ(mcvCalcGradientMagAngleFix_Gray_right(img.data(), 3, o.mag.data(), 24, nullptr, 6, 3, 3, 9), MCV_ERR_NULL);
  const uint8_t *planes[3] = {img.data(), img.data(), nullptr};
  const int32_t pitches[3] = {3, 1, 1};
  EXPECT_EQ(mcviCalcGradientMagAngle_I422H_left(planes, pitches, o.mag.data(), 24, o.bins.data(), 6, 3, 3, 9), MCV_ERR_NULL);
  EXPECT_EQ(mcviCalcGradientMagAngle_I422H_right(nullptr, pitches, o.mag.data(), 24, o.bins.data(), 6, 3, 3, 9), MCV_ERR_NULL);
  EXPECT_EQ(o.bins[0], 0xAB);  // nothing written
}

}  // namespace
