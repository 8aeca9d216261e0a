// Soft-focus renderer on YUY2 rows: the in-place row road against the same
// blur run into a separate frame and the blend rules applied afterwards,
// the subject rectangle, the pair blend's thresholds, refusals and failing
// allocations.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "image/boxblur.h"
#include "image/resize_bl.h"
#include "image/yuy2blur.h"
#include "kelm.h"
#include "kelm_context.h"
#include "render/softfocus.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// Runs the soft-focus renderer on random frames and compares the result byte for byte with a
// reference built more simply: blur the whole frame into a second buffer, then mix the sharp
// pixels back in by mask alpha. Ctx carries the mask and parameters into both sides, and both must
// work with the same subject rectangle. The references call the library's own blur and mask
// resize, so a mismatch points at row order, band seams, in-place overwriting or blending rather
// than at those kernels. The remaining tests check the mask rectangle, the blend thresholds,
// refused input and the heap balance when an allocation fails.
struct Manager {
  std::vector<uint8_t> block;
  MHandle h;
  // The handle is created inside block, so block must be declared first. The destructor body
  // destroys the handle while the vector still holds its memory.
  Manager() : block(16u << 20), h(MMemMgrCreate(block.data(), (MLong)block.size())) {}
  ~Manager() { MMemMgrDestroy(h); }
};

struct Ctx {
  // Owned by this struct and deleted with it, so a Ctx must not be copied. The parameters point
  // into mask, which must not be resized after construction.
  KELM_Context *ctx = new KELM_Context();
  std::vector<uint8_t> mask;
  // Mask rows are padded to a multiple of 4 bytes: a width of 33 gives a pitch of 36. The padding
  // starts at zero like the rest of the mask.
  Ctx(int32_t sw, int32_t sh, float scale, int32_t softExtent) : mask((size_t)((sw + 3) & ~3) * sh, 0) {
    ZepParam &p = ctx->param;
    p.lScaleWidth = sw;
    p.lScaleHeight = sh;
    p.lGrayPitch = (sw + 3) & ~3;
    p.pu8MaskBuf = mask.data();
    p.fScale = scale;
    p.lSoftExtent = softExtent;
  }
  ~Ctx() { delete ctx; }
  // Rows are stepped by the padded pitch and not by lScaleWidth, which would slant the mask
  // whenever the two differ.
  uint8_t &m(int32_t x, int32_t y) { return mask[(size_t)y * ctx->param.lGrayPitch + x]; }
  ZepParam &p() { return ctx->param; }
};

struct Yuy2 {
  int32_t w, h;
  std::vector<uint8_t> px;
  TORQOFFSCREEN d = {};
  // The descriptor d points into px, so px has to keep its storage and a copied Yuy2 would still
  // describe the first one's pixels. The generator is seeded, which makes a failing frame
  // reproducible.
  Yuy2(int32_t w_, int32_t h_, uint32_t seed) : w(w_), h(h_), px((size_t)2 * w_ * h_) {
    std::mt19937 rng(seed);
    for (auto &v : px) v = (uint8_t)(rng() % 256);
    d.u32PixelArrayFormat = KELM_PAF_YUYV;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = px.data();
    d.pi32Pitch[0] = 2 * w;
  }
};

// Alpha weighs the sharp value s against the blurred value b in 1/256 steps: s 200, b 10, a 128
// gives (2560 + 24320) >> 8 = 105. Even a = 255 does not quite reach s (the same values give 199),
// which is why the callers copy s from 250 upwards. The sum equals b * (256 - a) + s * a, so it
// cannot go negative when s is below b.
inline uint8_t blend(int s, int b, int a) { return (uint8_t)(((b << 8) + (s - b) * a) >> 8); }

