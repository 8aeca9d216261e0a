// Box-filter background renderers on synthetic NV21 and YUY2 frames with an
// alpha map in the context, sized as the mask-softening step makes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "image/bicubic.h"
#include "image/imagerec.h"
#include "kelm_context.h"
#include "render/boxrender.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kTail = 64;  // guard bytes after every plane

// A frame whose planes have their own buffers and pitches, surrounded by
// guard bytes (row padding and a tail) that the renderers must not touch.
struct Frame {
  bool nv21;
  int32_t W, H;
  int32_t pitch0, pitch1 = 0;
  std::vector<uint8_t> p0, p1;
  TORQOFFSCREEN d{};

  Frame(bool isNv21, int32_t w, int32_t h) : nv21(isNv21), W(w), H(h) {
    pitch0 = nv21 ? W + 8 : 2 * W + 12;
    p0.assign((size_t)H * pitch0 + kTail, kCanary);
    d.u32PixelArrayFormat = nv21 ? KELM_PAF_NV21 : KELM_PAF_YUYV;
    d.i32Width = W;
    d.i32Height = H;
    d.ppu8Plane[0] = p0.data();
    d.pi32Pitch[0] = pitch0;
    if (nv21) {
      pitch1 = W + 24;  // not the luma pitch
      p1.assign((size_t)(H / 2) * pitch1 + kTail, kCanary);
      d.ppu8Plane[1] = p1.data();
      d.pi32Pitch[1] = pitch1;
    }
  }
  Frame(const Frame &o) : Frame(o.nv21, o.W, o.H) {
    p0 = o.p0;
    p1 = o.p1;
  }

  uint8_t &Y(int32_t x, int32_t y) { return p0[(size_t)y * pitch0 + (nv21 ? x : 2 * x)]; }
  // Chroma sample k of chroma row r: NV21 rows are H / 2 of W / 2 samples
  // (V at byte 2k, U at 2k + 1); YUY2 rows are H of W / 2 pairs.
  int32_t chromaRows() const { return nv21 ? H / 2 : H; }
  uint8_t &U(int32_t k, int32_t r) {
    return nv21 ? p1[(size_t)r * pitch1 + 2 * k + 1] : p0[(size_t)r * pitch0 + 4 * k + 1];
  }
  uint8_t &V(int32_t k, int32_t r) {
    return nv21 ? p1[(size_t)r * pitch1 + 2 * k] : p0[(size_t)r * pitch0 + 4 * k + 3];
  }
  // Frame pixel of chroma sample (k, r).
  int32_t chromaX(int32_t k) const { return 2 * k; }
  int32_t chromaY(int32_t r) const { return nv21 ? 2 * r : r; }

  template <class FY, class FU, class FV>
  void fill(FY fy, FU fu, FV fv) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) Y(x, y) = (uint8_t)fy(x, y);
    for (int32_t r = 0; r < chromaRows(); ++r)
      for (int32_t k = 0; k < W / 2; ++k) {
        U(k, r) = (uint8_t)fu(chromaX(k), chromaY(r));
        V(k, r) = (uint8_t)fv(chromaX(k), chromaY(r));
      }
  }

  // Every byte that is not a pixel sample still holds the guard value.
  bool guards_intact() const {
    for (size_t i = 0; i < p0.size(); ++i) {
      const bool inRows = i < (size_t)H * pitch0;
      const size_t col = i % pitch0;
      const bool sample = inRows && col < (size_t)(nv21 ? W : 2 * W);
      if (!sample && p0[i] != kCanary) return false;
    }
    for (size_t i = 0; i < p1.size(); ++i) {
      const bool sample = i < (size_t)(H / 2) * pitch1 && i % pitch1 < (size_t)W;
      if (!sample && p1[i] != kCanary) return false;
    }
    return true;
  }
};

int32_t round4(int32_t v) { return (v + 3) & ~3; }

// A context holding only what the renderers read: memory handle, soft
// extent and the alpha map (round4(W / 4) or round4(W / 3) wide,
// round4(H / 4) high, pitch = width).
struct Ctx {
  std::unique_ptr<KELM_Context> c{new KELM_Context()};
  std::vector<uint8_t> alpha;
  int32_t aw, ah;
  Ctx(int32_t W, int32_t H, MLong softExtent, bool third = false) {
    aw = round4(third ? W / 3 : W / 4);
    ah = round4(H / 4);
    alpha.assign((size_t)aw * ah, 0);
    c->hMemMgr = nullptr;
    c->param.lSoftExtent = softExtent;
    c->param.pu8Alpha = alpha.data();
    c->param.lAlphaPitch = aw;
    c->param.lAlphaWidth = aw;
    c->param.lAlphaHeight = ah;
  }
  KELM_Context *get() { return c.get(); }
};

