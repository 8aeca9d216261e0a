// Person depth refinement on generated person scenes with a known
// focus-difference map (negative on the person) and truth: the depth
// consistency pass and sure marks on hand-made grids, the coverage rules of
// several persons, the choice of the alternative cut, its thread, and what
// the work mask holds when a step fails.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "image/imagerec.h"
#include "image/mthread.h"
#include "imgtk_alloc_fail.h"
#include "kelm_context.h"
#include "person_scene.h"
#include "segment/personrefine.h"
#include "segment/services.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zepbase.h"

namespace {

// A small engine record over caller-owned planes, for hand-made grids.
struct Grid {
  int w, h;
  std::vector<uint8_t> mask;
  ZepParam p = {};
  ImageRec *seg, *D, *R;
  Grid(int w_, int h_) : w(w_), h(h_), mask((size_t)w_ * h_, 0) {
    p.lScaleWidth = w;
    p.lScaleHeight = h;
    p.lGrayPitch = w;
    p.pu8MaskBuf = mask.data();
    seg = createimg_pesudo(nullptr, mask.data(), w, h, 8, 1, w);
    D = createimg(nullptr, w, h, 32, 1);
    R = createimg(nullptr, w, h, 8, 1);
    p.segmask = seg;
    p.pConfMap = D;
  }
  ~Grid() {
    release_img_pesudo(nullptr, &seg);
    release_img(nullptr, &D);
    release_img(nullptr, &R);
  }
  int32_t &d(int x, int y) { return reinterpret_cast<int32_t *>(D->rowPtrs[y])[x]; }
  uint8_t &m(int x, int y) { return mask[(size_t)y * w + x]; }
  // 'X' 255, '8' 128, '.' 0.
  static uint8_t code(char c) { return c == 'X' ? 255 : (c == '8' ? 128 : 0); }
  void setMask(const char *const *rows) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m(x, y) = code(rows[y][x]);
  }
  void setRef(const char *const *rows) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) R->rowPtrs[y][x] = code(rows[y][x]);
  }
  void setSigns(const char *const *rows, int32_t magnitude) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        d(x, y) = rows[y][x] == '-' ? -magnitude : (rows[y][x] == '+' ? magnitude : 0);
  }
  std::string maskRow(int y) const {
    std::string s;
    for (int x = 0; x < w; ++x) {
      const uint8_t v = mask[(size_t)y * w + x];
      s += v == 255 ? 'X' : (v == 128 ? '8' : (v == 0 ? '.' : '?'));
    }
    return s;
  }
  std::string refRow(int y) const {
    std::string s;
    for (int x = 0; x < w; ++x) s += R->rowPtrs[y][x] == 255 ? 'X' : '.';
    return s;
  }
};

// Regions of the mask meeting the reference stay, others become unknown;
// the reference is copied in and takes the union; depth against the mask
// marks unknown, and a subject pixel behind in depth marks its lower-right
// neighbour.
TEST(PersonDepthConsistency, HandComputedGrid) {
  Grid g(6, 4);
  const char *ref[] = {"X.....", "......", "......", "......"};
  const char *mask[] = {"XX...X", "X.....", "...XX.", "......"};
  const char *signs[] = {"++--++", "-++-++", "++++++", "--++++"};
  g.setRef(ref);
  g.setMask(mask);
  g.setSigns(signs, 40);
  ASSERT_EQ(0, zepPersonDepthConsistency(nullptr, &g.p, g.R));
  const char *expect[] = {"8888.8", "X888..", "...88.", "88...."};
  const char *union_[] = {"XX....", "X.....", "......", "......"};
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(expect[y], g.maskRow(y)) << "row " << y;
    EXPECT_EQ(union_[y], g.refRow(y)) << "row " << y;
  }
  ImageRec *small = createimg(nullptr, 5, 4, 8, 1);
  EXPECT_EQ(2, zepPersonDepthConsistency(nullptr, &g.p, small)) << "reference smaller than M";
  release_img(nullptr, &small);
}

