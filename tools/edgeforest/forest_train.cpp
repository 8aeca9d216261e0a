// Structured random forest trainer (see forest_train.h).
#include "forest_train.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

namespace edgeforest {

namespace {

// ---------------------------------------------------------------------------
// Random numbers: splitmix64 streams keyed by (seed, tree, purpose, node).

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) without modulo bias worth caring about for n < 2^32.
  uint32_t Below(uint32_t n) { return (uint32_t)(((Next() >> 32) * (uint64_t)n) >> 32); }
  double Unit() { return (double)(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Scrambles the state between mixing in a, b and c, so swapping two of them leads to a different
// stream. SampleTree passes 1 as b, GrowTree 2 and BuildTreeData 3; GrowTree also passes the
// node's slot as c. The result therefore does not depend on which thread grows which tree.
uint64_t Key(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  Rng r(seed ^ 0x5851F42D4C957F2Dull);
  uint64_t k = r.Next() ^ (a * 0xD1B54A32D192ED03ull);
  Rng r2(k);
  k = r2.Next() ^ (b * 0x8CB92BA72F3D8DD7ull);
  Rng r3(k);
  return r3.Next() ^ (c * 0x9FB21C651E98DF25ull);
}

// Self-similarity cells of the 16 x 16 window: 5 x 5 grid at these rows
// and columns.
constexpr int kCellPos[5] = {1, 4, 8, 11, 14};

// ---------------------------------------------------------------------------
// Samples of one tree.

struct Sample {
  // r and c are the window's first row and column in the half-size channel planes, not image
  // pixels; seg selects one of the image's segmentations.
  int image, r, c, seg;
};

// Everything GrowTree needs for one tree. Sample i owns 256 labels from labels[i * 256] and, for
// feature j of fsub, the value feat[j * n + i], so FindSplit reads one feature as a contiguous
// column.
struct TreeData {
  std::vector<int> fsub;          // the tree's feature ids, ascending
  std::vector<Sample> samples;
  std::vector<float> feat;        // fsub.size() x n, feature-major
  std::vector<uint8_t> labels;    // n x 256, position p = col * 16 + row
  size_t n = 0;
};

// Relabels a 16 x 16 patch to 0, 1, ... in order of first appearance.
void Relabel(uint8_t *lab, const uint16_t *raw) {
  // At most 256 distinct ids can occur in a patch, so the new labels fit a byte. The ids 7, 7, 3,
  // 7 become 0, 0, 1, 0; two patches divided in the same way get equal labels whatever their raw
  // ids were.
  uint16_t seen[256];
  int count = 0;
  for (int p = 0; p < 256; ++p) {
    int k = 0;
    while (k < count && seen[k] != raw[p]) ++k;
    if (k == count) seen[count++] = raw[p];
    lab[p] = (uint8_t)k;
  }
}

// Cuts out the 16 x 16 labels at the centre of the window. ComputeChannels pads by 16 and halves,
// so channel row r starts at image row 2r - 16 and the window spans 32 image rows; the middle 16
// start at 2r - 8. For r = 4 that is rows 0 to 15. Nothing is clamped here, so r and c must come
// from WindowRange.
void LabelPatch(const TrainImage &im, int seg, int r, int c, uint16_t *raw) {
  const uint16_t *s = im.segs[seg].data();
  for (int col = 0; col < 16; ++col)
    for (int row = 0; row < 16; ++row) {
      const int y = 2 * r - 8 + row, x = 2 * c - 8 + col;
      raw[col * 16 + row] = s[(size_t)y * im.width + x];
    }
}

bool HasBoundary(const uint16_t *raw) {
  for (int p = 1; p < 256; ++p)
    if (raw[p] != raw[0]) return true;
  return false;
}

// Window range whose label patch lies inside the image.
void WindowRange(const TrainImage &im, int *r0, int *r1, int *c0, int *c1) {
  *r0 = 4;
  *r1 = (im.height - 8) / 2;   // inclusive: 2 r + 7 <= height - 1
  *c0 = 4;
  *c1 = (im.width - 8) / 2;
}

// Draws the tree's windows: first those with a boundary in the label patch, then those without,
// each group in image order. An image that runs out of windows of one kind gives fewer samples,
// and its unused quota is not passed on.
void SampleTree(const std::vector<TrainImage> &images, const Params &p, int tree,
                std::vector<Sample> *out) {
  Rng rng(Key(p.seed, (uint64_t)tree, 1, 0));
  const size_t ni = images.size();
  // Per image quotas, spread evenly (earlier images take the remainder).
  std::vector<Sample> pos, neg;
  uint16_t raw[256];
  for (size_t i = 0; i < ni; ++i) {
    const TrainImage &im = images[i];
    int r0, r1, c0, c1;
    WindowRange(im, &r0, &r1, &c0, &c1);
    if (r1 < r0 || c1 < c0) continue;
    const int64_t qp = p.positives / (int64_t)ni + ((int64_t)i < p.positives % (int64_t)ni);
    const int64_t qn = p.negatives / (int64_t)ni + ((int64_t)i < p.negatives % (int64_t)ni);
    // Candidate windows in a random order (partial shuffle as we go).
    const int nr = r1 - r0 + 1, nc = c1 - c0 + 1;
    std::vector<int> order((size_t)nr * nc);
    std::iota(order.begin(), order.end(), 0);
    int64_t gp = 0, gn = 0;
    for (size_t k = 0; k < order.size() && (gp < qp || gn < qn); ++k) {
      // One shuffle step per window visited: k swaps with itself or a random later position, so no
      // window comes up twice and the loop can stop once both quotas are met without shuffling the
      // rest.
      const size_t j = k + rng.Below((uint32_t)(order.size() - k));
      std::swap(order[k], order[j]);
      const int r = r0 + order[k] % nr, c = c0 + order[k] / nr;
      const int seg = (int)rng.Below((uint32_t)im.segs.size());
      LabelPatch(im, seg, r, c, raw);
      const bool b = HasBoundary(raw);
      if (b && gp < qp) {
        pos.push_back({(int)i, r, c, seg});
        ++gp;
      } else if (!b && gn < qn) {
        neg.push_back({(int)i, r, c, seg});
        ++gn;
      }
    }
  }
  out->clear();
  out->insert(out->end(), pos.begin(), pos.end());
  out->insert(out->end(), neg.begin(), neg.end());
}

// ---------------------------------------------------------------------------
// Tree growth.

struct Node {
  size_t begin, end;   // range in the sample permutation
  int depth;
};

struct Discretised {
  std::vector<uint8_t> cls;   // 0 / 1 per sample of the node
  bool constant = true;       // every label patch alike under the pairs
};

struct Pairs {
  uint8_t a[1024], b[1024];
  int n;
};

void DrawPairs(Rng &rng, int count, Pairs *pr) {
  pr->n = std::min(count, 1024);
  for (int k = 0; k < pr->n; ++k) {
    pr->a[k] = (uint8_t)rng.Below(256);
    // A pixel compared with itself always matches and says nothing about the patch, so b is drawn
    // again until it differs from a.
    do pr->b[k] = (uint8_t)rng.Below(256); while (pr->b[k] == pr->a[k]);
  }
}

// The node's samples as binary vectors z (same segment at both pixels of each
// pair); class = sign of the projection on the first principal component.
void Discretise(const TreeData &td, const uint32_t *idx, size_t n, const Params &p, Rng &rng,
                const Pairs &pr, Discretised *d) {
  const int m = pr.n;
  // Rows that estimate the mean and the component.
  const size_t rows = std::min(n, (size_t)p.pcaRows);
  std::vector<uint32_t> pick(n);
  for (size_t i = 0; i < n; ++i) pick[i] = (uint32_t)i;
  // Moves a random choice of rows to the front of pick, without repeats. When all samples are used
  // the order stays as it is and no numbers are drawn.
  if (rows < n)
    for (size_t k = 0; k < rows; ++k) std::swap(pick[k], pick[k + rng.Below((uint32_t)(n - k))]);
  std::vector<float> z(rows * (size_t)m);
  std::vector<double> mean(m, 0.0);
  for (size_t i = 0; i < rows; ++i) {
    const uint8_t *lab = &td.labels[(size_t)idx[pick[i]] * 256];
    float *zi = &z[i * m];
    for (int k = 0; k < m; ++k) {
      zi[k] = lab[pr.a[k]] == lab[pr.b[k]] ? 1.0f : 0.0f;
      mean[k] += zi[k];
    }
  }
  std::vector<int> keep;
  for (int k = 0; k < m; ++k) {
    mean[k] /= (double)rows;
    // A pair that gives the same answer in every picked row has a mean of exactly 0 or 1 and
    // cannot tell those samples apart, so it is dropped from the projection.
    if (mean[k] > 0.0 && mean[k] < 1.0) keep.push_back(k);
  }
  d->cls.assign(n, 0);
  d->constant = keep.empty();
  if (d->constant) return;
  const int q = (int)keep.size();
  std::vector<float> zc(rows * (size_t)q);
  for (size_t i = 0; i < rows; ++i)
    for (int j = 0; j < q; ++j) zc[i * q + j] = z[i * m + keep[j]] - (float)mean[keep[j]];
  std::vector<double> v(q), w(q);
  for (int j = 0; j < q; ++j) v[j] = rng.Unit() - 0.5;
  std::vector<double> t(rows);
  // Power iteration for the leading eigenvector of the scatter matrix: t is zc times v, w is zc
  // transposed times t, and w scaled to length 1 becomes the next v. The q x q matrix itself is
  // never formed.
  for (int it = 0; it < p.powerIterations; ++it) {
    for (size_t i = 0; i < rows; ++i) {
      double s = 0;
      const float *zi = &zc[i * q];
      for (int j = 0; j < q; ++j) s += zi[j] * v[j];
      t[i] = s;
    }
    std::fill(w.begin(), w.end(), 0.0);
    for (size_t i = 0; i < rows; ++i) {
      const float *zi = &zc[i * q];
      const double ti = t[i];
      for (int j = 0; j < q; ++j) w[j] += zi[j] * ti;
    }
    double norm = 0;
    for (int j = 0; j < q; ++j) norm += w[j] * w[j];
    norm = std::sqrt(norm);
    if (norm <= 0) break;
    for (int j = 0; j < q; ++j) v[j] = w[j] / norm;
  }
  // Classifies all n samples, including those not picked for the estimate. The mean is subtracted
  // as in zc, so the cut lies at the mean of the picked rows; a projection of exactly 0 falls in
  // class 1.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *lab = &td.labels[(size_t)idx[i] * 256];
    double s = 0;
    for (int j = 0; j < q; ++j) {
      const int k = keep[j];
      s += ((lab[pr.a[k]] == lab[pr.b[k]] ? 1.0 : 0.0) - mean[k]) * v[j];
    }
    d->cls[i] = s < 0 ? 0 : 1;
  }
}

struct Split {
  int fi = -1;          // index into the tree's feature subset
  float thr = 0;
  double gain = 0;
};

// Best Gini split of the node over `count` random features of the subset.
Split FindSplit(const TreeData &td, const uint32_t *idx, size_t n, const uint8_t *cls,
                const Params &p, Rng &rng, int count) {
  const int F = (int)td.fsub.size();
  std::vector<int> cand(count);
  // Draws with repeats; the sort and unique below remove them, so fewer than count features may be
  // tried. Since fsub is ascending, sorted indices also mean ascending feature ids, which the tie
  // rule below relies on.
  for (int k = 0; k < count; ++k) cand[k] = (int)rng.Below((uint32_t)F);
  std::sort(cand.begin(), cand.end());
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
  size_t n1 = 0;
  for (size_t i = 0; i < n; ++i) n1 += cls[i];
  const double N = (double)n;
  auto gini = [](double a, double b) {
    const double s = a + b;
    if (s <= 0) return 0.0;
    const double pa = a / s, pb = b / s;
    return 1.0 - pa * pa - pb * pb;
  };
  const double g0 = gini((double)(n - n1), (double)n1);
  Split best;
  std::vector<std::pair<float, uint8_t>> vals(n);
  for (int fi : cand) {
    const float *col = &td.feat[(size_t)fi * td.n];
    for (size_t i = 0; i < n; ++i) vals[i] = {col[idx[i]], cls[i]};
    // Only the values are compared. The order among equal values does not affect the result,
    // because gains are computed only where the value changes, and l0 and l1 then cover whole
    // runs.
    std::sort(vals.begin(), vals.end(),
              [](const std::pair<float, uint8_t> &x, const std::pair<float, uint8_t> &y) {
                return x.first < y.first;
              });
    size_t l0 = 0, l1 = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
      (vals[i].second ? l1 : l0)++;
      if (!(vals[i].first < vals[i + 1].first)) continue;
      const size_t nl = i + 1;
      if (nl < (size_t)p.minChild || n - nl < (size_t)p.minChild) continue;
      const double gl = gini((double)l0, (double)l1);
      const double gr = gini((double)(n - n1 - l0), (double)(n1 - l1));
      const double gain = g0 - ((double)nl / N) * gl - ((double)(n - nl) / N) * gr;
      // Strictly better only: ties keep the lower feature id / threshold.
      if (gain > best.gain + 1e-12) {
        float thr = 0.5f * (vals[i].first + vals[i + 1].first);
        // For two neighbouring floats the midpoint can round down to the left value. The left
        // sample would then fail the test value < thr and go right, so the right value serves as
        // the threshold instead.
        if (!(thr > vals[i].first)) thr = vals[i + 1].first;
        best.fi = fi;
        best.thr = thr;
        best.gain = gain;
      }
    }
  }
  return best;
}

}  // namespace

