/*
 * Scales 8-bit images, either bilinearly through precomputed index and weight tables or by copying
 * the nearest pixel. Both bilinear entry points interpolate source rows horizontally into two row
 * buffers and blend those vertically for each output row. The whole-plane path keeps 7 extra bits
 * and rounds once, while the band path stores bytes and truncates in both passes, so their pixels
 * can differ. The band path keeps its tables in the caller's work area, so they must be built
 * before later bands reuse them.
 */
#include "image/resize_bl.h"

#include <string.h>

#include "vantrel.h"

namespace {

bool side_ok(int32_t v) { return v >= 1 && v <= ZEP_RESIZE_MAX_SIDE; }

bool sizes_ok(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  return side_ok(srcW) && side_ok(srcH) && side_ok(dstW) && side_ok(dstH);
}

// Centre-aligned source position of output index i, split into an index and
// a fraction. The mix of single and double precision is part of the result:
// it decides the weight at exact half steps.
struct Position {
  int32_t idx;
  float frac;
};

// With 4 inputs and 8 outputs s is 0.5: i = 1 lands at 0.25, giving index 0 and fraction 0.25,
// while i = 0 lands at -0.25. Negative positions arise when enlarging and stay above -0.5, so
// their index is 0.
Position position_of(int32_t i, int32_t srcSize, int32_t dstSize) {
  const float s = (float)srcSize / (float)dstSize;
  const float f = (float)(((double)i + 0.5) * (double)s - 0.5);
  Position p;
  p.idx = (int32_t)f;  // toward zero: -0.4 gives 0 with a negative fraction
  p.frac = f - (float)p.idx;
  return p;
}

// Rounds to the nearest 1/128: 0.25 gives 32, and 0.999 gives 128, the next sample alone. The
// fraction must not be negative; both table builders handle that case first.
uint16_t weight_of(float frac) { return (uint16_t)(int32_t)(frac * 128.0f + 0.5f); }

// Horizontal pass of zepImageResize_BL_C1: the sample x 128.
void horizontal_q7(const ZepSampleEntry *cols, int32_t tail, int32_t dstW,
                   const uint8_t *row, uint32_t *out) {
  // Before the tail the index is at most srcW - 2, so index + 1 is still inside the row.
  for (int32_t x = 0; x < tail; ++x) {
    const int32_t a = row[cols[x].index];
    const int32_t b = row[cols[x].index + 1];
    out[x] = (uint32_t)(a * 128 + (b - a) * (int32_t)cols[x].weight);
  }
  for (int32_t x = tail; x < dstW; ++x) out[x] = (uint32_t)row[cols[x].index] * 128u;
}

// Horizontal pass of the band resizer over the columns [left, right).
void horizontal_bytes(const ZepSampleEntry *cols, int32_t tail, int32_t left,
                      int32_t right, const uint8_t *row, uint8_t *out) {
  // Splits the range at the tail. Either part may be empty, as when the range starts in the tail
  // and mid does not exceed left.
  const int32_t mid = tail < right ? tail : right;
  if (mid > left) zepResize_Bilinear_Piece_X(cols + left, row, out + left, mid - left);
  for (int32_t x = (left > tail ? left : tail); x < right; ++x) out[x] = row[cols[x].index];
}

// Tail start of a column table built for srcW.
int32_t find_tail(const ZepSampleEntry *cols, int32_t srcW, int32_t dstW) {
  // Finds the value zepResizeColumnTable returned, since that function writes index srcW - 1 for
  // tail columns alone.
  for (int32_t x = 0; x < dstW; ++x)
    if (cols[x].index == srcW - 1) return x;
  return dstW;
}

// Equals (t * (128 - w) + b * w) >> 7, so it cannot go negative for weights 0..128. The fraction
// is dropped: 10 and 20 at weight 32 give 1600 >> 7 = 12.
inline uint8_t blend7(int32_t t, int32_t b, int32_t w) {
  return (uint8_t)((t * 128 + (b - t) * w) >> 7);
}

}  // namespace

