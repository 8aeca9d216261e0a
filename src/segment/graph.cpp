// Flow graph in three flat arrays and the Boykov-Kolmogorov maximum flow.
#include "segment/graph.h"

#include <stddef.h>
#include <string.h>

#include "vantrel.h"

namespace {

constexpr int32_t kDefaultItemsPerBlock = 128;
constexpr int32_t kInfiniteDistance = 1000000000;

// The range is symmetric, so -32768 is never returned and a stored value can be negated within 16
// bits: 40000 gives 32767, -40000 gives -32767.
int16_t sat16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32767) return -32767;
  return (int16_t)v;
}

int32_t sat32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

// Clearing the pointers makes a repeated call harmless and lets gi_init_graphNodeAndArc start from
// null again.
void freeArrays(GiGraph *g) {
  if (g->nodes) MMemFree(g->hMem, g->nodes);
  if (g->arcs) MMemFree(g->hMem, g->arcs);
  if (g->tails) MMemFree(g->hMem, g->tails);
  g->nodes = nullptr;
  g->arcs = nullptr;
  g->tails = nullptr;
}

// Packs the arc index and which end the parent is into one positive number: arc 5 with the parent
// as tail gives (10 | 1) + 1 = 12, which decodes to 11 >> 1 = 5 and 11 & 1 = 1. The + 1 keeps arc
// 0 positive, so that isArcParent can tell arcs from the special markers.
inline int32_t arcParent(int32_t arc, int32_t parentIsTail) {
  return ((arc << 1) | parentIsTail) + 1;
}
inline bool isArcParent(int32_t p) { return p > 0; }
inline int32_t parentArc(int32_t p) { return (p - 1) >> 1; }
inline int32_t parentIsTail(int32_t p) { return (p - 1) & 1; }

// The solver: the graph after preparation, with the trees in its nodes.
class Solver {
 public:
  explicit Solver(GiGraph *g) : g_(g), n_(g->nodes), a_(g->arcs), in_(g->tails) {}

  int32_t run();

 private:
  GiGraph *g_;
  GiNode *n_;
  GiArc *a_;
  int32_t *in_;
  NpbPool pool_{kDefaultItemsPerBlock, nullptr, nullptr};
  // Set when an orphan cannot be queued. The loops in run test it and stop, since the trees are no
  // longer consistent then.
  bool outOfMemory_ = false;

  // Parent node of i through its parent arc.
  int32_t parentNode(int32_t i) const {
    const int32_t p = n_[i].parent;
    const int32_t arc = parentArc(p);
    // After gi_prepare_graph, head holds the distance head - tail. If the parent is the tail, i is
    // the head and the distance is subtracted; otherwise it is added.
    return parentIsTail(p) ? i - a_[arc].head : i + a_[arc].head;
  }
  // Residual of i's parent arc in the direction parent -> i (source tree)
  // or i -> parent (sink tree).
  int16_t &treeResidual(int32_t i, bool sink) {
    // Valid while i's parent is an arc; the special markers do not decode to one. The result is a
    // reference, through which augment changes the arc itself.
    const int32_t p = n_[i].parent;
    GiArc &arc = a_[parentArc(p)];
    // parent is the tail: the arc runs parent -> i.
    if (parentIsTail(p)) return sink ? arc.rrev : arc.rcap;
    return sink ? arc.rcap : arc.rrev;
  }
  int16_t &treeResidualOpposite(int32_t i, bool sink) {
    const int32_t p = n_[i].parent;
    GiArc &arc = a_[parentArc(p)];
    if (parentIsTail(p)) return sink ? arc.rcap : arc.rrev;
    return sink ? arc.rrev : arc.rcap;
  }

  void setActive(int32_t i) {
    // next doubles as the active flag: a queued node never has GI_NODE_NONE there, because the
    // last one in a queue points to itself. A node is therefore queued at most once.
    if (n_[i].next != GI_NODE_NONE) return;
    if (g_->queueLast[1] != GI_NODE_NONE) n_[g_->queueLast[1]].next = i;
    else g_->queueFirst[1] = i;
    g_->queueLast[1] = i;
    n_[i].next = i;
  }