// Merges segments of at most `minSeg` pixels into the 4-neighbour segment
// they share most border with, relabels, and lists the edge pixels: those
// whose label differs between the two neighbours of a central difference in
// x or y (one-sided at the patch border).
void LeafEdges(const uint8_t *lab0, int minSeg, std::vector<uint8_t> *edges) {
  uint8_t lab[256];
  std::memcpy(lab, lab0, 256);
  // Each pass merges one label away and a byte holds at most 256 labels, so the passes cannot run
  // out before the merging is done.
  for (int pass = 0; pass < 256; ++pass) {
    int cnt[256] = {0};
    for (int p = 0; p < 256; ++p) cnt[lab[p]]++;
    int nseg = 0, small = -1;
    for (int s = 0; s < 256; ++s)
      if (cnt[s]) {
        ++nseg;
        if (small < 0 && cnt[s] <= minSeg) small = s;
      }
    if (nseg <= 1 || small < 0) break;
    int border[256] = {0};
    for (int col = 0; col < 16; ++col)
      for (int row = 0; row < 16; ++row) {
        const int p = col * 16 + row;
        if (lab[p] != small) continue;
        const int nb[4][2] = {{row - 1, col}, {row + 1, col}, {row, col - 1}, {row, col + 1}};
        for (auto &q : nb) {
          if (q[0] < 0 || q[0] > 15 || q[1] < 0 || q[1] > 15) continue;
          const int l = lab[q[1] * 16 + q[0]];
          if (l != small) border[l]++;
        }
      }
    int to = -1;
    for (int s = 0; s < 256; ++s)
      if (border[s] > 0 && (to < 0 || border[s] > border[to])) to = s;
    if (to < 0) break;   // not reachable: a small segment always touches another
    for (int p = 0; p < 256; ++p)
      if (lab[p] == small) lab[p] = (uint8_t)to;
  }
  edges->clear();
  for (int col = 0; col < 16; ++col)
    for (int row = 0; row < 16; ++row) {
      const int ym = std::max(row - 1, 0), yp = std::min(row + 1, 15);
      const int xm = std::max(col - 1, 0), xp = std::min(col + 1, 15);
      // Since the two neighbours are compared and not the pixel itself, a border between columns 7
      // and 8 marks both: column 7 compares 6 with 8, column 8 compares 7 with 9. The loop order
      // makes the list ascending, as CheckFormat requires.
      const bool e = lab[xm * 16 + row] != lab[xp * 16 + row] ||
                     lab[col * 16 + ym] != lab[col * 16 + yp];
      if (e) edges->push_back((uint8_t)(col * 16 + row));
    }
}

