// Head and body priors: half-ellipse polygons (degenerate widths
// included), polygons from the landmarks over a table of face geometries,
// ring painting and its codes, the priors against the truth of generated
// person scenes, the object prior, the head outline trace, and allocation
// failures.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "person_scene.h"
#include "segment/featadapt.h"
#include "segment/headbody.h"
#include "segment/trimap.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zep_alloc_faults.h"

namespace {

// Checks the head and body polygons, the prior image painted from them, the object prior and the
// head outline trace. A generated scene supplies landmarks, zepFeatureComplete derives the
// remaining points and the face size, zepHeadBodyDefine turns these into four head and four body
// polygons, and zepHeadBodyFill paints them as codes from 255 down to 0. The polygons share one
// allocated block that is released through head[0].points, so it must live until the painting is
// done. Where a test changes landmarks or camera settings, it does so before the step that reads
// them.
struct PolyCase {
  const char *what;
  int32_t rect[4];
  int32_t closing;
  int32_t count;  // -1: any count of a proper arc
};

TEST(HeadEllipsePoly, ArcOnTheEllipseAndDegenerateWidths) {
  const PolyCase cases[] = {
      {"wide", {0, 0, 100, 40}, 80, 18},
      {"camera-size body", {-900, 100, 1900, 900}, 1200, -1},
      {"huge width (products beyond 32 bits)", {0, 0, 100000, 60000}, 70000, -1},
      {"width 1", {10, 10, 11, 30}, 40, 5},
      {"width 2", {10, 10, 12, 30}, 40, 5},
      {"width 0", {10, 10, 10, 30}, 40, 3},
      {"width -2 (right eye corner left of the left one)", {12, 10, 10, 30}, 40, 3},
      {"width -40", {50, 10, 10, 30}, 40, 3},
      {"flat rectangle", {0, 20, 60, 20}, 50, -1},
  };
  for (const PolyCase &c : cases) {
    ZepPoint v[ZEP_BODY_SLOT_VERTICES + 4];
    // The marker value shows whether the first vertex past the slot was written; the four extra
    // vertices keep such a write inside the array.
    for (ZepPoint &p : v) p = ZepPoint{-7777, -7777};
    int32_t n = -1;
    zepHeadEllipsePoly(c.rect, c.closing, v, &n);
    const int32_t left = c.rect[0], top = c.rect[1], right = c.rect[2], bottom = c.rect[3];
    // For the "wide" case W = 100, a = 50, b = 20 and cy = 20, so the polygon starts at (0, 20)
    // and ends with (100, 80) and (0, 80). Widths 0 and -2 both give a = 0.
    const int32_t W = right - left, a = (W + 1) / 2, b = (bottom + 1 - top) / 2;
    const int32_t cy = top + b;
    ASSERT_GE(n, 3) << c.what;
    // With a positive width the arc and its two closing corners take at most 20 vertices.
    ASSERT_LE(n, W > 0 ? 20 : ZEP_BODY_SLOT_VERTICES) << c.what;
    if (c.count >= 0) { EXPECT_EQ(c.count, n) << c.what; }
    EXPECT_EQ(-7777, v[ZEP_BODY_SLOT_VERTICES].x) << c.what << ": slot overrun";
    EXPECT_EQ(left, v[0].x) << c.what;
    EXPECT_EQ(cy, v[0].y) << c.what;
    // The last two vertices are the closing corners, right then left. With three vertices nothing
    // lies between them and the start point, so the polygon is a triangle and the arc loop below
    // does not run, which also keeps a = 0 out of its division.
    EXPECT_EQ(right, v[n - 2].x) << c.what;
    EXPECT_EQ(c.closing, v[n - 2].y) << c.what;
    EXPECT_EQ(left, v[n - 1].x) << c.what;
    EXPECT_EQ(c.closing, v[n - 1].y) << c.what;
    // Arc vertices lie on the upper half of the ellipse, left to right.
    for (int32_t i = 1; i < n - 2; ++i) {
      const double t = v[i].x - (left + a), d = cy - v[i].y;
      EXPECT_GE(d, 0) << c.what;
      // Order is checked from the second arc vertex on; the first one is not compared with the
      // start point.
      if (i > 1) { EXPECT_GT(v[i].x, v[i - 1].x) << c.what; }
      // The product is formed in double because a = 50000 of the "huge width" case squares to
      // 2.5e9, beyond 32 bits. The max keeps the root real if a vertex lies slightly outside the
      // half axis.
      const double expect = b * sqrt(std::max(0.0, 1.0 - t * t / ((double)a * a)));
      // One pixel of slack covers rounding to whole coordinates; the second term grows with the
      // height of the ellipse.
      EXPECT_NEAR(expect, d, 1.0 + 1e-6 * b) << c.what << " vertex " << i;
    }
  }
}

// Landmarks of a scene completed into the 26 head points without a face
// mask (the derived points rest on the detector's points).
void HeadPoints(personscene::Scene &s, int32_t *fw, int32_t *fh) {
  s.p->pu8RotBuf = nullptr;
  ASSERT_EQ(0, zepFeatureComplete(nullptr, s.p.get(), &s.face, nullptr, fw, fh, s.points,
                                  nullptr));
  // Put back for later calls on the same parameters: zepObjectFill, for one, returns 2 without
  // this buffer.
  s.p->pu8RotBuf = s.scratch.data();
}

// Prior image of the scene's work size with guard rows after it.
struct Prior {
  std::vector<uint8_t> px;
  std::vector<uint8_t *> rows;
  ImageRec rec{};
  int32_t pitch = 0, h = 0;
  Prior(int32_t w, int32_t hh, int32_t p) : pitch(p), h(hh) {
    // Four rows more than the image has, filled with 0xEE, which is not a prior code. The image
    // rows are then cleared to 0, the background code.
    px.assign((size_t)p * (hh + 4), 0xEE);
    std::fill(px.begin(), px.begin() + (size_t)p * hh, 0);
    for (int32_t y = 0; y < hh; ++y) rows.push_back(&px[(size_t)y * p]);
    rec.width = w;
    rec.height = hh;
    rec.widthStep = p;
    rec.imageSize = p * hh;
    rec.nChannels = 1;
    rec.depth = 8;
    rec.imageData = px.data();
    // The record and the row table point into this object's own vectors, so a Prior must not be
    // copied while rec is in use.
    rec.rowPtrs = rows.data();
  }
  uint8_t at(int32_t x, int32_t y) const { return px[(size_t)y * pitch + x]; }
  // Finds writes below the last row. Writes to the right of the width stay within the pitch and
  // are looked for separately by the table test.
  bool guardIntact() const {
    return std::all_of(px.begin() + (size_t)pitch * h, px.end(), [](uint8_t v) { return v == 0xEE; });
  }
};

struct Geo {
  const char *what;
  personscene::Geometry g;
  // The values are selectors, not distances: -1 puts P7 on the column of P0, -2 puts it two
  // columns to its left, and 0 leaves it alone.
  int32_t p7shift;  // moves the right eye corner (P7) left: degenerate widths
};

TEST(HeadBodyPriors, TableOfFaceGeometries) {
  std::vector<Geo> geos;
  personscene::Geometry g;
  geos.push_back({"portrait, face in the upper middle", g, 0});
  g = personscene::Geometry(); g.hy = 262; geos.push_back({"chin within 5 rows of the bottom", g, 0});
  g = personscene::Geometry(); g.hy = 30; g.rb = 34; geos.push_back({"face at the top", g, 0});
  g = personscene::Geometry(); g.hx = 12; geos.push_back({"face across the left border", g, 0});
  g = personscene::Geometry(); g.hx = 230; geos.push_back({"face across the right border", g, 0});
  g = personscene::Geometry(); geos.push_back({"zero face width", g, 0});
  geos.back().p7shift = -1;  // P7.x = P0.x
  g = personscene::Geometry(); geos.push_back({"negative face width", g, 0});
  geos.back().p7shift = -2;  // P7.x = P0.x - 2
  g = personscene::Geometry(); g.w = 24; g.h = 20; g.hx = 12; g.hy = 7; g.ra = 5; g.rb = 6;
  geos.push_back({"work image narrower than a polygon slot", g, 0});
  g = personscene::Geometry(); g.w = 320; g.h = 240; g.hx = 160; g.hy = 70; g.ra = 60; g.rb = 70;
  geos.push_back({"landscape, large face", g, 0});
  // Seven steps of 35 from 0 to 210, and 255 for sure person. Any other value in the prior is a
  // failure.
  const std::set<int> codes = {0, 35, 70, 105, 140, 175, 210, 255};
  for (const Geo &c : geos) {
    auto s = personscene::make(c.g);
    // The corner has to move before HeadPoints, which computes the face size and the derived
    // points from it.
    if (c.p7shift == -1) s->points[7].x = s->points[0].x;
    if (c.p7shift == -2) s->points[7].x = s->points[0].x - 2;
    int32_t fw = 0, fh = 0;
    HeadPoints(*s, &fw, &fh);
    for (int32_t factor : {14, 10}) {
      ZepPolygon head[4], body[4];
      ASSERT_EQ(0, zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points, head, body, factor))
          << c.what;
      const int32_t w = c.g.w, h = c.g.h;
      for (int k = 0; k < 4; ++k) {
        for (const ZepPolygon *p : {&head[k], &body[k]}) {
          EXPECT_GE(p->count, 3) << c.what;
          EXPECT_LE(p->count, ZEP_BODY_SLOT_VERTICES) << c.what;
          EXPECT_GE(p->left, 0) << c.what;
          EXPECT_GE(p->top, 0) << c.what;
          EXPECT_LE(p->right, w) << c.what;
          EXPECT_LE(p->bottom, h) << c.what;
        }
      }
      // The inner head polygons keep clear of the image edge. Head 1 stays one pixel away on all
      // four sides, so at work width 24 its right edge is at most 23, while the general check
      // above also allows 24.
      EXPECT_GE(head[0].left, 1) << c.what;
      EXPECT_GE(head[1].top, 1) << c.what;
      EXPECT_LE(head[1].right, w - 1) << c.what;
      EXPECT_LE(head[1].bottom, h - 1) << c.what;
      // All vertex arrays lie in the one block at head 0's address.
      const uint8_t *block = reinterpret_cast<const uint8_t *>(head[0].points);
      for (int k = 0; k < 4; ++k)
        for (const ZepPolygon *p : {&head[k], &body[k]}) {
          // The end of each vertex array is checked as well as its start, so no polygon may run
          // past the block.
          const uint8_t *a = reinterpret_cast<const uint8_t *>(p->points);
          EXPECT_GE(a, block);
          EXPECT_LE(a + p->count * sizeof(ZepPoint), block + ZEP_HEADBODY_BLOCK_BYTES) << c.what;
        }
      Prior prior(w, h, s->grayPitch);
      ASSERT_EQ(0, zepHeadBodyFill(nullptr, &prior.rec, s->p.get(), head, body)) << c.what;
      // Only after the fill, which still reads the vertices. This one call releases all eight
      // arrays.
      MMemFree(nullptr, head[0].points);
      EXPECT_TRUE(prior.guardIntact()) << c.what;
      int32_t painted = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          EXPECT_TRUE(codes.count(prior.at(x, y))) << c.what << " code " << (int)prior.at(x, y);
          painted += prior.at(x, y) != 0;
        }
      // A face width of zero or less may leave the prior empty, so paint is demanded only for a
      // positive one.
      if (fw > 0) { EXPECT_GT(painted, 0) << c.what; }
      // Painting keeps to the pitch: bytes between width and pitch stay 0.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = w; x < s->grayPitch; ++x) EXPECT_EQ(0, prior.at(x, y)) << c.what;
    }
  }
}

