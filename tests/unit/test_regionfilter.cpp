// Region filters and hole repair, against brute-force references built on
// a pixel flood fill.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "region_test_util.h"
#include "segment/regionfilter.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

using regiontest::Components;
using regiontest::GuardedPlane;
using regiontest::Img;

// ---- References: the rules of each member over whole components. ----

Img binarise(const Img &m) {
  // 128 itself falls to 0 and 129 rises to 255, so the grey pixels above 128 join their white
  // neighbours when the result is labelled.
  Img b = m;
  for (auto &p : b.px) p = p > 128 ? 255 : 0;
  return b;
}

// The rule runs in two passes and labels the mask again in between. Removing a white speck joins
// its pixels to the background around it, so a 10-pixel hole with a 1-pixel speck inside counts as
// 11 pixels in the second pass and stays when minSize is 10. An area equal to minSize counts as
// small in both passes.
Img refRemoveSmall(const Img &m, int32_t minSize) {
  Img b = binarise(m);
  Components c = regiontest::components(b);
  for (size_t i = 0; i < b.px.size(); ++i)
    if (b.px[i] == 255 && c.area[(size_t)c.label[i]] <= minSize) b.px[i] = 0;
  c = regiontest::components(b);
  for (size_t i = 0; i < b.px.size(); ++i)
    if (b.px[i] == 0 && c.area[(size_t)c.label[i]] <= minSize) b.px[i] = 255;
  return b;
}

// Unlike binarise, any non-zero value is foreground here, so touching pixels of different values
// form one region. Kept regions come out as 128, not 255, and holes inside them stay 0.
Img refRemoveSmallOnBlack(const Img &m, int32_t minSize) {
  Img b = m;
  for (auto &p : b.px) p = p ? 255 : 0;
  const Components c = regiontest::components(b);
  for (size_t i = 0; i < b.px.size(); ++i)
    b.px[i] = (b.px[i] == 255 && c.area[(size_t)c.label[i]] > minSize) ? 128 : 0;
  return b;
}

// The strict comparison lets the lowest id win among equal areas. That matches the raster-order
// tie rule only while Components numbers its regions in raster order. With no foreground, best
// stays -1, which equals no label, so the whole result is 0.
Img refGetMax(const Img &m) {
  Img b = binarise(m);
  const Components c = regiontest::components(b);
  int32_t best = -1;
  for (size_t id = 0; id < c.area.size(); ++id)
    if (b.px[(size_t)c.first[id]] == 255 && (best < 0 || c.area[id] > c.area[(size_t)best]))
      best = (int32_t)id;
  for (size_t i = 0; i < b.px.size(); ++i) b.px[i] = c.label[i] == best ? 255 : 0;
  return b;
}

// Labels come from the raw mask, not a binarised one, so a pixel of 200 beside a pixel of 255
// counts as two regions. Only regions strictly larger than minSize count; with 0 that is each
// non-zero region.
int32_t refCount(const Img &m, int32_t minSize) {
  const Components c = regiontest::components(m);
  int32_t n = 0;
  for (size_t id = 0; id < c.area.size(); ++id)
    if (m.px[(size_t)c.first[id]] != 0 && c.area[id] > minSize) ++n;
  return n;
}

// Only exact 255 forms regions; 129..254 end as 0 along with the rest. The mask is flattened
// before labelling, and ref is indexed with the same i, so both images must have equal dimensions.
Img refIntersect(const Img &m, const Img &ref) {
  Img b = m;
  for (auto &p : b.px) p = p == 255 ? 255 : 0;
  const Components c = regiontest::components(b);
  // One flag per region is gathered over the whole mask first, because a region's only touching
  // pixel may come last in raster order. One non-zero reference pixel is enough to keep the region
  // at 255.
  std::vector<char> hit(c.area.size(), 0);
  for (size_t i = 0; i < b.px.size(); ++i)
    if (b.px[i] == 255 && ref.px[i]) hit[(size_t)c.label[i]] = 1;
  for (size_t i = 0; i < b.px.size(); ++i)
    if (b.px[i] == 255) b.px[i] = hit[(size_t)c.label[i]] ? 255 : 128;
  return b;
}

Img refSmallHole(const Img &m) {
  Img b = binarise(m);
  const Components c = regiontest::components(b);
  // The limit is a float and the test is strict, so a hole of exactly 1 % stays. In a 100 x 10
  // mask the limit is 10: 9 pixels are filled and 10 are not. Background that reaches the border
  // is treated like an inner hole.
  const float limit = 0.01f * (float)m.w * (float)m.h;
  for (size_t i = 0; i < b.px.size(); ++i)
    if (b.px[i] == 0 && (float)c.area[(size_t)c.label[i]] < limit) b.px[i] = 255;
  return b;
}

