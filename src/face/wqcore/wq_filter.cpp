// Filter states and smoothing of the main copy of the vision core: state
// construction, box sums and averages of 8-bit and float images, Gaussian
// smoothing of float images, and the smoothing entry point.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "face/wqcore/wq_core.h"
#include "face/wqcore/wq_strip.h"

namespace {

// Smooths matrices with separable filters that work row by row. KOBALDINE_wqSmooth resolves both
// matrices, builds one filter state, passes it to the routine for the depth and smoothing type,
// and frees it. Each working filter is a small processor given to wqstrip::Run: Horizontal turns a
// source row into a filtered ring row, and Vertical combines kernelHeight ring rows into an output
// row. The box filters keep running column sums inside the state between Vertical calls, so rows
// must arrive in order and a state cannot serve two images at once.
constexpr uint64_t kMaxBlock = 0x40000000u;

// Rounds v up to a multiple of a, which must be a power of two for the bit mask to work: 13 with a
// = 4 gives 16.
inline uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// Bits 16 to 19 of kernelType choose the kernel layout: zero is a mask, the separable value is two
// tap lists, and anything else is treated as a full table.
bool IsSeparable(int32_t kernelType) { return (kernelType & 0xF0000) == WQ_KERNEL_SEPARABLE; }
bool IsMask(int32_t kernelType) { return (kernelType & 0xF0000) == 0; }

// ---- Box average of 8-bit samples ----

struct Box8u {
  iwqFilterState *st;
  int32_t width;
  // n is the divisor and must not be zero; half is n / 2, added before dividing to round to
  // nearest.
  uint32_t n, half;
  // Writes window sums as 32-bit cells, not 8-bit samples. Each channel slides its own window, so
  // the cost per pixel does not grow with the kernel width.
  void Horizontal(const uint8_t *srcRow, uint8_t *ringRow) {
    const uint8_t *p = wqstrip::Extended(st, srcRow, width, 1);
    uint32_t *r = (uint32_t *)ringRow;
    const int32_t cn = st->channels, kw = st->kernelWidth;
    for (int32_t c = 0; c < cn; ++c) {
      uint32_t s = 0;
      for (int32_t i = 0; i < kw; ++i) s += p[i * cn + c];
      r[c] = s;
      for (int32_t x = 1; x < width; ++x) {
        // Adds the sample entering on the right and drops the one leaving on the left: with kw = 3
        // and samples 1 2 3 4, the sum 6 becomes 6 + 4 - 1 = 9.
        s += p[(x + kw - 1) * cn + c];
        s -= p[(x - 1) * cn + c];
        r[x * cn + c] = s;
      }
    }
  }
  void Vertical(uint8_t **rows, uint8_t *dstRow, bool first) {
    const int32_t count = width * st->channels, kh = st->kernelHeight;
    // The column sums live in the second spare row of the state, which is how they survive from
    // one output row to the next.
    uint32_t *acc = (uint32_t *)(st->spareRow + st->bufStep);
    // The first output row loads only the kh - 1 older rows, because the newest is added below.
    // Without this reset the sums would still hold values from earlier use.
    if (first) {
      memset(acc, 0, (size_t)count * 4);
      for (int32_t r = 0; r + 1 < kh; ++r)
        for (int32_t i = 0; i < count; ++i) acc[i] += ((const uint32_t *)rows[r])[i];
    }
    const uint32_t *newest = (const uint32_t *)rows[kh - 1];
    const uint32_t *oldest = (const uint32_t *)rows[0];
    for (int32_t i = 0; i < count; ++i) {
      acc[i] += newest[i];
      // With n = 9 and half = 4, a sum of 13 gives 17 / 9 = 1 and a sum of 14 gives 18 / 9 = 2.
      dstRow[i] = (uint8_t)((acc[i] + half) / n);
      // Removing the oldest row after the output leaves the kh - 1 rows shared with the next
      // window. With kh = 1 newest and oldest are the same row, and the sum returns to 0.
      acc[i] -= oldest[i];
    }
  }
};

// ---- Box sum or average of float samples ----

struct Box32f {
  iwqFilterState *st;
  int32_t width;
  // When plain is set the window sums are written unscaled; otherwise they are multiplied by inv,
  // the reciprocal of the scale.
  bool plain;
  float inv;
  void Horizontal(const uint8_t *srcRow, uint8_t *ringRow) {
    const float *p = (const float *)wqstrip::Extended(st, srcRow, width, 4);
    float *r = (float *)ringRow;
    const int32_t cn = st->channels, kw = st->kernelWidth;
    for (int32_t c = 0; c < cn; ++c) {
      float s = 0.0f;
      for (int32_t i = 0; i < kw; ++i) s += p[i * cn + c];
      r[c] = s;
      for (int32_t x = 1; x < width; ++x) {
        // The sum is carried along the row in float, so summing each window afresh instead could
        // change the low bits of the results.
        s += p[(x + kw - 1) * cn + c];
        s -= p[(x - 1) * cn + c];
        r[x * cn + c] = s;
      }
    }
  }
  void Vertical(uint8_t **rows, uint8_t *dstRow, bool first) {
    const int32_t count = width * st->channels, kh = st->kernelHeight;
    float *acc = (float *)(st->spareRow + st->bufStep);
    // Same scheme as the 8-bit box: kh - 1 rows are preloaded once, then each call adds the newest
    // row and removes the oldest.
    if (first) {
      for (int32_t i = 0; i < count; ++i) acc[i] = 0.0f;
      for (int32_t r = 0; r + 1 < kh; ++r)
        for (int32_t i = 0; i < count; ++i) acc[i] += ((const float *)rows[r])[i];
    }
    const float *newest = (const float *)rows[kh - 1];
    const float *oldest = (const float *)rows[0];
    float *d = (float *)dstRow;
    for (int32_t i = 0; i < count; ++i) {
      acc[i] += newest[i];
      d[i] = plain ? acc[i] : acc[i] * inv;
      acc[i] -= oldest[i];
    }
  }
};

// ---- Gaussian of float samples (symmetric kernels) ----

struct Gauss32f {
  iwqFilterState *st;
  int32_t width;
  // Reads only the centre tap and those to its right, applying each to a mirrored pair of samples.
  // This needs symmetric taps and anchorX equal to c, so that the leftmost read lands on p[0].
  void Horizontal(const uint8_t *srcRow, uint8_t *ringRow) {
    const float *p = (const float *)wqstrip::Extended(st, srcRow, width, 4);
    const float *k = (const float *)st->kernelA;
    float *r = (float *)ringRow;
    const int32_t cn = st->channels, c = st->kernelWidth / 2, ax = st->anchorX;
    // Three-tap shortcut: neighbours lie cn floats away, so one loop covers all channels. Taps
    // 0.25 0.5 0.25 over samples 1 2 5 give 0.5 x 2 + 0.25 x (5 + 1) = 2.5.
    if (c == 1) {
      const double k0 = k[1], k1 = k[2];
      const float *q = p + ax * cn;
      for (int32_t i = 0; i < width * cn; ++i)
        r[i] = (float)(k0 * q[i] + k1 * ((double)q[i + cn] + (double)q[i - cn]));
      return;
    }
    for (int32_t x = 0; x < width; ++x)
      for (int32_t ch = 0; ch < cn; ++ch) {
        const float *q = p + (x + ax) * cn + ch;
        // Sums are kept in double and rounded to float once per cell. A kernel of width 1 has c =
        // 0 and uses the centre tap alone.
        double s = (double)k[c] * q[0];
        for (int32_t i = 1; i <= c; ++i) s += (double)k[c + i] * ((double)q[i * cn] + (double)q[-i * cn]);
        r[x * cn + ch] = (float)s;
      }
  }
  // Computes each row afresh from the ring, with rows[ay] as the centre, so the first-row flag is
  // not needed.
  void Vertical(uint8_t **rows, uint8_t *dstRow, bool) {
    const float *k = (const float *)st->kernelB;
    const int32_t count = width * st->channels, c = st->kernelHeight / 2, ay = st->anchorY;
    float *d = (float *)dstRow;
    if (c == 1) {
      const double k0 = k[1], k1 = k[2];
      const float *r0 = (const float *)rows[0], *r1 = (const float *)rows[1], *r2 = (const float *)rows[2];
      for (int32_t i = 0; i < count; ++i) d[i] = (float)(k0 * r1[i] + k1 * ((double)r2[i] + (double)r0[i]));
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      double s = (double)k[c] * ((const float *)rows[ay])[i];
      for (int32_t t = 1; t <= c; ++t)
        s += (double)k[c + t] *
             ((double)((const float *)rows[ay + t])[i] + (double)((const float *)rows[ay - t])[i]);
      d[i] = (float)s;
    }
  }
};

// Gaussian taps of size n (odd): the small table below 8, else sampled with
// sigma = (n / 2 - 1) x 0.3 + 0.8 and both end taps corrected so that the
// taps sum to 1.
void GaussianKernel(int32_t n, float *k) {
  if (n < 8) {
    for (int32_t i = 0; i < n; ++i) k[i] = iwqSmallGaussianTab[n / 2][i];
    return;
  }
  const int32_t c = n / 2;
  // For n = 9, c is 4 and sigma is 3 x 0.3 + 0.8 = 1.7.
  const double sigma = (double)(c - 1) * 0.3 + 0.8;
  const double norm = 0.3989422804014327 / sigma;
  k[c] = (float)norm;
  // Each value is written to both sides of the centre, giving the exact symmetry that Gauss32f
  // relies on.
  for (int32_t i = 1; i < (n + 1) / 2; ++i) {
    const float v = (float)(exp(-0.5 / (sigma * sigma) * i * i) * norm);
    k[c - i] = v;
    k[c + i] = v;
  }
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += k[i];
  // Half of what the sum lacks goes to each end: a sum of 0.98 adds 0.01 to both, which keeps the
  // taps symmetric.
  const float end = k[0] + (1.0f - sum) * 0.5f;
  k[0] = end;
  k[n - 1] = end;
}

// Compares only the five depth and channel bits, so matrices that differ in the continuity flag
// still match.
bool SameShape(const wqMat *a, const wqMat *b) {
  return a->rows == b->rows && a->cols == b->cols && (a->type & 31u) == (b->type & 31u);
}

}  // namespace

