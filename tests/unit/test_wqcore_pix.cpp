// Vision core pixel operations: threshold, regions of interest, integral
// images (both copies, against OpenCV), integer square roots, nearest and
// bilinear resize.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "wq_copies.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Tests thresholding, cropping, integral images, integer square roots and resizing on small images
// that own their pixels. Img lays out the rows with padding filled with this canary value, so a
// write past a row's end shows up as a changed byte. Expected results come from closed forms or,
// when available, from OpenCV, and the refusal tests compare output buffers with copies taken
// before the call. The integral tests run once for each type listed in WqCopies, while the resize
// tests need a manager only where allocations are counted or made to fail.
constexpr uint8_t kCanary = 0xA5;

// An image record over its own pixels, with canary bytes past each row.
struct Img {
  // The record's data pointer aims into this vector. The implicit copy duplicates the vector but
  // keeps the old pointer, so a copied Img must have rec.data set again before it is used.
  std::vector<uint8_t> px;
  wqImage rec;
  // The low 31 bits of depth are read as bits per sample and the top bit is masked off. A row
  // takes width times bytes per pixel plus pad: three 16-bit pixels with the default pad give a
  // step of 10.
  Img(int32_t w, int32_t h, uint32_t depth = WQ_DEPTH_8U, int32_t cn = 1, int32_t pad = 4) {
    const int32_t bytes = (int32_t)((depth & 0x7FFFFFFFu) / 8) * cn;
    const int32_t step = w * bytes + pad;
    px.assign((size_t)step * h + 16, kCanary);
    rec = {28, w, h, depth, cn, step, px.data()};
  }
  uint8_t *row(int32_t y) { return rec.data + (ptrdiff_t)y * rec.step; }
  // Valid for 32-bit images whose step is a multiple of four, as the pads of 4 and 8 used here
  // make it; another pad would misalign the rows after the first.
  int32_t *row32(int32_t y) { return (int32_t *)row(y); }
  // Writes random bytes from 0 to maxv over the pixels and stops before the padding, so the
  // canaries survive. The same seed gives the same image.
  void fill(uint32_t seed, int maxv = 255) {
    std::mt19937 rng(seed);
    const int32_t bytes = (int32_t)((rec.depth & 0x7FFFFFFFu) / 8) * rec.channels;
    for (int32_t y = 0; y < rec.height; ++y)
      for (int32_t x = 0; x < rec.width * bytes; ++x) row(y)[x] = (uint8_t)(rng() % (maxv + 1));
  }
};

// The handle is created over the vector's bytes, so block has to be declared, and so constructed,
// before h. The destructor body runs before the members are destroyed, which keeps the bytes alive
// while the manager is torn down.
struct Mgr {
  std::vector<uint8_t> block;
  MHandle h;
  Mgr() : block(8u << 20), h(MMemMgrCreate(block.data(), (MLong)block.size())) {}
  ~Mgr() { MMemMgrDestroy(h); }
};

// ---- Threshold ----