// Regions of 0 for which small(area, first pixel) holds become 128; other
// zeros and 129..254 become 0.
Img refBlackHoles(const Img &m, const std::function<bool(int32_t, int32_t)> &small) {
  Img b = m;
  // Labelling the original values keeps 129..254 out of a hole's area, although those pixels also
  // end as 0. A hole of 23 zeros beside a patch of 200 is still judged as 23. Values 1..128 and
  // 255 pass through unchanged.
  const Components c = regiontest::components(m);
  for (size_t i = 0; i < b.px.size(); ++i) {
    const uint8_t v = m.px[i];
    const size_t id = (size_t)c.label[i];
    if (v == 0) b.px[i] = small(c.area[id], c.first[id]) ? 128 : 0;
    else if (v > 128 && v < 255) b.px[i] = 0;
  }
  return b;
}

Img refWhiteHoles(const Img &m) {
  Img b = m;
  // Only exact 255 counts towards a speck's size. Three pixels of 255 touching one of 200 still
  // become 128, while the 200 becomes 255.
  const Components c = regiontest::components(m);
  for (size_t i = 0; i < b.px.size(); ++i) {
    const uint8_t v = m.px[i];
    if (v == 255 && c.area[(size_t)c.label[i]] <= 3) b.px[i] = 128;
    else if (v > 128 && v < 255) b.px[i] = 255;
  }
  return b;
}

// ---- The members as one table. ----

struct Member {
  const char *name;
  // True when the return value is a region count. For the other members the return value is a
  // status, with 0 for success.
  bool counter;
  // Tells the tests whether running the member with several minimum sizes is worthwhile; the
  // others ignore the argument.
  bool usesMinSize;
  // (handle, mask, width, height, pitch, minSize, aux)
  std::function<int32_t(MHandle, uint8_t *, int32_t, int32_t, int32_t, int32_t, const ImageRec *)> run;
  std::function<Img(const Img &, int32_t minSize, const Img &aux)> ref;  // mask after
  // Null unless counter is set, so test counter before calling it: an empty std::function throws.
  std::function<int32_t(const Img &, int32_t minSize)> refResult;
};

// Each entry adapts one function to a common signature and drops the arguments it doesn't take, so
// every test can loop over all members. A new entry is picked up by the random, stress,
// degenerate, allocation and memory manager tests. The counters have an all-zero reference mask
// because they clear the mask they count.
const std::vector<Member> &members() {
  static const std::vector<Member> all = {
      {"zepRemoveSmallRegion", false, true,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t s, const ImageRec *) {
         return zepRemoveSmallRegion(h, d, w, ht, pt, s);
       },
       [](const Img &m, int32_t s, const Img &) { return refRemoveSmall(m, s); }, nullptr},
      {"zepRemoveSmallRegionOnBlack", false, true,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t s, const ImageRec *) {
         return zepRemoveSmallRegionOnBlack(h, d, w, ht, pt, s);
       },
       [](const Img &m, int32_t s, const Img &) { return refRemoveSmallOnBlack(m, s); }, nullptr},
      {"zepGetMaxRegion", false, false,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t, const ImageRec *) {
         return zepGetMaxRegion(h, d, w, ht, pt);
       },
       [](const Img &m, int32_t, const Img &) { return refGetMax(m); }, nullptr},
      {"zepCountRegions", true, false,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t, const ImageRec *) {
         return zepCountRegions(h, d, w, ht, pt);
       },
       [](const Img &m, int32_t, const Img &) { return Img(m.w, m.h, 0); },
       [](const Img &m, int32_t) { return refCount(m, 0); }},
      {"zepItersectRegionLabeling", false, false,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t, const ImageRec *aux) {
         return zepItersectRegionLabeling(h, d, w, ht, pt, aux);
       },
       [](const Img &m, int32_t, const Img &aux) { return refIntersect(m, aux); }, nullptr},
      {"zepSmallHoleRepair", false, false,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t, const ImageRec *) {
         return zepSmallHoleRepair(h, d, w, ht, pt);
       },
       [](const Img &m, int32_t, const Img &) { return refSmallHole(m); }, nullptr},
      {"zepCountRegionsWithMinSize", true, true,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t s, const ImageRec *) {
         return zepCountRegionsWithMinSize(h, d, w, ht, pt, s);
       },
       [](const Img &m, int32_t, const Img &) { return Img(m.w, m.h, 0); },
       [](const Img &m, int32_t s) { return refCount(m, s); }},
      {"zepSmallBlackHoleRepairOnBody", false, false,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t, const ImageRec *aux) {
         return zepSmallBlackHoleRepairOnBody(h, d, w, ht, pt, aux);
       },
       [](const Img &m, int32_t, const Img &aux) {
         // The hole's first pixel alone picks the limit: below 128 pixels if the body image is 255
         // there, otherwise below 24. Capturing aux by reference is fine because the lambda is
         // only used during this call.
         return refBlackHoles(m, [&aux](int32_t area, int32_t first) {
           return area < (aux.px[(size_t)first] == 255 ? 128 : 24);
         });
       },
       nullptr},
      {"zepSmallBlackHoleRepair", false, false,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t, const ImageRec *) {
         return zepSmallBlackHoleRepair(h, d, w, ht, pt);
       },
       [](const Img &m, int32_t, const Img &) {
         // The same limit as off the body in the entry above: up to 23 pixels is small, 24 is not.
         return refBlackHoles(m, [](int32_t area, int32_t) { return area <= 23; });
       },
       nullptr},
      {"zepSmallWhiteHoleRepair", false, false,
       [](MHandle h, uint8_t *d, int32_t w, int32_t ht, int32_t pt, int32_t, const ImageRec *) {
         return zepSmallWhiteHoleRepair(h, d, w, ht, pt);
       },
       [](const Img &m, int32_t, const Img &) { return refWhiteHoles(m); }, nullptr},
  };
  return all;
}

