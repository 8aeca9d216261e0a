// Graph-cut energies, colour sample collection and the whole-image cut
// drivers on synthetic two-colour scenes with a known boundary.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gc_scene.h"
#include "image/mthread.h"
#include "imgtk_alloc_fail.h"
#include "segment/gcdriver.h"
#include "segment/gcenergy.h"
#include "segment/gmm.h"
#include "segment/gmmsample.h"
#include "segment/graph.h"
#include "segment/regionfilter.h"
#include "segment/trimap.h"
#include "vantrel_testhooks.h"

namespace {

using gcscene::Scene;

// Chebyshev distance of every pixel to the nearest pixel of the other class
// of the truth, capped at cap + 1.
std::vector<int32_t> boundaryDistance(const Scene &s, int32_t cap) {
  std::vector<int32_t> d((size_t)(s.w * s.h), cap + 1);
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x) {
      const uint8_t v = s.truthAt(x, y);
      for (int32_t r = 1; r <= cap && d[(size_t)(y * s.w + x)] > cap; ++r)
        for (int32_t yy = std::max(0, y - r); yy <= std::min(s.h - 1, y + r); ++yy)
          for (int32_t xx = std::max(0, x - r); xx <= std::min(s.w - 1, x + r); ++xx)
            if (s.truthAt(xx, yy) != v) d[(size_t)(y * s.w + x)] = std::min(d[(size_t)(y * s.w + x)], r);
    }
  return d;
}

// Person-style trimap of the truth in a plane of the engine pitch: 255 and 0
// far from the boundary, 210 (subject side) and 140 (background side)
// within `band` pixels of it.
std::vector<uint8_t> personTrimap(const Scene &s, int32_t band) {
  const std::vector<int32_t> d = boundaryDistance(s, band);
  std::vector<uint8_t> t((size_t)(s.grayPitch * s.h), 0);
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x) {
      const bool in = s.truthAt(x, y) == 255, near = d[(size_t)(y * s.w + x)] <= band;
      t[(size_t)(y * s.grayPitch + x)] = in ? (near ? 210 : 255) : (near ? 140 : 0);
    }
  return t;
}

// 255 / 128 / 0 trimap: 128 within `band` of the boundary.
std::vector<uint8_t> unknownTrimap(const Scene &s, int32_t band) {
  std::vector<uint8_t> t = personTrimap(s, band);
  for (uint8_t &v : t) v = (v == 210 || v == 140) ? 128 : v;
  return t;
}

struct Plane8 {
  std::vector<uint8_t> px;
  std::vector<uint8_t *> rows;
  ImageRec rec{};
  Plane8(int32_t w, int32_t h, int32_t pitch, const std::vector<uint8_t> &init) : px(init) {
    px.resize((size_t)(pitch * h));
    rows.resize((size_t)h);
    for (int32_t y = 0; y < h; ++y) rows[(size_t)y] = px.data() + (size_t)(y * pitch);
    rec = ImageRec{w, h, pitch, pitch * h, 1, 8, px.data(), rows.data()};
  }
};

struct IntMap {
  std::vector<int32_t> v;
  std::vector<uint8_t *> rows;
  ImageRec rec{};
  IntMap(int32_t w, int32_t h) : v((size_t)(w * h), 0) {
    rows.resize((size_t)h);
    uint8_t *base = reinterpret_cast<uint8_t *>(v.data());
    for (int32_t y = 0; y < h; ++y) rows[(size_t)y] = base + (size_t)(y * w * 4);
    rec = ImageRec{w, h, w * 4, w * 4 * h, 1, 32, base, rows.data()};
  }
  int32_t &at(int32_t x, int32_t y) { return v[(size_t)(y * rec.width + x)]; }
};

struct Models {
  GmmRgbModel fg, bg;
  Models(int32_t kf, int32_t kb) {
    EXPECT_EQ(GmmRgb_Create(nullptr, &fg, kf), 0);
    EXPECT_EQ(GmmRgb_Create(nullptr, &bg, kb), 0);
  }
  ~Models() {
    GmmRgb_Destroy(&fg);
    GmmRgb_Destroy(&bg);
  }
  void fit() {
    ASSERT_EQ(GmmRgb_KMeans2(&fg), 0);
    ASSERT_EQ(GmmRgb_KMeans2(&bg), 0);
    GmmRgb_ReleaseData(&fg);
    GmmRgb_ReleaseData(&bg);
  }
};

struct Graph {
  GiGraph g;
  Graph(int32_t nodes) {
    memset(&g, 0, sizeof g);
    gi_init_graphinfo(&g, nullptr, nodes, 0);
  }
  ~Graph() { gi_uninit_graphinfo(&g); }
};

