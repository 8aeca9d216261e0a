// Format-coded image record: creation, planar view, pixel access, copies,
// fill, sub-image views, integer reduction, plane arithmetic, mask views.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/zepimg.h"
#include "zep_alloc_faults.h"

namespace {

// Tests the image record from creation to release, along with the routines that work on bare
// sample planes. A record starts compact, with a block and no plane pointers; zepImgChunky2Plannar
// fills in the planes, and the tests do this on plain copies so that the owner stays as it was.
// Pixel access is checked first against hand-computed byte offsets and then serves as the
// yardstick for copies, fills, sub-image views and reduction. The layout table drives the tests
// that must hold for every writable format. Buffers filled with a marker byte show what an
// operation left alone.
struct Layout {
  uint32_t code;
  const char *name;
  // Pixels sharing chroma: x / shareX, y / shareY (1 = own chroma).
  int32_t shareX, shareY;
  // Gray stores the top channel alone; the lower 16 bits of a pixel read as 0 and are masked out
  // of expected values.
  bool gray;
};

// Every layout with pixel access (the variant 0x10200013 is read-only).
const Layout kLayouts[] = {
    {ZEPIMG_YUV444, "YUV444", 1, 1, false},  {ZEPIMG_ORDER2, "order2", 1, 1, false},
    {ZEPIMG_BGR24, "BGR24", 1, 1, false},    {ZEPIMG_ORDER6, "order6", 1, 1, false},
    {ZEPIMG_GRAY, "gray", 1, 1, true},       {ZEPIMG_YUV444P, "YUV444P", 1, 1, false},
    {ZEPIMG_YUYV, "YUYV", 2, 1, false},      {ZEPIMG_UYVY, "UYVY", 2, 1, false},
    {ZEPIMG_Y8U4V4, "Y8U4V4", 2, 1, false},  {ZEPIMG_YUV422P, "YUV422P", 2, 1, false},
    {ZEPIMG_I420, "I420", 2, 2, false},      {ZEPIMG_NV12, "NV12", 2, 2, false},
    {ZEPIMG_NV21, "NV21", 2, 2, false},
};

// Owning record released at scope end.
struct Img {
  // The result is kept instead of checked, so a test can assert on it. The destructor releases
  // after a refused creation as well, which is harmless because the block is then null.
  Img(uint32_t code, int32_t w, int32_t h) { result = zepImgCreate(nullptr, &rec, code, w, h); }
  ~Img() { zepImgRelease(nullptr, &rec); }
  ZepImg rec = {};
  int32_t result;
};

TEST(ZepImgCreate, SizesPitchesAndRefusals) {
  struct Case {
    uint32_t code;
    int32_t w, h;
    int32_t result;
    int32_t pitch0;
  };
  // Packed rows are padded to 16 bytes: 10 BGR24 pixels take 30 bytes, so the pitch is 32, and 9
  // pixels of Y8U4V4 take 18, also giving 32. Gray keeps its width as pitch. The planar layouts
  // refuse an unsuitable width instead of padding it, and YUV422P accepts 5 rows because its
  // chroma is shared between columns only.
  const Case cases[] = {
      {ZEPIMG_BGR24, 10, 4, 0, 32},      {ZEPIMG_YUYV, 10, 4, 0, 32},
      {ZEPIMG_YUV444, 5, 3, 0, 16},      {ZEPIMG_Y8U4V4, 9, 2, 0, 32},
      {0x01000013u, 7, 2, 0, 16},        {ZEPIMG_GRAY, 10, 3, 0, 10},
      {ZEPIMG_I420, 96, 60, 0, 96},      {ZEPIMG_I420, 100, 60, ZEPIMG_ERR_SIZE, 0},
      {ZEPIMG_NV21, 8, 4, 0, 8},         {ZEPIMG_NV12, 10, 4, ZEPIMG_ERR_SIZE, 0},
      {ZEPIMG_YUV444P, 10, 4, ZEPIMG_ERR_SIZE, 0},
      {0x41000013u, 8, 8, ZEPIMG_ERR_FORMAT, 0},
      // Odd sizes of layouts that share chroma between rows or columns.
      {ZEPIMG_I420, 96, 61, ZEPIMG_ERR_SIZE, 0},  {ZEPIMG_NV12, 8, 5, ZEPIMG_ERR_SIZE, 0},
      {ZEPIMG_NV21, 12, 3, ZEPIMG_ERR_SIZE, 0},   {ZEPIMG_I420, 17, 4, ZEPIMG_ERR_SIZE, 0},
      {ZEPIMG_YUV422P, 17, 5, ZEPIMG_ERR_SIZE, 0}, {ZEPIMG_YUV422P, 16, 5, 0, 16},
  };
  for (const Case &c : cases) {
    ZepImg img = {};
    int32_t r = zepImgCreate(nullptr, &img, c.code, c.w, c.h);
    EXPECT_EQ(r, c.result) << std::hex << c.code << std::dec << " " << c.w << "x" << c.h;
    if (r == 0) {
      EXPECT_EQ(img.pitch[0], c.pitch0) << std::hex << c.code;
      EXPECT_NE(img.block, nullptr);
      // The start of the block is aligned to 16 bytes as well as the packed rows.
      EXPECT_EQ((uintptr_t)img.block % 16, 0u);
      EXPECT_EQ(img.format, c.code);
      EXPECT_EQ(img.plane[0], nullptr);  // stays compact
    } else {
      EXPECT_EQ(img.block, nullptr);
    }
    // Release must accept a record whose creation was refused, and leaves the block null in either
    // case.
    zepImgRelease(nullptr, &img);
    EXPECT_EQ(img.block, nullptr);
  }
  // Empty images allocate nothing.
  ZepImg e = {};
  // The same record is used three times without a release, which is possible because none of these
  // calls leaves a block behind.
  EXPECT_EQ(zepImgCreate(nullptr, &e, ZEPIMG_BGR24, 0, 7), 0);
  EXPECT_EQ(e.block, nullptr);
  EXPECT_EQ(zepImgCreate(nullptr, &e, ZEPIMG_I420, 0, 0), 0);
  EXPECT_EQ(e.block, nullptr);
  // Too large for a 32-bit size.
  EXPECT_EQ(zepImgCreate(nullptr, &e, ZEPIMG_BGR24, 40000, 40000), ZEPIMG_ERR_SIZE);
}

TEST(ZepImgCreate, FailedAllocationLeavesBlockAndHeap) {
  for (const Layout &l : kLayouts) {
    ZepImg img = {};
    int fails = zepCountAllocFailures(
        [&] {
          // 32 x 8 is a size that every layout in the table accepts, so the one reason left for a
          // failure is memory.
          int32_t r = zepImgCreate(nullptr, &img, l.code, 32, 8);
          if (r != 0) {
            EXPECT_EQ(r, ZEPIMG_ERR_NOMEM) << l.name;
            EXPECT_EQ(img.block, nullptr) << l.name;
          }
          return r == 0;
        },
        [&] { zepImgRelease(nullptr, &img); });
    // One failure per layout, planar ones included: a record takes a single allocation, with its
    // planes inside that block.
    EXPECT_EQ(fails, 1) << l.name;
  }
}

TEST(ZepImgPlanarView, PlaneOffsets) {
  Img nv(ZEPIMG_NV21, 8, 4);
  ASSERT_EQ(nv.result, 0);
  // The view is built on a copy, which shares the block but not the plane pointers; nv.rec stays
  // compact and remains the owner.
  ZepImg v = nv.rec;
  ASSERT_EQ(zepImgChunky2Plannar(&v), 0);
  EXPECT_EQ(v.plane[0], nv.rec.block);
  // The Y plane takes 8 * 4 = 32 bytes. The chroma pitch is 8 as well: 4 pairs per row with 2
  // bytes each.
  EXPECT_EQ(v.plane[1], nv.rec.block + 32);
  EXPECT_EQ(v.pitch[1], 8);
  EXPECT_EQ(v.block, nv.rec.block);  // the block survives the view

  Img i420(ZEPIMG_I420, 96, 60);
  v = i420.rec;
  ASSERT_EQ(zepImgChunky2Plannar(&v), 0);
  // U and V each have half the width and half the rows, so V starts 48 * 30 = 1440 bytes after U.
  EXPECT_EQ(v.plane[1], i420.rec.block + 96 * 60);
  EXPECT_EQ(v.plane[2], v.plane[1] + 48 * 30);
  EXPECT_EQ(v.pitch[0], 96);
  EXPECT_EQ(v.pitch[2], 48);

  Img p422(ZEPIMG_YUV422P, 16, 3);
  v = p422.rec;
  ASSERT_EQ(zepImgChunky2Plannar(&v), 0);
  // 4:2:2 halves the width only: all 3 rows have their own chroma, 8 bytes each.
  EXPECT_EQ(v.plane[2], v.plane[1] + 8 * 3);

  // A view given by the caller is kept as it is; packed codes stay compact.
  ZepImg foreign = {};
  uint8_t buf[64];
  foreign.format = ZEPIMG_I420;
  foreign.width = 8;
  foreign.height = 2;
  foreign.plane[0] = buf;
  foreign.plane[1] = buf + 40;
  foreign.pitch[0] = 20;
  ZepImg copy = foreign;
  EXPECT_EQ(zepImgChunky2Plannar(&copy), 0);
  EXPECT_EQ(memcmp(&copy, &foreign, sizeof copy), 0);
  Img bgr(ZEPIMG_BGR24, 4, 4);
  copy = bgr.rec;
  EXPECT_EQ(zepImgChunky2Plannar(&copy), 0);
  EXPECT_EQ(memcmp(&copy, &bgr.rec, sizeof copy), 0);

  ZepImg odd = {};
  odd.format = 0x72000013u;  // planar, unknown subsampling
  // The block must be set and the planes null, so that the call has to work out the offsets and
  // meets the unknown code.
  odd.block = buf;
  EXPECT_EQ(zepImgChunky2Plannar(&odd), ZEPIMG_ERR_FORMAT);
}

TEST(ZepImgPixel, HandOffsets) {
  Img yuyv(ZEPIMG_YUYV, 8, 1);
  // Each byte holds its index plus 10, so a returned channel names the byte it came from: 16 means
  // byte 6.
  for (int i = 0; i < 16; ++i) yuyv.rec.block[i] = (uint8_t)(10 + i);
  // x = 3: Y byte 6, U byte 5, V byte 7.
  EXPECT_EQ(zepImgGetPixel(&yuyv.rec, 3, 0), (16u << 16) | (15u << 8) | 17u);

  Img uyvy(ZEPIMG_UYVY, 8, 1);
  for (int i = 0; i < 16; ++i) uyvy.rec.block[i] = (uint8_t)(10 + i);
  // x = 3: Y byte 7, U byte 4, V byte 6.
  EXPECT_EQ(zepImgGetPixel(&uyvy.rec, 3, 0), (17u << 16) | (14u << 8) | 16u);

  Img y8(ZEPIMG_Y8U4V4, 16, 1);
  // x = 13 is pixel 5 of the second 16-byte group, which starts at byte 16. Y is at 16 + 5, U at
  // 16 + 8 + 5 / 2 = 26 and V at 16 + 12 + 2 = 30.
  for (int i = 0; i < 32; ++i) y8.rec.block[i] = (uint8_t)(100 + i);
  // x = 13: Y byte 21, U byte 26, V byte 30.
  EXPECT_EQ(zepImgGetPixel(&y8.rec, 13, 0), (121u << 16) | (126u << 8) | 130u);

  Img gray(ZEPIMG_GRAY, 4, 2);
  // Row 1, column 2, with a gray pitch equal to the width of 4.
  gray.rec.block[4 + 2] = 99;
  EXPECT_EQ(zepImgGetPixel(&gray.rec, 2, 1), 99u << 16);

  Img nv21(ZEPIMG_NV21, 4, 2);
  ZepImg v = nv21.rec;
  zepImgChunky2Plannar(&v);
  v.plane[1][2] = 0x11;  // V of pixels 2, 3
  v.plane[1][3] = 0x22;  // U
  v.plane[0][4 + 3] = 0x33;
  // Read through the compact record although the bytes were written through the view: pixel access
  // finds the planes without the caller's help.
  EXPECT_EQ(zepImgGetPixel(&nv21.rec, 3, 1), 0x332211u);

  // Unknown codes read 0 and write nothing.
  ZepImg unk = yuyv.rec;
  unk.format = 0x00300013u;
  EXPECT_EQ(zepImgGetPixel(&unk, 0, 0), 0u);
  zepImgSetPixel(&unk, 0, 0, 0xFFFFFF);
  EXPECT_EQ(yuyv.rec.block[0], 10);
}

// Set then Get returns the value at once; after a whole image is written,
// every pixel keeps its own first channel and the chroma of the last pixel
// written into its share group.
TEST(ZepImgPixel, EveryLayoutRoundTrips) {
  // Width and height are multiples of every share size, so the last pixel of a group always lies
  // inside the image.
  const int32_t W = 24, H = 6;
  for (const Layout &l : kLayouts) {
    Img img(l.code, W, H);
    ASSERT_EQ(img.result, 0) << l.name;
    zepImgSet(&img.rec, 0);
    // Seeding with the code gives each layout its own repeatable picture.
    std::mt19937 rng(l.code);
    std::vector<uint32_t> written(W * H);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        uint32_t v = rng() & 0xFFFFFF;
        if (l.gray) v &= 0xFF0000;
        zepImgSetPixel(&img.rec, x, y, v);
        written[y * W + x] = v;
        // Checked at once, because the next pixel of the same share group will replace this
        // chroma.
        ASSERT_EQ(zepImgGetPixel(&img.rec, x, y), v) << l.name << " " << x << "," << y;
      }
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // Last pixel of the share group in scan order.
        int32_t lx = (x / l.shareX) * l.shareX + l.shareX - 1;
        int32_t ly = (y / l.shareY) * l.shareY + l.shareY - 1;
        // The top byte comes from the pixel itself, and the lower two bytes from the last writer
        // of its group.
        uint32_t expect = (written[y * W + x] & 0xFF0000) | (written[ly * W + lx] & 0xFFFF);
        EXPECT_EQ(zepImgGetPixel(&img.rec, x, y), expect) << l.name << " " << x << "," << y;
      }
  }
}

