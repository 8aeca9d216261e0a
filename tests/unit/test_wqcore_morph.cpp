// Vision core morphology: structuring elements (shapes, ellipse cells,
// refusals), erosion and dilation against OpenCV with the same element,
// anchor, iterations and replicated borders, in place, the closed-form
// cases, untouched destinations and host refusals.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "face/wqcore/wq_core.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "wq_test_image.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Img = WqTestImage;

// Checks structuring-element creation and release, then erosion and dilation, against
// hand-computed minima, a dilated single pixel and, when OpenCV is available, its results. Each
// test builds a manager over an 8 MiB vector, creates elements through that handle, runs the
// operations on test images and releases the elements before comparing live() with zero. The
// vector is declared before the handle because the handle is created over its bytes, and the
// destructor body destroys the handle while those bytes still exist.
struct Mgr {
  std::vector<uint8_t> block;
  MHandle h;
  Mgr() : block(8u << 20), h(MMemMgrCreate(block.data(), (MLong)block.size())) {}
  ~Mgr() { MMemMgrDestroy(h); }
  long live() const { return vantrel_hook_mgr_live(h); }
};

// Any nonzero cell prints as '1', so stored -1 and 1 look alike, and rows are parted by a space
// with none at the end. A 3 x 2 element set at (1, 0) and (0, 1) gives "010 100".
std::string Cells(const wqStructuringElement *e) {
  std::string s;
  for (int32_t r = 0; r < e->rows; ++r) {
    for (int32_t c = 0; c < e->cols; ++c) s += e->values[r * e->cols + c] ? '1' : '0';
    if (r + 1 < e->rows) s += ' ';
  }
  return s;
}

TEST(WqElements, ShapesCellsAndRefusals) {
  Mgr m;
  // The stored column is the shape code expected back in the element: ellipse and custom both read
  // 100, cross 1 and rectangle 0. Cross arms run through the anchor, so a 4 x 3 cross anchored at
  // (0, 2) fills column 0 and row 2. The 4 x 5 ellipse is anchored at column 1, yet its
  // single-cell rows are set in column 2.
  struct Case {
    int32_t cols, rows, ax, ay, shape, stored;
    const char *cells;
  } cases[] = {
      {5, 5, 2, 2, WQ_SHAPE_ELLIPSE, 100, "00100 01110 11111 01110 00100"},
      {4, 5, 1, 2, WQ_SHAPE_ELLIPSE, 100, "0010 0111 1111 0111 0010"},
      {3, 3, 1, 1, WQ_SHAPE_CROSS, 1, "010 111 010"},
      {4, 3, 0, 2, WQ_SHAPE_CROSS, 1, "1000 1000 1111"},
      {2, 3, 0, 0, WQ_SHAPE_RECT, 0, "11 11 11"},
      {3, 2, 2, 1, WQ_SHAPE_CUSTOM, 100, "111 111"},  // null values
  };
  for (const Case &c : cases) {
    wqStructuringElement *e =
        KOBALDINE_wqCreateStructuringElementEx(m.h, c.cols, c.rows, c.ax, c.ay, c.shape, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->shape, c.stored);
    EXPECT_EQ(Cells(e), c.cells) << c.cols << "x" << c.rows << " shape " << c.shape;
    // The cells must start right behind the header, so element and values form one contiguous
    // piece.
    EXPECT_EQ((uint8_t *)e->values, (uint8_t *)e + sizeof(wqStructuringElement));
    for (int32_t i = 0; i < c.cols * c.rows; ++i) EXPECT_TRUE(e->values[i] == 0 || e->values[i] == -1);
    KOBALDINE_wqReleaseStructuringElement(&e, m.h);
    EXPECT_EQ(e, nullptr);
  }
  // Custom values count as set whenever they are nonzero, whatever their sign: 5 sets column 1 of
  // the first row and -2 sets column 0 of the second.
  const int32_t vals[6] = {0, 5, 0, -2, 0, 0};
  wqStructuringElement *e = KOBALDINE_wqCreateStructuringElementEx(m.h, 3, 2, 1, 0, WQ_SHAPE_CUSTOM, vals);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Cells(e), "010 100");
  KOBALDINE_wqReleaseStructuringElement(&e, m.h);
  // Anchors must lie in 0 to size - 1, so 3 is already outside a width or height of 3. Zero sizes
  // and the shape codes 3 and -1 are refused as well.
  struct Bad {
    int32_t cols, rows, ax, ay, shape;
  } bad[] = {{3, 3, 1, 1, 3}, {3, 3, 3, 1, 0}, {3, 3, 1, 3, 0}, {3, 3, -1, 1, 0},
             {3, 3, 1, -1, 0}, {0, 3, 0, 1, 0}, {3, 0, 1, 0, 0}, {3, 3, 1, 1, -1}};
  for (const Bad &b : bad)
    EXPECT_EQ(KOBALDINE_wqCreateStructuringElementEx(m.h, b.cols, b.rows, b.ax, b.ay, b.shape, nullptr),
              nullptr)
        << b.cols << "x" << b.rows << " (" << b.ax << "," << b.ay << ") shape " << b.shape;
  // An argument of 1 makes the next allocation fail and 0 switches the failure off again; left on,
  // it could disturb the steps that follow.
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(KOBALDINE_wqCreateStructuringElementEx(m.h, 3, 3, 1, 1, 0, nullptr), nullptr);
  vantrel_hook_fail_alloc(m.h, 0);
  KOBALDINE_wqReleaseStructuringElement(nullptr, m.h);
  EXPECT_EQ(m.live(), 0);
}

