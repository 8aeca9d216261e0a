// Depth from focus: window sharpness, the banded focus comparison against a
// naive single-threaded reference, the range fields and the depth mask.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "depth.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// ---------------------------------------------------------------------------
// Windows and frames.

// Sum of the 12 largest window values, found by sorting: independent of the
// histogram the library walks.
uint32_t refSharpness(const std::function<int(int, int)> &px, int w, int h) {
  std::vector<int> v;
  for (int y = 1; y < h; ++y)
    for (int x = 1; x < w; ++x) {
      const int a = px(x - 1, y - 1);
      v.push_back(abs(px(x - 1, y) - a) + abs(px(x, y - 1) - a));
    }
  const size_t k = std::min<size_t>(12, v.size());
  std::partial_sort(v.begin(), v.begin() + k, v.end(), std::greater<int>());
  uint32_t s = 0;
  for (size_t i = 0; i < k; ++i) s += (uint32_t)v[i];
  return s;
}

// One window laid out three ways: a plain plane (step 1), YUY2-like luma at
// even bytes with other bytes in between (step 2), both with padded rows.
struct Window {
  int w, h;
  std::vector<uint8_t> px;  // w * h
  int at(int x, int y) const { return px[(size_t)y * w + x]; }
};

struct Layout {
  std::vector<uint8_t> buf;
  int step, pitch;
};

Layout layOut(const Window &win, int step, uint32_t seed) {
  std::mt19937 rng(seed);
  Layout l;
  l.step = step;
  l.pitch = win.w * step + 7;
  l.buf.resize((size_t)l.pitch * win.h);
  for (auto &b : l.buf) b = (uint8_t)rng();  // filler the measure must not read
  for (int y = 0; y < win.h; ++y)
    for (int x = 0; x < win.w; ++x) l.buf[(size_t)y * l.pitch + x * step] = win.px[(size_t)y * win.w + x];
  return l;
}

// Both counter widths and both steps on a scratch full of stale counts.
void expectSharpness(const Window &win, uint32_t want, const char *what) {
  SCOPED_TRACE(what);
  for (int step = 1; step <= 2; ++step) {
    const Layout l = layOut(win, step, 7u + step);
    uint16_t h16[512];
    uint32_t h32[512];
    for (auto &c : h16) c = 0xFFFF;
    for (auto &c : h32) c = 0xFFFFFFFFu;
    EXPECT_EQ(sharpness16(l.buf.data(), h16, step, win.w, win.h, l.pitch), want) << "step " << step;
    EXPECT_EQ(sharpness(l.buf.data(), h32, step, win.w, win.h, l.pitch), want) << "step " << step;
  }
}

