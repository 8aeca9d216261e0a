/*
 * Converts packed, semi-planar and planar YUV pictures to 3-byte B, G, R pixels. Each converter
 * computes the chroma terms once per chroma pair and applies them to the two or four luma samples
 * sharing it. The two 4:2:0 converters differ in where they fetch U and V and share one block
 * routine, while the packed one has its own loop, ordered so that it can work in place.
 */
#include "image/yuv2bgr.h"

#include <stddef.h>

#include "image/yuvq14.h"

namespace {

// One 2 x 2 block: luma rows y0 and y1, chroma pair (u, v), output rows d0
// and d1, block column bx.
inline void convert_block(const uint8_t *y0, const uint8_t *y1, int32_t u,
                          int32_t v, uint8_t *d0, uint8_t *d1, int32_t bx) {
  const ZepQ14Chroma c = zep_q14_chroma(u, v);
  const int32_t x = 2 * bx;
  zep_q14_put_bgr(y0[x], c, d0 + 3 * x);
  zep_q14_put_bgr(y0[x + 1], c, d0 + 3 * x + 3);
  zep_q14_put_bgr(y1[x], c, d1 + 3 * x);
  zep_q14_put_bgr(y1[x + 1], c, d1 + 3 * x + 3);
}

}  // namespace

extern "C" {

void YUY2ToBGR24(const uint8_t *src, int32_t width, int32_t height,
                 uint8_t *dst, int32_t srcPitch, int32_t dstPitch) {
  if (!src || !dst || width < 2 || height < 1) return;
  const int32_t pairs = width / 2;
  // Bottom row first: with dstPitch at least srcPitch, writing row y in place does not reach the
  // source rows above it, which are still unread.
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t *s = src + (ptrdiff_t)y * srcPitch;
    uint8_t *d = dst + (ptrdiff_t)y * dstPitch;
    // Backwards: the 6 bytes written for pair p never reach the 4p bytes of
    // the pairs still to be read when dst and src share their start.
    for (int32_t p = pairs - 1; p >= 0; --p) {
      // All four bytes are read before anything is stored, since in place pair 0 writes bytes 0..5
      // over its own bytes 0..3.
      const int32_t y0 = s[4 * p];
      const int32_t u = s[4 * p + 1];
      const int32_t y1 = s[4 * p + 2];
      const int32_t v = s[4 * p + 3];
      const ZepQ14Chroma c = zep_q14_chroma(u, v);
      zep_q14_put_bgr(y1, c, d + 6 * p + 3);
      zep_q14_put_bgr(y0, c, d + 6 * p);
    }
  }
}

void YUV420LPToBGR24(const uint8_t *lumaPlane, int32_t lumaPitch,
                     const uint8_t *chromaPlane, int32_t chromaPitch,
                     int32_t width, int32_t height, uint8_t *dst,
                     int32_t dstPitch) {
  if (!lumaPlane || !chromaPlane || !dst) return;
  // Rounds down, so width 5 gives 2 blocks covering columns 0..3, and a zero or negative size
  // converts nothing.
  const int32_t bw = width / 2;
  const int32_t bh = height / 2;
  for (int32_t j = 0; j < bh; ++j) {
    const uint8_t *y0 = lumaPlane + (ptrdiff_t)(2 * j) * lumaPitch;
    const uint8_t *y1 = y0 + lumaPitch;
    const uint8_t *vu = chromaPlane + (ptrdiff_t)j * chromaPitch;
    uint8_t *d0 = dst + (ptrdiff_t)(2 * j) * dstPitch;
    uint8_t *d1 = d0 + dstPitch;
    for (int32_t i = 0; i < bw; ++i)
      convert_block(y0, y1, vu[2 * i + 1], vu[2 * i], d0, d1, i);
  }
}

void YUV420PlanarToBGR24(const uint8_t *lumaPlane, int32_t lumaPitch,
                         const uint8_t *uPlane, const uint8_t *vPlane,
                         int32_t chromaPitch, int32_t width, int32_t height,
                         uint8_t *dst, int32_t dstPitch) {
  if (!lumaPlane || !uPlane || !vPlane || !dst) return;
  const int32_t bw = width / 2;
  const int32_t bh = height / 2;
  for (int32_t j = 0; j < bh; ++j) {
    const uint8_t *y0 = lumaPlane + (ptrdiff_t)(2 * j) * lumaPitch;
    const uint8_t *y1 = y0 + lumaPitch;
    // Chroma moves one row for every two luma rows: j = 3 serves luma rows 6 and 7.
    const uint8_t *u = uPlane + (ptrdiff_t)j * chromaPitch;
    const uint8_t *v = vPlane + (ptrdiff_t)j * chromaPitch;
    uint8_t *d0 = dst + (ptrdiff_t)(2 * j) * dstPitch;
    uint8_t *d1 = d0 + dstPitch;
    for (int32_t i = 0; i < bw; ++i) convert_block(y0, y1, u[i], v[i], d0, d1, i);
  }
}

}  // extern "C"
