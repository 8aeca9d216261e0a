// The whole refocusing call on a camera-sized person pair (4160x3120, the
// generator's astronaut with a known face rectangle) inside a 50 MiB memory
// manager like the bridge's: with the face given (the person road) beside
// the same pair without faces (the object road), and the bridge's host face
// detector on the background frame. The pair is read from the directory in
// DEFOCUS_PERSON_PAIR (default /tmp/defocus_person/camera-size, which
// tools/person_iou.sh writes): fg.jpg, bg.jpg and pair.json with face_rect.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "jni/bridge.h"
#include "tools/scene_files.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace bench {
namespace {

constexpr MLong kFaceMemSize = 10485760;  // the bridge's face block (nMemSizeFace)

struct PersonPair {
  bool ok = false;
  std::string why;
  int w = 0, h = 0;
  MRECT face = {};
  std::vector<uint8_t> fg, bg;
  TORQOFFSCREEN fgDesc = {}, bgDesc = {};
};

std::string pair_dir() {
  const char *d = getenv("DEFOCUS_PERSON_PAIR");
  return d && *d ? d : "/tmp/defocus_person/camera-size";
}

const PersonPair &person_pair() {
  static const PersonPair pair = [] {
    PersonPair p;
    const std::string dir = pair_dir();
    std::vector<uint8_t> raw;
    if (!scene::read_file(dir + "/pair.json", raw)) {
      p.why = "no person pair in " + dir +
              " (run tools/person_iou.sh, or set DEFOCUS_PERSON_PAIR to a make_pair.py "
              "astronaut pair)";
      return p;
    }
    const std::string json(raw.begin(), raw.end());
    const std::vector<long> w = scene::json_ints(json, "width");
    const std::vector<long> h = scene::json_ints(json, "height");
    const std::vector<long> f = scene::json_ints(json, "face_rect");
    if (w.empty() || h.empty() || f.size() != 4) {
      p.why = dir + "/pair.json lacks width, height or face_rect";
      return p;
    }
    p.w = (int)w[0];
    p.h = (int)h[0];
    p.face = MRECT{(MLong)f[0], (MLong)f[1], (MLong)f[2], (MLong)f[3]};
    CreateBIXT();
    if (scene::decode_jpeg(dir + "/fg.jpg", p.w, p.h, p.fg, p.fgDesc) != VANTREL_OK ||
        scene::decode_jpeg(dir + "/bg.jpg", p.w, p.h, p.bg, p.bgDesc) != VANTREL_OK) {
      p.why = "cannot decode " + dir + "/fg.jpg and bg.jpg";
      return p;
    }
    p.ok = true;
    return p;
  }();
  return pair;
}

// C-heap bytes in use (all malloc arenas and mapped blocks), sampled every
// millisecond while a call runs: the worker threads of the person cuts and
// the edge-map thread allocate there, not in the engine's manager.
class HeapSampler {
 public:
  HeapSampler() : base_(in_use()), peak_(base_) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const size_t v = in_use();
        if (v > peak_.load()) peak_.store(v);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HeapSampler() { stop(); }
  // Peak above the bytes in use at the start.
  size_t stop() {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
    }
    return peak_.load() > base_ ? peak_.load() - base_ : 0;
  }