TEST(WqThreshold, MapsAboveThresholdToMaxValue) {
  Img src(256, 1), dst(256, 1);
  for (int32_t x = 0; x < 256; ++x) src.row(0)[x] = (uint8_t)x;
  // The comparison is strict: at threshold 100 the value 100 maps to 0 and 101 to 255. Thresholds
  // beyond the byte range have to work too, so -1 and -300 light each pixel while 255 and 300
  // light none.
  for (int32_t t : {-300, -1, 0, 100, 254, 255, 300}) {
    wqThreshold(&src.rec, &dst.rec, t, 255);
    for (int32_t x = 0; x < 256; ++x)
      ASSERT_EQ(dst.row(0)[x], x > t ? 255 : 0) << "threshold " << t << " value " << x;
    EXPECT_EQ(dst.row(0)[256], kCanary);
  }
  wqThreshold(&src.rec, &dst.rec, 100, 0x3C);
  EXPECT_EQ(dst.row(0)[100], 0);
  EXPECT_EQ(dst.row(0)[101], 0x3C);
#ifdef DEFOCUS_HAVE_OPENCV
  Img im(37, 11);
  im.fill(7);
  for (int32_t t = 0; t < 256; t += 17) {
    cv::Mat s(11, 37, CV_8UC1, im.rec.data, im.rec.step), ref;
    cv::threshold(s, ref, t, 255, cv::THRESH_BINARY);
    Img in = im;
    // The copied record still points at the pixels of im. Without this line the in-place call
    // would overwrite im, and later thresholds would start from a binary image.
    in.rec.data = in.px.data();
    wqThreshold(&in.rec, &in.rec, t, 255);  // in place
    for (int32_t y = 0; y < 11; ++y)
      ASSERT_EQ(memcmp(in.row(y), ref.ptr(y), 37), 0) << "threshold " << t << " row " << y;
  }
#endif
  // Mismatched records are left alone.
  Img small(10, 1);
  memset(small.row(0), 7, 10);
  wqThreshold(&src.rec, &small.rec, 0, 255);
  EXPECT_EQ(small.row(0)[0], 7);
  Img three(256, 1, WQ_DEPTH_8U, 3);
  three.px.assign(three.px.size(), 7);
  wqThreshold(&src.rec, &three.rec, 0, 255);
  EXPECT_EQ(three.row(0)[0], 7);
}

// ---- Region of interest ----

TEST(WqRoi, CopiesRectanglesInsideAndRefusesOthers) {
  Mgr m;
  wqMemManager *a = KOBALDINE_wqCreateMemManager(1 << 14, m.h);
  ASSERT_NE(a, nullptr);
  Img src(6, 5, WQ_DEPTH_8U, 3);
  src.fill(3);
  // Both corners of a box are inclusive, so {2, 3, 2, 3} is a single pixel. With three channels it
  // starts 6 bytes into row 3.
  wqImage *one = KOBALDINE_wqGetImageROI(&src.rec, wqBoxRect{2, 3, 2, 3}, a);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->width, 1);
  EXPECT_EQ(one->height, 1);
  EXPECT_EQ(one->channels, 3);
  EXPECT_EQ(memcmp(one->data, src.row(3) + 6, 3), 0);
  wqImage *all = KOBALDINE_wqGetImageROI(&src.rec, wqBoxRect{0, 0, 5, 4}, a);
  ASSERT_NE(all, nullptr);
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(memcmp(all->data + y * all->step, src.row(y), 18), 0);
  wqImage *mid = KOBALDINE_wqGetImageROI(&src.rec, wqBoxRect{1, 1, 4, 2}, a);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(mid->width, 4);
  EXPECT_EQ(mid->height, 2);
  for (int32_t y = 0; y < 2; ++y)
    EXPECT_EQ(memcmp(mid->data + y * mid->step, src.row(1 + y) + 3, 12), 0);
  // Rectangles reaching outside the source would read past it.
  const wqBoxRect outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 6, 2}, {0, 0, 2, 5},
                               {3, 0, 2, 2},  {0, 3, 2, 2},  {6, 0, 6, 0}, {0, 5, 0, 5},
                               {INT32_MIN, 0, 0, 0}};
  // Taken before the refused calls so that a refusal which still used up space in the memory
  // manager is noticed. As corners are inclusive, right = 6 is one column past a width of 6. With
  // left = INT32_MIN, computing right - left + 1 would overflow 32 bits.
  const int32_t used = a->used;
  for (const wqBoxRect &r : outside)
    EXPECT_EQ(KOBALDINE_wqGetImageROI(&src.rec, r, a), nullptr)
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  EXPECT_EQ(a->used, used);
  EXPECT_EQ(KOBALDINE_wqGetImageROI(nullptr, wqBoxRect{0, 0, 0, 0}, a), nullptr);
  KOBALDINE_wqDestroyMemManager(&a);
}

// ---- Integral images, both copies ----

template <typename T>
class WqIntegralCopies : public ::testing::Test {};
TYPED_TEST_SUITE(WqIntegralCopies, WqCopies, WqCopyNames);

