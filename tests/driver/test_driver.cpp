// Refocus driver: validation, parameters, faces, cache decisions, renderer
// choice and the foreground fallback, with scripted pipeline stages.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kelm_context.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zepbase.h"

namespace {

// Runs the KELM refocus entry points for real while the analysis, mask softening and rendering
// stages are replaced by stubs, so each test sees which stages the driver calls and what it does
// with their results. A test sets result codes in the global script, calls the driver on small
// synthetic frames, then checks the return code, the call counters, the destination pixels and the
// context's state. The fixture clears the script and creates a 64x48 NV21 context for each test;
// tests that loop over cases clear the script again when counts must start from zero. Renderer
// stubs write just one marker sample, so any other change in the destination comes from the driver
// itself.
struct Script {
  MRESULT analysis = 0;
  MLong deferred = 0;
  int maskSet = -1;  // subject pixels the analysis leaves (first in row order); -1 all
  MRESULT soften = 0;
  MRESULT bokeh = 0, boxY = 0, boxUV = 0;
  int analyses = 0, softens = 0, bokehs = 0, boxYs = 0, boxUVs = 0;
  MLong depthSeen = -1;
  MLong facesSeen = -1;
};
// Global because the stubs have the library's own signatures and get no test pointer. Assigning a
// fresh Script() clears both results and counters.
Script g;

}  // namespace

// Scripted stages; the library's own are interposed by these definitions.
extern "C" MRESULT zepRefocusAnalysis(KELM_Context *ctx, const TORQOFFSCREEN *,
                                      const TORQOFFSCREEN *, const KELM_FocusRect *,
                                      MLong *plDeferred) {
  // Depth and face count are recorded as the driver stored them in the context, so they show the
  // values after clamping and face handling. A cached call does not come here and leaves the
  // earlier values standing.
  ++g.analyses;
  ZepParam *p = &ctx->param;
  g.depthSeen = p->lDepth;
  g.facesSeen = p->lFaceNum;
  *plDeferred = g.deferred;
  // One context can be analysed several times, so the previous masks are released before new ones
  // are built.
  if (p->segmask) release_img_pesudo(ctx->hMemMgr, &p->segmask);
  if (p->pu8MaskBuf) MMemFree(ctx->hMemMgr, p->pu8MaskBuf);
  if (p->pu8Alpha) MMemFree(ctx->hMemMgr, p->pu8Alpha);
  // Must be null again: the softening stub allocates only when it finds null, and a stale pointer
  // would be freed a second time by the next analysis.
  p->pu8Alpha = nullptr;
  // Bytes of one work plane, counted by pitch rather than width; the mask block below holds three
  // of them.
  const MLong size = p->lGrayPitch * p->lScaleHeight;
  p->pu8MaskBuf = static_cast<MByte *>(MMemAlloc(ctx->hMemMgr, 3 * size));
  memset(p->pu8MaskBuf, 0, 3 * size);
  // Points inside the mask block, so it is not freed on its own; freeing pu8MaskBuf ends it too.
  p->pu8ConfBuf = p->pu8MaskBuf + size;
  p->segmask = createimg_pesudo(ctx->hMemMgr, p->pu8MaskBuf, p->lScaleWidth, p->lScaleHeight, 8,
                                1, p->lGrayPitch);
  // n counts visible pixels across rows and skips pitch padding. With maskSet 61 and a 64-pixel
  // row, pixels 0 to 60 of the first row become 255 and everything after them 0.
  for (int y = 0, n = 0; y < p->lScaleHeight; ++y)
    for (int x = 0; x < p->lScaleWidth; ++x, ++n)
      p->segmask->rowPtrs[y][x] = (g.maskSet < 0 || n < g.maskSet) ? 255 : 0;
  // The scripted code is returned only after the masks are complete, so a "failed" analysis leaves
  // usable-looking buffers. The driver has to rely on the code, not on the pointers.
  return g.analysis;
}

extern "C" MRESULT zepCreateMask_Guided2(const TORQOFFSCREEN *, KELM_Context *ctx) {
  ++g.softens;
  if (g.soften) return g.soften;
  ZepParam *p = &ctx->param;
  // A token block, enough to make the pointer non-null; the scripted renderers do not read it. The
  // next analysis stub frees it.
  if (!p->pu8Alpha) p->pu8Alpha = static_cast<MByte *>(MMemAlloc(ctx->hMemMgr, 16));
  return 0;
}