TEST(HeadBodyPriors, ClosingRowsOfAChinNearTheBottom) {
  personscene::Geometry g;
  g.hy = 262;  // chin at row 302 of 320
  auto s = personscene::make(g);
  int32_t fw, fh;
  HeadPoints(*s, &fw, &fh);
  ZepPolygon head[4], body[4];
  ASSERT_EQ(0, zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points, head, body, 14));
  // The last vertex is the lower left corner, so its row is the closing row of the polygon.
  auto closing = [](const ZepPolygon &p) { return p.points[p.count - 1].y; };
  // With 320 rows the bodies close at 315, 315, 317 and 320: the outer ones reach further down,
  // and only the last one gets to the image edge.
  EXPECT_EQ(g.h - 5, closing(body[0]));
  EXPECT_EQ(g.h - 5, closing(body[1]));
  EXPECT_EQ(g.h - 3, closing(body[2]));
  EXPECT_EQ(g.h, closing(body[3]));
  // The boxes must agree with the closing rows, not only the vertices.
  EXPECT_EQ(g.h - 5, body[1].bottom);
  EXPECT_EQ(g.h - 3, body[2].bottom);
  EXPECT_EQ(g.h, body[3].bottom);
  MMemFree(nullptr, head[0].points);
}

TEST(HeadBodyPriors, FaceAtTheTopStartsTheHeadBoxesAtRowsOneAndZero) {
  personscene::Geometry g;
  g.hy = 30;
  g.rb = 34;
  auto s = personscene::make(g);
  int32_t fw, fh;
  HeadPoints(*s, &fw, &fh);
  // Precondition of this test: only a head top above row 0 forces the boxes to be cut.
  ASSERT_LT(s->points[23].y, 0) << "the head top lies above the image";
  ZepPolygon head[4], body[4];
  ASSERT_EQ(0, zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points, head, body, 14));
  // Head 1 is held one row off the edge, while heads 2 and 3 may start on row 0.
  EXPECT_EQ(1, head[1].top);
  EXPECT_EQ(0, head[2].top);
  EXPECT_EQ(0, head[3].top);
  MMemFree(nullptr, head[0].points);
}