extern "C" {

// For 4 inputs and 8 outputs, column 6 sits at 2.75 and gets index 2, weight 96; column 7 sits at
// 3.25 and starts the tail, so 7 is returned. A source one column wide is all tail and returns 0.
int32_t zepResizeColumnTable(ZepSampleEntry *tab, int32_t srcSize, int32_t dstSize) {
  int32_t tail = dstSize;
  for (int32_t i = 0; i < dstSize; ++i) {
    Position p = position_of(i, srcSize, dstSize);
    if (p.frac < 0.0f) {
      p.frac = 0.0f;
      p.idx = 0;
    }
    if (p.idx < srcSize - 1) {
      tab[i].index = (uint16_t)p.idx;
      tab[i].weight = weight_of(p.frac);
    } else {
      tab[i].index = (uint16_t)(srcSize - 1);
      tab[i].weight = 0;
      if (tail == dstSize) tail = i;
    }
  }
  return tail;
}

// Unlike the column table, the last source row may keep a weight here: going from 4 rows to 8,
// output row 7 gets index 3 and weight 32. zepResizeSecondRow settles that case.
void zepResizeRowTable(ZepSampleEntry *tab, int32_t srcSize, int32_t dstSize) {
  for (int32_t i = 0; i < dstSize; ++i) {
    const Position p = position_of(i, srcSize, dstSize);
    if (p.frac < 0.0f) {
      tab[i].index = 0;
      tab[i].weight = 0;
    } else {
      // f stays below srcSize - 0.5, so the index needs no upper clamp.
      tab[i].index = (uint16_t)p.idx;
      tab[i].weight = weight_of(p.frac);
    }
  }
}

// Returning the index itself tells both callers to skip the blend and ignore the weight.
int32_t zepResizeSecondRow(ZepSampleEntry e, int32_t srcSize) {
  return (e.weight != 0 && e.index < srcSize - 1) ? e.index + 1 : e.index;
}

int32_t zepImageResize_BL_C1(MHandle hMem, const uint8_t *src, int32_t srcW,
                             int32_t srcH, int32_t srcPitch, uint8_t *dst,
                             int32_t dstW, int32_t dstH, int32_t dstPitch) {
  if (!sizes_ok(srcW, srcH, dstW, dstH)) return ZEP_RESIZE_BAD_SIZE;
  if (srcW == dstW && srcH == dstH) return 0;

  // Two rows of 32-bit sums take 8 * dstW bytes, the column entries 4 * dstW and the row entries 4
  // * dstH.
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, 12 * dstW + 4 * dstH));
  if (!block) return 4;
  uint32_t *bufA = reinterpret_cast<uint32_t *>(block);
  uint32_t *bufB = bufA + dstW;
  ZepSampleEntry *cols = reinterpret_cast<ZepSampleEntry *>(bufB + dstW);
  ZepSampleEntry *rows = cols + dstW;
  const int32_t tail = zepResizeColumnTable(cols, srcW, dstW);
  zepResizeRowTable(rows, srcH, dstH);

  uint32_t *topBuf = bufA, *botBuf = bufB;
  int32_t prev0 = -1, prev1 = -1;
  uint8_t *out = dst;
  for (int32_t y = 0; y < dstH; ++y, out += dstPitch) {
    const int32_t i0 = rows[y].index;
    const int32_t i1 = zepResizeSecondRow(rows[y], srcH);
    const int32_t w = rows[y].weight;
    // Row cache: each source row is interpolated once per run of rows.
    if (i0 != prev0 || i1 != prev1) {
      // Stepping from source rows (2, 3) to (3, 4) finds row 3 already in the lower buffer, so
      // swapping the pointers leaves one row to interpolate.
      if (i0 == prev1) {
        uint32_t *t = topBuf;
        topBuf = botBuf;
        botBuf = t;
      } else {
        horizontal_q7(cols, tail, dstW, src + (intptr_t)i0 * srcPitch, topBuf);
      }
      // The copy keeps botBuf equal to row prev1 even when both rows are the same; a later step
      // from (2, 2) to (2, 3) relies on it when it swaps.
      if (i1 == i0)
        MMemCpy(botBuf, topBuf, 4 * dstW);
      else
        horizontal_q7(cols, tail, dstW, src + (intptr_t)i1 * srcPitch, botBuf);
      prev0 = i0;
      prev1 = i1;
    }
    if (i1 == i0) {
      // Both passes scale by 128, which makes 14 bits, and 8192 is half a unit. A sum of 1600
      // (12.5 * 128) gives 212992 >> 14 = 13, where the band path gives 12.
      for (int32_t x = 0; x < dstW; ++x)
        out[x] = (uint8_t)(((int32_t)topBuf[x] * 128 + 8192) >> 14);
    } else {
      for (int32_t x = 0; x < dstW; ++x) {
        const int32_t t = (int32_t)topBuf[x], b = (int32_t)botBuf[x];
        out[x] = (uint8_t)((t * 128 + (b - t) * w + 8192) >> 14);
      }
    }
  }
  MMemFree(hMem, block);
  return 0;
}

