/*
 * Runs the box blur against slow reference means, first its helper routines, then the whole-image
 * blur, then the band road. The band tests get a GB_HANDLE from GB_BlurInitial, feed a plane
 * through it in overlapping pieces from top to bottom, and compare the joined result with a blur
 * of the whole plane. The handle carries rows and state from one piece to the next, so pieces must
 * come in order and the state must be reset before the handle serves another pass. Error tests
 * compare the destination with a copy taken before the call, since a refused call must not write.
 */
#include "image/boxblur.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "imgtk_planes.h"
#include "vantrel.h"

namespace {

constexpr uint32_t kGray = 0;
constexpr uint32_t kBGR = KELM_PAF_RGB24_B8G8R8;
constexpr uint32_t kYUY2 = KELM_PAF_YUYV;
constexpr uint32_t kNV21 = KELM_PAF_NV21;

// Pixels the window extends from its centre to each side, in the argument order of the blur calls.
// The full window is left + right + 1 wide and up + down + 1 high; either side of an axis may be
// 0, but not both.
struct Reach {
  int left, up, right, down;
};

// ---- Support routines ----

TEST(GbSupport, WindowSizeRangeIsTheRangeOfClippedLengths) {
  // Reaches run up to 10 while lengths stop at 9, so windows clipped at both ends at once are
  // covered too.
  for (int n = 1; n <= 9; ++n)
    for (int before = 0; before <= 10; ++before)
      for (int after = 0; after <= 10; ++after) {
        int lo = 1 << 30, hi = 0;
        for (int x = 0; x < n; ++x) {
          // Length of the window around x after clipping to 0..n-1. For n = 5, before = 1, after =
          // 2 the lengths are 3, 4, 4, 3, 2, so the expected range is 2 to 4.
          const int len = std::min(n - 1, x + after) - std::max(0, x - before) + 1;
          lo = std::min(lo, len);
          hi = std::max(hi, len);
        }
        int mn = -1, end = -1;
        GB_WindowSizeRange(before, after, n, &mn, &end);
        EXPECT_EQ(lo, mn) << n << " " << before << " " << after;
        // The upper bound is exclusive: in the example above end is 5. The reciprocal table takes
        // its ranges in the same form.
        EXPECT_EQ(hi + 1, end) << n << " " << before << " " << after;
      }
}

TEST(GbSupport, RecipTableRowsAreIndexedByClippedWidth) {
  // Widths 2 up to but not including 5, heights 3 up to but not including 5. Each row starts at
  // width 0 so that a clipped width indexes it directly; the entries below the smallest width stay
  // 0. Width 3 at height 4 is entry 1 * 5 + 3 and holds 0x800000 / 12, rounded down.
  uint32_t *t = GB_CreateRecipTable(nullptr, 2, 5, 3, 5);
  ASSERT_NE(nullptr, t);
  // Rows for heights 3 and 4, five entries each (widths 0..4).
  const uint32_t expect[2][5] = {
      {0, 0, 0x800000u / 6, 0x800000u / 9, 0x800000u / 12},
      {0, 0, 0x800000u / 8, 0x800000u / 12, 0x800000u / 16}};
  for (int r = 0; r < 2; ++r)
    for (int w = 0; w < 5; ++w) EXPECT_EQ(expect[r][w], t[r * 5 + w]);
  MMemFree(nullptr, t);
  // An empty width range gives no table, and neither does a range starting at 0, for which no
  // reciprocal exists.
  EXPECT_EQ(nullptr, GB_CreateRecipTable(nullptr, 3, 3, 1, 2));
  EXPECT_EQ(nullptr, GB_CreateRecipTable(nullptr, 0, 3, 1, 2));
}

TEST(GbSupport, FillRowsAverageOddSamplesAndCopyAnEvenTail) {
  // The zeros at odd positions are gaps to fill. Each becomes the rounded-down mean of its
  // neighbours, (20 + 31) >> 1 = 25, and the last one, with no right neighbour, copies the 31.
  uint8_t r8[] = {10, 0, 20, 0, 31, 0};
  GB_FillRow8(r8, 6);
  EXPECT_EQ((std::vector<uint8_t>{10, 15, 20, 25, 31, 31}),
            std::vector<uint8_t>(r8, r8 + 6));
  // With an odd count the row ends on a real sample, so there is no tail to copy and the bytes
  // after it must survive.
  uint8_t r8odd[] = {10, 0, 21, 7, 99};
  GB_FillRow8(r8odd, 3);  // only the first three bytes are samples
  EXPECT_EQ((std::vector<uint8_t>{10, 15, 21, 7, 99}),
            std::vector<uint8_t>(r8odd, r8odd + 5));

  // Luma bytes 0, 2, 4, 6 of a YUY2 row; chroma bytes stay.
  uint8_t y32[] = {10, 1, 0, 2, 31, 3, 0, 4};
  // The count is in luma samples, not bytes: 4 samples span 8 bytes.
  GB_FillRow8of32(y32, 4);
  EXPECT_EQ((std::vector<uint8_t>{10, 1, 20, 2, 31, 3, 31, 4}),
            std::vector<uint8_t>(y32, y32 + 8));

  // Two interleaved channels, counted in pairs. Each byte is averaged with the same channel of the
  // next sample: 10 and 21 give 15, 100 and 201 give 150.
  uint8_t r16[] = {10, 100, 0, 0, 21, 201, 0, 0};
  GB_FillRow16(r16, 4);
  EXPECT_EQ((std::vector<uint8_t>{10, 100, 15, 150, 21, 201, 21, 201}),
            std::vector<uint8_t>(r16, r16 + 8));
}

// ---- Whole-image blur ----

TEST(GbBoxBlurA, MatchesClippedWindowMeans) {
  struct Size {
    int w, h, padding;
  };
  // Includes a single column, a single row and images smaller than the larger reaches, where the
  // window is cut on opposite sides at once.
  const Size sizes[] = {{7, 5, 3}, {13, 9, 0}, {1, 6, 2}, {6, 1, 1}, {3, 3, 1}, {40, 30, 4}};
  const Reach reaches[] = {{1, 1, 1, 1}, {0, 0, 1, 1}, {1, 1, 0, 0}, {2, 0, 5, 1},
                           {3, 4, 1, 2}, {0, 3, 2, 0}, {9, 9, 9, 9}, {20, 0, 0, 20},
                           {5, 5, 5, 5}};
  uint32_t seed = 1;
  for (const Size &sz : sizes)
    for (const Reach &r : reaches)
      for (uint32_t fmt : {kGray, kBGR, kNV21 /* any other code: one channel */})
        for (bool inPlace : {false, true}) {
          const int ch = fmt == kBGR ? 3 : 1;
          const TestPlane src(sz.w, sz.h, ch, sz.padding, ++seed);
          const TestPlane want = RefBoxBlur(src, r.left, r.up, r.right, r.down);
          // In place, the destination starts as a copy and src stays untouched for reference.
          // Otherwise it starts with different noise, so a pixel the blur skips does not pass by
          // chance.
          TestPlane dst = inPlace ? src : TestPlane(sz.w, sz.h, ch, sz.padding, ++seed);
          // Keeps the row padding as it was before the call, which the blur must leave alone even
          // though it writes the pixels beside it.
          const TestPlane before = dst;
          const uint8_t *in = inPlace ? dst.px.data() : src.px.data();
          ASSERT_EQ(0, GB_BoxBlurA(nullptr, in, sz.w, sz.h, dst.pitch, fmt,
                                   dst.px.data(), r.left, r.up, r.right, r.down));
          SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " fmt " << fmt
                                          << " reach " << r.left << r.up << r.right
                                          << r.down << (inPlace ? " in place" : ""));
          EXPECT_TRUE(SamePixels(want, dst));
          EXPECT_TRUE(dst.SamePadding(before));
        }
}

