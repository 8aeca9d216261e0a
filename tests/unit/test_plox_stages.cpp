// Stages of the facial-point detector: upright gray crops (extents, scale,
// orientations, gray per format), the eye-contour stage (log table, float
// min/max, corners of a dark ellipse, windows at the crop's edges) and the
// nose and mouth stage (bar response, mouth check, fallbacks, collapsed
// regions).
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "face/models.h"
#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"
#include "plox_test_util.h"
#include "vantrel_testhooks.h"
#include "wq_test_image.h"

namespace {

using CropFn = wqImage *(*)(MHandle, const wqImage *, const int32_t *, int32_t, uint32_t, int32_t *, float *);

struct CropOut {
  wqImage *img = nullptr;
  int32_t extra = -12345;
  float scale = -1.0f;
  ~CropOut() { wqReleaseImage(&img, nullptr); }
};

wqImage HeaderOver(std::vector<uint8_t> &px, int32_t w, int32_t h, int32_t bpp, int32_t pitch) {
  return wqImage{WQ_IMAGE_TAG, w, h, WQ_DEPTH_8U, bpp / 8, pitch, px.data()};
}

uint8_t CropAt(const wqImage *c, int32_t x, int32_t y) { return c->data[(size_t)y * c->step + x]; }

PloxModelSet BuiltinModels() {
  return {wqFaceModel, nullptr, wqNoseModel, wqMouthModel};
}

}  // namespace

TEST(PloxCrop, ExtentsScaleAndExtraRows) {
  struct Case {
    int32_t W, H, box[4];
    int32_t w, h, extra;
    float scale;
  } cases[] = {
      {800, 800, {100, 100, 200, 200}, 100, 120, 20, 1.0f},
      {800, 800, {100, 100, 600, 500}, 400, 384, -16, 1.25f},  // 500 x 480 is above 159,999
      {640, 480, {10, 400, 110, 479}, 100, 79, -21, 1.0f},     // h clamped to H - 1 - T
      {800, 800, {0, 0, 400, 334}, 400, 400, 0, 1.0f},         // 160,000: scaled path at s = 1
      {800, 800, {0, 0, 400, 333}, 400, 399, -1, 1.0f},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> px((size_t)c.W * c.H);
    wqImage im = HeaderOver(px, c.W, c.H, 8, c.W);
    CropOut o;
    o.img = CropToGray_0(nullptr, &im, c.box, 1, 0x701u, &o.extra, &o.scale);
    ASSERT_NE(o.img, nullptr);
    EXPECT_EQ(o.img->width, c.w) << c.box[2];
    EXPECT_EQ(o.img->height, c.h) << c.box[3];
    EXPECT_EQ(o.extra, c.extra);
    EXPECT_EQ(o.scale, c.scale);
    EXPECT_EQ(o.img->step % 4, 0);
  }
}

