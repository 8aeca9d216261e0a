// Structured-forest edge detection: offset tables, the forest walk, votes
// and the final map.
#include "edges/edgesdetect.h"

#include <math.h>
#include <string.h>

#include <new>

#include "edges/edgechns.h"
#include "edges/edgefilters.h"
#include "edges/edgeopts.h"
#include "vantrel.h"

namespace {

// These sizes are compiled into the walk, while EdgesDetect takes its crop and vote scale from
// copts. labelWidth and treesPerPixel there must stay equal to kPatch and kTreesPerWindow.
constexpr int32_t kPatch = 16;   // output patch side; the walk's constants
constexpr int32_t kChannels = 13;
constexpr int32_t kTreesPerWindow = 4;
constexpr int32_t kCells = 5;

// The count is 64-bit so that an oversized table is refused, not wrapped. A zero count still asks
// for one byte, which leaves null to mean failure.
int32_t *alloc_ints(MHandle mem, int64_t n) {
  if (n < 0 || n * (int64_t)sizeof(int32_t) > INT32_MAX) return nullptr;
  return static_cast<int32_t *>(MMemAlloc(mem, (MLong)(n > 0 ? n * sizeof(int32_t) : 1)));
}

}  // namespace

extern "C" int32_t *KELM_buildLookup(MHandle mem, const int32_t dims[3], int32_t s) {
  const int32_t R = dims[0], C = dims[1], D = dims[2];
  int32_t *table = alloc_ints(mem, (int64_t)s * s * D);
  if (!table) return nullptr;
  int32_t n = 0;
  // The loop order is the numbering of the regression features and of the eBins positions. With s
  // = 16, entry 300 is plane 1, column 2, row 12, so its offset is 12 + 2*R + R*C.
  for (int32_t z = 0; z < D; ++z)
    for (int32_t c = 0; c < s; ++c)
      for (int32_t r = 0; r < s; ++r) table[n++] = r + c * R + z * R * C;
  return table;
}

extern "C" int32_t KELM_buildLookupSs(MHandle mem, int32_t *&tableA, int32_t *&tableB,
                                      const int32_t dims[3], int32_t s, int32_t n) {
  const int32_t R = dims[0], C = dims[1], D = dims[2], m = n * n;
  const int64_t count = (int64_t)(m * (m - 1) / 2) * D;
  tableA = alloc_ints(mem, count);
  tableB = tableA ? alloc_ints(mem, count) : nullptr;
  // A null tableB covers a failure of either allocation; tableA is released so the caller gets
  // both tables or neither.
  if (!tableB) {
    if (tableA) MMemFree(mem, tableA);
    tableA = nullptr;
    return EDGE_ERR_MEMORY;
  }
  int32_t cellPos[16];
  // s / n is an integer division. For s = 16 and n = 5 it gives 3, so k = 2 and the cell positions
  // become 1, 4, 8, 11 and 14.
  const int32_t k = (int32_t)((s / n) * 0.5 + 0.5);
  for (int32_t i = 1; i <= n && i <= 16; ++i)
    cellPos[i - 1] = (int32_t)(i * (s - 1 + 2 * k) / (n + 1.0) - k + 0.5);
  int32_t e = 0;
  for (int32_t z = 0; z < D; ++z)
    for (int32_t a = 0; a < m - 1; ++a)
      for (int32_t b = a + 1; b < m; ++b) {
        // Entry e matches feature id 3328 + e, 300 pairs per channel when n is 5. Entry 24 is the
        // pair (1, 2) of channel 0: offsets 4 + R and 8 + R.
        tableA[e] = z * R * C + cellPos[a / n] * R + cellPos[a % n];
        tableB[e] = z * R * C + cellPos[b / n] * R + cellPos[b % n];
        ++e;
      }
  return EDGE_OK;
}