TEST(GbBoxBlurA, ArgumentErrorsWriteNothing) {
  TestPlane src(8, 6, 1, 0, 7), dst(8, 6, 1, 0, 8);
  const TestPlane before = dst;
  struct Case {
    const char *what;
    bool nullSrc, nullDst;
    Reach r;
  };
  const Case cases[] = {
      {"null source", true, false, {1, 1, 1, 1}},
      {"null destination", false, true, {1, 1, 1, 1}},
      {"negative left", false, false, {-1, 1, 1, 1}},
      {"negative up", false, false, {1, -1, 1, 1}},
      {"negative right", false, false, {1, 1, -1, 1}},
      {"negative down", false, false, {1, 1, 1, -1}},
      {"no horizontal reach", false, false, {0, 1, 0, 1}},
      {"no vertical reach", false, false, {1, 0, 1, 0}},
  };
  for (const Case &c : cases) {
    // The nulls are chosen per case while the size, pitch and format stay valid, so a refusal can
    // only come from the argument named in the case.
    EXPECT_EQ(2, GB_BoxBlurA(nullptr, c.nullSrc ? nullptr : src.px.data(), 8, 6, 8,
                             kGray, c.nullDst ? nullptr : dst.px.data(), c.r.left,
                             c.r.up, c.r.right, c.r.down))
        << c.what;
    EXPECT_EQ(before.px, dst.px) << c.what;
  }
}

