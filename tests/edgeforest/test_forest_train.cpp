// The edge forest trainer: determinism, format of its output, leaf lists,
// and agreement of its walk with the detector's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "edges/edgesdetect.h"
#include "forest_train.h"
#include "vantrel.h"

using namespace edgeforest;

namespace {

// Small occlusion scenes: a ramp background and a few flat discs and
// rectangles drawn back to front, with mild noise; labels are exact.
TrainImage Scene(uint32_t seed, int w, int h) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  TrainImage im;
  im.width = w;
  im.height = h;
  im.bgr.assign((size_t)w * h * 3, 0);
  std::vector<uint16_t> lab((size_t)w * h, 1);
  std::vector<float> col((size_t)w * h * 3);
  const float b0[3] = {u(rng), u(rng), u(rng)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) col[((size_t)y * w + x) * 3 + k] = b0[k] * (0.6f + 0.4f * x / w);
  const int shapes = 4 + (int)(rng() % 4);
  for (int s = 0; s < shapes; ++s) {
    const float cx = u(rng) * w, cy = u(rng) * h, r = 6 + u(rng) * w / 3;
    const bool disc = rng() & 1;
    const float c[3] = {u(rng), u(rng), u(rng)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float dx = x - cx, dy = y - cy;
        const bool in = disc ? dx * dx + dy * dy <= r * r
                             : std::fabs(dx) <= r && std::fabs(dy) <= 0.6f * r;
        if (!in) continue;
        lab[(size_t)y * w + x] = (uint16_t)(s + 2);
        for (int k = 0; k < 3; ++k) col[((size_t)y * w + x) * 3 + k] = c[k];
      }
  }
  std::normal_distribution<float> noise(0.0f, 3.0f);
  for (size_t i = 0; i < col.size(); ++i) {
    const float v = col[i] * 255.0f + noise(rng);
    im.bgr[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f);
  }
  im.segs.push_back(lab);
  return im;
}

std::vector<TrainImage> Scenes(int n) {
  std::vector<TrainImage> v;
  for (int i = 0; i < n; ++i) v.push_back(Scene(100 + i, 96 + 8 * (i % 3), 80 + 6 * (i % 2)));
  return v;
}

Params SmokeParams(int threads) {
  Params p;
  p.positives = 1000;
  p.negatives = 1000;
  p.maxDepth = 12;
  p.threads = threads;
  p.seed = 7;
  p.traceWindows = 200;
  return p;
}

}  // namespace

// The same images, parameters and seed give the same bytes, whatever the
// number of threads; another seed gives another forest. Every output passes
// the format checks.
TEST(EdgeForestTrain, SmokeTrainingIsDeterministicAcrossThreadCounts) {
  const std::vector<TrainImage> images = Scenes(6);
  std::string first;
  for (int threads : {1, 3, 8, 1}) {
    TrainResult r;
    ASSERT_EQ(Train(images, SmokeParams(threads), &r), "");
    EXPECT_EQ(CheckFormat(r.forest), "") << threads << " threads";
    EXPECT_EQ(Validate(r.forest), "") << threads << " threads";
    const std::string h = Hash64(Serialize(r.forest));
    if (first.empty())
      first = h;
    else
      EXPECT_EQ(h, first) << threads << " threads";
    ASSERT_EQ(r.stats.size(), 8u);
    for (const TreeStats &s : r.stats) {
      EXPECT_GT(s.nodes, 1);
      EXPECT_LE(s.depth, 12);
    }
  }
  Params other = SmokeParams(2);
  other.seed = 8;
  TrainResult r;
  ASSERT_EQ(Train(images, other, &r), "");
  EXPECT_EQ(CheckFormat(r.forest), "");
  EXPECT_EQ(Validate(r.forest), "");
  EXPECT_NE(Hash64(Serialize(r.forest)), first);
}

// The blob round-trips, and the format checks reject each kind of fault.
TEST(EdgeForestTrain, SerialisedForestRoundTripsAndChecksCatchFaults) {
  TrainResult r;
  ASSERT_EQ(Train(Scenes(3), SmokeParams(2), &r), "");
  const std::vector<uint8_t> blob = Serialize(r.forest);
  EXPECT_EQ(blob.size(), 259272u * 8 + 259273u * 4 + r.forest.eBins.size());
  Forest back;
  ASSERT_TRUE(Deserialize(blob, &back));
  EXPECT_EQ(Serialize(back), blob);
  std::vector<uint8_t> shortBlob(blob.begin(), blob.end() - 1);
  EXPECT_FALSE(Deserialize(shortBlob, &back));

  // An internal node and a leaf with edges of tree 0.
  int inner = -1, leaf = -1;
  for (int k = 0; k < kSlots && (inner < 0 || leaf < 0); ++k) {
    if (r.forest.child[k] && inner < 0) inner = k;
    if (!r.forest.child[k] && r.forest.eBnds[k + 1] - r.forest.eBnds[k] >= 2 && leaf < 0) leaf = k;
  }
  ASSERT_GE(inner, 0);
  ASSERT_GE(leaf, 0);
  struct Case {
    const char *what;
    void (*spoil)(Forest *, int inner, int leaf);
  } cases[] = {
      {"link past the tree", [](Forest *f, int i, int) { f->child[i] = (uint16_t)kSlots; }},
      {"link back to the node", [](Forest *f, int i, int) { f->child[i] = (uint16_t)i; }},
      {"feature id past 7227", [](Forest *f, int i, int) { f->fids[i] = (uint16_t)kFeatures; }},
      {"threshold not finite", [](Forest *f, int i, int) { f->thrs[i] = NAN; }},
      {"leaf with a feature", [](Forest *f, int, int l) { f->fids[l] = 3; }},
      {"list not ascending",
       [](Forest *f, int, int l) { std::swap(f->eBins[f->eBnds[l]], f->eBins[f->eBnds[l] + 1]); }},
      {"bounds not closing", [](Forest *f, int, int) { f->eBins.push_back(0); }},
  };
  for (const Case &c : cases) {
    Forest f = r.forest;
    c.spoil(&f, inner, leaf);
    EXPECT_NE(CheckFormat(f), "") << c.what;
    if (std::string(c.what) != "threshold not finite") {  // the library's validator allows any float
      EXPECT_NE(Validate(f), "") << c.what;
    }
  }
}

