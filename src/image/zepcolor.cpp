/*
 * Converts pixels between packed BGR24 and the YUV layouts in 15-bit fixed point. The image
 * converters all pass their pixels through two kernels, bgrToYuvQ15 and yuvToBgr; the loops around
 * them only decide where samples lie and how pixels that share chroma are averaged. Layouts that
 * differ just in byte or plane order share one loop, selected by a template type or a Chroma420
 * value. zepImgFmtTrans sits on top: it resolves plane addresses on local copies, picks one
 * converter from the two format codes, checks the sizes and runs it. Nothing is kept between
 * calls.
 */
#include "image/zepcolor.h"

#include "image/pixutil.h"

namespace {

// Q15 weights (32768 = 1.0). The luma weights sum to 32769; white still
// gives 255 because (255 * 32769 + 16384) >> 15 is 255.
constexpr int32_t kYR = 9798, kYG = 19235, kYB = 3736;
// B - Y reaches 0.886 of full scale and R - Y 0.701; these factors bring both to one half, so that
// chroma fits a byte once 128 is added.
constexpr int32_t kUfromB = 18492;  // 1 / 1.772
constexpr int32_t kVfromR = 23372;  // 1 / 1.402
constexpr int32_t kRfromV = 45941;  // 1.402
// Green has no difference channel of its own. Its weights follow from solving the luma equation
// for G: 0.114 * 1.772 / 0.587 = 0.344 for U and 0.299 * 1.402 / 0.587 = 0.714 for V.
constexpr int32_t kGfromU = -11277, kGfromV = -23401;
constexpr int32_t kBfromU = 58065;  // 1.772

// One pixel towards YUV: Y rounded, chroma differences kept in Q15 so the
// subsampled layouts can average them before rounding.
struct YuvQ15 {
  // Already a whole number from 0 to 255, so callers cast it to a byte without clamping.
  int32_t y;
  // Signed and without the 128 bias, 32768 per chroma step; chromaByte adds the bias.
  int32_t u;
  int32_t v;
};

// Pure blue (255, 0, 0) gives t = 952680 and y = 29. Then t >> 8 = 3721, the difference is 32640 -
// 3721 = 28919, and u = 28919 * 18492 >> 7 = 4177891, which chromaByte turns into 255. Any gray
// gives a chroma of exactly 0, because t >> 8 then equals the gray value times 128.
inline YuvQ15 bgrToYuvQ15(const uint8_t *bgr) {
  const int32_t B = bgr[0], G = bgr[1], R = bgr[2];
  const int32_t t = kYR * R + kYG * G + kYB * B;
  YuvQ15 q;
  q.y = (t + 16384) >> 15;
  // t is reduced to 7 fraction bits before the multiplication. The product then peaks near 535
  // million and fits int32_t; with all 15 bits it would overflow. The final shift by 7 brings the
  // result back to Q15.
  q.u = ((B * 128 - (t >> 8)) * kUfromB) >> 7;
  q.v = ((R * 128 - (t >> 8)) * kVfromR) >> 7;
  return q;
}

// The clamp is needed at the upper end: pure red has v = 4177927, which rounds to 128 and would
// become 256 after the bias. Negative values rely on the right shift being arithmetic.
inline int32_t chromaByte(int32_t q15) {
  return zep_clamp_u8(((q15 + 16384) >> 15) + 128);
}

// The half for rounding is added once, inside y, and so serves all three channels. Results can
// leave the byte range because many YUV triples lie outside the RGB cube, hence the clamps. A
// round trip is not exact: blue 255 becomes (29, 255, 107) and returns as 254.
inline void yuvToBgr(int32_t Y, int32_t U, int32_t V, uint8_t *bgr) {
  const int32_t y = Y * 32768 + 16384, u = U - 128, v = V - 128;
  bgr[0] = zep_clamp_u8((y + kBfromU * u) >> 15);
  bgr[1] = zep_clamp_u8((y + kGfromU * u + kGfromV * v) >> 15);
  bgr[2] = zep_clamp_u8((y + kRfromV * v) >> 15);
}

// The row number is widened before the multiplication, so that the offset of a large image does
// not overflow 32 bits. The pitch is in bytes.
inline const uint8_t *rowAt(const uint8_t *p, int32_t pitch, int32_t y) {
  return p + (intptr_t)y * pitch;
}
inline uint8_t *rowAt(uint8_t *p, int32_t pitch, int32_t y) {
  return p + (intptr_t)y * pitch;
}

// Byte positions of Y0, U, Y1, V inside a 4-byte pixel pair.
struct YUYVOrder {
  static constexpr int y0 = 0, u = 1, y1 = 2, v = 3;
};
// Chroma first. The pair loops take these positions as a template argument, so one body serves
// both byte orders.
struct UYVYOrder {
  static constexpr int y0 = 1, u = 0, y1 = 3, v = 2;
};

template <class O>
void pairToBgr(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
               int32_t dstPitch, int32_t width, int32_t height) {
  // Last pair first: in place, each write lands on source bytes already read.
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t k = width / 2 - 1; k >= 0; --k) {
      // All four samples must be loaded before the first write. In place, pair 1 reads bytes 4 to
      // 7 and writes bytes 6 to 11, over its own V.
      const int32_t Y0 = s[4 * k + O::y0], U = s[4 * k + O::u];
      const int32_t Y1 = s[4 * k + O::y1], V = s[4 * k + O::v];
      yuvToBgr(Y1, U, V, d + 6 * k + 3);
      yuvToBgr(Y0, U, V, d + 6 * k);
    }
  }
}

