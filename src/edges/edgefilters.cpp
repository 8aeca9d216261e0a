// Triangle, [1 p 1], box and maximum filters of the edge channels.
#include "edges/edgefilters.h"

#include <string.h>

#include "edges/edgeutil.h"
#include "vantrel.h"

// Adding 19 and rounding down to 16 leaves 4 to 19 bytes in front of p, always enough for the
// stored distance, and n bytes behind it. An address 12 past a multiple of 16 gives 4, one 13 past
// gives 19.
extern "C" void *zepEdgeAlignedAlloc(MHandle mem, int32_t n) {
  if (n < 0 || n > INT32_MAX - 19) return nullptr;
  uint8_t *raw = static_cast<uint8_t *>(MMemAlloc(mem, n + 19));
  if (!raw) return nullptr;
  uint8_t *p = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(raw) + 19) & ~uintptr_t(15));
  // The distance (4..19) rather than the address: it fits the four bytes on
  // 64-bit hosts as well.
  const uint32_t back = (uint32_t)(p - raw);
  memcpy(p - 4, &back, 4);
  return p;
}

// Takes only pointers from zepEdgeAlignedAlloc, with the same mem: the four bytes before p are
// read as the way back to the real block.
extern "C" void zepEdgeAlignedFree(MHandle mem, void *p) {
  if (!p) return;
  uint32_t back;
  memcpy(&back, static_cast<uint8_t *>(p) - 4, 4);
  MMemFree(mem, static_cast<uint8_t *>(p) - back);
}

namespace {

// Copies every s-th sample (phase s/2) of each column; radius 0.
void copy_stepped(const float *src, float *dst, int32_t h, int32_t w, int32_t planes,
                  int32_t s) {
  // Without a step the sizes match, so the stack moves as one block; memmove also allows
  // overlapping stacks.
  if (s <= 1) {
    if (src != dst) memmove(dst, src, sizeof(float) * (size_t)h * w * planes);
    return;
  }
  const int32_t hs = h / s, ws = w / s;
  for (int32_t z = 0; z < planes; ++z)
    for (int32_t x = 0; x < ws; ++x) {
      // With s = 2 and h = 5 the output has 2 rows, taken from input rows 1 and 3; the remainder
      // is dropped. Columns follow the same rule.
      const float *col = src + (size_t)z * h * w + (size_t)(s / 2 + x * s) * h;
      float *out = dst + (size_t)z * hs * ws + (size_t)x * hs;
      for (int32_t y = 0; y < hs; ++y) out[y] = col[s / 2 + y * s];
    }
}

}  // namespace

// Unscaled triangle filter whose weights add up to (r + 1) * (r + 1); the caller scales. u is the
// current output and t its change from one row to the next, so the cost per row does not grow with
// r. out must be separate from in, because samples behind y are still read after outputs are
// written.
extern "C" void KELM_convTriY(const float *in, float *out, int32_t h, int32_t r, int32_t s) {
  if (h <= 0) return;
  if (s < 1) s = 1;
  if (r <= 0) {
    for (int32_t y = 0, j = s / 2; y < h / s; ++y, j += s) out[y] = in[j];
    return;
  }
  const int32_t r1 = r + 1;
  float t = in[0], u = in[0];
  for (int32_t i = 1; i <= r; ++i) {
    t += in[edgeMirror(i, h)];
    u += t;
  }
  // Folds the mirrored upper half onto the lower one. For r = 1, u was 2 * in[0] + in[1] and t
  // in[0] + in[1], which gives 3 * in[0] + in[1]: weights 1 2 1 with the edge sample repeated.
  u = 2 * u - t;
  // The mirrored signal is symmetric about the edge, so the outputs at -1 and 0 are equal and the
  // change starts at zero.
  t = 0;
  // Only indices s/2 + j*s below (h/s)*s are written.
  const int32_t hEnd = (h / s) * s;
  int32_t k = s / 2;  // next index to write
  if (k == 0 && hEnd > 0) {
    *out++ = u;
    k += s;
  }
  for (int32_t y = 1; y < hEnd; ++y) {
    const int32_t lo = y - 1 - r1, hi = y - 1 + r1;
    const float il = lo >= 0 ? in[lo] : in[edgeMirror(lo, h)];
    const float ir = hi < h ? in[hi] : in[edgeMirror(hi, h)];
    t += il + ir - 2 * in[y - 1];
    u += t;
    if (y == k) {
      *out++ = u;
      k += s;
    }
  }
}

