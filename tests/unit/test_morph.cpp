// Square-window dilation and erosion: byte-exact against a plain clipped-window
// reference and against OpenCV, in place and out of place, error codes and
// allocation failures.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "image/morph.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Every byte of a new image starts with this value, padding included, so comparing whole buffers
// also shows writes past the end of a row.
constexpr uint8_t kCanary = 0xA5;

// An interleaved image with `pad` canary bytes after every row.
struct Img {
  int32_t w, h, cn, pitch;
  std::vector<uint8_t> px;
  // The pitch is counted in bytes: 30 pixels of 3 channels with the default pad give 30 * 3 + 5 =
  // 95. Pixels hold the canary too until the caller sets them, so a test that needs a black
  // background has to clear it first. A height of 0 still allocates one row, which keeps data()
  // usable.
  Img(int32_t w_, int32_t h_, int32_t cn_, int32_t pad = 5)
      : w(w_), h(h_), cn(cn_), pitch(w_ * cn_ + pad),
        px((size_t)pitch * (h_ > 0 ? h_ : 1), kCanary) {}
  uint8_t &at(int32_t x, int32_t y, int32_t c) { return px[(size_t)y * pitch + x * cn + c]; }
  uint8_t at(int32_t x, int32_t y, int32_t c) const { return px[(size_t)y * pitch + x * cn + c]; }
  uint8_t *data() { return px.data(); }
};

// The generator is seeded by the caller, so a failing case repeats exactly. Binary content sets
// about one value in 13 to 255; such sparse masks leave both black and white areas after a small
// dilation. Row padding keeps its canary bytes.
Img random_img(int32_t w, int32_t h, int32_t cn, uint32_t seed, bool binary) {
  Img im(w, h, cn);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < cn; ++c)
        im.at(x, y, c) = binary ? ((rng() % 13 == 0) ? 255 : 0) : (uint8_t)(rng() & 255);
  return im;
}

// Plain reference: max / min over the window clipped to the image.
Img reference(const Img &s, int32_t r, bool isMax) {
  // Starting from a copy of the source brings its canary padding along, so the result can be
  // compared with an output buffer as a whole.
  Img d = s;
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x)
      for (int32_t c = 0; c < s.cn; ++c) {
        // 0 and 255 are the neutral starts for max and min. The clipped window contains at least
        // the pixel itself, so the start value never decides the result alone.
        int32_t v = isMax ? 0 : 255;
        // Clipping shortens the window at the border instead of repeating edge pixels: with r = 3
        // and a width of 7, column 0 looks at columns 0..3 and column 5 at columns 2..6.
        for (int32_t yy = std::max(0, y - r); yy <= std::min(s.h - 1, y + r); ++yy)
          for (int32_t xx = std::max(0, x - r); xx <= std::min(s.w - 1, x + r); ++xx)
            v = isMax ? std::max<int32_t>(v, s.at(xx, yy, c)) : std::min<int32_t>(v, s.at(xx, yy, c));
        d.at(x, y, c) = (uint8_t)v;
      }
  return d;
}

// Passing the same image as s and d runs the operation in place. The null handle selects the C
// heap for working memory.
int32_t run(const Img &s, Img &d, int32_t r, bool isMax) {
  return isMax ? sbrDilate(nullptr, s.px.data(), s.w, s.h, s.pitch, s.cn, d.data(), r)
               : sbrErode(nullptr, s.px.data(), s.w, s.h, s.pitch, s.cn, d.data(), r);
}

struct Case {
  int32_t w, h, r;
};

// Sizes around the block length 2r + 1 of the vertical pass, windows wider
// and taller than the image, single rows and columns, the radii in use.
const Case kCases[] = {
    {1, 1, 1},   {1, 9, 2},   {9, 1, 2},   {7, 5, 1},   {7, 5, 3},  {7, 5, 9},
    {16, 16, 1}, {17, 15, 2}, {33, 31, 3}, {31, 32, 15}, {40, 7, 15}, {5, 40, 4},
    {64, 48, 5}, {100, 70, 15}, {3, 3, 40},
};