// Two pixels (6 bytes) become one pair (4 bytes). Each chroma is rounded to a byte per pixel and
// the two bytes are then averaged with halves rounded up, so 100 and 101 give 101. An odd last
// column has no partner and is skipped.
template <class O>
void bgrToPair(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
               int32_t dstPitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t k = 0; k < width / 2; ++k) {
      const YuvQ15 a = bgrToYuvQ15(s + 6 * k), b = bgrToYuvQ15(s + 6 * k + 3);
      d[4 * k + O::y0] = (uint8_t)a.y;
      d[4 * k + O::y1] = (uint8_t)b.y;
      d[4 * k + O::u] = (uint8_t)((chromaByte(a.u) + chromaByte(b.u) + 1) >> 1);
      d[4 * k + O::v] = (uint8_t)((chromaByte(a.v) + chromaByte(b.v) + 1) >> 1);
    }
  }
}

// 4:2:0 layouts: where the chroma of block (bx, by) lives, and how the
// block's four pixels are averaged.
enum class Chroma420 { Planar, UV, VU };

// P is const uint8_t * when reading and uint8_t * when writing, so both directions share the
// address rule. The semi-planar kinds use only planes[1], where block bx occupies bytes 2 * bx and
// 2 * bx + 1; planes[2] is not read and may be unset.
template <class P>
inline void chroma420(Chroma420 kind, P const *planes, const int32_t *pitches,
                      int32_t bx, int32_t by, P *u, P *v) {
  if (kind == Chroma420::Planar) {
    *u = rowAt(planes[1], pitches[1], by) + bx;
    *v = rowAt(planes[2], pitches[2], by) + bx;
  } else {
    P p = rowAt(planes[1], pitches[1], by) + 2 * bx;
    *u = kind == Chroma420::UV ? p : p + 1;
    *v = kind == Chroma420::UV ? p + 1 : p;
  }
}

