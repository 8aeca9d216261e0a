#include "multifocus.h"

#include <string.h>

#include "vantrel.h"

extern "C" {

void Savitzky_Smooth(MHandle hMemMgr, int32_t *seq, MLong n) {
  if (!seq || n <= 4) return;
  int32_t *out = (int32_t *)MMemAlloc(hMemMgr, (MLong)(sizeof(int32_t) * (size_t)n));
  if (!out) return;
  for (MLong i = 2; i + 2 < n; ++i) {
    const int64_t v = 343 * ((int64_t)seq[i - 1] + seq[i + 1]) -
                      86 * ((int64_t)seq[i - 2] + seq[i + 2]) + 486 * (int64_t)seq[i];
    out[i] = (int32_t)(v / 1000);
  }
  memcpy(seq + 2, out + 2, sizeof(int32_t) * (size_t)(n - 4));
  MMemFree(hMemMgr, out);
}

}  // extern "C"