  // Takes nodes from queue 0 and, once that is empty, moves queue 1, where setActive appends, into
  // its place. Nodes that lost their parent while waiting are skipped; GI_NODE_NONE means both
  // queues are empty.
  int32_t nextActive() {
    for (;;) {
      int32_t i = g_->queueFirst[0];
      if (i == GI_NODE_NONE) {
        i = g_->queueFirst[0] = g_->queueFirst[1];
        g_->queueLast[0] = g_->queueLast[1];
        g_->queueFirst[1] = g_->queueLast[1] = GI_NODE_NONE;
        if (i == GI_NODE_NONE) return GI_NODE_NONE;
      }
      if (n_[i].next == i) g_->queueFirst[0] = g_->queueLast[0] = GI_NODE_NONE;
      else g_->queueFirst[0] = n_[i].next;
      n_[i].next = GI_NODE_NONE;
      if (n_[i].parent != GI_PARENT_NONE) return i;
    }
  }

  void orphanFront(int32_t i) {
    // This overwrites the parent marker, so a caller walking up the tree must fetch the parent
    // node first.
    n_[i].parent = GI_PARENT_ORPHAN;
    NpbItem *it = NPB_New(g_->hMem, &pool_);
    if (!it) {
      outOfMemory_ = true;
      return;
    }
    it->node = i;
    it->next = g_->orphanFirst;
    if (!g_->orphanFirst) g_->orphanLast = it;
    g_->orphanFirst = it;
  }
  void orphanRear(int32_t i) {
    n_[i].parent = GI_PARENT_ORPHAN;
    NpbItem *it = NPB_New(g_->hMem, &pool_);
    if (!it) {
      outOfMemory_ = true;
      return;
    }
    it->node = i;
    it->next = nullptr;
    if (g_->orphanLast) g_->orphanLast->next = it;
    else g_->orphanFirst = it;
    g_->orphanLast = it;
  }

  // Middle arc of a path: the node on the source side, the one on the sink
  // side, and the residual source side -> sink side.
  struct Middle {
    int32_t s, t;
    int16_t *fwd, *rev;
  };

  void augment(const Middle &m);
  void adopt(int32_t i);
};

// Pushes the largest possible amount along the path source root - m.s - m.t - sink root. With 6 on
// the middle arc, 4 and 5 on the branches and roots of 9 and -3, the amount is 3; the sink root
// drops to 0 and becomes an orphan.
void Solver::augment(const Middle &m) {
  // Bottleneck over the middle arc, both branches and both terminals.
  int32_t bottleneck = *m.fwd;
  int32_t i = m.s;
  for (; isArcParent(n_[i].parent); i = parentNode(i)) {
    const int32_t r = treeResidual(i, false);
    if (r < bottleneck) bottleneck = r;
  }
  if (n_[i].tr < bottleneck) bottleneck = n_[i].tr;
  i = m.t;
  for (; isArcParent(n_[i].parent); i = parentNode(i)) {
    const int32_t r = treeResidual(i, true);
    if (r < bottleneck) bottleneck = r;
  }
  // A sink root has a negative tr, whose magnitude is what it can still pass to the sink.
  if (-n_[i].tr < bottleneck) bottleneck = -n_[i].tr;

  *m.rev = (int16_t)(*m.rev + bottleneck);
  *m.fwd = (int16_t)(*m.fwd - bottleneck);
  for (i = m.s; isArcParent(n_[i].parent);) {
    // Read before orphanFront may replace the parent marker that parentNode decodes.
    const int32_t p = parentNode(i);
    treeResidualOpposite(i, false) = (int16_t)(treeResidualOpposite(i, false) + bottleneck);
    int16_t &r = treeResidual(i, false);
    r = (int16_t)(r - bottleneck);
    // A saturated arc no longer connects i to its parent, so i is cut off and its subtree hangs
    // from an orphan until adopt deals with it.
    if (r == 0) orphanFront(i);
    i = p;
  }
  n_[i].tr = (int16_t)(n_[i].tr - bottleneck);
  if (n_[i].tr == 0) orphanFront(i);
  for (i = m.t; isArcParent(n_[i].parent);) {
    const int32_t p = parentNode(i);
    treeResidualOpposite(i, true) = (int16_t)(treeResidualOpposite(i, true) + bottleneck);
    int16_t &r = treeResidual(i, true);
    r = (int16_t)(r - bottleneck);
    if (r == 0) orphanFront(i);
    i = p;
  }
  n_[i].tr = (int16_t)(n_[i].tr + bottleneck);
  if (n_[i].tr == 0) orphanFront(i);
  g_->flow = sat32((int64_t)g_->flow + bottleneck);
}