using Plane = std::vector<uint8_t>;

// Truncated mean over the clipped window of horizontal radius rx and
// vertical radius ry (the filter with background weight everywhere).
Plane box_mean(const Plane &p, int32_t w, int32_t h, int32_t rx, int32_t ry) {
  Plane out(p.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = std::max(x - rx, 0), x1 = std::min(x + rx + 1, w);
      const int32_t y0 = std::max(y - ry, 0), y1 = std::min(y + ry + 1, h);
      int32_t s = 0;
      for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) s += p[(size_t)yy * w + xx];
      out[(size_t)y * w + x] = (uint8_t)(s / ((x1 - x0) * (y1 - y0)));
    }
  return out;
}

int32_t odd_radius(MLong softExtent) {
  // 5..10 -> 3, 11..16 -> 5, ..., 100 -> 33
  const int32_t t = (int32_t)((softExtent + 1.5) / 3.0);
  return (t & ~1) + 1;
}

// Expected luma of a frame whose whole background is blurred: the even
// rows filtered `passes` times, odd rows the truncated mean of their
// neighbours, the last row a copy of the one above.
std::vector<Plane> expected_luma(Frame &src, int32_t radius, int32_t passes) {
  const int32_t W = src.W, H2 = src.H / 2;
  Plane L((size_t)W * H2);
  for (int32_t y = 0; y < H2; ++y)
    for (int32_t x = 0; x < W; ++x) L[(size_t)y * W + x] = src.Y(x, 2 * y);
  for (int32_t i = 0; i < passes; ++i) L = box_mean(L, W, H2, radius, radius >> 1);
  std::vector<Plane> rows(src.H, Plane(W));
  for (int32_t y = 0; y < H2; ++y)
    for (int32_t x = 0; x < W; ++x) rows[2 * y][x] = L[(size_t)y * W + x];
  for (int32_t r = 1; r <= src.H - 3; r += 2)
    for (int32_t x = 0; x < W; ++x) rows[r][x] = (uint8_t)((rows[r - 1][x] + rows[r + 1][x]) >> 1);
  rows[src.H - 1] = rows[src.H - 2];
  return rows;
}

// The chroma goes back to frame size through the toolkit's bicubic
// resizer; the model uses the same resizer as a given building block.
Plane cubic(const Plane &p, int32_t w, int32_t h, int32_t ow, int32_t oh) {
  ImageRec *in = createimg(nullptr, w, h, 8, 1), *out = createimg(nullptr, ow, oh, 8, 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) in->rowPtrs[y][x] = p[(size_t)y * w + x];
  EXPECT_EQ(resize_Cubic1(nullptr, in, out), 0);
  Plane q((size_t)ow * oh);
  for (int32_t y = 0; y < oh; ++y)
    for (int32_t x = 0; x < ow; ++x) q[(size_t)y * ow + x] = out->rowPtrs[y][x];
  release_img(nullptr, &in);
  release_img(nullptr, &out);
  return q;
}

struct Chroma {
  Plane U, V;  // chroma rows x W / 2 samples, as Frame::U / Frame::V
};

