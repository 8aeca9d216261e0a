/*
 * Builds chains of images, each half the size of the one before, and copies multi-plane images.
 * AllocImagePyramid has to come first, since it records the geometry that GenerateImagePyramid
 * checks against and halve_level works from. Level 0 is filled or pointed at the caller's plane,
 * then each further level is computed from the one above it. SwapImagePyramid trades pixels
 * without copying them, and FreeImagePyramid releases the shared block through its first level.
 * CopyImageData stands apart from the pyramids and takes its row counts from plane_layout.
 */
#include "image/pyramid.h"

#include "vantrel.h"

namespace {

inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

/* 2x2 means of the level above. An odd source width makes the last column
 * the mean of the last two source columns (of the only column when the
 * source is one pixel wide); an odd height pairs the last row with itself. */
void halve_level(const MotionPyramid &s, const MotionPyramid &d) {
  // A source 5 pixels wide gives 3 columns: 2 from full pairs, then the last from source columns 3
  // and 4.
  const int32_t fullCols = imin(d.width, s.width / 2);
  for (int32_t j = 0; j < d.height; ++j) {
    const int32_t r0 = imin(2 * j, s.height - 1);
    // With 5 source rows, output row 2 has r0 = 4, and the clamp keeps r1 at 4 instead of reading
    // past the image.
    const int32_t r1 = imin(r0 + 1, s.height - 1);
    const uint8_t *a = s.data + (intptr_t)r0 * s.stride;
    const uint8_t *b = s.data + (intptr_t)r1 * s.stride;
    uint8_t *o = d.data + (intptr_t)j * d.stride;
    for (int32_t x = 0; x < fullCols; ++x)
      o[x] = (uint8_t)((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    if (d.width > fullCols) {
      const int32_t c1 = 2 * fullCols;
      const int32_t c0 = c1 > 0 ? c1 - 1 : 0;
      o[fullCols] = (uint8_t)((a[c1] + b[c1] + a[c0] + b[c0] + 2) >> 2);
    }
  }
}

// Zero rows or bytes mean there is nothing to copy, so CopyImageData accepts a null pointer for
// such a plane.
struct PlaneRows {
  int32_t rows;
  int32_t bytes;
};

/* Rows and bytes per row of planes 0..2 of a format; false when unknown. */
bool plane_layout(uint32_t format, int32_t w, int32_t h, PlaneRows p[3]) {
  p[0] = p[1] = p[2] = {0, 0};
  switch (format) {
    case 0x201: p[0] = {h, 3 * w}; return true;
    case 0x501:
    case 0x503: p[0] = {h, 2 * w}; return true;
    case 0x801:
    case 0x802: p[0] = {h, w}; p[1] = {h / 2, w}; return true;
    case 0x803:
    case 0x804: p[0] = {h, w}; p[1] = {h, w}; return true;
    // At 640 x 480 this is 480 rows of 640 bytes, then twice 240 rows of 320.
    case 0x601: p[0] = {h, w}; p[1] = p[2] = {h / 2, w / 2}; return true;
    case 0x603: p[0] = {h, w}; p[1] = p[2] = {h, w / 2}; return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

int32_t AllocImagePyramid(MHandle hMem, int32_t width, int32_t height,
                          int32_t stride, int32_t withLevel0,
                          MotionPyramid *pyramid, int32_t levels) {
  if (!pyramid || levels < 1 || width < 1 || height < 1 || stride < width)
    return 2;
  /* FreeImagePyramid looks for the block in level 1 when there is no
   * level 0 block, so that level must exist. */
  if (!withLevel0 && levels < 2) return 2;
  pyramid[0] = {nullptr, width, height, stride};
  // Summed in 64 bits so that a large total is caught by the limit check below instead of
  // wrapping.
  int64_t total = withLevel0 ? (int64_t)stride * height : 0;
  for (int32_t l = 1; l < levels; ++l) {
    const MotionPyramid &up = pyramid[l - 1];
    const int32_t w = (up.width + 1) >> 1, h = (up.height + 1) >> 1;
    // A level 0 of 101 x 75 gives a level 1 of 51 x 38 with stride 52.
    pyramid[l] = {nullptr, w, h, (w + 3) & ~3};
    total += (int64_t)pyramid[l].stride * h;
  }
  if (total > INT32_MAX) return 4;
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, (MLong)total));
  if (!block) return 4;
  // Without its own pixels level 0 stays null, which is what lets gray mode attach the caller's
  // plane.
  for (int32_t l = withLevel0 ? 0 : 1; l < levels; ++l) {
    pyramid[l].data = block;
    block += (intptr_t)pyramid[l].stride * pyramid[l].height;
  }
  return 0;
}

int32_t GenerateImagePyramid(const uint8_t *source, int32_t width,
                             int32_t height, int32_t sourceStride,
                             int32_t mode, MotionPyramid *pyramid,
                             int32_t levels) {
  if (!source || !pyramid || levels < 1) return 2;
  MotionPyramid &l0 = pyramid[0];
  if (width > l0.width || height > l0.height) return 2;
  if (mode == PYRAMID_MODE_GRAY) {
    // An attached plane still belongs to the caller and must stay valid for as long as level 0 is
    // read.
    if (!l0.data) {
      /* Refer to the caller's plane; the level then has its pitch. */
      l0.data = const_cast<uint8_t *>(source);
      l0.stride = sourceStride;
    } else {
      for (int32_t y = 0; y < height; ++y)
        MMemCpy(l0.data + (intptr_t)y * l0.stride,
                source + (intptr_t)y * sourceStride, width);
    }
  } else if (mode == PYRAMID_MODE_YUY2) {
    if (!l0.data) return 2;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *s = source + (intptr_t)y * sourceStride;
      uint8_t *d = l0.data + (intptr_t)y * l0.stride;
      for (int32_t x = 0; x < width; ++x) d[x] = s[2 * x];
    }
  }
  // Ascending order is required, as each level reads the finished one above it.
  for (int32_t l = 1; l < levels; ++l) {
    if (!pyramid[l - 1].data || !pyramid[l].data) return 2;
    halve_level(pyramid[l - 1], pyramid[l]);
  }
  return 0;
}

void FreeImagePyramid(MHandle hMem, int32_t withLevel0, MotionPyramid *pyramid) {
  if (!pyramid) return;
  // With withLevel0 zero, an attached level 0 is left alone. The flag must match the one given to
  // AllocImagePyramid, and the pointers of the later levels are not cleared, so they must not be
  // used afterwards.
  MotionPyramid &holder = pyramid[withLevel0 ? 0 : 1];
  if (holder.data) MMemFree(hMem, holder.data);
  holder.data = nullptr;
}

int32_t SwapImagePyramid(MotionPyramid *a, MotionPyramid *b, int32_t levels) {
  if (levels < 1) return 0;
  if (!a || !b) return 2;
  for (int32_t l = 0; l < levels; ++l)
    if (a[l].width != b[l].width || a[l].height != b[l].height ||
        a[l].stride != b[l].stride)
      return 2;
  // Runs only after all levels matched, so a mismatch leaves both pyramids intact. The block
  // changes hands along with the pointers.
  for (int32_t l = 0; l < levels; ++l) {
    uint8_t *t = a[l].data;
    a[l].data = b[l].data;
    b[l].data = t;
  }
  return 0;
}

int32_t CopyImageData(TORQOFFSCREEN *dst, const TORQOFFSCREEN *src) {
  if (!dst || !src || dst->i32Width != src->i32Width ||
      dst->i32Height != src->i32Height ||
      dst->u32PixelArrayFormat != src->u32PixelArrayFormat)
    return 2;
  PlaneRows planes[3];
  if (!plane_layout(src->u32PixelArrayFormat, src->i32Width, src->i32Height,
                    planes))
    return 3;
  /* Check every plane before writing any. */
  for (int p = 0; p < 3; ++p)
    if (planes[p].rows >= 1 && planes[p].bytes >= 1 &&
        (!dst->ppu8Plane[p] || !src->ppu8Plane[p]))
      return 2;
  for (int p = 0; p < 3; ++p) {
    const PlaneRows &pl = planes[p];
    if (pl.rows < 1 || pl.bytes < 1 || dst->ppu8Plane[p] == src->ppu8Plane[p])
      continue;
    // Copies only the pixel bytes, leaving any row padding in dst as it was.
    for (int32_t y = 0; y < pl.rows; ++y)
      MMemCpy(dst->ppu8Plane[p] + (intptr_t)y * dst->pi32Pitch[p],
              src->ppu8Plane[p] + (intptr_t)y * src->pi32Pitch[p], pl.bytes);
  }
  return 0;
}

}  // extern "C"
