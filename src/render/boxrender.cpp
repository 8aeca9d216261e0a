#include "render/boxrender.h"

#include "filters/guided_box_alpha.h"
#include "image/bicubic.h"
#include "image/imgops.h"
#include "util.h"
#include "vantrel.h"

namespace {

enum Layout { kOther, kYuyv, kNv21 };

// The images one renderer call makes, released on every way out.
class Scratch {
 public:
  explicit Scratch(MHandle hMem) : hMem_(hMem) {}
  ~Scratch() {
    for (ImageRec *&img : own_)
      if (img) release_img(hMem_, &img);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  ImageRec *make(int32_t w, int32_t h) { return keep(createimg(hMem_, w, h, 8, 1)); }
  ImageRec *clone(const ImageRec *src) { return keep(cloneimg(hMem_, src)); }
  // Releases one image early to keep the peak low.
  void drop(ImageRec *img) {
    for (ImageRec *&slot : own_)
      if (slot == img) release_img(hMem_, &slot);
  }

 private:
  ImageRec *keep(ImageRec *img) {
    if (!img) return nullptr;
    for (ImageRec *&slot : own_)
      if (!slot) return slot = img;
    release_img(hMem_, &img);  // more images than one renderer makes
    return nullptr;
  }
  MHandle hMem_;
  ImageRec *own_[8] = {};
};

Layout layout_of(const TORQOFFSCREEN *f) {
  if (f->u32PixelArrayFormat == KELM_PAF_YUYV) return kYuyv;
  if (f->u32PixelArrayFormat == KELM_PAF_NV21) return kNv21;
  return kOther;
}

// Frames of one size and format with their luma planes (and, when asked,
// their NV21 chroma planes). Sets *layout; kOther means nothing to do.
MRESULT check_frames(const TORQOFFSCREEN *src, const TORQOFFSCREEN *dst, const KELM_Context *ctx,
                     bool needChroma, Layout *layout) {
  *layout = kOther;
  if (!src || !dst || !ctx) return 2;
  if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat || src->i32Width != dst->i32Width ||
      src->i32Height != dst->i32Height)
    return 2;
  const Layout l = layout_of(dst);
  if (l == kOther) return 0;
  if (src->i32Width < 1 || src->i32Height < 2 || !src->ppu8Plane[0] || !dst->ppu8Plane[0])
    return 2;
  if (l == kNv21 && needChroma && (!src->ppu8Plane[1] || !dst->ppu8Plane[1])) return 2;
  *layout = l;
  return 0;
}

// Radius of the luma filter from the soft extent (odd, 3 .. 33).
int32_t luma_radius(MLong softExtent) {
  const float t = (float)softExtent / 3.0f + 0.5f;
  return ((int32_t)t & ~1) + 1;
}

// Owned copy of the context's alpha map; with smooth set its interior
// pixels are the mean of their four neighbours in the map (the border keeps
// the copy).
MRESULT alpha_copy(Scratch &s, const KELM_Context *ctx, bool smooth, ImageRec **out) {
  const ZepParam &p = ctx->param;
  if (!p.pu8Alpha || p.lAlphaWidth < 1 || p.lAlphaHeight < 1 || p.lAlphaPitch < p.lAlphaWidth)
    return 2;
  ImageRec *wrap =
      createimg_pesudo(ctx->hMemMgr, p.pu8Alpha, p.lAlphaWidth, p.lAlphaHeight, 8, 1, p.lAlphaPitch);
  if (!wrap) return 4;
  ImageRec *copy = s.clone(wrap);
  if (copy && smooth) zepMeanFilter2(wrap, copy);
  release_img_pesudo(ctx->hMemMgr, &wrap);
  if (!copy) return 4;
  *out = copy;
  return 0;
}

inline MByte *row_of(const TORQOFFSCREEN *f, int32_t plane, int32_t y) {
  return f->ppu8Plane[plane] + (intptr_t)y * f->pi32Pitch[plane];
}

// Row y of L = the luma of frame row 2y.
void take_even_luma(const TORQOFFSCREEN *f, Layout layout, ImageRec *L) {
  for (int32_t y = 0; y < L->height; ++y) {
    const MByte *in = row_of(f, 0, 2 * y);
    uint8_t *out = L->rowPtrs[y];
    if (layout == kYuyv) {
      for (int32_t x = 0; x < L->width; ++x) out[x] = in[2 * x];
    } else {
      MMemCpy(out, in, L->width);
    }
  }
}

// Runs the half-height filter over L `passes` times, restoring the weight
// map from keep (which the filter leaves inverted) before every pass after
// the first.
MRESULT filter_passes(MHandle hMem, ImageRec *L, ImageRec *A, const ImageRec *keep,
                      int32_t radius, int32_t passes, bool half) {
  for (int32_t i = 0; i < passes; ++i) {
    if (i > 0) MMemCpy(A->imageData, keep->imageData, A->imageSize);
    const MRESULT rc = half ? guided_box_alpha_half_status(hMem, L, A, radius, L)
                            : guided_box_alpha_status(hMem, L, A, radius, L);
    if (rc != 0) return rc;
  }
  return 0;
}

// The luma renderers: alpha to W x H/2, the even rows of src filtered
// `passes` times, written back into dst.
MRESULT render_luma(const TORQOFFSCREEN *src, TORQOFFSCREEN *dst, KELM_Context *ctx,
                    int32_t passes) {
  Layout layout;
  MRESULT rc = check_frames(src, dst, ctx, false, &layout);
  if (rc != 0 || layout == kOther) return rc;
  const MHandle hMem = ctx->hMemMgr;
  const int32_t W = src->i32Width, H2 = src->i32Height / 2;
  Scratch s(hMem);
  ImageRec *alpha = nullptr;
  rc = alpha_copy(s, ctx, true, &alpha);
  if (rc != 0) return rc;

  ImageRec *A = s.make(W, H2);
  if (!A) return 4;
  rc = resize_Cubic1(hMem, alpha, A);
  if (rc != 0) return rc;
  s.drop(alpha);
  ImageRec *A2 = nullptr;
  if (passes > 1 && !(A2 = s.clone(A))) return 4;
  ImageRec *L = s.make(W, H2);
  if (!L) return 4;

  take_even_luma(src, layout, L);
  rc = filter_passes(hMem, L, A, A2, luma_radius(ctx->param.lSoftExtent), passes, true);
  if (rc != 0) return rc;
  if (layout == kYuyv)
    zepPutHalfLumaYUYV(dst->ppu8Plane[0], dst->pi32Pitch[0], L);
  else
    zepPutHalfLumaPlanar(dst->ppu8Plane[0], dst->pi32Pitch[0], L);
  return 0;
}

// Half-height write-back; step is the byte distance of two luma samples.
void put_half_luma(MByte *pLuma, MLong pitch, const ImageRec *img, int32_t step) {
  const int32_t w = img->width, h = img->height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *in = img->rowPtrs[y];
    MByte *out = pLuma + (intptr_t)(2 * y) * pitch;
    for (int32_t x = 0; x < w; ++x) out[(intptr_t)x * step] = in[x];
  }
  for (int32_t r = 1; r <= 2 * h - 3; r += 2) {
    const MByte *up = pLuma + (intptr_t)(r - 1) * pitch;
    const MByte *down = pLuma + (intptr_t)(r + 1) * pitch;
    MByte *out = pLuma + (intptr_t)r * pitch;
    for (int32_t x = 0; x < w; ++x) {
      const intptr_t i = (intptr_t)x * step;
      out[i] = (MByte)((up[i] + down[i]) >> 1);
    }
  }
  // The last row has no row below: it repeats the one above, so no row of
  // the destination keeps what it held before.
  if (h >= 1) {
    const MByte *up = pLuma + (intptr_t)(2 * h - 2) * pitch;
    MByte *out = pLuma + (intptr_t)(2 * h - 1) * pitch;
    for (int32_t x = 0; x < w; ++x) out[(intptr_t)x * step] = up[(intptr_t)x * step];
  }
}

}  // namespace