// Bands of one picture share work, so its tables must stay intact and the sizes unchanged between
// calls. A cleared flag or a null buildTables means the tables already there are used.
int32_t zepImageResize_BL_Piece(void *work, int32_t *buildTables,
                                const uint8_t *src, int32_t srcW, int32_t srcH,
                                int32_t srcPitch, uint8_t *dst, int32_t dstW,
                                int32_t dstH, int32_t dstPitch,
                                int32_t rowStart, int32_t rowEnd, int32_t left,
                                int32_t top, int32_t right, int32_t bottom) {
  if (!sizes_ok(srcW, srcH, dstW, dstH)) return ZEP_RESIZE_BAD_SIZE;
  if (srcW == dstW && srcH == dstH) {
    // Copy the band's rows. One block when the pitches agree; row by row
    // otherwise, so a narrower source pitch is never read past.
    if (srcPitch == dstPitch) {
      MMemCpy(dst, src + (intptr_t)rowStart * dstPitch, (rowEnd - rowStart) * dstPitch);
    } else {
      for (int32_t r = rowStart; r < rowEnd; ++r)
        MMemCpy(dst + (intptr_t)(r - rowStart) * dstPitch, src + (intptr_t)r * srcPitch, dstW);
    }
    return 0;
  }
  if (!work) return 4;

  uint8_t *bufA = static_cast<uint8_t *>(work);
  uint8_t *bufB = bufA + 4 * dstW;
  ZepSampleEntry *cols = reinterpret_cast<ZepSampleEntry *>(bufB + 4 * dstW);
  ZepSampleEntry *rows = cols + dstW;
  int32_t tail;
  if (buildTables && *buildTables) {
    *buildTables = 0;
    tail = zepResizeColumnTable(cols, srcW, dstW);
    zepResizeRowTable(rows, srcH, dstH);
  } else {
    // The tail start is not stored in work, so later bands search for it again.
    tail = find_tail(cols, srcW, dstW);
  }

  if (bottom < rowStart || rowEnd < top) {
    MMemSet(dst, 0, (rowEnd - rowStart) * dstPitch);
    return 0;
  }

  uint8_t *topBuf = bufA, *botBuf = bufB;
  int32_t prev0 = -1, prev1 = -1;
  for (int32_t r = rowStart; r < rowEnd; ++r) {
    uint8_t *out = dst + (intptr_t)(r - rowStart) * dstPitch;
    // Clearing the full pitch first zeroes the columns outside [left, right) and the padding, so
    // dst must hold dstPitch bytes for the last row too.
    MMemSet(out, 0, dstPitch);
    if (r < top || r >= bottom) continue;
    const int32_t i0 = rows[r].index;
    const int32_t i1 = zepResizeSecondRow(rows[r], srcH);
    if (i0 != prev0 || i1 != prev1) {
      if (i0 == prev1) {
        uint8_t *t = topBuf;
        topBuf = botBuf;
        botBuf = t;
      } else {
        horizontal_bytes(cols, tail, left, right, src + (intptr_t)i0 * srcPitch, topBuf);
      }
      if (i1 == i0) {
        if (right > left) MMemCpy(botBuf + left, topBuf + left, right - left);
      } else {
        horizontal_bytes(cols, tail, left, right, src + (intptr_t)i1 * srcPitch, botBuf);
      }
      prev0 = i0;
      prev1 = i1;
    }
    if (right > left)
      zepResize_Bilinear_Piece_Y(out + left, topBuf + left, botBuf + left, right - left,
                                 rows[r].weight, i0 == i1);
  }
  return 0;
}

// Each entry also reads the byte after its index, so callers must stop where the tail begins.
void zepResize_Bilinear_Piece_X(const ZepSampleEntry *entries, const uint8_t *srcRow,
                                uint8_t *out, int32_t count) {
  int32_t j = 0;
  for (; j + 2 <= count; j += 2) {
    const uint8_t *p0 = srcRow + entries[j].index;
    const uint8_t *p1 = srcRow + entries[j + 1].index;
    out[j] = blend7(p0[0], p0[1], entries[j].weight);
    out[j + 1] = blend7(p1[0], p1[1], entries[j + 1].weight);
  }
  if (j < count) {
    const uint8_t *p = srcRow + entries[j].index;
    out[j] = blend7(p[0], p[1], entries[j].weight);
  }
}

