// Polygon blur core and the full-resolution lens-blur road: against a
// direct evaluation of the eleven rectangles (plain sums over the weights,
// no tables, no bands), closed forms, 64-bit totals, refused threads and
// failing allocations.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "render/bokeh.h"
#include "render/bokeh_full.h"
#include "thread_refusal.h"
#include "vantrel.h"

namespace {

// Owns one image allocated without a manager. It must not be copied, as both copies would release
// the same record. A failed createimg leaves rec null, which the destructor accepts but the
// accessors do not.
struct Img {
  ImageRec *rec;
  Img(int32_t w, int32_t h, int32_t depth, int32_t ch = 1) : rec(createimg(nullptr, w, h, depth, ch)) {}
  ~Img() {
    if (rec) release_img(nullptr, &rec);
  }
  uint8_t &at(int32_t x, int32_t y) { return rec->rowPtrs[y][x]; }
  // Reads the row as 32-bit values, so it is valid just for images created with a depth of 32.
  uint32_t &u32(int32_t x, int32_t y) { return reinterpret_cast<uint32_t *>(rec->rowPtrs[y])[x]; }
};

// Entry t[k][j] is j twentieths of the diameter 2 * k + 1 of a disc of radius k, truncated:
// t[2][7] = 7 * 5 / 20 = 1. The rectangles of the polygon are given in these twentieths.
struct Fractions {
  int32_t t[BOKEH_LEVELS][BOKEH_FRACTION_STEPS];
  Fractions() {
    for (int k = 0; k < BOKEH_LEVELS; ++k)
      for (int j = 0; j < BOKEH_FRACTION_STEPS; ++j) t[k][j] = (j * (2 * k + 1)) / 20;
  }
};

// Turns a map value into a defocus level: 0 gives 127, 100 gives 27, and 127 or more gives 0, in
// focus.
int32_t level_of(uint8_t m) { return 127 - (m < 127 ? m : 127); }

// The polygon rule evaluated directly at every pixel.
std::vector<uint8_t> direct_blur(const std::vector<uint8_t> &src, int32_t w, int32_t h,
                                 const std::function<uint8_t(int32_t, int32_t)> &map,
                                 const std::function<uint64_t(int32_t, int32_t)> &weight, int32_t radius,
                                 float scale) {
  // Each entry is left, right, top and bottom in twentieths of the diameter, right and bottom
  // exclusive. The column ranges join without overlapping, from 1 to 19, so no sample is counted
  // twice, and the rows grow towards the middle to approximate a disc.
  static const int rects[11][4] = {{1, 2, 6, 13},  {2, 3, 5, 15},   {3, 4, 4, 16},  {4, 5, 3, 16},
                                   {5, 7, 2, 18},  {7, 13, 1, 19},  {13, 15, 2, 18}, {15, 16, 3, 16},
                                   {16, 17, 4, 16}, {17, 18, 5, 15}, {18, 19, 6, 13}};
  const Fractions f;
  std::vector<uint8_t> out(src.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t L = level_of(map(x, y));
      const int32_t s = src[(size_t)y * w + x];
      // The radius grows with the level: at radius 20, level 127 gives 127.5 * 20 / 255 = 10 and
      // level 27 gives about 2.2, cut to 2. The float steps and truncations matter, because the
      // results are compared byte for byte.
      const float rf = ((float)L + 0.5f) * (float)radius / 255.0f;
      const int32_t r = rf < 1.0f ? 1 : (int32_t)rf;
      // Scale shrinks the vertical radius alone. With r = 1 and scale 0.5 it becomes 0, all the
      // row bounds from the table are then 0, the rectangles are empty and the sample is kept
      // through the zero-weight case below.
      const int32_t rv = (int32_t)((float)r * scale);
      uint64_t P = 0, W = 0;
      for (const auto &k : rects) {
        // Bounds are clamped to the plane, so samples beyond the border count neither in the sum
        // nor in the weight and edges do not darken.
        const int32_t c0 = std::max(x - r + f.t[r][k[0]], 0), c1 = std::min(x - r + f.t[r][k[1]], w);
        const int32_t r0 = std::max(y - rv + f.t[rv][k[2]], 0), r1 = std::min(y - rv + f.t[rv][k[3]], h);
        for (int32_t yy = r0; yy < r1; ++yy)
          for (int32_t xx = c0; xx < c1; ++xx) {
            const uint64_t wt = weight(xx, yy);
            W += wt;
            P += wt * src[(size_t)yy * w + xx];
          }
      }
      // The mean is cut to a byte and then mixed with the source by level. With mean 200, source
      // 100 and L = 27 this is (5400 + 10000) / 127 = 121. Level 0 returns the source exactly, and
      // zero total weight keeps the sample and avoids a division by zero.
      out[(size_t)y * w + x] = W == 0 ? (uint8_t)s : (uint8_t)(((uint8_t)(P / W) * L + (127 - L) * s) / 127);
    }
  return out;
}

struct Scene {
  int32_t w, h;
  std::vector<uint8_t> src;
  Img map, weights, density;
  Scene(int32_t w_, int32_t h_, uint32_t seed)
      : w(w_), h(h_), src((size_t)w_ * h_), map(w_, h_, 8), weights(w_, h_, 32), density(w_, h_, 32) {
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        src[(size_t)y * w + x] = (uint8_t)(rng() % 256);
        // A subject block (255: in focus) and levels everywhere else.
        map.at(x, y) = (x > w / 3 && x < w / 2 && y > h / 4) ? 255 : (uint8_t)(rng() % 128);
        // About a third of the weights are 0, so small discs can end up with no weight at all and
        // reach the case that keeps the source sample.
        weights.u32(x, y) = rng() % 3 == 0 ? 0 : 1 + rng() % 60000;
        density.u32(x, y) = 1 + rng() % 90;
      }
  }
};

