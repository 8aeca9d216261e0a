// The heavy kernels of the pipeline at their pipeline sizes, each beside the
// OpenCV calls a user would pick for the same job, timed in the same run.
// Families: "<kernel>/defocus..." (this library) and "<kernel>/opencv...".
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#ifdef DEFOCUS_BENCH_XIMGPROC
#include <opencv2/ximgproc/edge_filter.hpp>
#endif

#include <math.h>
#include <string.h>

#include <memory>

#include "align.h"
#include "bench_support.h"
#include "depth.h"
#include "filters/guided3db.h"
#include "image/kivresize.h"
#include "render/bokeh.h"
#include "simd/cpu.h"
#include "vantrel.h"
#include "zepbase.h"
#include "zepworkimg.h"

namespace bench {
namespace {

constexpr int kWorkW = 320, kWorkH = 240;
// Alpha (soft mask) size of the guided softening with faces or a narrow
// object: a quarter of the frame each way.
constexpr int kAlphaW = 1040, kAlphaH = 780;
constexpr int kGuidedRadius = 48;
constexpr float kGuidedEps = 6.0f;  // in squared 8-bit units, as the pipeline
// Blur amount of the default parameters.
constexpr int kSoftExtent = 50;

// Radius of the box renderers: the soft extent's odd number (17 for 50).
int box_radius(int softExtent) {
  return ((int)((float)softExtent / 3.0f + 0.5f) & ~1) + 1;
}

cv::Mat disc_kernel(int r) {
  cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
  k.convertTo(k, CV_32F);
  k /= cv::sum(k)[0];
  return k;
}

// The analysed engine the rendering stages need: work images, alignment,
// depth, subject mask, and (when built) the soft alpha with bMaskValid set,
// as the driver leaves it before rendering.
struct Analysed {
  Engine e{kFrameW, kFrameH};
  MRESULT analysis = KELM_OK;
  MRESULT guided = KELM_OK;
  std::vector<uint8_t> savedMask;  // the two-valued work mask
  Analysed() {
    const synth::Pair &pair = camera_pair();
    e.p().lSoftExtent = kSoftExtent;
    e.p().lQuality = 1;
    analysis = analyse(e, pair);
    if (analysis != KELM_OK) return;
    const ImageRec *m = e.p().segmask;
    savedMask.assign(m->imageData, m->imageData + (size_t)m->widthStep * m->height);
    guided = zepCreateMask_Guided2(&pair.fgDesc, e.ctx());
    if (guided == KELM_OK) e.p().bMaskValid = 1;
  }
  void restore_mask() {
    ImageRec *m = e.p().segmask;
    memcpy(m->imageData, savedMask.data(), savedMask.size());
  }
  // Soft alpha as a Mat (the work mask when the softening is not built).
  cv::Mat alpha() const {
    const ZepParam &p = e.p();
    if (guided == KELM_OK && p.pu8Alpha)
      return cv::Mat(p.lAlphaHeight, p.lAlphaWidth, CV_8UC1, p.pu8Alpha, (size_t)p.lAlphaPitch);
    const ImageRec *m = p.segmask;
    return cv::Mat(m->height, m->width, CV_8UC1, m->imageData, (size_t)m->widthStep);
  }
};

// One shared instance of each fixture: Google Benchmark calls a benchmark
// function once per repetition, and the fixtures take seconds to build.
Analysed &analysed() {
  static Analysed a;
  return a;
}

// Largest disc radii of the lens blur for the analysed pair, each on its
// own blur grid: the luma at every second sample and row of the frame, the
// chroma at every second sample and row of the chroma plane. The radius
// follows the soft extent, the bokeh setting and the darkness of the
// background, as the renderer computes it.
struct LensRadii {
  int luma;
  int chroma;
};

LensRadii lens_radii(const Analysed &a) {
  const ZepParam &p = a.e.p();
  const BokehConf conf = bokeh_default_conf(p.pGrayFg, p.segmask);
  const int odd = box_radius((int)p.lSoftExtent);
  const int percent = p.lBokehPercent > 40 ? (int)p.lBokehPercent : 40;
  const int strength = ((percent - 40) / 3 + 80) * odd / 100;
  const float b = conf.radiusBoost * 0.03125f + 1.0f;
  const int R = (int)((float)(int)((float)strength * 2.2f) * b * b);
  return {bokehblur_disc_radius(R, 0.55f), bokehblur_disc_radius((R / 2) / 2, 1.0f)};
}

bool skip_if_failed(benchmark::State &st, MRESULT res, const char *what) {
  if (res == KELM_OK) return false;
  const std::string msg = std::string(what) + ": " + result_label(res);
  st.SkipWithError(msg.c_str());
  return true;
}

void common(benchmark::internal::Benchmark *b, int reps) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(reps)->ReportAggregatesOnly(true);
}

// ---- Work images: 4160x3120 NV21 -> 320x240 BGR24 and gray, both frames --

struct WorkGray {
  Engine e{kFrameW, kFrameH};
  MRESULT res;
  WorkGray() {
    const synth::Pair &pair = camera_pair();
    e.p().pFgFrame = &pair.fgDesc;
    e.p().pBgFrame = &pair.bgDesc;
    res = zepPrepareColorImages(e.mgr(), &e.p());
  }
  cv::Mat fg() const { return view(e.p().pGrayFg); }
  cv::Mat bg() const { return view(e.p().pGrayBg); }
  static cv::Mat view(const ImageRec *r) {
    return cv::Mat(r->height, r->width, CV_8UC1, r->imageData, (size_t)r->widthStep);
  }
};

WorkGray &work_gray() {
  static WorkGray w;
  return w;
}

void BM_WorkImg_Defocus(benchmark::State &st) {
  WorkGray &w = work_gray();
  if (skip_if_failed(st, w.res, "work images")) return;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    const MRESULT res = zepPrepareColorImages(w.e.mgr(), &w.e.p());
    benchmark::DoNotOptimize(res);
  }
  st.SetLabel("2 threads");
}

