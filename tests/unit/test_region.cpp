// Seed fill and region labelling, polygon painting, seed search, circles
// and mask growing.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kelm_context.h"
#include "region_test_util.h"
#include "segment/region.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using regiontest::Components;
using regiontest::GuardedPlane;
using regiontest::Img;

// The ring the engine's callers hand to the fill: 2 x max(width, height).
int32_t callerRing(int32_t w, int32_t h) { return 2 * std::max(w, h); }

// Gives the plane the Img form that toArt takes, so a mismatch is shown as a picture of both
// sides.
Img planeImg(const GuardedPlane &p) {
  Img m(p.width(), p.height());
  m.px = p.pixels();
  return m;
}

#ifdef DEFOCUS_HAVE_OPENCV
// Labels, areas and boxes of the fill against OpenCV's 4-connected
// components, on random masks, for the subject and the background.
TEST(ZepSeedFill, AreasBoxesAndLabelsMatchOpenCv) {
  const int32_t sizes[][2] = {{1, 1}, {5, 7}, {33, 17}, {64, 48}, {320, 240}, {300, 300}};
  const double densities[] = {0.05, 0.3, 0.5, 0.6, 0.95};
  // Each size and density gets its own mask, and the same masks come back on every run.
  uint32_t seed = 1;
  for (const auto &s : sizes) {
    for (double d : densities) {
      const int32_t w = s[0], h = s[1];
      const Img m = regiontest::randomMask(w, h, d, seed++);
      for (uint8_t cls : {uint8_t(255), uint8_t(0)}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " density " << d << " class "
                                          << int(cls));
        // OpenCV labels non-zero pixels, so the class under test is mapped to 255 here. That lets
        // the zero background be labelled by the same call as the subject.
        cv::Mat bin(h, w, CV_8U);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) bin.at<uint8_t>(y, x) = m.at(x, y) == cls ? 255 : 0;
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(bin, labels, stats, centroids, 4, CV_32S);

        GuardedPlane p(w, h);
        p.setPixels(m.px);
        std::vector<SeedFillSegment> ring((size_t)callerRing(w, h));
        std::vector<char> seen((size_t)n, 0);
        int regions = 0;
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            // Pixels of regions already filled hold 77 by now, so a pixel that still has the class
            // value must start a region not yet visited.
            if (p.at(x, y) != cls) continue;
            ZepRegionStats st;
            ASSERT_EQ(0, zepSeedFill(p.data(), w, h, p.pitch(), x, y, 100, &st, ring.data(),
                                     (int32_t)ring.size()));
            const int L = labels.at<int>(y, x);
            ASSERT_FALSE(seen[(size_t)L]) << "label " << L << " filled twice";
            seen[(size_t)L] = 1;
            ++regions;
            EXPECT_EQ(st.area, stats.at<int>(L, cv::CC_STAT_AREA));
            EXPECT_EQ(st.left, stats.at<int>(L, cv::CC_STAT_LEFT));
            EXPECT_EQ(st.top, stats.at<int>(L, cv::CC_STAT_TOP));
            // The right and bottom of the fill are inclusive, unlike a width: a box with left 3
            // and width 4 has right 6.
            EXPECT_EQ(st.right, st.left + stats.at<int>(L, cv::CC_STAT_WIDTH) - 1);
            EXPECT_EQ(st.bottom, st.top + stats.at<int>(L, cv::CC_STAT_HEIGHT) - 1);
            int32_t written = 0;
            // Boxes of separate regions can overlap. Changing 100 to 77 after counting keeps this
            // region's pixels out of the count for a later one.
            for (int32_t yy = st.top; yy <= st.bottom; ++yy)
              for (int32_t xx = st.left; xx <= st.right; ++xx)
                if (p.at(xx, yy) == 100) {
                  ASSERT_EQ(labels.at<int>(yy, xx), L) << "at " << xx << "," << yy;
                  ++written;
                  p.at(xx, yy) = 77;
                }
            EXPECT_EQ(written, st.area);
          }
        }
        // OpenCV's count includes label 0 for everything outside the class, hence one less.
        EXPECT_EQ(regions, n - 1);
        // Every pixel of the class was filled, and only those.
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(p.at(x, y), m.at(x, y) == cls ? 77 : m.at(x, y));
        EXPECT_TRUE(p.guardsIntact());
      }
    }
  }
}
#endif