TEST(GbBoxBlurA, FailedAllocationReturns4AndWritesNothing) {
  const TestPlane src(9, 7, 3, 1, 11);
  for (bool inPlace : {false, true}) {
    ForEachFailingAllocation([&] {
      // Rebuilt for each run because a successful blur overwrites it. In the in-place case this
      // also means that a failure must be noticed before the first pixel is written, or the source
      // would be lost.
      TestPlane dst = inPlace ? src : TestPlane(9, 7, 3, 1, 12);
      const TestPlane before = dst;
      const int rc = GB_BoxBlurA(nullptr, inPlace ? dst.px.data() : src.px.data(), 9, 7,
                                 dst.pitch, kBGR, dst.px.data(), 2, 1, 2, 1);
      if (rc != 0) {
        EXPECT_EQ(4, rc);
        EXPECT_EQ(before.px, dst.px);
      }
      // Tells the helper whether this run got through without a failed allocation.
      return rc == 0;
    });
  }
}

TEST(GbGaussianBlurA, FlatImagesAndTheOutputRule) {
  TestPlane white(6, 5, 1, 2, 0, 255);
  ASSERT_EQ(0, GB_GaussianBlurA(nullptr, white.px.data(), 6, 5, white.pitch, kGray,
                                white.px.data(), 3));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // White drops to 254 wherever the clipped window area is not a power of two. With a
      // reciprocal rounded down, 9 * 255 * (0x800000 / 9) falls just short of 255 * 0x800000, and
      // the shift cuts it to 254. A corner window has 2 x 2 pixels, whose reciprocal is exact, so
      // it keeps 255.
      const bool corner = (x == 0 || x == 5) && (y == 0 || y == 4);
      EXPECT_EQ(corner ? 255 : 254, white.row(y)[x]) << x << "," << y;
    }
  TestPlane black(6, 5, 3, 0, 0, 0);
  ASSERT_EQ(0, GB_GaussianBlurA(nullptr, black.px.data(), 6, 5, black.pitch, kBGR,
                                black.px.data(), 5));
  EXPECT_TRUE(std::all_of(black.px.begin(), black.px.end(), [](uint8_t v) { return v == 0; }));
}

