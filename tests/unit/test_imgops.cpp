// Pixel operations and resizers of image records, and the 16.16 plane resizer.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include "image/imgops.h"
#include "resize_test_util.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using rtest::Plane;

// Owning record released at scope end.
struct Img {
  // Stays null when creation fails, and the destructor tests for that. EXPECT_NE does not stop the
  // test, though, so any later access would go through the null pointer.
  ImageRec *p = nullptr;
  Img(int32_t w, int32_t h, int32_t ch = 1, int32_t depth = 8) {
    // createimg takes the depth before the channel count, the reverse of this constructor's own
    // order, so the two trailing arguments are swapped here.
    p = createimg(nullptr, w, h, depth, ch);
    EXPECT_NE(p, nullptr);
  }
  // Takes over a record that a library call returned, such as the result of img_pad_reflect. A
  // null is accepted, so callers assert on p before they read from it.
  explicit Img(ImageRec *r) : p(r) {}
  ~Img() {
    if (p) release_img(nullptr, &p);
  }
  // Two owners of one record would release it twice, so copying is ruled out.
  Img(const Img &) = delete;
  Img &operator=(const Img &) = delete;
  ImageRec *operator->() const { return p; }
  // x is a byte offset into the row, not a pixel index, and nothing checks its range. Channel ch
  // of pixel x in an 8-bit BGR image is at(3 * x + ch, y), and the padding helpers use offsets up
  // to widthStep - 1.
  uint8_t &at(int32_t x, int32_t y) { return p->rowPtrs[y][x]; }
};

// Calls f for each 8-bit sample, with the sample's column rather than the pixel's. The loop
// ignores the depth, so for 16 or 32 bits it would reach only the front of each row.
void fill(Img &img, std::function<uint8_t(int32_t, int32_t)> f) {
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width * img->nChannels; ++x) img.at(x, y) = f(x, y);
}

// The seed alone fixes the contents, since the mt19937 sequence is laid down by the C++ standard.
// A failing pixel therefore fails again on the next run.
void fillRandom(Img &img, uint32_t seed) {
  std::mt19937 rng(seed);
  fill(img, [&](int32_t, int32_t) { return (uint8_t)rng(); });
}

// Makes the padding bytes of every row the canary.
void markPadding(Img &img) {
  // Bytes of real pixels in a row: 37 pixels of one 8-bit channel use 37 bytes, 3 pixels of 32
  // bits use 12. What follows up to widthStep is padding.
  const int32_t used = img->width * img->nChannels * img->depth / 8;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = used; x < img->widthStep; ++x) img.at(x, y) = rtest::kCanary;
}
// Meaningful only after markPadding on the same image. If the rows have no padding the inner loop
// never runs and the result is true.
bool paddingIntact(Img &img) {
  // Must stay the same formula as in markPadding, or pixel bytes would be tested as padding.
  const int32_t used = img->width * img->nChannels * img->depth / 8;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = used; x < img->widthStep; ++x)
      if (img.at(x, y) != rtest::kCanary) return false;
  return true;
}

// Packs the samples without padding, so images of different pitch can be compared as vectors. It
// reads one byte per sample, which suits 8-bit images only.
std::vector<uint8_t> rowsOf(Img &img) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width * img->nChannels; ++x) v.push_back(img.at(x, y));
  return v;
}

// ---- gray and per-pixel operations ----------------------------------------

TEST(ImgOps, GrayWeightsAndMaxGray) {
  struct Case {
    uint8_t b, g, r, gray;
  };
  // The weights 13, 83 and 32 add up to 128, so white stays 255 after the shift by 7. The shift
  // truncates: pure blue gives 255 * 13 = 3315, and 3315 >> 7 = 25; the last case gives 130 +
  // 16600 + 960 = 17690, and 17690 >> 7 = 138.
  const Case cases[] = {{255, 0, 0, 25},   {0, 255, 0, 165}, {0, 0, 255, 63},
                        {255, 255, 255, 255}, {0, 0, 0, 0},  {10, 200, 30, 138}};
  Img src(6, 1, 3), dst(6, 1);
  for (int i = 0; i < 6; ++i) {
    src.at(3 * i, 0) = cases[i].b;
    src.at(3 * i + 1, 0) = cases[i].g;
    src.at(3 * i + 2, 0) = cases[i].r;
  }
  to_gray(src.p, dst.p);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst.at(i, 0), cases[i].gray) << i;

  // Random BGR24 with padded rows: exact formula, padding of dst untouched.
  Img big(37, 9, 3), gray(37, 9);
  fillRandom(big, 4);
  markPadding(gray);
  to_gray(big.p, gray.p);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 37; ++x) {
      const uint8_t *p = &big.at(3 * x, y);
      ASSERT_EQ(gray.at(x, y), (13 * p[0] + 83 * p[1] + 32 * p[2]) >> 7) << x << "," << y;
    }
  EXPECT_TRUE(paddingIntact(gray));

  // Max gray looks at the first three of four samples.
  Img rgba(2, 1, 4), mx(2, 1);
  // The fourth sample of the first pixel, 250, would win if it were looked at; the expected
  // maximum is 9. The second pixel has its maximum in the first sample.
  const uint8_t px[8] = {5, 9, 7, 250, 30, 1, 2, 3};
  memcpy(rgba->rowPtrs[0], px, 8);
  to_maxgray(rgba.p, mx.p);
  EXPECT_EQ(mx.at(0, 0), 9);
  EXPECT_EQ(mx.at(1, 0), 30);
}

