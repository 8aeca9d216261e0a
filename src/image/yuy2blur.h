/* Streaming two-pass box blur of YUY2 images, one even row per call.
 *
 * Works on the half-resolution grid: a unit is a pixel pair (Y0, U, V; Y1
 * is rebuilt from neighbouring Y0) and a half-row is an even image row.
 * Two clipped boxes of half-width h = radius >> 1 run in cascade (the
 * second over the first's byte output), which gives a tent kernel. The
 * caller produces rows 0, 2, 4, ... in order and fills the odd rows itself.
 * Window rule and output rule are those of the GB_ box blurs. */
#ifndef ZEP_YUY2BLUR_H
#define ZEP_YUY2BLUR_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FGB_SumLineFn)(const uint8_t *row, int32_t width,
                              uint32_t *acc, int32_t add);
typedef void (*FGB_OutLineFn)(const uint32_t *acc, uint8_t *out,
                              int32_t width, int32_t left, int32_t right,
                              const uint32_t *recipRow);

typedef struct {
  MHandle hMem;          /* manager of every buffer of the handle */
  uint32_t format;       /* 0x501 */
  int32_t inPlace;       /* source and destination rows are the same memory */
  int32_t width;
  int32_t height;
  int32_t radius;
  FGB_SumLineFn sumLine;
  FGB_OutLineFn outLine;
  int32_t accEntries;    /* 3 x pairs */
  uint32_t *acc;         /* two rows of accEntries: first pass, second pass */
  int32_t tableRowLen;   /* entries per table row, indexed by clipped width */
  int32_t tableMinWidth; /* smallest clipped width */
  int32_t tableMinHeight;
  int32_t tableEndHeight;
  uint32_t *recipTable;
  const uint32_t *firstRow;  /* table row of the first pass's clipped height */
  const uint32_t *secondRow; /* table row of the second pass's clipped height */
  int32_t ringRows;      /* 2h + 2 first-pass slots */
  int32_t ringStride;    /* bytes per ring row */
  /* In in-place mode ring[0 .. ringStride) is the saved-row slot: after
   * each FGB_DoBlur it holds the unblurred source row that the call
   * overwrote (callers blend the sharp row back from it). The first-pass
   * slots follow it (they start at ring itself otherwise). */
  uint8_t *ring;
  uint8_t *ringEnd;      /* end of the first-pass slots */
  uint8_t *ringRead;     /* oldest first-pass row still in the second window */
  uint8_t *ringWrite;    /* slot for the next first-pass row */
  int32_t taken;         /* source half-rows taken by the first pass */
  const uint8_t *leaveSrc; /* next half-row to subtract (saved slot in place) */
  const uint8_t *enterSrc; /* next half-row to add */
  int32_t pitch;         /* source row pitch of the running pass */
} FGB_HANDLE;

/* 0; 2 for a null handle address, a format other than 0x501, a negative
 * radius, 2 x radius >= height, or an odd or non-positive width; 4 out of
 * memory (no handle stored). */
int32_t FGB_Init(MHandle hMem, int32_t width, int32_t height, uint32_t format,
                 int32_t radius, int32_t inPlace, FGB_HANDLE **pHandle);
/* Produces blurred image row y (0, then 2, 4, ... in order) into dst. src
 * (first byte of row 0) is read in the call for row 0; later calls use the
 * positions kept in the handle. The call for row 0 starts a new pass. A
 * call after the last even row returns 0 and writes nothing. 0; 2 for a
 * null argument, a pitch below the row, a row out of sequence or no pass
 * started; 4 when the ring cannot be allocated. */
int32_t FGB_DoBlur(FGB_HANDLE *handle, const uint8_t *src, int32_t pitch,
                   int32_t y, uint8_t *dst);
/* Frees every buffer and the handle; clears the caller's pointer. Accepts
 * a null address or a null handle. */
void FGB_Uninit(FGB_HANDLE **pHandle);

/* Prefix sums of Y0, U, V of each of the width >> 1 pairs, added (1) or
 * subtracted (0) at entries 3p, 3p + 1, 3p + 2. */
void FGB_SumLine_YUY2(const uint8_t *row, int32_t width, uint32_t *acc,
                      int32_t add);
/* One YUY2 pair per unit by the box output rule; Y1 rebuilt. */
void FGB_OutputLine_YUY2(const uint32_t *acc, uint8_t *out, int32_t width,
                         int32_t left, int32_t right,
                         const uint32_t *recipRow);

#ifdef __cplusplus
}
#endif

#endif