// One drawn plane, a seed and the expected outcome. The stats are listed as area, left, top,
// right, bottom: the U case has 2 + 2 + 5 = 9 pixels in columns 0 to 4 and rows 0 to 2, so it
// reads 9, 0, 0, 4, 2.
struct FillCase {
  const char *name;
  std::vector<std::string> in;
  int32_t seedX, seedY;
  uint8_t newValue;
  int32_t result;
  std::vector<std::string> out;  // empty: unchanged
  ZepRegionStats stats;          // checked when the result is 0
};

TEST(ZepSeedFill, HandCases) {
  const FillCase cases[] = {
      {"seed already holds the new value", {"+#", "##"}, 0, 0, 128, 2, {}, {}},
      {"seed left of the plane", {"##", "##"}, -1, 0, 128, 2, {}, {}},
      {"seed right of the plane", {"##", "##"}, 2, 0, 128, 2, {}, {}},
      {"seed below the plane", {"##", "##"}, 0, 2, 128, 2, {}, {}},
      {"seed above the plane", {"##", "##"}, 0, -1, 128, 2, {}, {}},
      {"diagonal neighbours are separate", {"#.", ".#"}, 0, 0, 128, 0, {"+.", ".#"}, {1, 0, 0, 0, 0}},
      {"U reached through the bottom row",
       {"#...#", "#...#", "#####"}, 0, 0, 128, 0,
       {"+...+", "+...+", "+++++"}, {9, 0, 0, 4, 2}},
      {"whole plane", {"....", "....", "...."}, 2, 1, 128, 0,
       {"++++", "++++", "++++"}, {12, 0, 0, 3, 2}},
      {"exact value only", {"..1..", ".111.", "..1.#"}, 2, 1, 128, 0,
       {"..+..", ".+++.", "..+.#"}, {5, 1, 0, 3, 2}},
      {"region closing on itself",
       {"#####", "#...#", "#.#.#", "#...#", "#####"}, 2, 2, 128, 0,
       {"#####", "#...#", "#.+.#", "#...#", "#####"}, {1, 2, 2, 2, 2}},
      {"ring around a hole",
       {"#####", "#...#", "#.#.#", "#...#", "#####"}, 1, 1, 200, 0,
       {"#####", "#xxx#", "#x#x#", "#xxx#", "#####"}, {8, 1, 1, 3, 3}},
  };
  for (const FillCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Img in = regiontest::fromArt(c.in);
    GuardedPlane p(in.w, in.h);
    p.setPixels(in.px);
    // Values no fill can produce. A refused call must leave all five fields as they were, which
    // the comparison below checks by expecting the sentinel itself.
    const ZepRegionStats sentinel{-7, -7, -7, -7, -7};
    ZepRegionStats st = sentinel;
    std::vector<SeedFillSegment> ring((size_t)callerRing(in.w, in.h));
    EXPECT_EQ(c.result, zepSeedFill(p.data(), in.w, in.h, p.pitch(), c.seedX, c.seedY,
                                    c.newValue, &st, ring.data(), (int32_t)ring.size()));
    const Img want = c.out.empty() ? in : regiontest::fromArt(c.out);
    EXPECT_EQ(regiontest::toArt(planeImg(p)), regiontest::toArt(want));
    const ZepRegionStats &e = c.result == 0 ? c.stats : sentinel;
    EXPECT_EQ(st.area, e.area);
    EXPECT_EQ(st.left, e.left);
    EXPECT_EQ(st.top, e.top);
    EXPECT_EQ(st.right, e.right);
    EXPECT_EQ(st.bottom, e.bottom);
    EXPECT_TRUE(p.guardsIntact());
  }
}

