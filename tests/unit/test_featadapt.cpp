// Facial-feature adapter: the head points and face measures completed from
// a detector's points on generated person scenes; contour refinement
// against the face mask, the centre shift, the neck, the head-side and
// face-height rules, the person region box, and failures of the mask and
// its resize.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "person_scene.h"
#include "segment/featadapt.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

using personscene::Geometry;

// Scans row y from the left and asks the scene's geometry, not its rendered pixels, what lies at
// each pixel centre. The result is the first face column, or -1 when the row crosses no face.
int32_t TrueLeftEdge(const personscene::Scene &s, int32_t y) {
  for (int32_t x = 0; x < s.g.w; ++x)
    if (personscene::partAt(s.g, x + 0.5, y + 0.5) == personscene::kFace) return x;
  return -1;
}
// Mirror of TrueLeftEdge. The result is the last column that is still face, so a caller comparing
// it with an edge just past the face has to add 1.
int32_t TrueRightEdge(const personscene::Scene &s, int32_t y) {
  for (int32_t x = s.g.w - 1; x >= 0; --x)
    if (personscene::partAt(s.g, x + 0.5, y + 0.5) == personscene::kFace) return x;
  return -1;
}

TEST(FeatureAdapter, ContourPointsMoveToTheFaceMaskEdges) {
  // The detector's contour points start inside the cheeks (left) and out
  // on the background (right); both end on the face's true edge.
  for (uint32_t seed : {1u, 5u}) {
    Geometry g;
    g.seed = seed;
    auto s = personscene::make(g);
    // Both starting points are wrong on purpose and in opposite senses, so the refinement has to
    // move one outwards and the other inwards. Points already on the edge would pass without any
    // refinement.
    s->points[12].x = (int32_t)(g.hx - 0.55 * g.ra);
    s->points[13].x = (int32_t)(g.hx + 1.3 * g.ra);
    int32_t fw = 0, fh = 0;
    ZepPoint centre;
    ASSERT_EQ(0, zepFeatureComplete(nullptr, s->p.get(), &s->face, &s->half, &fw, &fh,
                                    s->points, &centre));
    const int32_t y = s->points[12].y;
    // The mask comes from the half-size image, where one pixel spans two of the full image, so an
    // exact match can't be expected. The tolerance of 3 allows for that step.
    EXPECT_NEAR(TrueLeftEdge(*s, y), s->points[12].x, 3) << "seed " << seed;
    EXPECT_NEAR(TrueRightEdge(*s, y) + 1, s->points[13].x, 3) << "seed " << seed;
    // Face measures from the eye corners and the mouth.
    EXPECT_EQ(5 * (s->points[7].x - s->points[0].x) / 3, fw);
    // The bounds use integer division: for fw = 51, fh must lie in 26..76.
    EXPECT_GT(fh, fw / 2);
    EXPECT_LE(fh, 3 * fw / 2);
    EXPECT_EQ(fw, s->p->lFaceWidth);
    // The neck lies below the chin on the neck's centre line.
    EXPECT_NEAR(g.hx, s->points[25].x, 2);
    EXPECT_GT(s->points[25].y, s->points[14].y);
    // The head points outline the head around the face.
    EXPECT_LT(s->points[23].y, s->points[24].y);
    EXPECT_LT(s->points[15].x, s->points[0].x);
    EXPECT_GT(s->points[16].x, s->points[7].x);
    EXPECT_EQ(s->points[17].y, s->points[18].y);
    EXPECT_EQ(s->points[19].x, s->points[15].x);
    // P22 matches P13 as it stands after the call, so it must be derived from the refined contour
    // point and not from the detector's original one.
    EXPECT_EQ(s->points[22].x, s->points[13].x);
  }
}