namespace {
// Marks the destination's first luma sample so a test sees who rendered.
void mark(TORQOFFSCREEN *dst, uint8_t v) { dst->ppu8Plane[0][0] = v; }
}  // namespace

// The marker is written even when the scripted result is a failure, so the destination is already
// dirty and a test can tell whether the driver really copied the foreground over it. 201 differs
// from the first luma sample of the test frames, which equals their small seed.
extern "C" MRESULT zepBokehFilter(const TORQOFFSCREEN *, TORQOFFSCREEN *dst, KELM_Context *) {
  ++g.bokehs;
  mark(dst, 201);
  return g.bokeh;
}
// A different marker and counter from the lens blur, so the two renderers can be told apart.
extern "C" MRESULT zepNewBoxFilter2_Y(const TORQOFFSCREEN *, TORQOFFSCREEN *dst, KELM_Context *) {
  ++g.boxYs;
  mark(dst, 202);
  return g.boxY;
}
// Leaves the destination alone; only its counter shows whether the chroma pass ran after luma.
extern "C" MRESULT zepNewBoxFilter2_UV(const TORQOFFSCREEN *, TORQOFFSCREEN *,
                                       KELM_Context *) {
  ++g.boxUVs;
  return g.boxUV;
}

namespace {

// A frame with its own buffer; pitches may exceed the row size.
struct Frame {
  // These vectors own the pixels and the descriptor holds raw pointers into them. A copied Frame
  // would still describe the buffers of the one it was copied from.
  std::vector<uint8_t> luma, chroma;
  TORQOFFSCREEN d = {};
  Frame(MDWord format, int w, int h, int pad, uint8_t seed) {
    d.u32PixelArrayFormat = format;
    d.i32Width = w;
    d.i32Height = h;
    // YUYV packs two bytes per pixel into one plane, so a 64-pixel row takes 128 bytes; an NV21
    // luma row takes 64.
    const int rowBytes = format == KELM_PAF_YUYV ? 2 * w : w;
    d.pi32Pitch[0] = rowBytes + pad;
    luma.resize((size_t)d.pi32Pitch[0] * h);
    // Padding is filled as well, so a stray write there can be noticed. The seed shifts every
    // byte, so frames of equal layout but different seeds differ at every position.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = (uint8_t)(i * 13 + seed);
    d.ppu8Plane[0] = luma.data();
    if (format == KELM_PAF_NV21) {
      // Two bytes more than the luma pitch, 66 against 64 for an unpadded 64-pixel frame, so code
      // that steps through chroma with the luma pitch gives wrong pixels.
      d.pi32Pitch[1] = w + pad + 2;
      chroma.resize((size_t)d.pi32Pitch[1] * (h / 2));
      for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = (uint8_t)(i * 7 + seed);
      d.ppu8Plane[1] = chroma.data();
    }
  }
  // True when the visible pixels equal those of another frame.
  bool same_pixels(const Frame &o) const {
    // Size and format come from this frame alone; the other must have the same ones, while its
    // pitches may differ.
    const int rowBytes = d.u32PixelArrayFormat == KELM_PAF_YUYV ? 2 * d.i32Width : d.i32Width;
    for (int y = 0; y < d.i32Height; ++y)
      if (memcmp(&luma[(size_t)y * d.pi32Pitch[0]], &o.luma[(size_t)y * o.d.pi32Pitch[0]],
                 rowBytes))
        return false;
    // An NV21 chroma row holds width / 2 interleaved pairs, which is again width bytes, over half
    // as many rows.
    if (d.u32PixelArrayFormat == KELM_PAF_NV21)
      for (int y = 0; y < d.i32Height / 2; ++y)
        if (memcmp(&chroma[(size_t)y * d.pi32Pitch[1]], &o.chroma[(size_t)y * o.d.pi32Pitch[1]],
                   d.i32Width))
          return false;
    return true;
  }
};

class Driver : public testing::Test {
 protected:
  MHandle h = nullptr;
  KELM_Param param = {};
  void SetUp() override {
    // Counters from the previous test would otherwise carry over, since the script outlives the
    // fixture.
    g = Script();
    ASSERT_EQ(KELM_Init(nullptr, 64, 48, KELM_PAF_NV21, &h), 0);
    KELM_GetDefaultParam(&param);
  }
  void TearDown() override { EXPECT_EQ(KELM_Uninit(&h), 0); }
  // The opaque handle is the context itself, which lets tests read and alter the cached state
  // directly.
  ZepParam &state() { return static_cast<KELM_Context *>(h)->param; }
};

TEST_F(Driver, ValidationFailuresReturn2AndLeaveTheDestination) {
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas below may not capture. The two flags exist because
    // a spoiler sees the descriptors and cannot turn the pointer arguments into null itself.
    void (*spoil)(TORQOFFSCREEN &fg, TORQOFFSCREEN &bg, TORQOFFSCREEN &dst, KELM_Param &p,
                  bool &nullBg, bool &nullDst);
  };
  // Static so that a lambda without captures can name it and the pointer stored in the parameters
  // stays valid during the call.
  static KELM_FaceInfo noRects;
  const Case cases[] = {
      {"quality 0", [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &, KELM_Param &p, bool &,
                       bool &) { p.lQuality = 0; }},
      {"quality 3", [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &, KELM_Param &p, bool &,
                       bool &) { p.lQuality = 3; }},
      {"BGR24 frames", [](TORQOFFSCREEN &f, TORQOFFSCREEN &b, TORQOFFSCREEN &d, KELM_Param &,
                          bool &, bool &) {
         // All three frames change together, so the format itself is refused and not a mismatch
         // between frames.
         f.u32PixelArrayFormat = b.u32PixelArrayFormat = d.u32PixelArrayFormat = 0x201;
       }},
      {"background format", [](TORQOFFSCREEN &, TORQOFFSCREEN &b, TORQOFFSCREEN &, KELM_Param &,
                               bool &, bool &) { b.u32PixelArrayFormat = KELM_PAF_YUYV; }},
      {"destination format", [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &d, KELM_Param &,
                                bool &, bool &) { d.u32PixelArrayFormat = KELM_PAF_YUYV; }},
      {"no background, no destination",
       [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &, KELM_Param &, bool &nb, bool &nd) {
         nb = nd = true;
       }},
      {"destination width", [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &d, KELM_Param &,
                               bool &, bool &) { d.i32Width -= 2; }},
      {"background height", [](TORQOFFSCREEN &, TORQOFFSCREEN &b, TORQOFFSCREEN &, KELM_Param &,
                               bool &, bool &) { b.i32Height -= 2; }},
      {"odd width", [](TORQOFFSCREEN &f, TORQOFFSCREEN &b, TORQOFFSCREEN &d, KELM_Param &, bool &,
                       bool &) { f.i32Width = b.i32Width = d.i32Width = 63; }},
      {"odd height", [](TORQOFFSCREEN &f, TORQOFFSCREEN &b, TORQOFFSCREEN &d, KELM_Param &,
                        bool &, bool &) { f.i32Height = b.i32Height = d.i32Height = 47; }},
      {"foreground luma", [](TORQOFFSCREEN &f, TORQOFFSCREEN &, TORQOFFSCREEN &, KELM_Param &,
                             bool &, bool &) { f.ppu8Plane[0] = nullptr; }},
      {"foreground chroma", [](TORQOFFSCREEN &f, TORQOFFSCREEN &, TORQOFFSCREEN &, KELM_Param &,
                               bool &, bool &) { f.ppu8Plane[1] = nullptr; }},
      {"destination luma", [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &d, KELM_Param &,
                              bool &, bool &) { d.ppu8Plane[0] = nullptr; }},
      {"destination chroma", [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &d, KELM_Param &,
                                bool &, bool &) { d.ppu8Plane[1] = nullptr; }},
      {"background luma", [](TORQOFFSCREEN &, TORQOFFSCREEN &b, TORQOFFSCREEN &, KELM_Param &,
                             bool &, bool &) { b.ppu8Plane[0] = nullptr; }},
      {"background chroma", [](TORQOFFSCREEN &, TORQOFFSCREEN &b, TORQOFFSCREEN &, KELM_Param &,
                               bool &, bool &) { b.ppu8Plane[1] = nullptr; }},
      {"faces without rectangles",
       [](TORQOFFSCREEN &, TORQOFFSCREEN &, TORQOFFSCREEN &, KELM_Param &p, bool &, bool &) {
         // Count and orientation are acceptable here, which leaves the null rectangle pointer as
         // the sole reason for refusal.
         noRects = {1, 1, nullptr};
         p.pFaceInfo = &noRects;
       }},
  };
  for (const Case &c : cases) {
    // Built anew for each case because the spoiler edits descriptors. dst and dstCopy share layout
    // and seed, so they start out byte for byte equal.
    Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2),
        dst(KELM_PAF_NV21, 64, 48, 0, 3), dstCopy(KELM_PAF_NV21, 64, 48, 0, 3);
    KELM_Param p = param;
    bool nullBg = false, nullDst = false;
    c.spoil(fg.d, bg.d, dst.d, p, nullBg, nullDst);
    EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, nullBg ? nullptr : &bg.d, nullDst ? nullptr : &dst.d, &p,
                                nullptr, nullptr),
              2)
        << c.what;
    // Every byte of the destination's buffers as it was (the spoiled
    // descriptor may no longer describe them).
    EXPECT_TRUE(dst.luma == dstCopy.luma && dst.chroma == dstCopy.chroma) << c.what;
    // The script is not cleared inside the loop, so an analysis started by one case would show in
    // that case and all later ones.
    EXPECT_EQ(g.analyses, 0) << c.what;
  }
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  EXPECT_EQ(KELM_DoRefocusing(nullptr, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 2);
  EXPECT_EQ(KELM_DoRefocusing(h, nullptr, &bg.d, nullptr, &param, nullptr, nullptr), 2);
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, nullptr, nullptr, nullptr), 2);
  // One less than the expected structure size is enough for refusal. The right value is put back
  // because TearDown passes this context to KELM_Uninit and expects 0.
  static_cast<KELM_Context *>(h)->lStructSize = 6683;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 2);
  static_cast<KELM_Context *>(h)->lStructSize = 6684;
}

