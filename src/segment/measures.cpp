// Subject measures and checks that steer the choice of subject.
#include "segment/measures.h"

#include <string.h>

#include "image/imgops.h"
#include "segment/regionfilter.h"
#include "util.h"

namespace {

// Computes measures and checks on masks, depth maps and luma: how much of the frame a person
// fills, whether faces are too far away to keep, whether a mask is broken into many pieces, how
// well two masks agree and how busy the background is. The functions are independent and mostly
// read the work planes and sizes in ZepParam; some also write results back there. The two density
// checks share a bounding-box test and a region count. The last functions rewrite image pixels
// from depth, luma or a grey-level histogram.
const int32_t *row32(const ImageRec *img, int32_t y) {
  return reinterpret_cast<const int32_t *>(img->rowPtrs[y]);
}

// Regions of more than 10 pixels in a copy of the mask; -1 when the copy
// cannot be made.
int32_t count_regions(MHandle h, const ImageRec *mask) {
  ImageRec *copy = cloneimg(h, mask);
  if (!copy) return -1;
  const int32_t n =
      zepCountRegionsWithMinSize(h, copy->imageData, copy->width, copy->height, copy->widthStep, 10);
  release_img(h, &copy);
  return n;
}

// For a mask of 640 x 480 the box has to cover more than about 276480 pixels.
bool box_is_large(const int32_t box[4], const ImageRec *mask) {
  return (float)zepRectArea(box[0], box[1], box[2], box[3]) >
         (float)mask->width * 0.9f * (float)mask->height;
}

}  // namespace

extern "C" {

// Estimates the body as three face widths across, reaching from the face's top to the picture edge
// on the body's side; only the first face counts. In a 1000 x 1000 frame, an upright face 200 wide
// with its top at 300 gives 3 * 200 * 700 / 1000000 = 0.42. The result is not capped and can
// exceed 1.
float zepHumanTargetSize(const TORQOFFSCREEN *pFrame, ZepParam *p) {
  if (!pFrame || !p) return 0.0f;
  const int64_t W = pFrame->i32Width, H = pFrame->i32Height;
  const MRECT &f = p->rcFace[0];
  int64_t num;
  switch (p->lFaceOrient) {
    case 1: num = 3 * (int64_t)(f.right - f.left) * (H - f.top); break;
    case 2: num = 3 * (int64_t)(f.bottom - f.top) * (W - f.left); break;
    case 3: num = 3 * (int64_t)f.right * (f.bottom - f.top); break;
    default: return 0.0f;
  }
  const int64_t den = W * H;
  return den > 0 ? (float)num / (float)den : 0.0f;
}

// One face that is near or large enough keeps the whole list: the loop returns at the first such
// face, and the list is emptied only when each face has a mean depth of at least 6000 and a box
// height below the limit. With no faces at all, the dropped flag is set as well.
MRESULT zepBackHumanRemove(MHandle, ZepParam *p) {
  if (!p) return KELM_OK;
  const ImageRec *map = p->pDiffMap;
  if (p->lFaceNum > 0 && map) {
    const MLong limit = (MLong)(0.3 * (double)(p->lFaceOrient == 1 ? map->height : map->width));
    for (MLong i = 0; i < p->lFaceNum; ++i) {
      const MRECT &r = p->rcFace[i];
      const int32_t l = (int32_t)((float)r.left * p->fScale);
      const int32_t t = (int32_t)((float)r.top * p->fScale);
      const int32_t rr = (int32_t)((float)r.right * p->fScale);
      const int32_t b = (int32_t)((float)r.bottom * p->fScale);
      // The box is read only where it lies on the map; a box without map
      // pixels tells nothing about the person's depth, so the faces stay.
      const int32_t x0 = l < 0 ? 0 : l, y0 = t < 0 ? 0 : t;
      const int32_t x1 = rr > map->width ? map->width : rr;
      const int32_t y1 = b > map->height ? map->height : b;
      if (x0 >= x1 || y0 >= y1) return KELM_OK;
      int64_t sum = 0;
      for (int32_t y = y0; y < y1; ++y) {
        const int32_t *d = row32(map, y);
        for (int32_t x = x0; x < x1; ++x) sum += d[x];
      }
      // The divisor is the unclipped box, so the part outside the map counts as depth 0 and lowers
      // the mean. It cannot be 0, since the overlap was found non-empty above.
      const int64_t mean = sum / ((int64_t)(rr - l) * (b - t));
      if (mean < 6000 || b - t >= limit) return KELM_OK;
    }
  } else if (p->lFaceNum > 0) {
    return KELM_OK;
  }
  p->lFaceNum = 0;
  p->bFacesDropped = 1;
  return KELM_OK;
}

// The cheap box test comes first, so the mask is copied and its regions counted only when the box
// is large. A result of -1 means 151 or more regions; it is a verdict, not a failure.
MRESULT humanDenseSegCheck(MHandle h, const ImageRec *mask) {
  if (!mask) return KELM_ERR_INVALID_PARAM;
  int32_t box[4];
  img_bbox(box, mask);
  if (!box_is_large(box, mask)) return 0;
  const int32_t n = count_regions(h, mask);
  if (n < 0) return KELM_ERR_NO_MEMORY;
  return n >= 151 ? -1 : 0;
}

// Works like humanDenseSegCheck with a limit of 109 regions, but also stores its findings. rcDense
// is written for each valid call, lDenseCount only when the regions were counted; otherwise it
// keeps its earlier value.
MRESULT objDenseSegCheck(MHandle h, ZepParam *p, const ImageRec *mask) {
  if (!mask || !p) return KELM_ERR_INVALID_PARAM;
  int32_t box[4];
  img_bbox(box, mask);
  p->rcDense = MRECT{box[0], box[1], box[2], box[3]};
  if (!box_is_large(box, mask)) return 0;
  const int32_t n = count_regions(h, mask);
  if (n < 0) return KELM_ERR_NO_MEMORY;
  p->lDenseCount = n;
  return n >= 109 ? -1 : 0;
}

// Percentage of the summed minima over the summed maxima, so graded masks are compared by value.
// Pixels 255, 0 against 255, 255 give 100 * 255 / 510 = 50. Two empty masks give 0, not 100.
MLong zepConsistencySub(const ImageRec *a, const ImageRec *b) {
  if (!a || !b || a->width != b->width || a->height != b->height || !a->imageData ||
      !b->imageData || a->height < 1 || a->width < 1)
    return 0;
  // Both masks share one layout in every caller, so the rows are taken as
  // packed width-byte rows from the start of each block.
  const size_t n = (size_t)a->width * (size_t)a->height;
  int64_t lo = 0, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t u = a->imageData[i], v = b->imageData[i];
    lo += u < v ? u : v;
    hi += u < v ? v : u;
  }
  return hi ? (MLong)(100 * lo / hi) : 0;
}