// The road's result built another way: the whole frame blurred into a
// second buffer first, then the alpha rules applied pair by pair.
std::vector<uint8_t> model(const Yuy2 &f, Ctx &c, int32_t radius, MRECT rc) {
  const int32_t W = f.w, H = f.h, pitch = 2 * W;
  std::vector<uint8_t> B(f.px.size(), 0), out;
  FGB_HANDLE *h = nullptr;
  EXPECT_EQ(0, FGB_Init(nullptr, W, H, KELM_PAF_YUYV, radius, 0, &h));
  // Only even rows are blurred. The odd rows of B stay zero and are not read below. The source is
  // left alone here, so each call sees sharp rows, which the in-place renderer has to achieve
  // while overwriting its own input.
  for (int32_t y = 0; y < H; y += 2) EXPECT_EQ(0, FGB_DoBlur(h, f.px.data(), pitch, y, B.data() + (size_t)y * pitch));
  FGB_Uninit(&h);
  out = f.px;  // odd rows start sharp
  std::vector<uint8_t> work(ZEP_RESIZE_PIECE_WORK_SIZE(W, H)), alpha((size_t)((W + 3) & ~3));
  std::vector<uint8_t> prevAlpha;
  for (int32_t y = 0; y < H; y += 2) {
    uint8_t *o = out.data() + (size_t)y * pitch;
    const uint8_t *b = B.data() + (size_t)y * pitch, *s = f.px.data() + (size_t)y * pitch;
    memcpy(o, b, pitch);
    const bool inside = y >= rc.top && y < rc.bottom && rc.left < rc.right;
    // Cleared for each row so that no alpha of an earlier row is left over. The pair loop starts
    // at an even column and so reads one pixel before an odd rc.left.
    std::fill(alpha.begin(), alpha.end(), 0);
    if (inside) {
      int32_t build = 1;
      EXPECT_EQ(0, zepImageResize_BL_Piece(work.data(), &build, c.mask.data(), c.p().lScaleWidth, c.p().lScaleHeight,
                                           c.p().lGrayPitch, alpha.data(), W, H, (int32_t)alpha.size(), y, y + 1,
                                           rc.left, rc.top, rc.right, rc.bottom));
      // Two pixels share one chroma pair, so the walk goes by pairs from an even column. Bytes 0
      // and 2 are luma and follow their own alpha; bytes 1 and 3 are chroma and follow the
      // truncated mean. With alphas 249 and 250 the mean is 249, so the second luma is copied
      // while the chroma is still blended.
      for (int32_t x = rc.left & ~1; x < rc.right; x += 2) {
        const int a0 = alpha[x], a1 = alpha[x + 1], m = (a0 + a1) >> 1;
        uint8_t *d = o + 2 * x;
        const uint8_t *sp = s + 2 * x;
        if (a0 == 0 && a1 == 0) continue;
        d[0] = a0 >= 250 ? sp[0] : blend(sp[0], d[0], a0);
        d[2] = a1 >= 250 ? sp[2] : blend(sp[2], d[2], a1);
        d[1] = m >= 250 ? sp[1] : blend(sp[1], d[1], m);
        d[3] = m >= 250 ? sp[3] : blend(sp[3], d[3], m);
      }
    }
    // An odd row is filled only once the even rows on both sides of it are finished, and row 0 has
    // none above. With 48 rows the loop fills rows 1 to 45; row 47 has no even row below it and
    // stays sharp.
    if (y < 2) continue;
    uint8_t *mid = o - pitch;
    const uint8_t *above = o - 2 * pitch;
    for (int32_t i = 0; i < pitch; ++i) {
      const int32_t x = i / 2;
      // Odd rows are not blended by alpha. A pixel keeps its sharp value when the alpha of the
      // even row below reaches 240, and is otherwise interpolated. The limit is lower than the 250
      // used on even rows, so at alpha 245 the even row is blended while the odd row stays sharp.
      // Bytes 2x and 2x + 1 both test the alpha of pixel x.
      if (inside && x >= rc.left && x < rc.right && alpha[x] >= 240) continue;
      // The mean rounds up: 3 and 4 give 4.
      mid[i] = (uint8_t)((above[i] + o[i] + 1) >> 1);
    }
  }
  return out;
}