TEST_F(Driver, EveryCallLogsTheVersionFirst) {
  // Drops whatever was logged before this point, so the count of 1 below belongs to the one call.
  vantrel_hook_log_clear();
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1);
  // With neither background nor destination this call is refused, yet the version must be logged:
  // logging comes before validation.
  KELM_DoRefocusing(h, &fg.d, nullptr, nullptr, &param, nullptr, nullptr);
  ASSERT_EQ(vantrel_hook_log_count(), 1);
  char tag[32], text[128];
  EXPECT_EQ(vantrel_hook_log_get(0, tag, sizeof tag, text, sizeof text), 6);
  EXPECT_STREQ(tag, "Sorvanti");
  EXPECT_STREQ(text, "Velmora_Sorvanti_1.2.12000.127");
}

// Stage failures leave the foreground in the destination, copied row by row
// with each frame's own pitches.
TEST_F(Driver, FailureCopiesForegroundWithEachFramesPitches) {
  struct Case {
    MDWord format;
    int fgPad, dstPad;
    MRESULT analysis;
  } cases[] = {{KELM_PAF_NV21, 0, 0, 4},  {KELM_PAF_NV21, 8, 0, 53},
               {KELM_PAF_NV21, 0, 12, 6}, {KELM_PAF_YUYV, 4, 0, 4},
               {KELM_PAF_YUYV, 0, 20, 101}};
  for (const Case &c : cases) {
    g = Script();
    g.analysis = c.analysis;
    Frame fg(c.format, 64, 48, c.fgPad, 1), bg(c.format, 64, 48, 0, 2),
        dst(c.format, 64, 48, c.dstPad, 3);
    // The frame format is given at KELM_Init, so the YUYV cases cannot use the fixture's NV21
    // context.
    MHandle hh = nullptr;
    ASSERT_EQ(KELM_Init(nullptr, 64, 48, c.format, &hh), 0);
    std::vector<uint8_t> dstBefore = dst.luma;
    EXPECT_EQ(KELM_DoRefocusing(hh, &fg.d, &bg.d, &dst.d, &param, nullptr, nullptr), c.analysis);
    EXPECT_TRUE(dst.same_pixels(fg)) << std::hex << c.format << " pads " << c.fgPad << "/" << c.dstPad;
    // Padding bytes of the destination are not the foreground's to write.
    if (c.dstPad) {
      // Last padding byte of the first row: with 12 bytes of padding the NV21 pitch is 76 and
      // index 75 is checked. A copy that used the pitch as its row length could overwrite it.
      EXPECT_EQ(dst.luma[dst.d.pi32Pitch[0] - 1], dstBefore[dst.d.pi32Pitch[0] - 1]);
    }
    KELM_Uninit(&hh);
  }
}

