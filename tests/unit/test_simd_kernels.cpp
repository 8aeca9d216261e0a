// The faster kernels against their C references, byte for byte: random
// inputs and the shapes that break vector code (a width or height of 1,
// odd sizes, sizes not a multiple of the vector width, ties everywhere,
// buffers that end where the kernel's reads must end). One table per
// kernel family; each fast version runs only where the processor has it.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "depth_simd.h"
#include "filters/guided3d_common.h"
#include "filters/guided3d_simd.h"
#include "filters/guided3d_whole.h"
#include "filters/guided3db.h"
#include "image/bilinear_q16_simd.h"
#include "image/imagerec.h"
#include "image/kivresize.h"
#include "image/kivresize_simd.h"
#include "render/bokeh.h"
#include "simd/cpu.h"

namespace {

// Bytes that end at a page boundary followed by an inaccessible page, so a
// read past the end faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t n) : n_(n) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    span_ = ((n + page - 1) / page + 1) * page;
    void *p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    if (base_) mprotect(base_ + span_ - page, page, PROT_NONE);
  }
  ~GuardedBytes() {
    if (base_) munmap(base_, span_);
  }
  uint8_t *data() { return base_ + (span_ - (size_t)sysconf(_SC_PAGESIZE)) - n_; }
  bool ok() const { return base_ != nullptr; }

 private:
  size_t n_, span_ = 0;
  uint8_t *base_ = nullptr;
};

struct Level {
  int32_t level;
  const char *name;
};
const Level kFastLevels[] = {{ZEP_SIMD_SSE2, "sse2"}, {ZEP_SIMD_AVX2, "avx2"}};

// ---- Depth: the 33-wide sharpness window -----------------------------------

enum Fill { kRandom, kFlat, kFewPeaks, kSteps, kTwoLevels };

void fill(uint8_t *p, size_t n, Fill f, std::mt19937 &rng) {
  std::uniform_int_distribution<int> u(0, 255);
  for (size_t i = 0; i < n; ++i) {
    switch (f) {
      case kRandom: p[i] = (uint8_t)u(rng); break;
      case kFlat: p[i] = 77; break;
      case kFewPeaks: p[i] = u(rng) < 3 ? 255 : 0; break;
      case kSteps: p[i] = (uint8_t)((i / 7) * 13); break;
      case kTwoLevels: p[i] = u(rng) & 1 ? 200 : 10; break;
    }
  }
}

TEST(SimdKernels, SharpnessWindow33MatchesTheReference) {
  const struct {
    int32_t h, pitch;
  } shapes[] = {{1, 33}, {2, 33}, {3, 40}, {9, 33}, {16, 48}, {17, 33},
                {33, 33}, {33, 4160}, {34, 35}, {64, 33}, {65, 33}};
  const Fill fills[] = {kRandom, kFlat, kFewPeaks, kSteps, kTwoLevels};
  std::mt19937 rng(24);
  for (const auto &s : shapes)
    for (Fill f : fills)
      for (int rep = 0; rep < 6; ++rep) {
        // The window ends exactly at the guard page: 33 bytes of its last row.
        const size_t n = (size_t)(s.h - 1) * s.pitch + 33;
        GuardedBytes buf(n);
        ASSERT_TRUE(buf.ok());
        fill(buf.data(), n, f, rng);
        const uint32_t ref = sharp33_c(buf.data(), s.h, s.pitch);
        for (const Level &l : kFastLevels) {
          if (zep_simd_cpu_level() < l.level) continue;
          const uint32_t got = l.level == ZEP_SIMD_AVX2 ? sharp33_avx2(buf.data(), s.h, s.pitch)
                                                        : sharp33_sse2(buf.data(), s.h, s.pitch);
          EXPECT_EQ(got, ref) << l.name << " h " << s.h << " pitch " << s.pitch << " fill " << f;
        }
      }
}

// ---- Lens blur: the disc band body --------------------------------------------