// Every orientation reads the upright face of the turned picture: the crop
// of a turned picture at the turned box equals the upright crop, pixel for
// pixel, on the unscaled and on the scaled path.
TEST(PloxCrop, TurnedPicturesGiveTheUprightCrop) {
  std::mt19937 rng(5);
  struct Case {
    int32_t W, H, box[4];
  } cases[] = {{120, 90, {20, 10, 70, 50}}, {900, 700, {50, 40, 560, 520}}};
  const CropFn fns[5] = {nullptr, CropToGray_0, CropToGray_90, CropToGray_270, CropToGray_180};
  for (const Case &c : cases) {
    Bgr up;
    up.w = c.W;
    up.h = c.H;
    up.px.resize((size_t)c.W * c.H * 3);
    for (auto &v : up.px) v = (uint8_t)rng();
    HostImage h0 = MakeHost(up, 0x701u);
    wqImage i0 = HeaderOver(h0.buf, c.W, c.H, 8, h0.desc.pitch);
    CropOut ref;
    ref.img = CropToGray_0(nullptr, &i0, c.box, 1, 0x701u, &ref.extra, &ref.scale);
    ASSERT_NE(ref.img, nullptr);
    for (int32_t o = 2; o <= 4; ++o) {
      Bgr t = Turned(up, o);
      HostImage ht = MakeHost(t, 0x701u);
      wqImage it = HeaderOver(ht.buf, t.w, t.h, 8, ht.desc.pitch);
      int32_t tb[4];
      Turn{o, c.W, c.H}.box(c.box, tb);
      CropOut got;
      got.img = fns[o](nullptr, &it, tb, o, 0x701u, &got.extra, &got.scale);
      ASSERT_NE(got.img, nullptr);
      ASSERT_EQ(got.img->width, ref.img->width) << o;
      ASSERT_EQ(got.img->height, ref.img->height) << o;
      EXPECT_EQ(got.scale, ref.scale);
      EXPECT_EQ(got.extra, ref.extra);
      int32_t bad = 0;
      for (int32_t y = 0; y < ref.img->height; ++y)
        for (int32_t x = 0; x < ref.img->width; ++x) bad += CropAt(got.img, x, y) != CropAt(ref.img, x, y);
      EXPECT_EQ(bad, 0) << "orientation " << o << " box " << c.box[2];
    }
  }
  // The half turn of an upright picture: crop pixel (0, 0) is image pixel (R, B).
  std::vector<uint8_t> px(64 * 64);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 7);
  wqImage im = HeaderOver(px, 64, 64, 8, 64);
  const int32_t box[4] = {5, 6, 40, 30};
  CropOut o;
  o.img = CropToGray_180(nullptr, &im, box, 4, 0x701u, &o.extra, &o.scale);
  ASSERT_NE(o.img, nullptr);
  EXPECT_EQ(CropAt(o.img, 0, 0), px[30 * 64 + 40]);
  EXPECT_EQ(CropAt(o.img, 3, 2), px[28 * 64 + 37]);
}

TEST(PloxCrop, GrayPerFormat) {
  // Every pixel (every pixel pair of 4:2:2) of a 40 x 40 picture holds the
  // case's bytes; the crop shows the gray of an even column.
  struct Case {
    uint32_t format;
    int32_t bpp;
    std::vector<uint8_t> pixel;  // bytes of the pixel (pair for 4:2:2)
    uint8_t gray;
  } cases[] = {
      {0x201u, 24, {10, 200, 40}, (uint8_t)((74 * 10 + 732 * 200 + 218 * 40 + 512) >> 10)},
      {0x204u, 24, {10, 200, 40}, (uint8_t)((218 * 10 + 732 * 200 + 74 * 40 + 512) >> 10)},
      {0x101u, 16, {0x00, 0xF8}, 18},  // only the high 5-bit field set
      {0x105u, 16, {0x00, 0xF8}, 53},
      {0x101u, 16, {0x1F, 0x00}, 53},  // only the low field: red of 0x101
      {0x501u, 16, {77, 1, 78, 2}, 77},
      {0x503u, 16, {1, 77, 2, 78}, 77},
      {0x601u, 8, {91}, 91},
      {0x802u, 8, {92}, 92},
      {0x999u, 8, {93}, 0},  // unknown: zero-filled crop
  };
  for (const Case &c : cases) {
    const int32_t bpp = c.bpp, W = 40, H = 40, pitch = W * bpp / 8 + 4;
    std::vector<uint8_t> px((size_t)pitch * H, 0);
    // Fill every pixel (every pair for 4:2:2) with the case's bytes.
    const size_t step = c.pixel.size();
    for (int32_t y = 0; y < H; ++y)
      for (size_t i = 0; i + step <= (size_t)(W * bpp / 8); i += step) memcpy(&px[(size_t)y * pitch + i], c.pixel.data(), step);
    wqImage im = HeaderOver(px, W, H, bpp, pitch);
    const int32_t box[4] = {2, 2, 30, 30};
    CropOut o;
    o.img = CropToGray_0(nullptr, &im, box, 1, c.format, &o.extra, &o.scale);
    ASSERT_NE(o.img, nullptr);
    EXPECT_EQ(CropAt(o.img, 0, 0), c.gray) << std::hex << c.format;
    EXPECT_EQ(CropAt(o.img, 4, 7), c.gray) << std::hex << c.format;
  }
  // Tiled luma: 16 x 16 tiles, 512 bytes apart, row of tiles by row of tiles.
  const int32_t W = 48, H = 40;
  std::vector<uint8_t> tiles((size_t)512 * 3 * 3, 0);
  std::vector<uint8_t> ref((size_t)W * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t v = (uint8_t)(x * 5 + y * 3);
      ref[(size_t)y * W + x] = v;
      tiles[(x & 15) + 16 * (y & 15) + 512 * (3 * (y / 16) + x / 16)] = v;
    }
  wqImage im = HeaderOver(tiles, W, H, 8, 0);
  const int32_t box[4] = {3, 4, 40, 30};
  CropOut o;
  o.img = CropToGray_0(nullptr, &im, box, 1, 0xC01u, &o.extra, &o.scale);
  ASSERT_NE(o.img, nullptr);
  for (int32_t y = 0; y < o.img->height; ++y)
    for (int32_t x = 0; x < o.img->width; ++x) ASSERT_EQ(CropAt(o.img, x, y), ref[(size_t)(4 + y) * W + 3 + x]);
}