TEST(SbrMorph, SaturationTableGivesMaxAndMin) {
  // The table is indexed with an offset of 256, so d = -256 is entry 0 and d = 512 is entry 768.
  // Negative values clamp to 0 and values above 255 to 255.
  for (int32_t d = -256; d <= 512; ++d)
    ASSERT_EQ(isbrSaturate8u[d + 256], d < 0 ? 0 : (d > 255 ? 255 : d)) << d;
  for (int32_t a = 0; a < 256; ++a)
    for (int32_t b = 0; b < 256; ++b) {
      // Max without a branch: for a = 10, b = 200 the entry for 190 gives 10 + 190 = 200; with the
      // two swapped, the entry for -190 is 0 and a = 200 stays.
      ASSERT_EQ(a + isbrSaturate8u[b - a + 256], std::max(a, b));
      // Min in the same way: a = 200, b = 10 gives 200 - 190 = 10. Differences of two bytes lie in
      // -255..255, so the indices stay within 1..511.
      ASSERT_EQ(a - isbrSaturate8u[a - b + 256], std::min(a, b));
    }
}

TEST(SbrMorph, MatchesClippedWindowReferenceOutOfAndInPlace) {
  uint32_t seed = 1;
  for (const Case &k : kCases)
    for (int32_t cn = 1; cn <= 4; ++cn)
      for (int isMax = 0; isMax < 2; ++isMax)
        for (int binary = 0; binary < 2; ++binary) {
          SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " cn " << cn << " r "
                                          << k.r << (isMax ? " dilate" : " erode")
                                          << (binary ? " mask" : " noise"));
          const Img s = random_img(k.w, k.h, cn, seed++, binary);
          const Img want = reference(s, k.r, isMax);
          Img out(k.w, k.h, cn);
          ASSERT_EQ(run(s, out, k.r, isMax), 0);
          ASSERT_EQ(out.px, want.px);  // includes the untouched row padding
          // In place, each row written is also a source row. A pass that overwrote a row still
          // needed by a later window would differ from the reference here.
          Img inplace = s;
          ASSERT_EQ(run(inplace, inplace, k.r, isMax), 0);
          ASSERT_EQ(inplace.px, want.px);
        }
}

#ifdef DEFOCUS_HAVE_OPENCV
// cv::dilate / cv::erode with a rectangular kernel and the default border
// (which never wins a max or min) compute exactly the clipped window.
TEST(SbrMorph, MatchesOpenCvRectKernel) {
  const int32_t radii[] = {1, 2, 3, 7, 15};
  uint32_t seed = 100;
  for (int32_t cn = 1; cn <= 4; ++cn)
    for (int32_t r : radii)
      for (int isMax = 0; isMax < 2; ++isMax) {
        SCOPED_TRACE(testing::Message() << "cn " << cn << " r " << r << " max " << isMax);
        const Img s = random_img(97, 61, cn, seed++, false);
        // The Mat only wraps the existing buffer with its pitch and copies nothing. The const_cast
        // is there because the constructor takes a non-const pointer; the source is only read.
        cv::Mat in(s.h, s.w, CV_8UC(cn), const_cast<uint8_t *>(s.px.data()), (size_t)s.pitch);
        cv::Mat want;
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
        if (isMax)
          cv::dilate(in, want, kernel);
        else
          cv::erode(in, want, kernel);
        Img out(s.w, s.h, cn);
        ASSERT_EQ(run(s, out, r, isMax), 0);
        cv::Mat got(out.h, out.w, CV_8UC(cn), out.data(), (size_t)out.pitch);
        // A maximum difference of 0 means that all pixel bytes agree. Row padding lies outside
        // both Mats and is not compared.
        ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
      }
}