TEST(ImgOps, PerPixelLogicTable) {
  const int32_t w = 7, h = 3;
  Img a(w, h), b(w, h), c(w, h), d(w, h), e(w, h);
  fillRandom(a, 1);
  fillRandom(b, 2);
  fillRandom(c, 3);
  fillRandom(d, 4);
  fillRandom(e, 5);
  // Random bytes might never coincide, and then the zero result of xor would go untested. The
  // fills must come first, or they would overwrite this pair.
  a.at(0, 0) = b.at(0, 0) = 77;  // one equal pixel for xor
  // One row of the table: run makes the library call, expect gives the value for a single pixel
  // from the samples of all five inputs. Operations with fewer inputs leave the extra parameters
  // unnamed.
  struct Op {
    const char *name;
    std::function<void(ImageRec *)> run;
    std::function<int(int, int, int, int, int)> expect;
  };
  // The run lambdas capture the images by reference, so the table may not outlive a to e.
  const Op ops[] = {
      {"reverse", [&](ImageRec *o) { img_reverse(a.p, o); },
       [](int va, int, int, int, int) { return 255 - va; }},
      {"xor", [&](ImageRec *o) { img_xor(a.p, b.p, o); },
       [](int va, int vb, int, int, int) { return va == vb ? 0 : 255; }},
      {"or", [&](ImageRec *o) { img_or(a.p, b.p, o); },
       [](int va, int vb, int, int, int) { return va > vb ? va : vb; }},
      {"and", [&](ImageRec *o) { img_and(a.p, b.p, o); },
       [](int va, int vb, int, int, int) { return va < vb ? va : vb; }},
      {"subnorm", [&](ImageRec *o) { img_subnorm(a.p, b.p, o); },
       [](int va, int vb, int, int, int) { return abs(va - vb); }},
      {"subnorm3", [&](ImageRec *o) { img_subnorm3(a.p, b.p, c.p, o); },
       [](int va, int vb, int vc, int, int) { return std::max(abs(va - vb), abs(va - vc)); }},
      {"subnorm2", [&](ImageRec *o) { img_subnorm2(a.p, b.p, c.p, d.p, e.p, o); },
       [](int va, int vb, int vc, int vd, int ve) {
         // The largest distance of a from any of the other four; b to e are never compared with
         // each other.
         return std::max(std::max(abs(va - vb), abs(va - vc)), std::max(abs(va - vd), abs(va - ve)));
       }},
  };
  for (const Op &op : ops) {
    // A new output for each operation, so a result left by the one before cannot pass for the
    // current one.
    Img out(w, h);
    markPadding(out);
    op.run(out.p);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(out.at(x, y), op.expect(a.at(x, y), b.at(x, y), c.at(x, y), d.at(x, y),
                                          e.at(x, y)))
            << op.name << " at " << x << "," << y;
    EXPECT_TRUE(paddingIntact(out)) << op.name;
  }
}

TEST(ImgOps, OrWorksInPlaceAndRefusesMismatches) {
  Img a(5, 4), b(5, 4), tall(5, 5);
  fillRandom(a, 11);
  fillRandom(b, 12);
  // Worked out before the call, because the call overwrites b.
  std::vector<uint8_t> want;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) want.push_back(std::max(a.at(x, y), b.at(x, y)));
  img_or(a.p, b.p, b.p);  // out may be b
  EXPECT_EQ(rowsOf(b), want);

  fillRandom(tall, 13);
  const std::vector<uint8_t> before = rowsOf(tall);
  img_or(a.p, b.p, tall.p);  // heights differ: nothing happens
  EXPECT_EQ(rowsOf(tall), before);
  // A null source, first or second, must make the call return without touching the output.
  img_or(nullptr, b.p, tall.p);
  img_or(a.p, nullptr, b.p);
  EXPECT_EQ(rowsOf(tall), before);
}

TEST(ImgOps, CurveFloorAndWhiteCount) {
  Img img(5, 2);  // pitch 8: three padding bytes per row
  markPadding(img);
  const uint8_t vals[10] = {0, 9, 10, 255, 3, 0, 0, 11, 200, 1};
  for (int i = 0; i < 10; ++i) img.at(i % 5, i / 5) = vals[i];
  // Counts samples that are not zero, not just those equal to 255: seven of the ten here. Counting
  // the six padding bytes as well would give 13.
  EXPECT_EQ(img_white_pixels(img.p), 7);
  // Raises samples below 10 to 10 and leaves the rest alone, so 9 becomes 10 while 11 and 200
  // stay. No sample is zero afterwards, which is why the second count is 10.
  img_curve_adj(img.p);
  const uint8_t exp[10] = {10, 10, 10, 255, 10, 10, 10, 11, 200, 10};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(img.at(i % 5, i / 5), exp[i]) << i;
  EXPECT_TRUE(paddingIntact(img));
  EXPECT_EQ(img_white_pixels(img.p), 10);
}

TEST(ImgOps, BoundingBoxCases) {
  struct Case {
    std::vector<std::pair<int, int>> pixels;
    int32_t box[4];
  };
  // A box is left, top, right, bottom with the last two exclusive: pixels (2,3) and (6,5) give 2,
  // 3, 7, 6. An empty image gives -1, -1, width + 1, height + 1. In the last case each side comes
  // from a different pixel or pair, so no single pixel fixes the box.
  const Case cases[] = {
      {{{2, 3}, {6, 5}}, {2, 3, 7, 6}},
      {{}, {-1, -1, 11, 9}},  // empty: callers test for this
      {{{0, 0}}, {0, 0, 1, 1}},
      {{{9, 7}}, {9, 7, 10, 8}},
      {{{9, 0}, {0, 7}}, {0, 0, 10, 8}},
      {{{4, 2}, {4, 6}, {1, 4}}, {1, 2, 5, 7}},
  };
  for (const Case &c : cases) {
    Img img(10, 8);
    markPadding(img);  // padding bytes are non-zero and must be ignored
    // The smallest non-zero value is enough to count as set. All other pixels are expected to be
    // zero from createimg, since nothing here clears them.
    for (auto &p : c.pixels) img.at(p.first, p.second) = 1;
    // Values that no case expects, so all four entries must really be written, for the empty image
    // too.
    int32_t box[4] = {99, 99, 99, 99};
    EXPECT_EQ(img_bbox(box, img.p), box);
    EXPECT_EQ(0, memcmp(box, c.box, sizeof box))
        << box[0] << " " << box[1] << " " << box[2] << " " << box[3];
  }
}

TEST(ImgOps, FillRectClipping) {
  struct Case {
    int32_t l, t, r, b;
    int32_t x0, y0, x1, y1;  // expected filled range, end exclusive
  };
  // Right and bottom are exclusive, and a rectangle that is empty or inverted, such as 5..2, fills
  // nothing. The last case is the box that img_bbox reports for an empty 10x8 image: clipped, it
  // covers the whole image, so a caller that passes it on untested fills everything.
  const Case cases[] = {
      {-5, -5, 3, 2, 0, 0, 3, 2},  {2, 1, 5, 4, 2, 1, 5, 4},    {10, 0, 12, 8, 0, 0, 0, 0},
      {0, 8, 10, 9, 0, 0, 0, 0},   {7, 6, 30, 30, 7, 6, 10, 8}, {4, 4, 4, 6, 0, 0, 0, 0},
      {5, 3, 2, 7, 0, 0, 0, 0},    {-20, -20, -1, 5, 0, 0, 0, 0}, {-1, -1, 11, 9, 0, 0, 10, 8},
  };
  for (const Case &c : cases) {
    // Runs each case through both functions: they share the clipping and differ in the value
    // written, 255 or the one passed in.
    for (int wv = 0; wv < 2; ++wv) {
      // A new image each time, since the check below expects 0 outside the rectangle and so relies
      // on createimg handing out zeroed pixels.
      Img img(10, 8);
      markPadding(img);
      if (wv)
        img_fill_rect_wv(img.p, c.l, c.t, c.r, c.b, 77);
      else
        img_fill_rect(img.p, c.l, c.t, c.r, c.b);
      const uint8_t v = wv ? 77 : 255;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 10; ++x) {
          const bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
          ASSERT_EQ(img.at(x, y), in ? v : 0)
              << "(" << c.l << "," << c.t << "," << c.r << "," << c.b << ") at " << x << "," << y;
        }
      EXPECT_TRUE(paddingIntact(img));
    }
  }
}