TEST(PloxCrop, RefusedAllocationGivesNullWithTheScaleWritten) {
  std::vector<uint8_t> px(900 * 700);
  wqImage im = HeaderOver(px, 900, 700, 8, 900);
  const int32_t box[4] = {50, 40, 560, 520};
  int32_t extra = 77;
  float scale = 0;
  vantrel_hook_fail_alloc(nullptr, 1);
  wqImage *c = CropToGray_0(nullptr, &im, box, 1, 0x701u, &extra, &scale);
  vantrel_hook_fail_alloc(nullptr, 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(extra, 77);
  EXPECT_GT(scale, 1.0f);
}

// ---- Eye contours ----

TEST(PloxEyeContours, LogTableAndFloatMinMax) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(wqLogTab[i], (int32_t)(log((double)i + 1) * 1048576.0)) << i;
  EXPECT_EQ(wqLogTab[1], 726817);
  EXPECT_EQ(wqLogTab[255], 5814539);

  WqTestImage f(9, 7, WQ_DEPTH_32F);
  std::mt19937 rng(3);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) f.at<float>(x, y) = (float)(rng() % 5);  // many ties
  struct Case {
    bool whole;
    int32_t r[4];
  } cases[] = {{true, {}}, {false, {2, 1, 6, 5}}, {false, {-3, -3, 20, 20}}, {false, {4, 4, 4, 4}}};
  for (const Case &c : cases) {
    double mn = 0, mx = 0;
    int32_t loc[2] = {-1, -1};
    plox_wqMinMaxLoc32f(&f.rec, c.whole ? nullptr : c.r, &mn, &mx, loc);
    int32_t l = c.whole ? 0 : std::max(0, c.r[0]), t = c.whole ? 0 : std::max(0, c.r[1]);
    int32_t r = c.whole ? 8 : std::min(8, c.r[2]), b = c.whole ? 6 : std::min(6, c.r[3]);
    double emn = 1e30, emx = -1e30;
    int32_t ex = 0, ey = 0;
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) {
        const double v = f.at<float>(x, y);
        if (v < emn) { emn = v; ex = x; ey = y; }
        if (v > emx) emx = v;
      }
    EXPECT_EQ(mn, emn);
    EXPECT_EQ(mx, emx);
    EXPECT_EQ(loc[0], ex);
    EXPECT_EQ(loc[1], ey);
  }
  const int32_t empty[4] = {5, 3, 4, 3};
  double mn = 0, mx = 0;
  int32_t loc[2] = {9, 9};
  plox_wqMinMaxLoc32f(&f.rec, empty, &mn, &mx, loc);
  EXPECT_EQ(mn, 3.4028234663852886e38);
  EXPECT_EQ(mx, -3.4028234663852886e38);
  EXPECT_EQ(loc[0], 0);
  EXPECT_EQ(loc[1], 0);
}

