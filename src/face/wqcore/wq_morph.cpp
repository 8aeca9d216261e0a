// Grey-level erosion and dilation of the main copy of the vision core:
// structuring elements, the morphology state, the entry points and the
// strip routines (separable running extreme for rectangles and crosses,
// masked extreme for other shapes). Element cell (c, r) covers source pixel
// (x + c - anchorX, y + r - anchorY) of output pixel (x, y); borders are
// replicated, so the result is the extreme over the part of the element
// that lies inside the image.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "face/wqcore/wq_core.h"
#include "face/wqcore/wq_strip.h"

namespace {

// Computes erosion and dilation with one set of templates, where kMax selects the maximum or the
// minimum. wqErode and wqDilate both go through iwqMorphologyApply, which builds a filter state
// from the element, chooses a strip routine by shape, runs it once per iteration and frees the
// state. RunMorph checks that the state suits the strip before it passes a strip object to
// wqstrip::Run. Each strip object splits the work in two: Horizontal prepares a ring row from a
// source row, and Vertical merges kernelHeight ring rows into one output row.
template <bool kMax>
inline uint8_t Pick(uint8_t a, uint8_t b) {
  return kMax ? (a > b ? a : b) : (a < b ? a : b);
}

// Rectangle: each row is replaced by its running extreme over kernelWidth
// pixels; the output is the extreme over the ring rows.
template <bool kMax>
struct RectStrip {
  // Borrowed from the caller, who must keep the state alive while the strip runs.
  iwqFilterState *st;
  int32_t width;
  void Horizontal(const uint8_t *srcRow, uint8_t *ringRow) {
    // p[i] is the leftmost cell of the window of output sample i, anchorX pixels to its left. With
    // kernelWidth 3 and anchorX 1, output 0 reads p[0] to p[2], and p[0] is the replicated border.
    const uint8_t *p = wqstrip::Extended(st, srcRow, width, 1);
    const int32_t cn = st->channels, kw = st->kernelWidth, count = width * cn;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t v = p[i];
      // Stepping by the channel count keeps the window within one channel.
      for (int32_t c = 1; c < kw; ++c) v = Pick<kMax>(v, p[i + c * cn]);
      ringRow[i] = v;
    }
  }
  void Vertical(uint8_t **rows, uint8_t *dstRow, bool) {
    const int32_t count = width * st->channels, kh = st->kernelHeight;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t v = rows[0][i];
      // The rows are already reduced horizontally, so a 3 x 3 rectangle costs 2 + 2 comparisons
      // per sample instead of 8.
      for (int32_t r = 1; r < kh; ++r) v = Pick<kMax>(v, rows[r][i]);
      dstRow[i] = v;
    }
  }
};

// Cross: the ring keeps the extended source rows; the anchor row gives the
// horizontal arm, every row the pixel of the vertical arm.
template <bool kMax>
struct CrossStrip {
  iwqFilterState *st;
  int32_t width;
  void Horizontal(const uint8_t *srcRow, uint8_t *ringRow) {
    // The row is kept unreduced, because the vertical arm needs single pixels and the horizontal
    // arm applies to the anchor row alone. A ring row must therefore hold width + kernelWidth - 1
    // pixels; width 5 of the kernel with anchorX 1 adds one on the left and three on the right.
    wqstrip::ExtendRow(srcRow, ringRow, width, st->channels, st->anchorX,
                       st->kernelWidth - st->anchorX - 1);
  }
  void Vertical(uint8_t **rows, uint8_t *dstRow, bool) {
    const int32_t cn = st->channels, kw = st->kernelWidth, kh = st->kernelHeight;
    // Skips the left border, so that i + mid is the pixel straight above or below output sample i.
    const int32_t count = width * cn, mid = st->anchorX * cn;
    const uint8_t *arm = rows[st->anchorY];
    for (int32_t i = 0; i < count; ++i) {
      uint8_t v = arm[i];
      for (int32_t c = 1; c < kw; ++c) v = Pick<kMax>(v, arm[i + c * cn]);
      // The anchor row's centre pixel is visited a second time here, which cannot change a minimum
      // or maximum.
      for (int32_t r = 0; r < kh; ++r) v = Pick<kMax>(v, rows[r][i + mid]);
      dstRow[i] = v;
    }
  }
};

