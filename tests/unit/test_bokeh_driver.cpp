// Lens-blur driver on synthetic NV21 and YUY2 frames with an alpha map in
// the context: the subject stays sharp, the background is blurred, YUY2
// renders as NV21 does, failures are reported and leave nothing behind.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "image/bilinear_q16.h"
#include "kelm.h"
#include "render/bokeh.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "yuyv.h"
#include "zepbase.h"

namespace {

// Half-open on both axes, so widths are plain differences and an empty rectangle such as {0, 0, 0,
// 0} contains no pixel. The refill test relies on that to paint a frame without a subject.
struct Rect {
  int32_t l, t, r, b;  // right and bottom exclusive
  bool has(int32_t x, int32_t y) const { return x >= l && x < r && y >= t && y < b; }
};

// Engine state the renderer reads: work-size gray, subject mask and colour
// images, and the alpha map (255 on the subject, 0 elsewhere).
struct Scene {
  MHandle hMem;
  KELM_Context *ctx;
  // True when the constructor allocated ctx itself. A context passed in belongs to the caller and
  // survives the scene.
  bool ownCtx;
  int32_t W, H;
  Rect subject;  // frame pixels

  // Builds its own zeroed context unless one is given. Either way the images and the alpha come
  // from h and are released by the destructor, so a memory manager passed as h must outlive the
  // scene. The parameters of a given context are overwritten, not merged.
  Scene(MHandle h, int32_t w, int32_t hgt, int32_t alphaW, int32_t alphaH, uint8_t bgGray,
        KELM_Context *given = nullptr)
      : hMem(h), ctx(given), ownCtx(given == nullptr), W(w), H(hgt) {
    // The middle quarter of the width and the middle half of the height: for 160 x 120 this is
    // columns 60 to 99 and rows 30 to 89.
    subject = {W * 3 / 8, H / 4, W * 5 / 8, H * 3 / 4};
    if (!ctx) {
      ctx = static_cast<KELM_Context *>(MMemAlloc(hMem, (MLong)sizeof(KELM_Context)));
      memset(ctx, 0, sizeof(*ctx));
      ctx->lStructSize = KELM_CONTEXT_SIZE_TAG;
      ctx->hMemMgr = hMem;
    }
    ZepParam *p = &ctx->param;
    p->lSoftExtent = 100;
    p->lBokehPercent = 100;
    // The alpha counts at full value with this flag set; with 0 it would count at half, and 255 on
    // the subject would act as 127.
    p->bMaskValid = 1;
    // Work images of at most 320 pixels on the longer side.
    const int32_t sw = W > 320 ? 320 : W, shh = W > 320 ? (H * 320 / W) & ~1 : H;
    // A 4160 x 3120 frame gives 320 x 240. Frames up to 320 wide keep their size, so for them the
    // mapping in the loop below is the identity.
    p->lScaleWidth = sw;
    p->lScaleHeight = shh;
    p->pGrayFg = createimg(hMem, sw, shh, 8, 1);
    p->segmask = createimg(hMem, sw, shh, 8, 1);
    p->pColorImg = createimg(hMem, sw, shh, 8, 3);
    for (int32_t y = 0; y < shh; ++y)
      for (int32_t x = 0; x < sw; ++x) {
        // Each work pixel is mapped back to frame coordinates before the test, because subject is
        // given in frame pixels. At 4160 wide, work column 120 maps to frame column 1560, the
        // first one of the subject.
        const bool in = subject.has(x * W / sw, y * H / shh);
        p->segmask->rowPtrs[y][x] = in ? 255 : 0;
        p->pGrayFg->rowPtrs[y][x] = in ? 180 : bgGray;
        uint8_t *c = p->pColorImg->rowPtrs[y] + 3 * x;
        c[0] = c[1] = c[2] = in ? 180 : bgGray;
      }
    p->lAlphaWidth = alphaW;
    p->lAlphaHeight = alphaH;
    // Rows are padded to a multiple of 4: an alpha 23 wide gets a pitch of 24, one 40 wide stays
    // at 40. Code that walks the map must step by the pitch, not by the width.
    p->lAlphaPitch = (alphaW + 3) & ~3;
    p->pu8Alpha = static_cast<MByte *>(MMemAlloc(hMem, p->lAlphaPitch * alphaH));
    // The loop covers the padding too. The x < alphaW term forces those bytes to 0, since a
    // padding column could otherwise map into the subject and hold 255.
    for (int32_t y = 0; y < alphaH; ++y)
      for (int32_t x = 0; x < p->lAlphaPitch; ++x)
        p->pu8Alpha[y * p->lAlphaPitch + x] =
            subject.has(x * W / alphaW, y * H / alphaH) && x < alphaW ? 255 : 0;
  }
  // Takes back just what the constructor allocated. The alpha pointer is cleared because a
  // borrowed context is still used afterwards, by KELM_Uninit in the camera test, and must not
  // keep a dangling pointer.
  ~Scene() {
    ZepParam *p = &ctx->param;
    release_img(hMem, &p->pGrayFg);
    release_img(hMem, &p->segmask);
    release_img(hMem, &p->pColorImg);
    MMemFree(hMem, p->pu8Alpha);
    p->pu8Alpha = nullptr;
    if (ownCtx) MMemFree(hMem, ctx);
  }

