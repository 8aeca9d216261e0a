// Exported entries of the facial-feature detector: argument checks, the
// model set, the pipeline, the contour step of the contour modes and the
// copy of the mode's points.
#include <stddef.h>
#include <string.h>

#include "face/models.h"
#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"
#include "plox.h"

namespace {

bool IsContourMode(int32_t mode) { return mode == 3 || mode == 4 || mode == 7 || mode == 8; }

// Working point indices of each output mode.
struct ModeTable {
  int32_t count;
  int8_t idx[16];
};
const ModeTable kModes[9] = {
    {0, {}},
    {4, {0, 7, 8, 10}},
    {5, {0, 7, 8, 10, 15}},
    {7, {0, 7, 8, 10, 12, 13, 14}},
    {8, {0, 7, 8, 10, 12, 13, 14, 15}},
    {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}},
    {15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    {16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
};

void CopyMode(const PloxPoint *work, int32_t mode, PloxPoint *out) {
  const ModeTable &m = kModes[mode];
  for (int32_t i = 0; i < m.count; ++i) out[i] = work[m.idx[i]];
}

// Bits per pixel of the per-face entry's formats, 0 for a format it refuses.
int32_t FeatureBits(uint32_t format) {
  switch (format) {
    case PLOX_FMT_RGB565_LOWRED:
    case PLOX_FMT_RGB565_HIGHRED:
    case PLOX_FMT_YUYV:
    case PLOX_FMT_YVYU:
    case PLOX_FMT_UYVY:
    case PLOX_FMT_VYUY: return 16;
    case PLOX_FMT_BGR24:
    case PLOX_FMT_RGB24: return 24;
    case PLOX_FMT_I420:
    case PLOX_FMT_YV12:
    case PLOX_FMT_I420_B:
    case PLOX_FMT_GRAY:
    case PLOX_FMT_NV12:
    case PLOX_FMT_NV21:
    case PLOX_FMT_LPI422H:
    case PLOX_FMT_TILED: return 8;
    default: return 0;
  }
}

bool Mode8Format(uint32_t f) {
  return f == PLOX_FMT_BGR24 || f == PLOX_FMT_YUYV || f == PLOX_FMT_YVYU || f == PLOX_FMT_UYVY ||
         f == PLOX_FMT_VYUY || f == PLOX_FMT_GRAY || f == PLOX_FMT_NV12 || f == PLOX_FMT_NV21;
}

const PloxPackedCascade *Builtin(const unsigned char *model) {
  return (const PloxPackedCascade *)model;
}

// Contour step of the whole-image entry: the face box widened by 50 on each
// side and by 100 below, copied row by row into one block (whole pixels of
// the first plane; the planar formats copy their luma plane at 8 bits with
// the caller's pitch), the points moved into the copy and back.
int32_t ContourCopyStep(MHandle memHandle, const PloxImageDesc *image, int32_t bits,
                        const PloxFaceInfo *info, PloxPoint *P, PloxProgressCallback progress,
                        void *user, int32_t endPercent) {
  const int32_t width = image->width, height = image->height;
  int32_t cl = info->left - 50, cr = info->right + 50, ct = info->top, cb = info->bottom + 100;
  if (cl < 0) cl = 0;
  if (cr > width - 1) cr = width - 1;
  if (cb > height - 1) cb = height - 1;
  if (ct < 0) ct = 0;
  if (ct > cb || cl > cr) return PLOX_ERR_PARAM;
  const bool planar = image->format == PLOX_FMT_YV12 || image->format == PLOX_FMT_NV12;
  const int32_t B = planar ? 1 : bits / 8;
  const int32_t srcStep = planar ? image->pitch : ((width * B + 3) & ~3);
  const int32_t L = (cr + 1 - cl) * B;
  const int32_t rowStep = (L + 3) & ~3;
  const int32_t rows = cb - ct + 1;
  uint8_t *copy = (uint8_t *)wqAlloc((uint32_t)rowStep * (uint32_t)rows, memHandle);
  if (!copy) return PLOX_ERR_MEMORY;
  for (int32_t y = 0; y < rows; ++y)
    memcpy(copy + (ptrdiff_t)y * rowStep,
           image->data + (ptrdiff_t)(ct + y) * srcStep + (ptrdiff_t)cl * B, (size_t)L);
  for (int32_t i = 0; i < PLOX_WORK_POINTS; ++i) {
    P[i].x -= cl;
    P[i].y -= ct;
  }
  const int32_t rect[4] = {info->left - cl, info->top - ct, info->right - cl, info->bottom - ct};
  const int32_t rc = plox_FaceContourDetect(memHandle, copy, cr + 1 - cl, rows, planar ? 8 : bits,
                                            image->format, rect, P, progress, user, endPercent);
  for (int32_t i = 0; i < PLOX_WORK_POINTS; ++i) {
    P[i].x += cl;
    P[i].y += ct;
  }
  void *v = copy;
  wqFree(&v, memHandle);
  return rc;
}

}  // namespace

extern "C" {

int32_t PLOX_FeatureDetect(void *memHandle, const PloxImageDesc *image, PloxFaceInfo *info,
                           PloxProgressCallback progress, void *user) {
  PloxPoint work[PLOX_WORK_POINTS];
  memset(work, 0, sizeof work);
  if (!info || !image) return PLOX_ERR_PARAM;
  const int32_t w = image->width, h = image->height;
  if (info->left < 0 || info->left >= w || info->right < 0 || info->right >= w || info->top < 0 ||
      info->top >= h || info->bottom < 0 || info->bottom >= h || info->right - info->left < 20 ||
      info->bottom - info->top < 20)
    return PLOX_ERR_PARAM;
  const uint32_t format = image->format;
  const int32_t bits = FeatureBits(format);
  if (bits == 0) return PLOX_ERR_PARAM;
  // Tiled luma is addressed by whole tiles per row: the width must be a
  // multiple of 16.
  if (format == PLOX_FMT_TILED && w % 16 != 0) return PLOX_ERR_PARAM;
  if (info->mode == 8) {
    if (!Mode8Format(format)) return PLOX_ERR_PARAM;
    if ((format == PLOX_FMT_BGR24 || format == PLOX_FMT_GRAY) && info->orient != 1)
      return PLOX_ERR_PARAM;
  }
  if (w < 1 || h < 1 || !image->data || info->mode < 1 || info->mode > 8 || !info->points)
    return PLOX_ERR_PARAM;
  const PloxModelSet models = {nullptr, nullptr, Builtin(wqNoseModel), Builtin(wqMouthModel)};
  const int32_t N = IsContourMode(info->mode) ? 85 : 100;
  const int32_t box[4] = {info->left, info->top, info->right, info->bottom};
  int32_t rc = plox_FeatureDetectInBox(memHandle, &models, image->data, w, h, bits, image->pitch,
                                       format, box, info->orient, work, progress, user, N);
  if (rc != PLOX_OK) return rc;
  if (IsContourMode(info->mode)) {
    // Only a crop that cannot be had leaves the points unwritten; a failing
    // or cancelled contour stage still hands over the mode's points.
    int32_t stageRan = 0;
    rc = plox_ContourCropStep(memHandle, image, box, info->orient, bits, work, progress, user, N,
                              &stageRan);
    if (!stageRan) return rc;
  }
  CopyMode(work, info->mode, info->points);
  return rc;
}

int32_t PLOX_FaceFeatureDetect(void *memHandle, const PloxImageDesc *image, PloxFaceInfo *info,
                               PloxProgressCallback progress, void *user) {
  PloxPoint work[PLOX_WORK_POINTS];
  memset(work, 0, sizeof work);
  if (!info || !image) return PLOX_ERR_PARAM;
  const uint32_t f = image->format;
  int32_t bits;
  switch (f) {
    case PLOX_FMT_BGR24:
    case PLOX_FMT_RGB24: bits = 24; break;
    case PLOX_FMT_RGB565_LOWRED:
    case PLOX_FMT_RGB565_HIGHRED:
    case PLOX_FMT_YUYV_A:
    case PLOX_FMT_YUYV_B:
    case PLOX_FMT_YV12:
    case PLOX_FMT_NV12: bits = 16; break;
    default: return PLOX_ERR_PARAM;
  }
  if (image->width < 1 || image->height < 1 || !image->data || info->mode < 1 || info->mode > 8 ||
      !info->points)
    return PLOX_ERR_PARAM;
  const PloxModelSet models = {Builtin(wqFaceModel), nullptr, Builtin(wqNoseModel),
                               Builtin(wqMouthModel)};
  const int32_t N = IsContourMode(info->mode) ? 85 : 100;
  int32_t box[4] = {info->left, info->top, info->right, info->bottom};
  int32_t found = 0;
  int32_t rc = plox_FaceFeatureDetectImageEx(memHandle, &models, image->data, image->width,
                                             image->height, bits, image->pitch, f, box, work,
                                             progress, user, N, &found);
  if (rc != PLOX_OK) return rc;
  if (found) {
    info->left = box[0];
    info->top = box[1];
    info->right = box[2];
    info->bottom = box[3];
  }
  // The contour runs on a face the detector found; the caller's box of a
  // picture without a face is never read.
  if (IsContourMode(info->mode) && found) {
    rc = ContourCopyStep(memHandle, image, bits, info, work, progress, user, N);
    if (rc == PLOX_ERR_MEMORY) return rc;
  }
  CopyMode(work, info->mode, info->points);
  return rc;
}

int32_t DetectFaceAndFeature(void *memHandle, const PloxModelSet *models, const uint8_t *data,
                             int32_t width, int32_t height, int32_t bitsPerPixel, int32_t *rect,
                             int32_t *points) {
  if (!data || !models || !rect || !points || width < 1 || height < 1) return PLOX_ERR_PARAM;
  uint32_t format;
  if (bitsPerPixel == 16) format = PLOX_FMT_RGB565_LOWRED;
  else if (bitsPerPixel == 24) format = PLOX_FMT_BGR24;
  else return PLOX_ERR_PARAM;
  const int32_t pitch = ((bitsPerPixel / 8) * width + 3) & ~3;
  PloxPoint work[PLOX_WORK_POINTS];
  memset(work, 0, sizeof work);
  const int32_t rc = plox_FaceFeatureDetectImage(memHandle, models, data, width, height,
                                                 bitsPerPixel, pitch, format, rect, work, nullptr,
                                                 nullptr, 0);
  const int32_t idx[4] = {0, 7, 8, 10};
  for (int32_t i = 0; i < 4; ++i) {
    points[2 * i] = work[idx[i]].x;
    points[2 * i + 1] = work[idx[i]].y;
  }
  return rc;
}

}  // extern "C"