TEST(HeadBodyPriors, FrontCameraUprightPaintsBodyOneSureAndLiftsTheEyes) {
  for (int32_t front : {0, 1}) {
    auto s = personscene::make(personscene::Geometry());
    // Set before the polygons are defined, because the flag already moves the head's vertices and
    // not just the painted codes.
    s->p->lFrontCamera = front;
    int32_t fw, fh;
    HeadPoints(*s, &fw, &fh);
    ZepPolygon head[4], body[4];
    ASSERT_EQ(0, zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points, head, body, 14));
    // The front camera lifts the first vertex by 32 rows; with front 0 the term vanishes and it
    // sits at the landmark's own row.
    EXPECT_EQ(s->points[0].y - 32 * front, head[0].points[0].y);
    Prior prior(s->g.w, s->g.h, s->grayPitch);
    ASSERT_EQ(0, zepHeadBodyFill(nullptr, &prior.rec, s->p.get(), head, body));
    // A pixel of body 1 outside body 0's columns and below the head.
    const int32_t F = fw * 14;
    // The offset is 8 percent of F, and F has to use the same factor 14 as the define call. A face
    // width of 30, for example, gives F = 420 and an offset of 33 columns.
    const int32_t x = s->points[25].x + 8 * F / 100, y = body[1].bottom - 3;
    // If body 0 reached this column, the pixel would show its code instead and say nothing about
    // body 1.
    ASSERT_GT(x, body[0].right);
    // The same spot is sure person with the front camera and only code 105 without it.
    EXPECT_EQ(front ? 255 : 105, prior.at(x, y)) << "front " << front;
    MMemFree(nullptr, head[0].points);
  }
}

