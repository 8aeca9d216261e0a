// Shared body of the two copies of the vision core. Each copy's source file
// includes this header and instantiates the templates with its own copy
// traits; everything here has internal linkage, so the copies share neither
// code nor state and only differ where their traits say so:
//   kZeroFill  the allocator clears the whole host block;
//   kKey       the key of the hidden marker of the copy's aligned blocks, so
//              each free operation recognises its own allocator's blocks only.
#ifndef WQ_BODY_H
#define WQ_BODY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "face/wqcore/wq_types.h"
#include "vantrel.h"

namespace {
namespace wqbody {

// ---- Aligned host blocks ----
//
// For n bytes the host is asked for n + 40 (n < 4096) or n + 72 bytes; the
// caller's address is raw + 40 rounded down to a multiple of 32. The word
// before it holds the raw pointer and the 32-bit word before that a marker
// derived from both addresses and the copy's key. Host blocks are at least
// pointer aligned, which leaves 12 or more bytes in front of the caller's
// address on every target.
constexpr size_t kMaxAlloc = 0x40000000u;
constexpr size_t kPrefix = sizeof(void *) + sizeof(uint32_t);

template <class C>
inline uint32_t BlockMarker(const void *raw, const void *aligned) {
  uint64_t v = (uint64_t)(uintptr_t)aligned ^ ((uint64_t)(uintptr_t)raw << 7);
  v ^= v >> 32;
  return (uint32_t)v ^ C::kKey;
}

template <class C>
void *Alloc(uint32_t n, MHandle memHandle) {
  if (n > kMaxAlloc) return nullptr;
  const uint32_t total = n + (n < 4096 ? 40u : 72u);
  uint8_t *raw = (uint8_t *)MMemAlloc(memHandle, (MLong)total);
  if (!raw) return nullptr;
  const uintptr_t aligned = ((uintptr_t)raw + 40) & ~(uintptr_t)31;
  if (aligned - (uintptr_t)raw < kPrefix) {  // host block below pointer alignment
    MMemFree(memHandle, raw);
    return nullptr;
  }
  if (C::kZeroFill) MMemSet(raw, 0, (MLong)total);
  uint8_t *p = (uint8_t *)aligned;
  const uint32_t marker = BlockMarker<C>(raw, p);
  memcpy(p - sizeof(void *), &raw, sizeof(void *));
  memcpy(p - kPrefix, &marker, sizeof marker);
  return p;
}

// The raw host pointer of a block of this copy's allocator, or null.
template <class C>
uint8_t *OwnBlockRaw(const void *block) {
  const uintptr_t a = (uintptr_t)block;
  if (!block || (a & 31) != 0 || a < 40) return nullptr;
  const uint8_t *p = (const uint8_t *)block;
  uint8_t *raw;
  uint32_t marker;
  memcpy(&raw, p - sizeof(void *), sizeof(void *));
  memcpy(&marker, p - kPrefix, sizeof marker);
  const uintptr_t r = (uintptr_t)raw;
  if (r > a - kPrefix || r < a - 40) return nullptr;
  if (marker != BlockMarker<C>(raw, block)) return nullptr;
  return raw;
}

template <class C>
void Free(void **pp, MHandle memHandle) {
  if (!pp || !*pp) return;
  uint8_t *raw = OwnBlockRaw<C>(*pp);
  if (!raw) return;
  uint8_t *p = (uint8_t *)*pp;
  const uint32_t dead = 0;
  memcpy(p - kPrefix, &dead, sizeof dead);  // a stale copy of the pointer is not ours
  *pp = nullptr;
  MMemFree(memHandle, raw);
}

// ---- Image records and matrices ----

const int8_t kDepthToType[18] = {-1, -1, 0,  1,  -1, 2,  -1, -1, 4,
                                 3,  -1, -1, -1, -1, -1, -1, 5,  6};
// Bytes per sample of each depth code.
const int32_t kDepthBytes[8] = {1, 1, 2, 4, 4, 8, 8, 0};

inline int32_t PixSize(uint32_t type) {
  const uint32_t t = type & 31u;
  return kDepthBytes[t & 7u] * (int32_t)((t >> 3) + 1);
}

// Element type of an image depth and channel count, or -1.
inline int32_t ImageType(uint32_t depth, int32_t channels) {
  const uint32_t idx = (depth & 255u) / 4 + ((depth & WQ_DEPTH_SIGN) ? 1 : 0);
  if (idx >= 18 || channels < 1 || channels > 4) return -1;
  const int32_t code = kDepthToType[idx];
  return code < 0 ? -1 : code + 8 * (channels - 1);
}

// Row step of a created image (whole 32-bit words) and the pixel bytes;
// false for sizes the core does not create.
inline bool ImageLayout(int32_t width, int32_t height, uint32_t depth,
                        int32_t channels, int32_t *step, uint32_t *pixelBytes) {
  const uint32_t bits = depth & ~WQ_DEPTH_SIGN;
  if (width < 1 || height < 1 || channels < 1 || channels > 4 || bits < 1 ||
      bits > 64)
    return false;
  const uint64_t s = ((uint64_t)bits * (uint64_t)channels * (uint64_t)width + 31) / 32 * 4;
  const uint64_t total = s * (uint64_t)height;
  if (total + sizeof(wqImage) > kMaxAlloc) return false;
  *step = (int32_t)s;
  *pixelBytes = (uint32_t)total;
  return true;
}

inline void FillImage(wqImage *img, int32_t width, int32_t height,
                      uint32_t depth, int32_t channels, int32_t step,
                      void *data) {
  img->size = WQ_IMAGE_TAG;
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->channels = channels;
  img->step = step;
  img->data = (uint8_t *)data;
}

inline bool IsMat(const void *arr) {
  uint32_t w;
  memcpy(&w, arr, sizeof w);
  return (w & 0xFFFF0000u) == WQ_MAT_TAG;
}
inline bool IsImage(const void *arr) {
  int32_t w;
  memcpy(&w, arr, sizeof w);
  return w == WQ_IMAGE_TAG;
}

inline wqSize GetSize(const void *arr) {
  wqSize s = {0, 0};
  if (!arr) return s;
  if (IsMat(arr)) {
    const wqMat *m = (const wqMat *)arr;
    s.width = m->cols;
    s.height = m->rows;
  } else if (IsImage(arr)) {
    const wqImage *im = (const wqImage *)arr;
    s.width = im->width;
    s.height = im->height;
  }
  return s;
}

inline wqMat *InitMatHeader(wqMat *mat, int32_t rows, int32_t cols,
                            int32_t type, void *data, int32_t step) {
  if (!mat) return nullptr;
  type &= 31;
  if ((type & 7) == 7 || cols < 1 || rows < 1) return nullptr;
  const int64_t minStep64 = rows == 1 ? 0 : (int64_t)cols * PixSize((uint32_t)type);
  if (minStep64 > 0x7FFFFFFF) return nullptr;
  const int32_t minStep = (int32_t)minStep64;
  mat->type = WQ_MAT_TAG | (uint32_t)type;
  mat->data = (uint8_t *)data;
  mat->rows = rows;
  mat->cols = cols;
  mat->refcount = nullptr;
  if (step == 0 || step == WQ_MAT_AUTO_STEP) {
    mat->step = minStep;
    mat->type |= WQ_MAT_CONT;
    return mat;
  }
  if (step < minStep) return nullptr;
  mat->step = rows == 1 ? 0 : step;
  if (mat->step == minStep) mat->type |= WQ_MAT_CONT;
  return mat;
}

// Matrix view of an image record or a matrix header; null when the record
// gives none (an image whose header set-up is refused included).
inline wqMat *GetMat(const void *arr, wqMat *header, int32_t *coi) {
  if (!arr || !header) return nullptr;
  if (coi) *coi = 0;
  if (IsMat(arr)) {
    wqMat *m = (wqMat *)arr;
    return m->data ? m : nullptr;
  }
  if (!IsImage(arr)) return nullptr;
  const wqImage *im = (const wqImage *)arr;
  if (!im->data) return nullptr;
  const int32_t type = ImageType(im->depth, im->channels);
  if (type < 0) return nullptr;
  return InitMatHeader(header, im->height, im->width, type, im->data, im->step);
}

template <class C>
wqImage *CreateOwnImageHeader(int32_t width, int32_t height, uint32_t depth,
                              int32_t channels, void *data, MHandle memHandle) {
  int32_t step;
  uint32_t bytes;
  if (!ImageLayout(width, height, depth, channels, &step, &bytes)) return nullptr;
  wqImage *img = (wqImage *)Alloc<C>((uint32_t)sizeof(wqImage), memHandle);
  if (!img) return nullptr;
  memset(img, 0, sizeof *img);
  FillImage(img, width, height, depth, channels, step, data);
  return img;
}

template <class C>
wqImage *CreateOwnImage(int32_t width, int32_t height, uint32_t depth,
                        int32_t channels, MHandle memHandle) {
  int32_t step;
  uint32_t bytes;
  if (!ImageLayout(width, height, depth, channels, &step, &bytes)) return nullptr;
  const uint32_t total = (uint32_t)sizeof(wqImage) + bytes;
  uint8_t *block = (uint8_t *)Alloc<C>(total, memHandle);
  if (!block) return nullptr;
  memset(block, 0, total);
  FillImage((wqImage *)block, width, height, depth, channels, step,
            block + sizeof(wqImage));
  return (wqImage *)block;
}

// ---- Integral images ----

const uint32_t kSqrTab[256] = {
#define WQ_SQ4(v) (v) * (v), ((v) + 1) * ((v) + 1), ((v) + 2) * ((v) + 2), ((v) + 3) * ((v) + 3)
#define WQ_SQ16(v) WQ_SQ4(v), WQ_SQ4((v) + 4), WQ_SQ4((v) + 8), WQ_SQ4((v) + 12)
    WQ_SQ16(0u),   WQ_SQ16(16u),  WQ_SQ16(32u),  WQ_SQ16(48u),
    WQ_SQ16(64u),  WQ_SQ16(80u),  WQ_SQ16(96u),  WQ_SQ16(112u),
    WQ_SQ16(128u), WQ_SQ16(144u), WQ_SQ16(160u), WQ_SQ16(176u),
    WQ_SQ16(192u), WQ_SQ16(208u), WQ_SQ16(224u), WQ_SQ16(240u),
#undef WQ_SQ16
#undef WQ_SQ4
};

// Sums wrap modulo 2^32: unsigned arithmetic, stored into signed entries.
inline void IntegralRows(const uint8_t *src, int32_t srcStep, int32_t *sum,
                         int32_t sumStep, int32_t *sqsum, int32_t sqsumStep,
                         int32_t width, int32_t height) {
  uint32_t *s0 = (uint32_t *)sum;
  uint32_t *q0 = (uint32_t *)sqsum;
  memset(s0, 0, (size_t)(width + 1) * 4);
  if (q0) memset(q0, 0, (size_t)(width + 1) * 4);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = src + (ptrdiff_t)y * srcStep;
    const uint32_t *above = (const uint32_t *)((const uint8_t *)sum + (ptrdiff_t)y * sumStep);
    uint32_t *out = (uint32_t *)((uint8_t *)sum + (ptrdiff_t)(y + 1) * sumStep);
    uint32_t run = 0;
    out[0] = 0;
    for (int32_t x = 0; x < width; ++x) {
      run += row[x];
      out[x + 1] = above[x + 1] + run;
    }
    if (!q0) continue;
    const uint32_t *qa = (const uint32_t *)((const uint8_t *)sqsum + (ptrdiff_t)y * sqsumStep);
    uint32_t *qo = (uint32_t *)((uint8_t *)sqsum + (ptrdiff_t)(y + 1) * sqsumStep);
    uint32_t qrun = 0;
    qo[0] = 0;
    for (int32_t x = 0; x < width; ++x) {
      qrun += kSqrTab[row[x]];
      qo[x + 1] = qa[x + 1] + qrun;
    }
  }
}

// Checks of the integral entry points, then the sums. A 64-bit sum image is
// refused like any other type.
template <class C>
void Integral(const void *src, void *sum, void *sqsum) {
  wqMat sh, uh, qh;
  const wqMat *s = GetMat(src, &sh, nullptr);
  const wqMat *u = GetMat(sum, &uh, nullptr);
  if (!s || !u) return;
  if (u->cols != s->cols + 1 || u->rows != s->rows + 1) return;
  if ((u->type & 31u) != WQ_32S || (s->type & 31u) != WQ_8U) return;
  const wqMat *q = nullptr;
  if (sqsum) {
    q = GetMat(sqsum, &qh, nullptr);
    if (!q || q->rows != u->rows || q->cols != u->cols || (q->type & 31u) != WQ_32S)
      return;
  }
  IntegralRows(s->data, s->step, (int32_t *)u->data, u->step,
               q ? (int32_t *)q->data : nullptr, q ? q->step : 0, s->cols,
               s->rows);
}

}  // namespace wqbody
}  // namespace

#endif
