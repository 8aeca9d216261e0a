/* Vision core of the facial-feature code, main copy: raw memory and arenas,
 * image and matrix records, storages and sequences, partition, the row
 * filter engine with smoothing, morphology and Sobel derivatives, the corner
 * measure, resize, threshold, regions of interest and integral images.
 *
 * Failure is reported by a null result or by leaving the destination as it
 * was; nothing logs. Release operations take the address of the caller's
 * variable and clear it. Every byte comes from the host allocator through
 * the memory handle the caller passes (an arena keeps its own handle). */
#ifndef WQ_CORE_H
#define WQ_CORE_H

#include "face/wqcore/wq_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Raw memory ---- */

/* Arena of `size` bytes (null when size < 1 or memory runs out). */
wqMemManager *KOBALDINE_wqCreateMemManager(int32_t size, MHandle memHandle);
/* n bytes from the arena (rounded up to the arena unit: 4 bytes on 32-bit
 * targets, pointer size elsewhere); from wqAlloc when the arena is full
 * (such blocks outlive rewind and destroy and are released with wqFree).
 * Null for a null manager or when the host refuses. */
void *KOBALDINE_wqAllocMem(uint32_t n, wqMemManager *manager);
void KOBALDINE_wqRewindMemManager(wqMemManager *manager);
void KOBALDINE_wqDestroyMemManager(wqMemManager **manager);

/* 32-byte-aligned host block of n bytes (contents not cleared); null when
 * n > 0x40000000 or the host refuses. */
void *wqAlloc(uint32_t n, MHandle memHandle);
/* Frees *p when it holds a block of wqAlloc and clears *p; anything else
 * (arena blocks in particular) is left alone, the variable too. */
void wqFree(void **p, MHandle memHandle);

/* ---- Image records and matrix views ---- */

/* Arena record over the caller's pixels. Null for sizes below 1, channels
 * outside 1..4, a depth of 0 or above 64 bits, or when memory runs out. */
wqImage *wqCreateImageHeader(int32_t width, int32_t height, uint32_t depth,
                             int32_t channels, void *data,
                             wqMemManager *manager);
/* Record and zero-filled pixels in one arena block. */
wqImage *wqCreateImage(int32_t width, int32_t height, uint32_t depth,
                       int32_t channels, wqMemManager *manager);
void wqReleaseImageHeader(wqImage **image, MHandle memHandle);
void wqReleaseImage(wqImage **image, MHandle memHandle);

/* {cols, rows} of a matrix, {width, height} of an image, {0, 0} else. */
wqSize wqGetSize(const void *arr);
/* Matrix view of an image record or matrix header (see the copy notes in
 * wq_types.h); null when there is none. *coi (optional) is set to 0. */
wqMat *wqGetMat(const void *arr, wqMat *header, int32_t *coi);

/* ---- Storages, sequences, partition ---- */

wqMemStorage *wqCreateMemStorage(int32_t blockSize, MHandle memHandle);
wqMemStorage *wqCreateChildMemStorage(wqMemStorage *parent, MHandle memHandle);
void wqClearMemStorage(wqMemStorage *storage, MHandle memHandle);
void wqReleaseMemStorage(wqMemStorage **storage, MHandle memHandle);
/* Moves the storage to its next block; 1 on success, 0 on failure. */
int32_t iwqGoNextMemBlock(wqMemStorage *storage, MHandle memHandle);

wqSeq *wqCreateSeq(int32_t flags, int32_t headerSize, int32_t elemSize,
                   wqMemStorage *storage, MHandle memHandle);
/* Gives a full sequence more room; 1 on success, 0 on failure. */
int32_t iwqGrowSeq(wqSeq *seq, MHandle memHandle);
void *wqSeqPush(wqSeq *seq, const void *element, MHandle memHandle);
/* Element `index` (-total..2 total - 1 accepted), or null. */
void *wqGetSeqElem(const wqSeq *seq, int32_t index, wqSeqBlock **blockOut);
void wqClearSeq(wqSeq *seq);
/* Classes of the elements under isEqual (either order joins a pair): stores
 * a sequence of 32-bit class labels (-1 for skipped elements) in *labels
 * and returns the class count; 0 with *labels untouched on failure. */
int32_t wqPartitionSeq(MHandle memHandle, const wqSeq *seq,
                       wqMemStorage *storage, wqSeq **labels,
                       wqIsEqualFunc isEqual, void *userData, int32_t isSet);

