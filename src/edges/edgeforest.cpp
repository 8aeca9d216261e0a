// Forest format validation and the view over the built-in forest.
#include "edges/edgeforest.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

// The built-in forest blob (edgeforest_data.cpp).
extern "C" const uint8_t zep_edge_forest_blob[];
extern "C" const uint8_t zep_edge_forest_blob_end[];

namespace {

// Returns the invalid result itself, so a check can report and leave in one statement. The text is
// cut to whySize with its terminator; a null or empty `why` skips only the text.
int32_t fault(char *why, int32_t whySize, const char *fmt, ...) {
  if (why && whySize > 0) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, (size_t)whySize, fmt, ap);
    va_end(ap);
  }
  return 2;
}

}  // namespace

extern "C" int32_t EdgeForestValidate(const EdgeForestModel *m, char *why, int32_t whySize) {
  if (why && whySize > 0) why[0] = 0;
  if (!m || !m->thrs || !m->fids || !m->child || !m->KELM_eBnds || (!m->eBins && m->binCount))
    return fault(why, whySize, "missing array");
  const uint32_t *bnds = m->KELM_eBnds;
  if (bnds[0] != 0) return fault(why, whySize, "edge lists do not start at 0");
  // With a start of 0 and no decreasing bound, a last bound equal to binCount puts each list
  // inside eBins once the whole loop has passed.
  if (bnds[EDGE_FOREST_NODES] != m->binCount)
    return fault(why, whySize, "edge lists end at %u, not at the %u entries of eBins",
                 bnds[EDGE_FOREST_NODES], m->binCount);
  for (int32_t g = 0; g < EDGE_FOREST_NODES; ++g) {
    if (bnds[g + 1] < bnds[g]) return fault(why, whySize, "node %d: edge list bounds decrease", g);
    // Starts at the second entry, so lists with no or one entry pass. Equal neighbours fail too: a
    // repeat would let one leaf vote twice for the same pixel.
    for (uint32_t i = bnds[g] + 1; i < bnds[g + 1]; ++i)
      if (m->eBins[i] <= m->eBins[i - 1])
        return fault(why, whySize, "node %d: edge list not ascending at entry %u", g, i);
  }
  std::vector<uint8_t> reached(EDGE_FOREST_SLOTS);
  for (int32_t t = 0; t < EDGE_FOREST_TREES; ++t) {
    std::fill(reached.begin(), reached.end(), 0);
    reached[0] = 1;
    // One ascending pass is enough: links may point only to later slots, so the parent of slot k,
    // if there is one, has been visited and reached[k] is final here.
    for (int32_t k = 0; k < EDGE_FOREST_SLOTS; ++k) {
      const int32_t g = t * EDGE_FOREST_SLOTS + k;
      const uint32_t c = m->child[g];
      const bool hasList = bnds[g + 1] != bnds[g];
      if (c == 0) {
        if (m->fids[g] != 0 || m->thrs[g] != 0.0f)
          return fault(why, whySize, "tree %d slot %d: leaf with a feature or threshold", t, k);
        if (!reached[k] && hasList)
          return fault(why, whySize, "tree %d slot %d: unreachable slot with an edge list", t, k);
        continue;
      }
      if (!reached[k])
        return fault(why, whySize, "tree %d slot %d: unreachable slot with children", t, k);
      // Both children, c - 1 and c, must lie behind slot k and inside the tree. The smallest link
      // of the root is 2 (children 1 and 2); link 1 would make the root its own child.
      if (c - 1 <= (uint32_t)k || c >= (uint32_t)EDGE_FOREST_SLOTS)
        return fault(why, whySize, "tree %d slot %d: child link %u outside %d..%d", t, k, c, k + 2,
                     EDGE_FOREST_SLOTS - 1);
      // The walk in edgesDetectMex indexes its offset tables with this id unchecked, so the bound
      // has to hold here.
      if (m->fids[g] >= EDGE_FOREST_FEATURES)
        return fault(why, whySize, "tree %d slot %d: feature %u out of range", t, k, m->fids[g]);
      if (hasList) return fault(why, whySize, "tree %d slot %d: internal node with an edge list", t, k);
      // Child pairs can overlap by one slot: links 4 and 5 own slots 3, 4 and 4, 5. Hence both
      // slots are tested.
      if (reached[c - 1] || reached[c])
        return fault(why, whySize, "tree %d slot %d: child slot %u already has a parent", t, k,
                     reached[c - 1] ? c - 1 : c);
      reached[c - 1] = reached[c] = 1;
    }
  }
  return 0;
}

extern "C" int32_t EdgeForestFromBlob(const void *blob, size_t size, EdgeForestModel *view,
                                      char *why, int32_t whySize) {
  if (why && whySize > 0) why[0] = 0;
  if (!blob || !view) return fault(why, whySize, "missing blob");
  if (size < (size_t)EDGE_FOREST_FIXED_BYTES)
    return fault(why, whySize, "blob of %zu bytes is shorter than the %d bytes of the node arrays",
                 size, EDGE_FOREST_FIXED_BYTES);
  if (size - EDGE_FOREST_FIXED_BYTES > UINT32_MAX) return fault(why, whySize, "blob too large");
  if (reinterpret_cast<uintptr_t>(blob) & 3) return fault(why, whySize, "blob not 4-byte aligned");
  const uint8_t *p = static_cast<const uint8_t *>(blob);
  EdgeForestModel m;
  m.thrs = reinterpret_cast<const float *>(p);
  m.fids = reinterpret_cast<const uint16_t *>(p + EDGE_FOREST_NODES * 4);
  m.child = reinterpret_cast<const uint16_t *>(p + EDGE_FOREST_NODES * 6);
  m.KELM_eBnds = reinterpret_cast<const uint32_t *>(p + EDGE_FOREST_NODES * 8);
  // The blob stores no length for eBins: all bytes after the fixed part count, and the validator
  // compares them with the last bound.
  m.binCount = (uint32_t)(size - EDGE_FOREST_FIXED_BYTES);
  m.eBins = p + EDGE_FOREST_FIXED_BYTES;
  const int32_t res = EdgeForestValidate(&m, why, whySize);
  // Copied only after validation, so a failed call leaves the caller's view as it was.
  if (res == 0) *view = m;
  return res;
}

extern "C" const EdgeForestModel *EdgeForestBuiltin(void) {
  // Validated once; the function-local static makes concurrent first calls
  // safe.
  static EdgeForestModel view;
  // A failed validation is kept as well: later calls return the same null without checking the
  // blob again.
  static const EdgeForestModel *const model = [] {
    const size_t size = (size_t)(zep_edge_forest_blob_end - zep_edge_forest_blob);
    return EdgeForestFromBlob(zep_edge_forest_blob, size, &view, nullptr, 0) == 0
               ? static_cast<const EdgeForestModel *>(&view)
               : nullptr;
  }();
  return model;
}