TYPED_TEST(WqIntegralCopies, SmallCasesAndRefusals) {
  Img src(2, 2), sum(3, 3, WQ_DEPTH_32S), sq(3, 3, WQ_DEPTH_32S);
  memset(src.row(0), 1, 2);
  memset(src.row(1), 1, 2);
  TypeParam::Integral(&src.rec, &sum.rec, &sq.rec);
  // Entry (x, y) sums the source pixels above and to the left of it, which is why the output is
  // one larger each way and starts with a zero row and column. The source is all ones, so sums and
  // squared sums share this table.
  const int32_t want[3][3] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 4}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(sum.row32(y)[x], want[y][x]);
      EXPECT_EQ(sq.row32(y)[x], want[y][x]);
    }
  Img one(1, 1), s1(2, 2, WQ_DEPTH_32S), q1(2, 2, WQ_DEPTH_32S);
  one.row(0)[0] = 255;
  TypeParam::Integral(&one.rec, &s1.rec, &q1.rec);
  EXPECT_EQ(s1.row32(1)[1], 255);
  EXPECT_EQ(q1.row32(1)[1], 65025);
  // Without a squared sum.
  Img s2(3, 3, WQ_DEPTH_32S);
  TypeParam::Integral(&src.rec, &s2.rec, nullptr);
  EXPECT_EQ(s2.row32(2)[2], 4);

  // Every refusal writes nothing.
  struct Bad {
    const char *what;
    int32_t w, h;
    uint32_t depth;
    int32_t sqw;
    uint32_t sqDepth;
  } bad[] = {{"sum of the source's size", 2, 2, WQ_DEPTH_32S, 3, WQ_DEPTH_32S},
             {"8-bit sum", 3, 3, WQ_DEPTH_8U, 3, WQ_DEPTH_32S},
             {"float sum", 3, 3, WQ_DEPTH_32F, 3, WQ_DEPTH_32S},
             {"64-bit sum", 3, 3, WQ_DEPTH_64, 3, WQ_DEPTH_32S},
             {"squared sum of another size", 3, 3, WQ_DEPTH_32S, 4, WQ_DEPTH_32S},
             {"float squared sum", 3, 3, WQ_DEPTH_32S, 3, WQ_DEPTH_32F}};
  // Both outputs are compared in each case, since a fault in either must stop both: a good sum
  // image stays untouched when only the squared sum has a wrong size or depth.
  for (const Bad &b : bad) {
    Img u(b.w, b.h, b.depth), q(b.sqw, 3, b.sqDepth);
    const std::vector<uint8_t> u0 = u.px, q0 = q.px;
    TypeParam::Integral(&src.rec, &u.rec, &q.rec);
    EXPECT_EQ(u.px, u0) << b.what;
    EXPECT_EQ(q.px, q0) << b.what;
  }
  Img three(2, 2, WQ_DEPTH_8U, 3), u(3, 3, WQ_DEPTH_32S);
  const std::vector<uint8_t> u0 = u.px;
  TypeParam::Integral(&three.rec, &u.rec, nullptr);
  EXPECT_EQ(u.px, u0) << "three-channel source";
  TypeParam::Integral(nullptr, &u.rec, nullptr);
  EXPECT_EQ(u.px, u0);
}