TEST_F(Driver, NullDestinationWritesIntoBackground) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(bg.luma[0], 201);  // the lens-blur renderer wrote into the background
  // The failing stub still writes 201 into the background, so the comparison below holds only if
  // the foreground is copied after the failed render.
  g.bokeh = 4;
  param.lDepth = 60;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 4);
  EXPECT_TRUE(bg.same_pixels(fg));
}

TEST_F(Driver, ParametersAreClampedAndWrittenBack) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  // The blur amount is limited to 5..100 and the depth to 0..100. For the first row, blur 1 is
  // used as 5 and depth -5 as 0, but only the depth is changed in the caller's record.
  const struct {
    MLong soft, depth, softUsed, depthUsed;
  } cases[] = {{1, -5, 5, 0}, {150, 300, 100, 100}, {15, 50, 15, 50}, {100, 0, 100, 0}};
  for (const auto &c : cases) {
    // A copy for each case, because the driver writes the clamped depth back.
    KELM_Param p = param;
    p.lSoftExtent = c.soft;
    p.lDepth = c.depth;
    EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &p, nullptr, nullptr), 0);
    EXPECT_EQ(p.lDepth, c.depthUsed);
    EXPECT_EQ(p.lSoftExtent, c.soft);  // the caller's blur amount stays
    EXPECT_EQ(state().lSoftExtent, c.softUsed);
    EXPECT_EQ(state().lDepth, c.depthUsed);
  }
}

