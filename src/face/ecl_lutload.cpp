// Loader of the open-eye LUT cascade: one zero-filled host block holding the
// cascade record, the area table, the stage records and, per stage, its
// lookup tables, bin parameters, scale-table pointers, prepared tables and
// rectangle geometry.
#include <string.h>

#include "face/ecl_lutcascade.h"
#include "vantrel.h"

namespace {

// Copies bytes, so the model blob needs no particular alignment. The values are taken in the
// machine's own byte order.
inline int32_t rdI32(const uint8_t *p) {
  int32_t v;
  MMemCpy(&v, p, 4);
  return v;
}

// Weak count, eleven kind counts and the threshold, four bytes each: 4 + 44 + 4.
constexpr int32_t kStageHeader = 52;
// Two rectangles (8 bytes), 48 answers (192) and two bin parameters (8) make 208; the third
// rectangle of kind 4 adds four.
inline int32_t recordBytes(int32_t kind) { return kind == 4 ? 212 : 208; }
inline int32_t rectCount(int32_t kind) { return kind == 4 ? 3 : 2; }
// Words of the prepared feature table per record of a kind.
inline int32_t tableWords(int32_t kind) {
  if (kind == 6) return 6;
  if (kind == 5 || kind >= 7) return 4;
  return 3;
}

// Hands out aligned regions of one block in call order. With a null base it only measures, so the
// same layout code can run once for the size and once for real. A failure sticks, which lets
// callers check once after several takes.
struct Placer {
  uint8_t *base;
  size_t size;
  size_t used;
  bool failed;
  void *take(size_t bytes, size_t align) {
    // Rounds the offset up to the alignment: 13 used bytes and an alignment of 8 give 16. Only
    // offsets are aligned, so the block itself must start suitably aligned.
    size_t at = (used + align - 1) / align * align;
    if (failed || at + bytes > size) {
      failed = true;
      return nullptr;
    }
    used = at + bytes;
    return base ? base + at : nullptr;
  }
  template <typename T>
  T *take(size_t n) {
    return (T *)take(sizeof(T) * n, alignof(T));
  }
};

// Places (and, with a cascade, fills) every region; false when one does not
// fit the block or the model contradicts itself.
bool layOut(Placer &pl, const uint8_t *m, int32_t n, wqLUTHidCascade *c) {
  int32_t stageCount = rdI32(m + 4);
  int32_t ww = rdI32(m + 8), wh = rdI32(m + 12);
  // At least 3 pixels a side keeps the inner window, two pixels smaller, from becoming empty.
  if (stageCount < 0 || stageCount > 4096 || ww < 3 || wh < 3 || ww > 255 || wh > 255) return false;
  // Must stay the first region, because the loader treats the block's start as the cascade record.
  pl.take<wqLUTHidCascade>(1);
  int64_t *areas = pl.take<int64_t>((size_t)n);
  wqLUTHidStage *stages = pl.take<wqLUTHidStage>((size_t)stageCount);
  if (pl.failed) return false;
  if (c) {
    c->stageCount = stageCount;
    c->scaleCount = n;
    c->windowWidth = ww;
    c->windowHeight = wh;
    c->areas = areas;
    c->stages = stages;
    double s = 1.520875;
    for (int32_t k = 0; k < n; k++) {
      int64_t a = (int64_t)(int32_t)((wh - 2) * s + 0.5) * (int64_t)(int32_t)((ww - 2) * s + 0.5);
      // The scale grows with k, so filling from the back puts the largest at index 0, in step with
      // the order of LUTScales.
      areas[n - 1 - k] = a;
      s *= 1.15;
    }
  }
  const uint8_t *p = m + 16;
  for (int32_t t = 0; t < stageCount; t++) {
    int32_t weak = rdI32(p);
    int32_t kinds[ECL_LUT_KINDS];
    int64_t total = 0, words = 0, rectBytes = 0;
    for (int32_t k = 0; k < ECL_LUT_KINDS; k++) {
      kinds[k] = rdI32(p + 4 + 4 * k);
      if (kinds[k] < 0 || kinds[k] > 65536) return false;
      total += kinds[k];
      words += (int64_t)kinds[k] * tableWords(k);
      rectBytes += (int64_t)kinds[k] * 4 * rectCount(k);
    }
    // The lookup tables are sized by the weak count but filled by the kind counts, so a mismatch
    // would write past them.
    if (weak < 0 || total != weak) return false;
    int32_t thr = rdI32(p + 48);
    int32_t *luts = pl.take<int32_t>((size_t)weak * ECL_LUT_BINS);
    int32_t *bins = pl.take<int32_t>((size_t)weak * 2);
    int32_t **tables = pl.take<int32_t *>((size_t)n);
    int32_t *tableBlock = pl.take<int32_t>((size_t)(words * n));
    uint8_t *geometry = pl.take<uint8_t>((size_t)rectBytes);
    if (pl.failed) return false;
    const uint8_t *rec = p + kStageHeader;
    if (c) {
      wqLUTHidStage &st = stages[t];
      st.threshold = thr - 1;
      st.weakCount = weak;
      memcpy(st.kindCounts, kinds, sizeof(kinds));
      st.geometry = geometry;
      st.scaleTables = tables;
      st.binParams = bins;
      st.luts = luts;
      // Cuts one block into a table per scale: with 10 words per scale, table 2 starts at word 20.
      for (int32_t s = 0; s < n; s++) tables[s] = tableBlock + (size_t)s * (size_t)words;
      int32_t w = 0;
      uint8_t *g = geometry;
      for (int32_t k = 0; k < ECL_LUT_KINDS; k++) {
        for (int32_t j = 0; j < kinds[k]; j++, w++) {
          int32_t rb = 4 * rectCount(k);
          MMemCpy(g, rec, rb);
          g += rb;
          MMemCpy(luts + (size_t)w * ECL_LUT_BINS, rec + rb, ECL_LUT_BINS * 4);
          // Folds the rounding term for the 14-bit shift into the model's offset, so evaluation
          // needs a single addition.
          bins[2 * w] = 8192 - rdI32(rec + rb + ECL_LUT_BINS * 4);
          bins[2 * w + 1] = rdI32(rec + rb + ECL_LUT_BINS * 4 + 4);
          rec += recordBytes(k);
        }
      }
    } else {
      // The measuring pass still steps over the records, since the next stage header begins where
      // they end.
      for (int32_t k = 0; k < ECL_LUT_KINDS; k++) rec += (size_t)kinds[k] * recordBytes(k);
    }
    p = rec;
  }
  return true;
}

}  // namespace