TEST(HeadBodyPriors, RingsNestFromSureToProbableBackground) {
  auto s = personscene::make(personscene::Geometry());
  int32_t fw, fh;
  HeadPoints(*s, &fw, &fh);
  ZepPolygon head[4], body[4];
  ASSERT_EQ(0, zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points, head, body, 14));
  Prior prior(s->g.w, s->g.h, s->grayPitch);
  ASSERT_EQ(0, zepHeadBodyFill(nullptr, &prior.rec, s->p.get(), head, body));
  // The prior already holds the painted codes, so the polygons are not needed for the checks
  // below.
  MMemFree(nullptr, head[0].points);
  const ZepPoint *P = s->points;
  // Between the eyes: sure; the temple: head ring 2; walking up from the
  // head top the codes fall 210 -> 175 -> 140 -> 0.
  EXPECT_EQ(255, prior.at(P[24].x, P[24].y + 2));
  EXPECT_EQ(210, prior.at(P[19].x + 2, P[19].y));
  // Collects each run of equal codes once, so 210, 210, 175 becomes {210, 175}. The test thus
  // fixes the order of the rings, not their thickness.
  std::vector<int> seen;
  for (int32_t y = P[23].y + 1; y >= 0; --y) {
    const int v = prior.at(P[23].x, y);
    if (seen.empty() || seen.back() != v) seen.push_back(v);
  }
  EXPECT_EQ((std::vector<int>{210, 175, 140, 0}), seen);
  // Far left at the bottom: body rings 3 and 4, then background.
  int last = -1;
  for (int32_t x = P[25].x; x >= 0; --x) {
    const int v = prior.at(x, s->g.h - 8);
    if (v != last) {
      // The first code is accepted as it is; after that each change must be a drop. A step from
      // 105 to 140 on the way out would fail, while a skipped ring would not.
      EXPECT_TRUE(last == -1 || v < last) << "codes fall outward: " << last << " -> " << v;
      last = v;
    }
  }
}