void BM_WorkImg_OpenCV(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  const cv::Mat fg = nv21_view(pair.fgDesc), bg = nv21_view(pair.bgDesc);
  cv::Mat bgr, small[2], gray[2];
  ProcessCpu cpu(st);
  for (auto _ : st) {
    int i = 0;
    for (const cv::Mat *f : {&fg, &bg}) {
      cv::cvtColor(*f, bgr, cv::COLOR_YUV2BGR_NV21);
      cv::resize(bgr, small[i], cv::Size(kWorkW, kWorkH), 0, 0, cv::INTER_AREA);
      cv::cvtColor(small[i], gray[i], cv::COLOR_BGR2GRAY);
      ++i;
    }
    benchmark::DoNotOptimize(gray[1].data);
  }
  st.SetLabel("cvtColor NV21 full, resize AREA, cvtColor gray");
}

// The same with the planes reduced first and converted at work size.
void BM_WorkImg_OpenCVPlanes(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  cv::Mat nv((kWorkH * 3) / 2, kWorkW, CV_8UC1), small, gray;
  cv::Mat y = nv.rowRange(0, kWorkH);
  cv::Mat vu(kWorkH / 2, kWorkW / 2, CV_8UC2, nv.ptr(kWorkH));
  ProcessCpu cpu(st);
  for (auto _ : st) {
    for (const TORQOFFSCREEN *d : {&pair.fgDesc, &pair.bgDesc}) {
      cv::resize(luma_view(*d), y, y.size(), 0, 0, cv::INTER_AREA);
      cv::resize(chroma_view(*d), vu, vu.size(), 0, 0, cv::INTER_AREA);
      cv::cvtColor(nv, small, cv::COLOR_YUV2BGR_NV21);
      cv::cvtColor(small, gray, cv::COLOR_BGR2GRAY);
    }
    benchmark::DoNotOptimize(gray.data);
  }
  st.SetLabel("resize AREA of Y and VU, cvtColor at work size");
}

// ---- Alignment at 320x240 -------------------------------------------------

