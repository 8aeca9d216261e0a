// Fail-the-Nth-allocation driver shared by the tests.
#ifndef IMGTK_ALLOC_FAIL_H
#define IMGTK_ALLOC_FAIL_H

#include <gtest/gtest.h>

#include "vantrel_testhooks.h"

// Runs `attempt` with the nth heap allocation failing, for n = 1, 2, ...
// until a run does not reach its nth allocation. `attempt` makes the call,
// checks its own expectations and returns true when the call succeeded
// (releasing what it got). A run that met the failure must report failure
// and leave no block behind. Returns the number of allocations the call
// makes (the runs that met a failure), or -1 when it never finished.
template <typename Attempt>
int ForEachFailingAllocation(Attempt attempt) {
  for (long n = 1; n < 64; ++n) {
    const long live = vantrel_hook_heap_live();
    const long before = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    const bool ok = attempt();
    vantrel_hook_fail_alloc(nullptr, 0);
    const long used = vantrel_hook_alloc_count(nullptr) - before;
    if (used < n) {
      EXPECT_TRUE(ok) << "call failed without an injected failure";
      EXPECT_GT(n, 1) << "the call allocates nothing";
      return (int)n - 1;
    }
    EXPECT_FALSE(ok) << "allocation " << n << " failed unnoticed";
    EXPECT_EQ(live, vantrel_hook_heap_live()) << "leak after failing allocation " << n;
  }
  ADD_FAILURE() << "call never finished";
  return -1;
}

// The same walk for calls that may survive a failed allocation (a fallback
// road) and for a fixed number of tries: before each run `reset` restores
// the inputs, `call` returns the call's result code; every run must leave
// no block behind. The first run that does not reach its nth allocation
// must succeed and ends the walk; `met(n, rc)` checks each run that met its
// failure (failed or survived). Returns the number of runs that met one;
// a call still meeting failures at `limit` is a failure of the test.
template <typename Reset, typename Call, typename Met>
int ForEachFailingAllocationOf(long limit, Reset reset, Call call, Met met) {
  int runs = 0;
  for (long n = 1; n < limit; ++n) {
    reset();
    const long live = vantrel_hook_heap_live();
    const long before = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    const auto rc = call();
    vantrel_hook_fail_alloc(nullptr, 0);
    const long used = vantrel_hook_alloc_count(nullptr) - before;
    EXPECT_EQ(live, vantrel_hook_heap_live()) << "leak, allocation " << n;
    if (used < n) {
      EXPECT_EQ(0, rc);
      return runs;
    }
    ++runs;
    met(n, rc);
    if (::testing::Test::HasFatalFailure()) return runs;  // an ASSERT in met
  }
  ADD_FAILURE() << "call never finished within " << limit << " allocations";
  return runs;
}

#endif
