// Per-face and whole-image feature pipelines: upright gray crop of the face,
// eye centres from the eye-centre engine, nose and mouth, eye contours and
// lips, then every working point mapped back to image pixels in Q10.
#include <stddef.h>
#include <string.h>

#include "face/kobaldine_eyes.h"
#include "face/plox_arena.h"
#include "face/plox_cascade.h"
#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"

namespace {

// A non-zero callback result asks to cancel; without a callback nothing is cancelled.
inline bool Report(PloxProgressCallback progress, void *user, int32_t percent) {
  return progress && progress(percent, 0, user) != 0;
}

// Image header over the caller's first plane with the caller's row step.
wqImage *ImageHeader(wqMemManager *arena, const uint8_t *data, int32_t width, int32_t height,
                     int32_t bitsPerPixel, int32_t pitch) {
  // The header borrows the caller's pixels, so they must outlive it. The integer division gives
  // one channel for 12 bits per pixel and two for 16.
  wqImage *h = wqCreateImageHeader(width, height, 8, bitsPerPixel / 8, (void *)data, arena);
  if (h) h->step = pitch;
  return h;
}

// Eye centres, nose and mouth, eye contours on the crop. *mapped tells
// whether the points are to be mapped back (false when the eye engine
// failed).
int32_t CropStages(MHandle memHandle, const PloxModelSet *models, wqImage *crop,
                   const wqImage *header, int32_t extra, PloxPoint *P,
                   PloxProgressCallback progress, void *user, int32_t endPercent, bool *mapped) {
  *mapped = false;
  // The engine lives only for the eye search and is released on both outcomes. Returning before
  // `*mapped` is set tells the caller that P holds no crop points to convert.
  KobaldineEyeEngine *engine = nullptr;
  int32_t rc = YQ_KOBALDINE_InitialEngine(memHandle, &engine);
  if (rc != 0) return rc;
  TORQOFFSCREEN off;
  memset(&off, 0, sizeof off);
  off.u32PixelArrayFormat = PLOX_FMT_GRAY;
  off.i32Width = crop->width;
  off.i32Height = crop->height;
  // The engine reads the crop's own pixels, so the crop has to stay allocated until the search is
  // done.
  off.ppu8Plane[0] = crop->data;
  off.pi32Pitch[0] = crop->step;
  // The face rectangle is at most as tall as the crop is wide: a 200 x 240 crop gives 0, 0, 199,
  // 199.
  int32_t rect[4] = {0, 0, crop->width - 1,
                     crop->width - 1 < crop->height - 1 ? crop->width - 1 : crop->height - 1};
  int32_t orient = 1;
  KobaldineFaceList faces = {rect, &orient, 1};
  KobaldineEyeResult result;
  memset(&result, 0, sizeof result);
  rc = YQ_KOBALDINE_EyeCenterLocation(engine, &off, &faces, &result);
  if (rc != 0) {
    YQ_KOBALDINE_UnInitialEngine(engine);
    return rc;
  }
  const int32_t *e0 = result.faceEyes[0].eye[0], *e1 = result.faceEyes[0].eye[1];
  // Centre from a corner and a size: {60, 70, 20, 10} gives (70, 75).
  const PloxPoint c0 = {e0[0] + (e0[2] >> 1), e0[1] + (e0[3] >> 1)};
  const PloxPoint c1 = {e1[0] + (e1[2] >> 1), e1[1] + (e1[3] >> 1)};
  // Ordered by x, because plox_LocateNoseMouth needs the left eye in P[0] and the right one in
  // P[7].
  if (c0.x > c1.x) {
    P[0] = c1;
    P[7] = c0;
  } else {
    P[0] = c0;
    P[7] = c1;
  }
  rc = YQ_KOBALDINE_UnInitialEngine(engine);
  if (rc != 0) return rc;
  // Eye contours are still located when this step fails or is cancelled, and the points count as
  // crop points from here on; the nose and mouth result is what gets returned.
  rc = plox_LocateNoseMouth(memHandle, models, crop, header, P, extra, progress, user, endPercent);
  plox_LocateEyeContours(memHandle, P, crop);
  *mapped = true;
  return rc;
}

// Turns crop pixels into image pixels: scale by s, undo the crop's rotation, offset by the box,
// clamp to the image. It converts every entry of P in place, so it must run once only per
// detection.
void MapPoints(PloxPoint *P, float s, const int32_t *box, int32_t orient, int32_t width,
               int32_t height) {
  const int32_t q = (int32_t)(1024.0f * s);
  const int32_t L = box[0], T = box[1], R = box[2], B = box[3];
  for (int32_t i = 0; i < PLOX_WORK_POINTS; ++i) {
    // Q10 with rounding: s = 1.5 gives q = 1536, and 101 becomes (155136 + 512) >> 10 = 152. The
    // 64-bit product prevents overflow at large scales.
    const int32_t X = (int32_t)(((int64_t)q * P[i].x + 512) >> 10);
    const int32_t Y = (int32_t)(((int64_t)q * P[i].y + 512) >> 10);
    int32_t x, y;
    // For orient 2 the crop's x axis runs up the image and its y axis runs right: scaled (10, 20)
    // in a box with L = 100, B = 299 lands on (120, 289). The cases must agree with the crop
    // function chosen in plox_FeatureDetectInBox.
    switch (orient) {
      case 2: x = L + Y; y = B - X; break;
      case 3: x = R - Y; y = T + X; break;
      case 4: x = R - X; y = B - Y; break;
      default: x = L + X; y = T + Y; break;
    }
    if (x >= width) x = width - 1;
    if (y >= height) y = height - 1;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    P[i] = {x, y};
  }
}

// Whole-image detection copy: gray value and skin test per format.
struct Rgb {
  int32_t r, g, b;
};
// The weights add up to 1024, so white stays 255 and the result cannot overflow a byte.
inline uint8_t GrayOf(Rgb c) { return (uint8_t)((218 * c.r + 732 * c.g + 74 * c.b + 512) >> 10); }
inline bool RgbNotSkin(Rgb c) { return c.r < c.b || c.r < c.g - 10; }
// The first test is blue above red, written in chroma values centred on 128. Neutral grey, u = v =
// 128, just misses it with 226944 on both sides but fails the second, 252928 < 252980, and so
// counts as not skin.
inline bool YuvNotSkin(int32_t u, int32_t v) {
  return 1773 * u > 1403 * v + 47360 || 573 * u + 1403 * v < 252980;
}

// Reads single pixels of the caller's image without owning it. Nothing checks x and y, so callers
// clamp them to the image first.
struct Sampler {
  const uint8_t *data;
  int32_t width, height, pitch;
  uint32_t format;