TEST(WqMorph, ClosedFormCases) {
  Mgr m;
  // 1 x 3 rectangle anchored at its middle row, in place.
  Img im(4, 5);
  im.fillRandom(1);
  const Img orig = im;
  wqStructuringElement *col = KOBALDINE_wqCreateStructuringElementEx(m.h, 1, 3, 0, 1, WQ_SHAPE_RECT, nullptr);
  KOBALDINE_wqErode(m.h, &im.rec, &im.rec, col, 1);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      // Rows outside the image are simply left out of the expected minimum. With a replicated
      // border, row -1 repeats row 0, which is the pixel itself at y = 0, so it cannot lower the
      // result.
      uint8_t v = orig.row(y)[x];
      if (y > 0) v = std::min(v, orig.row(y - 1)[x]);
      if (y < 4) v = std::min(v, orig.row(y + 1)[x]);
      ASSERT_EQ(im.row(y)[x], v) << x << "," << y;
    }
  EXPECT_TRUE(im.canariesIntact());
  // 3 x 3 cross: the pixel and its four neighbours.
  wqStructuringElement *cross = KOBALDINE_wqCreateStructuringElementEx(m.h, 3, 3, 1, 1, WQ_SHAPE_CROSS, nullptr);
  Img src(7, 6), dst(7, 6);
  src.fillRandom(2);
  KOBALDINE_wqErode(m.h, &src.rec, &dst.rec, cross, 1);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      uint8_t v = src.row(y)[x];
      if (x > 0) v = std::min(v, src.row(y)[x - 1]);
      if (x < 6) v = std::min(v, src.row(y)[x + 1]);
      if (y > 0) v = std::min(v, src.row(y - 1)[x]);
      if (y < 5) v = std::min(v, src.row(y + 1)[x]);
      ASSERT_EQ(dst.row(y)[x], v) << x << "," << y;
    }
  // Two 3 x 3 erosions are one 5 x 5 erosion (null element = 3 x 3).
  Img twice(13, 11), once(13, 11);
  KOBALDINE_wqErode(m.h, &src.rec, &twice.rec, nullptr, 0);
  src = Img(13, 11);
  src.fillRandom(3);
  // Each pass takes the minimum over one pixel to either side, so the second reaches x - 2 to x +
  // 2, which is what a single 5 x 5 rectangle covers. The equality holds at the edges too, as
  // borders are replicated.
  KOBALDINE_wqErode(m.h, &src.rec, &twice.rec, nullptr, 2);
  wqStructuringElement *r5 = KOBALDINE_wqCreateStructuringElementEx(m.h, 5, 5, 2, 2, WQ_SHAPE_RECT, nullptr);
  KOBALDINE_wqErode(m.h, &src.rec, &once.rec, r5, 1);
  EXPECT_TRUE(twice.sameRows(once));
  // A bright pixel dilated by a custom element paints it turned by half a
  // turn, its anchor cell on the pixel.
  const int32_t shape[6] = {1, 1, 0, 0, 0, 1};  // rows "110", "001", anchor (0, 0)
  wqStructuringElement *cu = KOBALDINE_wqCreateStructuringElementEx(m.h, 3, 2, 0, 0, WQ_SHAPE_CUSTOM, shape);
  Img dark(9, 7), lit(9, 7);
  for (int32_t y = 0; y < 7; ++y) memset(dark.row(y), 0, 9);
  dark.row(3)[4] = 200;
  wqDilate(m.h, &dark.rec, &lit.rec, cu, 1);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      // Output (x, y) sees (x + c, y + r) for cells (c, r) of the element.
      const int32_t c = 4 - x, r = 3 - y;
      const bool on = c >= 0 && c < 3 && r >= 0 && r < 2 && shape[r * 3 + c];
      ASSERT_EQ(lit.row(y)[x], on ? 200 : 0) << x << "," << y;
    }
  for (wqStructuringElement **e : {&col, &cross, &r5, &cu}) KOBALDINE_wqReleaseStructuringElement(e, m.h);
  EXPECT_EQ(m.live(), 0);
}