#ifdef DEFOCUS_HAVE_OPENCV
// Sums agree with cv::integral; squared sums agree modulo 2^32 (a bright
// image of 300 x 300 wraps them).
TYPED_TEST(WqIntegralCopies, AgreesWithOpenCv) {
  struct Case {
    int32_t w, h, maxv;
  } cases[] = {{1, 1, 255}, {1, 7, 255}, {7, 1, 255}, {33, 17, 255}, {64, 48, 255},
               {300, 300, 255}, {301, 299, 250}};
  for (const Case &c : cases) {
    Img src(c.w, c.h);
    src.fill((uint32_t)(c.w * 31 + c.h), c.maxv);
    // All-white pixels make the squared total 90000 x 65025 = 5852250000, past 2^32, so the stored
    // value wraps to 1557282704. The plain sum is 22950000 and still fits.
    if (c.w == 300) memset(src.px.data(), 255, src.px.size());
    Img sum(c.w + 1, c.h + 1, WQ_DEPTH_32S, 1, 8), sq(c.w + 1, c.h + 1, WQ_DEPTH_32S, 1, 4);
    TypeParam::Integral(&src.rec, &sum.rec, &sq.rec);
    cv::Mat s(c.h, c.w, CV_8UC1, src.rec.data, src.rec.step), rs, rq;
    cv::integral(s, rs, rq, CV_32S, CV_64F);
    for (int32_t y = 0; y <= c.h; ++y) {
      for (int32_t x = 0; x <= c.w; ++x) {
        ASSERT_EQ(sum.row32(y)[x], rs.at<int32_t>(y, x)) << c.w << "x" << c.h << " at " << x << "," << y;
        // These totals are whole numbers that a double holds exactly. Going through uint64_t
        // matters because converting a double beyond the uint32_t range directly is undefined,
        // while narrowing an unsigned integer reduces it modulo 2^32.
        const uint32_t wrapped = (uint32_t)(uint64_t)rq.at<double>(y, x);
        ASSERT_EQ((uint32_t)sq.row32(y)[x], wrapped) << c.w << "x" << c.h << " at " << x << "," << y;
      }
      ASSERT_EQ(sum.row(y)[(c.w + 1) * 4], kCanary);
    }
    if (c.w == 300) {
      EXPECT_GT(rq.at<double>(c.h, c.w), 4294967296.0) << "the case wraps";
    }
  }
}
#endif

// ---- Integer square root ----

