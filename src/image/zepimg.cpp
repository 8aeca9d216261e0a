/*
 * Manages images described by a format code: allocation, plane addressing, copying, filling, pixel
 * access, offsets and integer reduction, followed by sample arithmetic on raw planes.
 * zepImgChunky2Plannar is the centre of the planar part: it derives plane addresses and pitches
 * from the single block, and the other routines mostly call it through planarView on a local copy,
 * so the caller's descriptor does not change. zepImgOffset is the exception and stores its view
 * back. Pitches count samples, not bytes, and are multiplied by the sample size wherever an
 * address is formed. The arithmetic routines take bare pointers and element type codes and do not
 * use the descriptor.
 */
#include "image/zepimg.h"

#include <string.h>

namespace {

// Bits 24-31 without the planar bit: the packed layout family.
constexpr uint32_t kFamilyMask = 0xEF000000u;
constexpr uint32_t kFamilyPlain = 0x00000000u;
constexpr uint32_t kFamily2Byte = 0x01000000u;  // 2 bytes per pixel, no subsampling
constexpr uint32_t kFamilyYUYV = 0x20000000u;
constexpr uint32_t kFamilyUYVY = 0x21000000u;
// Eight pixels take 16 bytes, so a row is 2 x width samples long, just as in the pair layouts.
constexpr uint32_t kFamilyY8U4V4 = 0x22000000u;

constexpr uint32_t kTypeMask = 0xFF0u;  // bits 4-11 of an element type

// Rounds up to a multiple of 16: 100 gives 112, and 112 stays 112.
inline int64_t align16(int64_t n) { return (n + 15) & ~(int64_t)15; }

inline bool isSemiPlanar(uint32_t f) {
  return ZEPIMG_SUBSAMPLE(f) == 2 && ZEPIMG_VARIANT(f) == 1;
}

inline bool isTwoBytePacked(uint32_t fam) {
  return fam == kFamily2Byte || fam == kFamilyYUYV || fam == kFamilyUYVY ||
         fam == kFamilyY8U4V4;
}

// Planes of a planar code: 2 for semi-planar, else the channel count.
inline int32_t planeCount(uint32_t f) {
  return isSemiPlanar(f) ? 2 : ZEPIMG_CHANNELS(f);
}

// Rows of chroma plane `i` (i > 0) of a planar code.
inline int32_t chromaRows(uint32_t f, int32_t height) {
  // Subsampling code 2 halves the rows as well; code 1 halves the columns only, so its chroma
  // planes keep the full height.
  return ZEPIMG_SUBSAMPLE(f) == 2 ? height / 2 : height;
}

// Callers compute offsets in 64 bits, so that pitch times row does not overflow before it gets
// here.
inline uint8_t *at(uint8_t *base, int64_t offset) {
  return base + (intptr_t)offset;
}

// Planar view of a local copy; false for a planar family without layout.
inline bool planarView(const ZepImg *img, ZepImg *view) {
  *view = *img;
  // Packed codes also succeed: their copy simply keeps block and pitch[0].
  return zepImgChunky2Plannar(view) == ZEPIMG_OK;
}

// Addresses of the three channel bytes of pixel (x, y) on a planar view;
// returns the number of channels located (0 for codes without pixel
// access).
int32_t locatePixel(const ZepImg &v, int32_t x, int32_t y, uint8_t *p[3]) {
  // Channels are given in layout order, so for BGR24 p[0] is blue. The coordinates are not checked
  // against the size; the caller must keep them inside the image.
  const int64_t yy = y;
  switch (v.format) {
    case ZEPIMG_YUV444:
    case ZEPIMG_ORDER2:
    case ZEPIMG_BGR24:
    case ZEPIMG_ORDER6: {
      uint8_t *r = at(v.block, yy * v.pitch[0]);
      p[0] = r + 3 * x;
      p[1] = r + 3 * x + 1;
      p[2] = r + 3 * x + 2;
      return 3;
    }
    case ZEPIMG_GRAY:
      p[0] = at(v.plane[0], yy * v.pitch[0]) + x;
      return 1;
    case ZEPIMG_YUV444P:
    case ZEPIMG_YUV444P_ALT:
      for (int i = 0; i < 3; ++i) p[i] = at(v.plane[i], yy * v.pitch[i]) + x;
      return 3;
    case ZEPIMG_YUYV: {
      uint8_t *r = at(v.block, yy * v.pitch[0]);
      // Pixels 4 and 5 share the pair at byte 8: pixel 5 finds Y at 10, U at 9 and V at 11.
      p[0] = r + 2 * x;
      p[1] = r + 4 * (x / 2) + 1;
      p[2] = r + 4 * (x / 2) + 3;
      return 3;
    }
    case ZEPIMG_UYVY: {
      uint8_t *r = at(v.block, yy * v.pitch[0]);
      p[0] = r + 2 * x + 1;
      p[1] = r + 4 * (x / 2);
      p[2] = r + 4 * (x / 2) + 2;
      return 3;
    }
    case ZEPIMG_Y8U4V4: {
      // Pixel 13 lies in group 1, which starts at byte 16: Y is at 21, U at 26 and V at 30.
      uint8_t *g = at(v.block, yy * v.pitch[0]) + 16 * (x / 8);
      p[0] = g + x % 8;
      p[1] = g + 8 + (x % 8) / 2;
      p[2] = g + 12 + (x % 8) / 2;
      return 3;
    }
    case ZEPIMG_YUV422P:
      p[0] = at(v.plane[0], yy * v.pitch[0]) + x;
      p[1] = at(v.plane[1], yy * v.pitch[1]) + x / 2;
      p[2] = at(v.plane[2], yy * v.pitch[2]) + x / 2;
      return 3;
    case ZEPIMG_I420:
      p[0] = at(v.plane[0], yy * v.pitch[0]) + x;
      // Halving both coordinates makes four pixels share a sample: (5, 3) uses chroma row 1,
      // column 2.
      p[1] = at(v.plane[1], (yy / 2) * v.pitch[1]) + x / 2;
      p[2] = at(v.plane[2], (yy / 2) * v.pitch[2]) + x / 2;
      return 3;
    case ZEPIMG_NV12:
    case ZEPIMG_NV21: {
      // x / 2 picks the interleaved pair and the factor 2 its byte position: column 5 uses bytes 4
      // and 5 of the chroma row.
      uint8_t *c = at(v.plane[1], (yy / 2) * v.pitch[1]) + 2 * (x / 2);
      p[0] = at(v.plane[0], yy * v.pitch[0]) + x;
      p[1] = v.format == ZEPIMG_NV12 ? c : c + 1;
      p[2] = v.format == ZEPIMG_NV12 ? c + 1 : c;
      return 3;
    }
    default:
      return 0;
  }
}

// Samples of the plane-arithmetic routines: 1 or 2 bytes, read with the
// signedness the caller asks for.
inline int32_t sampleBytes(uint32_t type) { return (int32_t)((type >> 4) & 0xFu); }

// The two-byte case goes through memcpy because p need not be aligned for int16_t.
inline int32_t loadSigned(const uint8_t *p, int32_t nb) {
  if (nb == 1) return (int8_t)*p;
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
// Keeps the low 16 bits without saturating, so -128 is stored as 0xFF80 and a larger value wraps.
inline void store16(uint8_t *p, int64_t v) {
  uint16_t u = (uint16_t)(v & 0xFFFF);
  memcpy(p, &u, 2);
}
inline void storeSample(uint8_t *p, int32_t nb, int32_t v) {
  if (nb == 1)
    *p = (uint8_t)v;
  else
    store16(p, v);
}
inline int32_t sat8(int64_t v) { return v < -128 ? -128 : (v > 127 ? 127 : (int32_t)v); }
inline uint8_t clampU8(int64_t v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The pitch counts samples, so nb turns the product into bytes.
inline const uint8_t *rowOf(const uint8_t *base, int32_t pitch, int32_t nb,
                            int32_t y) {
  return base + (intptr_t)y * pitch * nb;
}
inline uint8_t *rowOf(uint8_t *base, int32_t pitch, int32_t nb, int32_t y) {
  return base + (intptr_t)y * pitch * nb;
}

// Row-by-row copy of width samples of nb bytes (nothing for one plane).
void copyPlane(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
               int32_t dstPitch, int32_t nb, int32_t width, int32_t height) {
  // Equal addresses mean an in-place call, where the samples are already in position.
  if (src == dst || width <= 0 || height <= 0) return;
  zepJImgMemCpy(dst, dstPitch * nb, src, srcPitch * nb, width * nb, height);
}

}  // namespace

extern "C" {

int32_t zepImgCreate(MHandle hMem, ZepImg *img, uint32_t format,
                     int32_t width, int32_t height) {
  const int32_t b = ZEPIMG_BYTES(format);
  // Sizes are computed in 64 bits and compared with the int32_t limit before anything is
  // allocated.
  int64_t size;
  int64_t pitch0;
  if (ZEPIMG_IS_PLANAR(format)) {
    int32_t c = ZEPIMG_CHANNELS(format);
    int64_t cw = width, ch = height;
    const uint32_t sub = ZEPIMG_SUBSAMPLE(format);
    if (sub == 1) {
      cw = width / 2;
    } else if (sub == 2) {
      // Semi-planar chroma is one plane with U and V interleaved: it keeps the full row length and
      // halves only the rows.
      if (ZEPIMG_VARIANT(format) == 1) {
        ch = height / 2;
        c = 2;
      } else {
        cw = width / 2;
        ch = height / 2;
      }
    }
    // Chroma rows must be a multiple of 4 samples long. With halved columns that means a luma
    // width divisible by 8, so 104 passes (52) and 100 fails (50). The halving drops a remainder,
    // so width 9 would pass as 4; the parity tests that follow catch it.
    if (ZEPIMG_CHANNELS(format) > 1 && cw % 4 != 0) return ZEPIMG_ERR_SIZE;
    // A shared chroma row or column needs both of its luma rows/columns:
    // with an odd size the last one would address chroma past its plane.
    if (sub != 0 && (width & 1)) return ZEPIMG_ERR_SIZE;
    if (sub == 2 && (height & 1)) return ZEPIMG_ERR_SIZE;
    // The planes are later laid out without row padding, so the aligned size is an upper bound.
    // For three-plane 4:2:0 at 104 x 50 with one-byte samples it reserves 112 * 50 + 2 * 64 * 25 =
    // 8800 bytes, of which the planes use 5200 + 2 * 1300 = 7800.
    size = (align16(width) * height + (int64_t)(c - 1) * align16(cw) * ch) * b;
    pitch0 = width;
    if (size > 0x7FFFFFFF) return ZEPIMG_ERR_SIZE;
    // The descriptor is filled in before the allocation, so after a failed allocation it already
    // shows the new size and format. The block pointer is written only on success, and the plane
    // pointers are not written at all.
    img->width = width;
    img->height = height;
    img->format = format;
    img->pitch[0] = (int32_t)pitch0;
    if (size <= 0) return ZEPIMG_OK;
  } else {
    const uint32_t fam = format & kFamilyMask;
    if (fam == kFamilyPlain) {
      // A row is padded to a multiple of 16 samples: three channels at width 50 need 150 and get a
      // pitch of 160.
      pitch0 = align16((int64_t)width * ZEPIMG_CHANNELS(format));
      size = pitch0 * height * b;
    } else if (fam == kFamilyYUYV || fam == kFamilyUYVY || fam == kFamilyY8U4V4) {
      pitch0 = align16(2 * (int64_t)width);
      size = pitch0 * height * b;
    } else if (fam == kFamily2Byte) {
      pitch0 = align16(2 * (int64_t)width);
      size = pitch0 * height;
    } else {
      return ZEPIMG_ERR_FORMAT;
    }
    if (size > 0x7FFFFFFF || pitch0 > 0x7FFFFFFF) return ZEPIMG_ERR_SIZE;
    img->width = width;
    img->height = height;
    img->format = format;
    img->pitch[0] = (int32_t)pitch0;
    if (size == 0) return ZEPIMG_OK;
  }
  void *p = size > 0 ? zepJMemAlloc_Aligned(hMem, (int32_t)size, 16) : nullptr;
  if (!p) return ZEPIMG_ERR_NOMEM;
  img->block = static_cast<uint8_t *>(p);
  return ZEPIMG_OK;
}

// Accepts a null image or a null block, and clearing the pointer makes a second call harmless.
// Plane pointers derived earlier are left in place and must not be used afterwards.
void zepImgRelease(MHandle hMem, ZepImg *img) {
  if (!img) return;
  if (img->block) zepJMemFree_Aligned(hMem, img->block);
  img->block = nullptr;
}

int32_t zepImgChunky2Plannar(ZepImg *img) {
  const uint32_t f = img->format;
  // Planes that are already set are kept, together with their pitches. This lets views moved by
  // zepImgOffset and images with separately supplied planes pass through unchanged; it also means
  // that plane[0] must be null for a new block to be picked up.
  if (!ZEPIMG_IS_PLANAR(f) || img->plane[0]) return ZEPIMG_OK;
  const int64_t b = ZEPIMG_BYTES(f), w = img->width, h = img->height;
  uint8_t *B = img->block;
  const uint32_t sub = ZEPIMG_SUBSAMPLE(f);
  if (ZEPIMG_CHANNELS(f) == 1) {
    img->plane[0] = B;
    return ZEPIMG_OK;
  }
  if (ZEPIMG_CHANNELS(f) > 3) return ZEPIMG_ERR_FORMAT;
  if (sub == 2 && ZEPIMG_VARIANT(f) == 1) {
    if (!B) return ZEPIMG_OK;
    img->plane[0] = B;
    // The chroma plane follows the luma rows at their stored pitch. This layout respects the pitch
    // the descriptor came with, while the three-plane layouts below replace pitch[0] with the
    // width.
    img->plane[1] = at(B, h * img->pitch[0] * b);
    img->pitch[1] = img->pitch[0];
    return ZEPIMG_OK;
  }
  int64_t off1, off2;
  int32_t cp;
  if (sub == 0) {
    off1 = w * h * b;
    off2 = 2 * w * h * b;
    cp = (int32_t)w;
  } else if (sub == 1) {
    off1 = w * h * b;
    off2 = off1 + h * (w / 2) * b;
    cp = (int32_t)(w / 2);
  } else if (sub == 2 && ZEPIMG_VARIANT(f) == 0) {
    // At 104 x 50 with one-byte samples, U starts at 5200 and V at 5200 + 25 * 52 = 6500.
    off1 = w * h * b;
    off2 = off1 + (h / 2) * (w / 2) * b;
    cp = (int32_t)(w / 2);
  } else {
    return ZEPIMG_ERR_FORMAT;
  }
  // Tested only after the layout is known, so an unsupported code is reported even for an image
  // without memory.
  if (!B) return ZEPIMG_OK;
  img->plane[0] = B;
  img->plane[1] = at(B, off1);
  img->plane[2] = at(B, off2);
  img->pitch[0] = (int32_t)w;
  img->pitch[1] = cp;
  img->pitch[2] = cp;
  return ZEPIMG_OK;
}

// Needs equal codes and equal sizes. Only the pixels of each row are copied, so the two pitches
// may differ and the destination's row padding keeps its contents.
int32_t zepImgCpy(const ZepImg *src, ZepImg *dst) {
  if (src == dst) return ZEPIMG_OK;
  const uint32_t f = src->format;
  if (f != dst->format) return ZEPIMG_ERR_FORMAT;
  if (src->width != dst->width || src->height != dst->height)
    return ZEPIMG_ERR_SIZE;
  const int32_t b = ZEPIMG_BYTES(f), c = ZEPIMG_CHANNELS(f);
  const int32_t w = src->width, h = src->height;
  if (!ZEPIMG_IS_PLANAR(f)) {
    const uint32_t fam = f & kFamilyMask;
    int32_t rowSamples;
    if (c != 3)
      rowSamples = w;
    else if (fam == kFamilyPlain)
      rowSamples = 3 * w;
    else if (isTwoBytePacked(fam))
      rowSamples = 2 * w;
    else
      return ZEPIMG_ERR_FORMAT;
    if (h > 0 && rowSamples > 0)
      zepJImgMemCpy(dst->block, dst->pitch[0] * b, src->block,
                    src->pitch[0] * b, rowSamples * b, h);
    return ZEPIMG_OK;
  }
  ZepImg s, d;
  if (!planarView(src, &s) || !planarView(dst, &d)) return ZEPIMG_ERR_FORMAT;
  const int32_t n = planeCount(f);
  // planarView accepts any planar code whose plane[0] is already set, so the plane count has to be
  // checked again before it is used as an index. The same holds for the subsampling variant below.
  if (n > 3) return ZEPIMG_ERR_FORMAT;
  const uint32_t sub = ZEPIMG_SUBSAMPLE(f);
  int32_t cw = w, ch = h;
  if (sub == 1) {
    cw = w / 2;
  } else if (sub == 2) {
    if (isSemiPlanar(f))
      ch = h / 2;
    else if (ZEPIMG_VARIANT(f) == 0) {
      cw = w / 2;
      ch = h / 2;
    } else {
      return ZEPIMG_ERR_FORMAT;
    }
  }
  copyPlane(s.plane[0], s.pitch[0], d.plane[0], d.pitch[0], b, w, h);
  for (int32_t i = 1; i < n; ++i)
    copyPlane(s.plane[i], s.pitch[i], d.plane[i], d.pitch[i], b, cw, ch);
  return ZEPIMG_OK;
}

// Writes the one byte value over the full pitch of every row, padding included. On a descriptor
// narrowed to part of a larger image it would therefore also overwrite the pixels beside that
// part.
int32_t zepImgSet(ZepImg *img, uint8_t value) {
  const uint32_t f = img->format;
  const int64_t b = ZEPIMG_BYTES(f);
  if (!ZEPIMG_IS_PLANAR(f)) {
    int64_t rows = img->height;
    // This three-channel code owns half as many rows again, so a height of 100 fills 150 rows.
    // zepImgCreate refuses it, so its block comes from elsewhere.
    if (ZEPIMG_CHANNELS(f) == 3 && (f & 0xFF000000u) == 0x41000000u)
      rows = rows + rows / 2;
    const int64_t n = (int64_t)img->pitch[0] * rows * b;
    if (img->block && n > 0) memset(img->block, value, (size_t)n);
    return ZEPIMG_OK;
  }
  ZepImg v;
  if (!planarView(img, &v)) return ZEPIMG_OK;
  const int32_t n = planeCount(f) > 3 ? 3 : planeCount(f);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t rows = i == 0 ? v.height : chromaRows(f, v.height);
    const int64_t bytes = (int64_t)v.pitch[i] * rows * b;
    if (v.plane[i] && bytes > 0) memset(v.plane[i], value, (size_t)bytes);
  }
  return ZEPIMG_OK;
}

// Returns the first channel in bits 16 to 23, the second in bits 8 to 15 and the third in bits 0
// to 7. A gray value also lands in bits 16 to 23. The result 0 can mean either a black pixel or a
// code without pixel access.
uint32_t zepImgGetPixel(const ZepImg *img, int32_t x, int32_t y) {
  ZepImg v;
  if (!planarView(img, &v)) return 0;
  uint8_t *p[3];
  const int32_t n = locatePixel(v, x, y, p);
  if (n == 1) return (uint32_t)*p[0] << 16;
  if (n == 3) return (uint32_t)*p[0] << 16 | (uint32_t)*p[1] << 8 | *p[2];
  return 0;
}

// Uses the same bit positions as zepImgGetPixel. In a subsampled layout the chroma written here
// belongs to the neighbouring pixels too, so their colour changes as well. ZEPIMG_YUV444P_ALT can
// be read but not written.
void zepImgSetPixel(ZepImg *img, int32_t x, int32_t y, uint32_t value) {
  if (img->format == ZEPIMG_YUV444P_ALT) return;
  ZepImg v;
  if (!planarView(img, &v)) return;
  uint8_t *p[3];
  const int32_t n = locatePixel(v, x, y, p);
  for (int32_t i = 0; i < n; ++i) *p[i] = (uint8_t)(value >> (16 - 8 * i));
}

// Moves the image origin to pixel (x, y). Width and height stay as they are, so the caller must
// reduce them to remain inside the image. In a packed image block itself moves, and zepImgRelease
// must then be given the original pointer; in a planar one only the planes move.
int32_t zepImgOffset(ZepImg *img, int32_t x, int32_t y) {
  ZepImg v;
  if (!planarView(img, &v)) return ZEPIMG_ERR_FORMAT;
  const uint32_t f = v.format;
  const int64_t b = ZEPIMG_BYTES(f);
  if (ZEPIMG_IS_PLANAR(f)) {
    // Halved offsets drop the remainder: (5, 3) moves luma by 5 and 3 but 4:2:0 planar chroma by 2
    // and 1, which shifts colour against luma. Offsets should be multiples of the layout's group:
    // 2 where chroma is shared in pairs, 8 columns for Y8U4V4.
    int64_t cx = x, cy = y;
    const uint32_t sub = ZEPIMG_SUBSAMPLE(f);
    if (sub == 1) {
      cx = x / 2;
    } else if (sub == 2) {
      if (isSemiPlanar(f)) {
        cy = y / 2;
      } else {
        cx = x / 2;
        cy = y / 2;
      }
    }
    const int32_t n = planeCount(f) > 3 ? 3 : planeCount(f);
    for (int32_t i = 0; i < n; ++i) {
      if (!v.plane[i]) continue;
      const int64_t rx = i == 0 ? x : cx, ry = i == 0 ? y : cy;
      v.plane[i] = at(v.plane[i], ((int64_t)v.pitch[i] * ry + rx) * b);
    }
  } else if (v.block) {
    const uint32_t fam = f & kFamilyMask;
    int64_t col = x;
    if (ZEPIMG_CHANNELS(f) == 3) {
      if (fam == kFamilyPlain)
        col = 3 * (int64_t)x;
      else if (isTwoBytePacked(fam))
        col = 2 * (int64_t)x;
    }
    v.block = at(v.block, ((int64_t)y * v.pitch[0] + col) * b);
  }
  *img = v;
  return ZEPIMG_OK;
}

int32_t zepImgZoom(const ZepImg *src, ZepImg *dst) {
  // An empty or wider destination has no integer factor.
  if (dst->width <= 0 || dst->height <= 0) return ZEPIMG_ERR_SIZE;
  // One integer factor must hold in both directions: 640 x 480 to 160 x 120 gives 4, while 640 x
  // 480 to 160 x 100 gives 4 in each direction too, because the remainder is dropped.
  const int32_t f = src->width / dst->width;
  if (f <= 0 || src->height / dst->height != f) return ZEPIMG_ERR_SIZE;
  const uint32_t code = src->format;
  if (code != dst->format || ZEPIMG_IS_PLANAR(code)) return ZEPIMG_ERR_FORMAT;
  if (code & 0xFF000000u) return ZEPIMG_OK;
  const int32_t px = ZEPIMG_CHANNELS(code) * ZEPIMG_BYTES(code);
  const int32_t sp = src->pitch[0] * ZEPIMG_BYTES(code);
  const int32_t dp = dst->pitch[0] * ZEPIMG_BYTES(code);
  // src.width / f can exceed dst.width when the width is not a multiple
  // of it; the destination holds dst.width x dst.height pixels only.
  for (int32_t j = 0; j < dst->height; ++j) {
    // Takes the sample in the middle of each f x f cell without averaging: for f = 4 these are
    // rows and columns 2, 6, 10 and so on. The last index, f * (n - 1) + f / 2, stays below f * n
    // and so inside the source.
    const uint8_t *s = src->block + (intptr_t)(f * j + f / 2) * sp;
    uint8_t *d = dst->block + (intptr_t)j * dp;
    for (int32_t i = 0; i < dst->width; ++i)
      memcpy(d + (intptr_t)i * px, s + (intptr_t)(f * i + f / 2) * px, (size_t)px);
  }
  return ZEPIMG_OK;
}

// Adds a signed 8-bit plane, such as the output of zepImgSubtract, to a plane of the destination's
// type. Unsigned bytes clamp to 0..255: 250 + 10 gives 255 and 5 - 9 gives 0.
int32_t zepImgAdd(const uint8_t *src1, int32_t pitch1, uint32_t type1,
                  const uint8_t *src2, int32_t pitch2, uint32_t type2,
                  uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                  int32_t width, int32_t height) {
  if (type1 != dstType || (type2 & kTypeMask) != ZEPIMG_ELEM_S8)
    return ZEPIMG_ERR_ELEMTYPE;
  const int32_t nb = sampleBytes(type1);
  if (nb != 1 && nb != 2) return ZEPIMG_ERR_ELEMTYPE;
  const bool u8 = (type1 & kTypeMask) == ZEPIMG_ELEM_U8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *a = rowOf(src1, pitch1, nb, y);
    const int8_t *s = reinterpret_cast<const int8_t *>(rowOf(src2, pitch2, 1, y));
    uint8_t *d = rowOf(dst, dstPitch, nb, y);
    for (int32_t x = 0; x < width; ++x) {
      if (u8)
        d[x] = clampU8((int32_t)a[x] + s[x]);
      else
        storeSample(d + x * nb, nb, sat8((int64_t)loadSigned(a + x * nb, nb) + s[x]));
    }
  }
  return ZEPIMG_OK;
}

// Writes a saturated signed 8-bit difference. Adding it back with zepImgAdd restores the first
// operand only if the difference fits: 200 - 50 is stored as 127, and 50 + 127 gives 177.
int32_t zepImgSubtract(const uint8_t *src1, int32_t pitch1, uint32_t type1,
                       const uint8_t *src2, int32_t pitch2, uint32_t type2,
                       uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                       int32_t width, int32_t height) {
  if (type1 != type2 || (dstType & kTypeMask) != ZEPIMG_ELEM_S8)
    return ZEPIMG_ERR_ELEMTYPE;
  const int32_t nb = sampleBytes(type1);
  if (nb != 1 && nb != 2) return ZEPIMG_ERR_ELEMTYPE;
  const bool u8 = (type1 & kTypeMask) == ZEPIMG_ELEM_U8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *a = rowOf(src1, pitch1, nb, y);
    const uint8_t *b = rowOf(src2, pitch2, nb, y);
    uint8_t *d = rowOf(dst, dstPitch, 1, y);
    for (int32_t x = 0; x < width; ++x) {
      int32_t v = u8 ? sat8((int32_t)a[x] - b[x])
                     : sat8((int64_t)loadSigned(a + x * nb, nb) -
                            loadSigned(b + x * nb, nb));
      d[x] = (uint8_t)(int8_t)v;
    }
  }
  return ZEPIMG_OK;
}

