/*
 * Holds what the benchmarks share: one cached frame pair, an engine with its own memory block,
 * views over NV21 planes, a CPU clock and the run itself. run_all() takes out its own flag, passes
 * the rest to Google Benchmark and runs everything through RatioReporter. The reporter stores
 * medians by family name while results arrive and prints the ratio tables at the end. ProcessCpu
 * feeds it through the cpu_ms counter, which becomes the cores column.
 */
#include "bench_support.h"

#include <opencv2/core/utility.hpp>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zepbase.h"

namespace bench {

const synth::Options &camera_options() {
  static const synth::Options o = [] {
    synth::Options v;
    v.w = kFrameW;
    v.h = kFrameH;
    // Lens blur of a camera-sized frame (the radii scale with the frame).
    v.blurFg = v.blurBg = 26;
    v.shiftX = 2.0f;
    v.shiftY = -1.0f;
    return v;
  }();
  return o;
}

const synth::Pair &camera_pair() {
  static const synth::Pair pair = [] {
    fprintf(stderr, "generating the %dx%d frame pair...\n", kFrameW, kFrameH);
    synth::Pair p = synth::make(camera_options());
    // make() returns by value: point the descriptors at this copy's buffers.
    p.fgDesc.ppu8Plane[0] = p.fg.data();
    p.fgDesc.ppu8Plane[1] = p.fg.data() + (size_t)p.w * p.h;
    p.bgDesc.ppu8Plane[0] = p.bg.data();
    p.bgDesc.ppu8Plane[1] = p.bg.data() + (size_t)p.w * p.h;
    return p;
  }();
  return pair;
}

// Each step needs the one before: the manager sits in the block and the context in the manager. A
// failed allocation leaves mgr_ null, and the || then skips KELM_Init, so one abort covers all
// three failures.
Engine::Engine(int w, int h, MDWord format) : width_(w), height_(h), format_(format) {
  block_ = MMemAlloc(nullptr, kMemSize);
  mgr_ = block_ ? MMemMgrCreate(block_, kMemSize) : nullptr;
  if (!mgr_ || KELM_Init(mgr_, width_, height_, format_, &h_) != KELM_OK) {
    fprintf(stderr, "cannot open the engine (%dx%d)\n", w, h);
    abort();
  }
}

// Reverse order of the constructor, because each object lives inside the next one released.
Engine::~Engine() {
  KELM_Uninit(&h_);
  MMemMgrDestroy(mgr_);
  MMemFree(nullptr, block_);
}

// Block and manager stay; only the context is replaced. Uninit comes before the peak reset so that
// the old context's memory does not count towards the new peak.
void Engine::reopen() {
  KELM_Uninit(&h_);
  vantrel_hook_mgr_reset_peak(mgr_);
  if (KELM_Init(mgr_, width_, height_, format_, &h_) != KELM_OK) {
    fprintf(stderr, "cannot reopen the engine\n");
    abort();
  }
}

MRESULT analyse(Engine &e, const synth::Pair &pair) {
  MLong deferred = 0;
  e.p().lDepth = 50;
  const MRESULT res = zepRefocusAnalysis(e.ctx(), &pair.fgDesc, &pair.bgDesc, nullptr, &deferred);
  // Joined whatever the result, before the caller can reopen or destroy the context that holds
  // this parameter block.
  zepJoinEdgeThread(&e.p());
  return res;
}

// 640x480 takes 307,200 luma and 153,600 chroma bytes, 460,800 in all. The descriptor points into
// bytes, so the vector must not be resized afterwards.
Nv21Frame::Nv21Frame(int w, int h) : bytes((size_t)w * h * 3 / 2, 0) {
  desc.u32PixelArrayFormat = KELM_PAF_NV21;
  desc.i32Width = w;
  desc.i32Height = h;
  desc.ppu8Plane[0] = bytes.data();
  desc.ppu8Plane[1] = bytes.data() + (size_t)w * h;
  desc.pi32Pitch[0] = desc.pi32Pitch[1] = w;
}

cv::Mat luma_view(const TORQOFFSCREEN &d) {
  return cv::Mat(d.i32Height, d.i32Width, CV_8UC1, d.ppu8Plane[0], (size_t)d.pi32Pitch[0]);
}

cv::Mat chroma_view(const TORQOFFSCREEN &d) {
  return cv::Mat(d.i32Height / 2, d.i32Width / 2, CV_8UC2, d.ppu8Plane[1],
                 (size_t)d.pi32Pitch[1]);
}

// Only plane 0 and its pitch are used, so chroma rows must have the luma pitch too. 3120 luma rows
// give 4680 rows here.
cv::Mat nv21_view(const TORQOFFSCREEN &d) {
  return cv::Mat(d.i32Height * 3 / 2, d.i32Width, CV_8UC1, d.ppu8Plane[0],
                 (size_t)d.pi32Pitch[0]);
}

double ProcessCpu::now_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

void ProcessCpu::pause() {
  if (running_) total_ += now_ms() - start_;
  running_ = false;
}

void ProcessCpu::resume() {
  if (!running_) start_ = now_ms();
  running_ = true;
}

// pause() closes the open span first. 300 ms over 100 iterations report 3; a loop that never ran
// sets no counter, which avoids dividing by zero.
ProcessCpu::~ProcessCpu() {
  pause();
  if (st_.iterations() > 0) st_.counters["cpu_ms"] = total_ / (double)st_.iterations();
}

std::string result_label(MRESULT res) {
  if (res == KELM_OK) return "";
  if (res == KELM_ERR_UNSUPPORTED) return "code 3: stage not built yet";
  return "code " + std::to_string((int)res);
}

namespace {

// /proc/cpuinfo repeats the entry for each core, so the first match is enough. A file without it,
// or one that cannot be opened, gives "unknown".
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 10, "model name") == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  return "unknown";
}

