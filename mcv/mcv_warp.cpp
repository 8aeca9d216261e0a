/* Affine warps with bilinear sampling in Q11 and right-angle rotations. */
#include <math.h>

#include "mcv/mcv.h"

namespace {

/* Q11 walk over the source: the position of destination pixel (x, r) is
 * (startX + r rowX + x colX, startY + r rowY + x colY). */
struct WarpSteps {
  // One source pixel is 2048 units here, so int32 can hold positions up to about 2^20 pixels
  // either way.
  int32_t colX, colY, rowX, rowY, startX, startY;
};

// Truncates toward zero: 1.5 gives 3072, -0.0003 gives 0. The scaled value must fit int32.
inline int32_t q11(float v) { return (int32_t)(v * 2048.0f); }

// The matrix maps source to destination, so it is inverted here to let the loops walk the
// destination. With {2,0,10, 0,2,0}, det is 4, colX is 1024 and startX is -10240; destination
// column 10 then lands on source column 0.
WarpSteps warpSteps(const float *m) {
  const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const float det = a * e - b * d; /* NaN counts as not 0 */
  // A finite singular matrix is not an error: inv 0 turns the steps and the start into 0, so the
  // whole destination takes the value of source pixel (0, 0).
  const double inv = det != 0.0f ? 1.0 / (double)det : 0.0;
  const float A = (float)(e * inv), B = (float)(-b * inv), D = (float)(-d * inv),
              E = (float)(a * inv);
  const float C = -A * c - B * f, F = -D * c - E * f;
  WarpSteps s;
  s.colX = q11(A);
  s.colY = q11(D);
  s.rowX = q11(B);
  s.rowY = q11(E);
  s.startX = q11(C);
  s.startY = q11(F);
  return s;
}

/* Source taps of one Q11 position: false when it lies outside. */
struct Taps {
  // fx and fy, 0..2047, weight the x1 and y1 taps. After a false result only x0 and y0 have been
  // set.
  int32_t x0, y0, x1, y1, fx, fy;
};

inline bool taps(int32_t xq, int32_t yq, int32_t w, int32_t h, Taps *t) {
  // The shift floors, so a position just left of the image, such as -1, gives column -1 and is
  // rejected; a division would round it to column 0.
  t->x0 = xq >> 11;
  t->y0 = yq >> 11;
  if (t->x0 < 0 || t->x0 >= w || t->y0 < 0 || t->y0 >= h) return false;
  // Positions within the last column or row are clamped to its start, which makes the fraction 0.
  // For w = 5, xq = 8892 gives x0 = 4, xc = 8192 and fx = 0, so the edge value is used unblended.
  const int32_t xc = xq < (w - 1) * 2048 ? xq : (w - 1) * 2048;
  const int32_t yc = yq < (h - 1) * 2048 ? yq : (h - 1) * 2048;
  t->fx = xc - 2048 * t->x0;
  t->fy = yc - 2048 * t->y0;
  t->x1 = t->x0 + 1 < w ? t->x0 + 1 : w - 1;
  t->y1 = t->y0 + 1 < h ? t->y0 + 1 : h - 1;
  return true;
}

/* Bilinear blend of the four samples s00, s01 (row y0) and s10, s11 (row y1). */
inline uint8_t blend(int32_t s00, int32_t s01, int32_t s10, int32_t s11, int32_t fx, int32_t fy) {
  // The horizontal result drops back to 0..255 before the vertical pass, so the products stay
  // small in int32. Both passes truncate: 10 and 13 at fx = 1024 give 11.
  const int32_t top = (s00 * (2048 - fx) + s01 * fx) >> 11;
  const int32_t bottom = (s10 * (2048 - fx) + s11 * fx) >> 11;
  return (uint8_t)((top * (2048 - fy) + bottom * fy) >> 11);
}

/* Sample of the plane p (bytes per unit bpu, byte offset k within it) at t. */
inline uint8_t sample(const uint8_t *p, int32_t pitch, int32_t bpu, int32_t k, const Taps &t) {
  const uint8_t *r0 = p + (intptr_t)pitch * t.y0, *r1 = p + (intptr_t)pitch * t.y1;
  return blend(r0[t.x0 * bpu + k], r0[t.x1 * bpu + k], r1[t.x0 * bpu + k], r1[t.x1 * bpu + k],
               t.fx, t.fy);
}

// Also turns away zero and negative sizes, so the loops and the tap clamping can rely on sides of
// at least 5. Pitches are not checked.
bool tooSmall(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  return (sw < sh ? sw : sh) < 5 || (dw < dh ? dw : dh) < 5;
}

/* Warps an interleaved plane of bpu bytes per pixel. */
void warpInterleaved(const uint8_t *src, int32_t sw, int32_t sh, int32_t sp, uint8_t *dst,
                     int32_t dw, int32_t dh, int32_t dp, int32_t bpu, const WarpSteps &s) {
  for (int32_t r = 0; r < dh; ++r) {
    uint8_t *out = dst + (intptr_t)dp * r;
    // Each row restarts from its own product; within a row the steps are exact integer additions,
    // so the only rounding is that made in q11.
    int32_t xq = s.startX + r * s.rowX, yq = s.startY + r * s.rowY;
    for (int32_t x = 0; x < dw; ++x, xq += s.colX, yq += s.colY) {
      Taps t = {};
      // The taps are found once per pixel and shared by its channels; outside the source every
      // byte becomes 0, alpha included.
      const bool in = taps(xq, yq, sw, sh, &t);
      for (int32_t k = 0; k < bpu; ++k) out[x * bpu + k] = in ? sample(src, sp, bpu, k, t) : 0;
    }
  }
}

}  // namespace