// The segmentation's own use: a work-size mask dilated with radius 15.
TEST(SbrMorph, WorkSizeMaskRadius15MatchesOpenCv) {
  Img s(320, 240, 1, 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 12; ++i) {  // a few filled blobs
    // Radii run from 3 to 32 and centres may lie on the border, so some discs can be cut off by
    // the image edge.
    const int32_t cx = rng() % 320, cy = rng() % 240, rr = 3 + rng() % 30;
    // The first disc also clears every pixel outside it, which removes the canary fill; later
    // discs only add white. Without that pass the background would be 0xA5 instead of black.
    for (int32_t y = 0; y < 240; ++y)
      for (int32_t x = 0; x < 320; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rr * rr) s.at(x, y, 0) = 255;
        else if (i == 0) s.at(x, y, 0) = 0;
  }
  cv::Mat in(240, 320, CV_8UC1, s.data(), (size_t)s.pitch), want;
  cv::dilate(in, want, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
  Img out(320, 240, 1, 0);
  ASSERT_EQ(sbrDilate(nullptr, s.data(), 320, 240, s.pitch, 1, out.data(), 15), 0);
  cv::Mat got(240, 320, CV_8UC1, out.data(), (size_t)out.pitch);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}
#endif

TEST(SbrMorph, HandExamples) {
  // One white pixel near a corner grows into a square clipped by the image.
  Img dot(12, 10, 1);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x) dot.at(x, y, 0) = 0;
  dot.at(1, 2, 0) = 255;
  Img grown(12, 10, 1);
  ASSERT_EQ(sbrDilate(nullptr, dot.data(), 12, 10, dot.pitch, 1, grown.data(), 3), 0);
  // The dot at (1, 2) with radius 3 reaches columns -2..4 and rows -1..5, which clip to 0..4 and
  // 0..5.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_EQ(grown.at(x, y, 0), (x <= 4 && y <= 5) ? 255 : 0) << x << "," << y;
  Img gone(12, 10, 1);
  // Even the smallest clipped window, 2x2 in a corner, holds a black pixel besides the dot, so the
  // minimum is 0 everywhere.
  ASSERT_EQ(sbrErode(nullptr, dot.data(), 12, 10, dot.pitch, 1, gone.data(), 1), 0);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(gone.at(x, y, 0), 0);

  // Opening removes a 4x3 white rectangle under a 5x5 window; closing fills
  // a 4x3 black hole; a 5x5 rectangle survives opening unchanged.
  struct Shape {
    int32_t rw, rh;
    bool white;
    bool survives;
  };
  // Radius 2 means a 5x5 window. It does not fit into 4x3, so the first step wipes that shape out
  // and the second has nothing to grow back. In the 5x5 rectangle it fits once: erosion leaves
  // only (10, 8), and dilation restores columns 8..12 and rows 6..10.
  const Shape shapes[] = {{4, 3, true, false}, {4, 3, false, false}, {5, 5, true, true}};
  for (const Shape &sh : shapes) {
    Img s(20, 16, 2);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 20; ++x)
        for (int32_t c = 0; c < 2; ++c) {
          // The rectangle is kept away from the border on purpose of the expected values: at a
          // corner the window clips to 3x3, which would fit into 4x3, and part of the shape would
          // survive.
          const bool inside = x >= 8 && x < 8 + sh.rw && y >= 6 && y < 6 + sh.rh;
          // For a white shape the inside becomes 255; for a hole the comparison flips, giving 0
          // inside and 255 around it.
          s.at(x, y, c) = (inside == sh.white) ? 255 : 0;
        }
    Img d(20, 16, 2);
    const int32_t res = sh.white ? sbrOpen(nullptr, s.data(), 20, 16, s.pitch, 2, d.data(), 2)
                                 : sbrClose(nullptr, s.data(), 20, 16, s.pitch, 2, d.data(), 2);
    ASSERT_EQ(res, 0);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 20; ++x)
        for (int32_t c = 0; c < 2; ++c)
          ASSERT_EQ(d.at(x, y, c), sh.survives ? s.at(x, y, c) : (sh.white ? 0 : 255))
              << sh.rw << "x" << sh.rh << " at " << x << "," << y;
  }

  // A constant image is a fixed point of all four operations.
  typedef int32_t (*Op)(MHandle, const uint8_t *, int32_t, int32_t, int32_t, int32_t, uint8_t *, int32_t);
  const Op ops[] = {sbrDilate, sbrErode, sbrClose, sbrOpen};
  for (Op op : ops) {
    Img s(9, 7, 3);
    // 27 is 9 pixels times 3 channels, so only pixel bytes are set and the padding keeps its
    // canary.
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 27; ++x) s.px[(size_t)y * s.pitch + x] = 77;
    Img d = s;
    ASSERT_EQ(op(nullptr, s.data(), 9, 7, s.pitch, 3, d.data(), 4), 0);
    EXPECT_EQ(d.px, s.px);
  }
}