// Sure marks over rows and columns 2 .. size - 3, on the body side of the
// face threshold; masks of 4 pixels or fewer on a side get none.
TEST(PersonSureMarks, SubjectSideAndSizeTable) {
  struct Case {
    int w, h;
    MLong orient;
    int32_t t;
    int marked;  // pixels set to 255 on an all-negative map
  } cases[] = {
      {7, 7, 1, 2, 6},   // rows 3 and 4 of rows 2..4
      {7, 7, 1, 4, 0},   // y > t only
      {7, 7, 2, 3, 3},   // column 4
      {7, 7, 3, 3, 3},   // column 2
      {7, 7, 4, 0, 0},   // no subject side for other codes
      {5, 5, 1, 0, 1},   // the single inner pixel
      {4, 7, 1, 0, 0},   // too narrow
      {7, 4, 1, 0, 0},   // too low
  };
  for (const Case &c : cases) {
    Grid g(c.w, c.h);
    memset(g.mask.data(), 128, g.mask.size());
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) g.d(x, y) = -251;
    g.p.lFaceOrient = c.orient;
    zepPersonSureMarks(&g.p, 1, 1, c.t);
    int n = 0;
    for (uint8_t v : g.mask) n += v == 255;
    EXPECT_EQ(c.marked, n) << c.w << "x" << c.h << " orientation " << c.orient << " t " << c.t;
    // -250 is not strong enough; background marks ignore the subject flag.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) g.d(x, y) = -250;
    memset(g.mask.data(), 128, g.mask.size());
    zepPersonSureMarks(&g.p, 1, 1, c.t);
    EXPECT_EQ(0, (int)std::count(g.mask.begin(), g.mask.end(), 255));
  }
}

TEST(PersonSureMarks, BackgroundNeedsAStrongPixelAndPositiveNeighbours) {
  struct Case {
    int32_t centre, neighbour;
    bool marked;
  } cases[] = {{251, 1, true}, {250, 1, false}, {251, 0, false}, {256, 256, true}};
  for (const Case &c : cases) {
    Grid g(7, 7);
    memset(g.mask.data(), 255, g.mask.size());
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) g.d(x, y) = c.neighbour;
    g.d(3, 3) = c.centre;
    g.d(3, 2) = c.neighbour;
    zepPersonSureMarks(&g.p, 1, 0, 0);
    EXPECT_EQ(c.marked ? 0 : 255, g.m(3, 3)) << c.centre << " / " << c.neighbour;
    EXPECT_EQ(255, g.m(1, 1)) << "outside the marked rows and columns";
  }
}

// Coverage adjustments of several persons on a 20 x 10 mask (200 pixels):
// M2 holds 255 in row 9, columns 0..9, 128 in row 9, columns 10..19, 0 in
// row 8; a sure-background block (columns 4..12, rows 1..7) erodes twice to
// columns 7..9 of row 4.
TEST(PersonCoverage, ElevenPercentSubjectAndTenPercentBackgroundNeedNoAdjustment) {
  struct Case {
    int c255, c0;
    bool fromM2Subject, fromM2Unknown, fromM2Background, pruned;
  } cases[] = {
      {22, 20, false, false, false, false},  // 11 % and 10 %: straight to the cut
      {21, 20, true, false, false, true},
      {22, 19, false, false, true, false},
      {4, 19, true, true, true, true},       // below 2.5 % subject
      {5, 20, true, false, false, true},     // 2.5 % exactly
  };
  for (const Case &c : cases) {
    Grid g(20, 10);
    memset(g.mask.data(), 128, g.mask.size());
    for (int i = 0; i < c.c255; ++i) g.mask[(size_t)i] = 255;
    for (int i = 0; i < c.c0; ++i) g.mask[(size_t)40 + i] = 0;
    ImageRec *M2 = createimg(nullptr, 20, 10, 8, 1);
    for (int x = 0; x < 20; ++x) {
      M2->rowPtrs[9][x] = x < 10 ? 255 : 128;
      M2->rowPtrs[8][x] = 0;
      for (int y = 0; y < 8; ++y) M2->rowPtrs[y][x] = 64;
    }
    for (int y = 1; y <= 7; ++y)
      for (int x = 4; x <= 12; ++x) g.d(x, y) = 256;
    const std::vector<uint8_t> before = g.mask;
    ASSERT_EQ(0, zepPersonCoverageAdjust(nullptr, &g.p, M2));
    const std::string tag = std::to_string(c.c255) + "/" + std::to_string(c.c0);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        uint8_t want = before[(size_t)y * 20 + x];
        if (y == 9 && x < 10 && c.fromM2Subject) want = 255;
        if (y == 9 && x >= 10 && c.fromM2Unknown) want = 255;
        if (y == 8 && c.fromM2Background) want = 0;
        if (y == 4 && x >= 7 && x <= 9 && c.pruned) want = 0;
        EXPECT_EQ(want, g.m(x, y)) << tag << " at " << x << "," << y;
      }
    release_img(nullptr, &M2);
  }
}

