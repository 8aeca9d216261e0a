/* Rolling integral images: the rows of a summed-area table that a sliding
 * window needs, kept in a fixed pool of row buffers (slots).
 *
 * Integral row k (0 <= k <= h) holds R[k][j] = sum of v(x, y) over x < j and
 * y < k; row 0 and column 0 are zero. The plain set stores unsigned 32-bit
 * entries that wrap modulo 2^32 (a window sum read as int32 is true while it
 * stays below 2^31); the 64-bit set stores exact int64 entries.
 *
 * Rows appear in increasing order, each built on its present predecessor,
 * and disappear from the bottom, so the present rows are always one run.
 * Building is not thread safe per record; window sums may be read by many
 * threads while nobody builds or drops. */
#ifndef ZEP_ROLLINT_H
#define ZEP_ROLLINT_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t cols;       /* entries per row: source width + 1 */
  int32_t rows;       /* row-table entries: source height + 1 */
  void **rowTable;    /* rowTable[k]: buffer of row k, null while absent */
  void *poolBlock;    /* slotCount * cols * entry size + 16 bytes */
  void *pool;         /* poolBlock rounded up to 8 bytes: slot 0 */
  int32_t *slotUsed;  /* 1 while the slot holds a row */
  int32_t slotCount;
} GuidedRollInt;

/* Four quantities interleaved per column: channel c of column j is entry
 * 4 j + c. Columns 0..w and rows 0..h are used. */
typedef struct {
  int32_t cols;       /* source width + 4 */
  int32_t rows;       /* source height + 4 */
  int32_t channels;   /* 4 */
  int32_t rowEntries; /* cols * 4 */
  void **rowTable;
  void *poolBlock;    /* slotCount * rowEntries * entry size + 16 bytes */
  void *pool;
  int32_t *slotUsed;
  int32_t slotCount;
} GuidedRollInt4;

/* New record over img's width and height with slotCount slots and row 0
 * present (zero, slot 0); null when memory runs out (nothing is left
 * allocated) or slotCount is below 1. 32-bit entries. */
GuidedRollInt *guided_rollint_create(MHandle hMem, const ImageRec *img, int32_t slotCount);
/* The same with 64-bit entries. */
GuidedRollInt *guided_rollint64_create(MHandle hMem, const ImageRec *img, int32_t slotCount);
/* Frees slot flags, pool, row table and record; clears *pRec; returns 1.
 * A null pRec or *pRec does nothing. */
int32_t guided_rollint_release(MHandle hMem, GuidedRollInt **pRec);
int32_t guided_rollint64_release(MHandle hMem, GuidedRollInt **pRec);
/* Four-channel records; freed by their user (see rollint::free_x4). */
GuidedRollInt4 *guided_rollintx4_create(MHandle hMem, const ImageRec *img, int32_t slotCount);
GuidedRollInt4 *guided_rollint64x4_create(MHandle hMem, const ImageRec *img, int32_t slotCount);

#ifdef __cplusplus
}

/* The three operations the filters perform on a record, written once for
 * both entry widths: E is uint32_t for the plain set, int64_t for the 64-bit
 * set. A source value is handed over as uint32_t (samples and products of
 * samples, zero-extended) or int32_t (signed values, sign-extended). */