void BM_Align_Defocus(benchmark::State &st) {
  WorkGray &w = work_gray();
  if (skip_if_failed(st, w.res, "work images")) return;
  const ImageRec *g = w.e.p().pGrayBg;
  float mat[9] = {};
  MRESULT res = KELM_OK;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    res = align_matrix(w.e.mgr(), g->imageData, w.e.p().pGrayFg->imageData, g->width,
                       g->height, g->widthStep, mat);
    // DoNotOptimize on a float lvalue can be compiled into a store of the
    // wrong register with this Google Benchmark: keep the result in memory.
    benchmark::DoNotOptimize(res);
    benchmark::ClobberMemory();
  }
  st.counters["scale_x"] = mat[0];
  st.counters["scale_y"] = mat[4];
  st.SetLabel("ECC affine, 30 it., tol 0.01; result " + std::to_string((int)res));
}

void BM_Align_OpenCV(benchmark::State &st) {
  WorkGray &w = work_gray();
  if (skip_if_failed(st, w.res, "work images")) return;
  const cv::Mat tmpl = w.fg(), img = w.bg();
  cv::Mat warp;
  double rho = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    warp = cv::Mat::eye(2, 3, CV_32F);
    try {
      rho = cv::findTransformECC(
          tmpl, img, warp, cv::MOTION_AFFINE,
          cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01),
          cv::noArray(), 5);
    } catch (const cv::Exception &) {
      rho = -1;
    }
    benchmark::ClobberMemory();
  }
  st.counters["scale_x"] = warp.at<float>(0, 0);
  st.counters["scale_y"] = warp.at<float>(1, 1);
  char label[64];
  snprintf(label, sizeof label, "findTransformECC AFFINE 30 it. eps 0.01; rho %.3f", rho);
  st.SetLabel(label);
}

// ---- Depth comparison: 4160x3120 frames on the 320x240 grid ----------------

void BM_Depth_Defocus(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  Analysed &a = analysed();
  if (skip_if_failed(st, a.analysis, "analysis")) return;
  ZepParam &p = a.e.p();
  MRESULT res = KELM_OK;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    res = blur_estimation_dense(a.e.mgr(), &pair.fgDesc, &pair.bgDesc, p.pDepthMask, p.pConfMap,
                                &p, p.fAlignMat);
    benchmark::DoNotOptimize(res);
  }
  st.SetLabel("33x33 windows, 4 band threads; result " + std::to_string((int)res));
}

// Laplacian energy over the same 33x33 windows on both frames, sampled at the
// grid points (the background frame's through the alignment matrix).
void BM_Depth_OpenCV(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  const cv::Mat fy = luma_view(pair.fgDesc), by = luma_view(pair.bgDesc);
  const synth::Options &o = camera_options();
  // Background position of a foreground pixel (full-size pixels).
  const float cx = kFrameW / 2.0f, cy = kFrameH / 2.0f;
  cv::Mat lap, sq, fm[2], diff(kWorkH, kWorkW, CV_32F);
  ProcessCpu cpu(st);
  for (auto _ : st) {
    int i = 0;
    for (const cv::Mat *f : {&fy, &by}) {
      cv::Laplacian(*f, lap, CV_32F, 1);
      cv::multiply(lap, lap, sq);
      cv::boxFilter(sq, fm[i], CV_32F, cv::Size(33, 33));
      ++i;
    }
    for (int y = 0; y < kWorkH; ++y) {
      float *d = diff.ptr<float>(y);
      const int fyp = (2 * y + 1) * kFrameH / (2 * kWorkH);
      for (int x = 0; x < kWorkW; ++x) {
        const int fxp = (2 * x + 1) * kFrameW / (2 * kWorkW);
        int bx = (int)lrintf(cx + o.scale * (fxp - cx) + o.shiftX);
        int byp = (int)lrintf(cy + o.scale * (fyp - cy) + o.shiftY);
        bx = bx < 0 ? 0 : (bx >= kFrameW ? kFrameW - 1 : bx);
        byp = byp < 0 ? 0 : (byp >= kFrameH ? kFrameH - 1 : byp);
        d[x] = fm[1].at<float>(byp, bx) - fm[0].at<float>(fyp, fxp);
      }
    }
    benchmark::DoNotOptimize(diff.data);
  }
  st.SetLabel("Laplacian + boxFilter 33 of squares, full frames");
}

// ---- Guided softening: 1040x780, radius 48 ---------------------------------

