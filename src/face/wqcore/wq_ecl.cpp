// Eye-centre copy of the vision core: zero-filling blocks, records of their
// own blocks, matrix headers, storages, sequences, partition, the eye-
// rectangle predicate, integral images and the integer square root.
#include "face/wqcore/wq_ecl.h"

#include "face/wqcore/wq_body.h"
#include "face/wqcore/wq_body_seq.h"

namespace {

// Gives the eye-centre engine its own C entry points, nearly all of which forward to the shared
// wqbody functions. EclCopy is the policy type handed to the templates: it carries the zero-fill
// flag and the key, and calls without it go to plain functions. The usual path creates a storage,
// then a sequence in that storage, then pushes elements and partitions them, passing the same kind
// of memory handle along. Matrix-header creation, a few null checks and the integer square root
// are worked out here instead of being forwarded.
struct EclCopy {
  static constexpr bool kZeroFill = true;
  static constexpr uint32_t kKey = 0xEC1B10C5u;
};

}  // namespace

extern "C" {

void *KOBALDINE_ecl_wqAlloc(uint32_t n, MHandle memHandle) {
  return wqbody::Alloc<EclCopy>(n, memHandle);
}
void KOBALDINE_ecl_wqFree(void **p, MHandle memHandle) {
  wqbody::Free<EclCopy>(p, memHandle);
}

wqImage *KOBALDINE_ecl_wqCreateImageHeader(int32_t width, int32_t height,
                                           uint32_t depth, int32_t channels,
                                           void *data, MHandle memHandle) {
  return wqbody::CreateOwnImageHeader<EclCopy>(width, height, depth, channels, data,
                                               memHandle);
}
wqImage *KOBALDINE_ecl_wqCreateImage(int32_t width, int32_t height,
                                     uint32_t depth, int32_t channels,
                                     MHandle memHandle) {
  return wqbody::CreateOwnImage<EclCopy>(width, height, depth, channels, memHandle);
}
void KOBALDINE_ecl_wqReleaseImageHeader(wqImage **image, MHandle memHandle) {
  if (image) KOBALDINE_ecl_wqFree((void **)image, memHandle);
}
void KOBALDINE_ecl_wqReleaseImage(wqImage **image, MHandle memHandle) {
  // The same single free as for a bare header; a null address is skipped, while a null *image is
  // passed on.
  if (image) KOBALDINE_ecl_wqFree((void **)image, memHandle);
}

wqSize KOBALDINE_ecl_wqGetSize(const void *arr) { return wqbody::GetSize(arr); }

wqMat *KOBALDINE_ecl_wqInitMatHeader(wqMat *mat, int32_t rows, int32_t cols,
                                     int32_t type, void *data, int32_t step) {
  return wqbody::InitMatHeader(mat, rows, cols, type, data, step);
}

// Builds a header with no samples: data and refcount stay null, so the caller must attach data
// before reading elements. Bad dimensions and a failed allocation both return null.
wqMat *KOBALDINE_ecl_wqCreateMatHeader(int32_t rows, int32_t cols,
                                       int32_t type, MHandle memHandle) {
  if (rows < 1 || cols < 1) return nullptr;
  // Keeps the depth (low three bits) and the channel count minus one (next two), so the type field
  // of an existing matrix can be passed with its flags. Type 16 means depth 0 with 3 channels.
  type &= 31;
  // The product is taken in 64 bits so that a large cols cannot wrap. The upper bound is itself a
  // multiple of 4, so the rounded step below still fits int32_t.
  const int64_t row = (int64_t)cols * wqbody::PixSize((uint32_t)type);
  if (row <= 0 || row > 0x7FFFFFF0) return nullptr;
  wqMat *m = (wqMat *)KOBALDINE_ecl_wqAlloc((uint32_t)sizeof(wqMat), memHandle);
  if (!m) return nullptr;
  m->type = WQ_MAT_TAG | (uint32_t)type;
  m->rows = rows;
  m->cols = cols;
  m->data = nullptr;
  m->refcount = nullptr;
  // A single row has no next row to step to, so its step is 0 and it always counts as continuous.
  if (rows == 1) {
    m->step = 0;
    m->type |= WQ_MAT_CONT;
  } else {
    // Rows are padded to a multiple of 4 bytes: a 15-byte row gets step 16 and is not continuous,
    // a 12-byte row keeps step 12 and is.
    const int64_t step = (row + 3) & ~(int64_t)3;
    m->step = (int32_t)step;
    if (step == row) m->type |= WQ_MAT_CONT;
  }
  return m;
}

wqMat *KOBALDINE_ecl_wqGetMat(const void *arr, wqMat *header, int32_t *coi) {
  return wqbody::GetMat(arr, header, coi);
}

wqMemStorage *KOBALDINE_ecl_wqCreateMemStorage(int32_t blockSize,
                                               MHandle memHandle) {
  return wqbody::CreateStorage<EclCopy>(blockSize, memHandle);
}
wqMemStorage *KOBALDINE_ecl_wqCreateChildMemStorage(wqMemStorage *parent,
                                                    MHandle memHandle) {
  return wqbody::CreateChildStorage<EclCopy>(parent, memHandle);
}
void KOBALDINE_ecl_wqClearMemStorage(wqMemStorage *storage, MHandle memHandle) {
  wqbody::ClearStorage<EclCopy>(storage, memHandle);
}
void KOBALDINE_ecl_wqReleaseMemStorage(wqMemStorage **storage,
                                       MHandle memHandle) {
  wqbody::ReleaseStorage<EclCopy>(storage, memHandle);
}
void KOBALDINE_ecl_wqSaveMemStoragePos(const wqMemStorage *storage,
                                       wqMemStoragePos *pos) {
  wqbody::SavePos(storage, pos);
}
void KOBALDINE_ecl_wqRestoreMemStoragePos(wqMemStorage *storage,
                                          const wqMemStoragePos *pos) {
  wqbody::RestorePos(storage, pos);
}
int32_t KOBALDINE_ecl_wqGoNextMemBlock(wqMemStorage *storage,
                                       MHandle memHandle) {
  return wqbody::GoNextBlock<EclCopy>(storage, memHandle);
}

wqSeq *KOBALDINE_ecl_wqCreateSeq(int32_t flags, int32_t headerSize,
                                 int32_t elemSize, wqMemStorage *storage,
                                 MHandle memHandle) {
  return wqbody::CreateSeq<EclCopy>(flags, headerSize, elemSize, storage, memHandle);
}
void KOBALDINE_ecl_wqSetSeqBlockSize(wqSeq *seq, int32_t delta) {
  wqbody::SetSeqBlockSize(seq, delta);
}
int32_t KOBALDINE_ecl_wqGrowSeq(wqSeq *seq, MHandle memHandle) {
  return wqbody::GrowSeq<EclCopy>(seq, memHandle);
}
void *KOBALDINE_ecl_wqSeqPush(wqSeq *seq, const void *element,
                              MHandle memHandle) {
  return wqbody::SeqPush<EclCopy>(seq, element, memHandle);
}
void *KOBALDINE_ecl_wqGetSeqElem(const wqSeq *seq, int32_t index,
                                 wqSeqBlock **blockOut) {
  return wqbody::GetSeqElem(seq, index, blockOut);
}
void KOBALDINE_ecl_wqClearSeq(wqSeq *seq) { wqbody::ClearSeq(seq); }
int32_t KOBALDINE_ecl_wqPartitionSeq(MHandle memHandle, const wqSeq *seq,
                                     wqMemStorage *storage, wqSeq **labels,
                                     wqIsEqualFunc isEqual, void *userData,
                                     int32_t isSet) {
  return wqbody::PartitionSeq<EclCopy>(memHandle, seq, storage, labels, isEqual,
                                       userData, isSet);
}
int32_t KOBALDINE_ecl_wqIsEqualEyeRects(const void *a, const void *b,
                                        void *userData) {
  (void)userData;
  // A missing rectangle matches nothing, not even another missing one.
  if (!a || !b) return 0;
  return wqbody::IsEqualEyeRects(a, b);
}

void KOBALDINE_ecl_wqIntegral(const void *src, void *sum, void *sqsum) {
  wqbody::Integral<EclCopy>(src, sum, sqsum);
}

// Digit-by-digit root in base 2: two bits of the value per step from the
// top; shifts, comparisons, additions and subtractions only.
uint32_t KOBALDINE_ecl_wqSqrt_32(uint32_t value) {
  // After each step root is the integer root of the bits taken so far, and rem is those bits minus
  // root x root.
  uint32_t root = 0, rem = 0;
// Appending a 1 bit to root raises its square by 4 x root + 1, which is trial; the bit is kept
// only if rem can pay for it.
#define WQ_SQRT_STEP(shift)                       \
  do {                                            \
    rem = (rem << 2) | ((value >> (shift)) & 3u); \
    const uint32_t trial = (root << 2) | 1u;      \
    if (rem >= trial) {                           \
      rem -= trial;                               \
      root = (root << 1) | 1u;                    \
    } else {                                      \
      root <<= 1;                                 \
    }                                             \
  } while (0)
  // The shifts must fall from 30 to 0, as each step builds on the last. For value 10, shift 2
  // brings in 2 and leaves root 1, rem 1; shift 0 makes rem 6 against trial 5, leaving root 3, rem
  // 1.
  WQ_SQRT_STEP(30); WQ_SQRT_STEP(28); WQ_SQRT_STEP(26); WQ_SQRT_STEP(24);
  WQ_SQRT_STEP(22); WQ_SQRT_STEP(20); WQ_SQRT_STEP(18); WQ_SQRT_STEP(16);
  WQ_SQRT_STEP(14); WQ_SQRT_STEP(12); WQ_SQRT_STEP(10); WQ_SQRT_STEP(8);
  WQ_SQRT_STEP(6);  WQ_SQRT_STEP(4);  WQ_SQRT_STEP(2);  WQ_SQRT_STEP(0);
#undef WQ_SQRT_STEP
  // The remainder is dropped, so the root rounds down; the largest result is 65535.
  return root;
}

}  // extern "C"