// Runs the whole disc blur of one plane at a forced level; returns dst.
std::vector<uint8_t> lens_blur(int32_t level, int32_t w, int32_t h, int32_t step,
                               const std::vector<uint8_t> &src, const ImageRec *map,
                               const ImageRec *weights, int32_t radius, float scale,
                               int32_t *res) {
  const int32_t stride = (w - 1) * step + 1 + 3;
  std::vector<uint8_t> dst((size_t)stride * h, 0xEE);
  BokehBlurMem mem;
  memset(&mem, 0, sizeof(mem));
  *res = bokehblur_fast2_alloc_memory(nullptr, w, h, map, radius, &mem, 0);
  if (*res == 0) {
    zep_simd_force(level);
    *res = bokehblur_fast2_full(mem.discTables, src.data(), w, h, stride, step, map,
                                mem.levelImage, weights, mem.sumPW, mem.sumW, radius, scale,
                                dst.data());
    zep_simd_force(-1);
  }
  bokehblur_fast2_free_memory(nullptr, &mem);
  return dst;
}

TEST(SimdKernels, LensBlurBandBodyMatchesTheReference) {
  // Maps: random levels, one level everywhere (every pixel in a lane
  // group), and blocks of levels whose radii change every few pixels.
  enum MapKind { kRandomMap, kUniformMap, kBlockMap };
  const struct {
    int32_t w, h, step, radius;
    float scale;
    MapKind map;
    int32_t weightBits;  // 16 (the half-size roads) or 32 (highlight weights)
  } cases[] = {
      {1, 1, 1, 20, 1.0f, kUniformMap, 16},   {1, 9, 1, 20, 1.0f, kUniformMap, 16},
      {7, 1, 2, 20, 1.0f, kUniformMap, 16},   {9, 9, 1, 8, 1.0f, kUniformMap, 32},
      {13, 11, 2, 12, 0.55f, kRandomMap, 16}, {31, 17, 1, 10, 1.0f, kUniformMap, 16},
      {33, 33, 1, 16, 0.55f, kBlockMap, 32},  {67, 41, 2, 24, 1.0f, kBlockMap, 16},
      {101, 37, 1, 30, 0.55f, kRandomMap, 16}, {129, 70, 1, 40, 1.0f, kUniformMap, 32},
      {250, 45, 2, 18, 1.0f, kBlockMap, 16},  {251, 64, 1, 60, 0.55f, kUniformMap, 16},
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
  for (const auto &c : cases) {
    const int32_t stride = (c.w - 1) * c.step + 1 + 3;
    std::vector<uint8_t> src((size_t)stride * c.h);
    for (uint8_t &v : src) v = (uint8_t)byte(rng);
    ImageRec *map = createimg(nullptr, c.w, c.h, 8, 1);
    ImageRec *weights = createimg(nullptr, c.w, c.h, c.weightBits, 1);
    ASSERT_TRUE(map && weights);
    const int level0 = byte(rng) % 100;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        uint8_t m = 0;
        switch (c.map) {
          case kRandomMap: m = (uint8_t)(pick(rng) < 7 ? byte(rng) % 128 : byte(rng)); break;
          case kUniformMap: m = (uint8_t)level0; break;
          case kBlockMap: m = (uint8_t)(((x / 5) * 37 + (y / 3) * 11) % 128); break;
        }
        map->rowPtrs[y][x] = m;
        // 16-bit: up to the int16 limit, some zero, some negative as read;
        // 32-bit: large enough that the box sums wrap.
        const int k = pick(rng);
        if (c.weightBits == 16)
          reinterpret_cast<int16_t *>(weights->rowPtrs[y])[x] =
              (int16_t)(k == 0 ? 0 : k == 1 ? -byte(rng) : k == 2 ? 32767 : byte(rng) * 64);
        else
          reinterpret_cast<uint32_t *>(weights->rowPtrs[y])[x] =
              k == 0 ? 0u : k == 1 ? 0xFFFFFFFFu : (uint32_t)byte(rng) << (byte(rng) % 24);
      }
    int32_t res = 0;
    const std::vector<uint8_t> ref =
        lens_blur(ZEP_SIMD_C, c.w, c.h, c.step, src, map, weights, c.radius, c.scale, &res);
    ASSERT_EQ(res, 0);
    for (const Level &l : kFastLevels) {
      if (zep_simd_cpu_level() < l.level) continue;
      const std::vector<uint8_t> got =
          lens_blur(l.level, c.w, c.h, c.step, src, map, weights, c.radius, c.scale, &res);
      EXPECT_EQ(res, 0);
      EXPECT_TRUE(got == ref) << l.name << " " << c.w << "x" << c.h << " step " << c.step
                              << " radius " << c.radius << " map " << c.map << " weights "
                              << c.weightBits;
    }
    release_img(nullptr, &map);
    release_img(nullptr, &weights);
  }
}

