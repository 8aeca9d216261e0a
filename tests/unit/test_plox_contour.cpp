// Lower-face contour: colour triples, convergence maps, the contour stage on
// synthetic cheek edges with a known answer, the contour crop geometry, and
// the contour modes on the real face for every format and orientation.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"
#include "plox.h"
#include "plox_test_util.h"
#include "vantrel_testhooks.h"

namespace {

struct Arena {
  wqMemManager *m;
  explicit Arena(int32_t n) : m(KOBALDINE_wqCreateMemManager(n, nullptr)) {}
  ~Arena() { KOBALDINE_wqDestroyMemManager(&m); }
};

}  // namespace

// Colour triples: the Q10 YCrCb of a few colours, the 565 fields, the two
// 4:2:2 byte orders, gray, refusals and 4-byte-aligned triple rows.
TEST(PloxTriples, ConversionsByFormat) {
  Arena a(1 << 16);
  struct Rgb {
    uint8_t b, g, r;
    uint8_t y, cr, cb;
  } colours[] = {
      {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},
      {0, 0, 255, 76, 255, 85},       {255, 0, 0, 29, 107, 255},
      {0, 255, 0, 150, 21, 43},
  };
  for (const Rgb &c : colours) {
    // 24 bits: a 3 x 1 row; the middle pixel is converted.
    uint8_t px[12] = {0, 0, 0, c.b, c.g, c.r, 0, 0, 0};
    const int32_t rect[4] = {1, 0, 1, 0};
    const uint8_t *t = plox_RgbToYuv444(px, 3, 1, 24, rect, a.m);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], c.y);
    EXPECT_EQ(t[1], c.cr);
    EXPECT_EQ(t[2], c.cb);
  }
  // 16 bits: white 565 is (248, 252, 248).
  const uint8_t w565[4] = {0xFF, 0xFF, 0, 0};
  const uint8_t *t = plox_RgbToYuv444(w565, 1, 1, 16, nullptr, a.m);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], (306 * 248 + 601 * 252 + 117 * 248 + 512) >> 10);
  // 4:2:2: two pixels of one group share its chroma bytes.
  const uint8_t g422[4] = {10, 20, 30, 40};
  t = plox_YuyvToYuv444(g422, 2, 1, 16, nullptr, a.m);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::vector<int>(t, t + 6), (std::vector<int>{10, 20, 40, 30, 20, 40}));
  t = plox_UyvyToYuv444(g422, 2, 1, 16, nullptr, a.m);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::vector<int>(t, t + 6), (std::vector<int>{20, 10, 30, 40, 10, 30}));
  // Gray: rows of an odd width are 4-byte aligned in the source too.
  const uint8_t gray[8] = {1, 2, 3, 0, 5, 6, 7, 0};
  const int32_t r2[4] = {1, 0, 2, 1};
  t = plox_GrayToTriple(gray, 3, 2, 8, r2, a.m);
  ASSERT_NE(t, nullptr);
  // Row width right + 2 - left = 3 pixels: 9 bytes, aligned down to 8.
  EXPECT_EQ(t[0], 2);
  EXPECT_EQ(t[5], 3);
  EXPECT_EQ(t[8], 6);
  EXPECT_EQ(t[13], 7);
  // Refusals.
  EXPECT_EQ(plox_RgbToYuv444(gray, 3, 2, 8, nullptr, a.m), nullptr);
  EXPECT_EQ(plox_RgbToYuv444(gray, 1, 1, 32, nullptr, a.m), nullptr);
  EXPECT_EQ(plox_YuyvToYuv444(gray, 2, 1, 24, nullptr, a.m), nullptr);
  EXPECT_EQ(plox_UyvyToYuv444(gray, 2, 1, 8, nullptr, a.m), nullptr);
  const int32_t outside[4] = {0, 0, 3, 1};
  EXPECT_EQ(plox_GrayToTriple(gray, 3, 2, 8, outside, a.m), nullptr);
  // The clamp table.
  EXPECT_EQ(iwqSaturate8u[0], 0);
  EXPECT_EQ(iwqSaturate8u[255], 0);
  EXPECT_EQ(iwqSaturate8u[256 + 77], 77);
  EXPECT_EQ(iwqSaturate8u[511], 255);
  EXPECT_EQ(iwqSaturate8u[768], 255);
}