// Any other shape: cells outside the element are masked to the neutral
// value (255 for the minimum, 0 for the maximum).
template <bool kMax>
struct MaskStrip {
  iwqFilterState *st;
  int32_t width;
  void Horizontal(const uint8_t *srcRow, uint8_t *ringRow) {
    wqstrip::ExtendRow(srcRow, ringRow, width, st->channels, st->anchorX,
                       st->kernelWidth - st->anchorX - 1);
  }
  void Vertical(uint8_t **rows, uint8_t *dstRow, bool) {
    const int32_t cn = st->channels, kw = st->kernelWidth, kh = st->kernelHeight;
    const int32_t count = width * cn;
    // The two tables are opposites. The maximum ANDs with kernelA, where a cell outside is 0, and
    // the minimum ORs with kernelB, where it is 255: a pixel of 90 outside the element becomes 0
    // or 255 and loses every comparison.
    const uint8_t *mask = (const uint8_t *)(kMax ? st->kernelA : st->kernelB);
    for (int32_t i = 0; i < count; ++i) {
      // Starting from the neutral value means that an element without any cells gives 0 for
      // dilation and 255 for erosion.
      uint8_t v = kMax ? 0 : 255;
      for (int32_t r = 0; r < kh; ++r) {
        const uint8_t *row = rows[r] + i;
        // One mask byte per cell, row by row; all channels of a pixel share it.
        const uint8_t *m = mask + r * kw;
        for (int32_t c = 0; c < kw; ++c) {
          const uint8_t s = kMax ? (uint8_t)(row[c * cn] & m[c]) : (uint8_t)(row[c * cn] | m[c]);
          v = Pick<kMax>(v, s);
        }
      }
      dstRow[i] = v;
    }
  }
};

template <class P>
int32_t RunMorph(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t dstStep,
                 wqSize *size, iwqFilterState *st, int32_t mode, bool masked) {
  // Without a size record there is nowhere to report a row count, so the return value is the only
  // signal.
  if (!size) return -1;
  // The bits under 0xF0000 mark other kernel families, such as the separable ones of the Sobel
  // filter, and must be clear. The masked strips require both tables although each direction reads
  // just one.
  const bool maskOk = st && (st->kernelType & 0xF0000) == 0 &&
                      (masked ? (st->kernelA && st->kernelB)
                              : (st->kernelType == WQ_SHAPE_RECT || st->kernelType == WQ_SHAPE_CROSS));
  if (!st || st->kind != 1 || !maskOk) {
    // A height of 0 tells the caller that no output rows were produced.
    size->height = 0;
    return -1;
  }
  P p{st, size->width};
  return wqstrip::Run(src, srcStep, dst, dstStep, size, st, mode, p);
}

template <bool kMax>
int32_t RectOrCross(const uint8_t *src, int32_t srcStep, uint8_t *dst, int32_t dstStep,
                    wqSize *size, iwqFilterState *st, int32_t mode) {
  // A null state or an unsuitable shape falls through to the rectangle call, where RunMorph
  // rejects it.
  if (st && st->kernelType == WQ_SHAPE_CROSS)
    return RunMorph<CrossStrip<kMax>>(src, srcStep, dst, dstStep, size, st, mode, false);
  return RunMorph<RectStrip<kMax>>(src, srcStep, dst, dstStep, size, st, mode, false);
}

}  // namespace

