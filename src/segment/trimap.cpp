// Trimap banding: bands of unknown pixels (128) along the boundaries of the
// work mask.
#include "segment/trimap.h"

#include <stddef.h>
#include <string.h>

#include "image/imagerec.h"

namespace {

// Ends may lie far outside the image; clamp() trims them before a pixel is touched.
struct Window {
  int32_t y0, y1, x0, x1;  // inclusive
};

// One or more banding passes over the windows of the work mask, done with
// a wrapper of the mask and one working copy.
class Bander {
 public:
  // A record that fails the checks leaves valid_ false and status() at 2; a failed wrapper or
  // clone leaves work_ null and status() at 4. Test status() before calling passes(), which
  // dereferences both records unchecked.
  Bander(MHandle hMem, const ZepParam *p) : hMem_(hMem) {
    if (!p || !p->pu8MaskBuf || p->lScaleWidth < 1 || p->lScaleHeight < 1 ||
        p->lGrayPitch < p->lScaleWidth)
      return;
    w_ = p->lScaleWidth;
    h_ = p->lScaleHeight;
    valid_ = true;
    mask_ = createimg_pesudo(hMem, p->pu8MaskBuf, w_, h_, 8, 1, p->lGrayPitch);
    if (mask_) work_ = cloneimg(hMem, mask_);
  }
  ~Bander() {
    if (work_) release_img(hMem_, &work_);
    if (mask_) release_img_pesudo(hMem_, &mask_);
  }
  // A copy would release the same two records a second time.
  Bander(const Bander &) = delete;
  Bander &operator=(const Bander &) = delete;

  // 0, 2 (no work mask) or 4 (no wrapper or copy).
  int32_t status() const { return !valid_ ? 2 : (work_ ? 0 : 4); }
  int32_t width() const { return w_; }
  int32_t height() const { return h_; }

  // Clamps the window to the interior; false when it is empty.
  bool clamp(Window &win) const {
    // Keeps one pixel free on each side so that the neighbour reads in passes() stay inside the
    // image. With h_ = 2, y1 becomes 0, below y0 = 1, and the window is empty.
    if (win.y0 < 1) win.y0 = 1;
    if (win.x0 < 1) win.x0 = 1;
    if (win.y1 > h_ - 2) win.y1 = h_ - 2;
    if (win.x1 > w_ - 2) win.x1 = w_ - 2;
    return win.y0 <= win.y1 && win.x0 <= win.x1;
  }

  // Each pass compares in mask_ and writes to work_, so a new mark cannot spread within its own
  // pass. With equal rows of 0 0 0 255 255 255, the first pass gives 0 0 128 128 255 255 and the
  // second 0 128 128 128 128 255.
  void passes(Window win, int32_t count) {
    if (!clamp(win)) return;
    const size_t bytes = (size_t)mask_->widthStep * (size_t)h_;
    for (int32_t k = 0; k < count; ++k) {
      memcpy(work_->imageData, mask_->imageData, bytes);
      for (int32_t y = win.y0; y <= win.y1; ++y) {
        const uint8_t *up = mask_->rowPtrs[y - 1];
        const uint8_t *row = mask_->rowPtrs[y];
        const uint8_t *dn = mask_->rowPtrs[y + 1];
        uint8_t *out = work_->rowPtrs[y];
        for (int32_t x = win.x0; x <= win.x1; ++x) {
          const uint8_t v = row[x];
          if (up[x] != v || row[x - 1] != v || row[x + 1] != v || dn[x] != v)
            out[x] = TRIMAP_UNKNOWN;
        }
      }
      // The next pass compares against these marks, which is what widens the band.
      memcpy(mask_->imageData, work_->imageData, bytes);
    }
  }

 private:
  MHandle hMem_;
  bool valid_ = false;
  int32_t w_ = 0, h_ = 0;
  ImageRec *mask_ = nullptr;
  ImageRec *work_ = nullptr;
};

// Face edges of the first face in work pixels, truncated toward zero.
int32_t scaled(MLong v, float scale) { return (int32_t)((float)v * scale); }

}  // namespace

extern "C" {

int32_t zepGenerateTrimap23(MHandle hMem, const ZepParam *psfParam, int32_t passes) {
  Bander b(hMem, psfParam);
  if (b.status()) return b.status();
  // Zero goes on, because the body side still gets one pass.
  if (passes < 0) return 0;
  const int32_t w = b.width(), h = b.height();
  const MRECT &f = psfParam->rcFace[0];
  const float s = psfParam->fScale;
  const int32_t all = w > h ? w : h;  // reaches every row or column
  switch (psfParam->lFaceOrient) {
    case 1: {
      // With B = 50 and passes = 2, rows 1..46 get two passes, then rows from 47 on get three. The
      // body passes read the marks already left in row 46, so swapping the calls can change pixels
      // at the seam. With B at 4 or less only the body window is left, and clamp() starts it at
      // row 1.
      const int32_t B = scaled(f.bottom, s);
      if (B > 4) b.passes(Window{1, B - 4, 1, all}, passes);
      b.passes(Window{B - 3, all, 1, all}, passes + 1);
      break;
    }
    case 2: {
      const int32_t R = scaled(f.right, s);
      if (R > 4) b.passes(Window{1, all, 1, R - 4}, passes);
      b.passes(Window{1, all, R - 3, all}, passes + 1);
      break;
    }
    case 3: {
      const int32_t L = scaled(f.left, s);
      b.passes(Window{1, all, L + 3, all}, passes);
      b.passes(Window{1, all, 1, L + 2}, passes + 1);
      break;
    }
    default:
      break;
  }
  return 0;
}

int32_t zepGenerateTrimap(MHandle hMem, const ZepParam *psfParam, int32_t passes) {
  Bander b(hMem, psfParam);
  if (b.status()) return b.status();
  const int32_t all = b.width() > b.height() ? b.width() : b.height();
  if (passes > 0) b.passes(Window{1, all, 1, all}, passes);
  return 0;
}

int32_t zepGenerateTrimapUpperHead(MHandle hMem, const ZepParam *psfParam, int32_t passes) {
  Bander b(hMem, psfParam);
  if (b.status()) return b.status();
  if (passes <= 0) return 0;
  const int32_t all = b.width() > b.height() ? b.width() : b.height();
  const MRECT &f = psfParam->rcFace[0];
  const float s = psfParam->fScale;
  switch (psfParam->lFaceOrient) {
    case 1: {
      // The window ends right before the face edge, not at B - 4 as in zepGenerateTrimap23, and
      // rows from B on are not marked.
      const int32_t B = scaled(f.bottom, s);
      if (B > 1) b.passes(Window{1, B - 1, 1, all}, passes);
      break;
    }
    case 2: {
      const int32_t R = scaled(f.right, s);
      if (R > 1) b.passes(Window{1, all, 1, R - 1}, passes);
      break;
    }
    case 3:
      b.passes(Window{1, all, scaled(f.left, s), all}, passes);
      break;
    default:
      break;
  }
  return 0;
}

}  // extern "C"