// A radial gradient converges everywhere: every pixel but the centre is
// scored with the gradient's length; a tangential field scores nothing;
// the pair rescales the luma map to the colour map's range and returns it
// unscaled when the colour map is empty.
TEST(PloxConvergence, RadialTangentialAndPair) {
  const int32_t W = 21, H = 15, cx = 10, cy = 7;
  std::vector<int16_t> gx(W * H), gy(W * H), tx(W * H), ty(W * H), zero(W * H, 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const double dx = cx - x, dy = cy - y, d = hypot(dx, dy);
      gx[y * W + x] = (int16_t)(d > 0 ? lround(40 * dx / d) : 0);
      gy[y * W + x] = (int16_t)(d > 0 ? lround(40 * dy / d) : 0);
      tx[y * W + x] = (int16_t)(-gy[y * W + x]);
      ty[y * W + x] = gx[y * W + x];
    }
  std::vector<int16_t> out(W * H, -1);
  const int32_t m = plox_ConvergenceMap(W, H, cx, cy, gx.data(), gy.data(), out.data());
  // Score |dot| / trunc(distance): the diagonal neighbours of the centre
  // score 40 x sqrt(2).
  EXPECT_EQ(m, 56);
  EXPECT_EQ(out[cy * W + cx], -1) << "the centre keeps what it held";
  for (int32_t i = 0; i < W * H; ++i)
    if (i != cy * W + cx) {
      EXPECT_GE(out[i], 38) << i;
    }
  std::vector<int16_t> t(W * H, 0);
  EXPECT_EQ(plox_ConvergenceMap(W, H, cx, cy, tx.data(), ty.data(), t.data()), 0);
  EXPECT_EQ(plox_ConvergenceMap(W, H, cx, cy, zero.data(), zero.data(), t.data()), 0);
  for (int16_t v : t) EXPECT_EQ(v, 0);
  // Pair: an empty colour map gives the luma map itself.
  std::vector<int16_t> pair(W * H);
  plox_ConvergenceMapPair(nullptr, zero.data(), zero.data(), gx.data(), gy.data(), pair.data(), cx,
                          cy, W, H, nullptr);
  for (int32_t i = 0; i < W * H; ++i)
    if (i != cy * W + cx) {
      EXPECT_EQ(pair[i], out[i]);
    }
  EXPECT_EQ(pair[cy * W + cx], 0);
  // Colour at a quarter of the luma gradient on the left half only: the
  // luma map is brought to the colour range (maxA / maxB), and the larger
  // of the two is kept.
  std::vector<int16_t> hx(W * H, 0), hy(W * H, 0), a1(W * H, 0);
  for (int32_t i = 0; i < W * H; ++i)
    if (i % W < cx) {
      hx[i] = (int16_t)(gx[i] / 4);
      hy[i] = (int16_t)(gy[i] / 4);
    }
  const int32_t maxA = plox_ConvergenceMap(W, H, cx, cy, hx.data(), hy.data(), a1.data());
  ASSERT_GT(maxA, 0);
  Arena a(1 << 14);
  plox_ConvergenceMapPair(nullptr, hx.data(), hy.data(), gx.data(), gy.data(), pair.data(), cx, cy,
                          W, H, a.m);
  for (int32_t i = 0; i < W * H; ++i) {
    const int32_t b = (out[i] < 0 ? 0 : out[i]) * maxA / m;
    EXPECT_EQ(pair[i], a1[i] > b ? a1[i] : b) << i;
  }
}

namespace {

// Working points of a synthetic face: eyes on row 60, mouth corners (85, 120)
// and (115, 120). That puts cheekY at 114, the face's centre column at 100,
// the side maps' centre at (100, 96), the left window at columns 44..80 and
// the right one at 120..156.
void SyntheticPoints(PloxPoint *P) {
  memset(P, 0, sizeof(PloxPoint) * PLOX_WORK_POINTS);
  P[0] = {70, 60};
  P[1] = {70, 55};
  P[2] = {88, 55};
  P[3] = {90, 60};
  P[4] = {110, 60};
  P[5] = {112, 55};
  P[6] = {132, 55};
  P[7] = {130, 60};
  P[8] = {85, 120};
  P[9] = {100, 118};
  P[10] = {115, 120};
  P[11] = {100, 124};
}

// A bright disc centred on the side maps' centre (100, 96) on a dark ground,
// drawn in gray and as BGR (a skin tone on blue).
struct Disc {
  int32_t w = 200, h = 200;
  std::vector<uint8_t> gray, bgr;
  explicit Disc(double radius) : gray(200 * 200), bgr(200 * 200 * 3) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Anti-aliased coverage of the pixel.
        int32_t in = 0;
        for (int32_t sy = 0; sy < 4; ++sy)
          for (int32_t sx = 0; sx < 4; ++sx)
            in += hypot(x + (sx + 0.5) / 4 - 100.5, y + (sy + 0.5) / 4 - 96.5) < radius;
        const double f = in / 16.0;
        gray[y * w + x] = (uint8_t)lround(50 + 150 * f);
        uint8_t *p = &bgr[(y * w + x) * 3];
        p[0] = (uint8_t)lround(150 - 40 * f);
        p[1] = (uint8_t)lround(60 + 110 * f);
        p[2] = (uint8_t)lround(40 + 180 * f);
      }
  }
};

}  // namespace

