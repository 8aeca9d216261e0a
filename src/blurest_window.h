/* Window and band placement shared by the banded focus comparisons: where
 * the two 33 x 33 windows of a work-grid point lie in their frames, which
 * grid rows each band takes and the bands' histogram scratch. Internal. */
#ifndef ZEP_BLUREST_WINDOW_H
#define ZEP_BLUREST_WINDOW_H

#include <stdint.h>

#include "vantrel.h"

/* A frame the comparisons can read: plane 0 and a size. */
static inline bool zepFrameUsable(const TORQOFFSCREEN *f) {
  return f && f->ppu8Plane[0] && f->i32Width > 0 && f->i32Height > 0;
}

/* First grid row of band k of `bands` over `rows` rows; band k ends where
 * band k + 1 starts, the last one at `rows`. */
static inline int32_t zepBandRow(int32_t k, int32_t bands, int32_t rows) {
  return k >= bands ? rows : (int32_t)((int64_t)k * rows / bands);
}

/* One scratch block of `size` bytes per band from the manager; on failure
 * the blocks already taken are freed again and false is returned. */
static inline bool zepBandScratchAlloc(MHandle hMemMgr, MByte **scratch, int32_t bands,
                                       MLong size) {
  for (int32_t k = 0; k < bands; ++k) {
    scratch[k] = static_cast<MByte *>(MMemAlloc(hMemMgr, size));
    if (!scratch[k]) {
      for (int32_t j = 0; j < k; ++j) MMemFree(hMemMgr, scratch[j]);
      return false;
    }
  }
  return true;
}

static inline void zepBandScratchFree(MHandle hMemMgr, MByte **scratch, int32_t bands) {
  for (int32_t k = 0; k < bands; ++k) MMemFree(hMemMgr, scratch[k]);
}

/* Centres of the two windows of grid point (x, y): the first frame's is the
 * grid cell's centre ((2x + 1) * 512 / rx, (2y + 1) * 512 / ry), the second
 * frame's the point mapped by the row-major matrix m (rows 0 and 1), scaled
 * by 1024 / rx and 1024 / ry in single precision and truncated. True when
 * both windows of half size `half` lie inside their frames (fw x fh and
 * bw x bh). A mapped centre that is not a number or lies far outside any
 * frame counts as outside before it is turned into an integer. */
static inline bool zepBlurestWindows(const float *m, int32_t x, int32_t y, int32_t rx,
                                     int32_t ry, int32_t half, int32_t fw, int32_t fh,
                                     int32_t bw, int32_t bh, int32_t *fx, int32_t *fy,
                                     int32_t *bx, int32_t *by) {
  *fx = ((2 * x + 1) * 512) / rx;
  *fy = ((2 * y + 1) * 512) / ry;
  if (*fx - half < 0 || *fx + half >= fw || *fy - half < 0 || *fy + half >= fh) return false;
  const float vx = ((m[0] * (float)x + m[1] * (float)y + m[2]) * 1024.0f + 512.0f) / (float)rx;
  const float vy = ((m[3] * (float)x + m[4] * (float)y + m[5]) * 1024.0f + 512.0f) / (float)ry;
  if (!(vx > -1.0e9f && vx < 1.0e9f && vy > -1.0e9f && vy < 1.0e9f)) return false;
  *bx = (int32_t)vx;
  *by = (int32_t)vy;
  return *bx - half >= 0 && *bx + half < bw && *by - half >= 0 && *by + half < bh;
}

/* Confidence code of a clamped difference c (-256..256): 0 for
 * -64 <= c <= 64, else ((c + 256) * 254) / 512 + 1. */
static inline uint8_t zepConfidenceCode(int32_t c) {
  if (c >= -64 && c <= 64) return 0;
  return (uint8_t)(((c + 256) * 254) / 512 + 1);
}

#endif