TEST(ZepImgPixel, ReadOnlyPlanarVariant) {
  Img img(ZEPIMG_YUV444P_ALT, 8, 2);
  ASSERT_EQ(img.result, 0);
  zepImgSet(&img.rec, 0);
  ZepImg v = img.rec;
  zepImgChunky2Plannar(&v);
  // Index 8 + 5 is row 1, column 5 in all three planes, since each has the full width of 8 as its
  // pitch. The samples go in through the plane pointers because zepImgSetPixel does nothing for
  // this code.
  v.plane[0][8 + 5] = 1, v.plane[1][8 + 5] = 2, v.plane[2][8 + 5] = 3;
  EXPECT_EQ(zepImgGetPixel(&img.rec, 5, 1), 0x010203u);
  zepImgSetPixel(&img.rec, 5, 1, 0xABCDEF);
  EXPECT_EQ(zepImgGetPixel(&img.rec, 5, 1), 0x010203u);
}

// In layouts with shared chroma the values written are not all read back later, so callers compare
// images with each other and not with the generator.
void fillRandom(ZepImg *img, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) zepImgSetPixel(img, x, y, rng() & 0xFFFFFF);
}

// Compares pixel values, so row padding does not count. The size comes from a alone; b must be at
// least as large.
bool samePixels(const ZepImg *a, const ZepImg *b) {
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x)
      if (zepImgGetPixel(a, x, y) != zepImgGetPixel(b, x, y)) return false;
  return true;
}