// An unknown name is reported as a failure but still yields a valid reference, so the caller can
// carry on instead of using a null pointer. This relies on the table not being empty.
const Member &member(const char *name) {
  for (const Member &m : members())
    if (std::string(m.name) == name) return m;
  ADD_FAILURE() << "no member " << name;
  return members()[0];
}

// An ImageRec over an Img's pixels (row pointers through the record).
struct AuxRec {
  // The record is built on img.px.data(), so the Img must outlive it and its px must not be
  // resized meanwhile. The destructor releases rec, so keep an AuxRec as a local and don't copy
  // it.
  ImageRec *rec;
  explicit AuxRec(Img &img)
      : rec(createimg_pesudo(nullptr, img.px.data(), img.w, img.h, 8, 1, img.w)) {}
  ~AuxRec() {
    if (rec) release_img_pesudo(nullptr, &rec);
  }
};

// Runs a member on a guarded copy of m and compares with its reference.
void expectMatchesReference(const Member &mb, const Img &m, int32_t minSize, Img &aux) {
  GuardedPlane p(m.w, m.h);
  p.setPixels(m.px);
  AuxRec ar(aux);
  const int32_t res = mb.run(nullptr, p.data(), p.width(), p.height(), p.pitch(), minSize, ar.rec);
  // refResult may only be called for the counters, since it is empty for the others.
  const int32_t wantRes = mb.counter ? mb.refResult(m, minSize) : 0;
  EXPECT_EQ(res, wantRes);
  // The reference starts from m because the plane has been overwritten in place by now.
  const Img want = mb.ref(m, minSize, aux);
  const std::vector<uint8_t> got = p.pixels();
  // Only the first difference is reported, so one wrong region in a 300 x 300 mask doesn't flood
  // the log. The index is turned back into x,y: with width 20, index 45 is 5,2.
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want.px[i]) {
      ADD_FAILURE() << "first difference at " << i % (size_t)m.w << "," << i / (size_t)m.w
                    << ": got " << int(got[i]) << ", want " << int(want.px[i]) << " (input "
                    << int(m.px[i]) << ")";
      break;
    }
  }
  EXPECT_TRUE(p.guardsIntact()) << "padding or guard rows written";
}

struct NamedMask {
  std::string name;
  Img img;
};

