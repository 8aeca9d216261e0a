// Face masks and colour seeds: seed grid and skin test, seed filtering and
// reference colour, region growth (mode 1), whole-image scoring with region
// cleaning (mode 3), the visited flag helpers, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "image/zepmask.h"
#include "person_scene.h"
#include "segment/facemask.h"
#include "zep_alloc_faults.h"

namespace {

constexpr uint32_t kSkinYuv = 150u << 16 | 110u << 8 | 160u;
constexpr uint32_t kGreenYuv = 120u << 16 | 110u << 8 | 90u;

// A 4:2:2 image whose pixels come from f(x, y) (the pair's chroma from its
// first pixel).
struct Yuyv {
  std::vector<uint8_t> px;
  ZepImg img{};
  Yuyv(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)> &f) {
    const int32_t pitch = 4 * ((w + 1) / 2);  // whole pixel pairs
    px.assign((size_t)pitch * h, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = f(x, y);
        uint8_t *r = &px[(size_t)y * pitch];
        r[2 * x] = (uint8_t)(c >> 16);
        if ((x & 1) == 0) {
          r[2 * x + 1] = (uint8_t)(c >> 8);
          r[2 * x + 3] = (uint8_t)c;
        }
      }
    img.width = w;
    img.height = h;
    img.format = ZEPIMG_YUYV;
    img.pitch[0] = pitch;
    img.block = px.data();
  }
};

// Skin ellipse centred in the image on a green background.
Yuyv SkinEllipse(int32_t w, int32_t h, double cx, double cy, double rx, double ry) {
  return Yuyv(w, h, [=](int32_t x, int32_t y) {
    const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
    return u * u + v * v <= 1.0 ? kSkinYuv : kGreenYuv;
  });
}

struct Mask {
  std::vector<uint8_t> px;
  ZepMask m{};
  Mask(int32_t w, int32_t h, uint8_t fill = 0x5A) {
    const int32_t pitch = (w + 3) & ~3;
    px.assign((size_t)pitch * h, fill);
    m = ZepMask{px.data(), pitch, w, h, 0, 0, 0, 0};
  }
  uint8_t at(int32_t x, int32_t y) const { return px[(size_t)y * m.pitch + x]; }
};

struct Seeds {
  ZepPoint pts[ZEP_MAX_SEEDS];
  uint32_t cols[ZEP_MAX_SEEDS];
  ZepSeedSet set{pts, cols, 0};
};

TEST(FaceSeeds, GridInsideTheInscribedEllipseAndSkinOnly) {
  // Left half skin, right half green: seeds only on the left, all inside
  // the inset ellipse, each with its 4 x 4 mean colour.
  Yuyv img(96, 96, [](int32_t x, int32_t) { return x < 48 ? kSkinYuv : kGreenYuv; });
  const MRECT r = {16, 16, 80, 80};
  Seeds s;
  ASSERT_EQ(0, zepGenerateSeeds(&img.img, &r, &s.set, 2));
  ASSERT_GT(s.set.count, 4);
  const int32_t dx = (64 + 15) / 16;  // 4
  const double L = 16 + 2 * dx, R = 80 - 2 * dx, cx = (L + R) / 2, a = R - cx;
  for (int32_t i = 0; i < s.set.count; ++i) {
    const ZepPoint p = s.pts[i];
    EXPECT_LE(p.x + 1, 47) << "the 4 x 4 mean of a seed lies on skin";
    EXPECT_LE((p.x - cx) * (p.x - cx) + (p.y - cx) * (p.y - cx), a * a + 1e-9);
    EXPECT_EQ(0, (p.x - 24) % dx);
    EXPECT_EQ(0, (p.y - 24) % dx);
    EXPECT_EQ(kSkinYuv, s.cols[i]);
  }
}