// Expected chroma of a frame whose whole background is blurred: chroma of
// pixel (4j, 4i) filtered twice with the chroma radius, resized back.
Chroma expected_chroma(Frame &src, int32_t radius) {
  const int32_t W4 = src.W / 4, H4 = src.H / 4;
  Plane U((size_t)W4 * H4), V((size_t)W4 * H4);
  for (int32_t i = 0; i < H4; ++i)
    for (int32_t j = 0; j < W4; ++j) {
      // pixel (4j, 4i) is chroma sample 2j of chroma row 2i (NV21) or 4i (YUY2)
      const int32_t r = src.nv21 ? 2 * i : 4 * i;
      U[(size_t)i * W4 + j] = src.U(2 * j, r);
      V[(size_t)i * W4 + j] = src.V(2 * j, r);
    }
  for (int32_t p = 0; p < 2; ++p) U = box_mean(U, W4, H4, radius, radius);
  for (int32_t p = 0; p < 2; ++p) V = box_mean(V, W4, H4, radius, radius);
  const int32_t ow = src.nv21 ? src.W / 2 : src.W, oh = src.chromaRows();
  const Plane Uo = cubic(U, W4, H4, ow, oh), Vo = cubic(V, W4, H4, ow, oh);
  Chroma c{Plane((size_t)(src.W / 2) * oh), Plane((size_t)(src.W / 2) * oh)};
  for (int32_t r = 0; r < oh; ++r)
    for (int32_t k = 0; k < src.W / 2; ++k) {
      // YUY2 takes U from the even and V from the odd pixel of each pair.
      c.U[(size_t)r * (src.W / 2) + k] = Uo[(size_t)r * ow + (src.nv21 ? k : 2 * k)];
      c.V[(size_t)r * (src.W / 2) + k] = Vo[(size_t)r * ow + (src.nv21 ? k : 2 * k + 1)];
    }
  return c;
}

MRESULT render(Frame &src, Frame &dst, Ctx &ctx) {
  MRESULT rc = zepNewBoxFilter2_Y(&src.d, &dst.d, ctx.get());
  if (rc == 0) rc = zepNewBoxFilter2_UV(&src.d, &dst.d, ctx.get());
  return rc;
}

void fill_random(Frame &f, uint32_t seed) {
  std::mt19937 rng(seed);
  f.fill([&](int, int) { return rng() & 255; }, [&](int, int) { return rng() & 255; },
         [&](int, int) { return rng() & 255; });
}

TEST(BoxRender, BackgroundEverywhereGivesTheBoxMeansOfLumaAndChroma) {
  struct Case {
    bool nv21;
    int32_t W, H;
    MLong softExtent;
    bool third;  // alpha a third of the width (no face, wide object)
  };
  const Case cases[] = {
      {true, 64, 48, 5, false},   {false, 64, 48, 5, false},   // radius 3, chroma 0
      {true, 64, 48, 50, false},  {false, 64, 48, 50, false},  // 17, 4
      {true, 72, 40, 100, true},  {false, 72, 40, 100, true},  // 33, 8
      {true, 88, 60, 29, true},   {false, 88, 60, 29, false},  // 9, 2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.nv21 ? "NV21 " : "YUY2 ") << c.W << "x" << c.H
                                    << " soft=" << c.softExtent);
    Frame src(c.nv21, c.W, c.H);
    fill_random(src, 100 + c.W + c.softExtent);
    Frame dst(src);
    fill_random(dst, 7);  // the other frame's pixels
    const Frame srcCopy(src);
    Ctx ctx(c.W, c.H, c.softExtent, c.third);  // alpha 0 everywhere
    const long live = vantrel_hook_heap_live();

    ASSERT_EQ(render(src, dst, ctx), 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live);

    const int32_t radius = odd_radius(c.softExtent);
    const std::vector<Plane> luma = expected_luma(src, radius, 2);
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x)
        ASSERT_EQ(dst.Y(x, y), luma[y][x]) << "luma (" << x << ", " << y << ")";
    // The last row (no row below it) repeats the one above instead of
    // keeping the other frame's luma.
    for (int32_t x = 0; x < c.W; ++x) EXPECT_EQ(dst.Y(x, c.H - 1), dst.Y(x, c.H - 2));

    const Chroma ch = expected_chroma(src, radius / 4);
    for (int32_t r = 0; r < dst.chromaRows(); ++r)
      for (int32_t k = 0; k < c.W / 2; ++k) {
        ASSERT_EQ(dst.U(k, r), ch.U[(size_t)r * (c.W / 2) + k]) << "U (" << k << ", " << r << ")";
        ASSERT_EQ(dst.V(k, r), ch.V[(size_t)r * (c.W / 2) + k]) << "V (" << k << ", " << r << ")";
      }
    EXPECT_TRUE(dst.guards_intact());
    EXPECT_EQ(src.p0, srcCopy.p0);
    EXPECT_EQ(src.p1, srcCopy.p1);
  }
}

