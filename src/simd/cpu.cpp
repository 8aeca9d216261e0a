/*
 * Picks the level of the row kernels as the lowest of three values: what the processor supports,
 * the environment cap and the forced cap. The first two are worked out on first use and kept,
 * while the forced cap is read on every call and so can change at run time.
 */
#include "simd/cpu.h"

#include <stdlib.h>

#include <atomic>

namespace {

int32_t detect() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return ZEP_SIMD_AVX2;
  if (__builtin_cpu_supports("sse2")) return ZEP_SIMD_SSE2;
#endif
  return ZEP_SIMD_C;
}

int32_t from_environment() {
  const char *v = getenv("DEFOCUS_FORCE_C");
  // Unset, empty and exactly "0" mean no cap, expressed as the highest level; other values, "00"
  // included, select C.
  return v && v[0] && !(v[0] == '0' && v[1] == 0) ? ZEP_SIMD_C : ZEP_SIMD_AVX2;
}

// -2: not yet read. Benign race: every thread computes the same value.
std::atomic<int32_t> g_cpu{-2}, g_env{-2}, g_forced{-1};

}  // namespace

extern "C" {

int32_t zep_simd_cpu_level(void) {
  int32_t c = g_cpu.load(std::memory_order_relaxed);
  if (c == -2) g_cpu.store(c = detect(), std::memory_order_relaxed);
  return c;
}

int32_t zep_simd_level(void) {
  int32_t level = zep_simd_cpu_level();
  int32_t e = g_env.load(std::memory_order_relaxed);
  if (e == -2) g_env.store(e = from_environment(), std::memory_order_relaxed);
  if (e < level) level = e;
  const int32_t f = g_forced.load(std::memory_order_relaxed);
  // A cap can only lower the level: forcing AVX2 on an SSE2 processor leaves SSE2.
  if (f >= 0 && f < level) level = f;
  return level;
}

int32_t zep_simd_ssse3(void) {
  static const int32_t has = [] {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? 1 : 0;
#else
    return 0;
#endif
  }();
  // Only the processor test is cached; the level is asked again each time so that a later
  // zep_simd_force() counts.
  return has && zep_simd_level() >= ZEP_SIMD_SSE2;
}

void zep_simd_force(int32_t level) { g_forced.store(level < 0 ? -1 : level, std::memory_order_relaxed); }

}  // extern "C"