TEST(BokehPolygon, MatchesDirectEvaluation) {
  struct Case {
    int32_t w, h, radius;
    float scale;
  } cases[] = {{33, 17, 20, 1.0f}, {70, 65, 40, 1.0f}, {64, 33, 60, 0.5f}, {9, 40, 6, 1.0f}, {50, 31, 255, 1.0f}};
  // Radius 255 gives 127 at the top level, the largest disc the core accepts. Scale 0.5 makes the
  // discs flat, and several of the planes are smaller than the discs laid over them, which
  // exercises the clamping on opposite sides at once.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius << " scale " << c.scale);
    Scene s(c.w, c.h, c.w * 7 + c.radius);
    const Fractions f;
    auto map = [&](int32_t x, int32_t y) { return s.map.at(x, y); };
    std::vector<uint8_t> out(s.src.size());
    // This variant takes finished weights after the map. The one below takes a density image
    // before the map, so the two image arguments swap places between the calls.
    ASSERT_EQ(0, bokehblur_fast2(nullptr, f.t, s.src.data(), c.w, c.h, c.w, 1, s.map.rec, s.weights.rec,
                                 c.radius, c.scale, out.data()));
    EXPECT_EQ(direct_blur(s.src, c.w, c.h, map, [&](int32_t x, int32_t y) { return (uint64_t)s.weights.u32(x, y); },
                          c.radius, c.scale),
              out);
    ASSERT_EQ(0, bokehblur_fast(nullptr, f.t, s.src.data(), c.w, c.h, c.w, 1, s.density.rec, s.map.rec,
                                c.radius, out.data()));
    EXPECT_EQ(direct_blur(s.src, c.w, c.h, map,
                          [&](int32_t x, int32_t y) {
                            // The density variant multiplies by the level itself, so in-focus
                            // samples weigh 0 and do not bleed into the blurred background.
                            return (uint64_t)level_of(s.map.at(x, y)) * s.density.u32(x, y);
                          },
                          c.radius, 1.0f),
              out);
    // Subject pixels keep their samples exactly.
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        if (s.map.at(x, y) >= 127) {
          ASSERT_EQ(s.src[(size_t)y * c.w + x], out[(size_t)y * c.w + x]);
        }
  }
}