TEST(ZepImgCopy, EveryLayoutAndMismatches) {
  for (const Layout &l : kLayouts) {
    Img a(l.code, 16, 4), b(l.code, 16, 4);
    fillRandom(&a.rec, 7);
    // A fill that differs from the random source makes a copy that does nothing fail.
    zepImgSet(&b.rec, 0x5A);
    ASSERT_EQ(zepImgCpy(&a.rec, &b.rec), 0) << l.name;
    EXPECT_TRUE(samePixels(&a.rec, &b.rec)) << l.name;
  }
  Img a(ZEPIMG_BGR24, 8, 4), b(ZEPIMG_YUV444, 8, 4), c(ZEPIMG_BGR24, 8, 5);
  // Copying a record onto itself succeeds.
  EXPECT_EQ(zepImgCpy(&a.rec, &a.rec), 0);
  EXPECT_EQ(zepImgCpy(&a.rec, &b.rec), ZEPIMG_ERR_FORMAT);
  zepImgSet(&c.rec, 0x77);
  // Sizes must match exactly: c has one row more than a and would have room for the picture, yet
  // the copy is refused and c keeps its fill.
  EXPECT_EQ(zepImgCpy(&a.rec, &c.rec), ZEPIMG_ERR_SIZE);
  EXPECT_EQ(c.rec.block[0], 0x77);
}