// Two dark almond-shaped eyes on a bright crop: the corners land at the ends
// of each dark region, the points above the eyes and the lips follow the
// formulas, and everything stays inside the crop.
TEST(PloxEyeContours, CornersOfDarkEyesAndTheGeometricPoints) {
  const int32_t W = 160, H = 190;
  WqTestImage crop(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) crop.at<uint8_t>(x, y) = 200;
  auto eye = [&](int cx, int cy) {
    for (int y = -6; y <= 6; ++y)
      for (int x = -14; x <= 14; ++x)
        if (x * x / 196.0 + y * y / 36.0 <= 1.0) crop.at<uint8_t>(cx + x, cy + y) = 40;
  };
  eye(50, 70);
  eye(110, 70);
  PloxPoint P[19] = {};
  P[0] = {50, 70};
  P[7] = {110, 70};
  P[8] = {60, 140};
  P[10] = {100, 140};
  plox_LocateEyeContours(nullptr, P, &crop.rec);
  // Corners within 4 pixels of the ellipse ends (36..64 and 96..124).
  EXPECT_NEAR(P[0].x, 36, 4);
  EXPECT_NEAR(P[3].x, 64, 4);
  EXPECT_NEAR(P[4].x, 96, 4);
  EXPECT_NEAR(P[7].x, 124, 4);
  for (int i : {0, 3, 4, 7}) EXPECT_NEAR(P[i].y, 70, 3) << i;
  const int32_t D = (3 * (140 + 140 - 70 - 70)) / 20;
  EXPECT_EQ(P[1].x, P[0].x - P[0].y / 10);
  EXPECT_EQ(P[1].y, P[3].y - (10 * D) / 9);
  EXPECT_EQ(P[6].x, P[7].x + P[7].y / 10);
  EXPECT_EQ(P[9].x, 80);
  EXPECT_EQ(P[9].y, 140 - D / 3);
  EXPECT_EQ(P[11].y, 140 + 2 * (D / 3));
  EXPECT_TRUE(crop.canariesIntact());
}

TEST(PloxEyeContours, CloseEyesRunOnlyTheGeometryAndClamp) {
  WqTestImage crop(40, 50);
  PloxPoint P[19] = {};
  P[0] = {2, 1};
  P[7] = {5, 1};  // E = 3: no corner work
  P[3] = {11, 12};
  P[4] = {13, 14};
  P[8] = {0, 48};
  P[10] = {39, 49};
  plox_LocateEyeContours(nullptr, P, &crop.rec);
  EXPECT_EQ(P[0].x, 2);
  EXPECT_EQ(P[7].x, 5);
  EXPECT_EQ(P[3].x, 11);
  EXPECT_EQ(P[4].y, 14);
  // P1 = (x0 - y0/10, y3 - 10 D / 9) with D = 3 (48 + 49 - 2) / 20 = 14: y clamped to 0.
  EXPECT_EQ(P[1].x, 2);
  EXPECT_EQ(P[1].y, 0);
  EXPECT_EQ(P[11].y, 49);  // (48 + 49) / 2 + 2 (14 / 3) = 56, clamped to H - 1
  for (int i = 0; i < 12; ++i) {
    EXPECT_GE(P[i].x, 0);
    EXPECT_LT(P[i].x, 40);
    EXPECT_GE(P[i].y, 0);
    EXPECT_LT(P[i].y, 50);
  }
}

// Eye centres next to the crop's right and bottom edges: the eye window is
// moved inside on every side (the crop ends at a guard page, so a window
// reaching past the last row faults), and a window larger than the crop is
// shrunk to it.
TEST(PloxEyeContours, EyeWindowsStayInsideTheCrop) {
  struct Case {
    int32_t W, H;
    PloxPoint e0, e7;
  } cases[] = {
      {120, 100, {60, 97}, {118, 99}},  // right and bottom edges
      {40, 12, {1, 6}, {39, 6}},        // window wider and taller than the crop
      {64, 64, {0, 0}, {40, 0}},        // left and top edges
  };
  for (const Case &c : cases) {
    GuardedGray crop(c.W, c.H, 180);
    std::mt19937 rng(11);
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) crop.at(x, y) = (uint8_t)(100 + rng() % 120);
    PloxPoint P[19] = {};
    P[0] = c.e0;
    P[7] = c.e7;
    P[8] = {c.W / 3, c.H - 1};
    P[10] = {2 * c.W / 3, c.H - 1};
    plox_LocateEyeContours(nullptr, P, &crop.rec);
    for (int i = 0; i < 12; ++i) {
      EXPECT_GE(P[i].x, 0);
      EXPECT_LT(P[i].x, c.W);
      EXPECT_GE(P[i].y, 0);
      EXPECT_LT(P[i].y, c.H);
    }
  }
}

