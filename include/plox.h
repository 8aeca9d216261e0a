/* Facial-feature detector: public C interface. Places eye corners, points
 * above the eyes, mouth corners, lip centres, the nose and (in the contour
 * modes) the lower face contour of one face in a host image. */
#ifndef PLOX_H
#define PLOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the entries. */
#define PLOX_OK 0
#define PLOX_ERR_PARAM 2      /* invalid argument */
#define PLOX_ERR_MEMORY 4     /* out of memory */
#define PLOX_ERR_CANCELLED 6  /* the progress callback answered non-zero */

/* Number of working points P0..P18 every stage addresses by index. */
#define PLOX_WORK_POINTS 19

/* A packed stump cascade model (byte string, no alignment). */
typedef unsigned char PloxPackedCascade;

/* Progress report: (percent, 0, user); a non-zero answer cancels. */
typedef int32_t (*PloxProgressCallback)(int32_t percent, int32_t reserved, void *user);

typedef struct {
  int32_t x;
  int32_t y;
} PloxPoint;

/* The input image: first plane, its row step and the host format code. */
typedef struct {
  int32_t width;
  int32_t height;
  uint32_t format;
  int32_t pitch;
  uint8_t *data;
} PloxImageDesc;

/* The face record: box (right and bottom inside), orientation (1 upright,
 * 2 top towards the left edge, 3 towards the right edge, 4 upside down),
 * the caller's output points and the output mode 1..8. */
typedef struct {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t orient;
  PloxPoint *points;
  int32_t mode;
} PloxFaceInfo;

/* Models in the order face, reserved (never read), nose, mouth. */
typedef struct {
  const PloxPackedCascade *face;
  const PloxPackedCascade *reserved;
  const PloxPackedCascade *nose;
  const PloxPackedCascade *mouth;
} PloxModelSet;

#if UINTPTR_MAX == 0xFFFFFFFFu
typedef char plox_image_desc_is_20_bytes[sizeof(PloxImageDesc) == 20 ? 1 : -1];
typedef char plox_face_info_is_28_bytes[sizeof(PloxFaceInfo) == 28 ? 1 : -1];
typedef char plox_model_set_is_16_bytes[sizeof(PloxModelSet) == 16 ? 1 : -1];
#endif

/* Points of one face inside the caller's box and orientation. */
int32_t PLOX_FeatureDetect(void *memHandle, const PloxImageDesc *image, PloxFaceInfo *info,
                           PloxProgressCallback progress, void *user);
/* Finds the face (upright) with the built-in face cascade, writes its box
 * into `info` and places the points. */
int32_t PLOX_FaceFeatureDetect(void *memHandle, const PloxImageDesc *image, PloxFaceInfo *info,
                               PloxProgressCallback progress, void *user);
/* Packed 16-bit (565) or 24-bit (BGR) image with rows padded to 4 bytes:
 * face box into rect {left, top, right, bottom}, eye and mouth points
 * {P0, P7, P8, P10} into points[0..7]. */
int32_t DetectFaceAndFeature(void *memHandle, const PloxModelSet *models, const uint8_t *data,
                             int32_t width, int32_t height, int32_t bitsPerPixel, int32_t *rect,
                             int32_t *points);

#ifdef __cplusplus
}
#endif

#endif /* PLOX_H */
