#include "image/stats.h"

namespace {

// Selection by repeated partitioning around the last element of the range.
// The partition keeps everything left of the pivot's final place below it
// and everything right of it at or above it; only the side holding rank
// n / 2 is partitioned again.
template <typename T>
int32_t select_median(T *a, int32_t n) {
  const int32_t k = n / 2;
  int32_t lo = 0;
  int32_t hi = n - 1;
  for (;;) {
    const T pivot = a[hi];
    int32_t i = lo - 1;
    int32_t j = hi;
    for (;;) {
      do {
        ++i;
      } while (a[i] < pivot);  // a[hi] == pivot stops the scan
      do {
        --j;
      } while (j >= 0 && a[j] >= pivot);
      if (i >= j) break;
      const T t = a[i];
      a[i] = a[j];
      a[j] = t;
    }
    const T t = a[i];
    a[i] = a[hi];
    a[hi] = t;
    if (i == k) return (int32_t)a[i];
    if (k < i)
      hi = i - 1;
    else
      lo = i + 1;
  }
}

}  // namespace

extern "C" {

int32_t zepFindMidian(void *values, int32_t n, int32_t type) {
  if (type != ZEP_STAT_U8 && type != ZEP_STAT_U16) return -1;
  if (n < 1 || !values) return -1;  // no sample, no median
  if (type == ZEP_STAT_U8) return select_median(static_cast<uint8_t *>(values), n);
  return select_median(static_cast<uint16_t *>(values), n);
}

int32_t zepFindMax(const uint16_t *values, int32_t n, int32_t type) {
  if (type != ZEP_STAT_U16) return -1;
  if (n < 1 || !values) return 0;
  uint16_t best = values[0];
  for (int32_t i = 1; i < n; ++i)
    if (values[i] > best) best = values[i];
  return best;
}

int32_t zepFindMaxIndex(const uint16_t *values, int32_t n, int32_t type) {
  if (type != ZEP_STAT_U16) return -1;
  if (n < 2 || !values) return 0;
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i)
    if (values[i] > values[best]) best = i;  // strictly greater: first index wins
  return best;
}

int32_t zepFindHistMidian(const uint16_t *hist, int32_t n) {
  if (!hist) return 0;
  int32_t i = 0;
  int32_t j = n - 1;
  int64_t left = 0;
  int64_t right = 0;
  while (i < j) {
    if (left < right)
      left += hist[i++];
    else
      right += hist[j--];  // ties feed the right end
  }
  return i;
}

}  // extern "C"
