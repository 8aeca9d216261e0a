/* Stages of the facial-feature detector: upright gray face crops, nose and
 * mouth, eye contours and lips, and the per-face and whole-image pipelines.
 * All points are the 19 working points P0..P18 of plox.h, in crop pixels
 * inside the stages and in image pixels once a pipeline has mapped them. */
#ifndef PLOX_STAGES_H
#define PLOX_STAGES_H

#include <stdint.h>

#include "face/wqcore/wq_types.h"
#include "kelm_types.h"
#include "plox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Indices of the working points. */
enum {
  PLOX_P_EYE0 = 0,      /* first eye centre, then its left corner */
  PLOX_P_EYE7 = 7,      /* second eye centre, then its right corner */
  PLOX_P_MOUTH_L = 8,
  PLOX_P_LIP_UP = 9,
  PLOX_P_MOUTH_R = 10,
  PLOX_P_LIP_LOW = 11,
  PLOX_P_NOSE = 15,
  PLOX_P_NOSE_L = 16,
  PLOX_P_NOSE_R = 17,
  PLOX_P_MOUTH_C = 18
};

/* Host pixel formats the detector reads. */
#define PLOX_FMT_RGB565_LOWRED 0x101u  /* 16-bit 565, red in the low field for the crops */
#define PLOX_FMT_RGB565_HIGHRED 0x105u
#define PLOX_FMT_BGR24 0x201u
#define PLOX_FMT_RGB24 0x204u
#define PLOX_FMT_YUYV_A 0x401u         /* packed 4:2:2 of the whole-image entry */
#define PLOX_FMT_YUYV_B 0x402u
#define PLOX_FMT_YUYV 0x501u
#define PLOX_FMT_YVYU 0x502u
#define PLOX_FMT_UYVY 0x503u
#define PLOX_FMT_VYUY 0x504u
#define PLOX_FMT_I420 0x601u
#define PLOX_FMT_YV12 0x602u
#define PLOX_FMT_I420_B 0x603u
#define PLOX_FMT_GRAY 0x701u
#define PLOX_FMT_NV12 0x801u
#define PLOX_FMT_NV21 0x802u
#define PLOX_FMT_LPI422H 0x803u
#define PLOX_FMT_TILED 0xC01u          /* luma in 16 x 16 tiles */

/* ---- Upright gray face crops ----
 * The face box {left, top, right, bottom} plus a fifth of its height on the
 * chin side, turned upright (_0 upright face, _90 top towards the image's
 * left, _180 upside down, _270 top towards the right), as a zero-padded
 * 8-bit one-channel image straight from the host allocator (release with
 * wqReleaseImage). Crops above 159,999 pixels are brought to a longer side
 * of 400. *scaleOut (image pixels per crop pixel) is always written,
 * *extraOut (crop height minus width) when the crop exists. Null when the
 * crop cannot be allocated. */
wqImage *CropToGray_0(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t orient,
                      uint32_t format, int32_t *extraOut, float *scaleOut);
wqImage *CropToGray_90(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t orient,
                       uint32_t format, int32_t *extraOut, float *scaleOut);
wqImage *CropToGray_180(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t orient,
                        uint32_t format, int32_t *extraOut, float *scaleOut);
wqImage *CropToGray_270(MHandle memHandle, const wqImage *image, const int32_t *box, int32_t orient,
                        uint32_t format, int32_t *extraOut, float *scaleOut);

/* ---- Eye contours and lips ---- */

/* trunc(ln(i + 1) x 2^20). */
extern const int32_t wqLogTab[256];

/* Minimum and maximum of a one-channel float image over the inclusive
 * rectangle {left, top, right, bottom} (null: the whole image), first
 * occurrence winning; the float limits and (0, 0) when nothing is scanned.
 * Every output is optional. */
void plox_wqMinMaxLoc32f(const wqImage *image, const int32_t *rect, double *minValue,
                         double *maxValue, int32_t *minLocation);

/* Eye corners P0, P3, P4, P7 from the eye centres P0 and P7, points above
 * the eyes P1, P2, P5, P6 and lip centres P9, P11 from the mouth corners;
 * P0..P11 clamped into the crop. */
void plox_LocateEyeContours(MHandle memHandle, PloxPoint *points, const wqImage *crop);

/* ---- Nose and mouth ---- */

/* Nose P15..P17, mouth centre P18 and mouth corners P8, P10 from the eye
 * centres P0, P7. Returns 0, 4 when a cascade cannot be loaded, 6 when the
 * progress callback cancels. */
int32_t plox_LocateNoseMouth(MHandle memHandle, const PloxModelSet *models, const wqImage *crop,
                             const wqImage *image, PloxPoint *points, int32_t extraRows,
                             PloxProgressCallback progress, void *user, int32_t endPercent);
/* 1 when the mouth rectangle {left, top, right, bottom} overlaps the box the
 * nose points expect by 40 % or more (always 1 without a confirmed nose). */
int32_t isValidMouth(const int32_t *mouthRect, int32_t noseCount, const PloxPoint *points,
                     const wqImage *crop);
/* Dark horizontal bar response of half height `margin`, normalised to
 * 0..255, into `destination` (same size as `source`, both 8-bit). */
void plox_BarResponseMap(const wqImage *source, wqImage *destination, wqMemManager *arena,
                         int32_t margin);

/* ---- Pipelines ---- */