TEST(SoftFocus, RowRoadMatchesWholeFrameBlurThenBlend) {
  struct Case {
    // The renderer is given only softExtent and finds its own blur radius. The model is given
    // radius directly, so a change in that mapping shows up as differing pixels.
    int32_t w, h, softExtent, radius;
  } cases[] = {{64, 48, 50, 13}, {64, 64, 100, 25}, {40, 30, 5, 1}, {66, 50, 20, 5}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " soft extent " << k.softExtent);
    Yuy2 f(k.w, k.h, k.w + k.softExtent);
    Ctx c(k.w / 2, k.h / 2, 0.5f, k.softExtent);
    // A soft-edged disc as the work mask.
    for (int32_t y = 0; y < k.h / 2; ++y)
      for (int32_t x = 0; x < k.w / 2; ++x) {
        // The edge falls from 255 at d2 = 25 to 15 at d2 = 49, in steps of 10 per unit. The cut at
        // 50 matters: from d2 = 51 the difference would be negative and wrap to a bright value in
        // uint8_t.
        const int d2 = (x - k.w / 4) * (x - k.w / 4) + (y - k.h / 4) * (y - k.h / 4);
        c.m(x, y) = d2 < 25 ? 255 : d2 < 50 ? (uint8_t)(255 - (d2 - 25) * 10) : 0;
      }
    // Computed here because the model needs the rectangle before the renderer runs. The copy is
    // then clamped to the frame, since the model indexes rows and alpha with it.
    zepMaskRegion(c.ctx);
    MRECT rc = c.p().rcSoftFocus;
    rc.right = rc.right > k.w ? k.w : rc.right;
    rc.bottom = rc.bottom > k.h ? k.h : rc.bottom;
    // Must come before the renderer call, which overwrites f.px in place and would leave the model
    // no sharp input.
    const std::vector<uint8_t> want = model(f, c, k.radius, rc);
    ASSERT_EQ(0, zepSoftFocus_Blur2(nullptr, &f.d, c.ctx));
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], f.px[i]) << "row " << i / (2 * k.w) << " byte " << i % (2 * k.w);
  }
}

TEST(SoftFocus, MaskRegionInFramePixels) {
  Ctx c(40, 30, 0.25f, 50);
  // Arbitrary marker values: finding them again after the call shows that the rectangle was not
  // written. The mask is not cleared between the steps below, so each step adds to the content of
  // the one before.
  c.p().rcSoftFocus = {1, 2, 3, 4};
  // Content in one row only: the rectangle stays.
  for (int32_t x = 5; x < 9; ++x) c.m(x, 7) = 200;
  zepMaskRegion(c.ctx);
  EXPECT_EQ(1, c.p().rcSoftFocus.left);
  EXPECT_EQ(4, c.p().rcSoftFocus.bottom);
  // Rows 7..12, columns 3..8: left 12, right 36, top 28, bottom (52 + 1) & ~1.
  c.m(3, 12) = 1;
  zepMaskRegion(c.ctx);
  // Right and bottom are exclusive. The last column 8 gives 9 / 0.25 = 36 and the last row 12
  // gives 13 / 0.25 = 52, while left and top scale the first column and row themselves.
  EXPECT_EQ(12, c.p().rcSoftFocus.left);
  EXPECT_EQ(36, c.p().rcSoftFocus.right);
  EXPECT_EQ(28, c.p().rcSoftFocus.top);
  EXPECT_EQ(52, c.p().rcSoftFocus.bottom);
  c.m(0, 0) = 1;  // odd scaled top: 0.5 / 0.25 -> bit 0 cleared
  c.p().fScale = 0.4f;
  zepMaskRegion(c.ctx);
  EXPECT_EQ(0, c.p().rcSoftFocus.top);
  // 13 / 0.4f = 32.4999995 (the float scale is just above 0.4): trunc of
  // + 0.5 is 32, + 1 = 33, even 32.
  EXPECT_EQ(32, c.p().rcSoftFocus.bottom);
}

