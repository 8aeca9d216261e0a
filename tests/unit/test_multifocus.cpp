// Focus stacks: smoothing of focus-measure sequences, the banded comparison
// of two views against a naive single-threaded scatter-add, a generated
// stack of views of one scene with known depth and the depth query over it,
// the query's edge cases, failing allocations and refused threads.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "blurest_banded.h"
#include "depth.h"
#include "imgtk_alloc_fail.h"
#include "kelm_context.h"
#include "multifocus.h"
#include "synth_pair.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// The single 1000 pins the weights: one step away it leaves 343, two steps away -86, and with 486
// at the centre they add up as 486 + 2 * 343 - 2 * 86 = 1000. The plain -86 at index 3 also shows
// that unsmoothed inputs are read, since the 343 just produced at index 2 would otherwise leak
// into it. The two values at either end come back unchanged.
TEST(Savitzky, ClosedFormsAndKeptEnds) {
  struct Case { std::vector<int32_t> in, want; };
  const Case cases[] = {
      {{0, 0, 35, 0, 0}, {0, 0, 17, 0, 0}},           // 486 * 35 / 1000
      {{0, 0, -35, 0, 0}, {0, 0, -17, 0, 0}},         // toward zero
      {{5, 5, 5, 5, 5, 5}, {5, 5, 5, 5, 5, 5}},       // weights sum to 1000
      {{1, 2, 3, 4}, {1, 2, 3, 4}},                   // n <= 4: unchanged
      {{0, 1000, 0, 0, 0, 0, 0}, {0, 1000, 343, -86, 0, 0, 0}},
      // Sums above the 32-bit range of the weighted products.
      {{0, 0, 2000000000, 0, 0}, {0, 0, 972000000, 0, 0}},
  };
  for (const Case &c : cases) {
    // The smoothing writes into the sequence it is given, so it gets a copy of the constant table
    // row.
    std::vector<int32_t> s = c.in;
    Savitzky_Smooth(nullptr, s.data(), (MLong)s.size());
    EXPECT_EQ(s, c.want);
  }
  // A null sequence with a non-zero length has to return without being read; there is no value to
  // compare.
  Savitzky_Smooth(nullptr, nullptr, 9);
}

TEST(Savitzky, FailingScratchLeavesTheSequence) {
  std::vector<int32_t> s = {0, 0, 35, 0, 0};
  // The outcome is read from the data: a centre still at 35 means the scratch allocation failed,
  // so the lambda returns false, while 17 means the smoothing ran. The sequence is reset on each
  // attempt to keep the two apart. The expected 1 is the single scratch allocation.
  EXPECT_EQ(ForEachFailingAllocation([&] {
              s = {0, 0, 35, 0, 0};
              Savitzky_Smooth(nullptr, s.data(), 5);
              if (s[2] == 35) return false;
              EXPECT_EQ(s[2], 17);
              return true;
            }),
            1);
}

// ---------------------------------------------------------------------------
// The banded comparison of two full-size gray buffers.

// Sum of the 12 largest window values, found by sorting.
uint32_t refSharpnessStep(const uint8_t *p, int step, int pitch) {
  // Each value is the distance from a pixel to the one below it plus the distance to the one on
  // its right, at most 510, so the sum of 12 stays within 6120. Offsets 0 to 32 are touched in
  // both directions, which is why a window starting at centre - 16 reaches centre + 16. A step of
  // 2 skips the chroma bytes of a packed frame.
  int v[32 * 32];
  int n = 0;
  for (int y = 1; y < 33; ++y)
    for (int x = 1; x < 33; ++x) {
      const int a = p[(y - 1) * pitch + (x - 1) * step];
      v[n++] = abs(p[y * pitch + (x - 1) * step] - a) + abs(p[(y - 1) * pitch + x * step] - a);
    }
  // Only the first 12 entries need to be in order, largest first; the rest of v stays unsorted.
  std::partial_sort(v, v + 12, v + n, std::greater<int>());
  uint32_t s = 0;
  for (int i = 0; i < 12; ++i) s += (uint32_t)v[i];
  return s;
}

uint32_t refSharpness(const uint8_t *p, int pitch) { return refSharpnessStep(p, 1, pitch); }

// The comparison written the plain way: one thread, every difference added
// straight into the measure points it reaches.
std::vector<int32_t> referenceComp(const std::vector<uint8_t> &cur, const std::vector<uint8_t> &prev,
                                   int w, int h, int pitch, int gw, int gh, const float *m) {
  std::vector<int32_t> out((size_t)gw * gh, 0);
  // Grid cells per pixel in 10-bit fixed point, truncated. For 160 columns over 320 pixels rx is
  // 512, so column x has its centre at pixel (2x + 1) * 512 / 512 = 2x + 1, and column 8, at pixel
  // 17, is the first whose window fits.
  const int rx = (gw << 10) / w, ry = (gh << 10) / h;
  const int n = w > 2000 ? 4 : 2;
  // The right and lower limits are strict because the window also reads offset +16; a centre at w
  // - 16 would already touch column w.
  auto inside = [&](long long cx, long long cy) {
    return cx - 16 >= 0 && cx + 16 < w && cy - 16 >= 0 && cy + 16 < h;
  };
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const int cx = ((2 * x + 1) * 512) / rx, cy = ((2 * y + 1) * 512) / ry;
      // The matrix acts on grid coordinates and the result is then scaled to pixels. Under the
      // identity with rx 512, column 8 gives (8192 + 512) / 512 = 17, the same pixel as cx, so
      // both windows cover the same place.
      const float vx = ((m[0] * (float)x + m[1] * (float)y + m[2]) * 1024.0f + 512.0f) / (float)rx;
      const float vy = ((m[3] * (float)x + m[4] * (float)y + m[5]) * 1024.0f + 512.0f) / (float)ry;
      // These tests must come before the conversion to an integer, which is undefined for a NaN,
      // an infinity or a value too large for the target type.
      if (!inside(cx, cy) || !std::isfinite(vx) || !std::isfinite(vy) || fabsf(vx) > 1e9f ||
          fabsf(vy) > 1e9f)
        continue;
      const long long px = (long long)truncf(vx), py = (long long)truncf(vy);
      if (!inside(px, py)) continue;
      // Previous minus current, so a positive value means that the previous view is the sharper
      // one at this point.
      const int d = (int)refSharpness(&prev[(size_t)(py - 16) * pitch + (px - 16)], pitch) -
                    (int)refSharpness(&cur[(size_t)(cy - 16) * pitch + (cx - 16)], pitch);
      // The range is half open and clipped to the grid: with n = 2, column 10 adds to columns 8 to
      // 11, and column 0 only to columns 0 and 1. Neighbouring points overlap, so a measure is the
      // sum of up to 16 differences, or 64 when n is 4.
      for (int j = std::max(0, y - n); j < std::min(gh, y + n); ++j)
        for (int i = std::max(0, x - n); i < std::min(gw, x + n); ++i) out[(size_t)j * gw + i] += d;
    }
  return out;
}