Window makeWindow(int w, int h, const std::function<int(int, int)> &f) {
  Window win{w, h, std::vector<uint8_t>((size_t)w * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) win.px[(size_t)y * w + x] = (uint8_t)f(x, y);
  return win;
}

TEST(DepthSharpness, HandExamples) {
  struct Case {
    const char *what;
    int w, h;
    std::function<int(int, int)> f;
    uint32_t want;
  } cases[] = {
      {"flat 33x33", 33, 33, [](int, int) { return 77; }, 0},
      // 32 pixels of row 16 see the edge once (through the pixel below a).
      {"horizontal step of 100", 33, 33, [](int, int y) { return y < 16 ? 20 : 120; }, 1200},
      {"vertical step of 100", 33, 33, [](int x, int) { return x < 16 ? 120 : 20; }, 1200},
      {"vertical step, general width", 21, 33, [](int x, int) { return x < 10 ? 0 : 100; }, 1200},
      // Every value is 255 + 255.
      {"checkerboard", 33, 33, [](int x, int y) { return ((x + y) & 1) ? 255 : 0; }, 6120},
      // One spike of 50: 100 at (17, 17), 50 at (17, 16) and (16, 17); fewer
      // than 12 non-zero values, so all three count.
      {"single spike", 33, 33, [](int x, int y) { return x == 16 && y == 16 ? 50 : 0; }, 200},
      {"one column", 1, 33, [](int, int y) { return y * 7; }, 0},
      {"one row", 33, 1, [](int x, int) { return x * 7; }, 0},
      // Short 33-wide window: 32 values of the one row pair.
      {"33 wide, two rows", 33, 2, [](int x, int y) { return y == 1 && x < 20 ? 200 : 0; }, 12 * 200},
  };
  for (auto &c : cases) expectSharpness(makeWindow(c.w, c.h, c.f), c.want, c.what);
  // A 3x3 window counts only four values, fewer than 12, so all of them:
  // (1,1) 0, (2,1) |10 - 0| + 0 = 10, (1,2) 0 + |10 - 0| = 10,
  // (2,2) |20 - 10| + |30 - 10| = 30.
  const Window w3 = makeWindow(3, 3, [](int x, int y) {
    static const int p[3][3] = {{0, 0, 0}, {0, 10, 30}, {0, 20, 40}};
    return p[y][x];
  });
  expectSharpness(w3, 50, "3x3 by hand");
}

TEST(DepthSharpness, FastPathEqualsGeneralPath) {
  std::mt19937 rng(12345);
  // Windows of different character: full-range noise, low contrast, a few
  // isolated edges (ties around the 12th value), smooth ramps.
  const std::function<int(std::mt19937 &, int, int)> kinds[] = {
      [](std::mt19937 &r, int, int) { return (int)(r() & 255); },
      [](std::mt19937 &r, int, int) { return 100 + (int)(r() % 6); },
      [](std::mt19937 &r, int, int) { return r() % 97 == 0 ? (int)(r() & 255) : 40; },
      [](std::mt19937 &r, int x, int y) { return (x * 5 + y * 3 + (int)(r() % 3)) & 255; },
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int h = trial % 5 == 0 ? 1 + (int)(rng() % 70) : 33;
    auto &kind = kinds[trial % 4];
    const Window win = makeWindow(33, h, [&](int x, int y) { return kind(rng, x, y); });
    const uint32_t want = refSharpness([&](int x, int y) { return win.at(x, y); }, 33, h);
    // Step 1 and width 33 is the fast path; step 2 takes the general path.
    const Layout fast = layOut(win, 1, trial);
    const Layout gen = layOut(win, 2, trial);
    uint16_t h16[512];
    uint32_t h32[512];
    memset(h16, 0xAB, sizeof h16);
    memset(h32, 0xAB, sizeof h32);
    const uint32_t f16 = sharpness16(fast.buf.data(), h16, 1, 33, h, fast.pitch);
    const uint32_t f32 = sharpness(fast.buf.data(), h32, 1, 33, h, fast.pitch);
    const uint32_t g16 = sharpness16(gen.buf.data(), h16, 2, 33, h, gen.pitch);
    // The window packed with no padding at all: its last byte is the last
    // byte of the block, so a read past the window is a heap overflow.
    const std::vector<uint8_t> tight(win.px);
    EXPECT_EQ(sharpness16(tight.data(), h16, 1, 33, h, 33), want);
    ASSERT_EQ(f16, want) << "trial " << trial << " h " << h;
    ASSERT_EQ(f32, want) << "trial " << trial;
    ASSERT_EQ(g16, want) << "trial " << trial;
  }
}

TEST(DepthSharpness, CompareSortsDescendingWithoutOverflow) {
  int32_t v[] = {3, INT_MIN, 7, INT_MAX, -5, 0, INT_MIN + 1, 7};
  qsort(v, sizeof v / sizeof v[0], sizeof v[0], sharpness_int_compare);
  const int32_t want[] = {INT_MAX, 7, 7, 3, 0, -5, INT_MIN + 1, INT_MIN};
  for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i) EXPECT_EQ(v[i], want[i]) << i;
  const int32_t a = 10, b = 4;
  EXPECT_EQ(sharpness_int_compare(&a, &b), -6);  // *b - *a where it fits
}

// ---------------------------------------------------------------------------
// Frames and the naive focus comparison.

struct Frame {
  std::vector<uint8_t> buf;
  TORQOFFSCREEN d{};
  int step = 1;
  int luma(int x, int y) const { return d.ppu8Plane[0][(size_t)y * d.pi32Pitch[0] + (size_t)x * step]; }
};