TEST(SoftFocus, PairBlendThresholds) {
  struct Case {
    uint8_t a0, a1;
    // Byte order is luma, chroma, luma, chroma. For alphas 255 and 0 the mean is 127: the first
    // luma is copied, the second keeps its 30 and both chroma bytes are blended. For 128 and 64
    // the chroma uses 96, so its last byte is (10240 - 3840) >> 8 = 25.
    uint8_t want[4];
  } cases[] = {
      {0, 0, {10, 20, 30, 40}},       // left as it is
      {250, 255, {200, 100, 50, 0}},  // copied
      {249, 250, {blend(200, 10, 249), blend(100, 20, 249), 50, blend(0, 40, 249)}},
      {255, 0, {200, blend(100, 20, 127), 30, blend(0, 40, 127)}},
      {128, 64, {blend(200, 10, 128), blend(100, 20, 96), blend(50, 30, 64), blend(0, 40, 96)}},
  };
  for (const Case &c : cases) {
    const uint8_t sharp[4] = {200, 100, 50, 0};
    // Holds the blurred pixels on entry and the blended ones afterwards, so it is set up afresh
    // for each case.
    uint8_t dst[4] = {10, 20, 30, 40};
    const uint8_t alpha[2] = {c.a0, c.a1};
    BLENDING_YUY2(sharp, alpha, dst, 0, 0);  // one pixel: rounded out to its pair
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.want[i], dst[i]) << (int)c.a0 << "/" << (int)c.a1 << " byte " << i;
  }
}

TEST(SoftFocus, RefusalsAndFailingAllocations) {
  Yuy2 f(64, 48, 1);
  Ctx c(32, 24, 0.5f, 50);
  for (int32_t y = 5; y < 15; ++y)
    for (int32_t x = 8; x < 20; ++x) c.m(x, y) = 255;
  const std::vector<uint8_t> start = f.px;
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepSoftFocus_Blur2(nullptr, nullptr, c.ctx));
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepSoftFocus_Blur2(nullptr, &f.d, nullptr));
  f.d.u32PixelArrayFormat = KELM_PAF_NV21;
  EXPECT_EQ(KELM_ERR_UNSUPPORTED, zepSoftFocus_Blur2(nullptr, &f.d, c.ctx));
  // BGR24 is accepted by the renderer but refused by the row blur.
  f.d.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepSoftFocus_Blur2(nullptr, &f.d, c.ctx));
  f.d.u32PixelArrayFormat = KELM_PAF_YUYV;
  c.p().lSoftExtent = 0;
  EXPECT_EQ(0, zepSoftFocus_Blur2(nullptr, &f.d, c.ctx));
  // Compares against the frame from before the first call, so this also shows that the refused
  // calls above wrote no pixels.
  EXPECT_EQ(start, f.px);
  c.p().lSoftExtent = 50;
  // Makes the n-th allocation fail, for growing n, until a run succeeds because it needs fewer
  // than n. Each allocation the renderer makes is thus failed once, and the upper bound keeps the
  // loop finite.
  long n = 1;
  for (; n < 50; ++n) {
    // A failed run may already have changed rows in place, so every attempt starts from the same
    // pixels.
    f.px = start;
    const long live = vantrel_hook_heap_live();
    vantrel_hook_fail_alloc(nullptr, n);
    const MRESULT rc = zepSoftFocus_Blur2(nullptr, &f.d, c.ctx);
    // Disarmed straight after the call, so that a count not yet used up cannot hit a later
    // allocation.
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(live, vantrel_hook_heap_live()) << "allocation " << n;
    if (rc == 0) break;
    EXPECT_EQ(KELM_ERR_NO_MEMORY, rc) << "allocation " << n;
  }
  EXPECT_GT(n, 1);
  EXPECT_NE(start, f.px);
}

// ---- strip road -----------------------------------------------------------------

