/* Per-pixel building blocks for motion and tracking work: frame
 * differences, alignment error sums, YUYV luma, integral images and
 * histogram back-projection. Rectangles are clipped to the image. */
#include <stdlib.h>

#include "mcv/mcv.h"
#include "vantrel.h"

namespace {

inline int32_t absDiff(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

/* Clips rect (null: the whole image) to width x height; false when empty. */
bool clipRect(const McvRect *rect, int32_t width, int32_t height, McvRect *out) {
  McvRect r = rect ? *rect : McvRect{0, 0, width - 1, height - 1};
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > width - 1) r.right = width - 1;
  if (r.bottom > height - 1) r.bottom = height - 1;
  *out = r;
  return r.left <= r.right && r.top <= r.bottom;
}

inline uint32_t *intRow(uint32_t *dst, int32_t dstPitch, int32_t y) {
  return (uint32_t *)((uint8_t *)dst + (intptr_t)(dstPitch & ~3) * y);
}

/* Shared loop of the alignment sums; the gradient products only when gxx is
 * given. Arithmetic in uint32 so that the sums wrap as 32-bit values. */
void icmSums(const uint8_t *tmpl, const uint8_t *image, int32_t pitch, int32_t width,
             int32_t height, const int32_t *gradients, int32_t gradPitch, int32_t wx, int32_t wy,
             int32_t *bx, int32_t *by, int32_t *gxx, int32_t *gxy, int32_t *gyy) {
  uint32_t sbx = 0, sby = 0, sxx = 0, sxy = 0, syy = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *t = tmpl + (intptr_t)pitch * y;
    const uint8_t *i0 = image + (intptr_t)pitch * y;
    const uint8_t *i1 = i0 + pitch;
    const int32_t *g = gradients + (intptr_t)gradPitch * y;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t c0 = i0[x] * wy + i1[x] * (256 - wy);
      const int32_t c1 = i0[x + 1] * wy + i1[x + 1] * (256 - wy);
      const int32_t v = c1 + (((c0 - c1) * wx) >> 8);
      const uint32_t e = (uint32_t)(256 * t[x] - v);
      const uint32_t gx = (uint32_t)g[2 * x], gy = (uint32_t)g[2 * x + 1];
      sbx += e * gx;
      sby += e * gy;
      sxx += gx * gx;
      sxy += gx * gy;
      syy += gy * gy;
    }
  }
  *bx = (int32_t)sbx;
  *by = (int32_t)sby;
  if (gxx) {
    *gxx = (int32_t)sxx;
    *gxy = (int32_t)sxy;
    *gyy = (int32_t)syy;
  }
}

inline uint8_t backProjectValue(const uint32_t *histogram, uint8_t y, uint8_t u, uint8_t v) {
  return (uint8_t)(histogram[(y >> 5) * 1024 + (u >> 3) * 32 + (v >> 3)] & 0xFFu);
}

bool isI422H(const TORQOFFSCREEN *image) {
  return image && image->u32PixelArrayFormat == MCV_PAF_I422H && image->ppu8Plane[0] &&
         image->ppu8Plane[1] && image->ppu8Plane[2] && image->ppu8Plane[3];
}

}  // namespace

extern "C" {

int32_t mcvGetMotionCue(const uint8_t *frameA, const uint8_t *frameB, int32_t width,
                        int32_t height, int32_t pitch, uint8_t *dst) {
  if (!frameA || !frameB || !dst) return MCV_ERR_NULL;
  for (int32_t y = 0; y < height; ++y) {
    const intptr_t o = (intptr_t)pitch * y;
    for (int32_t x = 0; x < width; ++x) dst[o + x] = (uint8_t)absDiff(frameA[o + x], frameB[o + x]);
  }
  return MCV_OK;
}

int32_t mcvDetectMotion3FrameDiffY(const uint8_t *frame0, int32_t pitch0, const uint8_t *frame2,
                                   int32_t pitch2, const uint8_t *frame1, int32_t pitch1,
                                   int32_t width, int32_t height, uint8_t *dst, int32_t dstPitch) {
  if (!frame0 || !frame1 || !frame2 || !dst) return MCV_ERR_NULL;
  if (width < 1 || height < 1) return MCV_ERR_UNSUPPORTED;
  return mcvDetectMotion3FrameDiffYWithRect(frame0, pitch0, frame2, pitch2, frame1, pitch1, width,
                                            height, dst, dstPitch, nullptr);
}

int32_t mcvDetectMotion3FrameDiffYWithRect(const uint8_t *frame0, int32_t pitch0,
                                           const uint8_t *frame2, int32_t pitch2,
                                           const uint8_t *frame1, int32_t pitch1, int32_t width,
                                           int32_t height, uint8_t *dst, int32_t dstPitch,
                                           const McvRect *rect) {
  if (!frame0 || !frame1 || !frame2 || !dst) return MCV_ERR_NULL;
  if (rect)
    for (int32_t y = 0; y < height; ++y) MMemSet(dst + (intptr_t)dstPitch * y, 0, width);
  McvRect r;
  if (!clipRect(rect, width, height, &r)) return MCV_OK;
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    const uint8_t *a = frame0 + (intptr_t)pitch0 * y, *b = frame2 + (intptr_t)pitch2 * y;
    const uint8_t *m = frame1 + (intptr_t)pitch1 * y;
    uint8_t *d = dst + (intptr_t)dstPitch * y;
    for (int32_t x = r.left; x <= r.right; ++x) {
      const int32_t d0 = absDiff(a[x], m[x]), d2 = absDiff(b[x], m[x]);
      d[x] = (uint8_t)(d0 < d2 ? d0 : d2);
    }
  }
  return MCV_OK;
}