// Edge map of the truth boundary: 255 on pixels next to the other class, 0
// elsewhere.
std::vector<uint8_t> truthEdges(const Scene &s) {
  std::vector<uint8_t> e((size_t)(s.grayPitch * s.h), 0);
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x) {
      const uint8_t v = s.truthAt(x, y);
      bool b = false;
      if (x > 0) b |= s.truthAt(x - 1, y) != v;
      if (x + 1 < s.w) b |= s.truthAt(x + 1, y) != v;
      if (y > 0) b |= s.truthAt(x, y - 1) != v;
      if (y + 1 < s.h) b |= s.truthAt(x, y + 1) != v;
      e[(size_t)(y * s.grayPitch + x)] = b ? 255 : 0;
    }
  return e;
}

// Non-zero arcs of the half-resolution grid of a trimap: straight
// neighbours below a two-step difference of 17, diagonal ones below 16.
int32_t halfArcs(const Scene &s, const std::vector<uint8_t> &t, const MRECT &rc) {
  const int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
  const int32_t wh = (w - 1) / 2 + 1, hh = (h - 1) / 2 + 1;
  auto diff = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
    int32_t d = 0;
    for (int32_t k = 1; k <= 2; ++k)
      for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(s.colour(x, y)[c] - s.colour(x + k * dx, y + k * dy)[c]));
    return d;
  };
  int32_t n = 0;
  for (int32_t j = 0; j < hh; ++j)
    for (int32_t i = 0; i < wh; ++i) {
      const int32_t x = rc.left + 2 * i, y = rc.top + 2 * j;
      const uint8_t v = t[(size_t)(y * s.grayPitch + x)];
      if (v == 0 || v == 255) continue;
      const bool left = i > 0, up = j > 0;
      const bool ul = i > 0, ur = i < wh - 1;
      if (j == 0) {
        n += left && diff(x, y, -1, 0) < 17;
        continue;
      }
      n += left && diff(x, y, -1, 0) < 17;
      n += up && diff(x, y, 0, -1) < 17;
      n += ul && diff(x, y, -1, -1) < 16;
      n += ur && diff(x, y, 1, -1) < 16;
    }
  return n;
}

TEST(GcTables, RegeneratedFromTheirRule) {
  const uint8_t *straight[] = {ZepGCLeftTbl, ZepGCAboveTbl};
  const uint8_t *diagonal[] = {ZepGCAbvLeftTbl, ZepGCAbvRightTbl};
  for (int d = 0; d < 256; ++d) {
    const double g = exp(-(double)d * d / 50.0);
    const int s = (int)floor(100.0 * g + 0.5), dg = (int)floor(100.0 / sqrt(2.0) * g + 0.5);
    for (const uint8_t *t : straight) EXPECT_EQ(t[d], s) << "d " << d;
    for (const uint8_t *t : diagonal) EXPECT_EQ(t[d], dg) << "d " << d;
  }
  const int listedStraight[] = {100, 98, 92, 84, 73, 61, 49, 38, 28, 20, 14, 9, 6, 3, 2, 1, 1, 0};
  const int listedDiagonal[] = {71, 69, 65, 59, 51, 43, 34, 27, 20, 14, 10, 6, 4, 2, 1, 1, 0};
  for (int d = 0; d < 18; ++d) EXPECT_EQ(ZepGCLeftTbl[d], listedStraight[d]);
  for (int d = 0; d < 17; ++d) EXPECT_EQ(ZepGCAbvRightTbl[d], listedDiagonal[d]);
}