// The engine's choice of refinement cut from the depth statistics: inside
// mean, outside mean (d = out - in), box area, person area, persons.
TEST(PersonRefineChoice, RulesInOrder) {
  enum { N = ZEP_PERSON_REFINE_NONE, S = ZEP_PERSON_REFINE_SINGLE, M = ZEP_PERSON_REFINE_MULTI };
  struct Case {
    int64_t in, out, d, area;
    MLong P, faces;
    MLong want;
  } cases[] = {
      // One person.
      {-161, 141, 302, 0, 1000, 1, N},     // rule 1 needs d > 380; rule 4 needs area
      {-250, 141, 391, 0, 1000, 1, S},     // rule 1 refines without area
      {-161, 219, 380, 0, 1000, 1, N},     // d = 380 is not above 380
      {-160, 141, 301, 5, 1000, 1, S},     // not rule 1 (in = -160): rule 4
      {-200, 110, 310, 1, 1000, 1, S},     // rule 5: d > 300 with area
      {-200, 110, 310, 0, 1000, 1, N},
      {-161, 161, 322, 1, 1000, 1, S},     // rule 2
      {-161, 161, 322, 0, 1000, 1, N},
      {-300, 100, 400, 5000, 1000, 1, N},  // out <= 100 stops before the later rules
      {-150, 121, 271, 1, 1000, 1, S},     // rule 4
      {-130, 121, 251, 0, 1000, 1, N},     // rule 4 without area
      {-140, 110, 250, 1, 1000, 1, N},     // d = 250 is not above 250; d <= 300; out <= 120
      {-100, 121, 221, 901, 1000, 1, S},   // last rule: 0.9 P < area < 2 P
      {-100, 121, 221, 900, 1000, 1, N},
      {-100, 121, 221, 1999, 1000, 1, S},
      {-100, 121, 221, 2000, 1000, 1, N},
      {-99, 121, 220, 1500, 1000, 1, N},   // d <= 220
      // Several persons.
      {-161, 161, 322, 0, 1000, 2, N},     // rule 1 needs d > 400; rule 2 needs area
      {-250, 161, 411, 0, 1000, 2, M},
      {-161, 239, 400, 0, 1000, 2, N},     // d = 400 is not above 400
      {-1, 161, 162, 651, 1000, 3, M},     // rule 2
      {-1, 161, 162, 650, 1000, 3, N},
      {0, 161, 161, 5000, 1000, 2, N},     // in >= -28 at the last rule
      {-300, 80, 380, 5000, 1000, 2, N},   // out <= 80
      {-161, 81, 242, 651, 1000, 2, M},    // rule 4
      {-161, 81, 242, 650, 1000, 2, N},
      {0, 300, 300, 5000, 1000, 2, N},     // in >= -28 with d > 220
      {-29, 150, 179, 5000, 1000, 2, N},   // d <= 220
      {-100, 150, 250, 651, 1000, 2, M},   // last rule: area > 0.65 P
      {-100, 150, 250, 650, 1000, 2, N},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.d, c.out - c.in) << "table";
    EXPECT_EQ(c.want, zepPersonRefineChoice(c.in, c.out, c.area, c.P, c.faces))
        << "in " << c.in << " out " << c.out << " area " << c.area << " faces " << c.faces;
  }
}

}  // namespace