namespace {

struct TreeOut {
  std::vector<float> thrs;
  std::vector<uint16_t> fids, child;
  std::vector<std::vector<uint8_t>> edges;   // per slot
  std::vector<uint32_t> leafOf;               // per sample: slot
  TreeStats stats;
};

// Grows one tree breadth first. A node's index in nodes is its slot in the output, and its samples
// are a range of perm that a split reorders in place. Children are appended in pairs, so child
// holds the right child's slot and the left one is child - 1: the root's split uses slots 1 and 2
// and stores 2. No right child can have slot 0, which leaves 0 free to mark a leaf.
void GrowTree(const TreeData &td, const Params &p, int tree, TreeOut *out) {
  const size_t n = td.n;
  std::vector<uint32_t> perm(n);
  std::iota(perm.begin(), perm.end(), 0u);
  out->thrs.assign(kSlots, 0.0f);
  out->fids.assign(kSlots, 0);
  out->child.assign(kSlots, 0);
  out->edges.assign(kSlots, {});
  out->leafOf.assign(n, 0);
  std::vector<Node> nodes;
  nodes.reserve(kSlots);
  nodes.push_back({0, n, 0});
  int next = 1;
  const int count = p.splitFeatures > 0
                        ? p.splitFeatures
                        : std::max(1, (int)std::lround(std::sqrt((double)td.fsub.size())));
  std::vector<uint8_t> tmp;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const Node nd = nodes[k];
    const size_t m = nd.end - nd.begin;
    uint32_t *idx = &perm[nd.begin];
    Rng rng(Key(p.seed, (uint64_t)tree, 2, (uint64_t)k));
    Pairs pr;
    DrawPairs(rng, p.pairs, &pr);
    out->stats.depth = std::max(out->stats.depth, nd.depth);
    // A node smaller than 2 * minChild cannot give both children minChild samples, and a split
    // needs the two slots next and next + 1 to be below kSlots.
    bool leaf = m < (size_t)(2 * p.minChild) || nd.depth >= p.maxDepth || next + 1 >= kSlots;
    Discretised d;
    if (!leaf) {
      Discretise(td, idx, m, p, rng, pr, &d);
      leaf = d.constant;
      if (!leaf) {
        size_t c1 = 0;
        for (uint8_t c : d.cls) c1 += c;
        leaf = c1 == 0 || c1 == m;
      }
    }
    Split sp;
    if (!leaf) {
      sp = FindSplit(td, idx, m, d.cls.data(), p, rng, count);
      leaf = sp.fi < 0;
    }
    if (!leaf) {
      const float *col = &td.feat[(size_t)sp.fi * td.n];
      // Stable partition: left (value below the threshold) first.
      std::vector<uint32_t> l, r;
      // The same test as in WalkTree, so a training window walked through the finished forest
      // reaches the leaf recorded for it in leafOf.
      for (size_t i = 0; i < m; ++i) (col[idx[i]] < sp.thr ? l : r).push_back(idx[i]);
      std::copy(l.begin(), l.end(), idx);
      std::copy(r.begin(), r.end(), idx + l.size());
      out->fids[k] = (uint16_t)td.fsub[sp.fi];
      out->thrs[k] = sp.thr;
      out->child[k] = (uint16_t)(next + 1);
      nodes.push_back({nd.begin, nd.begin + l.size(), nd.depth + 1});
      nodes.push_back({nd.begin + l.size(), nd.end, nd.depth + 1});
      next += 2;
      continue;
    }
    // Leaf: the medoid of the node's discretised labels.
    out->stats.leaves++;
    for (size_t i = 0; i < m; ++i) out->leafOf[idx[i]] = (uint32_t)k;
    size_t best = 0;
    // Finds the sample whose pair vector lies nearest to the node's mean vector by squared
    // distance. The leaf then stores the edges of a real label patch and not of an average; ties
    // keep the earliest sample.
    if (m > 1) {
      std::vector<double> mean(pr.n, 0.0);
      for (size_t i = 0; i < m; ++i) {
        const uint8_t *lab = &td.labels[(size_t)idx[i] * 256];
        for (int j = 0; j < pr.n; ++j) mean[j] += lab[pr.a[j]] == lab[pr.b[j]];
      }
      for (double &v : mean) v /= (double)m;
      double bd = 1e300;
      for (size_t i = 0; i < m; ++i) {
        const uint8_t *lab = &td.labels[(size_t)idx[i] * 256];
        double s = 0;
        for (int j = 0; j < pr.n; ++j) {
          const double e = (lab[pr.a[j]] == lab[pr.b[j]]) - mean[j];
          s += e * e;
        }
        if (s < bd) {
          bd = s;
          best = i;
        }
      }
    }
    if (m > 0) LeafEdges(&td.labels[(size_t)idx[best] * 256], p.minSegment, &out->edges[k]);
  }
  out->stats.nodes = (int)nodes.size();
  out->stats.samples = (int64_t)n;
}

