// Fail-the-nth-allocation loop for the mask and ZepImg tests.
#ifndef ZEP_ALLOC_FAULTS_H
#define ZEP_ALLOC_FAULTS_H

#include "imgtk_alloc_fail.h"

// Runs attempt() with the nth allocation failing, n = 1, 2, ..., until a
// run succeeds; release() frees what the successful run made. Returns how
// many runs failed (the number of allocations the call makes), or -1.
template <class Attempt, class Release>
int zepCountAllocFailures(Attempt attempt, Release release) {
  return ForEachFailingAllocation([&] {
    const bool ok = attempt();
    if (ok) release();
    return ok;
  });
}

#endif
