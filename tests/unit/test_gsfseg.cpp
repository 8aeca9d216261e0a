// Geodesic symmetric filter and colour-model segmentation: true masks of
// generated two-colour scenes (IoU), the seed and output rules read back
// exactly through a context whose step costs isolate every pixel, argument
// checks and allocation failures.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "filters/gsfseg.h"
#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "vantrel.h"

namespace {

struct Img {
  ImageRec *rec;
  Img(int32_t w, int32_t h, int32_t depth, int32_t ch) : rec(createimg(nullptr, w, h, depth, ch)) {}
  ~Img() {
    if (rec) release_img(nullptr, &rec);
  }
  uint8_t *px(int32_t x, int32_t y) { return rec->rowPtrs[y] + x * rec->nChannels; }
  uint8_t &at(int32_t x, int32_t y) { return rec->rowPtrs[y][x]; }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(rec->imageData, rec->imageData + rec->imageSize);
  }
};

// Red disc on blue with colour noise; truth[y * w + x] is 1 inside.
struct DiscScene {
  int32_t w, h;
  Img I;
  std::vector<uint8_t> truth;
  DiscScene(int32_t w_, int32_t h_, double cx, double cy, double rad)
      : w(w_), h(h_), I(w_, h_, 8, 3), truth((size_t)w_ * h_) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
        truth[(size_t)y * w + x] = in;
        const int base[3] = {in ? 40 : 200, in ? 50 : 80, in ? 210 : 40};  // B, G, R
        for (int c = 0; c < 3; ++c) {
          const int v = base[c] + noise(rng);
          I.px(x, y)[c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
  }
  double iou(const ImageRec *mask) const {
    int64_t inter = 0, uni = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool a = truth[(size_t)y * w + x], b = mask->rowPtrs[y][x] >= 128;
        inter += a && b;
        uni += a || b;
      }
    return uni ? (double)inter / uni : 1.0;
  }
};

struct SegCtx {
  GsfContext ctx{};
  SegCtx(float gamma = 0.2f, float nu = 0.2f, int32_t a = 1, int32_t b = 1) {
    EXPECT_EQ(0, gsfseg_init(nullptr, &ctx, gamma, nu, 5.0f, a, b));
  }
  ~SegCtx() { gsfseg_free(&ctx); }
};

TEST(GsfSeg, TrimapOfTwoColourDiscGivesTheTrueMask) {
  DiscScene s(96, 80, 47.5, 39.5, 24.0);
  SegCtx c;
  // Trimap: 255 well inside, 0 well outside, an unknown ring of 8 pixels
  // around the true edge.
  Img tri(s.w, s.h, 8, 1);
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x) {
      const double d = sqrt((x - 47.5) * (x - 47.5) + (y - 39.5) * (y - 39.5));
      tri.at(x, y) = d < 18 ? 255 : d > 30 ? 0 : 128;
    }
  for (int32_t useUnknown : {0, 1}) {
    Img out(s.w, s.h, 8, 1);
    ASSERT_EQ(0, gsftrimap3_seg(&c.ctx, useUnknown, s.I.rec, tri.rec, out.rec));
    EXPECT_GT(s.iou(out.rec), 0.98) << "useUnknown " << useUnknown;
  }
}

TEST(GsfSeg, BoundaryRoadMovesAShiftedMaskOntoTheColourEdge) {
  DiscScene s(96, 80, 47.5, 39.5, 24.0);
  // The hair-refinement and geodesic-alpha settings.
  struct Setting {
    float gamma;
    int32_t off, ksize, soft;
  };
  for (const Setting &st : {Setting{0.2f, 1, 9, 1}, Setting{0.1f, 5, 6, 1}, Setting{0.2f, 1, 9, 0}}) {
    SegCtx c(st.gamma, 0.2f, st.off, st.off);
    Img mask(s.w, s.h, 8, 1);
    // The true disc shifted 2 px right and 1 px down.
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        const int32_t sx = x - 2, sy = y - 1;
        mask.at(x, y) = (sx >= 0 && sy >= 0 && s.truth[(size_t)sy * s.w + sx]) ? 255 : 0;
      }
    const double before = s.iou(mask.rec);
    ASSERT_EQ(0, gsfbound_seg0(&c.ctx, s.I.rec, mask.rec, st.ksize, st.soft));
    EXPECT_GT(s.iou(mask.rec), 0.98) << "gamma " << st.gamma << " soft " << st.soft;
    EXPECT_GT(s.iou(mask.rec), before);
  }
}

