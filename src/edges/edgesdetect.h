/* Structured-forest edge detection: the detector class, the forest walk and
 * vote accumulation, and the offset tables that address the channel stacks.
 *
 * Planes are column-major (element (y, x) of a plane of R rows at y + x*R;
 * plane z of an R x C stack at z*R*C), sizes rows first.
 *
 * Pipeline for a source of w columns and h rows: planar copy (R, G, B),
 * mirrored pad by 16 (H = h + 32, W = w + 32), 13 feature channels at half
 * resolution (edgechns.h), a walk of 4 of the 8 trees per window at every
 * second pixel, the 16 x 16 leaf patches added into a vote map, the map
 * scaled by 1/128 (0..2), cropped back to h x w, smoothed by [1 2 1]/4 in
 * place and converted to 0..255 (truncated, saturated).
 *
 * Memory: every buffer comes from the host allocator on the caller's
 * handle (null from the edge-map thread), the frame object and the offset
 * tables included, so a failed allocation is a result code, never an
 * exception. Results: 0, 2 bad argument or no valid forest, 4 out of
 * memory; on any failure the destination is not written. */
#ifndef ZEP_EDGESDETECT_H
#define ZEP_EDGESDETECT_H

#include "edges/edgeforest.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Table of s*s*D offsets for dims = {R, C, D}: entry z*s*s + c*s + r is
 * r + c*R + z*R*C. Released with MMemFree(mem, ...); null when memory runs
 * out. */
int32_t *KELM_buildLookup(MHandle mem, const int32_t dims[3], int32_t s);

#ifdef __cplusplus
}

/* The two self-similarity offset tables for dims = {R, C, D}, patch side s
 * and an n x n cell grid: for each channel z and cell pair (a, b), a < b
 * (a outer), the offsets of cell a and of cell b; cell i lies at row
 * cellPos[i mod n], column cellPos[i / n]. Both released with MMemFree;
 * returns 0, or 4 when memory runs out (both then null). */
extern "C" int32_t KELM_buildLookupSs(MHandle mem, int32_t *&tableA, int32_t *&tableB,
                                      const int32_t dims[3], int32_t s, int32_t n);

/* Walks the forest over the two 13-plane stacks of rows/2 x cols/2 floats
 * and adds the leaf patches into a new vote map of (2*h1 + 16) x
 * (2*w1 + 16), h1 = ceil((rows - 32) / 2), w1 = ceil((cols - 32) / 2). The
 * vote map and the leaf map (global node index per window and tree,
 * h1 x w1 x 4) are allocated here and released by the caller with
 * MMemFree, also after a failure. `model` null: the built-in forest;
 * any other must pass EdgeForestValidate (it is trusted, not checked).
 * Returns 0, 2 without a valid forest, or 4 when memory runs out. */
extern "C" int32_t edgesDetectMex(MHandle mem, const float *regChannels, const float *simChannels,
                                  int32_t rows, int32_t cols, float *&votes, int32_t &voteRows,
                                  int32_t &voteCols, int32_t &voteDepth, uint32_t *&leafIndex,
                                  int32_t &winRows, int32_t &winCols, int32_t &winTrees,
                                  const EdgeForestModel *model = nullptr);

/* The detector (holds no data). */
class KELM_EdgesDetect {
 public:
  /* The model is stored ready to use: nothing to unpack. */
  void DataUnCompress() {}
  /* Edge map of an interleaved 8-bit B,G,R source (`channels` must be 3)
   * into 8-bit destination rows `dstStride` bytes apart; only the first
   * `width` bytes of each row are written. `model` null: the built-in
   * forest (validated once); any other must pass EdgeForestValidate.
   * Returns 0, 2 for bad arguments or no valid forest, 4 when memory runs
   * out; the destination is written only on success. */
  int32_t EdgesDetect(MHandle mem, const uint8_t *data, int32_t width, int32_t height,
                      int32_t stride, int32_t channels, uint8_t *dst, int32_t dstStride,
                      const EdgeForestModel *model = nullptr);
};
#endif

#endif
