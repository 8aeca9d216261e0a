// Host memory: heap and block managers, checked against a simple model.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vantrel.h"
#include "vantrel_testhooks.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with its own macro, while Clang answers through
// __has_feature. That test sits in a nested #if because a preprocessor without __has_feature could
// not parse the call, even behind a defined() check on the same line.
#define TEST_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_POISON 1
#endif
#endif
#ifdef TEST_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A caller's block with a manager over it, as the bridge makes them.
struct ManagedBlock {
  // If the heap refuses the block, mgr stays null as well, so a test needs only one check on mgr
  // before it starts.
  explicit ManagedBlock(MLong size) : size(size) {
    raw = MMemAlloc(nullptr, size);
    mgr = raw ? MMemMgrCreate(raw, size) : nullptr;
  }
  // The manager goes first because it works inside raw; freeing raw before it would leave it
  // reading released memory.
  ~ManagedBlock() {
    MMemMgrDestroy(mgr);
    MMemFree(nullptr, raw);
  }
  MLong size;
  void *raw = nullptr;
  MHandle mgr = nullptr;
};

struct LiveBlock {
  uint8_t *p;
  MLong size;
  uint8_t seed;
};

// Byte i holds seed + 7 * i modulo 256, so seed 250 gives 250, 1, 8. As 7 is odd, the values
// repeat only after 256 bytes, and contents shifted by a few bytes do not match.
void fillPattern(uint8_t *p, MLong size, uint8_t seed) {
  for (MLong i = 0; i < size; i++) p[i] = (uint8_t)(seed + i * 7);
}

bool patternIntact(const uint8_t *p, MLong size, uint8_t seed) {
  for (MLong i = 0; i < size; i++)
    if (p[i] != (uint8_t)(seed + i * 7)) return false;
  return true;
}

