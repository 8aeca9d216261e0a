// Main copy of the vision core: raw memory and arenas, records, storages,
// sequences, partition, integral images, threshold, regions of interest and
// resize.
#include <stddef.h>
#include <string.h>

#include "face/wqcore/wq_body.h"
#include "face/wqcore/wq_body_seq.h"
#include "face/wqcore/wq_core.h"

namespace {

// Implements the C entry points of the core in two ways: storages, sequences, partition and
// integral images are handed to templates and helpers in wqbody, with MainCopy as the policy type
// where a template takes one, while the arena, image creation, threshold, region copy and resize
// are written out here. Images are carved from a wqMemManager arena, which falls back to wqAlloc
// when it has no room, so a manager must exist before an image is made. wqResize views both
// arguments as matrices, then picks a nearest or bilinear routine by element type. Arguments
// rejected here give a null result or an untouched destination, not an error code.
struct MainCopy {
  static constexpr bool kZeroFill = false;
  static constexpr uint32_t kKey = 0x7A51C0DEu;
};

// Arena blocks are aligned to the arena unit: 4 bytes on the 32-bit target,
// pointer size where pointers are wider, so records holding pointers stay
// naturally aligned.
constexpr uint32_t kArenaUnit = sizeof(void *) > 4 ? (uint32_t)sizeof(void *) : 4u;

}  // namespace

#if UINTPTR_MAX == 0xFFFFFFFFu
// These sizes hold only where a pointer is one 32-bit word; wider pointers enlarge the records,
// which is why the checks sit behind the UINTPTR_MAX test.
static_assert(sizeof(wqMemManager) == 16, "wqMemManager is four words");
static_assert(sizeof(wqImage) == 28, "wqImage is seven words");
static_assert(sizeof(wqMat) == 24, "wqMat is six words");
static_assert(sizeof(wqMemBlock) == 8, "wqMemBlock is two words");
static_assert(sizeof(wqMemStorage) == 24, "wqMemStorage is six words");
static_assert(sizeof(wqSeqBlock) == 20, "wqSeqBlock is five words");
static_assert(sizeof(wqSeq) == 56, "wqSeq is fourteen words");
static_assert(sizeof(wqPartitionNode) == 12, "wqPartitionNode is three words");
static_assert(sizeof(wqStructuringElement) == 24, "wqStructuringElement is six words");
#endif

