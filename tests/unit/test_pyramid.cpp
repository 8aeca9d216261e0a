/*
 * Checks pyramid allocation, filling, swapping and release, and a plane copy between host images,
 * by status code, resulting bytes and heap block count. A pyramid is allocated, then filled, then
 * freed with the same level 0 flag; that flag decides whether level 0 has pixels of its own or
 * refers to the source. The expected codes are 0 for success, 2 for refused arguments, 3 for an
 * unknown pixel format and 4 for a failed allocation.
 */
#include "image/pyramid.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "vantrel.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

std::vector<uint8_t> Row(const MotionPyramid &l, int y) {
  // Takes width bytes from the row start, so stride padding stays out of the comparisons: with
  // width 5 and stride 6, row 1 is bytes 6 to 10.
  return std::vector<uint8_t>(l.data + y * l.stride, l.data + y * l.stride + l.width);
}

TEST(AllocImagePyramid, GeometryAndOneBlock) {
  MotionPyramid p[3];
  const long live = vantrel_hook_heap_live();
  ASSERT_EQ(0, AllocImagePyramid(nullptr, 640, 480, 640, 0, p, 3));
  EXPECT_EQ(live + 1, vantrel_hook_heap_live());  // one block
  EXPECT_EQ(nullptr, p[0].data);
  EXPECT_EQ(640, p[0].width);
  EXPECT_EQ(640, p[0].stride);
  EXPECT_EQ(320, p[1].width);
  EXPECT_EQ(240, p[1].height);
  EXPECT_EQ(320, p[1].stride);
  EXPECT_EQ(160, p[2].width);
  EXPECT_EQ(120, p[2].height);
  EXPECT_EQ(160, p[2].stride);
  EXPECT_EQ(p[1].data + 320 * 240, p[2].data);
  memset(p[1].data, 1, 96000);  // the whole block: 320 x 240 + 160 x 120
  FreeImagePyramid(nullptr, 0, p);
  EXPECT_EQ(nullptr, p[1].data);
  EXPECT_EQ(live, vantrel_hook_heap_live());

  MotionPyramid q[4];
  ASSERT_EQ(0, AllocImagePyramid(nullptr, 7, 5, 8, 1, q, 4));
  // Each level halves the one above, rounding up: 7, 4, 2, 1 and 5, 3, 2, 1. Level 0 keeps the
  // caller's stride of 8, and the lower strides stay at 4 even where the width falls to 2 or 1.
  const int widths[] = {7, 4, 2, 1}, heights[] = {5, 3, 2, 1}, strides[] = {8, 4, 4, 4};
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(widths[l], q[l].width);
    EXPECT_EQ(heights[l], q[l].height);
    EXPECT_EQ(strides[l], q[l].stride);
  }
  // Level 0 leads the block when it has its own pixels and takes stride times height, 8 x 5 = 40
  // bytes.
  EXPECT_EQ(q[0].data + 40, q[1].data);
  FreeImagePyramid(nullptr, 1, q);
  FreeImagePyramid(nullptr, 1, nullptr);
  FreeImagePyramid(nullptr, 1, q);  // block already gone
  EXPECT_EQ(live, vantrel_hook_heap_live());
}

TEST(AllocImagePyramid, RefusalsAndFailedAllocation) {
  MotionPyramid p[2];
  EXPECT_EQ(2, AllocImagePyramid(nullptr, 8, 8, 8, 0, nullptr, 2));
  EXPECT_EQ(2, AllocImagePyramid(nullptr, 8, 8, 8, 0, p, 0));
  EXPECT_EQ(2, AllocImagePyramid(nullptr, 8, 8, 8, 0, p, 1)) << "nothing to allocate";
  EXPECT_EQ(2, AllocImagePyramid(nullptr, 8, 8, 4, 1, p, 2)) << "stride below width";
  // The callback returns false while the allocation is refused and true once it succeeds. Only the
  // successful pass owns a block, so the release comes after the early return.
  ForEachFailingAllocation([&] {
    const int rc = AllocImagePyramid(nullptr, 64, 48, 64, 1, p, 2);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
      return false;
    }
    FreeImagePyramid(nullptr, 1, p);
    return true;
  });
}