void BuildTreeData(const std::vector<TrainImage> &images, const std::vector<Channels> &chans,
                   const Params &p, int tree, TreeData *td) {
  Rng rng(Key(p.seed, (uint64_t)tree, 3, 0));
  const int F = std::max(1, kFeatures / std::max(1, p.featureFraction));
  std::vector<int> all(kFeatures);
  std::iota(all.begin(), all.end(), 0);
  for (int k = 0; k < F; ++k) std::swap(all[k], all[k + rng.Below((uint32_t)(kFeatures - k))]);
  td->fsub.assign(all.begin(), all.begin() + F);
  std::sort(td->fsub.begin(), td->fsub.end());
  SampleTree(images, p, tree, &td->samples);
  td->n = td->samples.size();
  td->feat.assign((size_t)F * td->n, 0.0f);
  td->labels.assign(td->n * 256, 0);
  uint16_t raw[256];
  for (size_t i = 0; i < td->n; ++i) {
    const Sample &s = td->samples[i];
    const Channels &ch = chans[s.image];
    for (int j = 0; j < F; ++j) td->feat[(size_t)j * td->n + i] = FeatureValue(ch, s.r, s.c, td->fsub[j]);
    LabelPatch(images[s.image], s.seg, s.r, s.c, raw);
    Relabel(&td->labels[i * 256], raw);
  }
}