TEST(ImgOps, IntAndByteMaps) {
  Img map(3, 2, 1, 32);
  const int32_t vals[6] = {0, 255, 256, -1, 0x12345678, 300};
  // rowPtrs are byte pointers, so the column is scaled by 4 and the value copied with memcpy
  // rather than through a cast pointer.
  for (int i = 0; i < 6; ++i) memcpy(map->rowPtrs[i / 3] + 4 * (i % 3), &vals[i], 4);
  uint8_t buf[6];
  int2byte(map.p, buf);
  // Only the low eight bits survive, with no clamping: 256 becomes 0, -1 becomes 255 and 300
  // becomes 300 - 256 = 44. The byte side is packed, six bytes with no row padding.
  const uint8_t low[6] = {0, 255, 0, 255, 0x78, 44};
  EXPECT_EQ(0, memcmp(buf, low, 6));

  Img back(3, 2, 1, 32);
  const uint8_t bytes[6] = {0, 1, 128, 255, 7, 200};
  // The second argument must leave no trace in the result; the expected values are the input bytes
  // alone.
  byte2int(bytes, 12345, back.p);
  for (int i = 0; i < 6; ++i) {
    int32_t v;
    memcpy(&v, back->rowPtrs[i / 3] + 4 * (i % 3), 4);
    // A signed reading would turn 128 into -128 and 255 into -1.
    EXPECT_EQ(v, bytes[i]);  // zero-extended
  }
}

// ---- reflective padding ------------------------------------------------------

