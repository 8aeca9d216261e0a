// Colour sample collection for the graph cuts: count, size both sample
// buffers, then add the colours.
#include "segment/gmmsample.h"

#include <stddef.h>

#include "segment/trimap.h"

namespace {

// The foreground model is sized first; 101 (too few samples) becomes 52.
int32_t sizeModels(GmmRgbModel *fg, int64_t nf, GmmRgbModel *bg, int64_t nb) {
  // A sample takes three bytes, so counts above INT32_MAX / 3 are refused before the narrowing
  // casts below could cut them.
  if (nf > INT32_MAX / 3 || nb > INT32_MAX / 3) return 4;
  int32_t r = GmmRgb_SetDataSize(fg, (int32_t)nf);
  if (r == 0) r = GmmRgb_SetDataSize(bg, (int32_t)nb);
  return r == 101 ? 52 : r;
}

// Work-image code plane and the engine's colours.
struct WorkPlanes {
  const uint8_t *codes;
  int32_t codePitch;
  const uint8_t *colours;
  int32_t colourPitch;
  int32_t w, h;
  const uint8_t *code(int32_t y) const { return codes + (ptrdiff_t)y * codePitch; }
  const uint8_t *colour(int32_t x, int32_t y) const {
    // Rows are stepped in ptrdiff_t so that y * pitch cannot overflow 32 bits on a large plane;
    // each pixel takes three bytes.
    return colours + (ptrdiff_t)y * colourPitch + 3 * x;
  }
};

// Checks everything the later loops rely on: non-null planes, a work size of at least 1 x 1 and
// pitches that hold a full row. On false, out is left unset and must not be read.
bool workPlanes(const ZepParam *p, const uint8_t *codes, int32_t codePitch, WorkPlanes &out) {
  if (!p || !codes || !p->pu8ColorBuf || p->lScaleWidth < 1 || p->lScaleHeight < 1) return false;
  if (codePitch < p->lScaleWidth || p->lColorPitch < 3 * p->lScaleWidth) return false;
  out = WorkPlanes{codes, codePitch, p->pu8ColorBuf, p->lColorPitch, p->lScaleWidth,
                   p->lScaleHeight};
  return true;
}

// Two passes over the work planes: side(code) says whether a code counts
// for the foreground, the background or both.
template <class IsFg, class IsBg>
int32_t collect(const WorkPlanes &wp, GmmRgbModel *fg, GmmRgbModel *bg, IsFg isFg, IsBg isBg) {
  if (!fg || !bg) return 2;
  int64_t nf = 0, nb = 0;
  for (int32_t y = 0; y < wp.h; ++y) {
    const uint8_t *c = wp.code(y);
    for (int32_t x = 0; x < wp.w; ++x) {
      // The predicates add 0 or 1. A code accepted by both raises both counts, so nf + nb may
      // exceed w * h.
      nf += isFg(c[x]);
      nb += isBg(c[x]);
    }
  }
  // Sizing has to come between the passes: it empties both models, and GmmRgb_AddData drops
  // whatever exceeds the capacity set here. Since the second pass applies the same predicates, it
  // adds exactly nf and nb colours.
  const int32_t r = sizeModels(fg, nf, bg, nb);
  if (r) return r;
  for (int32_t y = 0; y < wp.h; ++y) {
    const uint8_t *c = wp.code(y);
    for (int32_t x = 0; x < wp.w; ++x) {
      if (isFg(c[x])) GmmRgb_AddData(fg, wp.colour(x, y));
      if (isBg(c[x])) GmmRgb_AddData(bg, wp.colour(x, y));
    }
  }
  return 0;
}

bool trimapFg(uint8_t v) { return v == TRIMAP_FG || v == TRIMAP_UNKNOWN; }
bool trimapBg(uint8_t v) { return v == TRIMAP_BG || v == TRIMAP_UNKNOWN; }

}  // namespace

extern "C" {

int32_t zepInitGMMFromDepth(const ImageRec *diffMap, const ImageRec *bgr, GmmRgbModel *fg,
                            GmmRgbModel *bg, int32_t T) {
  if (!diffMap || !bgr || !fg || !bg || !diffMap->imageData || !bgr->imageData) return 2;
  const int32_t w = diffMap->width, h = diffMap->height;
  if (diffMap->depth != 32 || diffMap->nChannels != 1 || bgr->depth != 8 || bgr->nChannels != 3 ||
      bgr->width < w || bgr->height < h || w < 1 || h < 1)
    return 2;
  auto row = [&](int32_t y) {
    // widthStep counts bytes, so the offset is applied to the byte pointer before the cast to
    // 32-bit values.
    return reinterpret_cast<const int32_t *>(diffMap->imageData + (ptrdiff_t)y * diffMap->widthStep);
  };
  // Negated in 64 bits because -T would overflow for INT32_MIN. With T = 10, a value of -11 is
  // foreground, -10 to -1 go to neither model, and 0 and up are background.
  const int64_t lowT = -(int64_t)T;
  int64_t nf = 0, nb = 0;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t *v = row(y);
    for (int32_t x = 0; x < w; ++x) {
      nf += v[x] < lowT;
      nb += v[x] >= 0;
    }
  }
  const int32_t r = sizeModels(fg, nf, bg, nb);
  if (r) return r;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t *v = row(y);
    const uint8_t *c = bgr->imageData + (ptrdiff_t)y * bgr->widthStep;
    for (int32_t x = 0; x < w; ++x) {
      if (v[x] < lowT) GmmRgb_AddData(fg, c + 3 * x);
      if (v[x] >= 0) GmmRgb_AddData(bg, c + 3 * x);
    }
  }
  return 0;
}