std::vector<NamedMask> stressMasks() {
  std::vector<NamedMask> v;
  v.push_back({"empty", Img(37, 23, 0)});
  v.push_back({"full", Img(37, 23, 255)});
  v.push_back({"one pixel white", Img(1, 1, 255)});
  v.push_back({"one pixel black", Img(1, 1, 0)});
  v.push_back({"spiral", regiontest::spiral(61, 47)});
  v.push_back({"row snake", regiontest::snakeRows(80, 41)});
  v.push_back({"column snake", regiontest::transpose(regiontest::snakeRows(33, 90))});
  v.push_back({"comb", regiontest::comb(64, 30)});
  v.push_back({"h-tree", regiontest::hTree(128)});
  Img frame(40, 30, 0);
  // rect takes exclusive right and bottom edges. This leaves a white ring one pixel thick along
  // all four borders, a black interior, and a separate 5 x 4 white island of 20 pixels.
  frame.rect(0, 0, 40, 30, 255);
  frame.rect(1, 1, 39, 29, 0);
  frame.rect(15, 10, 20, 14, 255);
  v.push_back({"frame on every border", frame});
  Img checker(33, 21, 0);
  for (int32_t y = 0; y < checker.h; ++y)
    for (int32_t x = 0; x < checker.w; ++x) checker.at(x, y) = ((x + y) & 1) ? 255 : 0;
  v.push_back({"checkerboard (diagonals never join)", checker});
  // 16-bit counters would wrap: 70200 pixels after a 6000-pixel region,
  // and a 65541-pixel region beside small specks.
  Img big(300, 300, 0);
  // 300 x 20 gives 6000 pixels and 300 x 234 gives 70200. Wrapped to 16 bits the second would read
  // 4664, and the first region would wrongly be taken as the largest.
  big.rect(0, 0, 300, 20, 255);
  big.rect(0, 21, 300, 255, 255);
  v.push_back({"300x300, 70200-pixel region second", big});
  Img big2(300, 300, 0);
  // 218 full rows are 65400 pixels and the 141 below make 65541. Wrapped to 16 bits that would
  // read 5, and a minimum size of 10 would delete the region.
  big2.rect(0, 0, 300, 218, 255);
  big2.rect(0, 218, 141, 219, 255);
  big2.rect(5, 250, 7, 252, 255);
  v.push_back({"300x300, 65541-pixel region", big2});
  // More regions than 8-bit labels can tell apart: 200 bars of growing
  // length (each the new largest), 300 kept holes of 30 pixels, 400 kept
  // white specks of 4 pixels and a few small ones between them.
  Img bars(201, 400, 0);
  // Bar k is k + 1 pixels long on row 2k. The longest has 200 pixels in a width of 201, so the
  // last column stays black and joins all the gaps into one background region.
  for (int32_t k = 0; k < 200; ++k) bars.rect(0, 2 * k, k + 1, 2 * k + 1, 255);
  v.push_back({"200 growing bars", bars});
  Img holes(186, 96, 255);
  for (int32_t k = 0; k < 300; ++k) {
    // Holes sit 30 to a row, 6 pixels apart across and 9 down. Each is 5 x 6 = 30 pixels, above
    // the off-body limit of 24, with white left between neighbours. Every seventh has a 2-pixel
    // hole below it, one white row away.
    const int32_t x = 1 + (k % 30) * 6, y = 1 + (k / 30) * 9;
    holes.rect(x, y, x + 5, y + 6, 0);
    if (k % 7 == 0) holes.rect(x, y + 7, x + 2, y + 8, 0);
  }
  v.push_back({"300 kept holes", holes});
  Img specks(120, 60, 0);
  for (int32_t k = 0; k < 400; ++k) {
    // Each 2 x 2 speck is one pixel over the limit of 3 for white specks and keeps 255. The 1 x 2
    // specks under every fifth one become 128. Black gaps keep all of them apart.
    const int32_t x = (k % 40) * 3, y = (k / 40) * 6;
    specks.rect(x, y, x + 2, y + 2, 255);
    if (k % 5 == 0) specks.rect(x, y + 3, x + 1, y + 5, 255);
  }
  v.push_back({"400 white specks", specks});
  return v;
}

TEST(ZepRegionFilters, RandomMasksMatchReference) {
  const int32_t sizes[][2] = {{1, 1}, {1, 37}, {41, 1}, {7, 5}, {33, 17}, {64, 48}, {320, 240}};
  const double densities[] = {0.02, 0.3, 0.5, 0.8, 0.98};
  const std::vector<uint8_t> binary = {0, 255};
  // The values sit on both sides of each limit: 0 and 1, 128 and 129, 254 and 255. The binary
  // palette can't show whether a member tests for non-zero, above 128 or exactly 255.
  const std::vector<uint8_t> multi = {0, 1, 100, 128, 129, 200, 254, 255};
  // Seeds run on from a fixed start, so a failing mask can be made again. Adding a size, density
  // or palette in the middle changes the seeds of the masks after it.
  uint32_t seed = 100;
  for (const auto &s : sizes)
    for (double d : densities)
      for (const auto *palette : {&binary, &multi}) {
        const Img m = regiontest::randomMask(s[0], s[1], d, seed++, *palette);
        Img aux = regiontest::randomMask(s[0], s[1], 0.3, seed++);
        for (const Member &mb : members())
          for (int32_t minSize : mb.usesMinSize ? std::vector<int32_t>{10, 64} : std::vector<int32_t>{0}) {
            SCOPED_TRACE(::testing::Message() << mb.name << " " << s[0] << "x" << s[1] << " density "
                                              << d << (palette == &multi ? " multi" : " binary")
                                              << " minSize " << minSize);
            expectMatchesReference(mb, m, minSize, aux);
          }
      }
}

TEST(ZepRegionFilters, StressShapesMatchReference) {
  uint32_t seed = 500;
  for (const NamedMask &nm : stressMasks()) {
    // The reference is kept sparse so that some regions can miss it; a dense one would touch
    // nearly every large region and leave the 128 result untested.
    Img aux = regiontest::randomMask(nm.img.w, nm.img.h, 0.002, seed++);
    // A body covering the upper half.
    Img body(nm.img.w, nm.img.h, 0);
    // The height is rounded up so that a mask one pixel high still gets a body row: (1 + 1) / 2 =
    // 1.
    body.rect(0, 0, nm.img.w, (nm.img.h + 1) / 2, 255);
    for (const Member &mb : members())
      for (int32_t minSize :
           mb.usesMinSize ? std::vector<int32_t>{0, 10, 256} : std::vector<int32_t>{0}) {
        SCOPED_TRACE(::testing::Message() << mb.name << " on " << nm.name << " minSize " << minSize);
        expectMatchesReference(mb, nm.img, minSize,
                               std::string(mb.name) == "zepSmallBlackHoleRepairOnBody" ? body : aux);
      }
  }
}