// A subject rectangle of alpha 255 on a noisy background: the subject's
// pixels come through unchanged, the background is smoothed.
TEST(BoxRender, SubjectStaysSharpWhileTheBackgroundIsBlurred) {
  for (bool nv21 : {true, false}) {
    SCOPED_TRACE(nv21 ? "NV21" : "YUY2");
    const int32_t W = 128, H = 96;
    Ctx ctx(W, H, 50);
    ASSERT_EQ(ctx.aw, 32);
    ASSERT_EQ(ctx.ah, 24);
    for (int32_t y = 6; y < 18; ++y)
      for (int32_t x = 8; x < 24; ++x) ctx.alpha[(size_t)y * ctx.aw + x] = 255;
    // Subject in frame pixels: [32, 96) x [24, 72). Its luma rises by one
    // per row, so the interpolated odd rows equal the source exactly.
    auto inSubject = [](int x, int y) { return x >= 32 && x < 96 && y >= 24 && y < 72; };
    std::mt19937 rng(42);
    Frame src(nv21, W, H);
    src.fill([&](int x, int y) { return inSubject(x, y) ? 20 + (x * 13) % 100 + y : rng() & 255; },
             [&](int x, int y) { return inSubject(x, y) ? 90 : rng() & 255; },
             [&](int x, int y) { return inSubject(x, y) ? 170 : rng() & 255; });
    Frame dst(src);
    dst.fill([](int, int) { return 7; }, [](int, int) { return 7; }, [](int, int) { return 7; });
    const std::vector<uint8_t> alphaBefore = ctx.alpha;

    ASSERT_EQ(render(src, dst, ctx), 0);

    // Inside the subject, away from the soft edge that the alpha's
    // smoothing and resize spread: luma exact, chroma within the bicubic
    // rounding of a flat area.
    for (int32_t y = 36; y < 56; ++y)
      for (int32_t x = 44; x < 84; ++x) ASSERT_EQ(dst.Y(x, y), src.Y(x, y)) << x << "," << y;
    for (int32_t r = 0; r < dst.chromaRows(); ++r)
      for (int32_t k = 0; k < W / 2; ++k) {
        const int32_t x = dst.chromaX(k), y = dst.chromaY(r);
        if (x < 44 || x >= 84 || y < 36 || y >= 56) continue;
        EXPECT_LE(std::abs(dst.U(k, r) - 90), 1) << x << "," << y;
        EXPECT_LE(std::abs(dst.V(k, r) - 170), 1) << x << "," << y;
      }
    // Far background (rows 0..11): the noise is flattened, its level kept.
    int64_t tvSrc = 0, tvDst = 0, sumSrc = 0, sumDst = 0;
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x + 1 < W; ++x) {
        tvSrc += std::abs(src.Y(x + 1, y) - src.Y(x, y));
        tvDst += std::abs(dst.Y(x + 1, y) - dst.Y(x, y));
        sumSrc += src.Y(x, y);
        sumDst += dst.Y(x, y);
      }
    EXPECT_LT(tvDst * 8, tvSrc);
    EXPECT_NEAR((double)sumDst / (12 * (W - 1)), (double)sumSrc / (12 * (W - 1)), 8.0);
    for (int32_t x = 0; x < W; ++x) EXPECT_EQ(dst.Y(x, H - 1), dst.Y(x, H - 2));
    EXPECT_EQ(ctx.alpha, alphaBefore);  // the context's map is only read
    EXPECT_TRUE(dst.guards_intact());
  }
}

TEST(BoxRender, SinglePassVariants) {
  // zepNewBoxFilter2_Y1: one pass, in place on the one frame it gets.
  for (bool nv21 : {true, false}) {
    SCOPED_TRACE(nv21 ? "NV21" : "YUY2");
    Frame f(nv21, 64, 48);
    fill_random(f, 9);
    Frame before(f);
    Ctx ctx(64, 48, 20);
    ASSERT_EQ(zepNewBoxFilter2_Y1(&f.d, ctx.get()), 0);
    const std::vector<Plane> luma = expected_luma(before, odd_radius(20), 1);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(f.Y(x, y), luma[y][x]) << x << "," << y;
    for (int32_t r = 0; r < f.chromaRows(); ++r)
      for (int32_t k = 0; k < 32; ++k) {
        ASSERT_EQ(f.U(k, r), before.U(k, r));
        ASSERT_EQ(f.V(k, r), before.V(k, r));
      }
  }
  // zepNewBoxFilter2: YUY2 only, one pass behind the unsmoothed alpha.
  {
    Frame src(false, 64, 48), dst(false, 64, 48);
    fill_random(src, 10);
    fill_random(dst, 11);
    Frame dstBefore(dst);
    Ctx ctx(64, 48, 35);
    ASSERT_EQ(zepNewBoxFilter2(&src.d, &dst.d, ctx.get()), 0);
    const std::vector<Plane> luma = expected_luma(src, odd_radius(35), 1);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(dst.Y(x, y), luma[y][x]) << x << "," << y;
    for (int32_t r = 0; r < 48; ++r)
      for (int32_t k = 0; k < 32; ++k) ASSERT_EQ(dst.U(k, r), dstBefore.U(k, r));
    Frame n(true, 64, 48), m(true, 64, 48);
    EXPECT_EQ(zepNewBoxFilter2(&n.d, &m.d, ctx.get()), 3);
  }
}

