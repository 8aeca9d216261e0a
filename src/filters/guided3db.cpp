/*
 * Filters p against a colour guide only near the places where p changes and copies p elsewhere, so
 * flat areas cost no window sums. filter first derives a band mask, then walks the image in 32-row
 * strips: old integral rows are dropped, new ones added, and four jobs write up to eight rows
 * each. The jobs share the coefficient integral and the mask and differ only in their first row.
 * The integral must reach past a strip before its jobs start.
 */
#include "filters/guided3db.h"

#include "filters/geodesic.h"
#include "filters/guided3d_band.h"
#include "filters/guided3d_common.h"
#include "image/mthread.h"
#include "kelm.h"

namespace {

using guided3d::Twin;
using guided3d::drop_img;

// Ties the entry type to the thread body of the same width, so an integral built with E is also
// read with E.
template <class E>
struct Bodies;
template <>
struct Bodies<int64_t> {
  static MThreadProc outrows() { return guided_filter_3db64_outrows; }
};
template <>
struct Bodies<uint32_t> {
  static MThreadProc outrows() { return guided_filter_3db_outrows; }
};

template <class E>
void *outrows(void *arg) {
  const Guided3dOutJob *j = static_cast<const Guided3dOutJob *>(arg);
  const int32_t w = j->guide->width, h = j->guide->height, r = j->radius;
  // A job that starts past the image does nothing: with h = 40 the second strip has jobs at 32,
  // 40, 48 and 56, and only the first has rows.
  const int32_t yEnd = j->firstRow + 8 < h ? j->firstRow + 8 : h;
  for (int32_t y = j->firstRow; y < yEnd; ++y) {
    const int32_t top = y - r > 0 ? y - r : 0;
    const int32_t bottom = y + r + 1 < h ? y + r + 1 : h;
    const uint8_t *m = j->band->rowPtrs[y];
    const uint8_t *p = j->input->rowPtrs[y];
    const uint8_t *g = j->guide->rowPtrs[y];
    uint8_t *q = j->output->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) {
      if (m[x] == 0) {
        q[x] = p[x];
        continue;
      }
      q[x] = guided3d::output_pixel<E>(j->coefSum, g, x, w, r, top, bottom);
    }
  }
  return nullptr;
}

// Band mask: 255 where the spread of the value changes of p is non-zero,
// left at 0 in the last row and column. D0 and D1 are zeroed 32-bit maps.
void make_band(const ImageRec *p, ImageRec *D0, ImageRec *D1, ImageRec *M, int32_t r) {
  const int32_t w = p->width, h = p->height;
  // gdt_33i reads the row below row 0; with fewer than two rows or
  // columns there is no seed anyway.
  if (w < 2 || h < 2) return;
  // Truncated, so r = 3 seeds 4, while r = 0 seeds 0 and leaves D0 all zero.
  const int32_t seed = (int32_t)((float)r * 1.5f);
  for (int32_t y = 0; y < h - 1; ++y) {
    const uint8_t *a = p->rowPtrs[y], *b = p->rowPtrs[y + 1];
    int32_t *d = reinterpret_cast<int32_t *>(D0->rowPtrs[y]);
    for (int32_t x = 0; x < w - 1; ++x)
      if (a[x] != a[x + 1] || a[x] != b[x]) d[x] = seed;
  }
  gdt_33i(D0, D1);
  // M is only raised to 255 here, so it has to arrive zeroed.
  for (int32_t y = 0; y < h - 1; ++y) {
    const int32_t *d = reinterpret_cast<const int32_t *>(D1->rowPtrs[y]);
    uint8_t *m = M->rowPtrs[y];
    for (int32_t x = 0; x < w - 1; ++x)
      if (d[x] != 0) m[x] = 255;
  }
}

template <class E>
int32_t filter(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t rIn,
               float eps) {
  if (guided3d::bad_args(I, p, q, rIn)) return KELM_ERR_INVALID_PARAM;
  const int32_t w = I->width, h = I->height;
  if (w < 1 || h < 1) return KELM_OK;
  // From w + h on the band also covers every pixel a seed can reach.
  const int32_t r = guided3d::effective_radius(I, rIn);
  // 2r + 68 slots hold the rows a band keeps alive.
  const int32_t slots = guided3d::slot_count(r, 68, h);

  // Stays at out of memory until the last strip is done, so each jump to done reports that.
  int32_t res = KELM_ERR_NO_MEMORY;
  ImageRec *M = nullptr, *D0 = nullptr, *D1 = nullptr;
  guided3d::Run<E> run;
  Guided3dOutJob out[4] = {};

  M = createimg(hMem, w, h, 8, 1);
  D0 = M ? createimg(hMem, w, h, 32, 1) : nullptr;
  D1 = D0 ? createimg(hMem, w, h, 32, 1) : nullptr;
  const bool mapsMade = D1 != nullptr;
  if (mapsMade) make_band(p, D0, D1, M, r);
  // The two distance maps take 8 bytes per pixel together and are not needed once M is filled, so
  // they go before run.make.
  drop_img(hMem, &D0);
  drop_img(hMem, &D1);
  if (!mapsMade || !run.make(hMem, I, p, q, r, eps, slots)) goto done;
  for (int t = 0; t < 4; ++t) out[t] = {I, q, p, 0, r, run.R4, M};

  for (int32_t y0 = 0; y0 < h; y0 += 32) {
    // With r = 10 and y0 = 64, lo is 54 and hi is 107: row 64 has its window top at 54, row 95 its
    // exclusive bottom at 106.
    const int32_t lo = y0 - r > 0 ? y0 - r : 0;
    const int32_t hi = (int64_t)y0 + r + 33 < h ? y0 + r + 33 : h;
    rollint::drop_below<E>(run.R4, lo);
    if (!run.extend(hi, h)) goto done;
    for (int t = 0; t < 4; ++t) out[t].firstRow = y0 + 8 * t;
    run.outputs(Bodies<E>::outrows(), out, sizeof(out[0]));
  }
  res = KELM_OK;

done:
  run.release(hMem);
  drop_img(hMem, &M);
  return res;
}

}  // namespace

extern "C" {

int32_t guided_filter_3db64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                            int32_t r, float eps) {
  return filter<int64_t>(hMem, I, p, q, r, eps);
}

int32_t guided_filter_3db(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                          int32_t r, float eps) {
  return filter<uint32_t>(hMem, I, p, q, r, eps);
}

void *guided_filter_3db64_outrows(void *arg) { return outrows<int64_t>(arg); }
void *guided_filter_3db_outrows(void *arg) { return outrows<uint32_t>(arg); }

}  // extern "C"