extern "C" {

const float iwqSmallGaussianTab[4][7] = {
    {1.0f, 0, 0, 0, 0, 0, 0},
    {0.25f, 0.5f, 0.25f, 0, 0, 0, 0},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f, 0, 0},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

// One wqAlloc block: the record, the ring rows, two spare rows, the row
// pointer table and the kernel copy.
void KOBALDINE_iwqFilterInitAlloc(MHandle memHandle, int32_t width,
                                  int32_t kind, int32_t channels,
                                  int32_t kernelWidth, int32_t kernelHeight,
                                  int32_t anchorX, int32_t anchorY,
                                  const void *kernel, int32_t kernelType,
                                  iwqFilterState **state) {
  if (!state) return;
  *state = nullptr;
  // The unsigned casts reject negative anchors too, since -1 becomes a value above any kernel
  // size.
  if (width < 1 || (kind != 1 && kind != 7 && kind != 9) || channels < 1 || channels > 4 ||
      kernelWidth < 1 || kernelHeight < 1 || (uint32_t)anchorX >= (uint32_t)kernelWidth ||
      (uint32_t)anchorY >= (uint32_t)kernelHeight)
    return;
  const uint64_t sample = (uint64_t)wqstrip::SampleBytes(kind);
  // An extended row needs width + kernelWidth - 1 pixels, and the step leaves room beyond that.
  // One channel of 4-byte samples with width 100 and kernel width 5 gives 4 x 122 = 488 bytes.
  const uint64_t bufStep = Align(sample * channels * ((uint64_t)width + kernelWidth + 17), 4);
  const uint64_t cells = (uint64_t)kernelWidth * kernelHeight;
  uint64_t kernelBytes = 0;
  // A mask takes two bytes per cell, one for the mask and one for its complement; a separable
  // kernel takes its row taps followed by its column taps.
  if (kernel) {
    if (IsMask(kernelType))
      kernelBytes = 2 * cells;
    else if (IsSeparable(kernelType))
      kernelBytes = ((uint64_t)kernelWidth + kernelHeight) * sample;
    else
      kernelBytes = cells * sample;
  }
  const uint64_t head = Align(sizeof(iwqFilterState), 32);
  const uint64_t ring = bufStep * (uint64_t)kernelHeight;
  // The second of the two spare rows is where the box filters hold their column sums.
  const uint64_t spare = 2 * bufStep;
  // The row-pointer table sits on pointer alignment after the rows.
  const uint64_t tableAt = Align(head + ring + spare, sizeof(uint8_t *));
  const uint64_t table = Align((uint64_t)kernelHeight * sizeof(uint8_t *), 8);
  const uint64_t total = tableAt + table + kernelBytes;
  // Must come before the casts below, which narrow the total to 32 bits and the step to int32_t.
  if (bufStep > 0x7FFFFFFF || total > kMaxBlock) return;
  uint8_t *block = (uint8_t *)wqAlloc((uint32_t)total, memHandle);
  if (!block) return;
  iwqFilterState *st = (iwqFilterState *)block;
  // Clears the record only; the rows keep whatever wqAlloc returned, so filters must write them
  // before reading.
  memset(st, 0, sizeof *st);
  st->kernelWidth = kernelWidth;
  st->kernelHeight = kernelHeight;
  st->anchorX = anchorX;
  st->anchorY = anchorY;
  st->kernelType = kernelType;
  // A scale of 1 means plain sums; iwqSmoothInitAlloc replaces it for averages and Gaussians.
  st->scale = 1.0;
  st->width = width;
  st->kind = kind;
  st->channels = channels;
  st->flip = 0;
  st->rowBuffers = block + head;
  st->bufStep = (int32_t)bufStep;
  st->ringPos = 0;
  st->spareRow = st->rowBuffers + ring;
  st->rowPtrs = (uint8_t **)(block + tableAt);
  for (int32_t i = 0; i < kernelHeight; ++i) st->rowPtrs[i] = st->rowBuffers + (ptrdiff_t)i * bufStep;
  uint8_t *k = (uint8_t *)st->rowPtrs + table;
  if (kernel) {
    if (IsMask(kernelType)) {
      const int32_t *v = (const int32_t *)kernel;
      for (uint64_t i = 0; i < cells; ++i) {
        // Any nonzero cell counts as set: kernelA gets 255 there and kernelB gets 255 in the
        // remaining cells.
        k[i] = v[i] ? 255 : 0;
        k[cells + i] = v[i] ? 0 : 255;
      }
      st->kernelA = k;
      st->kernelB = k + cells;
    } else {
      memcpy(k, kernel, (size_t)kernelBytes);
      st->kernelA = k;
      // The column taps start right after the kernelWidth row taps. A full table has no second
      // part, so kernelB stays null.
      st->kernelB = IsSeparable(kernelType) ? k + (size_t)kernelWidth * sample : nullptr;
    }
  }
  *state = st;
}

void KOBALDINE_iwqFilterFree(iwqFilterState **state, MHandle memHandle) {
  // Rows, pointers and kernel share the record's block, so a single free releases them all.
  if (state) wqFree((void **)state, memHandle);
}

void iwqSmoothFree(iwqFilterState **state, MHandle memHandle) {
  KOBALDINE_iwqFilterFree(state, memHandle);
}

// Gaussian kernels of even size are refused: their taps are not symmetric
// about the anchor that the filter reads them from.
void iwqSmoothInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                        int32_t channels, int32_t kernelWidth,
                        int32_t kernelHeight, int32_t smoothType,
                        iwqFilterState **state) {
  (void)kind;
  if (!state) return;
  *state = nullptr;
  // Relies on the numeric order of the smoothing constants; types above Gaussian get no state.
  if (smoothType < WQ_SMOOTH_BLUR_NO_SCALE || smoothType > WQ_SMOOTH_GAUSSIAN) return;
  // The size cap also keeps the tap buffer small: at most 131070 floats, or 524280 bytes.
  if (kernelWidth < 1 || kernelHeight < 1 || kernelWidth > 0xFFFF || kernelHeight > 0xFFFF) return;
  float *taps = nullptr;
  if (smoothType == WQ_SMOOTH_GAUSSIAN) {
    if (kernelWidth % 2 == 0 || kernelHeight % 2 == 0) return;
    // One buffer holds the row taps and then the column taps, the order in which the separable
    // kernel copy is read.
    taps = (float *)wqAlloc((uint32_t)(kernelWidth + kernelHeight) * 4u, memHandle);
    if (!taps) return;
    GaussianKernel(kernelWidth, taps);
    if (kernelHeight == kernelWidth)
      memcpy(taps + kernelWidth, taps, (size_t)kernelWidth * 4);
    else
      GaussianKernel(kernelHeight, taps + kernelWidth);
  }
  // The state always gets kind 9 and a centred anchor, whatever kind the caller passed. Box types
  // pass null taps, so no kernel is stored for them.
  KOBALDINE_iwqFilterInitAlloc(memHandle, width, 9, channels, kernelWidth, kernelHeight,
                               kernelWidth / 2, kernelHeight / 2, taps, WQ_KERNEL_SEPARABLE,
                               state);
  // The state holds its own copy of the taps, so the buffer goes here, before the check below, and
  // is released on failure too.
  if (taps) wqFree((void **)&taps, memHandle);
  if (!*state) return;
  // A 5 x 3 average gets scale 15, while the unscaled type keeps the 1.0 set at construction. The
  // Gaussian gets a power of two, 64 for 3 x 3, which Gauss32f does not read.
  if (smoothType == WQ_SMOOTH_BLUR)
    (*state)->scale = (double)kernelWidth * kernelHeight;
  else if (smoothType == WQ_SMOOTH_GAUSSIAN)
    (*state)->scale = ldexp(1.0, kernelWidth) * ldexp(1.0, kernelHeight);
}

