// Subject measures and checks: body-box share, distant-person test, scatter
// tests, mask overlap, background texture, depth levels, luma repair, Otsu.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "kelm_context.h"
#include "segment/measures.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Img {
  ImageRec *r;
  Img(int w, int h, int depth = 8) : r(createimg(nullptr, w, h, depth, 1)) {}
  ~Img() { release_img(nullptr, &r); }
  uint8_t &at(int x, int y) { return r->rowPtrs[y][x]; }
  int32_t &at32(int x, int y) { return reinterpret_cast<int32_t *>(r->rowPtrs[y])[x]; }
  void fill32(int32_t v) {
    for (int y = 0; y < r->height; ++y)
      for (int x = 0; x < r->width; ++x) at32(x, y) = v;
  }
};

TEST(HumanTargetSize, BodyBoxPerOrientation) {
  TORQOFFSCREEN frame = {};
  frame.i32Width = 400;
  frame.i32Height = 300;
  struct Case {
    MLong orient;
    MRECT face;
    float want;
  } cases[] = {
      {1, {100, 50, 140, 90}, 3.0f * 40 * 250 / 120000.0f},
      {1, {100, 250, 140, 300}, 3.0f * 40 * 50 / 120000.0f},
      {1, {100, 300, 140, 300}, 0.0f},  // face touching the bottom: nothing below it
      {2, {100, 50, 140, 90}, 3.0f * 40 * 300 / 120000.0f},
      {3, {100, 50, 140, 90}, 3.0f * 140 * 40 / 120000.0f},
      {4, {100, 50, 140, 90}, 0.0f},
  };
  for (const Case &c : cases) {
    ZepParam p = {};
    p.lFaceOrient = c.orient;
    p.rcFace[0] = c.face;
    EXPECT_FLOAT_EQ(zepHumanTargetSize(&frame, &p), c.want) << "orientation " << c.orient;
  }
}

// A 100x80 map at work scale 0.5 of a 200x160 frame; face boxes scale to
// half their size.
TEST(BackHumanRemove, FacesDropOnlyWhenEveryFaceIsFarAndSmall) {
  Img map(100, 80, 32);
  struct Case {
    const char *what;
    int32_t inside;  // map value inside the first face box
    MRECT faces[2];
    MLong count;
    MLong orient;
    bool dropped;
  } cases[] = {
      {"far and small", 6000, {{20, 20, 40, 40}}, 1, 1, true},
      {"just too near", 5999, {{20, 20, 40, 40}}, 1, 1, false},
      // limit = trunc(0.3 * 80) = 24 work rows: a box of 24 rows keeps.
      {"too tall", 9000, {{20, 20, 40, 68}}, 1, 1, false},
      {"23 rows", 9000, {{20, 20, 40, 66}}, 1, 1, true},
      // Orientation 2 measures against the width: limit 30 rows.
      {"turned, 28 rows", 9000, {{20, 20, 40, 76}}, 1, 2, true},
      {"second face near", 9000, {{20, 20, 40, 40}, {120, 100, 140, 120}}, 2, 1, false},
      {"no faces", 0, {}, 0, 1, true},
      {"box off the map", 9000, {{300, 300, 320, 320}}, 1, 1, false},
  };
  for (const Case &c : cases) {
    map.fill32(0);
    const MRECT &f = c.faces[0];
    for (int y = f.top / 2; y < f.bottom / 2 && y < 80; ++y)
      for (int x = f.left / 2; x < f.right / 2 && x < 100; ++x) map.at32(x, y) = c.inside;
    ZepParam p = {};
    p.pDiffMap = map.r;
    p.fScale = 0.5f;
    p.lFaceNum = c.count;
    p.lFaceOrient = c.orient;
    memcpy(p.rcFace, c.faces, sizeof c.faces);
    EXPECT_EQ(zepBackHumanRemove(nullptr, &p), 0) << c.what;
    EXPECT_EQ(p.lFaceNum, c.dropped ? 0 : c.count) << c.what;
    EXPECT_EQ(p.bFacesDropped, c.dropped ? 1 : 0) << c.what;
  }
}

// A mask whose box spans the whole 200x100 plane (corner pixels) with n
// separate 12-pixel blobs, and 10-pixel specks that never count.
void scattered(Img &m, int n) {
  clear_img(m.r);
  m.at(0, 0) = m.at(199, 99) = 255;
  int placed = 0;
  for (int y = 2; y + 3 < 100 && placed < n; y += 5)
    for (int x = 2; x + 4 < 198 && placed < n; x += 6, ++placed)
      for (int dy = 0; dy < 3; ++dy) memset(&m.at(x, y + dy), 255, 4);
  for (int x = 2; x + 10 < 198; x += 12) memset(&m.at(x, 97), 255, 10);
}

