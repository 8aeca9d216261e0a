// The whole refocusing call at the camera's frame size, inside a 50 MiB
// memory manager like the bridge's, for the lens blur (quality 1) and the
// box road (quality 2). Every iteration opens a new context, so the
// analysis runs each time as on the first call for a new frame pair.
#include <math.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#ifdef DEFOCUS_BENCH_XIMGPROC
#include <opencv2/ximgproc/edge_filter.hpp>
#endif

#include <algorithm>

#include "bench_support.h"
#include "simd/cpu.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace bench {
namespace {

void BM_Refocus(benchmark::State &st, MLong quality) {
  const synth::Pair &pair = camera_pair();
  static Engine *engine = new Engine(kFrameW, kFrameH);  // kept for the process
  Engine &e = *engine;
  Nv21Frame dst(kFrameW, kFrameH);
  MRESULT res = KELM_OK;
  size_t peak = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    st.PauseTiming();
    cpu.pause();
    e.reopen();  // also restarts the manager's peak
    KELM_Param param;
    KELM_GetDefaultParam(&param);
    param.lQuality = quality;
    cpu.resume();
    st.ResumeTiming();
    res = KELM_DoRefocusing(e.handle(), &pair.fgDesc, const_cast<TORQOFFSCREEN *>(&pair.bgDesc),
                            &dst.desc, &param, nullptr, nullptr);
    benchmark::DoNotOptimize(res);
    st.PauseTiming();
    cpu.pause();
    peak = std::max(peak, vantrel_hook_mgr_peak(e.mgr()));
    cpu.resume();
    st.ResumeTiming();
  }
  st.counters["peak_MiB"] = (double)peak / (1024.0 * 1024.0);
  st.counters["result"] = (double)res;
  std::string label = quality == 1 ? "lens blur" : "box road";
  if (res == KELM_ERR_UNSUPPORTED)
    label += "; code 3: renderers not built, analysis + foreground copy only";
  else if (res != KELM_OK)
    label += "; " + result_label(res);
  st.SetLabel(label);
}

// The whole call with every kernel on its C reference (DEFOCUS_FORCE_C).
void BM_RefocusC(benchmark::State &st, MLong quality) {
  zep_simd_force(ZEP_SIMD_C);
  BM_Refocus(st, quality);
  zep_simd_force(-1);
}

// The same job glued from stock OpenCV calls: work images by INTER_AREA to
// 320x240, findTransformECC affine, Laplacian energy (boxFilter 33 of the
// squares) of both full frames compared at the grid points through the
// matrix found, the largest connected region of "sharper in the
// foreground frame", ximgproc::guidedFilter of that mask with the colour
// work image as guide, a disc filter2D at half size (radius 2 % of the
// frame's long side), back to full size, and blendLinear by the soft mask.
cv::Mat disc(int r) {
  cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
  k.convertTo(k, CV_32F);
  k /= cv::sum(k)[0];
  return k;
}

void blend_planes(const cv::Mat &sharp, const cv::Mat &blurred, const cv::Mat &alpha,
                  cv::Mat &out) {
  cv::Mat a, w1, w2;
  // One weight per pixel (a V,U pair shares its weight).
  cv::resize(alpha, a, sharp.size(), 0, 0, cv::INTER_LINEAR);
  a.convertTo(w1, CV_32F, 1.0 / 255.0);
  w2 = 1.0f - w1;
  cv::blendLinear(sharp, blurred, w1, w2, out);
}

