// Lens-blur configuration: defaults, highlight curve and maps, highlight
// weights and their built-in tables.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "render/bokeh.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// Owns one image created and released with a null memory manager. `rec` stays null if creation
// fails; the destructor allows for that, but `at` and `fill` dereference it unchecked, so a test
// must check `rec` first if it wants a clean failure.
struct Img {
  ImageRec *rec;
  Img(int32_t w, int32_t h, int32_t depth = 8, int32_t ch = 1)
      : rec(createimg(nullptr, w, h, depth, ch)) {}
  ~Img() {
    if (rec) release_img(nullptr, &rec);
  }
  // Addresses bytes, not pixels: with 3 channels or 32-bit depth, x has to be scaled by the caller
  // or the row cast, as the tests below do.
  uint8_t &at(int32_t x, int32_t y) { return rec->rowPtrs[y][x]; }
  // Writes widthStep bytes per row, so every channel and any row padding get the value too.
  void fill(uint8_t v) {
    for (int32_t y = 0; y < rec->height; ++y) memset(rec->rowPtrs[y], v, rec->widthStep);
  }
};

// The gain rule, written from its definition.
int32_t gain(uint32_t D, int32_t s) {
  if (D < 65536u) return 1;
  const int64_t p = (int64_t)(D - 65536u) * s;
  return 1 + (int32_t)(p >> 16);
}

// Pins the 19 entries for distances 109 to 127 exactly. Up to 108 it only requires non-decreasing
// values below 65536, which is what makes the gain rule return 1 for them whatever the highlight.
TEST(BokehTables, DistanceGainsHoldTheListedEntries) {
  const uint32_t listed[] = {66355, 67459, 68499, 69547, 70691, 71895, 73143,
                             74439, 75755, 76891, 78179, 79451, 80655, 81775,
                             83019, 84299, 85779, 87227, 88587};
  for (int d = 109; d < 128; ++d) EXPECT_EQ(shinedisttable[d], listed[d - 109]) << d;
  EXPECT_EQ(shinedisttable[0], 0u);
  EXPECT_EQ(shinedisttable[108], 65067u);
  for (int d = 1; d <= 108; ++d) {
    EXPECT_LT(shinedisttable[d], 65536u) << d;
    EXPECT_GE(shinedisttable[d], shinedisttable[d - 1]) << d;
  }
}

// Recomputes all 128 x 256 weights from the distance gains, row m standing for distance 127 - m. A
// change to one table without the other fails here.
TEST(BokehTables, WeightTableIsTheGainRuleForFocus127) {
  for (int m = 0; m < 128; ++m)
    for (int s = 0; s < 256; ++s)
      ASSERT_EQ(shinetable[m][s], gain(shinedisttable[127 - m], s)) << m << "," << s;
  struct Row {
    int m, first, last;
  } rows[] = {{0, 1, 90}, {8, 1, 50}, {16, 1, 12}};
  for (const Row &r : rows) {
    EXPECT_EQ(shinetable[r.m][0], r.first);
    EXPECT_EQ(shinetable[r.m][255], r.last);
    for (int s = 1; s < 256; ++s) EXPECT_GE(shinetable[r.m][s], shinetable[r.m][s - 1]);
  }
  // Row 19 is distance 108, whose gain 65067 is below 65536, so from this row on no highlight can
  // raise the weight.
  for (int m = 19; m < 128; ++m)
    for (int s = 0; s < 256; ++s) ASSERT_EQ(shinetable[m][s], 1) << m << "," << s;
  // The thresholds: map 18 needs highlight 81, map 0 needs 3.
  EXPECT_EQ(shinetable[18][80], 1);
  // Row 18 is distance 109 with an excess of 66355 - 65536 = 819. 819 * 80 = 65520 just misses
  // 65536, while 819 * 81 = 66339 reaches it and adds 1.
  EXPECT_EQ(shinetable[18][81], 2);
  EXPECT_EQ(shinetable[0][2], 1);
  EXPECT_EQ(shinetable[0][3], 2);
}

