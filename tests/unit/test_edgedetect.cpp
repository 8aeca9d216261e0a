// The structured edge detector on small forests with known answers, the
// forest format validator, fastedge's argument checks and out-of-memory
// behaviour.
#include "edges/edgesdetect.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "edges/edgechns.h"
#include "edges/edgeopts.h"
#include "edges/fastedge.h"
#include "imgtk_alloc_fail.h"
#include "vantrel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A forest built node by node; every slot starts as an empty leaf.
struct TestForest {
  std::vector<float> thrs = std::vector<float>(EDGE_FOREST_NODES, 0.f);
  std::vector<uint16_t> fids = std::vector<uint16_t>(EDGE_FOREST_NODES, 0);
  std::vector<uint16_t> child = std::vector<uint16_t>(EDGE_FOREST_NODES, 0);
  std::vector<std::vector<uint8_t>> lists = std::vector<std::vector<uint8_t>>(EDGE_FOREST_NODES);
  std::vector<uint32_t> bnds;
  std::vector<uint8_t> bins;

  static int G(int tree, int slot) { return tree * EDGE_FOREST_SLOTS + slot; }
  void Split(int tree, int slot, int fid, float thr, int link) {
    fids[G(tree, slot)] = (uint16_t)fid;
    thrs[G(tree, slot)] = thr;
    child[G(tree, slot)] = (uint16_t)link;
  }
  // Packs the lists; the view stays valid while the forest lives.
  EdgeForestModel View() {
    bnds.assign(1, 0);
    bins.clear();
    for (const auto &l : lists) {
      bins.insert(bins.end(), l.begin(), l.end());
      bnds.push_back((uint32_t)bins.size());
    }
    return EdgeForestModel{thrs.data(), fids.data(), child.data(), bnds.data(),
                           bins.empty() ? nullptr : bins.data(), (uint32_t)bins.size()};
  }
};

std::vector<uint8_t> AllPositions() {
  std::vector<uint8_t> l(256);
  for (int p = 0; p < 256; ++p) l[p] = (uint8_t)p;
  return l;
}

// 8 single-leaf trees whose leaf lists every patch position.
TestForest AllPositionsForest() {
  TestForest f;
  for (int t = 0; t < EDGE_FOREST_TREES; ++t) f.lists[TestForest::G(t, 0)] = AllPositions();
  return f;
}

// Interleaved B,G,R image: left of column `step` (or above row `step` when
// horizontal) one colour, the rest another.
// The colours are a and b in blue, b and a in red, mid-grey green, so every
// LUV channel steps.
Bytes TwoColour(int w, int h, int step, bool horizontal, uint8_t a = 0, uint8_t b = 255) {
  Bytes img((size_t)w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool first = horizontal ? y < step : x < step;
      uint8_t *px = &img[((size_t)y * w + x) * 3];
      px[0] = first ? a : b;
      px[1] = 128;
      px[2] = first ? b : a;
    }
  return img;
}

// The final map from a vote map: crop by 8, scale by 1/128, [1 2 1]/4 in
// place column by column (each column against its smoothed left
// neighbour), x255, truncate, saturate. Exact: every value is dyadic.
Bytes MapFromVotes(const std::vector<double> &votes, int vr, int w, int h) {
  std::vector<double> m((size_t)w * h), out(m.size());
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) m[y + (size_t)x * h] = votes[(y + 8) + (size_t)(x + 8) * vr] / 128;
  std::vector<double> col(h);
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      const double l = x > 0 ? m[y + (size_t)(x - 1) * h] : m[y + (size_t)x * h];
      const double r = x < w - 1 ? m[y + (size_t)(x + 1) * h] : m[y + (size_t)x * h];
      col[y] = (l + 2 * m[y + (size_t)x * h] + r) / 16;
    }
    for (int y = 0; y < h; ++y) {
      const double up = h == 1 ? col[0] : y > 0 ? col[y - 1] : col[0];
      const double dn = h == 1 ? col[0] : y < h - 1 ? col[y + 1] : col[h - 1];
      m[y + (size_t)x * h] = up + 2 * col[y] + dn;
    }
  }
  Bytes map((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = m[y + (size_t)x * h] * 255;
      map[(size_t)y * w + x] = v > 255 ? 255 : (uint8_t)(int)v;
    }
  return map;
}