// Walks 2 x 2 blocks and applies the block's one chroma pair to its four pixels, without
// interpolation between blocks. Block (bx, by) covers columns 2 * bx and 2 * bx + 1 of rows 2 * by
// and 2 * by + 1.
void yuv420ToBgr(Chroma420 kind, const uint8_t *const *src,
                 const int32_t *srcPitch, uint8_t *dst, int32_t dstPitch,
                 int32_t width, int32_t height) {
  if (width < 2 || height < 2) return;
  for (int32_t by = 0; by < height / 2; ++by) {
    for (int32_t bx = 0; bx < width / 2; ++bx) {
      const uint8_t *u, *v;
      chroma420(kind, src, srcPitch, bx, by, &u, &v);
      const int32_t U = *u, V = *v;
      for (int32_t dy = 0; dy < 2; ++dy) {
        const uint8_t *ys = rowAt(src[0], srcPitch[0], 2 * by + dy) + 2 * bx;
        uint8_t *d = rowAt(dst, dstPitch, 2 * by + dy) + 6 * bx;
        yuvToBgr(ys[0], U, V, d);
        yuvToBgr(ys[1], U, V, d + 3);
      }
    }
  }
}

void bgrToYuv420(Chroma420 kind, const uint8_t *src, int32_t srcPitch,
                 uint8_t *const *dst, const int32_t *dstPitch, int32_t width,
                 int32_t height) {
  if (width < 2 || height < 2) return;
  for (int32_t by = 0; by < height / 2; ++by) {
    for (int32_t bx = 0; bx < width / 2; ++bx) {
      // The block's pixels in row order. Luma is written at once, while chroma has to wait until
      // all four are known.
      YuvQ15 q[4];
      for (int32_t dy = 0; dy < 2; ++dy) {
        const uint8_t *s = rowAt(src, srcPitch, 2 * by + dy) + 6 * bx;
        uint8_t *yd = rowAt(dst[0], dstPitch[0], 2 * by + dy) + 2 * bx;
        q[2 * dy] = bgrToYuvQ15(s);
        q[2 * dy + 1] = bgrToYuvQ15(s + 3);
        yd[0] = (uint8_t)q[2 * dy].y;
        yd[1] = (uint8_t)q[2 * dy + 1].y;
      }
      uint8_t *cu, *cv;
      chroma420(kind, dst, dstPitch, bx, by, &cu, &cv);
      // The two averages can differ by one, so the branches are not interchangeable. With Q15
      // values 16384, 16384, 13107 and 13107 the rounded bytes are 129, 129, 128, 128 and the
      // planar mean is 129; the semi-planar sum 58982 + 65536 shifted by 17 is 0, which gives 128.
      if (kind == Chroma420::Planar) {
        // Mean of the four rounded per-pixel values.
        *cu = (uint8_t)((chromaByte(q[0].u) + chromaByte(q[1].u) +
                          chromaByte(q[2].u) + chromaByte(q[3].u) + 2) >> 2);
        *cv = (uint8_t)((chromaByte(q[0].v) + chromaByte(q[1].v) +
                          chromaByte(q[2].v) + chromaByte(q[3].v) + 2) >> 2);
      } else {
        // Semi-planar: one rounding of the Q15 sum.
        *cu = zep_clamp_u8(((q[0].u + q[1].u + q[2].u + q[3].u + 65536) >> 17) + 128);
        *cv = zep_clamp_u8(((q[0].v + q[1].v + q[2].v + q[3].v + 65536) >> 17) + 128);
      }
    }
  }
}

}  // namespace

