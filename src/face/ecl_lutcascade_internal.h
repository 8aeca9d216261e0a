/* Pieces of the open-eye LUT detector that tests drive on their own. */
#ifndef ECL_LUTCASCADE_INTERNAL_H
#define ECL_LUTCASCADE_INTERNAL_H

#include "face/ecl_lutcascade.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The cascade's scales, largest first (floating and Q10); returns how many. */
int32_t KOBALDINE_ecl_LUTScales(const wqLUTHidCascade *cascade, double *scales, int32_t *qs);
/* Fills every stage's prepared tables for an integral whose rows are
 * `stride` elements apart. */
void KOBALDINE_ecl_PrepareLUTTables(wqLUTHidCascade *cascade, int32_t stride, const int32_t *qs, int32_t ns);
/* One window whose integral origin is I, with inner-window variance term
 * var, at scale index k: the stage that rejected it, or stageCount when it
 * passed (score receives the summed margins >> 10). */
int32_t KOBALDINE_ecl_EvalLUTWindow(const wqLUTHidCascade *cascade, int32_t k, const int32_t *I, int64_t var,
                                    int64_t *score);
/* Feature of one record at the window whose integral origin is I. */
int64_t KOBALDINE_ecl_LUTFeature(int32_t kind, const uint8_t *geometry, int32_t q, const int32_t *I,
                                 int32_t stride);

#ifdef __cplusplus
}
#endif

#endif