// Leaf lists: a straight vertical boundary gives the two columns beside it;
// a segment of 5 pixels or fewer merges away; one segment gives no list.
TEST(EdgeForestTrain, LeafEdgeListsFromLabelPatches) {
  uint8_t lab[256];
  std::vector<uint8_t> e;
  for (int p = 0; p < 256; ++p) lab[p] = p / 16 < 8 ? 0 : 1;   // columns 0..7 | 8..15
  LeafEdges(lab, 5, &e);
  ASSERT_EQ(e.size(), 32u);
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i], (i < 16 ? 7 * 16 : 8 * 16) + i % 16);

  std::memset(lab, 0, sizeof lab);
  for (int p : {5 * 16 + 5, 5 * 16 + 6, 6 * 16 + 5, 6 * 16 + 6, 7 * 16 + 5}) lab[p] = 1;
  LeafEdges(lab, 5, &e);
  EXPECT_TRUE(e.empty()) << "a 5-pixel segment merges into its surroundings";
  lab[7 * 16 + 6] = 1;   // 6 pixels: kept
  LeafEdges(lab, 5, &e);
  EXPECT_FALSE(e.empty());
  for (size_t i = 1; i < e.size(); ++i) EXPECT_LT(e[i - 1], e[i]);
}

// The trainer records which leaf each traced training window reached while
// growing; walking the finished forest on freshly computed channels of the
// same image must reach the same leaf.
TEST(EdgeForestTrain, TracedWindowsReachTheirTrainingLeaves) {
  const std::vector<TrainImage> images = Scenes(4);
  TrainResult r;
  ASSERT_EQ(Train(images, SmokeParams(4), &r), "");
  ASSERT_FALSE(r.trace.empty());
  std::vector<Channels> ch(images.size());
  for (size_t i = 0; i < images.size(); ++i)
    ASSERT_TRUE(ComputeChannels(images[i].bgr.data(), images[i].width, images[i].height, &ch[i]));
  int checked = 0;
  for (const TraceEntry &t : r.trace) {
    EXPECT_EQ(WalkTree(r.forest, ch[t.image], t.tree, t.r, t.c), t.leaf)
        << "image " << t.image << " window " << t.r << "," << t.c << " tree " << t.tree;
    ++checked;
  }
  EXPECT_EQ(checked, 8 * 200);
}

// Bad inputs are refused with a reason.
TEST(EdgeForestTrain, RefusesUnusableInput) {
  TrainResult r;
  EXPECT_NE(Train({}, SmokeParams(1), &r), "");
  std::vector<TrainImage> v = Scenes(1);
  v[0].segs.clear();
  EXPECT_NE(Train(v, SmokeParams(1), &r), "");
  v = Scenes(1);
  v[0].segs[0].pop_back();
  EXPECT_NE(Train(v, SmokeParams(1), &r), "");
  v = Scenes(1);
  Params p = SmokeParams(1);
  p.trees = 9;
  EXPECT_NE(Train(v, p, &r), "");
}

// The library's detector walks the trained forest over the channels of the
// whole image; for every traced training window whose tree the detector
// evaluates there (trees 0..3 on even r + c, 4..7 on odd), it must reach the
// leaf the trainer sent that window to. Catches any disagreement in feature
// layout, channel order, cell positions, window origin or parity.
TEST(EdgeForestTrain, TrainerAndDetectorReachTheSameLeaf) {
  const std::vector<TrainImage> images = Scenes(4);
  TrainResult r;
  ASSERT_EQ(Train(images, SmokeParams(3), &r), "");
  ASSERT_EQ(Validate(r.forest), "");
  const EdgeForestModel view = View(r.forest);
  int checked = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    Channels ch;
    ASSERT_TRUE(ComputeChannels(images[i].bgr.data(), images[i].width, images[i].height, &ch));
    float *votes = nullptr;
    uint32_t *leaves = nullptr;
    int32_t vr = 0, vc = 0, vd = 0, h1 = 0, w1 = 0, wt = 0;
    ASSERT_EQ(edgesDetectMex(nullptr, ch.reg.data(), ch.sim.data(), 2 * ch.rows, 2 * ch.cols,
                             votes, vr, vc, vd, leaves, h1, w1, wt, &view),
              0);
    ASSERT_EQ(wt, 4);
    for (const TraceEntry &e : r.trace) {
      if (e.image != (int)i) continue;
      const int t = (e.tree - 4 * ((e.r + e.c) % 2) + 8) % 8;
      if (t >= 4) continue;
      ASSERT_LT(e.r, h1);
      ASSERT_LT(e.c, w1);
      EXPECT_EQ(leaves[(size_t)e.r + (size_t)e.c * h1 + (size_t)t * h1 * w1], e.leaf)
          << "image " << i << " window " << e.r << "," << e.c << " tree " << e.tree;
      ++checked;
    }
    MMemFree(nullptr, votes);
    MMemFree(nullptr, leaves);
  }
  EXPECT_GT(checked, 400);
}