// The person cut of a banded trimap recovers the subject, with the edge and
// confidence terms on and off, at full and at half resolution; fixed
// pixels keep their codes and the arc counters size the graph exactly.
TEST(GcPersonCut, TwoColourSceneFullAndHalfResolution) {
  struct Size {
    int32_t w, h;
  };
  for (const Size sz : {Size{64, 48}, Size{161, 121}}) {
    for (int sub = 0; sub < 2; ++sub)
    for (int half = 0; half < 2; ++half)
      for (int useEdge = 0; useEdge < 2; ++useEdge)
        for (int useConf = 0; useConf < 2; ++useConf) {
          SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << (sub ? " subject box" : " whole")
                                          << " half " << half << " edge " << useEdge << " conf "
                                          << useConf);
          auto s = gcscene::makeScene(sz.w, sz.h, 11 + sz.w);
          std::mt19937 rng(3);
          for (uint8_t &c : s->conf) c = (uint8_t)(rng() & 255);
          const std::vector<uint8_t> edges = truthEdges(*s);
          Plane8 edge(s->w, s->h, s->grayPitch, edges);
          s->p->fastedge_rotated = &edge.rec;
          const std::vector<uint8_t> tri0 = personTrimap(*s, 4);
          Plane8 tri(s->w, s->h, s->grayPitch, tri0);
          Models head(5, 5);
          ASSERT_EQ(zepInitGMM(s->p.get(), tri.px.data(), &head.fg, &head.bg, 0, 1), 0);
          head.fit();
          // The whole image, or the subject's box grown by 7 (so that the
          // grid starts at odd offsets from the image corner).
          MRECT rc{0, 0, s->w, s->h};
          if (sub) {
            rc = MRECT{s->w, s->h, 0, 0};
            for (int32_t y = 0; y < s->h; ++y)
              for (int32_t x = 0; x < s->w; ++x)
                if (s->truthAt(x, y)) {
                  rc.left = std::min(rc.left, x - 7);
                  rc.top = std::min(rc.top, y - 7);
                  rc.right = std::max(rc.right, x + 8);
                  rc.bottom = std::max(rc.bottom, y + 8);
                }
          }
          const int32_t rw = rc.right - rc.left, rh = rc.bottom - rc.top;
          if (!half) {
            Graph g(rw * rh);
            ASSERT_EQ(zepGraphCutCountArcs(s->p.get(), tri.px.data(), &g.g, &rc), 0);
            ASSERT_EQ(zepGraphCut(s->p.get(), &tri.rec, &g.g, &rc, &head.fg, &head.bg, nullptr,
                                  nullptr, useConf, useEdge),
                      0);
            EXPECT_LE(g.g.arcCount, g.g.arcCapacity);
          } else {
            Graph g((rw + 1) * (rh + 1) / 4);
            ASSERT_EQ(zepGraphCutHalfCountArcs(s->p.get(), &g.g, &rc, tri.px.data()), 0);
            ASSERT_EQ(zepGraphCutHalf(s->p.get(), &g.g, &rc, tri.px.data(), &head.fg, &head.bg,
                                      nullptr, nullptr),
                      0);
            EXPECT_EQ(g.g.arcCount, halfArcs(*s, tri0, rc)) << "every arc was added";
          }
          for (int32_t y = 0; y < s->h; ++y)
            for (int32_t x = 0; x < s->w; ++x) {
              const uint8_t before = tri0[(size_t)(y * s->grayPitch + x)];
              const uint8_t after = tri.px[(size_t)(y * s->grayPitch + x)];
              ASSERT_TRUE(after == 0 || after == 255) << x << "," << y;
              // Fixed codes stay; at half resolution a pixel may take its
              // sampled neighbour's code.
              if (!half && (before == 0 || before == 255)) {
                ASSERT_EQ(after, before);
              }
            }
          if (!half) {
            EXPECT_GT(gcscene::iou(*s, tri.px.data(), s->grayPitch), 0.98);
          } else {
            // Against the truth as the 2 x 2 grid can hold it: each pixel
            // takes the truth of the grid pixel it is written from.
            std::vector<uint8_t> grid((size_t)(s->grayPitch * s->h), 0);
            for (int32_t y = 0; y < s->h; ++y)
              for (int32_t x = 0; x < s->w; ++x) {
                const bool in = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
                const bool lastEven = x == rc.right - 1 && rw % 2 == 0;
                const int32_t gx = (!in || lastEven) ? x : rc.left + ((x - rc.left) & ~1);
                const int32_t gy = !in ? y : rc.top + ((y - rc.top) & ~1);
                grid[(size_t)(y * s->grayPitch + x)] = s->truthAt(gx, gy);
              }
            Scene &sc = *s;
            const std::vector<uint8_t> keep = sc.truth;
            sc.truth = grid;
            EXPECT_GT(gcscene::iou(sc, tri.px.data(), s->grayPitch), 0.98);
            sc.truth = keep;
            EXPECT_GT(gcscene::iou(sc, tri.px.data(), s->grayPitch), 0.9);
          }
        }
  }
}

