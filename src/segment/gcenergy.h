/* Graph-cut energies: builders that turn a trimap rectangle of the work
 * image into a flow graph, solve it and write the cut back, and the arc
 * counters that size the graph exactly before it is allocated.
 *
 * Terminal capacities: fixed subject pixels (code 255) get (source 10000,
 * sink 0), fixed background pixels (code 0) (0, 10000), free pixels
 * (energy under the background model, energy under the foreground model);
 * free codes from 106 up use the head models, below 106 the body models.
 * Neighbour capacities come from the smoothness tables, indexed by the
 * largest channel difference of two BGR24 pixels. Arcs are added for free
 * pixels only, towards already numbered neighbours (left, upper-left, upper,
 * upper-right), and only when their weight is non-zero. Node (y - top) * w +
 * (x - left) stands for pixel (x, y) of a rectangle {left, top, right,
 * bottom} (right and bottom exclusive) of width w; at half resolution node
 * j * wh + i for pixel (left + 2i, top + 2j), wh = (w - 1) / 2 + 1.
 *
 * Trimaps are 8-bit planes of the work size addressed with the engine's
 * 8-bit pitch (lGrayPitch); colours come from the engine's BGR24 work pixels
 * (pu8ColorBuf, lColorPitch). Results: 0; 2 for a null argument, a
 * rectangle outside the work image or narrower than the builder needs, a
 * graph without arrays or with another node count, or a model pair that is
 * missing for a code that needs it (a missing pair is replaced by the other
 * one when that is present); 4 when memory runs out (the trimap is then
 * unchanged). */
#ifndef ZEP_SEGMENT_GCENERGY_H
#define ZEP_SEGMENT_GCENERGY_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_context.h"
#include "segment/gmm.h"
#include "segment/graph.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Terminal capacity of fixed pixels. */
#define ZEP_GC_FIXED_WEIGHT 10000

/* Smoothness weights by colour difference d: straight neighbours
 * floor(100 exp(-d^2/50) + 0.5), diagonal neighbours floor(100/sqrt(2)
 * exp(-d^2/50) + 0.5). Zero from d = 17 (straight) and d = 16 (diagonal). */
extern const uint8_t ZepGCLeftTbl[256];
extern const uint8_t ZepGCAboveTbl[256];
extern const uint8_t ZepGCAbvLeftTbl[256];
extern const uint8_t ZepGCAbvRightTbl[256];

/* The index of those tables: the largest channel difference of two BGR24
 * pixels (0..255). */
static inline int32_t zepMaxChannelDiff(const uint8_t *p, const uint8_t *q) {
  int32_t d = 0;
  for (int c = 0; c < 3; ++c) {
    const int32_t v = p[c] > q[c] ? p[c] - q[c] : q[c] - p[c];
    if (v > d) d = v;
  }
  return d;
}

/* Counts the arcs zepGraphCut may add over the rectangle (1 per free pixel
 * of the first row but its first, then per row 2 for a free first-column
 * pixel, 4 per free inner pixel, 3 for a free last-column pixel) and
 * allocates the graph for count + 1 arcs. The rectangle must be at least 2
 * pixels wide. 0, 2 or 4. */
int32_t zepGraphCutCountArcs(const ZepParam *psfParam, const uint8_t *trimap,
                             GiGraph *graph, const MRECT *rect);

/* Person cut of the rectangle with head and body models. Inner columns add
 * the face bias b = max(trunc((face width + height) * fScale) / 30, 1) of
 * the first face to every weight (modulo 256), clamp the colour difference
 * by the edge map (fastedge_rotated, work size) when useEdge is set, and,
 * when useConfidence is set, raise every weight to the confidence-plane
 * value >> 2 on rows whose offset from the top is at most the scaled face
 * bottom. Straight border arcs are doubled. Free pixels of the rectangle
 * become 255 (source side) or 0; codes 0 and 255 stay. Codes 210 and 140
 * scale the source or the sink capacity by 3/2. Returns the result of
 * gi_mf (or 2). */
int32_t zepGraphCut(const ZepParam *psfParam, ImageRec *trimap, GiGraph *graph,
                    const MRECT *rect, const GmmRgbModel *headFg,
                    const GmmRgbModel *headBg, const GmmRgbModel *bodyFg,
                    const GmmRgbModel *bodyBg, int32_t useConfidence,
                    int32_t useEdge);

/* Counts the non-zero arcs of the half-resolution graph and allocates it
 * (with room for the last node's four inner arcs). The rectangle must be
 * at least 3 pixels wide. 0, 2 or 4. */
int32_t zepGraphCutHalfCountArcs(const ZepParam *psfParam, GiGraph *graph,
                                 const MRECT *rect, const uint8_t *trimap);

/* zepGraphCut at half resolution (no bias, clamp or floor): the difference
 * towards a neighbour node is the largest channel difference between the
 * node's pixel and the two pixels one and two steps towards it. The result
 * is written back at full resolution: a sampled free pixel becomes 255 or
 * 0, the pixel right of it (except after the last sampled column) takes
 * the sampled pixel's final code, and each sampled row but the rectangle's
 * last row is copied into the row below over the rectangle's span. */
int32_t zepGraphCutHalf(const ZepParam *psfParam, GiGraph *graph, const MRECT *rect,
                        uint8_t *trimap, const GmmRgbModel *headFg,
                        const GmmRgbModel *headBg, const GmmRgbModel *bodyFg,
                        const GmmRgbModel *bodyBg);

/* One-model-pair cut: every weight gets the bias 5 when bBigSubject is set
 * (modulo 256), border arcs doubled, no clamp or floor. Every pixel of the
 * rectangle, fixed ones included, becomes 255 (source side) or 0. The graph
 * needs room for 4 arcs per pixel plus 5. */
int32_t zepGraphCutGlobalCore(const ZepParam *psfParam, ImageRec *trimap,
                              GiGraph *graph, const MRECT *rect,
                              const GmmRgbModel *fg, const GmmRgbModel *bg);

/* Depth-driven cut. For the focus difference v of a pixel (32-bit signed
 * map, rectangle-relative): v > T gives (0, v / divisor), v < -T gives
 * (-v / divisor, 0); otherwise the colour energies (E background, E
 * foreground) and arcs to the numbered neighbours with weight (bias +
 * table) modulo 256, border arcs doubled. Colours are read from the BGR24
 * image at absolute positions; every pixel of the 8-bit output mask
 * (rectangle-relative) becomes 255 or 0. 2 also for a divisor of 0 or
 * images smaller than the rectangle needs. */
int32_t zepGraphcutDepth(GiGraph *graph, const MRECT *rect, const GmmRgbModel *fg,
                         const GmmRgbModel *bg, const ImageRec *diffMap,
                         const ImageRec *bgr, ImageRec *outMask, int32_t bias,
                         int32_t T, int32_t divisor);

#ifdef __cplusplus
}
#endif

#endif
