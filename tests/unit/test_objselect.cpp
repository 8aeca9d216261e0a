// Object selection: the choice rules over a table of decisive cases, the
// box of added pixels and the mask shrink.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "image/imagerec.h"
#include "segment/objselect.h"

namespace {

MLong yes(void *) { return 1; }
MLong no(void *) { return 0; }

// One row of the table: the facts handed to the rule, from n to lower, then the plan expected
// back. Rows with n = 3 give three values per array; aggregate initialisation zeroes the other
// two.
struct RuleCase {
  const char *what;
  MLong n;
  // The cases turn on the steps between neighbouring areas, not on the areas themselves: 1000,
  // 1010, 1510 means steps of 10 and 500.
  MLong area[5];
  MLong cons[5];
  // Rows sit on both sides of the limits: with otherwise equal facts, 89 selects the dilated mask
  // and 90 does not, while a join seen at 100 is gone at 110.
  MLong dense;
  MLong dropped;
  bool lower;
  // source is a candidate index or OBJSEL_DEPTH_MASK; join and dilated are the expected 0 or 1
  // flags.
  MLong source, join, dilated;
};

TEST(ObjSelectRule, DecisiveCases) {
  const MLong M = OBJSEL_DEPTH_MASK;
  const RuleCase cases[] = {
      // Small steps (largest at most 999).
      {"flat areas: steady and calm cancel", 5, {900, 900, 900, 900, 900}, {}, 0, 0, false, 2, 0, 0},
      {"flat areas, three candidates", 3, {900, 900, 900}, {}, 0, 0, false, 1, 0, 0},
      {"shrinking areas count as no step", 5, {900, 800, 700, 600, 500}, {}, 0, 0, false, 2, 0, 0},
      {"steady rise, not calm", 5, {1000, 1100, 1250, 1450, 1700}, {}, 0, 0, false, 0, 0, 0},
      {"steady rise of steps below 101", 5, {1000, 1010, 1030, 1060, 1160}, {}, 0, 0, false, 2, 0, 0},
      {"falling steps: calm, not steady", 5, {1000, 1050, 1090, 1120, 1140}, {}, 0, 0, false, 4, 0,
       0},
      {"a burst: neither", 5, {1000, 1010, 1510, 1610, 1710}, {}, 0, 0, false, 2, 0, 0},
      {"999 is still small", 5, {1000, 1999, 1999, 1999, 1999}, {}, 0, 0, false, 4, 0, 0},
      // One jump of 1000..9999 from candidate 0 to 1.
      {"first jump, added pixels lower", 5, {1000, 2000, 2100, 2150, 2200}, {}, 0, 0, true, 1, 0, 0},
      {"first jump, added pixels higher", 5, {1000, 2000, 2100, 2150, 2200}, {}, 0, 0, false, 0, 0,
       0},
      {"9999 is still a jump", 3, {1000, 10999, 11000}, {}, 0, 0, true, 1, 0, 0},
      // Steady growth with the largest step later.
      {"candidate before the first step over 1000", 5, {1000, 1200, 1700, 3200, 6200}, {}, 0, 0,
       false, 2, 0, 0},
      {"a first step over 1000", 5, {1000, 2200, 3700, 5700, 8700}, {}, 0, 0, false, 0, 0, 0},
      {"no step over 1000: candidate N-2", 5, {1000, 1200, 1600, 2400, 3400}, {}, 0, 0, false, 3, 0,
       0},
      // Consistency decides: a step above 9999, or an irregular large one.
      {"low agreement: cleaned depth mask", 5, {1000, 12000, 12100, 12200, 12300},
       {40, 50, 45, 30, 20}, 100, 0, false, M, 0, 0},
      {"cleaned depth mask, rising agreement: dilated", 5, {1000, 12000, 12100, 12200, 12300},
       {40, 45, 50, 30, 20}, 89, 0, false, M, 0, 1},
      {"cleaned depth mask, dense count 90", 5, {1000, 12000, 12100, 12200, 12300},
       {40, 45, 50, 30, 20}, 90, 0, false, M, 0, 0},
      {"cleaned depth mask, persons removed", 5, {1000, 12000, 12100, 12200, 12300},
       {40, 45, 50, 30, 20}, 80, 1, false, M, 0, 0},
      {"middle agreement joins the depth mask", 5, {1000, 1100, 3100, 3200, 3300},
       {40, 50, 60, 30, 20}, 100, 0, false, 2, 1, 0},
      {"joined and dilated", 5, {1000, 1100, 3100, 3200, 3300}, {40, 50, 60, 30, 20}, 80, 0, false,
       2, 1, 1},
      {"dense count 110: no join", 5, {1000, 1100, 3100, 3200, 3300}, {40, 50, 60, 30, 20}, 110, 0,
       false, 2, 0, 0},
      {"persons removed: the candidate alone", 5, {1000, 1100, 3100, 3200, 3300},
       {40, 50, 60, 30, 20}, 80, 1, false, 2, 0, 0},
      {"high agreement: no join, rule R", 5, {1000, 1100, 3100, 3200, 3300}, {10, 80, 90, 20, 5}, 80,
       0, false, 2, 0, 0},
      {"strong rise: no join, dilated", 5, {1000, 1100, 3100, 3200, 3300}, {12, 61, 62, 20, 5}, 80,
       0, false, 2, 0, 1},
      {"agreement 64 still dilates, first of equals", 5, {1000, 1100, 3100, 3200, 3300},
       {40, 50, 64, 64, 5}, 80, 0, false, 2, 1, 1},
      {"agreement 65 does not", 5, {1000, 1100, 3100, 3200, 3300}, {40, 50, 65, 20, 5}, 80, 0,
       false, 2, 1, 0},
      {"last candidate competes below 33", 5, {1000, 12000, 12100, 12200, 12300},
       {10, 20, 32, 25, 60}, 100, 0, false, 4, 1, 0},
      {"last candidate does not compete at 33", 5, {1000, 12000, 12100, 12200, 12300},
       {10, 20, 33, 25, 90}, 100, 0, false, M, 0, 0},
      {"three candidates, last competes", 3, {1000, 12000, 12100}, {10, 20, 53}, 100, 0, false, 2,
       1, 0},
  };
  for (const RuleCase &c : cases) {
    // Zeroed afresh for each row, so no fact carries over from the row before.
    ObjSelFacts f = {};
    f.n = c.n;
    // The byte count comes from the destination, so the arrays of RuleCase must not be shorter
    // than those of ObjSelFacts.
    memcpy(f.area, c.area, sizeof f.area);
    memcpy(f.consistency, c.cons, sizeof f.consistency);
    f.denseCount = c.dense;
    f.facesDropped = c.dropped;
    f.addedLower = c.lower ? yes : no;
    // Left uninitialised on purpose of the check: the rule itself has to write every field
    // compared below.
    ObjSelPlan plan;
    objSelectRule(&f, &plan);
    EXPECT_EQ(plan.source, c.source) << c.what;
    EXPECT_EQ(plan.joinDepth, c.join) << c.what;
    EXPECT_EQ(plan.useDilated, c.dilated) << c.what;
  }
}

// One set of facts is changed step by step across three calls, so the order of the edits and
// checks matters.
TEST(ObjSelectRule, StrongRiseAndTheLowerTestIsAskedOnlyWhenNeeded) {
  struct Count {
    int calls = 0;
  } count;
  ObjSelFacts f = {};
  f.n = 5;
  // Flat areas have no jump from candidate 0 to 1, so the rule has no reason to call addedLower.
  const MLong areas[5] = {1000, 1000, 1000, 1000, 1000};
  memcpy(f.area, areas, sizeof areas);
  // Five times the first value is 50, just below the 51 that follows, which counts as a strong
  // rise.
  const MLong cons[5] = {10, 51, 51, 0, 0};
  memcpy(f.consistency, cons, sizeof cons);
  f.arg = &count;
  // The lambda captures nothing; the counter reaches it through f.arg.
  f.addedLower = [](void *a) -> MLong {
    ++static_cast<Count *>(a)->calls;
    return 1;
  };
  ObjSelPlan plan;
  objSelectRule(&f, &plan);
  EXPECT_EQ(count.calls, 0);
  EXPECT_EQ(plan.strongRise, 1);
  f.consistency[0] = 11;  // 55 is not below 51
  objSelectRule(&f, &plan);
  EXPECT_EQ(plan.strongRise, 0);
  // The first step becomes 2000 - 1000 = 1000, the smallest that counts as a jump, so the rule
  // must now ask.
  f.area[1] = 2000;
  objSelectRule(&f, &plan);
  // The counter is never reset: a total of 1 means the first two calls asked nothing and this one
  // asked once.
  EXPECT_EQ(count.calls, 1);
  EXPECT_EQ(plan.source, 1);
}

// Owns an 8-bit, one-channel image, created and released with the same null manager. A copy would
// share r and release it a second time, so hand on r or a reference.
struct Img {
  ImageRec *r;
  Img(int w, int h) : r(createimg(nullptr, w, h, 8, 1)) {}
  ~Img() { release_img(nullptr, &r); }
  uint8_t &at(int x, int y) { return r->rowPtrs[y][x]; }
};

TEST(ObjSubstruct, BoxOfTheAddedPixels) {
  // Both images get the same rectangle, columns 3 to 7 of rows 2 to 4, so the first call finds no
  // difference.
  Img a0(20, 10), a1(20, 10);
  for (int y = 2; y < 5; ++y)
    for (int x = 3; x < 8; ++x) a0.at(x, y) = a1.at(x, y) = 255;
  MRECT box;
  objSubstruct(&box, nullptr, a0.r, a1.r);
  // An empty result is not a zero box: left is one before the first column and right is the width
  // plus one, 20 + 1 = 21.
  EXPECT_EQ(box.left, -1) << "nothing added: img_bbox of an empty image";
  EXPECT_EQ(box.right, 21);
  a1.at(12, 6) = a1.at(15, 8) = 255;
  // This pixel lies inside the shared rectangle and alone sets the left and top edges; without it
  // they would be 12 and 6.
  a0.at(5, 3) = 100;  // grey in a0, 255 in a1: added
  a1.at(1, 1) = 10;   // equal values add nothing
  a0.at(1, 1) = 10;
  objSubstruct(&box, nullptr, a0.r, a1.r);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.top, 3);
  // Right and bottom are exclusive: the farthest added pixel is (15, 8), which gives 16 and 9.
  EXPECT_EQ(box.right, 16);
  EXPECT_EQ(box.bottom, 9);
}

