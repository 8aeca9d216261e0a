// Gray and whole-image colour guided filters beside OpenCV's ximgproc
// guided filter (time ratio and the largest difference of the outputs),
// and the full-resolution lens-blur road at the camera size inside the
// bridge's 50 MiB manager (peak beside the time).
#include <opencv2/imgproc.hpp>
#ifdef DEFOCUS_BENCH_XIMGPROC
#include <opencv2/ximgproc/edge_filter.hpp>
#endif

#include <string.h>

#include <algorithm>
#include <vector>

#include "bench_support.h"
#include "filters/guided1d.h"
#include "filters/guided3d_whole.h"
#include "filters/guided3db.h"
#include "image/imagerec.h"
#include "image/kivresize.h"
#include "render/bokeh.h"
#include "render/bokeh_full.h"
#include "render/softfocus.h"
#include "yuyv.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace bench {
namespace {

// A quarter of the 4160x3120 frame in each direction.
constexpr int kAlphaW = 1040, kAlphaH = 780;
constexpr int kColourRadius = 48, kGrayRadius = 8;
constexpr float kEps = 6.0f;
constexpr int kStrength = 17;  // the driver's strength for the default soft extent

// Wall-clock time decides the iteration count and is the time reported. The repetition count is
// left to the caller because the full-size runs take fewer than the filters.
void common(benchmark::internal::Benchmark *b, int reps) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(reps)->ReportAggregatesOnly(true);
}

// Guide (the foreground frame area-reduced), its gray version and the
// two-valued subject mask at the alpha size of the pipeline.
struct Inputs {
  std::vector<uint8_t> guide, gray, mask;
  // Result of the guide resize. The library filter harnesses test it and skip, since a failed
  // resize would leave them without a valid guide.
  int32_t res;
  Inputs() {
    const synth::Pair &pair = camera_pair();
    guide.assign((size_t)kAlphaW * kAlphaH * 3, 0);
    TORQOFFSCREEN dst = {};
    dst.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
    dst.i32Width = kAlphaW;
    dst.i32Height = kAlphaH;
    dst.ppu8Plane[0] = guide.data();
    // Rows are packed at 3 * 1040 = 3120 bytes. guide_mat() gives no step and so depends on there
    // being no padding.
    dst.pi32Pitch[0] = 3 * kAlphaW;
    res = KivResizeToBGR(nullptr, &pair.fgDesc, &dst);
    cv::Mat g;
    cv::cvtColor(guide_mat(), g, cv::COLOR_BGR2GRAY);
    // The gray plane comes from the same guide, so the gray and the colour filters see one
    // picture. cvtColor allocates g without row gaps, which allows the copy of 1040 * 780 = 811200
    // bytes in one run.
    gray.assign(g.data, g.data + g.total());
    // cv::Mat has no constructor for const data, hence the cast. The truth plane is only read
    // through this header.
    cv::Mat truth(pair.h, pair.w, CV_8UC1, const_cast<uint8_t *>(pair.truth.data()));
    mask.assign((size_t)kAlphaW * kAlphaH, 0);
    cv::Mat m(kAlphaH, kAlphaW, CV_8UC1, mask.data());
    // Nearest neighbour keeps the mask two-valued, where averaging would create grays along the
    // outline. Since m already has the target size and type, resize writes straight into the mask
    // vector instead of allocating.
    cv::resize(truth, m, m.size(), 0, 0, cv::INTER_NEAREST);
  }
  // The Mat helpers return headers that own nothing. They stay valid only while the vectors are
  // not resized.
  cv::Mat guide_mat() { return cv::Mat(kAlphaH, kAlphaW, CV_8UC3, guide.data()); }
  cv::Mat gray_mat() { return cv::Mat(kAlphaH, kAlphaW, CV_8UC1, gray.data()); }
  cv::Mat mask_mat() { return cv::Mat(kAlphaH, kAlphaW, CV_8UC1, mask.data()); }
};

Inputs &inputs() {
  // Built on first use and kept for the process, so the benchmarks share one set of inputs. The
  // filters must leave guide, gray and mask unchanged, or later runs would start from different
  // data.
  static Inputs in;
  return in;
}

