// Hair refinement over the band above each head, the depth border band and
// the thresholded depth segmentation, on a red head with a tuft of hair on
// green.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "kelm_context.h"
#include "segment/hairrefine.h"
#include "segment/services.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// Runs the refinement and the depth segmentation on one generated 80 by 60 scene and judges the
// masks pixel by pixel. in_person gives the true outline, and Scene paints colours from it plus a
// deliberately wrong start mask. The tests count disagreements with the outline before and after a
// call, so the limits are relative to the error put in. Other tests compare the heap count or the
// mask bytes around a call that refines nothing or fails.
constexpr int W = 80, H = 60;

bool in_person(int x, int y) {
  const bool head = (x - 40) * (x - 40) + (y - 22) * (y - 22) < 100;
  const bool tuft = x >= 34 && x < 47 && y >= 5 && y < 14;
  const bool body = x >= 28 && x < 52 && y >= 30;
  return head || tuft || body;
}

// The parameter block points into the two vectors and at the two images, which the destructor
// releases. A Scene must therefore not be copied: the copy would point at the first one's buffers
// and release its images again.
struct Scene {
  std::vector<uint8_t> colour, planes;
  ZepParam p = {};
  TORQOFFSCREEN fg = {};
  ImageRec *colourImg, *diff;
  Scene() {
    p.lScaleWidth = W;
    p.lScaleHeight = H;
    p.lGrayPitch = W;
    p.lColorPitch = 3 * W;
    p.fScale = 0.5f;
    colour.assign((size_t)3 * W * (H + 12), 0);
    planes.assign((size_t)3 * W * H, 0);
    // The fixed seed gives the same noise on each run. One value from -4 to 4 is added to all
    // three channels of a pixel.
    std::mt19937 rng(3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t *c = &colour[(size_t)3 * (y * W + x)];
        const int n = (int)(rng() % 9) - 4;
        const bool in = in_person(x, y);
        // This channel is the same for person and background, so only the other two separate them:
        // 50 against 170 and 210 against 50.
        c[0] = (uint8_t)(40 + n);
        c[1] = (uint8_t)((in ? 50 : 170) + n);
        c[2] = (uint8_t)((in ? 210 : 50) + n);
      }
    p.pu8ColorBuf = colour.data();
    p.pu8MaskBuf = planes.data();
    p.pu8ConfBuf = planes.data() + W * H;
    colourImg = createimg_pesudo(nullptr, colour.data(), W, H, 8, 3, 3 * W);
    diff = createimg(nullptr, W, H, 32, 1);
    p.pColorImg = colourImg;
    p.pDiffMap = diff;
    p.lFaceNum = 1;
    p.lFaceOrient = 1;
    p.rcFace[0] = MRECT{60, 20, 100, 60};  // frame pixels: work {30, 10, 50, 30}
    // Twice the work size, in step with fScale 0.5: a frame of 160 by 120.
    fg.i32Width = 2 * W;
    fg.i32Height = 2 * H;
    // A rough mask: the tuft cut 3 rows short, the head 3 pixels too wide.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool head = (x - 40) * (x - 40) + (y - 22) * (y - 22) < 169;
        const bool tuft = x >= 34 && x < 47 && y >= 8 && y < 14;
        const bool body = x >= 28 && x < 52 && y >= 30;
        m(x, y) = head || tuft || body ? 255 : 0;
      }
  }
  ~Scene() {
    release_img_pesudo(nullptr, &colourImg);
    release_img(nullptr, &diff);
  }
  uint8_t &m(int x, int y) { return planes[(size_t)(y * W + x)]; }
};