// Every region of every shape, filled from its first pixel, against a
// breadth-first pixel flood fill: the pixels written and the measures.
TEST(ZepSeedFill, ShapesAgainstPixelFloodFill) {
  struct Shape {
    const char *name;
    Img img;
  };
  // The end coordinates of rect are exclusive, so clearing 1,1 to 39,29 leaves a border one pixel
  // wide on a 40 x 30 plane.
  Img frame(40, 30, 0);
  frame.rect(0, 0, 40, 30, 255);
  frame.rect(1, 1, 39, 29, 0);
  Img cross(31, 23, 0);
  cross.rect(0, 11, 31, 12, 255);
  cross.rect(15, 0, 16, 23, 255);
  const Shape shapes[] = {
      {"spiral 37x29", regiontest::spiral(37, 29)},
      {"spiral 300x300", regiontest::spiral(300, 300)},
      {"row snake 64x33", regiontest::snakeRows(64, 33)},
      {"column snake 70x41", regiontest::transpose(regiontest::snakeRows(41, 70))},
      {"comb 64x40", regiontest::comb(64, 40)},
      {"h-tree 64", regiontest::hTree(64)},
      {"frame on every border", frame},
      {"cross to every border", cross},
      {"one pixel", Img(1, 1, 255)},
      {"one row", regiontest::randomMask(97, 1, 0.5, 7)},
      {"one column", regiontest::randomMask(1, 83, 0.5, 8)},
      {"full 300x300 (90000 pixels)", Img(300, 300, 255)},
      {"three values", regiontest::randomMask(50, 40, 0.6, 9, {0, 1, 2})},
      {"dense noise 300x300", regiontest::randomMask(300, 300, 0.55, 10)},
  };
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.name);
    const Img &m = s.img;
    // The reference labels come from the untouched image and cover every value, background
    // included; the final check that the whole plane holds 78 depends on that.
    const Components ref = regiontest::components(m);
    GuardedPlane p(m.w, m.h);
    p.setPixels(m.px);
    // Sized from the plane and not with callerRing, because the spirals and noise here must
    // complete, whatever number of spans they queue.
    std::vector<SeedFillSegment> ring((size_t)zepSeedFillRingCount(m.w, m.h));
    for (size_t id = 0; id < ref.area.size(); ++id) {
      // The first pixel is stored as row times width plus column, so on a 40-wide image index 85
      // means x 5, y 2.
      const int32_t x = ref.first[id] % m.w, y = ref.first[id] / m.w;
      ZepRegionStats st;
      // None of the images contains 77 or 78, so the fill value and the mark for finished regions
      // can't be confused with original pixels.
      ASSERT_EQ(0, zepSeedFill(p.data(), m.w, m.h, p.pitch(), x, y, 77, &st, ring.data(),
                               (int32_t)ring.size()));
      EXPECT_EQ(st.area, ref.area[id]);
      EXPECT_EQ(st.left, ref.left[id]);
      EXPECT_EQ(st.top, ref.top[id]);
      EXPECT_EQ(st.right, ref.right[id]);
      EXPECT_EQ(st.bottom, ref.bottom[id]);
      // The fill wrote exactly the component.
      for (int32_t yy = ref.top[id]; yy <= ref.bottom[id]; ++yy)
        for (int32_t xx = ref.left[id]; xx <= ref.right[id]; ++xx) {
          const bool mine = ref.label[(size_t)(yy * m.w + xx)] == (int32_t)id;
          ASSERT_EQ(p.at(xx, yy) == 77, mine) << xx << "," << yy;
          if (mine) p.at(xx, yy) = 78;  // done; never equal to a later seed
        }
    }
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) ASSERT_EQ(p.at(x, y), 78);
    EXPECT_TRUE(p.guardsIntact());
  }
}

