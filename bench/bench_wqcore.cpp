// Kernels of the facial-feature vision core beside the OpenCV calls that
// compute the same thing, on a 640x480 gray (or BGR) image: integral and
// squared integral, bilinear resize to half size, the 1x3 erosion, the 5x5
// box average of a BGR image, the 3x3 Gaussian of a float image, the 3x3
// Sobel derivative and the minimum-eigenvalue corner measure (block 3,
// aperture 3). Families "wq_<kernel>/".
#include <opencv2/imgproc.hpp>

#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "bench_support.h"
#include "face/wqcore/wq_core.h"
#include "vantrel.h"

namespace bench {
namespace {

constexpr int kW = 640, kH = 480;

// A smooth textured gray image and its BGR and float companions, with
// records and OpenCV views of each.
struct Inputs {
  cv::Mat gray, bgr, f32;
  wqImage grayRec, bgrRec, f32Rec;
  Inputs() {
    gray.create(kH, kW, CV_8UC1);
    // A fixed seed repeats the same noise from run to run. Pixels lie between 48 (128 - 80) and
    // 237 (128 + 80 + 29).
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        gray.at<uint8_t>(y, x) =
            (uint8_t)std::min(255.0, std::max(0.0, 128 + 80 * sin(0.05 * x) * cos(0.07 * y) + (int)(rng() % 30)));
    cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
    gray.convertTo(f32, CV_32F);
    // The records come last because they keep raw pointers: a Mat reallocated after this would
    // leave its record pointing at the old pixels.
    grayRec = rec(gray, WQ_DEPTH_8U, 1);
    bgrRec = rec(bgr, WQ_DEPTH_8U, 3);
    f32Rec = rec(f32, WQ_DEPTH_32F, 1);
  }
  static wqImage rec(cv::Mat &m, uint32_t depth, int32_t cn) {
    return wqImage{28, m.cols, m.rows, depth, cn, (int32_t)m.step, m.data};
  }
};

// Built by the first benchmark that asks, before its timed loop, then shared by the rest; the
// sources must therefore stay unmodified.
Inputs &inputs() {
  static Inputs in;
  return in;
}

void BM_Integral_Defocus(benchmark::State &st) {
  Inputs &in = inputs();
  // An integral image has an extra leading row and column, so the tables are 641x481. They are
  // made before the loop, which keeps allocation out of the time.
  cv::Mat sum(kH + 1, kW + 1, CV_32S), sq(kH + 1, kW + 1, CV_32S);
  wqImage s = Inputs::rec(sum, WQ_DEPTH_32S, 1), q = Inputs::rec(sq, WQ_DEPTH_32S, 1);
  for (auto _ : st) {
    wqIntegral(&in.grayRec, &s, &q);
    benchmark::DoNotOptimize(sum.data);
  }
  st.SetLabel("wqIntegral, sum and squared sum (32-bit)");
}
void BM_Integral_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  // Left empty: the first iteration allocates them and later ones reuse the buffers, since size
  // and type stay the same.
  cv::Mat sum, sq;
  for (auto _ : st) {
    cv::integral(in.gray, sum, sq, CV_32S, CV_64F);
    benchmark::DoNotOptimize(sum.data);
  }
  st.SetLabel("cv::integral, CV_32S sum, CV_64F squared sum");
}

void BM_Resize_Defocus(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat half(kH / 2, kW / 2, CV_8UC1);
  wqImage d = Inputs::rec(half, WQ_DEPTH_8U, 1);
  for (auto _ : st) {
    wqResize(nullptr, &in.grayRec, &d, 1);
    benchmark::DoNotOptimize(half.data);
  }
  st.SetLabel("wqResize bilinear to 320x240");
}
void BM_Resize_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat half;
  for (auto _ : st) {
    // With a size given, the zero scale factors are worked out from it. At exactly half size each
    // output pixel is the mean of a 2x2 block: 10, 20, 30, 40 give 25.
    cv::resize(in.gray, half, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(half.data);
  }
  st.SetLabel("cv::resize INTER_LINEAR to 320x240");
}

void BM_Erode_Defocus(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out(kH, kW, CV_8UC1);
  wqImage d = Inputs::rec(out, WQ_DEPTH_8U, 1);
  wqStructuringElement *e = KOBALDINE_wqCreateStructuringElementEx(nullptr, 1, 3, 0, 1, 0, nullptr);
  for (auto _ : st) {
    KOBALDINE_wqErode(nullptr, &in.grayRec, &d, e, 1);
    benchmark::DoNotOptimize(out.data);
  }
  KOBALDINE_wqReleaseStructuringElement(&e, nullptr);
  st.SetLabel("KOBALDINE_wqErode, 1x3 rectangle");
}
void BM_Erode_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  // ones() takes rows first: one column wide, three rows tall, with the anchor (x 0, y 1) in the
  // middle. Each output is the smallest of a pixel and its neighbours above and below: 90, 70, 120
  // give 70.
  cv::Mat out, k = cv::Mat::ones(3, 1, CV_8U);
  for (auto _ : st) {
    cv::erode(in.gray, out, k, cv::Point(0, 1), 1, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("cv::erode, 1x3 rectangle, replicated border");
}

void BM_Box_Defocus(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out(kH, kW, CV_8UC3);
  wqImage d = Inputs::rec(out, WQ_DEPTH_8U, 3);
  for (auto _ : st) {
    KOBALDINE_wqSmooth(nullptr, &in.bgrRec, &d, WQ_SMOOTH_BLUR, 5, 5);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("KOBALDINE_wqSmooth box 5x5, BGR");
}
void BM_Box_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out;
  for (auto _ : st) {
    // Point(-1, -1) centres the window. The border mode is named because OpenCV's default,
    // BORDER_REFLECT_101, gives other values near the edges.
    cv::blur(in.bgr, out, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("cv::blur 5x5, BGR, replicated border");
}

void BM_Gauss_Defocus(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out(kH, kW, CV_32FC1);
  wqImage d = Inputs::rec(out, WQ_DEPTH_32F, 1);
  for (auto _ : st) {
    KOBALDINE_wqSmooth(nullptr, &in.f32Rec, &d, WQ_SMOOTH_GAUSSIAN, 3, 3);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("KOBALDINE_wqSmooth Gaussian 3x3, float");
}
void BM_Gauss_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out;
  for (auto _ : st) {
    // Sigma 0 lets OpenCV choose by kernel size; for 3 the weights are 1/4, 1/2, 1/4 in each
    // direction.
    cv::GaussianBlur(in.f32, out, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("cv::GaussianBlur 3x3, float");
}

void BM_Sobel_Defocus(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out(kH, kW, CV_16SC1);
  iwqFilterState *s = nullptr;
  iwqSobelInitAlloc(nullptr, kW, 1, 3, 0, 1, 0, &s);
  for (auto _ : st) {
    wqSize size = {kW, kH};
    iwqSobel_8u16s_C1R(in.gray.data, (int32_t)in.gray.step, (int16_t *)out.data, (int32_t)out.step, &size, s, 0);
    benchmark::DoNotOptimize(out.data);
  }
  KOBALDINE_iwqFilterFree(&s, nullptr);
  st.SetLabel("iwqSobel_8u16s_C1R, aperture 3, dx");
}
void BM_Sobel_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out;
  for (auto _ : st) {
    // 1, 0 asks for the first derivative in x. Its value reaches 4 * 255 = 1020 either way on
    // 8-bit input, hence the signed 16-bit output; scale 1 and offset 0 leave it as computed.
    cv::Sobel(in.gray, out, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("cv::Sobel CV_16S, aperture 3, dx");
}

void BM_Corner_Defocus(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out(kH, kW, CV_32FC1);
  wqImage d = Inputs::rec(out, WQ_DEPTH_32F, 1);
  for (auto _ : st) {
    KOBALDINE_wqCornerMinEigenVal(nullptr, &in.grayRec, &d, 3, 3);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("KOBALDINE_wqCornerMinEigenVal, block 3, aperture 3");
}
void BM_Corner_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat out;
  for (auto _ : st) {
    // For each pixel, the smaller eigenvalue of the gradient covariance matrix over a 3x3 block:
    // large only where the gradient varies in both directions, so a straight edge scores near
    // zero.
    cv::cornerMinEigenVal(in.gray, out, 3, 3, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("cv::cornerMinEigenVal, block 3, aperture 3");
}

int register_all() {
  auto common = [](benchmark::internal::Benchmark *b) {
    // Wall time sets the iteration count. Nine repetitions yield the median that RatioReporter
    // keeps; being odd, the count makes it a measured value, the fifth in order.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
  };
  // The part before the slash pairs the two variants in the summary, and the "defocus" prefix
  // marks the reference for the ratio.
  common(benchmark::RegisterBenchmark("wq_integral/defocus", BM_Integral_Defocus));
  common(benchmark::RegisterBenchmark("wq_integral/opencv", BM_Integral_OpenCV));
  common(benchmark::RegisterBenchmark("wq_resize/defocus", BM_Resize_Defocus));
  common(benchmark::RegisterBenchmark("wq_resize/opencv", BM_Resize_OpenCV));
  common(benchmark::RegisterBenchmark("wq_erode/defocus", BM_Erode_Defocus));
  common(benchmark::RegisterBenchmark("wq_erode/opencv", BM_Erode_OpenCV));
  common(benchmark::RegisterBenchmark("wq_box/defocus", BM_Box_Defocus));
  common(benchmark::RegisterBenchmark("wq_box/opencv", BM_Box_OpenCV));
  common(benchmark::RegisterBenchmark("wq_gauss/defocus", BM_Gauss_Defocus));
  common(benchmark::RegisterBenchmark("wq_gauss/opencv", BM_Gauss_OpenCV));
  common(benchmark::RegisterBenchmark("wq_sobel/defocus", BM_Sobel_Defocus));
  common(benchmark::RegisterBenchmark("wq_sobel/opencv", BM_Sobel_OpenCV));
  common(benchmark::RegisterBenchmark("wq_corner/defocus", BM_Corner_Defocus));
  common(benchmark::RegisterBenchmark("wq_corner/opencv", BM_Corner_OpenCV));
  return 0;
}

// Registration runs as this constant is initialised, ahead of main(), so run_all() finds the
// families in place. Only function pointers are stored; inputs() is not built yet.
const int registered = register_all();

}  // namespace
}  // namespace bench