TEST(HeadBodyPriors, SurePersonAndBackgroundCodesAgainstTheTruth) {
  // Shares of wrong pixels on generated person scenes: "certainly person"
  // (255) outside the true mask and "certainly background" (0) inside it,
  // for both size factors of the person mask builder.
  struct Scene {
    const char *what;
    personscene::Geometry g;
  };
  std::vector<Scene> scenes;
  personscene::Geometry g;
  scenes.push_back({"portrait", g});
  g = personscene::Geometry(); g.hx = 90; g.ra = 24; g.rb = 32; g.shoulder = 3.0; g.seed = 2;
  scenes.push_back({"small face, off centre", g});
  g = personscene::Geometry(); g.w = 320; g.h = 240; g.hx = 160; g.hy = 80; g.ra = 34; g.rb = 44;
  g.seed = 3;
  scenes.push_back({"landscape", g});
  for (const Scene &sc : scenes) {
    auto s = personscene::make(sc.g);
    int32_t fw, fh;
    ZepPoint centre;
    // Unlike HeadPoints, this call passes the scene's half argument and leaves pu8RotBuf set, so
    // the points are not limited to the detector's.
    ASSERT_EQ(0, zepFeatureComplete(nullptr, s->p.get(), &s->face, &s->half, &fw, &fh, s->points,
                                    &centre));
    for (int32_t factor : {14, 10}) {
      ZepPolygon head[4], body[4];
      ASSERT_EQ(0, zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points, head, body, factor));
      Prior prior(sc.g.w, sc.g.h, s->grayPitch);
      ASSERT_EQ(0, zepHeadBodyFill(nullptr, &prior.rec, s->p.get(), head, body));
      MMemFree(nullptr, head[0].points);
      int64_t sure = 0, sureWrong = 0, bg = 0, bgWrong = 0;
      for (int32_t y = 0; y < sc.g.h; ++y)
        for (int32_t x = 0; x < sc.g.w; ++x) {
          const uint8_t v = prior.at(x, y);
          const bool person = s->truthAt(x, y) != 0;
          if (v == 255) {
            ++sure;
            // Adds 1 where the prior claims person and the truth does not. The branch for code 0
            // counts the opposite mistake, and the codes between are not judged.
            sureWrong += !person;
          } else if (v == 0) {
            ++bg;
            bgWrong += person;
          }
        }
      // An empty class gives share 0 instead of a division by zero. That alone would satisfy the
      // limit, so the number of sure pixels is also required to be positive.
      const double sureShare = sure ? (double)sureWrong / sure : 0.0;
      const double bgShare = bg ? (double)bgWrong / bg : 0.0;
      std::printf("[ prior    ] %-24s factor %2d: sure person %6lld px, %.4f outside the truth; "
                  "sure background %6lld px, %.4f inside the truth\n",
                  sc.what, factor, (long long)sure, sureShare, (long long)bg, bgShare);
      EXPECT_GT(sure, 0) << sc.what;
      // Of 5000 sure pixels fewer than 50 may lie outside the person. The background limit is
      // twice as wide.
      EXPECT_LT(sureShare, 0.01) << sc.what << " factor " << factor;
      EXPECT_LT(bgShare, 0.02) << sc.what << " factor " << factor;
    }
  }
}

