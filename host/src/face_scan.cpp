// Whole-frame face scan of the stand-in face engine: the luma plane reduced
// to a work size, scanned upright and at both quarter turns with the
// library's stump face cascade (all 22 stages of the public frontal face
// cascade), the hits of the three turns merged into at most ten faces.
#include <string.h>

#include "face/plox_cascade.h"
#include "face/wqcore/wq_core.h"
#include "face_model_host.h"
#include "vantrel.h"
#include "vantrel_internal.h"

namespace {

// The scan runs on a plane reduced by a whole factor to a shorter side of
// 320 to 639 pixels (frames below 320 as they are): faces of 40 work pixels
// and more are found, that is faces of an eighth of the short side or more
// on camera frames. The coarser plane also keeps a face of the background
// frame, blurred by the lens by 10 to 15 pixels at 1600, within reach of
// the cascade, which rejects it at a finer plane.
constexpr int32_t kWorkShortSide = 320;
// Scale step of the scan: finer than the library's 1.2, so that a face
// gathers more windows across scales.
constexpr double kScaleFactor = 1.1;
// Groups with fewer members are not reported (whole frames have many
// textures that pass the cascade once or twice).
constexpr int32_t kMinNeighbours = 3;

struct Found {
  MRECT rect;
  MLong orient;
  int32_t neighbours;
};

bool lumaOf(const TORQOFFSCREEN *img, const MByte **plane, MLong *pitch, MLong *stride) {
  switch (img->u32PixelArrayFormat) {
    case 0x601: case 0x701: case 0x801: case 0x802: case 0x803: case 0x804:
      *stride = 1;
      break;
    case 0x501:
      *stride = 2;
      break;
    default:
      return false;
  }
  *plane = img->ppu8Plane[0];
  *pitch = img->pi32Pitch[0];
  return *plane && *pitch > 0 && img->i32Width > 0 && img->i32Height > 0;
}

int64_t overlap(const MRECT &a, const MRECT &b) {
  MLong l = a.left > b.left ? a.left : b.left, r = a.right < b.right ? a.right : b.right;
  MLong t = a.top > b.top ? a.top : b.top, bt = a.bottom < b.bottom ? a.bottom : b.bottom;
  return r > l && bt > t ? (int64_t)(r - l) * (bt - t) : 0;
}

}  // namespace