  Rgb rgb(int32_t x, int32_t y) const {
    const uint8_t *row = data + (ptrdiff_t)y * pitch;
    switch (format) {
      case PLOX_FMT_BGR24: return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
      case PLOX_FMT_RGB24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      default: {
        uint16_t w;
        // Copied byte by byte because a row may start at an odd address. Each field keeps its high
        // bits only, so 0xFFFF reads as 248, 252, 248.
        memcpy(&w, row + 2 * (ptrdiff_t)x, 2);
        const int32_t v = w;
        const int32_t hi = (v >> 8) & 0xF8, g = (v >> 3) & 0xFC, lo = (v << 3) & 0xF8;
        // The detection copy takes red from the high field of 0x101.
        return format == PLOX_FMT_RGB565_LOWRED ? Rgb{hi, g, lo} : Rgb{lo, g, hi};
      }
    }
  }
  bool isRgb() const {
    return format == PLOX_FMT_BGR24 || format == PLOX_FMT_RGB24 ||
           format == PLOX_FMT_RGB565_LOWRED || format == PLOX_FMT_RGB565_HIGHRED;
  }
  uint8_t gray(int32_t x, int32_t y) const {
    if (isRgb()) return GrayOf(rgb(x, y));
    switch (format) {
      case PLOX_FMT_YUYV_A: return data[(ptrdiff_t)y * pitch + 2 * x];
      // The two luma bytes of a pair are swapped here: x = 4 reads byte 10 and x = 5 reads byte 8.
      case PLOX_FMT_YUYV_B: return data[(ptrdiff_t)y * pitch + 2 * x + ((x & 1) ? -2 : 2)];
      default: return data[(ptrdiff_t)y * width + x];  // planar: rows `width` apart
    }
  }
  bool notSkin(int32_t x, int32_t y) const {
    if (isRgb()) return RgbNotSkin(rgb(x, y));
    int32_t u, v;
    const size_t plane = (size_t)width * (size_t)height;
    switch (format) {
      case PLOX_FMT_YUYV_A: {
        // Two neighbouring pixels share one four-byte group: x = 6 and x = 7 both use the group at
        // byte 12.
        const uint8_t *g = data + (ptrdiff_t)y * pitch + 4 * (x / 2);
        u = g[1];
        v = g[3];
        break;
      }
      case PLOX_FMT_YUYV_B: {
        const uint8_t *g = data + (ptrdiff_t)y * pitch + 4 * (x / 2);
        u = g[3];
        v = g[1];
        break;
      }
      case PLOX_FMT_YV12: {
        // Three 4:2:0 planes one after the other: the second chroma plane
        // starts right after the first, a quarter of the luma plane later.
        const size_t off = (size_t)(y / 2) * (size_t)(width / 2) + (size_t)(x / 2);
        u = data[plane + off];
        v = data[plane + plane / 4 + off];
        break;
      }
      default: {  // 0x801: pairs V, U at half height, rows `width` apart
        const uint8_t *pr = data + plane + (size_t)(y / 2) * (size_t)width + 2 * (size_t)(x / 2);
        u = pr[1];
        v = pr[0];
        break;
      }
    }
    return YuvNotSkin(u, v);
  }
};

}  // namespace

