// The bridge's C-linkage operations without a JVM (also run on the 32-bit
// build): start-up, intake checks, release.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jni/bridge.h"
#include "vantrel_testhooks.h"

namespace {

// A JPEG of the given size written by the host encoder from an NV21 ramp.
std::vector<uint8_t> make_jpeg(int w, int h) {
  std::vector<uint8_t> nv21((size_t)w * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) nv21[(size_t)y * w + x] = (uint8_t)(x + 2 * y);
  for (size_t i = (size_t)w * h; i < nv21.size(); ++i) nv21[i] = (uint8_t)(100 + i % 50);
  TORQOFFSCREEN d = {};
  d.u32PixelArrayFormat = KELM_PAF_NV21;
  d.i32Width = w;
  d.i32Height = h;
  d.ppu8Plane[0] = nv21.data();
  d.ppu8Plane[1] = nv21.data() + (size_t)w * h;
  d.pi32Pitch[0] = d.pi32Pitch[1] = w;
  char path[] = "/tmp/defocus-bridge-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  EXPECT_EQ(encodeJpeg(path, &d), 0);
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path, "rb");
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back((uint8_t)c);
  fclose(f);
  unlink(path);
  return bytes;
}

class BridgeOps : public testing::Test {
 protected:
  void SetUp() override {
    vantrel_hook_reset();
    mImageWidth = 64;
    mImageHeight = 48;
  }
  void TearDown() override { uninitLib(); }
};

TEST_F(BridgeOps, StartIntakeRelease) {
  const long heap = vantrel_hook_heap_live();
  ASSERT_EQ(initLib(), 0);
  ASSERT_NE(global.hMemMgr, nullptr);
  std::vector<uint8_t> jpeg = make_jpeg(64, 48);
  HostBitmap bmp = {};
  ASSERT_EQ(addPicFromBuffer(jpeg.data(), (MLong)jpeg.size(), &bmp, IMAGE_FG, 64, 48), 0);
  const TORQOFFSCREEN &s = gOffscreens[IMAGE_FG];
  EXPECT_EQ(s.u32PixelArrayFormat, KELM_PAF_NV21);
  EXPECT_EQ(s.ppu8Plane[0], bmp.pPlane[0]);
  EXPECT_EQ(s.ppu8Plane[1], bmp.pPlane[0] + 64 * 48);  // V,U plane starts with V
  EXPECT_EQ(s.pi32Pitch[0], 64);
  EXPECT_EQ(s.pi32Pitch[1], 64);
  EXPECT_NEAR(s.ppu8Plane[0][10 * 64 + 20], 40, 3);

  // Intake into the filled slot replaces the frame and frees the old one.
  const long filled = vantrel_hook_heap_live();
  HostBitmap again = {};
  ASSERT_EQ(addPicFromBuffer(jpeg.data(), (MLong)jpeg.size(), &again, IMAGE_FG, 64, 48), 0);
  EXPECT_EQ(vantrel_hook_heap_live(), filled);

  uninitLib();
  EXPECT_EQ(vantrel_hook_last_destroy_live(), 0);
  EXPECT_EQ(vantrel_hook_heap_live(), heap);
  EXPECT_EQ(gOffscreens[IMAGE_FG].i32Width, 0);
  EXPECT_EQ(gOffscreens[IMAGE_FG].ppu8Plane[0], nullptr);
  EXPECT_EQ(global.hRefocusing, nullptr);
}

TEST_F(BridgeOps, IntakeRefusesBadSlotsAndSizesBeforeDecoding) {
  ASSERT_EQ(initLib(), 0);
  std::vector<uint8_t> jpeg = make_jpeg(64, 48);
  const struct {
    int index, w, h;
  } cases[] = {{2, 64, 48},  {-1, 64, 48}, {0, 63, 48},     {0, 64, 47},
               {0, 0, 48},   {1, 64, -48}, {0, 65536, 65536}, {0, 46342, 46342}};
  const long heap = vantrel_hook_heap_live();
  for (const auto &c : cases) {
    HostBitmap bmp = {};
    vantrel_hook_log_clear();
    EXPECT_EQ(addPicFromBuffer(jpeg.data(), (MLong)jpeg.size(), &bmp, c.index, c.w, c.h), 2)
        << c.index << " " << c.w << "x" << c.h;
    EXPECT_EQ(bmp.pPlane[0], nullptr);
    EXPECT_EQ(vantrel_hook_heap_live(), heap);
  }
  HostBitmap bmp = {};
  EXPECT_NE(addPicFromBuffer(jpeg.data(), (MLong)jpeg.size(), &bmp, 0, 66, 48), 0);
  EXPECT_EQ(gOffscreens[0].ppu8Plane[0], nullptr);
  EXPECT_EQ(vantrel_hook_heap_live(), heap);
}