// Largest absolute difference of two 8-bit planes, away from the borders
// (OpenCV reflects at the borders, the library clips its windows).
double max_diff(const cv::Mat &a, const cv::Mat &b, int margin) {
  // Callers pass twice the filter radius. A guided filter averages over a window twice, first for
  // the coefficients and then over them, so border handling reaches 2r pixels inward. Radius 8
  // gives margin 16 and compares 1008x748 pixels; radius 48 gives margin 96 and compares 848x588.
  const cv::Rect inner(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
  cv::Mat d;
  cv::absdiff(a(inner), b(inner), d);
  double mx = 0;
  cv::minMaxLoc(d, nullptr, &mx);
  return mx;
}

// The shared signature lets one harness time both gray filters: manager, guide, input, output,
// radius.
typedef void (*GrayFn)(MHandle, const ImageRec *, const ImageRec *, ImageRec *, int32_t);

void gray_filter(benchmark::State &st, GrayFn fn, const char *label) {
  Inputs &in = inputs();
  if (in.res != 0) {
    st.SkipWithError("guide resize failed");
    return;
  }
  std::vector<uint8_t> out(in.mask.size());
  // The three image headers are laid over vectors that own the pixels, so the vectors must outlive
  // them. They are created and released with the same null handle.
  ImageRec *I = createimg_pesudo(nullptr, in.gray.data(), kAlphaW, kAlphaH, 8, 1, kAlphaW);
  ImageRec *p = createimg_pesudo(nullptr, in.mask.data(), kAlphaW, kAlphaH, 8, 1, kAlphaW);
  ImageRec *q = createimg_pesudo(nullptr, out.data(), kAlphaW, kAlphaH, 8, 1, kAlphaW);
  {
    // The braces end the life of cpu before the OpenCV reference pass below, which must not fall
    // into the measured span.
    ProcessCpu cpu(st);
    for (auto _ : st) {
      fn(nullptr, I, p, q, kGrayRadius);
      benchmark::DoNotOptimize(out.data());
    }
  }
#ifdef DEFOCUS_BENCH_XIMGPROC
  // eps in 8-bit units squared, as the library's fixed 5.
  cv::Mat ref;
  // The reference is computed once, outside the timing, and compared with the output of the last
  // round. Depth -1 keeps the 8-bit depth of the source, as max_diff compares 8-bit planes.
  cv::ximgproc::guidedFilter(in.gray_mat(), in.mask_mat(), ref, kGrayRadius, 5.0, -1);
  st.counters["max_diff_cv"] = max_diff(cv::Mat(kAlphaH, kAlphaW, CV_8UC1, out.data()), ref, 2 * kGrayRadius);
#endif
  st.SetLabel(label);
  release_img_pesudo(nullptr, &I);
  release_img_pesudo(nullptr, &p);
  release_img_pesudo(nullptr, &q);
}

void BM_GuidedGray_Defocus(benchmark::State &st) {
  gray_filter(st, guided_filter_1d64, "guided_filter_1d64, r 8, 64-bit sums, calling thread");
}
void BM_GuidedGray_DefocusPlain(benchmark::State &st) {
  gray_filter(st, guided_filter_1d, "guided_filter_1d, r 8, wrapping 32-bit sums");
}

typedef void (*ColourFn)(MHandle, const ImageRec *, const ImageRec *, ImageRec *, int32_t, float);
// A forwarder whose type is exactly ColourFn. A function pointer allows neither default arguments
// nor converted parameter types, while the call inside may use both.
void whole64(MHandle h, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r, float eps) {
  guided_filter_3d64(h, I, p, q, r, eps);
}

void colour_filter(benchmark::State &st, ColourFn fn, const char *label) {
  Inputs &in = inputs();
  if (in.res != 0) {
    st.SkipWithError("guide resize failed");
    return;
  }
  std::vector<uint8_t> out(in.mask.size());
  // Guide rows are 3120 bytes long, while the mask and output rows are 1040; the pitches must
  // follow the channel count.
  ImageRec *I = createimg_pesudo(nullptr, in.guide.data(), kAlphaW, kAlphaH, 8, 3, 3 * kAlphaW);
  ImageRec *p = createimg_pesudo(nullptr, in.mask.data(), kAlphaW, kAlphaH, 8, 1, kAlphaW);
  ImageRec *q = createimg_pesudo(nullptr, out.data(), kAlphaW, kAlphaH, 8, 1, kAlphaW);
  {
    ProcessCpu cpu(st);
    for (auto _ : st) {
      fn(nullptr, I, p, q, kColourRadius, kEps);
      benchmark::DoNotOptimize(out.data());
    }
  }
#ifdef DEFOCUS_BENCH_XIMGPROC
  cv::Mat ref;
  // Radius and eps are the constants the timed call used, so the largest difference reflects the
  // implementations and not the parameters.
  cv::ximgproc::guidedFilter(in.guide_mat(), in.mask_mat(), ref, kColourRadius, kEps, -1);
  st.counters["max_diff_cv"] =
      max_diff(cv::Mat(kAlphaH, kAlphaW, CV_8UC1, out.data()), ref, 2 * kColourRadius);
#endif
  st.SetLabel(label);
  release_img_pesudo(nullptr, &I);
  release_img_pesudo(nullptr, &p);
  release_img_pesudo(nullptr, &q);
}

void BM_GuidedWhole_Defocus(benchmark::State &st) {
  colour_filter(st, whole64, "guided_filter_3d64, r 48, output pass on the calling thread");
}
void BM_GuidedWhole_DefocusMps(benchmark::State &st) {
  colour_filter(st, guided_filter_3d_mps64, "guided_filter_3d_mps64, r 48, four output threads");
}

#ifdef DEFOCUS_BENCH_XIMGPROC
void BM_GuidedGray_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat q;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    // The Mat arguments are headers over existing memory, so building them in the loop copies no
    // pixels. q is allocated in the first round and reused after that because its size and type do
    // not change.
    cv::ximgproc::guidedFilter(in.gray_mat(), in.mask_mat(), q, kGrayRadius, 5.0, -1);
    benchmark::DoNotOptimize(q.data);
  }
  st.SetLabel("ximgproc::guidedFilter, gray guide, r 8, eps 5");
}
void BM_GuidedWhole_OpenCV(benchmark::State &st) {
  Inputs &in = inputs();
  cv::Mat q;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::ximgproc::guidedFilter(in.guide_mat(), in.mask_mat(), q, kColourRadius, kEps, -1);
    benchmark::DoNotOptimize(q.data);
  }
  st.SetLabel("ximgproc::guidedFilter, colour guide, r 48, eps 6");
}
#endif

