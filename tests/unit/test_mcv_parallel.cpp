// Worker pool of the vision base: task and done rings (full ring, waits in
// any order, ids that never come, id wrap), starts that fail part way,
// processor wake-up and restore on a fake hotplug tree in a temporary
// folder (never the real /sys), and the multi-thread NV21 resize against the
// single-thread one.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcv/mcv_parallel.h"
#include "mcv/mcv_resize.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// A temporary cpu<N>/online tree; the settings point at it while it lives.
struct FakeCpus {
  std::string root;
  FakeCpus(const std::vector<std::string> &states, int32_t online) {
    // mkdtemp writes the final name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/mcvcpuXXXXXX";
    root = mkdtemp(tmpl);
    for (size_t i = 0; i < states.size(); ++i) {
      const std::string dir = root + "/cpu" + std::to_string(i);
      mkdir(dir.c_str(), 0700);
      // An empty state makes the folder but no online file, which is how a test models a processor
      // whose state cannot be read.
      if (!states[i].empty()) put((int)i, states[i]);
    }
    // The online count is passed apart from the file contents, so a test can choose how many
    // processors count as missing whatever the files say.
    mcvSetCpuSettings(root.c_str(), (int32_t)states.size(), online);
  }
  ~FakeCpus() {
    // The settings go back first, so that they no longer name the folder when it is removed. Tests
    // declare FakeCpus before the engine and shut the engine down before the scope ends, because
    // the engine works on this tree.
    mcvSetCpuSettings(nullptr, -1, -1);
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << root;
  }
  std::string path(int i) const { return root + "/cpu" + std::to_string(i) + "/online"; }
  void put(int i, const std::string &text) const {
    FILE *f = fopen(path(i).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  // Returns the text exactly as stored, newline included, up to 15 bytes. "1" and "1\n" therefore
  // differ, which lets a test see that a file was rewritten.
  std::string get(int i) const {
    FILE *f = fopen(path(i).c_str(), "r");
    if (!f) return "<none>";
    char buf[16] = {0};
    const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    return std::string(buf, n);
  }
};

// Tasks that block until the latch opens.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Atomic because awaitEntered reads it without taking the mutex.
  std::atomic<int> entered{0};
  void release() {
    std::lock_guard<std::mutex> l(m);
    // The flag changes under the mutex, so a task cannot test it, miss the notification and then
    // sleep for good. It stays true, so tasks that start after the release pass straight through.
    open = true;
    cv.notify_all();
  }
  static void task(void *p) {
    Latch *l = static_cast<Latch *>(p);
    // Counted before the wait, so the number says how many workers have taken a task out of the
    // ring.
    ++l->entered;
    std::unique_lock<std::mutex> g(l->m);
    l->cv.wait(g, [&] { return l->open; });
  }
  // Polls for about five seconds at most. The assertion returns from this helper only; the test
  // that called it records the failure and carries on.
  void awaitEntered(int n) {
    for (int k = 0; k < 5000 && entered < n; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(entered.load(), n);
  }
};

void count(void *p) { ++*static_cast<std::atomic<int> *>(p); }

// Takes the engine's own lock for the read, since workers add to the done ring while the test
// polls it.
uint32_t doneHeld(mcvParallelEngine *e) {
  pthread_mutex_lock(&e->doneMutex);
  const uint32_t n = e->doneCount;
  pthread_mutex_unlock(&e->doneMutex);
  return n;
}

TEST(McvParallel, TheThirtyThirdPendingTaskIsRefused) {
  FakeCpus cpus({"1", "1"}, 2);
  mcvParallelEngine *e = mcvParallelInit(nullptr, 2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(mcvParallelEngineCores(e), 2);
  Latch latch;
  std::vector<int32_t> ids;
  ids.push_back(mcvAddTask(e, Latch::task, &latch));
  ids.push_back(mcvAddTask(e, Latch::task, &latch));
  // Without this wait the two tasks could still sit in the ring, and the loop below would meet a
  // full ring too early. Once both are taken, exactly MCV_TASK_RING more fit.
  latch.awaitEntered(2);  // both workers busy
  for (int k = 0; k < MCV_TASK_RING; ++k) ids.push_back(mcvAddTask(e, Latch::task, &latch));
  EXPECT_EQ(mcvAddTask(e, Latch::task, &latch), MCV_ERR_RING_FULL);
  // Ids count up from 0 in the order of adding. The comparison also proves that none of the
  // earlier adds was refused.
  for (size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(ids[k], (int32_t)k);
  // Shutdown drops the pending tasks; the running ones finish first.
  latch.release();
  // The latch has to be open before this call, since shutdown waits for the running tasks. It is
  // also a local of the test, so no task may outlive the call.
  EXPECT_EQ(mcvParallelUninit(e), MCV_OK);
}

TEST(McvParallel, WaitsInAnyOrderAndIdsThatNeverCome) {
  FakeCpus cpus({"1", "1"}, 2);
  mcvParallelEngine *e = mcvParallelInit(nullptr, 2);
  ASSERT_NE(e, nullptr);
  // Two latches hold the two workers separately, so one can be freed while the other stays
  // blocked.
  Latch a, b;
  std::atomic<int> n{0};
  const int32_t ia = mcvAddTask(e, Latch::task, &a);
  const int32_t ib = mcvAddTask(e, Latch::task, &b);
  a.awaitEntered(1);
  b.awaitEntered(1);
  const int32_t ic = mcvAddTask(e, count, &n), id = mcvAddTask(e, count, &n);
  b.release();  // b, c and d finish while a still runs
  // Waits for d first although b and c were added earlier, and takes b last. A wait therefore has
  // to find its id anywhere among the finished ones, not just at the front.
  EXPECT_EQ(mcvWaitTask(e, id), MCV_OK);
  EXPECT_EQ(mcvWaitTask(e, ic), MCV_OK);
  a.release();
  EXPECT_EQ(mcvWaitTask(e, ia), MCV_OK);
  EXPECT_EQ(mcvWaitTask(e, ib), MCV_OK);
  // Ids that will never finish return at once instead of hanging.
  EXPECT_EQ(mcvWaitTask(e, ic), MCV_ERR_UNSUPPORTED);  // waited for already
  // A caller may hand the result of a refused add straight to the wait; it gets an error back and
  // does not block.
  EXPECT_EQ(mcvWaitTask(e, MCV_ERR_RING_FULL), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvWaitTask(e, 1000), MCV_ERR_UNSUPPORTED);  // never issued
  EXPECT_EQ(mcvAddTask(e, nullptr, nullptr), MCV_ERR_NULL);
  EXPECT_EQ(mcvParallelUninit(e), MCV_OK);
  EXPECT_EQ(mcvAddTask(nullptr, count, nullptr), MCV_ERR_NULL);
  EXPECT_EQ(mcvWaitTask(nullptr, 0), MCV_ERR_NULL);
  EXPECT_EQ(mcvParallelUninit(nullptr), MCV_ERR_NULL);
}

TEST(McvParallel, IdsWrapAfterTheLargestAndLostIdsDoNotHang) {
  FakeCpus cpus({"1"}, 1);
  mcvParallelEngine *e = mcvParallelInit(nullptr, 1);
  ASSERT_NE(e, nullptr);
  std::atomic<int> n{0};
  // Sets the counter just below the top of the range, to avoid issuing two billion ids. 0x7FFFFFFE
  // is the last id given out, then numbering restarts at 0, so an id is never negative.
  e->nextTaskId = 0x7FFFFFFE;
  const int32_t last = mcvAddTask(e, count, &n);
  const int32_t first = mcvAddTask(e, count, &n);
  EXPECT_EQ(last, 0x7FFFFFFE);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(mcvWaitTask(e, first), MCV_OK);
  EXPECT_EQ(mcvWaitTask(e, last), MCV_OK);

  // 32 finished ids fill the done ring; the next one is lost.
  std::vector<int32_t> ids;
  // Even if the worker has taken none of them yet, these tasks just fill the pending ring, so no
  // add is refused here.
  for (int k = 0; k < MCV_TASK_RING; ++k) ids.push_back(mcvAddTask(e, count, &n));
  for (int k = 0; k < 5000 && doneHeld(e) < MCV_TASK_RING; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(doneHeld(e), (uint32_t)MCV_TASK_RING);
  // Capture starts only once the done ring is full, so the text can hold nothing but the message
  // of the one lost id.
  testing::internal::CaptureStdout();
  const int32_t lost = mcvAddTask(e, count, &n);
  // The counter reaches 2 + 32 + 1 = 35: two tasks from the wrap, 32 that fill the ring and the
  // lost one. The lost task still runs; only its id goes unrecorded.
  for (int k = 0; k < 5000 && n < 2 + MCV_TASK_RING + 1; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(mcvWaitTask(e, lost), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Task lost\n");
  for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(e, id), MCV_OK);
  EXPECT_EQ(mcvParallelUninit(e), MCV_OK);
}

// More processors than the engine has records for: 16 workers, 16 states.
TEST(McvParallel, ProcessorCountsAboveSixteenAreClamped) {
  FakeCpus cpus(std::vector<std::string>(20, "1"), 20);
  // A worker count of 0 leaves the choice to the engine, which goes by the processors: 20 of them
  // give 16 workers.
  mcvParallelEngine *e = mcvParallelInit(nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(mcvParallelEngineCores(e), MCV_MAX_WORKERS);
  EXPECT_EQ(e->cpuCount, (uint32_t)MCV_MAX_WORKERS);
  mcvTryFireCpu(e);
  for (int i = 0; i < MCV_MAX_WORKERS; ++i) EXPECT_EQ(e->cpuStates[i], 1);
  EXPECT_EQ(e->cpusWoken, 0);
  std::atomic<int> n{0};
  std::vector<int32_t> ids;
  // Twenty tasks are more than the 16 workers but fewer than either ring holds, so none is refused
  // or lost however the threads are scheduled.
  for (int k = 0; k < 20; ++k) ids.push_back(mcvAddTask(e, count, &n));
  for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(e, id), MCV_OK);
  EXPECT_EQ(n.load(), 20);
  EXPECT_EQ(mcvParallelUninit(e), MCV_OK);

  mcvParallelEngine *three = mcvParallelInit(nullptr, 3);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(mcvParallelEngineCores(three), 3);
  EXPECT_EQ(mcvParallelUninit(three), MCV_OK);
}

// A start that fails at any worker or allocation stops the workers it
// started and frees every block.
TEST(McvParallel, FailedStartsLeaveNothing) {
  FakeCpus cpus({"1", "1", "1"}, 3);
  unsigned char block[1 << 16];
  MHandle mgr = MMemMgrCreate(block, sizeof(block));
  ASSERT_NE(mgr, nullptr);
  // With nth = 3 two workers already run when the third thread is refused, so the failing start
  // has to stop them before it frees their records.
  for (int nth = 1; nth <= 3; ++nth) {
    g_refuse_nth_thread = nth;
    EXPECT_EQ(mcvParallelInit(mgr, 3), nullptr) << nth;
    g_refuse_nth_thread = 0;
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0) << nth;
  }
  // The five allocations are the five blocks counted below. An engine that allocates one more
  // block needs both numbers raised, or its last failure path goes untested.
  for (long nth = 1; nth <= 5; ++nth) {
    vantrel_hook_fail_alloc(mgr, nth);
    EXPECT_EQ(mcvParallelInit(mgr, 3), nullptr) << nth;
    vantrel_hook_fail_alloc(mgr, 0);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0) << nth;
  }
  mcvParallelEngine *e = mcvParallelInit(mgr, 3);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(vantrel_hook_mgr_live(mgr), 5);  // engine, thread array, three worker records
  EXPECT_EQ(mcvParallelUninit(e), MCV_OK);
  EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
  MMemMgrDestroy(mgr);
}

TEST(McvParallel, OfflineProcessorsAreWokenAndRestored) {
  // Processors 2, 4 and 5 offline, four online of six: two are missing.
  FakeCpus cpus({"1", "1", "0", "1", "0", "0"}, 4);
  mcvParallelEngine *e = mcvParallelInit(nullptr, 2);
  ASSERT_NE(e, nullptr);
  mcvTryFireCpu(e);
  EXPECT_EQ(e->cpusWoken, 1);
  // The records keep what was found before the wake-up: entries 2 and 4 stay 0 although their
  // files now read "1". The restore relies on that.
  const int32_t states[6] = {1, 1, 0, 1, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e->cpuStates[i], states[i]) << i;
  // Six processors less four online leaves two to wake, taken from the lowest number up: 2 and 4.
  // Processor 5 stays offline.
  const char *woken[6] = {"1", "1", "1", "1", "1", "0"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cpus.get(i), woken[i]) << i;
  mcvTryRestoreCpu(e);
  EXPECT_EQ(e->cpusWoken, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cpus.get(i), states[i] ? "1" : "0") << i;
  // Restoring again writes nothing.
  cpus.put(2, "1");
  // The recorded state of processor 2 is still 0, so a second restore that did any work would put
  // "0" over the "1" just written.
  mcvTryRestoreCpu(e);
  EXPECT_EQ(cpus.get(2), "1");
  EXPECT_EQ(mcvParallelUninit(e), MCV_OK);
}

TEST(McvParallel, AllOnlineOrUnreadableTreesAreOnlyRecorded) {
  {
    FakeCpus cpus({"1\n", "1\n", "1\n"}, 3);
    mcvParallelEngine *e = mcvParallelInit(nullptr, 1);
    ASSERT_NE(e, nullptr);
    mcvTryFireCpu(e);
    EXPECT_EQ(e->cpusWoken, 0);
    EXPECT_EQ(e->cpuStates[2], 1);
    mcvTryRestoreCpu(e);
    // The engine writes "1" without a newline, as the wake-up test shows, so a surviving newline
    // proves that the file was not rewritten.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpus.get(i), "1\n");  // untouched
    EXPECT_EQ(mcvParallelUninit(e), MCV_OK);
  }
  {
    // Processor 1 has no online file: the wake-up ends there.
    FakeCpus cpus({"0", "", "0"}, 1);
    mcvParallelEngine *e = mcvParallelInit(nullptr, 1);
    ASSERT_NE(e, nullptr);
    mcvTryFireCpu(e);
    EXPECT_EQ(e->cpusWoken, 0);
    // Two processors count as missing here, yet processor 0 stays offline. All states have to be
    // read before the first one is written.
    EXPECT_EQ(cpus.get(0), "0");
    EXPECT_EQ(cpus.get(2), "0");
    EXPECT_EQ(mcvParallelUninit(e), MCV_OK);
  }
}

// ---- Multi-thread resize ---------------------------------------------------

struct Nv21 {
  int32_t w, h, pitch;
  std::vector<uint8_t> mem;
  // Points into mem, so a copied Nv21 would go on describing the first object's buffer. The tests
  // build each image in place.
  TORQOFFSCREEN d;
  Nv21(int32_t w_, int32_t h_, uint32_t seed) : w(w_), h(h_), pitch(w_ + 4) {
    mem.resize((size_t)pitch * (h + (h + 1) / 2) + 64, 0xA5);
    // Seed 0 leaves the whole block at 0xA5, which is how destinations are made. Other seeds fill
    // the rows and their padding with pseudo-random bytes.
    for (size_t i = 0; seed && i < (size_t)pitch * (h + (h + 1) / 2); ++i) {
      seed = seed * 1664525u + 1013904223u;
      mem[i] = (uint8_t)(seed >> 24);
    }
    memset(&d, 0, sizeof(d));
    d.u32PixelArrayFormat = KELM_PAF_NV21;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = mem.data();
    d.ppu8Plane[1] = mem.data() + (size_t)pitch * h;
    d.pi32Pitch[0] = d.pi32Pitch[1] = pitch;
  }
};

// Returns the whole block with padding and tail, so a comparison also catches bytes that the
// threaded resize writes outside the rows.
std::vector<uint8_t> singleThread(const Nv21 &s, int32_t dw, int32_t dh) {
  Nv21 d(dw, dh, 0);
  std::vector<uint8_t> work(((size_t)dw / 2 + 4 * dw) * 2);
  EXPECT_EQ(mcvResizeNV21Bilinear(work.data(), (int32_t)work.size(), s.mem.data(), s.w, s.h,
                                  s.pitch, d.mem.data(), dw, dh, d.pitch),
            MCV_OK);
  return d.mem;
}

TEST(McvResizeMultiThreads, EqualsTheSingleThreadResize) {
  FakeCpus cpus({"1", "1", "1", "1"}, 4);
  mcvResizeMTHandle *h = mcvResizeMultiThreadsInit();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->bandCount, 16);
  // Destination heights of 3 and 1 give less than one row per band, 64x48 is the equal-size case,
  // and the odd sizes end in a lone column or row.
  const int32_t sizes[][4] = {{640, 480, 321, 241}, {333, 250, 1000, 100}, {64, 48, 64, 48},
                              {17, 9, 5, 3},        {1, 1, 8, 40},         {2, 2, 1, 1}};
  uint32_t seed = 9;
  for (const auto &z : sizes) {
    SCOPED_TRACE(::testing::Message() << z[0] << "x" << z[1] << "->" << z[2] << "x" << z[3]);
    const Nv21 s(z[0], z[1], seed++);
    Nv21 d(z[2], z[3], 0);
    ASSERT_EQ(mcvResizeMultiThreadsProcess(h, &s.d, &d.d), MCV_OK);
    EXPECT_TRUE(d.mem == singleThread(s, z[2], z[3]));
  }
  EXPECT_EQ(mcvResizeMultiThreadsUninit(h), MCV_OK);
}

std::mutex gBandsMutex;
std::vector<std::pair<int32_t, int32_t>> gBands;
void recordBand(void *p) {
  const mcvResizeBand *b = static_cast<mcvResizeBand *>(p);
  std::lock_guard<std::mutex> l(gBandsMutex);
  gBands.emplace_back(b->firstRow, b->endRow);
}

TEST(McvResizeMultiThreads, BandsAreEvenAndTheLastTakesTheRest) {
  FakeCpus cpus({"1", "1", "1", "1"}, 4);
  mcvResizeMTHandle *h = mcvResizeMultiThreadsInit();
  ASSERT_NE(h, nullptr);
  // Replaces the pixel work with the recorder, so this test sees only how the rows are split.
  h->bandTask = recordBand;
  const Nv21 s(50, 40, 1);
  Nv21 d(30, 100, 0);
  gBands.clear();
  ASSERT_EQ(mcvResizeMultiThreadsProcess(h, &s.d, &d.d), MCV_OK);
  // Workers finish in any order; sorting the pairs puts the bands back in order of their first
  // row.
  std::sort(gBands.begin(), gBands.end());
  ASSERT_EQ(gBands.size(), 16u);
  // 100 rows over 16 bands give 6 each. Fifteen bands cover rows 0 to 90 and the last takes the
  // remaining ten. Starts are even because one chroma row serves two luma rows.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(gBands[i], std::make_pair(6 * i, 6 * i + 6));
  EXPECT_EQ(gBands[15], std::make_pair(90, 100));
  EXPECT_EQ(mcvResizeMultiThreadsUninit(h), MCV_OK);
}

// Bands the ring cannot take run on the calling thread: every worker busy
// and the ring full, the resize still completes with the same bytes.
TEST(McvResizeMultiThreads, BandsTheRingRefusesRunInline) {
  FakeCpus cpus({"1", "1", "1", "1"}, 4);
  mcvResizeMTHandle *h = mcvResizeMultiThreadsInit();
  ASSERT_NE(h, nullptr);
  const int32_t workers = mcvParallelEngineCores(h->engine);
  Latch latch;
  std::vector<int32_t> ids;
  for (int k = 0; k < workers; ++k) ids.push_back(mcvAddTask(h->engine, Latch::task, &latch));
  latch.awaitEntered(workers);
  for (int k = 0; k < MCV_TASK_RING; ++k)
    ids.push_back(mcvAddTask(h->engine, Latch::task, &latch));
  const Nv21 s(120, 90, 4);
  Nv21 d(77, 51, 0);
  // Every worker is blocked and the ring is full, so this call can only return if the calling
  // thread resizes all the bands itself.
  ASSERT_EQ(mcvResizeMultiThreadsProcess(h, &s.d, &d.d), MCV_OK);
  EXPECT_TRUE(d.mem == singleThread(s, 77, 51));
  // More ids finish than the done ring holds ("Task lost"); nobody waits.
  testing::internal::CaptureStdout();
  latch.release();
  EXPECT_EQ(mcvResizeMultiThreadsUninit(h), MCV_OK);
  // Read only after the shutdown has ended the workers, so that no late message escapes the
  // capture. The text itself does not matter.
  testing::internal::GetCapturedStdout();
}

TEST(McvResizeMultiThreads, FormatsAndMessages) {
  FakeCpus cpus({"1", "1"}, 2);
  mcvResizeMTHandle *h = mcvResizeMultiThreadsInit();
  ASSERT_NE(h, nullptr);
  Nv21 s(16, 8, 2), d(8, 4, 0);
  const std::vector<uint8_t> before = d.mem;
  TORQOFFSCREEN yuyv = d.d;
  yuyv.u32PixelArrayFormat = KELM_PAF_YUYV;
  testing::internal::CaptureStdout();
  EXPECT_EQ(mcvResizeMultiThreadsProcess(h, &s.d, &yuyv), MCV_ERR_UNSUPPORTED);  // silent
  TORQOFFSCREEN yuyvSrc = s.d;
  yuyvSrc.u32PixelArrayFormat = KELM_PAF_YUYV;
  // Formats that differ were refused without text above; two equal formats other than NV21 do
  // print. One capture spans both calls, so a message from the first would show as an extra line.
  EXPECT_EQ(mcvResizeMultiThreadsProcess(h, &yuyvSrc, &yuyv), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] mcvResizeMultiThreadsProcess error funcID!! -2\n");
  // A chroma plane elsewhere than after the luma is refused (the bands
  // would read it right after the luma).
  TORQOFFSCREEN apart = s.d;
  apart.ppu8Plane[1] += 2;
  EXPECT_EQ(mcvResizeMultiThreadsProcess(h, &apart, &d.d), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvResizeMultiThreadsProcess(h, nullptr, &d.d), MCV_ERR_NULL);
  EXPECT_EQ(mcvResizeMultiThreadsProcess(nullptr, &s.d, &d.d), MCV_ERR_NULL);
  EXPECT_TRUE(d.mem == before);
  EXPECT_EQ(mcvResizeMultiThreadsUninit(h), MCV_OK);
  EXPECT_EQ(mcvResizeMultiThreadsUninit(nullptr), MCV_ERR_NULL);
}

TEST(McvResizeMultiThreads, InitWakesProcessorsAndUninitRestoresThem) {
  FakeCpus cpus({"1", "0", "1", "0"}, 2);
  mcvResizeMTHandle *h = mcvResizeMultiThreadsInit();
  ASSERT_NE(h, nullptr);
  // Two of four processors are missing, so the init wakes both 1 and 3 before the resize is used.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cpus.get(i), "1") << i;
  EXPECT_EQ(mcvResizeMultiThreadsUninit(h), MCV_OK);
  const char *back[4] = {"1", "0", "1", "0"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cpus.get(i), back[i]) << i;

  g_refuse_threads = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(mcvResizeMultiThreadsInit(), nullptr);
  // The flag is global and has to be cleared at once, or every later engine start in this program
  // would fail too.
  g_refuse_threads = false;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Parallel engine init failed!!\n");
  // A failed init returns no handle to shut down, so it has to leave the processor files as it
  // found them by itself.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cpus.get(i), back[i]) << i;
}

}  // namespace