// Largest size the manager serves right now (binary search; a refused
// request has no effect).
MLong largestServed(MHandle mgr, MLong upper) {
  // Throughout the search, lo is 0 or a size that was served, and sizes above hi were refused or
  // lie beyond upper. The result is 0 when nothing is served.
  MLong lo = 0, hi = upper;
  while (lo < hi) {
    // The midpoint rounds up so that the range always shrinks: with lo 4 and hi 5 it tries 5,
    // whereas rounding down would try 4 and set lo to 4 forever.
    MLong mid = lo + (hi - lo + 1) / 2;
    void *p = MMemAlloc(mgr, mid);
    if (p) {
      // The probe is given back at once, so the next size meets the same free space.
      MMemFree(mgr, p);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

class HostMemory : public ::testing::Test {
 protected:
  // Armed failures and allocation counts are global to the hooks, so they are cleared on both
  // sides of a test and cannot reach the next one.
  void SetUp() override { vantrel_hook_reset(); }
  void TearDown() override { vantrel_hook_reset(); }
};

TEST_F(HostMemory, ArgumentsAndBasics) {
  EXPECT_EQ(MMemAlloc(nullptr, 0), nullptr);
  EXPECT_EQ(MMemAlloc(nullptr, -5), nullptr);
  alignas(16) static uint8_t small[64];
  EXPECT_EQ(MMemMgrCreate(nullptr, 4096), nullptr);
  EXPECT_EQ(MMemMgrCreate(small, 0), nullptr);
  EXPECT_EQ(MMemMgrCreate(small, sizeof small), nullptr);  // no room for record and a block

  ManagedBlock mb(1 << 16);
  ASSERT_NE(mb.mgr, nullptr);
  EXPECT_EQ(MMemAlloc(mb.mgr, 0), nullptr);
  EXPECT_EQ(MMemAlloc(mb.mgr, 1 << 17), nullptr);  // larger than the block
  MMemFree(mb.mgr, nullptr);
  MMemFree(nullptr, nullptr);

  // An unaligned caller's block still gives 16-byte aligned blocks inside it.
  uint8_t *outer = (uint8_t *)MMemAlloc(nullptr, 8192);
  // The outer block is 16-byte aligned, so adding 3 makes the start misaligned. The managed range
  // runs from outer + 3 up to outer + 8003, inside the 8192 bytes.
  MHandle odd = MMemMgrCreate(outer + 3, 8000);
  ASSERT_NE(odd, nullptr);
  for (MHandle h : {(MHandle) nullptr, mb.mgr, odd}) {
    // 15, 16 and 17 lie on both sides of the alignment unit, where a rounding slip would show.
    for (MLong size : {1, 15, 16, 17, 100}) {
      uint8_t *p = (uint8_t *)MMemAlloc(h, size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % 16, 0u);
      if (h == odd) {
        EXPECT_GE(p, outer + 3);
        EXPECT_LE(p + size, outer + 8003);
      }
      MMemFree(h, p);
    }
  }
  MMemMgrDestroy(odd);
  // The hook keeps the number of blocks that were live at the latest destroy; every block from the
  // loop was freed, hence 0.
  EXPECT_EQ(vantrel_hook_last_destroy_live(), 0);
  MMemFree(nullptr, outer);

  // MMemCpy behaves as memmove; MMemSet fills.
  uint8_t buf[16];
  for (int i = 0; i < 16; i++) buf[i] = (uint8_t)i;
  // The target overlaps the source from above. A plain forward byte copy would reread bytes it had
  // just written and repeat 0, 1 across the range.
  MMemCpy(buf + 2, buf, 10);
  const uint8_t want[16] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};
  EXPECT_EQ(memcmp(buf, want, 16), 0);
  // Now the target lies below the source. Bytes 4 to 11 hold 2 to 9 after the first move, so
  // buf[0] becomes 2 and buf[7] becomes 9.
  MMemCpy(buf, buf + 4, 8);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[7], 9);
  // Five bytes cover indexes 0 to 4; index 5 must keep the 7 left by the previous move.
  MMemSet(buf, 0xAB, 5);
  EXPECT_EQ(buf[4], 0xAB);
  EXPECT_EQ(buf[5], 7);
}

TEST_F(HostMemory, RandomSequenceAgainstModel) {
  const MLong kBlock = 4 << 20;
  ManagedBlock mb(kBlock);
  ASSERT_NE(mb.mgr, nullptr);
  const MLong fullSize = largestServed(mb.mgr, kBlock);
  // The manager's own record and the overhead of one block together must stay under 4096 bytes.
  ASSERT_GT(fullSize, kBlock - 4096);
  EXPECT_EQ(MMemAlloc(mb.mgr, fullSize + 1), nullptr);

  // The fixed seed makes every run repeat the same sequence, so a step number in a failure message
  // can be reproduced.
  std::mt19937 rng(1234);
  std::vector<LiveBlock> live;
  for (int step = 0; step < 20000; step++) {
    // An empty model forces an allocation, which also keeps the modulo by live.size() below from
    // dividing by zero. At 55 percent allocations the live set tends to grow until requests are
    // refused.
    bool doAlloc = live.empty() || (rng() % 100) < 55;
    if (doAlloc) {
      // Mostly small blocks, sometimes large ones, sizes not multiples of 16.
      MLong size = (rng() % 10 == 0) ? (MLong)(rng() % 400000) + 1 : (MLong)(rng() % 300) + 1;
      uint8_t *p = (uint8_t *)MMemAlloc(mb.mgr, size);
      if (!p) continue;  // no room at the moment: the model is unchanged
      ASSERT_EQ((uintptr_t)p % 16, 0u);
      ASSERT_GE(p, (uint8_t *)mb.raw);
      ASSERT_LE(p + size, (uint8_t *)mb.raw + kBlock);
      // Two ranges are disjoint when one ends at or before the start of the other; blocks that
      // merely touch pass.
      for (const LiveBlock &b : live)
        ASSERT_TRUE(p + size <= b.p || b.p + b.size <= p) << "blocks overlap at step " << step;
      uint8_t seed = (uint8_t)rng();
      fillPattern(p, size, seed);
      live.push_back({p, size, seed});
    } else {
      size_t i = rng() % live.size();
      ASSERT_TRUE(patternIntact(live[i].p, live[i].size, live[i].seed)) << "contents changed at step " << step;
      MMemFree(mb.mgr, live[i].p);
      // Order does not matter in the model, so the last entry fills the gap and removal takes
      // constant time.
      live[i] = live.back();
      live.pop_back();
    }
    ASSERT_EQ(vantrel_hook_mgr_live(mb.mgr), (long)live.size());
  }
  // The full-size request fails while the block is fragmented...
  EXPECT_EQ(MMemAlloc(mb.mgr, fullSize), nullptr);
  for (const LiveBlock &b : live) {
    ASSERT_TRUE(patternIntact(b.p, b.size, b.seed));
    MMemFree(mb.mgr, b.p);
  }
  EXPECT_EQ(vantrel_hook_mgr_live(mb.mgr), 0);
  // Zero bytes means that the per-block overhead was returned too, not only the requested sizes.
  EXPECT_EQ(vantrel_hook_mgr_bytes(mb.mgr), 0u);
  // ...and succeeds again once every neighbour has been merged back.
  void *all = MMemAlloc(mb.mgr, fullSize);
  EXPECT_NE(all, nullptr);
  MMemFree(mb.mgr, all);
}

TEST_F(HostMemory, FreeOrderMergesBothNeighbours) {
  // Free middle blocks in the orders that exercise merging with the
  // previous, the next and both neighbours.
  ManagedBlock mb(1 << 20);
  // Measured while the manager is empty, this size fits only when all free space is one piece,
  // which makes it the probe for complete merging.
  const MLong fullSize = largestServed(mb.mgr, 1 << 20);
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 3, 2, 0, 4}, {2, 0, 4, 1, 3}, {0, 2, 4, 3, 1}};
  // In {1, 3, 2, 0, 4}, for example, block 2 is freed when 1 and 3 are already free, so it has to
  // join both sides at once.
  for (const auto &order : orders) {
    void *p[5];
    // The five sizes differ, from 1000 to 5000 bytes, so a merge that adds up the wrong block's
    // size does not cancel out.
    for (int i = 0; i < 5; i++) ASSERT_NE(p[i] = MMemAlloc(mb.mgr, 1000 * (i + 1)), nullptr);
    for (int i : order) MMemFree(mb.mgr, p[i]);
    void *all = MMemAlloc(mb.mgr, fullSize);
    ASSERT_NE(all, nullptr);
    MMemFree(mb.mgr, all);
  }
}

