/* Option record of the structured edge detector: the fields detection reads
 * and the settings the forest was made under (kept for reference, never
 * read). One record per process, created on first use. */
#ifndef ZEP_EDGEOPTS_H
#define ZEP_EDGEOPTS_H

#include <stdint.h>

struct copts {
  int32_t patchWidth;             /* 32: input window side; half is the pad */
  int32_t labelWidth;             /* 16: output patch side; half is the crop offset */
  int32_t orientationCount;       /* 4 histogram orientations */
  int32_t gradientSmoothRadius;   /* 0: triangle on the colour planes before gradients */
  int32_t regressionSmoothRadius; /* 2, divided by shrink: regression channel triangle */
  int32_t similaritySmoothRadius; /* 8, divided by shrink: similarity channel triangle */
  int32_t normRadius;             /* 4: triangle of the magnitude normalisation */
  int32_t shrink;                 /* 2: channels at half resolution */
  int32_t sampleStride;           /* 2: step between evaluated windows */
  int32_t treesPerPixel;          /* 4 trees per window */
  int32_t channelCount;           /* 13 feature channels */
  /* Training settings, not read by detection. */
  int32_t treeCount;              /* 8 */
  int32_t cellCount;              /* 5: self-similarity grid */
  int32_t minChild;               /* 8 samples per child */
  int32_t maxDepth;               /* 64 */
  char discretize[8];             /* "pca" */
  char split[8];                  /* "gini" */
  char modelDir[16];              /* "models/" */
  char modelName[16];             /* "model" */
  char dataDir[32];               /* "BSR/BSDS500/data/" */
  int32_t regressionFeatures;     /* 3328 */
  int32_t similarityFeatures;     /* 3900 */
  int32_t featureCount;           /* 7228 */

  /* The process's record, created on first use (thread safe); null only
   * when it cannot be allocated. */
  static const copts *Instance();
};

#endif