namespace {

using personscene::Geometry;

// A person scene as the refinement finds it: the person mask (pMaskSaved
// and the caller's copy R), the depth cut in the work mask, the clamped
// focus difference -256 on the person and 256 elsewhere, and an edge map.
struct RefineScene {
  std::unique_ptr<personscene::Scene> s;
  int w, h;
  ImageRec *seg = nullptr, *colourImg = nullptr, *D = nullptr, *saved = nullptr, *R = nullptr,
           *edge = nullptr;
  TORQOFFSCREEN fg = {};
  std::vector<uint8_t> entryMask, entryRef;

  explicit RefineScene(const Geometry &g, const Geometry *second = nullptr) {
    s = personscene::make(g);
    w = g.w;
    h = g.h;
    ZepParam &p = *s->p;
    if (second) {
      // A second person beside the first, without noise.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const personscene::Part part = personscene::partAt(*second, x + 0.5, y + 0.5);
          if (part == personscene::kBack) continue;
          int c[3];
          personscene::colourOf(part, x + 0.5, y + 0.5, c);
          for (int k = 0; k < 3; ++k) s->bgr[(size_t)y * s->colorPitch + 3 * x + k] = (uint8_t)c[k];
          s->truth[(size_t)y * s->grayPitch + x] = 255;
        }
      p.lFaceNum = 2;
      p.rcFace[1] = MRECT{(MLong)(second->hx - second->ra), (MLong)(second->hy - 0.8 * second->rb),
                          (MLong)(second->hx + second->ra), (MLong)(second->hy + second->rb)};
    }
    seg = createimg_pesudo(nullptr, s->mask.data(), w, h, 8, 1, s->grayPitch);
    colourImg = createimg_pesudo(nullptr, s->bgr.data(), w, h, 8, 3, s->colorPitch);
    D = createimg(nullptr, w, h, 32, 1);
    saved = createimg(nullptr, w, h, 8, 1);
    R = createimg(nullptr, w, h, 8, 1);
    edge = createimg(nullptr, w, h, 8, 1);
    p.segmask = seg;
    p.pColorImg = colourImg;
    p.pConfMap = D;
    p.pMaskSaved = saved;
    p.fastedge_map = edge;
    p.fastedge_rotated = edge;
    p.pu8RotBuf = nullptr;
    fg.i32Width = w;
    fg.i32Height = h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = truth(x, y);
        d(x, y) = in ? -256 : 256;
        saved->rowPtrs[y][x] = in ? 255 : 0;
        m(x, y) = in ? 255 : 0;
        edge->rowPtrs[y][x] = 100;
      }
  }
  ~RefineScene() {
    release_img_pesudo(nullptr, &seg);
    release_img_pesudo(nullptr, &colourImg);
    release_img(nullptr, &D);
    release_img(nullptr, &saved);
    release_img(nullptr, &R);
    release_img(nullptr, &edge);
  }
  ZepParam &p() { return *s->p; }
  bool truth(int x, int y) const { return s->truthAt(x, y) == 255; }
  int32_t &d(int x, int y) { return reinterpret_cast<int32_t *>(D->rowPtrs[y])[x]; }
  uint8_t &m(int x, int y) { return s->mask[(size_t)y * s->grayPitch + x]; }
  uint8_t *colour(int x, int y) { return &s->bgr[(size_t)y * s->colorPitch + 3 * x]; }
  // Person mask block and depth cut block set to v.
  void personMask(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) saved->rowPtrs[y][x] = v;
  }
  void depthCut(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) m(x, y) = v;
  }
  // The caller's copy of the person mask, and the state to run again from.
  void ready() {
    for (int y = 0; y < h; ++y) memcpy(R->rowPtrs[y], saved->rowPtrs[y], (size_t)w);
    entryMask = s->mask;
    entryRef.assign(R->imageData, R->imageData + R->imageSize);
  }
  void rewind() {
    s->mask = entryMask;
    memcpy(R->imageData, entryRef.data(), entryRef.size());
  }
  double iou(const uint8_t *plane, int pitch) const {
    long inter = 0, uni = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool a = plane[(size_t)y * pitch + x] == 255, b = truth(x, y);
        inter += a && b;
        uni += a || b;
      }
    return uni ? (double)inter / (double)uni : 1.0;
  }
  double maskIou() const { return iou(s->mask.data(), s->grayPitch); }
  double personIou() const { return iou(saved->imageData, saved->widthStep); }
  long count(int x0, int y0, int x1, int y1, uint8_t v) {
    long n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += m(x, y) == v;
    return n;
  }
  bool binary() {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (m(x, y) != 0 && m(x, y) != 255) return false;
    return true;
  }
  bool holdsPersonMask() {
    for (int y = 0; y < h; ++y)
      if (memcmp(&s->mask[(size_t)y * s->grayPitch], saved->rowPtrs[y], (size_t)w) != 0) return false;
    return true;
  }
};