// The engine is opened for one picture size: a frame of another size is
// refused before it is decoded, even when it is a valid picture.
TEST_F(BridgeOps, IntakeTakesOnlyTheSizeInitOpenedWith) {
  ASSERT_EQ(initLib(), 0);
  const long heap = vantrel_hook_heap_live();
  for (const auto &sz : {std::pair<int, int>{66, 48}, {64, 50}, {32, 24}}) {
    std::vector<uint8_t> jpeg = make_jpeg(sz.first, sz.second);
    HostBitmap bmp = {};
    EXPECT_EQ(addPicFromBuffer(jpeg.data(), (MLong)jpeg.size(), &bmp, IMAGE_BG, sz.first,
                               sz.second),
              2)
        << sz.first << "x" << sz.second;
    EXPECT_EQ(gOffscreens[IMAGE_BG].ppu8Plane[0], nullptr);
    EXPECT_EQ(vantrel_hook_heap_live(), heap);
  }
}

// Sizes no frame can have open no engine and answer 2, also after an
// engine was open (it is closed, as for any failed start).
TEST_F(BridgeOps, InitRefusesUnusableSizes) {
  const struct {
    int w, h;
  } cases[] = {{0, 48},    {64, 0},   {-64, 48},       {64, -48},      {63, 48},
               {64, 47},   {1, 1},    {65536, 65536},  {46342, 46342}, {2, 1 << 30}};
  for (const auto &c : cases) {
    mImageWidth = 64;
    mImageHeight = 48;
    ASSERT_EQ(initLib(), 0);
    ASSERT_NE(global.hRefocusing, nullptr);
    mImageWidth = c.w;
    mImageHeight = c.h;
    EXPECT_EQ(initLib(), 2) << c.w << "x" << c.h;
    EXPECT_EQ(global.hRefocusing, nullptr);
  }
  uninitLib();
  EXPECT_EQ(vantrel_hook_last_destroy_live(), 0);
}

// Release disarms the face and the focus rectangle a focus request left, so
// the next session runs its own detector on its own frames.
TEST_F(BridgeOps, ReleaseClearsTheArmedFaceAndFocusRectangle) {
  ASSERT_EQ(initLib(), 0);
  gfocusParam.lCameraAngle = 90;
  gfocusParam.rcFocus = MRECT{10, 12, 40, 44};
  gfaceParam.prcFace = &gfocusParam.rcFocus;
  gfaceParam.lFaceOrient = 1;
  gfaceParam.lFaceNum = 1;
  uninitLib();
  EXPECT_EQ(gfaceParam.lFaceNum, 0);
  EXPECT_EQ(gfaceParam.prcFace, nullptr);
  EXPECT_EQ(gfaceParam.lFaceOrient, 0);
  EXPECT_EQ(gfocusParam.lCameraAngle, 0);
  EXPECT_EQ(gfocusParam.rcFocus.right, 0);
}

TEST_F(BridgeOps, StartUpOutOfMemory) {
  vantrel_hook_fail_alloc(nullptr, 1);  // the working block
  EXPECT_EQ(initLib(), 4);
  EXPECT_EQ(global.hRefocusing, nullptr);
  vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 2);  // the engine context
  EXPECT_EQ(initLib(), 4);
  EXPECT_EQ(global.hRefocusing, nullptr);
  EXPECT_NE(global.hMemMgr, nullptr);  // block and manager stay for release
  EXPECT_EQ(initLib(), 0);
}

TEST_F(BridgeOps, FaceOrientationCodes) {
  const int expect[14] = {-1, 1, 2, 3, -1, 1, 2, 2, -1, -1, 3, 3, 1, -1};
  for (int code = 0; code < 14; ++code)
    EXPECT_EQ(translateFaceOrientationToFaceAngle(code), expect[code]) << code;
  EXPECT_EQ(translateFaceOrientationToFaceAngle(-7), -1);
}

}  // namespace