TEST(BoxRender, HalfLumaWriteBackInterpolatesAndRepeatsTheLastRow) {
  ImageRec *img = createimg(nullptr, 3, 3, 8, 1);
  const uint8_t vals[3][3] = {{10, 20, 30}, {13, 21, 255}, {0, 100, 31}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) img->rowPtrs[y][x] = vals[y][x];
  const uint8_t want[6][3] = {{10, 20, 30},   {11, 20, 142}, {13, 21, 255},
                              {6, 60, 143},   {0, 100, 31},  {0, 100, 31}};
  for (int step : {1, 2}) {
    SCOPED_TRACE(step);
    const int pitch = 9;
    std::vector<uint8_t> buf(6 * pitch, kCanary);
    if (step == 1)
      zepPutHalfLumaPlanar(buf.data(), pitch, img);
    else
      zepPutHalfLumaYUYV(buf.data(), pitch, img);
    for (int r = 0; r < 6; ++r)
      for (int i = 0; i < pitch; ++i) {
        const bool luma = i % step == 0 && i / step < 3;
        EXPECT_EQ(buf[r * pitch + i], luma ? want[r][i / step] : kCanary) << r << "," << i;
      }
  }
  release_img(nullptr, &img);

  // One row: the frame's two rows both take it.
  ImageRec *one = createimg(nullptr, 2, 1, 8, 1);
  one->rowPtrs[0][0] = 4;
  one->rowPtrs[0][1] = 5;
  uint8_t two[2][2] = {{0, 0}, {0, 0}};
  zepPutHalfLumaPlanar(&two[0][0], 2, one);
  EXPECT_EQ(two[1][0], 4);
  EXPECT_EQ(two[1][1], 5);
  release_img(nullptr, &one);
}

TEST(BoxRender, ArgumentsFormatsAndMissingAlpha) {
  Frame src(true, 64, 48), dst(true, 64, 48);
  fill_random(src, 1);
  fill_random(dst, 2);
  const Frame dstBefore(dst);
  Ctx ctx(64, 48, 50);

  EXPECT_EQ(zepNewBoxFilter2_Y(nullptr, &dst.d, ctx.get()), 2);
  EXPECT_EQ(zepNewBoxFilter2_UV(&src.d, &dst.d, nullptr), 2);
  Frame yuy2(false, 64, 48);
  EXPECT_EQ(zepNewBoxFilter2_Y(&yuy2.d, &dst.d, ctx.get()), 2);  // formats differ
  Frame small(true, 62, 48);
  EXPECT_EQ(zepNewBoxFilter2_UV(&src.d, &small.d, ctx.get()), 2);

  Frame noChroma(dst);
  noChroma.d.ppu8Plane[1] = nullptr;
  EXPECT_EQ(zepNewBoxFilter2_UV(&src.d, &noChroma.d, ctx.get()), 2);

  Ctx noAlpha(64, 48, 50);
  noAlpha.c->param.pu8Alpha = nullptr;
  EXPECT_EQ(zepNewBoxFilter2_Y(&src.d, &dst.d, noAlpha.get()), 2);
  EXPECT_EQ(zepNewBoxFilter2_UV(&src.d, &dst.d, noAlpha.get()), 2);
  EXPECT_EQ(dst.p0, dstBefore.p0);
  EXPECT_EQ(dst.p1, dstBefore.p1);

  // Another format: nothing written, success.
  Frame bgr(true, 64, 48), bgrDst(true, 64, 48);
  bgr.d.u32PixelArrayFormat = bgrDst.d.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
  const Frame bgrBefore(bgrDst);
  EXPECT_EQ(zepNewBoxFilter2_Y(&bgr.d, &bgrDst.d, ctx.get()), 0);
  EXPECT_EQ(zepNewBoxFilter2_UV(&bgr.d, &bgrDst.d, ctx.get()), 0);
  EXPECT_EQ(bgrDst.p0, bgrBefore.p0);
}

