/* Bicubic resize of one 8-bit plane: cubic convolution (Keys kernel,
 * a = -0.5) in 10-bit fixed point, sampling aligned at the first pixel
 * (output column x samples source position x * srcW / dstW). Taps outside
 * the plane take the edge sample. */
#ifndef ZEP_BICUBIC_H
#define ZEP_BICUBIC_H

#include "kelm_types.h"
#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of the weight table: pairs (near, far) for t = i / 1024,
 * i = 0 ... 1024, stored as 2 * KELM_CUBIC_TAB_ENTRIES int32 values. near is
 * the Q10 weight of a tap at distance t, far that of a tap at distance
 * t + 1. */
#define KELM_CUBIC_TAB_ENTRIES 1025

/* Blocks a caller may keep between calls of one pair of sizes. Null
 * pointers are allocated from the memory handle on first use and stored
 * back; the caller frees both (pCoeffTab first, then pWork). pWork holds
 * 24 * dstW bytes: four rows of dstW int32 values, then dstW (ix, fx) pairs
 * of the column table. */
typedef struct {
  int32_t *pWork;
  int32_t *pCoeffTab;
} YOLP_CubicCache;

/* Resizes src into dst. Equal sizes copy the plane row by row (any size).
 * Results: 0; 2 for a null cache or a side below 5 in source or
 * destination; 4 when a block cannot be allocated (blocks already stored
 * in the cache stay for the caller to free). */
MRESULT YOLP_ImageResize_Cubic_C1(MHandle hMem, const uint8_t *src,
                                  int32_t srcW, int32_t srcH, int32_t srcPitch,
                                  uint8_t *dst, int32_t dstW, int32_t dstH,
                                  int32_t dstPitch, YOLP_CubicCache *cache);

/* YOLP_ImageResize_Cubic_C1 on two 8-bit one-channel records with a cache
 * of its own, freed before returning; the callee's result. */
MRESULT resize_Cubic1(MHandle hMem, const ImageRec *src, ImageRec *dst);

/* Fills the 1025 (near, far) pairs of the weight table. */
void KELM_InitCubicCoeffTab(int32_t *coeffTab);

/* Column table of dstW pairs (ix, fx) for first-pixel aligned positions
 * x * (srcW / dstW) in single precision, and its interior [xStart, xEnd):
 * xStart is the first column with ix above 0 (dstW when none), xEnd one
 * past the last column with ix + 2 below srcW. */
void KELM_BuildCubicColumns(int32_t srcW, int32_t dstW, int32_t *colTab,
                            int32_t *xStart, int32_t *xEnd);

/* The two passes. colTab: dstW pairs (ix, fx), ix the truncated source
 * column (within -2 ... srcW), fx its Q10 fraction (0 ... 1024). Columns in
 * [xStart, xEnd) have all four taps inside the row and skip the edge tests;
 * the others clamp each tap to the row. rowBuf: four rows of dstW int32
 * values, rotated in place as the window moves down. */
void KELM_Resize_Bicubic_8u_C1(const uint8_t *src, int32_t srcW, int32_t srcH,
                               int32_t srcPitch, uint8_t *dst, int32_t dstW,
                               int32_t dstH, int32_t dstPitch, int32_t xStart,
                               int32_t xEnd, const int32_t *colTab,
                               const int32_t *coeffTab, int32_t **rowBuf);

#ifdef __cplusplus
}
#endif

#endif