// Orientation 1: the band reaches from row 0 to the face centre row 20 and
// from column (60 - 40) / 2 = 10 to (100 + 40) / 2 = 70.
TEST(HairRefine, FollowsTheColoursAboveTheHeadAndLeavesTheRestAlone) {
  Scene s;
  // The refinement writes into the mask plane itself, so the start mask has to be copied first.
  const std::vector<uint8_t> before(s.planes.begin(), s.planes.begin() + W * H);
  ASSERT_EQ(0, zepHairRefine(nullptr, &s.fg, &s.p));
  int wrongBefore = 0, wrongAfter = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool band = y < 20 && x >= 10 && x < 70;
      if (!band) {
        ASSERT_EQ(before[(size_t)(y * W + x)], s.m(x, y)) << x << "," << y;
        continue;
      }
      // The start mask holds only 0 and 255; the refined one may hold values between, hence the
      // cut at 127 below.
      wrongBefore += (before[(size_t)(y * W + x)] == 255) != in_person(x, y);
      wrongAfter += (s.m(x, y) > 127) != in_person(x, y);
    }
  // The start mask has 91 wrong pixels in the band, 39 of missing tuft and 52 of spill, so fewer
  // than 45 may stay wrong.
  EXPECT_GT(wrongBefore, 80);
  EXPECT_LT(wrongAfter, wrongBefore / 2) << "the tuft grows, the spill beside the head goes";
}

// A mask with no subject pixel gives the segmentation no class: no
// refinement, result 0, the tables freed.
TEST(HairRefine, UnusableMaskIsNoRefinementAndFreesTheTables) {
  Scene s;
  memset(s.planes.data(), 0, (size_t)W * H);
  // Read after the scene is built, so its own images count in both readings.
  const long live = vantrel_hook_heap_live();
  EXPECT_EQ(0, zepHairRefine(nullptr, &s.fg, &s.p));
  EXPECT_EQ(live, vantrel_hook_heap_live());
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(0, s.planes[(size_t)i]);
}

TEST(HairRefine, EveryFailingAllocationReportsAndKeepsTheMask) {
  Scene s;
  const std::vector<uint8_t> before(s.planes.begin(), s.planes.begin() + W * H);
  const int allocs = ForEachFailingAllocation([&] {
    const MRESULT rc = zepHairRefine(nullptr, &s.fg, &s.p);
    // Compared only on failure, since a successful run may change the mask.
    if (rc != 0) {
      EXPECT_EQ(KELM_ERR_NO_MEMORY, rc);
      EXPECT_EQ(0, memcmp(before.data(), s.planes.data(), before.size()));
    }
    return rc == 0;
  });
  EXPECT_GT(allocs, 2);
}

TEST(DepthBorderRepair, OuterThreeColumnsOfSubjectBecomeUnknown) {
  ImageRec *m = createimg(nullptr, 10, 2, 8, 1);
  for (int x = 0; x < 10; ++x) m->rowPtrs[0][x] = 255;
  // The 7 in column 1 shows that a border pixel other than 255 keeps its value.
  for (int x = 0; x < 10; ++x) m->rowPtrs[1][x] = x == 1 ? 7 : 255;
  depth_boarder_repair(m);
  const uint8_t row0[10] = {128, 128, 128, 255, 255, 255, 255, 128, 128, 128};
  const uint8_t row1[10] = {128, 7, 128, 255, 255, 255, 255, 128, 128, 128};
  EXPECT_EQ(0, memcmp(row0, m->rowPtrs[0], 10));
  EXPECT_EQ(0, memcmp(row1, m->rowPtrs[1], 10));
  release_img(nullptr, &m);
}

TEST(DepthGsf, ThresholdedDepthFollowsTheColours) {
  Scene s;
  // Depth says subject (-100) on a block that overlaps the person loosely.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      reinterpret_cast<int32_t *>(s.diff->rowPtrs[y])[x] =
          (x >= 25 && x < 55 && y >= 3) ? -100 : 300;
  ImageRec *mask = createimg(nullptr, W, H, 8, 1);
  const long live = vantrel_hook_heap_live();
  EXPECT_EQ(0, depthGsf(nullptr, s.colourImg, s.diff, mask, 0));
  EXPECT_EQ(live, vantrel_hook_heap_live());
  int wrong = 0, thresholdWrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      wrong += (mask->rowPtrs[y][x] > 127) != in_person(x, y);
      // Repeats the depth block's condition. The block has 30 * 57 = 1710 pixels and contains the
      // whole person of 1113, so thresholding alone is wrong at 597 and the result must stay below
      // 298.
      thresholdWrong += (x >= 25 && x < 55 && y >= 3) != in_person(x, y);
    }
  EXPECT_LT(wrong, thresholdWrong / 2);
  release_img(nullptr, &mask);
}

}  // namespace