// Every forest a test hands the detector passes the format check first.
Bytes Detect(const Bytes &img, int w, int h, const EdgeForestModel *model, int32_t *res = nullptr) {
  char why[160];
  EXPECT_EQ(0, EdgeForestValidate(model, why, sizeof why)) << why;
  Bytes map((size_t)w * h, 0xcd);
  KELM_EdgesDetect det;
  const int32_t r = det.EdgesDetect(nullptr, img.data(), w, h, w * 3, 3, map.data(), w, model);
  if (res) *res = r;
  EXPECT_EQ(0, r);
  return map;
}

// Channels of an image exactly as the detector computes them.
struct Channels {
  int H, W, Hs, Ws, rows, cols;
  std::vector<float> reg, sim;
  Channels(const Bytes &img, int w, int h) {
    H = h + 32, W = w + 32, Hs = H / 2, Ws = W / 2, rows = 2 * Hs, cols = 2 * Ws;
    Bytes planar((size_t)w * h * 3), padded((size_t)H * W * 3);
    KELM_MatlabMexFrame frame;
    frame.zepImgToMexFormat(img.data(), w, h, w * 3, 3, planar.data());
    EXPECT_EQ(0, KELM_padSymmetric(nullptr, planar.data(), padded.data(), h, w, 3, 16, 16, 16, 16));
    reg.resize((size_t)Hs * Ws * 13);
    sim.resize(reg.size());
    EXPECT_EQ(0, frame.zepEedgesMexChns(nullptr, padded.data(), H, W, 3, reg.data(), sim.data()));
  }
  // Feature f of window (r, c), from the format's definition.
  float Feature(int f, int r, int c) const {
    const size_t plane = (size_t)Hs * Ws;
    if (f < 3328) {
      const int z = f / 256, col = (f % 256) / 16, row = f % 16;
      return reg[z * plane + (r + row) + (size_t)(c + col) * Hs];
    }
    const int g = f - 3328, z = g / 300, q = g % 300;
    const int cellPos[5] = {1, 4, 8, 11, 14};
    int a = 0, b = 1, n = 0;
    for (int i = 0; i < 24; ++i)
      for (int j = i + 1; j < 25; ++j)
        if (n++ == q) a = i, b = j;
    auto cell = [&](int i) {
      return sim[z * plane + (r + cellPos[i % 5]) + (size_t)(c + cellPos[i / 5]) * Hs];
    };
    return cell(a) - cell(b);
  }
};

// Votes of depth-1 trees (root feature fid[t] against thr[t], leaf lists
// left[t] / right[t]) from the format's definition of the walk.
std::vector<double> ExpectedVotes(const Channels &ch, const int fid[8], const float thr[8],
                                  const std::vector<uint8_t> left[8],
                                  const std::vector<uint8_t> right[8], int &vr, float *closest) {
  const int h1 = (int)ceil((ch.rows - 32) * 0.5), w1 = (int)ceil((ch.cols - 32) * 0.5);
  vr = 2 * h1 + 16;
  std::vector<double> votes((size_t)vr * (2 * w1 + 16), 0.0);
  *closest = std::numeric_limits<float>::infinity();
  for (int c = 0; c < w1; ++c)
    for (int r = 0; r < h1; ++r)
      for (int t = 0; t < 4; ++t) {
        const int tree = (t + 4 * ((r + c) % 2)) % 8;
        const float v = ch.Feature(fid[tree], r, c);
        *closest = std::min(*closest, fabsf(v - thr[tree]));
        const auto &list = v < thr[tree] ? left[tree] : right[tree];
        for (uint8_t p : list) votes[(2 * r + p % 16) + (size_t)(2 * c + p / 16) * vr] += 1;
      }
  return votes;
}