// NV21 (padded luma rows, chroma plane after it) or YUY2 (luma at even
// bytes, noise at odd bytes and in the row padding).
std::unique_ptr<Frame> makeFrame(MDWord fmt, int w, int h, const std::function<int(int, int)> &luma,
                                 uint32_t seed) {
  std::mt19937 rng(seed);
  auto f = std::make_unique<Frame>();
  f->d.u32PixelArrayFormat = fmt;
  f->d.i32Width = w;
  f->d.i32Height = h;
  if (fmt == KELM_PAF_YUYV) {
    f->step = 2;
    const int pitch = 2 * w + 12;
    f->buf.resize((size_t)pitch * h);
    for (auto &b : f->buf) b = (uint8_t)rng();
    f->d.ppu8Plane[0] = f->buf.data();
    f->d.pi32Pitch[0] = pitch;
  } else {
    const int pitch = w + 12;
    f->buf.resize((size_t)pitch * h + (size_t)pitch * (h / 2));
    for (auto &b : f->buf) b = (uint8_t)rng();
    f->d.ppu8Plane[0] = f->buf.data();
    f->d.ppu8Plane[1] = f->buf.data() + (size_t)pitch * h;
    f->d.pi32Pitch[0] = f->d.pi32Pitch[1] = pitch;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f->d.ppu8Plane[0][(size_t)y * f->d.pi32Pitch[0] + (size_t)x * f->step] = (uint8_t)luma(x, y);
  return f;
}

// Random texture with box-blurred parts: blurred(x, y) says where.
std::vector<uint8_t> texture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> t((size_t)w * h);
  for (auto &v : t) v = (uint8_t)rng();
  return t;
}

std::vector<uint8_t> boxBlurWhere(const std::vector<uint8_t> &t, int w, int h, int r,
                                  const std::function<bool(int, int)> &blurred) {
  std::vector<uint8_t> out(t);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!blurred(x, y)) continue;
      int s = 0, n = 0;
      for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i) {
          s += t[(size_t)j * w + i];
          ++n;
        }
      out[(size_t)y * w + x] = (uint8_t)(s / n);
    }
  return out;
}

struct Maps {
  ImageRec *mask = nullptr, *conf = nullptr, *diff = nullptr;
  Maps(int w, int h) {
    mask = createimg(nullptr, w, h, 8, 1);
    conf = createimg(nullptr, w, h, 32, 1);
    diff = createimg(nullptr, w, h, 32, 1);
  }
  ~Maps() {
    release_img(nullptr, &mask);
    release_img(nullptr, &conf);
    release_img(nullptr, &diff);
  }
  int32_t d(int x, int y) const { return ((int32_t *)diff->rowPtrs[y])[x]; }
  int32_t c(int x, int y) const { return ((int32_t *)conf->rowPtrs[y])[x]; }
  uint8_t m(int x, int y) const { return mask->rowPtrs[y][x]; }
};

std::unique_ptr<ZepParam> newParam(ImageRec *diff, MLong depth) {
  auto p = std::make_unique<ZepParam>();
  memset(p.get(), 0, sizeof(ZepParam));
  p->pDiffMap = diff;
  p->lDepth = depth;
  return p;
}

struct RefResult {
  MRESULT rc;
  std::vector<int32_t> diff, conf;
  std::vector<uint8_t> mask;
  int32_t hi = 0, lo = 0, thresh = 0;
};