extern "C" {

// The top byte of the input is ignored and that of the result is 0. For example, 0x1DFF6B gives
// 0x0000FE.
uint32_t zepYUV2RGB(uint32_t yuv, uint32_t *out) {
  uint8_t bgr[3];
  yuvToBgr((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF, bgr);
  const uint32_t rgb = (uint32_t)bgr[2] << 16 | (uint32_t)bgr[1] << 8 | bgr[0];
  if (out) *out = rgb;
  return rgb;
}

// The low byte is blue, so shifting out from the bottom fills the kernel's B, G, R order. Blue
// 0x0000FF gives 0x1DFF6B.
uint32_t zepRGB2YUV(uint32_t rgb, uint32_t *out) {
  const uint8_t bgr[3] = {(uint8_t)rgb, (uint8_t)(rgb >> 8), (uint8_t)(rgb >> 16)};
  const YuvQ15 q = bgrToYuvQ15(bgr);
  const uint32_t yuv = (uint32_t)q.y << 16 | (uint32_t)chromaByte(q.u) << 8 |
                       (uint32_t)chromaByte(q.v);
  if (out) *out = yuv;
  return yuv;
}

void zepRGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t *out) {
  const uint8_t bgr[3] = {b, g, r};
  const YuvQ15 q = bgrToYuvQ15(bgr);
  if (out) *out = (uint8_t)q.y;
}

// Each pixel is read completely before its three bytes are written to the same offset, so source
// and destination may be the same rows at the same pitch.
void zepYUVIMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                   int32_t dstPitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t x = 0; x < width; ++x)
      yuvToBgr(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + 3 * x);
  }
}

void zepBGRIMG2YUV(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                   int32_t dstPitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t x = 0; x < width; ++x) {
      const YuvQ15 q = bgrToYuvQ15(s + 3 * x);
      d[3 * x] = (uint8_t)q.y;
      d[3 * x + 1] = (uint8_t)chromaByte(q.u);
      d[3 * x + 2] = (uint8_t)chromaByte(q.v);
    }
  }
}

void zepBGRIMG2Y(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                 int32_t dstPitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t x = 0; x < width; ++x) d[x] = (uint8_t)bgrToYuvQ15(s + 3 * x).y;
  }
}

void zepYUYVIMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height) {
  pairToBgr<YUYVOrder>(src, srcPitch, dst, dstPitch, width, height);
}
void zepBGRIMG2YUYV(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height) {
  bgrToPair<YUYVOrder>(src, srcPitch, dst, dstPitch, width, height);
}
void zepUYVYIMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height) {
  pairToBgr<UYVYOrder>(src, srcPitch, dst, dstPitch, width, height);
}
void zepBGRIMG2UYVY(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                    int32_t dstPitch, int32_t width, int32_t height) {
  bgrToPair<UYVYOrder>(src, srcPitch, dst, dstPitch, width, height);
}

// A group of 16 bytes holds 8 Y, 4 U and 4 V for 8 pixels; pixel 5 takes bytes 5, 10 and 14.
// Groups run forwards and each writes 24 bytes for 16 read, so the destination must not overlap
// the source, unlike in pairToBgr.
void zepY8U4V4IMG2BGR(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                      int32_t dstPitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t g = 0; g < width / 8; ++g) {
      const uint8_t *gs = s + 16 * g;
      for (int32_t i = 0; i < 8; ++i)
        yuvToBgr(gs[i], gs[8 + i / 2], gs[12 + i / 2], d + 24 * g + 3 * i);
    }
  }
}

// Chroma is summed in Q15 and rounded once, where bgrToPair rounds each pixel first. For 16384 and
// 13107 this gives 128 and bgrToPair gives 129, so the two loops cannot share their averaging.
void zepBGRIMG2Y8U4V4(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                      int32_t dstPitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t g = 0; g < width / 8; ++g) {
      uint8_t *gd = d + 16 * g;
      for (int32_t p = 0; p < 4; ++p) {
        const YuvQ15 a = bgrToYuvQ15(s + 24 * g + 6 * p);
        const YuvQ15 b = bgrToYuvQ15(s + 24 * g + 6 * p + 3);
        gd[2 * p] = (uint8_t)a.y;
        gd[2 * p + 1] = (uint8_t)b.y;
        // One rounding of the pair's Q15 sum.
        gd[8 + p] = zep_clamp_u8(((a.u + b.u + 32768) >> 16) + 128);
        gd[12 + p] = zep_clamp_u8(((a.v + b.v + 32768) >> 16) + 128);
      }
    }
  }
}