TEST(GbGaussianBlurA, SmallKernelsCopyAndWideOnesLeaveTheDestination) {
  const TestPlane src(5, 4, 1, 3, 21);
  TestPlane dst(5, 4, 1, 3, 22);
  ASSERT_EQ(0, GB_GaussianBlurA(nullptr, src.px.data(), 5, 4, src.pitch, kGray,
                                dst.px.data(), 1));
  EXPECT_EQ(src.px, dst.px);  // pitch x height bytes copied

  // A return of 0 does not prove that the destination was written: a kernel too wide for the image
  // is skipped without an error.
  TestPlane untouched(5, 4, 1, 3, 23);
  const TestPlane before = untouched;
  ASSERT_EQ(0, GB_GaussianBlurA(nullptr, src.px.data(), 5, 4, src.pitch, kGray,
                                untouched.px.data(), 6));  // 2 x 3 >= 5
  EXPECT_EQ(before.px, untouched.px);

  TestPlane blurred(5, 4, 1, 3, 24);
  // Only the width sets this limit. The even part of the kernel, 4, is not below the height of 4
  // either, and the blur still runs.
  ASSERT_EQ(0, GB_GaussianBlurA(nullptr, src.px.data(), 5, 4, src.pitch, kGray,
                                blurred.px.data(), 5));  // 2 x 2 < 5: blurs
  EXPECT_TRUE(SamePixels(RefBoxBlur(src, 2, 2, 2, 2), blurred));
  EXPECT_EQ(2, GB_GaussianBlurA(nullptr, nullptr, 5, 4, 8, kGray, blurred.px.data(), 3));
}

// ---- Band road ----

TEST(GbBlurInitial, KernelChoice) {
  struct Case {
    int w, h;
    uint32_t fmt;
    int size;
    // Here second is what the last argument receives and what the handle keeps as secondSize. It
    // equals the kernel for BGR24; for the NV21 and YUY2 rows a kernel of 9 goes with 10.
    int kernel, second;
  };
  // Size 0 lets the image dimensions choose the kernel. The other rows fit half the size made odd:
  // 14 gives 7, 18 gives 9, 1 gives 1. YUY2 needs one more than a multiple of 4, so there 14 gives
  // 9. In the 40 x 32 case 51 would exceed the shorter side, and half of 32 made odd gives 17.
  const Case cases[] = {
      {1920, 1080, kBGR, 0, 9, 9},  {1920, 1080, kNV21, 0, 9, 10},
      {1600, 1200, kBGR, 0, 5, 5},  {1601, 1200, kBGR, 0, 9, 9},
      {4160, 3120, kBGR, 0, 25, 25}, {640, 480, kBGR, 14, 7, 7},
      {640, 480, kYUY2, 14, 9, 10}, {640, 480, kBGR, 18, 9, 9},
      {40, 32, kBGR, 100, 17, 17},  // kernel larger than a side: half the shorter
      {640, 480, kBGR, 1, 1, 1},
  };
  for (const Case &c : cases) {
    GB_HANDLE *h = nullptr;
    int32_t second = -1;
    ASSERT_EQ(0, GB_BlurInitial(nullptr, &h, c.w, c.h, c.fmt, c.size, &second));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(c.kernel, h->kernelSize) << c.w << "x" << c.h << " size " << c.size;
    EXPECT_EQ(c.second, second);
    EXPECT_EQ(c.second, h->secondSize);
    EXPECT_EQ(GB_STATE_FIRST, h->state);
    EXPECT_EQ(c.w, h->width);
    EXPECT_EQ(c.h, h->height);
    GB_BlurRelease(nullptr, h);
  }
}

TEST(GbBlurInitial, RefusalsAndTheNarrowImage) {
  GB_HANDLE *h = reinterpret_cast<GB_HANDLE *>(&h);  // must be cleared
  int32_t second = 0;
  EXPECT_EQ(2, GB_BlurInitial(nullptr, &h, 640, 480, kBGR, 0, nullptr));
  // Both sides are short here; the 10 x 40 image below, with just one short side, is not refused.
  EXPECT_EQ(2, GB_BlurInitial(nullptr, &h, 31, 31, kBGR, 0, &second));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(2, GB_BlurInitial(nullptr, &h, 640, 480, kBGR, -4, &second));
  EXPECT_EQ(2, GB_BlurInitial(nullptr, nullptr, 640, 480, kBGR, 0, &second));
  // Width 10 is not larger than the even part of kernel 11: no band road.
  h = reinterpret_cast<GB_HANDLE *>(&h);
  // Success with a null handle is a valid outcome, so callers must test the handle as well as the
  // return code. The second size is still reported: 20 / 2 made odd is 11.
  EXPECT_EQ(0, GB_BlurInitial(nullptr, &h, 10, 40, kBGR, 20, &second));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(11, second);
}