// ---- Nose and mouth ----

TEST(PloxNoseMouth, BarResponsePeaksOnADarkLine) {
  WqTestImage src(40, 20), dst(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) src.at<uint8_t>(x, y) = y == 9 || y == 10 ? 30 : 200;
  wqMemManager *arena = KOBALDINE_wqCreateMemManager(20000, nullptr);
  ASSERT_NE(arena, nullptr);
  plox_BarResponseMap(&src.rec, &dst.rec, arena, 3);
  int best = -1, bestRow = -1;
  for (int y = 0; y < 20; ++y)
    if (dst.at<uint8_t>(20, y) > best) {
      best = dst.at<uint8_t>(20, y);
      bestRow = y;
    }
  EXPECT_TRUE(bestRow == 10) << bestRow;  // centre band rows y - 1 .. y
  EXPECT_GT(best, 200);
  EXPECT_EQ(dst.at<uint8_t>(20, 2), 0);
  EXPECT_EQ(dst.at<uint8_t>(0, 10), 0) << "columns 0, 1 carry no response";
  // Width 4: the filled central box instead of a response.
  WqTestImage s4(4, 20), d4(4, 20);
  plox_BarResponseMap(&s4.rec, &d4.rec, arena, 3);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(d4.at<uint8_t>(x, y), (y >= 5 && y < 15 && x >= 1 && x < 3) ? 255 : 0) << x << "," << y;
  KOBALDINE_wqDestroyMemManager(&arena);
  EXPECT_TRUE(dst.canariesIntact());
}

