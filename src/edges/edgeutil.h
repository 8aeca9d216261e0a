// Small helpers shared by the edge kernels (internal).
#ifndef ZEP_EDGEUTIL_H
#define ZEP_EDGEUTIL_H

#include <stdint.h>

// Index i mirrored into 0..n-1 with the edge sample repeated and period 2n:
// -1 -> 0, -2 -> 1, n -> n-1, n+1 -> n-2.
static inline int32_t edgeMirror(int32_t i, int32_t n) {
  const int32_t p = 2 * n;
  int32_t j = i % p;
  if (j < 0) j += p;
  return j < n ? j : p - 1 - j;
}

#endif