// The two headers carry only sizes and data pointers, with no row pointers, which is enough
// because zepConsistencySub reads imageData alone.
MLong zepConsistency(const KELM_Context *ctx) {
  if (!ctx || !ctx->param.pu8MaskBuf || !ctx->param.pu8ConfBuf) return 0;
  const ZepParam &p = ctx->param;
  ImageRec a = {}, b = {};
  a.width = b.width = p.lScaleWidth;
  a.height = b.height = p.lScaleHeight;
  a.imageData = p.pu8MaskBuf;
  b.imageData = p.pu8ConfBuf;
  return zepConsistencySub(&a, &b);
}

MLong objBxCenterY(MLong, MLong top, MLong, MLong bottom) { return (top + bottom) / 2; }

// Mean of the absolute steps to the right and lower neighbours over pixels where the mask is 0,
// held at 64. A pixel of 10 with 14 to its right and 13 below adds 7. The last row and column lack
// a neighbour and are left out; without background pixels the result is 0.
MLong zepBackgroundComplexity(const KELM_Context *ctx) {
  if (!ctx) return 0;
  const ZepParam &p = ctx->param;
  const ImageRec *g = p.pGrayFg;
  const int32_t w = p.lScaleWidth, h = p.lScaleHeight;
  if (!g || !p.pu8MaskBuf || h < 2 || g->width < w || g->height < h) return 0;
  int64_t sum = 0, count = 0;
  for (int32_t y = 0; y + 1 < h; ++y) {
    const uint8_t *m = p.pu8MaskBuf + (intptr_t)y * p.lGrayPitch;
    const uint8_t *r0 = g->rowPtrs[y], *r1 = g->rowPtrs[y + 1];
    for (int32_t x = 0; x + 1 < w; ++x) {
      if (m[x] != 0) continue;
      const int32_t dy = r1[x] - r0[x], dx = r0[x + 1] - r0[x];
      sum += (dy < 0 ? -dy : dy) + (dx < 0 ? -dx : dx);
      ++count;
    }
  }
  if (count == 0) return 0;
  const int64_t v = sum / count;
  return (MLong)(v > 64 ? 64 : v);
}