namespace rollint {

inline int32_t row_entries(const GuidedRollInt *r) { return r->cols; }
inline int32_t row_entries(const GuidedRollInt4 *r) { return r->rowEntries; }
/* Source height covered by the record. */
inline int32_t source_height(const GuidedRollInt *r) { return r->rows - 1; }
inline int32_t source_height(const GuidedRollInt4 *r) { return r->rows - 4; }
inline int32_t source_width(const GuidedRollInt *r) { return r->cols - 1; }
inline int32_t source_width(const GuidedRollInt4 *r) { return r->cols - 4; }

template <class E, class Rec>
inline E *row(const Rec *r, int32_t k) {
  return static_cast<E *>(r->rowTable[k]);
}

template <class Rec>
inline bool present(const Rec *r, int32_t k) {
  return k >= 0 && k <= source_height(r) && r->rowTable[k] != nullptr;
}

/* Results of a build. */
enum { kBuildSkipped = 0, kBuilt = 1, kNoSlot = -1 };

/* Gives row k the lowest free slot; null when all are taken. */
template <class E, class Rec>
inline E *take_slot(Rec *r, int32_t k) {
  for (int32_t i = 0; i < r->slotCount; ++i) {
    if (r->slotUsed[i] == 0) {
      r->slotUsed[i] = 1;
      E *buf = static_cast<E *>(r->pool) + (intptr_t)i * row_entries(r);
      r->rowTable[k] = buf;
      return buf;
    }
  }
  return nullptr;
}

/* Builds row k + 1 from source row k: v(x) is the source value of column x.
 * Does nothing unless row k is present and row k + 1 absent; kNoSlot (and
 * nothing written) when every slot holds a row. */
template <class E, class Fn>
inline int32_t build_row(GuidedRollInt *r, int32_t k, Fn v) {
  if (k < 0 || k >= source_height(r) || !r->rowTable[k] || r->rowTable[k + 1])
    return kBuildSkipped;
  const E *prev = row<E>(r, k);
  E *dst = take_slot<E>(r, k + 1);
  if (!dst) return kNoSlot;
  const int32_t w = source_width(r);
  E s = 0;
  dst[0] = 0;
  for (int32_t x = 0; x < w; ++x) {
    s = (E)(s + (E)v(x));
    dst[x + 1] = (E)(s + prev[x + 1]);
  }
  return kBuilt;
}

/* The same for a four-channel record: v(x, c) is the value of plane c. */
template <class E, class Fn>
inline int32_t build_row4(GuidedRollInt4 *r, int32_t k, Fn v) {
  if (k < 0 || k >= source_height(r) || !r->rowTable[k] || r->rowTable[k + 1])
    return kBuildSkipped;
  const E *prev = row<E>(r, k);
  E *dst = take_slot<E>(r, k + 1);
  if (!dst) return kNoSlot;
  const int32_t w = source_width(r);
  E s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  dst[0] = dst[1] = dst[2] = dst[3] = 0;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t j = (x + 1) * 4;
    s0 = (E)(s0 + (E)v(x, 0));
    s1 = (E)(s1 + (E)v(x, 1));
    s2 = (E)(s2 + (E)v(x, 2));
    s3 = (E)(s3 + (E)v(x, 3));
    dst[j] = (E)(s0 + prev[j]);
    dst[j + 1] = (E)(s1 + prev[j + 1]);
    dst[j + 2] = (E)(s2 + prev[j + 2]);
    dst[j + 3] = (E)(s3 + prev[j + 3]);
  }
  return kBuilt;
}

/* Drops rows y0 - 1, y0 - 2, ... down to the first absent one, freeing
 * their slots. */
template <class E, class Rec>
inline void drop_below(Rec *r, int32_t y0) {
  int32_t k = y0 - 1;
  if (k > source_height(r)) k = source_height(r);
  for (; k >= 0 && r->rowTable[k]; --k) {
    const intptr_t slot = (row<E>(r, k) - static_cast<E *>(r->pool)) / row_entries(r);
    r->slotUsed[slot] = 0;
    r->rowTable[k] = nullptr;
  }
}

/* Sum over x0 <= x < x1, y0 <= y < y1 (rows y0 and y1 present), in the
 * entry width. */
template <class E>
inline E window_sum(const GuidedRollInt *r, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  const E *a = row<E>(r, y0), *b = row<E>(r, y1);
  return (E)((E)(b[x1] - b[x0]) - (E)(a[x1] - a[x0]));
}

template <class E>
inline E window_sum4(const GuidedRollInt4 *r, int32_t c, int32_t x0, int32_t x1, int32_t y0,
                     int32_t y1) {
  const E *a = row<E>(r, y0), *b = row<E>(r, y1);
  const int32_t i0 = x0 * 4 + c, i1 = x1 * 4 + c;
  return (E)((E)(b[i1] - b[i0]) - (E)(a[i1] - a[i0]));
}

/* Frees a four-channel record: slot flags, pool, row table, record; clears
 * *pRec. */
void free_x4(MHandle hMem, GuidedRollInt4 **pRec);

}  // namespace rollint
#endif

#endif