// Strided planes (interleaved chroma, step 2) and refused threads give the
// same bytes; a constant plane stays constant whatever the weights.
TEST(BokehPolygon, StepsThreadsAndConstantPlanes) {
  const int32_t w = 40, h = 37;
  Scene s(w, h, 3);
  const Fractions f;
  std::vector<uint8_t> plain(s.src.size()), inter((size_t)2 * w * h, 0), interOut((size_t)2 * w * h, 0);
  // Samples sit at odd bytes, with zeros between them. Any of those zeros read as a sample would
  // darken the result, and any write to the even output bytes is caught below.
  for (size_t i = 0; i < s.src.size(); ++i) inter[2 * i + 1] = s.src[i];
  ASSERT_EQ(0, bokehblur_fast2(nullptr, f.t, s.src.data(), w, h, w, 1, s.map.rec, s.weights.rec, 30, 1.0f,
                               plain.data()));
  // A global switch, so it is cleared before the result is asserted: a failing ASSERT leaves the
  // test at once and would keep threads refused for the tests after it.
  g_refuse_threads = true;
  const int32_t rc = bokehblur_fast2(nullptr, f.t, inter.data() + 1, w, h, 2 * w, 2, s.map.rec, s.weights.rec,
                                     30, 1.0f, interOut.data() + 1);
  g_refuse_threads = false;
  ASSERT_EQ(0, rc);
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(plain[i], interOut[2 * i + 1]) << i;
    ASSERT_EQ(0, interOut[2 * i]) << "a byte between the samples was written";
  }
  // A weighted mean of equal samples is 173, and mixing 173 with 173 gives 173 at each level.
  // Discs without weight keep the source, which is the same value.
  std::vector<uint8_t> flat(s.src.size(), 173), out(s.src.size());
  ASSERT_EQ(0, bokehblur_fast2(nullptr, f.t, flat.data(), w, h, w, 1, s.map.rec, s.weights.rec, 50, 1.0f,
                               out.data()));
  EXPECT_EQ(flat, out);
}

// Weights of 2^21 on a white plane: eleven rectangles of up to five
// samples each stay below 2^32 one by one, but their total weight x sample
// (about 1.1e10) does not; the mean must still be 255.
TEST(BokehPolygon, TotalsNeedSixtyFourBits) {
  const int32_t w = 12, h = 12;
  Img map(w, h, 8), weights(w, h, 32);
  std::vector<uint8_t> white((size_t)w * h, 255), out((size_t)w * h, 0);
  // One product is 2^21 * 255 = 534,773,760. Eight of them still fit in 32 bits and nine do not,
  // so even a small disc overflows a 32-bit total.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) weights.u32(x, y) = 1u << 21;
  const Fractions f;
  // Radius 5: the disc radius R[127] is 2.
  ASSERT_EQ(0, bokehblur_fast2(nullptr, f.t, white.data(), w, h, w, 1, map.rec, weights.rec, 5, 1.0f, out.data()));
  EXPECT_EQ(white, out);
}

TEST(BokehPolygon, RejectsRadiiPastTheTableAndFailsCleanly) {
  Scene s(30, 20, 9);
  const Fractions f;
  std::vector<uint8_t> out(s.src.size(), 7);
  // R[127] = trunc(127.5 x 256 / 255) = 128 > 127.
  EXPECT_EQ(2, bokehblur_fast2(nullptr, f.t, s.src.data(), 30, 20, 30, 1, s.map.rec, s.weights.rec, 256, 1.0f,
                               out.data()));
  // The fill value 7 is still everywhere: the radius is refused before anything is written to the
  // output.
  EXPECT_EQ(std::vector<uint8_t>(s.src.size(), 7), out);
  EXPECT_EQ(2, bokehblur_fast2(nullptr, f.t, s.src.data(), 30, 20, 30, 1, s.map.rec, nullptr, 20, 1.0f,
                               out.data()));
  const int n = ForEachFailingAllocation([&] {
    return bokehblur_fast2(nullptr, f.t, s.src.data(), 30, 20, 30, 1, s.map.rec, s.weights.rec, 20, 1.0f,
                           out.data()) == 0;
  });
  EXPECT_GE(n, 2);
}

// Products are taken modulo 2^32 in each lane on its own: 0x10000 squared is 2^32 and leaves 0,
// and 0x80000001 * 3 = 0x180000003 leaves 0x80000003 without a carry into the next lane.
TEST(BokehPolygon, MulyKeepsTheLowHalves) {
  const BokehVec4 a = {{3u, 0x10000u, 0xFFFFFFFFu, 0x80000001u}};
  const BokehVec4 b = {{5u, 0x10000u, 2u, 3u}};
  const BokehVec4 r = muly(&a, &b);
  EXPECT_EQ(15u, r.lane[0]);
  EXPECT_EQ(0u, r.lane[1]);
  EXPECT_EQ(0xFFFFFFFEu, r.lane[2]);
  EXPECT_EQ(0x80000003u, r.lane[3]);
}

// ---- full road ---------------------------------------------------------------