TEST_F(Driver, CacheDecidesWhenTheAnalysisRuns) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.analyses, 1);  // depth 50 differs from the fresh context's 0
  EXPECT_EQ(g.softens, 1);
  EXPECT_EQ(state().bMaskValid, 1);

  param.lSoftExtent = 80;  // same depth: render again, no analysis, no softening
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.analyses, 1);
  EXPECT_EQ(g.softens, 1);
  // The cache saves analysis and softening only; rendering runs on each call.
  EXPECT_EQ(g.bokehs, 2);
  EXPECT_EQ(state().lSoftExtent, 80);

  param.lDepth = 70;  // a new depth analyses again and softens the new mask
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.analyses, 2);
  EXPECT_EQ(g.depthSeen, 70);
  EXPECT_EQ(g.softens, 2);

  state().bMaskValid = 0;  // an invalid cache analyses with the same depth
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.analyses, 3);
}

// A failed analysis leaves half-built masks: the next call with the same
// depth analyses again instead of rendering them.
// A new depth whose call is refused (bad face) leaves no analysis for that
// depth: the next call with it analyses.
TEST_F(Driver, RefusedCallWithANewDepthLeavesNoAnalysisBehind) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  // Right edge 65 lies beyond the 64-pixel frame, so the call is refused with 54 before any
  // analysis.
  MRECT bad = {0, 0, 65, 10};
  KELM_FaceInfo faces = {1, 1, &bad};
  param.lDepth = 70;
  param.pFaceInfo = &faces;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 54);
  param.pFaceInfo = nullptr;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  // One analysis for depth 50 and one for the last call. Had the refused call left 70 recorded as
  // analysed, the last call would reuse the masks of depth 50 and the count would stay at 1.
  EXPECT_EQ(g.analyses, 2);
  EXPECT_EQ(g.depthSeen, 70);
}