extern "C" int32_t edgesDetectMex(MHandle mem, const float *reg, const float *sim, int32_t rows,
                                  int32_t cols, float *&votes, int32_t &voteRows,
                                  int32_t &voteCols, int32_t &voteDepth, uint32_t *&leafIndex,
                                  int32_t &winRows, int32_t &winCols, int32_t &winTrees,
                                  const EdgeForestModel *model) {
  // Cleared before the first return, because callers free both pointers after a failure too.
  votes = nullptr;
  leafIndex = nullptr;
  if (!model) model = EdgeForestBuiltin();
  if (!model) return EDGE_ERR_INVALID;
  // A window spans 32 pixels and moves by 2. For rows = 132 this gives h1 = 50 and a vote map of
  // 116 rows. Smaller inputs are clamped to no windows, leaving an empty map of at least 16 x 16.
  int32_t h1 = (int32_t)ceil((rows - 32) * 0.5), w1 = (int32_t)ceil((cols - 32) * 0.5);
  if (h1 < 0) h1 = 0;
  if (w1 < 0) w1 = 0;
  const int32_t VR = 2 * h1 + kPatch, VC = 2 * w1 + kPatch;
  voteRows = VR;
  voteCols = VC;
  voteDepth = 1;
  winRows = h1;
  winCols = w1;
  winTrees = kTreesPerWindow;
  const int32_t R = rows / 2;
  const int32_t chnDims[3] = {R, cols / 2, kChannels};
  const int32_t voteDims[3] = {VR, VC, 1};
  int32_t *labelOffsets = KELM_buildLookup(mem, voteDims, kPatch);
  int32_t *patchOffsets = labelOffsets ? KELM_buildLookup(mem, chnDims, kPatch) : nullptr;
  int32_t *simA = nullptr, *simB = nullptr;
  int32_t res = patchOffsets ? KELM_buildLookupSs(mem, simA, simB, chnDims, kPatch, kCells)
                             : EDGE_ERR_MEMORY;
  const int64_t voteBytes = (int64_t)VR * VC * (int64_t)sizeof(float);
  const int64_t leafCount = (int64_t)h1 * w1 * kTreesPerWindow;
  if (res == EDGE_OK) {
    // MMemAlloc takes a 32-bit size, so both byte counts are checked in 64 bits before they are
    // narrowed.
    if (voteBytes > INT32_MAX || leafCount * 4 > INT32_MAX) {
      res = EDGE_ERR_MEMORY;
    } else {
      votes = static_cast<float *>(MMemAlloc(mem, (MLong)voteBytes));
      leafIndex = votes ? static_cast<uint32_t *>(MMemAlloc(mem, (MLong)(leafCount > 0 ? leafCount * 4 : 4)))
                        : nullptr;
      if (!leafIndex) res = EDGE_ERR_MEMORY;
    }
  }
  if (res == EDGE_OK) {
    memset(votes, 0, (size_t)voteBytes);
    memset(leafIndex, 0, (size_t)leafCount * 4);
    const float *thrs = model->thrs;
    const uint16_t *fids = model->fids, *child = model->child;
    // Walk: windows at every second pixel, 4 trees each, the two halves of
    // the forest alternating between neighbouring windows.
    for (int32_t c = 0; c < w1; ++c)
      for (int32_t t = 0; t < kTreesPerWindow; ++t)
        for (int32_t r0 = 0; r0 < 2; ++r0)
          for (int32_t r = r0; r < h1; r += 2) {
            const int32_t o = r + c * R;
            // Windows with even r + c use trees 0..3, odd ones 4..7. Stepping r by 2 from r0 keeps
            // the parity, so the whole inner loop stays in one tree.
            const int32_t tree = (t + kTreesPerWindow * ((r + c) % 2)) % EDGE_FOREST_TREES;
            const uint32_t t1 = (uint32_t)tree * EDGE_FOREST_SLOTS;
            uint32_t k = t1;
            // k is a global node index, while links count from the tree's root; t1 converts
            // between them. The loop ends because a valid link points to a later slot and leaves
            // have link 0.
            while (child[k]) {
              const uint32_t f = fids[k];
              float v;
              if (f < (uint32_t)EDGE_FOREST_REG_FEATURES)
                v = reg[o + patchOffsets[f]];
              else
                v = sim[o + simA[f - EDGE_FOREST_REG_FEATURES]] -
                    sim[o + simB[f - EDGE_FOREST_REG_FEATURES]];
              // Not-a-number takes the second branch.
              k = t1 + (v < thrs[k] ? child[k] - 1u : child[k]);
            }
            // Holds the global index, so the vote pass can look up bnds directly. That pass must
            // use the same window and tree layout.
            leafIndex[r + (size_t)c * h1 + (size_t)t * h1 * w1] = k;
          }
    // Votes: every leaf list adds 1 at its patch positions.
    const uint32_t *bnds = model->KELM_eBnds;
    const uint8_t *bins = model->eBins;
    for (int32_t c = 0; c < w1; ++c)
      for (int32_t r = 0; r < h1; ++r) {
        // One window step is one channel sample but two vote pixels. Window (3, 5) therefore votes
        // in rows 6..21 and columns 10..25.
        float *V = votes + 2 * r + (size_t)2 * c * VR;
        for (int32_t t = 0; t < kTreesPerWindow; ++t) {
          const uint32_t g = leafIndex[r + (size_t)c * h1 + (size_t)t * h1 * w1];
          for (uint32_t j = bnds[g]; j < bnds[g + 1]; ++j) V[labelOffsets[bins[j]]] += 1.0f;
        }
      }
  }
  // The offset tables are released on success and failure alike; votes and leafIndex stay with the
  // caller.
  if (simB) MMemFree(mem, simB);
  if (simA) MMemFree(mem, simA);
  if (patchOffsets) MMemFree(mem, patchOffsets);
  if (labelOffsets) MMemFree(mem, labelOffsets);
  return res;
}