// ---- full-resolution lens blur --------------------------------------------------

// The blur map: the subject truth at a quarter of the frame (255 subject,
// 0 background) with a soft edge, as the alpha step leaves it.
struct FullRoad {
  std::vector<uint8_t> map;
  // These initialisers run before the constructor body, which already uses them to size the map.
  // With the 4160x3120 frame they give 1040x780.
  int32_t mw = kFrameW / 4, mh = kFrameH / 4;
  FullRoad() {
    const synth::Pair &pair = camera_pair();
    cv::Mat truth(pair.h, pair.w, CV_8UC1, const_cast<uint8_t *>(pair.truth.data()));
    map.assign((size_t)mw * mh, 0);
    cv::Mat m(mh, mw, CV_8UC1, map.data());
    cv::resize(truth, m, m.size(), 0, 0, cv::INTER_AREA);
    // With sigma 0 OpenCV derives it from the kernel size: 0.3 * ((9 - 1) * 0.5 - 1) + 0.8 = 1.7.
    // The blur runs in place, so the result stays in the map vector.
    cv::GaussianBlur(m, m, cv::Size(9, 9), 0);
  }
};

FullRoad &full_road() {
  static FullRoad f;
  return f;
}

void BM_FullBokeh_Defocus(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  FullRoad &f = full_road();
  Engine e(kFrameW, kFrameH);
  MHandle h = e.mgr();
  Nv21Frame out(kFrameW, kFrameH);
  const TORQOFFSCREEN &src = pair.fgDesc;
  ImageRec *srcMap = createimg_pesudo(h, f.map.data(), f.mw, f.mh, 8, 1, f.mw);
  int32_t res = 0;
  size_t peak = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    // The peak is reset for each round and the maximum kept below, so the counter shows the most
    // demanding single round.
    vantrel_hook_mgr_reset_peak(h);
    ImageRec *sizeMap = createimg(h, kFrameW, kFrameH, 8, 1);
    // Zeroed first because bokeh_free below also runs when the size map could not be allocated and
    // no setup took place.
    BokehConf conf = {};
    // A failed allocation is turned into result 4 here, so it takes the same cleanup and reporting
    // path as an error from the blur itself.
    res = sizeMap ? 0 : 4;
    if (res == 0) {
      conf = bokeh_default_conf(srcMap, srcMap);
      conf.srcMap = srcMap;
      // NV21 interleaves chroma with V first: V at even bytes, U at odd ones. The planes are
      // therefore passed as vu + 1 for U and vu for V, each with a step of 2 and 2080x1560
      // samples. The output pointers follow the same rule.
      uint8_t *vu = src.ppu8Plane[1];
      uint8_t *ovu = out.desc.ppu8Plane[1];
      res = bokeh_init_YUV(h, &conf, src.ppu8Plane[0], kFrameW, kFrameH, src.pi32Pitch[0], 1, vu + 1,
                           kFrameW / 2, kFrameH / 2, src.pi32Pitch[1], 2, vu, kFrameW / 2, kFrameH / 2,
                           src.pi32Pitch[1], 2, out.desc.ppu8Plane[0], ovu + 1, ovu, sizeMap);
      if (res == 0) res = bokehfast(h, &conf, kStrength);
    }
    // Cleanup runs on success and failure alike, and conf goes before the size map it was given.
    // Without it the manager would fill up over the rounds.
    bokeh_free(h, &conf);
    if (sizeMap) release_img(h, &sizeMap);
    // Reading the peak after the frees is fine, as it is a high-water mark and not the current
    // use.
    peak = std::max(peak, vantrel_hook_mgr_peak(h));
    if (res != 0) break;
  }
  release_img_pesudo(h, &srcMap);
  st.counters["peak_MiB"] = (double)peak / (1024.0 * 1024.0);
  st.counters["result"] = (double)res;
  // The loop was left early on an error, so the run is marked as failed and its time is not
  // reported as a result.
  if (res != 0) st.SkipWithError(("full road: " + result_label(res)).c_str());
  st.SetLabel("bokeh_init_YUV + bokehfast, 4160x3120 NV21, strength 17 (radius 25)");
}