// One pass of the strip road built another way: the whole frame blurred in
// a single band of the band road into a separate buffer, then the alpha
// rules applied with the mask resized over the whole rectangle.
std::vector<uint8_t> strip_pass_model(const std::vector<uint8_t> &sharp, int32_t W, int32_t H, int32_t pitch,
                                      uint32_t fmt, int32_t softExtent, Ctx &c, MRECT rc) {
  GB_HANDLE *h = nullptr;
  int32_t kernel = 0;
  EXPECT_EQ(0, GB_BlurInitial(nullptr, &h, W, H, fmt, softExtent, &kernel));
  std::vector<uint8_t> out(sharp.size(), 0);
  // The final H hands over all rows as a single band, so the reference has no seams and no rows
  // held back.
  EXPECT_EQ(0, GB_GaussianBlurA_Piece(nullptr, sharp.data(), W, H, pitch, fmt, out.data(), h, H));
  GB_BlurRelease(nullptr, h);
  std::vector<uint8_t> work(ZEP_RESIZE_PIECE_WORK_SIZE(W, H)), alpha((size_t)((W + 3) & ~3) * H, 0);
  int32_t build = 1;
  const int32_t ap = (W + 3) & ~3;
  EXPECT_EQ(0, zepImageResize_BL_Piece(work.data(), &build, c.mask.data(), c.p().lScaleWidth, c.p().lScaleHeight,
                                       c.p().lGrayPitch, alpha.data(), W, H, ap, 0, H, rc.left, rc.top, rc.right,
                                       rc.bottom));
  // Unlike the in-place row road, every row is blurred and blended here and none is interpolated.
  // Pixels outside the rectangle keep the plain blur.
  for (int32_t y = rc.top; y < rc.bottom; ++y) {
    const uint8_t *a = alpha.data() + (size_t)y * ap;
    const uint8_t *sh = sharp.data() + (size_t)y * pitch;
    uint8_t *o = out.data() + (size_t)y * pitch;
    if (fmt == KELM_PAF_RGB24_B8G8R8) {
      for (int32_t x = rc.left; x < rc.right; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const int v = a[x] >= 250 ? sh[3 * x + ch] : a[x] == 0 ? o[3 * x + ch] : blend(sh[3 * x + ch], o[3 * x + ch], a[x]);
          o[3 * x + ch] = (uint8_t)v;
        }
    } else {
      for (int32_t x = rc.left & ~1; x < rc.right; x += 2) {
        const int a0 = a[x], a1 = a[x + 1], m = (a0 + a1) >> 1;
        uint8_t *d = o + 2 * x;
        const uint8_t *sp = sh + 2 * x;
        if (a0 == 0 && a1 == 0) continue;
        d[0] = a0 >= 250 ? sp[0] : blend(sp[0], d[0], a0);
        d[2] = a1 >= 250 ? sp[2] : blend(sp[2], d[2], a1);
        d[1] = m >= 250 ? sp[1] : blend(sp[1], d[1], m);
        d[3] = m >= 250 ? sp[3] : blend(sp[3], d[3], m);
      }
    }
  }
  return out;
}

