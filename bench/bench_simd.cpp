// The hot row kernels alone, on one thread, at each level (the "cores"
// column then tells how much of the wall time the thread really ran): the C reference
// ("c") beside its SSE2 and AVX2 versions, on the camera pair's data. These
// figures are what the faster paths gain by themselves; the stage entries
// (depth/, guided/, lensblur/) show what that leaves of a whole stage.
// Family "simd_<kernel>"; the ratio is to the C reference ("defocus_c").
#include <string.h>

#include <vector>

#include "bench_support.h"
#include "depth_simd.h"
#include "filters/guided3d_common.h"
#include "filters/guided3d_simd.h"
#include "image/bilinear_q16_simd.h"
#include "image/imagerec.h"
#include "image/kivresize.h"
#include "render/bokeh.h"
#include "render/bokeh_simd.h"
#include "simd/cpu.h"

namespace bench {
namespace {

void kernel_setup(benchmark::internal::Benchmark *b) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
}

bool skip_level(benchmark::State &st, int32_t level) {
  if (zep_simd_cpu_level() >= level) return false;
  st.SkipWithError("the processor lacks this instruction set");
  return true;
}

// ---- 33 x 33 sharpness windows: the 320 x 240 grid's windows of the
// foreground frame (76 800 windows).
void BM_Sharp33(benchmark::State &st, int32_t level) {
  if (skip_level(st, level)) return;
  const synth::Pair &pair = camera_pair();
  const uint8_t *y = pair.fgDesc.ppu8Plane[0];
  const int32_t pitch = pair.fgDesc.pi32Pitch[0];
  uint32_t (*fn)(const MByte *, int32_t, int32_t) =
      level == ZEP_SIMD_AVX2 ? sharp33_avx2 : level == ZEP_SIMD_SSE2 ? sharp33_sse2 : sharp33_c;
  uint64_t total = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    total = 0;
    for (int32_t gy = 0; gy < 240; ++gy)
      for (int32_t gx = 0; gx < 320; ++gx) {
        const int32_t fx = (2 * gx + 1) * kFrameW / 640 - 16, fy = (2 * gy + 1) * kFrameH / 480 - 16;
        if (fx < 0 || fy < 0 || fx + 33 > kFrameW || fy + 33 > kFrameH) continue;
        total += fn(y + (intptr_t)fy * pitch + fx, 33, pitch);
      }
    benchmark::DoNotOptimize(total);
  }
  st.counters["sum"] = (double)total;
  st.SetLabel("76 800 windows of the camera frame, one thread");
}

// ---- Disc lens blur band body: every 8-row task of the half-size luma grid
// (2080 x 1560) with the whole integral built beforehand.
struct LensRows {
  int32_t w = kFrameW / 2, h = kFrameH / 2;
  std::vector<uint8_t> src, dst;
  ImageRec *map = nullptr, *weights = nullptr;
  BokehBlurMem mem;
  BokehIntegral *pw = nullptr, *ww = nullptr;
  BokehRowTask task;
  int32_t radius = 60;
  LensRows() {
    const synth::Pair &pair = camera_pair();
    src.resize((size_t)w * h);
    dst.resize(src.size());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        src[(size_t)y * w + x] = pair.fg[(size_t)(2 * y) * kFrameW + 2 * x];
    map = createimg(nullptr, w, h, 8, 1);
    weights = createimg(nullptr, w, h, 16, 1);
    // Background (map 0, the largest disc) outside the subject disc, a
    // ramp at its edge, the subject itself sharp (map 127).
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t t = pair.truth[(size_t)(2 * y) * kFrameW + 2 * x];
        map->rowPtrs[y][x] = t ? 127 : (uint8_t)((x / 64) % 3 == 0 ? 40 : 0);
        reinterpret_cast<int16_t *>(weights->rowPtrs[y])[x] = (int16_t)(64 + src[(size_t)y * w + x] / 8);
      }
    memset(&mem, 0, sizeof(mem));
    bokehblur_fast2_alloc_memory(nullptr, w, h, map, radius, &mem, 0);
    // One run fills the disc tables and the level image.
    bokehblur_fast2_full(mem.discTables, src.data(), w, h, w, 1, map, mem.levelImage, weights,
                         mem.sumPW, mem.sumW, radius, 0.55f, dst.data());
    pw = bokehblur_integral_create(nullptr, w, h, h + 1);
    ww = bokehblur_integral_create(nullptr, w, h, h + 1);
    memset(&task, 0, sizeof(task));
    task.src = src.data();
    task.width = w;
    task.height = h;
    task.stride = w;
    task.step = 1;
    task.weightImage = weights;
    task.levelImage = mem.levelImage;
    task.dst = dst.data();
    task.sumPW = pw;
    task.sumW = ww;
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t R = (int32_t)(((float)i + 0.5f) * (float)radius * (1.0f / 256.0f));
      task.radiusTable[i] = R < 1 ? 1 : R;
    }
    task.radius = radius;
    task.scale = 0.55f;
    for (int32_t r = 0; r < BOKEH_LEVELS; ++r) task.discTables[r] = mem.discTables[r];
    task.buildFrom = 0;
    task.buildTo = h;
    MThreadProc_BokehBlurfast2_touch0(&task);
    MThreadProc_BokehBlurfast2_touch1(&task);
  }
};