int32_t zepInitGMMTrimap3(const ZepParam *psfParam, const ImageRec *trimap, GmmRgbModel *fg,
                          GmmRgbModel *bg) {
  WorkPlanes wp;
  // The trimap may be larger than the work image; just its top left lScaleWidth x lScaleHeight
  // part is read, with the trimap's own widthStep as pitch.
  if (!trimap || !psfParam || trimap->depth != 8 || trimap->nChannels != 1 ||
      trimap->width < psfParam->lScaleWidth || trimap->height < psfParam->lScaleHeight ||
      !workPlanes(psfParam, trimap->imageData, trimap->widthStep, wp))
    return 2;
  return collect(wp, fg, bg, trimapFg, trimapBg);
}

int32_t zepInitGMMTrimap(const ZepParam *psfParam, const uint8_t *trimap, GmmRgbModel *fg,
                         GmmRgbModel *bg) {
  WorkPlanes wp;
  if (!psfParam || !workPlanes(psfParam, trimap, psfParam->lGrayPitch, wp)) return 2;
  return collect(wp, fg, bg, trimapFg, trimapBg);
}

int32_t zepInitGMMTrimap2(const ZepParam *psfParam, GmmRgbModel *fg, GmmRgbModel *bg) {
  WorkPlanes wp;
  if (!psfParam || !workPlanes(psfParam, psfParam->pu8MaskBuf, psfParam->lGrayPitch, wp)) return 2;
  // TRIMAP_UNKNOWN goes to the background alone here, whereas trimapFg would also count it as
  // foreground.
  return collect(wp, fg, bg, [](uint8_t v) { return v == TRIMAP_FG; }, trimapBg);
}

int32_t zepInitGMMGlobal(const ZepParam *psfParam, GmmRgbModel *fg, GmmRgbModel *bg) {
  WorkPlanes wp;
  if (!psfParam || !workPlanes(psfParam, psfParam->pu8MaskBuf, psfParam->lGrayPitch, wp)) return 2;
  // The two predicates are complements, so each pixel lands in exactly one model and the counts
  // add up to the work area.
  return collect(wp, fg, bg, [](uint8_t v) { return v == TRIMAP_FG; },
                 [](uint8_t v) { return v != TRIMAP_FG; });
}

int32_t zepInitGMM(const ZepParam *psfParam, const uint8_t *trimap, GmmRgbModel *fg,
                   GmmRgbModel *bg, int32_t subsample, int32_t head) {
  WorkPlanes wp;
  if (!fg || !bg || !psfParam || !workPlanes(psfParam, trimap, psfParam->lGrayPitch, wp)) return 2;
  const uint8_t fg1 = head ? TRIMAP_HEAD_RING2 : TRIMAP_BODY_RING2;
  const uint8_t fg2 = head ? TRIMAP_FACE_SKIN : TRIMAP_BODY_SURE;
  const uint8_t bgc = head ? TRIMAP_HEAD_RING4 : TRIMAP_BODY_RING4;
  // At full sampling TRIMAP_HEAD_RING3 feeds both models, for head and body alike; subsampled it
  // is ignored in both passes.
  const bool full = !subsample;
  int64_t F = 0, B = 0, Z = 0;
  for (int32_t y = 0; y < wp.h; ++y) {
    const uint8_t *c = wp.code(y);
    for (int32_t x = 0; x < wp.w; ++x) {
      const uint8_t v = c[x];
      if (v == fg1 || v == fg2 || (full && v == TRIMAP_HEAD_RING3)) ++F;
      if (v == bgc || (full && v == TRIMAP_HEAD_RING3)) ++B;
      if (v == TRIMAP_BG) ++Z;
    }
  }
  // Integer division rounds down: F = 25 gives a capacity of 7.
  if (subsample) {
    F = 3 * F / 10;
    B = 3 * B / 10;
  }
  // Zeros fill up a background that is small next to the foreground, unless there are too many of
  // them. F = 100, B = 40, Z = 50 passes (100 > 80 and 90 < 150) and sizes the background for 90;
  // Z = 110 fails, since 150 is not below 150.
  const bool zeros = F > 2 * B && B + Z < 3 * F / 2;
  const int32_t r = sizeModels(fg, F, bg, zeros ? B + Z : B);
  if (r) return r;
  // Subsampled, the pixels at even positions may outnumber the capacities
  // taken from the 3/10 counts; the models keep the first ones.
  const int32_t step = subsample ? 2 : 1;
  for (int32_t y = 0; y < wp.h; y += step) {
    const uint8_t *c = wp.code(y);
    for (int32_t x = 0; x < wp.w; x += step) {
      const uint8_t v = c[x];
      const uint8_t *col = wp.colour(x, y);
      // Tested first because this code must reach both models, while the branches below each add
      // to one.
      if (full && v == TRIMAP_HEAD_RING3) {
        GmmRgb_AddData(fg, col);
        GmmRgb_AddData(bg, col);
      } else if (v == fg1 || v == fg2) {
        GmmRgb_AddData(fg, col);
      } else if (v == bgc || (zeros && v == TRIMAP_BG)) {
        GmmRgb_AddData(bg, col);
      }
    }
  }
  return 0;
}

}  // extern "C"