// Owns one image and releases it at the end of the scope. A copy would hold the same pointer and
// release it a second time, so pass it by reference. The accessors do not check the depth: at32
// needs a 32-bit image and at8 an 8-bit one.
struct Img {
  ImageRec *r;
  Img(int w, int h, int depth, int ch = 1) : r(createimg(nullptr, w, h, depth, ch)) {}
  ~Img() { release_img(nullptr, &r); }
  int32_t &at32(int x, int y) const { return ((int32_t *)r->rowPtrs[y])[x]; }
  uint8_t &at8(int x, int y) const { return r->rowPtrs[y][x]; }
};

std::vector<int32_t> measureOf(const Img &m) {
  std::vector<int32_t> v;
  for (int y = 0; y < m.r->height; ++y)
    for (int x = 0; x < m.r->width; ++x) v.push_back(m.at32(x, y));
  return v;
}

// Value-noise texture quantised to bytes, blurred (three box passes of
// radius r) where blurred(x, y) says so.
std::vector<uint8_t> grayScene(int w, int h, uint32_t seed, int r,
                               const std::function<bool(int, int)> &blurred) {
  // The texture depends only on the size and the seed, so two calls with the same seed show the
  // same scene and differ only where the predicate selects the blurred copy. With r = 0 both
  // copies are equal and the predicate has no effect.
  std::vector<float> t = synth::texture(w, h, seed, 90.0f);
  std::vector<float> b = t;
  if (r > 0) synth::blur(b, w, h, r);
  std::vector<uint8_t> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = blurred(x, y) ? b[(size_t)y * w + x] : t[(size_t)y * w + x];
      out[(size_t)y * w + x] = (uint8_t)std::max(0.0f, std::min(255.0f, v + 0.5f));
    }
  return out;
}

std::vector<uint8_t> withPitch(const std::vector<uint8_t> &px, int w, int h, int pitch) {
  // The padding gets a fixed byte instead of image content, so code that walks rows by width
  // instead of pitch reads wrong pixels and misses the reference result.
  std::vector<uint8_t> out((size_t)pitch * h, 0xA5);
  for (int y = 0; y < h; ++y) memcpy(&out[(size_t)y * pitch], &px[(size_t)y * w], (size_t)w);
  return out;
}

struct CompCase {
  const char *what;
  int w, h, pitch, gw, gh;
  float m[9];
};