// ---- Guided filter: the 64-bit coefficient rows ---------------------------------

TEST(SimdKernels, GuidedWindowSums64MatchTheReference) {
  // The row kernel alone: corners whose differences lie anywhere in int32,
  // at unaligned offsets, with the high halves of the entries in use.
  std::mt19937_64 rng(64);
  std::uniform_int_distribution<int64_t> base(0, (int64_t)1 << 40);
  std::uniform_int_distribution<int64_t> span(0, INT32_MAX);
  for (int rep = 0; rep < 2000; ++rep) {
    const int32_t x0 = (int32_t)(rng() % 5), x1 = x0 + 1 + (int32_t)(rng() % 9);
    std::vector<int64_t> top(x1 + 4), bot(x1 + 4);
    for (int32_t i = 0; i < x1 + 4; ++i) {
      top[i] = base(rng);
      bot[i] = top[i] + base(rng) % 1000;
    }
    // Window sums of the four lanes up to INT32_MAX.
    for (int i = 0; i < 4; ++i) bot[x1 + i] = bot[x0 + i] + (top[x1 + i] - top[x0 + i]) + span(rng);
    float ref[4], got[4];
    guided_lane_sums64_c(top.data(), bot.data(), x0, x1, ref);
    guided_lane_sums64_sse2(top.data(), bot.data(), x0, x1, got);
    ASSERT_EQ(memcmp(ref, got, sizeof ref), 0) << "rep " << rep;
  }

  // The filters that run the coefficient rows, at every level.
  const struct {
    int32_t w, h, r;
    bool edgeBand;
  } cases[] = {{1, 1, 1, false},   {3, 5, 1, false},   {9, 7, 2, true},   {17, 9, 3, false},
               {33, 31, 5, true},  {64, 40, 8, false}, {101, 57, 12, true},
               {130, 97, 48, true}, {150, 120, 95, false}};
  std::mt19937 r8(3);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto &c : cases) {
    ImageRec *I = createimg(nullptr, c.w, c.h, 8, 3);
    ImageRec *p = createimg(nullptr, c.w, c.h, 8, 1);
    ImageRec *q = createimg(nullptr, c.w, c.h, 8, 1);
    ASSERT_TRUE(I && p && q);
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < 3 * c.w; ++x) I->rowPtrs[y][x] = (uint8_t)byte(r8);
      for (int32_t x = 0; x < c.w; ++x)
        p->rowPtrs[y][x] = c.edgeBand ? (uint8_t)((x - c.w / 2) * (x - c.w / 2) +
                                                          (y - c.h / 2) * (y - c.h / 2) <
                                                      c.w * c.h / 8
                                                  ? 255
                                                  : 0)
                                      : (uint8_t)byte(r8);
    }
    std::vector<uint8_t> out[3];
    const int32_t levels[] = {ZEP_SIMD_C, ZEP_SIMD_SSE2, ZEP_SIMD_AVX2};
    for (int li = 0; li < 3; ++li) {
      zep_simd_force(levels[li]);
      const int32_t res = c.edgeBand ? guided_filter_3db64(nullptr, I, p, q, c.r, 6.0f)
                                     : guided_filter_3d64(nullptr, I, p, q, c.r, 6.0f);
      zep_simd_force(-1);
      EXPECT_EQ(res, 0);
      for (int32_t y = 0; y < c.h; ++y)
        out[li].insert(out[li].end(), q->rowPtrs[y], q->rowPtrs[y] + c.w);
    }
    EXPECT_TRUE(out[1] == out[0]) << "sse2 " << c.w << "x" << c.h << " r " << c.r;
    EXPECT_TRUE(out[2] == out[0]) << "avx2 " << c.w << "x" << c.h << " r " << c.r;
    release_img(nullptr, &I);
    release_img(nullptr, &p);
    release_img(nullptr, &q);
  }
}

