// Geodesic alpha mask: size rule, the soft alpha following the colour edge
// rather than the shifted work mask, the stretch of zepNormImage, buffer
// replacement and failing allocations.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/imagerec.h"
#include "kelm.h"
#include "kelm_context.h"
#include "render/alpha_ggdt.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// A host memory manager of its own, so leaks and overruns of the call show.
struct Manager {
  std::vector<uint8_t> block;
  MHandle h;
  Manager() : block(64u << 20), h(MMemMgrCreate(block.data(), (MLong)block.size())) {}
  ~Manager() { MMemMgrDestroy(h); }
};

// NV21 frame: textured background, a saturated disc (the subject).
struct Frame {
  int32_t w, h;
  std::vector<uint8_t> luma, chroma;
  TORQOFFSCREEN img;
  Frame(int32_t w_, int32_t h_) : w(w_), h(h_), luma((size_t)w * h), chroma((size_t)w * ((h + 1) / 2)) {
    std::mt19937 rng(w * 3 + h);
    const double cx = w * 0.5, cy = h * 0.5, rad = (w < h ? w : h) * 0.25;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad;
        luma[(size_t)y * w + x] = (uint8_t)((in ? 150 : 90) + (int)(rng() % 30) + (x / 7) % 9);
      }
    for (int32_t y = 0; y < (h + 1) / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x) {
        const bool in = (2 * x - cx) * (2 * x - cx) + (2 * y - cy) * (2 * y - cy) < rad * rad;
        chroma[(size_t)y * w + 2 * x] = (uint8_t)(in ? 200 : 110);      // V
        chroma[(size_t)y * w + 2 * x + 1] = (uint8_t)(in ? 90 : 140);   // U
      }
    memset(&img, 0, sizeof img);
    img.u32PixelArrayFormat = KELM_PAF_NV21;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = luma.data();
    img.ppu8Plane[1] = chroma.data();
    img.pi32Pitch[0] = w;
    img.pi32Pitch[1] = w;
  }
};

// A context with a work mask (the subject disc, shifted a little) and the
// face fields the call reads.
struct Context {
  MHandle h;
  KELM_Context *ctx;
  Context(MHandle h_, int32_t sw, int32_t sh) : h(h_), ctx(new KELM_Context()) {
    ctx->lStructSize = KELM_CONTEXT_SIZE_TAG;
    ctx->hMemMgr = h;
    ZepParam &p = ctx->param;
    p.lScaleWidth = sw;
    p.lScaleHeight = sh;
    p.lGrayPitch = (sw + 3) & ~3;
    p.pu8MaskBuf = static_cast<MByte *>(MMemAlloc(h, 3 * p.lGrayPitch * sh));
    memset(p.pu8MaskBuf, 0, (size_t)3 * p.lGrayPitch * sh);
    const double cx = sw * 0.5 + 3, cy = sh * 0.5, rad = (sw < sh ? sw : sh) * 0.25;
    for (int32_t y = 0; y < sh; ++y)
      for (int32_t x = 0; x < sw; ++x)
        p.pu8MaskBuf[y * p.lGrayPitch + x] =
            (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad ? 255 : 0;
  }
  ~Context() {
    MMemFree(h, ctx->param.pu8MaskBuf);
    if (ctx->param.pu8Alpha) MMemFree(h, ctx->param.pu8Alpha);
    delete ctx;
  }
  ZepParam &p() { return ctx->param; }
  std::vector<uint8_t> mask() const {
    const ZepParam &q = ctx->param;
    std::vector<uint8_t> m((size_t)q.lScaleWidth * q.lScaleHeight);
    for (int32_t y = 0; y < q.lScaleHeight; ++y)
      memcpy(&m[(size_t)y * q.lScaleWidth], q.pu8MaskBuf + y * q.lGrayPitch, q.lScaleWidth);
    return m;
  }
  std::vector<uint8_t> alpha() const {
    const ZepParam &q = ctx->param;
    std::vector<uint8_t> m((size_t)q.lAlphaWidth * q.lAlphaHeight);
    for (int32_t y = 0; y < q.lAlphaHeight; ++y)
      memcpy(&m[(size_t)y * q.lAlphaWidth], q.pu8Alpha + y * q.lAlphaPitch, q.lAlphaWidth);
    return m;
  }
};

TEST(GeodesicAlpha, NormImageStretchesByTheLargestValue) {
  ImageRec *img = createimg(nullptr, 8, 1, 8, 1);
  ASSERT_TRUE(img);
  const uint8_t in[8] = {0, 1, 50, 69, 70, 100, 99, 2};
  const uint8_t want[8] = {0, 2, 165, 253, 255, 255, 255, 5};
  memcpy(img->imageData, in, 8);
  zepNormImage(img);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], img->imageData[i]) << "value " << (int)in[i];
  memset(img->imageData, 0, 8);
  zepNormImage(img);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, img->imageData[i]);
  release_img(nullptr, &img);
}