Geometry onePerson() {
  Geometry g;
  g.w = 130;
  g.h = 160;
  g.hx = 65;
  g.hy = 55;
  g.ra = 15;
  g.rb = 20;
  g.seed = 3;
  return g;
}

// Person mask and depth cut each wrong in their own places: the person
// mask misses the top of the hair and holds a patch of background beside
// the head; the depth cut misses a side of the shirt and holds a far blob.
std::unique_ptr<RefineScene> flawedSinglePerson() {
  std::unique_ptr<RefineScene> r(new RefineScene(onePerson()));
  r->personMask(0, 0, r->w, 38, 0);  // the hair begins at row 30
  r->personMask(86, 40, 100, 60, 255);
  r->depthCut(26, 100, 40, 160, 0);
  r->depthCut(4, 140, 20, 156, 255);
  r->ready();
  return r;
}

TEST(SinglePersonDepthRefinecut, MendsBothMasksOnAPersonScene) {
  auto r = flawedSinglePerson();
  const double before = r->personIou();
  ASSERT_EQ(0, zepSinglePersonDepthRefinecut(nullptr, &r->p(), &r->fg, r->R));
  EXPECT_TRUE(r->binary());
  EXPECT_GT(r->maskIou(), 0.95);
  EXPECT_GT(r->maskIou(), before + 0.02) << "person mask IoU " << before;
  // R received the union of person mask and depth cut.
  EXPECT_EQ(255, r->R->rowPtrs[33][65]) << "the hair top of the depth cut";
  EXPECT_EQ(0, r->R->rowPtrs[150][10]) << "the far blob meets no person";
}

// P: a patch of the shirt in the background's colours (copied from the
// background on its left) that neither mask
// holds, with the person's depth (sure subject for the main cut, colour for
// the alternative). Q: a shirt-coloured object beside the body, behind in
// depth, that the person mask holds (sure background for the main cut),
// its colours copied from the shirt on its left.
struct Patches {
  int px0 = 55, py0 = 115, px1 = 75, py1 = 135;
  int qx0 = 104, qy0 = 105, qx1 = 124, qy1 = 135;  // the shirt ends at column 103
};

std::unique_ptr<RefineScene> patchScene(bool withQ, int qRows = 30, bool edgesFavourMain = false) {
  std::unique_ptr<RefineScene> r(new RefineScene(onePerson()));
  Patches k;
  k.qy1 = k.qy0 + qRows;
  for (int y = k.py0; y < k.py1; ++y)
    for (int x = k.px0; x < k.px1; ++x) memcpy(r->colour(x, y), r->colour(x - 50, y), 3);
  r->personMask(k.px0, k.py0, k.px1, k.py1, 0);
  r->depthCut(k.px0, k.py0, k.px1, k.py1, 0);
  if (withQ) {
    for (int y = k.qy0; y < k.qy1; ++y)
      for (int x = k.qx0; x < k.qx1; ++x) memcpy(r->colour(x, y), r->colour(x - 40, y), 3);
    r->personMask(k.qx0, k.qy0, k.qx1, k.qy1, 255);
  }
  if (edgesFavourMain) {
    // No edge around either patch: the alternative's boundary there scores 0.
    for (int y = 0; y < r->h; ++y)
      for (int x = 0; x < r->w; ++x) {
        const bool nearP = x >= k.px0 - 1 && x <= k.px1 && y >= k.py0 - 1 && y <= k.py1;
        const bool nearQ = x >= k.qx0 - 1 && x <= k.qx1 && y >= k.qy0 - 1 && y <= k.qy1;
        r->edge->rowPtrs[y][x] = nearP || nearQ ? 0 : 200;
      }
  }
  r->ready();
  return r;
}