// Looks for a new parent in the same tree whose chain still reaches a terminal, preferring the
// shortest chain. Without one, the node becomes free and its children become orphans in turn.
void Solver::adopt(int32_t i) {
  const bool sink = n_[i].isSink != 0;
  const int32_t time = g_->time;
  int32_t bestParent = GI_PARENT_NONE;
  int32_t dMin = kInfiniteDistance;

  // Candidate j through arc `arc`, parent marker `pm` should i take it; the
  // residual towards i (source tree) or from i (sink tree) is `res`.
  auto consider = [&](int32_t j, int32_t pm, int32_t res) {
    if (res == 0 || n_[j].isSink != n_[i].isSink || n_[j].parent == GI_PARENT_NONE) return;
    int32_t d = 0;
    int32_t k = j;
    for (;;) {
      // A stamp equal to the current time means this node's distance to its terminal was already
      // established in this adoption phase, so the walk can stop here.
      if (n_[k].ts == time) {
        d += n_[k].dist;
        break;
      }
      const int32_t p = n_[k].parent;
      ++d;
      if (p == GI_PARENT_TERMINAL) {
        n_[k].ts = time;
        n_[k].dist = 1;
        break;
      }
      // The chain ends in an orphan and has no terminal. This also rejects i's own descendants, as
      // i is still marked orphan during the search, and so prevents cycles.
      if (p == GI_PARENT_ORPHAN) {
        d = kInfiniteDistance;
        break;
      }
      k = parentNode(k);
    }
    if (d >= kInfiniteDistance) return;
    // On equal distance the first candidate stays, with outgoing arcs tried before incoming ones.
    if (d < dMin) {
      bestParent = pm;
      dMin = d;
    }
    // Stamps the walked chain so that later searches stop early. For j two arcs below an unstamped
    // root, d is 3: j gets 3, its parent 2, and the root already has 1. If j is chosen, i gets 4.
    for (k = j; n_[k].ts != time; k = parentNode(k)) {
      n_[k].ts = time;
      n_[k].dist = d--;
    }
  };

  for (int32_t a = n_[i].firstOut; a < n_[i + 1].firstOut; ++a) {
    // i -> j: i's parent would be the head j.
    consider(i + a_[a].head, arcParent(a, 0), sink ? a_[a].rcap : a_[a].rrev);
  }
  for (int32_t e = n_[i].firstIn; e < n_[i + 1].firstIn; ++e) {
    const int32_t a = in_[e];
    consider(i - a_[a].head, arcParent(a, 1), sink ? a_[a].rrev : a_[a].rcap);
  }

  if (bestParent != GI_PARENT_NONE) {
    n_[i].parent = bestParent;
    n_[i].ts = time;
    n_[i].dist = dMin + 1;
    return;
  }
  n_[i].ts = 0;
  n_[i].parent = GI_PARENT_NONE;
  auto release = [&](int32_t j, int32_t res) {
    if (n_[j].isSink != n_[i].isSink || n_[j].parent == GI_PARENT_NONE) return;
    // A neighbour with residual capacity towards i in its tree's direction could take i again, so
    // it has to be active.
    if (res) setActive(j);
    // Children of i lose their connection. They go to the rear, behind the orphans already waiting
    // in the current list.
    if (isArcParent(n_[j].parent) && parentNode(j) == i) orphanRear(j);
  };
  for (int32_t a = n_[i].firstOut; a < n_[i + 1].firstOut; ++a)
    release(i + a_[a].head, sink ? a_[a].rcap : a_[a].rrev);
  for (int32_t e = n_[i].firstIn; e < n_[i + 1].firstIn; ++e) {
    const int32_t a = in_[e];
    release(i - a_[a].head, sink ? a_[a].rrev : a_[a].rcap);
  }
}