// A context whose step costs are so high that no distance crosses from one
// pixel to another: every transform is then seedScale x seed, pointwise,
// and the filter result of a pixel depends on its own seed S only:
// d = 2S - 256 (seedScale 1), E = 0 iff d > offsetE, Dl = 256 iff
// d > -offsetD, R = offsetE + Dl - E - offsetD.
struct IsolatedCtx {
  std::vector<int32_t> steps;
  SegCtx tables;
  GsfContext ctx;
  IsolatedCtx() : steps(GSF_STEP_TABLE_SIZE, 1 << 24) {
    ctx = tables.ctx;
    ctx.stepOrtho = steps.data();
    ctx.stepDiag = steps.data();
    ctx.seedScale = 1;
  }
  // Binary output with offsets chosen so that 255 means d > u (u != 0):
  // u >= 1: offsetE = u, offsetD = u + 256 (Dl is always 256, R = -E);
  // u <= -1: offsetD = -u, offsetE = -u + 255 (E is always 256, R = Dl - 1).
  int32_t above(const GsfLabelFlags f, const ImageRec *I, const ImageRec *lab, ImageRec *out,
                int32_t u) {
    ctx.offsetE = u > 0 ? u : -u + 255;
    ctx.offsetD = u > 0 ? u + 256 : -u;
    return gsfseg_seg(&ctx, f, I, lab, out, 0);
  }
  // Seed level of every pixel of a one-row image, read back from the
  // filter's sign at every threshold.
  std::vector<int32_t> seeds(const GsfLabelFlags f, const ImageRec *I, const ImageRec *lab) {
    const int32_t w = I->width;
    std::vector<int32_t> d(w, 257);
    Img out(w, 1, 8, 1);
    for (int32_t u = -256; u <= 256; ++u) {
      if (u == 0) continue;
      EXPECT_EQ(0, above(f, I, lab, out.rec, u));
      for (int32_t x = 0; x < w; ++x)
        if (out.at(x, 0) == 0 && d[x] == 257) d[x] = u;  // first u with d <= u
    }
    std::vector<int32_t> s(w);
    // d is even; the first failing u is d itself, or 1 when d = 0.
    for (int32_t x = 0; x < w; ++x) s[x] = ((d[x] == 1 ? 0 : d[x]) + 256) / 2;
    return s;
  }
};

TEST(GsfSeg, SeedLevelsFollowTheColourModels) {
  IsolatedCtx iso;
  // Label values: 1 class-A sample, 2 class-B sample, 3 both sample bits,
  // 4 fixed A, 5 fixed B, 0 nothing.
  GsfLabelFlags f = {};
  f[1] = GSF_FLAG_SAMPLE_A;
  f[2] = GSF_FLAG_SAMPLE_B;
  f[3] = GSF_FLAG_SAMPLE_A | GSF_FLAG_SAMPLE_B;
  f[4] = GSF_FLAG_SEED_A;
  f[5] = GSF_FLAG_SEED_B;
  // Colours in distinct bins: X only in A, Y only in B, W once in each,
  // V only by the both-bits label, Z in no sample. nA = nB = 3.
  enum { X, Y, W, V, Z };
  const uint8_t colours[5][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
  struct Px {
    int colour;
    uint8_t label;
    int32_t seed;
  };
  const Px row[] = {
      {X, 1, 52},  {Y, 2, 205}, {Y, 2, 205}, {W, 1, 128}, {W, 2, 128},
      {V, 3, 52},  {Z, 0, 128}, {X, 0, 52},  {Y, 0, 205}, {Z, 4, 0},
      {Z, 5, 256}, {X, 5, 256}, {Y, 4, 0},
  };
  const int32_t w = sizeof row / sizeof row[0];
  Img I(w, 1, 8, 3), lab(w, 1, 8, 1);
  for (int32_t x = 0; x < w; ++x) {
    memcpy(I.px(x, 0), colours[row[x].colour], 3);
    lab.at(x, 0) = row[x].label;
  }
  const std::vector<int32_t> s = iso.seeds(f, I.rec, lab.rec);
  for (int32_t x = 0; x < w; ++x) EXPECT_EQ(row[x].seed, s[x]) << "pixel " << x;
}

// Equal colour frequencies in large classes: the likelihood ratio needs
// 64-bit products (nB x 1024 x HA passes 2^32 here) to come out as 1024.
TEST(GsfSeg, LargeClassesKeepTheRatioExact) {
  IsolatedCtx iso;
  GsfLabelFlags f = {};
  f[1] = GSF_FLAG_SAMPLE_A;
  f[2] = GSF_FLAG_SAMPLE_B;
  const int32_t w = 400, h = 200;  // 40,000 samples per class and bin
  Img I(w, h, 8, 3), lab(w, h, 8, 1), out(w, h, 8, 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      memset(I.px(x, y), 100, 3);
      lab.at(x, y) = x < w / 2 ? 1 : 2;
    }
  // Seed 128 everywhere: d = 0, so d > -1 and not d > 1.
  ASSERT_EQ(0, iso.above(f, I.rec, lab.rec, out.rec, -1));
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().size(), 255), out.bytes());
  ASSERT_EQ(0, iso.above(f, I.rec, lab.rec, out.rec, 1));
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().size(), 0), out.bytes());
}