// The coefficient rows themselves (the four int32 planes, before the output
// stage rounds them away): every 8-row job of guides whose windows clip on
// one side, on both sides (2r + 1 beyond the width) or not at all, with the
// window sums at the int32 limit of the fast path (r 90: 181 x 181 cells of
// 255 x 255) and just past it (r 91: the exact path), and with eps 0 on a
// guide of constant rows, where border determinants fail the test, and on
// one whose last 11 columns are grey: the last two pixels of each row see
// only grey, fail the test and take the inverse of the pixel before them,
// which the vector border path computed.
TEST(SimdKernels, GuidedCoefficientRows64MatchTheReference) {
  enum Guide { kNoise, kWhite, kFlatRows, kGreyRight };
  const struct {
    int32_t w, h, r;
    float eps;
    Guide guide;
  } cases[] = {{1040, 40, 48, 6.0f, kNoise}, {130, 97, 48, 6.0f, kNoise}, {61, 23, 3, 6.0f, kNoise},
               {23, 19, 7, 6.0f, kNoise},    {20, 24, 12, 6.0f, kNoise},  {9, 9, 1, 6.0f, kNoise},
               {200, 200, 90, 6.0f, kWhite}, {200, 200, 91, 6.0f, kWhite},
               {97, 33, 9, 0.0f, kFlatRows}, {97, 33, 9, 6.0f, kFlatRows},
               {97, 33, 9, 0.0f, kGreyRight}};
  std::mt19937 rng(91);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto &c : cases) {
    ImageRec *I = createimg(nullptr, c.w, c.h, 8, 3);
    ImageRec *p = createimg(nullptr, c.w, c.h, 8, 1);
    ImageRec *q = createimg(nullptr, c.w, c.h, 8, 1);
    ASSERT_TRUE(I && p && q);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        uint8_t *g = I->rowPtrs[y] + 3 * x;
        const uint8_t grey = (uint8_t)(y * 5);
        for (int k = 0; k < 3; ++k)
          g[k] = c.guide == kWhite                           ? 255
                 : c.guide == kFlatRows                      ? (uint8_t)(y * 7 + k)
                 : c.guide == kGreyRight && x >= c.w - 11    ? grey
                                                             : (uint8_t)byte(rng);
        p->rowPtrs[y][x] = c.guide == kWhite ? 255 : (uint8_t)byte(rng);
      }
    std::vector<int32_t> planes[3];
    const int32_t levels[] = {ZEP_SIMD_C, ZEP_SIMD_SSE2, ZEP_SIMD_AVX2};
    for (int li = 0; li < 3; ++li) {
      guided3d::Run<int64_t> run;
      ASSERT_TRUE(run.make(nullptr, I, p, q, c.r, c.eps, c.h + 1));
      Guided3dBandJob &j = run.jobs[0];
      j.buildFrom = 0;
      j.buildTo = c.h;
      guided_filter_3d64_summean(&j);
      guided_filter_3d64_sumcross(&j);
      guided_filter_3d64_sumc2(&j);
      guided_filter_3d64_sumc01(&j);
      zep_simd_force(levels[li]);
      for (int32_t y0 = 0; y0 < c.h; y0 += 8) {
        j.firstRow = y0;
        guided_filter_3d64_coefrows(&j);
        for (int32_t y = y0; y < y0 + 8 && y < c.h; ++y)
          for (ImageRec *band : {j.bandA2, j.bandA1, j.bandA0, j.bandB}) {
            const int32_t *row = reinterpret_cast<const int32_t *>(band->rowPtrs[y - y0]);
            planes[li].insert(planes[li].end(), row, row + c.w);
          }
      }
      zep_simd_force(-1);
      run.release(nullptr);
    }
    EXPECT_TRUE(planes[1] == planes[0]) << "sse2 " << c.w << "x" << c.h << " r " << c.r << " eps " << c.eps;
    EXPECT_TRUE(planes[2] == planes[0]) << "avx2 " << c.w << "x" << c.h << " r " << c.r << " eps " << c.eps;
    release_img(nullptr, &I);
    release_img(nullptr, &p);
    release_img(nullptr, &q);
  }
}

// ---- Bilinear rows: the vertical pass ------------------------------------------

