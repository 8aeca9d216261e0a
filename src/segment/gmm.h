/* Gaussian colour mixture over 8-bit colour triples: a deterministic
 * k-means fit with single-precision statistics, evaluated in fixed point.
 *
 * The channels are taken in the order the caller stores them (BGR24 for
 * every caller of this library). Logarithms and inverse covariances are
 * Q12 (4096 = 1.0). All memory goes through the model's memory handle. */
#ifndef ZEP_SEGMENT_GMM_H
#define ZEP_SEGMENT_GMM_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mixture model, owned by the caller (usually on its stack). The four
 * parameter arrays share one block (14 words per component) whose first
 * pointer, logWeight, is the one freed. */
typedef struct {
  MHandle hMem;        /* every allocation and release goes through it */
  int32_t K;           /* components asked for; after a fit, those kept */
  int32_t n;           /* colour triples added since the buffer was sized */
  uint8_t *samples;    /* n triples, in the order added */
  int32_t *logWeight;  /* [K] ln(weight), Q12 */
  int32_t *logDet;     /* [K] ln(det covariance), Q12 */
  int32_t *mean;       /* [K][3] integer mean per channel */
  int32_t *invCov;     /* [K][9] inverse covariance x 4096, row-major */
  int32_t capacity;    /* triples the sample buffer holds */
} GmmRgbModel;

/* Largest energy: every component energy from 2^30 (Q12) up counts as
 * 2^30, so no colour is less likely than under a model without components.
 * GmmRgb_GetEu lies in [-GMM_RGB_ENERGY_MAX, GMM_RGB_ENERGY_MAX]. */
#define GMM_RGB_ENERGY_MAX 262144
/* Energy of every colour under a model without components. */
#define GMM_RGB_EMPTY_ENERGY GMM_RGB_ENERGY_MAX
/* ln(0.0001) in Q12: log determinant of a singular component. */
#define GMM_RGB_SINGULAR_LOGDET (-37725)

/* 2 for a null model or K outside 1..255; 4 when the parameter block cannot
 * be allocated. Stores the handle and K, no samples, zeroed parameters. */
int32_t GmmRgb_Create(MHandle hMem, GmmRgbModel *model, int32_t K);

/* Sizes the sample buffer for `capacity` triples (any old buffer is freed,
 * n = 0). 2 for a null model, 101 (buffer untouched) when capacity is below
 * 3 K, 4 when the buffer cannot be allocated (the sample pointer is then
 * null). */
int32_t GmmRgb_SetDataSize(GmmRgbModel *model, int32_t capacity);

/* Appends one colour triple; a triple beyond the capacity is dropped. */
void GmmRgb_AddData(GmmRgbModel *model, const uint8_t *colour);

/* Fits the components to the samples (which stay in place): at most ten
 * k-means iterations from pseudo-random labels, then per cluster of at
 * least 10 samples a mean, an inverse covariance and Q12 logarithms of the
 * determinant and of the weight; smaller clusters are dropped and the kept
 * components packed, K becoming their number (possibly 0). A covariance
 * whose determinant is zero or negative is singular: identity inverse and
 * log determinant GMM_RGB_SINGULAR_LOGDET. 2 for a null model or K outside
 * 1..255, 4 when work memory cannot be allocated (parameters and K are then
 * unchanged). */
int32_t GmmRgb_KMeans2(GmmRgbModel *model);

/* Frees the sample buffer; a null model is ignored. */
void GmmRgb_ReleaseData(GmmRgbModel *model);

/* Negative log-likelihood of the colour under its most likely component,
 * 1/2 d'S^-1 d + 1/2 ln det S - ln w, rounded to an integer (computed in 64
 * bits and saturated, see GMM_RGB_ENERGY_MAX); GMM_RGB_EMPTY_ENERGY when the
 * model has no component. */
int32_t GmmRgb_GetEu(const GmmRgbModel *model, const uint8_t *colour);

/* Frees the parameter block and the sample buffer; a null model is
 * ignored. */
void GmmRgb_Destroy(GmmRgbModel *model);

#ifdef __cplusplus
}
#endif

#endif
