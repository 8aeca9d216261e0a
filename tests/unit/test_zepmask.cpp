// Mask record, aligned blocks, strided copies, pool statistics and
// small-region removal.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/zepmask.h"
#include "zep_alloc_faults.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

void *slotPointer(const void *p) {
  void *raw;
  memcpy(&raw, static_cast<const uint8_t *>(p) - sizeof(void *), sizeof raw);
  return raw;
}

TEST(ZepAlignedMem, AlignmentAndRawSlot) {
  struct Case {
    int32_t alignment;
    uintptr_t expectAlign;  // 0: must be refused
  };
  const Case cases[] = {{0, 4},  {1, 4},   {2, 4},   {4, 4},   {8, 8}, {16, 16},
                        {64, 64}, {4096, 4096}, {3, 0}, {12, 0}, {-4, 0}};
  for (const Case &c : cases) {
    for (int32_t size : {0, 1, 100, 4099}) {
      uint8_t *p = static_cast<uint8_t *>(zepJMemAlloc_Aligned(nullptr, size, c.alignment));
      if (!c.expectAlign) {
        EXPECT_EQ(p, nullptr) << "alignment " << c.alignment;
        continue;
      }
      ASSERT_NE(p, nullptr) << "alignment " << c.alignment << " size " << size;
      EXPECT_EQ((uintptr_t)p % c.expectAlign, 0u) << c.alignment;
      // The host block starts before the pointer slot and holds the whole
      // block behind it (an overrun would show under the sanitizer).
      uint8_t *raw = static_cast<uint8_t *>(slotPointer(p));
      EXPECT_LE(raw + sizeof(void *), p);
      EXPECT_LE(p - raw, (ptrdiff_t)(c.expectAlign + sizeof(void *)));
      memset(p, 0xA5, (size_t)size);
      zepJMemFree_Aligned(nullptr, p);
    }
  }
  EXPECT_EQ(zepJMemAlloc_Aligned(nullptr, -1, 16), nullptr);
  EXPECT_EQ(zepJMemAlloc_Aligned(nullptr, 0x7FFFFFF0, 64), nullptr);  // request overflows
  zepJMemFree_Aligned(nullptr, nullptr);
}

TEST(ZepAlignedMem, HostFailureGivesNullWithoutLeak) {
  void *p = nullptr;
  int fails = zepCountAllocFailures(
      [&] { return (p = zepJMemAlloc_Aligned(nullptr, 256, 32)) != nullptr; },
      [&] { zepJMemFree_Aligned(nullptr, p); });
  EXPECT_EQ(fails, 1);
}

// Ascending byte copy, the reference the word path must match, overlaps
// included.
void byteCopy(uint8_t *d, const uint8_t *s, int32_t n) {
  for (int32_t i = 0; i < n; ++i) d[i] = s[i];
}

TEST(ZepMemCpy, MatchesAscendingByteCopy) {
  std::vector<uint8_t> init(256);
  for (size_t i = 0; i < init.size(); ++i) init[i] = (uint8_t)(i * 37 + 11);
  // (dst offset, src offset, n): same and different remainders mod 4,
  // short runs, and overlaps either way.
  const int32_t cases[][3] = {{0, 128, 100}, {1, 129, 100}, {3, 131, 3},  {2, 129, 77},
                              {4, 0, 120},   {0, 4, 120},   {8, 0, 7},    {0, 0, 50},
                              {16, 12, 90},  {5, 130, 0},   {130, 3, 64}, {1, 2, 4}};
  for (const auto &c : cases) {
    std::vector<uint8_t> a = init, b = init;
    zepJMemCpy(a.data() + c[0], a.data() + c[1], c[2]);
    byteCopy(b.data() + c[0], b.data() + c[1], c[2]);
    EXPECT_EQ(a, b) << c[0] << " " << c[1] << " " << c[2];
  }
}

TEST(ZepMemCpy, StridedCopyLeavesPaddingAlone) {
  const int32_t srcPitch = 13, dstPitch = 21, rowBytes = 9, rows = 5;
  std::vector<uint8_t> src(srcPitch * rows), dst(dstPitch * rows + 8, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)i;
  zepJImgMemCpy(dst.data(), dstPitch, src.data(), srcPitch, rowBytes, rows);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < dstPitch; ++x)
      EXPECT_EQ(dst[y * dstPitch + x], x < rowBytes ? src[y * srcPitch + x] : 0xEE)
          << x << "," << y;
  for (size_t i = dstPitch * rows; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE);
}