TEST(GbBlurInitial, FailedAllocationReturns4WithoutHandle) {
  for (uint32_t fmt : {kBGR, kNV21, kYUY2}) {
    ForEachFailingAllocation([&] {
      GB_HANDLE *h = nullptr;
      int32_t second = 0;
      const int rc = GB_BlurInitial(nullptr, &h, 64, 48, fmt, 10, &second);
      if (rc != 0) {
        EXPECT_EQ(4, rc);
        // A partly built handle must not reach the caller, who has nothing to release after a
        // failure.
        EXPECT_EQ(nullptr, h);
        return false;
      }
      GB_BlurRelease(nullptr, h);
      return true;
    });
  }
}

// Drives one plane through the band road as the strip renderers do: bands
// of `band` rows, each blurred either straight into the result or into a
// fresh strip buffer whose first rows are then copied to the result (so
// the overlap rows must come from the handle). Returns true after the last
// band of the plane.
struct BandDriver {
  GB_HANDLE *handle;
  uint32_t fmt;
  int units;   // width argument: pixels, or chroma pairs
  int kernel;  // kernel of this plane
  int band;
  bool strip;
  // Plane row where the next piece starts, for source and result alike.
  int row = 0;
  bool done = false;

  void Step(const TestPlane &src, TestPlane &out, int selector = 0) {
    if (done) return;
    // Luma and chroma pieces alternate on one handle, so the plane has to be named before each
    // call. Selector 0 leaves the handle alone, for formats with a single plane.
    if (selector) handle->planeSelector = selector;
    // The overlap plus the kernel's half-width is the whole kernel, so band + kernel source rows
    // are just enough for the lowest output row. With kernel 9 and band 8 a piece reads 17 rows
    // and yields 13; the last of these, row 12, needs source rows down to 16.
    const int overlap = (kernel + 1) / 2, rem = src.h - row;
    const int srcRows = std::min(band + kernel, rem);
    const int outRows = std::min(band + overlap, rem);
    // The overlap can reach the bottom before the band does. For 45 rows with kernel 9 and band 8,
    // the piece at row 32 yields the remaining 13 rows and ends the plane.
    const bool last = row + outRows >= src.h;
    // The filler value makes a row that the piece failed to write show up in the result.
    std::vector<uint8_t> stripBuf((size_t)outRows * src.pitch, 0xCD);
    uint8_t *dst = strip ? stripBuf.data() : out.row(row);
    ASSERT_EQ(0, GB_GaussianBlurA_Piece(nullptr, src.row(row), units, srcRows, src.pitch,
                                        fmt, dst, handle, outRows));
    if (strip)
      for (int y = 0; y < (last ? outRows : band); ++y)
        memcpy(out.row(row + y), stripBuf.data() + (size_t)y * src.pitch, src.rowBytes());
    // Advances by the band, not by outRows, so the next piece starts on the overlap rows this one
    // already produced.
    row += band;
    done = last;
  }
};

TEST(GbBandRoad, BGR24BandsEqualTheWholeImageBlur) {
  const int W = 37, H = 45;
  const TestPlane src(W, H, 3, 1, 31);
  // Sizes 10 and 18 give kernels 5 and 9. The one-row band is shorter than their overlaps of 3 and
  // 5, so its overlap extends across several later pieces.
  for (int size : {10, 18})
    for (int band : {1, 3, 8, 17})
      for (bool strip : {false, true}) {
        GB_HANDLE *h = nullptr;
        int32_t second = 0;
        ASSERT_EQ(0, GB_BlurInitial(nullptr, &h, W, H, kBGR, size, &second));
        ASSERT_NE(nullptr, h);
        const int half = h->kernelSize >> 1;
        TestPlane whole = src, out(W, H, 3, 1, 0, 0x77);
        ASSERT_EQ(0, GB_BoxBlurA(nullptr, src.px.data(), W, H, src.pitch, kBGR,
                                 whole.px.data(), half, half, half, half));
        BandDriver d{h, kBGR, W, h->kernelSize, band, strip};
        while (!d.done) d.Step(src, out);
        EXPECT_TRUE(SamePixels(whole, out)) << "size " << size << " band " << band
                                            << (strip ? " strip" : "");
        // Another pass over the same handle after resetting the state.
        h->state = GB_STATE_FIRST;
        // A different fill from the first pass, so leftovers cannot be mistaken for output.
        TestPlane again(W, H, 3, 1, 0, 0x11);
        BandDriver d2{h, kBGR, W, h->kernelSize, band, strip};
        while (!d2.done) d2.Step(src, again);
        EXPECT_TRUE(SamePixels(whole, again));
        GB_BlurRelease(nullptr, h);
      }
}

