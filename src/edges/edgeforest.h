/* The structured-forest edge model: its format, a read-only view over the
 * five arrays, the format validator and the built-in forest.
 *
 * Format (all elements little-endian, the five arrays stored one after the
 * other in this order in a model blob):
 *
 *   thrs        float32   259,272   split threshold of each node slot
 *   fids        uint16    259,272   feature id tested at each slot
 *   child       uint16    259,272   child link; 0 marks a leaf
 *   KELM_eBnds  uint32    259,273   start of each slot's list in eBins; the
 *                                   last entry closes the last list
 *   eBins       uint8     any       edge-pixel positions of all leaves
 *
 * - 8 trees of 32,409 slots; slot k of tree t is node t*32409 + k; slot 0 is
 *   the root. An internal node with link c has its children at slots c - 1
 *   (taken when the feature is below the threshold) and c (otherwise) of the
 *   same tree. A leaf has link 0, feature 0 and threshold 0.
 * - The list of node g is eBins[KELM_eBnds[g]] .. eBins[KELM_eBnds[g+1] - 1]:
 *   positions p = column*16 + row in the 16 x 16 output patch, ascending
 *   without repeats; only leaves have entries.
 * - Feature ids: 0..3327 regression (channel f/256, patch column
 *   (f mod 256)/16, row f mod 16); 3328..7227 self-similarity (channel
 *   (f-3328)/300, cell pair (f-3328) mod 300 of the 5 x 5 grid).
 *
 * The validator accepts a forest when, besides the above: every link of a
 * tree points behind its own slot (so every walk ends) and inside the tree,
 * no slot is the child of two nodes, and slots no walk reaches are leaves
 * with empty lists. */
#ifndef ZEP_EDGEFOREST_H
#define ZEP_EDGEFOREST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EDGE_FOREST_TREES 8
#define EDGE_FOREST_SLOTS 32409
#define EDGE_FOREST_NODES (EDGE_FOREST_TREES * EDGE_FOREST_SLOTS) /* 259,272 */
#define EDGE_FOREST_REG_FEATURES 3328
#define EDGE_FOREST_SIM_FEATURES 3900
#define EDGE_FOREST_FEATURES 7228
/* Bytes of a blob before eBins: 3,111,268. */
#define EDGE_FOREST_FIXED_BYTES \
  (EDGE_FOREST_NODES * 8 + (EDGE_FOREST_NODES + 1) * 4)

/* Read-only view of one forest (no ownership). */
typedef struct {
  const float *thrs;
  const uint16_t *fids;
  const uint16_t *child;
  const uint32_t *KELM_eBnds; /* EDGE_FOREST_NODES + 1 entries */
  const uint8_t *eBins;       /* binCount entries (may be null when 0) */
  uint32_t binCount;
} EdgeForestModel;

/* 0 when the forest is in the format, 2 otherwise; the first fault found
 * is written as text to `why` (when given, at most whySize bytes). */
int32_t EdgeForestValidate(const EdgeForestModel *model, char *why, int32_t whySize);
/* Fills `view` with the arrays of a model blob (at least 4-byte aligned,
 * EDGE_FOREST_FIXED_BYTES plus the eBins bytes) and validates it. Returns
 * 0, or 2 when the blob is too short, misaligned or not a valid forest
 * (reason in `why` as above). */
int32_t EdgeForestFromBlob(const void *blob, size_t size, EdgeForestModel *view, char *why,
                           int32_t whySize);
/* The forest built into the library, validated once on first use; null
 * when it is not a valid forest (detection then refuses to run). */
const EdgeForestModel *EdgeForestBuiltin(void);

#ifdef __cplusplus
}
#endif

#endif
