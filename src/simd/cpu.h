/* One dispatch point for the faster row kernels. Every kernel has a plain
 * C reference that defines its result bit-exactly; its SSE2 and AVX2
 * versions give the same bytes and are chosen here at run time from what
 * the processor has. DEFOCUS_FORCE_C=1 in the environment forces the C
 * references (to bisect a difference); tests can force a level too. */
#ifndef ZEP_SIMD_CPU_H
#define ZEP_SIMD_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZEP_SIMD_C = 0,    /* plain C references only */
  ZEP_SIMD_SSE2 = 1, /* SSE2 (and SSSE3 where the processor has it) */
  ZEP_SIMD_AVX2 = 2
};

/* Level in force: the processor's best, capped by DEFOCUS_FORCE_C and by
 * zep_simd_force(). */
int32_t zep_simd_level(void);
/* What the processor itself supports, ignoring any forcing. */
int32_t zep_simd_cpu_level(void);
/* Non-zero when the level in force is SSE2 or above and the processor
 * has SSSE3 (the byte shuffles some SSE2-level kernels use). */
int32_t zep_simd_ssse3(void);
/* Caps the level (tests, benchmarks); a negative value lifts the cap. */
void zep_simd_force(int32_t level);

#ifdef __cplusplus
}
#endif

#endif