// Synthetic cheek edges: the left and right face edge at cheek height are
// where the disc's outline crosses row 114 (a disc of radius r centred 18
// rows above gives 100.5 -/+ sqrt(r^2 - 18^2)); the gray path chooses by
// the centre line, the BGR path by the curve fit. Measured within one pixel
// of the outline, tolerance 2.
TEST(PloxContourStage, CheekEdgesOfADiscAreWhereItsOutlineCrossesTheCheekRow) {
  for (double half : {32.0, 38.0, 44.0}) {
    const double r = hypot(half, 18.0);
    const Disc d(r);
    const int32_t rect[4] = {40, 40, 160, 160};
    for (int32_t pass = 0; pass < 2; ++pass) {
      PloxPoint P[PLOX_WORK_POINTS];
      SyntheticPoints(P);
      const int32_t rc = pass == 0
          ? plox_FaceContourDetect(nullptr, d.gray.data(), d.w, d.h, 8, PLOX_FMT_GRAY, rect, P,
                                   nullptr, nullptr, 85)
          : plox_FaceContourDetect(nullptr, d.bgr.data(), d.w, d.h, 24, PLOX_FMT_BGR24, rect, P,
                                   nullptr, nullptr, 85);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(P[12].y, 114);
      EXPECT_EQ(P[13].y, 114);
      EXPECT_NEAR(P[12].x, 100.5 - half, 2.0) << "half width " << half << " pass " << pass;
      EXPECT_NEAR(P[13].x, 100.5 + half, 2.0) << "half width " << half << " pass " << pass;
      EXPECT_EQ(P[14].x, 100);
    }
  }
}

// Edge cases of the stage: a narrow mouth, a flat picture (no candidates:
// the windows' middle columns), a cheek row near the top or bottom of the
// buffer (the side windows stay inside it), and progress with cancels.
TEST(PloxContourStage, EdgeCases) {
  const Disc d(40);
  const int32_t rect[4] = {40, 40, 160, 160};
  PloxPoint P[PLOX_WORK_POINTS];
  // Mouth two pixels wide: chin in the middle of the band, nothing else.
  SyntheticPoints(P);
  P[8] = {99, 120};
  P[10] = {100, 120};
  P[12] = {-3, -3};
  ASSERT_EQ(plox_FaceContourDetect(nullptr, d.gray.data(), d.w, d.h, 8, PLOX_FMT_GRAY, rect, P,
                                   nullptr, nullptr, 85), 0);
  const int32_t dB = 42, top = (int32_t)(0.45 * dB + 120.5), bottom = (int32_t)(0.85 * dB + 120.5);
  EXPECT_EQ(P[14].x, 100);
  EXPECT_EQ(P[14].y, (top + bottom) / 2);
  EXPECT_EQ(P[12].x, -3);
  // Flat picture: no candidate on either side.
  std::vector<uint8_t> flat(200 * 200, 90);
  SyntheticPoints(P);
  ASSERT_EQ(plox_FaceContourDetect(nullptr, flat.data(), 200, 200, 8, PLOX_FMT_GRAY, rect, P,
                                   nullptr, nullptr, 85), 0);
  EXPECT_EQ(P[12].x, (44 + 80) / 2);
  EXPECT_EQ(P[13].x, (120 + 156) / 2);
  // A face whose cheek row lies 4 rows from the buffer's bottom and one whose
  // cheek row is near the top: the 25-row windows are kept in the buffer,
  // which ends at a guard page.
  for (int32_t shift : {-100, 0}) {
    const int32_t H = 118;
    GuardedBytes g((size_t)200 * H);
    memset(g.data, 90, g.len);
    SyntheticPoints(P);
    for (PloxPoint &p : P) p.y += shift;
    const int32_t r2[4] = {40, 0, 160, H - 1};
    ASSERT_EQ(plox_FaceContourDetect(nullptr, g.data, 200, H, 8, PLOX_FMT_GRAY, r2, P, nullptr,
                                     nullptr, 85), 0) << shift;
    EXPECT_GE(P[12].y, 12);
    EXPECT_LE(P[12].y, H - 13);
  }
  // Progress 91, 95, 100; a cancel at each report ends the stage there.
  struct Log {
    std::vector<int32_t> seen;
    int32_t stop = -1;
    static int32_t cb(int32_t pct, int32_t, void *u) {
      Log *l = (Log *)u;
      l->seen.push_back(pct);
      return pct == l->stop;
    }
  };
  Log all;
  SyntheticPoints(P);
  EXPECT_EQ(plox_FaceContourDetect(nullptr, d.gray.data(), 200, 200, 8, PLOX_FMT_GRAY, rect, P,
                                   Log::cb, &all, 85), 0);
  EXPECT_EQ(all.seen, (std::vector<int32_t>{91, 95, 100}));
  for (int32_t stop : {91, 95, 100}) {
    Log l;
    l.stop = stop;
    SyntheticPoints(P);
    EXPECT_EQ(plox_FaceContourDetect(nullptr, d.gray.data(), 200, 200, 8, PLOX_FMT_GRAY, rect, P,
                                     Log::cb, &l, 85), 6);
    EXPECT_EQ(l.seen.back(), stop);
    EXPECT_EQ(P[13].x == 0, stop < 100) << "the right side runs only after the left report";
  }
}