// The verdict an analysis defers holds for every render of its masks.
TEST_F(Driver, DeferredVerdictStaysWithTheCache) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  g.deferred = 5;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 5);
  // With the script back at 0, a 5 from the next call can come only from the verdict kept with the
  // cached masks.
  g.deferred = 0;
  param.lSoftExtent = 80;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 5);
  EXPECT_EQ(g.analyses, 1);
  EXPECT_TRUE(bg.same_pixels(fg));
  param.lDepth = 70;  // a new analysis gives its own verdict
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
}

TEST_F(Driver, FailedAnalysisIsNotReusedByTheNextCall) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  // The stub replaces the masks and then reports 4, so the valid cache of the first call is gone
  // although the buffers exist.
  g.analysis = 4;
  param.lDepth = 70;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 4);
  EXPECT_EQ(g.analyses, 2);
  g.analysis = 0;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.analyses, 3);
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.analyses, 3);  // a whole analysis is reused
}

TEST_F(Driver, RendererOfTheFirstRenderStays) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  param.lQuality = 2;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.boxYs, 1);
  EXPECT_EQ(g.boxUVs, 1);
  // Quality 1 alone would pick the lens blur, but the context keeps the box filter chosen by its
  // first render; bokehs stays 0.
  param.lQuality = 1;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.boxYs, 2);
  EXPECT_EQ(g.bokehs, 0);

  g.boxY = 4;  // chroma is not rendered after a luma failure
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 4);
  // Still 2 from the two earlier renders, while luma was attempted a third time.
  EXPECT_EQ(g.boxUVs, 2);
  EXPECT_TRUE(bg.same_pixels(fg));
}

TEST_F(Driver, NearlyEmptyMaskAndDeferredVerdictGive5WithForeground) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1);
  // Work size 64x48 = 3072 pixels: 61 subject pixels leave more than 98
  // percent zero, 62 do not.
  const struct {
    // Of 3072 pixels 98 percent is 3010.56. With 61 set, 3011 are zero and the mask is rejected
    // before rendering; with 62 set, 3010 are zero and it is rendered. A deferred 5 differs: the
    // render runs once and the foreground then replaces its output.
    int set;
    MLong deferred;
    MRESULT expect;
    int renders;
  } cases[] = {{61, 0, 5, 0}, {62, 0, 0, 1}, {-1, 5, 5, 1}, {0, 0, 5, 0}};
  for (const auto &c : cases) {
    g = Script();
    g.maskSet = c.set;
    g.deferred = c.deferred;
    // Every case uses the same depth, so without this the mask of the first case would be reused.
    state().bMaskValid = 0;
    Frame bg(KELM_PAF_NV21, 64, 48, 0, 2);
    EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), c.expect)
        << c.set << " subject pixels, deferred " << c.deferred;
    // On success the marker in the first sample keeps the background different from the
    // foreground, so the equality must fail there.
    EXPECT_EQ(c.expect == 5, bg.same_pixels(fg));
    EXPECT_EQ(g.bokehs, c.renders);
  }
}

