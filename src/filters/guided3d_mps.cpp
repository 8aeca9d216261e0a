/* Colour guided filter with a threaded output pass over every pixel, and
 * the bounding-box wrapper of the edge-band filter. */
#include <string.h>

#include "filters/guided3d_common.h"
#include "filters/guided3db.h"
#include "image/imgops.h"
#include "image/mthread.h"

namespace {

// Ties the integral element type to the C entry points that work on it, so mps and bin_max are
// written once. The primary template has no body: an element type without a specialisation fails
// to compile.
template <class E>
struct Bodies;
template <>
struct Bodies<int64_t> {
  static MThreadProc outrows() { return guided_filter_3d_mps64_outrows; }
  static int32_t banded(MHandle h, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r,
                        float eps) {
    return guided_filter_3db64(h, I, p, q, r, eps);
  }
};
template <>
struct Bodies<uint32_t> {
  static MThreadProc outrows() { return guided_filter_3d_mps_outrows; }
  static int32_t banded(MHandle h, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r,
                        float eps) {
    return guided_filter_3db(h, I, p, q, r, eps);
  }
};

// Thread body for up to eight rows from firstRow. It writes its own rows of the output and reads
// the coefficient sums that the other jobs of the round share.
template <class E>
void *outrows(void *arg) {
  const Guided3dOutJob *j = static_cast<const Guided3dOutJob *>(arg);
  const int32_t w = j->guide->width, h = j->guide->height, r = j->radius;
  // With h = 100 and a round starting at row 96, the first job covers 96 to 99; the others start
  // at 104, 112 and 120, so their loops do not run.
  const int32_t yEnd = j->firstRow + 8 < h ? j->firstRow + 8 : h;
  for (int32_t y = j->firstRow; y < yEnd; ++y) {
    const int32_t top = y - r > 0 ? y - r : 0;
    const int32_t bottom = y + r + 1 < h ? y + r + 1 : h;
    const uint8_t *g = j->guide->rowPtrs[y];
    uint8_t *q = j->output->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) q[x] = guided3d::output_pixel<E>(j->coefSum, g, x, w, r, top, bottom);
  }
  return nullptr;
}

template <class E>
void mps(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t rIn, float eps) {
  if (guided3d::bad_args(I, p, q, rIn)) return;
  const int32_t w = I->width, h = I->height;
  if (w < 1 || h < 1) return;
  const int32_t r = guided3d::effective_radius(I, rIn);
  guided3d::Run<E> run;
  Guided3dOutJob out[4] = {};
  if (run.make(hMem, I, p, q, r, eps, guided3d::slot_count(r, 68, h))) {
    // Filled after make, which sets up run.R4; firstRow changes with each round below.
    for (int t = 0; t < 4; ++t) out[t] = {I, q, p, 0, r, run.R4, nullptr};
    for (int32_t y0 = 0; y0 < h; y0 += 32) {
      const int32_t lo = y0 - r > 0 ? y0 - r : 0;
      // The round's last row, y0 + 31, reads integral row y0 + r + 32, which hi covers. The test
      // adds in 64 bits, so the 32-bit sum is evaluated just when it is below h.
      const int32_t hi = (int64_t)y0 + r + 33 < h ? y0 + r + 33 : h;
      // No window of this round or a later one starts above lo, so those rows can go before extend
      // needs slots for new ones.
      rollint::drop_below<E>(run.R4, lo);
      if (!run.extend(hi, h)) break;
      for (int t = 0; t < 4; ++t) out[t].firstRow = y0 + 8 * t;
      // The next round drops rows that these jobs read, so they must have finished when this call
      // returns.
      run.outputs(Bodies<E>::outrows(), out, sizeof(out[0]));
    }
  }
  run.release(hMem);
}

// Filters the bounding box of p grown by r and leaves the rest of q zero. A box edge of 10 to 20
// with r = 8 in a wide image gives columns 2 to 27, so bw = 26.
template <class E>
void bin_max(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t rIn,
             float eps) {
  if (guided3d::bad_args(I, p, q, rIn)) return;
  const int32_t r = guided3d::effective_radius(I, rIn);
  int32_t box[4];
  img_bbox(box, p);
  const int32_t W = p->width, H = p->height;
  const int32_t x0 = box[0] - r > 0 ? box[0] - r : 0;
  const int32_t y0 = box[1] - r > 0 ? box[1] - r : 0;
  const int32_t x1 = (int64_t)box[2] + r < W ? box[2] + r : W;
  const int32_t y1 = (int64_t)box[3] + r < H ? box[3] + r : H;
  if (q->imageData && q->imageSize > 0) memset(q->imageData, 0, (size_t)q->imageSize);
  if (x1 <= x0 || y1 <= y0) return;
  const int32_t bw = x1 - x0, bh = y1 - y0;
  ImageRec *pv = createimg_pesudo(hMem, p->rowPtrs[y0] + x0, bw, bh, 8, 1, p->widthStep);
  // Each view is made when the one before it succeeded, so testing Iv covers all three. Nothing is
  // copied back: the filter's output reaches q through qv.
  ImageRec *qv = pv ? createimg_pesudo(hMem, q->rowPtrs[y0] + x0, bw, bh, 8, 1, q->widthStep) : nullptr;
  ImageRec *Iv = qv ? createimg_pesudo(hMem, I->rowPtrs[y0] + x0 * I->nChannels, bw, bh, 8, 3,
                                       I->widthStep)
                    : nullptr;
  if (Iv) Bodies<E>::banded(hMem, Iv, pv, qv, r, eps);
  if (Iv) release_img_pesudo(hMem, &Iv);
  if (qv) release_img_pesudo(hMem, &qv);
  if (pv) release_img_pesudo(hMem, &pv);
}

}  // namespace

extern "C" {

void guided_filter_3d_mps64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                            int32_t r, float eps) {
  mps<int64_t>(hMem, I, p, q, r, eps);
}
void guided_filter_3d_mps(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                          int32_t r, float eps) {
  mps<uint32_t>(hMem, I, p, q, r, eps);
}
void *guided_filter_3d_mps64_outrows(void *arg) { return outrows<int64_t>(arg); }
void *guided_filter_3d_mps_outrows(void *arg) { return outrows<uint32_t>(arg); }

void guided_filter_bin_max3d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                               int32_t r, float eps) {
  bin_max<int64_t>(hMem, I, p, q, r, eps);
}
void guided_filter_bin_max3d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                             int32_t r, float eps) {
  bin_max<uint32_t>(hMem, I, p, q, r, eps);
}

}  // extern "C"