TEST(BlurCompThreads, BandsEqualNaiveScatterAddAndRefusedThreads) {
  // Grids of 118, 121, 7 and 9 rows leave a remainder when divided by four, and the last case has
  // fewer rows than that. Its three centres fall on pixel rows 20, 61 and 102 of 120, so all three
  // rows still have windows that fit.
  const CompCase cases[] = {
      // Spread 4 x 4 (width up to 2000), affine maps reaching past the
      // buffers, grid heights that do not split evenly in four.
      {"320 identity", 320, 240, 320, 160, 118, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"400 affine, padded rows", 400, 300, 411, 162, 121,
       {1.02f, 0.01f, -2.5f, -0.008f, 0.985f, 3.25f, 0, 0, 1}},
      {"1920 wide", 1920, 120, 1920, 96, 7, {1, 0, 0.5f, 0, 1, -0.5f, 0, 0, 1}},
      // Spread 8 x 8 above 2000 pixels of width.
      {"2100 wide", 2100, 150, 2100, 70, 9, {0.995f, 0, 1.5f, 0, 1.0f, 0, 0, 0, 1}},
      {"three grid rows", 300, 120, 300, 120, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const CompCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto left = [&](int x, int y) { return x < c.w / 2 + (y - c.h / 2) / 3; };
    // Both views show the same texture, blurred on opposite sides of a slanted edge. The current
    // view is sharp on the left and the previous one on the right, so the measures are negative on
    // the left and positive on the right; the two assertions below make sure that neither sign is
    // missing.
    const auto cur = withPitch(grayScene(c.w, c.h, 5, 3, [&](int x, int y) { return !left(x, y); }),
                               c.w, c.h, c.pitch);
    const auto prev = withPitch(grayScene(c.w, c.h, 5, 3, left), c.w, c.h, c.pitch);
    const auto want = referenceComp(cur, prev, c.w, c.h, c.pitch, c.gw, c.gh, c.m);
    ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](int32_t v) { return v > 500; }));
    ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](int32_t v) { return v < -500; }));
    for (int refusal = 0; refusal < 3; ++refusal) {
      SCOPED_TRACE(refusal == 0 ? "threads" : refusal == 1 ? "every thread refused" : "third refused");
      // A new measure image is needed for each run because the comparison adds to what is there.
      // Equality with the reference therefore also relies on createimg handing out zeroed pixels.
      Img meas(c.gw, c.gh, 32);
      g_refuse_threads = refusal == 1;
      g_refuse_nth_thread = refusal == 2 ? 3 : 0;
      const MRESULT rc = dense_blur_comp(nullptr, cur.data(), prev.data(), c.w, c.h, c.pitch, meas.r, c.m);
      // The switches are global, so they are cleared straight after the call, before an assertion
      // can leave the test and carry the refusal over into later ones.
      g_refuse_threads = false;
      g_refuse_nth_thread = 0;
      ASSERT_EQ(rc, 0);
      const auto got = measureOf(meas);
      int bad = 0;
      // Each mismatch raises the count, but only the first three are printed, so a badly wrong
      // result does not flood the log.
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && bad++ < 3)
          ADD_FAILURE() << "measure (" << i % c.gw << "," << i / c.gw << ") " << got[i] << " != " << want[i];
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(BlurComp, AddsToTheMeasureAndRejectsBadArguments) {
  const int w = 200, h = 150;
  const auto cur = grayScene(w, h, 8, 0, [](int, int) { return false; });
  const auto prev = grayScene(w, h, 8, 2, [](int, int) { return true; });
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const auto want = referenceComp(cur, prev, w, h, w, 100, 75, id);
  Img meas(100, 75, 32);
  // The measure starts from a different value at each point, so the check below tells adding from
  // overwriting: the result has to be the reference plus x - y.
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 100; ++x) meas.at32(x, y) = x - y;
  ASSERT_EQ(dense_blur_comp(nullptr, cur.data(), prev.data(), w, h, w, meas.r, id), 0);
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(meas.at32(x, y), want[(size_t)y * 100 + x] + x - y);

  Img m8(100, 75, 8), wide(300, 4, 32);
  struct Bad { const char *what; const uint8_t *a, *b; int w, h, pitch; ImageRec *m; const float *mat; };
  const Bad bad[] = {
      {"null current", nullptr, prev.data(), w, h, w, meas.r, id},
      {"null previous", cur.data(), nullptr, w, h, w, meas.r, id},
      {"null measure", cur.data(), prev.data(), w, h, w, nullptr, id},
      {"null matrix", cur.data(), prev.data(), w, h, w, meas.r, nullptr},
      {"pitch below width", cur.data(), prev.data(), w, h, w - 1, meas.r, id},
      {"zero height", cur.data(), prev.data(), w, 0, w, meas.r, id},
      {"8-bit measure", cur.data(), prev.data(), w, h, w, m8.r, id},
      // 300 grid columns over 200 pixels are fine; 2 over 4000 are not.
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(dense_blur_comp(nullptr, b.a, b.b, b.w, b.h, b.pitch, b.m, b.mat), 2);
  }
  // Two columns over 4000 pixels give (2 << 10) / 4000 = 0 as the fixed-point scale, and the
  // centre positions are divided by it. Such a grid has to be refused with 2.
  std::vector<uint8_t> big(4000 * 40, 9);
  Img two(2, 2, 32);
  EXPECT_EQ(dense_blur_comp(nullptr, big.data(), big.data(), 4000, 40, 4000, two.r, id), 2);

  // Failing allocations: 4, the measure untouched, nothing left behind.
  Img m(100, 75, 32);
  EXPECT_EQ(ForEachFailingAllocation([&] {
              // Clearing the measure before each attempt lets a failed one be checked against
              // plain zeros, so a partial sum left by an aborted run would show up.
              memset(m.r->imageData, 0, (size_t)m.r->imageSize);
              const MRESULT rc = dense_blur_comp(nullptr, cur.data(), prev.data(), w, h, w, m.r, id);
              if (rc != 0) {
                EXPECT_EQ(rc, 4);
                EXPECT_EQ(measureOf(m), std::vector<int32_t>(100 * 75, 0));
                return false;
              }
              return true;
            }),
            5);  // four histograms and the point plane
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Views of one generated scene.

// A frame of the context's format from a full-size luma (and flat chroma).
struct View {
  // The descriptor d points into buf. Moving a View keeps those pointers valid, because a moved
  // vector hands over its storage, but a copy still points at the buffer of the View it was copied
  // from until its planes are set again.
  std::vector<uint8_t> buf;
  TORQOFFSCREEN d{};
};

View makeView(const std::vector<uint8_t> &luma, int w, int h, MDWord fmt) {
  View v;
  v.d.u32PixelArrayFormat = fmt;
  v.d.i32Width = w;
  v.d.i32Height = h;
  if (fmt == KELM_PAF_YUYV) {
    const int pitch = 2 * w + 8;
    v.buf.assign((size_t)pitch * h, 0x33);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        v.buf[(size_t)y * pitch + 2 * x] = luma[(size_t)y * w + x];
        // The chroma bytes alternate between 116 and 140 instead of following the luma, so a
        // sharpness taken over the wrong bytes differs from one taken over the luma.
        v.buf[(size_t)y * pitch + 2 * x + 1] = (uint8_t)(x & 1 ? 140 : 116);
      }
    v.d.ppu8Plane[0] = v.buf.data();
    v.d.pi32Pitch[0] = pitch;
  } else if (fmt == KELM_PAF_RGB24_B8G8R8) {
    const int pitch = 3 * w + 5;
    v.buf.assign((size_t)pitch * h, 0x33);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The offsets keep the mean of the three channels at the luma: for 100 they are 91, 100
        // and 110, whose sum 301 divided by 3 is 100 again. Near black and white the clamping
        // shifts the mean, so expected values are computed from the stored bytes by lumaOf and not
        // from the input luma.
        const int l = luma[(size_t)y * w + x];
        uint8_t *p = &v.buf[(size_t)y * pitch + 3 * x];
        p[0] = (uint8_t)std::max(0, l - 9);
        p[1] = (uint8_t)l;
        p[2] = (uint8_t)std::min(255, l + 10);
      }
    v.d.ppu8Plane[0] = v.buf.data();
    v.d.pi32Pitch[0] = pitch;
  } else {  // NV21 with padded rows
    const int pitch = w + 6;
    // One block holds h luma rows followed by (h + 1) / 2 interleaved chroma rows of the same
    // pitch. Filling with 0x80 leaves the chroma neutral; only the first w bytes of each luma row
    // are then overwritten.
    v.buf.assign((size_t)pitch * h + (size_t)pitch * ((h + 1) / 2), 0x80);
    for (int y = 0; y < h; ++y) memcpy(&v.buf[(size_t)y * pitch], &luma[(size_t)y * w], (size_t)w);
    v.d.ppu8Plane[0] = v.buf.data();
    v.d.ppu8Plane[1] = v.buf.data() + (size_t)pitch * h;
    v.d.pi32Pitch[0] = v.d.pi32Pitch[1] = pitch;
  }
  return v;
}