extern "C" {

wqStructuringElement *KOBALDINE_wqCreateStructuringElementEx(
    MHandle memHandle, int32_t cols, int32_t rows, int32_t anchorX,
    int32_t anchorY, int32_t shape, const int32_t *values) {
  // The anchor has to be a cell of the element, since the strips use it as a row and column index.
  if (cols < 1 || rows < 1 || anchorX < 0 || anchorX >= cols || anchorY < 0 || anchorY >= rows)
    return nullptr;
  if (shape != WQ_SHAPE_RECT && shape != WQ_SHAPE_CROSS && shape != WQ_SHAPE_ELLIPSE &&
      shape != WQ_SHAPE_CUSTOM)
    return nullptr;
  const uint64_t cells = (uint64_t)cols * (uint64_t)rows;
  // Computed in 64 bits, so large dimensions reach the limit check instead of wrapping.
  const uint64_t total = sizeof(wqStructuringElement) + cells * 4;
  if (total > 0x40000000u) return nullptr;
  uint8_t *block = (uint8_t *)wqAlloc((uint32_t)total, memHandle);
  if (!block) return nullptr;
  wqStructuringElement *e = (wqStructuringElement *)block;
  e->cols = cols;
  e->rows = rows;
  e->anchorX = anchorX;
  e->anchorY = anchorY;
  // The cell values lie in the same block as the record, so releasing the element is a single
  // free.
  e->values = (int32_t *)(block + sizeof(wqStructuringElement));
  // An ellipse is stored as a custom shape because its cells are written out below; from then on
  // it takes the masked path.
  e->shape = shape == WQ_SHAPE_ELLIPSE ? WQ_SHAPE_CUSTOM : shape;
  int32_t *v = e->values;
  switch (shape) {
    case WQ_SHAPE_RECT:
      // Cells hold -1, all bits set, for inside and 0 for outside.
      for (uint64_t i = 0; i < cells; ++i) v[i] = -1;
      break;
    case WQ_SHAPE_CROSS:
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) v[r * cols + c] = (r == anchorY || c == anchorX) ? -1 : 0;
      break;
    case WQ_SHAPE_ELLIPSE: {
      // The spans below write inside cells only, so the rest must be zero beforehand.
      memset(v, 0, (size_t)cells * 4);
      // Works on the upper half, with rr as the half height rounded up. For 5 x 5, rr is 3 and cc
      // is 2, and dx for rows 0, 1 and 2 comes out as 0, 1 and 2, giving columns 2, 1 to 3 and 0
      // to 4.
      const int32_t rr = (rows + 1) / 2, cc = cols / 2;
      for (int32_t t = 0; t < rr; ++t) {
        const int32_t k = rr - t;
        const int32_t dx =
            (int32_t)((double)cc * sqrt((double)(rr * rr - k * k) / (double)(rr * rr)) + 0.5);
        const int32_t c0 = cc - dx > 0 ? cc - dx : 0;
        // An even width needs this bound: with 4 columns cc is 2, and cc + dx can reach 4, one
        // past the last column.
        const int32_t c1 = cc + dx < cols - 1 ? cc + dx : cols - 1;
        for (int32_t c = c0; c <= c1; ++c) {
          v[t * cols + c] = -1;
          // Mirrors the span into the lower half; with an odd number of rows the middle row is
          // simply written twice.
          v[(rows - 1 - t) * cols + c] = -1;
        }
      }
      break;
    }
    default:
      // A missing values array means that every cell is inside, and any nonzero value is
      // normalised to -1.
      for (uint64_t i = 0; i < cells; ++i) v[i] = (!values || values[i]) ? -1 : 0;
      break;
  }
  return e;
}

void KOBALDINE_wqReleaseStructuringElement(wqStructuringElement **element,
                                           MHandle memHandle) {
  if (element) wqFree((void **)element, memHandle);
}

void iwqMorphologyInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                            int32_t channels, int32_t cols, int32_t rows,
                            int32_t anchorX, int32_t anchorY, int32_t shape,
                            const int32_t *values, iwqFilterState **state) {
  // The result is cleared before any check, so callers detect failure by testing the state for
  // null.
  if (!state) return;
  *state = nullptr;
  // The shape shares one word with the kernel family bits above it, so it has to fit in 16 bits.
  if (shape < 0 || shape > 0xFFFF) return;
  // Rectangle and cross are fully described by size and anchor; other shapes need their cell
  // values.
  if (shape == WQ_SHAPE_RECT || shape == WQ_SHAPE_CROSS) {
    KOBALDINE_iwqFilterInitAlloc(memHandle, width, kind, channels, cols, rows, anchorX, anchorY,
                                 nullptr, shape, state);
    return;
  }
  if (!values) return;
  KOBALDINE_iwqFilterInitAlloc(memHandle, width, kind, channels, cols, rows, anchorX, anchorY,
                               values, shape, state);
}

void iwqMorphologyFree(iwqFilterState **state, MHandle memHandle) {
  KOBALDINE_iwqFilterFree(state, memHandle);
}