TEST(GbBandRoad, SemiPlanarLumaAndChromaBands) {
  const int W = 36, H = 40;
  const TestPlane luma(W, H, 1, 4, 41), chroma(W / 2, H / 2, 2, 4, 42);
  // The bands are even because the chroma plane has half the rows and advances by band / 2.
  for (int size : {10, 18})
    for (int band : {4, 8, 12})
      for (bool strip : {false, true}) {
        GB_HANDLE *h = nullptr;
        int32_t second = 0;
        ASSERT_EQ(0, GB_BlurInitial(nullptr, &h, W, H, kNV21, size, &second));
        ASSERT_NE(nullptr, h);
        // Chroma is half the size of luma, so its kernel is about half as well, kept odd: 5 gives
        // 3 and 9 gives 5.
        const int k = h->kernelSize, c = ((k + 1) >> 1) | 1;
        TestPlane outY(W, H, 1, 4, 0, 0x33), outC(W / 2, H / 2, 2, 4, 0, 0x44);
        BandDriver dy{h, kNV21, W, k, band, strip};
        BandDriver dc{h, kNV21, W / 2, c, band / 2, strip};
        // The planes may need different numbers of pieces. With kernel 5 and band 4 luma takes 10
        // and chroma 9; Step does nothing for a plane that is done.
        while (!dy.done || !dc.done) {
          // Luma comes before chroma in each band, since the handle leaves its first-band state
          // only once the chroma piece is blurred.
          dy.Step(luma, outY, GB_PLANE_LUMA);
          dc.Step(chroma, outC, GB_PLANE_CHROMA);
        }
        SCOPED_TRACE(testing::Message() << "size " << size << " band " << band
                                        << (strip ? " strip" : ""));
        EXPECT_TRUE(SamePixels(RefBoxBlur(luma, k >> 1, k >> 1, k >> 1, k >> 1), outY));
        EXPECT_TRUE(SamePixels(RefBoxBlur(chroma, c >> 1, c >> 1, c >> 1, c >> 1), outC));
        GB_BlurRelease(nullptr, h);
      }
}

// Whole-image YUY2 result of the band road: Y0, U, V of each pixel pair
// blurred over the even rows, Y1 the mean of neighbouring blurred Y0, odd
// rows the rounded-down mean of the rows around them (the last one a copy).
TestPlane RefYuy2Blur(const TestPlane &s, int half) {
  // The blur works on a grid of pixel pairs by even rows, so half counts pairs across and even
  // rows down.
  const int pairs = s.w / 2, halfRows = (s.h + 1) / 2;
  TestPlane o = s;
  // Byte offsets of Y0, U and V in a four-byte group. Y1 at offset 2 is left out because it is
  // derived afterwards.
  const int offs[3] = {0, 1, 3};
  for (int j = 0; j < halfRows; ++j) {
    uint8_t *d = o.row(2 * j);
    for (int p = 0; p < pairs; ++p)
      for (int c = 0; c < 3; ++c) {
        const int p0 = std::max(0, p - half), p1 = std::min(pairs - 1, p + half);
        const int j0 = std::max(0, j - half), j1 = std::min(halfRows - 1, j + half);
        uint64_t sum = 0;
        // Sums the source, not the copy being filled, so results already written do not feed into
        // later windows.
        for (int jj = j0; jj <= j1; ++jj)
          for (int pp = p0; pp <= p1; ++pp) sum += s.row(2 * jj)[4 * pp + offs[c]];
        d[4 * p + offs[c]] = RuleMean(sum, (p1 - p0 + 1) * (j1 - j0 + 1));
      }
    // Needs its own loop after the blur, because Y1 uses the blurred Y0 of the next pair. The last
    // pair has no next one and repeats its own Y0.
    for (int p = 0; p < pairs; ++p)
      d[4 * p + 2] = p + 1 < pairs ? (uint8_t)((d[4 * p] + d[4 * p + 4]) >> 1) : d[4 * p];
  }
  // Runs once all even rows are final, since an odd row reads the row below it as well.
  for (int y = 1; y < s.h; y += 2)
    for (int i = 0; i < s.rowBytes(); ++i)
      o.row(y)[i] = y + 1 < s.h ? (uint8_t)((o.row(y - 1)[i] + o.row(y + 1)[i]) >> 1)
                                : o.row(y - 1)[i];
  return o;
}