void PutLE(std::vector<uint8_t> *b, const void *p, size_t bytes, size_t elem) {
  const uint8_t *s = (const uint8_t *)p;
  for (size_t i = 0; i < bytes; i += elem)
    for (size_t k = 0; k < elem; ++k) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      b->push_back(s[i + elem - 1 - k]);
#else
      b->push_back(s[i + k]);
#endif
    }
}

}  // namespace

// Planes are stored column by column, so one step to the right adds R. Ids below kRegFeatures name
// a single cell of a reg plane; the rest name the difference of two cells of a sim plane.
float FeatureValue(const Channels &ch, int r, int c, int f) {
  const size_t R = (size_t)ch.rows, plane = (size_t)ch.rows * ch.cols;
  const size_t o = (size_t)r + (size_t)c * R;
  if (f < kRegFeatures) {
    // For f = 300 this gives plane 1, column 2, row 12.
    const int z = f / 256, col = (f % 256) / 16, row = f % 16;
    return ch.reg[o + (size_t)z * plane + (size_t)col * R + row];
  }
  const int g = f - kRegFeatures, z = g / 300, q = g % 300;
  // Pair q of the 300 (a < b) pairs of the 25 cells, a outer.
  int a = 0, b = 0, k = 0;
  // q = 24 passes the 24 pairs that start with cell 0 and lands on a = 1, b = 2, the first pair of
  // cell 1.
  for (a = 0; a < 24; ++a) {
    const int nb = 24 - a;
    if (q < k + nb) {
      b = a + 1 + (q - k);
      break;
    }
    k += nb;
  }
  // A cell number is grid column * 5 + grid row, so cell 7 sits at column 4 and row 8 of the
  // window.
  const size_t oa = (size_t)kCellPos[a / 5] * R + kCellPos[a % 5];
  const size_t ob = (size_t)kCellPos[b / 5] * R + kCellPos[b % 5];
  const float *s = &ch.sim[o + (size_t)z * plane];
  return s[oa] - s[ob];
}

