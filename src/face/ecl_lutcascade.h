/* Open-eye LUT cascade: the model format, its loader and the detector that
 * scans a gray patch with it. Eye-centre copy of the vision core. */
#ifndef ECL_LUTCASCADE_H
#define ECL_LUTCASCADE_H

#include <stdint.h>

#include "face/wqcore/wq_types.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ECL_LUT_KINDS 11
#define ECL_LUT_BINS 48
#define ECL_LUT_MAX_SCALES 20

typedef struct {
  int32_t threshold;                 /* the model's stage threshold minus 1 */
  int32_t weakCount;
  int32_t kindCounts[ECL_LUT_KINDS];
  uint8_t *geometry;                 /* rectangles A, B (and C for kind 4), 4 bytes each */
  int32_t **scaleTables;             /* n prepared feature tables, index 0 the largest scale */
  int32_t *binParams;                /* per weak: 8192 - model offset, bin scale */
  int32_t *luts;                     /* per weak: 48 answers */
} wqLUTHidStage;

typedef struct {
  int32_t stageCount;
  int32_t scaleCount;
  int32_t windowWidth;
  int32_t windowHeight;
  int64_t *areas;                    /* inner-window areas, index 0 the largest scale */
  wqLUTHidStage *stages;
  wqMat sumView;
  wqMat sqSumView;
  int32_t *sqSumCorners[4];          /* top-left, top-right, bottom-left, bottom-right */
  int32_t *sumCorners[4];
} wqLUTHidCascade;

/* A window that passed every stage. */
typedef struct {
  int32_t x, y, width, height;
  int32_t zero;
  int32_t score;
} wqLUTHit;

/* An element of the result sequence. */
typedef struct {
  int32_t x, y, width, height;
  int32_t unused[2];
  int32_t neighbors;
  int32_t score;
} wqLUTDetection;

#if defined(__i386__)
static_assert(sizeof(wqLUTHidCascade) == 104, "LUT cascade of the 32-bit target");
static_assert(sizeof(wqLUTHidStage) == 68, "LUT stage of the 32-bit target");
#endif
static_assert(sizeof(wqLUTHit) == 24, "hit element");
static_assert(sizeof(wqLUTDetection) == 32, "detection element");

/* Builds the cascade of a model blob for scaleCount scales (1..20) in one
 * zero-filled host block (free it with MMemFree); null when the block cannot
 * be had or the model does not fit. */
wqLUTHidCascade *KOBALDINE_ecl_LoadLUTHidCascade(MHandle memHandle, const void *model,
                                                 int32_t scaleCount, int32_t modelKind);

/* Block size the loader asks for (before the native-size check). */
uint32_t KOBALDINE_ecl_LUTBlockSize(int32_t scaleCount, int32_t modelKind);

/* Scans an 8-bit one-channel image; returns a sequence made in `storage` of
 * wqLUTDetection records (raw hits in 32-byte elements when minNeighbours
 * is 0), or null when its work records cannot be made. */
wqSeq *KOBALDINE_ecl_HaarDetectObjects(const void *image, wqLUTHidCascade *cascade,
                                       wqMemStorage *storage, MHandle memHandle,
                                       int32_t minNeighbours);

#ifdef __cplusplus
}
#endif

#endif