extern "C" {

// Linear in the scale count and rounded up to four bytes. Model kind 1 with 3 scales gives 7436 *
// 3 + 122932 = 145240.
uint32_t KOBALDINE_ecl_LUTBlockSize(int32_t n, int32_t modelKind) {
  uint32_t bytes;
  switch (modelKind) {
    case 0: bytes = 2088u * (uint32_t)n + 33888u; break;
    case 1: bytes = 7436u * (uint32_t)n + 122932u; break;
    case 2: bytes = 12888u * (uint32_t)n + 85256u; break;
    default: bytes = 43218u * (uint32_t)n + 95750u; break;
  }
  return (bytes + 3u) & ~3u;
}

wqLUTHidCascade *KOBALDINE_ecl_LoadLUTHidCascade(MHandle memHandle, const void *model,
                                                 int32_t scaleCount, int32_t modelKind) {
  if (!model || scaleCount < 1 || scaleCount > ECL_LUT_MAX_SCALES) return nullptr;
  const uint8_t *m = (const uint8_t *)model;
  // The block of the model kind, or more when this build's records (64-bit
  // pointers) or a larger model need it.
  Placer measure = {nullptr, (size_t)-1, 0, false};
  // A dry run that checks the model and measures the block before anything is allocated.
  if (!layOut(measure, m, scaleCount, nullptr)) return nullptr;
  size_t bytes = KOBALDINE_ecl_LUTBlockSize(scaleCount, modelKind);
  if (measure.used > bytes) bytes = (measure.used + 3) & ~(size_t)3;
  if (bytes > 0x7FFFFFFF) return nullptr;
  uint8_t *block = (uint8_t *)MMemAlloc(memHandle, (MLong)bytes);
  if (!block) return nullptr;
  // The zeros matter beyond the header: records for which no table entries are written depend on
  // them.
  MMemSet(block, 0, (MLong)bytes);
  wqLUTHidCascade *c = (wqLUTHidCascade *)block;
  Placer pl = {block, bytes, 0, false};
  // Repeats the same walk over the real block, now filling it. On failure the single block is all
  // there is to free.
  if (!layOut(pl, m, scaleCount, c)) {
    MMemFree(memHandle, block);
    return nullptr;
  }
  return c;
}

}  // extern "C"
