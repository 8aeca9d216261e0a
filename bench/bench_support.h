// Shared helpers of the benchmarks: the camera-sized frame pair, an engine
// inside a bridge-sized memory manager, and OpenCV views of host frames.
#ifndef DEFOCUS_BENCH_SUPPORT_H
#define DEFOCUS_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <stdint.h>

#include <string>
#include <vector>

#include "kelm_context.h"
#include "synth_pair.h"

namespace bench {

// Camera frame size of the phone the engine ships on.
constexpr int kFrameW = 4160;
constexpr int kFrameH = 3120;
// The bridge's working block (nMemSize).
constexpr MLong kMemSize = 52428800;

// The 4160x3120 NV21 pair, generated once per process (a few seconds):
// textured disc subject, foreground frame focused on it, background frame
// focused behind, breathing scale 0.994 and a shift of (2, -1) pixels.
const synth::Pair &camera_pair();
// Options the pair was made with (scale, shift, blur radii).
const synth::Options &camera_options();

// An engine context opened by KELM_Init inside its own 50 MiB manager, as
// the bridge does it. Aborts the process when the engine cannot be opened.
class Engine {
 public:
  Engine(int w, int h, MDWord format = KELM_PAF_NV21);
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  MHandle handle() const { return h_; }
  MHandle mgr() const { return mgr_; }
  KELM_Context *ctx() const { return static_cast<KELM_Context *>(h_); }
  ZepParam &p() const { return ctx()->param; }
  // Closes and reopens the context, so the next call analyses anew; the
  // manager's peak restarts before the new context is made.
  void reopen();

 private:
  int width_, height_;
  MDWord format_;
  void *block_ = nullptr;
  MHandle mgr_ = nullptr;
  MHandle h_ = nullptr;
};

// Runs zepRefocusAnalysis on the camera pair with depth 50, as the driver
// would on a first call. Returns its result code.
MRESULT analyse(Engine &e, const synth::Pair &pair);

// An NV21 frame buffer of the pair's size with its descriptor.
struct Nv21Frame {
  std::vector<uint8_t> bytes;
  TORQOFFSCREEN desc = {};
  Nv21Frame(int w, int h);
};

// Views (no copy) of the planes of an NV21 descriptor.
cv::Mat luma_view(const TORQOFFSCREEN &d);
cv::Mat chroma_view(const TORQOFFSCREEN &d);  // CV_8UC2, interleaved V,U
// The whole NV21 buffer as one (3H/2) x W plane, as cvtColor wants it; the
// descriptor's chroma must follow its luma directly.
cv::Mat nv21_view(const TORQOFFSCREEN &d);

// Process CPU time (all threads) over the timed loop, reported per
// iteration as the counter "cpu_ms" beside the wall time: with the wall
// time it tells how many cores a kernel kept busy. Starts on construction;
// pause()/resume() leave out untimed work; the counter is set when the
// object goes out of scope after the loop.
class ProcessCpu {
 public:
  explicit ProcessCpu(benchmark::State &st) : st_(st) { resume(); }
  ~ProcessCpu();
  void pause();
  void resume();

 private:
  static double now_ms();
  benchmark::State &st_;
  double total_ = 0, start_ = 0;
  bool running_ = false;
};

// Stage results the benchmarks report as labels ("not built yet (3)").
std::string result_label(MRESULT res);

// Runs the registered benchmarks with the console output and the summary
// of medians and ratios (the body of main).
int run_all(int argc, char **argv);

}  // namespace bench

#endif
