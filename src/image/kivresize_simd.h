/* Column sums of the fast NV21 area kernel: the rows of one destination
 * row are added column by column into 16-bit sums (wrapping), and the
 * table is walked once per destination row instead of once per source
 * row. C reference and vector versions give the same sums. Internal. */
#ifndef ZEP_KIVRESIZE_SIMD_H
#define ZEP_KIVRESIZE_SIMD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* acc[x] = (uint16_t)(acc[x] + row[x]) for x in 0 .. n - 1; reads and
 * writes nothing beyond n. */
void kiv_colsum_u8_c(uint16_t *acc, const uint8_t *row, int32_t n);
void kiv_colsum_u8_sse2(uint16_t *acc, const uint8_t *row, int32_t n);
void kiv_colsum_u8_avx2(uint16_t *acc, const uint8_t *row, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