LensRows &lens_rows() {
  static LensRows l;
  return l;
}

void BM_LensRows(benchmark::State &st, int32_t level) {
  if (skip_level(st, level)) return;
  LensRows &l = lens_rows();
  if (l.task.buildFailed || !l.pw || !l.ww) {
    st.SkipWithError("integral build failed");
    return;
  }
  void (*fn)(const BokehRowTask *) = level == ZEP_SIMD_AVX2   ? bokeh_filter_rows_avx2
                                     : level == ZEP_SIMD_SSE2 ? bokeh_filter_rows_sse2
                                                              : bokeh_filter_rows_c;
  BokehRowTask t = l.task;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    for (int32_t y = 0; y < l.h; y += 8) {
      t.firstRow = y;
      fn(&t);
    }
    benchmark::DoNotOptimize(l.dst.data());
  }
  st.SetLabel("2080x1560 half-size luma, disc radius up to " +
              std::to_string(bokehblur_disc_radius(l.radius, 0.55f)) + ", one thread");
}

// ---- 64-bit guided filter: the 13 window sums of 4 interior pixels, along
// coefficient rows 1040 wide (the edge band's 1040 x 780 at radius 48).
void BM_GuidedSums(benchmark::State &st, int32_t level) {
  if (skip_level(st, level)) return;
  constexpr int32_t kW = 1040, kR = 48;
  std::vector<int64_t> top((size_t)13 * (kW + 1)), bot(top.size());
  for (size_t i = 0; i < top.size(); ++i) {
    top[i] = (int64_t)(i % (kW + 1)) * 700000 + 3000000000LL;
    bot[i] = top[i] + (int64_t)(i % (kW + 1)) * 40000;
  }
  void (*fn)(const int64_t *, const int64_t *, int32_t, int32_t, float *) =
      level >= ZEP_SIMD_SSE2 ? guided_lane_sums64_sse2 : guided_lane_sums64_c;
  alignas(16) float out[13][4];
  ProcessCpu cpu(st);
  for (auto _ : st) {
    for (int32_t row = 0; row < 780; ++row)
      for (int32_t x = kR; x + kR < kW - 4; x += 4)
        for (int i = 0; i < 13; ++i)
          fn(&top[(size_t)i * (kW + 1)], &bot[(size_t)i * (kW + 1)], x - kR, x + kR + 1, out[i]);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  st.SetLabel("13 integrals x 780 rows of 1040, one thread");
}

// ---- Bilinear vertical pass: 4160 x 3120 rows.
void BM_BlendRow(benchmark::State &st, int32_t level) {
  if (skip_level(st, level)) return;
  std::vector<uint16_t> a(kFrameW), b(kFrameW);
  for (int32_t i = 0; i < kFrameW; ++i) a[i] = (uint16_t)(i * 13), b[i] = (uint16_t)(i * 7);
  std::vector<uint8_t> dst(kFrameW);
  ProcessCpu cpu(st);
  for (auto _ : st) {
    for (int32_t y = 0; y < kFrameH; ++y) {
      if (level >= ZEP_SIMD_SSE2)
        mcvBilinearBlendRow_SSE2(a.data(), b.data(), y & 255, kFrameW, dst.data());
      else
        mcvBilinearBlendRow_C(a.data(), b.data(), y & 255, kFrameW, dst.data(), 1);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  st.SetLabel("3120 rows of 4160, one thread");
}

// ---- 64-bit colour guided filter, coefficient rows: every 8-row job of a
// 1040 x 780 guide (radius 48, eps 6) with the 13 integrals built
// beforehand; the level decides the window sums and the interior pixels.
void BM_GuidedRows(benchmark::State &st, int32_t level) {
  if (skip_level(st, level)) return;
  constexpr int32_t kW = 1040, kH = 780, kR = 48;
  ImageRec *I = createimg(nullptr, kW, kH, 8, 3);
  ImageRec *p = createimg(nullptr, kW, kH, 8, 1);
  ImageRec *q = createimg(nullptr, kW, kH, 8, 1);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint8_t *g = I->rowPtrs[y] + 3 * x;
      g[0] = (uint8_t)((x * 7 + y * 3) & 255);
      g[1] = (uint8_t)((x * x / 13 + y) & 255);
      g[2] = (uint8_t)((x ^ y) & 255);
      const int32_t dx = x - kW / 2, dy = y - kH / 2;
      p->rowPtrs[y][x] = dx * dx + dy * dy < 300 * 300 ? 255 : 0;
    }
  {
    guided3d::Run<int64_t> run;
    if (!run.make(nullptr, I, p, q, kR, 6.0f, kH + 1)) {
      st.SkipWithError("no memory");
    } else {
      Guided3dBandJob &j = run.jobs[0];
      j.buildFrom = 0;
      j.buildTo = kH;
      guided_filter_3d64_summean(&j);
      guided_filter_3d64_sumcross(&j);
      guided_filter_3d64_sumc2(&j);
      guided_filter_3d64_sumc01(&j);
      zep_simd_force(level);
      ProcessCpu cpu(st);
      for (auto _ : st) {
        for (int32_t y = 0; y < kH; y += 8) {
          j.firstRow = y;
          guided_filter_3d64_coefrows(&j);
        }
        benchmark::DoNotOptimize(j.bandB->rowPtrs[0]);
      }
      zep_simd_force(-1);
    }
    run.release(nullptr);
  }
  release_img(nullptr, &I);
  release_img(nullptr, &p);
  release_img(nullptr, &q);
  st.SetLabel("coefficient rows, 780 rows of 1040, r 48, one thread");
}

// ---- Bilinear horizontal pass: 3120 rows of 1388 samples up to 4160 (the
// soft alpha of an object subject brought to the frame width).
void BM_InterpRow(benchmark::State &st, int32_t level) {
  if (skip_level(st, level)) return;
  constexpr int32_t kSrc = 1388;
  std::vector<uint8_t> row(kSrc);
  for (int32_t i = 0; i < kSrc; ++i) row[i] = (uint8_t)(i * 37 + (i >> 3));
  std::vector<McvBilinearEntry> tab(kFrameW);
  mcvBilinearColumns(tab.data(), kSrc, kFrameW);
  std::vector<uint16_t> out(kFrameW);
  ProcessCpu cpu(st);
  for (auto _ : st) {
    for (int32_t y = 0; y < kFrameH; ++y) {
      if (level >= ZEP_SIMD_SSE2)
        mcvBilinearInterpRow_SSSE3(tab.data(), kFrameW, row.data(), kSrc, out.data());
      else
        mcvBilinearInterpRow_C(tab.data(), kFrameW, row.data(), kSrc, 1, out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetLabel("3120 rows of 1388 -> 4160, one thread (SSSE3)");
}

// ---- Area resize of the camera frame (NV21) to the 320 x 240 work image.
void BM_AreaResize(benchmark::State &st, int32_t level) {
  if (skip_level(st, level)) return;
  const synth::Pair &pair = camera_pair();
  std::vector<uint8_t> bgr((size_t)960 * 240);
  TORQOFFSCREEN dst;
  memset(&dst, 0, sizeof(dst));
  dst.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
  dst.i32Width = 320;
  dst.i32Height = 240;
  dst.ppu8Plane[0] = bgr.data();
  dst.pi32Pitch[0] = 960;
  zep_simd_force(level);
  ProcessCpu cpu(st);
  for (auto _ : st) {
    KivResizeToBGR(nullptr, &pair.fgDesc, &dst);
    benchmark::DoNotOptimize(bgr.data());
  }
  zep_simd_force(-1);
  st.SetLabel("KivResizeToBGR 4160x3120 NV21 -> 320x240, one thread");
}

int register_all() {
  struct {
    const char *name;
    int32_t level;
  } levels[] = {{"defocus_c", ZEP_SIMD_C}, {"defocus_simd_sse2", ZEP_SIMD_SSE2},
                {"defocus_simd_avx2", ZEP_SIMD_AVX2}};
  for (const auto &l : levels) {
    kernel_setup(benchmark::RegisterBenchmark((std::string("simd_sharp33/") + l.name).c_str(),
                                              BM_Sharp33, l.level));
    kernel_setup(benchmark::RegisterBenchmark((std::string("simd_lensrows/") + l.name).c_str(),
                                              BM_LensRows, l.level));
    kernel_setup(benchmark::RegisterBenchmark((std::string("simd_guidedrows/") + l.name).c_str(),
                                              BM_GuidedRows, l.level));
    kernel_setup(benchmark::RegisterBenchmark((std::string("simd_arearesize/") + l.name).c_str(),
                                              BM_AreaResize, l.level));
    if (l.level != ZEP_SIMD_AVX2) {
      kernel_setup(benchmark::RegisterBenchmark((std::string("simd_interprow/") + l.name).c_str(),
                                                BM_InterpRow, l.level));
      kernel_setup(benchmark::RegisterBenchmark(
          (std::string("simd_guidedsums/") + l.name).c_str(), BM_GuidedSums, l.level));
      kernel_setup(benchmark::RegisterBenchmark((std::string("simd_blendrow/") + l.name).c_str(),
                                                BM_BlendRow, l.level));
    }
  }
  return 0;
}

const int registered = register_all();

}  // namespace
}  // namespace bench
