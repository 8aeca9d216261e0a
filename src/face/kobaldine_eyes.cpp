// Eye-centre engine: eye regions of each face, upright 68 x 68 patches, the
// open-eye detector, the mapping of its best hit back into the image, and the
// dark-band fallback with its two-centre clustering.
#include "face/kobaldine_eyes.h"

#include <string.h>

#include "face/models.h"
#include "face/wqcore/wq_ecl.h"
#include "vantrel.h"

namespace {

constexpr MLong kProbeBytes = 306176;  // 299 KiB
// 36 must equal the size of KobaldineFaceEyes, because the engine indexes this block as an array
// of them.
constexpr MLong kFaceEyesBytes = KOBALDINE_MAX_FACES * 36;
constexpr MLong kFlagsBytes = KOBALDINE_MAX_FACES * 4;

bool formatKnown(MDWord f) {
  switch (f) {
    case 0x101: case 0x105: case 0x201: case 0x204: case 0x302: case 0x501:
    case 0x503: case 0x504: case 0x601: case 0x701: case 0x801:
      return true;
    default:
      return false;
  }
}

// Stage count of the built-in open-eye model, read from its header.
int32_t modelStages() {
  // Offset 4 is the same stage count field that the loader reads.
  int32_t v;
  memcpy(&v, cascade_open_eye_kobaldine + 4, 4);
  return v;
}

struct Region {
  int32_t x, y, w, h;
};

// The two eye regions of a face, placed by its orientation.
void eyeRegions(const int32_t *rect, int32_t orient, Region *first, Region *second) {
  int32_t L = rect[0], T = rect[1], W = rect[2] - rect[0], H = rect[3] - rect[1];
  // Each region covers three quarters of the face both ways, so the two overlap. For a face 100
  // wide they span 0 to 75 and 25 to 100.
  int32_t RW = 3 * W / 4, RH = 3 * H / 4;
  *first = {0, 0, 0, 0};
  *second = {0, 0, 0, 0};
  // The regions sit against the image side where the top of the face points: top for 1, left for
  // 2, right for 3, bottom for 4. Any other orientation leaves both empty, and detectEye then
  // reports no hit.
  switch (orient) {
    case 1: *first = {L, T, RW, RH}; *second = {L + W / 4, T, RW, RH}; break;
    case 2: *first = {L, T + H / 4, RW, RH}; *second = {L, T, RW, RH}; break;
    case 3: *first = {L + W / 4, T, RW, RH}; *second = {L + W / 4, T + H / 4, RW, RH}; break;
    case 4: *first = {L + W / 4, T + H / 4, RW, RH}; *second = {L, T + H / 4, RW, RH}; break;
    default: break;
  }
}

// Maps the patch rectangle {hx, hy, hw, hh} of a region back into the image.
void mapBack(const Region &g, int32_t orient, int32_t hx, int32_t hy, int32_t hw, int32_t hh, int32_t *out) {
  // Region pixels per patch pixel in Q16. A region 136 wide on a 68-pixel patch gives 131072, so a
  // patch x of 10 maps to 20.
  int64_t SU = ((int64_t)g.w * 65536) / KOBALDINE_PATCH;
  int64_t SV = ((int64_t)g.h * 65536) / KOBALDINE_PATCH;
  auto m = [](int64_t a, int32_t b) { return (int32_t)((a * b) >> 16); };
  switch (orient) {
    // Must stay the inverse of the sampling in CropEyeToGray. Here patch columns run up the image
    // and patch rows run right, so width and height trade places and the top edge comes from the
    // hit's far side, hx + hw.
    case 2:
      out[0] = g.x + m(SU, hy);
      out[1] = g.y + g.h - m(SV, hw) - m(SV, hx);
      out[2] = m(SU, hh);
      out[3] = m(SV, hw);
      break;
    // Patch columns run down the image and rows run left, so the left edge comes from hy + hh.
    case 3:
      out[0] = g.x + g.w - m(SU, hh) - m(SU, hy);
      out[1] = g.y + m(SV, hx);
      out[2] = m(SU, hh);
      out[3] = m(SV, hw);
      break;
    // Half a turn: both axes are reversed, and the result's corner comes from the hit's opposite
    // corner.
    case 4:
      out[0] = g.x + g.w - m(SU, hx) - m(SU, hw);
      out[1] = g.y + g.h - m(SV, hy) - m(SV, hh);
      out[2] = m(SU, hw);
      out[3] = m(SV, hh);
      break;
    default:
      out[0] = g.x + m(SU, hx);
      out[1] = g.y + m(SV, hy);
      out[2] = m(SU, hw);
      out[3] = m(SV, hh);
      break;
  }
}

// Runs the detector on one region; 1 with the eye written to `out`, 0 when
// there is no hit, -1 when memory ran out.
int32_t detectEye(KobaldineEyeEngine *e, const TORQOFFSCREEN *image, wqImage *patch, wqMemStorage *storage,
                  const Region &g, int32_t orient, int32_t mirror, int32_t *out) {
  if (g.w < 1 || g.h < 1) return 0;
  KOBALDINE_ecl_CropEyeToGray(image, patch, g.x, g.y, g.w, g.h, mirror, orient);
  wqSeq *seq = KOBALDINE_ecl_HaarDetectObjects(patch, e->cascade, storage, e->memHandle, 2);
  if (!seq) return -1;
  const wqLUTDetection *best = nullptr;
  // Keeps the detection with the largest area; on a tie the earlier one stays.
  for (int32_t i = 0; i < seq->total; i++) {
    const wqLUTDetection *d = (const wqLUTDetection *)KOBALDINE_ecl_wqGetSeqElem(seq, i, nullptr);
    if (d && (!best || (int64_t)d->width * d->height > (int64_t)best->width * best->height)) best = d;
  }
  if (!best) return 0;
  // Integer division makes this a shift of 2 right and 1 down on a 68-pixel patch, applied in
  // patch coordinates before any unmirroring.
  int32_t hx = best->x + KOBALDINE_PATCH / 30, hy = best->y + KOBALDINE_PATCH / 40;
  int32_t hw = best->width, hh = best->height;
  // Undoes the flip made by the crop, since mapBack knows nothing of mirroring. With hx = 12 and
  // hw = 30 the left edge becomes 68 - 12 - 30 = 26.
  if (mirror) hx = KOBALDINE_PATCH - hx - hw;
  mapBack(g, orient, hx, hy, hw, hh, out);
  // best points into this storage, so it may be cleared only once the rectangle has been written
  // out.
  KOBALDINE_ecl_wqClearMemStorage(storage, e->memHandle);
  return 1;
}

inline int32_t l1(int32_t x, int32_t y, int32_t cx, int32_t cy) {
  return (x > cx ? x - cx : cx - x) + (y > cy ? y - cy : cy - y);
}

}  // namespace

