// Colour triples and convergence maps of the lower-face contour: regions of
// a host buffer as three bytes per pixel (brightness, two colour bytes) and
// per-pixel scores of how straight the local gradient points at a centre.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"

namespace {

// Cuts rectangles out of packed pixel buffers as zero-padded brightness and colour triples, and
// scores how well gradient fields point at a centre. Each converter first checks the pixel depth,
// then has Begin settle the rectangle and take the output block, and finally fills it row by row;
// a null return means nothing was converted. The block belongs to the arena, so callers do not
// free it singly. The convergence half is independent of the triples: one routine scores a single
// gradient pair, the other merges two such maps on the first one's scale.
struct TripleMake {
  uint8_t *out;
  int32_t left, top, cols, rows, outStep;
};

// Checks the rectangle and takes the zeroed triple block from the arena.
bool Begin(int32_t width, int32_t height, const int32_t *rect, wqMemManager *arena,
           TripleMake *m) {
  if (width < 1 || height < 1 || !arena) return false;
  int32_t l = 0, t = 0, r = width - 1, b = height - 1;
  if (rect) {
    l = rect[0];
    t = rect[1];
    r = rect[2];
    b = rect[3];
  }
  // The edges are inclusive, so left equal to right is a valid one-pixel column. A rectangle that
  // leaves the buffer is refused, not clipped, so the row loops need no bounds checks of their
  // own.
  if (l < 0 || t < 0 || r >= width || b >= height || l > r || t > b) return false;
  m->left = l;
  m->top = t;
  m->cols = r + 1 - l;
  m->rows = b + 1 - t;
  // Equals 3 x cols rounded up to a multiple of 4: five columns need 15 bytes and get (6 x 3) & ~3
  // = 16.
  m->outStep = ((r + 2 - l) * 3) & ~3;
  const uint64_t bytes = (uint64_t)m->outStep * (uint64_t)m->rows;
  // Must come before the cast to 32 bits below, which would otherwise cut a large size short.
  if (bytes > 0x40000000u) return false;
  m->out = (uint8_t *)KOBALDINE_wqAllocMem((uint32_t)bytes, arena);
  if (!m->out) return false;
  memset(m->out, 0, (size_t)bytes);
  return true;
}

inline int32_t RowStep(int32_t bitsPerPixel, int32_t width) {
  return ((bitsPerPixel / 8) * width + 3) & ~3;
}

// Packed 4:2:2: luma byte at lumaOff + 2x, chroma bytes c0, c1 of the group.
uint8_t *Packed422(const uint8_t *data, int32_t width, int32_t height, int32_t bitsPerPixel,
                   const int32_t *rect, wqMemManager *arena, int32_t lumaOff, int32_t c0,
                   int32_t c1) {
  if (!data || bitsPerPixel != 16) return nullptr;
  TripleMake m;
  if (!Begin(width, height, rect, arena, &m)) return nullptr;
  const int32_t step = (2 * width + 3) & ~3;
  for (int32_t r = 0; r < m.rows; ++r) {
    const uint8_t *row = data + (ptrdiff_t)(m.top + r) * step;
    uint8_t *o = m.out + (ptrdiff_t)r * m.outStep;
    for (int32_t c = 0; c < m.cols; ++c) {
      const int32_t x = m.left + c;
      // Two neighbouring pixels share one four-byte group. With offsets 0, 1, 3, pixel x = 5 takes
      // its luma from byte 10 and its chroma from bytes 9 and 11 of the group starting at 8; x = 4
      // takes the same chroma.
      const uint8_t *g = row + 4 * (ptrdiff_t)(x / 2);
      o[3 * c] = row[2 * (ptrdiff_t)x + lumaOff];
      o[3 * c + 1] = g[c0];
      o[3 * c + 2] = g[c1];
    }
  }
  return m.out;
}

}  // namespace

