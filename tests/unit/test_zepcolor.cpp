// BT.601 Q15 conversion between BGR24 and the YUV layouts of ZepImg, and
// the format dispatcher.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/zepcolor.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Checks the colour converters in three ways: single colours against hand-worked values, whole
// pictures sent through zepImgFmtTrans against the scalar functions, and raw buffers handed
// straight to the row converters. Img owns a zeroed record for the length of a scope, and the
// small helpers move colours between records and plain integers. Two packings meet here: a pixel
// of a BGR24 record has B in the top byte, while zepRGB2YUV and zepYUV2RGB have R there, so
// colours cross over through getBgr and rgbOf. Random pictures use fixed seeds, so a failure
// repeats. Where OpenCV is available, its own conversion serves as a second reference.
struct Img {
  Img(uint32_t code, int32_t w, int32_t h) {
    // The ASSERT macros return from the enclosing function and cannot be used in a constructor, so
    // a refused size is reported here and the test body still runs.
    EXPECT_EQ(zepImgCreate(nullptr, &rec, code, w, h), 0) << std::hex << code;
    zepImgSet(&rec, 0);
  }
  ~Img() { zepImgRelease(nullptr, &rec); }
  // The initialiser runs before the constructor body, so zepImgCreate receives a zeroed record
  // although the field is declared last.
  ZepImg rec = {};
};

// Fields are in memory order, so a braced colour reads blue first: {0, 0, 255} is red.
struct Bgr {
  int b, g, r;
};
// Puts R in the top byte, the order zepRGB2YUV takes and zepYUV2RGB returns. The pixel value of a
// BGR24 record cannot be passed on directly, as red and blue would change places.
uint32_t rgbOf(Bgr c) { return (uint32_t)c.r << 16 | (uint32_t)c.g << 8 | (uint32_t)c.b; }

Bgr getBgr(const ZepImg *img, int32_t x, int32_t y) {
  uint32_t v = zepImgGetPixel(img, x, y);  // B << 16 | G << 8 | R
  return {(int)(v >> 16), (int)((v >> 8) & 255), (int)(v & 255)};
}
// Each channel must lie in 0..255: nothing is masked, so a larger value would spill into the
// channel above it.
void setBgr(ZepImg *img, int32_t x, int32_t y, Bgr c) {
  zepImgSetPixel(img, x, y, (uint32_t)c.b << 16 | (uint32_t)c.g << 8 | (uint32_t)c.r);
}
// Channel 0 is the top byte: Y of a packed YUV value or R of a packed RGB value. For i = 1 the
// shift is 8, for i = 2 it is 0.
int chan(uint32_t v, int i) { return (int)((v >> (16 - 8 * i)) & 255); }

struct YuvLayout {
  uint32_t code;
  const char *name;
};
const YuvLayout kYuvLayouts[] = {
    {ZEPIMG_YUV444, "YUV444"}, {ZEPIMG_YUYV, "YUYV"},       {ZEPIMG_UYVY, "UYVY"},
    {ZEPIMG_Y8U4V4, "Y8U4V4"}, {ZEPIMG_YUV422P, "YUV422P"}, {ZEPIMG_I420, "I420"},
    {ZEPIMG_NV12, "NV12"},     {ZEPIMG_NV21, "NV21"},
};