  // The alpha at the frame size, as a bilinear resize of the whole map.
  std::vector<uint8_t> frameMap() const {
    const ZepParam *p = &ctx->param;
    std::vector<uint8_t> out((size_t)W * H);
    // Four 16-bit entries per column make 8 * W bytes, the work size passed to the resize below.
    // The two have to change together.
    std::vector<uint16_t> work(4 * (size_t)W);
    // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns a vector.
    EXPECT_EQ(mcvResizeSingleComponentBilinear(work.data(), 8 * W, p->pu8Alpha, p->lAlphaWidth,
                                               p->lAlphaHeight, p->lAlphaPitch, out.data(), W,
                                               H, W),
              0);
    return out;
  }
};

uint8_t texture(std::mt19937 &rng) { return (uint8_t)(rng() & 0xFF); }

// The descriptor d points into the two vectors, so a frame must not be copied as a whole nor its
// vectors resized. Tests that need a variant copy d alone and keep using the same pixels.
struct Nv21 {
  TORQOFFSCREEN d;
  std::vector<uint8_t> y, vu;
  Nv21(int32_t W, int32_t H, int32_t pad = 8) {
    memset(&d, 0, sizeof(d));
    d.u32PixelArrayFormat = KELM_PAF_NV21;
    d.i32Width = W;
    d.i32Height = H;
    // Both planes share one pitch because a chroma row holds W / 2 pairs, again W bytes. The
    // default 8 bytes of padding make code that confuses pitch with width read or write the wrong
    // samples.
    d.pi32Pitch[0] = d.pi32Pitch[1] = W + pad;
    y.assign((size_t)d.pi32Pitch[0] * H, 0);
    vu.assign((size_t)d.pi32Pitch[1] * (H / 2), 0);
    d.ppu8Plane[0] = y.data();
    d.ppu8Plane[1] = vu.data();
  }
  uint8_t &Y(int32_t x, int32_t yy) { return y[(size_t)yy * d.pi32Pitch[0] + x]; }
  // b counts bytes, not pairs: chroma sample j of a row has its two components at b = 2 * j and b
  // = 2 * j + 1.
  uint8_t &C(int32_t b, int32_t row) { return vu[(size_t)row * d.pi32Pitch[1] + b]; }
  // Textured background, a differently textured subject, a few highlights.
  void paint(const Rect &subject, uint32_t seed, bool dark = false) {
    // The frame depends on nothing but the seed, the size and the arguments, so two frames painted
    // alike are identical. The test that renders twice into different destinations needs this.
    std::mt19937 rng(seed);
    const int32_t W = d.i32Width, H = d.i32Height;
    for (int32_t yy = 0; yy < H; ++yy)
      for (int32_t x = 0; x < W; ++x) {
        // Drawn for subject and background alike, so that the random sequence, and with it the
        // highlights and the chroma, does not shift with the shape of the subject.
        const uint8_t t = texture(rng);
        // Subject samples lie in 60..187. A dark background lies in 0..31, which leaves the
        // highlights standing out strongly; otherwise the background takes the full 0..255.
        Y(x, yy) = subject.has(x, yy) ? (uint8_t)(60 + t / 2) : dark ? (uint8_t)(t / 8) : t;
      }
    // Rows come from the top quarter, above the subject that Scene places from H / 4 down, so no
    // highlight lands on it. H must be at least 4, or the remainder would divide by zero.
    for (int32_t k = 0; k < 6; ++k) Y((int32_t)(rng() % W), (int32_t)(rng() % (H / 4))) = 255;
    for (int32_t row = 0; row < H / 2; ++row)
      for (int32_t b = 0; b < W; ++b) C(b, row) = texture(rng);
  }
};

struct Yuy2 {
  TORQOFFSCREEN d;
  std::vector<uint8_t> buf;
  Yuy2(int32_t W, int32_t H, int32_t pad = 12) {
    memset(&d, 0, sizeof(d));
    d.u32PixelArrayFormat = KELM_PAF_YUYV;
    d.i32Width = W;
    d.i32Height = H;
    // One plane with two bytes per pixel, so a frame 64 wide has 128 bytes of samples and, with
    // the default padding, a pitch of 140.
    d.pi32Pitch[0] = 2 * W + pad;
    buf.assign((size_t)d.pi32Pitch[0] * H, 0);
    d.ppu8Plane[0] = buf.data();
  }
};

// Sums the absolute differences to the right and lower neighbours as a measure of texture: a flat
// area gives 0 and blurring lowers the sum. The loops stop one short of the right and bottom
// edges, so nothing outside the rectangle is read.
int64_t gradient_energy(Nv21 &f, const Rect &r) {
  int64_t e = 0;
  for (int32_t y = r.t; y + 1 < r.b; ++y)
    for (int32_t x = r.l; x + 1 < r.r; ++x)
      e += std::abs(f.Y(x + 1, y) - f.Y(x, y)) + std::abs(f.Y(x, y + 1) - f.Y(x, y));
  return e;
}

TEST(BokehDriver, SubjectStaysSharpWhereTheAlphaIsFull) {
  const int32_t W = 160, H = 120;
  Scene s(nullptr, W, H, W / 4, H / 4, 40);
  Nv21 in(W, H), out(W, H);
  in.paint(s.subject, 11);
  ASSERT_EQ(zepBokehFilter(&in.d, &out.d, s.ctx), 0);

  // Full-size copy of the 40 x 30 alpha. The resize blends values along the subject's border, so
  // the checks go by this map and not by the rectangle.
  const std::vector<uint8_t> map = s.frameMap();
  auto M = [&](int32_t x, int32_t y) { return map[(size_t)y * W + x]; };
  // Row 0, the last column and the last row are filled from neighbours.
  int64_t keptOdd = 0;
  for (int32_t y = 1; y + 1 < H; ++y)
    for (int32_t x = 0; x + 1 < W; ++x) {
      if (M(x, y) < 127) continue;
      ASSERT_EQ(out.Y(x, y), in.Y(x, y)) << x << "," << y << " map " << (int)M(x, y);
      // Samples with an odd column or row are the ones the refill produces, so they show that
      // in-focus detail survives there and not just on the half-size grid.
      keptOdd += (x & 1) || (y & 1);
    }
  // The subject covers 40 x 60 = 2400 pixels and about three quarters of them, 1800, have an odd
  // coordinate. Asking for more than 1200 allows for the blended border and stops the loop above
  // from passing by skipping everything.
  EXPECT_GT(keptOdd, (int64_t)W * H / 16);
  for (int32_t row = 1; row + 1 < H / 2; ++row)
    for (int32_t j = 0; j + 1 < W / 2; ++j) {
      // A chroma sample is judged by the map at its even luma position: sample (j, row) uses (2 *
      // j, 2 * row).
      if (M(2 * j, 2 * row) < 127) continue;
      ASSERT_EQ(out.C(2 * j, row), in.C(2 * j, row)) << j << "," << row;
      ASSERT_EQ(out.C(2 * j + 1, row), in.C(2 * j + 1, row)) << j << "," << row;
    }

  // Background left of the subject: much less texture.
  const Rect bg = {2, 2, s.subject.l - 12, H - 2};
  // The rectangle spans columns 2 to 47, ending 12 columns short of the subject, whose kept
  // texture would otherwise add to the sum. The blurred energy has to be below a third of the
  // input's.
  EXPECT_LT(gradient_energy(out, bg) * 3, gradient_energy(in, bg));
}

// An alpha at the frame size is its own size map: values 127 and 255 keep
// the input at every position, 126 is blurred (even positions) and refilled
// from the neighbours (odd positions).
TEST(BokehDriver, RefillKeepsEveryInFocusSample) {
  const int32_t W = 96, H = 64;
  Scene s(nullptr, W, H, W, H, 40);
  ZepParam *p = &s.ctx->param;
  // Three bands of 32 columns: 255 in 0..31, 127 in 32..63 and 126 in 64..95. The last two differ
  // by one step and so pin the in-focus threshold exactly.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      p->pu8Alpha[y * p->lAlphaPitch + x] = x < W / 3 ? 255 : x < 2 * W / 3 ? 127 : 126;
  Nv21 in(W, H), out(W, H);
  in.paint({0, 0, 0, 0}, 5);
  ASSERT_EQ(zepBokehFilter(&in.d, &out.d, s.ctx), 0);
  for (int32_t y = 1; y + 1 < H; ++y)
    for (int32_t x = 0; x + 1 < W; ++x) {
      if (x < 2 * W / 3) {
        ASSERT_EQ(out.Y(x, y), in.Y(x, y)) << x << "," << y;
      } else if ((y & 1) == 0 && (x & 1) == 1) {
        // The mean of the left and right neighbours rounds halves up: 10 and 13 give (23 + 1) >> 1
        // = 12.
        ASSERT_EQ(out.Y(x, y), (out.Y(x - 1, y) + out.Y(x + 1, y) + 1) >> 1) << x << "," << y;
      } else if (y & 1) {
        // Odd rows are the mean of the output rows above and below, at odd columns too. Even rows
        // therefore need their odd columns filled in before the odd rows are derived from them.
        ASSERT_EQ(out.Y(x, y), (out.Y(x, y - 1) + out.Y(x, y + 1) + 1) >> 1) << x << "," << y;
      }
    }
  // The context's alpha is read, never written.
  for (int32_t y = 0; y < H; ++y)
    ASSERT_EQ(p->pu8Alpha[y * p->lAlphaPitch], 255);
}

TEST(BokehDriver, ConstantFrameStaysConstant) {
  const int32_t W = 64, H = 48;
  Scene s(nullptr, W, H, W / 4, H / 4, 0);
  Nv21 in(W, H), out(W, H);
  memset(in.y.data(), 201, in.y.size());
  // The two chroma components get different constants, so a render that swapped them would fail
  // here even though each one is flat.
  for (int32_t row = 0; row < H / 2; ++row)
    for (int32_t b = 0; b < W; ++b) in.C(b, row) = (b & 1) ? 90 : 150;
  ASSERT_EQ(zepBokehFilter(&in.d, &out.d, s.ctx), 0);
  // The whole frame is checked, including row 0, the last row and the last column that the tests
  // above leave out: edge handling may repeat neighbours but must not bring in another value.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) ASSERT_EQ(out.Y(x, y), 201) << x << "," << y;
  for (int32_t row = 0; row < H / 2; ++row)
    for (int32_t b = 0; b < W; ++b) ASSERT_EQ(out.C(b, row), (b & 1) ? 90 : 150);
}

// Every destination byte inside the frame is written: rendering into a
// destination of zeros and into one of another pattern gives the same
// frame, also when a side is 2 more than a multiple of 4 and the chroma
// plane has an odd number of samples or rows.
TEST(BokehDriver, EveryFrameByteIsWrittenWhateverTheDestinationHeld) {
  // 66 x 46 has 33 x 23 chroma samples, 66 x 48 has 33 x 24, 64 x 46 has 32 x 23 and 90 x 50 has
  // 45 x 25, so odd width and odd height occur both apart and together.
  const struct {
    int32_t W, H;
    MDWord fmt;
  } cases[] = {{66, 46, KELM_PAF_NV21}, {66, 48, KELM_PAF_NV21}, {64, 46, KELM_PAF_NV21},
               {66, 46, KELM_PAF_YUYV}, {90, 50, KELM_PAF_YUYV}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " format " << c.fmt);
    Scene s(nullptr, c.W, c.H, c.W / 4, c.H / 4, 30);
    std::mt19937 rng(17);
    std::vector<uint8_t> frames[2];
    for (int32_t k = 0; k < 2; ++k) {
      if (c.fmt == KELM_PAF_NV21) {
        Nv21 in(c.W, c.H), out(c.W, c.H);
        // The fixed seed gives both passes the same input, which leaves the old content of the
        // destination as the one difference between them.
        in.paint(s.subject, 9);
        if (k == 1)
          for (auto *plane : {&out.y, &out.vu})
            for (auto &b : *plane) b = texture(rng);
        ASSERT_EQ(zepBokehFilter(&in.d, &out.d, s.ctx), 0);
        // Collects frame bytes without the row padding, which the render need not write and which
        // differs between the two passes.
        for (int32_t y = 0; y < c.H; ++y)
          for (int32_t x = 0; x < c.W; ++x) frames[k].push_back(out.Y(x, y));
        for (int32_t row = 0; row < c.H / 2; ++row)
          for (int32_t b = 0; b < c.W; ++b) frames[k].push_back(out.C(b, row));
      } else {
        Yuy2 in(c.W, c.H), out(c.W, c.H);
        // A generator of its own, restarted in each pass: sharing rng with the destination pattern
        // would tie the input to how far that one had advanced.
        std::mt19937 paint(9);
        for (auto &b : in.buf) b = texture(paint);
        if (k == 1)
          for (auto &b : out.buf) b = texture(rng);
        ASSERT_EQ(zepBokehFilter(&in.d, &out.d, s.ctx), 0);
        for (int32_t y = 0; y < c.H; ++y)
          frames[k].insert(frames[k].end(), out.buf.begin() + (size_t)y * out.d.pi32Pitch[0],
                           out.buf.begin() + (size_t)y * out.d.pi32Pitch[0] + 2 * c.W);
      }
    }
    ASSERT_EQ(frames[0].size(), frames[1].size());
    // The size serves as the mark for no difference found, as no valid index reaches it.
    size_t differ = 0, first = frames[0].size();
    for (size_t i = 0; i < frames[0].size(); ++i)
      if (frames[0][i] != frames[1][i]) {
        differ++;
        if (first == frames[0].size()) first = i;
      }
    // The index counts the collected bytes row by row. In the 66 x 46 NV21 case, 0 to 3035 are
    // luma and 3036 is the first chroma byte.
    EXPECT_EQ(differ, 0u) << "first differing byte " << first;
  }
}