// The same blur as one disc filter2D per plane at the road's largest disc
// (R[127] = 12 on the luma for radius 25), composited with the map.
void BM_FullBokeh_OpenCV(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  FullRoad &f = full_road();
  const cv::Mat y = luma_view(pair.fgDesc), vu = chroma_view(pair.fgDesc);
  cv::Mat alpha, alphaHalf;
  // The map is enlarged to the luma size and then reduced to the chroma size, because blendLinear
  // needs weights of the same size as its images. This happens before timing starts.
  cv::resize(cv::Mat(f.mh, f.mw, CV_8UC1, f.map.data()), alpha, y.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(alpha, alphaHalf, vu.size(), 0, 0, cv::INTER_NEAREST);
  cv::Mat by, bvu, oy, ovu;
  const int r = 12;
  const cv::Mat k = [&] {
    cv::Mat e = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
    // The structuring element is 8-bit with ones inside the disc. It must become float before the
    // division, or the weights would round to 0. After dividing by the sum they add up to 1, so
    // the blur keeps the brightness.
    e.convertTo(e, CV_32F);
    return e / cv::sum(e)[0];
  }();
  cv::Mat a32, b32, ah32, bh32;
  // Map value 255 gives weight 1 to the sharp plane and 0 gives it to the blurred one. A value of
  // 51 on the soft edge mixes 0.2 sharp with 0.8 blurred.
  alpha.convertTo(a32, CV_32F, 1.0 / 255);
  b32 = 1.0 - a32;
  alphaHalf.convertTo(ah32, CV_32F, 1.0 / 255);
  bh32 = 1.0 - ah32;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::filter2D(y, by, -1, k);
    // filter2D treats the two interleaved channels separately, so V and U do not mix.
    cv::filter2D(vu, bvu, -1, k);
    cv::blendLinear(y, by, a32, b32, oy);
    cv::blendLinear(vu, bvu, ah32, bh32, ovu);
    benchmark::DoNotOptimize(oy.data);
  }
  st.SetLabel("disc filter2D r 12 on Y and VU + blendLinear, full size");
}

// ---- soft focus ----------------------------------------------------------------

