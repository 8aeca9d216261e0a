/* Focus-stack helpers: smoothing of a focus-measure sequence. */
#ifndef ZEP_MULTIFOCUS_H
#define ZEP_MULTIFOCUS_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Five-point quadratic Savitzky-Golay smoothing in place, weights
 * -86, 343, 486, 343, -86 over 1000 (quotient toward zero, 64-bit
 * intermediates): values 2 .. n - 3 are replaced, the first and last two
 * are kept; n <= 4 or a null sequence changes nothing. The scratch copy
 * comes from hMemMgr; without it the sequence is left unchanged. */
void Savitzky_Smooth(MHandle hMemMgr, int32_t *seq, MLong n);

#ifdef __cplusplus
}
#endif

#endif