TEST(WqSqrt, ExactBelow2To24AndAroundEverySquare) {
  // Holds the floor of the root of v and moves up as v rises, so no reference square root is
  // needed. The product in the loop is taken in 64 bits.
  uint32_t r = 0;
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    while ((uint64_t)(r + 1) * (r + 1) <= v) ++r;
    ASSERT_EQ(KOBALDINE_ecl_wqSqrt_32(v), r) << v;
  }
  // The three probes sit on either side of each step: k * k - 1 still has root k - 1, and k * k +
  // 2k is the last value with root k. At k = 65535 that last value is 4294967295, so nothing
  // overflows uint32_t.
  for (uint32_t k = 1; k <= 65535; ++k) {
    const uint32_t sq = k * k;
    ASSERT_EQ(KOBALDINE_ecl_wqSqrt_32(sq), k);
    ASSERT_EQ(KOBALDINE_ecl_wqSqrt_32(sq - 1), k - 1);
    ASSERT_EQ(KOBALDINE_ecl_wqSqrt_32(sq + 2 * k), k);
  }
  EXPECT_EQ(KOBALDINE_ecl_wqSqrt_32(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(KOBALDINE_ecl_wqSqrt_32(2147483647u), 46340u);
}

// ---- Resize ----

std::vector<uint8_t> ResizeRow(const std::vector<uint8_t> &row, int32_t dw, int32_t interp) {
  Img s((int32_t)row.size(), 1), d(dw, 1);
  memcpy(s.row(0), row.data(), row.size());
  wqResize(nullptr, &s.rec, &d.rec, interp);
  EXPECT_EQ(d.row(0)[dw], kCanary);
  return std::vector<uint8_t>(d.row(0), d.row(0) + dw);
}

TEST(WqResize, ClosedFormCases) {
  const std::vector<uint8_t> four = {10, 20, 30, 40};
  EXPECT_EQ(ResizeRow(four, 2, 0), (std::vector<uint8_t>{10, 30}));
  EXPECT_EQ(ResizeRow({10, 20}, 4, 0), (std::vector<uint8_t>{10, 10, 20, 20}));
  // Column x samples position x * sw / dw, here 0, 0.5, 1 and 1.5. The last lies beyond the final
  // pixel and has no right neighbour, so it repeats 100.
  EXPECT_EQ(ResizeRow({0, 100}, 4, 1), (std::vector<uint8_t>{0, 50, 100, 100}));
  EXPECT_EQ(ResizeRow({0, 100, 200}, 6, 1), (std::vector<uint8_t>{0, 50, 100, 150, 200, 200}));
  EXPECT_EQ(ResizeRow({7}, 3, 1), (std::vector<uint8_t>{7, 7, 7}));
  // Rows: nearest neighbour takes (2 x 3 x y + 1) / 2 of 3 rows for 1 row
  // out, i.e. row 0; bilinear blends rows by the same rule as columns.
  Img s(1, 2), d(1, 4);
  s.row(0)[0] = 0;
  s.row(1)[0] = 200;
  wqResize(nullptr, &s.rec, &d.rec, 1);
  EXPECT_EQ(d.row(0)[0], 0);
  EXPECT_EQ(d.row(1)[0], 100);
  EXPECT_EQ(d.row(2)[0], 200);
  EXPECT_EQ(d.row(3)[0], 200);
}

TEST(WqResize, SameSizeIsAnExactCopy) {
  for (int32_t cn = 1; cn <= 4; ++cn)
    for (int32_t interp : {0, 1}) {
      // The paddings of 4 and 5 give the two images different steps, so a copy of the whole buffer
      // in one go would shift the rows.
      Img s(13, 9, WQ_DEPTH_8U, cn), d(13, 9, WQ_DEPTH_8U, cn, 5);
      s.fill((uint32_t)(cn * 10 + interp));
      wqResize(nullptr, &s.rec, &d.rec, interp);
      for (int32_t y = 0; y < 9; ++y) {
        ASSERT_EQ(memcmp(s.row(y), d.row(y), (size_t)13 * cn), 0) << cn << " " << interp << " " << y;
        ASSERT_EQ(d.row(y)[13 * cn], kCanary);
      }
    }
}

TEST(WqResize, RefusalsWriteNothing) {
  Mgr m;
  Img s(8, 8), d(5, 5);
  s.fill(1);
  const std::vector<uint8_t> d0 = d.px;
  Img s3(8, 8, WQ_DEPTH_8U, 3);
  wqResize(m.h, &s3.rec, &d.rec, 0);  // types differ
  EXPECT_EQ(d.px, d0);
  Img f(8, 8, WQ_DEPTH_32F), fd(5, 5, WQ_DEPTH_32F);
  const std::vector<uint8_t> fd0 = fd.px;
  wqResize(m.h, &f.rec, &fd.rec, 1);  // bilinear takes 8-bit samples only
  EXPECT_EQ(fd.px, fd0);
  for (int32_t interp : {0, 1}) {
    vantrel_hook_fail_alloc(m.h, 1);
    wqResize(m.h, &s.rec, &d.rec, interp);
    vantrel_hook_fail_alloc(m.h, 0);
    EXPECT_EQ(d.px, d0) << "no column table, nothing written";
  }
  EXPECT_EQ(vantrel_hook_mgr_live(m.h), 0);
  // A destination too wide for its column table (the table's byte count
  // would wrap) is refused before anything is allocated or written.
  uint8_t tiny[16];
  memset(tiny, 0x3C, sizeof tiny);
  wqMat wide;
  // The header claims far more columns than the 16 bytes behind it, so the refusal must come
  // before any write. At four bytes a column, 0x40000001 columns need 0x100000004 bytes, which is
  // just 4 in 32 bits.
  ASSERT_NE(KOBALDINE_ecl_wqInitMatHeader(&wide, 1, 0x40000001, WQ_8U, tiny, 0), nullptr);
  for (int32_t interp : {0, 1}) {
    const long calls = vantrel_hook_alloc_count(m.h);
    wqResize(m.h, &s.rec, &wide, interp);
    EXPECT_EQ(vantrel_hook_alloc_count(m.h), calls);
    for (uint8_t b : tiny) ASSERT_EQ(b, 0x3C);
  }
  // The same images now succeed, which shows that the earlier refusals came from the conditions
  // set up and not from the images.
  wqResize(m.h, &s.rec, &d.rec, 0);
  EXPECT_NE(d.px, d0);
  EXPECT_EQ(vantrel_hook_mgr_live(m.h), 0) << "tables are freed";
}

TEST(WqResize, NearestNeighbourPicksCentredSourcePixels) {
  // Source pixel i of a row holds i; the output of column x is the source
  // column of the rule (2 sw x + dw - 1) / (2 dw), seen on several ratios.
  struct Case {
    int32_t sw, dw;
    std::vector<uint8_t> cols;
  } cases[] = {{4, 2, {0, 2}}, {2, 4, {0, 0, 1, 1}}, {3, 2, {0, 1}}, {5, 3, {0, 2, 3}},
               {3, 7, {0, 0, 1, 1, 2, 2, 2}}};
  for (const Case &c : cases) {
    std::vector<uint8_t> row((size_t)c.sw);
    for (int32_t i = 0; i < c.sw; ++i) row[i] = (uint8_t)i;
    // Worked for 5 to 3: (10x + 2) / 6 gives 0, 2 and 3 for x = 0, 1 and 2, with integer division
    // dropping the remainders.
    EXPECT_EQ(ResizeRow(row, c.dw, 0), c.cols) << c.sw << " -> " << c.dw;
  }
  // Three-channel and two-byte pixels move whole.
  Img s(3, 2, WQ_DEPTH_8U, 3), d(6, 4, WQ_DEPTH_8U, 3);
  s.fill(5);
  wqResize(nullptr, &s.rec, &d.rec, 0);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      ASSERT_EQ(memcmp(d.row(y) + 3 * x, s.row(y / 2) + 3 * (x / 2), 3), 0);
  Img s16(3, 1, WQ_DEPTH_16S), d16(6, 1, WQ_DEPTH_16S);
  s16.fill(9);
  wqResize(nullptr, &s16.rec, &d16.rec, 0);
  for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(memcmp(d16.row(0) + 2 * x, s16.row(0) + 2 * (x / 2), 2), 0);
}

#ifdef DEFOCUS_HAVE_OPENCV
// The bilinear mapping x * sw / dw has no half-pixel shift; warpAffine with
// the inverse map diag(sw / dw, sh / dh) samples the same positions (with
// 1/32-pixel positions and finer weights), so smooth images agree within 1.
TEST(WqResize, BilinearAgreesWithOpenCvWithinOne) {
  struct Case {
    int32_t sw, sh, dw, dh, cn;
  } cases[] = {{40, 30, 23, 17, 1}, {23, 17, 40, 30, 1}, {64, 64, 96, 48, 3},
               {31, 29, 17, 43, 2}, {50, 20, 50, 33, 4}, {80, 60, 37, 59, 1}};
  for (const Case &c : cases) {
    Img s(c.sw, c.sh, WQ_DEPTH_8U, c.cn), d(c.dw, c.dh, WQ_DEPTH_8U, c.cn);
    for (int32_t y = 0; y < c.sh; ++y)
      for (int32_t x = 0; x < c.sw; ++x)
        for (int32_t k = 0; k < c.cn; ++k)
          s.row(y)[x * c.cn + k] = (uint8_t)(127 + 120 * std::sin(0.13 * x + 0.07 * y * (k + 1) + k));
    // Values stay between 7 and 247, so nothing is clipped, and the waves are slow enough for
    // small differences in weights to stay within one grey level.
    wqResize(nullptr, &s.rec, &d.rec, 1);
    cv::Mat sm(c.sh, c.sw, CV_8UC(c.cn), s.rec.data, s.rec.step), ref;
    cv::Mat M = (cv::Mat_<double>(2, 3) << (double)c.sw / c.dw, 0, 0, 0, (double)c.sh / c.dh, 0);
    cv::warpAffine(sm, ref, M, cv::Size(c.dw, c.dh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    int worst = 0;
    for (int32_t y = 0; y < c.dh; ++y)
      for (int32_t x = 0; x < c.dw * c.cn; ++x)
        worst = std::max(worst, std::abs((int)d.row(y)[x] - (int)ref.ptr<uint8_t>(y)[x]));
    EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " x" << c.cn;
    for (int32_t y = 0; y < c.dh; ++y) ASSERT_EQ(d.row(y)[c.dw * c.cn], kCanary);
  }
}
#endif

}  // namespace