struct GuidedInput {
  std::unique_ptr<Engine> e;
  std::vector<uint8_t> guide, mask, out;
  MRESULT res = KELM_OK;
  GuidedInput() {
    const synth::Pair &pair = camera_pair();
    e.reset(new Engine(kFrameW, kFrameH));
    guide.assign((size_t)kAlphaW * kAlphaH * 3, 0);
    TORQOFFSCREEN dst = {};
    dst.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
    dst.i32Width = kAlphaW;
    dst.i32Height = kAlphaH;
    dst.ppu8Plane[0] = guide.data();
    dst.pi32Pitch[0] = 3 * kAlphaW;
    res = KivResizeToBGR(nullptr, &pair.fgDesc, &dst);
    // The two-valued subject mask at alpha size, from the truth.
    cv::Mat truth(pair.h, pair.w, CV_8UC1, const_cast<uint8_t *>(pair.truth.data()));
    mask.assign((size_t)kAlphaW * kAlphaH, 0);
    cv::Mat m(kAlphaH, kAlphaW, CV_8UC1, mask.data());
    cv::resize(truth, m, m.size(), 0, 0, cv::INTER_NEAREST);
    out.assign(mask.size(), 0);
  }
  cv::Mat guide_mat() { return cv::Mat(kAlphaH, kAlphaW, CV_8UC3, guide.data()); }
  cv::Mat mask_mat() { return cv::Mat(kAlphaH, kAlphaW, CV_8UC1, mask.data()); }
};

GuidedInput &guided_input() {
  static GuidedInput in;
  return in;
}

void BM_Guided_Defocus(benchmark::State &st) {
  GuidedInput &in = guided_input();
  if (skip_if_failed(st, in.res, "guide resize")) return;
  MHandle h = in.e->mgr();
  ImageRec *I = createimg_pesudo(h, in.guide.data(), kAlphaW, kAlphaH, 8, 3, 3 * kAlphaW);
  ImageRec *p = createimg_pesudo(h, in.mask.data(), kAlphaW, kAlphaH, 8, 1, kAlphaW);
  ImageRec *q = createimg_pesudo(h, in.out.data(), kAlphaW, kAlphaH, 8, 1, kAlphaW);
  int32_t res = guided_filter_3db64(h, I, p, q, kGuidedRadius, kGuidedEps);
  if (!skip_if_failed(st, res, "guided filter")) {
    ProcessCpu cpu(st);
  for (auto _ : st) {
      res = guided_filter_3db64(h, I, p, q, kGuidedRadius, kGuidedEps);
      benchmark::DoNotOptimize(res);
    }
    st.SetLabel("edge band colour guided filter, 64-bit sums");
  }
  release_img_pesudo(h, &I);
  release_img_pesudo(h, &p);
  release_img_pesudo(h, &q);
}

#ifdef DEFOCUS_BENCH_XIMGPROC
void BM_Guided_OpenCVXimgproc(benchmark::State &st) {
  GuidedInput &in = guided_input();
  const cv::Mat I = in.guide_mat(), p = in.mask_mat();
  cv::Mat q;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::ximgproc::guidedFilter(I, p, q, kGuidedRadius, kGuidedEps, -1);
    benchmark::DoNotOptimize(q.data);
  }
  st.SetLabel("ximgproc::guidedFilter, colour guide");
}
#endif