TEST(WqMorph, UnsupportedImagesAndRefusalsLeaveTheDestination) {
  Mgr m;
  struct Case {
    const char *what;
    uint32_t depth;
    int32_t cn, w;
    int32_t iterations;
  } cases[] = {{"three channels", WQ_DEPTH_8U, 3, 8, 1}, {"16-bit", WQ_DEPTH_16S, 1, 8, 1},
               {"float", WQ_DEPTH_32F, 1, 8, 1},       {"no iterations", WQ_DEPTH_8U, 1, 8, 0},
               {"negative iterations", WQ_DEPTH_8U, 1, 8, -2}, {"other width", WQ_DEPTH_8U, 1, 7, 1}};
  for (const Case &c : cases) {
    Img s(8, 6, c.depth, c.cn), d(c.w, 6, c.depth, c.cn);
    s.fillRandom(4);
    d.fillRandom(5);
    // The copy covers the whole pixel buffer, padding included, and is compared after both
    // operations have run. Zero iterations therefore must not act as a plain copy of the source.
    const std::vector<uint8_t> d0 = d.px;
    KOBALDINE_wqErode(m.h, &s.rec, &d.rec, nullptr, c.iterations);
    wqDilate(m.h, &s.rec, &d.rec, nullptr, c.iterations);
    EXPECT_EQ(d.px, d0) << c.what;
  }
  Img s(8, 6), d(8, 6);
  s.fillRandom(6);
  d.fillRandom(7);
  const std::vector<uint8_t> d0 = d.px;
  vantrel_hook_fail_alloc(m.h, 1);
  KOBALDINE_wqErode(m.h, &s.rec, &d.rec, nullptr, 1);
  vantrel_hook_fail_alloc(m.h, 0);
  EXPECT_EQ(d.px, d0) << "no state";
  EXPECT_EQ(m.live(), 0);
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(WqMorph, MatchesOpenCvWithTheSameElement) {
  Mgr m;
  std::mt19937 rng(99);
  struct Element {
    int32_t cols, rows, ax, ay, shape;
  } elements[] = {{3, 3, 1, 1, WQ_SHAPE_RECT},    {1, 3, 0, 1, WQ_SHAPE_RECT},  {5, 1, 4, 0, WQ_SHAPE_RECT},
                  {4, 6, 0, 5, WQ_SHAPE_RECT},    {3, 3, 1, 1, WQ_SHAPE_CROSS}, {5, 4, 3, 1, WQ_SHAPE_CROSS},
                  {5, 5, 2, 2, WQ_SHAPE_ELLIPSE}, {7, 4, 2, 3, WQ_SHAPE_ELLIPSE}, {4, 3, 1, 2, WQ_SHAPE_CUSTOM},
                  {6, 5, 5, 0, WQ_SHAPE_CUSTOM},  {9, 9, 4, 4, WQ_SHAPE_RECT}};
  // Several images are smaller than the elements: a 9 x 9 window on a 3 x 2 image reads mostly
  // replicated border pixels.
  const int32_t sizes[][2] = {{17, 13}, {1, 9}, {9, 1}, {3, 2}, {40, 31}};
  for (const Element &el : elements) {
    std::vector<int32_t> vals((size_t)(el.cols * el.rows));
    for (auto &v : vals) v = rng() % 3 != 0;
    wqStructuringElement *e = KOBALDINE_wqCreateStructuringElementEx(
        m.h, el.cols, el.rows, el.ax, el.ay, el.shape, el.shape == WQ_SHAPE_CUSTOM ? vals.data() : nullptr);
    ASSERT_NE(e, nullptr);
    cv::Mat kernel(el.rows, el.cols, CV_8U);
    // The OpenCV kernel is built from the cells the library stored, with -1 turned into 1. The
    // comparison thus covers the filtering alone; the rasterised shapes are checked in the element
    // test.
    for (int32_t i = 0; i < el.cols * el.rows; ++i) kernel.data[i] = e->values[i] ? 1 : 0;
    for (const auto &sz : sizes)
      for (int32_t iterations : {1, 2, 3})
        for (int32_t op : {0, 1}) {
          Img s(sz[0], sz[1]), d(sz[0], sz[1]);
          s.fillRandom(rng());
          if (op == 0)
            KOBALDINE_wqErode(m.h, &s.rec, &d.rec, e, iterations);
          else
            wqDilate(m.h, &s.rec, &d.rec, e, iterations);
          cv::Mat ref;
          if (op == 0)
            cv::erode(s.mat(CV_8U), ref, kernel, cv::Point(el.ax, el.ay), iterations, cv::BORDER_REPLICATE);
          else
            cv::dilate(s.mat(CV_8U), ref, kernel, cv::Point(el.ax, el.ay), iterations, cv::BORDER_REPLICATE);
          for (int32_t y = 0; y < sz[1]; ++y)
            ASSERT_EQ(memcmp(d.row(y), ref.ptr(y), (size_t)sz[0]), 0)
                << (op ? "dilate " : "erode ") << el.cols << "x" << el.rows << " shape " << el.shape
                << " on " << sz[0] << "x" << sz[1] << " x" << iterations << " row " << y;
          EXPECT_TRUE(d.canariesIntact());
          // In place gives the same.
          Img in = s;
          // The last argument picks the operation, 0 for erosion and 1 for dilation, matching the
          // branches above. Source and destination are the same record here, so a pass must not
          // read pixels it has already replaced.
          iwqMorphologyApply(m.h, &in.rec, &in.rec, e, iterations, op);
          EXPECT_TRUE(in.sameRows(d));
        }
    KOBALDINE_wqReleaseStructuringElement(&e, m.h);
  }
  EXPECT_EQ(m.live(), 0);
}
#endif

}  // namespace