// The focus comparison written the plain way: one thread, every difference
// added straight into its 8 x 8 neighbourhood.
RefResult referenceDense(const Frame &fg, const Frame &bg, int gw, int gh, const float *m,
                         int depth) {
  RefResult r;
  r.diff.assign((size_t)gw * gh, 0);
  r.conf.assign((size_t)gw * gh, 0);
  r.mask.assign((size_t)gw * gh, 0);  // maps start zeroed in the tests
  const int rx = (gw << 10) / fg.d.i32Width, ry = (gh << 10) / fg.d.i32Height;
  auto inFrame = [](const Frame &f, long long cx, long long cy) {
    return cx - 16 >= 0 && cx + 16 < f.d.i32Width && cy - 16 >= 0 && cy + 16 < f.d.i32Height;
  };
  auto centre = [](float v, long long *out) {
    if (!std::isfinite(v) || fabsf(v) > 1e12f) return false;
    *out = (long long)truncf(v);
    return true;
  };
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const int fx = ((2 * x + 1) * 512) / rx, fy = ((2 * y + 1) * 512) / ry;
      const float vx = ((m[0] * (float)x + m[1] * (float)y + m[2]) * 1024.0f + 512.0f) / (float)rx;
      const float vy = ((m[3] * (float)x + m[4] * (float)y + m[5]) * 1024.0f + 512.0f) / (float)ry;
      long long bx, by;
      if (!inFrame(fg, fx, fy) || !centre(vx, &bx) || !centre(vy, &by) || !inFrame(bg, bx, by)) {
        r.mask[(size_t)y * gw + x] = 0;
        continue;
      }
      const uint32_t sF =
          refSharpness([&](int i, int j) { return fg.luma(fx - 16 + i, fy - 16 + j); }, 33, 33);
      const uint32_t sB = refSharpness(
          [&](int i, int j) { return bg.luma((int)bx - 16 + i, (int)by - 16 + j); }, 33, 33);
      const int d = (int)sB - (int)sF;
      r.conf[(size_t)y * gw + x] = std::max(-256, std::min(256, d));
      for (int j = std::max(0, y - 4); j < std::min(gh, y + 4); ++j)
        for (int i = std::max(0, x - 4); i < std::min(gw, x + 4); ++i) r.diff[(size_t)j * gw + i] += d;
    }
  long long sum = 0;
  int hi = INT_MIN, lo = INT_MAX;
  for (int v : r.diff) {
    hi = std::max(hi, v);
    lo = std::min(lo, v);
    sum += llabs(v);
  }
  if (hi <= 999 || lo >= -999 || sum / ((long long)gw * gh) <= 1599) {
    r.rc = 5;
    return r;
  }
  r.rc = 0;
  r.hi = hi;
  r.lo = lo;
  r.thresh = std::min((lo / 2 + hi) / 2 - 500, -500);
  const int step = (hi - lo) / 20;
  for (std::vector<int32_t> *map : {&r.diff, &r.conf}) {
    auto at = [&](int x, int y) -> int32_t & { return (*map)[(size_t)y * gw + x]; };
    if (gw >= 4)
      for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < 3; ++x) at(x, y) = std::max(at(x, y), at(3, y));
        for (int x = gw - 3; x < gw; ++x) at(x, y) = std::max(at(x, y), at(gw - 4, y));
      }
    if (gh >= 4)
      for (int x = 0; x < gw; ++x) {
        for (int y = 0; y < 3; ++y) at(x, y) = std::max(at(x, y), at(x, 3));
        for (int y = gh - 3; y < gh; ++y) at(x, y) = std::max(at(x, y), at(x, gh - 4));
      }
  }
  const int t = step * ((depth - 50) / 10) + r.thresh;
  for (size_t i = 0; i < r.diff.size(); ++i) r.mask[i] = r.diff[i] < t ? 255 : 0;
  return r;
}

struct DenseCase {
  const char *what;
  MDWord fmt, fmtBg;
  int fw, fh, gw, gh;
  float m[9];
  int depth;
};