TEST(PloxNoseMouth, MouthCheckAgainstTheNoseBox) {
  WqTestImage crop(100, 120);
  PloxPoint P[19] = {};
  P[15] = {50, 60};
  P[16] = {40, 60};
  P[17] = {60, 60};  // nose width 21: box 50 +- 14, rows 66 .. 83
  struct Case {
    int32_t count, rect[4], valid;
  } cases[] = {
      {1, {36, 66, 64, 83}, 1},  // the expected box itself
      {1, {36, 66, 64, 72}, 0},  // a third of its height
      {1, {36, 66, 64, 74}, 1},  // 9 of 18 rows: above 40 %
      {0, {0, 0, 3, 3}, 1},      // no nose: every mouth passes
      {-1, {0, 0, 3, 3}, 1},
      {2, {80, 100, 95, 110}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(isValidMouth(c.rect, c.count, P, &crop.rec), c.valid) << c.rect[3];
}

// Without a cascade hit the nose sits 0.8 dx below the eye midpoint with its
// wings a tenth of dx to each side, and the mouth comes from the bar work
// below it; every point stays in the crop.
TEST(PloxNoseMouth, GeometricFallbacksOnATexturedCrop) {
  const int32_t W = 120, H = 144;
  WqTestImage crop(W, H);
  std::mt19937 rng(2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) crop.at<uint8_t>(x, y) = (uint8_t)(60 + rng() % 140);
  for (int x = 40; x < 80; ++x) crop.at<uint8_t>(x, 100) = crop.at<uint8_t>(x, 101) = 5;  // lips
  PloxPoint P[19] = {};
  P[0] = {35, 45};
  P[7] = {85, 45};  // dy = 0
  const PloxModelSet models = BuiltinModels();
  wqImage image = crop.rec;
  ASSERT_EQ(plox_LocateNoseMouth(nullptr, &models, &crop.rec, &image, P, H - W, nullptr, nullptr, 100), 0);
  EXPECT_EQ(P[15].x, 60);
  EXPECT_EQ(P[15].y, 45 + 40);
  EXPECT_EQ(P[16].x, 55);
  EXPECT_EQ(P[17].x, 65);
  for (int i : {8, 10, 15, 16, 17, 18}) {
    EXPECT_GE(P[i].x, 0) << i;
    EXPECT_LT(P[i].x, W) << i;
    EXPECT_GE(P[i].y, 0) << i;
    EXPECT_LT(P[i].y, H) << i;
  }
  EXPECT_LT(P[8].x, P[10].x);
  EXPECT_TRUE(crop.canariesIntact());
}

// Eye centres at the crop's bottom-right corner: the nose region and the
// mouth band collapse under the clamps; the stage runs no cascade on them,
// keeps its boxes at least one pixel and reads nothing past the crop.
TEST(PloxNoseMouth, CollapsedRegionsRunNoCascade) {
  struct Case {
    int32_t W, H;
    PloxPoint e0, e7;
    bool noseCollapses;
  } cases[] = {
      {80, 96, {78, 95}, {79, 95}, false},   // a 2 x 1 nose region in the corner
      {80, 96, {79, 0}, {79, 95}, false},
      {60, 70, {-40, 69}, {-10, 69}, false},
      {80, 96, {200, 10}, {240, 10}, true},  // nose region starts right of the crop
      {80, 96, {20, 200}, {60, 200}, true},  // and below it
  };
  const PloxModelSet models = BuiltinModels();
  for (const Case &c : cases) {
    GuardedGray crop(c.W, c.H, 150);
    PloxPoint P[19] = {};
    P[0] = c.e0;
    P[7] = c.e7;
    const long live = vantrel_hook_heap_live();
    EXPECT_EQ(plox_LocateNoseMouth(nullptr, &models, &crop.rec, &crop.rec, P, c.H - c.W, nullptr, nullptr, 100), 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live);
    if (c.noseCollapses) {  // no cascade: the fallback nose
      const int32_t dx = c.e7.x - c.e0.x;
      EXPECT_EQ(P[15].x, (c.e0.x + c.e7.x) / 2);
      EXPECT_EQ(P[15].y, std::min((8 * dx) / 10 + (c.e0.y + c.e7.y) / 2, c.H - 1));
    }
    for (int i : {8, 10}) {
      EXPECT_GE(P[i].x, 0);
      EXPECT_LT(P[i].x, c.W);
      EXPECT_GE(P[i].y, 0);
      EXPECT_LT(P[i].y, c.H);
    }
  }
}

TEST(PloxNoseMouth, CancelAndModelFailures) {
  WqTestImage crop(100, 120);
  PloxPoint P[19] = {};
  P[0] = {30, 40};
  P[7] = {70, 40};
  std::vector<int32_t> seen;
  auto cancel = [](int32_t pct, int32_t, void *u) -> int32_t {
    ((std::vector<int32_t> *)u)->push_back(pct);
    return 1;
  };
  const PloxModelSet models = BuiltinModels();
  EXPECT_EQ(plox_LocateNoseMouth(nullptr, &models, &crop.rec, &crop.rec, P, 20, cancel, &seen, 85), 6);
  EXPECT_EQ(seen, std::vector<int32_t>{63});
  EXPECT_EQ(P[15].x, 0) << "nothing written on a cancel";
  const PloxModelSet noMouth = {nullptr, nullptr, wqNoseModel, nullptr};
  EXPECT_EQ(plox_LocateNoseMouth(nullptr, &noMouth, &crop.rec, &crop.rec, P, 20, nullptr, nullptr, 100), 4);
  EXPECT_GT(P[15].y, 40) << "the nose is placed before the mouth model fails";
  const PloxModelSet noNose = {nullptr, nullptr, nullptr, wqMouthModel};
  EXPECT_EQ(plox_LocateNoseMouth(nullptr, &noNose, &crop.rec, &crop.rec, P, 20, nullptr, nullptr, 100), 4);
}