// Fails each allocation in turn: every failure gives 4 with no block left
// and the destination as it was.
TEST(BoxRender, EveryFailedAllocationGives4AndLeaksNothing) {
  using Fn = MRESULT (*)(const TORQOFFSCREEN *, TORQOFFSCREEN *, KELM_Context *);
  const struct {
    const char *name;
    Fn fn;
  } renderers[] = {{"Y", zepNewBoxFilter2_Y}, {"UV", zepNewBoxFilter2_UV}};
  for (bool nv21 : {true, false})
    for (const auto &rdr : renderers) {
      SCOPED_TRACE(testing::Message() << (nv21 ? "NV21 " : "YUY2 ") << rdr.name);
      Frame src(nv21, 64, 48), dst(nv21, 64, 48);
      fill_random(src, 3);
      fill_random(dst, 4);
      Ctx ctx(64, 48, 60);
      for (int32_t y = 2; y < 9; ++y)
        for (int32_t x = 4; x < 12; ++x) ctx.alpha[(size_t)y * ctx.aw + x] = 255;
      Frame ok(dst);
      ASSERT_EQ(rdr.fn(&src.d, &ok.d, ctx.get()), 0);

      int64_t n = 1;
      for (; n < 1000; ++n) {
        Frame out(dst);
        const long live = vantrel_hook_heap_live();
        const long before = vantrel_hook_alloc_count(nullptr);
        vantrel_hook_fail_alloc(nullptr, n);
        const MRESULT rc = rdr.fn(&src.d, &out.d, ctx.get());
        vantrel_hook_fail_alloc(nullptr, 0);
        const bool reached = vantrel_hook_alloc_count(nullptr) - before >= n;
        EXPECT_EQ(vantrel_hook_heap_live(), live) << "allocation " << n;
        if (!reached) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(out.p0, ok.p0);
          EXPECT_EQ(out.p1, ok.p1);
          break;
        }
        EXPECT_EQ(rc, 4) << "allocation " << n;
        EXPECT_EQ(out.p0, dst.p0) << "allocation " << n;
        EXPECT_EQ(out.p1, dst.p1) << "allocation " << n;
      }
      EXPECT_GT(n, 10);
      EXPECT_LT(n, 1000);
    }
}

// At the camera size the renderers fit the engine's 50 MiB memory manager
// (the frames are the host's) and give back every block.
TEST(BoxRender, CameraSizeFramesFitTheEngineMemory) {
  const int32_t W = 4160, H = 3120;
  const MLong size = 50 << 20;
  std::vector<uint8_t> block((size_t)size);
  for (bool nv21 : {true, false}) {
    SCOPED_TRACE(nv21 ? "NV21" : "YUY2");
    MHandle mgr = MMemMgrCreate(block.data(), size);
    ASSERT_NE(mgr, nullptr);
    Frame src(nv21, W, H);
    std::mt19937 rng(5);
    src.fill([&](int x, int y) { return (x * 7 + y * 3 + (rng() & 15)) & 255; },
             [&](int x, int) { return 60 + x % 100; }, [&](int, int y) { return 200 - y % 90; });
    Frame dst(nv21, W, H);
    Ctx ctx(W, H, 100);
    ctx.c->hMemMgr = mgr;
    ASSERT_EQ(ctx.aw, 1040);
    ASSERT_EQ(ctx.ah, 780);
    for (int32_t y = 200; y < 600; ++y)
      for (int32_t x = 300; x < 700; ++x) ctx.alpha[(size_t)y * ctx.aw + x] = 255;

    EXPECT_EQ(render(src, dst, ctx), 0);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
    // Subject interior, even rows (the odd ones are interpolated).
    for (int32_t y = 1200; y < 2000; y += 38)
      for (int32_t x = 1500; x < 2500; x += 41) ASSERT_EQ(dst.Y(x, y), src.Y(x, y));
    MMemMgrDestroy(mgr);
  }
}

}  // namespace