// An NV21 frame: dark textured background with a few saturated dots, a
// subject rectangle (map 255) and a blur map falling off around it.
struct FullFrame {
  int32_t W, H;
  std::vector<uint8_t> y, vu, outY, outVU;
  Img map;
  FullFrame(int32_t w, int32_t h)
      : W(w), H(h), y((size_t)w * h), vu((size_t)w * (h / 2)), outY(y.size(), 0), outVU(vu.size(), 0), map(w / 4, h / 4, 8) {
    // Seeded by the size, so two frames of the same size are identical.
    std::mt19937 rng(w + h);
    for (int32_t yy = 0; yy < h; ++yy)
      for (int32_t x = 0; x < w; ++x) y[(size_t)yy * w + x] = (uint8_t)(30 + rng() % 40);
    // Highlights of 7 x 7 (the 13 x 13 smoothing of the highlight map
    // dilutes smaller ones).
    for (int d = 0; d < 3; ++d) {
      // Centres stay in the top third, where the map below is 0 and the blur strongest: for 96 x
      // 64, cx is 8..87 and cy is 4..20. The remainders need w above 16 and h of at least 15.
      const int32_t cx = 8 + (int32_t)(rng() % (w - 16)), cy = 4 + (int32_t)(rng() % (h / 3 - 4));
      for (int32_t yy = cy - 3; yy <= cy + 3; ++yy)
        for (int32_t x = cx - 3; x <= cx + 3; ++x)
          if (yy >= 0 && yy < h) y[(size_t)yy * w + x] = 255;
    }
    for (auto &v : vu) v = (uint8_t)(110 + rng() % 30);
    // The first matching case wins: the lower right part is in focus, the top third fully blurred,
    // and the rest takes its column number. For 96 x 64 the map is 24 x 16, so those values run
    // from 0 to 23.
    for (int32_t yy = 0; yy < map.rec->height; ++yy)
      for (int32_t x = 0; x < map.rec->width; ++x)
        map.at(x, yy) = (x > map.rec->width / 2 && yy > map.rec->height / 2) ? 255
                        : yy < map.rec->height / 3                            ? 0
                                                                              : (uint8_t)(x % 50);
  }
};

TEST(BokehFull, LumaMatchesDirectEvaluationAndHighlightsSpread) {
  FullFrame f(96, 64);
  BokehConf conf;
  memset(&conf, 0, sizeof conf);
  Img gray(8, 8, 8), mask(8, 8, 8);
  memset(gray.rec->imageData, 40, gray.rec->imageSize);
  conf = bokeh_default_conf(gray.rec, mask.rec);
  // Set after bokeh_default_conf, whose result replaces the whole struct, and before
  // bokeh_init_YUV, which needs the map. The initialisation fills sizeMap from it, and the
  // expected values below read that image.
  conf.srcMap = f.map.rec;
  Img sizeMap(f.W, f.H, 8);
  ASSERT_EQ(0, bokeh_init_YUV(nullptr, &conf, f.y.data(), f.W, f.H, f.W, 1, f.vu.data() + 1, f.W / 2, f.H / 2,
                              f.W, 2, f.vu.data(), f.W / 2, f.H / 2, f.W, 2, f.outY.data(), f.outVU.data() + 1,
                              f.outVU.data(), sizeMap.rec));
  ASSERT_TRUE(conf.shineImage);
  // Strength 10: radius 15 for all planes.
  ASSERT_EQ(0, bokehfast(nullptr, &conf, 10));
  auto mapAt = [&](int32_t x, int32_t y) { return sizeMap.at(x, y); };
  // Expected weight of a sample: its level times a highlight gain. In-focus samples weigh 0, and
  // samples without a highlight weigh just their level.
  auto weight = [&](int32_t x, int32_t y) -> uint64_t {
    const int32_t L = level_of(sizeMap.at(x, y));
    const int32_t s = conf.shineImage->rowPtrs[y][x];
    uint32_t g = 1;
    if (s != 0) {
      const uint32_t D = shinedisttable[L < 1 ? 1 : L];
      // D is 16.16 fixed point, with 65536 as the neutral value. An entry of 66560 with s = 128
      // gives 1 + (1024 * 128 >> 16) = 3. Smaller entries take gain 1, as the unsigned subtraction
      // would wrap around.
      g = D >= 65536u ? 1 + (((D - 65536u) * (uint32_t)s) >> 16) : 1;
    }
    return (uint64_t)L * g;
  };
  EXPECT_EQ(direct_blur(f.y, f.W, f.H, mapAt, weight, 15, 1.0f), f.outY);
  // Chroma: V at even bytes, U at odd, each on the half-size map.
  for (int plane = 0; plane < 2; ++plane) {
    const int32_t cw = f.W / 2, ch = f.H / 2;
    std::vector<uint8_t> in((size_t)cw * ch), got(in.size());
    for (int32_t yy = 0; yy < ch; ++yy)
      for (int32_t x = 0; x < cw; ++x) {
        // Pulls one component out of the interleaved rows so that the direct evaluation can work
        // on a plain plane.
        in[(size_t)yy * cw + x] = f.vu[(size_t)yy * f.W + 2 * x + plane];
        got[(size_t)yy * cw + x] = f.outVU[(size_t)yy * f.W + 2 * x + plane];
      }
    // Chroma has no map or highlights of its own: sample (x, y) takes the size map and the weight
    // at luma position (2 * x, 2 * y).
    EXPECT_EQ(direct_blur(in, cw, ch, [&](int32_t x, int32_t y) { return sizeMap.at(2 * x, 2 * y); },
                          [&](int32_t x, int32_t y) { return weight(2 * x, 2 * y); }, 15, 1.0f),
              got)
        << "plane " << plane;
  }
  // Saturated dots in the fully defocused top third (map 0: level 127,
  // highlight gain up to 90) light a disc around them.
  int bright = 0;
  // Background input is at most 69 and the dots are 255, so a pixel that was below 100 and now
  // exceeds 100 can have got its light from a dot alone.
  for (size_t i = 0; i < f.outY.size(); ++i) bright += f.outY[i] > 100 && f.y[i] < 100;
  EXPECT_GT(bright, 30);
  // Comes last because the weight function above reads conf.shineImage.
  bokeh_free(nullptr, &conf);
}