TEST(GsfSeg, SoftOutputStretchesFromTheTopLeftResult) {
  IsolatedCtx iso;
  // offsetE = offsetD = 128: fixed A gives R = -256, no sample (seed 128)
  // R = 0, fixed B R = 256.
  iso.ctx.offsetE = iso.ctx.offsetD = 128;
  GsfLabelFlags f = {};
  f[0] = GSF_FLAG_SEED_A | GSF_FLAG_SAMPLE_A;
  f[255] = GSF_FLAG_SEED_B | GSF_FLAG_SAMPLE_B;
  struct Case {
    uint8_t labels[4];  // 0 = A, 255 = B, 9 = no sample
    uint8_t want[4];
  };
  const Case cases[] = {
      // Negative top-left: lo = -256, hi = 256, a zero result gives 127.
      {{0, 9, 255, 0}, {0, 127, 255, 0}},
      // Positive top-left: lo = hi = 256, span 1; zero results give 0.
      {{255, 9, 0, 255}, {0, 0, 0, 0}},
      // No positive result: span 1 and a zero result clamps to 255.
      {{0, 9, 9, 0}, {0, 255, 255, 0}},
  };
  // A class-B sample that is a fixed class-A seed (R = -256), so the
  // second row adds no positive result; pixels without a sample get a
  // colour of their own (seed 128).
  f[7] = GSF_FLAG_SEED_A | GSF_FLAG_SAMPLE_B;
  for (const Case &c : cases) {
    Img I(4, 2, 8, 3), lab(4, 2, 8, 1), out(4, 2, 8, 1);
    memset(I.rec->imageData, 50, I.rec->imageSize);
    for (int32_t x = 0; x < 4; ++x) {
      lab.at(x, 0) = c.labels[x];
      if (c.labels[x] == 9) memset(I.px(x, 0), 200, 3);
      lab.at(x, 1) = x == 1 ? 7 : 0;
    }
    ASSERT_EQ(0, gsfseg_seg(&iso.ctx, f, I.rec, lab.rec, out.rec, 1));
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(c.want[x], out.at(x, 0)) << "labels " << (int)c.labels[0] << " x " << x;
  }
}

TEST(GsfSeg, BinaryRoadNeutralBandAndStretch) {
  IsolatedCtx iso;
  // Band pixels (seed 128, d = 0) give R = offsetE - offsetD = 100, class A
  // (d = -256) -156, class B (d = 256) 356; lo = -156 (top-left is A),
  // span 512: band 127, B 255, A 0.
  iso.ctx.offsetD = 50;
  iso.ctx.offsetE = 150;
  const int32_t w = 20, h = 6;
  for (int32_t iterations : {1, 6}) {
    Img I(w, h, 8, 3), mask(w, h, 8, 1);
    memset(I.rec->imageData, 90, I.rec->imageSize);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) mask.at(x, y) = x >= 10 ? 255 : 0;
    ASSERT_EQ(0, gsf_binary(&iso.ctx, I.rec, mask.rec, iterations));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool band = iterations == 6 && y > 0 && y < h - 1 && x >= 7 && x <= 12;
        const int want = band ? 127 : x >= 10 ? 255 : 0;
        EXPECT_EQ(want, mask.at(x, y)) << "iterations " << iterations << " at " << x << "," << y;
      }
  }
}