// The alternative replaces the main cut only when the two differ in more
// than one region of more than 256 pixels and the main cut's edge score is
// not higher.
TEST(SinglePersonDepthRefinecut, AlternativeWinsOnlyOnTwoLargeDifferencesAndNoBetterMainScore) {
  struct Case {
    const char *what;
    bool withQ;
    int qRows;
    bool edgesFavourMain;
    bool alternative;
  } cases[] = {
      {"two large regions, equal scores", true, 30, false, true},
      {"two large regions, main scores higher", true, 30, true, false},
      {"one region", false, 30, false, false},
      {"second region of at most 240 pixels", true, 12, false, false},
  };
  const Patches k;
  for (const Case &c : cases) {
    auto r = patchScene(c.withQ, c.qRows, c.edgesFavourMain);
    ASSERT_EQ(0, zepSinglePersonDepthRefinecut(nullptr, &r->p(), &r->fg, r->R)) << c.what;
    const long q255 = r->count(k.qx0, k.qy0, k.qx1, k.qy0 + c.qRows, 255);
    ASSERT_TRUE(r->binary()) << c.what;
    const long p255 = r->count(k.px0, k.py0, k.px1, k.py1, 255);
    if (c.alternative) {
      EXPECT_LT(p255, 40) << c.what << ": the alternative leaves the patch to its colour";
      EXPECT_GT(q255, 300) << c.what << ": the alternative keeps the object by its colour";
    } else {
      EXPECT_EQ(400, p255) << c.what << ": the main cut keeps the sure subject";
      EXPECT_LT(q255, 2 * c.qRows) << c.what << ": the main cut drops the sure background";
    }
  }
}

// The alternative cut on its thread and on the calling thread (no thread
// can be started) give the same mask.
TEST(SinglePersonDepthRefinecut, AlternativeOnAThreadOrInlineGivesTheSameMask) {
  auto threaded = patchScene(true);
  auto inlined = patchScene(true);
  ASSERT_EQ(0, zepSinglePersonDepthRefinecut(nullptr, &threaded->p(), &threaded->fg, threaded->R));
  const long created = g_thread_creations;
  g_refuse_threads = true;
  const MRESULT rc = zepSinglePersonDepthRefinecut(nullptr, &inlined->p(), &inlined->fg, inlined->R);
  g_refuse_threads = false;
  ASSERT_EQ(0, rc);
  EXPECT_GT(g_thread_creations, created) << "a thread was asked for";
  EXPECT_EQ(threaded->s->mask, inlined->s->mask);
  const Patches k;
  EXPECT_LT(inlined->count(k.px0, k.py0, k.px1, k.py1, 255), 40) << "the alternative won inline";
}

// An edge thread still running: it paints the edge map that lets the
// alternative win only after a pause, and the comparison must see that map.
void *paintEdgesLate(void *arg) {
  ImageRec *edge = static_cast<ImageRec *>(arg);
  usleep(150000);
  for (int y = 0; y < edge->height; ++y) memset(edge->rowPtrs[y], 100, (size_t)edge->width);
  return nullptr;
}

TEST(SinglePersonDepthRefinecut, WaitsForTheEdgeThreadBeforeTheComparison) {
  auto r = patchScene(true, 30, true);
  r->p().hEdgeThread = sorvanti_MThreadCreate(paintEdgesLate, r->edge);
  ASSERT_NE(0u, r->p().hEdgeThread);
  ASSERT_EQ(0, zepSinglePersonDepthRefinecut(nullptr, &r->p(), &r->fg, r->R));
  EXPECT_EQ(0u, r->p().hEdgeThread) << "joined and cleared";
  const Patches k;
  EXPECT_LT(r->count(k.px0, k.py0, k.px1, k.py1, 255), 40) << "scored on the finished map";
}