TEST(BokehFull, FailuresAreReportedAndLeakNothing) {
  FullFrame f(64, 48);
  Img gray(8, 8, 8), mask(8, 8, 8);
  Img sizeMap(f.W, f.H, 8);
  const int n = ForEachFailingAllocation([&] {
    // A fresh configuration in each round, so nothing left by a failed round reaches the next one.
    BokehConf conf = bokeh_default_conf(gray.rec, mask.rec);
    conf.srcMap = f.map.rec;
    int32_t rc = bokeh_init_YUV(nullptr, &conf, f.y.data(), f.W, f.H, f.W, 1, f.vu.data() + 1, f.W / 2, f.H / 2,
                                f.W, 2, f.vu.data(), f.W / 2, f.H / 2, f.W, 2, f.outY.data(), f.outVU.data() + 1,
                                f.outVU.data(), sizeMap.rec);
    if (rc == 0) rc = bokehfast(nullptr, &conf, 12);
    // Runs after a failed preparation as well: bokeh_free has to cope with a partly built
    // configuration, or the failure rounds would leak.
    bokeh_free(nullptr, &conf);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
    }
    return rc == 0;
  });
  EXPECT_GE(n, 5);
  // A missing map or a size map of another size.
  BokehConf conf = bokeh_default_conf(gray.rec, mask.rec);
  Img small(f.W - 2, f.H, 8);
  conf.srcMap = f.map.rec;
  // The size map is two columns narrower than the frame, and the refusal is 2, distinct from the 4
  // for failed allocations.
  EXPECT_EQ(2, bokeh_init_YUV(nullptr, &conf, f.y.data(), f.W, f.H, f.W, 1, f.vu.data() + 1, f.W / 2, f.H / 2, f.W,
                              2, f.vu.data(), f.W / 2, f.H / 2, f.W, 2, f.outY.data(), f.outVU.data() + 1,
                              f.outVU.data(), small.rec));
  bokeh_free(nullptr, &conf);
  // The configuration was never prepared and has just been freed, so the blur must refuse it and
  // not use its pointers.
  EXPECT_EQ(2, bokehfast(nullptr, &conf, 10));
}

// ---- disc core with 32-bit weights, half road on full-size weights -------------

