#include "image/morph.h"

#include <stddef.h>
#include <string.h>

#include "vantrel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#define SBR_Z4 0, 0, 0, 0
#define SBR_Z16 SBR_Z4, SBR_Z4, SBR_Z4, SBR_Z4
#define SBR_Z64 SBR_Z16, SBR_Z16, SBR_Z16, SBR_Z16
#define SBR_F4 255, 255, 255, 255
#define SBR_F16 SBR_F4, SBR_F4, SBR_F4, SBR_F4
#define SBR_F64 SBR_F16, SBR_F16, SBR_F16, SBR_F16
#define SBR_R4(b) (b), (b) + 1, (b) + 2, (b) + 3
#define SBR_R16(b) SBR_R4(b), SBR_R4((b) + 4), SBR_R4((b) + 8), SBR_R4((b) + 12)
#define SBR_R64(b) SBR_R16(b), SBR_R16((b) + 16), SBR_R16((b) + 32), SBR_R16((b) + 48)

extern "C" const uint8_t isbrSaturate8u[769] = {
    SBR_Z64,     SBR_Z64,      SBR_Z64,      SBR_Z64,       // -256 .. -1
    SBR_R64(0),  SBR_R64(64),  SBR_R64(128), SBR_R64(192),  // 0 .. 255
    SBR_F64,     SBR_F64,      SBR_F64,      SBR_F64, 255,  // 256 .. 512
};