TEST(FeatureAdapter, FaceMaskEmptyAroundTheContourLeavesPointsAndCentre) {
  // Only the forehead is skin: the rows of P12 and P13 hold no mask pixel.
  Geometry g;
  auto s = personscene::make(g);
  const int32_t hw = s->hw;
  // The repaint is done in place, so the test depends on s->half reading its pixels from this
  // buffer.
  uint8_t *yuyv = s->scratch.data();
  for (int32_t y = 0; y < s->hh; ++y)
    for (int32_t x = 0; x < hw; x += 2) {
      // Two bytes per pixel make a row 2 * hw bytes long, and x advances by whole pairs: x = 6
      // starts at byte 12 of its row. Bytes 0 and 2 are the pair's lumas, 1 and 3 its shared U and
      // V.
      uint8_t *px = yuyv + (size_t)y * 2 * hw + 2 * x;
      // The limits are in full-size coordinates, hence the doubled x and y. The pair's first pixel
      // decides for both.
      const bool forehead = 2 * y < g.hy - 0.2 * g.rb && 2 * y > g.hy - 0.8 * g.rb &&
                            std::fabs(2 * x - g.hx) < 0.5 * g.ra;
      px[0] = px[2] = forehead ? 150 : 120;
      // U is the same inside and outside the forehead; luma and V make the difference between skin
      // and background.
      px[1] = 110;
      px[3] = forehead ? 160 : 90;
    }
  s->face.top = (MLong)(g.hy - 0.8 * g.rb);
  s->face.bottom = (MLong)(g.hy - 0.2 * g.rb);  // the mask's face: the forehead
  s->points[12].x -= 6;  // off the mouth's symmetry: a shift would show
  const ZepPoint p12 = s->points[12], p13 = s->points[13];
  int32_t fw, fh;
  ZepPoint centre;
  ASSERT_EQ(0, zepFeatureComplete(nullptr, s->p.get(), &s->face, &s->half, &fw, &fh, s->points,
                                  &centre));
  EXPECT_EQ(p12.x, s->points[12].x);
  EXPECT_EQ(p13.x, s->points[13].x);
  EXPECT_EQ(centre.x, s->points[23].x) << "no centre shift";
  EXPECT_EQ(centre.x, s->points[24].x);
}

TEST(FeatureAdapter, HeadSideHeightAndNeckRules) {
  struct Case {
    const char *what;
    void (*edit)(FaceLandmarks &);
    bool mask;
  } cases[] = {
      {"head side within 7 px of P1 moves to P1.x - 8",
       [](FaceLandmarks &P) { P[1].x = P[0].x - 20; P[12].x = P[0].x + 5; }, false},
      {"mouth far down: fh is capped at 1.5 fw",
       [](FaceLandmarks &P) { P[8].y += 200; P[10].y += 200; }, false},
      {"no mask: the neck is the unshifted centre", [](FaceLandmarks &) {}, false},
      {"chin below the neck's end: 8 or fewer neck pixels keep the chin's x",
       [](FaceLandmarks &P) { P[14].x += 9; P[14].y = 318; }, true},
  };
  for (const Case &c : cases) {
    auto s = personscene::make(Geometry());
    c.edit(s->points);
    FaceLandmarks before;
    // The call rewrites the points in place, so the expected values below need this copy of the
    // edited input.
    for (int i = 0; i < ZEP_HEAD_POINTS; ++i) before[i] = s->points[i];
    // A case without a mask clears this buffer as well as passing a null half-size image.
    if (!c.mask) s->p->pu8RotBuf = nullptr;
    int32_t fw, fh;
    ZepPoint centre;
    ASSERT_EQ(0, zepFeatureComplete(nullptr, s->p.get(), &s->face, c.mask ? &s->half : nullptr,
                                    &fw, &fh, s->points, &centre))
        << c.what;
    const ZepPoint *P = s->points;
    EXPECT_LE(fh, 3 * fw / 2) << c.what;
    const int32_t half = fw / 2;
    // Recomputes the head-side rule independently. With centre.x = 120, fw = 50 and P1.x = 100,
    // the first value is 95; that is not left of 93, so it becomes 92.
    int32_t p15 = centre.x - half;
    if (p15 >= before[1].x - 7) p15 = before[1].x - 8;
    // P15 is also held at or left of P12. This is checked only without a mask, because refinement
    // may move P12 and the saved x would then be the wrong limit.
    if (!c.mask) { EXPECT_EQ(std::min(p15, before[12].x), P[15].x) << c.what; }
    // The first letter of the description selects the extra checks here and below (h, m, n, c).
    // Rewording a case can silently drop its check or apply another one.
    if (c.what[0] == 'h') { EXPECT_EQ(before[1].x - 8, P[15].x) << c.what; }
    if (c.what[0] == 'm') { EXPECT_EQ(3 * fw / 2, fh) << c.what; }
    if (c.what[0] == 'n') {
      EXPECT_EQ(centre.x, P[25].x) << c.what;
      EXPECT_EQ(centre.y, P[25].y) << c.what;
    }
    if (c.what[0] == 'c') { EXPECT_EQ(before[14].x, P[25].x) << c.what; }
  }
}