// Records over caller buffers with different pitches copy row by row and
// leave each row's padding alone.
TEST(ZepImgCopy, DifferentPitches) {
  std::vector<uint8_t> sbuf(30 * 3, 0), dbuf(41 * 3 + 16, 0xEE);
  // The bytes run from 1 to 90, so none equals the 0xEE of the destination and a copied padding
  // byte would be noticed.
  for (size_t i = 0; i < sbuf.size(); ++i) sbuf[i] = (uint8_t)(i + 1);
  ZepImg s = {}, d = {};
  s.format = d.format = ZEPIMG_BGR24;
  s.width = d.width = 8;
  s.height = d.height = 3;
  s.pitch[0] = 30;
  // A row has 8 * 3 = 24 bytes of pixels, which leaves 6 bytes of padding in the source and 17 in
  // the destination. These records borrow the vectors' memory and must not be released.
  d.pitch[0] = 41;
  s.block = sbuf.data();
  d.block = dbuf.data();
  ASSERT_EQ(zepImgCpy(&s, &d), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 41; ++x)
      EXPECT_EQ(dbuf[y * 41 + x], x < 24 ? sbuf[y * 30 + x] : 0xEE) << x << "," << y;
  // The 16 bytes behind the last row catch a copy that runs past the end.
  for (size_t i = 41 * 3; i < dbuf.size(); ++i) EXPECT_EQ(dbuf[i], 0xEE);
}

TEST(ZepImgFill, AllPlanes) {
  for (const Layout &l : kLayouts) {
    Img img(l.code, 16, 4);
    ASSERT_EQ(zepImgSet(&img.rec, 0x3C), 0);
    // Every byte gets the same value, so all three channels read alike; a plane that was missed
    // would show in one of them.
    const uint32_t expect = l.gray ? 0x3C0000u : 0x3C3C3Cu;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 16; ++x)
        ASSERT_EQ(zepImgGetPixel(&img.rec, x, y), expect) << l.name;
  }
}