// Frames tall and wide enough that the 2 MiB strip holds only a few bands,
// so band seams, held-back rows and the last band all occur; the second
// pass runs in place.
TEST(SoftFocusStrip, TwoPassesMatchWholeFrameBlurThenBlend) {
  struct Case {
    uint32_t fmt;
    // The first two frames take 3,600,000 and 2,940,000 bytes, more than the 2,097,152 of the
    // strip. The third takes 122,880 and fits in one band.
    int32_t W, H, softExtent;
    bool banded;  // the frame needs more than one band
  } cases[] = {{KELM_PAF_YUYV, 2000, 900, 40, true},
               {KELM_PAF_RGB24_B8G8R8, 1400, 700, 60, true},
               {KELM_PAF_YUYV, 640, 96, 20, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.fmt << std::dec << " " << k.W << "x" << k.H);
    const int32_t bpp = k.fmt == KELM_PAF_YUYV ? 2 : 3, pitch = bpp * k.W;
    std::vector<uint8_t> src((size_t)pitch * k.H), dstPx(src.size(), 0);
    std::mt19937 rng(k.W);
    for (auto &v : src) v = (uint8_t)(rng() % 256);
    Ctx c(k.W / 8, k.H / 8, 0.125f, k.softExtent);
    for (int32_t y = 0; y < k.H / 8; ++y)
      for (int32_t x = 0; x < k.W / 8; ++x) {
        const int dx = x - k.W / 16, dy = y - k.H / 16, r = k.H / 24;
        const int d2 = dx * dx + dy * dy;
        // With H = 900, r is 37: full alpha inside that radius, then a ring of 128 out to about 52
        // mask pixels. The cases so cover copied, blended and purely blurred pixels.
        c.m(x, y) = d2 < r * r ? 255 : d2 < 2 * r * r ? 128 : 0;
      }
    TORQOFFSCREEN s = {}, d = {};
    s.u32PixelArrayFormat = d.u32PixelArrayFormat = k.fmt;
    s.i32Width = d.i32Width = k.W;
    s.i32Height = d.i32Height = k.H;
    s.pi32Pitch[0] = d.pi32Pitch[0] = pitch;
    s.ppu8Plane[0] = src.data();
    d.ppu8Plane[0] = dstPx.data();
    Manager m;
    c.ctx->hMemMgr = m.h;
    ASSERT_EQ(0, zepSoftFocus_Blur(m.h, &s, &d, c.ctx));
    // Read after the call because the renderer fills it in; this test does not call zepMaskRegion
    // itself.
    const MRECT rc = c.p().rcSoftFocus;
    if (k.banded) {
      EXPECT_LT(c.p().lStripFree, pitch * k.H) << "the strip must not hold the whole frame";
    }
    const std::vector<uint8_t> pass1 = strip_pass_model(src, k.W, k.H, pitch, k.fmt, k.softExtent, c, rc);
    // The second pass takes the first pass's output both as the picture to blur and as the sharp
    // side of the blend, so the original pixels play no further part.
    const std::vector<uint8_t> want = strip_pass_model(pass1, k.W, k.H, pitch, k.fmt, k.softExtent, c, rc);
    // Stops after five mismatches, since one wrong row could otherwise report thousands.
    size_t bad = 0;
    for (size_t i = 0; i < want.size() && bad < 5; ++i)
      if (want[i] != dstPx[i]) {
        ADD_FAILURE() << "row " << i / pitch << " byte " << i % pitch << ": " << (int)dstPx[i] << " want "
                      << (int)want[i];
        ++bad;
      }
    // Only the strip buffer stays (the context owns it).
    EXPECT_EQ(1, vantrel_hook_mgr_live(m.h));
    // Has to be freed through the manager that supplied it and before m is destroyed at the end of
    // the loop body. Clearing the pointer keeps the context, which outlives m, from holding a
    // stale address.
    MMemFree(m.h, c.p().pu8RotBuf);
    c.p().pu8RotBuf = nullptr;
  }
}

// Semi-planar frames: each plane blurred in one band by the band road (a
// fresh handle per plane), luma blended by its alpha, chroma pairs by the
// alpha of their first luma pixel and row.
struct SemiPlanar {
  // crows is the number of chroma rows: H / 2 for NV21, H for NV16. A chroma row holds W / 2
  // interleaved pairs, hence W bytes, so both planes use W as their pitch.
  int32_t W, H, crows;
  std::vector<uint8_t> y, c;
};

