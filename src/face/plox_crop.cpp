// Upright gray face crops: one sampling core told four ways (which image
// pixel a crop pixel reads, and on which side the chin margin is added),
// with the gray conversion chosen by the host format.
#include <stddef.h>
#include <string.h>

#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"

namespace {

// Gray readers: value of image pixel (x, y) of the first plane.
struct GrayBgr24 {
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) {
    const uint8_t *p = row + 3 * (ptrdiff_t)x;
    return (uint8_t)((74 * p[0] + 732 * p[1] + 218 * p[2] + 512) >> 10);
  }
};
struct GrayRgb24 {
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) {
    const uint8_t *p = row + 3 * (ptrdiff_t)x;
    return (uint8_t)((218 * p[0] + 732 * p[1] + 74 * p[2] + 512) >> 10);
  }
};
inline uint32_t Word16(const uint8_t *row, int32_t x) {
  uint16_t v;
  memcpy(&v, row + 2 * (ptrdiff_t)x, 2);
  return v;
}
// The crops take red from the low 5-bit field of 0x101 and from the high
// field of 0x105.
struct Gray565LowRed {
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) {
    const uint32_t v = Word16(row, x);
    return (uint8_t)((74 * ((v >> 8) & 0xF8) + 732 * ((v >> 3) & 0xFC) + 218 * ((v << 3) & 0xF8) +
                      512) >> 10);
  }
};
struct Gray565HighRed {
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) {
    const uint32_t v = Word16(row, x);
    return (uint8_t)((218 * ((v >> 8) & 0xF8) + 732 * ((v >> 3) & 0xFC) + 74 * ((v << 3) & 0xF8) +
                      512) >> 10);
  }
};
struct GrayEvenByte {  // packed 4:2:2 with luma in bytes 0 and 2
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) { return row[2 * (ptrdiff_t)x]; }
};
struct GrayOddByte {  // packed 4:2:2 with luma in bytes 1 and 3
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) {
    return row[2 * (ptrdiff_t)x + 1];
  }
};
struct GraySwappedLuma {  // packed 4:2:2 whose two luma bytes are exchanged
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) {
    return row[2 * (ptrdiff_t)x + ((x & 1) ? -2 : 2)];
  }
};
struct GrayPlane {
  static uint8_t at(const uint8_t *row, int32_t x, const wqImage *) { return row[x]; }
};

// Orientation geometry: extent of the crop and the image pixel of a crop
// sample (u across the face, v down the face).
struct Geometry {
  int32_t kind;  // 0, 90, 180, 270
  int32_t L, T, R, B;
  int32_t imageX(int32_t u, int32_t v) const {
    switch (kind) {
      case 90: return L + v;
      case 180: return R - u;
      case 270: return R - v;
      default: return L + u;
    }
  }
  int32_t imageY(int32_t u, int32_t v) const {
    switch (kind) {
      case 90: return B - u;
      case 180: return B - v;
      case 270: return T + u;
      default: return T + v;
    }
  }
};

template <class G>
void Fill(const wqImage *image, const Geometry &g, wqImage *crop, bool scaled, int32_t q) {
  for (int32_t r = 0; r < crop->height; ++r) {
    uint8_t *d = crop->data + (ptrdiff_t)r * crop->step;
    const int32_t v = scaled ? (int32_t)((512 + (int64_t)r * q) >> 10) : r;
    for (int32_t c = 0; c < crop->width; ++c) {
      const int32_t u = scaled ? (int32_t)((512 + (int64_t)c * q) >> 10) : c;
      const int32_t x = g.imageX(u, v);
      const int32_t y = g.imageY(u, v);
      d[c] = G::at(image->data + (ptrdiff_t)y * image->step, x, image);
    }
  }
}

// Luma in 16 x 16 tiles of 256 bytes, tiles row by row; the row step is not
// used.
void FillTiled(const wqImage *image, const Geometry &g, wqImage *crop, bool scaled, int32_t q) {
  const int32_t tilesPerRow = image->width / 16;
  for (int32_t r = 0; r < crop->height; ++r) {
    uint8_t *d = crop->data + (ptrdiff_t)r * crop->step;
    const int32_t v = scaled ? (int32_t)((512 + (int64_t)r * q) >> 10) : r;
    for (int32_t c = 0; c < crop->width; ++c) {
      const int32_t u = scaled ? (int32_t)((512 + (int64_t)c * q) >> 10) : c;
      const int32_t x = g.imageX(u, v);
      const int32_t y = g.imageY(u, v);
      const ptrdiff_t off = (x & 15) + 16 * (y & 15) +
                            512 * ((ptrdiff_t)tilesPerRow * (y / 16) + x / 16);
      d[c] = image->data[off];
    }
  }
}