// With k = 64 - background gray, the expected rows fit percent 20 + k, gain 64 + 3k and boost k /
// 2 truncated. Gray 40 gives k = 24, hence 44, 136 and 12; gray 63 gives 21, 67 and 0. From gray
// 64 up, or with no background pixel at all, the base values 20, 64 and 0 remain.
TEST(BokehConf, DefaultsFollowTheBackgroundDarkness) {
  struct Case {
    const char *name;
    int32_t w, h;
    int bgGray;  // gray of the mask-0 pixels, -1: no such pixel
    int32_t percent, gainV;
    float boost;
  } cases[] = {
      {"no background", 8, 6, -1, 20, 64, 0.0f},
      {"empty mask", 0, 0, -1, 20, 64, 0.0f},
      {"bright background", 8, 6, 64, 20, 64, 0.0f},
      {"brighter", 8, 6, 200, 20, 64, 0.0f},
      {"black", 8, 6, 0, 84, 256, 32.0f},
      {"dim", 8, 6, 40, 44, 136, 12.0f},
      {"dark by one", 8, 6, 63, 21, 67, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.w == 0) {
      // A record without pixels.
      ImageRec none;
      // Zeroed width and height mean there is nothing to average, so the call has to fall back to
      // the base values.
      memset(&none, 0, sizeof(none));
      const BokehConf conf = bokeh_default_conf(&none, &none);
      EXPECT_EQ(conf.shinePercent, c.percent);
      EXPECT_EQ(conf.shineGain, c.gainV);
      EXPECT_EQ(conf.radiusBoost, c.boost);
      continue;
    }
    Img gray(c.w, c.h), mask(c.w, c.h);
    ASSERT_TRUE(gray.rec && mask.rec);
    // The subject is bright on purpose: if its pixels were averaged in, a black column would come
    // out at 7 * 250 / 8 = 218 and the dark cases would get the base values.
    gray.fill(250);
    mask.fill(255);
    if (c.bgGray >= 0) {
      // A background column, and subject pixels that must not count.
      for (int32_t y = 0; y < c.h; ++y) {
        mask.at(0, y) = 0;
        gray.at(0, y) = (uint8_t)c.bgGray;
      }
    }
    const BokehConf conf = bokeh_default_conf(gray.rec, mask.rec);
    EXPECT_EQ(conf.shinePercent, c.percent);
    EXPECT_EQ(conf.shineGain, c.gainV);
    EXPECT_EQ(conf.radiusBoost, c.boost);
    EXPECT_EQ(conf.fixedOne, 1);
    EXPECT_EQ(conf.shineMode, 1);
    EXPECT_EQ(conf.focusLevel, 127);
    EXPECT_EQ(conf.fixedTen0, 10);
    EXPECT_EQ(conf.fixedTen1, 10);
    EXPECT_EQ(conf.fixedFifty, 50);
    EXPECT_EQ(conf.sizeMap, nullptr);
    EXPECT_EQ(conf.weightImage, nullptr);
  }
}

// The curve takes q = ((Y - thr) << 14) / range >> 7, then q * q * gain >> 14. For Y = 254, q is
// 127 and the result 252; for Y = 255, q is 128 and the product 256, which has to be capped at 255
// to fit a byte.
TEST(BokehShine, CurveEndsAndThreshold) {
  // The darkest defaults: range 214, threshold 41, gain 256.
  const int32_t range = (84 * 255) / 100, thr = 255 - range;
  ASSERT_EQ(range, 214);
  EXPECT_EQ(shine_luminosity_Y(255, thr, range, 256), 255);
  for (int v = 0; v < 255; ++v) EXPECT_LE(shine_luminosity_Y(v, thr, range, 256), 252) << v;
  EXPECT_EQ(shine_luminosity_Y(254, thr, range, 256), 252);
  for (int v = 0; v <= thr; ++v) EXPECT_EQ(shine_luminosity_Y(v, thr, range, 256), 0) << v;
  // Default gain 64 and range 51: q = ((Y - 204) << 14) / 51 >> 7.
  EXPECT_EQ(shine_luminosity_Y(255, 204, 51, 64), 64);
  // 26 << 14 over 51 is 8352, and >> 7 leaves 65, so the expected value is 16.
  EXPECT_EQ(shine_luminosity_Y(230, 204, 51, 64), (65 * 65 * 64) >> 14);

  // White is white for all three measures; a pure colour differs.
  const uint8_t white[3] = {255, 255, 255};
  EXPECT_EQ(shine_luminosity(white, thr, range, 256), 255);
  EXPECT_EQ(shine_saturation(white, thr, range, 256), 255);
  const uint8_t green[3] = {0, 255, 0};  // B, G, R
  // The saturation measure takes the threshold off the channel before weighting it, and the zero
  // blue and red add nothing negative. Here q is 91 and the result 129.
  const int32_t eSat = 11718 * (255 - thr);
  const int32_t qs = (eSat / range) >> 7;
  EXPECT_EQ(shine_saturation(green, thr, range, 256), (qs * qs * 256) >> 14);
  // The luminosity measure weights first and subtracts the threshold from the sum, hence thr << 14
  // on the same scale. Here q is 84 and the result 110, so the same green scores lower than by
  // saturation.
  const int32_t eLum = 11718 * 255 - (thr << 14);
  const int32_t ql = (eLum / range) >> 7;
  EXPECT_EQ(shine_luminosity(green, thr, range, 256), (ql * ql * 256) >> 14);
  const uint8_t dark[3] = {10, 20, 30};
  EXPECT_EQ(shine_luminosity(dark, thr, range, 256), 0);
  EXPECT_EQ(shine_saturation(dark, thr, range, 256), 0);
}