SemiPlanar semi_pass_model(const SemiPlanar &in, uint32_t fmt, int32_t softExtent, Ctx &ctx, MRECT rc,
                           bool chromaOnly) {
  // Starting from a copy leaves the luma equal to the input when only chroma is processed.
  SemiPlanar out = in;
  for (int plane = chromaOnly ? 1 : 0; plane < 2; ++plane) {
    GB_HANDLE *h = nullptr;
    int32_t kernel = 0;
    EXPECT_EQ(0, GB_BlurInitial(nullptr, &h, in.W, in.H, fmt, softExtent, &kernel));
    // Set after the handle is initialised and before the blur. The handle is created with the full
    // frame size for either plane; the chroma call then passes its width in pairs and its pitch in
    // bytes.
    h->planeSelector = plane == 0 ? GB_PLANE_LUMA : GB_PLANE_CHROMA;
    if (plane == 0)
      EXPECT_EQ(0, GB_GaussianBlurA_Piece(nullptr, in.y.data(), in.W, in.H, in.W, fmt, out.y.data(), h, in.H));
    else
      EXPECT_EQ(0, GB_GaussianBlurA_Piece(nullptr, in.c.data(), in.W / 2, in.crows, in.W, fmt, out.c.data(), h,
                                          in.crows));
    GB_BlurRelease(nullptr, h);
  }
  const int32_t ap = (in.W + 3) & ~3;
  std::vector<uint8_t> work(ZEP_RESIZE_PIECE_WORK_SIZE(in.W, in.H)), alpha((size_t)ap * in.H, 0);
  int32_t build = 1;
  EXPECT_EQ(0, zepImageResize_BL_Piece(work.data(), &build, ctx.mask.data(), ctx.p().lScaleWidth,
                                       ctx.p().lScaleHeight, ctx.p().lGrayPitch, alpha.data(), in.W, in.H, ap, 0,
                                       in.H, rc.left, rc.top, rc.right, rc.bottom));
  auto by = [](int s_, int b, int a) { return a >= 250 ? s_ : a == 0 ? b : (int)blend(s_, b, a); };
  const int32_t scale = in.crows == in.H ? 1 : 2;
  for (int32_t yy = rc.top; yy < rc.bottom; ++yy) {
    const uint8_t *a = alpha.data() + (size_t)yy * ap;
    if (!chromaOnly)
      for (int32_t x = rc.left; x < rc.right; ++x)
        out.y[(size_t)yy * in.W + x] = (uint8_t)by(in.y[(size_t)yy * in.W + x], out.y[(size_t)yy * in.W + x], a[x]);
    // With halved chroma rows, luma rows 8 and 9 share chroma row 4, which takes the alpha of row
    // 8. Odd rows are skipped, as they would blend the same chroma row a second time.
    if (yy % scale) continue;
    const int32_t j = yy / scale;
    // x counts chroma pairs: an rc.left of 13 starts at pair 6, which reads the alpha of column
    // 12.
    for (int32_t x = rc.left >> 1; 2 * x < rc.right; ++x)
      for (int b = 0; b < 2; ++b) {
        const size_t i = (size_t)j * in.W + 2 * x + b;
        out.c[i] = (uint8_t)by(in.c[i], out.c[i], a[2 * x]);
      }
  }
  return out;
}

TEST(SoftFocusStrip, SemiPlanarTwoPassesMatchWholePlaneBlurThenBlend) {
  struct Case {
    uint32_t fmt;
    int32_t W, H;
    bool chromaOnly;
  } cases[] = {{KELM_PAF_NV21, 2400, 1000, false}, {KELM_PAF_NV16, 2000, 900, false},
               {KELM_PAF_NV21, 1600, 1200, true}, {KELM_PAF_NV21, 320, 64, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.fmt << std::dec << " " << k.W << "x" << k.H
                                    << (k.chromaOnly ? " chroma only" : ""));
    SemiPlanar src{k.W, k.H, k.fmt == KELM_PAF_NV21 ? k.H / 2 : k.H, {}, {}};
    src.y.resize((size_t)k.W * k.H);
    src.c.resize((size_t)k.W * src.crows);
    std::mt19937 rng(k.H);
    for (auto &v : src.y) v = (uint8_t)(rng() % 256);
    for (auto &v : src.c) v = (uint8_t)(rng() % 256);
    SemiPlanar dst = src;  // the luma of the chroma-only road is never written
    Ctx c(k.W / 8, k.H / 8, 0.125f, 40);
    for (int32_t y = 0; y < k.H / 8; ++y)
      for (int32_t x = 0; x < k.W / 8; ++x) {
        const int dx = x - k.W / 16, dy = y - k.H / 16, r = k.H / 24;
        const int d2 = dx * dx + dy * dy;
        c.m(x, y) = d2 < r * r ? 255 : d2 < 2 * r * r ? 100 : 0;
      }
    TORQOFFSCREEN s = {}, d = {};
    s.u32PixelArrayFormat = d.u32PixelArrayFormat = k.fmt;
    s.i32Width = d.i32Width = k.W;
    s.i32Height = d.i32Height = k.H;
    s.pi32Pitch[0] = d.pi32Pitch[0] = s.pi32Pitch[1] = d.pi32Pitch[1] = k.W;
    s.ppu8Plane[0] = src.y.data();
    s.ppu8Plane[1] = src.c.data();
    d.ppu8Plane[0] = dst.y.data();
    d.ppu8Plane[1] = dst.c.data();
    Manager m;
    c.ctx->hMemMgr = m.h;
    ASSERT_EQ(0, k.chromaOnly ? zepSoftFocus_Blur_UV(m.h, &s, &d, c.ctx) : zepSoftFocus_Blur(m.h, &s, &d, c.ctx));
    const MRECT rc = c.p().rcSoftFocus;
    // The extent 40 has to match the one given to Ctx above, or the reference blurs with a
    // different kernel.
    const SemiPlanar want = semi_pass_model(semi_pass_model(src, k.fmt, 40, c, rc, k.chromaOnly), k.fmt, 40, c, rc,
                                            k.chromaOnly);
    EXPECT_TRUE(want.y == dst.y) << "luma";
    EXPECT_TRUE(want.c == dst.c) << "chroma";
    MMemFree(m.h, c.p().pu8RotBuf);
    c.p().pu8RotBuf = nullptr;
  }
}