TEST(ObjectPrior, ErodedCoreDilatedRingsAndTheNewBox) {
  const int32_t w = 120, h = 100, P = 120;
  // The scratch buffer holds two planes of the mask's size.
  std::vector<uint8_t> mask((size_t)P * h, 0), scratch((size_t)2 * P * h, 0);
  ZepParam p{};
  p.lScaleWidth = w;
  p.lScaleHeight = h;
  p.lGrayPitch = P;
  p.pu8MaskBuf = mask.data();
  p.pu8RotBuf = scratch.data();
  ZepPoint sq[4] = {{40, 30}, {80, 30}, {80, 70}, {40, 70}};
  ZepPolygon poly = {sq, 40, 30, 80, 70, 4};  // r = 42: erosion 5, dilations 2
  ASSERT_EQ(0, zepObjectFill(nullptr, &p, &poly));
  auto at = [&](int32_t x, int32_t y) { return (int)mask[(size_t)y * P + x]; };
  // The fill covers columns 40..79 and rows 30..69.
  EXPECT_EQ(255, at(60, 50));
  EXPECT_EQ(255, at(45, 50));
  // Eroding by 5 moves the left edge of the core from column 40 to 45, so columns 40 to 44 keep
  // the fill code 210. Each dilation then adds two columns outside: 39 and 38 get 175, 37 and 36
  // get 140.
  EXPECT_EQ(210, at(44, 50));
  EXPECT_EQ(210, at(40, 50));
  EXPECT_EQ(175, at(39, 50));
  EXPECT_EQ(175, at(38, 50));
  EXPECT_EQ(140, at(37, 50));
  EXPECT_EQ(140, at(36, 50));
  EXPECT_EQ(0, at(35, 50));
  // The call rewrites the polygon's box to the painted area, 4 pixels beyond the fill on each
  // side: 31 - 4 = 27, 69 + 4 = 73, 40 - 4 = 36 and 79 + 4 = 83. Right and bottom are now the last
  // painted column and row, whereas the box passed in had them one past the fill.
  EXPECT_EQ(27, poly.top);  // row 30 takes no crossing: rows 31..69 are filled
  EXPECT_EQ(73, poly.bottom);
  EXPECT_EQ(36, poly.left);
  EXPECT_EQ(83, poly.right);

  // Narrower than 14 pixels: the dilation radius is 0 and the dilation
  // refuses it; the mask keeps the polygon fill.
  std::fill(mask.begin(), mask.end(), 0);
  ZepPoint nar[4] = {{40, 30}, {52, 30}, {52, 70}, {40, 70}};
  ZepPolygon np = {nar, 40, 30, 52, 70, 4};
  EXPECT_EQ(2, zepObjectFill(nullptr, &p, &np));
  // The fill code and not 255: no sure core is left in the mask when the call gives up.
  EXPECT_EQ(210, at(45, 50));
  // Without the scratch buffer the call returns 2 as well, even for the polygon that worked
  // before.
  p.pu8RotBuf = nullptr;
  EXPECT_EQ(2, zepObjectFill(nullptr, &p, &poly));
}