// Does across columns what KELM_convTriY does down one: U holds the running sums of a whole column
// and T their changes. Each finished U is then filtered vertically into O. Columns behind i are
// read again later, so dst must be a separate stack.
extern "C" int32_t KELM_convTri(MHandle mem, const float *src, float *dst, int32_t h, int32_t w,
                                int32_t planes, int32_t r, int32_t s) {
  if (planes <= 0 || h <= 0 || w <= 0) return EDGE_OK;
  if (s < 1) s = 1;
  if (r <= 0) {
    copy_stepped(src, dst, h, w, planes, s);
    return EDGE_OK;
  }
  float *T = static_cast<float *>(zepEdgeAlignedAlloc(mem, (int32_t)(2 * sizeof(float)) * h));
  if (!T) return EDGE_ERR_MEMORY;
  float *U = T + h;
  const int32_t r1 = r + 1;
  // Covers both passes, each with a weight sum of (r + 1) squared: r = 4 gives 1 / 625. It is
  // applied to U alone; T stays unscaled, which is why it is multiplied in at every later update.
  const float nrm = 1.0f / (float)(r1 * r1 * r1 * r1);
  const int32_t w0 = (w / s) * s, hs = h / s;
  for (int32_t z = 0; z < planes; ++z) {
    const float *I = src + (size_t)z * h * w;
    float *O = dst + (size_t)z * hs * (w / s);
    for (int32_t j = 0; j < h; ++j) U[j] = T[j] = I[j];
    for (int32_t i = 1; i <= r; ++i) {
      const float *col = I + (size_t)edgeMirror(i, w) * h;
      for (int32_t j = 0; j < h; ++j) U[j] += T[j] += col[j];
    }
    for (int32_t j = 0; j < h; ++j) {
      U[j] = nrm * (2 * U[j] - T[j]);
      T[j] = 0;
    }
    // Only columns s / 2, s / 2 + s and so on reach the output, but U must be updated for every
    // column, since each sum builds on the one before.
    int32_t next = s / 2;
    if (next == 0 && w0 > 0) {
      KELM_convTriY(U, O, h, r, s);
      O += hs;
      next += s;
    }
    for (int32_t i = 1; i < w0; ++i) {
      const float *Il = I + (size_t)edgeMirror(i - 1 - r1, w) * h;
      const float *Ir = I + (size_t)edgeMirror(i - 1 + r1, w) * h;
      const float *Im = I + (size_t)(i - 1) * h;
      for (int32_t j = 0; j < h; ++j) U[j] += nrm * (T[j] += Il[j] + Ir[j] - 2 * Im[j]);
      if (i == next) {
        KELM_convTriY(U, O, h, r, s);
        O += hs;
        next += s;
      }
    }
  }
  zepEdgeAlignedFree(mem, T);
  return EDGE_OK;
}