extern "C" {

void *vantrel_internal_load_face_cascade(MHandle hMgr) {
  return plox_LoadHidCascade(hMgr, hostFaceModel);
}

void vantrel_internal_release_face_cascade(MHandle hMgr, void *cascade) {
  wqHidHaarClassifierCascade *c = (wqHidHaarClassifierCascade *)cascade;
  plox_wqReleaseHidHaarClassifierCascade(&c, hMgr);
}

MRESULT vantrel_internal_scan_faces(MHandle hMgr, void *cascade, const TORQOFFSCREEN *img, MRECT *rects,
                                    MLong *orients, MLong maxFaces, MLong *count) {
  *count = 0;
  const MByte *plane;
  MLong pitch, stride;
  if (!cascade || !lumaOf(img, &plane, &pitch, &stride)) return VANTREL_OK;
  const MLong W = img->i32Width, H = img->i32Height;
  const MLong shortSide = W < H ? W : H;
  const MLong f = shortSide < kWorkShortSide ? 1 : shortSide / kWorkShortSide;
  const int32_t w = W / f, h = H / f;
  if (w < 48 || h < 48) return VANTREL_OK;
  // Work plane (box average), its turned copy and the all-pass half-size mask.
  const size_t n = (size_t)w * h;
  uint8_t *work = (uint8_t *)MMemAlloc(hMgr, (MLong)(3 * n));
  if (!work) return VANTREL_ERR_NO_MEMORY;
  uint8_t *turned = work + n, *mask = work + 2 * n;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      uint32_t s = 0;
      for (MLong j = 0; j < f; j++) {
        const MByte *row = plane + (size_t)(y * f + j) * pitch + (size_t)x * f * stride;
        for (MLong i = 0; i < f; i++) s += row[i * stride];
      }
      work[(size_t)y * w + x] = (uint8_t)(s / (uint32_t)(f * f));
    }
  }
  memset(mask, 255, n);

  Found found[3 * 32];
  int32_t nFound = 0;
  MRESULT rc = VANTREL_OK;
  wqMemStorage *storage = wqCreateMemStorage(0, hMgr);
  if (!storage) rc = VANTREL_ERR_NO_MEMORY;
  // Turn 0 upright; turn 1 the picture turned clockwise (faces whose top
  // points at its left edge, code 2); turn 2 counter-clockwise (code 3).
  for (int turn = 0; turn < 3 && rc == VANTREL_OK; turn++) {
    int32_t tw = turn == 0 ? w : h, th = turn == 0 ? h : w;
    const uint8_t *src = work;
    if (turn == 1) {
      for (int32_t yr = 0; yr < th; yr++)
        for (int32_t xr = 0; xr < tw; xr++) turned[(size_t)yr * tw + xr] = work[(size_t)(h - 1 - xr) * w + yr];
      src = turned;
    } else if (turn == 2) {
      for (int32_t yr = 0; yr < th; yr++)
        for (int32_t xr = 0; xr < tw; xr++) turned[(size_t)yr * tw + xr] = work[(size_t)xr * w + (w - 1 - yr)];
      src = turned;
    }
    wqImage im = {WQ_IMAGE_TAG, tw, th, WQ_DEPTH_8U, 1, tw, (uint8_t *)src};
    wqImage mk = {WQ_IMAGE_TAG, tw / 2, th / 2, WQ_DEPTH_8U, 1, tw / 2, mask};
    int32_t confirmed = 0;
    wqClearMemStorage(storage, hMgr);
    wqSeq *seq = plox_wqHaarDetectObjects(hMgr, &im, &mk, (wqHidHaarClassifierCascade *)cascade, storage,
                                          kScaleFactor, 0, &confirmed, nullptr, nullptr, 0);
    if (!seq) continue;
    for (int32_t i = 0; i < seq->total && nFound < (int32_t)(sizeof(found) / sizeof(found[0])); i++) {
      const wqHaarDetection *d = (const wqHaarDetection *)wqGetSeqElem(seq, i, nullptr);
      if (!d || d->neighbors < kMinNeighbours) continue;
      int32_t x0, y0, x1, y1;
      if (turn == 0) {
        x0 = d->x; y0 = d->y; x1 = d->x + d->width; y1 = d->y + d->height;
      } else if (turn == 1) {
        x0 = d->y; x1 = d->y + d->height; y0 = h - d->x - d->width; y1 = h - d->x;
      } else {
        x0 = w - d->y - d->height; x1 = w - d->y; y0 = d->x; y1 = d->x + d->width;
      }
      Found &o = found[nFound++];
      o.rect.left = x0 * f;
      o.rect.top = y0 * f;
      o.rect.right = x1 * f < W ? x1 * f : W;
      o.rect.bottom = y1 * f < H ? y1 * f : H;
      o.orient = turn == 0 ? 1 : (turn == 1 ? 2 : 3);
      o.neighbours = d->neighbors;
    }
  }
  wqReleaseMemStorage(&storage, hMgr);
  MMemFree(hMgr, work);

  // Strongest first; a face that overlaps a stronger one by more than a
  // third of the smaller box is the same face.
  for (int32_t i = 1; i < nFound; i++) {
    Found v = found[i];
    int32_t j = i - 1;
    while (j >= 0 && found[j].neighbours < v.neighbours) {
      found[j + 1] = found[j];
      j--;
    }
    found[j + 1] = v;
  }
  MLong kept = 0;
  for (int32_t i = 0; i < nFound && kept < maxFaces; i++) {
    bool dup = false;
    for (MLong k = 0; k < kept && !dup; k++) {
      int64_t a = (int64_t)(rects[k].right - rects[k].left) * (rects[k].bottom - rects[k].top);
      int64_t b = (int64_t)(found[i].rect.right - found[i].rect.left) * (found[i].rect.bottom - found[i].rect.top);
      dup = 3 * overlap(rects[k], found[i].rect) > (a < b ? a : b);
    }
    if (dup) continue;
    rects[kept] = found[i].rect;
    orients[kept] = found[i].orient;
    kept++;
  }
  *count = kept;
  return rc;
}

}  // extern "C"