// The plane has step 2 and a stride wider than its samples, with zeros in the unused bytes, so a
// map that ignores step or stride reads wrong values. The largest sample, 15 * 16 + 11 = 251,
// still fits a byte.
TEST(BokehShine, MapsSampleTheLumaPlaneAndColourModes) {
  const int32_t W = 16, H = 12, stride = 40, step = 2;
  std::vector<uint8_t> plane((size_t)stride * H, 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) plane[(size_t)y * stride + x * step] = (uint8_t)(x * 16 + y);
  BokehConf conf;
  memset(&conf, 0, sizeof(conf));
  conf.shinePercent = 84;
  conf.shineGain = 256;
  conf.planeY = {plane.data(), step, W, H, stride};
  const int32_t range = 214, thr = 41;
  struct Road {
    int every;
    int32_t (*fn)(ImageRec *, const BokehConf *);
  } roads[] = {{1, shine_map_Y}, {2, shine_map_Y_half}, {4, shine_map_Y_quad}};
  // The half and quarter maps must take the sample at (x * every, y * every) as it is; averaging
  // the neighbours would not match.
  for (const Road &r : roads) {
    Img shine(W / r.every, H / r.every);
    EXPECT_EQ(r.fn(shine.rec, &conf), 0);
    for (int32_t y = 0; y < shine.rec->height; ++y)
      for (int32_t x = 0; x < shine.rec->width; ++x)
        ASSERT_EQ(shine.at(x, y),
                  shine_luminosity_Y(plane[(size_t)y * r.every * stride + x * r.every * step],
                                     thr, range, 256))
            << r.every << " " << x << "," << y;
  }

  Img colour(5, 3, 8, 3), shine(5, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 15; ++x) colour.rec->rowPtrs[y][x] = (uint8_t)(150 + 7 * x + y);
  // Mode 3 computes nothing yet still returns 0, so the 77 filled in beforehand must survive.
  for (int mode : {1, 2, 3}) {
    conf.shineMode = mode;
    shine.fill(77);
    EXPECT_EQ(shine_map(colour.rec, shine.rec, &conf), 0);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        const uint8_t *px = colour.rec->rowPtrs[y] + 3 * x;
        const int expect = mode == 1   ? shine_saturation(px, thr, range, 256)
                           : mode == 2 ? shine_luminosity(px, thr, range, 256)
                                       : 77;
        ASSERT_EQ(shine.at(x, y), expect) << mode;
      }
  }
}

// The half-size weights read the size map at even x and y and look up the gain by map value and
// highlight. The lookup has only 128 rows, so larger map values are cut to 127, and that cut is
// written back into the map.
TEST(BokehShine, HalfWeightsClampTheSampledMap) {
  const int32_t W = 8, H = 6;
  Img sizeMap(W, H), shine(W / 2, H / 2), weight(W / 2, H / 2);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) sizeMap.at(x, y) = (uint8_t)(200 + x - y);
  sizeMap.at(2, 2) = 0;
  sizeMap.at(4, 2) = 18;
  sizeMap.at(6, 4) = 19;
  for (int32_t y = 0; y < H / 2; ++y)
    for (int32_t x = 0; x < W / 2; ++x) shine.at(x, y) = 255;
  BokehConf conf;
  memset(&conf, 0, sizeof(conf));
  // The configuration only borrows these images. Calling bokeh_free on it would release them, and
  // the Img destructors would then release them a second time.
  conf.sizeMap = sizeMap.rec;
  conf.shineImage = shine.rec;
  conf.weightImage = weight.rec;
  EXPECT_EQ(shine_density_half(&conf), 0);
  EXPECT_EQ(weight.at(1, 1), 90);  // map 0
  EXPECT_EQ(weight.at(2, 1), 4);   // map 18
  EXPECT_EQ(weight.at(3, 2), 1);   // map 19
  EXPECT_EQ(weight.at(0, 0), 1);   // map 200 counts as 127
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const bool sampled = (x % 2 == 0) && (y % 2 == 0);
      const bool special = (x == 2 && y == 2) || (x == 4 && y == 2) || (x == 6 && y == 4);
      if (special) continue;
      // Sampled positions hold 127 afterwards, the others keep their value.
      EXPECT_EQ(sizeMap.at(x, y), sampled ? 127 : 200 + x - y) << x << "," << y;
    }

  // With a half-size map the clamp lands there and the frame-size map stays.
  Img half(W / 2, H / 2);
  for (int32_t y = 0; y < H / 2; ++y)
    for (int32_t x = 0; x < W / 2; ++x) half.at(x, y) = (uint8_t)(x == 1 ? 0 : 255);
  // 33 would give weight 1 everywhere, so the 90 expected at x = 1 proves that the half-size map
  // was read instead.
  sizeMap.fill(33);
  conf.halfMap = half.rec;
  EXPECT_EQ(shine_density_half(&conf), 0);
  for (int32_t y = 0; y < H / 2; ++y)
    for (int32_t x = 0; x < W / 2; ++x) {
      EXPECT_EQ(half.at(x, y), x == 1 ? 0 : 127);
      EXPECT_EQ(weight.at(x, y), x == 1 ? 90 : 1);
    }
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) EXPECT_EQ(sizeMap.at(x, y), 33);
}