// One mask drawn as text, with the expected mask and return value. result is a count for the
// counters and the status 0 for the other members.
struct HandCase {
  const char *name;
  const char *member;
  int32_t minSize;
  std::vector<std::string> in, aux, out;  // aux empty: all zero
  int32_t result;
};

TEST(ZepRegionFilters, HandExamples) {
  // In the art '.' is 0, '#' is 255, '+' is 128, and 'a', 'x' and 'z' lie in 129..254. For the
  // 23-pixel case, the left hole has three rows of 7 plus 2 pixels and the right one four rows of
  // 6, so 23 becomes 128 and 24 stays 0.
  const HandCase cases[] = {
      {"10-pixel speck goes, 11-pixel one stays", "zepRemoveSmallRegion", 10,
       {"................", ".#####...######.", ".#####...#####..", "................"}, {},
       {"................", ".........######.", ".........#####..", "................"}, 0},
      {"10-pixel hole is closed", "zepRemoveSmallRegion", 10,
       {"##########", "##.....###", "##.....###", "##########"}, {},
       {"##########", "##########", "##########", "##########"}, 0},
      {"11-pixel hole stays", "zepRemoveSmallRegion", 10,
       {"##########", "##.....###", "##......##", "##########"}, {},
       {"##########", "##.....###", "##......##", "##########"}, 0},
      {"above 128 is foreground", "zepRemoveSmallRegion", 1,
       {"......", ".az#..", ".+x#..", "......"}, {},
       {"......", ".###..", "..##..", "......"}, 0},
      {"small regions go, holes are kept", "zepRemoveSmallRegionOnBlack", 2,
       {"###..1", "#.#...", "###..#"}, {},
       {"+++...", "+.+...", "+++..."}, 0},
      {"equal areas keep the first in raster order", "zepGetMaxRegion", 0,
       {"...##", "##.##", "##..."}, {},
       {"...##", "...##", "....."}, 0},
      {"129..254 count as foreground, 128 does not", "zepGetMaxRegion", 0,
       {"a+z#", "+..."}, {},
       {"..##", "...."}, 0},
      {"no foreground gives all 0", "zepGetMaxRegion", 0,
       {"+1+", "..+"}, {},
       {"...", "..."}, 0},
      {"all-zero reference leaves every region 128", "zepItersectRegionLabeling", 0,
       {"##..#", "a...#"}, {},
       {"++..+", "....+"}, 0},
      {"a region touching the reference stays", "zepItersectRegionLabeling", 0,
       {"##..#", "#...#", "..##."}, {".....", ".....", "...x."},
       {"++..+", "+...+", "..##."}, 0},
      {"regions are counted per value, diagonals apart", "zepCountRegions", 0,
       {"##.#", "a..#", ".#.."}, {},
       {"....", "....", "...."}, 4},
      {"only regions above the minimum size count", "zepCountRegionsWithMinSize", 1,
       {"##.#", "...#", "#..."}, {},
       {"....", "....", "...."}, 2},
      {"23-pixel hole becomes 128, 24 stays 0", "zepSmallBlackHoleRepair", 0,
       {"###############", "#.......#######", "#.......#......", "#.......#......", "#..######......",
        "#########......"},
       {},
       {"###############", "#+++++++#######", "#+++++++#......", "#+++++++#......", "#++######......",
        "#########......"},
       0},
      {"other values pass or end as 0", "zepSmallBlackHoleRepair", 0,
       {"1+az#x."}, {}, {"1+..#.+"}, 0},
      {"diagonal white pixels are separate specks", "zepSmallWhiteHoleRepair", 0,
       {"#...##", ".#..##", "...###"}, {},
       {"+...##", ".+..##", "...###"}, 0},
      {"3-pixel speck becomes 128, 129..254 end as 255", "zepSmallWhiteHoleRepair", 0,
       {"###.a+", "......", "1z.x.."}, {},
       {"+++.#+", "......", "1#.#.."}, 0},
  };
  for (const HandCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Member &mb = member(c.member);
    const Img in = regiontest::fromArt(c.in);
    // The record needs an image of the mask's size even for members that ignore it, so an omitted
    // aux becomes an all-zero one.
    Img aux = c.aux.empty() ? Img(in.w, in.h, 0) : regiontest::fromArt(c.aux);
    GuardedPlane p(in.w, in.h);
    p.setPixels(in.px);
    AuxRec ar(aux);
    EXPECT_EQ(c.result, mb.run(nullptr, p.data(), p.width(), p.height(), p.pitch(), c.minSize, ar.rec));
    Img got(in.w, in.h);
    got.px = p.pixels();
    // The expected art goes through fromArt and toArt as well, so both sides are drawn by the same
    // mapping and a failure prints as readable pictures.
    EXPECT_EQ(regiontest::toArt(got), regiontest::toArt(regiontest::fromArt(c.out)));
  }
}