// A threshold between two distinct values of feature f over all windows,
// near the quantile `frac`, far from every value.
float SafeThreshold(const Channels &ch, int f, float frac) {
  std::vector<float> v;
  for (int c = 0; c < ch.cols / 2 - 16; ++c)
    for (int r = 0; r < ch.rows / 2 - 16; ++r) v.push_back(ch.Feature(f, r, c));
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  EXPECT_GT(v.size(), 1u) << "feature " << f << " is constant";
  if (v.size() < 2) return 0.f;
  size_t best = 0;
  double bestScore = -1;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    const double gap = v[i + 1] - v[i], off = fabs((double)i / (v.size() - 1) - frac);
    const double score = gap / (0.05 + off);
    if (score > bestScore) bestScore = score, best = i;
  }
  return (v[best] + v[best + 1]) / 2;
}

// ---- Format validator ----

TEST(EdgeForest, BuiltInAndSmallestForestsAreValid) {
  const EdgeForestModel *builtin = EdgeForestBuiltin();
  ASSERT_NE(nullptr, builtin);
  char why[160];
  EXPECT_EQ(0, EdgeForestValidate(builtin, why, sizeof why)) << why;
  TestForest smallest;
  EdgeForestModel v = smallest.View();
  EXPECT_EQ(0, EdgeForestValidate(&v, why, sizeof why)) << why;
  TestForest all = AllPositionsForest();
  v = all.View();
  EXPECT_EQ(0, EdgeForestValidate(&v, why, sizeof why)) << why;
}

TEST(EdgeForest, ValidatorRejectsEachFormatFault) {
  struct Case {
    const char *what;
    std::function<void(TestForest &)> spoil;
    std::function<void(EdgeForestModel &)> spoilView;
  };
  const int last = EDGE_FOREST_SLOTS - 1;
  const Case cases[] = {
      {"link back to its own slot", [](TestForest &f) { f.Split(2, 0, 5, .1f, 1); }, nullptr},
      {"link past the tree", [&](TestForest &f) { f.Split(0, 0, 5, .1f, last + 1); }, nullptr},
      {"feature out of range", [](TestForest &f) { f.Split(0, 0, 7228, .1f, 2); }, nullptr},
      {"leaf with a feature", [](TestForest &f) { f.fids[5] = 3; }, nullptr},
      {"leaf with a threshold", [](TestForest &f) { f.thrs[TestForest::G(3, 0)] = .5f; }, nullptr},
      {"list with a repeat", [](TestForest &f) { f.lists[0] = {3, 7, 7}; }, nullptr},
      {"list descending", [](TestForest &f) { f.lists[0] = {9, 4}; }, nullptr},
      {"internal node with a list",
       [](TestForest &f) {
         f.Split(1, 0, 5, .1f, 2);
         f.lists[TestForest::G(1, 0)] = {1};
       },
       nullptr},
      {"unreachable slot with a list", [](TestForest &f) { f.lists[TestForest::G(4, 9)] = {1}; },
       nullptr},
      {"slot with two parents",
       [](TestForest &f) {
         f.Split(0, 0, 5, .1f, 2);
         f.Split(0, 2, 5, .1f, 4);
         f.Split(0, 1, 5, .1f, 4);
       },
       nullptr},
      {"lists end before eBins does", nullptr, [](EdgeForestModel &m) { m.binCount += 1; }},
      {"lists do not start at 0", nullptr,
       [](EdgeForestModel &m) { const_cast<uint32_t *>(m.KELM_eBnds)[0] = 1; }},
  };
  for (const Case &c : cases) {
    TestForest f = AllPositionsForest();
    f.Split(6, 0, 100, 0.f, 2);  // a valid split elsewhere
    f.lists[TestForest::G(6, 0)].clear();
    f.lists[TestForest::G(6, 1)] = {0};
    if (c.spoil) c.spoil(f);
    EdgeForestModel v = f.View();
    if (c.spoilView) c.spoilView(v);
    char why[160] = "";
    EXPECT_EQ(2, EdgeForestValidate(&v, why, sizeof why)) << c.what;
    EXPECT_NE(0, why[0]) << c.what;
  }
}

