/* Bilinear and nearest resizers of 8-bit planes.
 *
 * Bilinear sampling is centre aligned: output index i of D maps to source
 * position (i + 0.5) * S / D - 0.5, split into an index and a 7-bit weight
 * (0..128) of the next sample. Columns whose index reaches the last source
 * column form the "tail" of the row and are copied, so no sample right of
 * the row is read. The same rule serves the host-image resizer. */
#ifndef ZEP_RESIZE_BL_H
#define ZEP_RESIZE_BL_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results besides 0 and 4 (no memory): a size that is not positive or does
 * not fit the 16-bit sampling entries. */
#define ZEP_RESIZE_BAD_SIZE 2
/* Largest source or destination side the 16-bit sampling entries can hold. */
#define ZEP_RESIZE_MAX_SIDE 65535

/* One sampling entry: source index, then the weight (0..128) of the sample
 * after it. Read as a little-endian 32-bit word the index is the low half. */
typedef struct {
  uint16_t index;
  uint16_t weight;
} ZepSampleEntry;

/* Column table of dstSize entries; returns the tail start (the first column
 * whose index is srcSize - 1, or dstSize when there is none). */
int32_t zepResizeColumnTable(ZepSampleEntry *tab, int32_t srcSize, int32_t dstSize);
/* Row table of dstSize entries. */
void zepResizeRowTable(ZepSampleEntry *tab, int32_t srcSize, int32_t dstSize);
/* Second source row of a row entry: index + 1 when the weight is not 0 and
 * the index is not the last row, else the index itself. */
int32_t zepResizeSecondRow(ZepSampleEntry e, int32_t srcSize);

/* Whole-plane bilinear resize, rounded once at the end. 0; 4 when the work
 * block cannot be allocated; 2 for a side below 1 or above 65535. Equal
 * sizes return 0 without writing dst. */
int32_t zepImageResize_BL_C1(MHandle hMem, const uint8_t *src, int32_t srcW,
                             int32_t srcH, int32_t srcPitch, uint8_t *dst,
                             int32_t dstW, int32_t dstH, int32_t dstPitch);

/* Work area bytes zepImageResize_BL_Piece needs for a dstW x dstH output. */
#define ZEP_RESIZE_PIECE_WORK_SIZE(dstW, dstH) (12 * (dstW) + 4 * (dstH))

/* Band resize: output rows [rowStart, rowEnd) of a dstW x dstH resize, only
 * inside [left, right) x [top, bottom) of the output; the rest of the band's
 * rows is 0. dst points at row rowStart. Both passes truncate. When
 * *buildTables is non-zero the tables are built into work (12 dstW + 4 dstH
 * bytes) and the flag is cleared; later bands reuse them. Equal sizes copy
 * the band's rows. 0; 4 when work is null; 2 for a bad side. */
int32_t zepImageResize_BL_Piece(void *work, int32_t *buildTables,
                                const uint8_t *src, int32_t srcW, int32_t srcH,
                                int32_t srcPitch, uint8_t *dst, int32_t dstW,
                                int32_t dstH, int32_t dstPitch,
                                int32_t rowStart, int32_t rowEnd, int32_t left,
                                int32_t top, int32_t right, int32_t bottom);

/* Nearest-neighbour resize of 1 or 3 bytes per pixel (any other value writes
 * nothing). 0; 4 when the offset table cannot be allocated; 2 for a side
 * below 1. */
int32_t zepImageResize_NN(MHandle hMem, const uint8_t *src, int32_t srcPitch,
                          int32_t srcW, int32_t srcH, uint8_t *dst,
                          int32_t dstPitch, int32_t dstW, int32_t dstH,
                          int32_t bytesPerPixel);

/* Horizontal pass of the band resizer: out[j] = (a * 128 + (b - a) * w) >> 7
 * for entry j, with a and b the source bytes at the entry's index and the
 * next one. */
void zepResize_Bilinear_Piece_X(const ZepSampleEntry *entries,
                                const uint8_t *srcRow, uint8_t *out,
                                int32_t count);
/* Vertical blend of the band resizer: dst[i] = (t * 128 + (b - t) * weight)
 * >> 7, or a copy of top when sameRow is non-zero. */
void zepResize_Bilinear_Piece_Y(uint8_t *dst, const uint8_t *top,
                                const uint8_t *bottom, int32_t count,
                                int32_t weight, int32_t sameRow);
/* One byte at a time; the definition zepResize_Bilinear_Piece_Y must match. */
void zepResize_Bilinear_Piece_Y_Ref(uint8_t *dst, const uint8_t *top,
                                    const uint8_t *bottom, int32_t count,
                                    int32_t weight, int32_t sameRow);

#ifdef __cplusplus
}
#endif

#endif