// The foreground frame as YUY2 and the subject truth as the work mask.
struct SoftInput {
  std::vector<uint8_t> yuy2;
  // Points into yuy2 of the same object. A copied SoftInput would still refer to the original's
  // bytes, so the shared instance is used by reference.
  TORQOFFSCREEN desc = {};
  SoftInput() {
    const synth::Pair &pair = camera_pair();
    yuy2.assign((size_t)2 * kFrameW * kFrameH, 0);
    desc.u32PixelArrayFormat = KELM_PAF_YUYV;
    desc.i32Width = kFrameW;
    desc.i32Height = kFrameH;
    desc.ppu8Plane[0] = yuy2.data();
    desc.pi32Pitch[0] = 2 * kFrameW;
    // The destination descriptor must be complete before this call, since the conversion writes
    // through it.
    dox_nv21_to_yuy2(&pair.fgDesc, &desc);
  }
};

SoftInput &soft_input() {
  static SoftInput s;
  return s;
}

void BM_SoftFocus_Defocus(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  SoftInput &in = soft_input();
  Engine e(kFrameW, kFrameH, KELM_PAF_YUYV);
  ZepParam &p = e.p();
  // The work mask as the analysis leaves it (the context frees it).
  if (!p.pu8MaskBuf)
    p.pu8MaskBuf = static_cast<MByte *>(MMemAlloc(e.mgr(), 3 * p.lGrayPitch * p.lScaleHeight));
  // Tested before the resize below, which would otherwise write through a null pointer.
  if (!p.pu8MaskBuf) {
    st.SkipWithError("work mask");
    return;
  }
  {
    cv::Mat truth(pair.h, pair.w, CV_8UC1, const_cast<uint8_t *>(pair.truth.data()));
    // The row step is lGrayPitch, which may exceed the width. Resize keeps to the given memory
    // because m already has the wanted size and type.
    cv::Mat m(p.lScaleHeight, p.lScaleWidth, CV_8UC1, p.pu8MaskBuf, p.lGrayPitch);
    cv::resize(truth, m, m.size(), 0, 0, cv::INTER_AREA);
  }
  p.lSoftExtent = 50;
  std::vector<uint8_t> frame(in.yuy2);
  // The descriptor is copied and its plane redirected to the working copy, so the shared input
  // stays intact for the other soft focus runs.
  TORQOFFSCREEN d = in.desc;
  d.ppu8Plane[0] = frame.data();
  MRESULT res = 0;
  size_t peak = 0, base = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    // The blur works in place, so without restoring the frame each round would blur the output of
    // the one before. The copy and the memory bookkeeping run with both clocks paused.
    st.PauseTiming();
    cpu.pause();
    memcpy(frame.data(), in.yuy2.data(), frame.size());
    vantrel_hook_mgr_reset_peak(e.mgr());
    base = vantrel_hook_mgr_bytes(e.mgr());
    cpu.resume();
    st.ResumeTiming();
    res = zepSoftFocus_Blur2(e.mgr(), &d, e.ctx());
    // base is what the manager held just before the call, so the difference is the extra memory of
    // the blur alone. With 12 MiB held and a peak of 15 MiB it gives 3 MiB.
    peak = std::max(peak, vantrel_hook_mgr_peak(e.mgr()) - base);
    if (res != 0) break;
  }
  st.counters["peak_MiB"] = (double)peak / (1024.0 * 1024.0);
  st.counters["context_MiB"] = (double)base / (1024.0 * 1024.0);
  st.counters["result"] = (double)res;
  if (res != 0) st.SkipWithError(("soft focus: " + result_label(res)).c_str());
  st.SetLabel("zepSoftFocus_Blur2, 4160x3120 YUY2 in place, soft extent 50 (radius 13); peak above the context");
}