TEST(SbrMorph, ErrorCodesLeaveDestinationUntouched) {
  Img s = random_img(8, 6, 1, 5, false);
  struct Bad {
    const char *what;
    bool nullSrc, nullDst;
    int32_t w, cn, r, want;
  };
  // Null pointers and radii below 1 expect code 2, while a width of 0 or a channel count outside
  // 1..4 expects 4. Each row breaks a single argument, so the code can be tied to it.
  const Bad bad[] = {
      {"null src", true, false, 8, 1, 1, 2}, {"null dst", false, true, 8, 1, 1, 2},
      {"radius 0", false, false, 8, 1, 0, 2}, {"radius -3", false, false, 8, 1, -3, 2},
      {"width 0", false, false, 0, 1, 1, 4},  {"channels 0", false, false, 8, 0, 1, 4},
      {"channels 5", false, false, 8, 5, 1, 4},
  };
  for (const Bad &b : bad)
    for (int isMax = 0; isMax < 2; ++isMax) {
      Img d(8, 6, 1);
      const std::vector<uint8_t> before = d.px;
      const int32_t res = sbrMorphRect(nullptr, b.nullSrc ? nullptr : s.data(), b.w, 6, s.pitch, b.cn,
                                       b.nullDst ? nullptr : d.data(), b.r, isMax);
      EXPECT_EQ(res, b.want) << b.what;
      EXPECT_EQ(d.px, before) << b.what;
    }
  // sbrClose and sbrOpen pass the first failure on.
  Img d(8, 6, 1);
  EXPECT_EQ(sbrClose(nullptr, s.data(), 8, 6, s.pitch, 5, d.data(), 1), 4);
  EXPECT_EQ(sbrOpen(nullptr, s.data(), 8, 6, s.pitch, 1, d.data(), 0), 2);
}

// Every allocation is failed in turn, from the C heap and from a manager.
TEST(SbrMorph, FailedAllocationReturns4AndLeaksNothing) {
  typedef int32_t (*Op)(MHandle, const uint8_t *, int32_t, int32_t, int32_t, int32_t, uint8_t *, int32_t);
  struct Named {
    const char *name;
    Op op;
    bool singleStep;  // the destination stays untouched on failure
  };
  // Close and open chain two operations, so a failure in the second may come after the destination
  // was written; only the return code and the live count are checked for them.
  const Named ops[] = {{"dilate", sbrDilate, true}, {"erode", sbrErode, true},
                       {"close", sbrClose, false},  {"open", sbrOpen, false}};
  const Img s = random_img(30, 20, 3, 9, false);
  // The manager hands out memory from this buffer, so the buffer must outlive it; the manager is
  // destroyed at the end of the test, before the vector goes out of scope.
  std::vector<uint8_t> arena(1 << 20);
  MHandle mgr = MMemMgrCreate(arena.data(), (MLong)arena.size());
  ASSERT_NE(mgr, nullptr);
  const MHandle handles[] = {nullptr, mgr};
  for (MHandle hMem : handles)
    for (const Named &o : ops) {
      SCOPED_TRACE(testing::Message() << o.name << (hMem ? " manager" : " heap"));
      vantrel_hook_reset();
      // The baseline is taken before the operation runs, from the counter that belongs to the
      // handle under test.
      const long live = hMem ? vantrel_hook_mgr_live(hMem) : vantrel_hook_heap_live();
      Img d(30, 20, 3);
      const long before = vantrel_hook_alloc_count(hMem);
      // A run without failures counts the allocations, which sets how many failure points the loop
      // below has to visit.
      ASSERT_EQ(o.op(hMem, s.px.data(), 30, 20, s.pitch, 3, d.data(), 4), 0);
      const long count = vantrel_hook_alloc_count(hMem) - before;
      // With a count of 0 the loop would not run at all and the test would pass without checking
      // anything.
      ASSERT_GE(count, 1);
      for (long n = 1; n <= count; ++n) {
        Img f(30, 20, 3);
        const std::vector<uint8_t> untouched = f.px;
        // Arms the n-th allocation from here to fail: with a count of 3 the operation runs three
        // times, failing at the first, second and third request. Passing 0 afterwards disarms the
        // hook.
        vantrel_hook_fail_alloc(hMem, n);
        EXPECT_EQ(o.op(hMem, s.px.data(), 30, 20, s.pitch, 3, f.data(), 4), 4) << "n " << n;
        vantrel_hook_fail_alloc(hMem, 0);
        // Back at the baseline, everything obtained before the failing request has been released
        // again.
        EXPECT_EQ(hMem ? vantrel_hook_mgr_live(hMem) : vantrel_hook_heap_live(), live) << "n " << n;
        if (o.singleStep) {
          EXPECT_EQ(f.px, untouched);
        }
      }
    }
  vantrel_hook_reset();
  MMemMgrDestroy(mgr);
}

}  // namespace
