// Focus stacks at camera size: the banded sharpness comparison of two
// 4160x3120 views on the 320x240 measure (each difference spread over 8 x 8
// points), beside OpenCV's Laplacian energy over the same 33x33 windows.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "image/imagerec.h"
#include "multifocus.h"

namespace {

constexpr int kGridW = 320, kGridH = 240;

// The luma planes of the camera pair as two views of one scene.
const uint8_t *view_luma(bool second) {
  const synth::Pair &p = bench::camera_pair();
  return (second ? p.bgDesc : p.fgDesc).ppu8Plane[0];
}

void BM_StackComp_Defocus(benchmark::State &st) {
  const synth::Pair &p = bench::camera_pair();
  // Identity alignment: both views are compared at equal coordinates, as the OpenCV variant also
  // does.
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ImageRec *meas = createimg(nullptr, kGridW, kGridH, 32, 1);
  MRESULT res = KELM_OK;
  bench::ProcessCpu cpu(st);
  for (auto _ : st) {
    // The background view is passed first, and the foreground's pitch stands for both, so the two
    // planes must share one pitch.
    res = dense_blur_comp(nullptr, view_luma(true), view_luma(false), p.w, p.h,
                          p.fgDesc.pi32Pitch[0], meas, id);
    benchmark::DoNotOptimize(meas->imageData);
  }
  release_img(nullptr, &meas);
  st.SetLabel("33x33 windows, 4 band threads, 8x8 spread; result " + std::to_string((int)res));
}

void BM_StackComp_OpenCV(benchmark::State &st) {
  const synth::Pair &p = bench::camera_pair();
  const cv::Mat a = bench::luma_view(p.fgDesc), b = bench::luma_view(p.bgDesc);
  cv::Mat lap, sq, fm[2], diff(kGridH, kGridW, CV_32F), spread;
  bench::ProcessCpu cpu(st);
  for (auto _ : st) {
    int i = 0;
    for (const cv::Mat *f : {&a, &b}) {
      // Float output keeps the negative responses, which 8 bits would clip to 0 before squaring.
      cv::Laplacian(*f, lap, CV_32F, 1);
      cv::multiply(lap, lap, sq);
      cv::boxFilter(sq, fm[i], CV_32F, cv::Size(33, 33));
      ++i;
    }
    for (int y = 0; y < kGridH; ++y) {
      float *d = diff.ptr<float>(y);
      // Centre of the grid cell in frame pixels, in integers: for 3120 rows, y = 0 gives 3120 /
      // 480 = 6 and y = 239 gives 3113, so the index stays inside the frame without clamping.
      const int fy = (2 * y + 1) * p.h / (2 * kGridH);
      for (int x = 0; x < kGridW; ++x) {
        const int fx = (2 * x + 1) * p.w / (2 * kGridW);
        d[x] = fm[0].at<float>(fy, fx) - fm[1].at<float>(fy, fx);
      }
    }
    // Unnormalised, so each point becomes the sum of 64 differences, not their mean. With the
    // default anchor the even window reaches from x - 4 to x + 3.
    cv::boxFilter(diff, spread, CV_32F, cv::Size(8, 8), cv::Point(-1, -1), false);
    benchmark::DoNotOptimize(spread.data);
  }
  st.SetLabel("Laplacian + boxFilter 33 of squares, grid sample, 8x8 sum");
}

void common(benchmark::internal::Benchmark *b) {
  // Wall time is the measure because band threads do part of the work, which the main thread's CPU
  // time would miss.
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
}

// The initialiser runs before main, so both benchmarks are registered by the time the runner
// starts; the value itself carries nothing.
const int registered = [] {
  common(benchmark::RegisterBenchmark("stackcomp/defocus", BM_StackComp_Defocus));
  common(benchmark::RegisterBenchmark("stackcomp/opencv_laplacian", BM_StackComp_OpenCV));
  return 0;
}();

}  // namespace
