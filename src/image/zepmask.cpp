/*
 * Builds 8-bit masks on aligned host memory, copies and fills them, and clears small regions in
 * place. Mask creation and release go through the aligned allocator, which stores the host pointer
 * ahead of the block so that freeing needs only the aligned address. Strided copies run row by row
 * through the byte copy. Region removal works in the caller's scratch buffer alone: one pass
 * labels pixels and merges touching regions, a second resolves areas, and a third erases pixels of
 * regions that are too small.
 */
#include "image/zepmask.h"

#include <string.h>

#include "vantrel.h"

namespace {

// The host pointer is kept in a pointer-sized slot in front of each aligned
// block; it need not be pointer-aligned (alignment 4 on a 64-bit host).
constexpr uintptr_t kSlot = sizeof(void *);

// Rounds up to a multiple of 16, so 17 gives 32 and 16 stays 16.
inline int32_t align16(int32_t n) { return (n + 15) & ~15; }

// Region table of zepMask_RemoveHole: one 32-bit word per entry. A root
// holds its area (bit 31 clear), an absorbed entry holds the index of the
// entry it was merged into with bit 31 set. Areas are 31-bit, so no region
// of a mask can wrap them.
constexpr uint32_t kAbsorbed = 0x80000000u;
constexpr uint32_t kAreaMax = 0x7FFFFFFFu;
// Labels are 16-bit (entry index + 1, 0 = none).
constexpr int32_t kMaxEntries = 65535;

// These helpers go through memcpy because the addresses may be unaligned: the scratch buffer and
// the pool carry no alignment requirement.
inline uint16_t load16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline void store16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// Union-find over the tail of the scratch buffer, which it does not own. Entries below count are
// in use, and count never passes capacity.
struct RegionTable {
  uint8_t *base;
  int32_t count;
  int32_t capacity;

  uint32_t get(int32_t i) const { return load32(base + 4 * (size_t)i); }
  void set(int32_t i, uint32_t v) { store32(base + 4 * (size_t)i, v); }

  // Root of entry i; shortens the chain on the way (parents always have
  // smaller indices, which the ascending resolve relies on).
  int32_t root(int32_t i) {
    int32_t r = i;
    uint32_t e;
    while ((e = get(r)) & kAbsorbed) r = (int32_t)(e & ~kAbsorbed);
    // Second walk repoints the entries passed on the way straight at r. It stops at r itself,
    // whose bit 31 is clear.
    while ((e = get(i)) & kAbsorbed) {
      int32_t next = (int32_t)(e & ~kAbsorbed);
      set(i, kAbsorbed | (uint32_t)r);
      i = next;
    }
    return r;
  }
  // Expects r to be a root, and by to be at most kAreaMax so that the subtraction cannot wrap. The
  // sum saturates, which keeps bit 31 free for the absorbed mark.
  void grow(int32_t r, uint32_t by) {
    uint32_t a = get(r);
    set(r, a > kAreaMax - by ? kAreaMax : a + by);
  }
};

}  // namespace