TEST(SoftFocusStrip, RefusalsAndFailingAllocations) {
  const int32_t W = 320, H = 64, pitch = 2 * W;
  // Flat content is enough here, because only return codes and heap counts are checked.
  std::vector<uint8_t> src((size_t)pitch * H, 100), dst(src.size(), 0);
  Ctx c(W / 8, H / 8, 0.125f, 30);
  for (int32_t y = 2; y < 6; ++y)
    for (int32_t x = 10; x < 20; ++x) c.m(x, y) = 255;
  TORQOFFSCREEN s = {}, d = {};
  s.u32PixelArrayFormat = d.u32PixelArrayFormat = KELM_PAF_YUYV;
  s.i32Width = d.i32Width = W;
  s.i32Height = d.i32Height = H;
  s.pi32Pitch[0] = d.pi32Pitch[0] = pitch;
  s.ppu8Plane[0] = src.data();
  d.ppu8Plane[0] = dst.data();
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepSoftFocus_Blur(nullptr, &s, &d, nullptr));
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepSoftFocus_GB_Piece_Full(nullptr, nullptr, &s, &d, c.ctx, 0));
  TORQOFFSCREEN nv = s;
  nv.u32PixelArrayFormat = KELM_PAF_I420;
  EXPECT_EQ(KELM_ERR_UNSUPPORTED, zepSoftFocus_Blur(nullptr, &nv, &d, c.ctx));
  nv.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
  EXPECT_EQ(KELM_ERR_UNSUPPORTED, zepSoftFocus_Blur_UV(nullptr, &nv, &d, c.ctx));
  // The frame pitches must agree.
  TORQOFFSCREEN wide = d;
  wide.pi32Pitch[0] = pitch + 4;
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepSoftFocus_Blur(nullptr, &s, &wide, c.ctx));
  long n = 1;
  for (; n < 60; ++n) {
    // A run can leave its strip buffer in the context. It is released before live is sampled, so
    // every attempt starts without one and the count below begins from the same state.
    if (c.p().pu8RotBuf) MMemFree(nullptr, c.p().pu8RotBuf);
    c.p().pu8RotBuf = nullptr;
    const long live = vantrel_hook_heap_live();
    vantrel_hook_fail_alloc(nullptr, n);
    const MRESULT rc = zepSoftFocus_Blur(nullptr, &s, &d, c.ctx);
    vantrel_hook_fail_alloc(nullptr, 0);
    // The strip buffer is the one block allowed to remain, even after a failure, because the
    // context still points to it. Anything beyond that is a leak.
    EXPECT_EQ(live + (c.p().pu8RotBuf ? 1 : 0), vantrel_hook_heap_live()) << "allocation " << n;
    if (rc == 0) break;
    EXPECT_EQ(KELM_ERR_NO_MEMORY, rc) << "allocation " << n;
  }
  // At least two different allocations must have failed before a run succeeded.
  EXPECT_GT(n, 2);
  // Ctx deletes only the context and not this buffer, so the test releases it.
  if (c.p().pu8RotBuf) MMemFree(nullptr, c.p().pu8RotBuf);
  c.p().pu8RotBuf = nullptr;
}

}  // namespace
