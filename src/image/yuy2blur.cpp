/*
 * Box-blurs every second row of a YUY2 picture, handing out one finished row per call. A running
 * sum over source rows yields intermediate rows kept in a ring buffer, and a second running sum
 * over those yields the output. FGB_Init sizes the buffers and the reciprocal table; the call with
 * y = 0 starts a pass, and later calls must ask for y = 2, 4 and so on. The handle carries the
 * sums, the ring positions and the count of source rows taken from call to call.
 */
#include "image/yuy2blur.h"

#include "image/boxblur.h"
#include "vantrel.h"

namespace {

inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

/* Clipped length of the window [x - h, x + h] on [0, n). */
inline int32_t clipped_len(int32_t x, int32_t h, int32_t n) {
  // With n = 10 and h = 2, row 0 gives 3, row 5 gives 5 and row 9 gives 3.
  return imin(n - 1, x + h) - imax(0, x - h) + 1;
}

struct Geometry {
  int32_t half;     /* h */
  int32_t pairs;    /* units per half-row */
  int32_t halfRows; /* even rows */
  int32_t rowBytes; /* bytes of one YUY2 row */
};

Geometry geometry(const FGB_HANDLE *hd) {
  Geometry g;
  // The radius is halved because odd rows are skipped: radius 5 gives h = 2, and height 11 gives 6
  // half-rows.
  g.half = hd->radius >> 1;
  g.pairs = (hd->width + 1) >> 1;
  g.halfRows = (hd->height + 1) >> 1;
  g.rowBytes = 4 * g.pairs;
  return g;
}

const uint32_t *table_row(const FGB_HANDLE *hd, int32_t clippedHeight) {
  return hd->recipTable +
         (intptr_t)(clippedHeight - hd->tableMinHeight) * hd->tableRowLen;
}

// In place, slot 0 is kept for the saved source row, so the rotation starts at, and wraps to, slot
// 1.
uint8_t *ring_first_slot(const FGB_HANDLE *hd) {
  return hd->ring + (hd->inPlace ? hd->ringStride : 0);
}

uint8_t *ring_next(const FGB_HANDLE *hd, uint8_t *slot) {
  slot += hd->ringStride;
  return slot == hd->ringEnd ? ring_first_slot(hd) : slot;
}

uint32_t *first_acc(FGB_HANDLE *hd) { return hd->acc; }
uint32_t *second_acc(FGB_HANDLE *hd) { return hd->acc + hd->accEntries; }

/* First-pass output row F(j) into the ring, summed into the second pass. */
void emit_first_pass_row(FGB_HANDLE *hd, const Geometry &g, int32_t j) {
  hd->firstRow = table_row(hd, clipped_len(j, g.half, g.halfRows));
  hd->outLine(first_acc(hd), hd->ringWrite, hd->width, g.half, g.half,
              hd->firstRow);
  hd->sumLine(hd->ringWrite, hd->width, second_acc(hd), 1);
  hd->ringWrite = ring_next(hd, hd->ringWrite);
}

/* Output half-row i into dst; in place, dst (still the sharp source row,
 * needed by the next call as the leaving row) is saved first. */
void emit_output_row(FGB_HANDLE *hd, const Geometry &g, int32_t i,
                     uint8_t *dst) {
  if (hd->inPlace) MMemCpy(hd->ring, dst, g.rowBytes);
  hd->secondRow = table_row(hd, clipped_len(i, g.half, g.halfRows));
  hd->outLine(second_acc(hd), dst, hd->width, g.half, g.half, hd->secondRow);
}

int32_t start_pass(FGB_HANDLE *hd, const Geometry &g, const uint8_t *src,
                   int32_t pitch, uint8_t *dst) {
  // Drops the ring of an earlier pass, finished or not. If the new allocation fails, the null ring
  // makes FGB_DoBlur refuse later rows until a pass starts.
  if (hd->ring) MMemFree(hd->hMem, hd->ring);
  const int32_t slots = hd->ringRows + (hd->inPlace ? 1 : 0);
  hd->ringStride = g.rowBytes;
  hd->ring = static_cast<uint8_t *>(
      MMemAlloc(hd->hMem, (MLong)((int64_t)slots * g.rowBytes)));
  if (!hd->ring) return 4;
  hd->ringEnd = hd->ring + (intptr_t)slots * g.rowBytes;
  hd->ringRead = hd->ringWrite = ring_first_slot(hd);
  hd->pitch = pitch;
  /* A pass always starts from empty sums, also when the handle has run
   * a pass before. */
  MMemSet(hd->acc, 0, (MLong)(2 * hd->accEntries * (int32_t)sizeof(uint32_t)));
  hd->taken = 0;
  hd->enterSrc = src;
  hd->leaveSrc = hd->inPlace ? hd->ring : src;

  const intptr_t step = (intptr_t)2 * pitch;
  /* halfRows >= 2h + 1, so every row of the opening windows exists. */
  for (int32_t j = 0; j < g.half; ++j) {
    hd->sumLine(hd->enterSrc, hd->width, first_acc(hd), 1);
    hd->enterSrc += step;
    ++hd->taken;
  }
  for (int32_t j = 0; j <= g.half; ++j) {
    hd->sumLine(hd->enterSrc, hd->width, first_acc(hd), 1);
    hd->enterSrc += step;
    ++hd->taken;
    emit_first_pass_row(hd, g, j);
  }
  emit_output_row(hd, g, 0, dst);
  return 0;
}

}  // namespace