// Full-size weights are 32-bit words, and the distance is taken on both sides of focusLevel.
// Unlike the half-size road, map 255 is not cut to 127 first: it lies 128 away, is held to the
// last table entry and weighs 90 rather than 1.
TEST(BokehShine, FullWeightsAndGainHelpers) {
  const int32_t W = 6, H = 1;
  Img sizeMap(W, H), shine(W, H), weight(W, H, 32);
  const uint8_t maps[W] = {0, 0, 18, 127, 126, 255};
  const uint8_t shines[W] = {0, 255, 255, 255, 200, 255};
  for (int32_t x = 0; x < W; ++x) {
    sizeMap.at(x, 0) = maps[x];
    shine.at(x, 0) = shines[x];
  }
  BokehConf conf;
  memset(&conf, 0, sizeof(conf));
  conf.focusLevel = 127;
  conf.sizeMap = sizeMap.rec;
  conf.shineImage = shine.rec;
  conf.weightImage = weight.rec;
  EXPECT_EQ(shine_density(&conf), 0);
  const uint32_t *w = reinterpret_cast<const uint32_t *>(weight.rec->rowPtrs[0]);
  EXPECT_EQ(w[0], 1u);   // no highlight
  EXPECT_EQ(w[1], 90u);  // distance 127
  // Distance 127 - 18 = 109, so 819 * 255 >> 16 is 3 and the weight 4.
  EXPECT_EQ(w[2], (uint32_t)gain(shinedisttable[109], 255));
  EXPECT_EQ(w[3], 1u);   // in focus: distance taken as 1
  EXPECT_EQ(w[4], 1u);
  EXPECT_EQ(w[5], 90u);  // 255 is 128 from focus: the table's last gain

  std::vector<uint32_t> words(300, 0);
  // get_shine reads its gain 130 words past the index it is given. 65535 is just under 1.0 and
  // yields 1; the next entry is 1.5, and 32768 * 255 >> 16 adds 127.
  words[130 + 5] = 65535;
  words[130 + 6] = 65536 + 32768;
  EXPECT_EQ(get_shine(words.data(), 5, 255), 1);
  EXPECT_EQ(get_shine(words.data(), 6, 255), 1 + 127);

  struct Flat {
    uint32_t b, c, expect;
  } flats[] = {{0, 65536, 0}, {0, 65537, 0}, {0, 1, 65535 >> 8}, {1, 1, 0xFFFFFFFFu},
               {100, 65536, 0}, {300, 65536, 1}};
  for (const Flat &f : flats) EXPECT_EQ(diffusion_flat(0, f.b, f.c), f.expect) << f.b << " " << f.c;
  EXPECT_EQ(diffusion_spherical(1, 2, 3), 0u);
  EXPECT_EQ(diffusion_ring(1, 2, 3), 0u);
  EXPECT_EQ(diffusion_concave(1, 2, 3), 0u);
}

// The live count is taken before the first allocation, so equality at the end shows that all four
// images and the work buffer were given back. The pointers must also be cleared, since the second
// call would otherwise release the same blocks again.
TEST(BokehConf, FreeReleasesOwnedImages) {
  const long live = vantrel_hook_heap_live();
  BokehConf conf;
  memset(&conf, 0, sizeof(conf));
  conf.shineImage = createimg(nullptr, 4, 4, 8, 1);
  conf.weightImage = createimg(nullptr, 4, 4, 8, 1);
  conf.halfMap = createimg(nullptr, 4, 4, 8, 1);
  conf.extraImage = createimg(nullptr, 4, 4, 8, 1);
  conf.workBuffer = MMemAlloc(nullptr, 64);
  EXPECT_EQ(bokeh_free(nullptr, &conf), 0);
  EXPECT_EQ(conf.shineImage, nullptr);
  EXPECT_EQ(conf.weightImage, nullptr);
  EXPECT_EQ(conf.halfMap, nullptr);
  EXPECT_EQ(conf.extraImage, nullptr);
  EXPECT_EQ(conf.workBuffer, nullptr);
  EXPECT_EQ(vantrel_hook_heap_live(), live);
  EXPECT_EQ(bokeh_free(nullptr, &conf), 0);  // nothing left to release
}

}  // namespace