TEST(ZepImgOffsetView, SubImageReadsTheSamePixels) {
  struct Case {
    uint32_t code;
    int32_t x, y;
  };
  // Offsets start on a share group: even x where columns share chroma, and even y for 4:2:0.
  // YUV422P takes the odd row 3 because its rows do not share.
  const Case cases[] = {{ZEPIMG_BGR24, 3, 2},   {ZEPIMG_YUV444, 5, 1}, {ZEPIMG_GRAY, 7, 3},
                        {ZEPIMG_YUV444P, 1, 2}, {ZEPIMG_YUYV, 2, 1},   {ZEPIMG_YUV422P, 4, 3},
                        {ZEPIMG_I420, 2, 2},    {ZEPIMG_NV12, 4, 2},   {ZEPIMG_NV21, 6, 4}};
  for (const Case &c : cases) {
    Img img(c.code, 16, 8);
    ASSERT_EQ(img.result, 0);
    fillRandom(&img.rec, c.code);
    // The view moves its own pointers within img's block, so it is not released and must not
    // outlive img.
    ZepImg view = img.rec;
    ASSERT_EQ(zepImgOffset(&view, c.x, c.y), 0);
    // The limits come from the original size less the offset: for an offset of (3, 2) the loops
    // cover 13 x 6 pixels.
    for (int32_t y = 0; y + c.y < 8; ++y)
      for (int32_t x = 0; x + c.x < 16; ++x)
        ASSERT_EQ(zepImgGetPixel(&view, x, y), zepImgGetPixel(&img.rec, x + c.x, y + c.y))
            << std::hex << c.code << std::dec << " " << x << "," << y;
  }
}

// Destination of w x h BGR24 pixels inside a buffer with a canary tail.
struct CanaryImg {
  // The pitch is exactly w * 3 without padding, so the marker bytes begin right after the last
  // pixel; the code passed in must be a 3-byte layout. A width or height of 0 leaves just the 64
  // tail bytes. The record points into this object's own vector, so a copied CanaryImg would still
  // refer to the first one's buffer.
  CanaryImg(uint32_t code, int32_t w, int32_t h) : buf((size_t)w * 3 * h + 64, 0xEE) {
    rec.format = code;
    rec.width = w;
    rec.height = h;
    rec.pitch[0] = w * 3;
    rec.block = buf.data();
  }
  bool tailIntact() const {
    // The tail starts at pitch times height; for 4 x 3 pixels that is byte 36.
    for (size_t i = (size_t)rec.pitch[0] * rec.height; i < buf.size(); ++i)
      if (buf[i] != 0xEE) return false;
    return true;
  }
  std::vector<uint8_t> buf;
  ZepImg rec = {};
};

TEST(ZepImgZoomCase, CentrePixelOfEachCell) {
  Img src(ZEPIMG_BGR24, 12, 9);
  fillRandom(&src.rec, 3);
  CanaryImg dst(ZEPIMG_BGR24, 4, 3);
  ASSERT_EQ(zepImgZoom(&src.rec, &dst.rec), 0);
  // 12 / 4 and 9 / 3 both give factor 3, and the centre of a cell is 3 / 2 = 1 pixel in from its
  // corner. Destination (3, 2) therefore takes source (10, 7).
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(zepImgGetPixel(&dst.rec, i, j), zepImgGetPixel(&src.rec, 3 * i + 1, 3 * j + 1));
  EXPECT_TRUE(dst.tailIntact());
}

// 10 / 4 gives factor 2, and 10 / 2 = 5 cells would not fit in 4 columns
// and rows: only the destination's pixels are written.
TEST(ZepImgZoomCase, FactorWithRemainderStaysInDestination) {
  Img src(ZEPIMG_YUV444, 10, 10);
  fillRandom(&src.rec, 4);
  CanaryImg dst(ZEPIMG_YUV444, 4, 4);
  ASSERT_EQ(zepImgZoom(&src.rec, &dst.rec), 0);
  EXPECT_TRUE(dst.tailIntact());
  // The cells are 2 x 2, and 2 / 2 = 1 selects their lower right pixel. Destination (3, 3) reads
  // source (7, 7), so source columns and rows 8 and 9 are not used.
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(zepImgGetPixel(&dst.rec, i, j), zepImgGetPixel(&src.rec, 2 * i + 1, 2 * j + 1));
}