// Follows the links from the tree's root to a leaf and returns the leaf's slot in the whole
// forest, not within the tree. Links are relative to the tree, hence the base added at each step;
// child - 1 is the left child.
uint32_t WalkTree(const Forest &f, const Channels &ch, int tree, int r, int c) {
  const uint32_t base = (uint32_t)tree * kSlots;
  uint32_t k = base;
  while (f.child[k]) {
    const float v = FeatureValue(ch, r, c, f.fids[k]);
    k = base + (v < f.thrs[k] ? f.child[k] - 1u : (uint32_t)f.child[k]);
  }
  return k;
}

// Returns an empty string on success and a message otherwise. The inputs are checked before any
// thread starts, because the sampling code indexes segmentations without checks of its own.
std::string Train(const std::vector<TrainImage> &images, const Params &p, TrainResult *out,
                  bool verbose) {
  if (images.empty()) return "no training images";
  if (p.trees < 1 || p.trees > kTrees) return "tree count must be 1..8";
  for (const TrainImage &im : images) {
    if (im.width < 24 || im.height < 24) return "training images must be at least 24 x 24";
    if (im.segs.empty()) return "a training image has no segmentation";
    if (im.bgr.size() != (size_t)im.width * im.height * 3) return "image size mismatch";
    for (auto &s : im.segs)
      if (s.size() != (size_t)im.width * im.height) return "segmentation size mismatch";
  }
  const int threads = std::max(1, p.threads);
  const auto t0 = std::chrono::steady_clock::now();
  // Channels of every image, computed once.
  std::vector<Channels> chans(images.size());
  std::atomic<size_t> nextImage{0};
  std::atomic<bool> failed{false};
  auto chWork = [&] {
    // The atomic counter hands each image to one thread, which writes only its own entry of chans,
    // so no lock is needed. A failure is only noted here and is read after all threads have
    // joined.
    for (size_t i; (i = nextImage++) < images.size();)
      if (!ComputeChannels(images[i].bgr.data(), images[i].width, images[i].height, &chans[i]))
        failed = true;
  };
  {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(chWork);
    for (auto &t : pool) t.join();
  }
  if (failed) return "out of memory computing channels";
  if (verbose)
    std::fprintf(stderr, "channels of %zu images: %.1f s\n", images.size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  std::vector<TreeOut> trees(kTrees);
  std::vector<std::vector<Sample>> samples(kTrees);
  std::atomic<int> nextTree{0};
  std::mutex logMutex;
  auto treeWork = [&] {
    for (int t; (t = nextTree++) < p.trees;) {
      const auto s0 = std::chrono::steady_clock::now();
      TreeData td;
      BuildTreeData(images, chans, p, t, &td);
      GrowTree(td, p, t, &trees[t]);
      trees[t].stats.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
      samples[t] = std::move(td.samples);
      if (verbose) {
        std::lock_guard<std::mutex> g(logMutex);
        std::fprintf(stderr, "tree %d: %lld samples, %d nodes, %d leaves, depth %d, %.1f s\n", t,
                     (long long)trees[t].stats.samples, trees[t].stats.nodes,
                     trees[t].stats.leaves, trees[t].stats.depth, trees[t].stats.seconds);
      }
    }
  };
  {
    std::vector<std::thread> pool;
    for (int t = 0; t < std::min(threads, p.trees); ++t) pool.emplace_back(treeWork);
    for (auto &t : pool) t.join();
  }
  // Trees beyond p.trees copy the trained ones in turn (a smaller forest
  // still fills the format's eight trees).
  for (int t = p.trees; t < kTrees; ++t) {
    // With 3 trained trees, places 3 to 7 copy trees 0, 1, 2, 0, 1.
    trees[t] = trees[t % p.trees];
  }

  Forest &f = out->forest;
  const size_t total = (size_t)kTrees * kSlots;
  f.thrs.assign(total, 0.0f);
  f.fids.assign(total, 0);
  f.child.assign(total, 0);
  f.eBnds.assign(total + 1, 0);
  f.eBins.clear();
  for (int t = 0; t < kTrees; ++t)
    for (int k = 0; k < kSlots; ++k) {
      const size_t g = (size_t)t * kSlots + k;
      f.thrs[g] = trees[t].thrs[k];
      f.fids[g] = trees[t].fids[k];
      f.child[g] = trees[t].child[k];
      // Written before the slot's pixels are appended, so the list of slot g runs from eBnds[g] up
      // to, not including, eBnds[g + 1]. Internal and unused slots add nothing and get an empty
      // range.
      f.eBnds[g] = (uint32_t)f.eBins.size();
      if (!f.child[g]) f.eBins.insert(f.eBins.end(), trees[t].edges[k].begin(), trees[t].edges[k].end());
    }
  f.eBnds[total] = (uint32_t)f.eBins.size();

  out->stats.clear();
  for (int t = 0; t < p.trees; ++t) out->stats.push_back(trees[t].stats);
  // Trace: evenly spaced training windows of each tree and their leaves.
  out->trace.clear();
  for (int t = 0; t < p.trees; ++t) {
    const size_t n = samples[t].size();
    const size_t want = std::min(n, (size_t)std::max(0, p.traceWindows));
    for (size_t k = 0; k < want; ++k) {
      // With n = 10 and want = 4 this picks samples 0, 2, 5 and 7. A want of 0 skips the loop, so
      // there is no division by zero.
      const size_t i = k * n / want;
      const Sample &s = samples[t][i];
      out->trace.push_back({s.image, s.r, s.c, t, (uint32_t)t * kSlots + trees[t].leafOf[i]});
    }
  }
  return "";
}

std::vector<uint8_t> Serialize(const Forest &f) {
  std::vector<uint8_t> b;
  b.reserve(f.thrs.size() * 8 + f.eBnds.size() * 4 + f.eBins.size());
  PutLE(&b, f.thrs.data(), f.thrs.size() * 4, 4);
  PutLE(&b, f.fids.data(), f.fids.size() * 2, 2);
  PutLE(&b, f.child.data(), f.child.size() * 2, 2);
  PutLE(&b, f.eBnds.data(), f.eBnds.size() * 4, 4);
  b.insert(b.end(), f.eBins.begin(), f.eBins.end());
  return b;
}

bool Deserialize(const std::vector<uint8_t> &blob, Forest *f) {
  const size_t total = (size_t)kTrees * kSlots;
  const size_t fixed = total * 4 + total * 2 + total * 2 + (total + 1) * 4;
  if (blob.size() < fixed) return false;
  auto rd = [&](size_t off, size_t elem) {
    uint64_t v = 0;
    for (size_t k = 0; k < elem; ++k) v |= (uint64_t)blob[off + k] << (8 * k);
    return v;
  };
  f->thrs.resize(total);
  f->fids.resize(total);
  f->child.resize(total);
  f->eBnds.resize(total + 1);
  size_t o = 0;
  for (size_t i = 0; i < total; ++i, o += 4) {
    const uint32_t u = (uint32_t)rd(o, 4);
    std::memcpy(&f->thrs[i], &u, 4);
  }
  for (size_t i = 0; i < total; ++i, o += 2) f->fids[i] = (uint16_t)rd(o, 2);
  for (size_t i = 0; i < total; ++i, o += 2) f->child[i] = (uint16_t)rd(o, 2);
  for (size_t i = 0; i <= total; ++i, o += 4) f->eBnds[i] = (uint32_t)rd(o, 4);
  f->eBins.assign(blob.begin() + (ptrdiff_t)o, blob.end());
  // The edge list has no stored length of its own: it is whatever follows the fixed part, and the
  // last bound must agree with that size. A blob cut short or extended in the edge list fails
  // here.
  return f->eBnds[total] == f->eBins.size();
}

std::string CheckFormat(const Forest &f) {
  const size_t total = (size_t)kTrees * kSlots;
  char msg[160];
  if (f.thrs.size() != total || f.fids.size() != total || f.child.size() != total ||
      f.eBnds.size() != total + 1)
    return "array sizes do not match 8 x 32409 slots";
  if (f.eBnds[0] != 0) return "edge bounds do not start at 0";
  if (f.eBnds[total] != f.eBins.size()) return "edge bounds do not end at the edge list size";
  for (size_t g = 0; g < total; ++g) {
    if (f.eBnds[g + 1] < f.eBnds[g]) return "edge bounds decrease";
    const uint32_t c = f.child[g], k = (uint32_t)(g % kSlots);
    if (c) {
      // A link names the right child, so it must be at least 2 for the left child to come after
      // the root.
      if (c < 2 || c >= (uint32_t)kSlots) {
        std::snprintf(msg, sizeof msg, "slot %zu: child link %u outside the tree", g, c);
        return msg;
      }
      if (c <= k) {
        std::snprintf(msg, sizeof msg, "slot %zu: child link %u not after the node", g, c);
        return msg;
      }
      if (f.fids[g] >= kFeatures) {
        std::snprintf(msg, sizeof msg, "slot %zu: feature id %u out of range", g, f.fids[g]);
        return msg;
      }
      if (!std::isfinite(f.thrs[g])) return "a threshold is not finite";
      if (f.eBnds[g + 1] != f.eBnds[g]) return "an internal node has edge pixels";
    } else {
      if (f.fids[g] != 0 || f.thrs[g] != 0.0f) {
        std::snprintf(msg, sizeof msg, "slot %zu: leaf with a feature or threshold", g);
        return msg;
      }
      for (uint32_t e = f.eBnds[g] + 1; e < f.eBnds[g + 1]; ++e)
        if (f.eBins[e] <= f.eBins[e - 1]) return "an edge list is not ascending";
    }
  }
  return "";
}

// The view borrows the vectors' memory: it is valid only while f exists and its arrays are not
// resized. An empty edge list is passed as a null pointer with count 0.
EdgeForestModel View(const Forest &f) {
  return EdgeForestModel{f.thrs.data(), f.fids.data(), f.child.data(), f.eBnds.data(),
                         f.eBins.empty() ? nullptr : f.eBins.data(), (uint32_t)f.eBins.size()};
}

std::string Validate(const Forest &f) {
  if (f.thrs.size() != (size_t)kTrees * kSlots || f.eBnds.size() != (size_t)kTrees * kSlots + 1)
    return "array sizes do not match 8 x 32409 slots";
  const EdgeForestModel m = View(f);
  char why[256];
  // An empty return means the forest passed, so a rejection without a reason is given a fixed
  // word.
  if (EdgeForestValidate(&m, why, sizeof why) != 0) return why[0] ? why : "rejected";
  return "";
}

// 64-bit FNV-1a over the bytes in order, given as 16 hex digits padded with zeros; the buffer has
// room for those and the terminator.
std::string Hash64(const std::vector<uint8_t> &bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", (unsigned long long)h);
  return s;
}

}  // namespace edgeforest