void BM_OpenCVPipeline(benchmark::State &st) {
#ifndef DEFOCUS_BENCH_XIMGPROC
  st.SkipWithError("opencv_ximgproc not installed (libopencv-contrib-dev)");
  return;
#else
  const synth::Pair &pair = camera_pair();
  constexpr int kWorkW = 320, kWorkH = 240;
  const int longSide = std::max(kFrameW, kFrameH);
  const int discR = (int)lrint(0.02 * longSide / 2.0);  // on the half-size grid
  const cv::Mat kY = disc(discR), kC = disc(discR / 2);
  const cv::Mat fy = luma_view(pair.fgDesc), by = luma_view(pair.bgDesc);
  const cv::Mat fvu = chroma_view(pair.fgDesc);
  Nv21Frame dst(kFrameW, kFrameH);
  cv::Mat oy = luma_view(dst.desc), ovu = chroma_view(dst.desc);
  cv::Mat small((kWorkH * 3) / 2, kWorkW, CV_8UC1), wbg, bgr, warp, lap, sq, fm[2];
  cv::Mat wy = small.rowRange(0, kWorkH);
  cv::Mat wvu(kWorkH / 2, kWorkW / 2, CV_8UC2, small.ptr(kWorkH));
  cv::Mat mask(kWorkH, kWorkW, CV_8UC1), labels, stats, centroids, alpha;
  cv::Mat hy, hvu, bhy, bhvu, fby, fbvu;
  double rho = 0;
  int64_t subject = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::resize(fy, wy, wy.size(), 0, 0, cv::INTER_AREA);
    cv::resize(fvu, wvu, wvu.size(), 0, 0, cv::INTER_AREA);
    cv::resize(by, wbg, wy.size(), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, bgr, cv::COLOR_YUV2BGR_NV21);
    warp = cv::Mat::eye(2, 3, CV_32F);
    try {
      rho = cv::findTransformECC(
          wy, wbg, warp, cv::MOTION_AFFINE,
          cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01),
          cv::noArray(), 5);
    } catch (const cv::Exception &) {
      rho = -1;
    }
    int i = 0;
    for (const cv::Mat *f : {&fy, &by}) {
      cv::Laplacian(*f, lap, CV_32F, 1);
      cv::multiply(lap, lap, sq);
      cv::boxFilter(sq, fm[i++], CV_32F, cv::Size(33, 33));
    }
    const float sx = (float)kFrameW / kWorkW, sy = (float)kFrameH / kWorkH;
    const float *m = warp.ptr<float>(0), *m1 = warp.ptr<float>(1);
    for (int y = 0; y < kWorkH; ++y) {
      uint8_t *row = mask.ptr<uint8_t>(y);
      for (int x = 0; x < kWorkW; ++x) {
        const float wx = m[0] * x + m[1] * y + m[2], wyy = m1[0] * x + m1[1] * y + m1[2];
        const int fx = (int)((x + 0.5f) * sx), fyy = (int)((y + 0.5f) * sy);
        const int bx = std::min(std::max((int)((wx + 0.5f) * sx), 0), kFrameW - 1);
        const int byy = std::min(std::max((int)((wyy + 0.5f) * sy), 0), kFrameH - 1);
        row[x] = fm[0].at<float>(fyy, fx) > fm[1].at<float>(byy, bx) ? 255 : 0;
      }
    }
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int best = 0;
    for (int l = 1; l < n; ++l)
      if (best == 0 || stats.at<int>(l, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA))
        best = l;
    mask = labels == best;
    subject = best ? stats.at<int>(best, cv::CC_STAT_AREA) : 0;
    cv::ximgproc::guidedFilter(bgr, mask, alpha, 15, 6.0, -1);
    cv::resize(fy, hy, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::resize(fvu, hvu, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::filter2D(hy, bhy, -1, kY);
    cv::filter2D(hvu, bhvu, -1, kC);
    cv::resize(bhy, fby, fy.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(bhvu, fbvu, fvu.size(), 0, 0, cv::INTER_LINEAR);
    blend_planes(fy, fby, alpha, oy);
    blend_planes(fvu, fbvu, alpha, ovu);
    benchmark::DoNotOptimize(dst.bytes.data());
  }
  st.counters["subject_cells"] = (double)subject;
  char label[128];
  snprintf(label, sizeof label,
           "area 320x240, ECC rho %.3f, Laplacian 33, largest region, guidedFilter r 15, disc r %d "
           "at half size",
           rho, discR);
  st.SetLabel(label);
#endif
}

// A later call on the same frame pair with the same depth setting (the user
// changing the blur amount): the analysis and the soft alpha are kept in
// the context, so only the renderer runs.
void BM_Rerender(benchmark::State &st, MLong quality) {
  const synth::Pair &pair = camera_pair();
  Engine e(kFrameW, kFrameH);
  Nv21Frame dst(kFrameW, kFrameH);
  KELM_Param param;
  KELM_GetDefaultParam(&param);
  param.lQuality = quality;
  TORQOFFSCREEN *bg = const_cast<TORQOFFSCREEN *>(&pair.bgDesc);
  MRESULT res = KELM_DoRefocusing(e.handle(), &pair.fgDesc, bg, &dst.desc, &param, nullptr,
                                  nullptr);
  if (res != KELM_OK) {
    st.SkipWithError(("first call: " + result_label(res)).c_str());
    return;
  }
  param.lSoftExtent = 70;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    res = KELM_DoRefocusing(e.handle(), &pair.fgDesc, bg, &dst.desc, &param, nullptr, nullptr);
    benchmark::DoNotOptimize(res);
  }
  st.counters["result"] = (double)res;
  st.SetLabel(std::string(quality == 1 ? "lens blur" : "box road") +
              ", analysis kept, soft extent 50 -> 70");
}

void setup(benchmark::internal::Benchmark *b) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
      ->ReportAggregatesOnly(true);
}

int register_all() {
  setup(benchmark::RegisterBenchmark("refocus/defocus_q1_lens", BM_Refocus, (MLong)1));
  setup(benchmark::RegisterBenchmark("refocus/defocus_q2_box", BM_Refocus, (MLong)2));
  setup(benchmark::RegisterBenchmark("refocus/defocus_q1_lens_ref_c", BM_RefocusC, (MLong)1));
  setup(benchmark::RegisterBenchmark("refocus/defocus_q2_box_ref_c", BM_RefocusC, (MLong)2));
  setup(benchmark::RegisterBenchmark("refocus/opencv_pipeline", BM_OpenCVPipeline));
  for (MLong q : {(MLong)1, (MLong)2}) {
    benchmark::RegisterBenchmark(q == 1 ? "rerender/defocus_q1_lens" : "rerender/defocus_q2_box",
                                 BM_Rerender, q)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
  }
  return 0;
}

const int registered = register_all();

}  // namespace
}  // namespace bench