TEST(ZepMaskRecord, CreateCopyAndRelease) {
  ZepMask m = {};
  ASSERT_EQ(zepMaskCreate(nullptr, &m, 17, 5), 0);
  EXPECT_EQ(m.pitch, 32);
  EXPECT_EQ(m.width, 17);
  EXPECT_EQ(m.height, 5);
  EXPECT_EQ((uintptr_t)m.data % 16, 0u);
  EXPECT_EQ(m.left | m.top | m.right | m.bottom, 0);
  zepMaskSet(&m, 7);
  for (int32_t i = 0; i < m.pitch * m.height; ++i) ASSERT_EQ(m.data[i], 7);

  // Zero size: nothing allocated, the pointer kept.
  ZepMask z = {};
  uint8_t dummy;
  z.data = &dummy;
  EXPECT_EQ(zepMaskCreate(nullptr, &z, 0, 9), 0);
  EXPECT_EQ(z.data, &dummy);
  EXPECT_EQ(z.pitch, 0);

  ZepMask a = {}, b = {}, c = {};
  ASSERT_EQ(zepMaskCreate(nullptr, &a, 20, 10), 0);
  ASSERT_EQ(zepMaskCreate(nullptr, &b, 20, 10), 0);
  ASSERT_EQ(zepMaskCreate(nullptr, &c, 20, 11), 0);
  for (int32_t i = 0; i < a.pitch * a.height; ++i) a.data[i] = (uint8_t)(i * 3);
  zepMaskSet(&b, 0xEE);
  a.left = 1, a.top = 2, a.right = 19, a.bottom = 9;
  EXPECT_EQ(zepMaskCpy(&a, &c), ZEP_MASK_ERR_SIZE);
  EXPECT_EQ(c.left | c.right, 0);
  ASSERT_EQ(zepMaskCpy(&a, &b), 0);
  EXPECT_EQ(b.left, 1);
  EXPECT_EQ(b.top, 2);
  EXPECT_EQ(b.right, 19);
  EXPECT_EQ(b.bottom, 9);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < b.pitch; ++x)
      ASSERT_EQ(b.data[y * b.pitch + x], x < 20 ? a.data[y * a.pitch + x] : 0xEE);
  // Shared pixels: nothing to do, and nothing copied (the rectangle stays).
  ZepMask view = a;
  view.left = 0;
  EXPECT_EQ(zepMaskCpy(&view, &a), 0);
  EXPECT_EQ(a.left, 1);

  zepMaskRelease(nullptr, &a);
  zepMaskRelease(nullptr, &b);
  zepMaskRelease(nullptr, &c);
  zepMaskRelease(nullptr, &m);
  EXPECT_EQ(a.data, nullptr);
  zepMaskRelease(nullptr, nullptr);
}

TEST(ZepMaskRecord, CreateFailureLeavesRecordAndHeap) {
  ZepMask m = {};
  int fails = zepCountAllocFailures(
      [&] {
        int32_t r = zepMaskCreate(nullptr, &m, 33, 7);
        if (r != 0) {
          EXPECT_EQ(r, ZEPIMG_ERR_NOMEM);
          EXPECT_EQ(m.data, nullptr);
          EXPECT_EQ(m.width, 0);
        }
        return r == 0;
      },
      [&] { zepMaskRelease(nullptr, &m); });
  EXPECT_EQ(fails, 1);
}

TEST(ZepMaskRecord, TrimRectAndPoolStatistics) {
  MRECT r = {-5, 3, 120, 90};
  EXPECT_EQ(zepTrimRect(&r, 0, 0, 100, 100), &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.bottom, 90);

  // One free block of 100 bytes, one used block of 50, end marker.
  std::vector<uint8_t> pool(8 + 100 + 8 + 50 + 8, 0);
  const uint32_t h[] = {100, 0, 50, 1, 0xFFFFFFFFu, 0};
  memcpy(&pool[0], &h[0], 8);
  memcpy(&pool[108], &h[2], 8);
  memcpy(&pool[166], &h[4], 8);  // unaligned header: read byte-safely
  uint32_t total = 1, used = 1;
  zepMMemInfoStatic(pool.data(), &total, &used);
  EXPECT_EQ(total, 174u);
  EXPECT_EQ(used, 74u);
  EXPECT_EQ(total, pool.size());
  total = used = 9;
  zepMMemInfoStatic(nullptr, &total, &used);
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(used, 9u);
}