TEST(DenseSegCheck, RegionCountsDecideOnlyForLargeBoxes) {
  Img m(200, 100);
  ZepParam p = {};
  struct Case {
    int blobs;
    MRESULT human, object;
  } cases[] = {{151, -1, -1}, {150, 0, -1}, {109, 0, -1}, {108, 0, 0}};
  for (const Case &c : cases) {
    scattered(m, c.blobs);
    std::vector<uint8_t> before(m.r->imageData, m.r->imageData + m.r->imageSize);
    EXPECT_EQ(humanDenseSegCheck(nullptr, m.r), c.human) << c.blobs;
    EXPECT_EQ(objDenseSegCheck(nullptr, &p, m.r), c.object) << c.blobs;
    // Corner pixels 1 each are no regions of more than 10 pixels.
    EXPECT_EQ(p.lDenseCount, c.blobs);
    EXPECT_EQ(p.rcDense.left, 0);
    EXPECT_EQ(p.rcDense.bottom, 100);
    EXPECT_EQ(0, memcmp(before.data(), m.r->imageData, before.size())) << "mask unchanged";
  }
  // A box of exactly 90 % of the plane (180 of 200 columns) is not larger
  // than 90 %: no count is taken, the stored one stays.
  scattered(m, 300);
  for (int y = 0; y < 100; ++y) memset(&m.at(180, y), 0, 20);
  m.at(0, 99) = 255;
  p.lDenseCount = 7;
  EXPECT_EQ(humanDenseSegCheck(nullptr, m.r), 0);
  EXPECT_EQ(objDenseSegCheck(nullptr, &p, m.r), 0);
  EXPECT_EQ(p.lDenseCount, 7);
  EXPECT_EQ(p.rcDense.right, 180);
  m.at(180, 50) = 255;  // one column more: counted, scattered
  EXPECT_EQ(humanDenseSegCheck(nullptr, m.r), -1);
}

TEST(DenseSegCheck, FailedCopyIsReported) {
  Img m(200, 100);
  scattered(m, 151);
  ZepParam p = {};
  EXPECT_GT(ForEachFailingAllocation([&] { return humanDenseSegCheck(nullptr, m.r) == -1; }), 0);
  EXPECT_GT(ForEachFailingAllocation([&] { return objDenseSegCheck(nullptr, &p, m.r) == -1; }), 0);
  vantrel_hook_fail_alloc(nullptr, 1);
  EXPECT_EQ(objDenseSegCheck(nullptr, &p, m.r), KELM_ERR_NO_MEMORY);
  vantrel_hook_fail_alloc(nullptr, 0);
}

TEST(Consistency, PercentOfOverlap) {
  Img a(40, 7), b(40, 7), c(41, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 40; ++x) {
      a.at(x, y) = x < 20 ? 255 : 0;
      b.at(x, y) = x >= 10 ? 255 : 0;
    }
  EXPECT_EQ(zepConsistencySub(a.r, a.r), 100);
  Img zero(40, 7);
  EXPECT_EQ(zepConsistencySub(a.r, zero.r), 0);
  EXPECT_EQ(zepConsistencySub(zero.r, zero.r), 0);
  // Columns 10..19 are in both, 0..39 in one: 10 / 40.
  EXPECT_EQ(zepConsistencySub(a.r, b.r), 25);
  EXPECT_EQ(zepConsistencySub(a.r, c.r), 0);
  // Grey values count by their size: min 100, max 200 -> 50.
  Img g1(4, 1), g2(4, 1);
  memset(g1.r->imageData, 100, 4);
  memset(g2.r->imageData, 200, 4);
  EXPECT_EQ(zepConsistencySub(g1.r, g2.r), 50);

  // The engine's two planes.
  KELM_Context ctx = {};
  std::vector<uint8_t> planes(2 * 32 * 7, 0);
  ctx.param.lScaleWidth = 30;
  ctx.param.lScaleHeight = 7;
  ctx.param.lGrayPitch = 32;
  ctx.param.pu8MaskBuf = planes.data();
  ctx.param.pu8ConfBuf = planes.data() + 32 * 7;
  memset(ctx.param.pu8MaskBuf, 255, 30 * 7);
  memset(ctx.param.pu8ConfBuf, 255, 15 * 7);
  EXPECT_EQ(zepConsistency(&ctx), 50);
}

TEST(BackgroundComplexity, MeanGradientOfTheBackground) {
  KELM_Context ctx = {};
  ZepParam &p = ctx.param;
  Img gray(6, 4);
  std::vector<uint8_t> mask(8 * 4, 0);
  p.lScaleWidth = 6;
  p.lScaleHeight = 4;
  p.lGrayPitch = 8;
  p.pu8MaskBuf = mask.data();
  p.pGrayFg = gray.r;
  // Columns rise by 10: every counted pixel adds |dy| 0 + |dx| 10.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) gray.at(x, y) = (uint8_t)(10 * x);
  EXPECT_EQ(zepBackgroundComplexity(&ctx), 10);
  // Subject pixels do not count; the last column and row are never read.
  gray.at(5, 0) = 250;
  for (int y = 0; y < 4; ++y) mask[(size_t)y * 8 + 4] = 255;
  EXPECT_EQ(zepBackgroundComplexity(&ctx), 10);
  // Steep steps are limited to 64.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) gray.at(x, y) = (uint8_t)((x & 1) ? 200 : 0);
  EXPECT_EQ(zepBackgroundComplexity(&ctx), 64);
  memset(mask.data(), 255, mask.size());
  EXPECT_EQ(zepBackgroundComplexity(&ctx), 0);
}

