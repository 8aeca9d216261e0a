// Row-filter engine of the main copy of the vision core: the common strip
// scheme shared by smoothing, morphology and Sobel derivatives.
//
// A strip reads source rows, extends each by replicated border pixels
// (anchorX on the left, kernelWidth - anchorX - 1 on the right) in the
// state's spare row, filters it horizontally into the next ring row and,
// once the ring holds kernelHeight rows, combines them vertically into one
// output row, then rotates the ring. The first row of the image also fills
// the anchorY ring rows above it; at the end of the image the last filtered
// row is repeated kernelHeight - anchorY - 1 times. The source is only read,
// so it may be shared with other readers and may equal the destination
// (output rows lag the rows read).
//
// Modes: 0 the whole image, 1 the first band, 2 the last band, any other a
// middle band. `ringPos` keeps the ring fill (low 16 bits) and whether the
// vertical pass has started (bit 16) from one band to the next.
#ifndef WQ_STRIP_H
#define WQ_STRIP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "face/wqcore/wq_types.h"

namespace wqstrip {

inline int32_t SampleBytes(int32_t kind) { return kind == 1 ? 1 : 4; }

// Copies `width` pixels of `pix` bytes into ext with `left` copies of the
// first pixel before them and `right` copies of the last after them.
inline void ExtendRow(const uint8_t *src, uint8_t *ext, int32_t width, int32_t pix,
                      int32_t left, int32_t right) {
  for (int32_t i = 0; i < left; ++i) memcpy(ext + (ptrdiff_t)i * pix, src, (size_t)pix);
  memcpy(ext + (ptrdiff_t)left * pix, src, (size_t)width * pix);
  const uint8_t *last = src + (ptrdiff_t)(width - 1) * pix;
  for (int32_t i = 0; i < right; ++i)
    memcpy(ext + (ptrdiff_t)(left + width + i) * pix, last, (size_t)pix);
}

// Extends a source row of the state's width into the first spare row.
inline const uint8_t *Extended(const iwqFilterState *st, const uint8_t *srcRow, int32_t width,
                               int32_t srcSampleBytes) {
  ExtendRow(srcRow, st->spareRow, width, srcSampleBytes * st->channels, st->anchorX,
            st->kernelWidth - st->anchorX - 1);
  return st->spareRow;
}

// Runs the strip scheme with policy P:
//   void Horizontal(const uint8_t *srcRow, uint8_t *ringRow);
//   void Vertical(uint8_t **rows, uint8_t *dstRow, bool first);
// `first` is true for the first output row since the start of the image.
template <class P>
int32_t Run(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t dstStep, wqSize *size,
            iwqFilterState *st, int32_t mode, P &policy) {
  if (!size) return -1;
  const int32_t n = size->height;
  size->height = 0;
  if (!src || !dst || !st || n < 0 || size->width < 1 || size->width > st->width) return -1;
  const int32_t kh = st->kernelHeight, ay = st->anchorY;
  const bool start = mode == 0 || mode == 1;
  const bool finish = mode == 0 || mode == 2;
  int32_t fill, started;
  if (start) {
    if (n == 0) return 0;
    for (int32_t i = 0; i < kh; ++i) st->rowPtrs[i] = st->rowBuffers + (ptrdiff_t)i * st->bufStep;
    fill = ay;
    started = 0;
  } else {
    fill = st->ringPos & 0xFFFF;
    started = (st->ringPos >> 16) & 1;
  }
  int32_t out = 0;
  auto emit = [&]() {
    policy.Vertical(st->rowPtrs, dst + (ptrdiff_t)out * dstStep, !started);
    started = 1;
    ++out;
    uint8_t *oldest = st->rowPtrs[0];
    for (int32_t i = 0; i + 1 < kh; ++i) st->rowPtrs[i] = st->rowPtrs[i + 1];
    st->rowPtrs[kh - 1] = oldest;
    --fill;
  };
  for (int32_t y = 0; y < n; ++y) {
    policy.Horizontal(src + (ptrdiff_t)y * srcStep, st->rowPtrs[fill]);
    if (start && y == 0)
      for (int32_t i = 0; i < ay; ++i) memcpy(st->rowPtrs[i], st->rowPtrs[ay], (size_t)st->bufStep);
    if (++fill == kh) emit();
  }
  if (finish && fill > 0) {
    for (int32_t k = 0; k < kh - 1 - ay; ++k) {
      memcpy(st->rowPtrs[fill], st->rowPtrs[fill - 1], (size_t)st->bufStep);
      if (++fill == kh) emit();
    }
  }
  st->ringPos = fill | (started << 16);
  size->height = out;
  return 0;
}

}  // namespace wqstrip

#endif
