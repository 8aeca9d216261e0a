// Block motion and global shift on a generated 320 x 240 pair with a known
// translation, beside OpenCV's Farneback flow and phase correlation. Each
// benchmark reports its mean end-point error (px) as a counter.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "motion/globalshift.h"
#include "motion/motion.h"

namespace {

constexpr int kW = 320, kH = 240, kDx = 6, kDy = -3;

// cur(x, y) = ref(x + kDx, y + kDy) over a smooth random texture.
struct Pair {
  cv::Mat ref, cur;
  Pair() {
    // Margin around the frame, so the shifted crop still lies inside the texture: cur starts at
    // (32 + 6, 32 - 3) = (38, 29). A shift beyond 32 px either way would push the rectangle out of
    // range.
    const int m = 32;
    cv::Mat noise(kH + 2 * m, kW + 2 * m, CV_8U);
    // The fixed seed gives every run the same texture, which keeps the reported errors comparable.
    cv::RNG rng(5);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    // The blur flattens the noise, so the contrast is stretched back to 0..255.
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    ref = smooth(cv::Rect(m, m, kW, kH)).clone();
    cur = smooth(cv::Rect(m + kDx, m + kDy, kW, kH)).clone();
  }
};

const Pair &pair() {
  static const Pair p;
  return p;
}

void BM_ZepMotionEstimate(benchmark::State &state) {
  const Pair &p = pair();
  const int cols = kW / 8, rows = kH / 8;
  MotionVectorField f = mv_alloc(nullptr, cols, rows);
  for (auto _ : state) {
    // One pitch serves both frames, as the two clones have equal width.
    zepMotionEstimate(nullptr, p.ref.data, p.cur.data, kW, kH, (int)p.ref.step, f, cols, rows);
    benchmark::DoNotOptimize(f[0][0]);
  }
  double err = 0;
  int n = 0;
  // Leaves out two blocks (16 px) at each border, where the match may lie outside ref. On the
  // 40x30 grid this averages 36 x 26 = 936 vectors.
  for (int r = 2; r < rows - 2; ++r)
    for (int c = 2; c < cols - 2; ++c, ++n)
      err += hypot(f[r][c].dx - kDx, f[r][c].dy - kDy);
  state.counters["epe_px"] = err / n;
  mv_free(nullptr, f);
}
BENCHMARK(BM_ZepMotionEstimate)->Unit(benchmark::kMillisecond);

void BM_CvFarneback(benchmark::State &state) {
  const Pair &p = pair();
  cv::Mat flow;
  for (auto _ : state) {
    // Flow from cur to ref: cur(x) = ref(x + flow).
    cv::calcOpticalFlowFarneback(p.cur, p.ref, flow, 0.5, 3, 15, 3, 5, 1.2, 0);
    benchmark::DoNotOptimize(flow.data);
  }
  double err = 0;
  int n = 0;
  // The same 16 px border as in the block benchmark, so both errors cover the same area.
  for (int y = 16; y < kH - 16; ++y)
    for (int x = 16; x < kW - 16; ++x, ++n) {
      const cv::Point2f v = flow.at<cv::Point2f>(y, x);
      err += hypot(v.x - kDx, v.y - kDy);
    }
  state.counters["epe_px"] = err / n;
}
BENCHMARK(BM_CvFarneback)->Unit(benchmark::kMillisecond);

void BM_ZepGlobalShift(benchmark::State &state) {
  const Pair &p = pair();
  std::vector<uint8_t> scratch((size_t)zepGlobalShiftScratchSize(kW, kH));
  ZepShift s = {0, 0};
  for (auto _ : state) {
    // Reset so that no pass starts from the shift found by the one before.
    s = ZepShift{0, 0};
    zepGlobalShiftPyramid(p.ref.data, p.cur.data, kW, kH, (int)p.ref.step, scratch.data(), &s);
    benchmark::DoNotOptimize(s);
  }
  state.counters["epe_px"] = hypot(s.dx - kDx, s.dy - kDy);
}
BENCHMARK(BM_ZepGlobalShift)->Unit(benchmark::kMillisecond);

void BM_CvPhaseCorrelate(benchmark::State &state) {
  const Pair &p = pair();
  cv::Mat a, b;
  // phaseCorrelate takes floating-point input only; converting here keeps that cost out of the
  // timing.
  p.ref.convertTo(a, CV_32F);
  p.cur.convertTo(b, CV_32F);
  cv::Point2d d;
  for (auto _ : state) {
    // cur goes first, so the result has the sign of (kDx, kDy). Swapped, a perfect match would
    // give (-6, 3) and report an error of about 13.4 px.
    d = cv::phaseCorrelate(b, a);
    benchmark::DoNotOptimize(d);
  }
  state.counters["epe_px"] = hypot(d.x - kDx, d.y - kDy);
}
BENCHMARK(BM_CvPhaseCorrelate)->Unit(benchmark::kMillisecond);

}  // namespace