// The size rules that need larger masks than art: the 1 % background rule
// and holes on and off the body.
TEST(ZepRegionFilters, SizeThresholds) {
  {
    SCOPED_TRACE("background below 1 % of the image is filled, the outer one included");
    Img m(20, 10, 255);  // 1 % is 2 pixels
    m.at(0, 0) = 0;            // outer background of 1 pixel: filled
    m.rect(5, 5, 7, 6, 0);     // 2 pixels: not below 1 %, stays
    m.at(15, 8) = 0;           // 1 pixel: filled
    GuardedPlane p(m.w, m.h);
    p.setPixels(m.px);
    EXPECT_EQ(0, zepSmallHoleRepair(nullptr, p.data(), m.w, m.h, p.pitch()));
    // Only the 2-pixel hole survives; both single black pixels, the corner one included, are
    // filled.
    Img want(20, 10, 255);
    want.rect(5, 5, 7, 6, 0);
    EXPECT_EQ(p.pixels(), want.px);
  }
  {
    SCOPED_TRACE("1 % of 100 x 10 is exactly 10: 10 pixels stay, 9 are filled");
    Img m(100, 10, 255);
    m.rect(10, 2, 20, 3, 0);
    m.rect(30, 2, 39, 3, 0);
    GuardedPlane p(m.w, m.h);
    p.setPixels(m.px);
    EXPECT_EQ(0, zepSmallHoleRepair(nullptr, p.data(), m.w, m.h, p.pitch()));
    Img want(100, 10, 255);
    want.rect(10, 2, 20, 3, 0);
    EXPECT_EQ(p.pixels(), want.px);
  }
  {
    SCOPED_TRACE("holes on and off the body");
    Img m(40, 30, 255), body(40, 30, 0);
    m.rect(2, 2, 12, 12, 0);      // 100 pixels, first pixel on the body: 128
    m.rect(26, 2, 36, 12, 0);     // 100 pixels off the body: stays 0
    m.rect(2, 16, 10, 18, 0);     // 16 + 7 = 23 pixels off the body: 128
    m.rect(2, 18, 9, 19, 0);
    m.rect(14, 16, 22, 19, 0);    // 24 pixels off the body: stays 0
    m.rect(24, 16, 36, 28, 0);    // 144 pixels on the body: stays 0
    m.rect(2, 22, 12, 29, 0);     // 70 pixels, only the first pixel on the body: 128
    // The body covers the first 100-pixel hole and the 144-pixel one completely. It misses the
    // 100-pixel hole at x = 26 and the holes of 23 and 24 pixels.
    body.rect(0, 0, 20, 15, 255);
    body.rect(24, 16, 36, 28, 255);
    // This single pixel is the first of the 70-pixel hole in raster order. It raises the limit
    // from 24 to 128, so the hole becomes 128 although the rest of it is off the body.
    body.at(2, 22) = 255;
    GuardedPlane p(m.w, m.h);
    p.setPixels(m.px);
    AuxRec ar(body);
    EXPECT_EQ(0, zepSmallBlackHoleRepairOnBody(nullptr, p.data(), m.w, m.h, p.pitch(), ar.rec));
    // The mask holds only 0 and 255, so everything except the small holes must come back
    // unchanged.
    Img want = m;
    want.rect(2, 2, 12, 12, 128);
    want.rect(2, 16, 10, 18, 128);
    want.rect(2, 18, 9, 19, 128);
    want.rect(2, 22, 12, 29, 128);
    Img got(m.w, m.h);
    got.px = p.pixels();
    EXPECT_EQ(regiontest::toArt(got), regiontest::toArt(want));
  }
}

