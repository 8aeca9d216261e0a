// Fixture of the alpha-mask tests: a manager of their own, an NV21 frame
// with a saturated disc subject on a textured background, and a context
// whose work mask is that disc shifted a little.
#ifndef DEFOCUS_TESTS_ALPHA_FIXTURE_H
#define DEFOCUS_TESTS_ALPHA_FIXTURE_H

#include <string.h>

#include <random>
#include <vector>

#include "kelm.h"
#include "kelm_context.h"
#include "vantrel.h"

namespace alpha_fixture {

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

}  // namespace alpha_fixture

#endif