// The strip road: two band-road passes (into the destination, then in
// place) with the 2 MiB strip buffer.
void BM_SoftFocus_DefocusStrip(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  SoftInput &in = soft_input();
  Engine e(kFrameW, kFrameH, KELM_PAF_YUYV);
  ZepParam &p = e.p();
  // The work mask as the analysis leaves it (the context frees it).
  if (!p.pu8MaskBuf)
    p.pu8MaskBuf = static_cast<MByte *>(MMemAlloc(e.mgr(), 3 * p.lGrayPitch * p.lScaleHeight));
  if (!p.pu8MaskBuf) {
    st.SkipWithError("work mask");
    return;
  }
  {
    cv::Mat truth(pair.h, pair.w, CV_8UC1, const_cast<uint8_t *>(pair.truth.data()));
    cv::Mat m(p.lScaleHeight, p.lScaleWidth, CV_8UC1, p.pu8MaskBuf, p.lGrayPitch);
    cv::resize(truth, m, m.size(), 0, 0, cv::INTER_AREA);
  }
  p.lSoftExtent = 50;
  // Sized but not filled with the picture: this road reads in.desc and writes here, so no
  // restoring copy is needed between rounds.
  std::vector<uint8_t> frame(in.yuy2.size());
  TORQOFFSCREEN d = in.desc;
  d.ppu8Plane[0] = frame.data();
  MRESULT res = 0;
  size_t peak = 0, base = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    st.PauseTiming();
    cpu.pause();
    // Only the memory bookkeeping is kept out of the timing here.
    vantrel_hook_mgr_reset_peak(e.mgr());
    base = vantrel_hook_mgr_bytes(e.mgr());
    cpu.resume();
    st.ResumeTiming();
    res = zepSoftFocus_Blur(e.mgr(), &in.desc, &d, e.ctx());
    peak = std::max(peak, vantrel_hook_mgr_peak(e.mgr()) - base);
    if (res != 0) break;
  }
  st.counters["peak_MiB"] = (double)peak / (1024.0 * 1024.0);
  st.counters["context_MiB"] = (double)base / (1024.0 * 1024.0);
  st.counters["result"] = (double)res;
  if (res != 0) st.SkipWithError(("soft focus strip road: " + result_label(res)).c_str());
  st.SetLabel("zepSoftFocus_Blur, 4160x3120 YUY2, two band-road passes, soft extent 50; peak above the context");
}

// Two box passes (the tent of the row blur) over the YUY2 bytes as two
// channels, blended with the resized mask.
void BM_SoftFocus_OpenCV(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  SoftInput &in = soft_input();
  cv::Mat src(kFrameH, kFrameW, CV_8UC2, in.yuy2.data());
  cv::Mat truth(pair.h, pair.w, CV_8UC1, const_cast<uint8_t *>(pair.truth.data()));
  cv::Mat a32, b32, t, b, out;
  // No resize is needed, as the truth plane has the full frame size that blendLinear expects. The
  // weights are made once, before the timing.
  truth.convertTo(a32, CV_32F, 1.0 / 255);
  b32 = 1.0 - a32;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::blur(src, t, cv::Size(13, 13));
    // Two boxes of width 13 in a row act as a tent of width 13 + 13 - 1 = 25, reaching 12 pixels
    // to each side.
    cv::blur(t, b, cv::Size(13, 13));
    cv::blendLinear(src, b, a32, b32, out);
    benchmark::DoNotOptimize(out.data);
  }
  st.SetLabel("two cv::blur 13x13 + blendLinear on YUY2 bytes");
}

int register_all() {
  common(benchmark::RegisterBenchmark("guided_gray/defocus", BM_GuidedGray_Defocus), 7);
  common(benchmark::RegisterBenchmark("guided_gray/defocus_plain", BM_GuidedGray_DefocusPlain), 7);
  common(benchmark::RegisterBenchmark("guided_whole/defocus", BM_GuidedWhole_Defocus), 7);
  common(benchmark::RegisterBenchmark("guided_whole/defocus_mps", BM_GuidedWhole_DefocusMps), 7);
#ifdef DEFOCUS_BENCH_XIMGPROC
  // Registered under the same macro that compiles the two functions; the names do not exist
  // without it.
  common(benchmark::RegisterBenchmark("guided_gray/opencv_ximgproc", BM_GuidedGray_OpenCV), 7);
  common(benchmark::RegisterBenchmark("guided_whole/opencv_ximgproc", BM_GuidedWhole_OpenCV), 7);
#endif
  common(benchmark::RegisterBenchmark("fullbokeh/defocus", BM_FullBokeh_Defocus), 5);
  common(benchmark::RegisterBenchmark("fullbokeh/opencv_filter2d", BM_FullBokeh_OpenCV), 5);
  common(benchmark::RegisterBenchmark("softfocus/defocus", BM_SoftFocus_Defocus), 5);
  common(benchmark::RegisterBenchmark("softfocus/defocus_strip", BM_SoftFocus_DefocusStrip), 5);
  common(benchmark::RegisterBenchmark("softfocus/opencv_blur", BM_SoftFocus_OpenCV), 5);
  return 0;
}

// Initialising this constant registers the benchmarks before main runs.
const int registered = register_all();

}  // namespace
}  // namespace bench