TEST(ImgPadReflect, HandExamples) {
  Img src(2, 2);
  const uint8_t abcd[4] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) src.at(i % 2, i / 2) = abcd[i];
  Img out(img_pad_reflect(nullptr, src.p, 1));
  ASSERT_NE(out.p, nullptr);
  ASSERT_EQ(out->width, 4);
  ASSERT_EQ(out->height, 4);
  // Each side grows by the pad, so 2x2 becomes 4x4. The edge pixel itself is repeated: row 1 2
  // turns into 1 1 2 2, and the rows follow the same order, 0 0 1 1.
  const uint8_t exp[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  EXPECT_EQ(rowsOf(out), std::vector<uint8_t>(exp, exp + 16));

  Img src2(3, 2);
  const uint8_t af[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  for (int i = 0; i < 6; ++i) src2.at(i % 3, i / 3) = af[i];
  Img out2(img_pad_reflect(nullptr, src2.p, 2));
  ASSERT_NE(out2.p, nullptr);
  ASSERT_EQ(out2->width, 7);
  ASSERT_EQ(out2->height, 6);
  // Output row 2 is source row 0, as the pad is 2. To the left of abc stand b and a, to the right
  // c and b. Output row 0 mirrors source row 1, hence the def pattern there.
  EXPECT_EQ(0, memcmp(out2->rowPtrs[2], "baabccb", 7));
  EXPECT_EQ(0, memcmp(out2->rowPtrs[3], "eddeffe", 7));
  EXPECT_EQ(0, memcmp(out2->rowPtrs[0], "eddeffe", 7));  // mirrored rows
}

TEST(ImgPadReflect, RefusesPadBeyondImageAndFailsCleanly) {
  Img src(3, 5);
  // A pad of 4 fits the height of 5 but not the width of 3, and one side is enough to refuse. The
  // limit itself is allowed: a pad equal to the width or height has exactly enough pixels to
  // mirror.
  EXPECT_EQ(img_pad_reflect(nullptr, src.p, 4), nullptr);  // wider than the width
  EXPECT_EQ(img_pad_reflect(nullptr, src.p, -1), nullptr);
  Img zero(img_pad_reflect(nullptr, src.p, 0));
  ASSERT_NE(zero.p, nullptr);
  EXPECT_EQ(zero->width, 3);

  // Read after src and zero exist, so that only what the calls below allocate can change the
  // count.
  const long live = vantrel_hook_heap_live();
  // Makes the first allocation fail, then the second, and so on, until the call gets through. Each
  // failure has to return null and bring the live count back to where it was, which covers every
  // cleanup path in turn.
  for (long nth = 1;; ++nth) {
    vantrel_hook_fail_alloc(nullptr, nth);
    ImageRec *r = img_pad_reflect(nullptr, src.p, 2);
    // Disarmed at once, before the test code makes allocations of its own that could be hit.
    vantrel_hook_fail_alloc(nullptr, 0);
    if (r) {
      release_img(nullptr, &r);
      EXPECT_EQ(vantrel_hook_heap_live(), live);
      break;
    }
    EXPECT_EQ(vantrel_hook_heap_live(), live) << "failing allocation " << nth;
    // Ends the loop if the call never succeeds; without it the for has no exit.
    ASSERT_LT(nth, 10);
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
// Depths other than 8 and 16 are taken as 32-bit integers.
int cvTypeOf(const ImageRec *r) {
  const int depth = r->depth == 8 ? CV_8U : (r->depth == 16 ? CV_16U : CV_32S);
  return CV_MAKETYPE(depth, r->nChannels);
}
// Only a header over the record's own pixels, with widthStep as the row step. Nothing is copied,
// so the record must outlive the Mat.
cv::Mat asMat(const ImageRec *r) {
  return cv::Mat(r->height, r->width, cvTypeOf(r), r->imageData, r->widthStep);
}

// BORDER_REFLECT repeats the edge pixel (fedcba|abcdefgh|hgfedcb), the same
// mirror as ours, corners included.
TEST(ImgPadReflect, EqualsOpenCvBorderReflect) {
  struct Case {
    int32_t w, h, ch, depth, pad;
  };
  // Includes pads equal to a side, the largest allowed: 7 on a height of 7, 5 on 5x5 and 1 on a
  // single pixel. The 16-bit, 32-bit and three-channel cases would fail if bytes were mirrored
  // instead of whole pixels.
  const Case cases[] = {{9, 7, 1, 8, 3}, {9, 7, 3, 8, 7}, {5, 5, 1, 16, 5},
                        {16, 3, 1, 32, 2}, {1, 1, 1, 8, 1}, {40, 30, 3, 8, 10}};
  uint32_t seed = 60;
  for (const Case &c : cases) {
    Img src(c.w, c.h, c.ch, c.depth);
    std::mt19937 rng(seed++);
    // Loops over bytes here because fill() counts samples and would leave most of a 16- or 32-bit
    // row unset.
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w * c.ch * c.depth / 8; ++x) src.at(x, y) = (uint8_t)rng();
    Img out(img_pad_reflect(nullptr, src.p, c.pad));
    ASSERT_NE(out.p, nullptr);
    cv::Mat ref;
    cv::copyMakeBorder(asMat(src.p), ref, c.pad, c.pad, c.pad, c.pad, cv::BORDER_REFLECT);
    const cv::Mat ours = asMat(out.p);
    ASSERT_EQ(ours.size(), ref.size());
    for (int32_t y = 0; y < ref.rows; ++y)
      ASSERT_EQ(0, memcmp(ours.ptr(y), ref.ptr(y), ref.cols * ref.elemSize()))
          << c.w << "x" << c.h << " ch " << c.ch << " depth " << c.depth << " row " << y;
  }
}
#endif

// ---- resize_a: Q8, top-left aligned ---------------------------------------

int resizeARef(Img &src, int32_t dw, int32_t dh, int32_t i, int32_t j, int32_t ch) {
  const int32_t sw = src->width, sh = src->height, sc = src->nChannels;
  // Source pixels per destination pixel in 1/256, truncated: 7 to 13 gives 1792 / 13 = 137. The
  // truncated step has to be used as it is, since an exact ratio would drift away from the
  // resizer.
  const int32_t sx = sw * 256 / dw, sy = sh * 256 / dh;
  const double fx = i * sx / 256.0, fy = j * sy / 256.0;
  int32_t x0 = (int32_t)fx, y0 = (int32_t)fy;
  const double b = fx - x0, a = fy - y0;
  int32_t x1 = x0 + 1, y1 = y0 + 1;
  // At or past the last sample both neighbours become that sample, so the weight no longer
  // matters. With a source one pixel wide this holds for every column, and x0 + 1 is never read.
  if (x0 >= sw - 1) x0 = x1 = sw - 1;
  if (y0 >= sh - 1) y0 = y1 = sh - 1;
  auto p = [&](int32_t y, int32_t x) { return (double)src.at(x * sc + ch, y); };
  const double v = (p(y0, x0) * (1 - a) + p(y1, x0) * a) * (1 - b) +
                   (p(y0, x1) * (1 - a) + p(y1, x1) * a) * b;
  // Truncates, no rounding. The weights are multiples of 1/256, so the sum of products is exact in
  // a double and floor cannot slip by one.
  return (int)floor(v);
}

TEST(ResizeA, HandExampleAndExactReference) {
  Img src(2, 2), dst(4, 4);
  const uint8_t v[4] = {0, 100, 100, 200};
  for (int i = 0; i < 4; ++i) src.at(i % 2, i / 2) = v[i];
  resize_a(src.p, dst.p);
  // Going from 2 to 4 the step is 128, half a pixel, so the positions are 0, 0.5, 1 and 1.5. The
  // top row reads 0, 50, 100, and then 100 again because 1.5 lies past the last sample.
  const uint8_t exp[16] = {0,   50,  100, 100, 50,  100, 150, 150,
                           100, 150, 200, 200, 100, 150, 200, 200};
  EXPECT_EQ(rowsOf(dst), std::vector<uint8_t>(exp, exp + 16));

  struct Case {
    int32_t sw, sh, dw, dh, ch;
  };
  const Case cases[] = {{7, 5, 13, 11, 1}, {64, 48, 17, 9, 3}, {1, 1, 4, 3, 3},
                        {9, 1, 3, 5, 1},   {30, 20, 30, 20, 3}, {5, 8, 11, 3, 4}};
  uint32_t seed = 70;
  for (const Case &c : cases) {
    Img s(c.sw, c.sh, c.ch), d(c.dw, c.dh, c.ch);
    fillRandom(s, seed++);
    markPadding(d);
    // resize_bgr is held to the same reference as resize_a, with one channel as well as three.
    resize_bgr(s.p, d.p);
    for (int32_t j = 0; j < c.dh; ++j)
      for (int32_t i = 0; i < c.dw; ++i)
        for (int32_t ch = 0; ch < c.ch; ++ch)
          ASSERT_EQ(d.at(i * c.ch + ch, j), resizeARef(s, c.dw, c.dh, i, j, ch))
              << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh << " at " << i << "," << j;
    EXPECT_TRUE(paddingIntact(d));
  }
  // A destination without pixels is a no-op, not a division by zero.
  ImageRec empty = *dst.p;
  // The copy shares dst's pixels and row pointers. It is a plain struct that is not released, so
  // dst remains the only owner.
  empty.width = 0;
  resize_a(src.p, &empty);
}

// ---- resize2 ---------------------------------------------------------------

TEST(Resize2, HandExamplesPerRegime) {
  struct Case {
    int32_t sw, sh, dw, dh;
    std::vector<uint8_t> src, dst;
  };
  // Box: (1 + 2 + 5 + 6) / 4 = 3.5 gives 3, so it truncates. Area: each output covers 1.5 x 1.5
  // pixels, the first being (10 + 20 / 2 + 40 / 2 + 50 / 4) / 2.25 = 23.3, so 23; the second,
  // 36.67, still gives 36. Bilinear: 10 and 20 are sampled at -0.25, 0.25, 0.75 and 1.25, giving
  // 10, 12.5, 17.5 and 20, with halves rounded up to 13 and 18.
  const Case cases[] = {
      {4, 2, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 5}},                       // box
      {3, 3, 2, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {23, 36, 63, 76}},  // area
      {2, 1, 4, 1, {10, 20}, {10, 13, 18, 20}},                              // bilinear
      {2, 2, 4, 4, {0, 100, 100, 200},
       {0, 25, 75, 100, 25, 50, 100, 125, 75, 100, 150, 175, 100, 125, 175, 200}},
  };
  for (const Case &c : cases) {
    Img s(c.sw, c.sh), d(c.dw, c.dh);
    for (size_t i = 0; i < c.src.size(); ++i) s.at((int32_t)i % c.sw, (int32_t)i / c.sw) = c.src[i];
    EXPECT_EQ(resize2(nullptr, s.p, d.p), 1);
    EXPECT_EQ(rowsOf(d), c.dst) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
  }
}

TEST(Resize2, UniformStaysUniformInBoxAndAreaRegimes) {
  // The first size divides evenly by 3 and takes the box path; the others do not and take the area
  // path. A flat image shows at once if the weights and the divisor disagree.
  const int32_t sizes[][4] = {{12, 9, 4, 3}, {12, 9, 5, 4}, {33, 21, 10, 7}, {9, 9, 8, 8}};
  for (const auto &sz : sizes)
    for (int32_t ch : {1, 3}) {
      Img s(sz[0], sz[1], ch), d(sz[2], sz[3], ch);
      fill(s, [](int32_t, int32_t) { return (uint8_t)173; });
      ASSERT_EQ(resize2(nullptr, s.p, d.p), 1);
      for (uint8_t v : rowsOf(d)) ASSERT_EQ(v, 173) << sz[0] << "->" << sz[2] << " ch " << ch;
    }
}

// Centre-aligned Q10 bilinear, rounded half up: exact against the rule.
TEST(Resize2, BilinearRegimeMatchesExactReference) {
  // One growing side is enough for this regime, as in 64x10 to 20x30, where the width shrinks, or
  // 2x3 to 2x9, where it stays the same.
  const int32_t sizes[][5] = {{7, 5, 13, 11, 1}, {2, 3, 2, 9, 3}, {1, 1, 5, 4, 1},
                              {64, 10, 20, 30, 3}, {5, 7, 5, 8, 1}, {9, 2, 31, 2, 3}};
  uint32_t seed = 90;
  for (const auto &sz : sizes) {
    const int32_t sw = sz[0], sh = sz[1], dw = sz[2], dh = sz[3], c = sz[4];
    Img s(sw, sh, c), d(dw, dh, c);
    fillRandom(s, seed++);
    markPadding(d);
    ASSERT_EQ(resize2(nullptr, s.p, d.p), 1);
    // Gives the two source samples for destination index i and the weight f of the second one. It
    // serves columns and rows alike.
    auto tap = [](int32_t i, int32_t S, int32_t D, int32_t *i0, int32_t *i1, double *f) {
      // Centre alignment in 1/1024 pixel: (i + 0.5) * st - 0.5. For 7 to 13, st = 551 and the
      // first position is 275 - 512 = -237, left of the first sample's centre.
      const int32_t st = S * 1024 / D, p = st / 2 - 512 + i * st;
      // Needs floor: a plain cast would turn -237 / 1024 into 0, miss the branch for x0 < 0 and
      // leave a negative weight.
      const int32_t x0 = (int32_t)floor(p / 1024.0);
      *f = 0;
      if (x0 < 0) {
        *i0 = *i1 = 0;
      } else if (x0 >= S - 1) {
        *i0 = *i1 = S - 1;
      } else {
        *i0 = x0;
        *i1 = x0 + 1;
        *f = (p - 1024 * x0) / 1024.0;
      }
    };
    for (int32_t j = 0; j < dh; ++j)
      for (int32_t i = 0; i < dw; ++i)
        for (int32_t ch = 0; ch < c; ++ch) {
          int32_t x0, x1, y0, y1;
          double fx, fy;
          tap(i, sw, dw, &x0, &x1, &fx);
          tap(j, sh, dh, &y0, &y1, &fy);
          auto p = [&](int32_t x, int32_t y) { return (double)s.at(x * c + ch, y); };
          const double top = p(x0, y0) + (p(x1, y0) - p(x0, y0)) * fx;
          const double bot = p(x0, y1) + (p(x1, y1) - p(x0, y1)) * fx;
          const int exp = (int)floor(top + (bot - top) * fy + 0.5);
          ASSERT_EQ(d.at(i * c + ch, j), exp)
              << sw << "x" << sh << "->" << dw << "x" << dh << " at " << i << "," << j;
        }
    EXPECT_TRUE(paddingIntact(d));
  }
}

// Area regime: the coverage-weighted mean over the cells of its own grid
// (steps truncated to 1/1024 pixel), within one: the regime rounds with a
// quarter bias and truncates the corner shares of straddling pixels.
TEST(Resize2, AreaRegimeMatchesCoverageMeanOfItsGrid) {
  // Every size shrinks on both sides without dividing evenly on both, so neither the bilinear nor
  // the box path takes it.
  const int32_t sizes[][5] = {{9, 9, 4, 4, 1}, {3, 3, 2, 2, 3}, {320, 240, 211, 157, 1},
                              {101, 77, 80, 60, 3}, {13, 40, 12, 7, 1}, {50, 3, 7, 2, 3}};
  uint32_t seed = 50;
  for (const auto &sz : sizes) {
    const int32_t sw = sz[0], sh = sz[1], dw = sz[2], dh = sz[3], c = sz[4];
    Img s(sw, sh, c), d(dw, dh, c);
    fillRandom(s, seed++);
    markPadding(d);
    ASSERT_EQ(resize2(nullptr, s.p, d.p), 1);
    // For 9 to 4 the step is 2304, or 2.25 pixels. Column 1 then covers 2304 to 4608 and takes 768
    // of pixel 2, all 1024 of pixel 3 and 512 of pixel 4, which adds up to 2304 again.
    const int64_t sx = sw * 1024 / dw, sy = sh * 1024 / dh;
    // Counts every pixel that is off but reports just the first five per size, so a broadly wrong
    // result stays readable.
    int bad = 0;
    for (int32_t j = 0; j < dh; ++j)
      for (int32_t k = 0; k < dw; ++k)
        for (int32_t ch = 0; ch < c; ++ch) {
          double sum = 0, area = 0;
          for (int32_t y = (int32_t)(j * sy / 1024); y < sh && 1024 * y < (j + 1) * sy; ++y)
            for (int32_t x = (int32_t)(k * sx / 1024); x < sw && 1024 * x < (k + 1) * sx; ++x) {
              // Length of the overlap between source pixel x and destination column k, in 1/1024
              // pixel. The loop bounds admit only pixels that reach into the column, so it is
              // positive.
              const double ox = (double)std::min<int64_t>(1024 * (x + 1), (k + 1) * sx) -
                                (double)std::max<int64_t>(1024 * x, k * sx);
              const double oy = (double)std::min<int64_t>(1024 * (y + 1), (j + 1) * sy) -
                                (double)std::max<int64_t>(1024 * y, j * sy);
              sum += ox * oy * s.at(x * c + ch, y);
              area += ox * oy;
            }
          const double mean = sum / area;
          if (fabs(d.at(k * c + ch, j) - mean) > 1.0 && bad++ < 5)
            ADD_FAILURE() << sw << "x" << sh << "->" << dw << "x" << dh << " at " << k << ","
                          << j << ": " << (int)d.at(k * c + ch, j) << " mean " << mean;
        }
    EXPECT_TRUE(paddingIntact(d));
  }
}

// A reduction to more than 1024 columns or rows leaves source pixels past
// the last destination column (the 1/1024 step is truncated). They used to
// be taken as one more column: a write past the row and past the sums.
TEST(Resize2, AreaRegimeStaysInsideWideDestinations) {
  // 2000 * 1024 / 1999 is 1024.5 before truncation. The 1999 columns therefore cover source pixels
  // 0 to 1998, and pixel 1999 belongs to none of them.
  Img s(2000, 6), d(1999, 5);  // sx = 1024 exactly: one pixel left over
  fillRandom(s, 5);
  // The same leftover for rows.
  Img s2(6, 2000), d2(5, 1999);
  fillRandom(s2, 6);
  markPadding(d);
  markPadding(d2);
  ASSERT_EQ(resize2(nullptr, s.p, d.p), 1);
  ASSERT_EQ(resize2(nullptr, s2.p, d2.p), 1);
  EXPECT_TRUE(paddingIntact(d));
  EXPECT_TRUE(paddingIntact(d2));
  // Columns there are one source pixel wide horizontally: the vertical mean
  // over rows of 6/5 pixel is all that remains, within one of the exact one.
  for (int32_t j = 0; j < 5; ++j)
    for (int32_t i = 0; i < 1999; i += 97) {
      // The row step is 6 * 1024 / 5 = 1228.8, truncated to 1228, so the reference uses these
      // edges and not exact fifths.
      const double y0 = j * 1228 / 1024.0, y1 = (j + 1) * 1228 / 1024.0;
      double sum = 0;
      for (int32_t y = 0; y < 6; ++y) {
        // Negative for rows that do not touch the band, which the next line leaves out.
        const double ov = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        if (ov > 0) sum += ov * s.at(i, y);
      }
      EXPECT_NEAR(d.at(i, j), sum / (y1 - y0), 1.0) << i << "," << j;
    }
}

TEST(Resize2, CopyRegimeAndFailures) {
  Img s(7, 4, 3), d(7, 4, 3);
  fillRandom(s, 31);
  EXPECT_EQ(resize2(nullptr, s.p, d.p), 1);
  EXPECT_EQ(rowsOf(d), rowsOf(s));

  // Pitches that differ are copied row by row.
  std::vector<uint8_t> wide(40 * 4, rtest::kCanary);
  // A record laid over the vector's bytes with a 40-byte pitch, where the pixels need 7 * 3 = 21.
  // The vector keeps the storage, so the record goes back through release_img_pesudo, not
  // release_img, while the vector is still alive.
  ImageRec *w = createimg_pesudo(nullptr, wide.data(), 7, 4, 8, 3, 40);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(resize2(nullptr, s.p, w), 1);
  for (int32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(0, memcmp(wide.data() + 40 * y, s->rowPtrs[y], 21));
    // The 19 bytes after the pixels belong to the caller; copying by pitch instead of by row width
    // would overwrite them.
    for (int32_t x = 21; x < 40; ++x) EXPECT_EQ(wide[40 * y + x], rtest::kCanary);
  }
  release_img_pesudo(nullptr, &w);

  // Every regime that allocates reports 0 when it cannot, leaving nothing.
  const int32_t sizes[][4] = {{8, 8, 4, 4}, {9, 9, 4, 4}, {4, 4, 9, 9}};
  // In order: box, area and bilinear.
  for (const auto &sz : sizes) {
    Img a(sz[0], sz[1]), b(sz[2], sz[3]);
    const long live = vantrel_hook_heap_live();
    vantrel_hook_fail_alloc(nullptr, 1);
    EXPECT_EQ(resize2(nullptr, a.p, b.p), 0);
    // Disarmed before the count is read and before the next round creates its images.
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live);
  }
  // Again a shallow copy that is never released. Unlike the copy above, which returns 1, a
  // destination without rows returns 0.
  ImageRec none = *d.p;
  none.height = 0;
  EXPECT_EQ(resize2(nullptr, s.p, &none), 0);
}