// YUY2 renders exactly as its NV21 conversion does, converted back.
TEST(BokehDriver, Yuy2RendersAsItsNv21Conversion) {
  for (int32_t W : {64, 66, 90}) {
    SCOPED_TRACE(W);
    const int32_t H = 46;
    Scene s(nullptr, W, H, W / 4, H / 4, 30);
    Yuy2 in(W, H), out(W, H), expect(W, H);
    std::mt19937 rng(3);
    for (auto &b : in.buf) b = texture(rng);
    ASSERT_EQ(zepBokehFilter(&in.d, &out.d, s.ctx), 0);

    // The widths 64, 66 and 90 give pitches of 64, 68 and 92, so both padded and unpadded
    // intermediate planes are compared with the direct render.
    const int32_t P = (W + 3) & ~3;
    // P * H bytes of luma followed by H / 2 chroma rows of the same pitch, hence three halves. H
    // is even, so nothing is cut off.
    std::vector<uint8_t> nvIn((size_t)P * H * 3 / 2), nvOut((size_t)P * H * 3 / 2);
    TORQOFFSCREEN a, b;
    memset(&a, 0, sizeof(a));
    a.u32PixelArrayFormat = KELM_PAF_NV21;
    a.i32Width = W;
    a.i32Height = H;
    a.pi32Pitch[0] = a.pi32Pitch[1] = P;
    a.ppu8Plane[0] = nvIn.data();
    a.ppu8Plane[1] = nvIn.data() + (size_t)P * H;
    // Copies format, size and pitches, after which both plane pointers must be redirected, or the
    // render would write over its own input.
    b = a;
    b.ppu8Plane[0] = nvOut.data();
    b.ppu8Plane[1] = nvOut.data() + (size_t)P * H;
    ASSERT_EQ(dox_yuy2_to_nv21(&in.d, &a), 0);
    ASSERT_EQ(zepBokehFilter(&a, &b, s.ctx), 0);
    ASSERT_EQ(dox_nv21_to_yuy2(&b, &expect.d), 0);
    for (int32_t y = 0; y < H; ++y)
      ASSERT_EQ(memcmp(&out.buf[(size_t)y * out.d.pi32Pitch[0]],
                       &expect.buf[(size_t)y * expect.d.pi32Pitch[0]], 2 * (size_t)W),
                0)
          << "row " << y;
  }
}