TEST(EdgeForest, BlobViewChecksSizeAndAlignment) {
  TestForest f = AllPositionsForest();
  EdgeForestModel v = f.View();
  std::vector<uint32_t> store((EDGE_FOREST_FIXED_BYTES + v.binCount + 8) / 4 + 1);
  uint8_t *blob = reinterpret_cast<uint8_t *>(store.data());
  size_t at = 0;
  auto put = [&](const void *p, size_t n) {
    memcpy(blob + at, p, n);
    at += n;
  };
  put(v.thrs, EDGE_FOREST_NODES * 4);
  put(v.fids, EDGE_FOREST_NODES * 2);
  put(v.child, EDGE_FOREST_NODES * 2);
  put(v.KELM_eBnds, (EDGE_FOREST_NODES + 1) * 4);
  put(v.eBins, v.binCount);
  EdgeForestModel view;
  char why[160];
  ASSERT_EQ(0, EdgeForestFromBlob(blob, at, &view, why, sizeof why)) << why;
  EXPECT_EQ(v.binCount, view.binCount);
  EXPECT_EQ(2, EdgeForestFromBlob(blob, at - 1, &view, why, sizeof why));  // eBins short
  EXPECT_EQ(2, EdgeForestFromBlob(blob, EDGE_FOREST_FIXED_BYTES - 4, &view, why, sizeof why));
  memmove(blob + 1, blob, at);
  EXPECT_EQ(2, EdgeForestFromBlob(blob + 1, at, &view, why, sizeof why));
}

// ---- Micro-forests with closed forms ----

TEST(EdgeDetect, AllPositionLeavesCountTheCoveringWindows) {
  TestForest f = AllPositionsForest();
  const EdgeForestModel v = f.View();
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{40, 40}, Size{41, 37}, Size{24, 1}, Size{1, 9}}) {
    const Bytes img = TwoColour(s.w, s.h, s.w / 2, false, 30, 200);
    const Bytes map = Detect(img, s.w, s.h, &v);
    // Window rows: (h-1)/2 for odd h, h/2 for even h; a vote row e is
    // covered by the windows r with 2r <= e <= 2r + 15.
    const int h1 = s.h / 2, w1 = s.w / 2, vr = 2 * h1 + 16, vc = 2 * w1 + 16;
    auto cover = [](int e, int n) {
      int k = 0;
      for (int r = 0; r < n; ++r) k += 2 * r <= e && e <= 2 * r + 15;
      return k;
    };
    std::vector<double> votes((size_t)vr * vc);
    for (int x = 0; x < vc; ++x)
      for (int y = 0; y < vr; ++y) votes[y + (size_t)x * vr] = 4.0 * cover(y, h1) * cover(x, w1);
    EXPECT_EQ(MapFromVotes(votes, vr, s.w, s.h), map) << s.w << "x" << s.h;
    if (s.h == 1 || s.w == 1) {
      EXPECT_EQ(Bytes(map.size(), 0), map);
    }
    if (s.w == 40) {
      EXPECT_EQ(255, map[20 * 40 + 20]);  // 256 votes: 2.0, saturated
      EXPECT_LT(map[0], 255);             // corners see fewer windows
    }
  }
}

TEST(EdgeDetect, OneSplitOnARegressionFeatureFollowsTheStep) {
  // Trees 0-3 and 4-7 split on one regression feature each and vote for
  // different patch positions: a wrong offset, transposition, tree parity
  // or branch direction changes the map.
  struct Case {
    bool horizontal;
    int fidEven, fidOdd;  // feature of trees 0-3, of trees 4-7
  };
  const Case cases[] = {
      {false, 0 * 256 + 5 * 16 + 3, 0 * 256 + 9 * 16 + 12},   // L, columns 5 and 9
      {true, 0 * 256 + 2 * 16 + 6, 2 * 256 + 11 * 16 + 1},    // L and V, rows 6 and 1
      {false, 3 * 256 + 7 * 16 + 7, 8 * 256 + 1 * 16 + 14},   // the two magnitude planes
  };
  const int w = 40, h = 36;
  for (const Case &c : cases) {
    const Bytes img = TwoColour(w, h, 18, c.horizontal, 20, 230);
    const Channels ch(img, w, h);
    int fid[8];
    float thr[8];
    std::vector<uint8_t> left[8], right[8];
    TestForest f;
    for (int t = 0; t < 8; ++t) {
      fid[t] = t < 4 ? c.fidEven : c.fidOdd;
      thr[t] = SafeThreshold(ch, fid[t], 0.5f);
      left[t] = {(uint8_t)(t < 4 ? 0x00 : 0x77)};
      right[t] = t < 4 ? std::vector<uint8_t>{0x10, 0x88} : std::vector<uint8_t>{0xff};
      f.Split(t, 0, fid[t], thr[t], 2);
      f.lists[TestForest::G(t, 1)] = left[t];
      f.lists[TestForest::G(t, 2)] = right[t];
    }
    const EdgeForestModel v = f.View();
    int vr;
    float closest;
    const std::vector<double> votes = ExpectedVotes(ch, fid, thr, left, right, vr, &closest);
    ASSERT_GT(closest, 1e-6f);  // no window sits on a threshold
    EXPECT_EQ(MapFromVotes(votes, vr, w, h), Detect(img, w, h, &v))
        << c.fidEven << " " << c.fidOdd;
  }
}