extern "C" {

// Crops the given box upright, runs the stages on the crop and returns P in image pixels. The
// arena holds just the image header, so the source is not copied as a whole. `extra` and `s` come
// from the crop call and feed the mouth search and MapPoints.
int32_t plox_FeatureDetectInBox(MHandle memHandle, const PloxModelSet *models, const uint8_t *data,
                                int32_t width, int32_t height, int32_t bitsPerPixel, int32_t pitch,
                                uint32_t format, const int32_t *box, int32_t orient,
                                PloxPoint *P, PloxProgressCallback progress, void *user,
                                int32_t endPercent) {
  wqMemManager *arena =
      KOBALDINE_wqCreateMemManager(plox::Max32(28, plox::RoundUnit(sizeof(wqImage))), memHandle);
  if (!arena) return PLOX_ERR_MEMORY;
  wqImage *header = ImageHeader(arena, data, width, height, bitsPerPixel, pitch);
  if (!header) {
    KOBALDINE_wqDestroyMemManager(&arena);
    return PLOX_ERR_MEMORY;
  }
  int32_t extra = 0;
  float s = 1.0f;
  wqImage *crop;
  switch (orient) {
    case 2: crop = CropToGray_90(memHandle, header, box, orient, format, &extra, &s); break;
    case 3: crop = CropToGray_270(memHandle, header, box, orient, format, &extra, &s); break;
    case 4: crop = CropToGray_180(memHandle, header, box, orient, format, &extra, &s); break;
    default: crop = CropToGray_0(memHandle, header, box, orient, format, &extra, &s); break;
  }
  int32_t rc = PLOX_OK;
  if (!crop) {
    rc = PLOX_ERR_MEMORY;
  } else {
    if (Report(progress, user, endPercent / 2)) {
      rc = PLOX_ERR_CANCELLED;
    } else {
      bool mapped;
      rc = CropStages(memHandle, models, crop, header, extra, P, progress, user, endPercent,
                      &mapped);
      // Tested instead of rc, since points may need mapping even when a later stage reported an
      // error.
      if (mapped) MapPoints(P, s, box, orient, width, height);
    }
    // A cancel at the end replaces whatever result the stages gave.
    if (Report(progress, user, endPercent)) rc = PLOX_ERR_CANCELLED;
  }
  wqReleaseImage(&crop, memHandle);
  wqReleaseImageHeader(&header, memHandle);
  KOBALDINE_wqDestroyMemManager(&arena);
  return rc;
}

int32_t plox_FaceFeatureDetectImage(MHandle memHandle, const PloxModelSet *models,
                                    const uint8_t *data, int32_t width, int32_t height,
                                    int32_t bitsPerPixel, int32_t pitch, uint32_t format,
                                    int32_t *box, PloxPoint *P, PloxProgressCallback progress,
                                    void *user, int32_t endPercent) {
  int32_t found;
  // The flag is dropped, so a caller of this form cannot tell placeholder points from a detected
  // face.
  return plox_FaceFeatureDetectImageEx(memHandle, models, data, width, height, bitsPerPixel, pitch,
                                       format, box, P, progress, user, endPercent, &found);
}

// Finds the face on a reduced grey copy, with a skin mask at half that size, then crops the full
// image at the box found and runs the same stages as plox_FeatureDetectInBox. Without a face it
// returns success with `*faceFound` at 0, leaves `box` alone and sets four placeholder points.
int32_t plox_FaceFeatureDetectImageEx(MHandle memHandle, const PloxModelSet *models,
                                      const uint8_t *data, int32_t width, int32_t height,
                                      int32_t bitsPerPixel, int32_t pitch, uint32_t format,
                                      int32_t *box, PloxPoint *P, PloxProgressCallback progress,
                                      void *user, int32_t endPercent, int32_t *faceFound) {
  *faceFound = 0;
  float s0 = 1.0f;
  // The longer side is brought to 160 and smaller images keep their size. For 640 x 480, s0 = 4,
  // the copy is 160 x 120 and the mask 80 x 60.
  if (!(width < 160 && height < 160)) s0 = width > height ? width / 160.0f : height / 160.0f;
  const int32_t Wd = (int32_t)(width / s0 + 0.5f), Hd = (int32_t)(height / s0 + 0.5f);
  const int32_t q0 = (int32_t)(1024.0f * s0);
  const int32_t Wm = Wd / 2, Hm = Hd / 2;
  const int64_t spec = (int64_t)((Wd + 3) & ~3) * Hd + 84 + (int64_t)((Wm + 3) & ~3) * Hm;
  const int64_t need = (int64_t)plox::RoundUnit(sizeof(wqImage)) + plox::ImageBytes(Wd, Hd, 1) +
                       plox::ImageBytes(Wm, Hm, 1);
  wqMemManager *arena = KOBALDINE_wqCreateMemManager(plox::Max32(spec, need), memHandle);
  if (!arena) return PLOX_ERR_MEMORY;
  wqImage *header = ImageHeader(arena, data, width, height, bitsPerPixel, pitch);
  wqImage *G = wqCreateImage(Wd, Hd, WQ_DEPTH_8U, 1, arena);
  // An image below 2 x 2 detection pixels has no mask and no face.
  wqImage *M = Wm >= 1 && Hm >= 1 ? wqCreateImage(Wm, Hm, WQ_DEPTH_8U, 1, arena) : nullptr;
  int32_t rc = PLOX_OK;
  wqImage *crop = nullptr;
  // A null mask is an error only if its size allowed one.
  if (!header || !G || (!M && Wm >= 1 && Hm >= 1)) {
    rc = PLOX_ERR_MEMORY;
    goto done;
  }
  {
    const Sampler smp = {data, width, height, pitch, format};
    for (int32_t j = 0; j < Hd; ++j) {
      // Nearest source row in Q10: with s0 = 4, row 119 reads row 476. Rounding may step past the
      // last row, hence the clamp.
      int32_t y = (int32_t)((512 + (int64_t)j * q0) >> 10);
      if (y > height - 1) y = height - 1;
      uint8_t *g = G->data + (ptrdiff_t)j * G->step;
      for (int32_t i = 0; i < Wd; ++i) {
        int32_t x = (int32_t)((512 + (int64_t)i * q0) >> 10);
        if (x > width - 1) x = width - 1;
        g[i] = smp.gray(x, y);
      }
    }
    int32_t found = 0;
    if (M) {
      for (int32_t j = 0; j < Hm; ++j) {
        // The factor 2 is there because one mask pixel stands for two detection pixels in each
        // direction.
        int32_t y = (int32_t)((512 + 2 * (int64_t)j * q0) >> 10);
        if (y > height - 1) y = height - 1;
        uint8_t *m = M->data + (ptrdiff_t)j * M->step;
        for (int32_t i = 0; i < Wm; ++i) {
          int32_t x = (int32_t)((512 + 2 * (int64_t)i * q0) >> 10);
          if (x > width - 1) x = width - 1;
          // 1 marks possible skin.
          m[i] = smp.notSkin(x, y) ? 0 : 1;
        }
      }
      wqHidHaarClassifierCascade *cascade = plox_LoadHidCascade(memHandle, models->face);
      int32_t rect[8] = {0};
      if (cascade) {
        found = plox_DetectCascadeObjects(memHandle, G, M, cascade, rect, PLOX_KIND_FACE, progress,
                                          user, endPercent);
        plox_wqReleaseHidHaarClassifierCascade(&cascade, memHandle);
      }
      if (found != 0) {
        int32_t fb[4];
        // Back to image pixels: detection columns 40 to 99 at s0 = 4 become 160 to 396.
        for (int32_t k = 0; k < 4; ++k) fb[k] = (int32_t)(rect[k] * s0);
        // The detector's box may reach s0 / 2 past the last row or column;
        // it is kept inside the image so the crop reads only image pixels.
        if (fb[0] < 0) fb[0] = 0;
        if (fb[1] < 0) fb[1] = 0;
        if (fb[2] > width - 1) fb[2] = width - 1;
        if (fb[3] > height - 1) fb[3] = height - 1;
        // A box that clamping leaves without extent counts as no face, and `box` keeps the
        // caller's values.
        if (fb[2] <= fb[0] || fb[3] <= fb[1]) found = 0;
        else memcpy(box, fb, sizeof fb);
      }
    }
    if (found == 0) {
      if (Report(progress, user, endPercent)) {
        rc = PLOX_ERR_CANCELLED;
      } else {
        const int32_t W = width, H = height;
        // Already image pixels, so they skip MapPoints. For 640 x 480 the eyes go to (160, 120)
        // and (480, 120), the mouth corners to (240, 300) and (400, 300).
        P[0] = {W >> 2, H >> 2};
        P[7] = {W - (W >> 2), H >> 2};
        P[8] = {(W >> 2) + (W >> 3), (H >> 1) + (H >> 3)};
        P[10] = {(W >> 1) + (W >> 3), (H >> 1) + (H >> 3)};
      }
      goto done;
    }
    *faceFound = 1;
    int32_t extra = 0;
    float s = 1.0f;
    crop = CropToGray_0(memHandle, header, box, 0, format, &extra, &s);
    if (!crop) {
      rc = PLOX_ERR_MEMORY;
      goto done;
    }
    if (Report(progress, user, endPercent / 2)) {
      rc = PLOX_ERR_CANCELLED;
      goto done;
    }
    bool mapped;
    rc = CropStages(memHandle, models, crop, header, extra, P, progress, user, endPercent, &mapped);
    // This crop is upright, and orient 1 takes the unrotated default branch.
    if (mapped) MapPoints(P, s, box, 1, width, height);
    if (Report(progress, user, endPercent)) rc = PLOX_ERR_CANCELLED;
  }
done:
  // Shared exit for success and failure. The blocks are released before the arena, because
  // releasing looks at images and a header that may live inside it.
  wqReleaseImage(&crop, memHandle);
  wqReleaseImage(&M, memHandle);
  wqReleaseImage(&G, memHandle);
  wqReleaseImageHeader(&header, memHandle);
  KOBALDINE_wqDestroyMemManager(&arena);
  return rc;
}

}  // extern "C"