// Smooth random texture, a sum of plane waves with periods of 7 to 40
// pixels on which the alignment of the views settles, with fine detail for
// the sharpness to see: one dot in every 8 x 8 cell.
std::vector<float> waveTexture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  struct Wave { double u, v, phase, amp; };
  std::vector<Wave> waves;
  for (int k = 0; k < 24; ++k) {
    // A frequency drawn this way gives a period between 7 and 40 pixels, and the direction is
    // drawn over the full circle, so the texture varies along both axes and a shift in either one
    // can be seen.
    const double f = 2.0 * M_PI / (7.0 + 33.0 * uni(rng)), dir = 2.0 * M_PI * uni(rng);
    waves.push_back({f * cos(dir), f * sin(dir), 2.0 * M_PI * uni(rng), 9.0 + 6.0 * uni(rng)});
  }
  std::vector<float> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 128.0;
      for (const Wave &wv : waves) v += wv.amp * sin(wv.u * x + wv.v * y + wv.phase);
      out[(size_t)y * w + x] = (float)v;
    }
  std::uniform_int_distribution<int> cell(0, 7);
  // Only whole cells get a dot, so the position drawn within a cell cannot leave the image. The
  // sum is not clamped here; Scene::view clamps after blurring.
  for (int y = 0; y + 8 <= h; y += 8)
    for (int x = 0; x + 8 <= w; x += 8) out[(size_t)(y + cell(rng)) * w + x + cell(rng)] += 70.0f;
  return out;
}

// A scene whose pixels lie at known depths (depth(x, y), in units of the
// focus step), seen in views focused at depths 0, 1, 2, ...: each pixel of
// view j shows the texture blurred by radius kBlurPerStep * |j - depth|.
struct Scene {
  int w, h;
  std::vector<float> tex;
  std::function<int(int, int)> depth;
  std::map<int, std::vector<float>> blurred;  // by radius
  static constexpr int kBlurPerStep = 1;
  Scene(int w_, int h_, uint32_t seed, std::function<int(int, int)> d)
      : w(w_), h(h_), tex(waveTexture(w_, h_, seed)), depth(std::move(d)) {}
  // Each radius is blurred once and kept, since view asks for it again for each pixel. The
  // returned reference stays valid while further radii are added, because inserting into a
  // std::map does not move its elements.
  const std::vector<float> &at(int r) {
    auto it = blurred.find(r);
    if (it != blurred.end()) return it->second;
    std::vector<float> b = tex;
    if (r > 0) synth::blur(b, w, h, r);
    return blurred[r] = b;
  }
  std::vector<uint8_t> view(int j) {
    std::vector<uint8_t> out((size_t)w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Sharpness peaks where the view number equals the depth: a pixel at depth 2 is untouched
        // in view 2 and blurred with radius 3 in view 5. The depth must be a whole number because
        // it selects a cached radius.
        const float v = at(kBlurPerStep * abs(j - depth(x, y)))[(size_t)y * w + x];
        out[(size_t)y * w + x] = (uint8_t)std::max(0.0f, std::min(255.0f, v + 0.5f));
      }
    return out;
  }
};

struct Ctx {
  MHandle h = nullptr;
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed init
  // is only recorded here and the test goes on.
  Ctx(int w, int hgt, MDWord fmt) { EXPECT_EQ(KELM_Init(nullptr, w, hgt, fmt, &h), 0); }
  ~Ctx() { KELM_Uninit(&h); }
  // Returns the live parameters inside the context, not a snapshot, so the tests see the view
  // count and buffers change after each call. The reference ends with the Ctx.
  ZepParam &p() const { return static_cast<KELM_Context *>(h)->param; }
};

// Receives the two images of a query and releases whichever were set, so a query that failed and
// left them null is fine as well. The index map is read as bytes and the value map as 32-bit
// integers.
struct Maps {
  ImageRec *index = nullptr, *value = nullptr;
  ~Maps() {
    if (index) release_img(nullptr, &index);
    if (value) release_img(nullptr, &value);
  }
  int idx(int x, int y) const { return index->rowPtrs[y][x]; }
  int val(int x, int y) const { return ((int32_t *)value->rowPtrs[y])[x]; }
};