TEST(FaceSeeds, RectangleSizesAndColours) {
  struct Case {
    const char *what;
    MRECT rect;
    uint32_t colour;
    int32_t inset;
    int32_t rc;
    bool seeds;
  } cases[] = {
      {"15 px wide face: step 1, seeds", {20, 20, 35, 40}, kSkinYuv, 2, 0, true},
      {"narrower than 2 x inset steps: no ellipse", {20, 20, 24, 40}, kSkinYuv, 2, 0, false},
      {"empty rectangle", {30, 30, 30, 30}, kSkinYuv, 2, 0, false},
      {"inverted rectangle", {40, 40, 20, 20}, kSkinYuv, 4, 0, false},
      {"non-skin face", {10, 10, 50, 50}, kGreenYuv, 2, ZEP_FACEMASK_ERR_NOSEED, false},
      {"face below the image", {10, 70, 50, 110}, kSkinYuv, 2, ZEP_FACEMASK_ERR_NOSEED, false},
      {"face across the top border", {10, -30, 50, 20}, kSkinYuv, 4, 0, true},
  };
  for (const Case &c : cases) {
    Yuyv img(64, 64, [&](int32_t, int32_t) { return c.colour; });
    Seeds s;
    s.set.count = 99;
    EXPECT_EQ(c.rc, zepGenerateSeeds(&img.img, &c.rect, &s.set, c.inset)) << c.what;
    EXPECT_EQ(c.seeds, s.set.count > 0) << c.what;
    for (int32_t i = 0; i < s.set.count; ++i) {
      EXPECT_GT(s.pts[i].y, 1) << c.what;
      EXPECT_GT(s.pts[i].x, 1) << c.what;
    }
  }
}