// He et al.'s colour guided filter written with cv::boxFilter (float).
void guided_box_he(const cv::Mat &I8, const cv::Mat &p8, cv::Mat &q8, int r, float eps) {
  const cv::Size k(2 * r + 1, 2 * r + 1);
  auto mean = [&](const cv::Mat &src) {
    cv::Mat d;
    cv::boxFilter(src, d, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    return d;
  };
  cv::Mat If, pf;
  I8.convertTo(If, CV_32F);
  p8.convertTo(pf, CV_32F);
  cv::Mat ch[3];
  cv::split(If, ch);
  cv::Mat mI[3], mIp[3], cov[6];
  const cv::Mat mp = mean(pf);
  for (int c = 0; c < 3; ++c) {
    mI[c] = mean(ch[c]);
    mIp[c] = mean(ch[c].mul(pf)) - mI[c].mul(mp);
  }
  const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int i = 0; i < 6; ++i) {
    const int a = pairs[i][0], b = pairs[i][1];
    cov[i] = mean(ch[a].mul(ch[b])) - mI[a].mul(mI[b]);
  }
  cv::Mat A[3], B(I8.size(), CV_32F);
  for (int c = 0; c < 3; ++c) A[c].create(I8.size(), CV_32F);
  for (int y = 0; y < I8.rows; ++y) {
    const float *s00 = cov[0].ptr<float>(y), *s01 = cov[1].ptr<float>(y),
                *s02 = cov[2].ptr<float>(y), *s11 = cov[3].ptr<float>(y),
                *s12 = cov[4].ptr<float>(y), *s22 = cov[5].ptr<float>(y);
    const float *c0 = mIp[0].ptr<float>(y), *c1 = mIp[1].ptr<float>(y),
                *c2 = mIp[2].ptr<float>(y);
    const float *m0 = mI[0].ptr<float>(y), *m1 = mI[1].ptr<float>(y), *m2 = mI[2].ptr<float>(y);
    const float *pm = mp.ptr<float>(y);
    float *a0 = A[0].ptr<float>(y), *a1 = A[1].ptr<float>(y), *a2 = A[2].ptr<float>(y);
    float *bb = B.ptr<float>(y);
    for (int x = 0; x < I8.cols; ++x) {
      const float e00 = s00[x] + eps, e11 = s11[x] + eps, e22 = s22[x] + eps;
      const float e01 = s01[x], e02 = s02[x], e12 = s12[x];
      const float i00 = e11 * e22 - e12 * e12, i01 = e02 * e12 - e01 * e22,
                  i02 = e01 * e12 - e02 * e11, i11 = e00 * e22 - e02 * e02,
                  i12 = e01 * e02 - e00 * e12, i22 = e00 * e11 - e01 * e01;
      const float det = e00 * i00 + e01 * i01 + e02 * i02;
      const float inv = det != 0 ? 1.0f / det : 0.0f;
      const float v0 = (i00 * c0[x] + i01 * c1[x] + i02 * c2[x]) * inv;
      const float v1 = (i01 * c0[x] + i11 * c1[x] + i12 * c2[x]) * inv;
      const float v2 = (i02 * c0[x] + i12 * c1[x] + i22 * c2[x]) * inv;
      a0[x] = v0;
      a1[x] = v1;
      a2[x] = v2;
      bb[x] = pm[x] - v0 * m0[x] - v1 * m1[x] - v2 * m2[x];
    }
  }
  cv::Mat q = mean(B);
  for (int c = 0; c < 3; ++c) q += mean(A[c]).mul(ch[c]);
  q.convertTo(q8, CV_8U);
}

void BM_Guided_OpenCVBox(benchmark::State &st) {
  GuidedInput &in = guided_input();
  const cv::Mat I = in.guide_mat(), p = in.mask_mat();
  cv::Mat q;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    guided_box_he(I, p, q, kGuidedRadius, kGuidedEps);
    benchmark::DoNotOptimize(q.data);
  }
  st.SetLabel("He et al. colour guided filter with cv::boxFilter (float)");
}

// The softening stage as the pipeline runs it (guide and mask resizes, the
// filter, the soft mask written back), on the analysed camera pair.
void BM_Guided_DefocusStage(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  Analysed &a = analysed();
  if (skip_if_failed(st, a.analysis, "analysis")) return;
  if (skip_if_failed(st, a.guided, "zepCreateMask_Guided2")) return;
  MRESULT res = KELM_OK;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    a.restore_mask();  // 77 KB copy: the stage overwrites its input
    res = zepCreateMask_Guided2(&pair.fgDesc, a.e.ctx());
    benchmark::DoNotOptimize(res);
  }
  char label[96];
  snprintf(label, sizeof label, "zepCreateMask_Guided2, alpha %dx%d", (int)a.e.p().lAlphaWidth,
           (int)a.e.p().lAlphaHeight);
  st.SetLabel(label);
}

// ---- Rendering at 4160x3120 ------------------------------------------------

// dst = alpha x src + (255 - alpha) x blurred, the alpha resized to the plane.
void composite(const cv::Mat &src, const cv::Mat &blurred, const cv::Mat &alpha, cv::Mat &dst) {
  cv::Mat a, w1, w2;
  cv::resize(alpha, a, src.size(), 0, 0, cv::INTER_LINEAR);
  a.convertTo(w1, CV_32F, 1.0 / 255.0);
  w2 = 1.0f - w1;
  cv::blendLinear(src, blurred, w1, w2, dst);
}