/* The working points of a face box at an orientation, in image pixels. */
int32_t plox_FeatureDetectInBox(MHandle memHandle, const PloxModelSet *models, const uint8_t *data,
                                int32_t width, int32_t height, int32_t bitsPerPixel, int32_t pitch,
                                uint32_t format, const int32_t *box, int32_t orient,
                                PloxPoint *workingPoints, PloxProgressCallback progress, void *user,
                                int32_t endPercent);
/* Finds the upright face with the set's face cascade (box written when one
 * is found; default points otherwise) and places its working points. */
int32_t plox_FaceFeatureDetectImage(MHandle memHandle, const PloxModelSet *models,
                                    const uint8_t *data, int32_t width, int32_t height,
                                    int32_t bitsPerPixel, int32_t pitch, uint32_t format,
                                    int32_t *box, PloxPoint *workingPoints,
                                    PloxProgressCallback progress, void *user, int32_t endPercent);
/* The same, telling in *faceFound whether the cascade found a face. */
int32_t plox_FaceFeatureDetectImageEx(MHandle memHandle, const PloxModelSet *models,
                                      const uint8_t *data, int32_t width, int32_t height,
                                      int32_t bitsPerPixel, int32_t pitch, uint32_t format,
                                      int32_t *box, PloxPoint *workingPoints,
                                      PloxProgressCallback progress, void *user, int32_t endPercent,
                                      int32_t *faceFound);

/* ---- Lower-face contour ---- */

enum { PLOX_P_CHEEK_L = 12, PLOX_P_CHEEK_R = 13, PLOX_P_CHIN = 14 };

/* Clamp table of the colour conversions: entry v + 256 is v clamped to
 * 0..255 for v in -256..512. */
extern const uint8_t iwqSaturate8u[769];

/* Colour triples: the inclusive rectangle {left, top, right, bottom} (null:
 * the whole buffer) of a buffer whose rows are (bitsPerPixel / 8 x width + 3)
 * AND NOT 3 bytes apart, as three bytes per pixel (brightness, then two
 * colour bytes), rows ((right + 2 - left) x 3) AND NOT 3 bytes apart, in a
 * zero-filled block of the arena. Null when the block cannot be had, the bits
 * per pixel are not accepted or the rectangle leaves the buffer. */
uint8_t *plox_GrayToTriple(const uint8_t *data, int32_t width, int32_t height,
                           int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena);
uint8_t *plox_YuyvToYuv444(const uint8_t *data, int32_t width, int32_t height,
                           int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena);
uint8_t *plox_UyvyToYuv444(const uint8_t *data, int32_t width, int32_t height,
                           int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena);
uint8_t *plox_RgbToYuv444(const uint8_t *data, int32_t width, int32_t height,
                          int32_t bitsPerPixel, const int32_t *rect, wqMemManager *arena);

/* Convergence map: for every pixel whose gradient (gx, gy) points at or away
 * from (cx, cy) within about 15 degrees, |gradient . direction| / distance
 * into out (other pixels keep what out held). Returns the largest score
 * written, 0 when none. All planes width x height, rows packed. */
int32_t plox_ConvergenceMap(int32_t width, int32_t height, int32_t cx, int32_t cy,
                            const int16_t *gx, const int16_t *gy, int16_t *out);
/* out = max(map of pair A, map of pair B rescaled to A's range); the second
 * map comes from the arena (from the host and freed when arena is null). */
void plox_ConvergenceMapPair(MHandle memHandle, const int16_t *gxA, const int16_t *gyA,
                             const int16_t *gxB, const int16_t *gyB, int16_t *out, int32_t cx,
                             int32_t cy, int32_t width, int32_t height, wqMemManager *arena);

/* Contour stage: chin P14 and the face edges at cheek height P12, P13 in a
 * buffer of the host format (rows 4-byte aligned from the width), from the
 * eye corners and mouth corners already placed. rect is the face box in the
 * buffer. Progress at endPercent + 6/10, 9/10 and all of (100 - endPercent).
 * Returns 0, 4 (memory) or 6 (cancelled). */
int32_t plox_FaceContourDetect(MHandle memHandle, const uint8_t *data, int32_t width,
                               int32_t height, int32_t bitsPerPixel, uint32_t format,
                               const int32_t *rect, PloxPoint *points,
                               PloxProgressCallback progress, void *user, int32_t endPercent);
/* Contour step of PLOX_FeatureDetect: the face box enlarged towards the chin
 * and cheeks, resampled upright into a crop of 400 to 40,000 pixels in the
 * host format (4:2:2 for the two-plane formats), the contour stage on it and
 * the 19 points (image pixels) taken there and back. Returns 4 when the crop
 * cannot be allocated, else the stage's result; *stageRan (optional) tells
 * whether the stage ran (the points are then back in image pixels). */
int32_t plox_ContourCropStep(MHandle memHandle, const PloxImageDesc *image, const int32_t *box,
                             int32_t orient, int32_t bitsPerPixel, PloxPoint *points,
                             PloxProgressCallback progress, void *user, int32_t endPercent,
                             int32_t *stageRan);

/* Crop geometry of the contour step, exposed for tests: the enlarged box E
 * {left, top, right, bottom}, the crop size and the 16.16 step S. */
typedef struct {
  int32_t left, top, right, bottom;
  int32_t cropWidth, cropHeight, step;
} PloxContourCropGeometry;
/* 0 on success, 2 when the box gives no crop. */
int32_t plox_ContourCropGeometry(const int32_t *box, int32_t orient, int32_t width,
                                 int32_t height, PloxContourCropGeometry *geometry);

#ifdef __cplusplus
}
#endif

#endif