void iwqBlurInitAlloc(MHandle memHandle, int32_t width, int32_t kind,
                      int32_t size, iwqFilterState **state) {
  // One channel, a square window and no scaling: iwqBlur_32f_CnR run with this state writes plain
  // window sums.
  iwqSmoothInitAlloc(memHandle, width, kind, 1, size, size, WQ_SMOOTH_BLUR_NO_SCALE, state);
}

int32_t iwqBlur_8u_CnR(const uint8_t *src, int32_t srcStep, uint8_t *dst,
                       int32_t dstStep, wqSize *size, iwqFilterState *state,
                       int32_t mode) {
  if (!size) return -1;
  if (!state || state->kind != 9) {
    // Height 0 tells the caller that no rows were produced, alongside the -1 result.
    size->height = 0;
    return -1;
  }
  // The scale is rounded to a whole divisor, and 0 is replaced by 1 to avoid dividing by zero.
  const uint32_t n = (uint32_t)(state->scale + 0.5);
  Box8u p{state, size->width, n ? n : 1u, (n ? n : 1u) / 2};
  return wqstrip::Run(src, srcStep, dst, dstStep, size, state, mode, p);
}

int32_t iwqBlur_32f_CnR(const float *src, int32_t srcStep, float *dst,
                        int32_t dstStep, wqSize *size, iwqFilterState *state,
                        int32_t mode) {
  if (!size) return -1;
  if (!state || state->kind != 9) {
    size->height = 0;
    return -1;
  }
  // Scales within 1e-5 of 1 count as unscaled, which skips the multiplication.
  Box32f p{state, size->width, fabsf((float)state->scale - 1.0f) < 1e-5f,
           (float)(1.0 / state->scale)};
  return wqstrip::Run((const uint8_t *)src, srcStep, (uint8_t *)dst, dstStep, size, state, mode,
                      p);
}