TEST(ResizeC1, PassesRecordsToPlaneResizer) {
  Img s(2, 1), d(4, 1);
  s.at(0, 0) = 10;
  s.at(1, 0) = 20;
  // Success is 0 here, while resize2 reports it as 1. A failed allocation gives 4.
  EXPECT_EQ(resize_C1(nullptr, s.p, d.p), 0);
  const uint8_t exp[4] = {10, 13, 18, 20};
  EXPECT_EQ(0, memcmp(d->rowPtrs[0], exp, 4));
  vantrel_hook_fail_alloc(nullptr, 1);
  EXPECT_EQ(resize_C1(nullptr, s.p, d.p), 4);
  // Keeps an armed failure from reaching the tests that run after this one.
  vantrel_hook_fail_alloc(nullptr, 0);
}

// ---- 16.16 single-plane resizer -------------------------------------------

int32_t mcvResize(const Plane &src, int32_t sw, int32_t sh, Plane &dst, int32_t dw, int32_t dh) {
  // The scratch space is 4 * dw elements of 16 bits, and its size is passed in bytes, hence 8 * dw
  // in the call.
  std::vector<uint16_t> work(4 * dw);
  return mcvResizeSingleComponentBilinear(work.data(), 8 * dw, src.data(), sw, sh, src.pitch,
                                          dst.data(), dw, dh, dst.pitch);
}