int32_t Solver::run() {
  const int32_t count = g_->nodeCount;
  g_->queueFirst[0] = g_->queueFirst[1] = GI_NODE_NONE;
  g_->queueLast[0] = g_->queueLast[1] = GI_NODE_NONE;
  g_->orphanFirst = g_->orphanLast = nullptr;
  g_->time = 0;
  g_->orphanPool = &pool_;
  // The sign of tr picks the tree: positive nodes are source roots, negative ones sink roots, and
  // both start active. Nodes with 0 start free.
  for (int32_t i = 0; i < count; ++i) {
    GiNode &nd = n_[i];
    nd.next = GI_NODE_NONE;
    nd.ts = 0;
    if (nd.tr > 0) {
      nd.isSink = 0;
      nd.parent = GI_PARENT_TERMINAL;
      nd.dist = 1;
      setActive(i);
    } else if (nd.tr < 0) {
      nd.isSink = 1;
      nd.parent = GI_PARENT_TERMINAL;
      nd.dist = 1;
      setActive(i);
    } else {
      nd.parent = GI_PARENT_NONE;
    }
  }

  int32_t current = GI_NODE_NONE;
  while (!outOfMemory_) {
    int32_t i = current;
    if (i != GI_NODE_NONE) {
      n_[i].next = GI_NODE_NONE;
      // The node kept from the last round may have become free during adoption; then another
      // active node is fetched.
      if (n_[i].parent == GI_PARENT_NONE) i = GI_NODE_NONE;
    }
    if (i == GI_NODE_NONE) {
      i = nextActive();
      if (i == GI_NODE_NONE) break;
    }

    // Growth.
    bool found = false;
    Middle mid{0, 0, nullptr, nullptr};
    const bool sink = n_[i].isSink != 0;
    // Returns true when j belongs to the other tree, which completes a path. A free j joins i's
    // tree and becomes active; a j already in the same tree is moved under i if that shortens its
    // distance and its stamp is not newer.
    auto grow = [&](int32_t j, int32_t pm) -> bool {
      GiNode &nj = n_[j];
      const GiNode &ni = n_[i];
      if (nj.parent == GI_PARENT_NONE) {
        nj.isSink = ni.isSink;
        nj.parent = pm;
        nj.ts = ni.ts;
        nj.dist = ni.dist + 1;
        setActive(j);
        return false;
      }
      if (nj.isSink != ni.isSink) return true;
      if (nj.ts <= ni.ts && nj.dist > ni.dist) {
        nj.parent = pm;
        nj.ts = ni.ts;
        nj.dist = ni.dist + 1;
      }
      return false;
    };
    for (int32_t a = n_[i].firstOut; a < n_[i + 1].firstOut && !found; ++a) {
      GiArc &arc = a_[a];
      // i -> j; j's parent i is the tail.
      if (!(sink ? arc.rrev : arc.rcap)) continue;
      const int32_t j = i + arc.head;
      if (grow(j, arcParent(a, 1))) {
        found = true;
        // The middle arc is described from source side to sink side. In a sink tree i is the sink
        // end, so the two nodes and the two residuals swap.
        mid = sink ? Middle{j, i, &arc.rrev, &arc.rcap} : Middle{i, j, &arc.rcap, &arc.rrev};
      }
    }
    for (int32_t e = n_[i].firstIn; e < n_[i + 1].firstIn && !found; ++e) {
      GiArc &arc = a_[in_[e]];
      // j -> i; j's parent i is the head.
      if (!(sink ? arc.rcap : arc.rrev)) continue;
      const int32_t j = i - arc.head;
      if (grow(j, arcParent(in_[e], 0))) {
        found = true;
        mid = sink ? Middle{j, i, &arc.rcap, &arc.rrev} : Middle{i, j, &arc.rrev, &arc.rcap};
      }
    }
    // A new time invalidates the distance stamps of earlier rounds, since the augmentation that
    // may follow can cut their chains. It stays constant through the whole adoption phase.
    ++g_->time;

    if (!found) {
      current = GI_NODE_NONE;
      continue;
    }
    // The self-pointer also makes setActive pass over i during adoption, so i is not queued while
    // it is still the current node.
    n_[i].next = i;  // stays current: marked active by pointing to itself
    current = i;
    augment(mid);

    // Adoption: the first orphan is taken alone; orphans it makes join its
    // list at the end; then the rest of the former list.
    while (g_->orphanFirst && !outOfMemory_) {
      // With orphans A and B, where A orphans its children C and D, the order is A, C, D, B.
      NpbItem *rest = g_->orphanFirst->next;
      NpbItem *restLast = rest ? g_->orphanLast : nullptr;
      g_->orphanFirst->next = nullptr;
      g_->orphanLast = g_->orphanFirst;
      while (NpbItem *it = g_->orphanFirst) {
        g_->orphanFirst = it->next;
        if (!g_->orphanFirst) g_->orphanLast = nullptr;
        const int32_t o = it->node;
        // The node index is copied out first; the item goes back to the pool before adopt, which
        // can reuse it for new orphans.
        NPB_Delete(&pool_, it);
        adopt(o);
        if (outOfMemory_) break;
      }
      if (outOfMemory_) break;
      g_->orphanFirst = rest;
      g_->orphanLast = restLast;
    }
  }
  // pool_ lives in this Solver, so its blocks are freed and the graph's pointers into it cleared
  // before the object goes away, also after a failed allocation.
  NPB_DeleteAll(g_->hMem, &pool_);
  g_->orphanFirst = g_->orphanLast = nullptr;
  g_->orphanPool = nullptr;
  return outOfMemory_ ? 4 : 0;
}

}  // namespace