int32_t iwqGaussianBlur_32f_CnR(const float *src, int32_t srcStep, float *dst,
                                int32_t dstStep, wqSize *size,
                                iwqFilterState *state, int32_t mode) {
  if (!size) return -1;
  // Refuses box states, which carry no taps, and any kernel that is even or off centre, since
  // Gauss32f reads equal distances on both sides of the anchor.
  if (!state || state->kind != 9 || !state->kernelA || !state->kernelB ||
      state->kernelWidth % 2 == 0 || state->kernelHeight % 2 == 0 ||
      state->anchorX != state->kernelWidth / 2 || state->anchorY != state->kernelHeight / 2) {
    size->height = 0;
    return -1;
  }
  Gauss32f p{state, size->width};
  return wqstrip::Run((const uint8_t *)src, srcStep, (uint8_t *)dst, dstStep, size, state, mode,
                      p);
}

int32_t iwqBlur_8u16s_C1R(const uint8_t *, int32_t, int16_t *, int32_t, wqSize *,
                          iwqFilterState *, int32_t) {
  return 0;
}
int32_t iwqBlur_8s16s_C1R(const int8_t *, int32_t, int16_t *, int32_t, wqSize *,
                          iwqFilterState *, int32_t) {
  return 0;
}
int32_t iwqGaussianBlur_8u_CnR(const uint8_t *, int32_t, uint8_t *, int32_t, wqSize *,
                               iwqFilterState *, int32_t) {
  return 0;
}
int32_t iwqMedianBlur_8u_CnR(const uint8_t *, int32_t, uint8_t *, int32_t, wqSize *,
                             iwqFilterState *, int32_t) {
  return 0;
}
int32_t iwqBilateralFiltering_8u_CnR(const uint8_t *, int32_t, uint8_t *, int32_t, wqSize *,
                                     iwqFilterState *, int32_t) {
  return 0;
}