TEST(DepthDense, BandsEqualSingleThreadedScatterAdd) {
  const DenseCase cases[] = {
      // Scale, shear and shift: windows near the borders leave the
      // background frame; grid heights that do not split evenly in four.
      {"NV21 affine", KELM_PAF_NV21, KELM_PAF_NV21, 400, 300, 162, 118, {1.02f, 0.01f, -2.5f, -0.008f, 0.985f, 3.25f, 0, 0, 1}, 50},
      {"YUY2 affine", KELM_PAF_YUYV, KELM_PAF_YUYV, 400, 300, 162, 118, {0.99f, -0.012f, 1.75f, 0.01f, 1.015f, -2.0f, 0, 0, 1}, 70},
      {"NV21 odd band split", KELM_PAF_NV21, KELM_PAF_NV21, 320, 250, 131, 103, {1.0f, 0.0f, 0.5f, 0.0f, 1.0f, -0.5f, 0, 0, 1}, 20},
      // Grids of fewer than four columns or rows have no fourth line to fill
      // the borders from.
      {"NV21 two columns", KELM_PAF_NV21, KELM_PAF_NV21, 200, 300, 2, 120, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 50},
      // Each frame is read with its own layout.
      {"NV21 over YUY2", KELM_PAF_NV21, KELM_PAF_YUYV, 300, 200, 120, 80, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 50},
      {"YUY2 three rows", KELM_PAF_YUYV, KELM_PAF_YUYV, 300, 120, 120, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 50},
  };
  for (const DenseCase &c : cases) {
    SCOPED_TRACE(c.what);
    const auto base = texture(c.fw, c.fh, 99);
    // Subject left of a slanted line: sharp in the foreground frame only.
    auto left = [&](int x, int y) { return x < c.fw / 2 + (y - c.fh / 2) / 3; };
    const auto fgPix = boxBlurWhere(base, c.fw, c.fh, 3, [&](int x, int y) { return !left(x, y); });
    const auto bgPix = boxBlurWhere(base, c.fw, c.fh, 3, left);
    auto fg = makeFrame(c.fmt, c.fw, c.fh, [&](int x, int y) { return fgPix[(size_t)y * c.fw + x]; }, 1);
    auto bg = makeFrame(c.fmtBg, c.fw, c.fh, [&](int x, int y) { return bgPix[(size_t)y * c.fw + x]; }, 2);

    Maps maps(c.gw, c.gh);
    auto p = newParam(maps.diff, c.depth);
    const MRESULT rc = blur_estimation_dense(nullptr, &fg->d, &bg->d, maps.mask, maps.conf, p.get(), c.m);
    const RefResult ref = referenceDense(*fg, *bg, c.gw, c.gh, c.m, c.depth);
    ASSERT_EQ(ref.rc, 0);  // the frames differ enough to run every step
    ASSERT_EQ(rc, 0);
    int diffBad = 0, confBad = 0, maskBad = 0;
    for (int y = 0; y < c.gh; ++y)
      for (int x = 0; x < c.gw; ++x) {
        const size_t i = (size_t)y * c.gw + x;
        if (maps.d(x, y) != ref.diff[i] && diffBad++ < 3)
          ADD_FAILURE() << "diff (" << x << "," << y << ") " << maps.d(x, y) << " != " << ref.diff[i];
        if (maps.c(x, y) != ref.conf[i] && confBad++ < 3)
          ADD_FAILURE() << "conf (" << x << "," << y << ") " << maps.c(x, y) << " != " << ref.conf[i];
        if (maps.m(x, y) != ref.mask[i] && maskBad++ < 3)
          ADD_FAILURE() << "mask (" << x << "," << y << ")";
      }
    EXPECT_EQ(diffBad + confBad + maskBad, 0);
    EXPECT_EQ(p->lDiffHigh, ref.hi);
    EXPECT_EQ(p->lDiffLow, ref.lo);
    EXPECT_EQ(p->lDiffThresh, ref.thresh);
  }
}

// 528 x 528 frames on a 16 x 16 grid: rx = ry = 31, window centres 16, 49,
// 82, ..., 478 for grid positions 0..14; position 15 (centre 512) leaves the
// frame. The foreground is a 0/255 checkerboard in columns 0..395 (grid
// columns 0..11), the background one in columns 396..527 (grid columns
// 12..14); elsewhere both are flat. A checkerboard window measures
// 12 * 510 = 6120, a flat one 0, so d = -6120 for grid columns 0..11 and
// +6120 for 12..14 (rows 0..14), 0 in column and row 15.
// pDiffMap(c, r) = Cx(c) * Ry(r) * 6120 with Ry(r) = rows of r-3..r+4 inside
// 0..14 and Cx(c) = right columns minus left columns of c-3..c+4:
//   c:  0  1  2  3..7  8  9 10 11 12 13 14 15
//   Cx: -5 -6 -7  -8  -6 -4 -2 -1  0  1  2  3
// so lDiffHigh = 3 * 8 * 6120 = 146880, lDiffLow = -8 * 8 * 6120 = -391680,
// lDiffThresh = min((-195840 + 146880) / 2 - 500, -500) = -24980 and the
// step is 538560 / 20 = 26928.
TEST(DepthDense, RangeFieldsAndThresholdWorkedByHand) {
  auto checker = [](int x, int y) { return ((x + y) & 1) ? 255 : 0; };
  auto fg = makeFrame(KELM_PAF_NV21, 528, 528, [&](int x, int y) { return x < 396 ? checker(x, y) : 128; }, 3);
  auto bg = makeFrame(KELM_PAF_NV21, 528, 528, [&](int x, int y) { return x >= 396 ? checker(x, y) : 128; }, 4);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct DepthCase {
    int depth;
    const char *row7;  // depth mask of grid row 7, '1' = 255
  } depths[] = {
      {50, "1111111111110000"},   // t = -24980: Cx <= -1
      {55, "1111111111110000"},   // (55 - 50) / 10 = 0 steps
      {0, "1111111111000000"},    // t = -5 * 26928 - 24980 = -159620: Cx <= -4
      {100, "1111111111111110"},  // t = 5 * 26928 - 24980 = 109660: Cx <= 2
  };
  for (const DepthCase &dc : depths) {
    SCOPED_TRACE(dc.depth);
    Maps maps(16, 16);
    auto p = newParam(maps.diff, dc.depth);
    ASSERT_EQ(blur_estimation_dense(nullptr, &fg->d, &bg->d, maps.mask, maps.conf, p.get(), id), 0);
    EXPECT_EQ(p->lDiffHigh, 146880);
    EXPECT_EQ(p->lDiffLow, -391680);
    EXPECT_EQ(p->lDiffThresh, -24980);
    EXPECT_EQ(maps.d(7, 7), -391680);
    EXPECT_EQ(maps.d(15, 7), 146880);
    EXPECT_EQ(maps.d(12, 7), 0);
    // Corner: Cx(0) * Ry(0) = -5 * 5; the border fill keeps the larger value.
    EXPECT_EQ(maps.d(0, 0), -25 * 6120);
    EXPECT_EQ(maps.c(5, 7), -256);
    EXPECT_EQ(maps.c(13, 7), 256);
    // Unsampled column 15 takes the larger of itself (0) and column 12.
    EXPECT_EQ(maps.c(15, 7), 256);
    std::string row;
    for (int x = 0; x < 16; ++x) row += maps.m(x, 7) == 255 ? '1' : (maps.m(x, 7) == 0 ? '0' : '?');
    EXPECT_EQ(row, dc.row7);
  }
}