// Applies weights 1 p 1 without scaling, the edge samples repeated. With s = 2 the outputs are
// centred on the odd rows.
extern "C" void KELM_convTri1Y(const float *in, float *out, int32_t h, float p, int32_t s) {
  if (h <= 0) return;
  if (h == 1) {
    // Both neighbours mirror onto the sample itself.
    if (s != 2) out[0] = (2 + p) * in[0];
    return;
  }
  if (s == 2) {
    const int32_t h2 = (h - 1) / 2;
    int32_t j = 0;
    for (; j < h2; ++j) out[j] = in[2 * j] + p * in[2 * j + 1] + in[2 * j + 2];
    // For even h the last centre is the bottom row, whose lower neighbour is itself: h = 4 ends
    // with in[2] + (1 + p) * in[3]. For odd h the loop has already written all h / 2 outputs.
    if (h % 2 == 0) out[j] = in[2 * j] + (1 + p) * in[2 * j + 1];
    return;
  }
  out[0] = (1 + p) * in[0] + in[1];
  for (int32_t j = 1; j < h - 1; ++j) out[j] = in[j - 1] + p * in[j] + in[j + 1];
  out[h - 1] = in[h - 2] + (1 + p) * in[h - 1];
}

extern "C" int32_t KELM_convTri1(MHandle mem, const float *src, float *dst, int32_t h, int32_t w,
                                 int32_t planes, float p, int32_t s) {
  if (planes <= 0 || h <= 0 || w <= 0) return EDGE_OK;
  if (s < 1) s = 1;
  float *T = static_cast<float *>(zepEdgeAlignedAlloc(mem, (int32_t)sizeof(float) * h));
  if (!T) return EDGE_ERR_MEMORY;
  // Both passes have the weight sum p + 2, so the square scales the two at once.
  const float nrm = 1.0f / ((p + 2) * (p + 2));
  const int32_t hs = s == 2 ? h / 2 : h;
  float *O = dst;
  for (int32_t z = 0; z < planes; ++z)
    for (int32_t i = s / 2; i < w; i += s) {
      // In place the left column is the already filtered one: O trails I.
      const float *Im = src + (size_t)z * h * w + (size_t)i * h;
      const float *Il = i > 0 ? Im - h : Im;
      const float *Ir = i < w - 1 ? Im + h : Im;
      for (int32_t j = 0; j < h; ++j) T[j] = nrm * (Il[j] + p * Im[j] + Ir[j]);
      KELM_convTri1Y(T, O, h, p, s);
      O += hs;
    }
  zepEdgeAlignedFree(mem, T);
  return EDGE_OK;
}

// Radii in (0, 1] with a step up to 2 use the three-tap filter, which can follow a fractional
// radius. Otherwise r is cut to a whole number, so 2.5 filters as 2, and a radius of 0 or less
// just copies or samples.
extern "C" int32_t zepConvTri(MHandle mem, const float *src, int32_t h, int32_t w,
                              int32_t planes, float *dst, float r, float s) {
  if (planes <= 0) return EDGE_OK;
  if (r > 0 && r <= 1 && s <= 2) {
    // r = 1 gives 12 / 3 - 2 = 2, the weights 1 2 1; r = 0.5 gives 7.6, a much weaker blur.
    const float p = 12 / r / (r + 2) - 2;
    return KELM_convTri1(mem, src, dst, h, w, planes, p, (int32_t)s);
  }
  return KELM_convTri(mem, src, dst, h, w, planes, (int32_t)r, (int32_t)s);
}

extern "C" void KELM_convBoxY(const float *in, float *out, int32_t h, int32_t r, int32_t s) {
  if (h <= 0) return;
  if (s < 1) s = 1;
  if (r < 0) r = 0;
  float t = 0;
  for (int32_t j = 0; j <= r; ++j) t += in[edgeMirror(j, h)];
  // Sum of the mirrored window around row 0: rows 0 to r count twice except row r, as the mirror
  // repeats only rows 0 to r - 1. For r = 1 that is 2 * in[0] + in[1].
  t = 2 * t - in[edgeMirror(r, h)];
  const int32_t hEnd = (h / s) * s;
  int32_t k = s / 2;
  for (int32_t y = 0; y < hEnd; ++y) {
    if (y > 0) {
      const int32_t lo = y - 1 - r, hi = y + r;
      t -= (lo >= 0 ? in[lo] : in[edgeMirror(lo, h)]) - (hi < h ? in[hi] : in[edgeMirror(hi, h)]);
    }
    if (y == k) {
      *out++ = t;
      k += s;
    }
  }
}