extern "C" {

int32_t mcvWarpAffineSingleComponentu8(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                                       int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                                       int32_t dstHeight, int32_t dstPitch, const float *matrix) {
  if (!src || !dst || !matrix) return MCV_ERR_NULL;
  if (tooSmall(srcWidth, srcHeight, dstWidth, dstHeight)) return MCV_ERR_UNSUPPORTED;
  warpInterleaved(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, 1,
                  warpSteps(matrix));
  return MCV_OK;
}

int32_t mcvWarpAffineRGBA8888u8(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                                int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                                int32_t dstHeight, int32_t dstPitch, const float *matrix) {
  if (!src || !dst || !matrix) return MCV_ERR_NULL;
  if (tooSmall(srcWidth, srcHeight, dstWidth, dstHeight)) return MCV_ERR_UNSUPPORTED;
  warpInterleaved(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, 4,
                  warpSteps(matrix));
  return MCV_OK;
}

int32_t mcvWarpAffineNV21u8(const uint8_t *srcY, int32_t srcYPitch, const uint8_t *srcVU,
                            int32_t srcVUPitch, int32_t srcWidth, int32_t srcHeight, uint8_t *dstY,
                            int32_t dstYPitch, uint8_t *dstVU, int32_t dstVUPitch,
                            int32_t dstWidth, int32_t dstHeight, const float *matrix) {
  if (!srcY || !srcVU || !dstY || !dstVU || !matrix) return MCV_ERR_NULL;
  if (tooSmall(srcWidth, srcHeight, dstWidth, dstHeight)) return MCV_ERR_UNSUPPORTED;
  // Luma and chroma share these steps, which keeps the colour aligned with the picture.
  const WarpSteps s = warpSteps(matrix);
  warpInterleaved(srcY, srcWidth, srcHeight, srcYPitch, dstY, dstWidth, dstHeight, dstYPitch, 1, s);
  // Chroma is sampled at the even luma positions, in luma coordinates. Odd sizes round up: a
  // height of 5 writes 3 chroma rows, and a width of 5 writes 6 bytes per row.
  for (int32_t r = 0; r < dstHeight; r += 2) {
    uint8_t *out = dstVU + (intptr_t)dstVUPitch * (r >> 1);
    int32_t xq = s.startX + r * s.rowX, yq = s.startY + r * s.rowY;
    for (int32_t x = 0; x < dstWidth; x += 2, xq += 2 * s.colX, yq += 2 * s.colY) {
      Taps t = {};
      if (!taps(xq, yq, srcWidth, srcHeight, &t)) {
        out[x] = out[x + 1] = 0;
        continue;
      }
      const uint8_t *r0 = srcVU + (intptr_t)srcVUPitch * (t.y0 >> 1);
      const uint8_t *r1 = srcVU + (intptr_t)srcVUPitch * (t.y1 >> 1);
      // Clearing the low bit gives the byte offset of the pair covering a luma column. Columns 6
      // and 7 both give 6, so no blending occurs between them; 7 and 8 give 6 and 8, mixed by fx.
      const int32_t c0 = t.x0 & ~1, c1 = t.x1 & ~1;
      for (int32_t k = 0; k < 2; ++k)
        out[x + k] = blend(r0[c0 + k], r0[c1 + k], r1[c0 + k], r1[c1 + k], t.fx, t.fy);
    }
  }
  return MCV_OK;
}

int32_t mcvWarpAffineI420u8(const uint8_t *srcY, int32_t srcYPitch, const uint8_t *srcU,
                            int32_t srcUPitch, const uint8_t *srcV, int32_t srcVPitch,
                            int32_t srcWidth, int32_t srcHeight, uint8_t *dstY, int32_t dstYPitch,
                            uint8_t *dstU, int32_t dstUPitch, uint8_t *dstV, int32_t dstVPitch,
                            int32_t dstWidth, int32_t dstHeight, const float *matrix) {
  if (!srcY || !srcU || !srcV || !dstY || !dstU || !dstV || !matrix) return MCV_ERR_NULL;
  if (tooSmall(srcWidth, srcHeight, dstWidth, dstHeight)) return MCV_ERR_UNSUPPORTED;
  const WarpSteps s = warpSteps(matrix);
  warpInterleaved(srcY, srcWidth, srcHeight, srcYPitch, dstY, dstWidth, dstHeight, dstYPitch, 1, s);
  // Pairing the planes lets one set of taps serve both, each with its own pitch.
  const uint8_t *sp[2] = {srcU, srcV};
  const int32_t spp[2] = {srcUPitch, srcVPitch};
  uint8_t *dp[2] = {dstU, dstV};
  const int32_t dpp[2] = {dstUPitch, dstVPitch};
  for (int32_t r = 0; r < dstHeight; r += 2) {
    int32_t xq = s.startX + r * s.rowX, yq = s.startY + r * s.rowY;
    for (int32_t x = 0; x < dstWidth; x += 2, xq += 2 * s.colX, yq += 2 * s.colY) {
      Taps t = {};
      const bool in = taps(xq, yq, srcWidth, srcHeight, &t);
      for (int32_t p = 0; p < 2; ++p) {
        uint8_t *out = dp[p] + (intptr_t)dpp[p] * (r >> 1);
        if (!in) {
          out[x >> 1] = 0;
          continue;
        }
        const uint8_t *r0 = sp[p] + (intptr_t)spp[p] * (t.y0 >> 1);
        const uint8_t *r1 = sp[p] + (intptr_t)spp[p] * (t.y1 >> 1);
        // Halving the luma columns selects the chroma samples, while the weights stay those of the
        // luma grid.
        out[x >> 1] = blend(r0[t.x0 >> 1], r0[t.x1 >> 1], r1[t.x0 >> 1], r1[t.x1 >> 1], t.fx, t.fy);
      }
    }
  }
  return MCV_OK;
}

}  // extern "C"

