// Structured random forest trainer for the built-in edge model.
//
// The trainer follows the structured-forest method of Dollar and Zitnick
// (ICCV 2013, PAMI 2015): every tree sees its own random quarter of the 7228
// window features and its own sample of 32 x 32 windows, half of them with a
// boundary in their 16 x 16 label patch; at every node the label patches are
// mapped to binary "same segment?" vectors over 256 random pixel pairs and
// split into two classes by the sign of their first principal component, and
// the node takes the best Gini split over sqrt(F) random features. Trees
// grow breadth first into the 32,409 slots of the detector's format; a leaf
// stores the edge pixels of its medoid segmentation.
//
// Features are the detector's own: the library's channel code on the image
// padded by 16, window (r, c) at channel row r, column c, its label patch on
// source rows 2r-8 .. 2r+7 and columns 2c-8 .. 2c+7.
//
// Everything is a function of the images, the parameters and the seed: each
// tree draws from its own generator, so the forest does not depend on the
// number of threads.
#ifndef EDGEFOREST_FOREST_TRAIN_H
#define EDGEFOREST_FOREST_TRAIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "edges/edgeforest.h"

namespace edgeforest {

// Sizes fixed by the detector's model format.
constexpr int kTrees = 8;
constexpr int kSlots = 32409;
constexpr int kChannels = 13;
constexpr int kPatch = 16;            // channel window and label patch side
constexpr int kRegFeatures = 3328;    // 13 channels x 16 x 16
constexpr int kSimFeatures = 3900;    // 13 channels x 300 cell pairs
constexpr int kFeatures = kRegFeatures + kSimFeatures;

// One training image: BGR pixels (row-major, 3 bytes per pixel, no row
// padding) and one or more segmentations (row-major labels, > 0; 0 is a
// label like any other).
struct TrainImage {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  std::vector<std::vector<uint16_t>> segs;
};

// The feature channels of one image as the detector sees them: the
// regression and similarity stacks, 13 column-major planes of rows x cols.
struct Channels {
  int rows = 0, cols = 0;   // Hs and Ws of the padded image
  std::vector<float> reg, sim;
};

// Computes the channels of a BGR image with the library's channel code.
// Returns false when memory runs out.
bool ComputeChannels(const uint8_t *bgr, int width, int height, Channels *out);

// Value of feature f (0..7227) of window (r, c).
float FeatureValue(const Channels &ch, int r, int c, int f);

struct Params {
  int trees = kTrees;
  int64_t positives = 100000;   // windows with a boundary in the label patch, per tree
  int64_t negatives = 100000;   // windows without, per tree
  int featureFraction = 4;      // a tree sees kFeatures / featureFraction features
  int splitFeatures = 0;        // candidates per node; 0 = sqrt of the tree's features
  int pairs = 256;              // pixel pairs of the label discretisation
  int pcaRows = 20000;          // at most this many rows estimate the principal component
  int powerIterations = 15;
  int minChild = 8;
  int maxDepth = 64;
  int minSegment = 5;           // leaf segments of at most this many pixels are merged
  uint64_t seed = 1;
  int threads = 4;
  int traceWindows = 64;        // per tree: windows whose leaves are recorded
};

// The five arrays of the model, 8 x 32409 slots.
struct Forest {
  std::vector<float> thrs;
  std::vector<uint16_t> fids;
  std::vector<uint16_t> child;
  std::vector<uint32_t> eBnds;   // slots + 1 entries
  std::vector<uint8_t> eBins;
};

// A training window and the global slot its tree sent it to.
struct TraceEntry {
  int image, r, c, tree;
  uint32_t leaf;
};

struct TreeStats {
  int nodes = 0, leaves = 0, depth = 0;
  int64_t samples = 0;
  double seconds = 0;
};

struct TrainResult {
  Forest forest;
  std::vector<TraceEntry> trace;
  std::vector<TreeStats> stats;
};

// Trains the forest. Returns an empty string on success, else the reason.
std::string Train(const std::vector<TrainImage> &images, const Params &p,
                  TrainResult *out, bool verbose = false);

// The library's view of a forest (valid while the forest lives).
EdgeForestModel View(const Forest &f);

// The library's format validator on a forest: empty when it accepts it.
std::string Validate(const Forest &f);

// Little-endian blob: thrs, fids, child, eBnds, eBins, in that order.
std::vector<uint8_t> Serialize(const Forest &f);
// The inverse; false when the blob's size does not fit the format.
bool Deserialize(const std::vector<uint8_t> &blob, Forest *f);

// Leaf that tree `tree` reaches for window (r, c) in the trainer's own walk.
uint32_t WalkTree(const Forest &f, const Channels &ch, int tree, int r, int c);

// Format checks (links, slot budget, feature ids, edge lists); empty when
// the forest is well formed, else the first fault found.
std::string CheckFormat(const Forest &f);

// Edge list of a leaf from its 16 x 16 label patch (p = col * 16 + row):
// segments of at most minSeg pixels merge into the neighbour they share
// most border with; a pixel is an edge pixel when its two neighbours of a
// central difference in x or in y (one-sided at the border) differ.
void LeafEdges(const uint8_t *labels, int minSeg, std::vector<uint8_t> *edges);

// FNV-1a 64 of a byte string, as 16 hex digits.
std::string Hash64(const std::vector<uint8_t> &bytes);

}  // namespace edgeforest

#endif