void BM_LensBlur_Defocus(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  Analysed &a = analysed();
  if (skip_if_failed(st, a.analysis, "analysis")) return;
  if (skip_if_failed(st, a.guided, "mask softening")) return;
  Nv21Frame dst(kFrameW, kFrameH);
  MRESULT res = zepBokehFilter(&pair.fgDesc, &dst.desc, a.e.ctx());
  if (skip_if_failed(st, res, "zepBokehFilter")) return;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    res = zepBokehFilter(&pair.fgDesc, &dst.desc, a.e.ctx());
    benchmark::DoNotOptimize(res);
  }
  st.SetLabel("zepBokehFilter NV21, soft extent 50");
}

// Disc filter2D of the full luma and chroma planes at the lens blur's
// full-size radius, composited with the soft alpha.
void BM_LensBlur_OpenCVFull(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  Analysed &a = analysed();
  if (skip_if_failed(st, a.analysis, "analysis")) return;
  const cv::Mat alpha = a.alpha();
  const LensRadii r = lens_radii(a);
  const cv::Mat kY = disc_kernel(2 * r.luma), kC = disc_kernel(2 * r.chroma);
  const cv::Mat y = luma_view(pair.fgDesc), vu = chroma_view(pair.fgDesc);
  Nv21Frame dst(kFrameW, kFrameH);
  cv::Mat oy = luma_view(dst.desc), ovu = chroma_view(dst.desc), by, bvu;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::filter2D(y, by, -1, kY);
    cv::filter2D(vu, bvu, -1, kC);
    composite(y, by, alpha, oy);
    composite(vu, bvu, alpha, ovu);
    benchmark::DoNotOptimize(dst.bytes.data());
  }
  st.SetLabel("disc filter2D r " + std::to_string(2 * r.luma) + " (Y) / " +
              std::to_string(2 * r.chroma) + " (VU) + blend");
}

// The same on the lens blur's own grid: luma at half size, chroma at a
// quarter, then back to full size and composited.
void BM_LensBlur_OpenCVHalf(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  Analysed &a = analysed();
  if (skip_if_failed(st, a.analysis, "analysis")) return;
  const cv::Mat alpha = a.alpha();
  const LensRadii r = lens_radii(a);
  const cv::Mat kY = disc_kernel(r.luma), kC = disc_kernel(r.chroma);
  const cv::Mat y = luma_view(pair.fgDesc), vu = chroma_view(pair.fgDesc);
  Nv21Frame dst(kFrameW, kFrameH);
  cv::Mat oy = luma_view(dst.desc), ovu = chroma_view(dst.desc);
  cv::Mat sy, svu, by, bvu, fy, fvu;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::resize(y, sy, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
    cv::resize(vu, svu, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
    cv::filter2D(sy, by, -1, kY);
    cv::filter2D(svu, bvu, -1, kC);
    cv::resize(by, fy, y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(bvu, fvu, vu.size(), 0, 0, cv::INTER_LINEAR);
    composite(y, fy, alpha, oy);
    composite(vu, fvu, alpha, ovu);
    benchmark::DoNotOptimize(dst.bytes.data());
  }
  st.SetLabel("half grid: disc filter2D r " + std::to_string(r.luma) + " (Y) / " +
              std::to_string(r.chroma) + " (VU) + upsize + blend");
}

void BM_BoxRoad_Defocus(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  Analysed &a = analysed();
  if (skip_if_failed(st, a.analysis, "analysis")) return;
  if (skip_if_failed(st, a.guided, "mask softening")) return;
  Nv21Frame dst(kFrameW, kFrameH);
  a.e.p().lQuality = 2;
  MRESULT res = zepNewBoxFilter2_Y(&pair.fgDesc, &dst.desc, a.e.ctx());
  if (res == KELM_OK) res = zepNewBoxFilter2_UV(&pair.fgDesc, &dst.desc, a.e.ctx());
  if (skip_if_failed(st, res, "box renderers")) return;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    res = zepNewBoxFilter2_Y(&pair.fgDesc, &dst.desc, a.e.ctx());
    if (res == KELM_OK) res = zepNewBoxFilter2_UV(&pair.fgDesc, &dst.desc, a.e.ctx());
    benchmark::DoNotOptimize(res);
  }
  st.SetLabel("zepNewBoxFilter2_Y + _UV, radius " + std::to_string(box_radius(kSoftExtent)));
}

// A plain box blur of the full planes at the box road's radius, composited.
void BM_BoxRoad_OpenCV(benchmark::State &st) {
  const synth::Pair &pair = camera_pair();
  Analysed &a = analysed();
  if (skip_if_failed(st, a.analysis, "analysis")) return;
  const cv::Mat alpha = a.alpha();
  const int r = box_radius(kSoftExtent);
  const cv::Mat y = luma_view(pair.fgDesc), vu = chroma_view(pair.fgDesc);
  Nv21Frame dst(kFrameW, kFrameH);
  cv::Mat oy = luma_view(dst.desc), ovu = chroma_view(dst.desc), by, bvu;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    cv::blur(y, by, cv::Size(2 * r + 1, 2 * r + 1));
    cv::blur(vu, bvu, cv::Size(2 * (r / 2) + 1, 2 * (r / 2) + 1));
    composite(y, by, alpha, oy);
    composite(vu, bvu, alpha, ovu);
    benchmark::DoNotOptimize(dst.bytes.data());
  }
  st.SetLabel("cv::blur r " + std::to_string(r) + " (Y) / " + std::to_string(r / 2) +
              " (VU) + blend");
}