// Mask over a caller's buffer with the whole image as its rectangle.
struct MaskBuf {
  MaskBuf(int32_t w, int32_t h) : pixels((size_t)((w + 15) & ~15) * h, 0) {
    m.data = pixels.data();
    m.pitch = (w + 15) & ~15;
    m.width = w;
    m.height = h;
    m.left = m.top = 0;
    m.right = w;
    m.bottom = h;
  }
  uint8_t &at(int32_t x, int32_t y) { return pixels[(size_t)y * m.pitch + x]; }
  void fillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) at(x, y) = v;
  }
  int32_t removeHole(uint8_t value, int32_t minArea, int32_t extraEntries = 4096) {
    const int32_t rw = m.right - m.left, rh = m.bottom - m.top;
    work.assign((size_t)2 * rw * rh + 4 * (size_t)extraEntries, 0xCD);
    return zepMask_RemoveHole(&m, value, minArea, work.data(), (int32_t)work.size());
  }
  long count(uint8_t v) const {
    long n = 0;
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x) n += pixels[(size_t)y * m.pitch + x] == v;
    return n;
  }
  ZepMask m = {};
  std::vector<uint8_t> pixels, work;
};

TEST(ZepMaskRemoveHole, HandExamples) {
  {  // 2x2 block goes, 3x3 block stays.
    MaskBuf b(12, 8);
    b.fillRect(1, 1, 3, 3, 255);
    b.fillRect(6, 2, 9, 5, 255);
    ASSERT_EQ(b.removeHole(255, 5), 0);
    EXPECT_EQ(b.count(255), 9);
    EXPECT_EQ(b.at(1, 1), 0);
    EXPECT_EQ(b.at(7, 3), 255);
  }
  {  // U shape whose arms meet only at the bottom row: one region of 11.
    MaskBuf b(6, 5);
    b.fillRect(0, 0, 1, 4, 255);
    b.fillRect(4, 0, 5, 4, 255);
    b.fillRect(0, 3, 5, 4, 255);  // bottom bar
    const long area = b.count(255);
    ASSERT_EQ(area, 11);
    b.removeHole(255, 11);  // not below 11: stays whole
    EXPECT_EQ(b.count(255), 11);
    b.removeHole(255, 12);
    EXPECT_EQ(b.count(255), 0);
  }
  {  // Only the given value counts; other labels and the outside stay.
    MaskBuf b(10, 6);
    b.fillRect(0, 0, 2, 2, 128);
    b.fillRect(2, 0, 3, 1, 255);  // touches the 128 block, still alone
    b.m.left = 0;
    b.m.right = 10;
    b.removeHole(255, 2);
    EXPECT_EQ(b.count(128), 4);
    EXPECT_EQ(b.count(255), 0);
  }
}

TEST(ZepMaskRemoveHole, OnlyInsideTheRectangle) {
  MaskBuf b(16, 10);
  b.at(1, 1) = 255;    // outside
  b.at(6, 5) = 255;    // inside, alone
  b.fillRect(8, 4, 12, 8, 255);  // inside, 16 pixels
  b.m.left = 4, b.m.top = 3, b.m.right = 14, b.m.bottom = 9;
  ASSERT_EQ(b.removeHole(255, 3), 0);
  EXPECT_EQ(b.at(1, 1), 255);
  EXPECT_EQ(b.at(6, 5), 0);
  EXPECT_EQ(b.count(255), 17);
  // A rectangle reaching past the mask is clipped to it.
  b.m.left = -3, b.m.top = -2, b.m.right = 40, b.m.bottom = 30;
  std::vector<uint8_t> work(2 * 16 * 10 + 400);
  ASSERT_EQ(zepMask_RemoveHole(&b.m, 255, 3, work.data(), (int32_t)work.size()), 0);
  EXPECT_EQ(b.at(1, 1), 0);
}

// Areas of 65,536 pixels and more must not wrap to a small count.
TEST(ZepMaskRemoveHole, LargeRegionsAreNotCountedAsSmall) {
  {
    MaskBuf b(256, 256);  // exactly 65,536 pixels
    b.fillRect(0, 0, 256, 256, 255);
    ASSERT_EQ(b.removeHole(255, 10), 0);
    EXPECT_EQ(b.count(255), 65536);
  }
  {
    MaskBuf b(320, 240);  // 76,800 pixels: 11,264 after a 16-bit wrap
    b.fillRect(0, 0, 320, 240, 255);
    b.at(5, 5) = 0;
    b.at(100, 7) = 0;
    ASSERT_EQ(b.removeHole(255, 20000), 0);
    EXPECT_EQ(b.count(255), 76798);
    ASSERT_EQ(b.removeHole(255, 76799), 0);
    EXPECT_EQ(b.count(255), 0);
  }
  {  // A big region built by many merges (comb with a spine at the bottom).
    MaskBuf b(400, 400);
    for (int32_t x = 0; x < 400; x += 2) b.fillRect(x, 0, x + 1, 399, 255);
    b.fillRect(0, 399, 400, 400, 255);
    const long area = b.count(255);
    ASSERT_EQ(area, 200 * 399 + 400);
    b.removeHole(255, (int32_t)area);  // not below its own area
    EXPECT_EQ(b.count(255), area);
  }
}

