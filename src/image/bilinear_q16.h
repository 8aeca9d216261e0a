/* Fixed-point bilinear core with 16.16 positions and 8-bit weights.
 *
 * Sampling is aligned at the first pixel: output index i of D sits at source
 * position i * step with step = (S << 16) / D (truncated). A position splits
 * into the index x0 of its left sample and the weight a = ((x0 + 1) << 16 -
 * pos) >> 8 (1..256) of that sample. Positions at or past the last sample
 * (S - 1) take the last sample alone: x0 = S - 2 with weight 0, so the last
 * column and row are sampled and no sample past the line is read. The
 * position of each index is i * step, never a value fed back from a clamp.
 *
 * A source row is interpolated into 16-bit values h = s0 * a + s1 * (256 -
 * a); an output sample is (top * c + bottom * (256 - c)) >> 16, truncated.
 * The pieces below are the building blocks of every resizer that uses this
 * core; mcvResizeSingleComponentBilinear is the single-plane member. */
#ifndef ZEP_BILINEAR_Q16_H
#define ZEP_BILINEAR_Q16_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Left sample and its weight (0..256). */
typedef struct {
  uint16_t x0;
  uint16_t w;
} McvBilinearEntry;

/* 16.16 step from srcSize samples to dstSize (both at least 1). */
int64_t mcvBilinearStep(int32_t srcSize, int32_t dstSize);
/* Entry of 16.16 position pos in a line of n samples (n at least 1). */
McvBilinearEntry mcvBilinearTap(int64_t pos, int32_t n);
/* Column table of dstWidth entries. */
void mcvBilinearColumns(McvBilinearEntry *tab, int32_t srcWidth, int32_t dstWidth);
/* Horizontal pass of one source row whose samples lie sampleStep bytes
 * apart (1 for planes, 2 for YUYV luma, 3 or 4 for RGB channels). */
void mcvBilinearInterpRow(const McvBilinearEntry *tab, int32_t count,
                          const uint8_t *srcRow, int32_t srcWidth,
                          int32_t sampleStep, uint16_t *out);
/* Vertical pass: dst[j * dstStep] = ((top - bottom) * c + bottom * 256) >> 16. */
void mcvBilinearBlendRow(const uint16_t *top, const uint16_t *bottom,
                         int32_t c, int32_t count, uint8_t *dst,
                         int32_t dstStep);

/* Work bytes the plane driver needs: the column table and two rows. */
#define MCV_BILINEAR_WORK_SIZE(dstWidth) (8 * (dstWidth))

/* Plane driver without argument checks: one channel whose samples lie
 * srcStep bytes apart in the source and dstStep bytes apart in the output;
 * work holds MCV_BILINEAR_WORK_SIZE(dstWidth) bytes (column table of
 * dstWidth entries, then rows A and B of dstWidth 16-bit values). Sizes at
 * least 1; source sides below 65536. */
void mcvBilinearPlane(uint16_t *work, const uint8_t *src, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcPitch, int32_t srcStep,
                      uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                      int32_t dstPitch, int32_t dstStep);

/* The plane driver for output rows firstRow .. endRow - 1 and the first
 * count of the dstWidth columns (0 <= count <= dstWidth), with the whole
 * plane's positions: a band writes the same bytes as the whole resize does
 * in those rows, and bands of one plane can run side by side. */
void mcvBilinearPlaneBand(uint16_t *work, const uint8_t *src, int32_t srcWidth,
                          int32_t srcHeight, int32_t srcPitch, int32_t srcStep,
                          uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                          int32_t dstPitch, int32_t dstStep, int32_t count,
                          int32_t firstRow, int32_t endRow);

/* Bilinear resize of one 8-bit plane with the caller's work buffer (at
 * least 8 x dstWidth bytes); allocates nothing. 0; -1 when src, work or dst
 * is null; -2 when a size is below 1, a source side exceeds 65535 or
 * workSize is below 8 x dstWidth. */
int32_t mcvResizeSingleComponentBilinear(uint16_t *work, int32_t workSize,
                                         const uint8_t *src, int32_t srcWidth,
                                         int32_t srcHeight, int32_t srcPitch,
                                         uint8_t *dst, int32_t dstWidth,
                                         int32_t dstHeight, int32_t dstPitch);

#ifdef __cplusplus
}
#endif

#endif
