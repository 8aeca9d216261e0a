/* Stump Haar cascades: packed built-in models, the unpacked cascade block,
 * scale preparation, the fixed-point window scan and the face / nose / mouth
 * driver. Main copy of the vision core. */
#ifndef PLOX_CASCADE_H
#define PLOX_CASCADE_H

#include <stdint.h>

#include "face/wqcore/wq_types.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A packed model is a byte string (little-endian, no alignment): memSize
 * (4), stage count, window width, window height (1 each), then the stages. */
typedef unsigned char PloxPackedCascade;

/* Progress report: (percent, 0, user); a non-zero answer cancels. */
typedef int32_t (*PloxProgressCallback)(int32_t percent, int32_t reserved, void *user);

#define PLOX_HID_CASCADE_TAG 156
#define PLOX_CASCADE_SLACK 50000 /* bytes added to memSize for the block */

typedef struct {
  int32_t tilted;
  struct {
    uint8_t x, y, width, height;
    int32_t weight;
  } rect[3];
} wqHidHaarFeature;

typedef struct {
  struct {
    int32_t *tl, *tr, *bl, *br;
    int32_t weight;
  } rect[3];
} wqHidHaarPreparedFeature;

typedef struct {
  int32_t count;                       /* nodes, always 1 */
  wqHidHaarFeature *feature;
  wqHidHaarPreparedFeature *prepared;
  int64_t *leaves;                     /* left, right; Q40 */
  int32_t *thresholds;                 /* Q31 */
  int32_t *left;
  int32_t *right;
} wqHidHaarClassifier;

typedef struct {
  int64_t threshold;                   /* Q40 */
  int32_t count;
  wqHidHaarClassifier *classifiers;
  int32_t twoRects;                    /* 1: every classifier has two rectangles */
} wqHidHaarStage;

typedef struct {
  int32_t tag;                         /* PLOX_HID_CASCADE_TAG */
  int32_t count;                       /* stages */
  int32_t isStump;
  int32_t hasTilted;
  int32_t modelWidth, modelHeight;
  int32_t realWidth, realHeight;
  double scale;
  int64_t windowArea;
  wqHidHaarStage *stages;
  wqMat sum, tiltedSum, sqsum;
  int32_t *qtl, *qtr, *qbl, *qbr;
  int32_t *tl, *tr, *bl, *br;
} wqHidHaarClassifierCascade;

/* An element of the detector's sequences. */
typedef struct {
  int64_t score;
  int32_t x, y, width, height;
  int32_t neighbors;
} wqHaarDetection;

#if defined(__i386__)
static_assert(sizeof(wqHidHaarClassifierCascade) == 156, "cascade header of the 32-bit target");
static_assert(sizeof(wqHidHaarClassifier) == 28, "classifier record of the 32-bit target");
static_assert(sizeof(wqHidHaarFeature) == 28, "feature record of the 32-bit target");
static_assert(sizeof(wqHidHaarPreparedFeature) == 60, "prepared feature of the 32-bit target");
static_assert(sizeof(wqHaarDetection) == 28, "detection of the 32-bit target");
#endif

/* Target kinds of the detector. */
#define PLOX_KIND_FACE 0
#define PLOX_KIND_WIDE 1
#define PLOX_KIND_NOSE 2
#define PLOX_KIND_MOUTH 3

wqHidHaarClassifierCascade *plox_LoadHidCascade(MHandle memHandle, const PloxPackedCascade *model);
void plox_wqReleaseHidHaarClassifierCascade(wqHidHaarClassifierCascade **cascade, MHandle memHandle);
void plox_wqSetCascadeScale(wqHidHaarClassifierCascade *cascade, const void *sum, const void *sqsum,
                            int32_t firstStage, double scale);
uint32_t plox_wqSqrt64(uint64_t value);
int32_t plox_wqIsEqualRects(const void *a, const void *b, void *userData);

wqSeq *plox_wqHaarDetectObjects(MHandle memHandle, const void *image, const void *mask,
                                wqHidHaarClassifierCascade *cascade, wqMemStorage *storage,
                                double scaleFactor, int32_t kind, int32_t *confirmed,
                                PloxProgressCallback callback, void *user, int32_t progressEnd);
int32_t plox_DetectCascadeObjects(MHandle memHandle, const void *image, const void *mask,
                                  wqHidHaarClassifierCascade *cascade, int32_t *rects, int32_t kind,
                                  PloxProgressCallback callback, void *user, int32_t progressEnd);

/* Scale factor of a target kind. */
double plox_CascadeScaleFactor(int32_t kind);

/* One window at integral-image offset `offset` (elements) after
 * plox_wqSetCascadeScale: stages firstStage..lastStage-1. Returns the stage
 * at which the window was rejected (-1 for a flat window), or lastStage when
 * it passed; `score` receives the smallest margin when `lenient` (the masked
 * stage test), else 0. */
int32_t plox_wqEvalCascadeWindow(const wqHidHaarClassifierCascade *cascade, int32_t offset,
                                 int32_t firstStage, int32_t lastStage, int lenient, int64_t *score);

#ifdef __cplusplus
}
#endif

#endif