TEST(BokehDriver, RejectsWhatItCannotRender) {
  const int32_t W = 32, H = 24;
  Scene s(nullptr, W, H, W / 4, H / 4, 30);
  Nv21 in(W, H), out(W, H);
  in.paint(s.subject, 2);
  memset(out.y.data(), 0x5A, out.y.size());
  const std::vector<uint8_t> before = out.y;
  struct Case {
    const char *name;
    MDWord fmt;
    // Taken off the destination's luma pitch: 40 becomes 36, still enough for 32 samples, so the
    // refusal is for the mismatch and not for a row that does not fit.
    int32_t dstPitchDelta;
    MRESULT expect;
  } cases[] = {
      {"three-plane 4:2:0", KELM_PAF_I420, 0, KELM_ERR_UNSUPPORTED},
      {"BGR24", KELM_PAF_RGB24_B8G8R8, 0, KELM_ERR_UNSUPPORTED},
      {"destination pitch differs", KELM_PAF_NV21, 4, KELM_ERR_INVALID_PARAM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the descriptors are copied, so any write by a refused call still lands in out and shows
    // up in the comparison with before. The buffers are sized for NV21; a BGR24 row would need 96
    // bytes against a pitch of 40, so the refusal has to come before any pixel is touched.
    TORQOFFSCREEN a = in.d, b = out.d;
    a.u32PixelArrayFormat = b.u32PixelArrayFormat = c.fmt;
    b.pi32Pitch[0] -= c.dstPitchDelta;
    EXPECT_EQ(zepBokehFilter(&a, &b, s.ctx), c.expect);
    EXPECT_EQ(out.y, before);
  }
  // Frames whose chroma has no sample at a quarter of the luma size, and odd
  // sides, whose last luma column or row the half-size blur cannot reach.
  const struct {
    int32_t W, H;
  } sizes[] = {{2, 4}, {33, 24}, {32, 25}, {33, 25}};
  for (const auto &z : sizes)
    for (MDWord fmt : {KELM_PAF_NV21, KELM_PAF_YUYV}) {
      SCOPED_TRACE(testing::Message() << z.W << "x" << z.H << " format " << fmt);
      // The extra padding makes the pitch 2 * W + 16, wide enough to describe the same buffer as
      // YUYV with two bytes per pixel.
      Nv21 tinyIn(z.W, z.H, z.W + 16), tinyOut(z.W, z.H, z.W + 16);
      tinyIn.d.u32PixelArrayFormat = tinyOut.d.u32PixelArrayFormat = fmt;
      memset(tinyOut.y.data(), 7, tinyOut.y.size());
      EXPECT_EQ(zepBokehFilter(&tinyIn.d, &tinyOut.d, s.ctx), KELM_ERR_INVALID_PARAM);
      EXPECT_EQ(tinyOut.y, std::vector<uint8_t>(tinyOut.y.size(), 7));
    }
}

// Before the mask has been softened the alpha counts at half its values; the
// context's alpha is not changed by the render.
TEST(BokehDriver, UnsoftenedMaskUsesAHalvedCopy) {
  const int32_t W = 80, H = 60;
  Scene s(nullptr, W, H, W / 4, H / 4, 20);
  ZepParam *p = &s.ctx->param;
  // 37 is odd, so 256 consecutive bytes take each value once. The map has 20 x 15 = 300 bytes,
  // which covers all alpha values.
  for (int32_t i = 0; i < p->lAlphaPitch * p->lAlphaHeight; ++i)
    p->pu8Alpha[i] = (uint8_t)((i * 37) & 0xFF);
  const std::vector<uint8_t> alpha(p->pu8Alpha, p->pu8Alpha + p->lAlphaPitch * p->lAlphaHeight);
  Nv21 in(W, H), a(W, H), b(W, H), c(W, H);
  in.paint(s.subject, 8);
  p->bMaskValid = 0;
  ASSERT_EQ(zepBokehFilter(&in.d, &a.d, s.ctx), 0);
  // The second render shows that halving does not pile up: if it were done in place, this call
  // would see quarter values and b would differ from a.
  ASSERT_EQ(zepBokehFilter(&in.d, &b.d, s.ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(p->pu8Alpha, p->pu8Alpha + alpha.size()), alpha);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.vu, b.vu);
  // Halving by hand turns 255 and 254 into 127, still in focus, and 253 into 126, which is
  // blurred. The flag is set again afterwards, since leaving it at 0 would halve the map twice.
  for (size_t i = 0; i < alpha.size(); ++i) p->pu8Alpha[i] = (uint8_t)(alpha[i] >> 1);
  p->bMaskValid = 1;
  ASSERT_EQ(zepBokehFilter(&in.d, &c.d, s.ctx), 0);
  EXPECT_EQ(a.y, c.y);
  EXPECT_EQ(a.vu, c.vu);
}

// The half road with the frame-size map resampled row by row gives the
// bytes of the road with a whole frame-size map.
TEST(BokehDriver, RowResampledMapMatchesAWholeResize) {
  // 40 divides the frame width of 160 evenly. 23 does not, and its padded pitch of 24 also checks
  // that rows are stepped by pitch.
  for (int32_t alphaW : {40, 23}) {
    SCOPED_TRACE(alphaW);
    const int32_t W = 160, H = 100;
    Scene s(nullptr, W, H, alphaW, 25, 10);
    ZepParam *p = &s.ctx->param;
    std::mt19937 rng(17);
    for (int32_t i = 0; i < p->lAlphaPitch * p->lAlphaHeight; ++i)
      p->pu8Alpha[i] = (uint8_t)(rng() % 3 == 0 ? 255 : rng() & 0xFF);
    // Wraps the scene's alpha without taking it over: the scene's destructor still frees the
    // pixels, so the wrapper is released with its own counterpart and not with release_img.
    ImageRec *alpha = createimg_pesudo(nullptr, p->pu8Alpha, p->lAlphaWidth, p->lAlphaHeight, 8,
                                       1, p->lAlphaPitch);
    Nv21 in(W, H), rowsOut(W, H), wholeOut(W, H);
    in.paint(s.subject, 21, true);
    ImageRec *sizeMap = createimg(nullptr, W, H, 8, 1);
    for (int pass = 0; pass < 2; ++pass) {
      Nv21 &o = pass == 0 ? rowsOut : wholeOut;
      BokehConf conf = bokeh_default_conf(p->pGrayFg, p->segmask);
      // The chroma planes are two views of one interleaved buffer, each with step 2 and starting
      // one byte apart, in the same order for input and output. The first pass gives no size map,
      // which selects the resampling by rows.
      ASSERT_EQ(bokeh_init_YUV_half(nullptr, &conf, in.d.ppu8Plane[0], W, H, in.d.pi32Pitch[0], 1,
                                    in.d.ppu8Plane[1] + 1, W / 2, H / 2, in.d.pi32Pitch[1], 2,
                                    in.d.ppu8Plane[1], W / 2, H / 2, in.d.pi32Pitch[1], 2,
                                    o.d.ppu8Plane[0], o.d.ppu8Plane[1] + 1, o.d.ppu8Plane[1],
                                    alpha, pass == 0 ? nullptr : sizeMap),
                0);
      EXPECT_EQ(conf.shineImage, nullptr);
      EXPECT_EQ(conf.workCount, 128);
      // 77 / 20 truncates to 3.
      EXPECT_EQ(conf.fractionTable[5][7], (7 * 11) / 20);
      EXPECT_EQ(bokehfast_half2(nullptr, &conf, 33), 0);
      bokeh_free(nullptr, &conf);
    }
    EXPECT_EQ(rowsOut.y, wholeOut.y);
    EXPECT_EQ(rowsOut.vu, wholeOut.vu);
    release_img(nullptr, &sizeMap);
    release_img_pesudo(nullptr, &alpha);
  }
}

// Runs render with its first allocation failing, then its second, and so on, until a run makes
// fewer than nth allocations. With 30 allocations, rounds 1 to 30 must report out of memory and
// round 31 must succeed. Each round, the last included, must bring the heap back to its starting
// level.
template <class Render>
void expect_failures_reported(const char *name, Render render) {
  SCOPED_TRACE(name);
  int failures = 0;
  for (long nth = 1; nth < 400; ++nth) {
    const long live = vantrel_hook_heap_live();
    const long before = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, nth);
    const MRESULT res = render();
    // Disarmed right after the call: in the last round the failure has not struck yet and would
    // hit some later allocation.
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live) << "leak when allocation " << nth << " fails";
    if (vantrel_hook_alloc_count(nullptr) - before < nth) {
      EXPECT_EQ(res, 0) << "failed without an injected failure";
      // Keeps the test from passing on a render that allocates next to nothing and so exercises
      // few failure paths.
      EXPECT_GT(failures, 20);
      return;
    }
    EXPECT_EQ(res, KELM_ERR_NO_MEMORY) << "allocation " << nth;
    ++failures;
  }
  ADD_FAILURE() << "the render never finished";
}

