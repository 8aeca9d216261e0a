/* 8-bit mask record, power-of-two aligned blocks, byte and strided copies,
 * rectangle clip, block-pool statistics and small-region removal. */
#ifndef ZEP_ZEPMASK_H
#define ZEP_ZEPMASK_H

#include <stddef.h>
#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the mask and format-coded image family. */
#define ZEPIMG_OK 0
#define ZEPIMG_ERR_FORMAT (-101)   /* unsupported format or format mismatch */
#define ZEPIMG_ERR_SIZE (-103)     /* unsuitable size */
#define ZEPIMG_ERR_NOMEM (-201)    /* out of memory */
#define ZEPIMG_ERR_ELEMTYPE (-701) /* element-type mismatch */
#define ZEP_MASK_ERR_SIZE (-1)     /* two masks of different sizes */

/* Mask: 0 is background, other bytes are labels chosen by the caller (255
 * for set pixels). `left`..`bottom` bound the content; right and bottom
 * are exclusive. */
typedef struct {
  uint8_t *data;  /* pitch * height bytes, 16-byte aligned when created here */
  int32_t pitch;  /* width rounded up to a multiple of 16 */
  int32_t width;
  int32_t height;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ZepMask;

/* Block of `size` bytes aligned to `alignment` (a power of two; 0, 1 and 2
 * act as 4), taken from MMemAlloc(hMem, ...). The host pointer sits in a
 * pointer-sized slot just before the returned address. Null when the
 * alignment is not a power of two, the size is negative or the host
 * allocation fails. */
void *zepJMemAlloc_Aligned(MHandle hMem, int32_t size, int32_t alignment);
/* Frees a block of zepJMemAlloc_Aligned; nothing for null. */
void zepJMemFree_Aligned(MHandle hMem, void *p);

/* Byte copy in ascending order (32-bit words when both addresses share
 * their remainder modulo 4); nothing when dst == src. */
void zepJMemCpy_C(void *dst, const void *src, int32_t n);
void zepJMemCpy(void *dst, const void *src, int32_t n);
/* Copies `rows` rows of `rowBytes` bytes, each side with its own pitch;
 * nothing when dst == src or rows == 0. */
void zepJImgMemCpy_C(void *dst, int32_t dstPitch, const void *src,
                     int32_t srcPitch, int32_t rowBytes, int32_t rows);
void zepJImgMemCpy(void *dst, int32_t dstPitch, const void *src,
                   int32_t srcPitch, int32_t rowBytes, int32_t rows);

/* Allocates pitch * height bytes (pitch = width rounded up to 16) unless
 * that is 0, sets the sizes and a zero rectangle. 0, or -201 when the block
 * cannot be allocated (the record is then unchanged). Pixels are not
 * cleared. */
int32_t zepMaskCreate(MHandle hMem, ZepMask *mask, int32_t width,
                      int32_t height);
/* Frees `data` and clears it; nothing for a null mask. */
void zepMaskRelease(MHandle hMem, ZepMask *mask);
/* Fills all pitch * height bytes with `value`. */
void zepMaskSet(ZepMask *mask, uint8_t value);
/* Copies width x height pixels and the rectangle; -1 when the sizes differ,
 * 0 otherwise (nothing copied when both share their pixels). */
int32_t zepMaskCpy(const ZepMask *src, ZepMask *dst);

/* Clips *r to [left, right) x [top, bottom) in place; returns r. */
MRECT *zepTrimRect(MRECT *r, int32_t left, int32_t top, int32_t right,
                   int32_t bottom);

/* Statistics of a block pool: a chain of blocks, each an 8-byte header
 * {uint32 payload size, uint32 in-use flag} followed by its payload, ended
 * by a header of size 0xFFFFFFFF. *total receives the whole pool in bytes
 * (headers and end marker included), *used the headers, the end marker
 * and the payloads in use. Nothing for a null pool. */
void zepMMemInfoStatic(const void *pool, uint32_t *total, uint32_t *used);

/* Inside the mask rectangle (clipped to the mask), every 4-connected region
 * of pixels equal to `value` whose area is below `minArea` is set to 0.
 * `work` is scratch of `workSize` bytes: 2 bytes per rectangle pixel for
 * labels, then 4 bytes per region entry (at most 65535 entries; regions
 * found once the table is full are left in place). Returns 0, or -103
 * (nothing changed) when the work buffer cannot hold the labels. */
int32_t zepMask_RemoveHole(ZepMask *mask, uint8_t value, int32_t minArea,
                           void *work, int32_t workSize);

#ifdef __cplusplus
}
#endif

#endif