TEST(MultiFocusViews, StackOfViewsAnswersTheNearestFocusedView) {
  // 480 x 360 frames (work size 320 x 240) in 4 x 2 tiles of known depth,
  // seen in eight views focused at depths 0 .. 7. Views 2 .. 7 carry
  // measures, so the query scales positions 0 .. 5 to 0, 51, ..., 255: a
  // pixel at depth D answers (D - 2) * 51.
  const int W = 480, H = 360;
  // The depths 2 to 7 all occur, so each measured view is the right answer in at least one tile,
  // including both ends of the 0 to 255 scale. Depths 0 and 1 are left out because the first two
  // views carry no measure to answer with.
  const int depths[2][4] = {{2, 4, 5, 7}, {6, 3, 7, 2}};
  Scene scene(W, H, 1, [&](int x, int y) { return depths[y * 2 / H][x * 4 / W]; });
  Ctx ctx(W, H, KELM_PAF_NV21);
  for (int j = 0; j < 8; ++j) {
    const View v = makeView(scene.view(j), W, H, KELM_PAF_NV21);
    ASSERT_EQ(KELM_MultiFocusViews(ctx.h, &v.d), 0) << "view " << j;
  }
  // No view moved: the alignments stay near the identity.
  for (int i = 2; i < 8; ++i) {
    // Entries 0 and 4 are the scales and 2 and 5 the shifts. The check starts at view 2, the first
    // one that is aligned with an earlier view.
    const float *m = ctx.p().fViewAlignMat[i];
    EXPECT_NEAR(m[0], 1.0f, 0.005f);
    EXPECT_NEAR(m[4], 1.0f, 0.005f);
    EXPECT_NEAR(m[2], 0.0f, 0.3f);
    EXPECT_NEAR(m[5], 0.0f, 0.3f);
  }
  const View probe = makeView(scene.view(4), W, H, KELM_PAF_NV21);
  Maps maps;
  ASSERT_EQ(zepQueryDepthMaps(ctx.h, &probe.d, &maps.index, &maps.value), 0);
  ASSERT_EQ(maps.index->width, 320);
  ASSERT_EQ(maps.index->height, 240);
  // Tiles are 80 x 120 work pixels; 20 pixels from their edges no window
  // reaches a neighbouring tile.
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 4; ++tx) {
      const int D = depths[ty][tx];
      SCOPED_TRACE(testing::Message() << "tile " << tx << "," << ty << " depth " << D);
      int wrong = 0, flat = 0;
      // Counting over the 40 x 80 inner pixels and asserting once per tile gives a single message
      // with the number of wrong pixels instead of up to 3200 failures.
      for (int y = ty * 120 + 20; y < ty * 120 + 100; ++y)
        for (int x = tx * 80 + 20; x < tx * 80 + 60; ++x) {
          wrong += maps.idx(x, y) != (D - 2) * 51;
          flat += maps.val(x, y) <= 0 || maps.val(x, y) > 250;
        }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(flat, 0);  // a real depth, in 1 .. 250
    }
}


// ---------------------------------------------------------------------------
// The stack's bookkeeping and the query's edge cases, on small frames
// (scale 1: the work size is the frame size).

// Full-size luma a view buffer should hold for a frame.
std::vector<uint8_t> lumaOf(const View &v) {
  // Works from the stored frame bytes, so rounding and clamping done by makeView are already part
  // of the expected values. In the BGR24 branch the write goes to the mirrored row, frame row 0
  // ending up in row height - 1, and the three channels are averaged with truncation.
  const TORQOFFSCREEN &f = v.d;
  std::vector<uint8_t> out((size_t)f.i32Width * f.i32Height);
  for (int y = 0; y < f.i32Height; ++y)
    for (int x = 0; x < f.i32Width; ++x) {
      const uint8_t *r = f.ppu8Plane[0] + (size_t)y * f.pi32Pitch[0];
      uint8_t &o = out[(size_t)y * f.i32Width + x];
      if (f.u32PixelArrayFormat == KELM_PAF_YUYV) o = r[2 * x];
      else if (f.u32PixelArrayFormat == KELM_PAF_NV21) o = r[x];
      else  // BGR24: the last frame row becomes the first buffer row
        out[(size_t)(f.i32Height - 1 - y) * f.i32Width + x] =
            (uint8_t)((r[3 * x] + r[3 * x + 1] + r[3 * x + 2]) / 3);
    }
  return out;
}

std::vector<uint8_t> fullOf(const Ctx &c, int i) {
  // A released buffer yields an empty vector, which cannot compare equal to the luma of a frame,
  // so a missing buffer shows as a mismatch and is not dereferenced.
  const uint8_t *b = c.p().apu8ViewFull[i];
  const int n = (int)(static_cast<KELM_Context *>(c.h)->lWidth * static_cast<KELM_Context *>(c.h)->lHeight);
  return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
}

TEST(MultiFocusViews, ViewBookkeepingAndLumaOfEachFormat) {
  const int W = 160, H = 120;
  Scene scene(W, H, 4, [](int x, int) { return x < 80 ? 2 : 3; });
  for (MDWord fmt : {KELM_PAF_NV21, KELM_PAF_YUYV, KELM_PAF_RGB24_B8G8R8}) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << fmt);
    Ctx ctx(W, H, fmt);
    std::vector<View> views;
    for (int j = 0; j < 4; ++j) views.push_back(makeView(scene.view(j), W, H, fmt));
    // The checks have to run between the calls: a full-size buffer is needed until the view two
    // places later has been compared with it, and is gone after that. The buffer of view 0 can
    // therefore be read after views 0 and 1, but no longer after view 2.
    for (int j = 0; j < 4; ++j) {
      ASSERT_EQ(KELM_MultiFocusViews(ctx.h, &views[j].d), 0) << "view " << j;
      EXPECT_EQ(ctx.p().lViewNum, j + 1);
      ASSERT_NE(ctx.p().apViewGray[j], nullptr);
      EXPECT_EQ(ctx.p().apViewGray[j]->width, W);
      EXPECT_EQ(ctx.p().apViewGray[j]->height, H);
      EXPECT_EQ(fullOf(ctx, j), lumaOf(views[j])) << "view " << j;
      if (j == 2) {
        // The third view was compared with the first, whose buffer is gone.
        ASSERT_NE(ctx.p().apViewFocus[2], nullptr);
        EXPECT_EQ(ctx.p().apu8ViewFull[0], nullptr);
        // The expected measure is rebuilt from the two frames, using the alignment that the
        // context stored for this view, so this checks which pair was compared and how,
        // independently of the quality of the alignment.
        Img want(W, H, 32);
        ASSERT_EQ(dense_blur_comp(nullptr, lumaOf(views[2]).data(), lumaOf(views[0]).data(), W, H, W,
                                  want.r, ctx.p().fViewAlignMat[2]), 0);
        Img got(W, H, 32);
        // The rows are copied into an Img so that measureOf can read them while the context
        // remains the owner of its own image.
        for (int y = 0; y < H; ++y) memcpy(got.r->rowPtrs[y], ctx.p().apViewFocus[2]->rowPtrs[y], 4 * W);
        EXPECT_EQ(measureOf(got), measureOf(want));
      }
    }
    EXPECT_EQ(ctx.p().apViewFocus[0], nullptr);
    EXPECT_EQ(ctx.p().apViewFocus[1], nullptr);
    EXPECT_NE(ctx.p().apViewFocus[3], nullptr);
    // After the fourth view only the buffers of views 2 and 3 remain.
    EXPECT_EQ(ctx.p().apu8ViewFull[0], nullptr);
    EXPECT_EQ(ctx.p().apu8ViewFull[1], nullptr);
    EXPECT_NE(ctx.p().apu8ViewFull[2], nullptr);
    EXPECT_NE(ctx.p().apu8ViewFull[3], nullptr);
  }
}