TEST(GbBandRoad, YUY2BandsEqualTheHalfResolutionBlur) {
  const int W = 24, H = 40;  // 2 bytes per pixel
  const TestPlane src(W, H, 2, 4, 51);
  for (int size : {10, 14, 18})
    for (int band : {2, 6, 10, 40})
      for (bool strip : {false, true}) {
        GB_HANDLE *h = nullptr;
        int32_t second = 0;
        ASSERT_EQ(0, GB_BlurInitial(nullptr, &h, W, H, kYUY2, size, &second));
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(1, h->kernelSize % 4);
        TestPlane out(W, H, 2, 4, 0, 0x55);
        BandDriver d{h, kYUY2, W, h->kernelSize, band, strip};
        while (!d.done) d.Step(src, out);
        // Converts the kernel to a reach in pairs: 5 gives 1 and 9 gives 2, half of the 2 and 4
        // pixels it reaches to each side.
        EXPECT_TRUE(SamePixels(RefYuy2Blur(src, (h->kernelSize + 1) >> 2), out))
            << "size " << size << " band " << band << (strip ? " strip" : "");
        GB_BlurRelease(nullptr, h);
      }
}

TEST(GbBandRoad, AsymmetricReachesOnePieceAndBands) {
  const int W = 33, H = 36;
  GB_HANDLE *h = nullptr;
  int32_t second = 0;
  // The luma plane of a semi-planar image: one 8-bit channel.
  ASSERT_EQ(0, GB_BlurInitial(nullptr, &h, W, H, kNV21, 18, &second));
  ASSERT_EQ(9, h->kernelSize);  // reaches up to 4 fit its table
  // Without a selected plane a semi-planar handle refuses the call.
  h->planeSelector = GB_PLANE_LUMA;
  const TestPlane src(W, H, 1, 3, 61);
  const Reach single[] = {{1, 3, 4, 0}, {0, 4, 2, 4}, {4, 0, 0, 1}, {3, 2, 1, 4}};
  for (const Reach &r : single) {
    // The previous reach left the handle past its start, and each of these calls is a complete
    // pass of its own.
    h->state = GB_STATE_FIRST;
    TestPlane out(W, H, 1, 3, 0, 0x66);
    ASSERT_EQ(0, GB_BoxBlurA_Piece(nullptr, src.px.data(), W, H, src.pitch, kNV21,
                                   out.px.data(), r.left, r.up, r.right, r.down, h, H));
    EXPECT_TRUE(SamePixels(RefBoxBlur(src, r.left, r.up, r.right, r.down), out))
        << r.left << r.up << r.right << r.down;
  }
  GB_BlurRelease(nullptr, h);

  // Bands carry the window over when `up` is the kernel's half-width (a
  // semi-planar luma plane stays in its first band until its chroma plane
  // is blurred, so the bands run on BGR24).
  ASSERT_EQ(0, GB_BlurInitial(nullptr, &h, W, H, kBGR, 18, &second));
  ASSERT_EQ(9, h->kernelSize);
  const TestPlane bgr(W, H, 3, 1, 62);
  const Reach r{1, 4, 3, 2};
  // The overlap follows from the handle's kernel, (9 + 1) / 2, and not from the smaller reach. The
  // pieces start at rows 0, 7, 14, 21 and 28, the last one yielding the remaining 8 rows.
  const int band = 7, overlap = 5;
  TestPlane out(W, H, 3, 1, 0, 0x66);
  for (int row = 0;; row += band) {
    const int rem = H - row, outRows = std::min(band + overlap, rem);
    ASSERT_EQ(0, GB_BoxBlurA_Piece(nullptr, bgr.row(row), W, std::min(band + 9, rem),
                                   bgr.pitch, kBGR, out.row(row), r.left, r.up, r.right,
                                   r.down, h, outRows));
    if (row + outRows >= H) break;
  }
  EXPECT_TRUE(SamePixels(RefBoxBlur(bgr, r.left, r.up, r.right, r.down), out));
  GB_BlurRelease(nullptr, h);
}

