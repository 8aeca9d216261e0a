/* Vision core of the facial-feature code, eye-centre copy: the same
 * operations as the main copy (wq_core.h) for the eye-centre engine and its
 * open-eye detector, sharing no code and no state with it. It has no arena:
 * its blocks are zero-filled host blocks, its images separate zero-filled
 * blocks. */
#ifndef WQ_ECL_H
#define WQ_ECL_H

#include "face/wqcore/wq_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 32-byte-aligned zero-filled host block; null when n > 0x40000000 or the
 * host refuses. */
void *KOBALDINE_ecl_wqAlloc(uint32_t n, MHandle memHandle);
/* Frees *p when it holds a block of KOBALDINE_ecl_wqAlloc and clears *p. */
void KOBALDINE_ecl_wqFree(void **p, MHandle memHandle);

wqImage *KOBALDINE_ecl_wqCreateImageHeader(int32_t width, int32_t height,
                                           uint32_t depth, int32_t channels,
                                           void *data, MHandle memHandle);
wqImage *KOBALDINE_ecl_wqCreateImage(int32_t width, int32_t height,
                                     uint32_t depth, int32_t channels,
                                     MHandle memHandle);
void KOBALDINE_ecl_wqReleaseImageHeader(wqImage **image, MHandle memHandle);
void KOBALDINE_ecl_wqReleaseImage(wqImage **image, MHandle memHandle);

wqSize KOBALDINE_ecl_wqGetSize(const void *arr);
wqMat *KOBALDINE_ecl_wqInitMatHeader(wqMat *mat, int32_t rows, int32_t cols,
                                     int32_t type, void *data, int32_t step);
wqMat *KOBALDINE_ecl_wqCreateMatHeader(int32_t rows, int32_t cols,
                                       int32_t type, MHandle memHandle);
wqMat *KOBALDINE_ecl_wqGetMat(const void *arr, wqMat *header, int32_t *coi);

wqMemStorage *KOBALDINE_ecl_wqCreateMemStorage(int32_t blockSize,
                                               MHandle memHandle);
wqMemStorage *KOBALDINE_ecl_wqCreateChildMemStorage(wqMemStorage *parent,
                                                    MHandle memHandle);
void KOBALDINE_ecl_wqClearMemStorage(wqMemStorage *storage, MHandle memHandle);
void KOBALDINE_ecl_wqReleaseMemStorage(wqMemStorage **storage,
                                       MHandle memHandle);
void KOBALDINE_ecl_wqSaveMemStoragePos(const wqMemStorage *storage,
                                       wqMemStoragePos *pos);
void KOBALDINE_ecl_wqRestoreMemStoragePos(wqMemStorage *storage,
                                          const wqMemStoragePos *pos);
int32_t KOBALDINE_ecl_wqGoNextMemBlock(wqMemStorage *storage,
                                       MHandle memHandle);

wqSeq *KOBALDINE_ecl_wqCreateSeq(int32_t flags, int32_t headerSize,
                                 int32_t elemSize, wqMemStorage *storage,
                                 MHandle memHandle);
void KOBALDINE_ecl_wqSetSeqBlockSize(wqSeq *seq, int32_t delta);
int32_t KOBALDINE_ecl_wqGrowSeq(wqSeq *seq, MHandle memHandle);
void *KOBALDINE_ecl_wqSeqPush(wqSeq *seq, const void *element,
                              MHandle memHandle);
void *KOBALDINE_ecl_wqGetSeqElem(const wqSeq *seq, int32_t index,
                                 wqSeqBlock **blockOut);
void KOBALDINE_ecl_wqClearSeq(wqSeq *seq);
int32_t KOBALDINE_ecl_wqPartitionSeq(MHandle memHandle, const wqSeq *seq,
                                     wqMemStorage *storage, wqSeq **labels,
                                     wqIsEqualFunc isEqual, void *userData,
                                     int32_t isSet);
/* 1 when two wqRect eye rectangles are alike in place and width. */
int32_t KOBALDINE_ecl_wqIsEqualEyeRects(const void *a, const void *b,
                                        void *userData);

void KOBALDINE_ecl_wqIntegral(const void *src, void *sum, void *sqsum);
/* Largest r with r x r <= value. */
uint32_t KOBALDINE_ecl_wqSqrt_32(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