// The rule written from its definition: position i * step, the left sample's
// weight ((x0 + 1) << 16 - pos) >> 8; at or past the last sample, the last
// sample alone.
int mcvReference(const Plane &src, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t x,
                 int32_t y) {
  // Steps are truncated to 1/65536 pixel, so 7 to 13 gives 458752 / 13 = 35288. The 64-bit type
  // leaves room for the shift and the product.
  const int64_t X = x * (((int64_t)sw << 16) / dw), Y = y * (((int64_t)sh << 16) / dh);
  // One row sampled horizontally, with the result still scaled by 256. That is why the last row
  // needs only >> 8 below, while a blend of two rows, scaled once more, needs >> 16.
  auto h = [&](int32_t row) -> int64_t {
    // With a source one sample wide this is true for every X, so x0 + 1 is never read beyond the
    // row.
    if (X >= ((int64_t)(sw - 1) << 16)) return 256 * src.at(sw - 1, row);
    const int32_t x0 = (int32_t)(X >> 16);
    // Runs from 256 on the sample itself down to 0 just before the next; halfway it is (65536 -
    // 32768) >> 8 = 128. The right sample gets the rest, so the two always sum to 256.
    const int64_t a = (((int64_t)(x0 + 1) << 16) - X) >> 8;
    return src.at(x0, row) * a + src.at(x0 + 1, row) * (256 - a);
  };
  if (Y >= ((int64_t)(sh - 1) << 16)) return (int)(h(sh - 1) >> 8);
  const int32_t y0 = (int32_t)(Y >> 16);
  const int64_t c = (((int64_t)(y0 + 1) << 16) - Y) >> 8;
  return (int)((h(y0) * c + h(y0 + 1) * (256 - c)) >> 16);
}