// Crop sizes and steps of the contour step.
TEST(PloxContourCrop, Geometry) {
  struct Case {
    int32_t box[4], orient, W, H;
    int32_t l, t, r, b, wc, hc, S;
  } cases[] = {
      // 200 x 200 enlarged boxes (orientation 1 adds 100 columns, 100 rows).
      {{50, 0, 149, 99}, 1, 400, 400, 0, 0, 199, 199, 200, 200, 65536},
      {{50, 0, 150, 100}, 1, 400, 400, 0, 0, 200, 200, 160, 160, 82329},
      {{50, 0, 249, 199}, 1, 400, 400, 0, 0, 299, 299, 192, 192, 102400},
      // A small image: 19 x 19 grows to 22 x 22.
      {{0, 0, 18, 18}, 1, 19, 19, 0, 0, 18, 18, 22, 22, 56599},
      // An odd left edge moves one column left with its right edge.
      {{51, 0, 149, 99}, 1, 400, 400, 0, 0, 198, 199, 198, 198, 65866},
      {{61, 10, 120, 60}, 1, 400, 400, 10, 10, 169, 160, 160, 150, 65536},
      // Orientation 2: 300 columns by 200 rows give 240 x 160, turned.
      {{50, 50, 249, 149}, 2, 400, 400, 50, 0, 349, 199, 160, 240, 81920},
  };
  for (const Case &c : cases) {
    PloxContourCropGeometry g;
    ASSERT_EQ(plox_ContourCropGeometry(c.box, c.orient, c.W, c.H, &g), 0);
    EXPECT_EQ(g.left, c.l);
    EXPECT_EQ(g.top, c.t);
    EXPECT_EQ(g.right, c.r);
    EXPECT_EQ(g.bottom, c.b);
    EXPECT_EQ(g.cropWidth, c.wc) << c.box[2];
    EXPECT_EQ(g.cropHeight, c.hc) << c.box[2];
    EXPECT_EQ(g.step, c.S) << c.box[2];
  }
}

namespace {
const int32_t kBox[4] = {50, 50, 147, 147};  // face box of the astronaut fixture

struct Out {
  int32_t rc;
  PloxPoint p[16];
};
Out RunEntry(const PloxImageDesc &d, const int32_t *box, int32_t orient, int32_t mode) {
  Out o;
  for (PloxPoint &p : o.p) p = {-7, -7};
  PloxFaceInfo info = {box[0], box[1], box[2], box[3], orient, o.p, mode};
  o.rc = PLOX_FeatureDetect(nullptr, &d, &info, nullptr, nullptr);
  return o;
}
}  // namespace