TEST(FaceSeeds, SkinTestBounds) {
  struct Case {
    int y, u, v;
    int32_t skin;
  } cases[] = {{150, 110, 160, 1}, {31, 110, 160, 0}, {32, 110, 160, 1}, {150, 74, 160, 0},
               {150, 75, 160, 1},  {150, 140, 160, 1}, {150, 141, 160, 0}, {150, 110, 128, 0},
               {150, 110, 129, 1}, {150, 110, 189, 1}, {150, 110, 190, 0}, {150, 135, 134, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(c.skin, zepIsSkinColour((uint32_t)(c.y << 16 | c.u << 8 | c.v)))
        << c.y << " " << c.u << " " << c.v;
}

TEST(FaceSeeds, ReferenceColourIsMedianLumaAndFullestChromaBins) {
  // Y values 10, 20, ..., 90 (median of rank 4 of the sorted: 50); U mostly
  // in bin 27 (108..111), V in bin 40 (160..163), one outlier each.
  std::vector<uint32_t> c;
  for (int i = 0; i < 9; ++i) {
    const int u = i == 0 ? 130 : 108 + i % 4, v = i == 8 ? 100 : 160 + i % 4;
    c.push_back((uint32_t)((90 - 10 * i) << 16 | u << 8 | v));
  }
  EXPECT_EQ((uint32_t)(50 << 16 | (4 * 27 + 2) << 8 | (4 * 40 + 2)),
            zepMidColor(nullptr, c.data(), (int32_t)c.size()));
  // Equal bins: the first (lower) one wins.
  const uint32_t two[2] = {100u << 16 | 80u << 8 | 150u, 110u << 16 | 120u << 8 | 170u};
  EXPECT_EQ((uint32_t)(110 << 16 | 82 << 8 | 150), zepMidColor(nullptr, two, 2));
}

TEST(FaceSeeds, FilterKeepsTheNearestFourFifthsThinsAndDropsFarTails) {
  const uint32_t ref = 150u << 16 | 110u << 8 | 160u;
  auto colour = [&](int dv) { return (uint32_t)(150 << 16 | 110 << 8 | (160 + dv)); };
  struct Case {
    const char *what;
    std::vector<int> dv;  // chroma V offsets: distance 4 dv^2
    int32_t step;
    std::vector<int> keptDv;
  } cases[] = {
      {"4 seeds keep 3, nearest first", {3, 0, 2, 1}, 0, {0, 1, 2}},
      {"1 seed keeps none", {0}, 0, {}},
      {"5 seeds keep 4", {4, 3, 2, 1, 0}, 0, {0, 1, 2, 3}},
      {"tail above 500 dropped", {0, 1, 12, 13, 14}, 0, {0, 1}},  // 4*144 = 576
      {"thinning: distance at least step x kept", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 6,
       {0, 2, 3, 4, 5, 6, 7}},  // 0, 16, 36, ..., 196 against 0, 6, 12, ...
  };
  for (const Case &c : cases) {
    Seeds s;
    for (size_t i = 0; i < c.dv.size(); ++i) {
      s.pts[i] = ZepPoint{(int32_t)i, 0};
      s.cols[i] = colour(c.dv[i]);
    }
    s.set.count = (int32_t)c.dv.size();
    ASSERT_EQ(0, zepFilterSeeds(nullptr, ref, &s.set, c.step)) << c.what;
    ASSERT_EQ((int32_t)c.keptDv.size(), s.set.count) << c.what;
    for (int32_t i = 0; i < s.set.count; ++i) {
      EXPECT_EQ(colour(c.keptDv[i]), s.cols[i]) << c.what << " #" << i;
      // Points travel with their colours.
      EXPECT_EQ(c.dv[(size_t)s.pts[i].x], c.keptDv[i]) << c.what;
    }
  }
}

TEST(FaceMask, ModeOneGrowsTheSkinEllipse) {
  Yuyv img = SkinEllipse(80, 60, 40, 30, 16, 20);
  Mask mask(80, 60);
  const MRECT face = {24, 10, 56, 50};
  const FaceMaskParams prm = {1, 1, 1};
  ASSERT_EQ(0, zepFaceMaskFromFaceRect(nullptr, &img.img, &face, 1, &prm, &mask.m));
  int32_t inside = 0, insideSet = 0, outsideSet = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      const uint8_t v = mask.at(x, y);
      // A pixel pair's chroma comes from its first pixel, and chroma
      // decides: a pixel is skin when the first pixel of its pair is.
      const double u = ((x & ~1) + 0.5 - 40) / 16, w = (y + 0.5 - 30) / 20;
      const bool in = u * u + w * w <= 1.0;
      if (in) {
        ++inside;
        insideSet += v > 63;
      } else {
        outsideSet += v > 63;
      }
    }
  EXPECT_EQ(inside, insideSet) << "every pixel of the skin region is reached";
  EXPECT_EQ(0, outsideSet);
  // The content rectangle holds the grown region (inclusive bounds).
  EXPECT_EQ(24, mask.m.left);
  EXPECT_EQ(55, mask.m.right);
  EXPECT_EQ(10, mask.m.top);
  EXPECT_EQ(49, mask.m.bottom);
}

TEST(FaceMask, GrowthFromOneSeedMarksOddScoresAndRespectsTheStack) {
  Yuyv img = SkinEllipse(40, 30, 20, 15, 8, 10);
  ZepPoint pt = {20, 15};
  uint32_t col = kSkinYuv;
  const ZepSeedSet one = {&pt, &col, 1};
  // A stack too small for the region: the growth stops early but stays in
  // its buffer (guard words after it are untouched).
  for (int32_t words : {4 * 64, 4 * 6}) {
    Mask m(40, 30, 0);
    m.m.left = m.m.right = 20;
    m.m.top = m.m.bottom = 15;
    std::vector<int16_t> stack((size_t)words / 2 + 8, 0x7777);
    zepGrowSeedsRegion(&img.img, &one, 0, &m.m, 1, stack.data(), words);
    for (size_t i = (size_t)words / 2; i < stack.size(); ++i) ASSERT_EQ(0x7777, stack[i]);
    int32_t set = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const uint8_t v = m.at(x, y);
        if (v > 1) {
          EXPECT_EQ(1, v & 1) << "the visited bit stays set: " << x << "," << y;
          ++set;
        }
      }
    if (words > 100) { EXPECT_GT(set, 200); }
    EXPECT_GT(set, 0);
    EXPECT_EQ(255, m.at(20, 15));
  }
}