extern "C" {

void *zepJMemAlloc_Aligned(MHandle hMem, int32_t size, int32_t alignment) {
  uint32_t al = (uint32_t)alignment;
  if (al & (al - 1)) return nullptr;
  if (size < 0) return nullptr;
  uint64_t a = al < 4 ? 4 : al;
  uint64_t request = a + (uint64_t)size + kSlot;
  if (request > 0x7FFFFFFFu) return nullptr;
  void *raw = MMemAlloc(hMem, (MLong)request);
  if (!raw) return nullptr;
  // Adding a + kSlot before rounding down leaves more than kSlot bytes between raw and the result,
  // so the slot always fits, and the block still ends within the request. With 8-byte pointers,
  // alignment 16 and raw 0x1008, the sum 0x1020 is already aligned and the slot lies at 0x1018.
  uintptr_t res = ((uintptr_t)raw + (uintptr_t)a + kSlot) & ~((uintptr_t)a - 1);
  memcpy((void *)(res - kSlot), &raw, sizeof raw);
  return (void *)res;
}

void zepJMemFree_Aligned(MHandle hMem, void *p) {
  if (!p) return;
  void *raw;
  memcpy(&raw, (const void *)(((uintptr_t)p & ~(uintptr_t)3) - kSlot),
         sizeof raw);
  MMemFree(hMem, raw);
}

void zepJMemCpy_C(void *dst, const void *src, int32_t n) {
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  if (d == s) return;
  // Equal remainders mean that aligning the source aligns the destination too. The head loop takes
  // at most 3 bytes, so n >= 4 keeps it from running past the end.
  if ((((uintptr_t)d ^ (uintptr_t)s) & 3) == 0 && n >= 4) {
    while ((uintptr_t)s & 3) {
      *d++ = *s++;
      --n;
    }
    for (; n >= 4; n -= 4, d += 4, s += 4) {
      uint32_t w;
      memcpy(&w, s, 4);
      memcpy(d, &w, 4);
    }
  }
  for (; n > 0; --n) *d++ = *s++;
}

void zepJMemCpy(void *dst, const void *src, int32_t n) {
  zepJMemCpy_C(dst, src, n);
}

void zepJImgMemCpy_C(void *dst, int32_t dstPitch, const void *src,
                     int32_t srcPitch, int32_t rowBytes, int32_t rows) {
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  if (d == s || rows == 0) return;
  for (int32_t y = 0; y < rows; ++y) {
    zepJMemCpy_C(d, s, rowBytes);
    d += dstPitch;
    s += srcPitch;
  }
}

void zepJImgMemCpy(void *dst, int32_t dstPitch, const void *src,
                   int32_t srcPitch, int32_t rowBytes, int32_t rows) {
  if (dst != src) zepJImgMemCpy_C(dst, dstPitch, src, srcPitch, rowBytes, rows);
}

int32_t zepMaskCreate(MHandle hMem, ZepMask *mask, int32_t width,
                      int32_t height) {
  int32_t pitch = align16(width);
  int64_t bytes = (int64_t)pitch * height;
  // A zero-sized mask succeeds without touching data, so the field keeps whatever the caller had
  // there. A negative product takes the null path and reports ZEPIMG_ERR_NOMEM.
  if (bytes != 0) {
    void *p = bytes > 0 && bytes <= 0x7FFFFFFF
                  ? zepJMemAlloc_Aligned(hMem, (int32_t)bytes, 16)
                  : nullptr;
    if (!p) return ZEPIMG_ERR_NOMEM;
    mask->data = static_cast<uint8_t *>(p);
  }
  mask->width = width;
  mask->height = height;
  mask->pitch = pitch;
  mask->left = mask->top = mask->right = mask->bottom = 0;
  return ZEPIMG_OK;
}

void zepMaskRelease(MHandle hMem, ZepMask *mask) {
  if (!mask) return;
  zepJMemFree_Aligned(hMem, mask->data);
  mask->data = nullptr;
}

void zepMaskSet(ZepMask *mask, uint8_t value) {
  // The sign checks matter because a negative pitch or height would turn into a huge size_t below.
  if (!mask->data || mask->pitch <= 0 || mask->height <= 0) return;
  memset(mask->data, value, (size_t)mask->pitch * (size_t)mask->height);
}

int32_t zepMaskCpy(const ZepMask *src, ZepMask *dst) {
  if (src->width != dst->width || src->height != dst->height)
    return ZEP_MASK_ERR_SIZE;
  // With shared pixels the rectangle of dst is also left as it was.
  if (src == dst || src->data == dst->data) return ZEPIMG_OK;
  zepJImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, src->width,
                src->height);
  dst->left = src->left;
  dst->top = src->top;
  dst->right = src->right;
  dst->bottom = src->bottom;
  return ZEPIMG_OK;
}

// Disjoint rectangles come out with right <= left or bottom <= top, so callers must test for an
// empty result.
MRECT *zepTrimRect(MRECT *r, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) {
  if (r->left < left) r->left = left;
  if (r->top < top) r->top = top;
  if (r->right > right) r->right = right;
  if (r->bottom > bottom) r->bottom = bottom;
  return r;
}

void zepMMemInfoStatic(const void *pool, uint32_t *total, uint32_t *used) {
  if (!pool) return;
  const uint8_t *p = static_cast<const uint8_t *>(pool);
  // t gathers only free payloads until the loop ends. A 16-byte block in use and a free 32-byte
  // block give u = 8 + 8 + 16 + 8 = 40 and t = 32, hence a total of 72.
  uint32_t t = 0, u = 8;  // u starts with the end marker
  for (;;) {
    uint32_t size = load32(p);
    if (size == 0xFFFFFFFFu) break;
    uint32_t inUse = load32(p + 4);
    u += 8;
    if (inUse)
      u += size;
    else
      t += size;
    p += 8 + (size_t)size;
  }
  t += u;
  if (total) *total = t;
  if (used) *used = u;
}