extern "C" {

void gi_init_graphinfo(GiGraph *g, MHandle hMem, int32_t nodeCount, int32_t arcCapacity) {
  if (!g) return;
  g->hMem = hMem;
  g->nodeCount = nodeCount;
  g->nodes = nullptr;
  g->arcs = nullptr;
  g->tails = nullptr;
  g->arcCount = g->tailCount = 0;
  g->arcCapacity = g->tailCapacity = arcCapacity;
  g->flow = 0;
  g->orphanPool = nullptr;
}

int32_t gi_init_graphNodeAndArc(GiGraph *g, int32_t arcCapacity) {
  if (!g || g->nodeCount < 0 || arcCapacity < 1 || arcCapacity == INT32_MAX) return 2;
  g->arcCount = g->tailCount = 0;
  g->arcCapacity = g->tailCapacity = arcCapacity;
  // Sizes are computed in 64 bits and checked before the cast to MLong. The extra node is the end
  // marker that loops read as n_[i + 1].
  const int64_t nodeBytes = ((int64_t)g->nodeCount + 1) * (int64_t)sizeof(GiNode);
  const int64_t arcBytes = ((int64_t)arcCapacity + 1) * (int64_t)sizeof(GiArc);
  const int64_t tailBytes = ((int64_t)arcCapacity + 1) * (int64_t)sizeof(int32_t);
  if (nodeBytes > INT32_MAX || arcBytes > INT32_MAX || tailBytes > INT32_MAX) return 4;
  // The three pointers must be null on entry, as gi_init_graphinfo and gi_reset_graph leave them:
  // each allocation runs only if the one before succeeded, so testing tails covers all three.
  g->nodes = static_cast<GiNode *>(MMemAlloc(g->hMem, (MLong)nodeBytes));
  if (g->nodes) g->arcs = static_cast<GiArc *>(MMemAlloc(g->hMem, (MLong)arcBytes));
  if (g->arcs) g->tails = static_cast<int32_t *>(MMemAlloc(g->hMem, (MLong)tailBytes));
  if (!g->tails) {
    freeArrays(g);
    return 4;
  }
  // firstOut and firstIn serve as arc counters while edges are added and have to start at zero.
  memset(g->nodes, 0, (size_t)nodeBytes);
  memset(g->arcs, 0, (size_t)arcBytes);
  memset(g->tails, 0, (size_t)tailBytes);
  return 0;
}

// Leaves the graph without arrays; gi_init_graphNodeAndArc has to run again before edges or
// weights are set.
void gi_reset_graph(GiGraph *g, int32_t nodeCount, int32_t arcCapacity) {
  if (!g) return;
  freeArrays(g);
  g->nodeCount = nodeCount;
  g->arcCount = g->tailCount = 0;
  g->arcCapacity = g->tailCapacity = arcCapacity;
  g->flow = 0;
}

void gi_uninit_graphinfo(GiGraph *g) {
  if (g) freeArrays(g);
}

void gi_add_edge_idx(GiGraph *g, int32_t a, int32_t b, int32_t c, int32_t r) {
  if (g->arcCount >= g->arcCapacity) return;
  const int32_t k = g->arcCount++;
  g->tailCount = g->arcCount;
  g->arcs[k].head = b;
  // Capacities are doubled here but stored as given in gi_add_edge_idx4. As augment can shift one
  // direction's residual entirely to the other, 2c + 2r has to fit in 16 bits: 8191 each gives
  // 32764.
  g->arcs[k].rcap = (int16_t)(2 * c);
  g->arcs[k].rrev = (int16_t)(2 * r);
  g->tails[k] = a;
  ++g->nodes[a].firstOut;
  ++g->nodes[b].firstIn;
}

void gi_add_edge_idx4(GiGraph *g, int32_t p, int32_t w, int32_t cL, int32_t cUL,
                      int32_t cU, int32_t cUR) {
  // The four arcs are taken together or not at all. With a capacity of 10, the call goes ahead at
  // 5 arcs and is ignored at 6.
  if (!(g->arcCount + 4 < g->arcCapacity)) return;
  const int32_t caps[4] = {cL, cUL, cU, cUR};
  // Left, upper left, upper and upper right neighbours on a grid of width w: p = 25, w = 10 gives
  // 24, 14, 15, 16.
  const int32_t heads[4] = {p - 1, p - w - 1, p - w, p - w + 1};
  for (int e = 0; e < 4; ++e) {
    // A zero capacity skips its neighbour entirely, so border nodes must pass 0 for neighbours
    // outside the grid.
    if (!caps[e]) continue;
    const int32_t k = g->arcCount++;
    g->arcs[k].head = heads[e];
    g->arcs[k].rcap = (int16_t)caps[e];
    g->arcs[k].rrev = (int16_t)caps[e];
    g->tails[k] = p;
    ++g->nodes[p].firstOut;
    ++g->nodes[heads[e]].firstIn;
  }
  g->tailCount = g->arcCount;
}

void gi_set_tweights_idx(GiGraph *g, int32_t node, int32_t s, int32_t t) {
  // The smaller weight flows straight through the node, and the difference remains: s = 7, t = 3
  // adds 3 to the flow and leaves tr = 4. A second call for the same node replaces tr but adds to
  // the flow again.
  g->flow = sat32((int64_t)g->flow + (s < t ? s : t));
  g->nodes[node].tr = sat16((int64_t)s - t);
}

// Turns the added edges into the form the solver reads: arcs grouped by tail with relative heads,
// and tails reused as lists of incoming arc indices. It must run once, after the last edge,
// because it consumes the counters and tail entries.
void gi_prepare_graph(GiGraph *g) {
  GiNode *nd = g->nodes;
  GiArc *arcs = g->arcs;
  int32_t *tails = g->tails;
  const int32_t count = g->nodeCount, m = g->arcCount;

  // Counts into positions: out ranges start positions (used as write
  // cursors below), in lists end positions (filled backwards).
  int32_t outPos = 0, inPos = 0;
  // Out counts 2, 0, 1 become starts 0, 2, 2; in counts 1, 1, 1 become ends 1, 2, 3.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t o = nd[i].firstOut, in = nd[i].firstIn;
    nd[i].firstOut = outPos;
    outPos += o;
    inPos += in;
    nd[i].firstIn = inPos;
  }
  nd[count].firstOut = m;
  nd[count].firstIn = m;

  // Arcs to their tail's range by following permutation cycles; a slot
  // whose tail entry is -1 holds its final arc.
  for (int32_t k = 0; k < m; ++k) {
    if (tails[k] < 0) continue;
    GiArc arc = arcs[k];
    int32_t tail = tails[k];
    for (;;) {
      // For tails 1, 0 the arc in slot 0 goes to slot 1; the arc displaced there has tail 0 and
      // goes to slot 0, which closes the cycle.
      const int32_t dest = nd[tail].firstOut++;
      const GiArc moved{arc.head - tail, arc.rcap, arc.rrev};
      if (dest == k) {
        arcs[k] = moved;
        tails[k] = -1;
        break;
      }
      const GiArc nextArc = arcs[dest];
      const int32_t nextTail = tails[dest];
      arcs[dest] = moved;
      tails[dest] = -1;
      arc = nextArc;
      tail = nextTail;
    }
  }
  // The cursors now hold each range's end, the start of the next range.
  for (int32_t i = count; i > 0; --i) nd[i].firstOut = nd[i - 1].firstOut;
  // The shift turns cursors 2, 2, 3 into starts 0, 2, 2; node 0 has no predecessor and is set by
  // hand.
  nd[0].firstOut = 0;
  nd[count].firstOut = m;

  // In-arc lists, each filled from its end towards its start.
  for (int32_t i = 0; i < count; ++i)
    for (int32_t a = nd[i].firstOut; a < nd[i + 1].firstOut; ++a)
      tails[--nd[i + arcs[a].head].firstIn] = a;
}