TEST(FeatureAdapter, PersonRegionBoxGrowsOverFacesAndStaysInTheImage) {
  auto s = personscene::make(Geometry());
  int32_t fw, fh;
  const MRECT a = {100, 60, 140, 110};  // rw 40, rh 50
  ASSERT_EQ(0, zepFeatureComplete(nullptr, s->p.get(), &a, nullptr, &fw, &fh, s->points, nullptr));
  // A reference, so the later expectations see the box as each following call leaves it.
  const MRECT &box = s->p->rcPersonBox;
  EXPECT_EQ(0, box.left);    // 120 - 120
  EXPECT_EQ(240, box.right); // clamped to w
  EXPECT_EQ(0, box.top);     // 85 - 100 clamped
  EXPECT_EQ(320, box.bottom);
  // Back to the inverted empty box, with left and top at the image size and right and bottom at 0.
  // Without this the first face's box, which already fills the image, would hide the second
  // result.
  s->p->rcPersonBox = MRECT{240, 320, 0, 0};
  const MRECT b = {100, 140, 110, 150};  // rw 10, rh 10
  ASSERT_EQ(0, zepFeatureComplete(nullptr, s->p.get(), &b, nullptr, &fw, &fh, s->points, nullptr));
  // The face centre is (105, 145). Three face widths to each side give 75 and 135, two heights
  // above give 125, and seven below give 215.
  EXPECT_EQ(75, box.left);
  EXPECT_EQ(135, box.right);
  EXPECT_EQ(125, box.top);
  EXPECT_EQ(215, box.bottom);
  const MRECT c = {10, 140, 20, 150};
  ASSERT_EQ(0, zepFeatureComplete(nullptr, s->p.get(), &c, nullptr, &fw, &fh, s->points, nullptr));
  // This face is centred on x = 15 and reaches from -15, clamped to 0, up to 45. The left side
  // moves out while the right keeps the earlier 135.
  EXPECT_EQ(0, box.left) << "only grows";
  EXPECT_EQ(135, box.right);
}

TEST(FeatureAdapter, MaskFailuresSkipTheRefinementResizeFailuresAreReturned) {
  int resizeFailures = 0, skipped = 0;
  for (long n = 1; n < 40; ++n) {
    auto s = personscene::make(Geometry());
    // P12 is put off the edge so that a refined run visibly moves it; otherwise a skipped
    // refinement would look the same as a completed one.
    s->points[12].x = (int32_t)(s->g.hx - 0.55 * s->g.ra);
    FaceLandmarks before;
    for (int i = 0; i < ZEP_HEAD_POINTS; ++i) before[i] = s->points[i];
    // The marker goes into the points from 16 on, so an early return can be told from a run that
    // derived them.
    for (int i = 16; i < ZEP_HEAD_POINTS; ++i) s->points[i] = before[i] = ZepPoint{-99, -99};
    // Taken after the scene is built, so the scene's own memory is part of the baseline and only
    // what the call leaves behind can change it.
    const long live = vantrel_hook_heap_live();
    const long count0 = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    int32_t fw = -5, fh = -5;
    ZepPoint centre;
    const int32_t rc = zepFeatureComplete(nullptr, s->p.get(), &s->face, &s->half, &fw, &fh,
                                          s->points, &centre);
    vantrel_hook_fail_alloc(nullptr, 0);
    const long used = vantrel_hook_alloc_count(nullptr) - count0;
    EXPECT_EQ(live, vantrel_hook_heap_live()) << "allocation " << n;
    // Fewer than n allocations means the armed failure was never reached. If the call makes 6, the
    // run with n = 7 is the first clean one and ends the loop.
    if (used < n) {
      EXPECT_EQ(0, rc);
      EXPECT_NE(before[12].x, s->points[12].x) << "refined without failures";
      break;
    }
    if (rc != 0) {
      ++resizeFailures;
      EXPECT_EQ(4, rc);
      EXPECT_EQ(-5, fw) << "measures unwritten";
      EXPECT_EQ(-99, s->points[25].x) << "derived points unwritten";
    } else {
      // Success despite a failed allocation means the mask was given up: P12 keeps its input x and
      // the neck falls back to the unshifted centre.
      ++skipped;
      EXPECT_EQ(before[12].x, s->points[12].x) << "no mask, no refinement";
      EXPECT_EQ(centre.x, s->points[25].x);
      EXPECT_EQ(centre.y, s->points[25].y);
    }
  }
  EXPECT_GE(resizeFailures, 1);
  EXPECT_GE(skipped, 3);
}

}  // namespace

