// Hair refinement: the work mask is segmented geodesically along the work
// colours into the second work plane, and the result replaces the work
// mask over a band above each head.
#include "segment/hairrefine.h"

#include <string.h>

#include "filters/geodesic.h"
#include "filters/gsfseg.h"
#include "segment/services.h"
#include "vantrel.h"

namespace {

// Full-image coordinate to the difference map's grid, product first.
inline int32_t map_to(int64_t c, int32_t mapSize, int32_t fullSize) {
  return (int32_t)(c * mapSize / fullSize);
}
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

extern "C" {

void depth_boarder_repair(ImageRec *mask) {
  if (!mask || !mask->rowPtrs) return;
  const int32_t w = mask->width;
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t *r = mask->rowPtrs[y];
    for (int32_t k = 0; k < 3 && k < w; ++k) {
      if (r[k] == 255) r[k] = 128;
      if (r[w - 1 - k] == 255) r[w - 1 - k] = 128;
    }
  }
}

MRESULT depthGsf(MHandle h, const ImageRec *colour, const ImageRec *depth, ImageRec *mask,
                 int32_t threshold) {
  if (!colour || !depth || !mask || depth->width < mask->width || depth->height < mask->height)
    return KELM_ERR_INVALID_PARAM;
  for (int32_t y = 0; y < mask->height; ++y) {
    const int32_t *d = reinterpret_cast<const int32_t *>(depth->rowPtrs[y]);
    uint8_t *m = mask->rowPtrs[y];
    for (int32_t x = 0; x < mask->width; ++x) m[x] = d[x] <= threshold ? 255 : 0;
  }
  GsfContext ctx;
  memset(&ctx, 0, sizeof ctx);
  MRESULT res = gsfi_init(h, &ctx, 0.5f, 48.0f, 16, 16);
  if (res == 0) res = gsf_binary(&ctx, colour, mask, 6);
  gsfi_free(&ctx);
  return res;
}

// The geodesic result goes into the second work plane, then over the band
// from the picture edge above each head to the face centre, one face size
// to either side. A mask the segmentation cannot use (code 1: no pixel of
// one class) leaves the work mask as it is and counts as no refinement;
// out of memory is reported. The filter tables are freed on every road.
MRESULT zepHairRefine(MHandle h, const TORQOFFSCREEN *fg, ZepParam *p) {
  if (!fg || !p || !p->pu8MaskBuf || !p->pColorImg || !p->pDiffMap || fg->i32Width < 1 ||
      fg->i32Height < 1)
    return KELM_ERR_INVALID_PARAM;
  const int32_t w = p->lScaleWidth, hh = p->lScaleHeight, pitch = p->lGrayPitch;
  uint8_t *mask = p->pu8MaskBuf;
  ImageRec *S = createimg_pesudo(h, mask + (intptr_t)pitch * hh, w, hh, 8, 1, pitch);
  if (!S) return KELM_ERR_NO_MEMORY;
  GsfContext ctx;
  memset(&ctx, 0, sizeof ctx);
  MRESULT res = gsfseg_init(h, &ctx, 0.2f, 0.2f, 5.0f, 1, 1);
  if (res != 0) {
    release_img_pesudo(h, &S);
    return res;
  }
  for (int32_t y = 0; y < hh; ++y) memcpy(S->rowPtrs[y], mask + (intptr_t)y * pitch, (size_t)w);
  res = gsfbound_seg0(&ctx, p->pColorImg, S, 9, 1);
  gsfseg_free(&ctx);
  if (res != 0) {
    release_img_pesudo(h, &S);
    return res == 1 ? KELM_OK : res;
  }

  const int32_t Dw = p->pDiffMap->width < w ? p->pDiffMap->width : w;
  const int32_t Dh = p->pDiffMap->height < hh ? p->pDiffMap->height : hh;
  const int32_t fullW = fg->i32Width, fullH = fg->i32Height;
  for (int32_t i = 0; i < p->lFaceNum && i < KELM_MAX_FACES; ++i) {
    const MRECT &f = p->rcFace[i];
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (p->lFaceOrient == 1) {
      const int32_t fw = f.right - f.left;
      y1 = clampi((int32_t)(((int64_t)f.bottom + f.top) * Dh / 2 / fullH), 0, Dh);
      x0 = clampi(map_to((int64_t)f.left - fw, Dw, fullW), 0, Dw);
      x1 = clampi(map_to((int64_t)f.right + fw, Dw, fullW), 0, Dw);
    } else if (p->lFaceOrient == 2 || p->lFaceOrient == 3) {
      const int32_t fh = f.bottom - f.top;
      const int32_t cx = clampi((int32_t)(((int64_t)f.right + f.left) * Dw / 2 / fullW), 0, Dw);
      y0 = clampi(map_to((int64_t)f.top - fh, Dh, fullH), 0, Dh);
      y1 = clampi(map_to((int64_t)f.bottom + fh, Dh, fullH), 0, Dh);
      if (p->lFaceOrient == 2) {
        x1 = cx;
      } else {
        x0 = cx;
        x1 = Dw;
      }
    }
    for (int32_t y = y0; y < y1; ++y)
      if (x1 > x0)
        memcpy(mask + (intptr_t)y * pitch + x0, S->rowPtrs[y] + x0, (size_t)(x1 - x0));
  }
  release_img_pesudo(h, &S);
  return KELM_OK;
}

}  // extern "C"