TEST_F(HostMemory, ThreadsShareOneManagerAndTheHeap) {
  ManagedBlock mb(16 << 20);
  ASSERT_NE(mb.mgr, nullptr);
  // Taken after mb is built, so the baseline already includes its raw block.
  const long heapBefore = vantrel_hook_heap_live();
  const MLong fullSize = largestServed(mb.mgr, 16 << 20);
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> errors(8, 0);
  auto worker = [&](int id) {
    // Odd ids share the manager and even ids use the heap, four threads on each.
    MHandle h = (id % 2) ? mb.mgr : nullptr;
    std::mt19937 rng(id * 77 + 1);
    std::vector<LiveBlock> mine;
    for (int step = 0; step < 5000; step++) {
      // At most 20 blocks of up to 5000 bytes per thread means about 400,000 bytes for the four
      // manager threads, far below 16 MiB. A null result therefore counts as an error here, unlike
      // in the random test.
      if (mine.size() < 20 && (mine.empty() || rng() % 2)) {
        MLong size = (MLong)(rng() % 5000) + 1;
        uint8_t *p = (uint8_t *)MMemAlloc(h, size);
        if (!p) {
          errors[id]++;
          continue;
        }
        uint8_t seed = (uint8_t)(id * 31 + step);
        fillPattern(p, size, seed);
        mine.push_back({p, size, seed});
      } else {
        size_t i = rng() % mine.size();
        if (!patternIntact(mine[i].p, mine[i].size, mine[i].seed)) errors[id]++;
        MMemFree(h, mine[i].p);
        mine[i] = mine.back();
        mine.pop_back();
      }
    }
    // Whatever is left is checked and freed, since the live counts after the join must return to
    // their starting values.
    for (const LiveBlock &b : mine) {
      if (!patternIntact(b.p, b.size, b.seed)) errors[id]++;
      MMemFree(h, b.p);
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 8; id++) threads.emplace_back(worker, id);
  // Joining comes before errors is read; without it the main thread would race with the workers.
  for (auto &t : threads) t.join();
  for (int id = 0; id < 8; id++) EXPECT_EQ(errors[id], 0) << "thread " << id;
  EXPECT_EQ(vantrel_hook_mgr_live(mb.mgr), 0);
  EXPECT_EQ(vantrel_hook_heap_live(), heapBefore);
  EXPECT_GT(vantrel_hook_alloc_count(mb.mgr), 0);
  void *all = MMemAlloc(mb.mgr, fullSize);
  EXPECT_NE(all, nullptr);
  MMemFree(mb.mgr, all);
}

TEST_F(HostMemory, FailNthAllocationIsOneShot) {
  ManagedBlock a(1 << 16), b(1 << 16);
  ASSERT_NE(a.mgr, nullptr);
  ASSERT_NE(b.mgr, nullptr);
  struct Case {
    const char *name;
    MHandle which;
    MHandle used[4];     // handles of four consecutive allocations
    bool fails[4];       // which of them must fail
  };
  const Case cases[] = {
      {"heap", nullptr, {a.mgr, nullptr, nullptr, b.mgr}, {false, false, true, false}},
      {"one manager", a.mgr, {b.mgr, a.mgr, nullptr, a.mgr}, {false, false, false, true}},
      {"any", VANTREL_HOOK_ANY, {b.mgr, nullptr, a.mgr, a.mgr}, {false, false, true, false}},
  };
  // Position in this array matches cases. For "heap" the 2nd heap request is index 2, because
  // index 0 goes to a.mgr; for "one manager" the 2nd request to a.mgr is index 3; for "any" the
  // 3rd request of all is index 2.
  const long nth[] = {2, 2, 3};
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
    SCOPED_TRACE(cases[c].name);
    // Counting starts when the failure is armed, so allocations from earlier cases do not shift
    // the position.
    vantrel_hook_fail_alloc(cases[c].which, nth[c]);
    void *p[4];
    for (int i = 0; i < 4; i++) {
      p[i] = MMemAlloc(cases[c].used[i], 64);
      EXPECT_EQ(p[i] == nullptr, cases[c].fails[i]) << "allocation " << i;
    }
    // One-shot: the next allocation of that kind works again.
    void *again = MMemAlloc(cases[c].which == VANTREL_HOOK_ANY ? nullptr : cases[c].which, 64);
    EXPECT_NE(again, nullptr);
    MMemFree(cases[c].which == VANTREL_HOOK_ANY ? nullptr : cases[c].which, again);
    // One entry of p is null, the refused one; freeing null has no effect with either kind of
    // handle.
    for (int i = 0; i < 4; i++) MMemFree(cases[c].used[i], p[i]);
  }
  // Disabled with 0; counts include refused requests.
  vantrel_hook_reset();
  vantrel_hook_fail_alloc(a.mgr, 1);
  vantrel_hook_fail_alloc(a.mgr, 0);
  void *p = MMemAlloc(a.mgr, 10);
  EXPECT_NE(p, nullptr);
  MMemFree(a.mgr, p);
  vantrel_hook_fail_alloc(nullptr, 1);
  EXPECT_EQ(MMemAlloc(nullptr, 10), nullptr);
  EXPECT_EQ(vantrel_hook_alloc_count(nullptr), 1);
  EXPECT_EQ(vantrel_hook_alloc_count(a.mgr), 1);
  EXPECT_EQ(vantrel_hook_alloc_count(b.mgr), 0);
  // One served request on a.mgr plus one refused on the heap make 2, with none on b.mgr.
  EXPECT_EQ(vantrel_hook_alloc_count(VANTREL_HOOK_ANY), 2);
}