// The window is clipped at the ends, not mirrored. scratch needs 2 * (2 * r + 1) floats, S and P
// taking half each. in must stay intact, since later blocks read rows whose outputs are already
// written.
extern "C" void KELM_convMaxY(const float *in, float *out, float *scratch, int32_t h,
                              int32_t r) {
  if (h <= 0) return;
  if (r < 0) r = 0;
  const int32_t k = 2 * r + 1;
  float *S = scratch, *P = scratch + k;
  // Outputs whose window is clipped at either end, directly.
  auto direct = [&](int32_t y) {
    const int32_t a = y - r < 0 ? 0 : y - r, b = y + r > h - 1 ? h - 1 : y + r;
    float m = in[a];
    for (int32_t i = a + 1; i <= b; ++i)
      if (in[i] > m) m = in[i];
    out[y] = m;
  };
  const int32_t lastA = h - k;  // last window start with a whole window
  for (int32_t y = 0; y < r && y < h; ++y) direct(y);
  // Whole windows [a, a + k - 1]: the larger of a suffix maximum of the
  // block at b0 and a prefix maximum of the block after it.
  for (int32_t b0 = 0; b0 <= lastA; b0 += k) {
    const int32_t e = b0 + k < h ? b0 + k : h;
    S[e - b0 - 1] = in[e - 1];
    for (int32_t i = e - b0 - 2; i >= 0; --i) S[i] = in[b0 + i] > S[i + 1] ? in[b0 + i] : S[i + 1];
    const int32_t pe = b0 + 2 * k < h ? b0 + 2 * k : h;
    for (int32_t i = 0; b0 + k + i < pe; ++i)
      P[i] = i == 0 ? in[b0 + k] : (in[b0 + k + i] > P[i - 1] ? in[b0 + k + i] : P[i - 1]);
    // S covers the window from a to the end of its block, P the rest in the next block. With k =
    // 3, b0 = 0 and a = 2, S[2] is in[2] and P[1] the larger of in[3] and in[4]. At a == b0 the
    // window is the block itself and P is not needed.
    for (int32_t a = b0; a < b0 + k && a <= lastA; ++a) {
      const float m = a == b0 ? S[0] : (S[a - b0] > P[a - b0 - 1] ? S[a - b0] : P[a - b0 - 1]);
      out[a + r] = m;
    }
  }
  // Resumes after the last whole window: h = 5, r = 1 leaves only row 4. When h is below k there
  // was no whole window, and starting at r avoids repeating the rows of the first direct loop.
  for (int32_t y = (lastA + r + 1 > r ? lastA + r + 1 : r); y < h; ++y) direct(y);
}

// Filters each column by itself. The radius is limited by both h - 1 and w - 1, so a plane one
// column wide is copied unchanged. One scratch block serves all columns because KELM_convMaxY
// refills what it reads.
extern "C" int32_t convMax(MHandle mem, const float *src, float *dst, int32_t h, int32_t w,
                           int32_t planes, int32_t r) {
  if (planes <= 0 || h <= 0 || w <= 0) return EDGE_OK;
  if (r > w - 1) r = w - 1;
  if (r > h - 1) r = h - 1;
  if (r < 0) r = 0;
  float *scratch =
      static_cast<float *>(zepEdgeAlignedAlloc(mem, (int32_t)sizeof(float) * 2 * (2 * r + 1)));
  if (!scratch) return EDGE_ERR_MEMORY;
  for (int32_t z = 0; z < planes; ++z)
    for (int32_t x = 0; x < w; ++x) {
      const size_t off = (size_t)z * h * w + (size_t)x * h;
      KELM_convMaxY(src + off, dst + off, scratch, h, r);
    }
  zepEdgeAlignedFree(mem, scratch);
  return EDGE_OK;
}