TEST_F(Driver, FaceRectanglesAndOrientationCodes) {
  const struct {
    // Orientations 1, 5 and 12 are stored as 1; 2, 6 and 7 as 2; 3, 10 and 11 as 3. Codes 4, 8 and
    // 9 are refused with 2, while 0 and 13 give 54. orientKept is compared only for accepted rows.
    MRECT rect;
    MLong orient;
    MRESULT expect;
    MLong orientKept;
  } cases[] = {
      {{0, 0, 64, 48}, 1, 0, 1},   // right = width and bottom = height accepted
      {{0, 0, 65, 48}, 1, 54, 0},  // right = width + 1
      {{0, 0, 64, 49}, 1, 54, 0},
      {{-1, 0, 10, 10}, 1, 54, 0},
      {{10, 10, 10, 20}, 1, 54, 0},  // empty
      {{4, 4, 20, 20}, 5, 0, 1},   {{4, 4, 20, 20}, 12, 0, 1},
      {{4, 4, 20, 20}, 2, 0, 2},   {{4, 4, 20, 20}, 6, 0, 2},  {{4, 4, 20, 20}, 7, 0, 2},
      {{4, 4, 20, 20}, 3, 0, 3},   {{4, 4, 20, 20}, 10, 0, 3}, {{4, 4, 20, 20}, 11, 0, 3},
      {{4, 4, 20, 20}, 4, 2, 0},   {{4, 4, 20, 20}, 8, 2, 0},  {{4, 4, 20, 20}, 9, 2, 0},
      {{4, 4, 20, 20}, 0, 54, 0},  {{4, 4, 20, 20}, 13, 54, 0},
  };
  for (const auto &c : cases) {
    // A fresh context has no cached analysis and no faces from an earlier case, so facesSeen
    // reflects this rectangle alone.
    MHandle hh = nullptr;
    ASSERT_EQ(KELM_Init(nullptr, 64, 48, KELM_PAF_NV21, &hh), 0);
    g = Script();
    Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
    MRECT r = c.rect;
    KELM_FaceInfo faces = {1, c.orient, &r};
    KELM_Param p = param;
    p.pFaceInfo = &faces;
    EXPECT_EQ(KELM_DoRefocusing(hh, &fg.d, &bg.d, nullptr, &p, nullptr, nullptr), c.expect)
        << "orient " << c.orient << " rect " << c.rect.left << "," << c.rect.right;
    if (c.expect != 0) {
      // Unlike the validation failures, a refused face still puts the foreground into the output,
      // even when the code is 2.
      EXPECT_TRUE(bg.same_pixels(fg));
      EXPECT_EQ(g.analyses, 0);
    } else {
      EXPECT_EQ(g.facesSeen, 1);
      EXPECT_EQ(static_cast<KELM_Context *>(hh)->param.lFaceOrient, c.orientKept);
    }
    KELM_Uninit(&hh);
  }
}

TEST_F(Driver, FaceCountIsClampedAndEarlierFacesAreKept) {
  Frame fg(KELM_PAF_NV21, 64, 48, 0, 1), bg(KELM_PAF_NV21, 64, 48, 0, 2);
  std::vector<MRECT> rects(20);
  // Each left edge equals its index, so a stored rectangle shows which input it came from; the
  // last one ends at 29 and fits the frame.
  for (int i = 0; i < 20; ++i) rects[i] = MRECT{i, i, i + 10, i + 10};
  KELM_FaceInfo faces = {20, 3, rects.data()};
  param.pFaceInfo = &faces;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  // The limit of 12 is also written back to the caller's face record.
  EXPECT_EQ(faces.lFaceNum, 12);
  EXPECT_EQ(state().lFaceNum, 12);
  EXPECT_EQ(state().rcFace[11].left, 11);

  // A refused rectangle leaves the faces of the previous call as they were.
  rects[1].right = 65;
  // Rectangle 0 is still good and rectangle 1 is bad, so the refusal comes after an acceptable
  // face; the stored count must stay 12, not become 1 or 2.
  faces.lFaceNum = 2;
  param.lDepth = 60;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 54);
  EXPECT_EQ(state().lFaceNum, 12);
  EXPECT_EQ(state().rcFace[5].left, 5);

  // A count of 0 or no face record keeps them too.
  faces.lFaceNum = 0;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.facesSeen, 12);
  param.pFaceInfo = nullptr;
  // A new depth forces an analysis, so facesSeen is recorded afresh instead of being left from the
  // call before.
  param.lDepth = 40;
  EXPECT_EQ(KELM_DoRefocusing(h, &fg.d, &bg.d, nullptr, &param, nullptr, nullptr), 0);
  EXPECT_EQ(g.facesSeen, 12);
  EXPECT_EQ(state().lFaceOrient, 3);
}

TEST_F(Driver, SingleFrameCopiesIntoTheOutputFirst) {
  Frame frame(KELM_PAF_NV21, 64, 48, 0, 1), out(KELM_PAF_NV21, 64, 48, 6, 9);
  EXPECT_EQ(KELM_DoRefocusingSingle(h, &frame.d, &out.d, &param, 1, nullptr, nullptr), 0);
  EXPECT_EQ(out.luma[0], 201);  // rendered into the output
  // Undoes the renderer's one marker sample; all remaining pixels must then equal the input, which
  // shows the frame was copied across different pitches before rendering.
  out.luma[0] = frame.luma[0];
  EXPECT_TRUE(out.same_pixels(frame));
  EXPECT_EQ(KELM_DoRefocusingSingle(h, &frame.d, nullptr, &param, 0, nullptr, nullptr), 2);
}

}  // namespace
