// The structured edge detector at the work size (320x240 BGR24) beside
// OpenCV's Canny and Sobel magnitude on the same image.
//   edges/defocus_fastedge        fastedge with the built-in forest
//   edges/defocus_fastedge_depth12  the detector with a synthetic forest of
//                                 full depth-12 trees and leaf lists of about
//                                 57 entries (the walk and vote cost of a
//                                 trained forest)
//   edges/part_channels           the 13 feature channels alone
//   edges/opencv_canny            gray + Canny(50, 150)
//   edges/opencv_sobel            gray + Sobel dx, dy (float) + magnitude
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "bench_support.h"
#include "edges/edgechns.h"
#include "edges/edgesdetect.h"
#include "edges/fastedge.h"
#include "vantrel.h"

namespace bench {
namespace {

constexpr int kW = 320, kH = 240;

void common(benchmark::internal::Benchmark *b, int reps) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(reps)->ReportAggregatesOnly(true);
}

// A textured scene: shaded background, discs and bars of other colours,
// mild noise.
const cv::Mat &scene() {
  static const cv::Mat img = [] {
    cv::Mat m(kH, kW, CV_8UC3);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        m.at<cv::Vec3b>(y, x) = cv::Vec3b((uint8_t)(60 + x / 4), (uint8_t)(90 + y / 5), 120);
    for (int i = 0; i < 25; ++i) {
      const cv::Scalar c(rng() % 256, rng() % 256, rng() % 256);
      if (i % 2)
        cv::circle(m, cv::Point(rng() % kW, rng() % kH), 8 + rng() % 40, c, cv::FILLED);
      else
        cv::rectangle(m, cv::Rect(rng() % kW, rng() % kH, 5 + rng() % 60, 5 + rng() % 30), c,
                      cv::FILLED);
    }
    cv::Mat noise(kH, kW, CV_8UC3);
    cv::randn(noise, 0, 6);
    m += noise;
    return m;
  }();
  return img;
}

// Full binary trees of depth 12 (8191 slots each) on random features with
// thresholds inside the channels' range; 70% of the leaves list about 57
// positions.
struct DeepForest {
  std::vector<float> thrs = std::vector<float>(EDGE_FOREST_NODES, 0.f);
  std::vector<uint16_t> fids = std::vector<uint16_t>(EDGE_FOREST_NODES, 0);
  std::vector<uint16_t> child = std::vector<uint16_t>(EDGE_FOREST_NODES, 0);
  std::vector<uint32_t> bnds;
  std::vector<uint8_t> bins;
  EdgeForestModel view;
  DeepForest() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    constexpr int kInternal = (1 << 12) - 1 - (1 << 11);  // nodes above the last level
    std::vector<std::vector<uint8_t>> lists(EDGE_FOREST_NODES);
    for (int t = 0; t < EDGE_FOREST_TREES; ++t) {
      const int base = t * EDGE_FOREST_SLOTS;
      // Breadth-first numbering: node k's children are 2k+1, 2k+2.
      for (int k = 0; k < kInternal; ++k) {
        const int f = (int)(rng() % EDGE_FOREST_FEATURES);
        fids[base + k] = (uint16_t)f;
        thrs[base + k] = f < EDGE_FOREST_REG_FEATURES ? 0.05f + 0.3f * u(rng) : 0.1f * (u(rng) - 0.5f);
        child[base + k] = (uint16_t)(2 * k + 2);
      }
      for (int k = kInternal; k < (1 << 12) - 1; ++k) {
        if (u(rng) > 0.7f) continue;
        for (int p = 0; p < 256; ++p)
          if (u(rng) < 57.f / 256) lists[base + k].push_back((uint8_t)p);
      }
    }
    bnds.push_back(0);
    for (const auto &l : lists) {
      bins.insert(bins.end(), l.begin(), l.end());
      bnds.push_back((uint32_t)bins.size());
    }
    view = EdgeForestModel{thrs.data(), fids.data(), child.data(), bnds.data(), bins.data(),
                           (uint32_t)bins.size()};
    if (EdgeForestValidate(&view, nullptr, 0) != 0) abort();
  }
};

void BM_Fastedge(benchmark::State &st) {
  cv::Mat img = scene().clone();
  ImageRec *src = createimg_pesudo(nullptr, img.data, kW, kH, 8, 3, (int32_t)img.step);
  ImageRec *dst = createimg(nullptr, kW, kH, 8, 1);
  ProcessCpu cpu(st);
  for (auto _ : st) {
    fastedge(nullptr, src, dst);
    benchmark::DoNotOptimize(dst->imageData);
  }
  release_img_pesudo(nullptr, &src);
  release_img(nullptr, &dst);
  st.SetLabel("built-in forest");
}

void BM_DeepForest(benchmark::State &st) {
  static const DeepForest forest;
  const cv::Mat &img = scene();
  std::vector<uint8_t> out((size_t)kW * kH);
  KELM_EdgesDetect det;
  long positive = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    if (det.EdgesDetect(nullptr, img.data, kW, kH, (int32_t)img.step, 3, out.data(), kW,
                        &forest.view) != 0)
      abort();
    benchmark::DoNotOptimize(out.data());
  }
  for (uint8_t v : out) positive += v > 0;
  st.counters["nonzero_pct"] = 100.0 * positive / out.size();
}

void BM_Channels(benchmark::State &st) {
  const cv::Mat &img = scene();
  const int H = kH + 32, W = kW + 32;
  std::vector<uint8_t> planar((size_t)kW * kH * 3), padded((size_t)H * W * 3);
  std::vector<float> reg((size_t)(H / 2) * (W / 2) * 13), sim(reg.size());
  KELM_MatlabMexFrame frame;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    frame.zepImgToMexFormat(img.data, kW, kH, (int32_t)img.step, 3, planar.data());
    KELM_padSymmetric(nullptr, planar.data(), padded.data(), kH, kW, 3, 16, 16, 16, 16);
    if (frame.zepEedgesMexChns(nullptr, padded.data(), H, W, 3, reg.data(), sim.data()) != 0) abort();
    benchmark::DoNotOptimize(reg.data());
  }
}

void BM_Canny(benchmark::State &st) {
  const cv::Mat &img = scene();
  cv::Mat gray, edges;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    cv::Canny(gray, edges, 50, 150);
    benchmark::DoNotOptimize(edges.data);
  }
}

void BM_Sobel(benchmark::State &st) {
  const cv::Mat &img = scene();
  cv::Mat gray, gx, gy, mag;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    cv::Sobel(gray, gx, CV_32F, 1, 0);
    cv::Sobel(gray, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, mag);
    benchmark::DoNotOptimize(mag.data);
  }
}

int register_all() {
  common(benchmark::RegisterBenchmark("edges/defocus_fastedge", BM_Fastedge), 9);
  common(benchmark::RegisterBenchmark("edges/defocus_fastedge_depth12", BM_DeepForest), 9);
  common(benchmark::RegisterBenchmark("edges/part_channels", BM_Channels), 9);
  common(benchmark::RegisterBenchmark("edges/opencv_canny", BM_Canny), 9);
  common(benchmark::RegisterBenchmark("edges/opencv_sobel", BM_Sobel), 9);
  return 0;
}

const int registered = register_all();

}  // namespace
}  // namespace bench