// Scales contrast around pivot, with a gain of 256 meaning 1.0. With pivot 128 and gain 384,
// sample 100 gives (-28 * 384 + 128) >> 8 = -42 and so 86. A nonzero pivot is limited to unsigned
// bytes; a zero pivot also allows signed ones.
int32_t zepImgMulti(const uint8_t *src, int32_t srcPitch, uint32_t srcType,
                    uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                    int32_t width, int32_t height, int32_t pivot,
                    int32_t gain) {
  if (pivot != 0) {
    if ((srcType & kTypeMask) != ZEPIMG_ELEM_U8 ||
        (dstType & kTypeMask) != ZEPIMG_ELEM_U8)
      return ZEPIMG_ERR_ELEMTYPE;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *a = rowOf(src, srcPitch, 1, y);
      uint8_t *d = rowOf(dst, dstPitch, 1, y);
      for (int32_t x = 0; x < width; ++x)
        d[x] = clampU8(((((int64_t)a[x] - pivot) * gain + 128) >> 8) + pivot);
    }
    return ZEPIMG_OK;
  }
  if (srcType != dstType) return ZEPIMG_ERR_ELEMTYPE;
  const uint32_t t = srcType & kTypeMask;
  if (t != ZEPIMG_ELEM_U8 && t != ZEPIMG_ELEM_S8) return ZEPIMG_ERR_ELEMTYPE;
  if (gain == 256) {
    // Unit gain is the identity: only a separate destination needs writing.
    copyPlane(src, srcPitch, dst, dstPitch, 1, width, height);
    return ZEPIMG_OK;
  }
  // The added 128 rounds halves upwards for both signs: at gain 128 a signed 3 becomes 2 and -3
  // becomes -1.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *a = rowOf(src, srcPitch, 1, y);
    uint8_t *d = rowOf(dst, dstPitch, 1, y);
    for (int32_t x = 0; x < width; ++x) {
      if (t == ZEPIMG_ELEM_U8)
        d[x] = clampU8(((int64_t)a[x] * gain + 128) >> 8);
      else
        d[x] = (uint8_t)(int8_t)sat8(((int64_t)(int8_t)a[x] * gain + 128) >> 8);
    }
  }
  return ZEPIMG_OK;
}

