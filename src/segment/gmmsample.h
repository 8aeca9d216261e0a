/* Colour sample collection: fill a foreground and a background colour
 * model with the BGR24 colours of the pixels that a code image declares
 * subject or background. Every collector counts first, sizes both sample
 * buffers from the counts (the foreground model first; when that fails the
 * background model is not touched), then adds the colours in row order.
 *
 * Results: 0; 52 when a model would get fewer than three samples per
 * component; 2 for a null argument or a code image smaller than the work
 * image; 4 when a sample buffer cannot be allocated. Unless said otherwise
 * the codes cover the work image (lScaleWidth x lScaleHeight) and the
 * colours come from the engine's BGR24 work pixels. A pixel listed for both
 * sides adds its colour to both models. */
#ifndef ZEP_SEGMENT_GMMSAMPLE_H
#define ZEP_SEGMENT_GMMSAMPLE_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_context.h"
#include "segment/gmm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Focus difference v (32-bit signed map) over the map's size, colours from
 * the BGR24 image at the same positions: v < -T foreground, v >= 0
 * background. */
int32_t zepInitGMMFromDepth(const ImageRec *diffMap, const ImageRec *bgr,
                            GmmRgbModel *fg, GmmRgbModel *bg, int32_t T);

/* Trimap image with its own row stride: 255 and 128 foreground, 0 and 128
 * background. */
int32_t zepInitGMMTrimap3(const ZepParam *psfParam, const ImageRec *trimap,
                          GmmRgbModel *fg, GmmRgbModel *bg);

/* Trimap bytes with the engine's 8-bit pitch: 255 and 128 foreground, 0 and
 * 128 background. */
int32_t zepInitGMMTrimap(const ZepParam *psfParam, const uint8_t *trimap,
                         GmmRgbModel *fg, GmmRgbModel *bg);

/* The work mask: 255 foreground, 0 and 128 background. */
int32_t zepInitGMMTrimap2(const ZepParam *psfParam, GmmRgbModel *fg, GmmRgbModel *bg);

/* The work mask: 255 foreground, every other code background. */
int32_t zepInitGMMGlobal(const ZepParam *psfParam, GmmRgbModel *fg, GmmRgbModel *bg);

/* Graded person codes (engine pitch). Head: foreground 210 and 235,
 * background 140; body: foreground 105 and 115, background 35; 175 counts
 * for both at full sampling only. With `subsample` the counts are taken as
 * 3/10 of the full counts and only pixels at even x and y are added (never
 * beyond those capacities). Zeros join the background when the foreground
 * count F exceeds twice the background count B and B + zeros < 3F/2. */
int32_t zepInitGMM(const ZepParam *psfParam, const uint8_t *trimap, GmmRgbModel *fg,
                   GmmRgbModel *bg, int32_t subsample, int32_t head);

#ifdef __cplusplus
}
#endif

#endif