// A flat subject with a 4 x 4 patch whose colour the background model
// prefers by 20 per pixel. The colour step around the patch leaves only the
// bias on its arcs, so the patch is cut out, unless the edge clamp (edge
// value 0), the confidence floor (rows up to the scaled face bottom) or a
// large face bias make the arcs strong enough to keep it.
TEST(GcPersonCut, SmoothnessTermsDecideAnAmbiguousPatch) {
  struct Case {
    const char *what;
    int32_t useEdge, edgeValue, useConf, faceBottom, faceWidth;
    bool patchKept;
  };
  const Case cases[] = {
      {"plain colour terms", 0, 0, 0, 20, 10, false},
      {"edge value 0 clamps the difference", 1, 0, 0, 20, 10, true},
      {"edge value 255 clamps nothing", 1, 255, 0, 20, 10, false},
      {"confidence floor above the face bottom", 0, 0, 1, 20, 10, true},
      {"no floor below the face bottom", 0, 0, 1, 5, 10, false},
      {"large face bias", 0, 0, 0, 20, 580, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto s = gcscene::makeScene(40, 30, 1, 0);
    const uint8_t S[3] = {100, 100, 100}, P[3] = {120, 120, 120};
    for (int32_t y = 0; y < s->h; ++y)
      for (int32_t x = 0; x < s->w; ++x) {
        const bool patch = x >= 18 && x < 22 && y >= 12 && y < 16;
        memcpy(&s->bgr[(size_t)(y * s->colorPitch + 3 * x)], patch ? P : S, 3);
      }
    std::fill(s->conf.begin(), s->conf.end(), 255);
    Plane8 edge(s->w, s->h, s->grayPitch,
                std::vector<uint8_t>((size_t)(s->grayPitch * s->h), (uint8_t)c.edgeValue));
    s->p->fastedge_rotated = &edge.rec;
    s->p->rcFace[0] = MRECT{0, 0, c.faceWidth, c.faceBottom};
    // One component each, variance 30 per channel, equal determinants.
    Models m(1, 1);
    for (GmmRgbModel *g : {&m.fg, &m.bg}) {
      const uint8_t *mu = g == &m.fg ? S : P;
      g->logWeight[0] = 0;
      g->logDet[0] = 0;
      for (int k = 0; k < 3; ++k) g->mean[k] = mu[k];
      for (int e = 0; e < 9; ++e) g->invCov[e] = e % 4 == 0 ? 137 : 0;
    }
    ASSERT_EQ(GmmRgb_GetEu(&m.fg, P) - GmmRgb_GetEu(&m.bg, P), 20);
    Plane8 tri(s->w, s->h, s->grayPitch, std::vector<uint8_t>((size_t)(s->grayPitch * s->h), 175));
    Graph g(s->w * s->h);
    const MRECT rc{0, 0, s->w, s->h};
    ASSERT_EQ(zepGraphCutCountArcs(s->p.get(), tri.px.data(), &g.g, &rc), 0);
    ASSERT_EQ(zepGraphCut(s->p.get(), &tri.rec, &g.g, &rc, &m.fg, &m.bg, nullptr, nullptr, c.useConf,
                          c.useEdge),
              0);
    EXPECT_EQ(tri.px[(size_t)(13 * s->grayPitch + 19)], c.patchKept ? 255 : 0);
    EXPECT_EQ(tri.px[(size_t)(3 * s->grayPitch + 3)], 255);
  }
}

// Random person codes over random colours: the graph never receives an arc
// beyond its count, and the half-resolution count is exact.
TEST(GcPersonCut, CountersMatchTheBuilders) {
  std::mt19937 rng(17);
  const uint8_t codes[] = {0, 35, 70, 105, 128, 140, 175, 210, 255};
  for (int trial = 0; trial < 40; ++trial) {
    auto s = gcscene::makeScene(23 + trial % 7, 17 + trial % 5, 100 + (uint32_t)trial, 40);
    std::vector<uint8_t> t((size_t)(s->grayPitch * s->h));
    for (uint8_t &v : t) v = codes[rng() % 9];
    Plane8 tri(s->w, s->h, s->grayPitch, t);
    Models head(2, 2), body(2, 2);
    // Models from random samples (any models will do here).
    for (GmmRgbModel *m : {&head.fg, &head.bg, &body.fg, &body.bg}) {
      ASSERT_EQ(GmmRgb_SetDataSize(m, 40), 0);
      for (int k = 0; k < 40; ++k) {
        const uint8_t c[3] = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng()};
        GmmRgb_AddData(m, c);
      }
      ASSERT_EQ(GmmRgb_KMeans2(m), 0);
    }
    const MRECT rc{(int32_t)(rng() % 3), (int32_t)(rng() % 3), s->w - (int32_t)(rng() % 3),
                   s->h - (int32_t)(rng() % 3)};
    const int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    {
      Graph g(w * h);
      ASSERT_EQ(zepGraphCutCountArcs(s->p.get(), tri.px.data(), &g.g, &rc), 0);
      ASSERT_EQ(zepGraphCut(s->p.get(), &tri.rec, &g.g, &rc, &head.fg, &head.bg, &body.fg, &body.bg,
                            trial % 2, 0),
                0);
      EXPECT_LT(g.g.arcCount, g.g.arcCapacity);
    }
    Plane8 tri2(s->w, s->h, s->grayPitch, t);
    Graph g((w + 1) * (h + 1) / 4);
    ASSERT_EQ(zepGraphCutHalfCountArcs(s->p.get(), &g.g, &rc, tri2.px.data()), 0);
    ASSERT_EQ(zepGraphCutHalf(s->p.get(), &g.g, &rc, tri2.px.data(), &head.fg, &head.bg, &body.fg,
                              &body.bg),
              0);
    // Every non-zero arc of the half-resolution grid is in the graph (none
    // dropped for want of room near the end).
    EXPECT_EQ(g.g.arcCount, halfArcs(*s, t, rc)) << "trial " << trial;
    // Outside the rectangle nothing changes.
    for (int32_t y = 0; y < s->h; ++y)
      for (int32_t x = 0; x < s->w; ++x)
        if (x < rc.left || x >= rc.right || y < rc.top || y >= rc.bottom) {
          ASSERT_EQ(tri.px[(size_t)(y * s->grayPitch + x)], t[(size_t)(y * s->grayPitch + x)]);
          ASSERT_EQ(tri2.px[(size_t)(y * s->grayPitch + x)], t[(size_t)(y * s->grayPitch + x)]);
        }
  }
}