TEST(MultiFocusViews, EdgeCasesOfTheViewsAndTheQuery) {
  const int W = 160, H = 120;
  Scene scene(W, H, 4, [](int, int) { return 2; });
  Ctx ctx(W, H, KELM_PAF_NV21);
  const View v0 = makeView(scene.view(0), W, H, KELM_PAF_NV21);
  View other = makeView(std::vector<uint8_t>((size_t)(W + 2) * H, 9), W + 2, H, KELM_PAF_NV21);
  // The copied descriptor still points into v0, so the luma plane is redirected to the copy's own
  // buffer before the chroma plane is removed.
  View noChroma = v0;
  noChroma.d.ppu8Plane[0] = noChroma.buf.data();
  noChroma.d.ppu8Plane[1] = nullptr;
  struct Case { const char *what; MHandle h; const TORQOFFSCREEN *f; MRESULT views, query; };
  const Case cases[] = {
      {"null handle", nullptr, &v0.d, 2, 2},
      {"null frame", ctx.h, nullptr, 2, 2},
      {"frame of another size", ctx.h, &other.d, 2, 0},
      // The views read luma only; the query's colour reduction reads chroma.
      {"NV21 without chroma plane", ctx.h, &noChroma.d, 0, 2},
  };
  // The queries run before the view is offered, so in these cases they meet an empty stack; a
  // frame of another size is still answered with 0 there. Only the last row is accepted as a view,
  // which is the one view that the checks after the loop count on, so the order of the table
  // matters.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zepQueryDepthMaps(c.h, c.f, nullptr, nullptr), c.query);
    EXPECT_EQ(KELM_QueryDepth(c.h, c.f), c.query);
    const MLong before = ctx.p().lViewNum;
    const MRESULT rc = KELM_MultiFocusViews(c.h, c.f);
    EXPECT_EQ(rc, c.views);
    if (rc != 0) {
      EXPECT_EQ(ctx.p().lViewNum, before);
    }
  }
  // One view so far and none measured: the maps stay 0.
  ASSERT_EQ(ctx.p().lViewNum, 1);
  Maps empty;
  ASSERT_EQ(zepQueryDepthMaps(ctx.h, &v0.d, &empty.index, &empty.value), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_TRUE(empty.idx(x, y) == 0 && empty.val(x, y) == 0);

  // A single measured view (three views): its positions answer 255 where it
  // is sharper than the first view, which here is everywhere a window fits.
  for (int j = 1; j <= 2; ++j) {
    const View v = makeView(scene.view(j), W, H, KELM_PAF_NV21);
    ASSERT_EQ(KELM_MultiFocusViews(ctx.h, &v.d), 0);
  }
  Maps one;
  ASSERT_EQ(zepQueryDepthMaps(ctx.h, &v0.d, &one.index, &one.value), 0);
  for (int y = 20; y < H - 20; ++y)
    for (int x = 20; x < W - 20; ++x) {
      ASSERT_EQ(one.idx(x, y), 255) << x << "," << y;
      ASSERT_GT(one.val(x, y), 0);
    }
  EXPECT_EQ(KELM_QueryDepth(ctx.h, &v0.d), 0);
}

TEST(MultiFocusViews, FullStackRefusesAFurtherViewAndTheQueryReadsItsEnd) {
  // 128 views: the first 127 alike, the last one sharper than all. The
  // query's smoothing reaches two values past the last measured view.
  const int W = 96, H = 72;
  Scene scene(W, H, 6, [](int, int) { return 0; });
  Ctx ctx(W, H, KELM_PAF_NV21);
  // The whole scene lies at depth 0, so view(1) is blurred with radius 1 and view(0) is sharp. The
  // argument only picks the blur here and is unrelated to the position in the stack.
  const View blurred = makeView(scene.view(1), W, H, KELM_PAF_NV21);
  const View sharp = makeView(scene.view(0), W, H, KELM_PAF_NV21);
  for (int j = 0; j < 127; ++j) ASSERT_EQ(KELM_MultiFocusViews(ctx.h, &blurred.d), 0) << j;
  ASSERT_EQ(KELM_MultiFocusViews(ctx.h, &sharp.d), 0);
  ASSERT_EQ(ctx.p().lViewNum, 128);
  // The hook's reading is taken before the refused call and compared after it, so a view that is
  // turned away may not keep any allocation.
  const long live = vantrel_hook_heap_live();
  EXPECT_EQ(KELM_MultiFocusViews(ctx.h, &sharp.d), 2);
  EXPECT_EQ(ctx.p().lViewNum, 128);
  EXPECT_EQ(vantrel_hook_heap_live(), live);
  Maps maps;
  ASSERT_EQ(zepQueryDepthMaps(ctx.h, &sharp.d, &maps.index, &maps.value), 0);
  for (int y = 20; y < H - 20; ++y)
    for (int x = 20; x < W - 20; ++x) ASSERT_EQ(maps.idx(x, y), 255) << x << "," << y;
}