TEST(MaskShrink, InteriorErodesBordersKeepTheScratch) {
  // The pitch exceeds the width by two bytes, so the treatment of row padding shows. The scratch
  // value 77 differs from both mask values, so bytes taken from it can be told apart.
  const int w = 6, h = 5, pitch = 8;
  std::vector<uint8_t> mask((size_t)pitch * h, 0), scratch((size_t)pitch * h, 77);
  // Sets columns 1 to 5 of rows 0 to 3, leaving column 0 and row 4 empty to erode from.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask[(size_t)y * pitch + x] = (x >= 1 && y <= 3) ? 255 : 0;
  zepMask_Shrink(mask.data(), scratch.data(), w, h, pitch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < pitch; ++x) {
      // Interior means columns 1 to 4 of rows 1 to 3. Pixel (1, 2) is set but its left neighbour
      // is not, so it becomes 0; (4, 2) keeps 255 because column 5 is set. Border and padding
      // bytes, with x running up to the pitch, must read 77.
      const bool interior = x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2;
      // Interior: 255 where the pixel and its four neighbours were set:
      // columns 2..4 of rows 1..2 (row 3 has row 4 below it empty).
      const uint8_t want = interior ? ((x >= 2 && y <= 2) ? 255 : 0) : 77;
      EXPECT_EQ(mask[(size_t)y * pitch + x], want) << x << "," << y;
    }
  // Fewer than three rows: the scratch comes back unchanged.
  std::vector<uint8_t> two((size_t)pitch * 2, 255), s2((size_t)pitch * 2, 9);
  // With h = 2 the interior would need y >= 1 and y <= 0, so no row qualifies and all 16 bytes,
  // padding included, must come from the scratch.
  zepMask_Shrink(two.data(), s2.data(), w, 2, pitch);
  for (uint8_t v : two) EXPECT_EQ(v, 9);
}

}  // namespace