extern "C" {

// 256 zeros, the ramp 0..255 and 257 entries of 255. Lookups are unchecked, so the index v + 256
// must stay within 0..768.
const uint8_t iwqSaturate8u[769] = {
#define Z4 0, 0, 0, 0
#define Z16 Z4, Z4, Z4, Z4
#define Z64 Z16, Z16, Z16, Z16
    Z64, Z64, Z64, Z64,
#define R4(n) n, n + 1, n + 2, n + 3
#define R16(n) R4(n), R4(n + 4), R4(n + 8), R4(n + 12)
#define R64(n) R16(n), R16(n + 16), R16(n + 32), R16(n + 48)
    R64(0), R64(64), R64(128), R64(192),
#define F4 255, 255, 255, 255
#define F16 F4, F4, F4, F4
#define F64 F16, F16, F16, F16
    F64, F64, F64, F64, 255
#undef Z4
#undef Z16
#undef Z64
#undef R4
#undef R16
#undef R64
#undef F4
#undef F16
#undef F64
};

uint8_t *plox_GrayToTriple(const uint8_t *data, int32_t width, int32_t height,
                           int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena) {
  if (!data || bitsPerPixel < 8) return nullptr;
  TripleMake m;
  if (!Begin(width, height, rect, arena, &m)) return nullptr;
  const int32_t step = RowStep(bitsPerPixel, width);
  for (int32_t r = 0; r < m.rows; ++r) {
    const uint8_t *row = data + (ptrdiff_t)(m.top + r) * step + m.left;
    uint8_t *o = m.out + (ptrdiff_t)r * m.outStep;
    for (int32_t c = 0; c < m.cols; ++c) o[3 * c] = o[3 * c + 1] = o[3 * c + 2] = row[c];
  }
  return m.out;
}

uint8_t *plox_YuyvToYuv444(const uint8_t *data, int32_t width, int32_t height,
                           int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena) {
  return Packed422(data, width, height, bitsPerPixel, rect, arena, 0, 1, 3);
}

uint8_t *plox_UyvyToYuv444(const uint8_t *data, int32_t width, int32_t height,
                           int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena) {
  return Packed422(data, width, height, bitsPerPixel, rect, arena, 1, 0, 2);
}

uint8_t *plox_RgbToYuv444(const uint8_t *data, int32_t width, int32_t height,
                          int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena) {
  if (!data || (bitsPerPixel != 16 && bitsPerPixel != 24)) return nullptr;
  TripleMake m;
  if (!Begin(width, height, rect, arena, &m)) return nullptr;
  const int32_t step = RowStep(bitsPerPixel, width);
  for (int32_t r = 0; r < m.rows; ++r) {
    const uint8_t *row = data + (ptrdiff_t)(m.top + r) * step;
    uint8_t *o = m.out + (ptrdiff_t)r * m.outStep;
    for (int32_t c = 0; c < m.cols; ++c) {
      const int32_t x = m.left + c;
      int32_t R, G, B;
      if (bitsPerPixel == 24) {
        const uint8_t *p = row + 3 * (ptrdiff_t)x;
        B = p[0];
        G = p[1];
        R = p[2];
      } else {
        // The word is assembled low byte first, whatever the host's byte order. The fields are
        // shifted up without filling their low bits, so white becomes 248, 252, 248 and its Y is
        // 250, not 255.
        const uint32_t w = (uint32_t)row[2 * (ptrdiff_t)x] | ((uint32_t)row[2 * (ptrdiff_t)x + 1] << 8);
        R = (int32_t)((w >> 8) & 0xF8);
        G = (int32_t)((w >> 3) & 0xFC);
        B = (int32_t)((w << 3) & 0xF8);
      }
      const int32_t Y = (306 * R + 601 * G + 117 * B + 512) >> 10;
      const int32_t Cr = ((R - Y) * 730 + 131584) >> 10;
      const int32_t Cb = ((B - Y) * 578 + 131584) >> 10;
      o[3 * c] = iwqSaturate8u[Y + 256];
      o[3 * c + 1] = iwqSaturate8u[Cr + 256];
      o[3 * c + 2] = iwqSaturate8u[Cb + 256];
    }
  }
  return m.out;
}

int32_t plox_ConvergenceMap(int32_t width, int32_t height, int32_t cx, int32_t cy,
                            const int16_t *gx, const int16_t *gy, int16_t *out) {
  if (!gx || !gy || !out || width < 1 || height < 1) return 0;
  int32_t best = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * width + x;
      const int64_t a = gx[i], b = gy[i];
      const int64_t vx = (int64_t)cx - x, vy = (int64_t)cy - y;
      const int64_t d2 = vx * vx + vy * vy;
      // The centre itself has no direction, and its zero distance would break the division below.
      if (d2 == 0) continue;
      const int64_t dot = vx * a + vy * b;
      // Compares squared cosines, 955/1024 being the limit, so no root is needed and the sign of
      // dot drops out. For direction (10, 0), gradient (30, 0) passes with 83935 < 90000, while
      // (30, 10) fails with 93261. A zero gradient fails too, as 0 >= 0.
      if ((((a * a + b * b) * 955 * d2) >> 10) >= dot * dot) continue;
      int64_t s = (int64_t)sqrt((double)d2);
      if (s == 0) s = 1;
      const int16_t v = (int16_t)((dot < 0 ? -dot : dot) / s);
      out[i] = v;
      if (v > best) best = v;
    }
  return best;
}

void plox_ConvergenceMapPair(MHandle memHandle, const int16_t *gxA, const int16_t *gyA,
                             const int16_t *gxB, const int16_t *gyB, int16_t *out, int32_t cx,
                             int32_t cy, int32_t width, int32_t height, wqMemManager *arena) {
  if (!out || width < 1 || height < 1) return;
  const uint64_t bytes = (uint64_t)width * (uint64_t)height * 2u;
  if (bytes > 0x40000000u) return;
  // The map routine leaves rejected pixels untouched, so both planes must start at zero. It also
  // means that out is all zero if the second plane cannot be had.
  memset(out, 0, (size_t)bytes);
  int16_t *second = (int16_t *)(arena ? KOBALDINE_wqAllocMem((uint32_t)bytes, arena)
                                      : wqAlloc((uint32_t)bytes, memHandle));
  if (!second) return;
  memset(second, 0, (size_t)bytes);
  const int32_t maxA = plox_ConvergenceMap(width, height, cx, cy, gxA, gyA, out);
  int32_t maxB = plox_ConvergenceMap(width, height, cx, cy, gxB, gyB, second);
  // Keeps the divisor below valid. When B scored nothing its values are all 0, so A's map stays as
  // it is.
  if (maxB < 1) maxB = 1;
  const ptrdiff_t n = (ptrdiff_t)width * height;
  for (ptrdiff_t i = 0; i < n; ++i) {
    const int32_t a = out[i], b = second[i];
    if (a == 0 && b == 0) continue;
    // Without a score in A there is no range to scale to, so B is copied unchanged.
    if (maxA == 0) out[i] = (int16_t)b;
    else if ((int64_t)a * maxB < (int64_t)b * maxA) out[i] = (int16_t)(((int64_t)b * maxA) / maxB);
  }
  if (!arena) {
    void *v = second;
    wqFree(&v, memHandle);
  }
}

}  // extern "C"