/* ---- Resize, threshold, region of interest, integral images ---- */

extern const uint32_t iplox_wq8x32fSqrTab[256];

/* dst = maxValue where src > threshold, else 0 (8-bit one-channel records
 * of equal size; in place allowed). */
void wqThreshold(const wqImage *src, wqImage *dst, int32_t threshold,
                 uint8_t maxValue);
/* Arena copy of the inclusive rectangle; null unless it lies inside src. */
wqImage *KOBALDINE_wqGetImageROI(const wqImage *src, wqBoxRect rect,
                                 wqMemManager *manager);
/* Sum (and optional squared sum) integral images of an 8-bit one-channel
 * source into signed 32-bit one-channel images one larger each way;
 * entries wrap modulo 2^32. Nothing is written on any mismatch. */
void wqIntegral(const void *src, void *sum, void *sqsum);
int32_t iwqIntegralImage_8u32s_C1R(const uint8_t *src, int32_t srcStep,
                                   int32_t *sum, int32_t sumStep,
                                   int32_t *sqsum, int32_t sqsumStep,
                                   int32_t width, int32_t height);

/* Resize of 8-bit images of one type: interpolation 0 nearest neighbour,
 * any other bilinear (1 to 4 channels). Returns 0. */
int32_t wqResize(MHandle memHandle, const void *src, void *dst,
                 int32_t interpolation);
void iwqResize_NN_8u_C1R(const uint8_t *src, int32_t srcStep,
                         int32_t srcWidth, int32_t srcHeight, uint8_t *dst,
                         int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                         int32_t pixelSize, MHandle memHandle);
void iwqResize_Bilinear_8u_C1R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle);
void iwqResize_Bilinear_8u_C2R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle);
void iwqResize_Bilinear_8u_C3R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle);
void iwqResize_Bilinear_8u_C4R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle);

/* ---- Filter engine and smoothing ---- */

/* Strip routines: (source rows, source step, destination rows, destination
 * step, size {width, height of the band}, state, mode); mode 0 the whole
 * image, 1 the first band, 2 the last band, other values a middle band.
 * The rows produced are written back into size->height. The source is only
 * read. */

extern const float iwqSmallGaussianTab[4][7];

void KOBALDINE_iwqFilterInitAlloc(MHandle memHandle, int32_t width,
                                  int32_t kind, int32_t channels,
                                  int32_t kernelWidth, int32_t kernelHeight,
                                  int32_t anchorX, int32_t anchorY,
                                  const void *kernel, int32_t kernelType,
                                  iwqFilterState **state);
void KOBALDINE_iwqFilterFree(iwqFilterState **state, MHandle memHandle);
void iwqSmoothInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                        int32_t channels, int32_t kernelWidth,
                        int32_t kernelHeight, int32_t smoothType,
                        iwqFilterState **state);
void iwqSmoothFree(iwqFilterState **state, MHandle memHandle);
void iwqBlurInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                      int32_t size, iwqFilterState **state);
/* Smoothing types WQ_SMOOTH_*; src and dst of equal size and type. */
void KOBALDINE_wqSmooth(MHandle memHandle, const void *src, void *dst,
                        int32_t smoothType, int32_t kernelWidth,
                        int32_t kernelHeight);

int32_t iwqBlur_8u_CnR(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                       int32_t dstStep, wqSize *size, iwqFilterState *state,
                       int32_t mode);
int32_t iwqBlur_32f_CnR(const float *src, int32_t srcStep, float *dst,
                        int32_t dstStep, wqSize *size, iwqFilterState *state,
                        int32_t mode);
int32_t iwqGaussianBlur_32f_CnR(const float *src, int32_t srcStep, float *dst,
                                int32_t dstStep, wqSize *size,
                                iwqFilterState *state, int32_t mode);
/* Routines the smoothing table names that compute nothing: they leave the
 * destination untouched. */
int32_t iwqBlur_8u16s_C1R(const uint8_t *src, int32_t srcStep, int16_t *dst,
                          int32_t dstStep, wqSize *size, iwqFilterState *state,
                          int32_t mode);
int32_t iwqBlur_8s16s_C1R(const int8_t *src, int32_t srcStep, int16_t *dst,
                          int32_t dstStep, wqSize *size, iwqFilterState *state,
                          int32_t mode);