void zepDepthConstraitProcess(const ImageRec *depth, ImageRec *out, MLong r) {
  if (!depth || !out || out->width < depth->width || out->height < depth->height || r < 0) return;
  const int32_t w = depth->width, h = depth->height;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t *d = row32(depth, y);
    uint8_t *o = out->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) o[x] = d[x] < -250 ? 0 : (d[x] > 250 ? 255 : 128);
  }
  // Opposite extremes cancel in pairs, in place: a pixel and the first opposite one found within
  // r, along its row and then its column, both become 128. With r = 1 the row 0, 255, 255 turns
  // into 128, 128, 255, as the first pair is used up. The outcome therefore depends on the scan
  // order.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = out->rowPtrs[y][x];
      if (v == 128) continue;
      const uint8_t want = v == 0 ? 255 : 0;
      uint8_t *hit = nullptr;
      const int32_t x0 = x - r > 0 ? x - (int32_t)r : 0;
      const int32_t x1 = x + r + 1 < w ? x + (int32_t)r + 1 : w;
      for (int32_t i = x0; i < x1 && !hit; ++i)
        if (out->rowPtrs[y][i] == want) hit = &out->rowPtrs[y][i];
      const int32_t y0 = y - r > 0 ? y - (int32_t)r : 0;
      const int32_t y1 = y + r + 1 < h ? y + (int32_t)r + 1 : h;
      for (int32_t j = y0; j < y1 && !hit; ++j)
        if (out->rowPtrs[j][x] == want) hit = &out->rowPtrs[j][x];
      if (hit) {
        *hit = 128;
        out->rowPtrs[y][x] = 128;
      }
    }
}

void repairY(const MByte *luma, MLong pitch, MLong sw, MLong sh, MDWord format, ImageRec *dst,
             const ImageRec *mask) {
  if (!luma || !dst || !mask) return;
  if (format != KELM_PAF_YUYV && format != KELM_PAF_NV21) return;
  const int32_t w = dst->width, h = dst->height, mw = mask->width, mh = mask->height;
  if (w < 1 || h < 1) return;
  // Steps are fixed-point with 10 fraction bits. Shifting by 9 instead of 10 yields twice the
  // coordinate, and (k + 1) / 2 then rounds to nearest: a step of 512 at y = 5 gives 5, hence mask
  // row 3.
  const int64_t sy = ((int64_t)sh * 1024) / h, sx = ((int64_t)sw * 1024) / w;
  const int64_t my_step = ((int64_t)mh * 1024) / h, mx_step = ((int64_t)mw * 1024) / w;
  for (int32_t y = 0; y < h; ++y) {
    const int64_t srow = ((int64_t)y * sy) >> 10;
    const int64_t ky = ((int64_t)y * my_step) >> 9;
    const int32_t my = (int32_t)((ky + 1) / 2);
    // Keeps the rows two above and two below inside the mask.
    if (my < 3 || my > mh - 3) continue;
    const uint8_t *m0 = mask->rowPtrs[my], *mu = mask->rowPtrs[my - 2], *md = mask->rowPtrs[my + 2];
    const MByte *src = luma + srow * pitch;
    for (int32_t x = 0; x + 1 < w; ++x) {
      const int64_t kx = ((int64_t)x * mx_step) >> 9;
      const int32_t mx = (int32_t)((kx + 1) / 2);
      if (mx < 3 || mx > mw - 3) continue;
      // Luma is copied only where the mask is 255 at the centre and two pixels away in all four
      // directions, so the subject's rim keeps its old values.
      if (m0[mx] != 255 || m0[mx - 2] != 255 || m0[mx + 2] != 255 || mu[mx] != 255 ||
          md[mx] != 255)
        continue;
      int64_t off;
      if (format == KELM_PAF_YUYV)
        off = (((int64_t)x * sx) >> 9) & ~(int64_t)1;  // luma sits at the even bytes
      else
        off = ((int64_t)x * sx) >> 10;
      dst->rowPtrs[y][x] = src[off];
    }
  }
}

void img_otsu(MHandle, ImageRec *img) {
  if (!img || img->width < 1 || img->height < 1) return;
  const int32_t w = img->width, h = img->height;
  uint32_t hist[256] = {0};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) ++hist[img->rowPtrs[y][x]];
  const float n = (float)w * (float)h;
  float p[256];
  float mean = 0.0f;
  for (int i = 0; i < 256; ++i) {
    p[i] = (float)hist[i] / n;
    mean += (float)i * p[i];
  }
  float w0 = 0.0f, m = 0.0f, best = 0.0f;
  int thr = 0;
  // Tries each grey t as the top of the lower class and keeps the first with the largest
  // between-class variance. An image of a single grey never gets past best, so thr stays 0 and
  // nothing is cleared.
  for (int t = 0; t < 256; ++t) {
    w0 += p[t];
    m += (float)t * p[t];
    const float w1 = 1.0f - w0;
    const float d = m / w0 - (mean - m) / w1;
    const float s = w1 * w0 * (d * d);
    if (s > best) {  // NaN (an empty class) never wins
      best = s;
      thr = t;
    }
  }
  // Pixels from thr upwards keep their grey, so the result is not a binary image.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *r = img->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x)
      if (r[x] < thr) r[x] = 0;
  }
}

void depth_statistics(MHandle h, ImageRec *img) { img_otsu(h, img); }

}  // extern "C"