TEST(BokehDriver, EveryFailedAllocationReturnsOutOfMemory) {
  const int32_t W = 48, H = 40;
  Scene s(nullptr, W, H, W / 4, H / 4, 30);
  Nv21 in(W, H), out(W, H);
  in.paint(s.subject, 4);
  expect_failures_reported("NV21", [&] { return zepBokehFilter(&in.d, &out.d, s.ctx); });
  // The flag stays 0 for the YUY2 run below as well, so that run also covers the halved alpha
  // copy.
  s.ctx->param.bMaskValid = 0;
  expect_failures_reported("NV21 unsoftened", [&] { return zepBokehFilter(&in.d, &out.d, s.ctx); });
  Yuy2 yin(W, H), yout(W, H);
  std::mt19937 rng(1);
  for (auto &b : yin.buf) b = texture(rng);
  expect_failures_reported("YUY2", [&] { return zepBokehFilter(&yin.d, &yout.d, s.ctx); });
}

// The camera size inside the engine's 50 MiB manager, with the context's
// own buffers in it, at the strongest blur (soft extent 100, black
// background: radius 288).
TEST(BokehDriver, CameraFrameFitsTheEngineManager) {
  const int32_t W = 4160, H = 3120;
  const MLong kMemSize = 50 * 1024 * 1024;
  // Backs the manager, so it has to stay in place until MMemMgrDestroy has run at the end of the
  // test.
  std::vector<uint8_t> block((size_t)kMemSize);
  MHandle mgr = MMemMgrCreate(block.data(), kMemSize);
  ASSERT_NE(mgr, nullptr);
  MHandle handle = nullptr;
  ASSERT_EQ(KELM_Init(mgr, W, H, KELM_PAF_NV21, &handle), 0);
  KELM_Context *ctx = static_cast<KELM_Context *>(handle);
  ZepParam *p = &ctx->param;
  // Analysis buffers the context holds while it renders.
  p->pu8ColorBuf = static_cast<MByte *>(MMemAlloc(mgr, p->lColorPitch * (p->lScaleHeight + 12)));
  p->pu8MaskBuf = static_cast<MByte *>(MMemAlloc(mgr, 3 * p->lGrayPitch * p->lScaleHeight));
  p->pu8RotBuf = static_cast<MByte *>(MMemAlloc(mgr, 2 * p->lGrayPitch * p->lScaleWidth));
  p->pDiffMap = createimg(mgr, p->lScaleWidth, p->lScaleHeight, 32, 1);
  p->pConfMap = createimg(mgr, p->lScaleWidth, p->lScaleHeight, 32, 1);
  p->pGrayBg = createimg(mgr, p->lScaleWidth, p->lScaleHeight, 8, 1);
  p->pDepthMask = createimg(mgr, p->lScaleWidth, p->lScaleHeight, 8, 1);
  p->pDepthMaskMarked = createimg(mgr, p->lScaleWidth, p->lScaleHeight, 8, 1);
  p->fastedge_map = createimg(mgr, p->lScaleWidth, p->lScaleHeight, 8, 1);
  ASSERT_TRUE(p->pu8ColorBuf && p->pu8MaskBuf && p->pu8RotBuf && p->pDiffMap && p->pConfMap);
  {
    // The widest alpha the softening makes (a third of the width).
    Scene s(mgr, W, H, ((W / 3) + 3) & ~3, ((H / 4) + 3) & ~3, 0, ctx);
    // Taken after the scene is built, so the baseline includes the alpha of 1388 x 780 bytes and
    // the work images. Both renders must return to exactly this figure.
    const size_t engine = vantrel_hook_mgr_bytes(mgr);
    // Frames live in ordinary vectors, outside the manager. At 19,468,800 bytes each, the pair
    // would use up most of the 50 MiB meant for the engine and the render's work memory.
    Nv21 in(W, H, 0), out(W, H, 0);
    in.paint(s.subject, 9, true);
    // Without the reset the peak could stem from setup, and the YUY2 figure below from the NV21
    // render.
    vantrel_hook_mgr_reset_peak(mgr);
    ASSERT_EQ(zepBokehFilter(&in.d, &out.d, ctx), 0);
    const size_t nv21Peak = vantrel_hook_mgr_peak(mgr);
    EXPECT_EQ(vantrel_hook_mgr_bytes(mgr), engine);

    Yuy2 yin(W, H, 0), yout(W, H, 0);
    // Interleaves the NV21 frame: luma goes to even bytes and chroma to odd ones, and each chroma
    // row serves two luma rows because YUY2 has chroma on every row.
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        yin.buf[(size_t)y * 2 * W + 2 * x] = in.Y(x, y);
        yin.buf[(size_t)y * 2 * W + 2 * x + 1] = in.C(x, y / 2);
      }
    vantrel_hook_mgr_reset_peak(mgr);
    ASSERT_EQ(zepBokehFilter(&yin.d, &yout.d, ctx), 0);
    const size_t yuy2Peak = vantrel_hook_mgr_peak(mgr);
    EXPECT_EQ(vantrel_hook_mgr_bytes(mgr), engine);
    printf("engine buffers %.1f MiB; render peak NV21 %.1f MiB, YUY2 %.1f MiB (of 50)\n",
           engine / 1048576.0, nv21Peak / 1048576.0, yuy2Peak / 1048576.0);
    RecordProperty("nv21_peak_bytes", (int)nv21Peak);
    RecordProperty("yuy2_peak_bytes", (int)yuy2Peak);
  }
  // Must follow the end of the scene, which still uses the context in its destructor. The analysis
  // buffers allocated above are not freed by the test, so the zero live count after this shows
  // that KELM_Uninit releases them.
  EXPECT_EQ(KELM_Uninit(&handle), 0);
  EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
  MMemMgrDestroy(mgr);
}

}  // namespace
