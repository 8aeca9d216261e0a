/* Eye-centre engine: two eye rectangles per face rectangle, from the
 * open-eye LUT cascade on upright 68 x 68 patches, or from a dark-band
 * filter on a 100 x 45 eye strip when an eye is missed. */
#ifndef KOBALDINE_EYES_H
#define KOBALDINE_EYES_H

#include <stdint.h>

#include "face/ecl_lutcascade.h"
#include "face/wqcore/wq_types.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KOBALDINE_MAX_FACES 15
#define KOBALDINE_PATCH 68
#define KOBALDINE_STRIP_W 100
#define KOBALDINE_STRIP_H 45
/* Upper bound of the two-centre clustering's rounds. */
#define KOBALDINE_CLUSTER_ROUNDS 50

#define KOBALDINE_OK 0
#define KOBALDINE_ERR_PARAM 2
#define KOBALDINE_ERR_FORMAT 3
#define KOBALDINE_ERR_MEMORY 4

typedef struct {
  int32_t eye[2][4]; /* {x, y, width, height} of the first and second eye */
  int32_t count;     /* rectangles filled, 0 to 2 */
} KobaldineFaceEyes;

typedef struct {
  MHandle memHandle;
  wqLUTHidCascade *cascade;
  KobaldineFaceEyes *faceEyes; /* 15 records */
  int32_t *flags;              /* 15 flags: 1 when the record holds two eyes */
} KobaldineEyeEngine;

typedef struct {
  int32_t *rects;   /* count x {left, top, right, bottom} */
  int32_t *orients; /* count orientation codes */
  int32_t count;    /* 1 to 15 */
} KobaldineFaceList;

typedef struct {
  KobaldineFaceEyes *faceEyes;
  int32_t *flags;
  int32_t faceCount;
  int32_t bothEyesCount;
} KobaldineEyeResult;

static_assert(sizeof(KobaldineFaceEyes) == 36, "per-face eye record");
#if defined(__i386__)
static_assert(sizeof(KobaldineEyeEngine) == 16, "engine handle of the 32-bit target");
static_assert(sizeof(KobaldineFaceList) == 12, "face list of the 32-bit target");
static_assert(sizeof(KobaldineEyeResult) == 16, "eye result of the 32-bit target");
#endif

int32_t YQ_KOBALDINE_InitialEngine(MHandle memHandle, KobaldineEyeEngine **outHandle);
int32_t YQ_KOBALDINE_EyeCenterLocation(KobaldineEyeEngine *engine, const TORQOFFSCREEN *image,
                                       const KobaldineFaceList *faces, KobaldineEyeResult *result);
int32_t YQ_KOBALDINE_UnInitialEngine(KobaldineEyeEngine *engine);

/* Samples {x, y, width, height} of the image's first plane into the whole
 * destination (8-bit, one channel), turned upright for the orientation and
 * mirrored left to right when `mirror`. 0, or 3 for a format other than
 * 0x601, 0x701, 0x801. */
int32_t KOBALDINE_ecl_CropEyeToGray(const TORQOFFSCREEN *image, wqImage *destination, int32_t x,
                                    int32_t y, int32_t width, int32_t height, int32_t mirror,
                                    int32_t orientation);

/* The dark-band placement of both eyes inside one face rectangle: writes the
 * two 1 x 1 rectangles into `eyes` and sets its count to 2. 0 or 4. */
int32_t KOBALDINE_ecl_DarkBandEyes(MHandle memHandle, const TORQOFFSCREEN *image, const int32_t *rect,
                                   int32_t orientation, KobaldineFaceEyes *eyes);

#ifdef __cplusplus
}
#endif

#endif