// A ring that runs out of room must never overwrite a queued span: the fill
// reports it, writes only pixels of the region and measures what it wrote.
// The H-tree holds thousands of spans at once, beyond 2 x max(w, h).
TEST(ZepSeedFill, FullRingIsReportedNotOverwritten) {
  struct Case {
    const char *name;
    Img img;
    int32_t ring;
  };
  // The H-tree gets 2 x 256 = 512 entries. Two entries is the tightest ring that starts at all,
  // since a ring of one is refused with 2.
  const Case cases[] = {
      {"h-tree 256 with the callers' ring", regiontest::hTree(256), callerRing(256, 256)},
      {"comb with two entries", regiontest::comb(9, 4), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Img &m = c.img;
    const Components ref = regiontest::components(m);
    int32_t sx = -1;
    // Takes the first subject pixel in row order as the seed; the loop ends as soon as sx is set.
    for (int32_t i = 0; i < m.w * m.h && sx < 0; ++i)
      if (m.px[(size_t)i] == 255) sx = i;
    const int32_t treeId = ref.label[(size_t)sx];
    const int32_t x0 = sx % m.w, y0 = sx / m.w;

    GuardedPlane p(m.w, m.h);
    p.setPixels(m.px);
    std::vector<SeedFillSegment> small((size_t)c.ring);
    ZepRegionStats st;
    EXPECT_EQ(ZEP_SEEDFILL_RING_FULL, zepSeedFill(p.data(), m.w, m.h, p.pitch(), x0, y0, 128,
                                                  &st, small.data(), c.ring));
    int32_t written = 0;
    // A snapshot of the stopped fill. Each pixel either holds 128 and belongs to the seed's
    // region, or still has its original value, so a queue entry that was damaged and led elsewhere
    // would show up.
    const std::vector<uint8_t> after = p.pixels();
    for (int32_t i = 0; i < m.w * m.h; ++i) {
      const uint8_t v = after[(size_t)i];
      if (v == 128) {
        ++written;
        EXPECT_EQ(ref.label[(size_t)i], treeId);
      } else {
        EXPECT_EQ(v, m.px[(size_t)i]);
      }
    }
    EXPECT_EQ(written, st.area);
    // Strictly less: a fill that finished would mean the ring was never exhausted and the case
    // tested nothing.
    EXPECT_LT(written, ref.area[(size_t)treeId]);
    EXPECT_TRUE(p.guardsIntact());

    // Sized from the plane, the same fill completes.
    p.setPixels(m.px);
    std::vector<SeedFillSegment> ring((size_t)zepSeedFillRingCount(m.w, m.h));
    // The pixels had to be put back first, because a seed that already holds 128 is refused with
    // 2.
    EXPECT_EQ(0, zepSeedFill(p.data(), m.w, m.h, p.pitch(), x0, y0, 128, &st, ring.data(),
                             (int32_t)ring.size()));
    EXPECT_EQ(st.area, ref.area[(size_t)treeId]);
  }
}

TEST(ZepSeedFill, RingCountAndPlaneLimits) {
  // The count is one more than the number of pixels: 320 x 240 + 1 = 76801. Sizes of zero or less
  // give 0, and so does 65536 x 65536, whose 4294967296 pixels don't fit the 32-bit result.
  const int32_t counts[][3] = {{0, 5, 0},       {5, 0, 0},        {-1, 5, 0},
                               {1, 1, 2},       {320, 240, 76801}, {1, 65536, 65537},
                               {65536, 65536, 0}};
  for (const auto &c : counts)
    EXPECT_EQ(zepSeedFillRingCount(c[0], c[1]), c[2]) << c[0] << "x" << c[1];

  // The queue holds 16-bit coordinates: a plane wider than 65536 is refused.
  std::vector<uint8_t> wide(65537, 0);
  std::vector<SeedFillSegment> ring(8);
  // Column 65536 of this plane would wrap to 0 in a 16-bit field. The stats pointer may be null,
  // here and in the successful call below.
  EXPECT_EQ(2, zepSeedFill(wide.data(), 65537, 1, 65537, 0, 0, 9, nullptr, ring.data(), 8));
  EXPECT_EQ(std::count(wide.begin(), wide.end(), 0), 65537);
  // Without a usable ring nothing is written.
  uint8_t px[4] = {0, 0, 0, 0};
  EXPECT_EQ(2, zepSeedFill(px, 2, 2, 2, 0, 0, 9, nullptr, nullptr, 8));
  EXPECT_EQ(2, zepSeedFill(px, 2, 2, 2, 0, 0, 9, nullptr, ring.data(), 1));
  EXPECT_EQ(px[0], 0);
  // The widest plane the queue allows is filled end to end.
  std::vector<uint8_t> edge(65536, 3);
  // The seed sits at 65535, the largest 16-bit coordinate. Eight entries are enough because a
  // single row of equal pixels is one span.
  EXPECT_EQ(0, zepSeedFill(edge.data(), 65536, 1, 65536, 65535, 0, 9, nullptr, ring.data(), 8));
  EXPECT_EQ(std::count(edge.begin(), edge.end(), 9), 65536);
}

TEST(ZepSorvantiPolyBBox, Table) {
  struct Case {
    std::vector<ZepPoint> pts;
    int32_t count;
    int32_t box[4];
  };
  // The box is left, top, right, bottom, all inclusive. A count of zero or less still yields the
  // box of the first point, so the points array must hold at least one; the second point is
  // ignored in those cases.
  const Case cases[] = {
      {{{3, 4}, {9, 9}}, 0, {3, 4, 3, 4}},
      {{{3, 4}, {9, 9}}, -2, {3, 4, 3, 4}},
      {{{3, 4}}, 1, {3, 4, 3, 4}},
      {{{5, -2}, {-3, 7}, {12, 1}, {0, 0}}, 4, {-3, -2, 12, 7}},
  };
  for (const Case &c : cases) {
    // Starts with values outside all expected boxes, so an entry that isn't written fails the
    // comparison.
    int32_t box[4] = {99, 99, 99, 99};
    zepSorvantiPolyBBox(c.pts.data(), c.count, box);
    // Vectors compare element by element, whereas the bare arrays would compare as addresses.
    EXPECT_EQ(std::vector<int32_t>(box, box + 4), std::vector<int32_t>(c.box, c.box + 4));
  }
}

TEST(ZepSorvantiPolyFill, HandCases) {
  struct Case {
    const char *name;
    std::vector<ZepPoint> pts;
    int32_t box[4];  // all -1: the polygon's own box
    // A pixel inside the polygon takes fill only if its value is less than below. With both at
    // 200, a pixel of 128 becomes 200 while one of 255 stays.
    uint8_t fill, below;
    std::vector<std::string> in, out;
  };
  // In the notched case, row 3 is crossed at 1, 3, 5 and 7; pairing them in order fills columns 1
  // to 2 and 5 to 6. On row 4 both notch edges cross at 4, so the spans 1 to 3 and 4 to 6 join
  // without a gap.
  const Case cases[] = {
      // Only edges with one end strictly above a row cross it, so the top
      // row gets nothing; the bottom row and right column are outside.
      {"rectangle", {{1, 1}, {5, 1}, {5, 4}, {1, 4}}, {-1, -1, -1, -1}, 255, 255,
       {".......", ".......", ".......", ".......", ".......", "......."},
       {".......", ".......", ".####..", ".####..", ".......", "......."}},
      {"rectangle from the top row", {{0, 0}, {4, 0}, {4, 3}, {0, 3}}, {-1, -1, -1, -1}, 255, 255,
       {"......", "......", "......", "......"},
       {"......", "####..", "####..", "......"}},
      // Crossings 8 + trunc(7 (y - 5) / 4): 3, 5, 7 (flooring would give 2, 4, 6).
      {"crossings truncate toward zero", {{1, 1}, {8, 5}, {1, 5}}, {-1, -1, -1, -1}, 255, 255,
       {"..........", "..........", "..........", "..........", "..........", "..........",
        ".........."},
       {"..........", "..........", ".##.......", ".####.....", ".######...", "..........",
        ".........."}},
      {"notched top, two spans per row", {{1, 1}, {4, 4}, {7, 1}, {7, 6}, {1, 6}},
       {-1, -1, -1, -1}, 255, 255,
       {".........", ".........", ".........", ".........", ".........", ".........",
        ".........", "........."},
       {".........", ".........", ".#....#..", ".##..##..", ".######..", ".######..",
        ".........", "........."}},
      {"only below the threshold", {{1, 1}, {5, 1}, {5, 4}, {1, 4}}, {-1, -1, -1, -1}, 200, 200,
       {".......", ".......", ".#+z...", ".1x#...", ".......", "......."},
       {".......", ".......", ".#xzx..", ".xx#x..", ".......", "......."}},
      {"clipped to a narrower box", {{1, 1}, {6, 1}, {6, 5}, {1, 5}}, {2, 1, 4, 5}, 255, 255,
       {"........", "........", "........", "........", "........", "........"},
       {"........", "........", "..##....", "..##....", "..##....", "........"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Img in = regiontest::fromArt(c.in);
    GuardedPlane p(in.w, in.h);
    p.setPixels(in.px);
    int32_t box[4];
    // An explicit box clips the polygon, and its right column stays empty too: box 2 to 4 fills
    // columns 2 and 3.
    if (c.box[0] == -1) zepSorvantiPolyBBox(c.pts.data(), (int32_t)c.pts.size(), box);
    else memcpy(box, c.box, sizeof box);
    // One entry per point is enough, since a closed polygon has as many edges as points and an
    // edge crosses a row at most once.
    std::vector<int32_t> crossings(c.pts.size());
    EXPECT_EQ(0, zepSorvantiPolyFill(p.data(), p.pitch(), box, c.pts.data(),
                                     (int32_t)c.pts.size(), crossings.data(), c.fill, c.below));
    EXPECT_EQ(regiontest::toArt(planeImg(p)), regiontest::toArt(regiontest::fromArt(c.out)));
    EXPECT_TRUE(p.guardsIntact());
  }
}

TEST(ZepFindSeed, SearchPattern) {
  struct Case {
    const char *name;
    int32_t w, h;
    std::vector<std::array<int32_t, 2>> hits;
    int32_t result;
    int32_t x, y;
  };
  // The centre is half the width and half the height, rounded down: 4, 4 for 9 x 9. The rings grow
  // from there to the left and upwards only, so hits right of the centre column or below the
  // centre row are not found.
  const Case cases[] = {
      {"centre", 9, 9, {{4, 4}}, 0, 4, 4},
      {"right of the centre column only", 9, 9, {{5, 4}, {8, 0}}, 1, 0, 0},
      {"below the centre row only", 9, 9, {{4, 5}, {0, 8}}, 1, 0, 0},
      {"nearer ring first", 9, 9, {{2, 2}, {3, 4}}, 0, 3, 4},
      {"upper row before centre row within a ring", 9, 9, {{3, 4}, {3, 3}}, 0, 3, 3},
      {"beyond the last ring", 9, 9, {{1, 1}}, 1, 0, 0},
      {"height below 5 searches nothing", 9, 4, {{4, 2}}, 1, 0, 0},
      {"height 5 tests the centre only", 9, 5, {{4, 2}}, 0, 4, 2},
      {"height 5, next ring not searched", 9, 5, {{3, 1}}, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GuardedPlane p(c.w, c.h);
    for (const auto &hit : c.hits) p.at(hit[0], hit[1]) = 250;
    // Searches that fail are expected to end with 0, 0, the values set here.
    int32_t pt[2] = {0, 0};
    EXPECT_EQ(c.result, zepFindSeed(p.data(), c.w, c.h, p.pitch(), pt, 250));
    EXPECT_EQ(pt[0], c.x);
    EXPECT_EQ(pt[1], c.y);
  }
}

// On a plane narrower than half its height the rings reach left of column
// 0; those positions lie on the previous row (or before the plane) and must
// not be taken for pixels of the search.
TEST(ZepFindSeed, NarrowPlaneStaysInside) {
  const int32_t w = 2, h = 40;  // cx 1, cy 20, rings 0..17
  std::vector<uint8_t> px((size_t)(w * h), 0);
  // Byte 15 x 2 + 1 = 31 is also 16 x 2 - 1. Ring 4 would meet it as column -1 of row 16 before
  // ring 5 gets to row 15, so a search without a column check would report the wrong point.
  px[15 * w + 1] = 250;  // (1, 15); column -1 of row 16 is the same byte
  int32_t pt[2] = {-9, -9};
  ASSERT_EQ(0, zepFindSeed(px.data(), w, h, w, pt, 250));
  EXPECT_EQ(pt[0], 1);
  EXPECT_EQ(pt[1], 15);

  std::vector<uint8_t> one(40, 0);  // width 1: would read before the plane
  EXPECT_EQ(1, zepFindSeed(one.data(), 1, 40, 1, pt, 250));
}

TEST(ZepCircle, HandCases) {
  struct Case {
    const char *name;
    int32_t size, cx, cy, radius, thickness, result;
    std::vector<std::string> out;
  };
  // A negative thickness fills the disc, 0 to 255 draw the one-pixel outline, and 256 is refused
  // with 2. A circle wholly outside the plane is not an error: with centre -20 and radius 3 it
  // ends at column -17, so the call returns 0 and draws nothing.
  const Case cases[] = {
      {"radius 0 filled", 3, 1, 1, 0, -1, 0, {"...", ".#.", "..."}},
      {"radius 0 outline", 3, 1, 1, 0, 1, 0, {"...", ".#.", "..."}},
      {"radius 1 filled", 3, 1, 1, 1, -1, 0, {".#.", "###", ".#."}},
      {"radius 2 filled", 5, 2, 2, 2, -1, 0, {"..#..", ".###.", "#####", ".###.", "..#.."}},
      {"radius 2 outline", 5, 2, 2, 2, 0, 0, {"..#..", ".#.#.", "#...#", ".#.#.", "..#.."}},
      {"thickness 255 is an outline", 5, 2, 2, 2, 255, 0,
       {"..#..", ".#.#.", "#...#", ".#.#.", "..#.."}},
      {"negative radius", 5, 2, 2, -1, -1, 2, {".....", ".....", ".....", ".....", "....."}},
      {"thickness above 255", 5, 2, 2, 2, 256, 2, {".....", ".....", ".....", ".....", "....."}},
      {"far outside", 5, -20, 2, 3, -1, 0, {".....", ".....", ".....", ".....", "....."}},
  };
  const uint8_t white = 255;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GuardedPlane p(c.size, c.size);
    EXPECT_EQ(c.result, zepCircle(p.data(), c.size, c.size, p.pitch(), 1, c.cx, c.cy, c.radius,
                                  &white, c.thickness));
    EXPECT_EQ(regiontest::toArt(planeImg(p)), regiontest::toArt(regiontest::fromArt(c.out)));
    EXPECT_TRUE(p.guardsIntact());
  }
}

// A circle cut by the plane's borders equals the same circle drawn whole
// in a larger plane and cropped; multi-byte pixels take the whole colour.
TEST(ZepCircle, ClippedEqualsCroppedWhole) {
  const uint8_t colour[3] = {10, 20, 30};
  // The margin of 12 holds the farthest reach of any case: centre -3 with radius 9 starts at
  // column -12, which is column 0 of the large plane. A smaller margin would clip the reference as
  // well.
  const int32_t W = 9, H = 7, off = 12;
  for (int32_t thickness : {-1, 1}) {
    for (int32_t radius : {3, 6, 9}) {
      for (const auto &c : std::vector<std::array<int32_t, 2>>{{1, 2}, {8, 6}, {4, -2}, {-3, 3}}) {
        SCOPED_TRACE(::testing::Message() << "r " << radius << " t " << thickness << " at "
                                          << c[0] << "," << c[1]);
        // GuardedPlane counts bytes, so its width is three times the pixel width, and the
        // comparison below shifts x by 3 x off but y by off alone.
        GuardedPlane small(3 * W, H);
        GuardedPlane big(3 * (W + 2 * off), H + 2 * off);
        EXPECT_EQ(0, zepCircle(small.data(), W, H, small.pitch(), 3, c[0], c[1], radius, colour,
                               thickness));
        EXPECT_EQ(0, zepCircle(big.data(), W + 2 * off, H + 2 * off, big.pitch(), 3, c[0] + off,
                               c[1] + off, radius, colour, thickness));
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < 3 * W; ++x)
            ASSERT_EQ(small.at(x, y), big.at(x + 3 * off, y + off)) << x << "," << y;
        EXPECT_TRUE(small.guardsIntact());
      }
    }
  }
  // The filled disc: round within a pixel and symmetric.
  const int32_t r = 37, n = 2 * r + 5, cc = r + 2;
  // For radius 37 the side is 79 and the centre 39, so the disc spans 2 to 76 and keeps two empty
  // pixels on each side.
  GuardedPlane disc(n, n);
  const uint8_t white = 255;
  ASSERT_EQ(0, zepCircle(disc.data(), n, n, disc.pitch(), 1, cc, cc, r, &white, -1));
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t d2 = (x - cc) * (x - cc) + (y - cc) * (y - cc);
      // Pixels within 36 of the centre must be set and those at 38 or more must be clear; the band
      // between may go either way, which leaves the rasteriser its choice of edge.
      if (d2 <= (r - 1) * (r - 1)) {
        EXPECT_EQ(disc.at(x, y), 255) << x << "," << y;
      }
      if (d2 >= (r + 1) * (r + 1)) {
        EXPECT_EQ(disc.at(x, y), 0) << x << "," << y;
      }
      EXPECT_EQ(disc.at(x, y), disc.at(y, x));
      // Mirrors about the centre column, x to 78 - x. Together with the swap of x and y above,
      // this also implies the mirror from top to bottom.
      EXPECT_EQ(disc.at(x, y), disc.at(2 * cc - x, y));
    }
}

// zepGrowMask against a breadth-first growth from the seed, with a roomy
// stack, a stack of three entries and no scratch block at all.
TEST(ZepGrowMask, AgainstReferenceWithAnyStackRoom) {
  struct Shape {
    const char *name;
    Img img;
    int32_t sx, sy;
  };
  Img spiralGaps = regiontest::spiral(37, 29);
  const Shape shapes[] = {
      {"spiral gaps", spiralGaps, 1, 1},
      {"noise with old marks", regiontest::randomMask(64, 48, 0.45, 21, {0, 255, 200, 7}), 30, 20},
      {"seed on a non-zero pixel", regiontest::randomMask(33, 17, 0.3, 22, {0, 255}), 5, 5},
      {"one pixel", Img(1, 1, 0), 0, 0},
      {"all zero", Img(50, 30, 0), 49, 29},
      {"column snake", regiontest::transpose(regiontest::snakeRows(21, 60)), 0, 1},
  };
  // The result must be the same in all three; only the memory offered to the growth differs.
  enum Room { kRoomy, kTight, kNone };
  for (const Shape &s : shapes) {
    for (Room room : {kRoomy, kTight, kNone}) {
      SCOPED_TRACE(::testing::Message() << s.name << " room " << room);
      const Img &m = s.img;
      const int32_t pitch = m.w + 5;
      std::vector<uint8_t> buf((size_t)(pitch * m.h));
      std::mt19937 rng(5);
      // About a quarter of the padding is set to 200 because the function rewrites padding as
      // well: 200 becomes 0 and other values become 255.
      for (auto &b : buf) b = (uint8_t)(rng() % 4 == 0 ? 200 : rng());  // padding too
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) buf[(size_t)(y * pitch + x)] = m.at(x, y);
      const std::vector<uint8_t> before = buf;

      // Expected: the seed plus the zero pixels reached from it.
      std::vector<char> grown((size_t)(m.w * m.h), 0);
      std::vector<int32_t> q{s.sy * m.w + s.sx};
      // The seed counts as grown whatever its value, while a neighbour joins only if it is zero.
      grown[(size_t)q[0]] = 1;
      // The queue is walked by index because push_back may move its storage, which would
      // invalidate iterators.
      for (size_t i = 0; i < q.size(); ++i) {
        const int32_t x = q[i] % m.w, y = q[i] / m.w;
        const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto &n : nb) {
          if (n[0] < 0 || n[1] < 0 || n[0] >= m.w || n[1] >= m.h) continue;
          const int32_t j = n[1] * m.w + n[0];
          if (!grown[(size_t)j] && m.px[(size_t)j] == 0) grown[(size_t)j] = 1, q.push_back(j);
        }
      }

      std::unique_ptr<ZepParam> prm(new ZepParam());
      // The stack starts behind pitch x height bytes, rounded up to a multiple of 8. For the 37 x
      // 29 spiral that is 42 x 29 = 1218, rounded to 1224.
      const int32_t offset = (pitch * m.h + 7) & ~7;
      std::vector<uint8_t> scratch;
      if (room == kRoomy) {
        prm->lGrayPitch = pitch;  // room for every pixel
        // The block size is 2 x lGrayPitch x lScaleHeight, so the division plus one rounds up to
        // whole rows. For the spiral, 9816 bytes are needed and 2 x 42 x 117 = 9828 are given.
        prm->lScaleHeight = (offset + 8 * m.w * m.h + 8) / (2 * pitch) + 1;
      } else if (room == kTight) {
        // The offset is a multiple of 8, so halving is exact: (1224 + 24) / 2 = 624, and twice
        // that leaves just 24 bytes behind the offset.
        prm->lGrayPitch = (offset + 3 * 8) / 2;  // three stack entries
        prm->lScaleHeight = 1;
      }
      if (room != kNone) {
        scratch.assign((size_t)(2 * prm->lGrayPitch * prm->lScaleHeight), 0);
        prm->pu8RotBuf = scratch.data();
      }
      zepGrowMask(buf.data(), m.w, m.h, pitch, s.sx, s.sy, prm.get());
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < pitch; ++x) {
          const size_t i = (size_t)(y * pitch + x);
          // The old 200 marks are cleared along with the grown pixels, and everything else must
          // read 255. The test of x comes first because grown has no padding entries; without it
          // the index would run into the next row.
          const bool zero = before[i] == 200 || (x < m.w && grown[(size_t)(y * m.w + x)]);
          ASSERT_EQ(buf[i], zero ? 0 : 255) << x << "," << y;
        }
    }
  }
  // A seed outside the plane changes nothing.
  std::vector<uint8_t> px(12, 7);
  std::unique_ptr<ZepParam> prm(new ZepParam());
  // Column 4 is one past the right edge, and row -1 below is one above the top. Neither call may
  // do even the final rewrite to 0 and 255, so all twelve bytes keep their 7.
  zepGrowMask(px.data(), 4, 3, 4, 4, 0, prm.get());
  zepGrowMask(px.data(), 4, 3, 4, 0, -1, prm.get());
  EXPECT_EQ(std::count(px.begin(), px.end(), 7), 12);
}

}  // namespace