TEST(GcPersonCut, ArgumentsAndTrimapsWithoutFreePixels) {
  auto s = gcscene::makeScene(20, 16, 1);
  std::vector<uint8_t> t((size_t)(s->grayPitch * s->h), 0);
  for (int32_t y = 4; y < 12; ++y)
    for (int32_t x = 5; x < 15; ++x) t[(size_t)(y * s->grayPitch + x)] = 255;
  Plane8 tri(s->w, s->h, s->grayPitch, t);
  Models m(2, 2);
  const MRECT rc{0, 0, 20, 16};
  {
    Graph g(20 * 16);
    ASSERT_EQ(zepGraphCutCountArcs(s->p.get(), tri.px.data(), &g.g, &rc), 0);
    EXPECT_EQ(g.g.arcCapacity, 1);
    EXPECT_EQ(zepGraphCut(s->p.get(), &tri.rec, &g.g, &rc, &m.fg, &m.bg, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(tri.px, t);
  }
  Graph g(20 * 16);
  const MRECT outside{0, 0, 21, 16}, narrow{3, 0, 4, 16};
  EXPECT_EQ(zepGraphCutCountArcs(s->p.get(), tri.px.data(), &g.g, &outside), 2);
  EXPECT_EQ(zepGraphCutCountArcs(s->p.get(), tri.px.data(), &g.g, &narrow), 2);
  EXPECT_EQ(zepGraphCutCountArcs(nullptr, tri.px.data(), &g.g, &rc), 2);
  ASSERT_EQ(zepGraphCutCountArcs(s->p.get(), tri.px.data(), &g.g, &rc), 0);
  // No model pair at all.
  EXPECT_EQ(zepGraphCut(s->p.get(), &tri.rec, &g.g, &rc, nullptr, nullptr, nullptr, nullptr, 0, 0), 2);
  EXPECT_EQ(zepGraphCutGlobalCore(s->p.get(), &tri.rec, &g.g, &rc, &m.fg, nullptr), 2);
  EXPECT_EQ(tri.px, t);
}

// The one-pair cut over a 128 band, with and without the big-subject bias.
TEST(GcGlobalCore, UnknownBandScene) {
  for (int big = 0; big < 2; ++big) {
    auto s = gcscene::makeScene(96, 72, 5);
    s->p->bBigSubject = big;
    Plane8 tri(s->w, s->h, s->grayPitch, unknownTrimap(*s, 5));
    Models m(5, 5);
    ASSERT_EQ(zepInitGMMTrimap(s->p.get(), tri.px.data(), &m.fg, &m.bg), 0);
    m.fit();
    Graph g(s->w * s->h);
    ASSERT_EQ(gi_init_graphNodeAndArc(&g.g, 8 * s->w * s->h + 1), 0);
    const MRECT rc{0, 0, s->w, s->h};
    ASSERT_EQ(zepGraphCutGlobalCore(s->p.get(), &tri.rec, &g.g, &rc, &m.fg, &m.bg), 0);
    EXPECT_GT(gcscene::iou(*s, tri.px.data(), s->grayPitch), 0.98) << "big " << big;
  }
}

// Colour sample collection: which codes count for which side, the
// capacities, and too few samples.
TEST(GcSamples, CodesCapacitiesAndTooFewSamples) {
  auto s = gcscene::makeScene(40, 30, 2);
  struct Fill {
    uint8_t code;
    int32_t count;
  };
  auto plane = [&](std::initializer_list<Fill> fills, uint8_t rest) {
    std::vector<uint8_t> t((size_t)(s->grayPitch * s->h), rest);
    size_t i = 0;
    for (const Fill &f : fills)
      for (int32_t k = 0; k < f.count; ++k, ++i) {
        const size_t y = i / (size_t)s->w, x = i % (size_t)s->w;
        t[y * (size_t)s->grayPitch + x] = f.code;
      }
    return t;
  };
  struct Case {
    const char *what;
    int collector;  // 0 Trimap, 1 Trimap3, 2 Trimap2, 3 Global, 4 GMM full head, 5 GMM sub head
    std::vector<uint8_t> codes;
    int32_t K;
    int32_t res, fgCap, bgCap;
  };
  const int32_t N = 40 * 30;
  const Case cases[] = {
      {"128 counts for both sides", 0, plane({{255, 100}, {128, 30}}, 0), 5, 0, 130, N - 100},
      {"same through the image stride", 1, plane({{255, 100}, {128, 30}}, 0), 5, 0, 130, N - 100},
      {"no background code", 0, plane({{255, 100}}, 70), 5, 52, 100, -1},
      {"no background code (image)", 1, plane({{255, 100}}, 70), 5, 52, 100, -1},
      {"too few foreground", 0, plane({{255, 14}}, 0), 5, 52, -1, -1},
      {"work mask, 128 is background", 2, plane({{255, 100}, {128, 30}}, 0), 5, 0, 100, N - 100},
      {"work mask, all but 255 background", 3, plane({{255, 100}, {128, 30}}, 70), 5, 0, 100, N - 100},
      {"zeros stay out", 4, plane({{210, 100}, {140, 20}, {0, 200}}, 70), 5, 0, 100, 20},
      {"zeros join", 4, plane({{210, 100}, {140, 20}, {0, 100}}, 70), 5, 0, 100, 120},
      {"175 counts for both", 4, plane({{235, 50}, {175, 10}, {140, 40}}, 70), 5, 0, 60, 50},
      {"subsampled: 3/10", 5, plane({{210, 50}, {140, 50}}, 70), 5, 0, 15, 15},
      {"subsampled: too few", 5, plane({{210, 49}, {140, 50}}, 70), 5, 52, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::copy(c.codes.begin(), c.codes.end(), s->mask.begin());
    Plane8 img(s->w, s->h, s->grayPitch, c.codes);
    Models m(c.K, c.K);
    int32_t r = -1;
    switch (c.collector) {
      case 0: r = zepInitGMMTrimap(s->p.get(), c.codes.data(), &m.fg, &m.bg); break;
      case 1: r = zepInitGMMTrimap3(s->p.get(), &img.rec, &m.fg, &m.bg); break;
      case 2: r = zepInitGMMTrimap2(s->p.get(), &m.fg, &m.bg); break;
      case 3: r = zepInitGMMGlobal(s->p.get(), &m.fg, &m.bg); break;
      case 4: r = zepInitGMM(s->p.get(), c.codes.data(), &m.fg, &m.bg, 0, 1); break;
      case 5: r = zepInitGMM(s->p.get(), c.codes.data(), &m.fg, &m.bg, 1, 1); break;
    }
    EXPECT_EQ(r, c.res);
    if (c.fgCap >= 0) {
      EXPECT_EQ(m.fg.capacity, c.fgCap);
      if (r == 0 && c.collector != 5) {
        EXPECT_EQ(m.fg.n, c.fgCap);
      }
      if (c.collector == 5) {
        EXPECT_LE(m.fg.n, m.fg.capacity);
      }
    } else if (c.res == 52 && c.fgCap < 0) {
      EXPECT_EQ(m.fg.samples, nullptr);
    }
    if (c.bgCap >= 0) {
      EXPECT_EQ(m.bg.capacity, c.bgCap);
      if (r == 0 && c.collector != 5) {
        EXPECT_EQ(m.bg.n, c.bgCap);
      }
    } else {
      EXPECT_EQ(m.bg.samples, nullptr) << "background model untouched";
    }
  }
  // Depth samples: -128 gives none, -129 foreground, 0 background.
  IntMap map(s->w, s->h);
  for (int32_t y = 0; y < s->h; ++y)
    for (int32_t x = 0; x < s->w; ++x) map.at(x, y) = (x < 10) ? -129 : (x < 20 ? -128 : (x < 30 ? -1 : 0));
  Models m(5, 5);
  ASSERT_EQ(zepInitGMMFromDepth(&map.rec, &s->colorImg, &m.fg, &m.bg, 128), 0);
  EXPECT_EQ(m.fg.n, 10 * 30);
  EXPECT_EQ(m.bg.n, 10 * 30);
}

// The depth cut follows the focus difference where it is decided and the
// colours in the undecided band; a map without subject evidence gives 52
// and leaves the mask alone.
TEST(GcDrivers, DepthCut) {
  for (int32_t band : {0, 3}) {
    auto s = gcscene::makeScene(80, 60, 9);
    const std::vector<int32_t> d = boundaryDistance(*s, band);
    IntMap map(s->w, s->h);
    for (int32_t y = 0; y < s->h; ++y)
      for (int32_t x = 0; x < s->w; ++x)
        map.at(x, y) = d[(size_t)(y * s->w + x)] <= band ? 0 : (s->truthAt(x, y) ? -200 : 200);
    Plane8 out(s->w, s->h, s->grayPitch, std::vector<uint8_t>((size_t)(s->grayPitch * s->h), 7));
    ASSERT_EQ(zepDepthcut(nullptr, &map.rec, &s->colorImg, &out.rec), 0);
    EXPECT_GT(gcscene::iou(*s, out.px.data(), s->grayPitch), band ? 0.98 : 0.999) << "band " << band;
    for (uint8_t v : std::vector<uint8_t>(out.px.begin(), out.px.begin() + s->w)) EXPECT_TRUE(v == 0 || v == 255);
  }
  auto s = gcscene::makeScene(40, 30, 9);
  IntMap map(s->w, s->h);
  for (int32_t &v : map.v) v = -128;
  Plane8 out(s->w, s->h, s->grayPitch, std::vector<uint8_t>((size_t)(s->grayPitch * s->h), 7));
  const auto before = out.px;
  EXPECT_EQ(zepDepthcut(nullptr, &map.rec, &s->colorImg, &out.rec), 52);
  EXPECT_EQ(out.px, before);
  EXPECT_EQ(zepDepthcut(nullptr, nullptr, &s->colorImg, &out.rec), 2);
}

// The trimap drivers: the subject is recovered and only its largest region
// stays; a trimap whose only foreground code is 128 still has foreground
// samples.
TEST(GcDrivers, TrimapDrivers) {
  auto s = gcscene::makeScene(96, 72, 4);
  std::vector<uint8_t> t = unknownTrimap(*s, 4);
  // A fixed speck of subject far from the subject: cut as subject, then
  // dropped as a smaller region.
  for (int32_t y = 2; y < 6; ++y)
    for (int32_t x = 2; x < 6; ++x) t[(size_t)(y * s->grayPitch + x)] = 255;
  {
    Plane8 tri(s->w, s->h, s->grayPitch, t);
    ASSERT_EQ(zepGraphcutGlobal(nullptr, s->p.get(), &tri.rec), 0);
    EXPECT_GT(gcscene::iou(*s, tri.px.data(), s->grayPitch), 0.98);
    EXPECT_EQ(tri.px[(size_t)(3 * s->grayPitch + 3)], 0);
    std::vector<uint8_t> copy = tri.px;
    EXPECT_EQ(zepCountRegions(nullptr, copy.data(), s->w, s->h, s->grayPitch), 1);
  }
  {
    Plane8 tri(s->w, s->h, s->grayPitch, t);
    std::copy(t.begin(), t.end(), s->mask.begin());
    ASSERT_EQ(zepGraphcutGlobalWithTwoMask(nullptr, s->p.get(), &tri.rec), 0);
    EXPECT_GT(gcscene::iou(*s, s->mask.data(), s->grayPitch), 0.98);
    EXPECT_EQ(tri.px, t) << "the sampled trimap is only read";
  }
  {
    // Samples from 255 (subject) and 0 or 128 (background) of the work mask.
    std::copy(t.begin(), t.end(), s->mask.begin());
    ASSERT_EQ(zepGraphcutGlobal2(nullptr, s->p.get()), 0);
    EXPECT_GT(gcscene::iou(*s, s->mask.data(), s->grayPitch), 0.95);
  }
  {
    // Only 128 and 0: 128 samples both models.
    std::vector<uint8_t> u = t;
    for (uint8_t &v : u) v = v == 255 ? 128 : v;
    Plane8 tri(s->w, s->h, s->grayPitch, u);
    EXPECT_EQ(zepGraphcutGlobal(nullptr, s->p.get(), &tri.rec), 0);
  }
}

// Two whole-image cuts at once on two trimaps of one engine record give
// what each gives alone.
TEST(GcDrivers, TwoCutsInTwoThreads) {
  auto s = gcscene::makeScene(96, 72, 12);
  const std::vector<uint8_t> ta = unknownTrimap(*s, 3), tb = unknownTrimap(*s, 6);
  Plane8 a0(s->w, s->h, s->grayPitch, ta), b0(s->w, s->h, s->grayPitch, tb);
  ASSERT_EQ(zepGraphcutGlobal(nullptr, s->p.get(), &a0.rec), 0);
  ASSERT_EQ(zepGraphcutGlobal(nullptr, s->p.get(), &b0.rec), 0);
  for (int round = 0; round < 3; ++round) {
    Plane8 a(s->w, s->h, s->grayPitch, ta), b(s->w, s->h, s->grayPitch, tb);
    struct Job {
      const ZepParam *p;
      ImageRec *tri;
      int32_t res;
    } ja{s->p.get(), &a.rec, -1}, jb{s->p.get(), &b.rec, -1};
    auto body = [](void *arg) -> void * {
      Job *j = static_cast<Job *>(arg);
      j->res = zepGraphcutGlobal(nullptr, j->p, j->tri);
      return nullptr;
    };
    ThreadHandle ha = sorvanti_MThreadCreate(body, &ja), hb = sorvanti_MThreadCreate(body, &jb);
    ASSERT_NE(ha, (ThreadHandle)0);
    ASSERT_NE(hb, (ThreadHandle)0);
    MThreadJoinExit(&ha);
    MThreadJoinExit(&hb);
    EXPECT_EQ(ja.res, 0);
    EXPECT_EQ(jb.res, 0);
    EXPECT_EQ(a.px, a0.px);
    EXPECT_EQ(b.px, b0.px);
  }
}

// Every allocation failure of a driver gives 4 and frees what the call
// took; a failure before the cut leaves the cut image untouched.
TEST(GcDrivers, FailingAllocationsReturn4WithoutLeaks) {
  auto s = gcscene::makeScene(40, 30, 6);
  const std::vector<uint8_t> t = unknownTrimap(*s, 3);
  IntMap map(s->w, s->h);
  const std::vector<int32_t> d = boundaryDistance(*s, 2);
  for (int32_t y = 0; y < s->h; ++y)
    for (int32_t x = 0; x < s->w; ++x)
      map.at(x, y) = d[(size_t)(y * s->w + x)] <= 2 ? 0 : (s->truthAt(x, y) ? -200 : 200);
  for (int driver = 0; driver < 4; ++driver) {
    SCOPED_TRACE(testing::Message() << "driver " << driver);
    const int n = ForEachFailingAllocation([&] {
      Plane8 tri(s->w, s->h, s->grayPitch, t);
      std::copy(t.begin(), t.end(), s->mask.begin());
      Plane8 out(s->w, s->h, s->grayPitch, std::vector<uint8_t>((size_t)(s->grayPitch * s->h), 7));
      const std::vector<uint8_t> outBefore = out.px;
      int32_t r = -1;
      const std::vector<uint8_t> *watched = &s->mask;
      std::vector<uint8_t> before;
      switch (driver) {
        case 0:
          before = out.px;
          r = zepDepthcut(nullptr, &map.rec, &s->colorImg, &out.rec);
          watched = &out.px;
          break;
        case 1:
          before = tri.px;
          r = zepGraphcutGlobal(nullptr, s->p.get(), &tri.rec);
          watched = &tri.px;
          break;
        case 2:
          before = s->mask;
          r = zepGraphcutGlobalWithTwoMask(nullptr, s->p.get(), &tri.rec);
          break;
        case 3:
          before = s->mask;
          r = zepGraphcutGlobal2(nullptr, s->p.get());
          break;
      }
      if (r == 0) return true;
      EXPECT_EQ(r, 4);
      // Only the region step after the cut may leave the cut image changed,
      // and then it holds a finished cut.
      if (*watched != before) {
        for (uint8_t v : *watched) EXPECT_TRUE(v == 0 || v == 255);
      }
      return false;
    });
    EXPECT_GE(n, 9);  // models, samples, fits, graph arrays at least
  }
}

}  // namespace
