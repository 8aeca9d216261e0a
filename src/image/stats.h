/* Small statistics on sample arrays: median by selection, maximum and its
 * index, balance point of a histogram. */
#ifndef ZEP_STATS_H
#define ZEP_STATS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Element types of the sample arrays. */
#define ZEP_STAT_U8 16  /* unsigned 8-bit samples */
#define ZEP_STAT_U16 32 /* unsigned 16-bit samples */

/* The element of rank n / 2 (0-based, the upper median for even n) of n
 * samples of the given type; reorders the array in place. -1 for another
 * type (array untouched) or for n < 1. */
int32_t zepFindMidian(void *values, int32_t n, int32_t type);

/* Largest of n unsigned 16-bit values (the first value when n < 2, 0 when
 * n < 1); -1 when type is not ZEP_STAT_U16. */
int32_t zepFindMax(const uint16_t *values, int32_t n, int32_t type);

/* Index of the first largest of n unsigned 16-bit values (0 when n < 2);
 * -1 when type is not ZEP_STAT_U16. */
int32_t zepFindMaxIndex(const uint16_t *values, int32_t n, int32_t type);

/* The bin where running sums taken from both ends of a histogram of n bins
 * meet; 0 when n < 2. */
int32_t zepFindHistMidian(const uint16_t *hist, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