TEST(ZepImgZoomCase, Refusals) {
  Img src(ZEPIMG_BGR24, 8, 8);
  zepImgSet(&src.rec, 1);
  struct Case {
    uint32_t code;
    int32_t w, h;
    int32_t result;
  };
  // The factor is the integer quotient of the sizes and must be the same, and at least 1, in both
  // directions. 8 / 9 is 0 just like 8 / 16. The last case has a valid size but another code.
  const Case cases[] = {
      {ZEPIMG_BGR24, 16, 8, ZEPIMG_ERR_SIZE},  // wider destination: factor 0
      {ZEPIMG_BGR24, 9, 9, ZEPIMG_ERR_SIZE},   // slightly wider
      {ZEPIMG_BGR24, 0, 4, ZEPIMG_ERR_SIZE},   {ZEPIMG_BGR24, 4, 0, ZEPIMG_ERR_SIZE},
      {ZEPIMG_BGR24, 4, 2, ZEPIMG_ERR_SIZE},   // factors 2 and 4
      {ZEPIMG_YUV444, 4, 4, ZEPIMG_ERR_FORMAT},
  };
  for (const Case &c : cases) {
    CanaryImg dst(c.code, c.w, c.h);
    // The whole buffer is compared, tail included, so a refusal must not write anywhere.
    std::vector<uint8_t> before = dst.buf;
    EXPECT_EQ(zepImgZoom(&src.rec, &dst.rec), c.result) << c.w << "x" << c.h;
    EXPECT_EQ(dst.buf, before);
  }
  Img gray(ZEPIMG_GRAY, 8, 8), grayDst(ZEPIMG_GRAY, 4, 4);
  // Gray is refused although both codes match and the factor would be 2.
  EXPECT_EQ(zepImgZoom(&gray.rec, &grayDst.rec), ZEPIMG_ERR_FORMAT);
  // Layouts with a variant or subsampling: accepted, nothing done.
  Img yuyv(ZEPIMG_YUYV, 8, 8), yuyvDst(ZEPIMG_YUYV, 4, 4);
  zepImgSet(&yuyvDst.rec, 9);
  // A result of 0 does not prove that the destination was filled: here it keeps its 9s.
  EXPECT_EQ(zepImgZoom(&yuyv.rec, &yuyvDst.rec), 0);
  EXPECT_EQ(yuyvDst.rec.block[0], 9);
}

// The hand examples of the plane routines, one plane of a few samples.
TEST(ZepImgPlaneMath, HandExamples) {
  const uint8_t a[4] = {250, 5, 0, 100};
  const int8_t b[4] = {10, -10, 127, -128};
  uint8_t d[4];
  // The samples are passed as bytes and the type argument decides how they are read. The sums are
  // 260, -5, 127 and -28, and they clamp to 0..255.
  ASSERT_EQ(zepImgAdd(a, 4, ZEPIMG_ELEM_U8, (const uint8_t *)b, 4, ZEPIMG_ELEM_S8, d, 4,
                      ZEPIMG_ELEM_U8, 4, 1), 0);
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 127);
  EXPECT_EQ(d[3], 0);

  const uint8_t z[2] = {0, 200}, w[2] = {200, 0};
  // Unsigned inputs give a signed difference: -200 and 200 stop at -128 and 127.
  ASSERT_EQ(zepImgSubtract(z, 2, ZEPIMG_ELEM_U8, w, 2, ZEPIMG_ELEM_U8, d, 2, ZEPIMG_ELEM_S8, 2, 1), 0);
  EXPECT_EQ((int8_t)d[0], -128);
  EXPECT_EQ((int8_t)d[1], 127);
  const int8_t sa[2] = {-100, 100}, sb[2] = {100, -100};
  ASSERT_EQ(zepImgSubtract((const uint8_t *)sa, 2, ZEPIMG_ELEM_S8, (const uint8_t *)sb, 2,
                           ZEPIMG_ELEM_S8, d, 2, ZEPIMG_ELEM_S8, 2, 1), 0);
  EXPECT_EQ((int8_t)d[0], -128);
  EXPECT_EQ((int8_t)d[1], 127);
  // Signed 16-bit inputs saturate to the signed 8-bit range.
  const int16_t l1[2] = {1000, -3}, l2[2] = {-1000, 4};
  // 1000 + 1000 = 2000 stops at 127, while -3 - 4 = -7 passes through unchanged.
  ASSERT_EQ(zepImgSubtract((const uint8_t *)l1, 2, ZEPIMG_ELEM_S16, (const uint8_t *)l2, 2,
                           ZEPIMG_ELEM_S16, d, 2, ZEPIMG_ELEM_S8, 2, 1), 0);
  EXPECT_EQ((int8_t)d[0], 127);
  EXPECT_EQ((int8_t)d[1], -7);

  const uint8_t m[3] = {200, 100, 128};
  // The gain is in 1/256 steps and acts on the distance from the pivot, so 512 means 2. For pivot
  // 128, 200 gives 72 * 2 + 128 = 272, cut to 255; 100 gives -28 * 2 + 128 = 72; the pivot itself
  // stays.
  ASSERT_EQ(zepImgMulti(m, 3, ZEPIMG_ELEM_U8, d, 3, ZEPIMG_ELEM_U8, 3, 1, 128, 512), 0);
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[1], 72);
  EXPECT_EQ(d[2], 128);
  // With pivot 0 this is a plain gain of 1.5: 300 is cut to 255 and 100 becomes 150.
  ASSERT_EQ(zepImgMulti(m, 3, ZEPIMG_ELEM_U8, d, 3, ZEPIMG_ELEM_U8, 3, 1, 0, 384), 0);
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[1], 150);
  const int8_t sm[2] = {-100, 50};
  ASSERT_EQ(zepImgMulti((const uint8_t *)sm, 2, ZEPIMG_ELEM_S8, d, 2, ZEPIMG_ELEM_S8, 2, 1, 0, 384), 0);
  EXPECT_EQ((int8_t)d[0], -128);
  EXPECT_EQ((int8_t)d[1], 75);

  // Tune into 16 bits does not clamp; into 8 bits it does.
  const uint8_t t[2] = {250, 10};
  int16_t o16[2];
  // The offset is added before the gain: (250 + 6) * 2 = 512 and (10 + 6) * 2 = 32. With the gain
  // first, the results would be 506 and 26.
  ASSERT_EQ(zepImgTune(t, 2, ZEPIMG_ELEM_U8, (uint8_t *)o16, 2, ZEPIMG_ELEM_S16, 2, 1, 6, 512), 0);
  EXPECT_EQ(o16[0], 512);
  EXPECT_EQ(o16[1], 32);
  // (250 - 20) * 2 = 460 and (10 - 20) * 2 = -20 reach both ends of the 8-bit range.
  ASSERT_EQ(zepImgTune(t, 2, ZEPIMG_ELEM_U8, d, 2, ZEPIMG_ELEM_U8, 2, 1, -20, 512), 0);
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[1], 0);
  const int8_t st[2] = {-100, 20};
  // (-100 - 1) * 4 = -404 and (20 - 1) * 4 = 76.
  ASSERT_EQ(zepImgTune((const uint8_t *)st, 2, ZEPIMG_ELEM_S8, (uint8_t *)o16, 2, ZEPIMG_ELEM_S16,
                       2, 1, -1, 1024), 0);
  EXPECT_EQ(o16[0], -404);
  EXPECT_EQ(o16[1], 76);
}