void zepYUV422PlanarIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                            uint8_t *dst, int32_t dstPitch, int32_t width,
                            int32_t height) {
  // An odd width converts nothing at all, whereas the pair and 4:2:0 layouts only drop the last
  // column.
  if (width < 2 || (width & 1)) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *ys = rowAt(src[0], srcPitch[0], y);
    const uint8_t *us = rowAt(src[1], srcPitch[1], y);
    const uint8_t *vs = rowAt(src[2], srcPitch[2], y);
    uint8_t *d = rowAt(dst, dstPitch, y);
    for (int32_t x = 0; x < width; ++x) yuvToBgr(ys[x], us[x / 2], vs[x / 2], d + 3 * x);
  }
}

void zepBGRIMG2YUV422Planar(const uint8_t *src, int32_t srcPitch,
                            uint8_t *const *dst, const int32_t *dstPitch,
                            int32_t width, int32_t height) {
  if (width < 2 || (width & 1)) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = rowAt(src, srcPitch, y);
    uint8_t *yd = rowAt(dst[0], dstPitch[0], y);
    uint8_t *ud = rowAt(dst[1], dstPitch[1], y);
    uint8_t *vd = rowAt(dst[2], dstPitch[2], y);
    for (int32_t k = 0; k < width / 2; ++k) {
      const YuvQ15 a = bgrToYuvQ15(s + 6 * k), b = bgrToYuvQ15(s + 6 * k + 3);
      yd[2 * k] = (uint8_t)a.y;
      yd[2 * k + 1] = (uint8_t)b.y;
      // Same averaging of rounded bytes as bgrToPair, so the planar and packed 4:2:2 outputs hold
      // equal chroma.
      ud[k] = (uint8_t)((chromaByte(a.u) + chromaByte(b.u) + 1) >> 1);
      vd[k] = (uint8_t)((chromaByte(a.v) + chromaByte(b.v) + 1) >> 1);
    }
  }
}

void zepYUV420PlanarIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                            uint8_t *dst, int32_t dstPitch, int32_t width,
                            int32_t height) {
  yuv420ToBgr(Chroma420::Planar, src, srcPitch, dst, dstPitch, width, height);
}
void zepBGRIMG2YUV420Planar(const uint8_t *src, int32_t srcPitch,
                            uint8_t *const *dst, const int32_t *dstPitch,
                            int32_t width, int32_t height) {
  bgrToYuv420(Chroma420::Planar, src, srcPitch, dst, dstPitch, width, height);
}
void zepYUV420LPIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                        uint8_t *dst, int32_t dstPitch, int32_t width,
                        int32_t height) {
  yuv420ToBgr(Chroma420::UV, src, srcPitch, dst, dstPitch, width, height);
}
void zepBGRIMG2YUV420LP(const uint8_t *src, int32_t srcPitch,
                        uint8_t *const *dst, const int32_t *dstPitch,
                        int32_t width, int32_t height) {
  bgrToYuv420(Chroma420::UV, src, srcPitch, dst, dstPitch, width, height);
}
void zepYUV420VUIMG2BGR(const uint8_t *const *src, const int32_t *srcPitch,
                        uint8_t *dst, int32_t dstPitch, int32_t width,
                        int32_t height) {
  yuv420ToBgr(Chroma420::VU, src, srcPitch, dst, dstPitch, width, height);
}
void zepBGRIMG2YUV420VU(const uint8_t *src, int32_t srcPitch,
                        uint8_t *const *dst, const int32_t *dstPitch,
                        int32_t width, int32_t height) {
  bgrToYuv420(Chroma420::VU, src, srcPitch, dst, dstPitch, width, height);
}