// The four strip entries share one signature, which lets iwqMorphologyApply choose among them
// through a function pointer.
int32_t iwqErodeStrip_Rect_8u_C1R(const uint8_t *src, int32_t srcStep,
                                  uint8_t *dst, int32_t dstStep, wqSize *size,
                                  iwqFilterState *state, int32_t mode) {
  return RectOrCross<false>(src, srcStep, dst, dstStep, size, state, mode);
}
int32_t iwqDilateStrip_Rect_8u_C1R(const uint8_t *src, int32_t srcStep,
                                   uint8_t *dst, int32_t dstStep, wqSize *size,
                                   iwqFilterState *state, int32_t mode) {
  return RectOrCross<true>(src, srcStep, dst, dstStep, size, state, mode);
}
int32_t iwqErodeStrip_8u_C1R(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                             int32_t dstStep, wqSize *size,
                             iwqFilterState *state, int32_t mode) {
  return RunMorph<MaskStrip<false>>(src, srcStep, dst, dstStep, size, state, mode, true);
}
int32_t iwqDilateStrip_8u_C1R(const uint8_t *src, int32_t srcStep,
                              uint8_t *dst, int32_t dstStep, wqSize *size,
                              iwqFilterState *state, int32_t mode) {
  return RunMorph<MaskStrip<true>>(src, srcStep, dst, dstStep, size, state, mode, true);
}

void iwqMorphologyApply(MHandle memHandle, const void *src, void *dst,
                        const wqStructuringElement *element,
                        int32_t iterations, int32_t operation) {
  wqMat sh, dh;
  const wqMat *s = wqGetMat(src, &sh, nullptr);
  const wqMat *d = wqGetMat(dst, &dh, nullptr);
  if (!s || !d || iterations < 1) return;
  // Both sides must be single-channel 8-bit; anything else returns with dst untouched.
  if ((s->type & 31u) != WQ_8U || (d->type & 31u) != WQ_8U) return;
  if (s->rows != d->rows || s->cols != d->cols) return;
  // No element means a 3 x 3 rectangle anchored at its centre.
  const int32_t cols = element ? element->cols : 3, rows = element ? element->rows : 3;
  const int32_t ax = element ? element->anchorX : 1, ay = element ? element->anchorY : 1;
  const int32_t shape = element ? element->shape : WQ_SHAPE_RECT;
  iwqFilterState *st = nullptr;
  iwqMorphologyInitAlloc(memHandle, s->cols, 1, 1, cols, rows, ax, ay, shape,
                         element ? element->values : nullptr, &st);
  if (!st) return;
  const bool rect = shape == WQ_SHAPE_RECT || shape == WQ_SHAPE_CROSS;
  // Operation 0 erodes and any other value dilates.
  int32_t (*strip)(const uint8_t *, int32_t, uint8_t *, int32_t, wqSize *, iwqFilterState *,
                   int32_t) =
      operation == 0 ? (rect ? iwqErodeStrip_Rect_8u_C1R : iwqErodeStrip_8u_C1R)
                     : (rect ? iwqDilateStrip_Rect_8u_C1R : iwqDilateStrip_8u_C1R);
  // A one-row matrix has step 0; its single row is its own length.
  const int32_t srcStep = s->rows == 1 ? s->cols : s->step;
  const int32_t dstStep = d->rows == 1 ? d->cols : d->step;
  for (int32_t it = 0; it < iterations; ++it) {
    // Rebuilt for each pass, because the strip call can change the height it is given.
    wqSize size = {s->cols, s->rows};
    // The first pass reads src; later ones read and write dst in place, which relies on the ring
    // rows holding what the output overwrites. Two passes with a 3 x 3 rectangle act like one with
    // 5 x 5.
    strip(it == 0 ? s->data : d->data, it == 0 ? srcStep : dstStep, d->data, dstStep, &size, st, 0);
  }
  iwqMorphologyFree(&st, memHandle);
}

void KOBALDINE_wqErode(MHandle memHandle, const void *src, void *dst,
                       const wqStructuringElement *element, int32_t iterations) {
  iwqMorphologyApply(memHandle, src, dst, element, iterations, 0);
}

void wqDilate(MHandle memHandle, const void *src, void *dst,
              const wqStructuringElement *element, int32_t iterations) {
  iwqMorphologyApply(memHandle, src, dst, element, iterations, 1);
}

}  // extern "C"