TEST(GbBandRoad, ArgumentErrors) {
  const int W = 40, H = 36;
  GB_HANDLE *h = nullptr, *semi = nullptr;
  int32_t second = 0;
  // Size 10 gives kernel 5, so this handle allows reaches of up to 2 to each side; the case with a
  // left reach of 3 relies on that.
  ASSERT_EQ(0, GB_BlurInitial(nullptr, &h, W, H, kGray, 10, &second));
  ASSERT_EQ(0, GB_BlurInitial(nullptr, &semi, W, H, kNV21, 10, &second));
  const TestPlane src(W, H, 1, 0, 71);
  TestPlane dst(W, H, 1, 0, 72);
  const TestPlane before = dst;
  const uint8_t *s = src.px.data();
  uint8_t *d = dst.px.data();
  struct Case {
    const char *what;
    int rc;
    int got;
  };
  // The calls run while this array is being built, so all of them are over before the first result
  // is checked and one comparison of the destination covers them together.
  const Case cases[] = {
      {"null source", 2, GB_GaussianBlurA_Piece(nullptr, nullptr, W, H, W, kGray, d, h, H)},
      {"null destination", 2, GB_GaussianBlurA_Piece(nullptr, s, W, H, W, kGray, nullptr, h, H)},
      {"null handle", 2, GB_GaussianBlurA_Piece(nullptr, s, W, H, W, kGray, d, nullptr, H)},
      {"source is destination", 2,
       GB_BoxBlurA_Piece(nullptr, d, W, H, W, kGray, d, 2, 2, 2, 2, h, H)},
      {"negative reach", 2, GB_BoxBlurA_Piece(nullptr, s, W, H, W, kGray, d, 2, -1, 2, 2, h, H)},
      {"no vertical reach", 2, GB_BoxBlurA_Piece(nullptr, s, W, H, W, kGray, d, 2, 0, 2, 0, h, H)},
      {"reach beyond the handle's window", 2,
       GB_BoxBlurA_Piece(nullptr, s, W, H, W, kGray, d, 3, 2, 2, 2, h, H)},
      {"more output rows than source rows", 2,
       GB_BoxBlurA_Piece(nullptr, s, W, H - 1, W, kGray, d, 2, 2, 2, 2, h, H)},
      {"wider than the handle", 2,
       GB_BoxBlurA_Piece(nullptr, s, W + 1, H, W, kGray, d, 2, 2, 2, 2, h, H)},
      {"semi-planar plane not selected", 2,
       GB_GaussianBlurA_Piece(nullptr, s, W, H, W, kNV21, d, semi, H)},
      {"bookkeeping of an unknown format", 3,
       GB_GaussianBlurA_FillPiece(W, H, W, 0x601, d, h)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.rc, c.got) << c.what;
  EXPECT_EQ(before.px, dst.px);
  // A later band of a format the bookkeeping cannot carry over.
  h->state = GB_STATE_NEXT;
  EXPECT_EQ(3, GB_BoxBlurA_Piece(nullptr, s, W, H, W, kGray, d, 2, 2, 2, 2, h, H));
  EXPECT_EQ(before.px, dst.px);
  GB_BlurRelease(nullptr, h);
  GB_BlurRelease(nullptr, semi);
  // Releasing a null handle must be harmless, as GB_BlurInitial can succeed without making one.
  GB_BlurRelease(nullptr, nullptr);
}

}  // namespace