TEST(DepthDense, NothingToCompareGivesFive) {
  auto base = texture(300, 240, 5);
  auto fg = makeFrame(KELM_PAF_NV21, 300, 240, [&](int x, int y) { return base[(size_t)y * 300 + x]; }, 6);
  auto bg = makeFrame(KELM_PAF_NV21, 300, 240, [&](int x, int y) { return base[(size_t)y * 300 + x]; }, 7);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float nan = nanf("");
  struct Case {
    const char *what;
    float m[9];
  } cases[] = {
      {"identical frames", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      // Every background window maps outside the frame (far, or not a
      // number): nothing is sampled, nothing is read out of bounds.
      {"shifted far out", {1, 0, 5000.0f, 0, 1, 0, 0, 0, 1}},
      {"huge scale", {3.0e9f, 0, 0, 0, 3.0e9f, 0, 0, 0, 1}},
      {"not a number", {nan, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"negative infinity", {1, 0, -INFINITY, 0, 1, 0, 0, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Maps maps(120, 96);
    auto p = newParam(maps.diff, 50);
    p->lDiffHigh = 11, p->lDiffLow = 22, p->lDiffThresh = 33;
    EXPECT_EQ(blur_estimation_dense(nullptr, &fg->d, &bg->d, maps.mask, maps.conf, p.get(), c.m), 5);
    long long nonzero = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 120; ++x) nonzero += maps.d(x, y) != 0 || maps.c(x, y) != 0;
    EXPECT_EQ(nonzero, 0);
    EXPECT_EQ(p->lDiffHigh, 11);  // the range is kept when the verdict is 5
    EXPECT_EQ(p->lDiffLow, 22);
    EXPECT_EQ(p->lDiffThresh, 33);
  }

  // A zero work size has no mean to take: 5, and nothing is allocated.
  ImageRec empty{};
  empty.depth = 8;
  ImageRec emptyMap{};
  emptyMap.depth = 32;
  auto p = newParam(&emptyMap, 50);
  const long before = vantrel_hook_alloc_count(VANTREL_HOOK_ANY);
  EXPECT_EQ(blur_estimation_dense(nullptr, &fg->d, &bg->d, &empty, &emptyMap, p.get(), id), 5);
  EXPECT_EQ(vantrel_hook_alloc_count(VANTREL_HOOK_ANY), before);

  // Grid cells wider than 1024 frame pixels leave rx = 0: no window centre.
  auto wide = makeFrame(KELM_PAF_NV21, 2100, 40, [](int x, int) { return x & 255; }, 8);
  Maps one(2, 2);
  auto p2 = newParam(one.diff, 50);
  EXPECT_EQ(blur_estimation_dense(nullptr, &wide->d, &wide->d, one.mask, one.conf, p2.get(), id), 5);
}

TEST(DepthDense, BadArgumentsGiveTwo) {
  auto fr = makeFrame(KELM_PAF_NV21, 200, 150, [](int x, int y) { return (x * y) & 255; }, 9);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Maps maps(80, 60);
  Maps other(80, 61);
  auto p = newParam(maps.diff, 50);
  EXPECT_EQ(blur_estimation_dense(nullptr, nullptr, &fr->d, maps.mask, maps.conf, p.get(), id), 2);
  EXPECT_EQ(blur_estimation_dense(nullptr, &fr->d, &fr->d, maps.mask, maps.conf, p.get(), nullptr), 2);
  EXPECT_EQ(blur_estimation_dense(nullptr, &fr->d, &fr->d, maps.mask, other.conf, p.get(), id), 2);
  auto noDiff = newParam(nullptr, 50);
  EXPECT_EQ(blur_estimation_dense(nullptr, &fr->d, &fr->d, maps.mask, maps.conf, noDiff.get(), id), 2);
  TORQOFFSCREEN noPixels = fr->d;
  noPixels.ppu8Plane[0] = nullptr;
  EXPECT_EQ(blur_estimation_dense(nullptr, &fr->d, &noPixels, maps.mask, maps.conf, p.get(), id), 2);
}

TEST(DepthDense, FailedScratchAllocationGivesFourAndLeaksNothing) {
  const auto base = texture(300, 240, 11);
  const auto fgPix = boxBlurWhere(base, 300, 240, 3, [](int x, int) { return x >= 150; });
  const auto bgPix = boxBlurWhere(base, 300, 240, 3, [](int x, int) { return x < 150; });
  auto fg = makeFrame(KELM_PAF_NV21, 300, 240, [&](int x, int y) { return fgPix[(size_t)y * 300 + x]; }, 12);
  auto bg = makeFrame(KELM_PAF_NV21, 300, 240, [&](int x, int y) { return bgPix[(size_t)y * 300 + x]; }, 13);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<uint8_t> block(1 << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
  ASSERT_NE(mgr, nullptr);
  Maps maps(100, 80);  // from the heap; only the scratch comes from mgr
  for (long n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    auto p = newParam(maps.diff, 50);
    vantrel_hook_fail_alloc(mgr, n);
    const MRESULT rc = blur_estimation_dense(mgr, &fg->d, &bg->d, maps.mask, maps.conf, p.get(), id);
    vantrel_hook_fail_alloc(mgr, 0);
    EXPECT_EQ(rc, n <= 4 ? 4 : 0);  // four scratch blocks, then the work
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
  }
  MMemMgrDestroy(mgr);
  EXPECT_EQ(vantrel_hook_last_destroy_live(), 0);
}

// A sharp textured disc in front of a background: the foreground frame has
// the disc sharp and the rest blurred, the background frame the opposite.
// The depth mask (255 = subject) must cover the disc and little else.
TEST(DepthDense, SharpDiscGivesMaskOverTheDisc) {
  const int W = 960, H = 720, gw = 320, gh = 240;
  const int cx = 420, cy = 330, rad = 190;
  auto inDisc = [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad; };
  const auto base = texture(W, H, 2024);
  const auto fgPix = boxBlurWhere(base, W, H, 3, [&](int x, int y) { return !inDisc(x, y); });
  const auto bgPix = boxBlurWhere(base, W, H, 3, inDisc);
  for (MDWord fmt : {KELM_PAF_NV21, KELM_PAF_YUYV}) {
    SCOPED_TRACE(fmt);
    auto fg = makeFrame(fmt, W, H, [&](int x, int y) { return fgPix[(size_t)y * W + x]; }, 21);
    auto bg = makeFrame(fmt, W, H, [&](int x, int y) { return bgPix[(size_t)y * W + x]; }, 22);
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Maps maps(gw, gh);
    auto p = newParam(maps.diff, 50);
    ASSERT_EQ(blur_estimation_dense(nullptr, &fg->d, &bg->d, maps.mask, maps.conf, p.get(), id), 0);
    EXPECT_LT(p->lDiffLow, 0);
    EXPECT_GT(p->lDiffHigh, 0);
    long inter = 0, uni = 0, discCells = 0, discMasked = 0;
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) {
        // Grid cell centre in frame pixels (3 frame pixels per cell).
        const bool disc = inDisc(3 * x + 1, 3 * y + 1);
        const bool masked = maps.m(x, y) == 255;
        inter += disc && masked;
        uni += disc || masked;
        discCells += disc;
        discMasked += disc && masked;
      }
    EXPECT_GT((double)inter / (double)uni, 0.8) << "IoU";
    EXPECT_GT((double)discMasked / (double)discCells, 0.9) << "disc coverage";
  }
}

}  // namespace