TEST(ZepRegionFilters, DegenerateSizesAndArguments) {
  const Img m = regiontest::randomMask(6, 4, 0.5, 3, {0, 255, 128, 200});
  // Matches the mask's size, so the members that need a second image can't refuse because of it.
  Img aux(6, 4, 255);
  AuxRec ar(aux);
  for (const Member &mb : members()) {
    SCOPED_TRACE(mb.name);
    // No rows or no columns: nothing visited, written or allocated.
    for (const auto &wh : std::vector<std::array<int32_t, 2>>{{0, 4}, {-3, 4}, {6, 0}, {6, -1}}) {
      // The plane keeps its real 6 x 4 size while the member is told another one, so any pixel it
      // writes shows up in the comparison.
      GuardedPlane p(6, 4);
      p.setPixels(m.px);
      // Read after the plane is set up, so that the difference covers only the member's own call.
      const long before = vantrel_hook_alloc_count(nullptr);
      EXPECT_EQ(0, mb.run(nullptr, p.data(), wh[0], wh[1], p.pitch(), 10, ar.rec))
          << wh[0] << "x" << wh[1];
      EXPECT_EQ(p.pixels(), m.px);
      EXPECT_EQ(vantrel_hook_alloc_count(nullptr), before) << "allocated for an empty plane";
    }
    // Wider than the fill's 16-bit coordinates: refused untouched.
    std::vector<uint8_t> wide(65537, 255);
    // The second image is as wide as the mask, which leaves the width of 65537 as the only reason
    // for the result 2. The counters return 2 here as well.
    Img wideAux(65537, 1, 255);
    AuxRec war(wideAux);
    EXPECT_EQ(2, mb.run(nullptr, wide.data(), 65537, 1, 65537, 10, war.rec));
    EXPECT_EQ(std::count(wide.begin(), wide.end(), 255), 65537);
  }
  // A missing or too small reference or body image is refused untouched.
  Img small(5, 4, 255);
  AuxRec sr(small);
  for (const char *name : {"zepItersectRegionLabeling", "zepSmallBlackHoleRepairOnBody"}) {
    SCOPED_TRACE(name);
    for (const ImageRec *bad : {(const ImageRec *)nullptr, (const ImageRec *)sr.rec}) {
      GuardedPlane p(6, 4);
      p.setPixels(m.px);
      EXPECT_EQ(2, member(name).run(nullptr, p.data(), 6, 4, p.pitch(), 0, bad));
      EXPECT_EQ(p.pixels(), m.px);
    }
  }
}

// Every failing allocation gives 4 (the counters too), leaves the mask
// unchanged and leaks nothing.
TEST(ZepRegionFilters, FailedAllocationGives4AndLeavesMaskUnchanged) {
  const Img m = regiontest::randomMask(23, 17, 0.5, 77, {0, 255, 128, 200});
  // A count of 4 would look the same as the failure code 4 in the check below, so the mask must
  // not have 4 regions at either minimum size in use.
  ASSERT_NE(refCount(m, 0), 4);
  ASSERT_NE(refCount(m, 10), 4);
  Img aux = regiontest::randomMask(23, 17, 0.5, 78);
  AuxRec ar(aux);
  for (const Member &mb : members()) {
    SCOPED_TRACE(mb.name);
    // The lambda returns false after a failed run and true once the member completes. It builds a
    // new plane each time because a completed run changes the mask.
    ForEachFailingAllocation([&]() {
      GuardedPlane p(m.w, m.h);
      p.setPixels(m.px);
      const int32_t res = mb.run(nullptr, p.data(), m.w, m.h, p.pitch(), 10, ar.rec);
      if (res == 4) {
        EXPECT_EQ(p.pixels(), m.px) << "mask changed on failure";
        return false;
      }
      // A run that doesn't report 4 must give the full correct result; an allocation failure may
      // not turn into a wrong count.
      EXPECT_EQ(res, mb.counter ? mb.refResult(m, 10) : 0);
      return true;
    });
  }
}