TEST(MultiFocusViews, FailingAllocationsLeaveTheStackAsItWas) {
  const int W = 160, H = 120;
  Scene scene(W, H, 4, [](int, int) { return 2; });
  std::vector<View> views;
  for (int j = 0; j < 3; ++j) views.push_back(makeView(scene.view(j), W, H, KELM_PAF_NV21));
  Ctx ctx(W, H, KELM_PAF_NV21);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(testing::Message() << "view " << j);
    // The same view is offered again after each failure, which works only if the failed call left
    // its slot empty and the count unchanged. For the third view the buffer of view 0 must survive
    // too, because the next attempt compares against it; it may be released only once the call
    // succeeds.
    const int made = ForEachFailingAllocation([&] {
      const MRESULT rc = KELM_MultiFocusViews(ctx.h, &views[j].d);
      if (rc == 0) return true;
      // The alignment answers 5 when its own working images fail.
      EXPECT_TRUE(rc == 4 || (j == 2 && rc == 5)) << rc;
      EXPECT_EQ(ctx.p().lViewNum, j);
      EXPECT_EQ(ctx.p().apViewGray[j], nullptr);
      EXPECT_EQ(ctx.p().apViewFocus[j], nullptr);
      EXPECT_EQ(ctx.p().apu8ViewFull[j], nullptr);
      if (j == 2) {
        EXPECT_NE(ctx.p().apu8ViewFull[0], nullptr);
      }
      return false;
    });
    EXPECT_GT(made, 0);
    ASSERT_EQ(ctx.p().lViewNum, j + 1);
  }
  EXPECT_EQ(ForEachFailingAllocation([&] {
              // Declared inside the lambda so that the images of the successful attempt are
              // released before it returns.
              Maps m;
              const MRESULT rc = zepQueryDepthMaps(ctx.h, &views[0].d, &m.index, &m.value);
              if (rc != 0) {
                EXPECT_EQ(rc, 4);
                EXPECT_EQ(m.index, nullptr);
                EXPECT_EQ(m.value, nullptr);
              }
              return rc == 0;
            }) > 0,
            true);
}

// ---------------------------------------------------------------------------
// Banded confidence estimates against the plain single-threaded reading.

uint8_t code(int c) { return (c >= -64 && c <= 64) ? 0 : (uint8_t)(((c + 256) * 254) / 512 + 1); }

// The plain reading of both estimators: first every grid point's
// difference (INT_MIN where a window leaves a frame)...
std::vector<int> referenceDiffs(const View &fg, const View &bg, int gw, int gh, const float *m) {
  const TORQOFFSCREEN &F = fg.d, &B = bg.d;
  const int rx = (gw << 10) / F.i32Width, ry = (gh << 10) / F.i32Height;
  // In a packed YUYV row the luma is every second byte, so the offset into the row and the step
  // within the window are both doubled. Foreground and background have their own step, which lets
  // the two formats be mixed.
  const int sf = F.u32PixelArrayFormat == KELM_PAF_YUYV ? 2 : 1;
  const int sb = B.u32PixelArrayFormat == KELM_PAF_YUYV ? 2 : 1;
  // INT_MIN cannot be mistaken for a result, since a difference of two sharpness sums stays within
  // 6120 either way. The differences are background minus foreground, so positive means that the
  // background frame is the sharper one.
  std::vector<int> d((size_t)gw * gh, INT_MIN);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const int fx = ((2 * x + 1) * 512) / rx, fy = ((2 * y + 1) * 512) / ry;
      const float vx = ((m[0] * (float)x + m[1] * (float)y + m[2]) * 1024.0f + 512.0f) / (float)rx;
      const float vy = ((m[3] * (float)x + m[4] * (float)y + m[5]) * 1024.0f + 512.0f) / (float)ry;
      const int bx = (int)vx, by = (int)vy;
      if (fx >= 16 && fx + 16 < F.i32Width && fy >= 16 && fy + 16 < F.i32Height && bx >= 16 &&
          bx + 16 < B.i32Width && by >= 16 && by + 16 < B.i32Height)
        d[(size_t)y * gw + x] =
            (int)refSharpnessStep(B.ppu8Plane[0] + (size_t)(by - 16) * B.pi32Pitch[0] + (bx - 16) * sb, sb, B.pi32Pitch[0]) -
            (int)refSharpnessStep(F.ppu8Plane[0] + (size_t)(fy - 16) * F.pi32Pitch[0] + (fx - 16) * sf, sf, F.pi32Pitch[0]);
    }
  return d;
}

// ... then mask and confidence in, mask and confidence out (multi: only
// non-zero points sampled, only 255 coded).
void referenceBanded(const std::vector<int> &d, bool multi, std::vector<uint8_t> &mask,
                     std::vector<int32_t> &conf) {
  for (size_t i = 0; i < mask.size(); ++i) {
    // Skipping here leaves the confidence as it was, so a masked-out point keeps the 999 that the
    // test put there. A sampled point without a full window is different: both its mask and its
    // confidence become 0.
    if (multi && mask[i] == 0) continue;
    if (d[i] == INT_MIN) {
      mask[i] = 0;
      conf[i] = 0;
    } else {
      conf[i] = std::max(-256, std::min(256, d[i]));
    }
  }
  // The clamp above keeps the codes in a byte: -256 gives 1 and 256 gives 512 * 254 / 512 + 1 =
  // 255. Differences from -64 to 64 give 0, so -65 is coded as 95 and 65 as 160, with nothing in
  // between. In multi mode a point that came in as 9 gets a confidence but keeps its 9.
  for (size_t i = 0; i < mask.size(); ++i)
    if (!multi || mask[i] == 255) mask[i] = code(conf[i]);
}

struct BandCase {
  const char *what;
  MDWord fmtF, fmtB;
  int w, h, gw, gh;
  float m[9];
};