// Hand-computed 2x2 means, rounded to nearest, of a 5 x 3 ramp: odd width
// (last column from the last two source columns), odd height (last row
// paired with itself), down to one-pixel levels (the lone column paired
// with itself).
TEST(GenerateImagePyramid, HandComputedMeansOfOddSizes) {
  // The sixth byte of each row is padding, and its 99 would show if it were averaged in. Level 1
  // must end its first row with (12 + 16 + 32 + 36) / 4 = 24.
  const uint8_t src[3][6] = {{0, 4, 8, 12, 16, 99},
                             {20, 24, 28, 32, 36, 99},
                             {40, 44, 48, 52, 56, 99}};
  for (int withLevel0 : {0, 1}) {
    MotionPyramid p[5];
    ASSERT_EQ(0, AllocImagePyramid(nullptr, 5, 3, 6, withLevel0, p, 5));
    ASSERT_EQ(0, GenerateImagePyramid(&src[0][0], 5, 3, 6, PYRAMID_MODE_GRAY, p, 5));
    if (!withLevel0) {
      EXPECT_EQ(&src[0][0], p[0].data);  // level 0 refers to the source
    } else {
      EXPECT_EQ((std::vector<uint8_t>{20, 24, 28, 32, 36}), Row(p[0], 1));
    }
    EXPECT_EQ((std::vector<uint8_t>{12, 20, 24}), Row(p[1], 0));
    EXPECT_EQ((std::vector<uint8_t>{42, 50, 54}), Row(p[1], 1));
    // Built from the 3 x 2 level above: (12 + 20 + 42 + 50) / 4 = 31 and (20 + 24 + 50 + 54) / 4 =
    // 37.
    EXPECT_EQ((std::vector<uint8_t>{31, 37}), Row(p[2], 0));
    EXPECT_EQ((std::vector<uint8_t>{34}), Row(p[3], 0));
    EXPECT_EQ((std::vector<uint8_t>{34}), Row(p[4], 0));
    FreeImagePyramid(nullptr, withLevel0, p);
  }
}