TEST(FaceMask, ModeThreeScoresSkinAndCleansWeakRegions) {
  // Two skin blobs: the face (inside the rectangle) and a small patch away
  // from it; on a 64 x 64 mask Q = 4, so a patch with fewer than 4 pixels
  // above 219 is removed, the face stays.
  Yuyv img(64, 64, [](int32_t x, int32_t y) {
    const double u = (x + 0.5 - 20) / 10, v = (y + 0.5 - 24) / 12;
    if (u * u + v * v <= 1.0) return kSkinYuv;
    if (x >= 50 && x < 52 && y >= 50 && y < 51) return kSkinYuv;  // 2 px patch
    return kGreenYuv;
  });
  Mask mask(64, 64);
  const MRECT face = {8, 10, 32, 38};
  const FaceMaskParams prm = {3, 1, 1};
  ASSERT_EQ(0, zepFaceMaskFromFaceRect(nullptr, &img.img, &face, 1, &prm, &mask.m));
  EXPECT_GT(mask.at(20, 24), 219);
  EXPECT_EQ(0, mask.at(50, 50)) << "weak small region removed";
  EXPECT_EQ(0, mask.at(0, 0));
  EXPECT_EQ(0, mask.m.left);
  EXPECT_EQ(64, mask.m.right);
  EXPECT_EQ(64, mask.m.bottom);

  // Below 1024 pixels Q = 0: the same patch survives on a 31 x 31 mask.
  Yuyv small(31, 31, [](int32_t x, int32_t y) {
    const double u = (x + 0.5 - 10) / 6, v = (y + 0.5 - 12) / 7;
    if (u * u + v * v <= 1.0) return kSkinYuv;
    if (x >= 26 && x < 28 && y == 26) return kSkinYuv;
    return kGreenYuv;
  });
  Mask m2(31, 31);
  const MRECT f2 = {3, 4, 17, 20};
  ASSERT_EQ(0, zepFaceMaskFromFaceRect(nullptr, &small.img, &f2, 1, &prm, &m2.m));
  EXPECT_GT(m2.at(26, 26), 219);
  EXPECT_GT(m2.at(10, 12), 219);
}

TEST(FaceMask, ResultsOfBothModesAndOtherModes) {
  Yuyv green(48, 48, [](int32_t, int32_t) { return kGreenYuv; });
  Yuyv skin = SkinEllipse(48, 48, 24, 24, 12, 14);
  const MRECT face = {10, 8, 38, 40};
  for (int32_t mode : {1, 3}) {
    Mask m(48, 48);
    const FaceMaskParams prm = {mode, 1, 1};
    EXPECT_EQ(ZEP_FACEMASK_ERR_NOSEED,
              zepFaceMaskFromFaceRect(nullptr, &green.img, &face, 1, &prm, &m.m))
        << "mode " << mode;
  }
  // Mode 1 with step 0 on a face with seeds.
  {
    Mask m(48, 48);
    const FaceMaskParams prm = {1, 0, 1};
    EXPECT_EQ(ZEP_FACEMASK_ERR_SCALE,
              zepFaceMaskFromFaceRect(nullptr, &skin.img, &face, 1, &prm, &m.m));
  }
  // Other modes leave the mask as it was.
  for (int32_t mode : {0, 2, 4}) {
    Mask m(48, 48);
    const FaceMaskParams prm = {mode, 1, 1};
    EXPECT_EQ(0, zepFaceMaskFromFaceRect(nullptr, &skin.img, &face, 1, &prm, &m.m));
    EXPECT_TRUE(std::all_of(m.px.begin(), m.px.end(), [](uint8_t v) { return v == 0x5A; }));
  }
  // Refusals: another format, a null mask.
  {
    Mask m(48, 48);
    ZepImg bgr = skin.img;
    bgr.format = ZEPIMG_BGR24;
    const FaceMaskParams prm = {1, 1, 1};
    EXPECT_EQ(ZEPIMG_ERR_FORMAT, zepFaceMaskFromFaceRect(nullptr, &bgr, &face, 1, &prm, &m.m));
    ZepImg tight = skin.img;  // rows shorter than the pixel pairs they hold
    tight.width = 47;
    tight.pitch[0] = 94;
    EXPECT_EQ(ZEPIMG_ERR_SIZE, zepFaceMaskFromFaceRect(nullptr, &tight, &face, 1, &prm, &m.m));
    EXPECT_EQ(ZEP_FACEMASK_ERR_SCALE,
              zepFaceMaskFromFaceRect(nullptr, &skin.img, &face, 1, &prm, nullptr));
  }
}