extern "C" {

void FGB_SumLine_YUY2(const uint8_t *row, int32_t width, uint32_t *acc,
                      int32_t add) {
  if (add)
    GB_BoxBlurSumLine_YUY2_add_sub(row, nullptr, width, acc);
  else
    GB_BoxBlurSumLine_YUY2_add_sub(nullptr, row, width, acc);
}

void FGB_OutputLine_YUY2(const uint32_t *acc, uint8_t *out, int32_t width,
                         int32_t left, int32_t right,
                         const uint32_t *recipRow) {
  GB_BoxBlurOutLine_YUY2(acc, out, width, left, right, recipRow);
}

// Also handles a half-built handle: FGB_Init zeroes it first, so members not yet allocated are
// null and skipped. The handle is freed last because hMem is read from it.
void FGB_Uninit(FGB_HANDLE **pHandle) {
  if (!pHandle || !*pHandle) return;
  FGB_HANDLE *hd = *pHandle;
  if (hd->acc) MMemFree(hd->hMem, hd->acc);
  if (hd->recipTable) MMemFree(hd->hMem, hd->recipTable);
  if (hd->ring) MMemFree(hd->hMem, hd->ring);
  MMemFree(hd->hMem, hd);
  *pHandle = nullptr;
}

int32_t FGB_Init(MHandle hMem, int32_t width, int32_t height, uint32_t format,
                 int32_t radius, int32_t inPlace, FGB_HANDLE **pHandle) {
  // Requiring 2 * radius < height ensures halfRows >= 2h + 1: radius 4 with height 9 gives h = 2
  // and 5 half-rows.
  if (!pHandle || format != KELM_PAF_YUYV || radius < 0 ||
      (int64_t)2 * radius >= height)
    return 2;
  /* YUY2 rows hold whole pixel pairs. */
  if (width < 2 || (width & 1) || (int64_t)width * 6 > INT32_MAX) return 2;

  FGB_HANDLE *hd = static_cast<FGB_HANDLE *>(MMemAlloc(hMem, sizeof(FGB_HANDLE)));
  if (!hd) return 4;
  MMemSet(hd, 0, sizeof(FGB_HANDLE));
  hd->hMem = hMem;
  hd->format = format;
  hd->inPlace = inPlace ? 1 : 0;
  hd->width = width;
  hd->height = height;
  hd->radius = radius;
  hd->sumLine = FGB_SumLine_YUY2;
  hd->outLine = FGB_OutputLine_YUY2;
  const Geometry g = geometry(hd);
  hd->accEntries = 3 * g.pairs;
  // The window holds 2h + 1 rows, and the entering row is written before the leaving one is
  // subtracted, which takes one more slot.
  hd->ringRows = 2 * g.half + 2;

  hd->acc = static_cast<uint32_t *>(MMemAlloc(
      hMem, (MLong)((int64_t)2 * hd->accEntries * (int64_t)sizeof(uint32_t))));
  if (!hd->acc) {
    FGB_Uninit(&hd);
    return 4;
  }
  MMemSet(hd->acc, 0, (MLong)(2 * hd->accEntries * (int32_t)sizeof(uint32_t)));

  int32_t wMin, wEnd, vMin, vEnd;
  GB_WindowSizeRange(g.half, g.half, g.pairs, &wMin, &wEnd);
  // A span of 2h + 1 rows already shows every clipped height from h + 1 to 2h + 1, so a taller
  // picture needs no larger table.
  GB_WindowSizeRange(g.half, g.half, imin(g.halfRows, 2 * g.half + 1), &vMin,
                     &vEnd);
  hd->recipTable = GB_CreateRecipTable(hMem, wMin, wEnd, vMin, vEnd);
  if (!hd->recipTable) {
    FGB_Uninit(&hd);
    return 4;
  }
  hd->tableRowLen = wEnd;
  hd->tableMinWidth = wMin;
  hd->tableMinHeight = vMin;
  hd->tableEndHeight = vEnd;
  *pHandle = hd;
  return 0;
}

int32_t FGB_DoBlur(FGB_HANDLE *handle, const uint8_t *src, int32_t pitch,
                   int32_t y, uint8_t *dst) {
  if (!handle || !dst || y < 0 || (y & 1)) return 2;
  FGB_HANDLE *hd = handle;
  const Geometry g = geometry(hd);
  if (y == 0) {
    if (!src || pitch < g.rowBytes) return 2;
    return start_pass(hd, g, src, pitch, dst);
  }
  if (!hd->ring) return 2; /* no pass started */

  // For h = 2 and n = 10, row 0 leaves t at 5. Calls with t = 5..9 take in a source row, t = 10
  // and 11 just drop one, and t = 12 and 13 work from the ring alone.
  const int32_t t = hd->taken, h = g.half, n = g.halfRows;
  if (t - 2 * h >= n) return 0; /* every row of the pass is out */
  const int32_t i = y >> 1;
  if (i != t - 2 * h) return 2; /* rows come in order */

  if (t - h >= n) {
    /* Every first-pass row is made: the second window only shrinks. */
    ++hd->taken;
    hd->sumLine(hd->ringRead, hd->width, second_acc(hd), 0);
    hd->ringRead = ring_next(hd, hd->ringRead);
    emit_output_row(hd, g, i, dst);
    return 0;
  }

  const intptr_t step = (intptr_t)2 * hd->pitch;
  if (t < n) {
    GB_BoxBlurSumLine_YUY2_add_sub(hd->enterSrc, hd->leaveSrc, hd->width,
                                   first_acc(hd));
    hd->enterSrc += step;
  } else {
    hd->sumLine(hd->leaveSrc, hd->width, first_acc(hd), 0);
  }
  // In place the pointer stays put, since emit_output_row saves each leaving row to the same slot.
  if (!hd->inPlace) hd->leaveSrc += step;
  ++hd->taken;
  emit_first_pass_row(hd, g, t - h);
  // Output row i = t - 2h drops first-pass row i - h - 1, which exists once t - h reaches 2h + 1;
  // until then the window is clipped at the top.
  if (2 * h + 1 <= t - h) {
    hd->sumLine(hd->ringRead, hd->width, second_acc(hd), 0);
    hd->ringRead = ring_next(hd, hd->ringRead);
  }
  emit_output_row(hd, g, i, dst);
  return 0;
}

}  // extern "C"