// The last column and row are sampled: positions at or past them take them
// alone. (They used to be clamped to the one before, and the clamp fed back
// into the next positions.)
TEST(McvResizeBilinear, LastColumnAndRowAreSampled) {
  // The flat memcmp calls in this test span several rows, so these planes must have no gap between
  // rows.
  Plane src(4, 2, 0);
  const uint8_t r[4] = {0, 64, 128, 192};
  memcpy(&src.at(0, 0), r, 4);
  memcpy(&src.at(0, 1), r, 4);
  Plane wide(8, 1, 0);
  ASSERT_EQ(mcvResize(src, 4, 2, wide, 8, 1), 0);
  // The step is half a pixel. Position 3 is the last sample, 192, and position 3.5 lies past it
  // and takes 192 alone.
  const uint8_t expWide[8] = {0, 32, 64, 96, 128, 160, 192, 192};
  EXPECT_EQ(0, memcmp(wide.data(), expWide, 8));

  Plane same(4, 2, 0);
  ASSERT_EQ(mcvResize(src, 4, 2, same, 4, 2), 0);
  EXPECT_EQ(0, memcmp(same.data(), src.data(), 8));  // equal sizes: identity

  Plane two(4, 2, 0), tall(4, 4, 0);
  memcpy(&two.at(0, 0), r, 4);
  memset(&two.at(0, 1), 100, 4);
  ASSERT_EQ(mcvResize(two, 4, 2, tall, 4, 4), 0);
  // Row positions are 0, 0.5, 1 and 1.5. Row 1 is the mean of both source rows, for example (64 +
  // 100) / 2 = 82; rows 2 and 3 are the last source row alone.
  const uint8_t expTall[16] = {0, 64, 128, 192, 50, 82, 114, 146, 100, 100, 100, 100, 100, 100, 100, 100};
  EXPECT_EQ(0, memcmp(tall.data(), expTall, 16));
}

TEST(McvResizeBilinear, MatchesReferenceOverSizeTable) {
  // Besides growing and shrinking, this covers a single source pixel, a single destination pixel,
  // one-sample rows and columns, and equal sizes.
  const int32_t sizes[][4] = {{7, 5, 13, 11},  {64, 48, 17, 9}, {1, 1, 5, 3},   {5, 3, 1, 1},
                              {1, 7, 4, 3},    {9, 1, 3, 5},    {33, 17, 32, 18}, {16, 16, 16, 16},
                              {320, 240, 641, 479}, {3, 2, 8, 8}, {101, 77, 80, 60}};
  uint32_t seed = 100;
  for (const auto &sz : sizes) {
    Plane src(sz[0], sz[1]), dst(sz[2], sz[3]);
    rtest::fillRandom(src, seed++);
    ASSERT_EQ(mcvResize(src, sz[0], sz[1], dst, sz[2], sz[3]), 0);
    int bad = 0;
    for (int32_t y = 0; y < sz[3]; ++y)
      for (int32_t x = 0; x < sz[2]; ++x) {
        const int exp = mcvReference(src, sz[0], sz[1], sz[2], sz[3], x, y);
        if (dst.at(x, y) != exp && bad++ < 5)
          ADD_FAILURE() << sz[0] << "x" << sz[1] << "->" << sz[2] << "x" << sz[3] << " at " << x
                        << "," << y << ": " << (int)dst.at(x, y) << " expected " << exp;
      }
    EXPECT_TRUE(dst.paddingIntact());
  }
}

TEST(McvResizeBilinear, ArgumentChecksWriteNothing) {
  Plane src(8, 8), dst(8, 8);
  std::vector<uint16_t> work(64);
  // Fixes the pitches and leaves the other arguments open, so each call below differs from the
  // valid one in a single place.
  auto call = [&](uint16_t *w, int32_t ws, const uint8_t *s, int32_t sw, int32_t sh, uint8_t *d,
                  int32_t dw, int32_t dh) {
    return mcvResizeSingleComponentBilinear(w, ws, s, sw, sh, src.pitch, d, dw, dh, dst.pitch);
  };
  // Six columns need 48 bytes of scratch, and 47 are offered. A short buffer or a zero size gives
  // -2, a null pointer -1.
  EXPECT_EQ(call(work.data(), 8 * 6 - 1, src.data(), 8, 8, dst.data(), 6, 6), -2);
  EXPECT_EQ(call(work.data(), 48, src.data(), 8, 8, nullptr, 6, 6), -1);
  EXPECT_EQ(call(nullptr, 48, src.data(), 8, 8, dst.data(), 6, 6), -1);
  EXPECT_EQ(call(work.data(), 48, nullptr, 8, 8, dst.data(), 6, 6), -1);
  // Zero sizes used to divide by zero before any check.
  EXPECT_EQ(call(work.data(), 48, src.data(), 8, 8, dst.data(), 0, 6), -2);
  EXPECT_EQ(call(work.data(), 48, src.data(), 8, 8, dst.data(), 6, 0), -2);
  EXPECT_EQ(call(work.data(), 48, src.data(), 0, 8, dst.data(), 6, 6), -2);
  // Has to stand before the last call, which succeeds and writes to dst.
  EXPECT_TRUE(dst.allCanary());
  // The same arguments with nothing altered are accepted, so each refusal above comes from the one
  // value that was changed.
  EXPECT_EQ(call(work.data(), 48, src.data(), 8, 8, dst.data(), 6, 6), 0);
}