namespace {

/* Rotation of units of bpu bytes; sizes in units. */
void rotateUnits(int32_t angle, const uint8_t *src, int32_t sp, int32_t sw, int32_t sh,
                 uint8_t *dst, int32_t dp, int32_t dw, int32_t dh, int32_t bpu) {
  // Bad arguments return silently and leave the destination untouched.
  if (!src || !dst || sw <= 0 || sh <= 0) return;
  if (angle != 90 && angle != 180 && angle != 270) return;
  /* The destination must hold the rotated source. */
  const bool quarter = angle != 180;
  // A larger destination is accepted and its surplus is not written. The image then sits at the
  // top left for 90, bottom right for 180 and bottom left for 270.
  if (dw < (quarter ? sh : sw) || dh < (quarter ? sw : sh)) return;
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t *row = src + (intptr_t)sp * y;
    for (int32_t x = 0; x < sw; ++x) {
      int32_t col, r;
      if (angle == 90) {
        // Clockwise: the top source row becomes the rightmost column. In a source 3 wide and 2
        // high, unit (0, 0) goes to column 1, row 0.
        col = sh - 1 - y;
        r = x;
      } else if (angle == 180) {
        col = dw - 1 - x;
        r = dh - 1 - y;
      } else {
        col = y;
        r = dh - 1 - x;
      }
      // Units move whole, so the byte order inside a pair is kept. The buffers must not overlap,
      // since writes would overwrite units not yet read.
      uint8_t *o = dst + (intptr_t)dp * r + (intptr_t)col * bpu;
      for (int32_t k = 0; k < bpu; ++k) o[k] = row[x * bpu + k];
    }
  }
}

}  // namespace

extern "C" {

void mcvRotateYRestrictAngle(int32_t angle, const uint8_t *src, int32_t srcPitch, int32_t srcWidth,
                             int32_t srcHeight, uint8_t *dst, int32_t dstPitch, int32_t dstWidth,
                             int32_t dstHeight) {
  rotateUnits(angle, src, srcPitch, srcWidth, srcHeight, dst, dstPitch, dstWidth, dstHeight, 1);
}

void mcvRotateUVRestrictAngle(int32_t angle, const uint8_t *src, int32_t srcPitch,
                              int32_t srcWidthBytes, int32_t srcHeight, uint8_t *dst,
                              int32_t dstPitch, int32_t dstWidthBytes, int32_t dstHeight) {
  // Widths are halved from bytes to pairs, an odd last byte being dropped, while pitches stay in
  // bytes.
  rotateUnits(angle, src, srcPitch, srcWidthBytes / 2, srcHeight, dst, dstPitch,
              dstWidthBytes / 2, dstHeight, 2);
}

}  // extern "C"