TEST(BlurestBandedThreads, EqualTheSingleThreadedReadingAndRefusedThreads) {
  const BandCase cases[] = {
      {"NV21 affine", KELM_PAF_NV21, KELM_PAF_NV21, 400, 300, 162, 118,
       {1.02f, 0.01f, -2.5f, -0.008f, 0.985f, 3.25f, 0, 0, 1}},
      {"YUY2 identity", KELM_PAF_YUYV, KELM_PAF_YUYV, 320, 240, 131, 103, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"NV21 over YUY2", KELM_PAF_NV21, KELM_PAF_YUYV, 300, 200, 120, 80, {1, 0, 0.5f, 0, 1, -0.5f, 0, 0, 1}},
  };
  for (const BandCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto left = [&](int x, int y) { return x < c.w / 2 + (y - c.h / 2) / 3; };
    const View fg = makeView(grayScene(c.w, c.h, 3, 3, [&](int x, int y) { return !left(x, y); }), c.w, c.h, c.fmtF);
    const View bg = makeView(grayScene(c.w, c.h, 3, 3, left), c.w, c.h, c.fmtB);
    // Input mask: 0, 255 and other values in a pattern.
    std::vector<uint8_t> maskIn((size_t)c.gw * c.gh);
    // Multiples of 7 become 0 even when 5 divides them too, as for 35; other multiples of 5 become
    // 9 and the rest 255. This covers the three ways in which the multi estimator treats a point:
    // skipped, sampled only, and sampled and coded.
    for (size_t i = 0; i < maskIn.size(); ++i) maskIn[i] = i % 7 == 0 ? 0 : (i % 5 == 0 ? 9 : 255);
    const std::vector<int> diffs = referenceDiffs(fg, bg, c.gw, c.gh, c.m);
    for (bool multi : {false, true}) {
      SCOPED_TRACE(multi ? "multi" : "hrline");
      std::vector<uint8_t> wantMask = maskIn;
      // 999 lies outside the clamped range of -256 to 256, so a point that was not written can be
      // told from any computed confidence.
      std::vector<int32_t> wantConf((size_t)c.gw * c.gh, 999);
      referenceBanded(diffs, multi, wantMask, wantConf);
      // Both signs of confident differences occur.
      ASSERT_TRUE(std::any_of(wantMask.begin(), wantMask.end(), [](uint8_t v) { return v > 0 && v < 100; }));
      ASSERT_TRUE(std::any_of(wantMask.begin(), wantMask.end(), [](uint8_t v) { return v > 160 && v != 255; }));
      for (int refusal = 0; refusal < 3; ++refusal) {
        SCOPED_TRACE(refusal == 0 ? "threads" : refusal == 1 ? "every thread refused" : "second refused");
        Img mask(c.gw, c.gh, 8), conf(c.gw, c.gh, 32);
        for (int y = 0; y < c.gh; ++y)
          for (int x = 0; x < c.gw; ++x) {
            mask.at8(x, y) = maskIn[(size_t)y * c.gw + x];
            conf.at32(x, y) = 999;
          }
        g_refuse_threads = refusal == 1;
        // Refusing one thread mixes bands that run on a worker with one that does not, a case that
        // refusing all or none does not reach. The result has to be the same in each of the three
        // runs.
        g_refuse_nth_thread = refusal == 2 ? 2 : 0;
        (multi ? blur_estimation_multi : blur_estimation_hrline)(nullptr, &fg.d, &bg.d, mask.r, conf.r, c.m);
        g_refuse_threads = false;
        g_refuse_nth_thread = 0;
        std::vector<uint8_t> gotMask;
        for (int y = 0; y < c.gh; ++y)
          for (int x = 0; x < c.gw; ++x) gotMask.push_back(mask.at8(x, y));
        EXPECT_EQ(gotMask, wantMask);
        EXPECT_EQ(measureOf(conf), wantConf);
      }
    }
  }
}

TEST(BlurestBanded, FailingScratchOrBadArgumentsChangeNothing) {
  const int w = 200, h = 150, gw = 80, gh = 60;
  const View fg = makeView(grayScene(w, h, 3, 0, [](int, int) { return false; }), w, h, KELM_PAF_NV21);
  const View bg = makeView(grayScene(w, h, 3, 3, [](int, int) { return true; }), w, h, KELM_PAF_NV21);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Img mask(gw, gh, 8), conf(gw, gh, 32), small(gw - 1, gh, 32);
  auto reset = [&] {
    for (int y = 0; y < gh; ++y) memset(mask.r->rowPtrs[y], 255, gw);
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) conf.at32(x, y) = 999;
  };
  // One point is enough because it is sure to change in a successful run: grid point (40, 30) maps
  // to pixel (101, 76), whose window lies well inside the 200 x 150 frames. The estimators report
  // no result here, so an unchanged point is also how a failed attempt is recognised.
  auto untouched = [&] { return mask.at8(40, 30) == 255 && conf.at32(40, 30) == 999; };
  for (auto fn : {blur_estimation_hrline, blur_estimation_multi}) {
    EXPECT_EQ(ForEachFailingAllocation([&] {
                reset();
                fn(nullptr, &fg.d, &bg.d, mask.r, conf.r, id);
                if (untouched()) return false;
                // The background frame is the blurred one: a code below 128.
                EXPECT_GT(mask.at8(40, 30), 0);
                EXPECT_LT(mask.at8(40, 30), 128);
                return true;
              }),
              4);
    // The three calls share one reset, so a change made by any of them is still there for the
    // check at the end. They cover a missing frame, a confidence image one column narrower than
    // the mask, and a missing matrix.
    reset();
    fn(nullptr, nullptr, &bg.d, mask.r, conf.r, id);
    fn(nullptr, &fg.d, &bg.d, mask.r, small.r, id);
    fn(nullptr, &fg.d, &bg.d, mask.r, conf.r, nullptr);
    EXPECT_TRUE(untouched());
  }
}

}  // namespace