TEST(SimdKernels, BilinearBlendRowMatchesTheReference) {
  const int32_t counts[] = {1, 7, 8, 9, 15, 16, 17, 100, 1001};
  const int32_t weights[] = {0, 1, 2, 127, 128, 255, 256};
  std::mt19937 rng(16);
  std::uniform_int_distribution<int> u16(0, 65535);
  for (int32_t n : counts)
    for (int32_t c : weights) {
      std::vector<uint16_t> top(n), bottom(n);
      for (int32_t j = 0; j < n; ++j) top[j] = (uint16_t)u16(rng), bottom[j] = (uint16_t)u16(rng);
      // Extremes at the ends, where a vector tail would go wrong first.
      top[0] = 65535, bottom[n - 1] = 65535;
      std::vector<uint8_t> ref(n);
      GuardedBytes got(n);
      ASSERT_TRUE(got.ok());
      mcvBilinearBlendRow_C(top.data(), bottom.data(), c, n, ref.data(), 1);
      mcvBilinearBlendRow_SSE2(top.data(), bottom.data(), c, n, got.data());
      EXPECT_EQ(memcmp(ref.data(), got.data(), n), 0) << "count " << n << " c " << c;
    }
}

// ---- Bilinear rows: the horizontal pass ----------------------------------------

// Column tables as the resizers make them (up and down, and every second
// output as the lens blur's map reads them), plus shuffled tables whose
// left samples jump back and forth, against rows that end at a guard page.
TEST(SimdKernels, BilinearInterpRowMatchesTheReference) {
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
  const int32_t srcWidths[] = {2, 3, 15, 16, 17, 31, 33, 100, 1388, 4160};
  const int32_t dstWidths[] = {1, 7, 8, 9, 15, 16, 17, 23, 100, 1001, 4160};
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> u8(0, 255);
  for (int32_t n : srcWidths)
    for (int32_t m : dstWidths)
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<McvBilinearEntry> tab(m);
        if (kind == 0) {
          mcvBilinearColumns(tab.data(), n, m);
        } else if (kind == 1) {
          const int64_t sx = mcvBilinearStep(n, 2 * m);
          for (int32_t j = 0; j < m; ++j) tab[j] = mcvBilinearTap((int64_t)j * 2 * sx, n);
        } else {
          std::uniform_int_distribution<int> ux(0, n - 2), uw(0, 256);
          for (int32_t j = 0; j < m; ++j) {
            // Mostly close together, so that groups pass the window test
            // and then fail it at varying lanes.
            const int32_t x = j % 5 == 0 ? ux(rng) : (j > 0 ? tab[j - 1].x0 : 0);
            tab[j].x0 = (uint16_t)(x > n - 2 ? n - 2 : x);
            tab[j].w = (uint16_t)uw(rng);
          }
        }
        GuardedBytes row(n);
        ASSERT_TRUE(row.ok());
        for (int32_t i = 0; i < n; ++i) row.data()[i] = (uint8_t)u8(rng);
        row.data()[0] = 255, row.data()[n - 1] = 255;
        std::vector<uint16_t> ref(m + 1, 0xABCD), got(m + 1, 0xABCD);
        mcvBilinearInterpRow_C(tab.data(), m, row.data(), n, 1, ref.data());
        mcvBilinearInterpRow_SSSE3(tab.data(), m, row.data(), n, got.data());
        EXPECT_EQ(ref, got) << "src " << n << " dst " << m << " table " << kind;
      }
}

// ---- Area resize: the fast NV21 kernel's column sums ----------------------------