TEST(GenerateImagePyramid, Yuy2LumaFillsLevelZero) {
  // 5 pixels: luma at bytes 0, 2, 4, 6, 8; chroma between.
  const uint8_t src[2][12] = {{10, 200, 20, 201, 30, 202, 40, 203, 50, 204, 0, 0},
                              {60, 205, 70, 206, 80, 207, 90, 208, 100, 209, 0, 0}};
  MotionPyramid p[2];
  ASSERT_EQ(0, AllocImagePyramid(nullptr, 5, 2, 8, 1, p, 2));
  memset(p[0].data, 0xAB, 16);
  ASSERT_EQ(0, GenerateImagePyramid(&src[0][0], 5, 2, 12, PYRAMID_MODE_YUY2, p, 2));
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 40, 50}), Row(p[0], 0));
  EXPECT_EQ((std::vector<uint8_t>{60, 70, 80, 90, 100}), Row(p[0], 1));
  EXPECT_EQ(0xAB, p[0].data[5]) << "written past the width";
  EXPECT_EQ((std::vector<uint8_t>{40, 60, 70}), Row(p[1], 0));
  FreeImagePyramid(nullptr, 1, p);

  // With flag 0, level 0 could only refer to the source. That suits a grey plane, but here luma is
  // interleaved with chroma and needs pixels of its own.
  MotionPyramid none[2];
  ASSERT_EQ(0, AllocImagePyramid(nullptr, 5, 2, 8, 0, none, 2));
  EXPECT_EQ(2, GenerateImagePyramid(&src[0][0], 5, 2, 12, PYRAMID_MODE_YUY2, none, 2))
      << "no level 0 pixels to fill";
  FreeImagePyramid(nullptr, 0, none);
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST(GenerateImagePyramid, EvenLevelsMatchOpenCvAreaHalving) {
  // 64 x 48 halves evenly to 32 x 24 and 16 x 12, so the odd-edge pairing never applies and the
  // bytes must match exactly.
  cv::Mat img(48, 64, CV_8UC1);
  cv::randu(img, 0, 256);
  MotionPyramid p[3];
  ASSERT_EQ(0, AllocImagePyramid(nullptr, 64, 48, (int)img.step, 0, p, 3));
  ASSERT_EQ(0, GenerateImagePyramid(img.data, 64, 48, (int)img.step, PYRAMID_MODE_GRAY, p, 3));
  cv::Mat half, quarter;
  cv::resize(img, half, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
  cv::resize(half, quarter, cv::Size(16, 12), 0, 0, cv::INTER_AREA);
  for (int y = 0; y < 24; ++y)
    EXPECT_EQ(0, memcmp(half.ptr(y), p[1].data + y * p[1].stride, 32)) << "row " << y;
  for (int y = 0; y < 12; ++y)
    EXPECT_EQ(0, memcmp(quarter.ptr(y), p[2].data + y * p[2].stride, 16)) << "row " << y;
  FreeImagePyramid(nullptr, 0, p);
}
#endif

TEST(SwapImagePyramid, SwapsEqualGeometriesOnly) {
  MotionPyramid a[3], b[3];
  ASSERT_EQ(0, AllocImagePyramid(nullptr, 40, 30, 40, 1, a, 3));
  ASSERT_EQ(0, AllocImagePyramid(nullptr, 40, 30, 40, 1, b, 3));
  uint8_t *a1 = a[1].data, *b2 = b[2].data;
  ASSERT_EQ(0, SwapImagePyramid(a, b, 3));
  EXPECT_EQ(a1, b[1].data);
  EXPECT_EQ(b2, a[2].data);
  // Only the last level differs, yet level 0 must stay put: all geometries have to be compared
  // before the first pointer moves.
  b[2].stride += 4;
  uint8_t *a0 = a[0].data;
  EXPECT_EQ(2, SwapImagePyramid(a, b, 3));
  EXPECT_EQ(a0, a[0].data) << "nothing swapped";
  EXPECT_EQ(0, SwapImagePyramid(a, b, 0));
  b[2].stride -= 4;
  // Since the successful swap, a holds the block allocated for b and the reverse, so releasing
  // both arrays frees each block once.
  FreeImagePyramid(nullptr, 1, a);
  FreeImagePyramid(nullptr, 1, b);
}

// ---- Host image copy ----

struct HostImage {
  // The plane pointers in d refer to the buffers in planes. Copying a HostImage duplicates the
  // buffers but not the link: d in the copy still points at the original's pixels, while its
  // planes serve as an independent snapshot.
  TORQOFFSCREEN d{};
  std::vector<uint8_t> planes[3];
};

// Planes with pitch = bytes per row + extra, every byte drawn from seed.
HostImage MakeHostImage(uint32_t fmt, int w, int h, int extra, uint32_t seed) {
  // Rows and bytes per row of each plane, as fractions of height and width; a zero numerator means
  // the plane is absent. For 0x601 at 10 x 6 this gives 10 bytes x 6 rows, then twice 5 bytes x 3
  // rows.
  static const struct {
    uint32_t fmt;
    int rowsNum[3], rowsDen[3], bytesNum[3], bytesDen[3];
  } kLayouts[] = {
      {0x201, {1, 0, 0}, {1, 1, 1}, {3, 0, 0}, {1, 1, 1}},
      {0x501, {1, 0, 0}, {1, 1, 1}, {2, 0, 0}, {1, 1, 1}},
      {0x503, {1, 0, 0}, {1, 1, 1}, {2, 0, 0}, {1, 1, 1}},
      {0x801, {1, 1, 0}, {1, 2, 1}, {1, 1, 0}, {1, 1, 1}},
      {0x802, {1, 1, 0}, {1, 2, 1}, {1, 1, 0}, {1, 1, 1}},
      {0x803, {1, 1, 0}, {1, 1, 1}, {1, 1, 0}, {1, 1, 1}},
      {0x804, {1, 1, 0}, {1, 1, 1}, {1, 1, 0}, {1, 1, 1}},
      {0x601, {1, 1, 1}, {1, 2, 2}, {1, 1, 1}, {1, 2, 2}},
      {0x603, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 2, 2}},
  };
  HostImage img;
  img.d.u32PixelArrayFormat = fmt;
  img.d.i32Width = w;
  img.d.i32Height = h;
  std::mt19937 rng(seed);
  for (const auto &l : kLayouts) {
    if (l.fmt != fmt) continue;
    for (int p = 0; p < 3; ++p) {
      const int rows = h * l.rowsNum[p] / l.rowsDen[p];
      const int bytes = w * l.bytesNum[p] / l.bytesDen[p];
      if (rows < 1 || bytes < 1) continue;
      img.d.pi32Pitch[p] = bytes + extra;
      img.planes[p].resize((size_t)rows * img.d.pi32Pitch[p]);
      for (auto &b : img.planes[p]) b = (uint8_t)rng();
      img.d.ppu8Plane[p] = img.planes[p].data();
    }
  }
  // Returning by value keeps the vectors' heap buffers, so the pointers stored in d stay valid.
  return img;
}