extern "C" {

const int8_t iplox_wqDepthToType[18] = {-1, -1, 0,  1,  -1, 2,  -1, -1, 4,
                                        3,  -1, -1, -1, -1, -1, -1, 5,  6};
// Bytes per pixel, indexed by the low five bits of a matrix type. Each group of eight is the first
// group times the channel count: slot 2 is 2 bytes, slot 18 is 2 * 3 = 6. The zero slots make the
// nearest resize return without writing, since it refuses a pixel size below 1.
const int32_t iplox_wqPixSize[32] = {1, 1, 2, 4, 4, 8,  8,  0, 2, 2, 4,  8,  8,  16, 16, 0,
                                     3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};
// Entry i is i * i, from 0 up to 255 * 255 = 65025; the macros expand to sixteen groups of sixteen
// consecutive squares.
const uint32_t iplox_wq8x32fSqrTab[256] = {
#define WQ_SQ4(v) (v) * (v), ((v) + 1) * ((v) + 1), ((v) + 2) * ((v) + 2), ((v) + 3) * ((v) + 3)
#define WQ_SQ16(v) WQ_SQ4(v), WQ_SQ4((v) + 4), WQ_SQ4((v) + 8), WQ_SQ4((v) + 12)
    WQ_SQ16(0u),   WQ_SQ16(16u),  WQ_SQ16(32u),  WQ_SQ16(48u),
    WQ_SQ16(64u),  WQ_SQ16(80u),  WQ_SQ16(96u),  WQ_SQ16(112u),
    WQ_SQ16(128u), WQ_SQ16(144u), WQ_SQ16(160u), WQ_SQ16(176u),
    WQ_SQ16(192u), WQ_SQ16(208u), WQ_SQ16(224u), WQ_SQ16(240u),
#undef WQ_SQ16
#undef WQ_SQ4
};

// ---- Raw memory ----

void *wqAlloc(uint32_t n, MHandle memHandle) {
  return wqbody::Alloc<MainCopy>(n, memHandle);
}

void wqFree(void **p, MHandle memHandle) { wqbody::Free<MainCopy>(p, memHandle); }

// The record and the arena bytes share one allocation, so a single free releases both. A size
// below 1 or a failed allocation gives null.
wqMemManager *KOBALDINE_wqCreateMemManager(int32_t size, MHandle memHandle) {
  if (size < 1) return nullptr;
  const uint64_t total = (uint64_t)sizeof(wqMemManager) + (uint64_t)size;
  // The sum is formed in 64 bits and capped here so that it stays positive as a signed 32-bit
  // length.
  if (total > 0x7FFFFFFFu) return nullptr;
  uint8_t *block = (uint8_t *)MMemAlloc(memHandle, (MLong)total);
  if (!block) return nullptr;
  MMemSet(block, 0, (MLong)total);
  wqMemManager *m = (wqMemManager *)block;
  m->base = block + sizeof(wqMemManager);
  m->memHandle = memHandle;
  m->used = 0;
  m->size = size;
  return m;
}

// The request is rounded in 64 bits and compared with the room left, so a
// request near 2^32 can never wrap the counter: it goes to the fall-back,
// which refuses anything above 1 GiB.
void *KOBALDINE_wqAllocMem(uint32_t n, wqMemManager *manager) {
  // Without a manager there is no memory handle either, so the fall-back cannot be tried.
  if (!manager) return nullptr;
  // Rounds up to a multiple of the unit, which must be a power of two for the mask to work: with a
  // unit of 4, 13 becomes 16. A request of 0 stays 0, so it returns the current position and the
  // next request gets the same address.
  const uint64_t rounded = ((uint64_t)n + kArenaUnit - 1) & ~(uint64_t)(kArenaUnit - 1);
  const int64_t room = (int64_t)manager->size - manager->used;
  // The sign test has to come first, because a negative room cast to unsigned would look enormous.
  if (room >= 0 && rounded <= (uint64_t)room) {
    uint8_t *p = manager->base + manager->used;
    manager->used += (int32_t)rounded;
    return p;
  }
  // This block lies outside the arena and the manager keeps no record of it, so rewinding or
  // destroying the manager does not release it. Arena pointers, by contrast, point inside the
  // manager's one block and are not allocations of their own.
  return wqAlloc(n, manager->memHandle);
}

// Makes the whole arena available again without clearing it. Pointers handed out earlier will
// overlap the next ones, so nothing from the arena may still be in use.
void KOBALDINE_wqRewindMemManager(wqMemManager *manager) {
  if (manager) manager->used = 0;
}

// Clears the caller's pointer before the free, so that pointer is not left dangling. Everything
// carved from the arena goes with it.
void KOBALDINE_wqDestroyMemManager(wqMemManager **manager) {
  if (!manager || !*manager) return;
  wqMemManager *m = *manager;
  *manager = nullptr;
  MMemFree(m->memHandle, m);
}

// ---- Image records and matrix views ----

wqImage *wqCreateImageHeader(int32_t width, int32_t height, uint32_t depth,
                             int32_t channels, void *data,
                             wqMemManager *manager) {
  int32_t step;
  uint32_t bytes;
  // The layout is computed here to reject bad shapes and to obtain the step; the byte count goes
  // unused because the pixels come from the caller.
  if (!wqbody::ImageLayout(width, height, depth, channels, &step, &bytes)) return nullptr;
  wqImage *img = (wqImage *)KOBALDINE_wqAllocMem((uint32_t)sizeof(wqImage), manager);
  if (!img) return nullptr;
  // Arena memory still holds old contents after a rewind, so the record is cleared before it is
  // filled.
  memset(img, 0, sizeof *img);
  wqbody::FillImage(img, width, height, depth, channels, step, data);
  return img;
}

wqImage *wqCreateImage(int32_t width, int32_t height, uint32_t depth,
                       int32_t channels, wqMemManager *manager) {
  int32_t step;
  uint32_t bytes;
  if (!wqbody::ImageLayout(width, height, depth, channels, &step, &bytes)) return nullptr;
  // The pixels follow directly after the record in one block, at offset 28 on the 32-bit target,
  // so both share one lifetime.
  const uint32_t total = (uint32_t)sizeof(wqImage) + bytes;
  uint8_t *block = (uint8_t *)KOBALDINE_wqAllocMem(total, manager);
  if (!block) return nullptr;
  // Clears the pixels as well as the record, so any padding at the row ends that later row copies
  // skip reads as zero.
  memset(block, 0, total);
  wqbody::FillImage((wqImage *)block, width, height, depth, channels, step,
                    block + sizeof(wqImage));
  return (wqImage *)block;
}

void wqReleaseImageHeader(wqImage **image, MHandle memHandle) {
  if (image) wqFree((void **)image, memHandle);
}

// One free is enough here, as for a bare header, because wqCreateImage puts record and pixels in
// the same block.
void wqReleaseImage(wqImage **image, MHandle memHandle) {
  if (image) wqFree((void **)image, memHandle);
}

wqSize wqGetSize(const void *arr) { return wqbody::GetSize(arr); }

wqMat *wqGetMat(const void *arr, wqMat *header, int32_t *coi) {
  return wqbody::GetMat(arr, header, coi);
}

// ---- Storages, sequences, partition ----

wqMemStorage *wqCreateMemStorage(int32_t blockSize, MHandle memHandle) {
  return wqbody::CreateStorage<MainCopy>(blockSize, memHandle);
}
wqMemStorage *wqCreateChildMemStorage(wqMemStorage *parent, MHandle memHandle) {
  return wqbody::CreateChildStorage<MainCopy>(parent, memHandle);
}
void wqClearMemStorage(wqMemStorage *storage, MHandle memHandle) {
  wqbody::ClearStorage<MainCopy>(storage, memHandle);
}
void wqReleaseMemStorage(wqMemStorage **storage, MHandle memHandle) {
  wqbody::ReleaseStorage<MainCopy>(storage, memHandle);
}
int32_t iwqGoNextMemBlock(wqMemStorage *storage, MHandle memHandle) {
  return wqbody::GoNextBlock<MainCopy>(storage, memHandle);
}
wqSeq *wqCreateSeq(int32_t flags, int32_t headerSize, int32_t elemSize,
                   wqMemStorage *storage, MHandle memHandle) {
  return wqbody::CreateSeq<MainCopy>(flags, headerSize, elemSize, storage, memHandle);
}
int32_t iwqGrowSeq(wqSeq *seq, MHandle memHandle) {
  return wqbody::GrowSeq<MainCopy>(seq, memHandle);
}
void *wqSeqPush(wqSeq *seq, const void *element, MHandle memHandle) {
  return wqbody::SeqPush<MainCopy>(seq, element, memHandle);
}
// Lookup and clearing take no memory handle, unlike pushing and growing, which may need a new
// block.
void *wqGetSeqElem(const wqSeq *seq, int32_t index, wqSeqBlock **blockOut) {
  return wqbody::GetSeqElem(seq, index, blockOut);
}
void wqClearSeq(wqSeq *seq) { wqbody::ClearSeq(seq); }
int32_t wqPartitionSeq(MHandle memHandle, const wqSeq *seq,
                       wqMemStorage *storage, wqSeq **labels,
                       wqIsEqualFunc isEqual, void *userData, int32_t isSet) {
  return wqbody::PartitionSeq<MainCopy>(memHandle, seq, storage, labels, isEqual,
                                        userData, isSet);
}

// ---- Integral images ----

void wqIntegral(const void *src, void *sum, void *sqsum) {
  wqbody::Integral<MainCopy>(src, sum, sqsum);
}

int32_t iwqIntegralImage_8u32s_C1R(const uint8_t *src, int32_t srcStep,
                                   int32_t *sum, int32_t sumStep,
                                   int32_t *sqsum, int32_t sqsumStep,
                                   int32_t width, int32_t height) {
  // The status is the constant 0, so a caller learns nothing from it about the arguments.
  wqbody::IntegralRows(src, srcStep, sum, sumStep, sqsum, sqsumStep, width, height);
  return 0;
}

// ---- Threshold and region of interest ----

// ((threshold - s) >> 8) & maxValue is maxValue exactly where s > threshold
// for thresholds from -256 to 255; thresholds outside that range are taken
// as the nearest bound with the same meaning (every pixel above, or none).
void wqThreshold(const wqImage *src, wqImage *dst, int32_t threshold,
                 uint8_t maxValue) {
  // A missing image, a wrong record tag, unequal sizes or anything but one 8-bit channel leaves
  // dst as it was.
  if (!src || !dst || !src->data || !dst->data) return;
  if (src->size != WQ_IMAGE_TAG || dst->size != WQ_IMAGE_TAG) return;
  if (src->width != dst->width || src->height != dst->height) return;
  if (src->depth != WQ_DEPTH_8U || dst->depth != WQ_DEPTH_8U || src->channels != 1 ||
      dst->channels != 1)
    return;
  // At -1 the difference is negative for every pixel, and the shift gives all ones. Without this
  // bound a threshold of -1000 and a pixel of 0 would give -1000 >> 8 = -4, whose mask drops the
  // two low bits of maxValue.
  if (threshold < -1) threshold = -1;
  // At 255 the difference lies in 0 to 255 and shifts to 0, so no pixel passes. Unbounded, 300 - 0
  // would shift to 1 and let the lowest bit of maxValue through.
  if (threshold > 255) threshold = 255;
  for (int32_t y = 0; y < src->height; ++y) {
    // Widened before the multiplication so that large images do not overflow 32 bits where
    // pointers are wider.
    const uint8_t *s = src->data + (ptrdiff_t)y * src->step;
    uint8_t *d = dst->data + (ptrdiff_t)y * dst->step;
    for (int32_t x = 0; x < src->width; ++x)
      d[x] = (uint8_t)(((threshold - (int32_t)s[x]) >> 8) & maxValue);
  }
}

wqImage *KOBALDINE_wqGetImageROI(const wqImage *src, wqBoxRect rect,
                                 wqMemManager *manager) {
  if (!src || src->size != WQ_IMAGE_TAG || !src->data) return nullptr;
  // right and bottom are inclusive: right equal to the width is already outside, and right equal
  // to left is one column.
  if (rect.left < 0 || rect.top < 0 || rect.right < rect.left ||
      rect.bottom < rect.top || rect.right >= src->width || rect.bottom >= src->height)
    return nullptr;
  // Dropping the sign flag leaves the bits per channel. Depths that are not whole bytes are
  // refused because the rows are copied bytewise.
  const uint32_t bits = src->depth & ~WQ_DEPTH_SIGN;
  if (bits % 8 != 0) return nullptr;
  // Left 2 and right 5 give a width of 4. Adding 1 cannot overflow, as right was just checked to
  // be below the source width.
  const int32_t w = rect.right + 1 - rect.left;
  const int32_t h = rect.bottom + 1 - rect.top;
  // The region is a copy with its own pixels, so later writes to it do not reach the source. A
  // null manager ends in a null result here.
  wqImage *roi = wqCreateImage(w, h, src->depth, src->channels, manager);
  if (!roi) return nullptr;
  const size_t pix = (size_t)(bits / 8) * (size_t)src->channels;
  // Source and copy may have different steps, so each row is copied on its own and without
  // padding. With three 8-bit channels and left 2, copying starts 6 bytes into the source row.
  for (int32_t y = 0; y < h; ++y)
    memcpy(roi->data + (ptrdiff_t)y * roi->step,
           src->data + (ptrdiff_t)(rect.top + y) * src->step + (ptrdiff_t)rect.left * pix,
           (size_t)w * pix);
  return roi;
}

// ---- Resize ----

void iwqResize_NN_8u_C1R(const uint8_t *src, int32_t srcStep,
                         int32_t srcWidth, int32_t srcHeight, uint8_t *dst,
                         int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                         int32_t pixelSize, MHandle memHandle) {
  if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 ||
      pixelSize < 1)
    return;
  // Tested in 64 bits before the cast below, which would otherwise truncate the table size for a
  // huge width.
  if ((uint64_t)dstWidth * 4u > 0x40000000u) return;
  int32_t *offs = (int32_t *)wqAlloc((uint32_t)dstWidth * 4u, memHandle);
  if (!offs) return;
  for (int32_t x = 0; x < dstWidth; ++x) {
    // Rounds x * srcWidth / dstWidth to the nearest column with ties going down, in integers. For
    // 4 to 8 columns, x = 3 gives (24 + 7) / 16 = 1, where the exact position is 1.5.
    int64_t sx = (2 * (int64_t)srcWidth * x + dstWidth - 1) / (2 * (int64_t)dstWidth);
    // Rounding can land one past the end when enlarging: for 2 to 5 columns, x = 4 gives (16 + 4)
    // / 10 = 2, pulled back to 1. One step is enough because the exact position stays below
    // srcWidth.
    if (sx > srcWidth - 1) sx -= 1;
    // Stored as a byte offset, so the row loops need no further multiplication by the pixel size.
    offs[x] = (int32_t)sx * pixelSize;
  }
  for (int32_t y = 0; y < dstHeight; ++y) {
    int64_t sy = (2 * (int64_t)srcHeight * y + dstHeight - 1) / (2 * (int64_t)dstHeight);
    if (sy > srcHeight - 1) sy -= 1;
    const uint8_t *s = src + (ptrdiff_t)sy * srcStep;
    uint8_t *d = dst + (ptrdiff_t)y * dstStep;
    // Every case moves whole pixels unchanged; sizes 1 and 3 merely avoid a memcpy call per pixel.
    switch (pixelSize) {
      case 1:
        for (int32_t x = 0; x < dstWidth; ++x) d[x] = s[offs[x]];
        break;
      case 3:
        for (int32_t x = 0; x < dstWidth; ++x) {
          const uint8_t *p = s + offs[x];
          d[3 * x] = p[0];
          d[3 * x + 1] = p[1];
          d[3 * x + 2] = p[2];
        }
        break;
      default:
        for (int32_t x = 0; x < dstWidth; ++x)
          memcpy(d + (ptrdiff_t)x * pixelSize, s + offs[x], (size_t)pixelSize);
        break;
    }
  }
  wqFree((void **)&offs, memHandle);
}

}  // extern "C"