TEST(ZepImgPlaneMath, TypeMismatches) {
  // d is passed to every call below and checked once at the end, so its marker covers the refused
  // calls as well as the tune call.
  uint8_t a[2] = {1, 2}, b[2] = {3, 4}, d[2] = {0xEE, 0xEE};
  const uint32_t U8 = ZEPIMG_ELEM_U8, S8 = ZEPIMG_ELEM_S8, U16 = ZEPIMG_ELEM_U16;
  // The second operand of an addition must be signed, and the result must have the type of the
  // first.
  EXPECT_EQ(zepImgAdd(a, 2, U8, b, 2, U8, d, 2, U8, 2, 1), ZEPIMG_ERR_ELEMTYPE);
  EXPECT_EQ(zepImgAdd(a, 2, U8, b, 2, S8, d, 2, S8, 2, 1), ZEPIMG_ERR_ELEMTYPE);
  EXPECT_EQ(zepImgSubtract(a, 2, U8, b, 2, S8, d, 2, S8, 2, 1), ZEPIMG_ERR_ELEMTYPE);
  EXPECT_EQ(zepImgSubtract(a, 2, U8, b, 2, U8, d, 2, U8, 2, 1), ZEPIMG_ERR_ELEMTYPE);
  // Signed samples are accepted with pivot 0 only; the pivot of 10 is what causes this refusal.
  EXPECT_EQ(zepImgMulti(a, 2, S8, d, 2, S8, 2, 1, 10, 300), ZEPIMG_ERR_ELEMTYPE);
  EXPECT_EQ(zepImgMulti(a, 2, U8, d, 2, S8, 2, 1, 0, 300), ZEPIMG_ERR_ELEMTYPE);
  EXPECT_EQ(zepImgMulti(a, 2, U16, d, 2, U16, 1, 1, 0, 300), ZEPIMG_ERR_ELEMTYPE);
  // Unsupported tune pairs do nothing and succeed.
  EXPECT_EQ(zepImgTune(a, 2, S8, d, 2, U8, 2, 1, 1, 300), 0);
  EXPECT_EQ(d[0], 0xEE);
  EXPECT_EQ(d[1], 0xEE);
}

// Unit gain without offset is the identity: a separate destination gets
// the source's samples.
TEST(ZepImgPlaneMath, UnitGainCopies) {
  uint8_t a[6] = {1, 2, 3, 4, 5, 6}, d[8];
  memset(d, 0xEE, sizeof d);
  // A gain of 256 is exactly 1. Work may be skipped when source and destination are the same, but
  // a separate destination still has to be filled.
  ASSERT_EQ(zepImgMulti(a, 3, ZEPIMG_ELEM_U8, d, 4, ZEPIMG_ELEM_U8, 2, 2, 0, 256), 0);
  // Two samples per row are copied from a pitch of 3 to a pitch of 4. The source's 3 and 6 lie
  // outside the width and must not appear.
  const uint8_t expect[8] = {1, 2, 0xEE, 0xEE, 4, 5, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(d, expect, 8), 0);
  memset(d, 0xEE, sizeof d);
  ASSERT_EQ(zepImgTune(a, 3, ZEPIMG_ELEM_U8, d, 4, ZEPIMG_ELEM_U8, 2, 2, 0, 256), 0);
  EXPECT_EQ(memcmp(d, expect, 8), 0);
}