int32_t zepImgFmtTrans(const ZepImg *src, ZepImg *dst) {
  // Plane pointers are filled in on these copies, so the caller's descriptors stay as they were. A
  // planar code without a known layout fails here, even when both codes are equal.
  ZepImg s = *src, d = *dst;
  if (zepImgChunky2Plannar(&s) != ZEPIMG_OK || zepImgChunky2Plannar(&d) != ZEPIMG_OK)
    return ZEPIMG_ERR_FORMAT;
  if (src->format == dst->format) return zepImgCpy(src, dst);

  typedef void (*Chunky)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t);
  typedef void (*FromPlanar)(const uint8_t *const *, const int32_t *, uint8_t *,
                             int32_t, int32_t, int32_t);
  typedef void (*ToPlanar)(const uint8_t *, int32_t, uint8_t *const *,
                           const int32_t *, int32_t, int32_t);
  // At most one of the three pointers gets set; which one it is tells the call below whether the
  // planar side is the source, the destination or neither.
  Chunky chunky = nullptr;
  FromPlanar fromPlanar = nullptr;
  ToPlanar toPlanar = nullptr;
  if (s.format == ZEPIMG_BGR24) {
    switch (d.format) {
      case ZEPIMG_YUV444: chunky = zepBGRIMG2YUV; break;
      case ZEPIMG_GRAY: chunky = zepBGRIMG2Y; break;
      case ZEPIMG_YUYV: chunky = zepBGRIMG2YUYV; break;
      case ZEPIMG_UYVY: chunky = zepBGRIMG2UYVY; break;
      case ZEPIMG_Y8U4V4: chunky = zepBGRIMG2Y8U4V4; break;
      case ZEPIMG_YUV422P: toPlanar = zepBGRIMG2YUV422Planar; break;
      case ZEPIMG_I420: toPlanar = zepBGRIMG2YUV420Planar; break;
      case ZEPIMG_NV12: toPlanar = zepBGRIMG2YUV420LP; break;
      case ZEPIMG_NV21: toPlanar = zepBGRIMG2YUV420VU; break;
      default: break;
    }
  } else if (d.format == ZEPIMG_BGR24) {
    switch (s.format) {
      case ZEPIMG_YUV444: chunky = zepYUVIMG2BGR; break;
      case ZEPIMG_YUYV: chunky = zepYUYVIMG2BGR; break;
      case ZEPIMG_UYVY: chunky = zepUYVYIMG2BGR; break;
      case ZEPIMG_Y8U4V4: chunky = zepY8U4V4IMG2BGR; break;
      case ZEPIMG_YUV422P: fromPlanar = zepYUV422PlanarIMG2BGR; break;
      case ZEPIMG_I420: fromPlanar = zepYUV420PlanarIMG2BGR; break;
      case ZEPIMG_NV12: fromPlanar = zepYUV420LPIMG2BGR; break;
      case ZEPIMG_NV21: fromPlanar = zepYUV420VUIMG2BGR; break;
      default: break;
    }
  }
  // Two different YUV layouts end here, as does a gray source. Such a conversion takes two calls
  // with a BGR24 image between them.
  if (!chunky && !fromPlanar && !toPlanar) return ZEPIMG_ERR_FORMAT;
  // The converters write the source's width and height: the destination
  // must be at least that large.
  if (d.width < s.width || d.height < s.height) return ZEPIMG_ERR_SIZE;

  const int32_t w = s.width, h = s.height;
  if (chunky) {
    // The gray destination is planar: its one plane is its block.
    uint8_t *out = d.format == ZEPIMG_GRAY ? d.plane[0] : d.block;
    chunky(s.block, s.pitch[0], out, d.pitch[0], w, h);
  } else if (fromPlanar) {
    fromPlanar(s.plane, s.pitch, d.block, d.pitch[0], w, h);
  } else {
    toPlanar(s.block, s.pitch[0], d.plane, d.pitch, w, h);
  }
  return ZEPIMG_OK;
}

}  // extern "C"