TEST_F(HostMemory, PeakBytesAndLeakReport) {
  // Built by hand rather than with ManagedBlock, because the manager is destroyed in the middle of
  // the test and a second one is made over the same memory.
  void *raw = MMemAlloc(nullptr, 1 << 20);
  ASSERT_NE(raw, nullptr);
  MHandle mgr = MMemMgrCreate(raw, 1 << 20);
  ASSERT_NE(mgr, nullptr);
  void *a = MMemAlloc(mgr, 100000);
  void *b = MMemAlloc(mgr, 50000);
  const size_t both = vantrel_hook_mgr_bytes(mgr);
  EXPECT_GE(both, 150000u);
  EXPECT_LT(both, 150000u + 256u);  // small per-block overhead
  MMemFree(mgr, a);
  void *c = MMemAlloc(mgr, 10);
  EXPECT_LT(vantrel_hook_mgr_bytes(mgr), both);
  // The peak stays at the moment when a and b were both live, although a has gone and c is much
  // smaller.
  EXPECT_EQ(vantrel_hook_mgr_peak(mgr), both);
  vantrel_hook_mgr_reset_peak(mgr);
  // Resetting lowers the peak to the current use, not to zero.
  EXPECT_EQ(vantrel_hook_mgr_peak(mgr), vantrel_hook_mgr_bytes(mgr));

  void *d = MMemAlloc(mgr, 33);
  // The pointers are checked before the destroy, since the expected count of 3 holds only if b, c
  // and d were all served.
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(d, nullptr);
  testing::internal::CaptureStderr();
  MMemMgrDestroy(mgr);  // b, c and d are still live
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vantrel_hook_last_destroy_live(), 3);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("3 live blocks"), std::string::npos) << err;
  // The report gives the size as requested, 50000, without rounding or overhead.
  EXPECT_NE(err.find("(50000)"), std::string::npos) << err;

  // A clean manager reports nothing.
  mgr = MMemMgrCreate(raw, 1 << 20);
  void *e = MMemAlloc(mgr, 10);
  MMemFree(mgr, e);
  testing::internal::CaptureStderr();
  MMemMgrDestroy(mgr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vantrel_hook_last_destroy_live(), 0);
  MMemFree(nullptr, raw);
}