// The working memory comes from the caller's manager and goes back to it.
TEST(ZepRegionFilters, UsesTheCallersMemoryManager) {
  // The block backs the manager, so it must outlive it; MMemMgrDestroy runs before the vector goes
  // out of scope.
  std::vector<uint8_t> block(4 << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
  ASSERT_NE(mgr, nullptr);
  const Img m = regiontest::randomMask(64, 48, 0.5, 79);
  Img aux = regiontest::randomMask(64, 48, 0.5, 80);
  AuxRec ar(aux);
  for (const Member &mb : members()) {
    SCOPED_TRACE(mb.name);
    GuardedPlane p(m.w, m.h);
    p.setPixels(m.px);
    // Both counters are read just before the call. Afterwards the manager's must have grown, the
    // one for the null handle must be unchanged, and nothing may remain live in the manager.
    const long heap = vantrel_hook_alloc_count(nullptr);
    const long own = vantrel_hook_alloc_count(mgr);
    mb.run(mgr, p.data(), m.w, m.h, p.pitch(), 10, ar.rec);
    EXPECT_GT(vantrel_hook_alloc_count(mgr), own);
    EXPECT_EQ(vantrel_hook_alloc_count(nullptr), heap);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
  }
  MMemMgrDestroy(mgr);
}

struct BoxCase {
  const char *name;
  std::vector<std::string> in;
  MRECT box;
};

TEST(ZepMaxRegionBox, Table) {
  // Boxes are left, top, right, bottom with inclusive edges. An empty result is width, height, 0,
  // 0, so left exceeds right; that tells it apart from a single pixel at the origin, which gives
  // 0, 0, 0, 0.
  const BoxCase cases[] = {
      {"empty mask", {".....", ".....", "....."}, {5, 3, 0, 0}},
      {"only 128 and below", {"+1+..", ".....", "..+.."}, {5, 3, 0, 0}},
      {"the larger of two regions, bounds inclusive",
       {"##...", "....#", "...##", "....#"}, {3, 1, 4, 3}},
      {"equal areas: the first in raster order", {"...##", "#....", "#...."}, {3, 0, 4, 0}},
      {"129..254 count as the region", {".....", ".az..", "..x.."}, {1, 1, 2, 2}},
      {"one pixel at the origin", {"#..", "..."}, {0, 0, 0, 0}},
      {"full mask", {"###", "###"}, {0, 0, 2, 1}},
  };
  for (const BoxCase &c : cases) {
    SCOPED_TRACE(c.name);
    Img in = regiontest::fromArt(c.in);
    const std::vector<uint8_t> before = in.px;
    ImageRec *rec = createimg(nullptr, in.w, in.h, 8, 1);
    ASSERT_NE(rec, nullptr);
    // Rows are copied one at a time through rowPtrs, so the test doesn't assume that the record's
    // rows lie exactly in.w bytes apart.
    for (int32_t y = 0; y < in.h; ++y) memcpy(rec->rowPtrs[y], &in.px[(size_t)(y * in.w)], (size_t)in.w);
    // -9 is no valid coordinate, so a field the function fails to set is noticed.
    MRECT box{-9, -9, -9, -9};
    EXPECT_EQ(0, zepMaxRegionBox(&box, nullptr, rec));
    EXPECT_EQ(box.left, c.box.left);
    EXPECT_EQ(box.top, c.box.top);
    EXPECT_EQ(box.right, c.box.right);
    EXPECT_EQ(box.bottom, c.box.bottom);
    for (int32_t y = 0; y < in.h; ++y)
      EXPECT_EQ(0, memcmp(rec->rowPtrs[y], &before[(size_t)(y * in.w)], (size_t)in.w))
          << "mask changed";
    release_img(nullptr, &rec);
  }
}

TEST(ZepMaxRegionBox, FailuresAndDegenerateMasks) {
  const Img m = regiontest::randomMask(31, 19, 0.6, 81);
  ImageRec *rec = createimg(nullptr, m.w, m.h, 8, 1);
  ASSERT_NE(rec, nullptr);
  for (int32_t y = 0; y < m.h; ++y) memcpy(rec->rowPtrs[y], &m.px[(size_t)(y * m.w)], (size_t)m.w);
  MRECT want;
  ASSERT_EQ(0, zepMaxRegionBox(&want, nullptr, rec));
  // The expected box is checked independently: refGetMax leaves one white region, its first 255
  // pixel leads to its label, and the label to its bounds. This needs a mask with some foreground,
  // otherwise find returns the end.
  const Img kept = refGetMax(m);
  const Components c = regiontest::components(kept);
  const size_t id = (size_t)c.label[(size_t)std::distance(
      kept.px.begin(), std::find(kept.px.begin(), kept.px.end(), 255))];
  EXPECT_EQ(want.left, c.left[id]);
  EXPECT_EQ(want.top, c.top[id]);
  EXPECT_EQ(want.right, c.right[id]);
  EXPECT_EQ(want.bottom, c.bottom[id]);

  ForEachFailingAllocation([&]() {
    MRECT box{-9, -9, -9, -9};
    const int32_t res = zepMaxRegionBox(&box, nullptr, rec);
    if (res == 4) {
      // A failed call still writes the box: the empty form, 31, 19, 0, 0 for this mask, and not
      // the -9 it started with.
      EXPECT_EQ(box.left, m.w);
      EXPECT_EQ(box.top, m.h);
      EXPECT_EQ(box.right, 0);
      EXPECT_EQ(box.bottom, 0);
      return false;
    }
    EXPECT_EQ(res, 0);
    EXPECT_EQ(box.left, want.left);
    EXPECT_EQ(box.bottom, want.bottom);
    return true;
  });
  for (int32_t y = 0; y < m.h; ++y)
    EXPECT_EQ(0, memcmp(rec->rowPtrs[y], &m.px[(size_t)(y * m.w)], (size_t)m.w));

  // A record without rows gives the empty box and allocates nothing.
  ImageRec noRows = *rec;
  noRows.height = 0;
  MRECT box{-9, -9, -9, -9};
  const long before = vantrel_hook_alloc_count(nullptr);
  EXPECT_EQ(0, zepMaxRegionBox(&box, nullptr, &noRows));
  EXPECT_EQ(vantrel_hook_alloc_count(nullptr), before);
  EXPECT_EQ(box.left, m.w);
  // The empty box takes its top from the record's height, which is 0 here, while left is still the
  // full width.
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 0);
  EXPECT_EQ(box.bottom, 0);
  // A null box or a null mask is refused with 2; a null memory handle, as used throughout these
  // calls, is accepted.
  EXPECT_EQ(2, zepMaxRegionBox(nullptr, nullptr, rec));
  EXPECT_EQ(2, zepMaxRegionBox(&box, nullptr, nullptr));
  release_img(nullptr, &rec);
}

}  // namespace