int32_t KELM_EdgesDetect::EdgesDetect(MHandle mem, const uint8_t *data, int32_t width,
                                      int32_t height, int32_t stride, int32_t channels,
                                      uint8_t *dst, int32_t dstStride,
                                      const EdgeForestModel *model) {
  if (!data || !dst || width <= 0 || height <= 0 || channels != 3 ||
      stride < width * channels || dstStride < width)
    return EDGE_ERR_INVALID;
  // Resolved before the image buffers are allocated, so an invalid forest costs no work.
  if (!model) model = EdgeForestBuiltin();
  if (!model) return EDGE_ERR_INVALID;
  const copts *opts = copts::Instance();
  if (!opts) return EDGE_ERR_MEMORY;
  // Vote row v belongs to padded row v + 8, the middle 16 of a window's 32 rows. Source row y is
  // padded row y + 16, hence vote row y + 8.
  const int32_t pad = opts->patchWidth / 2, crop = opts->labelWidth / 2;
  const int64_t H = (int64_t)height + 2 * pad, W = (int64_t)width + 2 * pad;
  // Every buffer stays below 2 GiB (the host allocator's size is 32-bit).
  if (H * W * kChannels * (int64_t)sizeof(float) > INT32_MAX / 2) return EDGE_ERR_MEMORY;
  const float shrinkInv = 1.0f / (float)opts->shrink;
  // An odd padded size loses its last row or column: H = 133 gives Hs = 66, and the walk is told
  // 132. The vote map still covers the cropped area.
  const int32_t Hs = (int32_t)((float)H * shrinkInv), Ws = (int32_t)((float)W * shrinkInv);
  const size_t planeBytes = sizeof(float) * (size_t)Hs * Ws * kChannels;

  // The frame object lives in a host block too: a failed allocation is a
  // result, never an exception on the worker thread.
  void *frameBlock = MMemAlloc(mem, (MLong)sizeof(KELM_MatlabMexFrame));
  // Each allocation from here on is tried only if the one before succeeded, so testing simCh alone
  // covers the whole chain.
  KELM_MatlabMexFrame *frame = frameBlock ? new (frameBlock) KELM_MatlabMexFrame : nullptr;
  uint8_t *planar = frame ? static_cast<uint8_t *>(MMemAlloc(mem, channels * width * height)) : nullptr;
  uint8_t *padded = planar ? static_cast<uint8_t *>(MMemAlloc(mem, (MLong)(H * W * channels))) : nullptr;
  float *regCh = padded ? static_cast<float *>(MMemAlloc(mem, (MLong)planeBytes)) : nullptr;
  float *simCh = regCh ? static_cast<float *>(MMemAlloc(mem, (MLong)planeBytes)) : nullptr;
  // These start as null so that the cleanup at the end can run from whichever stage failed.
  float *votes = nullptr, *map = nullptr;
  uint32_t *leaves = nullptr;
  int32_t res = simCh ? EDGE_OK : EDGE_ERR_MEMORY;
  if (res == EDGE_OK) {
    frame->zepImgToMexFormat(data, width, height, stride, channels, planar);
    res = KELM_padSymmetric(mem, planar, padded, height, width, channels, pad, pad, pad, pad);
  }
  if (res == EDGE_OK)
    res = frame->zepEedgesMexChns(mem, padded, (int32_t)H, (int32_t)W, channels, regCh, simCh);
  int32_t vr = 0, vc = 0, vd = 0, h1 = 0, w1 = 0, nt = 0;
  if (res == EDGE_OK)
    res = edgesDetectMex(mem, regCh, simCh, 2 * Hs, 2 * Ws, votes, vr, vc, vd, leaves, h1, w1, nt,
                         model);
  if (res == EDGE_OK) {
    map = static_cast<float *>(MMemAlloc(mem, (MLong)(sizeof(float) * (size_t)width * height)));
    if (!map) res = EDGE_ERR_MEMORY;
  }
  if (res == EDGE_OK) {
    const double stride2 = opts->sampleStride;
    // With the options 2, 16 and 4 this is 8 / 256 / 4 = 1/128. A pixel lies in at most 8 x 8
    // windows of 4 trees, so 256 votes scale to 2.
    const float t = (float)(((2 * stride2) * stride2 / (opts->labelWidth * opts->labelWidth)) /
                            opts->treesPerPixel);
    for (int32_t x = 0; x < width; ++x)
      for (int32_t y = 0; y < height; ++y)
        map[y + (size_t)x * height] = votes[(y + crop) + (size_t)(x + crop) * vr] * t;
    // In place: each column is smoothed against its already smoothed left
    // neighbour.
    res = zepConvTri(mem, map, height, width, 1, map, 1.0f, 1.0f);
  }
  // The destination is first touched here, after the last step that can fail.
  if (res == EDGE_OK)
    for (int32_t y = 0; y < height; ++y) {
      uint8_t *row = dst + (size_t)y * dstStride;
      for (int32_t x = 0; x < width; ++x) {
        const float v = map[y + (size_t)x * height] * 255;
        // Values above 1 are expected, since the map reaches 2. In a flat area 64 votes give 0.5
        // and are stored as 127; 128 votes or more give 255.
        row[x] = v > 255 ? 255 : (uint8_t)(int32_t)v;
      }
    }
  if (map) MMemFree(mem, map);
  if (leaves) MMemFree(mem, leaves);
  if (votes) MMemFree(mem, votes);
  if (simCh) MMemFree(mem, simCh);
  if (regCh) MMemFree(mem, regCh);
  if (padded) MMemFree(mem, padded);
  if (planar) MMemFree(mem, planar);
  // The frame was built by placement new, so its destructor is called by hand before its block is
  // freed.
  if (frame) frame->~KELM_MatlabMexFrame();
  if (frameBlock) MMemFree(mem, frameBlock);
  return res;
}