namespace {

// Bilinear resize of `cn` interleaved 8-bit channels with 8-bit weights:
// source position x * srcWidth / dstWidth (no half-pixel shift), columns from
// the right-edge index on take the last column.
void ResizeBilinear(const uint8_t *src, int32_t srcStep, int32_t srcWidth,
                    int32_t srcHeight, uint8_t *dst, int32_t dstStep,
                    int32_t dstWidth, int32_t dstHeight, int32_t cn,
                    MHandle memHandle) {
  if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
    return;
  // Two 32-bit tables share one allocation, hence 8 bytes per column: source columns first, then
  // their weights.
  if ((uint64_t)dstWidth * 8u > 0x40000000u) return;
  int32_t *tab = (int32_t *)wqAlloc((uint32_t)dstWidth * 8u, memHandle);
  if (!tab) return;
  int32_t *sx = tab;
  int32_t *fx = tab + dstWidth;
  // dstWidth means that no edge column has been found yet.
  int32_t edge = dstWidth;
  for (int32_t x = 0; x < dstWidth; ++x) {
    const float t = (float)x * (float)srcWidth / (float)dstWidth;
    sx[x] = (int32_t)t;
    // The weight runs from 0 to 256 inclusive: a fraction of 0.999 rounds to 256, which would not
    // fit in a byte.
    fx[x] = (int32_t)((t - (float)sx[x]) * 256.0f + 0.5f);
    // From this column on there is no right neighbour to read. Source columns do not decrease with
    // x, so the first hit covers the rest: for 2 to 4 columns they are 0, 0, 1, 1 and edge becomes
    // 2.
    if (edge == dstWidth && sx[x] >= srcWidth - 1) edge = x;
  }
  for (int32_t y = 0; y < dstHeight; ++y) {
    const float t = (float)y * (float)srcHeight / (float)dstHeight;
    const int32_t sy = (int32_t)t;
    const int32_t fy = (int32_t)((t - (float)sy) * 256.0f + 0.5f);
    const uint8_t *r0 = src + (ptrdiff_t)sy * srcStep;
    // The last source row serves as its own lower neighbour, which keeps the read inside the
    // image.
    const uint8_t *r1 = sy + 1 < srcHeight ? r0 + srcStep : r0;
    uint8_t *d = dst + (ptrdiff_t)y * dstStep;
    for (int32_t x = 0; x < edge; ++x) {
      const int32_t o = sx[x] * cn;
      for (int32_t c = 0; c < cn; ++c) {
        const int32_t a = r0[o + c], b = r0[o + cn + c];
        const int32_t cc = r1[o + c], dd = r1[o + cn + c];
        const int32_t top = a * 256 + (b - a) * fx[x];
        const int32_t bottom = cc * 256 + (dd - cc) * fx[x];
        // Both blends carry 8 fraction bits, 16 together, and 32768 rounds to nearest. With a =
        // 10, b = 20, weight 128 and equal rows, top is 3840, and (983040 + 32768) >> 16 gives 15.
        d[x * cn + c] = (uint8_t)((top * 256 + (bottom - top) * fy + 32768) >> 16);
      }
    }
    if (edge < dstWidth) {
      // Only the vertical blend remains, and its value is the same for all columns to the right,
      // so it is computed once per channel. A one-column source has edge 0 and is handled entirely
      // here.
      const int32_t o = sx[edge] * cn;
      for (int32_t c = 0; c < cn; ++c) {
        const int32_t u = r0[o + c], l = r1[o + c];
        const uint8_t v = (uint8_t)((u * 256 + (l - u) * fy + 128) >> 8);
        for (int32_t x = edge; x < dstWidth; ++x) d[x * cn + c] = v;
      }
    }
  }
  wqFree((void **)&tab, memHandle);
}

}  // namespace

