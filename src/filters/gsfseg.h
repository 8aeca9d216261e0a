/* Geodesic symmetric filter and colour-model segmentation over the
 * geodesic context (filters/geodesic.h).
 *
 * Sign convention: seeds of 0 mark class A (background side), seeds of 256
 * class B (subject side); filter results of 0 or more lie on the class-B
 * side and become 255 in a binary mask.
 *
 * Every working record comes from the context's memory handle (the
 * neutral-band copies of gsf_binary from the default heap) and is released
 * before the call returns. Results: 0 done; 1 null argument, size mismatch
 * or a colour class without samples; 4 out of memory. On any failure the
 * output is left as it was. */
#ifndef ZEP_GSFSEG_H
#define ZEP_GSFSEG_H

#include <stdint.h>

#include "filters/geodesic.h"
#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of a label's flags: fixed class-A seed, fixed class-B seed, class-A
 * colour sample, class-B colour sample. */
#define GSF_FLAG_SEED_A 1
#define GSF_FLAG_SEED_B 2
#define GSF_FLAG_SAMPLE_A 4
#define GSF_FLAG_SAMPLE_B 8

/* Flags of each label value 0..255. */
typedef uint8_t GsfLabelFlags[256];

/* Symmetric filter of the seed map M (32-bit, 0..256, I's size) along the
 * colours of I (8-bit, 3 or more channels): the signed distance to the
 * class-A side less that to the class-B side after a geodesic erosion and
 * dilation by offsetE / offsetD. out: 32-bit, I's size. */
int32_t gsf_33i(const GsfContext *ctx, const ImageRec *I, const ImageRec *M, ImageRec *out);

/* Seeds from 4096-bin colour histograms of the two labelled sample classes
 * (likelihood through ctx->logodd, so the context must come from
 * gsfseg_init), filtered by gsf_33i; out (8-bit) gets 255 / 0 (soft = 0) or
 * the stretched non-negative results (soft != 0). */
int32_t gsfseg_seg(const GsfContext *ctx, const GsfLabelFlags flags, const ImageRec *I,
                   const ImageRec *labels, ImageRec *out, int32_t soft);

/* Labels from the mask box-blurred with kernel size ksize: 0..7 class A,
 * 220..255 class B (both fixed seeds and colour samples); the result
 * replaces mask. Also the blur's result when it fails. */
int32_t gsfbound_seg0(const GsfContext *ctx, const ImageRec *I, ImageRec *mask, int32_t ksize,
                      int32_t soft);

/* Trimap road: 0 class A, 255 class B; with useUnknown the values 1..254
 * are class-A colour samples. Binary output. */
int32_t gsftrimap3_seg(const GsfContext *ctx, int32_t useUnknown, const ImageRec *I,
                       const ImageRec *trimap, ImageRec *out);

/* Binary mask road: iterations / 2 passes widen every value change into a
 * neutral band of 128, the mask becomes the seeds and is replaced by the
 * stretched positive filter results (0 elsewhere). */
int32_t gsf_binary(const GsfContext *ctx, const ImageRec *I, ImageRec *mask, int32_t iterations);

#ifdef __cplusplus
}
#endif

#endif
