// The whole refocusing call at the camera's frame size, inside a 50 MiB
// memory manager like the bridge's, for the lens blur (quality 1) and the
// box road (quality 2). Every iteration opens a new context, so the
// analysis runs each time as on the first call for a new frame pair.
#include <algorithm>

#include "bench_support.h"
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