wqImage *Crop(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t kind,
              uint32_t format, int32_t *extraOut, float *scaleOut) {
  if (scaleOut) *scaleOut = 1.0f;
  if (!image || !box || !image->data) return nullptr;
  const int32_t W = image->width, H = image->height;
  Geometry g{kind, box[0], box[1], box[2], box[3]};
  int32_t w, h;
  if (kind == 0 || kind == 180) {
    w = g.R - g.L;
    h = 12 * (g.B - g.T) / 10;
    if (kind == 0 && g.T + h > H) h = H - 1 - g.T;
    if (kind == 180 && g.B - h < 0) h = g.B;
  } else {
    w = g.B - g.T;
    h = 12 * (g.R - g.L) / 10;
    if (kind == 90 && g.L + h > W) h = W - 1 - g.L;
    if (kind == 270 && g.R - h < 0) h = g.R;
    if (g.T + w > H) w = H - 1 - g.T;
  }
  if (w < 1 || h < 1) return nullptr;
  bool scaled = false;
  int32_t q = 1024;
  float s = 1.0f;
  if ((int64_t)w * h > 159999) {
    s = (float)(w > h ? w : h) / 400.0f;
    q = (int32_t)(1024.0f * s);
    w = (int32_t)((float)w / s);
    h = (int32_t)((float)h / s);
    scaled = true;
  }
  if (scaleOut) *scaleOut = s;
  // An arena record without an arena: the one block comes from the host.
  wqMemManager direct = {nullptr, memHandle, 0, 0};
  wqImage *crop = wqCreateImage(w, h, WQ_DEPTH_8U, 1, &direct);
  if (!crop) return nullptr;
  if (extraOut) *extraOut = h - w;
  switch (format) {
    case PLOX_FMT_BGR24: Fill<GrayBgr24>(image, g, crop, scaled, q); break;
    case PLOX_FMT_RGB24: Fill<GrayRgb24>(image, g, crop, scaled, q); break;
    case PLOX_FMT_RGB565_LOWRED: Fill<Gray565LowRed>(image, g, crop, scaled, q); break;
    case PLOX_FMT_RGB565_HIGHRED: Fill<Gray565HighRed>(image, g, crop, scaled, q); break;
    case PLOX_FMT_YUYV:
    case PLOX_FMT_YVYU:
    case PLOX_FMT_YUYV_A: Fill<GrayEvenByte>(image, g, crop, scaled, q); break;
    case PLOX_FMT_YUYV_B: Fill<GraySwappedLuma>(image, g, crop, scaled, q); break;
    case PLOX_FMT_UYVY:
    case PLOX_FMT_VYUY: Fill<GrayOddByte>(image, g, crop, scaled, q); break;
    case PLOX_FMT_I420:
    case PLOX_FMT_YV12:
    case PLOX_FMT_I420_B:
    case PLOX_FMT_GRAY:
    case PLOX_FMT_NV12:
    case PLOX_FMT_NV21:
    case PLOX_FMT_LPI422H: Fill<GrayPlane>(image, g, crop, scaled, q); break;
    case PLOX_FMT_TILED: FillTiled(image, g, crop, scaled, q); break;
    default: break;  // zero-filled
  }
  return crop;
}

}  // namespace

extern "C" {

wqImage *CropToGray_0(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t,
                      uint32_t format, int32_t *extraOut, float *scaleOut) {
  return Crop(memHandle, image, box, 0, format, extraOut, scaleOut);
}
wqImage *CropToGray_90(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t,
                       uint32_t format, int32_t *extraOut, float *scaleOut) {
  return Crop(memHandle, image, box, 90, format, extraOut, scaleOut);
}
wqImage *CropToGray_180(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t,
                        uint32_t format, int32_t *extraOut, float *scaleOut) {
  return Crop(memHandle, image, box, 180, format, extraOut, scaleOut);
}
wqImage *CropToGray_270(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t,
                        uint32_t format, int32_t *extraOut, float *scaleOut) {
  return Crop(memHandle, image, box, 270, format, extraOut, scaleOut);
}

}  // extern "C"