TEST(EdgeDetect, SelfSimilarityFeatureComparesTwoCells) {
  // Pair numbering: (a, b), a < b, a outer; cell i at row cellPos[i mod 5],
  // column cellPos[i / 5].
  auto pairIndex = [](int a, int b) {
    int q = 0;
    for (int i = 0; i < a; ++i) q += 24 - i;
    return q + (b - a - 1);
  };
  struct Case {
    bool horizontal;
    int z, a, b;
  };
  const Case cases[] = {{false, 0, 0, 24}, {true, 0, 2, 20}, {false, 1, 7, 13}, {true, 3, 4, 5}};
  const int w = 40, h = 40;
  for (const Case &c : cases) {
    const Bytes img = TwoColour(w, h, 21, c.horizontal, 10, 240);
    const Channels ch(img, w, h);
    const int fidAll = 3328 + c.z * 300 + pairIndex(c.a, c.b);
    int fid[8];
    float thr[8];
    std::vector<uint8_t> left[8], right[8];
    TestForest f;
    for (int t = 0; t < 8; ++t) {
      fid[t] = fidAll;
      thr[t] = SafeThreshold(ch, fid[t], t < 4 ? 0.3f : 0.7f);
      left[t] = {(uint8_t)(17 * t)};
      right[t] = {(uint8_t)(17 * t + 1), (uint8_t)(17 * t + 5)};
      f.Split(t, 0, fid[t], thr[t], 2);
      f.lists[TestForest::G(t, 1)] = left[t];
      f.lists[TestForest::G(t, 2)] = right[t];
    }
    const EdgeForestModel v = f.View();
    int vr;
    float closest;
    const std::vector<double> votes = ExpectedVotes(ch, fid, thr, left, right, vr, &closest);
    ASSERT_GT(closest, 1e-6f) << c.z << " " << c.a << "," << c.b;
    EXPECT_EQ(MapFromVotes(votes, vr, w, h), Detect(img, w, h, &v)) << c.z << " " << c.a << "," << c.b;
  }
}

