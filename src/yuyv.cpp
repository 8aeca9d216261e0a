// YUY2 <-> NV21 conversion for the lens-blur renderer.
#include "yuyv.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Assertion report of this module. The line numbers are part of the
// report callers and logs rely on, so each check names its own.
[[noreturn]] void yuyvAssertFail(const char *cond, int line, const char *func) {
  fprintf(stderr, "yuyv:%d: %s: Assertion `%s' failed.\n", line, func, cond);
  fflush(stderr);
  abort();
}

#define YUYV_CHECK(cond, line) \
  do {                         \
    if (!(cond)) yuyvAssertFail(#cond, line, kFunc); \
  } while (0)

inline uint8_t *rowAt(uint8_t *plane, int32_t pitch, int32_t y) {
  return plane + (intptr_t)y * pitch;
}

}  // namespace

extern "C" {

MRESULT dox_yuy2_to_nv21(const TORQOFFSCREEN *img_yuy2,
                         const TORQOFFSCREEN *img_nv21) {
  static const char kFunc[] = "dox_yuy2_to_nv21";
  YUYV_CHECK(img_yuy2, 23);
  YUYV_CHECK(img_yuy2->ppu8Plane[0], 24);
  YUYV_CHECK(img_nv21, 25);
  YUYV_CHECK(img_nv21->ppu8Plane[0], 26);
  YUYV_CHECK(img_nv21->i32Width == img_yuy2->i32Width, 28);
  YUYV_CHECK(img_nv21->i32Height == img_yuy2->i32Height, 29);

  const int32_t w = img_yuy2->i32Width;
  const int32_t h = img_yuy2->i32Height;
  if (h < 1) return 0;
  const int32_t pitch = img_yuy2->pi32Pitch[0];
  const int32_t P = (w + 3) & ~3;
  uint8_t *luma = img_nv21->ppu8Plane[0];
  uint8_t *chroma = luma + (intptr_t)P * h;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = rowAt(img_yuy2->ppu8Plane[0], pitch, y);
    if ((y & 1) == 0) {
      // The last row of an odd height is its own partner.
      const uint8_t *t = y + 1 < h ? s + pitch : s;
      uint8_t *c = rowAt(chroma, P, y >> 1);
      const int32_t pairs = w & ~1;
      for (int32_t x = 0; x < pairs; x += 2) {
        c[x] = (uint8_t)((s[2 * x + 3] + t[2 * x + 3]) >> 1);
        c[x + 1] = (uint8_t)((s[2 * x + 1] + t[2 * x + 1]) >> 1);
      }
      if (w & 1) {
        // The lone last pixel carries Y and U only: its pair is its own U
        // with the V of the pair before it.
        const int32_t x = w - 1;
        c[x] = x > 0 ? c[x - 2] : (uint8_t)128;
        c[x + 1] = (uint8_t)((s[2 * x + 1] + t[2 * x + 1]) >> 1);
      }
    }
    uint8_t *l = rowAt(luma, P, y);
    for (int32_t x = 0; x < w; ++x) l[x] = s[2 * x];
  }
  return 0;
}

MRESULT dox_nv21_to_yuy2(const TORQOFFSCREEN *img_nv21,
                         const TORQOFFSCREEN *img_yuy2) {
  static const char kFunc[] = "dox_nv21_to_yuy2";
  YUYV_CHECK(img_yuy2, 99);
  YUYV_CHECK(img_yuy2->ppu8Plane[0], 100);
  YUYV_CHECK(img_nv21, 101);
  YUYV_CHECK(img_nv21->ppu8Plane[0], 102);
  YUYV_CHECK(img_nv21->i32Width == img_yuy2->i32Width, 104);
  YUYV_CHECK(img_nv21->i32Height == img_yuy2->i32Height, 105);

  const int32_t w = img_nv21->i32Width;
  const int32_t h = img_nv21->i32Height;
  if (h < 1) return 0;
  const int32_t pitch = img_yuy2->pi32Pitch[0];
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *d = rowAt(img_yuy2->ppu8Plane[0], pitch, y);
    const uint8_t *l = rowAt(img_nv21->ppu8Plane[0], img_nv21->pi32Pitch[0], y);
    for (int32_t x = 0; x < w; ++x) d[2 * x] = l[x];
    if ((y & 1) == 0) {
      const uint8_t *c =
          rowAt(img_nv21->ppu8Plane[1], img_nv21->pi32Pitch[1], y >> 1);
      uint8_t *e = y + 1 < h ? d + pitch : nullptr;
      const int32_t pairs = w & ~1;
      for (int32_t x = 0; x < pairs; x += 2) {
        d[2 * x + 1] = c[x + 1];
        d[2 * x + 3] = c[x];
        if (e) {
          e[2 * x + 1] = c[x + 1];
          e[2 * x + 3] = c[x];
        }
      }
      if (w & 1) {
        // The lone last pixel has a U byte and no V byte.
        const int32_t x = w - 1;
        d[2 * x + 1] = c[x + 1];
        if (e) e[2 * x + 1] = c[x + 1];
      }
    }
  }
  return 0;
}

}  // extern "C"