// Every failing allocation (threads refused, so the order is fixed): no
// leak; a failed refinement leaves the person mask in the work mask, never
// a trimap; a failed alternative cut is never chosen, so a successful
// refinement always ends 0/255.
TEST(SinglePersonDepthRefinecut, FailuresLeaveThePersonMaskAndAFailedAlternativeIsNeverChosen) {
  auto r = patchScene(true);
  g_refuse_threads = true;
  int failed = 0, survived = 0;
  ForEachFailingAllocationOf(
      400, [&] { r->rewind(); },
      [&] { return zepSinglePersonDepthRefinecut(nullptr, &r->p(), &r->fg, r->R); },
      [&](long n, MRESULT rc) {
        if (rc == 0) {
          ++survived;
          EXPECT_TRUE(r->binary()) << "allocation " << n;
        } else {
          ++failed;
          EXPECT_EQ(KELM_ERR_NO_MEMORY, rc) << n;
          EXPECT_TRUE(r->holdsPersonMask()) << "allocation " << n;
        }
      });
  g_refuse_threads = false;
  EXPECT_GT(failed, 0);
  EXPECT_GT(survived, 0) << "failures of the alternative or its comparison are survived";
}

TEST(SinglePersonDepthRefinecut, MissingInputsChangeNothing) {
  auto r = flawedSinglePerson();
  r->p().pMaskSaved = nullptr;
  EXPECT_EQ(2, zepSinglePersonDepthRefinecut(nullptr, &r->p(), &r->fg, r->R));
  EXPECT_EQ(r->entryMask, r->s->mask);
  r->p().pMaskSaved = r->saved;
  EXPECT_EQ(2, zepMultiPersonDepthRefinecut(nullptr, &r->p(), nullptr, r->R));
  EXPECT_EQ(2, zepSinglePersonDepthRefinecut(nullptr, &r->p(), &r->fg, nullptr));
  EXPECT_EQ(r->entryMask, r->s->mask);
}

std::unique_ptr<RefineScene> flawedTwoPersons() {
  Geometry a = onePerson(), b = onePerson();
  // Shoulder to shoulder: the final cut keeps one region.
  a.w = b.w = 165;
  a.h = b.h = 150;
  a.hx = 50;
  b.hx = 108;
  a.hy = b.hy = 50;
  a.ra = b.ra = 13;
  a.rb = b.rb = 17;
  a.shoulder = b.shoulder = 2.3;
  std::unique_ptr<RefineScene> r(new RefineScene(a, &b));
  r->personMask(0, 0, r->w, 36, 0);          // both hair tops missing
  r->personMask(76, 20, 82, 60, 255);        // background between the heads
  r->depthCut(126, 110, 138, 150, 0);        // a side of the second shirt
  r->depthCut(2, 4, 16, 18, 255);            // a far blob
  r->ready();
  return r;
}

TEST(MultiPersonDepthRefinecut, MendsBothMasksOnATwoPersonScene) {
  auto r = flawedTwoPersons();
  const double before = r->personIou();
  ASSERT_EQ(0, zepMultiPersonDepthRefinecut(nullptr, &r->p(), &r->fg, r->R));
  EXPECT_TRUE(r->binary());
  EXPECT_GT(r->maskIou(), 0.9);
  EXPECT_GT(r->maskIou(), before) << "person mask IoU " << before;
}

TEST(MultiPersonDepthRefinecut, FailuresLeaveThePersonMaskAndLeakNothing) {
  auto r = flawedTwoPersons();
  const int failed = ForEachFailingAllocationOf(
      400, [&] { r->rewind(); },
      [&] { return zepMultiPersonDepthRefinecut(nullptr, &r->p(), &r->fg, r->R); },
      [&](long n, MRESULT rc) {
        EXPECT_EQ(KELM_ERR_NO_MEMORY, rc) << n;
        EXPECT_TRUE(r->holdsPersonMask()) << "allocation " << n;
      });
  EXPECT_GT(failed, 0);
}

}  // namespace