int32_t mcvICmCalc_Bx_By(const uint8_t *tmpl, const uint8_t *image, int32_t pitch, int32_t width,
                         int32_t height, const int32_t *gradients, int32_t gradPitch, int32_t wx,
                         int32_t wy, int32_t *bx, int32_t *by) {
  if (!tmpl || !image || !gradients || !bx || !by) return MCV_ERR_NULL;
  icmSums(tmpl, image, pitch, width, height, gradients, gradPitch, wx, wy, bx, by, nullptr,
          nullptr, nullptr);
  return MCV_OK;
}

int32_t mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(const uint8_t *tmpl, const uint8_t *image, int32_t pitch,
                                     int32_t width, int32_t height, const int32_t *gradients,
                                     int32_t gradPitch, int32_t wx, int32_t wy, int32_t *bx,
                                     int32_t *by, int32_t *gxx, int32_t *gxy, int32_t *gyy) {
  if (!tmpl || !image || !gradients || !bx || !by || !gxx || !gxy || !gyy) return MCV_ERR_NULL;
  icmSums(tmpl, image, pitch, width, height, gradients, gradPitch, wx, wy, bx, by, gxx, gxy, gyy);
  return MCV_OK;
}

int32_t mcvExtract_Y_From_YUYV(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height,
                               int32_t srcPitch, int32_t dstPitch) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 8) return MCV_ERR_UNSUPPORTED;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + (intptr_t)srcPitch * y;
    uint8_t *d = dst + (intptr_t)dstPitch * y;
    for (int32_t x = 0; x < width; ++x) d[x] = s[2 * x];
  }
  return MCV_OK;
}

int32_t mcvIntegral(const uint8_t *src, int32_t width, int32_t height, int32_t srcPitch,
                    uint32_t *dst, int32_t dstPitch) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 0 || height < 0) return MCV_OK;
  MMemSet(dst, 0, (MLong)(width + 1) * 4);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + (intptr_t)srcPitch * y;
    const uint32_t *prev = intRow(dst, dstPitch, y);
    uint32_t *cur = intRow(dst, dstPitch, y + 1);
    uint32_t r = 0;
    cur[0] = 0;
    for (int32_t x = 0; x < width; ++x) {
      r += s[x];
      cur[x + 1] = prev[x + 1] + r;
    }
  }
  return MCV_OK;
}

int32_t mcvIntegralWithRect(const uint8_t *src, int32_t srcPitch, uint32_t *dst, int32_t dstPitch,
                            int32_t width, int32_t height, const McvRect *rect) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 0 || height < 0) return MCV_OK;
  for (int32_t y = 0; y <= height; ++y) MMemSet(intRow(dst, dstPitch, y), 0, (MLong)(width + 1) * 4);
  McvRect r;
  if (!clipRect(rect, width, height, &r)) return MCV_OK;
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    const uint8_t *s = src + (intptr_t)srcPitch * y;
    const uint32_t *prev = intRow(dst, dstPitch, y);
    uint32_t *cur = intRow(dst, dstPitch, y + 1);
    uint32_t sum = 0;
    cur[r.left] = 0;
    for (int32_t x = r.left; x <= r.right; ++x) {
      sum += s[x];
      cur[x + 1] = prev[x + 1] + sum;
    }
  }
  return MCV_OK;
}

int32_t mcvCalcHistBackProject_I422H(const TORQOFFSCREEN *image, const uint32_t *histogram) {
  if (!isI422H(image) || !histogram) return MCV_ERR_NULL;
  const int32_t width = image->i32Width, height = image->i32Height;
  const MLong *p = image->pi32Pitch;
  for (int32_t y = 0; y < height; y += 2) {
    const uint8_t *ly = image->ppu8Plane[0] + (intptr_t)p[0] * y;
    const uint8_t *uy = image->ppu8Plane[1] + (intptr_t)p[1] * y;
    const uint8_t *vy = image->ppu8Plane[2] + (intptr_t)p[2] * y;
    uint8_t *out = image->ppu8Plane[3] + (intptr_t)p[3] * y;
    for (int32_t k = 0; 2 * k < width; ++k) {
      const uint8_t v = backProjectValue(histogram, ly[2 * k], uy[k], vy[k]);
      out[2 * k] = v;
      if (2 * k + 1 < width) out[2 * k + 1] = v;
    }
    /* An odd height ends with a row of its own: no copy past the map. */
    if (y + 1 < height) MMemCpy(out + p[3], out, width);
  }
  return MCV_OK;
}

int32_t mcvCalcHistBackProject_I422HWithRect(const TORQOFFSCREEN *image,
                                             const uint32_t *histogram, const McvRect *rect) {
  if (!isI422H(image) || !histogram) return MCV_ERR_NULL;
  const int32_t width = image->i32Width, height = image->i32Height;
  const MLong *p = image->pi32Pitch;
  for (int32_t y = 0; y < height; ++y) MMemSet(image->ppu8Plane[3] + (intptr_t)p[3] * y, 0, width);
  McvRect r;
  if (!clipRect(rect, width, height, &r)) return MCV_OK;
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    const uint8_t *ly = image->ppu8Plane[0] + (intptr_t)p[0] * y;
    const uint8_t *uy = image->ppu8Plane[1] + (intptr_t)p[1] * y;
    const uint8_t *vy = image->ppu8Plane[2] + (intptr_t)p[2] * y;
    uint8_t *out = image->ppu8Plane[3] + (intptr_t)p[3] * y;
    for (int32_t x = r.left; x <= r.right; ++x)
      out[x] = backProjectValue(histogram, ly[x], uy[x / 2], vy[x / 2]);
  }
  return MCV_OK;
}

}  // extern "C"