TEST(SimdKernels, AreaColumnSumsMatchTheReference) {
  const int32_t counts[] = {1, 7, 15, 16, 17, 31, 32, 33, 47, 100, 4161};
  std::mt19937 rng(18);
  std::uniform_int_distribution<int> u8(0, 255), u16(0, 65535);
  for (int32_t n : counts)
    for (int fillKind = 0; fillKind < 2; ++fillKind) {
      GuardedBytes row(n);
      ASSERT_TRUE(row.ok());
      std::vector<uint16_t> start(n + 1);
      for (int32_t x = 0; x < n; ++x) {
        row.data()[x] = fillKind ? 255 : (uint8_t)u8(rng);
        // Sums near the top, so that a missing wrap would show.
        start[x] = (uint16_t)(fillKind ? 65535 - (x % 300) : u16(rng));
      }
      start[n] = 0x5A5A;
      std::vector<uint16_t> ref = start;
      kiv_colsum_u8_c(ref.data(), row.data(), n);
      const struct {
        int32_t level;
        void (*fn)(uint16_t *, const uint8_t *, int32_t);
      } fast[] = {{ZEP_SIMD_SSE2, kiv_colsum_u8_sse2}, {ZEP_SIMD_AVX2, kiv_colsum_u8_avx2}};
      for (const auto &f : fast) {
        if (zep_simd_cpu_level() < f.level) continue;
        std::vector<uint16_t> got = start;
        f.fn(got.data(), row.data(), n);
        EXPECT_EQ(ref, got) << "count " << n << " level " << f.level;
      }
    }
}

// The whole NV21 area resize at every level: the column-sum road against
// the reference kernel, on random frames whose planes end at guard pages
// (odd sizes, one-row and one-column results, cells of more than 257 rows,
// where the 16-bit column sums must be handed on before they wrap).
TEST(SimdKernels, AreaResizeNV21MatchesTheReference) {
  const struct {
    int32_t sw, sh, dw, dh;
  } shapes[] = {{4160, 3120, 320, 240}, {1600, 1200, 320, 240}, {33, 17, 5, 3},
                {31, 9, 3, 2},          {100, 3, 7, 1},         {1, 1, 1, 1},
                {17, 1, 1, 1},          {4161, 3, 2, 1},        {641, 481, 320, 240},
                {1001, 2001, 97, 193},  {64, 3001, 4, 1},       {99, 1200, 13, 2}};
  std::mt19937 rng(19);
  std::uniform_int_distribution<int> u8(0, 255);
  for (const auto &sh : shapes)
    for (int fillKind = 0; fillKind < 2; ++fillKind) {
      const int32_t cw = sh.sw + (sh.sw & 1), chRows = (sh.sh + 1) / 2;
      GuardedBytes luma((size_t)sh.sw * sh.sh), chroma((size_t)cw * chRows);
      ASSERT_TRUE(luma.ok() && chroma.ok());
      for (size_t i = 0; i < (size_t)sh.sw * sh.sh; ++i)
        luma.data()[i] = fillKind ? 255 : (uint8_t)u8(rng);
      for (size_t i = 0; i < (size_t)cw * chRows; ++i)
        chroma.data()[i] = fillKind ? (uint8_t)(i & 1 ? 255 : 0) : (uint8_t)u8(rng);
      TORQOFFSCREEN src;
      memset(&src, 0, sizeof(src));
      src.u32PixelArrayFormat = KELM_PAF_NV21;
      src.i32Width = sh.sw;
      src.i32Height = sh.sh;
      src.ppu8Plane[0] = luma.data();
      src.ppu8Plane[1] = chroma.data();
      src.pi32Pitch[0] = sh.sw;
      src.pi32Pitch[1] = cw;
      auto run = [&](int32_t level, std::vector<uint8_t> *out) {
        const int32_t pitch = 3 * sh.dw + 5;
        out->assign((size_t)pitch * sh.dh, 0xC3);
        TORQOFFSCREEN dst;
        memset(&dst, 0, sizeof(dst));
        dst.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
        dst.i32Width = sh.dw;
        dst.i32Height = sh.dh;
        dst.ppu8Plane[0] = out->data();
        dst.pi32Pitch[0] = pitch;
        zep_simd_force(level);
        const MRESULT res = KivResizeToBGR(nullptr, &src, &dst);
        zep_simd_force(-1);
        return res;
      };
      std::vector<uint8_t> ref;
      const MRESULT want = run(ZEP_SIMD_C, &ref);
      for (const Level &l : kFastLevels) {
        if (zep_simd_cpu_level() < l.level) continue;
        std::vector<uint8_t> got;
        EXPECT_EQ(run(l.level, &got), want);
        EXPECT_EQ(ref, got) << sh.sw << "x" << sh.sh << " -> " << sh.dw << "x" << sh.dh
                            << " fill " << fillKind << " " << l.name;
      }
    }
}

}  // namespace