TEST(ZepColorValues, HandExamples) {
  struct ToYuv {
    Bgr in;
    int y, u, v;
  };
  // Inputs are B, G, R. Red gives Y = 0.299 * 255 = 76.2, so 76, and V = 128 + 0.5 * 255 = 255.5,
  // which has to stop at 255 instead of wrapping to 0. Grays must give exactly 128 for both chroma
  // values.
  const ToYuv toYuv[] = {
      {{0, 0, 255}, 76, 85, 255},   {{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128},
      {{128, 128, 128}, 128, 128, 128}, {{0, 255, 0}, 150, 44, 21},   {{255, 0, 0}, 29, 255, 107},
  };
  for (const ToYuv &c : toYuv) {
    uint32_t out = 0;
    uint32_t yuv = zepRGB2YUV(rgbOf(c.in), &out);
    // The result is delivered twice, as return value and through the pointer, and both must agree.
    EXPECT_EQ(out, yuv);
    EXPECT_EQ(chan(yuv, 0), c.y) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(chan(yuv, 1), c.u) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(chan(yuv, 2), c.v) << c.in.r << "," << c.in.g << "," << c.in.b;
    uint8_t y8 = 0;
    zepRGB2Y((uint8_t)c.in.r, (uint8_t)c.in.g, (uint8_t)c.in.b, &y8);
    EXPECT_EQ(y8, c.y);
  }
  struct ToRgb {
    int y, u, v;
    int r, g, b;
  };
  // Outputs are R, G, B. The second and third rows leave the RGB range on purpose: Y = U = V = 0
  // gives negative red and blue, which clamp to 0, while green rises to 135. The first row is the
  // red from above coming back as 254, the loss of one step that the round trip allows.
  const ToRgb toRgb[] = {
      {76, 85, 255, 254, 0, 0},     {255, 255, 255, 255, 121, 255}, {0, 0, 0, 0, 135, 0},
      {255, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},       {128, 128, 128, 128, 128, 128},
  };
  for (const ToRgb &c : toRgb) {
    uint32_t out = 0;
    uint32_t rgb = zepYUV2RGB((uint32_t)c.y << 16 | (uint32_t)c.u << 8 | (uint32_t)c.v, &out);
    EXPECT_EQ(out, rgb);
    EXPECT_EQ(chan(rgb, 0), c.r) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(chan(rgb, 1), c.g) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(chan(rgb, 2), c.b) << c.y << "," << c.u << "," << c.v;
  }
}

// Red, green / blue, white: the shared chroma of the 4:2:0 layouts is 128.
TEST(ZepColorValues, MixedBlockHasNeutralChroma) {
  Img bgr(ZEPIMG_BGR24, 2, 2);
  setBgr(&bgr.rec, 0, 0, {0, 0, 255});
  setBgr(&bgr.rec, 1, 0, {0, 255, 0});
  setBgr(&bgr.rec, 0, 1, {255, 0, 0});
  setBgr(&bgr.rec, 1, 1, {255, 255, 255});
  Img yuv(ZEPIMG_YUV444, 2, 2);
  ASSERT_EQ(zepImgFmtTrans(&bgr.rec, &yuv.rec), 0);
  // In scan order: red, green, blue, white. The U values sum to 512, and 512 / 4 = 128; the V
  // values sum to 511, and (511 + 2) >> 2 = 128, so the rounding term matters for V.
  const int u[4] = {85, 44, 255, 128}, v[4] = {255, 21, 107, 128};
  for (int i = 0; i < 4; ++i) {
    uint32_t p = zepImgGetPixel(&yuv.rec, i % 2, i / 2);
    EXPECT_EQ(chan(p, 1), u[i]) << i;
    EXPECT_EQ(chan(p, 2), v[i]) << i;
  }
  for (uint32_t code : {ZEPIMG_I420, ZEPIMG_NV12, ZEPIMG_NV21}) {
    // Four copies of the block: 8 is the smallest width all three accept.
    Img out(code, 8, 2), src(ZEPIMG_BGR24, 8, 2);
    for (int32_t x = 0; x < 8; ++x)
      for (int32_t y = 0; y < 2; ++y) setBgr(&src.rec, x, y, getBgr(&bgr.rec, x % 2, y));
    ASSERT_EQ(zepImgFmtTrans(&src.rec, &out.rec), 0);
    for (int32_t x = 0; x < 8; ++x) {
      // Row 1 is read because it has no chroma row of its own in 4:2:0; it must find the one it
      // shares with row 0.
      uint32_t p = zepImgGetPixel(&out.rec, x, 1);
      EXPECT_EQ(chan(p, 1), 128) << std::hex << code;
      EXPECT_EQ(chan(p, 2), 128) << std::hex << code;
    }
  }
}

// 4096 colours (16 levels per channel), each painted on a 2 x 2 block so
// every layout's shared chroma comes from one colour: every layout must then
// give the per-pixel values, and the way back must land within 1 of the
// start.
TEST(ZepColorRoundTrip, EveryLayoutOver4096Colours) {
  const int32_t W = 128, H = 128;
  Img bgr(ZEPIMG_BGR24, W, H);
  for (int32_t i = 0; i < 4096; ++i) {
    // Bits 0-3 of i select blue, bits 4-7 green and bits 8-11 red. The factor 17 spreads the
    // levels 0..15 over the full 0..255, so both ends of each channel are covered.
    Bgr c = {(i & 15) * 17, ((i >> 4) & 15) * 17, ((i >> 8) & 15) * 17};
    // 64 blocks of 2 pixels fill a row of 128, and 64 such rows fill the height: i = 4095 lands at
    // (126, 126).
    int32_t bx = (i % 64) * 2, by = (i / 64) * 2;
    for (int k = 0; k < 4; ++k) setBgr(&bgr.rec, bx + k % 2, by + k / 2, c);
  }
  for (const YuvLayout &l : kYuvLayouts) {
    Img yuv(l.code, W, H), back(ZEPIMG_BGR24, W, H);
    ASSERT_EQ(zepImgFmtTrans(&bgr.rec, &yuv.rec), 0) << l.name;
    ASSERT_EQ(zepImgFmtTrans(&yuv.rec, &back.rec), 0) << l.name;
    int worst = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        Bgr in = getBgr(&bgr.rec, x, y), out = getBgr(&back.rec, x, y);
        ASSERT_EQ(zepImgGetPixel(&yuv.rec, x, y), zepRGB2YUV(rgbOf(in), nullptr))
            << l.name << " " << x << "," << y;
        // The way back must match the scalar functions exactly; the tolerance of 1 below concerns
        // only the rounding loss of the formula itself.
        ASSERT_EQ(rgbOf(out), zepYUV2RGB(zepRGB2YUV(rgbOf(in), nullptr), nullptr)) << l.name;
        worst = std::max({worst, abs(in.b - out.b), abs(in.g - out.g), abs(in.r - out.r)});
      }
    EXPECT_LE(worst, 1) << l.name;
  }
}