TEST(FaceMask, ModeOneMaskOfAHalfSizePersonScene) {
  // The adapter's use: mode 1 on the half-size image of a person scene, one
  // face. The mask covers the face skin and stays off the background.
  auto s = personscene::make(personscene::Geometry());
  std::vector<uint8_t> px((size_t)((s->hw + 3) & ~3) * s->hh, 0);
  ZepMask m = {px.data(), (s->hw + 3) & ~3, s->hw, s->hh, 0, 0, 0, 0};
  const MRECT half = {s->face.left >> 1, s->face.top >> 1, (s->face.right + 1) >> 1,
                      (s->face.bottom + 1) >> 1};
  const FaceMaskParams prm = {1, 1, 1};
  ASSERT_EQ(0, zepFaceMaskFromFaceRect(nullptr, &s->half, &half, 1, &prm, &m));
  int32_t skinSet = 0, skinAll = 0, backSet = 0;
  for (int32_t y = 0; y < s->hh; ++y)
    for (int32_t x = 0; x < s->hw; ++x) {
      const personscene::Part part = personscene::partAt(s->g, 2 * x + 1.0, 2 * y + 1.0);
      const bool set = px[(size_t)y * m.pitch + x] != 0;
      if (part == personscene::kFace) {
        ++skinAll;
        skinSet += set;
      }
      if (part == personscene::kBack || part == personscene::kShirt ||
          part == personscene::kHair)
        backSet += set;
    }
  EXPECT_GT(skinSet, skinAll * 9 / 10);
  EXPECT_EQ(0, backSet);
}

TEST(FaceMask, FlagHelpersClearAndCatchRegions) {
  Mask m(40, 20, 0);
  // Two regions of odd (visited) values, one far outside the rectangle.
  for (int32_t y = 2; y < 6; ++y)
    for (int32_t x = 2; x < 8; ++x) m.px[(size_t)y * m.m.pitch + x] = 201;
  for (int32_t y = 10; y < 12; ++y)
    for (int32_t x = 12; x < 15; ++x) m.px[(size_t)y * m.m.pitch + x] = 151;
  m.px[(size_t)15 * m.m.pitch + 36] = 99;
  m.m.left = 4;
  m.m.top = 4;
  m.m.right = 14;
  m.m.bottom = 11;
  zepClearMaskFlag(&m.m);  // clears over [0, 18) x [0, 15)
  EXPECT_EQ(200, m.at(2, 2));
  EXPECT_EQ(150, m.at(14, 11));
  EXPECT_EQ(99, m.at(36, 15)) << "outside the grown rectangle";

  Mask out(40, 20, 0);
  m.m.left = 0;
  m.m.top = 0;
  m.m.right = 40;
  m.m.bottom = 20;
  ZepPoint cursor = {0, 0};
  ASSERT_EQ(1, zepCatchEachConnectedMask(nullptr, &m.m, &out.m, &cursor));
  EXPECT_EQ(2, cursor.x);
  EXPECT_EQ(2, cursor.y);
  EXPECT_EQ(200, out.at(7, 5));
  EXPECT_EQ(0, out.at(12, 10));
  EXPECT_EQ(2, out.m.left);
  EXPECT_EQ(8, out.m.right);
  EXPECT_EQ(6, out.m.bottom);
  EXPECT_EQ(201, m.at(2, 2)) << "copied pixels are marked visited";
  ASSERT_EQ(1, zepCatchEachConnectedMask(nullptr, &m.m, &out.m, &cursor));
  EXPECT_EQ(12, cursor.x);
  EXPECT_EQ(0, out.at(2, 2)) << "out is cleared for each region";
  EXPECT_EQ(150, out.at(14, 11));
  // The odd single pixel counts as visited: nothing more to catch.
  EXPECT_EQ(0, zepCatchEachConnectedMask(nullptr, &m.m, &out.m, &cursor));
}

TEST(FaceMask, EveryFailingAllocationGivesMinus201WithoutLeaks) {
  auto s = personscene::make(personscene::Geometry());
  const MRECT half = {s->face.left >> 1, s->face.top >> 1, (s->face.right + 1) >> 1,
                      (s->face.bottom + 1) >> 1};
  const MRECT faces[2] = {half, {half.left + 4, half.top, half.right + 4, half.bottom}};
  std::vector<uint8_t> px((size_t)((s->hw + 3) & ~3) * s->hh, 0);
  ZepMask m = {px.data(), (s->hw + 3) & ~3, s->hw, s->hh, 0, 0, 0, 0};
  for (int32_t mode : {1, 3}) {
    const FaceMaskParams prm = {mode, 1, 1};
    const int calls = zepCountAllocFailures(
        [&] {
          const int32_t rc = zepFaceMaskFromFaceRect(nullptr, &s->half, faces, 2, &prm, &m);
          if (rc != 0) { EXPECT_EQ(ZEP_FACEMASK_ERR_NOMEM, rc) << "mode " << mode; }
          return rc == 0;
        },
        [] {});
    EXPECT_GT(calls, 4) << "mode " << mode;
  }
}

}  // namespace
