/* The lens blur's band body (one task's rows of disc sums): its C
 * reference and its faster versions, which write the same bytes. Internal
 * to the renderer; the dispatch is MThreadProc_BokehBlurfastfull_1. */
#ifndef ZEP_BOKEH_SIMD_H
#define ZEP_BOKEH_SIMD_H

#include <stdint.h>

#include "render/bokeh.h"

/* Disc radius of a level: r = (R[L] * mul) >> shift. A scale below 1 keeps
 * trunc(scale x 128) / 128 of the table's radius; 1 and above (or NaN) keep
 * all of it. */
typedef struct {
  int32_t mul;
  int32_t shift;
} BokehRadiusScale;

static inline BokehRadiusScale bokeh_radius_scale(float scale) {
  BokehRadiusScale s;
  if (scale < 1.0f) {
    s.mul = scale > 0.0f ? (int32_t)(scale * 128.0f) : 0;
    s.shift = 7;
  } else {
    s.mul = 1;
    s.shift = 0;
  }
  return s;
}

#ifdef __cplusplus
extern "C" {
#endif

/* Rows firstRow .. firstRow + 7 (within the plane) of the disc blur. */
void bokeh_filter_rows_c(const BokehRowTask *t);
void bokeh_filter_rows_sse2(const BokehRowTask *t);
void bokeh_filter_rows_avx2(const BokehRowTask *t);

#ifdef __cplusplus
}
#endif

#endif
