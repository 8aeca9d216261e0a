// The vision base's NV21 bilinear resize of the camera frame, 4160x3120 ->
// 1600x1200: the single-thread member, the multi-thread resize on its pool
// (4 workers, 16 bands), and OpenCV's resize INTER_LINEAR of the same Y and
// VU planes. Family "mcv_nv21_bilinear"; the ratio is to "defocus".
#include <stdlib.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "mcv/mcv_parallel.h"
#include "mcv/mcv_resize.h"

namespace bench {
namespace {

constexpr int kOutW = 1600, kOutH = 1200;

void setup(benchmark::internal::Benchmark *b) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
}

void BM_McvNv21(benchmark::State &st) {
  const TORQOFFSCREEN &s = camera_pair().fgDesc;
  Nv21Frame out(kOutW, kOutH);
  std::vector<uint8_t> work(((size_t)kOutW / 2 + 4 * kOutW) * 2);
  ProcessCpu cpu(st);
  for (auto _ : st) {
    const int32_t r = mcvResizeNV21Bilinear(work.data(), (int32_t)work.size(), s.ppu8Plane[0],
                                            s.i32Width, s.i32Height, s.pi32Pitch[0],
                                            out.desc.ppu8Plane[0], kOutW, kOutH,
                                            out.desc.pi32Pitch[0]);
    benchmark::DoNotOptimize(r);
  }
  st.SetLabel("one thread");
}

void BM_McvNv21Threads(benchmark::State &st) {
  // The pool's processor wake-up looks into a folder without hotplug
  // files: it ends at once and writes nothing.
  mcvSetCpuSettings("/nonexistent-mcv-bench-cpus", -1, -1);
  const TORQOFFSCREEN &s = camera_pair().fgDesc;
  Nv21Frame out(kOutW, kOutH);
  mcvResizeMTHandle *h = mcvResizeMultiThreadsInit();
  if (!h) {
    st.SkipWithError("no worker pool");
    return;
  }
  ProcessCpu cpu(st);
  for (auto _ : st) {
    const int32_t r = mcvResizeMultiThreadsProcess(h, &s, &out.desc);
    benchmark::DoNotOptimize(r);
  }
  st.SetLabel(std::to_string(mcvParallelEngineCores(h->engine)) + " workers, " +
              std::to_string(h->bandCount) + " bands");
  mcvResizeMultiThreadsUninit(h);
  mcvSetCpuSettings(nullptr, -1, -1);
}

void BM_OpenCvNv21(benchmark::State &st) {
  const TORQOFFSCREEN &s = camera_pair().fgDesc;
  const cv::Mat y = luma_view(s), vu = chroma_view(s);
  cv::Mat oy, ovu;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::resize(y, oy, cv::Size(kOutW, kOutH), 0, 0, cv::INTER_LINEAR);
    cv::resize(vu, ovu, cv::Size(kOutW / 2, kOutH / 2), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(oy.data);
    benchmark::DoNotOptimize(ovu.data);
  }
  st.SetLabel("resize INTER_LINEAR of Y and VU (CV_8UC2)");
}

int register_all() {
  setup(benchmark::RegisterBenchmark("mcv_nv21_bilinear/defocus", BM_McvNv21));
  setup(benchmark::RegisterBenchmark("mcv_nv21_bilinear/defocus_mt", BM_McvNv21Threads));
  setup(benchmark::RegisterBenchmark("mcv_nv21_bilinear/opencv_resize", BM_OpenCvNv21));
  return 0;
}

const int registered = register_all();

}  // namespace
}  // namespace bench
