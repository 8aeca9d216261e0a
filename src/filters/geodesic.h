/* Geodesic distance transforms over 3x3 neighbourhoods and the context of the
 * geodesic filter family (step-cost and likelihood tables).
 *
 * Distances and costs are in units of 1/256 pixel: one axial step over a
 * uniform colour costs 256. */
#ifndef GEODESIC_H
#define GEODESIC_H

#include "kelm_types.h"
#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of the step-cost tables: squared colour differences of two
 * 3-byte pixels reach 3 * 255^2 = 195075. */
#define GSF_STEP_TABLE_SIZE 196608
/* Entries of the likelihood table: likelihood ratio x 1024. */
#define GSF_LOGODD_TABLE_SIZE 1048576

typedef struct {
  MHandle mem;        /* memory handle of the tables and of the filters' records */
  float gamma;        /* colour weight (only stored by gsfseg_init) */
  float nu;           /* soft-seed weight */
  int32_t seedScale;  /* trunc(nu * 256), multiplies the seeds of ggdt_33i */
  int32_t offsetE;    /* erosion offset, x 256 */
  int32_t offsetD;    /* dilation offset, x 256 */
  int32_t *stepOrtho; /* GSF_STEP_TABLE_SIZE axial step costs by squared colour difference */
  int32_t *stepDiag;  /* GSF_STEP_TABLE_SIZE diagonal step costs, same index */
  int32_t *logodd;    /* GSF_LOGODD_TABLE_SIZE likelihood entries (gsfseg_init only) */
} GsfContext;

/* dst = src * 256, then spread outwards: every pixel keeps the largest of its
 * own value and any neighbour's value less 256 per axial step and 362 per
 * diagonal step (two raster passes). src and dst are 32-bit 1-channel maps of
 * the same size, walked as width x height consecutive words (library-made maps
 * have no row padding); values never fall below their start. Returns 0. */
int32_t gdt_33i(const ImageRec *src, ImageRec *dst);

/* The same spread on an 8-bit plane, in place, with axial cost `cost` and
 * diagonal cost trunc(cost * 1.414f); only pixels whose gate byte is 0 change.
 * `unused` is not read. Returns 0. */
int32_t gdt_33iY(uint8_t *data, int32_t width, int32_t height, int32_t stride,
                 int32_t unused, const uint8_t *gate, int32_t gateStride,
                 int32_t cost);

/* Generalised geodesic distance: dst starts at seedScale * seed and every
 * pixel takes the smallest sum of a neighbour's distance and the colour step
 * cost to it (bytes 0..2 of I; seed and dst walked as consecutive words).
 * Returns 0; 1 for a null argument or when seed
 * or dst differs from I in width or height (dst is then left untouched). */
int32_t ggdt_33i(const GsfContext *ctx, const ImageRec *I, const ImageRec *seed,
                 ImageRec *dst);

/* Fills ctx with the built-in step-cost tables (colour weight 0.2) and the
 * likelihood table; the third float is not read. Returns 0; 4 when ctx is null
 * or memory runs out (nothing is then left allocated). */
int32_t gsfseg_init(MHandle hMem, GsfContext *ctx, float gamma, float nu,
                    float unused, int32_t a, int32_t b);
/* Frees the tables of gsfseg_init; 4 when ctx is null, else 0. */
int32_t gsfseg_free(GsfContext *ctx);

/* Fills ctx with step-cost tables computed for `gamma`; logodd is not touched.
 * Returns 0; 4 when a table cannot be allocated (what was allocated stays in
 * ctx for gsfi_free). */
int32_t gsfi_init(MHandle hMem, GsfContext *ctx, float gamma, float nu,
                  int32_t a, int32_t b);
/* Frees the step-cost tables of gsfi_init. Returns 0. */
int32_t gsfi_free(GsfContext *ctx);

#ifdef __cplusplus
}
#endif

#endif