// Adds offset first and then multiplies by gain / 256, so the gain scales the offset too. Unlike
// zepImgMulti it rounds down: sample 101 with offset 10 and gain 128 gives 111 * 128 >> 8 = 55.
int32_t zepImgTune(const uint8_t *src, int32_t srcPitch, uint32_t srcType,
                   uint8_t *dst, int32_t dstPitch, uint32_t dstType,
                   int32_t width, int32_t height, int32_t offset,
                   int32_t gain) {
  if (offset == 0 && srcType == dstType && gain == 256) {
    copyPlane(src, srcPitch, dst, dstPitch, sampleBytes(srcType), width, height);
    return ZEPIMG_OK;
  }
  const uint32_t s = srcType & kTypeMask, d = dstType & kTypeMask;
  const bool sSigned = s == ZEPIMG_ELEM_S8;
  const bool to16 = d == ZEPIMG_ELEM_U16 || d == ZEPIMG_ELEM_S16;
  // Unsigned bytes can go to unsigned bytes or either 16-bit type, signed bytes to signed 8 or 16
  // bits. Other pairs return success and leave the destination untouched.
  if (s == ZEPIMG_ELEM_U8) {
    if (d != ZEPIMG_ELEM_U8 && !to16) return ZEPIMG_OK;
  } else if (s == ZEPIMG_ELEM_S8) {
    if (d != ZEPIMG_ELEM_S8 && d != ZEPIMG_ELEM_S16) return ZEPIMG_OK;
  } else {
    return ZEPIMG_OK;
  }
  const int32_t dnb = to16 ? 2 : 1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *a = rowOf(src, srcPitch, 1, y);
    uint8_t *o = rowOf(dst, dstPitch, dnb, y);
    for (int32_t x = 0; x < width; ++x) {
      const int64_t in = sSigned ? (int64_t)(int8_t)a[x] : (int64_t)a[x];
      const int64_t v = ((in + offset) * gain) >> 8;
      // 16-bit results are not saturated: sample 0 with offset -128 and gain 256 is stored as
      // 0xFF80 for both 16-bit types, which reads as 65408 when unsigned.
      if (to16)
        store16(o + 2 * x, v);
      else if (sSigned)
        o[x] = (uint8_t)(int8_t)sat8(v);
      else
        o[x] = clampU8(v);
    }
  }
  return ZEPIMG_OK;
}

// The image borrows the mask's memory, so the data must outlive it. The plane pointers are not
// touched; plane[0] must be null for the mask's data to be used.
ZepImg *zepMask2Img(const ZepMask *mask, ZepImg *img) {
  img->format = ZEPIMG_GRAY;
  img->width = mask->width;
  img->height = mask->height;
  img->pitch[0] = mask->pitch;
  img->block = mask->data;
  return img;
}

void zepImg2Mask(const ZepImg *img, ZepMask *mask) {
  if (img->format != ZEPIMG_GRAY) {
    memset(mask, 0, sizeof *mask);
    return;
  }
  ZepImg v;
  planarView(img, &v);
  // Reading the plane rather than the block keeps an origin moved by zepImgOffset. The mask shares
  // the image's memory.
  mask->data = v.plane[0];
  mask->pitch = v.pitch[0];
  mask->width = v.width;
  mask->height = v.height;
}

}  // extern "C"