TEST(DepthConstraint, LevelsAndPairedMarks) {
  Img depth(5, 3, 32), out(5, 3);
  const int32_t v[3][5] = {{-300, -250, 250, 251, -300},
                           {-300, 0, 0, 0, 0},
                           {300, 300, 300, 300, 300}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) depth.at32(x, y) = v[y][x];
  zepDepthConstraitProcess(depth.r, out.r, 1);
  // Levels: 0, 128, 128, 255, 0 / 0, 128, ... / 255 ...
  // (0,0) 0: no 255 within one column; column: (0,1) is 0, nothing -> stays.
  // (3,0) 255: (4,0) is 0 -> both 128. (0,1) 0: column finds (0,2) 255.
  const uint8_t want[3][5] = {{0, 128, 128, 128, 128},
                              {128, 128, 128, 128, 128},
                              {128, 255, 255, 255, 255}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out.at(x, y), want[y][x]) << x << "," << y;
}

TEST(RepairY, CopiesLumaInsideTheSolidMask) {
  // Destination and mask 20x20, NV21 source 40x40: source column 2x, row 2y.
  const int sw = 40, sh = 40;
  std::vector<uint8_t> luma((size_t)sw * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) luma[(size_t)y * sw + x] = (uint8_t)(x + 3 * y);
  Img dst(20, 20), mask(20, 20);
  for (int y = 0; y < 20; ++y) memset(&mask.at(0, y), 255, 20);
  mask.at(10, 8) = 0;  // knocks out the points whose cross touches it
  repairY(luma.data(), sw, sw, sh, KELM_PAF_NV21, dst.r, mask.r);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 3 && x <= 17 && y >= 3 && y <= 17;
      const bool touched = (x == 10 && (y == 8 || y == 6 || y == 10)) ||
                           (y == 8 && (x == 8 || x == 12));
      const uint8_t want = (inside && !touched && x < 19) ? (uint8_t)(2 * x + 6 * y) : 0;
      ASSERT_EQ(dst.at(x, y), want) << x << "," << y;
    }
  // YUYV: luma at even bytes of a 2 * sw row.
  std::vector<uint8_t> yuyv((size_t)sw * 2 * sh, 7);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) yuyv[(size_t)y * sw * 2 + 2 * x] = luma[(size_t)y * sw + x];
  Img dst2(20, 20);
  repairY(yuyv.data(), 2 * sw, sw, sh, KELM_PAF_YUYV, dst2.r, mask.r);
  EXPECT_EQ(0, memcmp(dst.r->imageData, dst2.r->imageData, dst.r->imageSize));
  Img dst3(20, 20);
  repairY(luma.data(), sw, sw, sh, KELM_PAF_RGB24_B8G8R8, dst3.r, mask.r);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(dst3.at(x, y), 0);
}

TEST(Otsu, ClearsTheDarkClass) {
  Img flat(16, 8);
  memset(flat.r->imageData, 90, flat.r->imageSize);
  img_otsu(nullptr, flat.r);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(flat.at(x, y), 90);

  std::mt19937 rng(5);
  Img m(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      m.at(x, y) = (uint8_t)(((x + y) % 3 ? 60 : 170) + (int)(rng() % 21) - 10);
  std::vector<uint8_t> before(m.r->imageData, m.r->imageData + m.r->imageSize);
  depth_statistics(nullptr, m.r);
  // Every split between the classes separates them equally well; the first
  // such t is the top of the dark class (70), and only values below it go.
  int darkTop = 0;
  for (uint8_t b : before) darkTop = (b < 128 && b > darkTop) ? b : darkTop;
  ASSERT_EQ(darkTop, 70);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t b = before[(size_t)y * m.r->widthStep + x];
      ASSERT_EQ(m.at(x, y), b < darkTop ? 0 : b) << x << "," << y;
    }
#ifdef DEFOCUS_HAVE_OPENCV
  // OpenCV picks the same first best t but keeps only the values above it;
  // ours keeps those at or above it.
  cv::Mat src(48, 64, CV_8U), dst;
  for (int y = 0; y < 48; ++y) memcpy(src.ptr(y), &before[(size_t)y * m.r->widthStep], 64);
  const double t = cv::threshold(src, dst, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t b = src.at<uint8_t>(y, x);
      EXPECT_EQ(m.at(x, y), b >= t ? b : 0);
    }
#endif
}

}  // namespace