extern "C" {

// This and the three routines after it differ only in the channel count they pass on; widths are
// in pixels and steps in bytes.
void iwqResize_Bilinear_8u_C1R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle) {
  ResizeBilinear(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, 1,
                 memHandle);
}
void iwqResize_Bilinear_8u_C2R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle) {
  ResizeBilinear(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, 2,
                 memHandle);
}
void iwqResize_Bilinear_8u_C3R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle) {
  ResizeBilinear(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, 3,
                 memHandle);
}
void iwqResize_Bilinear_8u_C4R(const uint8_t *src, int32_t srcStep,
                               int32_t srcWidth, int32_t srcHeight,
                               uint8_t *dst, int32_t dstStep, int32_t dstWidth,
                               int32_t dstHeight, MHandle memHandle) {
  ResizeBilinear(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, 4,
                 memHandle);
}

// Source and destination must be of one element type; the sizes come from
// the records. One-row matrices carry step 0, which the routines never use
// past their single row.
int32_t wqResize(MHandle memHandle, const void *src, void *dst,
                 int32_t interpolation) {
  wqMat sh, dh;
  const wqMat *s = wqGetMat(src, &sh, nullptr);
  const wqMat *d = wqGetMat(dst, &dh, nullptr);
  // The result is 0 on failure and success alike, so a refused call can be noticed only by dst
  // staying unchanged.
  if (!s || !d) return 0;
  const uint32_t type = s->type & 31u;
  if ((d->type & 31u) != type) return 0;
  // Nearest copies pixels as bytes and therefore serves any element type with a nonzero pixel
  // size.
  if (interpolation == 0) {
    iwqResize_NN_8u_C1R(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols,
                        d->rows, iplox_wqPixSize[type], memHandle);
    return 0;
  }
  // Any other interpolation value means bilinear, which exists for 8-bit data of one to four
  // channels; other types leave dst untouched.
  switch (type) {
    case WQ_MAKETYPE(WQ_8U, 1):
      iwqResize_Bilinear_8u_C1R(s->data, s->step, s->cols, s->rows, d->data, d->step,
                                d->cols, d->rows, memHandle);
      break;
    case WQ_MAKETYPE(WQ_8U, 2):
      iwqResize_Bilinear_8u_C2R(s->data, s->step, s->cols, s->rows, d->data, d->step,
                                d->cols, d->rows, memHandle);
      break;
    case WQ_MAKETYPE(WQ_8U, 3):
      iwqResize_Bilinear_8u_C3R(s->data, s->step, s->cols, s->rows, d->data, d->step,
                                d->cols, d->rows, memHandle);
      break;
    case WQ_MAKETYPE(WQ_8U, 4):
      iwqResize_Bilinear_8u_C4R(s->data, s->step, s->cols, s->rows, d->data, d->step,
                                d->cols, d->rows, memHandle);
      break;
    default:
      break;
  }
  return 0;
}

}  // extern "C"