#ifdef DEFOCUS_HAVE_OPENCV
// w counts pixels, while a Plane's width counts bytes, so a BGR plane is 3 * w wide. The Mat is a
// header over the plane's data and must not outlive it.
cv::Mat planeMat(Plane &p, int32_t w, int32_t ch = 1) {
  return cv::Mat(p.rows, w, CV_8UC(ch), p.data(), p.pitch);
}

double maxDiff(const cv::Mat &a, const cv::Mat &b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  double mx = 0;
  // minMaxLoc expects one channel, so the difference is viewed as a single-channel matrix; the
  // result is the largest difference in any channel.
  cv::minMaxLoc(d.reshape(1), nullptr, &mx);
  return mx;
}

// OpenCV's resize is centre aligned, but a warp by the plain scale with
// replicated borders is aligned at the top-left pixel like the 16.16 and Q8
// resizers. Its positions are quantised to 1/32 pixel and it rounds where
// ours truncate, so on slowly varying content the two agree within 2.
TEST(McvResizeBilinear, AgreesWithTopLeftAlignedWarp) {
  const int32_t sizes[][4] = {{40, 30, 97, 71}, {97, 71, 40, 30}, {16, 16, 16, 16}, {7, 9, 30, 2}};
  uint32_t seed = 3;
  for (const auto &sz : sizes) {
    Plane src(sz[0], sz[1]), dst(sz[2], sz[3]);
    rtest::fillSmooth(src, 1, seed++);
    ASSERT_EQ(mcvResize(src, sz[0], sz[1], dst, sz[2], sz[3]), 0);
    // Uses the resizer's own truncated step. With the exact ratio the positions would drift apart
    // towards the right edge.
    const double sx = (double)((sz[0] << 16) / sz[2]) / 65536.0;
    const double sy = (double)((sz[1] << 16) / sz[3]) / 65536.0;
    // With WARP_INVERSE_MAP the matrix takes destination coordinates to source coordinates: a pure
    // scale with no offset, so pixel 0 falls on pixel 0. The replicated border matches taking the
    // last sample alone.
    cv::Mat M = (cv::Mat_<double>(2, 3) << sx, 0, 0, 0, sy, 0), ref;
    cv::warpAffine(planeMat(src, sz[0]), ref, M, cv::Size(sz[2], sz[3]),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    EXPECT_LE(maxDiff(planeMat(dst, sz[2]), ref), 2.0) << sz[0] << "->" << sz[2];
  }
}

TEST(ResizeA, AgreesWithTopLeftAlignedWarp) {
  const int32_t sizes[][5] = {{40, 30, 97, 71, 3}, {97, 71, 40, 30, 1}, {9, 9, 64, 64, 3}};
  uint32_t seed = 8;
  for (const auto &sz : sizes) {
    const int32_t c = sz[4];
    Plane src(sz[0] * c, sz[1]);
    rtest::fillSmooth(src, c, seed++);
    // Lays a record over the plane's bytes, so src must stay alive until release_img_pesudo at the
    // end of the round.
    ImageRec *s = createimg_pesudo(nullptr, src.data(), sz[0], sz[1], 8, c, src.pitch);
    Img d(sz[2], sz[3], c);
    resize_a(s, d.p);
    // The truncated Q8 step again: 40 to 97 gives 10240 / 97 = 105, so 105 / 256 of a pixel.
    const double sx = (sz[0] * 256 / sz[2]) / 256.0, sy = (sz[1] * 256 / sz[3]) / 256.0;
    cv::Mat M = (cv::Mat_<double>(2, 3) << sx, 0, 0, 0, sy, 0), ref;
    cv::warpAffine(planeMat(src, sz[0], c), ref, M, cv::Size(sz[2], sz[3]),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    EXPECT_LE(maxDiff(asMat(d.p), ref), 2.0) << sz[0] << "->" << sz[2];
    release_img_pesudo(nullptr, &s);
  }
}

// Bilinear regime: the same centre alignment as OpenCV's INTER_LINEAR; box
// and area regimes: area means like INTER_AREA (ours truncate or round with
// a quarter bias), within one on slowly varying content. For the area regime
// the sizes keep its 1/1024 grid exact or the destination small: its
// truncated step drifts by up to dstWidth / 1024 pixel from OpenCV's cells.
TEST(Resize2, AgreesWithOpenCvWithinOne) {
  struct Case {
    int32_t sw, sh, dw, dh, ch, interp;
  };
  // The interpolation follows the regime: linear as soon as one side grows, as in 50x20 to 20x50,
  // area otherwise. 96x72 to 32x24 divides by 3 and takes the box path. 320 to 256 has a step of
  // exactly 1280 / 1024 and 96 to 64 one of 1536 / 1024, so neither drifts.
  const Case cases[] = {
      {40, 30, 97, 71, 1, cv::INTER_LINEAR}, {40, 30, 97, 71, 3, cv::INTER_LINEAR},
      {50, 20, 20, 50, 3, cv::INTER_LINEAR}, {96, 72, 32, 24, 1, cv::INTER_AREA},
      {96, 72, 32, 24, 3, cv::INTER_AREA},   {97, 71, 40, 30, 1, cv::INTER_AREA},
      {97, 71, 40, 30, 3, cv::INTER_AREA},   {320, 240, 256, 192, 1, cv::INTER_AREA},
      {96, 72, 64, 48, 3, cv::INTER_AREA},
  };
  uint32_t seed = 12;
  for (const Case &c : cases) {
    Plane src(c.sw * c.ch, c.sh);
    rtest::fillSmooth(src, c.ch, seed++);
    ImageRec *s = createimg_pesudo(nullptr, src.data(), c.sw, c.sh, 8, c.ch, src.pitch);
    Img d(c.dw, c.dh, c.ch);
    ASSERT_EQ(resize2(nullptr, s, d.p), 1);
    cv::Mat ref;
    cv::resize(planeMat(src, c.sw, c.ch), ref, cv::Size(c.dw, c.dh), 0, 0, c.interp);
    EXPECT_LE(maxDiff(asMat(d.p), ref), 1.0)
        << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh << " ch " << c.ch;
    release_img_pesudo(nullptr, &s);
  }
}
#endif

}  // namespace