// Shared chroma of detailed pictures. Pair layouts and three-plane 4:2:0
// average the rounded per-pixel values; Y8U4V4 and the semi-planar layouts
// round the Q15 sum once, which stays within 1 of the former.
TEST(ZepColorSubsampling, SharedChromaRules) {
  const int32_t W = 32, H = 6;
  Img bgr(ZEPIMG_BGR24, W, H);
  std::mt19937 rng(5);
  // Braced initialisers are evaluated left to right, so the generator's values go to B, G and R in
  // a fixed order.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      setBgr(&bgr.rec, x, y, {(int)(rng() & 255), (int)(rng() & 255), (int)(rng() & 255)});
  // Reference value: the pixel's own unshared YUV, from which the expected averages are built.
  auto pix = [&](int32_t x, int32_t y) { return zepRGB2YUV(rgbOf(getBgr(&bgr.rec, x, y)), nullptr); };

  Img yuyv(ZEPIMG_YUYV, W, H), uyvy(ZEPIMG_UYVY, W, H), p422(ZEPIMG_YUV422P, W, H),
      y8(ZEPIMG_Y8U4V4, W, H), i420(ZEPIMG_I420, W, H), nv12(ZEPIMG_NV12, W, H),
      nv21(ZEPIMG_NV21, W, H);
  for (Img *o : {&yuyv, &uyvy, &p422, &y8, &i420, &nv12, &nv21})
    ASSERT_EQ(zepImgFmtTrans(&bgr.rec, &o->rec), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t own = pix(x, y);
      // Clearing the lowest bit gives the left column and top row of the share group, so x = 5
      // belongs to the pair 4, 5. W and H are even, so x0 + 1 and y0 + 1 stay inside the picture.
      const int32_t x0 = x & ~1, y0 = y & ~1;
      for (int c = 1; c <= 2; ++c) {
        // Halves round up: chroma values 85 and 44 give (129 + 1) >> 1 = 65.
        const int pair = (chan(pix(x0, y), c) + chan(pix(x0 + 1, y), c) + 1) >> 1;
        const int quad = (chan(pix(x0, y0), c) + chan(pix(x0 + 1, y0), c) +
                          chan(pix(x0, y0 + 1), c) + chan(pix(x0 + 1, y0 + 1), c) + 2) >> 2;
        EXPECT_EQ(chan(zepImgGetPixel(&yuyv.rec, x, y), c), pair);
        EXPECT_EQ(chan(zepImgGetPixel(&uyvy.rec, x, y), c), pair);
        EXPECT_EQ(chan(zepImgGetPixel(&p422.rec, x, y), c), pair);
        EXPECT_NEAR(chan(zepImgGetPixel(&y8.rec, x, y), c), pair, 1);
        EXPECT_EQ(chan(zepImgGetPixel(&i420.rec, x, y), c), quad);
        EXPECT_NEAR(chan(zepImgGetPixel(&nv12.rec, x, y), c), quad, 1);
      }
      // Each semi-planar layout may differ from quad by 1, but the two must agree with each other
      // exactly once the byte order is resolved.
      EXPECT_EQ(zepImgGetPixel(&nv21.rec, x, y), zepImgGetPixel(&nv12.rec, x, y));
      // Luma is never shared, so it must equal the pixel's own value in each of these layouts.
      for (Img *o : {&yuyv, &uyvy, &p422, &y8, &i420, &nv12})
        EXPECT_EQ(chan(zepImgGetPixel(&o->rec, x, y), 0), chan(own, 0));
    }
  // The two semi-planar orders differ only in byte order.
  ZepImg a = nv12.rec, b = nv21.rec;
  zepImgChunky2Plannar(&a);
  zepImgChunky2Plannar(&b);
  EXPECT_EQ(a.plane[1][0], b.plane[1][1]);
  EXPECT_EQ(a.plane[1][1], b.plane[1][0]);

  // Gray is the luma of the same formula.
  Img gray(ZEPIMG_GRAY, W, H);
  ASSERT_EQ(zepImgFmtTrans(&bgr.rec, &gray.rec), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      EXPECT_EQ(zepImgGetPixel(&gray.rec, x, y), pix(x, y) & 0xFF0000u);
}

// Columns and rows outside each converter's extent keep their bytes.
TEST(ZepColorExtent, OddSizesLeaveTheRest) {
  // Marks bytes that no converter may touch; the checks below rely on the converted samples
  // differing from it where they test for a write.
  const uint8_t K = 0xEE;
  {  // YUYV of width 5: two pairs per row, both directions.
    // Two pairs are 4 pixels: 8 bytes of YUYV in a pitch of 12, and 12 bytes of BGR in a pitch of
    // 15. The 3 extra bytes of back lie behind its last row.
    std::vector<uint8_t> bgr(15 * 2), yuyv(12 * 2, K), back(15 * 2 + 3, K);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = (uint8_t)(i * 9);
    zepBGRIMG2YUYV(bgr.data(), 15, yuyv.data(), 12, 5, 2);
    for (int y = 0; y < 2; ++y)
      for (int i = 8; i < 12; ++i) EXPECT_EQ(yuyv[y * 12 + i], K);
    zepYUYVIMG2BGR(yuyv.data(), 12, back.data(), 15, 5, 2);
    for (int y = 0; y < 2; ++y)
      for (int i = 12; i < 15; ++i) EXPECT_EQ(back[y * 15 + i], K) << y;
    EXPECT_EQ(back[30], K);
  }
  {  // Y8U4V4 of width 12: one group per row.
    // One group holds 8 pixels in 16 bytes, 8 Y then 4 U and 4 V. The 4 remaining pixels do not
    // fill a group, so the second half of out stays.
    std::vector<uint8_t> bgr(36), out(32, K);
    zepBGRIMG2Y8U4V4(bgr.data(), 36, out.data(), 32, 12, 1);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], K);
  }
  {  // 4:2:0 of 5 x 3: 2 x 1 blocks; the last column and row stay.
    // A flat gray of 40 converts to Y = 40 and U = V = 128. None of these equals K, so a byte
    // equal to K is one that was not written.
    std::vector<uint8_t> bgr(15 * 3, 40), yp(5 * 3, K), up(2, K), vp(2, K), uv(6, K);
    uint8_t *planes[3] = {yp.data(), up.data(), vp.data()};
    const int32_t pitches[3] = {5, 2, 2};
    zepBGRIMG2YUV420Planar(bgr.data(), 15, planes, pitches, 5, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(yp[y * 5 + x] == K, x == 4 || y == 2) << x << "," << y;
    EXPECT_NE(up[1], K);
    // Semi-planar data keeps both chroma channels in plane 1, so the third plane is null with
    // pitch 0. Two blocks take 4 bytes: uv[3] is the last written and uv[4] the first left alone.
    uint8_t *semi[3] = {yp.data(), uv.data(), nullptr};
    const int32_t semiPitch[3] = {5, 6, 0};
    zepBGRIMG2YUV420VU(bgr.data(), 15, semi, semiPitch, 5, 3);
    EXPECT_NE(uv[3], K);
    EXPECT_EQ(uv[4], K);
    std::vector<uint8_t> back(15 * 3, K);
    zepYUV420PlanarIMG2BGR(planes, pitches, back.data(), 15, 5, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(back[y * 15 + 3 * x] == K, x == 4 || y == 2) << x << "," << y;
    // Fewer than two rows: nothing at all.
    std::vector<uint8_t> one(15, K);
    zepYUV420LPIMG2BGR(semi, semiPitch, one.data(), 15, 5, 1);
    for (uint8_t b : one) EXPECT_EQ(b, K);
  }
  {  // Three-plane 4:2:2 needs an even width.
    // Here an odd width refuses the whole picture: not even the first pair is converted, unlike
    // YUYV above.
    std::vector<uint8_t> bgr(9), yp(3, K), up(2, K), vp(2, K);
    uint8_t *planes[3] = {yp.data(), up.data(), vp.data()};
    const int32_t pitches[3] = {3, 2, 2};
    zepBGRIMG2YUV422Planar(bgr.data(), 9, planes, pitches, 3, 1);
    for (uint8_t b : yp) EXPECT_EQ(b, K);
  }
}

// The pair converters to BGR24 work over their own source.
TEST(ZepColorInPlace, PairLayoutsToBgr) {
  const int32_t W = 10, H = 5;
  std::mt19937 rng(9);
  for (uint32_t code : {ZEPIMG_YUYV, ZEPIMG_UYVY}) {
    std::vector<uint8_t> src(2 * W * H);
    for (auto &b : src) b = (uint8_t)rng();
    // The buffer has room for the larger result. With W = 10 a source row is 20 bytes and a result
    // row 30, so writing row 0 first would destroy the start of source row 1 before it is read.
    std::vector<uint8_t> sep(3 * W * H, 0), inplace(3 * W * H, 0);
    memcpy(inplace.data(), src.data(), src.size());
    auto run = code == ZEPIMG_YUYV ? zepYUYVIMG2BGR : zepUYVYIMG2BGR;
    run(src.data(), 2 * W, sep.data(), 3 * W, W, H);
    run(inplace.data(), 2 * W, inplace.data(), 3 * W, W, H);
    EXPECT_EQ(sep, inplace) << std::hex << code;
  }
}

TEST(ZepColorDispatch, PairsSizesAndCopies) {
  Img gray(ZEPIMG_GRAY, 8, 4), bgr(ZEPIMG_BGR24, 8, 4);
  // A known fill shows that the refused call left the destination alone.
  zepImgSet(&bgr.rec, 0x44);
  EXPECT_EQ(zepImgFmtTrans(&gray.rec, &bgr.rec), ZEPIMG_ERR_FORMAT);
  EXPECT_EQ(bgr.rec.block[0], 0x44);

  Img yuyv(ZEPIMG_YUYV, 8, 4), i420(ZEPIMG_I420, 8, 4);
  EXPECT_EQ(zepImgFmtTrans(&yuyv.rec, &i420.rec), ZEPIMG_ERR_FORMAT);

  // Equal codes copy.
  Img a(ZEPIMG_YUYV, 8, 4), b(ZEPIMG_YUYV, 8, 4);
  // Both pixels of a pair write the same chroma, so the later one's V remains: x = 0 and x = 1
  // both read 0x31. For that reason b is compared with a, not with the values passed in.
  for (int32_t x = 0; x < 8; ++x) zepImgSetPixel(&a.rec, x, 2, 0x102030u + (uint32_t)x);
  ASSERT_EQ(zepImgFmtTrans(&a.rec, &b.rec), 0);
  for (int32_t x = 0; x < 8; ++x)
    EXPECT_EQ(zepImgGetPixel(&b.rec, x, 2), zepImgGetPixel(&a.rec, x, 2));

  // A destination smaller than the source on either side is refused before
  // anything is written.
  struct Size {
    uint32_t code;
    int32_t w, h;
  };
  // The source is 8 x 4. The sizes fall short in width or in height, and I420 at 16 x 2 shows that
  // extra width does not make up for missing rows.
  const Size smaller[] = {{ZEPIMG_YUYV, 6, 4}, {ZEPIMG_YUYV, 8, 3},   {ZEPIMG_I420, 16, 2},
                          {ZEPIMG_GRAY, 7, 4}, {ZEPIMG_BGR24, 8, 2}, {ZEPIMG_YUYV, 4, 4}};
  for (const Size &s : smaller) {
    Img dst(s.code, s.w, s.h);
    zepImgSet(&dst.rec, 0x99);
    // A BGR24 destination needs a YUYV source; equal codes would take the copy path instead of a
    // conversion.
    const ZepImg &src = s.code == ZEPIMG_BGR24 ? a.rec : bgr.rec;
    EXPECT_EQ(zepImgFmtTrans(&src, &dst.rec), ZEPIMG_ERR_SIZE) << std::hex << s.code;
    EXPECT_EQ(dst.rec.block[0], 0x99);
  }

  // A larger destination takes the source's pixels at its top left, as a
  // destination of the source's size would, and keeps the rest.
  for (int32_t x = 0; x < 8; ++x)
    for (int32_t y = 0; y < 4; ++y) setBgr(&bgr.rec, x, y, {x * 30, y * 60, 200 - x * 20});
  const Size larger[] = {{ZEPIMG_I420, 16, 4}, {ZEPIMG_YUV444, 8, 5}, {ZEPIMG_YUYV, 12, 6},
                         {ZEPIMG_GRAY, 9, 4}};
  for (const Size &s : larger) {
    SCOPED_TRACE(testing::Message() << std::hex << s.code << std::dec << " " << s.w << "x" << s.h);
    // same holds the expected picture and untouched shows how the 0x99 fill reads in this layout,
    // as gray returns 0x990000 and the others 0x999999. The 8 x 4 edge falls between share groups,
    // so no chroma sample belongs to both regions.
    Img same(s.code, 8, 4), dst(s.code, s.w, s.h), untouched(s.code, s.w, s.h);
    zepImgSet(&dst.rec, 0x99);
    zepImgSet(&untouched.rec, 0x99);
    ASSERT_EQ(zepImgFmtTrans(&bgr.rec, &same.rec), 0);
    ASSERT_EQ(zepImgFmtTrans(&bgr.rec, &dst.rec), 0);
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        const uint32_t expect = x < 8 && y < 4 ? zepImgGetPixel(&same.rec, x, y)
                                                : zepImgGetPixel(&untouched.rec, x, y);
        ASSERT_EQ(zepImgGetPixel(&dst.rec, x, y), expect) << x << "," << y;
      }
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
// OpenCV's 8-bit YCrCb is the same full-range BT.601 (channels Y, Cr, Cb):
// within 1 both ways.
TEST(ZepColorOracle, MatchesOpenCvYCrCb) {
  // Both sizes are odd, which YUV444 accepts since no chroma is shared.
  const int32_t W = 67, H = 41;
  std::mt19937 rng(21);
  cv::Mat bgrMat(H, W, CV_8UC3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      bgrMat.at<cv::Vec3b>(y, x) = cv::Vec3b((uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng());
  // Fixed pure red and white make sure the chroma limit and the luma maximum are met whatever the
  // generator yields.
  bgrMat.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 255);
  bgrMat.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 255, 255);
  cv::Mat ycc;
  cv::cvtColor(bgrMat, ycc, cv::COLOR_BGR2YCrCb);

  Img bgr(ZEPIMG_BGR24, W, H), yuv(ZEPIMG_YUV444, W, H);
  for (int y = 0; y < H; ++y)
    memcpy(bgr.rec.block + y * bgr.rec.pitch[0], bgrMat.ptr(y), 3 * W);
  ASSERT_EQ(zepImgFmtTrans(&bgr.rec, &yuv.rec), 0);
  int worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t p = zepImgGetPixel(&yuv.rec, x, y);
      const cv::Vec3b o = ycc.at<cv::Vec3b>(y, x);
      // OpenCV stores Cr before Cb, so U is compared with o[2] and V with o[1].
      worst = std::max({worst, abs(chan(p, 0) - o[0]), abs(chan(p, 1) - o[2]),
                        abs(chan(p, 2) - o[1])});
    }
  EXPECT_LE(worst, 1);

  // The way back, from random Y, U, V.
  cv::Mat yccIn(H, W, CV_8UC3);
  Img yuvIn(ZEPIMG_YUV444, W, H), out(ZEPIMG_BGR24, W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Random triples include many that no RGB colour produces, so the clamping of both
      // converters is compared too.
      uint8_t Y = (uint8_t)rng(), U = (uint8_t)rng(), V = (uint8_t)rng();
      yccIn.at<cv::Vec3b>(y, x) = cv::Vec3b(Y, V, U);
      zepImgSetPixel(&yuvIn.rec, x, y, (uint32_t)Y << 16 | (uint32_t)U << 8 | V);
    }
  cv::Mat bgrOut;
  cv::cvtColor(yccIn, bgrOut, cv::COLOR_YCrCb2BGR);
  ASSERT_EQ(zepImgFmtTrans(&yuvIn.rec, &out.rec), 0);
  worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t *p = out.rec.block + y * out.rec.pitch[0] + 3 * x;
      const cv::Vec3b o = bgrOut.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, abs(p[c] - o[c]));
    }
  EXPECT_LE(worst, 1);
}
#endif

}  // namespace