TEST(EdgeDetect, WalksReachTheLastSlotAndNotANumberGoesRight) {
  // A chain over every slot of every tree: slot 2j splits into 2j+1 (left,
  // an empty leaf) and 2j+2. With threshold -inf every walk goes right down
  // to slot 32408, which lists every position; with a NaN threshold too.
  const int w = 20, h = 22;
  const Bytes img = TwoColour(w, h, 9, false);
  TestForest all = AllPositionsForest();
  const EdgeForestModel va = all.View();
  const Bytes want = Detect(img, w, h, &va);
  for (float thr : {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    TestForest f;
    for (int t = 0; t < 8; ++t) {
      for (int k = 0; k + 2 < EDGE_FOREST_SLOTS; k += 2) f.Split(t, k, (k * 7 + t) % 7228, thr, k + 2);
      f.lists[TestForest::G(t, EDGE_FOREST_SLOTS - 1)] = AllPositions();
    }
    const EdgeForestModel v = f.View();
    char why[160];
    ASSERT_EQ(0, EdgeForestValidate(&v, why, sizeof why)) << why;
    EXPECT_EQ(want, Detect(img, w, h, &v)) << thr;
  }
}

TEST(EdgeDetect, LeafMapHoldsGlobalNodeIndicesByTreeParity) {
  TestForest f;
  for (int t = 0; t < 8; ++t) f.lists[TestForest::G(t, 0)] = {(uint8_t)t};
  const EdgeForestModel v = f.View();
  const int w = 10, h = 8;
  const Channels ch(TwoColour(w, h, 5, false), w, h);
  float *votes = nullptr;
  uint32_t *leaves = nullptr;
  int32_t vr, vc, vd, h1, w1, nt;
  ASSERT_EQ(0, edgesDetectMex(nullptr, ch.reg.data(), ch.sim.data(), ch.rows, ch.cols, votes, vr,
                              vc, vd, leaves, h1, w1, nt, &v));
  EXPECT_EQ(4, h1);
  EXPECT_EQ(5, w1);
  EXPECT_EQ(4, nt);
  EXPECT_EQ(1, vd);
  EXPECT_EQ(2 * 4 + 16, vr);
  EXPECT_EQ(2 * 5 + 16, vc);
  for (int t = 0; t < 4; ++t)
    for (int c = 0; c < w1; ++c)
      for (int r = 0; r < h1; ++r) {
        const uint32_t tree = (uint32_t)(t + 4 * ((r + c) % 2));
        EXPECT_EQ(tree * EDGE_FOREST_SLOTS, leaves[r + c * h1 + t * h1 * w1]);
      }
  // Tree t lists position t (patch row t, column 0): window (r, c) votes at
  // rows 2r + tree of column 2c.
  std::vector<float> want((size_t)vr * vc, 0.f);
  for (int c = 0; c < w1; ++c)
    for (int r = 0; r < h1; ++r)
      for (int t = 0; t < 4; ++t) want[2 * r + t + 4 * ((r + c) % 2) + (size_t)2 * c * vr] += 1;
  EXPECT_EQ(want, std::vector<float>(votes, votes + (size_t)vr * vc));
  MMemFree(nullptr, votes);
  MMemFree(nullptr, leaves);
}

// ---- fastedge ----

TEST(EdgeDetect, FastedgeLeavesTheDestinationAloneOnBadRecords) {
  const int w = 24, h = 18;
  Bytes img = TwoColour(w, h, 12, false);
  ImageRec *src = createimg_pesudo(nullptr, img.data(), w, h, 8, 3, w * 3);
  ImageRec *gray = createimg(nullptr, w, h, 8, 1);
  ImageRec *small = createimg(nullptr, w - 2, h, 8, 1);
  ImageRec *dst = createimg(nullptr, w, h, 8, 1);
  ImageRec *dst3 = createimg(nullptr, w, h, 8, 3);
  ASSERT_TRUE(src && gray && small && dst && dst3);
  struct Case {
    const char *what;
    const ImageRec *s;
    ImageRec *d;
  };
  const Case cases[] = {{"size mismatch", src, small},
                        {"one-channel source", gray, dst},
                        {"three-channel destination", src, dst3},
                        {"no source", nullptr, dst}};
  for (const Case &c : cases) {
    memset(c.d->imageData, 0x5a, (size_t)c.d->imageSize);
    fastedge(nullptr, c.s, c.d);
    for (int i = 0; i < c.d->imageSize; ++i) ASSERT_EQ(0x5a, c.d->imageData[i]) << c.what;
  }
  fastedge(nullptr, src, nullptr);
  // A good pair: the built-in forest runs (and writes its map).
  memset(dst->imageData, 0x5a, (size_t)dst->imageSize);
  fastedge(nullptr, src, dst);
  KELM_EdgesDetect det;
  Bytes want((size_t)w * h);
  ASSERT_EQ(0, det.EdgesDetect(nullptr, img.data(), w, h, w * 3, 3, want.data(), w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(want[y * w + x], dst->imageData[y * dst->widthStep + x]);
  release_img_pesudo(nullptr, &src);
  release_img(nullptr, &gray);
  release_img(nullptr, &small);
  release_img(nullptr, &dst);
  release_img(nullptr, &dst3);
}

TEST(EdgeDetect, OnlyTheFirstWidthBytesOfEachRowAreWritten) {
  TestForest f = AllPositionsForest();
  const EdgeForestModel v = f.View();
  const int w = 30, h = 20, pitch = 37;
  const Bytes img = TwoColour(w, h, 15, true);
  Bytes out((size_t)pitch * h, 0x3c);
  KELM_EdgesDetect det;
  ASSERT_EQ(0, det.EdgesDetect(nullptr, img.data(), w, h, w * 3, 3, out.data(), pitch, &v));
  const Bytes map = Detect(img, w, h, &v);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(map[y * w + x], out[y * pitch + x]);
    for (int x = w; x < pitch; ++x) ASSERT_EQ(0x3c, out[y * pitch + x]);
  }
  // Arguments the detector cannot take.
  EXPECT_EQ(2, det.EdgesDetect(nullptr, img.data(), w, h, w * 3, 1, out.data(), pitch, &v));
  EXPECT_EQ(2, det.EdgesDetect(nullptr, img.data(), w, h, w * 3 - 1, 3, out.data(), pitch, &v));
  EXPECT_EQ(2, det.EdgesDetect(nullptr, img.data(), w, h, w * 3, 3, out.data(), w - 1, &v));
  EXPECT_EQ(2, det.EdgesDetect(nullptr, img.data(), 0, h, w * 3, 3, out.data(), pitch, &v));
}

TEST(EdgeDetect, OutOfMemoryAtAnyStepLeavesTheMapUntouched) {
  TestForest f = AllPositionsForest();
  const EdgeForestModel v = f.View();
  const int w = 36, h = 34;
  const Bytes img = TwoColour(w, h, 17, false);
  const Bytes want = Detect(img, w, h, &v);
  KELM_EdgesDetect det;
  const int n = ForEachFailingAllocation([&] {
    Bytes out((size_t)w * h, 0x11);
    const int32_t r = det.EdgesDetect(nullptr, img.data(), w, h, w * 3, 3, out.data(), w, &v);
    if (r != 0) {
      EXPECT_EQ(4, r);
      EXPECT_EQ(Bytes(out.size(), 0x11), out);
    } else {
      EXPECT_EQ(want, out);
    }
    return r == 0;
  });
  EXPECT_GT(n, 30);
  // The same through fastedge on the worker thread's null handle: the
  // process goes on and the map keeps its contents.
  Bytes imgCopy = img;
  ImageRec *src = createimg_pesudo(nullptr, imgCopy.data(), w, h, 8, 3, w * 3);
  ImageRec *dst = createimg(nullptr, w, h, 8, 1);
  ASSERT_TRUE(src && dst);
  for (long k : {1L, 7L, 20L, 35L}) {
    memset(dst->imageData, 0x77, (size_t)dst->imageSize);
    std::thread worker([&] {
      vantrel_hook_fail_alloc(nullptr, k);
      fastedge(nullptr, src, dst);
      vantrel_hook_fail_alloc(nullptr, 0);
    });
    worker.join();
    for (int i = 0; i < dst->imageSize; ++i) ASSERT_EQ(0x77, dst->imageData[i]) << k;
  }
  release_img_pesudo(nullptr, &src);
  release_img(nullptr, &dst);
}

TEST(EdgeDetect, ConcurrentFirstDetectionsAgree) {
  // Run first in a fresh process (ctest runs each test alone): the option
  // record and the lightness and arccosine tables are built by racing
  // threads, and every thread must still see the same record and map.
  TestForest f = AllPositionsForest();
  f.Split(5, 0, 3328 + 17, 0.f, 2);
  f.lists[TestForest::G(5, 0)].clear();
  f.lists[TestForest::G(5, 1)] = {1, 2, 3};
  const EdgeForestModel v = f.View();
  const int w = 32, h = 30;
  Bytes img((size_t)w * h * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = (uint8_t)(i * 37 % 251);
  std::vector<Bytes> maps(6, Bytes((size_t)w * h));
  std::vector<const copts *> opts(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      opts[i] = copts::Instance();
      KELM_EdgesDetect det;
      EXPECT_EQ(0, det.EdgesDetect(nullptr, img.data(), w, h, w * 3, 3, maps[i].data(), w, &v));
    });
  for (auto &t : threads) t.join();
  for (int i = 1; i < 6; ++i) {
    EXPECT_EQ(opts[0], opts[i]);
    EXPECT_EQ(maps[0], maps[i]) << i;
  }
  ASSERT_NE(nullptr, opts[0]);
  EXPECT_EQ(32, opts[0]->patchWidth);
  EXPECT_EQ(13, opts[0]->channelCount);
}

}  // namespace
