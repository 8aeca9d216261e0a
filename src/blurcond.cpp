#include "blurcond.h"

#include "kelm.h"

namespace {

// Labels of the 32-bit label image.
constexpr int32_t kNone = 0;
constexpr int32_t kNearFg = -1; // near foreground-sharp points only
constexpr int32_t kNearBg = 1;  // near background-sharp points only
constexpr int32_t kNearBoth = 2;

constexpr uint8_t kFgSharp = 1;
constexpr uint8_t kBgSharp = 255;

inline int32_t *labelRow(ImageRec *img, int32_t y) {
  return reinterpret_cast<int32_t *>(img->rowPtrs[y]);
}

// Marks the window x - 3 .. x + 2, y - 3 .. y + 2 (clipped): an empty label
// becomes `own`, the other kind's label becomes kNearBoth.
void markWindow(ImageRec *labels, int32_t x, int32_t y, int32_t own, int32_t other) {
  const int32_t x0 = x > 3 ? x - 3 : 0;
  const int32_t y0 = y > 3 ? y - 3 : 0;
  const int32_t x1 = x + 3 < labels->width ? x + 3 : labels->width;
  const int32_t y1 = y + 3 < labels->height ? y + 3 : labels->height;
  for (int32_t j = y0; j < y1; ++j) {
    int32_t *l = labelRow(labels, j);
    for (int32_t i = x0; i < x1; ++i) {
      if (l[i] == kNone)
        l[i] = own;
      else if (l[i] == other)
        l[i] = kNearBoth;
    }
  }
}

}  // namespace

extern "C" {

MRESULT zepCheckBlurCond(MHandle hMemMgr, const ImageRec *plane) {
  // No points: there are no extremes to find.
  if (!plane || !plane->rowPtrs || plane->width <= 0 || plane->height <= 0)
    return KELM_ERR_NOTHING_TO_DO;
  const int32_t w = plane->width;
  const int32_t h = plane->height;
  ImageRec *labels = createimg(hMemMgr, w, h, 32, 1);
  if (!labels) return KELM_ERR_NO_MEMORY;

  int64_t n = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *p = plane->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) {
      ++n;
      if (p[x] == kBgSharp) {
        ++n;
        markWindow(labels, x, y, kNearBg, kNearFg);
      } else if (p[x] == kFgSharp) {
        markWindow(labels, x, y, kNearFg, kNearBg);
      }
    }
  }

  int64_t a = 0;
  int64_t b = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *p = plane->rowPtrs[y];
    const int32_t *l = labelRow(labels, y);
    for (int32_t x = 0; x < w; ++x) {
      if (p[x] == kFgSharp && l[x] == kNearFg) ++a;
      if (p[x] == kBgSharp && l[x] == kNearBg) ++b;
    }
  }
  release_img(hMemMgr, &labels);

  // Single-precision quotients; one that is not a number passes its test.
  const float fa = (float)a;
  const float fb = (float)b;
  const float fn = (float)n;
  if (fa / fn < 0.005f || fb / fn < 0.005f || fb / fa < 0.1f)
    return KELM_ERR_NOTHING_TO_DO;
  return KELM_OK;
}

}  // extern "C"