TEST(CopyImageData, CopiesEveryPlaneRowByRowAcrossPitches) {
  for (uint32_t fmt : {0x201u, 0x501u, 0x503u, 0x801u, 0x802u, 0x803u, 0x804u, 0x601u, 0x603u}) {
    const HostImage src = MakeHostImage(fmt, 10, 6, 2, fmt);
    HostImage dst = MakeHostImage(fmt, 10, 6, 9, fmt + 1);  // wider pitches
    const HostImage before = dst;
    ASSERT_EQ(0, CopyImageData(&dst.d, &src.d)) << std::hex << fmt;
    for (int p = 0; p < 3; ++p) {
      if (src.planes[p].empty()) continue;
      // The 2 undoes the extra bytes given to the source pitch above. For plane 1 of 0x601, sp is
      // 7, dp is 14 and 5 bytes per row carry pixels.
      const int sp = src.d.pi32Pitch[p], dp = dst.d.pi32Pitch[p], bytes = sp - 2;
      const int rows = (int)src.planes[p].size() / sp;
      for (int y = 0; y < rows; ++y) {
        EXPECT_EQ(0, memcmp(&dst.planes[p][y * dp], &src.planes[p][y * sp], bytes))
            << std::hex << fmt << " plane " << p << " row " << y;
        EXPECT_EQ(0, memcmp(&dst.planes[p][y * dp + bytes], &before.planes[p][y * dp + bytes],
                            dp - bytes))
            << "padding written, format " << std::hex << fmt << " plane " << p;
      }
    }
  }
}

TEST(CopyImageData, RefusalsAndSelfCopy) {
  HostImage a = MakeHostImage(0x802, 8, 4, 0, 1);
  const HostImage before = a;
  EXPECT_EQ(0, CopyImageData(&a.d, &a.d));
  EXPECT_EQ(before.planes[0], a.planes[0]);

  HostImage b = MakeHostImage(0x804, 8, 4, 0, 2);
  HostImage wide = MakeHostImage(0x802, 10, 4, 0, 3);
  HostImage unknown = a, unknown2 = a;
  // Both sides get the same unknown code, so the check for differing formats passes and the result
  // is 3, not 2.
  unknown.d.u32PixelArrayFormat = unknown2.d.u32PixelArrayFormat = 0x777;
  HostImage noPlane = a;
  noPlane.d.ppu8Plane[1] = nullptr;
  EXPECT_EQ(2, CopyImageData(&b.d, &a.d)) << "formats differ";
  EXPECT_EQ(2, CopyImageData(&wide.d, &a.d)) << "widths differ";
  EXPECT_EQ(2, CopyImageData(nullptr, &a.d));
  EXPECT_EQ(2, CopyImageData(&a.d, nullptr));
  EXPECT_EQ(3, CopyImageData(&unknown.d, &unknown2.d));
  EXPECT_EQ(2, CopyImageData(&noPlane.d, &b.d)) << "formats differ first";
  HostImage other = MakeHostImage(0x802, 8, 4, 0, 4);
  const HostImage otherBefore = other;
  // Plane 0 is usable on both sides, so leaving it untouched shows that all planes are checked
  // before any row is written.
  EXPECT_EQ(2, CopyImageData(&other.d, &noPlane.d)) << "missing chroma plane";
  EXPECT_EQ(otherBefore.planes[0], other.planes[0]) << "nothing copied";
}

}  // namespace
