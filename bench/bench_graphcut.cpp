// Whole-image graph cut at the work size (320x240) from a rectangle, beside
// OpenCV's grabCut on the same image and rectangle, with both masks' IoU
// against the scene's known subject. Family "graphcut/".
#include <opencv2/imgproc.hpp>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gc_scene.h"
#include "segment/gcdriver.h"

namespace bench {
namespace {

constexpr int kW = 320, kH = 240;

// The scene (noise amplitude `noise` on both colour distributions) and the
// rectangle: the subject's bounding box grown by 12 pixels on every side.
struct CutScene {
  // Owns the scene's buffers. Headers from bgr() and the graph cut's input point into them, so the
  // CutScene must outlive both.
  std::unique_ptr<gcscene::Scene> s;
  cv::Rect rect;
  explicit CutScene(int noise) : s(gcscene::makeScene(kW, kH, 2026, noise)) {
    // The minima start at the far edge and the maxima at 0, so the first subject pixel sets all
    // four. Right and bottom are exclusive through the + 1: subject columns 100 to 179 give l =
    // 100 and r = 180, and the grown rectangle spans 88 to 192, clamped to the image.
    int l = kW, t = kH, r = 0, b = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (s->truthAt(x, y)) {
          l = std::min(l, x);
          t = std::min(t, y);
          r = std::max(r, x + 1);
          b = std::max(b, y + 1);
        }
    rect = cv::Rect(cv::Point(std::max(0, l - 12), std::max(0, t - 12)),
                    cv::Point(std::min(kW, r + 12), std::min(kH, b + 12)));
  }
  // Trimap of the rectangle: 0 (background) outside, 128 (unknown) inside.
  void trimap(std::vector<uint8_t> &t) const {
    // Rows are grayPitch bytes apart, so any padding is set to 0 as well.
    t.assign((size_t)(s->grayPitch * kH), 0);
    for (int y = rect.y; y < rect.y + rect.height; ++y)
      memset(&t[(size_t)(y * s->grayPitch + rect.x)], 128, (size_t)rect.width);
  }
  cv::Mat bgr() const {
    return cv::Mat(kH, kW, CV_8UC3, const_cast<uint8_t *>(s->bgr.data()), (size_t)s->colorPitch);
  }
};

// Scenes kept for the process: 0 clean (noise 10), 1 noisy (noise 45).
CutScene &scene(int which) {
  // Both scenes are built on the first call and never deleted, so the returned references hold
  // until the process ends.
  static CutScene *c[2] = {new CutScene(10), new CutScene(45)};
  return *c[which];
}

std::string iouText(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "IoU %.3f", v);
  return buf;
}

void BM_GraphCut_Defocus(benchmark::State &st) {
  CutScene &c = scene((int)st.range(0));
  std::vector<uint8_t> t, init;
  c.trimap(init);
  std::vector<uint8_t *> rows((size_t)kH);
  ImageRec rec{};
  int32_t res = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cpu.pause();
    st.PauseTiming();
    // The cut writes its mask into the trimap buffer, so each round needs a fresh copy. Row
    // pointers and record are rebuilt after the copy, because the first assignment allocates t and
    // a pointer taken earlier would be stale.
    t = init;
    for (int y = 0; y < kH; ++y) rows[(size_t)y] = t.data() + (size_t)(y * c.s->grayPitch);
    rec = ImageRec{kW, kH, c.s->grayPitch, c.s->grayPitch * kH, 1, 8, t.data(), rows.data()};
    st.ResumeTiming();
    cpu.resume();
    res = zepGraphcutGlobal(nullptr, c.s->p.get(), &rec);
    benchmark::DoNotOptimize(res);
  }
  // Scores the mask left by the last round. On an error the buffer holds no valid mask, so the
  // score is 0.
  const double v = res == 0 ? gcscene::iou(*c.s, t.data(), c.s->grayPitch) : 0.0;
  st.counters["iou"] = v;
  st.SetLabel(iouText(v) + "; zepGraphcutGlobal, rect trimap 0/128" +
              (res ? "; " + result_label(res) : std::string()));
}

void BM_GraphCut_GrabCut(benchmark::State &st) {
  CutScene &c = scene((int)st.range(0));
  const int iterations = (int)st.range(1);
  const cv::Mat img = c.bgr();
  cv::Mat mask, bgd, fgd;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    // GC_INIT_WITH_RECT sets up the mask and both colour models from the rectangle again, so a
    // round does not profit from the previous one.
    cv::grabCut(img, mask, c.rect, bgd, fgd, iterations, cv::GC_INIT_WITH_RECT);
    benchmark::DoNotOptimize(mask.data);
  }
  // grabCut marks sure and probable foreground with different values. Both count as subject here,
  // and the comparisons yield a 0/255 mask.
  cv::Mat fg = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
  const double v = gcscene::iou(*c.s, fg.data, (int32_t)fg.step);
  st.counters["iou"] = v;
  st.SetLabel(iouText(v) + "; grabCut INIT_WITH_RECT, " + std::to_string(iterations) + " it.");
}

int register_all() {
  auto common = [](benchmark::internal::Benchmark *b) {
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
  };
  for (int which = 0; which < 2; ++which) {
    const std::string k = which ? "graphcut_noisy/" : "graphcut/";
    common(benchmark::RegisterBenchmark((k + "defocus").c_str(), BM_GraphCut_Defocus)->Arg(which));
    // The pair arrives as range(0), the scene, and range(1), the iteration count.
    common(benchmark::RegisterBenchmark((k + "opencv_grabcut_1it").c_str(), BM_GraphCut_GrabCut)
               ->Args({which, 1}));
    common(benchmark::RegisterBenchmark((k + "opencv_grabcut_5it").c_str(), BM_GraphCut_GrabCut)
               ->Args({which, 5}));
  }
  return 0;
}

// The registration runs as a side effect of this initialiser, before main.
const int registered = register_all();

}  // namespace
}  // namespace bench