// The same weights stored at 16 and at 32 bits give the same disc blur.
TEST(BokehDisc32, ThirtyTwoBitWeightsMatchSixteenBit) {
  const int32_t w = 60, h = 45;
  Scene s(w, h, 77);
  Img w16(w, h, 16), w32(w, h, 32);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Kept below 30000 to fit a signed 16-bit weight, whose limit is 32767; a weight of 40000
      // becomes 10000 in both images.
      const uint32_t v = s.weights.u32(x, y) % 30000;
      reinterpret_cast<int16_t *>(w16.rec->rowPtrs[y])[x] = (int16_t)v;
      w32.u32(x, y) = v;
    }
  std::vector<uint8_t> a(s.src.size()), b(s.src.size());
  // The calls differ in nothing but the weight image and the destination, so the core has to tell
  // the weight size from the image itself.
  for (const ImageRec *wt : {(const ImageRec *)w16.rec, (const ImageRec *)w32.rec}) {
    // The work memory is zeroed, allocated for this plane and radius, used for one blur and freed
    // in each pass, so the second pass cannot lean on sums left by the first.
    BokehBlurMem mem;
    memset(&mem, 0, sizeof mem);
    ASSERT_EQ(0, bokehblur_fast2_alloc_memory(nullptr, w, h, s.map.rec, 40, &mem, 0));
    ASSERT_EQ(0, bokehblur_fast2_full(mem.discTables, s.src.data(), w, h, w, 1, s.map.rec, mem.levelImage, wt,
                                      mem.sumPW, mem.sumW, 40, 1.0f, wt == w16.rec ? a.data() : b.data()));
    bokehblur_fast2_free_memory(nullptr, &mem);
  }
  EXPECT_EQ(a, b);
}

// Keeps the configuration together with the images and planes it points to. The destructor body
// frees conf before the members go away, and since the constructor sets defaults, destruction is
// also valid when init was never called.
struct HalfRoad {
  FullFrame f;
  Img gray{8, 8, 8}, mask{8, 8, 8};
  Img sizeMap;
  BokehConf conf;
  HalfRoad(int32_t w, int32_t h) : f(w, h), sizeMap(w, h, 8) { conf = bokeh_default_conf(gray.rec, mask.rec); }
  int32_t init() {
    conf.srcMap = f.map.rec;
    return bokeh_init_YUV(nullptr, &conf, f.y.data(), f.W, f.H, f.W, 1, f.vu.data() + 1, f.W / 2, f.H / 2, f.W,
                          2, f.vu.data(), f.W / 2, f.H / 2, f.W, 2, f.outY.data(), f.outVU.data() + 1,
                          f.outVU.data(), sizeMap.rec);
  }
  ~HalfRoad() { bokeh_free(nullptr, &conf); }
};

TEST(BokehHalf32, SubjectKeptHighlightsSpreadAndFailuresReported) {
  HalfRoad r(96, 64);
  ASSERT_EQ(0, r.init());
  ASSERT_EQ(0, bokehfast_half(nullptr, &r.conf, 8));
  int bright = 0;
  for (int32_t y = 0; y < r.f.H; ++y)
    for (int32_t x = 0; x < r.f.W; ++x) {
      const size_t i = (size_t)y * r.f.W + x;
      // The refill copies the last column and row from their neighbours.
      if (r.sizeMap.at(x, y) >= 127 && x < r.f.W - 1 && y < r.f.H - 1) {
        ASSERT_EQ(r.f.y[i], r.f.outY[i]) << x << "," << y;
      }
      bright += r.f.outY[i] > 100 && r.f.y[i] < 100;
    }
  EXPECT_GT(bright, 30);
  // A constant frame stays constant.
  HalfRoad c(64, 48);
  // Flattened before init, so the preparation and the blur see the same constant frame without the
  // dots.
  std::fill(c.f.y.begin(), c.f.y.end(), 90);
  std::fill(c.f.vu.begin(), c.f.vu.end(), 120);
  ASSERT_EQ(0, c.init());
  ASSERT_EQ(0, bokehfast_half(nullptr, &c.conf, 12));
  for (uint8_t v : c.f.outY) ASSERT_EQ(90, v);
  for (uint8_t v : c.f.outVU) ASSERT_EQ(120, v);
  // Layout and preparation refusals.
  HalfRoad bad(64, 48);
  EXPECT_EQ(2, bokehfast_half(nullptr, &bad.conf, 12));  // not prepared
  ASSERT_EQ(0, bad.init());
  bad.conf.planeY.step = 2;
  EXPECT_EQ(2, bokehfast_half(nullptr, &bad.conf, 12));
  // Restored so that the next refusal can come from the radius alone.
  bad.conf.planeY.step = 1;
  // Discs past radius 127: R[127] of 2 x 260 at scale 0.55 is 143.
  EXPECT_EQ(2, bokehfast_half(nullptr, &bad.conf, 260));
  // Every failed allocation gives 4 and leaves nothing behind.
  const int n = ForEachFailingAllocation([&] {
    const int32_t rc = bokehfast_half(nullptr, &bad.conf, 12);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
    }
    return rc == 0;
  });
  EXPECT_GE(n, 5);
}

}  // namespace
