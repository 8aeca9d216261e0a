// Fail-the-nth-allocation loop for the mask and ZepImg tests, over the host
// stand-in's test hooks.
#ifndef ZEP_ALLOC_FAULTS_H
#define ZEP_ALLOC_FAULTS_H

#include <gtest/gtest.h>

#include "vantrel_testhooks.h"

// Runs attempt() with the nth allocation from now failing, n = 1, 2, ...,
// until a run succeeds. After every failed run no heap block may be left;
// after the successful one, release() must free everything. Returns how
// many runs failed (the number of allocations the call makes), or -1 when
// the call never succeeded.
template <class Attempt, class Release>
int zepCountAllocFailures(Attempt attempt, Release release, int limit = 64) {
  for (int n = 1; n <= limit; ++n) {
    const long live = vantrel_hook_heap_live();
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, n);
    const bool ok = attempt();
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 0);
    if (ok) {
      release();
      EXPECT_EQ(vantrel_hook_heap_live(), live) << "leak after success";
      return n - 1;
    }
    EXPECT_EQ(vantrel_hook_heap_live(), live) << "leak when allocation " << n << " fails";
  }
  return -1;
}

#endif