extern "C" {

void zepPutHalfLumaYUYV(MByte *pLuma, MLong lPitch, const ImageRec *img) {
  put_half_luma(pLuma, lPitch, img, 2);
}

void zepPutHalfLumaPlanar(MByte *pLuma, MLong lPitch, const ImageRec *img) {
  put_half_luma(pLuma, lPitch, img, 1);
}

MRESULT zepNewBoxFilter2_Y(const TORQOFFSCREEN *pSrc, TORQOFFSCREEN *pDst, KELM_Context *ctx) {
  return render_luma(pSrc, pDst, ctx, 2);
}

MRESULT zepNewBoxFilter2_Y1(TORQOFFSCREEN *pFrame, KELM_Context *ctx) {
  return render_luma(pFrame, pFrame, ctx, 1);
}

MRESULT zepNewBoxFilter2(const TORQOFFSCREEN *pSrc, TORQOFFSCREEN *pDst, KELM_Context *ctx) {
  Layout layout;
  MRESULT rc = check_frames(pSrc, pDst, ctx, false, &layout);
  if (rc != 0) return rc;
  if (layout != kYuyv) return 3;  // its rows are read and written as YUY2
  const MHandle hMem = ctx->hMemMgr;
  const int32_t W = pSrc->i32Width, H2 = pSrc->i32Height / 2;
  Scratch s(hMem);
  ImageRec *alpha = nullptr;
  rc = alpha_copy(s, ctx, false, &alpha);
  if (rc != 0) return rc;
  ImageRec *A = s.make(W, H2);
  if (!A) return 4;
  if (alpha->width == W && alpha->height == H2) {
    // The bilinear resize writes nothing at equal sizes.
    for (int32_t y = 0; y < H2; ++y) MMemCpy(A->rowPtrs[y], alpha->rowPtrs[y], W);
  } else if ((rc = resize_C1(hMem, alpha, A)) != 0) {
    return rc;
  }
  s.drop(alpha);
  ImageRec *L = s.make(W, H2);
  if (!L) return 4;
  take_even_luma(pSrc, kYuyv, L);
  rc = filter_passes(hMem, L, A, nullptr, luma_radius(ctx->param.lSoftExtent), 1, true);
  if (rc != 0) return rc;
  zepPutHalfLumaYUYV(pDst->ppu8Plane[0], pDst->pi32Pitch[0], L);
  return 0;
}

MRESULT zepNewBoxFilter2_UV(const TORQOFFSCREEN *pSrc, TORQOFFSCREEN *pDst, KELM_Context *ctx) {
  Layout layout;
  MRESULT rc = check_frames(pSrc, pDst, ctx, true, &layout);
  if (rc != 0 || layout == kOther) return rc;
  const MHandle hMem = ctx->hMemMgr;
  const int32_t W = pSrc->i32Width, H = pSrc->i32Height;
  const int32_t W4 = W / 4, H4 = H / 4;
  Scratch s(hMem);
  ImageRec *alpha = nullptr;
  rc = alpha_copy(s, ctx, true, &alpha);
  if (rc != 0) return rc;

  ImageRec *A = s.make(W4, H4);
  if (!A) return 4;
  rc = resize_Cubic1(hMem, alpha, A);
  if (rc != 0) return rc;
  s.drop(alpha);
  ImageRec *A2 = s.clone(A);
  ImageRec *U = A2 ? s.make(W4, H4) : nullptr;
  ImageRec *V = U ? s.make(W4, H4) : nullptr;
  if (!V) return 4;

  // Chroma of pixel (4j, 4i). NV21 chroma comes from the descriptor's own
  // chroma plane and pitch: V at byte 2k, U at byte 2k + 1 of sample k.
  for (int32_t i = 0; i < H4; ++i) {
    uint8_t *u = U->rowPtrs[i], *v = V->rowPtrs[i];
    if (layout == kYuyv) {
      const MByte *in = row_of(pSrc, 0, 4 * i);
      for (int32_t j = 0; j < W4; ++j) {
        u[j] = in[8 * j + 1];
        v[j] = in[8 * j + 3];
      }
    } else {
      const MByte *in = row_of(pSrc, 1, 2 * i);
      for (int32_t j = 0; j < W4; ++j) {
        u[j] = in[4 * j + 1];
        v[j] = in[4 * j];
      }
    }
  }

  const int32_t radius = luma_radius(ctx->param.lSoftExtent) / 4;
  rc = filter_passes(hMem, U, A, A2, radius, 2, false);
  if (rc != 0) return rc;
  MMemCpy(A->imageData, A2->imageData, A->imageSize);
  rc = filter_passes(hMem, V, A, A2, radius, 2, false);
  if (rc != 0) return rc;
  s.drop(A);
  s.drop(A2);

  // Both planes are resized before anything is written, so a failure
  // leaves the destination's chroma as it was.
  const int32_t outW = layout == kYuyv ? W : W / 2;
  const int32_t outH = layout == kYuyv ? H : H / 2;
  ImageRec *Uo = s.make(outW, outH);
  ImageRec *Vo = Uo ? s.make(outW, outH) : nullptr;
  if (!Vo) return 4;
  if ((rc = resize_Cubic1(hMem, U, Uo)) != 0 || (rc = resize_Cubic1(hMem, V, Vo)) != 0) return rc;

  const int32_t pairs = W / 2;
  for (int32_t r = 0; r < outH; ++r) {
    const uint8_t *u = Uo->rowPtrs[r], *v = Vo->rowPtrs[r];
    if (layout == kYuyv) {
      MByte *out = row_of(pDst, 0, r);
      for (int32_t k = 0; k < pairs; ++k) {
        out[4 * k + 1] = u[2 * k];
        out[4 * k + 3] = v[2 * k + 1];
      }
    } else {
      MByte *out = row_of(pDst, 1, r);
      for (int32_t k = 0; k < pairs; ++k) {
        out[2 * k] = v[k];
        out[2 * k + 1] = u[k];
      }
    }
  }
  return 0;
}

}  // extern "C"
