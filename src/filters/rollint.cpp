/*
 * Creates and frees the records of rolling integral images, in which a table with one entry per
 * integral row points into a pool of slotCount row slots. The one- and four-channel forms, with 4-
 * or 8-byte entries, share one creation and one release routine. Row 0 is ready on return; the
 * other rows start absent and are left to the code that builds the integral.
 */
#include "filters/rollint.h"

#include "vantrel.h"

namespace {

// Common creation of both record types and entry widths: the record
// (zeroed), the row table (zeroed: every row absent), the pool (not
// zeroed), the slot flags (zeroed); then row 0 goes into slot 0 as zeros.
// Frees what it took and returns null when an allocation fails or a size
// does not fit the host's 32-bit block sizes.
template <class Rec>
Rec *create(MHandle hMem, const ImageRec *img, int32_t slotCount, int32_t extra,
            int32_t channels, int32_t entrySize) {
  if (!img || img->width < 0 || img->height < 0 || slotCount < 1) return nullptr;
  const int64_t cols = (int64_t)img->width + extra;
  const int64_t rows = (int64_t)img->height + extra;
  const int64_t rowEntries = cols * channels;
  const int64_t tableBytes = rows * (int64_t)sizeof(void *);
  // The 16 spare bytes cover the up to 7 lost to alignment below. Width 639 plus one column, 100
  // slots and 8-byte entries give 640 x 100 x 8 + 16 = 512016.
  const int64_t poolBytes = (int64_t)slotCount * rowEntries * entrySize + 16;
  const int64_t flagBytes = (int64_t)slotCount * (int64_t)sizeof(int32_t);
  // flagBytes needs no test of its own: a slot takes at least 4 pool bytes, so poolBytes is
  // larger.
  if (cols > INT32_MAX || rows > INT32_MAX || tableBytes > INT32_MAX || poolBytes > INT32_MAX)
    return nullptr;

  Rec *r = static_cast<Rec *>(MMemAlloc(hMem, (MLong)sizeof(Rec)));
  if (!r) return nullptr;
  MMemSet(r, 0, (MLong)sizeof(Rec));
  r->cols = (int32_t)cols;
  r->rows = (int32_t)rows;
  r->slotCount = slotCount;
  r->rowTable = static_cast<void **>(MMemAlloc(hMem, (MLong)tableBytes));
  if (r->rowTable) {
    MMemSet(r->rowTable, 0, (MLong)tableBytes);
    r->poolBlock = MMemAlloc(hMem, (MLong)poolBytes);
  }
  if (r->poolBlock) {
    r->slotUsed = static_cast<int32_t *>(MMemAlloc(hMem, (MLong)flagBytes));
    if (r->slotUsed) MMemSet(r->slotUsed, 0, (MLong)flagBytes);
  }
  // slotUsed is allocated last and only if the others succeeded, so null means some step failed;
  // the zeroed record shows which blocks exist.
  if (!r->slotUsed) {
    if (r->rowTable) MMemFree(hMem, r->rowTable);
    if (r->poolBlock) MMemFree(hMem, r->poolBlock);
    MMemFree(hMem, r);
    return nullptr;
  }
  // Rounds up to a multiple of 8 (20 becomes 24); poolBlock keeps the address that must be freed.
  r->pool = (void *)(((uintptr_t)r->poolBlock + 7u) & ~(uintptr_t)7u);
  r->slotUsed[0] = 1;
  r->rowTable[0] = r->pool;
  MMemSet(r->pool, 0, (MLong)(rowEntries * entrySize));
  return r;
}

template <class Rec>
void free_rec(MHandle hMem, Rec **pRec) {
  // A second release through the same pointer ends here, as the first one cleared it.
  if (!pRec || !*pRec) return;
  Rec *r = *pRec;
  if (r->slotUsed) MMemFree(hMem, r->slotUsed);
  if (r->poolBlock) MMemFree(hMem, r->poolBlock);
  if (r->rowTable) MMemFree(hMem, r->rowTable);
  MMemFree(hMem, r);
  *pRec = nullptr;
}

GuidedRollInt4 *create_x4(MHandle hMem, const ImageRec *img, int32_t slotCount,
                          int32_t entrySize) {
  GuidedRollInt4 *r = create<GuidedRollInt4>(hMem, img, slotCount, 4, 4, entrySize);
  // create leaves these two fields at 0. A width of 100 gives 104 columns and 416 entries per row.
  if (r) {
    r->channels = 4;
    r->rowEntries = r->cols * 4;
  }
  return r;
}

}  // namespace

namespace rollint {
void free_x4(MHandle hMem, GuidedRollInt4 **pRec) { free_rec(hMem, pRec); }
}  // namespace rollint

extern "C" {

GuidedRollInt *guided_rollint_create(MHandle hMem, const ImageRec *img, int32_t slotCount) {
  return create<GuidedRollInt>(hMem, img, slotCount, 1, 1, 4);
}

// The entry width is not stored in the record, so its user must keep to 8-byte entries.
GuidedRollInt *guided_rollint64_create(MHandle hMem, const ImageRec *img, int32_t slotCount) {
  return create<GuidedRollInt>(hMem, img, slotCount, 1, 1, 8);
}

int32_t guided_rollint_release(MHandle hMem, GuidedRollInt **pRec) {
  free_rec(hMem, pRec);
  return 1;
}

int32_t guided_rollint64_release(MHandle hMem, GuidedRollInt **pRec) {
  free_rec(hMem, pRec);
  return 1;
}

GuidedRollInt4 *guided_rollintx4_create(MHandle hMem, const ImageRec *img, int32_t slotCount) {
  return create_x4(hMem, img, slotCount, 4);
}

GuidedRollInt4 *guided_rollint64x4_create(MHandle hMem, const ImageRec *img,
                                          int32_t slotCount) {
  return create_x4(hMem, img, slotCount, 8);
}

}  // extern "C"