namespace {

TEST(FeatureDetect, FacialPointsOfAGeneratedPersonBecomeHeadPoints) {
  for (uint32_t seed : {1u, 7u}) {
    Geometry g;
    g.seed = seed;
    auto s = personscene::make(g);
    FaceLandmarks P;
    // The marker lies far outside the range checked below, so a point the call fails to write is
    // caught there.
    for (ZepPoint &q : P) q = ZepPoint{-1000, -1000};
    int32_t fw = 0, fh = 0;
    ZepPoint centre;
    const MRECT box = {s->face.left - 5, s->face.top - 5, s->face.right + 5, s->face.bottom + 5};
    ASSERT_EQ(0, zepFeatureDetect(nullptr, s->p.get(), &box, &s->half, &fw, &fh, P, &centre));
    // Every point lies around the head, the eyes above the mouth above the
    // chin, the neck below the chin.
    for (int i = 0; i < ZEP_HEAD_POINTS; ++i) {
      EXPECT_GT(P[i].x, box.left - fw) << i;
      EXPECT_LT(P[i].x, box.right + fw) << i;
      EXPECT_GT(P[i].y, box.top - fw) << i;
      EXPECT_LT(P[i].y, box.bottom + fw) << i;
    }
    EXPECT_LT(P[0].x, P[7].x);
    EXPECT_LT((P[0].y + P[7].y) / 2, (P[8].y + P[10].y) / 2);
    EXPECT_LT((P[8].y + P[10].y) / 2, P[14].y);
    EXPECT_GE(P[25].y, P[14].y);
    EXPECT_GT(fw, 0);
    EXPECT_GT(fh, 0);
    EXPECT_NEAR(g.hx, centre.x, g.ra / 2);
  }
}

TEST(FeatureDetect, DetectorRefusalIsReturnedAndNothingWritten) {
  auto s = personscene::make(Geometry());
  FaceLandmarks P;
  for (ZepPoint &q : P) q = ZepPoint{-1000, -1000};
  int32_t fw = -3, fh = -3;
  const MRECT tiny = {100, 100, 110, 110};  // below the detector's 20 px
  EXPECT_EQ(2, zepFeatureDetect(nullptr, s->p.get(), &tiny, &s->half, &fw, &fh, P, nullptr));
  EXPECT_EQ(-3, fw);
  EXPECT_EQ(-1000, P[20].x);
  // 240 is the left side of the empty box, and growing over a face could only lower it.
  EXPECT_EQ(240, s->p->rcPersonBox.left) << "the person box is untouched";
}

}  // namespace

namespace {

TEST(FeatureDetect, FaceBoxesAtTheBordersAreClampedForTheDetector) {
  struct Case {
    const char *what;
    Geometry g;
    MRECT box;
  } cases[] = {
      {"across the top left corner", Geometry(), {-20, -30, 90, 80}},
      {"across the right border", Geometry(), {180, 60, 260, 160}},
      {"whole image", Geometry(), {0, 0, 240, 320}},
  };
  // The heads are moved to where the border boxes lie, so the detector still finds a face in the
  // part that remains after clamping.
  cases[0].g.hx = 40; cases[0].g.hy = 30;
  cases[1].g.hx = 220;
  for (const Case &c : cases) {
    auto s = personscene::make(c.g);
    FaceLandmarks P{};
    int32_t fw = 0, fh = 0;
    EXPECT_EQ(0, zepFeatureDetect(nullptr, s->p.get(), &c.box, &s->half, &fw, &fh, P, nullptr))
        << c.what;
    const MRECT &b = s->p->rcPersonBox;
    EXPECT_GE(b.left, 0) << c.what;
    EXPECT_GE(b.top, 0) << c.what;
    EXPECT_LE(b.right, 240) << c.what;
    EXPECT_LE(b.bottom, 320) << c.what;
  }
}

TEST(FeatureDetect, EveryFailingAllocationIsReportedOrOnlySkipsTheMask) {
  int reported = 0, skipped = 0;
  // These live outside the lambdas because setup, call and check share them. Setup rebuilds them
  // for each run, since a call changes both the points and the scene's person box.
  std::unique_ptr<personscene::Scene> s;
  FaceLandmarks P;
  int32_t fw = -5, fh = -5;
  ForEachFailingAllocationOf(
      200,
      [&] {
        s = personscene::make(Geometry());
        for (ZepPoint &q : P) q = ZepPoint{-99, -99};
        fw = fh = -5;
      },
      [&] {
        const MRECT box = {s->face.left - 5, s->face.top - 5, s->face.right + 5,
                           s->face.bottom + 5};
        return zepFeatureDetect(nullptr, s->p.get(), &box, &s->half, &fw, &fh, P, nullptr);
      },
      [&](long n, int32_t rc) {
        if (rc) {
          ++reported;
          // The detector's own result is passed on; one of its allocations
          // is reported by the detector as 2 rather than 4.
          EXPECT_TRUE(rc == 4 || rc == 2) << "allocation " << n << ": " << rc;
          EXPECT_EQ(-5, fw);
          EXPECT_EQ(-99, P[25].x);
        } else {
          ++skipped;  // a face mask allocation: the refinement is skipped
          EXPECT_NE(-99, P[25].x);
        }
      });
  // Both outcomes must occur; otherwise the branches above could pass without one of them ever
  // being exercised.
  EXPECT_GT(reported, 0);
  EXPECT_GT(skipped, 0);
}

}  // namespace