TEST(GsfSeg, MissingClassesAndBadArgumentsLeaveTheOutputAlone) {
  SegCtx c;
  DiscScene s(24, 16, 11.5, 7.5, 5.0);
  Img mask(24, 16, 8, 1), out(24, 16, 8, 1);
  memset(out.rec->imageData, 77, out.rec->imageSize);
  const std::vector<uint8_t> outBefore = out.bytes();
  // A mask whose blur never reaches 220: no class-B samples.
  for (int32_t x = 0; x < 24; ++x) mask.at(x, 8) = 255;
  const std::vector<uint8_t> maskBefore = mask.bytes();
  EXPECT_EQ(1, gsfbound_seg0(&c.ctx, s.I.rec, mask.rec, 9, 1));
  EXPECT_EQ(maskBefore, mask.bytes());
  // Trimaps with one class only.
  Img tri(24, 16, 8, 1);
  memset(tri.rec->imageData, 255, tri.rec->imageSize);
  EXPECT_EQ(1, gsftrimap3_seg(&c.ctx, 0, s.I.rec, tri.rec, out.rec));
  memset(tri.rec->imageData, 0, tri.rec->imageSize);
  EXPECT_EQ(1, gsftrimap3_seg(&c.ctx, 1, s.I.rec, tri.rec, out.rec));
  EXPECT_EQ(outBefore, out.bytes());
  // Null arguments and size mismatches.
  Img small(23, 16, 8, 1);
  EXPECT_EQ(1, gsfbound_seg0(nullptr, s.I.rec, mask.rec, 9, 1));
  EXPECT_EQ(1, gsfbound_seg0(&c.ctx, s.I.rec, small.rec, 9, 1));
  EXPECT_EQ(1, gsftrimap3_seg(&c.ctx, 0, s.I.rec, small.rec, out.rec));
  EXPECT_EQ(1, gsftrimap3_seg(&c.ctx, 0, s.I.rec, tri.rec, small.rec));
  EXPECT_EQ(1, gsf_binary(&c.ctx, s.I.rec, small.rec, 6));
  EXPECT_EQ(1, gsf_binary(&c.ctx, nullptr, mask.rec, 6));
  Img M(24, 16, 32, 1), R(24, 15, 32, 1);
  EXPECT_EQ(1, gsf_33i(&c.ctx, s.I.rec, M.rec, R.rec));
  EXPECT_EQ(1, gsf_33i(nullptr, s.I.rec, M.rec, M.rec));
  EXPECT_EQ(maskBefore, mask.bytes());
  // A context without a likelihood table cannot build seeds.
  GsfContext gi{};
  ASSERT_EQ(0, gsfi_init(nullptr, &gi, 0.5f, 48.0f, 16, 16));
  for (int32_t y = 0; y < 16; ++y) tri.at(3, y) = 255;
  EXPECT_EQ(1, gsftrimap3_seg(&gi, 0, s.I.rec, tri.rec, out.rec));
  // ... but the binary road runs on it.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) mask.at(x, y) = s.truth[(size_t)y * 24 + x] ? 255 : 0;
  EXPECT_EQ(0, gsf_binary(&gi, s.I.rec, mask.rec, 6));
  gsfi_free(&gi);
  EXPECT_EQ(outBefore, out.bytes());
}

TEST(GsfSeg, AllocationFailuresReturnFourAndKeepTheMask) {
  SegCtx c;
  DiscScene s(32, 24, 15.5, 11.5, 7.0);
  std::vector<uint8_t> start;
  auto fresh = [&](Img &mask) {
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 32; ++x) mask.at(x, y) = s.truth[(size_t)y * 32 + x] ? 255 : 0;
    start = mask.bytes();
  };
  // The records are made before the counted run, so only the call's own
  // allocations meet the failure.
  Img mask(32, 24, 8, 1);
  int n = ForEachFailingAllocation([&] {
    fresh(mask);
    const int32_t rc = gsfbound_seg0(&c.ctx, s.I.rec, mask.rec, 9, 1);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
      EXPECT_EQ(start, mask.bytes());
    }
    return rc == 0;
  });
  EXPECT_GT(n, 5);
  n = ForEachFailingAllocation([&] {
    fresh(mask);
    const int32_t rc = gsf_binary(&c.ctx, s.I.rec, mask.rec, 6);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
      EXPECT_EQ(start, mask.bytes());
    }
    return rc == 0;
  });
  EXPECT_GT(n, 5);
}

}  // namespace