// Solves a freshly built graph once, since preparation rewrites the edge arrays. The flow includes
// the part gi_set_tweights_idx added, and is written to the caller on success alone.
int32_t gi_mf(GiGraph *g, int32_t *flow) {
  if (!g || !g->nodes || !g->arcs || !g->tails) return 2;
  gi_prepare_graph(g);
  Solver s(g);
  const int32_t res = s.run();
  if (res == 0 && flow) *flow = g->flow;
  return res;
}

int32_t gi_what_segment_idx(const GiGraph *g, int32_t node) {
  if (!g || !g->nodes || node < 0 || node >= g->nodeCount) return 1;
  const GiNode &nd = g->nodes[node];
  // The parent is tested as well because a freed node keeps its old isSink. Free nodes count as
  // segment 1, like the sink tree and invalid arguments.
  return (nd.parent != GI_PARENT_NONE && nd.isSink == 0) ? 0 : 1;
}

NpbItem *NPB_New(MHandle hMem, NpbPool *pool) {
  if (!pool->freeList) {
    const int32_t per = pool->itemsPerBlock > 0 ? pool->itemsPerBlock : kDefaultItemsPerBlock;
    // One allocation holds the block header followed directly by its items.
    const MLong bytes = (MLong)sizeof(NpbBlock) + per * (MLong)sizeof(NpbItem);
    NpbBlock *b = static_cast<NpbBlock *>(MMemAlloc(hMem, bytes));
    if (!b) return nullptr;
    b->prev = pool->blocks;
    pool->blocks = b;
    NpbItem *items = reinterpret_cast<NpbItem *>(b + 1);
    for (int32_t k = 0; k < per; ++k) {
      items[k].next = pool->freeList;
      pool->freeList = &items[k];
    }
  }
  NpbItem *it = pool->freeList;
  pool->freeList = it->next;
  return it;
}

// The item returns to the free list; its block stays allocated until NPB_DeleteAll.
void NPB_Delete(NpbPool *pool, NpbItem *item) {
  item->next = pool->freeList;
  pool->freeList = item;
}

void NPB_DeleteAll(MHandle hMem, NpbPool *pool) {
  while (pool->blocks) {
    NpbBlock *prev = pool->blocks->prev;
    MMemFree(hMem, pool->blocks);
    pool->blocks = prev;
  }
  // The free list pointed into the released blocks, so it is emptied; the next NPB_New then
  // allocates a new block.
  pool->freeList = nullptr;
}

}  // extern "C"