extern "C" {

int32_t KOBALDINE_ecl_CropEyeToGray(const TORQOFFSCREEN *image, wqImage *dst, int32_t x, int32_t y,
                                    int32_t w, int32_t h, int32_t mirror, int32_t orient) {
  if (!image || !dst || !dst->data || dst->width < 1 || dst->height < 1) return KOBALDINE_ERR_PARAM;
  int32_t Wd = dst->width, Hd = dst->height;
  int64_t SU, SV;
  // For the two sideways orientations a patch row follows the region's height, so the horizontal
  // step comes from h and the vertical one from w.
  if (orient == 2 || orient == 3) {
    SU = ((int64_t)h * 65536) / Wd;
    SV = ((int64_t)w * 65536) / Hd;
  } else {
    SU = ((int64_t)w * 65536) / Wd;
    SV = ((int64_t)h * 65536) / Hd;
  }
  MDWord f = image->u32PixelArrayFormat;
  // The sampler reads plane 0 as one gray byte per pixel, and these are the formats it accepts for
  // that.
  if (f != 0x601 && f != 0x701 && f != 0x801) return KOBALDINE_ERR_FORMAT;
  // An orientation outside 1 to 4 leaves the destination untouched and still reports success.
  if (orient < 1 || orient > 4) return KOBALDINE_OK;
  const uint8_t *plane = image->ppu8Plane[0];
  int32_t pitch = image->pi32Pitch[0];
  auto P = [&](int32_t px, int32_t py) -> int32_t { return plane[(int64_t)py * pitch + px]; };
  for (int32_t r = 0; r < Hd; r++) {
    uint8_t *row = dst->data + (size_t)r * (size_t)dst->step;
    for (int32_t c = 0; c < Wd; c++) {
      int64_t sx, sy;
      switch (orient) {
        // At c = 0 the sample row is y + h, one past the region. EyeCenterLocation requires the
        // right and bottom of a face to be valid pixel positions, so for its regions that row
        // still exists. The reversed axes of cases 3 and 4 depend on the same rule.
        case 2: sx = (int64_t)x * 65536 + r * SV; sy = (int64_t)(y + h) * 65536 - c * SU; break;
        case 3: sx = (int64_t)(x + w) * 65536 - r * SV; sy = (int64_t)y * 65536 + c * SU; break;
        case 4: sx = (int64_t)(x + w) * 65536 - c * SU; sy = (int64_t)(y + h) * 65536 - r * SV; break;
        default: sx = (int64_t)x * 65536 + c * SU; sy = (int64_t)y * 65536 + r * SV; break;
      }
      int32_t x0 = (int32_t)(sx >> 16), y0 = (int32_t)(sy >> 16);
      int32_t fx = (int32_t)(sx & 0xFFFF), fy = (int32_t)(sy & 0xFFFF);
      int32_t x1 = x0, y1 = y0;
      // Interpolation needs both the next column and the next row inside the region. Otherwise all
      // four samples collapse to the nearest pixel at the upper left.
      if (y0 + 1 < y + h && x0 + 1 < x + w) {
        x1 = x0 + 1;
        y1 = y0 + 1;
      }
      int32_t a = P(x0, y0), b = P(x1, y0), cc = P(x0, y1), d = P(x1, y1);
      // Linear blend in Q16, first along x and then along y: 100 and 200 with fx = 32768 give 150.
      // With 8-bit samples the products stay within 32 bits.
      int32_t top = (a * 65536 + (b - a) * fx) >> 16;
      int32_t bottom = (cc * 65536 + (d - cc) * fx) >> 16;
      int32_t v = (top * 65536 + (bottom - top) * fy) >> 16;
      row[mirror ? Wd - 1 - c : c] = (uint8_t)v;
    }
  }
  return KOBALDINE_OK;
}

int32_t KOBALDINE_ecl_DarkBandEyes(MHandle mem, const TORQOFFSCREEN *image, const int32_t *rect,
                                   int32_t orient, KobaldineFaceEyes *eyes) {
  const int32_t SWd = KOBALDINE_STRIP_W, SHd = KOBALDINE_STRIP_H;
  int32_t L = rect[0], T = rect[1], W = rect[2] - rect[0], H = rect[3] - rect[1];
  // The strip covers the middle 80 percent of the width and runs from 16 to 52 percent of the
  // height. A face of 100 x 100 at the origin gives x 10, y 16, size 80 x 36.
  int32_t sx = L + W / 10, sy = T + (4 * H) / 25, SW = (4 * W) / 5, SH = (9 * H) / 25;
  wqImage *strip = KOBALDINE_ecl_wqCreateImage(SWd, SHd, WQ_DEPTH_8U, 1, mem);
  wqImage *resp = KOBALDINE_ecl_wqCreateImage(SWd, SHd, WQ_DEPTH_8U, 1, mem);
  wqImage *integral = KOBALDINE_ecl_wqCreateImage(SWd + 1, SHd + 1, WQ_DEPTH_32S, 1, mem);
  int32_t *buf = (int32_t *)KOBALDINE_ecl_wqAlloc((uint32_t)(SWd * SHd * 4), mem);
  if (!strip || !resp || !integral || !buf) {
    KOBALDINE_ecl_wqReleaseImage(&strip, mem);
    KOBALDINE_ecl_wqReleaseImage(&resp, mem);
    KOBALDINE_ecl_wqReleaseImage(&integral, mem);
    void *pb = buf;
    KOBALDINE_ecl_wqFree(&pb, mem);
    return KOBALDINE_ERR_MEMORY;
  }
  if (SW >= 1 && SH >= 1) KOBALDINE_ecl_CropEyeToGray(image, strip, sx, sy, SW, SH, 0, orient);
  KOBALDINE_ecl_wqIntegral(strip, integral, nullptr);
  const int32_t *I = (const int32_t *)integral->data;
  const int32_t st = integral->step / 4;
  // Sum over columns c0 to c1 - 1 and rows r0 to r1 - 1; the end coordinates are exclusive.
  auto box = [&](int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
    return I[r1 * st + c1] - I[r1 * st + c0] - I[r0 * st + c1] + I[r0 * st + c0];
  };
  // Four outer rows minus twice the two middle rows of a 6 x 4 box: a dark
  // horizontal band (an eye, a brow) answers strongly.
  int32_t M = 0;
  // The limits keep every corner of the box inside the strip.
  for (int32_t y = 4; y <= SHd - 3; y++) {
    for (int32_t x = 2; x <= SWd - 3; x++) {
      int32_t A = box(x - 2, y - 4, x + 2, y + 2);
      int32_t B = box(x - 2, y - 2, x + 2, y);
      // A already contains the middle rows once, so subtracting them three times leaves the outer
      // rows minus twice the middle. A flat area of 10 gives 240 - 3 * 80 = 0, while a black band
      // in it gives 160.
      int32_t v = A - 3 * B;
      if (v > 0) {
        // Row y - 1 is the lower of the two middle rows, so the answer is stored at the band and
        // not at the box's edge.
        buf[(y - 1) * SWd + x] = v;
        if (v > M) M = v;
      }
    }
  }
  for (int32_t y = 0; y < SHd; y++) {
    for (int32_t x = 0; x < SWd; x++) {
      // Dividing by M + 1 stays defined when nothing answered. A peak of 999 becomes 255 * 999 /
      // 1000 = 254.
      int32_t v = (255 * buf[y * SWd + x]) / (M + 1);
      resp->data[y * resp->step + x] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  KOBALDINE_ecl_wqReleaseImage(&integral, mem);
  void *pb = buf;
  KOBALDINE_ecl_wqFree(&pb, mem);

  // Two centres, L1 assignment (ties to the second), weighted means. The
  // truncated means can cycle, so the rounds are bounded.
  int32_t c1x = SWd / 4, c1y = SHd / 2, c2x = 3 * SWd / 4, c2y = SHd / 2;
  for (int32_t round = 0; round < KOBALDINE_CLUSTER_ROUNDS; round++) {
    int64_t n1 = 0, x1 = 0, y1 = 0, n2 = 0, x2 = 0, y2 = 0;
    for (int32_t y = 0; y < SHd; y++) {
      const uint8_t *row = resp->data + y * resp->step;
      for (int32_t x = 0; x < SWd; x++) {
        int32_t v = row[x];
        if (l1(x, y, c1x, c1y) < l1(x, y, c2x, c2y)) {
          n1 += v; x1 += (int64_t)x * v; y1 += (int64_t)y * v;
        } else {
          n2 += v; x2 += (int64_t)x * v; y2 += (int64_t)y * v;
        }
      }
    }
    // A cluster without weight has zero sums too, so its mean becomes 0, 0 and the division stays
    // defined.
    if (n1 == 0) n1 = 1;
    if (n2 == 0) n2 = 1;
    int32_t a1x = (int32_t)(x1 / n1), a1y = (int32_t)(y1 / n1);
    int32_t a2x = (int32_t)(x2 / n2), a2y = (int32_t)(y2 / n2);
    // If neither centre moved, the next round would assign every pixel the same way, so the result
    // is final.
    bool same = a1x == c1x && a1y == c1y && a2x == c2x && a2y == c2y;
    c1x = a1x; c1y = a1y; c2x = a2x; c2y = a2y;
    if (same) break;
  }
  KOBALDINE_ecl_wqReleaseImage(&strip, mem);
  KOBALDINE_ecl_wqReleaseImage(&resp, mem);
  // Both coordinates scale by the strip's horizontal factor SW / 100.
  int32_t ex[2] = {c1x, c2x}, ey[2] = {c1y, c2y};
  for (int32_t k = 0; k < 2; k++) {
    eyes->eye[k][0] = sx + (ex[k] * SW) / SWd;
    eyes->eye[k][1] = sy + (ey[k] * SW) / SWd;
    // The fallback estimates a point, not a box, so width and height are set to 1.
    eyes->eye[k][2] = 1;
    eyes->eye[k][3] = 1;
  }
  // Both slots are overwritten, including an eye the detector may have found before the fallback
  // ran.
  eyes->count = 2;
  return KOBALDINE_OK;
}

int32_t YQ_KOBALDINE_InitialEngine(MHandle memHandle, KobaldineEyeEngine **outHandle) {
  if (!outHandle) return KOBALDINE_ERR_PARAM;
  *outHandle = nullptr;
  // Allocates and frees one large block first, so that a shortage of memory is reported before the
  // model is loaded.
  void *probe = MMemAlloc(memHandle, kProbeBytes);
  if (!probe) return KOBALDINE_ERR_MEMORY;
  MMemFree(memHandle, probe);
  wqLUTHidCascade *cascade = KOBALDINE_ecl_LoadLUTHidCascade(memHandle, cascade_open_eye_kobaldine, 3, 1);
  if (!cascade) return KOBALDINE_ERR_PARAM;
  // Each allocation is tried only if the one before it succeeded, so the single test of e covers
  // all three. The cleanup then frees whichever were made.
  KobaldineFaceEyes *faceEyes = (KobaldineFaceEyes *)MMemAlloc(memHandle, kFaceEyesBytes);
  int32_t *flags = faceEyes ? (int32_t *)MMemAlloc(memHandle, kFlagsBytes) : nullptr;
  KobaldineEyeEngine *e = flags ? (KobaldineEyeEngine *)MMemAlloc(memHandle, (MLong)sizeof(KobaldineEyeEngine)) : nullptr;
  if (!e) {
    if (flags) MMemFree(memHandle, flags);
    if (faceEyes) MMemFree(memHandle, faceEyes);
    MMemFree(memHandle, cascade);
    return KOBALDINE_ERR_MEMORY;
  }
  MMemSet(faceEyes, 0, kFaceEyesBytes);
  MMemSet(flags, 0, kFlagsBytes);
  e->memHandle = memHandle;
  e->cascade = cascade;
  e->faceEyes = faceEyes;
  e->flags = flags;
  *outHandle = e;
  return KOBALDINE_OK;
}

int32_t YQ_KOBALDINE_EyeCenterLocation(KobaldineEyeEngine *e, const TORQOFFSCREEN *image,
                                       const KobaldineFaceList *faces, KobaldineEyeResult *result) {
  if (!e || !image || !faces || !result) return KOBALDINE_ERR_PARAM;
  if (image->i32Height < 1 || image->i32Width < 1 || !image->ppu8Plane[0] || image->pi32Pitch[0] < 1)
    return KOBALDINE_ERR_PARAM;
  if (!formatKnown(image->u32PixelArrayFormat)) return KOBALDINE_ERR_PARAM;
  if (faces->count < 1 || faces->count > KOBALDINE_MAX_FACES || !faces->orients || !faces->rects)
    return KOBALDINE_ERR_PARAM;
  // All faces are checked before the result or the engine's arrays are touched, so a bad entry
  // late in the list leaves earlier results intact.
  for (int32_t i = 0; i < faces->count; i++) {
    const int32_t *r = faces->rects + 4 * i;
    int32_t o = faces->orients[i];
    if (o < 1 || o > 12) return KOBALDINE_ERR_PARAM;
    // Right and bottom must also be valid pixel positions, strictly below the image size; the
    // crop's reversed axes read at them.
    if (r[0] < 0 || r[0] >= image->i32Width || r[2] < 0 || r[2] >= image->i32Width) return KOBALDINE_ERR_PARAM;
    if (r[1] < 0 || r[1] >= image->i32Height || r[3] < 0 || r[3] >= image->i32Height) return KOBALDINE_ERR_PARAM;
    if (r[0] >= r[2] || r[1] >= r[3]) return KOBALDINE_ERR_PARAM;
  }
  // The result borrows the engine's arrays. They are overwritten by the next call and freed with
  // the engine, so the caller must copy what it wants to keep.
  result->faceEyes = e->faceEyes;
  result->flags = e->flags;
  result->faceCount = faces->count;
  result->bothEyesCount = 0;
  MMemSet(e->faceEyes, 0, kFaceEyesBytes);
  MMemSet(e->flags, 0, kFlagsBytes);
  MHandle mem = e->memHandle;

  for (int32_t i = 0; i < faces->count; i++) {
    KobaldineFaceEyes &R = e->faceEyes[i];
    const int32_t *rect = faces->rects + 4 * i;
    int32_t orient = faces->orients[i];
    // Storage and patch are made afresh per face and released before the return code is tested, so
    // an error on one face leaks neither.
    wqMemStorage *storage = KOBALDINE_ecl_wqCreateMemStorage(0, mem);
    if (!storage) return KOBALDINE_ERR_MEMORY;
    KOBALDINE_ecl_wqClearMemStorage(storage, mem);
    // Every stage of the loaded model, however many it has.
    e->cascade->stageCount = modelStages();
    R.count = 0;
    wqImage *patch = KOBALDINE_ecl_wqCreateImage(KOBALDINE_PATCH, KOBALDINE_PATCH, WQ_DEPTH_8U, 1, mem);
    if (!patch) {
      KOBALDINE_ecl_wqReleaseMemStorage(&storage, mem);
      return KOBALDINE_ERR_MEMORY;
    }
    Region first, second;
    eyeRegions(rect, orient, &first, &second);
    int32_t got = detectEye(e, image, patch, storage, first, orient, 0, R.eye[R.count]);
    if (got > 0) R.count++;
    // The second region is cropped mirrored. Its eye goes to slot 1 if the first was found and to
    // slot 0 otherwise; after a memory failure it is not tried.
    int32_t got2 = got < 0 ? -1 : detectEye(e, image, patch, storage, second, orient, 1, R.eye[R.count]);
    if (got2 > 0) R.count++;
    int32_t rc = KOBALDINE_OK;
    if (got < 0 || got2 < 0) {
      rc = KOBALDINE_ERR_MEMORY;
    } else if (got <= 0 || got2 <= 0) {
      // One missing eye is enough to replace both with the estimate, so the two positions come
      // from the same method.
      rc = KOBALDINE_ecl_DarkBandEyes(mem, image, rect, orient, &R);
    }
    KOBALDINE_ecl_wqClearMemStorage(storage, mem);
    KOBALDINE_ecl_wqReleaseImage(&patch, mem);
    KOBALDINE_ecl_wqReleaseMemStorage(&storage, mem);
    if (rc != KOBALDINE_OK) return rc;
    // The fallback also sets a count of 2, so this flag does not tell detected eyes from estimated
    // ones.
    if (R.count > 1) {
      e->flags[i] = 1;
      result->bothEyesCount++;
    }
  }
  return KOBALDINE_OK;
}

int32_t YQ_KOBALDINE_UnInitialEngine(KobaldineEyeEngine *e) {
  if (!e) return KOBALDINE_ERR_PARAM;
  // The handle is copied out first because it lives in the engine record, which is freed last.
  MHandle mem = e->memHandle;
  if (e->cascade) MMemFree(mem, e->cascade);
  if (e->faceEyes) MMemFree(mem, e->faceEyes);
  if (e->flags) MMemFree(mem, e->flags);
  MMemFree(mem, e);
  return KOBALDINE_OK;
}

}  // extern "C"