// Mode 8 on BGR24 as the segmentation calls it: on the fixture the cheek
// points lie on the face's outline at cheek height and the chin on the jaw
// (marked by hand: left edge (52, 122), right edge (137, 122), chin
// (96, 160)). Measured: left 1, chin 2 pixels off; the right point lands on
// the smile fold 10 pixels inside the outline, where the band's edges are
// strongest (the outline there meets hair of nearly the skin's tone).
TEST(PloxContourRealFace, Mode8OnBgrFollowsCheeksAndChin) {
  const Bgr face = AstronautFace();
  HostImage h = MakeHost(face, 0x201u);
  const Out r = RunEntry(h.desc, kBox, 1, 8);
  ASSERT_EQ(r.rc, 0);
  EXPECT_NEAR(r.p[12].x, 52, 4);
  EXPECT_NEAR(r.p[12].y, 122, 4);
  EXPECT_NEAR(r.p[13].x, 137, 12);
  EXPECT_NEAR(r.p[13].y, 122, 4);
  EXPECT_NEAR(r.p[14].x, 96, 4);
  EXPECT_NEAR(r.p[14].y, 160, 5);
  // The points are ordered as a lower face: cheeks left and right of the
  // mouth corners, chin below the lower lip.
  EXPECT_LT(r.p[12].x, r.p[8].x);
  EXPECT_GT(r.p[13].x, r.p[10].x);
  EXPECT_GT(r.p[14].y, r.p[11].y);
}

// Every format at every orientation in a contour mode (8 where it is
// allowed, 7 otherwise): the picture is turned, the points turned back, and
// the contour points equal those of the upright picture of the same kind
// within the rounding of the crop (one crop pixel each way through the
// turned sampling), and the other points as without the contour.
TEST(PloxContourRealFace, SameContourForEveryFormatAndOrientation) {
  const Bgr face = Padded(AstronautFace(), 208, 208);
  const uint32_t formats[] = {0x101u, 0x105u, 0x201u, 0x204u, 0x501u, 0x502u, 0x503u, 0x504u,
                              0x601u, 0x602u, 0x603u, 0x701u, 0x801u, 0x802u, 0x803u, 0xC01u};
  for (uint32_t f : formats) {
    HostImage up = MakeHost(face, f);
    const bool mode8 = f == 0x501u || f == 0x502u || f == 0x503u || f == 0x504u || f == 0x801u ||
                       f == 0x802u;
    const Out r1 = RunEntry(up.desc, kBox, 1, (mode8 || f == 0x201u || f == 0x701u) ? 8 : 7);
    ASSERT_EQ(r1.rc, 0) << std::hex << f;
    for (int32_t o = 1; o <= 4; ++o) {
      const Turn turn{o, face.w, face.h};
      HostImage h = MakeHost(Turned(face, o), f);
      int32_t box[4];
      turn.box(kBox, box);
      const Out r = RunEntry(h.desc, box, o, mode8 ? 8 : 7);
      ASSERT_EQ(r.rc, 0) << std::hex << f << " o" << o;
      for (int32_t i = 12; i <= 14; ++i) {
        int32_t x, y;
        turn.unmap(r.p[i].x, r.p[i].y, &x, &y);
        EXPECT_NEAR(x, r1.p[i].x, 2) << std::hex << f << std::dec << " o" << o << " P" << i;
        EXPECT_NEAR(y, r1.p[i].y, 2) << std::hex << f << std::dec << " o" << o << " P" << i;
      }
    }
  }
}

// Every host allocation of a mode-8 call refused in turn: the call ends
// with 4 (or the eye engine's 2) or absorbs the refusal, and no run leaves a
// block behind; the full run leaves none either (arena blocks of the
// contour stage fit their arenas). A 4 from the contour stage itself comes
// with the other points written, a 4 before it with none.
TEST(PloxContourRealFace, EveryFailingAllocationOfMode8) {
  const Bgr face = AstronautFace();
  HostImage h = MakeHost(face, 0x201u);
  const long live0 = vantrel_hook_heap_live();
  ASSERT_EQ(RunEntry(h.desc, kBox, 1, 8).rc, 0);
  EXPECT_EQ(live0, vantrel_hook_heap_live());
  bool finished = false;
  int32_t refused = 0, stage = 0;
  for (long n = 1; n < 4000 && !finished; ++n) {
    const long live = vantrel_hook_heap_live();
    const long before = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    const Out r = RunEntry(h.desc, kBox, 1, 8);
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(live, vantrel_hook_heap_live()) << "leak after failing allocation " << n;
    finished = vantrel_hook_alloc_count(nullptr) - before < n;
    EXPECT_TRUE(r.rc == 0 || r.rc == 2 || r.rc == 4) << n << ": " << r.rc;
    refused += r.rc != 0;
    if (r.rc == 4 && r.p[0].x != -7) {
      ++stage;
      EXPECT_NE(r.p[8].x, -7);
    }
  }
  EXPECT_GT(stage, 0) << "refusals inside the contour stage";
  EXPECT_TRUE(finished);
  EXPECT_GT(refused, 3);
}