void KOBALDINE_wqSmooth(MHandle memHandle, const void *src, void *dst,
                        int32_t smoothType, int32_t kernelWidth,
                        int32_t kernelHeight) {
  // These headers live on the stack and s and d may point at them, so neither pointer may outlive
  // this call.
  wqMat sh, dh;
  const wqMat *s = wqGetMat(src, &sh, nullptr);
  const wqMat *d = wqGetMat(dst, &dh, nullptr);
  if (!s || !d || !SameShape(s, d)) return;
  if (smoothType < WQ_SMOOTH_BLUR_NO_SCALE || smoothType > WQ_SMOOTH_BILATERAL) return;
  const uint32_t type = s->type & 31u;
  const int32_t depth = (int32_t)(type & 7u), channels = (int32_t)(type >> 3) + 1;
  // A one-row matrix can carry step 0, so its stored step is not used and the automatic step is
  // passed instead.
  const bool oneRow = s->rows == 1;
  const int32_t srcStep = oneRow ? WQ_MAT_AUTO_STEP : s->step;
  const int32_t dstStep = oneRow ? WQ_MAT_AUTO_STEP : d->step;
  wqSize size = {s->cols, s->rows};
  if (smoothType == WQ_SMOOTH_MEDIAN || smoothType == WQ_SMOOTH_BILATERAL) {
    if (depth == WQ_8U && smoothType == WQ_SMOOTH_MEDIAN)
      iwqMedianBlur_8u_CnR(s->data, srcStep, d->data, dstStep, &size, nullptr, 0);
    else if (depth == WQ_8U)
      iwqBilateralFiltering_8u_CnR(s->data, srcStep, d->data, dstStep, &size, nullptr, 0);
    return;
  }
  if (depth != WQ_8U && depth != WQ_8S && depth != WQ_32F) return;
  iwqFilterState *state = nullptr;
  // One row has no vertical neighbours, so the kernel height becomes 1. An average of width 5 then
  // divides by 5, whatever height was asked for.
  iwqSmoothInitAlloc(memHandle, s->cols, 9, channels, kernelWidth, oneRow ? 1 : kernelHeight,
                     smoothType, &state);
  if (!state) return;
  switch (smoothType) {
    case WQ_SMOOTH_BLUR_NO_SCALE:
      if (depth == WQ_8U)
        iwqBlur_8u16s_C1R(s->data, srcStep, (int16_t *)d->data, dstStep, &size, state, 0);
      else if (depth == WQ_8S)
        iwqBlur_8s16s_C1R((const int8_t *)s->data, srcStep, (int16_t *)d->data, dstStep, &size,
                          state, 0);
      else
        iwqBlur_32f_CnR((const float *)s->data, srcStep, (float *)d->data, dstStep, &size, state,
                        0);
      break;
    case WQ_SMOOTH_BLUR:
      if (depth == WQ_8U)
        iwqBlur_8u_CnR(s->data, srcStep, d->data, dstStep, &size, state, 0);
      else if (depth == WQ_32F)
        iwqBlur_32f_CnR((const float *)s->data, srcStep, (float *)d->data, dstStep, &size, state,
                        0);
      break;
    case WQ_SMOOTH_GAUSSIAN:
      if (depth == WQ_8U)
        iwqGaussianBlur_8u_CnR(s->data, srcStep, d->data, dstStep, &size, state, 0);
      else if (depth == WQ_32F)
        iwqGaussianBlur_32f_CnR((const float *)s->data, srcStep, (float *)d->data, dstStep, &size,
                                state, 0);
      break;
    default:
      break;
  }
  // Each switch branch breaks to this point, so the state is released whichever filter ran, or if
  // none did.
  iwqSmoothFree(&state, memHandle);
}

}  // extern "C"