TEST(ZepMaskRemoveHole, FullTableLeavesLaterRegions) {
  MaskBuf b(8, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      if ((x + y) % 2 == 0) b.at(x, y) = 255;  // 32 single pixels
  ASSERT_EQ(b.removeHole(255, 2, /*extraEntries=*/5), 0);
  // The first five in scan order had entries and were removed.
  EXPECT_EQ(b.at(0, 0), 0);
  EXPECT_EQ(b.at(6, 0), 0);
  EXPECT_EQ(b.at(1, 1), 0);
  EXPECT_EQ(b.at(3, 1), 255);
  EXPECT_EQ(b.count(255), 27);
}

TEST(ZepMaskRemoveHole, WorkBufferTooSmall) {
  MaskBuf b(8, 4);
  b.at(2, 2) = 255;
  std::vector<uint8_t> work(2 * 8 * 4 - 1);
  EXPECT_EQ(zepMask_RemoveHole(&b.m, 255, 5, work.data(), (int32_t)work.size()),
            ZEPIMG_ERR_SIZE);
  EXPECT_EQ(b.at(2, 2), 255);
  // No room for any entry: every region stays.
  work.assign(2 * 8 * 4, 0);
  EXPECT_EQ(zepMask_RemoveHole(&b.m, 255, 5, work.data(), (int32_t)work.size()), 0);
  EXPECT_EQ(b.at(2, 2), 255);
}

#ifdef DEFOCUS_HAVE_OPENCV
// Oracle: 4-connected components of (pixel == value) inside the rectangle;
// those below minArea become 0.
TEST(ZepMaskRemoveHole, MatchesConnectedComponents) {
  std::mt19937 rng(1234);
  struct Case {
    int32_t w, h, left, top, right, bottom, minArea;
    int density;  // percent of pixels holding the value before smoothing
  };
  const Case cases[] = {{64, 48, 0, 0, 64, 48, 6, 45},      {97, 61, 5, 3, 90, 58, 12, 55},
                        {33, 200, 0, 10, 33, 190, 30, 60},   {320, 240, 0, 0, 320, 240, 40, 50},
                        {128, 96, 17, 9, 111, 80, 1, 50},    {50, 50, 0, 0, 50, 50, 300, 70}};
  for (const Case &c : cases) {
    MaskBuf b(c.w, c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        int r = (int)(rng() % 100);
        b.at(x, y) = r < c.density ? 255 : (r < c.density + 10 ? 128 : 0);
      }
    b.m.left = c.left, b.m.top = c.top, b.m.right = c.right, b.m.bottom = c.bottom;
    cv::Mat before(c.h, c.w, CV_8UC1, b.pixels.data(), b.m.pitch);
    cv::Mat expect = before.clone();
    cv::Rect roi(c.left, c.top, c.right - c.left, c.bottom - c.top);
    for (uint8_t value : {(uint8_t)255, (uint8_t)128}) {
      cv::Mat bin = (expect(roi) == value);
      cv::Mat labels, stats, centroids;
      cv::connectedComponentsWithStats(bin, labels, stats, centroids, 4, CV_32S);
      cv::Mat sub = expect(roi);
      for (int y = 0; y < roi.height; ++y)
        for (int x = 0; x < roi.width; ++x) {
          int l = labels.at<int32_t>(y, x);
          if (l > 0 && stats.at<int32_t>(l, cv::CC_STAT_AREA) < c.minArea)
            sub.at<uint8_t>(y, x) = 0;
        }
      ASSERT_EQ(b.removeHole(value, c.minArea, c.w * c.h), 0);
      cv::Mat got(c.h, c.w, CV_8UC1, b.pixels.data(), b.m.pitch);
      EXPECT_EQ(cv::countNonZero(got != expect), 0)
          << c.w << "x" << c.h << " value " << (int)value;
    }
  }
}
#endif

}  // namespace