void zepResize_Bilinear_Piece_Y_Ref(uint8_t *dst, const uint8_t *top,
                                    const uint8_t *bottom, int32_t count,
                                    int32_t weight, int32_t sameRow) {
  if (sameRow) {
    if (count > 0) MMemCpy(dst, top, count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) dst[i] = blend7(top[i], bottom[i], weight);
}

void zepResize_Bilinear_Piece_Y(uint8_t *dst, const uint8_t *top,
                                const uint8_t *bottom, int32_t count,
                                int32_t weight, int32_t sameRow) {
  if (sameRow) {
    if (count > 0) MMemCpy(dst, top, count);
    return;
  }
  int32_t i = 0;
  // Goes byte by byte until top + i is a multiple of 4. dst and bottom may have any alignment, as
  // memcpy does the loads and stores.
  while (i < count && ((uintptr_t)(top + i) & 3u) != 0) {
    dst[i] = blend7(top[i], bottom[i], weight);
    ++i;
  }
  // Four bytes per step as two 16-bit lanes: t * (128 - w) + b * w is at
  // most 255 * 128 per lane, so no lane carries into the next.
  const uint32_t wt = (uint32_t)(128 - weight), wb = (uint32_t)weight;
  for (; i + 4 <= count; i += 4) {
    uint32_t t, b;
    memcpy(&t, top + i, 4);
    memcpy(&b, bottom + i, 4);
    // The shift pushes low bits of the upper lane into the lower one, and the last mask removes
    // them. Bytes 10 and 20 at weight 32 give 960 + 640 = 1600, then 12, as in blend7.
    const uint32_t even = (((t & 0x00FF00FFu) * wt + (b & 0x00FF00FFu) * wb) >> 7) & 0x00FF00FFu;
    const uint32_t odd =
        ((((t >> 8) & 0x00FF00FFu) * wt + ((b >> 8) & 0x00FF00FFu) * wb) >> 7) & 0x00FF00FFu;
    const uint32_t v = even | (odd << 8);
    memcpy(dst + i, &v, 4);
  }
  for (; i < count; ++i) dst[i] = blend7(top[i], bottom[i], weight);
}

// Column offsets are computed once and reused for every row. Enlarging 2 to 4 divides 1, 5, 9, 13
// by 8 and picks 0, 0, 1, 1; reducing 4 to 2 divides 1 and 9 by 4 and picks 0 and 2.
int32_t zepImageResize_NN(MHandle hMem, const uint8_t *src, int32_t srcPitch,
                          int32_t srcW, int32_t srcH, uint8_t *dst,
                          int32_t dstPitch, int32_t dstW, int32_t dstH,
                          int32_t bytesPerPixel) {
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return ZEP_RESIZE_BAD_SIZE;
  int32_t *offs = static_cast<int32_t *>(MMemAlloc(hMem, 4 * dstW));
  if (!offs) return 4;
  // t / (2 D) with t = min(S, D) - 1 + 2 S i: the nearest centre when
  // enlarging, the nearest of i * S / D when reducing, the lower on a tie.
  int64_t t = (int64_t)(srcW < dstW ? srcW : dstW) - 1;
  // t needs 64 bits: it approaches 2 * S * D, and sides have no upper limit here.
  for (int32_t x = 0; x < dstW; ++x, t += 2 * (int64_t)srcW) {
    int32_t c = (int32_t)(t / (2 * (int64_t)dstW));
    if (c >= srcW) c = srcW - 1;
    offs[x] = c * bytesPerPixel;
  }
  if (bytesPerPixel == 1 || bytesPerPixel == 3) {
    t = (int64_t)(srcH < dstH ? srcH : dstH) - 1;
    uint8_t *out = dst;
    for (int32_t y = 0; y < dstH; ++y, t += 2 * (int64_t)srcH, out += dstPitch) {
      int32_t r = (int32_t)(t / (2 * (int64_t)dstH));
      if (r >= srcH) r = srcH - 1;
      const uint8_t *row = src + (intptr_t)r * srcPitch;
      if (bytesPerPixel == 1) {
        int32_t x = 0;
        for (; x + 2 <= dstW; x += 2) {
          out[x] = row[offs[x]];
          out[x + 1] = row[offs[x + 1]];
        }
        if (x < dstW) out[x] = row[offs[x]];
      } else {
        for (int32_t x = 0; x < dstW; ++x) {
          out[3 * x] = row[offs[x]];
          out[3 * x + 1] = row[offs[x] + 1];
          out[3 * x + 2] = row[offs[x] + 2];
        }
      }
    }
  }
  MMemFree(hMem, offs);
  return 0;
}

}  // extern "C"