namespace {

// Maximum and minimum of two bytes: the scalar forms go through the
// saturation table (no branches), the vector forms are the byte max/min
// instructions, which give the same values.
struct MaxOp {
  static inline uint8_t s(uint8_t a, uint8_t b) {
    return (uint8_t)(a + isbrSaturate8u[(int32_t)b - a + 256]);
  }
#ifdef __SSE2__
  static inline __m128i v(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
#endif
};

struct MinOp {
  static inline uint8_t s(uint8_t a, uint8_t b) {
    return (uint8_t)(a - isbrSaturate8u[(int32_t)a - b + 256]);
  }
#ifdef __SSE2__
  static inline __m128i v(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
#endif
};

#ifdef __SSE2__
inline __m128i ld(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void st(uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
#endif

// d[j] = op(a[j], b[j]) for j ascending. d may be a, and b may lie ahead of
// a in the same buffer: every chunk is loaded before it is stored, and a
// forward walk never reads a byte it has already written.
template <class Op>
void row_op(uint8_t *d, const uint8_t *a, const uint8_t *b, int32_t n) {
  int32_t j = 0;
#ifdef __SSE2__
  for (; j + 16 <= n; j += 16) st(d + j, Op::v(ld(a + j), ld(b + j)));
#endif
  for (; j < n; ++j) d[j] = Op::s(a[j], b[j]);
}

// Running prefix and output of one row in one sweep:
// p = op(pin[j], b[j]); pout[j] = p; out[j] = op(a[j], p). pin may be pout.
template <class Op>
void row_prefix_out(uint8_t *out, uint8_t *pout, const uint8_t *pin,
                    const uint8_t *b, const uint8_t *a, int32_t n) {
  int32_t j = 0;
#ifdef __SSE2__
  for (; j + 16 <= n; j += 16) {
    const __m128i p = Op::v(ld(pin + j), ld(b + j));
    st(pout + j, p);
    st(out + j, Op::v(ld(a + j), p));
  }
#endif
  for (; j < n; ++j) {
    const uint8_t p = Op::s(pin[j], b[j]);
    pout[j] = p;
    out[j] = Op::s(a[j], p);
  }
}

// Horizontal pass of one row: out[x] = op over pixels x - r .. x + r of the
// row with its border pixels repeated. The padded row is reduced in place by
// doubling windows (1, 2, 4, ... up to the largest power of two p <= k),
// then two windows of p that overlap give the window of k = 2r + 1.
template <class Op>
void filter_row(const uint8_t *srow, int32_t w, int32_t c, int32_t r,
                uint8_t *pad, uint8_t *out) {
  const int32_t k = 2 * r + 1;
  const int32_t rowBytes = w * c;
  for (int32_t i = 0; i < r * c; ++i) pad[i] = srow[i % c];
  memcpy(pad + r * c, srow, (size_t)rowBytes);
  const uint8_t *last = srow + rowBytes - c;
  uint8_t *tail = pad + r * c + rowBytes;
  for (int32_t i = 0; i < r * c; ++i) tail[i] = last[i % c];

  int32_t len = w + 2 * r;  // pixels still holding a full window
  int32_t win = 1;
  while (2 * win <= k) {
    row_op<Op>(pad, pad, pad + win * c, (len - win) * c);
    len -= win;
    win *= 2;
  }
  row_op<Op>(out, pad, pad + (k - win) * c, rowBytes);
}

int32_t clampi(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Vertical pass over blocks of k = 2rv + 1 filtered rows (van Herk /
// Gil-Werman): with rows replicated above and below the image, block m
// holds the window-top rows of outputs m*k .. m*k + k - 1. Its suffix
// maxima S and the running prefix maxima P of the next block give each
// output as op(S[o], P[o - 1]), three row operations per output row.
// Output row y is written only after source row y + rv has been read, so
// dst may be src.
template <class Op>
int32_t morph(MHandle hMem, const uint8_t *src, int32_t w, int32_t h,
              int32_t pitch, int32_t c, uint8_t *dst, int32_t radius) {
  // A radius beyond the image covers the whole image; the result is the
  // same with the radius cut to the image size.
  const int32_t rh = radius < w ? radius : w;
  const int32_t rv = radius < h ? radius : h;
  const int32_t k = 2 * rv + 1;
  const double rowBytesD = (double)w * c;
  const double slotD = rowBytesD + 16.0;
  const double padD = ((double)w + 2.0 * rh) * c + 16.0;
  const double totalD = (2.0 * k + 1.0) * slotD + padD;
  if (totalD > 2147483647.0) return 4;
  const int32_t rowBytes = w * c;
  const int32_t slot = (rowBytes + 15) & ~15;
  const int32_t total = (2 * k + 1) * slot + (int32_t)padD;

  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, total));
  if (!block) return 4;
  uint8_t *bufA = block;
  uint8_t *bufB = block + (ptrdiff_t)k * slot;
  uint8_t *prefix = block + (ptrdiff_t)(2 * k) * slot;
  uint8_t *pad = prefix + slot;

  // Fills the slot of conceptual row t (clamped to the image); a row equal
  // to the previous conceptual row is copied from its slot.
  const uint8_t *prev = nullptr;
  auto load = [&](int32_t t, uint8_t *slotPtr) {
    const int32_t s = clampi(t, 0, h - 1);
    if (prev && clampi(t - 1, 0, h - 1) == s)
      memcpy(slotPtr, prev, (size_t)rowBytes);
    else
      filter_row<Op>(src + (ptrdiff_t)s * pitch, w, c, rh, pad, slotPtr);
    prev = slotPtr;
  };
  auto suffix = [&](uint8_t *buf) {
    for (int32_t i = k - 2; i >= 0; --i)
      row_op<Op>(buf + (ptrdiff_t)i * slot, buf + (ptrdiff_t)i * slot,
                 buf + (ptrdiff_t)(i + 1) * slot, rowBytes);
  };

  for (int32_t i = 0; i < k; ++i) load(i - rv, bufA + (ptrdiff_t)i * slot);
  suffix(bufA);
  for (int32_t y0 = 0;; y0 += k) {
    const uint8_t *pin = nullptr;
    for (int32_t o = 0; o < k && y0 + o < h; ++o) {
      const int32_t y = y0 + o;
      uint8_t *out = dst + (ptrdiff_t)y * pitch;
      const uint8_t *a = bufA + (ptrdiff_t)o * slot;
      if (o == 0) {
        memcpy(out, a, (size_t)rowBytes);
        continue;
      }
      uint8_t *b = bufB + (ptrdiff_t)(o - 1) * slot;
      load(y + rv, b);
      if (o == 1) {
        row_op<Op>(out, a, b, rowBytes);
        pin = b;
      } else {
        row_prefix_out<Op>(out, prefix, pin, b, a, rowBytes);
        pin = prefix;
      }
    }
    if (y0 + k >= h) break;
    load(y0 + k + rv, bufB + (ptrdiff_t)(k - 1) * slot);
    suffix(bufB);
    uint8_t *t = bufA;
    bufA = bufB;
    bufB = t;
  }
  MMemFree(hMem, block);
  return 0;
}

}  // namespace

extern "C" {

int32_t sbrMorphRect(MHandle hMem, const uint8_t *src, int32_t width,
                     int32_t height, int32_t pitch, int32_t channels,
                     uint8_t *dst, int32_t radius, int32_t isMax) {
  if (!src || !dst || radius < 1) return 2;
  if (width < 1 || channels < 1 || channels > 4) return 4;
  if (height < 1) return 0;
  return isMax ? morph<MaxOp>(hMem, src, width, height, pitch, channels, dst, radius)
               : morph<MinOp>(hMem, src, width, height, pitch, channels, dst, radius);
}

int32_t sbrDilate(MHandle hMem, const uint8_t *src, int32_t width,
                  int32_t height, int32_t pitch, int32_t channels,
                  uint8_t *dst, int32_t radius) {
  return sbrMorphRect(hMem, src, width, height, pitch, channels, dst, radius, 1);
}

int32_t sbrErode(MHandle hMem, const uint8_t *src, int32_t width,
                 int32_t height, int32_t pitch, int32_t channels,
                 uint8_t *dst, int32_t radius) {
  return sbrMorphRect(hMem, src, width, height, pitch, channels, dst, radius, 0);
}

int32_t sbrClose(MHandle hMem, const uint8_t *src, int32_t width,
                 int32_t height, int32_t pitch, int32_t channels,
                 uint8_t *dst, int32_t radius) {
  const int32_t res = sbrDilate(hMem, src, width, height, pitch, channels, dst, radius);
  if (res != 0) return res;
  return sbrErode(hMem, dst, width, height, pitch, channels, dst, radius);
}

int32_t sbrOpen(MHandle hMem, const uint8_t *src, int32_t width,
                int32_t height, int32_t pitch, int32_t channels,
                uint8_t *dst, int32_t radius) {
  const int32_t res = sbrErode(hMem, src, width, height, pitch, channels, dst, radius);
  if (res != 0) return res;
  return sbrDilate(hMem, dst, width, height, pitch, channels, dst, radius);
}

}  // extern "C"