TEST(ZepImgPlaneMath, InPlaceEqualsSeparate) {
  std::mt19937 rng(11);
  // 13 samples in a pitch of 16 leave 3 bytes of padding per row, and the odd width tests the end
  // of a row.
  const int32_t W = 13, H = 5, P = 16;
  std::vector<uint8_t> src(P * H), other(P * H);
  for (auto &v : src) v = (uint8_t)rng();
  for (auto &v : other) v = (uint8_t)rng();
  struct Op {
    const char *name;
    // Lambdas without captures convert to this plain function pointer. They can still use W, H and
    // P because these are constants known at compile time. The third pointer is the second
    // operand, left unnamed by the operations that take one source.
    int32_t (*run)(const uint8_t *, uint8_t *, const uint8_t *);
  };
  const Op ops[] = {
      {"add u8", [](const uint8_t *s, uint8_t *d, const uint8_t *o) {
         return zepImgAdd(s, P, ZEPIMG_ELEM_U8, o, P, ZEPIMG_ELEM_S8, d, P, ZEPIMG_ELEM_U8, W, H);
       }},
      {"add s8", [](const uint8_t *s, uint8_t *d, const uint8_t *o) {
         return zepImgAdd(s, P, ZEPIMG_ELEM_S8, o, P, ZEPIMG_ELEM_S8, d, P, ZEPIMG_ELEM_S8, W, H);
       }},
      {"multi pivot", [](const uint8_t *s, uint8_t *d, const uint8_t *) {
         return zepImgMulti(s, P, ZEPIMG_ELEM_U8, d, P, ZEPIMG_ELEM_U8, W, H, 90, 300);
       }},
      {"multi s8", [](const uint8_t *s, uint8_t *d, const uint8_t *) {
         return zepImgMulti(s, P, ZEPIMG_ELEM_S8, d, P, ZEPIMG_ELEM_S8, W, H, 0, 200);
       }},
      {"tune u8", [](const uint8_t *s, uint8_t *d, const uint8_t *) {
         return zepImgTune(s, P, ZEPIMG_ELEM_U8, d, P, ZEPIMG_ELEM_U8, W, H, -30, 333);
       }},
      {"tune s8", [](const uint8_t *s, uint8_t *d, const uint8_t *) {
         return zepImgTune(s, P, ZEPIMG_ELEM_S8, d, P, ZEPIMG_ELEM_S8, W, H, 7, 500);
       }},
  };
  for (const Op &op : ops) {
    // Both buffers start as copies of src, so their padding is equal from the outset and whole
    // vectors can be compared.
    std::vector<uint8_t> sep = src, inplace = src;
    ASSERT_EQ(op.run(src.data(), sep.data(), other.data()), 0) << op.name;
    ASSERT_EQ(op.run(inplace.data(), inplace.data(), other.data()), 0) << op.name;
    EXPECT_EQ(sep, inplace) << op.name;
  }
}

TEST(ZepImgMaskViews, BothDirections) {
  ZepMask m = {};
  ASSERT_EQ(zepMaskCreate(nullptr, &m, 20, 3), 0);
  // Each byte holds its own index, padding included; the 3 rows of 32 bytes give 0 to 95.
  for (int32_t i = 0; i < m.pitch * m.height; ++i) m.data[i] = (uint8_t)i;
  ZepImg v = {};
  EXPECT_EQ(zepMask2Img(&m, &v), &v);
  EXPECT_EQ(v.format, ZEPIMG_GRAY);
  EXPECT_EQ(v.pitch[0], 32);
  // The pixel lies at 2 * 32 + 19 = 83. A view that took the width of 20 as its pitch would read
  // 59 instead.
  EXPECT_EQ(zepImgGetPixel(&v, 19, 2), (uint32_t)(uint8_t)(2 * 32 + 19) << 16);

  ZepMask back = {};
  // An image has no such fields, so the values already in the mask must survive the conversion
  // from gray.
  back.left = 4, back.right = 9;
  zepImg2Mask(&v, &back);
  // The same address shows that no samples were copied: v and back both borrow the memory owned by
  // m.
  EXPECT_EQ(back.data, m.data);
  EXPECT_EQ(back.pitch, 32);
  EXPECT_EQ(back.width, 20);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.left, 4);
  EXPECT_EQ(back.right, 9);

  Img bgr(ZEPIMG_BGR24, 4, 4);
  // Any code but gray has no mask form, and the call clears the whole mask, left and right
  // included. Dropping the pointer loses nothing, because m still owns the data.
  zepImg2Mask(&bgr.rec, &back);
  EXPECT_EQ(back.data, nullptr);
  // The OR is 0 only if all five fields are 0.
  EXPECT_EQ(back.width | back.height | back.pitch | back.left | back.right, 0);
  // One release for three records: only m was created, and it has to come last because the others
  // point into its data.
  zepMaskRelease(nullptr, &m);
}

}  // namespace