int32_t iwqGaussianBlur_8u_CnR(const uint8_t *src, int32_t srcStep,
                               uint8_t *dst, int32_t dstStep, wqSize *size,
                               iwqFilterState *state, int32_t mode);
int32_t iwqMedianBlur_8u_CnR(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                             int32_t dstStep, wqSize *size,
                             iwqFilterState *state, int32_t mode);
int32_t iwqBilateralFiltering_8u_CnR(const uint8_t *src, int32_t srcStep,
                                     uint8_t *dst, int32_t dstStep,
                                     wqSize *size, iwqFilterState *state,
                                     int32_t mode);

/* ---- Morphology ---- */

wqStructuringElement *KOBALDINE_wqCreateStructuringElementEx(
    MHandle memHandle, int32_t cols, int32_t rows, int32_t anchorX,
    int32_t anchorY, int32_t shape, const int32_t *values);
void KOBALDINE_wqReleaseStructuringElement(wqStructuringElement **element,
                                           MHandle memHandle);
/* 8-bit one-channel src and dst of equal size (dst may be src); a null
 * element is a 3 x 3 rectangle anchored at its centre. */
void KOBALDINE_wqErode(MHandle memHandle, const void *src, void *dst,
                       const wqStructuringElement *element, int32_t iterations);
void wqDilate(MHandle memHandle, const void *src, void *dst,
              const wqStructuringElement *element, int32_t iterations);
void iwqMorphologyApply(MHandle memHandle, const void *src, void *dst,
                        const wqStructuringElement *element,
                        int32_t iterations, int32_t operation);
void iwqMorphologyInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                            int32_t channels, int32_t cols, int32_t rows,
                            int32_t anchorX, int32_t anchorY, int32_t shape,
                            const int32_t *values, iwqFilterState **state);
void iwqMorphologyFree(iwqFilterState **state, MHandle memHandle);
int32_t iwqErodeStrip_Rect_8u_C1R(const uint8_t *src, int32_t srcStep,
                                  uint8_t *dst, int32_t dstStep, wqSize *size,
                                  iwqFilterState *state, int32_t mode);
int32_t iwqDilateStrip_Rect_8u_C1R(const uint8_t *src, int32_t srcStep,
                                   uint8_t *dst, int32_t dstStep, wqSize *size,
                                   iwqFilterState *state, int32_t mode);
int32_t iwqErodeStrip_8u_C1R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                             int32_t dstStep, wqSize *size,
                             iwqFilterState *state, int32_t mode);
int32_t iwqDilateStrip_8u_C1R(const uint8_t *src, int32_t srcStep,
                              uint8_t *dst, int32_t dstStep, wqSize *size,
                              iwqFilterState *state, int32_t mode);

/* ---- Sobel derivatives and corner measure ---- */

/* Fills `kernel` (int32 taps, float for kind 9) and returns its flag, or -1
 * for an order that size 3 does not provide. Size -1 is Scharr. */
int32_t iwqGetSobelKernel(void *kernel, int32_t order, int32_t size,
                          int32_t kind, int32_t flip);
void iwqSobelInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                       int32_t aperture, int32_t flip, int32_t dx, int32_t dy,
                       iwqFilterState **state);
int32_t iwqSobel_8u16s_C1R(const uint8_t *src, int32_t srcStep, int16_t *dst,
                           int32_t dstStep, wqSize *size, iwqFilterState *state,
                           int32_t mode);
/* Smaller eigenvalue of the structure tensor of an 8-bit one-channel image
 * into a float one-channel record of the same size. */
void KOBALDINE_wqCornerMinEigenVal(MHandle memHandle, const void *src,
                                   void *dst, int32_t blockSize,
                                   int32_t aperture);
void iwqMinEigenVal_8u32f_C1R(MHandle memHandle, const uint8_t *src,
                              int32_t srcStep, float *dst, int32_t dstStep,
                              int32_t width, int32_t height, int32_t aperture,
                              int32_t blockSize, float *workBlock);
void iwqCalcMinValues(const float *sumXX, const float *sumYY,
                      const float *sumXY, int32_t width, int32_t sumStep,
                      float *dst, int32_t dstStep, int32_t rows, float scale);

#ifdef __cplusplus
}
#endif

#endif