TEST_F(HostMemory, HeapCountsAndFailure) {
  // The count is compared with a baseline, so heap blocks held elsewhere in the process do not
  // matter.
  const long before = vantrel_hook_heap_live();
  void *p = MMemAlloc(nullptr, 1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vantrel_hook_heap_live(), before + 1);
  MMemFree(nullptr, p);
  EXPECT_EQ(vantrel_hook_heap_live(), before);
  // A request the system cannot satisfy returns null rather than aborting.
  void *huge = MMemAlloc(nullptr, 0x7FFFFFF0);
  // Either outcome is accepted, since a 64-bit system may well grant nearly 2 GiB; what matters is
  // that the live count ends where it began.
  if (huge) MMemFree(nullptr, huge);
  EXPECT_EQ(vantrel_hook_heap_live(), before);
}

using HostMemoryDeathTest = HostMemory;

TEST_F(HostMemoryDeathTest, MisuseIsCaught) {
  // In this style the child process runs the test binary again up to the death statement instead
  // of only forking, so the managers are built afresh in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManagedBlock a(1 << 16), b(1 << 16);
  struct Case {
    const char *name;
    void (*run)(MHandle, MHandle);
    // A regular expression for the death output. The alternatives cover the different checks that
    // may stop the process first, such as the sanitizer at the write or the manager at the free.
    const char *message;
  };
  const Case cases[] = {
      {"manager block freed on the heap",
       [](MHandle m, MHandle) { MMemFree(nullptr, MMemAlloc(m, 40)); }, "another handle|manager"},
      {"heap block freed with a manager",
       [](MHandle m, MHandle) { MMemFree(m, MMemAlloc(nullptr, 40)); }, "C heap"},
      {"block freed with another manager",
       [](MHandle m, MHandle o) {
         void *keep = MMemAlloc(o, 16);  // make the other manager's range differ
         (void)keep;
         MMemFree(o, MMemAlloc(m, 40));
       },
       "not a block|another handle"},
      {"overrun by one byte",
       [](MHandle m, MHandle) {
         uint8_t *p = (uint8_t *)MMemAlloc(m, 40);
         p[40] = 0;
         MMemFree(m, p);
       },
       "past its end|use-after-poison"},
      {"heap overrun",
       [](MHandle, MHandle) {
         uint8_t *p = (uint8_t *)MMemAlloc(nullptr, 17);
         // XOR with 0xFF flips every bit, so the byte past the end changes whatever value it held.
         p[17] ^= 0xFF;
         MMemFree(nullptr, p);
       },
       "past its end|use-after-poison|heap-buffer-overflow"},
      {"double free",
       [](MHandle m, MHandle) {
         void *keep = MMemAlloc(m, 16);
         void *p = MMemAlloc(m, 40);
         void *after = MMemAlloc(m, 16);  // keeps p from merging into the tail
         (void)keep;
         (void)after;
         // With live blocks on both sides, p stays a separate free block after the first call, so
         // the second call can still recognise it.
         MMemFree(m, p);
         MMemFree(m, p);
       },
       "twice"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The misuse happens in the child process, so a and b stay intact here for the following
    // cases.
    EXPECT_DEATH(c.run(a.mgr, b.mgr), c.message);
  }
}

#ifdef TEST_POISON
// In sanitizer builds only the caller's bytes of live blocks are addressable:
// headers, guards, padding, free space and released blocks are poisoned, and
// the whole block is handed back clean when the manager goes.
TEST_F(HostMemory, SanitizerSeesOnlyLiveBytes) {
  ManagedBlock mb(1 << 16);
  ASSERT_NE(mb.mgr, nullptr);
  uint8_t *a = (uint8_t *)MMemAlloc(mb.mgr, 40);
  uint8_t *b = (uint8_t *)MMemAlloc(mb.mgr, 13);
  uint8_t *c = (uint8_t *)MMemAlloc(mb.mgr, 100);
  uint8_t *h = (uint8_t *)MMemAlloc(nullptr, 21);
  ASSERT_TRUE(a && b && c && h);
  for (auto [p, n] : {std::pair<uint8_t *, size_t>{a, 40}, {b, 13}, {c, 100}, {h, 21}}) {
    // The region call returns the first poisoned address, so null means that all n bytes are
    // usable.
    EXPECT_EQ(__asan_region_is_poisoned(p, n), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(p + n)) << n;  // guard
    EXPECT_TRUE(__asan_address_is_poisoned(p - 1)) << n;  // header
  }
  EXPECT_TRUE(__asan_address_is_poisoned(c + 200));  // free space after the last block
  MMemFree(mb.mgr, b);
  EXPECT_TRUE(__asan_address_is_poisoned(b));
  EXPECT_EQ(__asan_region_is_poisoned(a, 40), nullptr);  // neighbours keep their bytes
  EXPECT_EQ(__asan_region_is_poisoned(c, 100), nullptr);
  MMemFree(mb.mgr, a);
  MMemFree(mb.mgr, c);
  MMemFree(nullptr, h);
  EXPECT_TRUE(__asan_address_is_poisoned(c));
  MMemMgrDestroy(mb.mgr);
  EXPECT_EQ(__asan_region_is_poisoned(mb.raw, (size_t)mb.size), nullptr);
  // The destructor of mb destroys mgr again, so a fresh manager replaces the one destroyed above.
  mb.mgr = MMemMgrCreate(mb.raw, mb.size);
}

TEST_F(HostMemoryDeathTest, SanitizerReportsStrayAccessInsideTheBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManagedBlock mb(1 << 16);
  // All these accesses stay inside the one raw heap block, which the sanitizer would accept by
  // itself. Only the manager's own poisoning turns them into use-after-poison.
  struct Case {
    const char *name;
    void (*run)(MHandle);
  };
  const Case cases[] = {
      {"read past the end", [](MHandle m) {
         // volatile keeps the compiler from dropping a read whose result is unused. Index 26 is
         // two bytes beyond the 24 requested.
         volatile uint8_t *p = (uint8_t *)MMemAlloc(m, 24);
         MMemAlloc(m, 64);
         (void)p[26];
       }},
      {"write before the start", [](MHandle m) {
         // The first block puts distance between p and the manager's start, so the write at p - 3
         // lands next to the block under test.
         MMemAlloc(m, 64);
         volatile uint8_t *p = (uint8_t *)MMemAlloc(m, 24);
         p[-3] = 1;
       }},
      {"use after free", [](MHandle m) {
         volatile uint8_t *p = (uint8_t *)MMemAlloc(m, 64);
         MMemAlloc(m, 64);
         MMemFree(m, (void *)p);
         p[5] = 1;
       }},
      {"copy into free space", [](MHandle m) {
         uint8_t *p = (uint8_t *)MMemAlloc(m, 64);
         memset(p, 0, 200);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.run(mb.mgr), "use-after-poison");
  }
}
#endif

}  // namespace