 private:
  static size_t in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  }
  size_t base_;
  std::atomic<size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_PersonRefocus(benchmark::State &st, bool withFace) {
  const PersonPair &pair = person_pair();
  if (!pair.ok) {
    st.SkipWithError(pair.why.c_str());
    return;
  }
  Engine e(pair.w, pair.h);
  Nv21Frame dst(pair.w, pair.h);
  MRESULT res = KELM_OK;
  size_t peak = 0, heap = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    st.PauseTiming();
    cpu.pause();
    e.reopen();  // also restarts the manager's peak
    KELM_Param param;
    KELM_GetDefaultParam(&param);
    param.lQuality = 1;  // the bridge's lens blur
    MRECT face = pair.face;
    KELM_FaceInfo faces = {};
    if (withFace) {
      faces.lFaceNum = 1;
      faces.lFaceOrient = 1;  // host code of an upright face
      faces.prcFace = &face;
      param.pFaceInfo = &faces;
    }
    HeapSampler sampler;
    cpu.resume();
    st.ResumeTiming();
    res = KELM_DoRefocusing(e.handle(), &pair.fgDesc, const_cast<TORQOFFSCREEN *>(&pair.bgDesc),
                            &dst.desc, &param, nullptr, nullptr);
    benchmark::DoNotOptimize(res);
    st.PauseTiming();
    cpu.pause();
    heap = std::max(heap, sampler.stop());
    peak = std::max(peak, vantrel_hook_mgr_peak(e.mgr()));
    cpu.resume();
    st.ResumeTiming();
  }
  st.counters["peak_MiB"] = (double)peak / (1024.0 * 1024.0);
  st.counters["heap_MiB"] = (double)heap / (1024.0 * 1024.0);
  st.counters["result"] = (double)res;
  std::string label = withFace ? "person road, true face given" : "object road, no face";
  char buf[64];
  snprintf(buf, sizeof buf, ", %dx%d", pair.w, pair.h);
  label += buf;
  if (res == KELM_ERR_UNSUPPORTED)
    label += "; code 3: person step not built, foreground copied";
  else if (res != KELM_OK)
    label += "; " + result_label(res);
  // The heap peak varies between repetitions: it stays a counter (a label
  // that differs between repetitions is dropped from the aggregates).
  st.SetLabel(label);
}

// The bridge's host face detector on the background frame (its own 10 MiB
// manager, as the defocus request runs it once per frame pair).
void BM_HostDetector(benchmark::State &st) {
  const PersonPair &pair = person_pair();
  if (!pair.ok) {
    st.SkipWithError(pair.why.c_str());
    return;
  }
  void *block = MMemAlloc(nullptr, kFaceMemSize);
  MHandle mgr = block ? MMemMgrCreate(block, kFaceMemSize) : nullptr;
  if (!mgr) {
    st.SkipWithError("no face block");
    if (block) MMemFree(nullptr, block);
    return;
  }
  HostFaceResult faces = {};
  createFaceRes(&faces);
  MLong found = 0;
  size_t peak = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    MHandle detector = nullptr;
    vantrel_hook_mgr_reset_peak(mgr);
    MRESULT res = HUX_InitialFaceEngine(mgr, &detector, 8, 30, 10);
    if (res == VANTREL_OK)
      res = HUX_StillImageFaceDetection(mgr, detector, &pair.bgDesc, &faces, 0, 0, 0, 0);
    found = faces.lFaceNum;
    HUX_UninitialFaceEngine(mgr, detector);
    peak = std::max(peak, vantrel_hook_mgr_peak(mgr));
    benchmark::DoNotOptimize(res);
  }
  releaseFaceRes(&faces);
  MMemMgrDestroy(mgr);
  MMemFree(nullptr, block);
  st.counters["peak_MiB"] = (double)peak / (1024.0 * 1024.0);
  st.counters["faces"] = (double)found;
  char label[96];
  snprintf(label, sizeof label, "HUX_StillImageFaceDetection on the background frame; %ld found",
           (long)found);
  st.SetLabel(label);
}

void setup(benchmark::internal::Benchmark *b) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
      ->ReportAggregatesOnly(true);
}

int register_all() {
  setup(benchmark::RegisterBenchmark("person/defocus_noface", BM_PersonRefocus, false));
  setup(benchmark::RegisterBenchmark("person/defocus_with_face", BM_PersonRefocus, true));
  setup(benchmark::RegisterBenchmark("person/host_detector", BM_HostDetector));
  return 0;
}

const int registered = register_all();

}  // namespace
}  // namespace bench