TEST(GeodesicAlpha, SizeFollowsFacesAndTheAlphaFollowsTheColourEdge) {
  struct Case {
    int32_t W, H, faces, aw, ah;
  } cases[] = {{416, 312, 0, 208, 80}, {416, 312, 1, 140, 104}, {160, 120, 0, 80, 32}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.W << "x" << k.H << " faces " << k.faces);
    Manager m;
    Frame f(k.W, k.H);
    Context c(m.h, 160, 120);
    c.p().lFaceNum = k.faces;
    // An earlier alpha buffer is released and replaced.
    c.p().pu8Alpha = static_cast<MByte *>(MMemAlloc(m.h, 16));
    const long live = vantrel_hook_mgr_live(m.h);
    const std::vector<uint8_t> mask = c.mask();
    ASSERT_EQ(0, zepCrateMask_GGDT(&f.img, c.ctx));
    EXPECT_EQ(live, vantrel_hook_mgr_live(m.h));
    EXPECT_EQ(k.aw, c.p().lAlphaWidth);
    EXPECT_EQ(k.aw, c.p().lAlphaPitch);
    EXPECT_EQ(k.ah, c.p().lAlphaHeight);
    EXPECT_EQ(mask, c.mask()) << "the work mask is not written";
    // The colour disc at alpha size against the alpha's upper half.
    const std::vector<uint8_t> a = c.alpha();
    const double sx = (double)k.W / k.aw, sy = (double)k.H / k.ah;
    const double cx = k.W * 0.5, cy = k.H * 0.5, rad = (k.W < k.H ? k.W : k.H) * 0.25;
    // The work mask (shifted 3 work pixels right) at the same points.
    const double mx = 160.0 / k.aw, my = 120.0 / k.ah;
    int inter = 0, uni = 0, high = 0, minter = 0, muni = 0;
    for (int32_t y = 0; y < k.ah; ++y)
      for (int32_t x = 0; x < k.aw; ++x) {
        const double fx = (x + 0.5) * sx, fy = (y + 0.5) * sy;
        const bool in = (fx - cx) * (fx - cx) + (fy - cy) * (fy - cy) < rad * rad;
        const bool on = a[(size_t)y * k.aw + x] >= 128;
        inter += in && on;
        uni += in || on;
        const bool mon = mask[(size_t)(int)((y + 0.5) * my) * 160 + (int)((x + 0.5) * mx)] >= 128;
        minter += in && mon;
        muni += in || mon;
        high += a[(size_t)y * k.aw + x] == 255;
      }
    // Measured: 0.93 .. 0.97 against 0.86 .. 0.88 for the work mask.
    EXPECT_GT((double)inter / uni, 0.92);
    EXPECT_GT((double)inter / uni, (double)minter / muni + 0.04);
    EXPECT_GT(high, 0) << "the stretch reaches 255";
  }
}

TEST(GeodesicAlpha, EveryFailedAllocationGivesFourAndLeaksNothing) {
  Manager m;
  Frame f(160, 120);
  Context c(m.h, 160, 120);
  const long base = vantrel_hook_mgr_live(m.h);
  long n = 1;
  for (; n < 200; ++n) {
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, n);
    const MRESULT rc = zepCrateMask_GGDT(&f.img, c.ctx);
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 0);
    const bool alpha = c.p().pu8Alpha != nullptr;
    EXPECT_EQ(vantrel_hook_mgr_live(m.h), base + (alpha ? 1 : 0)) << "allocation " << n;
    if (rc == 0) break;
    ASSERT_EQ(KELM_ERR_NO_MEMORY, rc) << "allocation " << n;
  }
  EXPECT_GT(n, 10);
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepCrateMask_GGDT(nullptr, c.ctx));
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepCrateMask_GGDT(&f.img, nullptr));
}

}  // namespace