// A benchmark with every kernel on its C reference, for the before/after
// figures of the faster paths in the same run.
template <void (*F)(benchmark::State &)>
void ref_c(benchmark::State &st) {
  zep_simd_force(ZEP_SIMD_C);
  F(st);
  zep_simd_force(-1);
}

int register_all() {
  common(benchmark::RegisterBenchmark("depth/defocus_ref_c", ref_c<BM_Depth_Defocus>), 9);
  common(benchmark::RegisterBenchmark("guided/defocus_ref_c", ref_c<BM_Guided_Defocus>), 9);
  common(benchmark::RegisterBenchmark("lensblur/defocus_ref_c", ref_c<BM_LensBlur_Defocus>), 7);
  common(benchmark::RegisterBenchmark("workimg/defocus", BM_WorkImg_Defocus), 9);
  common(benchmark::RegisterBenchmark("workimg/opencv_cvtcolor_area", BM_WorkImg_OpenCV), 9);
  common(benchmark::RegisterBenchmark("workimg/opencv_planes_area", BM_WorkImg_OpenCVPlanes), 9);
  common(benchmark::RegisterBenchmark("align/defocus", BM_Align_Defocus), 9);
  common(benchmark::RegisterBenchmark("align/opencv_ecc_affine", BM_Align_OpenCV), 9);
  common(benchmark::RegisterBenchmark("depth/defocus", BM_Depth_Defocus), 9);
  common(benchmark::RegisterBenchmark("depth/opencv_laplacian", BM_Depth_OpenCV), 9);
  common(benchmark::RegisterBenchmark("guided/defocus", BM_Guided_Defocus), 9);
  common(benchmark::RegisterBenchmark("guided/defocus_stage", BM_Guided_DefocusStage), 9);
#ifdef DEFOCUS_BENCH_XIMGPROC
  common(benchmark::RegisterBenchmark("guided/opencv_ximgproc", BM_Guided_OpenCVXimgproc), 9);
#endif
  common(benchmark::RegisterBenchmark("guided/opencv_boxfilter_he", BM_Guided_OpenCVBox), 9);
  common(benchmark::RegisterBenchmark("lensblur/defocus", BM_LensBlur_Defocus), 7);
  common(benchmark::RegisterBenchmark("lensblur/opencv_filter2d_full", BM_LensBlur_OpenCVFull), 5);
  common(benchmark::RegisterBenchmark("lensblur/opencv_filter2d_half", BM_LensBlur_OpenCVHalf), 7);
  common(benchmark::RegisterBenchmark("boxroad/defocus", BM_BoxRoad_Defocus), 7);
  common(benchmark::RegisterBenchmark("boxroad/opencv_blur", BM_BoxRoad_OpenCV), 7);
  return 0;
}

const int registered = register_all();

}  // namespace
}  // namespace bench