TEST(HeadContour, TraceFollowsAnArchDownBothSides) {
  const int32_t w = 120, h = 100, P = 128;
  std::vector<uint8_t> edges((size_t)P * h, 10);
  const double cx = 60, cy = 60, r = 30;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      // Only the upper half of the circle is drawn, about one and a half pixels thick, so the arch
      // ends at row 60.
      if (y <= cy && std::fabs(d - r) < 0.75) edges[(size_t)y * P + x] = 200;
    }
  const MRECT face = {40, 40, 80, 90};  // m = 65, start row 53, stop 3
  std::vector<ZepPoint> buf(2 * h);
  ZepHeadTrace tr = {buf.data(), (int32_t)buf.size(), 0};
  const int32_t n = zepTraceHeadContour(edges.data(), w, h, P, &face, &tr);
  // More than six points, so that the buffer of three further down is really too small for this
  // outline.
  ASSERT_GT(n, 6);
  int32_t leftSide = 0, rightSide = 0;
  for (int32_t i = 0; i < n; ++i) {
    const ZepPoint q = buf[(size_t)i];
    // The trace keeps points on every fifth row only.
    EXPECT_EQ(0, q.y % 5);
    EXPECT_NEAR(r, std::hypot(q.x - cx, q.y - cy), 1.5) << q.x << "," << q.y;
    EXPECT_LT(q.y, 65);
    // Points exactly on the centre column count for neither side, so both sums need real points on
    // the flanks.
    leftSide += q.x < cx;
    rightSide += q.x > cx;
  }
  EXPECT_GT(leftSide, 2);
  EXPECT_GT(rightSide, 2);
  // A small buffer is never overrun.
  ZepPoint small[3];
  ZepHeadTrace t3 = {small, 3, 0};
  // The result is the number of points stored, limited by the capacity in the second field.
  EXPECT_EQ(3, zepTraceHeadContour(edges.data(), w, h, P, &face, &t3));
  // Weak edges: nothing traced.
  std::vector<uint8_t> flat((size_t)P * h, 91);
  // A uniform 91 gives no point, while the arch at 200 is followed: an edge has to be strong
  // enough, not merely present.
  EXPECT_EQ(0, zepTraceHeadContour(flat.data(), w, h, P, &face, &tr));
  EXPECT_EQ(0, FindHeadContour(nullptr, &face, 1, 1.0f, edges.data(), w, h, P));
  // The same call that has just returned 0 must report 4 when its allocation fails. The hook is
  // set back to 0 afterwards so that later tests can allocate.
  vantrel_hook_fail_alloc(nullptr, 1);
  EXPECT_EQ(4, FindHeadContour(nullptr, &face, 1, 1.0f, edges.data(), w, h, P));
  vantrel_hook_fail_alloc(nullptr, 0);
}

TEST(HeadBodyPriors, EveryFailingAllocationIsReportedWithoutLeaks) {
  auto s = personscene::make(personscene::Geometry());
  int32_t fw, fh;
  HeadPoints(*s, &fw, &fh);
  ZepPolygon head[4], body[4];
  // A count of 1 fits the single block for all the polygons: there is one allocation that can
  // fail.
  EXPECT_EQ(1, zepCountAllocFailures(
                   [&] {
                     const int32_t rc = zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points,
                                                          head, body, 14);
                     if (rc) { EXPECT_EQ(4, rc); }
                     return rc == 0;
                   },
                   [&] { MMemFree(nullptr, head[0].points); }));
  // Defined once more, because the block from the counted runs was released by their cleanup.
  ASSERT_EQ(0, zepHeadBodyDefine(nullptr, s->p.get(), fw, fh, s->points, head, body, 14));
  Prior prior(s->g.w, s->g.h, s->grayPitch);
  EXPECT_EQ(1, zepCountAllocFailures(
                   [&] {
                     // Cleared before each attempt, or paint left by an earlier run would look
                     // like paint from the failed one.
                     std::fill(prior.px.begin(), prior.px.begin() + (size_t)prior.pitch * prior.h, 0);
                     const int32_t rc = zepHeadBodyFill(nullptr, &prior.rec, s->p.get(), head, body);
                     if (rc) {
                       EXPECT_EQ(4, rc);
                       // A failed fill must stop before the first pixel, so the largest value in
                       // the image is still 0.
                       EXPECT_EQ(0, *std::max_element(prior.px.begin(),
                                                      prior.px.begin() + (size_t)prior.pitch * prior.h))
                           << "nothing painted";
                     }
                     return rc == 0;
                   },
                   [] {}));
  MMemFree(nullptr, head[0].points);
  ZepPoint sq[4] = {{40, 30}, {80, 30}, {80, 70}, {40, 70}};
  EXPECT_GT(zepCountAllocFailures(
                [&] {
                  // Built afresh in each attempt, since zepObjectFill rewrites the box and a
                  // second run would otherwise start from the enlarged one.
                  ZepPolygon poly = {sq, 40, 30, 80, 70, 4};
                  const int32_t rc = zepObjectFill(nullptr, s->p.get(), &poly);
                  if (rc) { EXPECT_EQ(4, rc); }
                  return rc == 0;
                },
                [] {}),
            1);
}

}  // namespace