// The console output, then a summary: every kernel's median beside the
// medians of its OpenCV counterparts, as a ratio. Families are named
// "<kernel>/defocus..." for the library and "<kernel>/opencv..." for the
// comparisons.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context &context) override {
    const bool ok = ConsoleReporter::ReportContext(context);
    fprintf(stdout, "cores (nproc): %u, CPU: %s, OpenCV threads: %d\n",
            std::thread::hardware_concurrency(), cpu_model().c_str(), cv::getNumThreads());
    return ok;
  }

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      // function_name leaves out suffixes such as /repeats:9/real_time, so the key stays
      // "wq_box/defocus".
      const std::string name = r.run_name.function_name;
      if (r.error_occurred) {
        Entry &e = entries_[name];
        e.note = r.error_message;
        continue;
      }
      // Medians exist only with repetitions; a benchmark that ran once without error appears in
      // the console output but not in the summary.
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      Entry &e = entries_[name];
      e.ms = r.GetAdjustedRealTime() * ms_per_unit(r.time_unit);
      e.note = r.report_label;
      auto peak = r.counters.find("peak_MiB");
      e.peakMiB = peak == r.counters.end() ? -1.0 : (double)peak->second;
      auto cpu = r.counters.find("cpu_ms");
      // 12 ms of CPU over 4 ms of wall time gives 3.0 cores; -1 marks a value that was not
      // measured.
      e.cores = cpu == r.counters.end() || e.ms <= 0 ? -1.0 : (double)cpu->second / e.ms;
      e.valid = true;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, std::vector<std::pair<std::string, const Entry *>>> groups;
    for (const auto &kv : entries_) {
      // Without a slash, substr(0, npos) keeps the whole name as the kernel and the variant stays
      // empty.
      const size_t slash = kv.first.find('/');
      const std::string kernel = kv.first.substr(0, slash);
      const std::string variant = slash == std::string::npos ? "" : kv.first.substr(slash + 1);
      groups[kernel].push_back({variant, &kv.second});
    }
    fprintf(stdout, "\nSummary (median wall time; ratio = time / time of the defocus entry "
                    "of the same kernel; cores = process CPU time / wall time)\n");
    fprintf(stdout, "%-12s %-30s %12s %8s %6s  %s\n", "kernel", "variant", "median ms", "ratio",
            "cores", "note");
    for (const auto &g : groups) {
      // First valid defocus variant in name order, as the map is sorted. With a reference of 3 ms,
      // a 6 ms OpenCV entry shows 2.00.
      const Entry *ref = nullptr;
      for (const auto &v : g.second)
        if (v.first.compare(0, 7, "defocus") == 0 && v.second->valid) {
          ref = v.second;
          break;
        }
      for (const auto &v : g.second) {
        const Entry &e = *v.second;
        std::string note = e.note;
        if (e.peakMiB >= 0) {
          char buf[64];
          snprintf(buf, sizeof buf, "%speak %.1f MiB", note.empty() ? "" : "; ", e.peakMiB);
          note += buf;
        }
        char cores[16] = "-";
        if (e.valid && e.cores >= 0) snprintf(cores, sizeof cores, "%.1f", e.cores);
        if (!e.valid) {
          fprintf(stdout, "%-12s %-30s %12s %8s %6s  %s\n", g.first.c_str(), v.first.c_str(),
                  "-", "-", "-", note.c_str());
        } else if (ref && ref->ms > 0) {
          fprintf(stdout, "%-12s %-30s %12.2f %8.2f %6s  %s\n", g.first.c_str(),
                  v.first.c_str(), e.ms, e.ms / ref->ms, cores, note.c_str());
        } else {
          fprintf(stdout, "%-12s %-30s %12.2f %8s %6s  %s\n", g.first.c_str(), v.first.c_str(),
                  e.ms, "-", cores, note.c_str());
        }
      }
    }
    // The whole call against the OpenCV pipeline of the same job.
    for (const auto &g : groups) {
      // Here the ratio is the other way round: 0.50 means the defocus variant takes half the
      // pipeline's time.
      const Entry *pipe = nullptr;
      for (const auto &v : g.second)
        if (v.first == "opencv_pipeline" && v.second->valid) pipe = v.second;
      if (!pipe || pipe->ms <= 0) continue;
      fprintf(stdout, "\n%s: time / time of opencv_pipeline (%.2f ms)\n", g.first.c_str(),
              pipe->ms);
      for (const auto &v : g.second)
        if (v.first.compare(0, 7, "defocus") == 0 && v.second->valid)
          fprintf(stdout, "  %-30s %8.2f\n", v.first.c_str(), v.second->ms / pipe->ms);
    }
    fflush(stdout);
  }

 private:
  // valid turns true only when a median is stored; a family that only failed keeps false and
  // prints dashes with its error text.
  struct Entry {
    double ms = 0;
    double peakMiB = -1;
    double cores = -1;  // process CPU time / wall time
    std::string note;
    bool valid = false;
  };
  static double ms_per_unit(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1.0;
      case benchmark::kSecond: return 1e3;
    }
    return 1.0;
  }
  std::map<std::string, Entry> entries_;
};

}  // namespace

int run_all(int argc, char **argv) {
  // --cv_threads=N sets OpenCV's thread count (default: OpenCV's own, one
  // per core); it is taken out before Google Benchmark sees the flags.
  // Repetitions of all benchmarks run in random order unless the caller says
  // otherwise, so that a burst of load on a shared machine falls on the
  // library and on its OpenCV counterparts alike.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> args;
  bool interleaveGiven = false;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "--cv_threads=", 13) == 0) {
      // Text that is no number becomes 0, which makes OpenCV run without threading; a negative
      // count restores its default.
      cv::setNumThreads(atoi(argv[i] + 13));
      continue;
    }
    if (strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
      interleaveGiven = true;
    args.push_back(argv[i]);
  }
  // Goes behind the program name, which Initialize() skips as args[0].
  if (!interleaveGiven) args.insert(args.begin() + (args.empty() ? 0 : 1), interleave);
  int n = (int)args.size();
  benchmark::Initialize(&n, args.data());
  // Initialize() has removed the flags it knows and lowered n; a leftover one ends the run before
  // any benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  // The engine logs its version on every refocusing call; keep the console
  // for the figures.
  vantrel_hook_log_mirror(0);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