int32_t zepMask_RemoveHole(ZepMask *mask, uint8_t value, int32_t minArea,
                           void *work, int32_t workSize) {
  if (!mask || !mask->data) return ZEPIMG_OK;
  MRECT rc = {mask->left, mask->top, mask->right, mask->bottom};
  zepTrimRect(&rc, 0, 0, mask->width, mask->height);
  const int32_t rw = rc.right - rc.left, rh = rc.bottom - rc.top;
  if (rw <= 0 || rh <= 0) return ZEPIMG_OK;
  const int64_t labelBytes = 2 * (int64_t)rw * rh;
  if (!work || workSize < labelBytes) return ZEPIMG_ERR_SIZE;

  uint8_t *labels = static_cast<uint8_t *>(work);
  // Labels must start at 0, since pixels that do not match are skipped without a write and are
  // later read as neighbours.
  memset(work, 0, (size_t)workSize);
  RegionTable tab;
  tab.base = labels + labelBytes;
  tab.count = 0;
  // A buffer that holds just the labels gives capacity 0: no pixel is labelled, and the call
  // returns 0 with the mask unchanged.
  int64_t room = (workSize - labelBytes) / 4;
  tab.capacity = room > kMaxEntries ? kMaxEntries : (int32_t)room;

  const size_t lpitch = 2 * (size_t)rw;
  for (int32_t y = 0; y < rh; ++y) {
    const uint8_t *row = mask->data + (size_t)(rc.top + y) * mask->pitch + rc.left;
    uint8_t *lab = labels + (size_t)y * lpitch;
    for (int32_t x = 0; x < rw; ++x) {
      if (row[x] != value) continue;
      // Only labelled neighbours join: a neighbour left unlabelled by a
      // full table is not part of any region.
      int32_t left = x > 0 ? load16(lab + 2 * (x - 1)) : 0;
      int32_t up = y > 0 ? load16(lab - lpitch + 2 * x) : 0;
      int32_t r;
      if (!left && !up) {
        if (tab.count >= tab.capacity) continue;
        r = tab.count++;
        tab.set(r, 0);
      } else if (left && up) {
        // Left and upper neighbours may belong to regions that were separate until this pixel. In
        // a U shape with rows 1 0 1 and 1 1 1, the last pixel joins entry 0 (area 3) to entry 1
        // (area 1), giving 4, then adds itself for 5.
        int32_t a = tab.root(left - 1), b = tab.root(up - 1);
        if (a != b) {
          int32_t keep = a < b ? a : b, gone = a < b ? b : a;
          // The area must be read before the next line overwrites it with the parent index.
          // Keeping the smaller index preserves the order that root and the resolve pass depend
          // on.
          tab.grow(keep, tab.get(gone));
          tab.set(gone, kAbsorbed | (uint32_t)keep);
        }
        r = a < b ? a : b;
      } else {
        r = tab.root((left ? left : up) - 1);
      }
      tab.grow(r, 1);
      store16(lab + 2 * x, (uint16_t)(r + 1));
    }
  }

  // Ascending order resolves every chain: an entry's parent has a smaller
  // index and already holds its root's area.
  for (int32_t i = 0; i < tab.count; ++i) {
    uint32_t e = tab.get(i);
    // From here on every entry holds a plain area, so the last pass can look up a label without
    // following chains. If entry 0 holds 5, entry 1 points to 0 and entry 2 to 1, all three end up
    // as 5.
    if (e & kAbsorbed) tab.set(i, tab.get((int32_t)(e & ~kAbsorbed)));
  }

  // No area is below a limit of zero or less; returning here also keeps the unsigned cast below
  // valid.
  if (minArea <= 0) return ZEPIMG_OK;
  for (int32_t y = 0; y < rh; ++y) {
    uint8_t *row = mask->data + (size_t)(rc.top + y) * mask->pitch + rc.left;
    const uint8_t *lab = labels + (size_t)y * lpitch;
    for (int32_t x = 0; x < rw; ++x) {
      int32_t l = load16(lab + 2 * x);
      // Label 0 covers both other values and pixels met with a full table, and neither is changed.
      if (l && tab.get(l - 1) < (uint32_t)minArea) row[x] = 0;
    }
  }
  return ZEPIMG_OK;
}

}  // extern "C"
