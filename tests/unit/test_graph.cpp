// Flow graph and maximum flow against an exhaustive minimum cut on small
// random graphs and an Edmonds-Karp maximum flow on larger ones.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "segment/graph.h"
#include "vantrel_testhooks.h"

namespace {

// A graph as the tests describe it: terminal capacities and arcs with the
// capacities the solver ends up with (gi_add_edge_idx doubles its
// arguments, gi_add_edge_idx4 does not).
struct Net {
  int32_t n = 0;
  std::vector<int32_t> s, t;  // terminal capacities
  struct Arc {
    int32_t a, b, cab, cba;  // capacities a -> b and b -> a, as stored
    bool doubled;            // added by gi_add_edge_idx (halves given)
  };
  std::vector<Arc> arcs;
};

struct Result {
  int32_t flow = 0;
  std::vector<int32_t> source;  // 1 when the node is on the source side
};

Result solve(const Net &net, std::vector<size_t> order = {}) {
  if (order.empty()) {
    order.resize(net.arcs.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  }
  GiGraph g;
  memset(&g, 0, sizeof g);
  gi_init_graphinfo(&g, nullptr, net.n, (int32_t)net.arcs.size() + 1);
  EXPECT_EQ(gi_init_graphNodeAndArc(&g, (int32_t)net.arcs.size() + 1), 0);
  for (int32_t i = 0; i < net.n; ++i) gi_set_tweights_idx(&g, i, net.s[(size_t)i], net.t[(size_t)i]);
  for (size_t k : order) {
    const Net::Arc &a = net.arcs[k];
    gi_add_edge_idx(&g, a.a, a.b, a.cab / 2, a.cba / 2);
  }
  Result r;
  EXPECT_EQ(gi_mf(&g, &r.flow), 0);
  for (int32_t i = 0; i < net.n; ++i) r.source.push_back(gi_what_segment_idx(&g, i) == 0);
  gi_uninit_graphinfo(&g);
  return r;
}

// Exhaustive minimum cut: value and the smallest source set (the
// intersection of every minimum cut's source set).
Result bruteForce(const Net &net) {
  int64_t best = INT64_MAX;
  uint32_t meet = 0;
  for (uint32_t S = 0; S < (1u << net.n); ++S) {
    int64_t c = 0;
    for (int32_t i = 0; i < net.n; ++i) c += (S >> i & 1) ? net.t[(size_t)i] : net.s[(size_t)i];
    for (const Net::Arc &a : net.arcs) {
      const bool ia = S >> a.a & 1, ib = S >> a.b & 1;
      if (ia && !ib) c += a.cab;
      if (ib && !ia) c += a.cba;
    }
    if (c < best) {
      best = c;
      meet = S;
    } else if (c == best) {
      meet &= S;
    }
  }
  Result r;
  r.flow = (int32_t)best;
  for (int32_t i = 0; i < net.n; ++i) r.source.push_back((int32_t)(meet >> i & 1));
  return r;
}

// Edmonds-Karp on an adjacency matrix; source side = nodes reachable from
// the source in the final residual graph.
Result edmondsKarp(const Net &net) {
  const int32_t N = net.n + 2, S = net.n, T = net.n + 1;
  std::vector<std::vector<int64_t>> cap((size_t)N, std::vector<int64_t>((size_t)N, 0));
  for (int32_t i = 0; i < net.n; ++i) {
    cap[(size_t)S][(size_t)i] += net.s[(size_t)i];
    cap[(size_t)i][(size_t)T] += net.t[(size_t)i];
  }
  for (const Net::Arc &a : net.arcs) {
    cap[(size_t)a.a][(size_t)a.b] += a.cab;
    cap[(size_t)a.b][(size_t)a.a] += a.cba;
  }
  int64_t flow = 0;
  std::vector<int32_t> prev((size_t)N);
  auto bfs = [&]() {
    std::fill(prev.begin(), prev.end(), -1);
    prev[(size_t)S] = S;
    std::deque<int32_t> q{S};
    while (!q.empty()) {
      const int32_t u = q.front();
      q.pop_front();
      for (int32_t v = 0; v < N; ++v)
        if (prev[(size_t)v] < 0 && cap[(size_t)u][(size_t)v] > 0) {
          prev[(size_t)v] = u;
          q.push_back(v);
        }
    }
    return prev[(size_t)T] >= 0;
  };
  while (bfs()) {
    int64_t b = INT64_MAX;
    for (int32_t v = T; v != S; v = prev[(size_t)v])
      b = std::min(b, cap[(size_t)prev[(size_t)v]][(size_t)v]);
    for (int32_t v = T; v != S; v = prev[(size_t)v]) {
      cap[(size_t)prev[(size_t)v]][(size_t)v] -= b;
      cap[(size_t)v][(size_t)prev[(size_t)v]] += b;
    }
    flow += b;
  }
  Result r;
  r.flow = (int32_t)flow;
  for (int32_t i = 0; i < net.n; ++i) r.source.push_back(prev[(size_t)i] >= 0);
  return r;
}

Net randomNet(std::mt19937 &rng, int32_t n, int32_t arcs, int32_t tmax, int32_t amax) {
  Net net;
  net.n = n;
  std::uniform_int_distribution<int32_t> tc(0, tmax), ac(0, amax / 2), node(0, n - 1);
  std::uniform_int_distribution<int32_t> coin(0, 3);
  for (int32_t i = 0; i < n; ++i) {
    // Often only one terminal, sometimes none, as in the cuts.
    const int32_t k = coin(rng);
    net.s.push_back(k == 1 ? 0 : tc(rng));
    net.t.push_back(k == 2 ? 0 : tc(rng));
  }
  for (int32_t k = 0; k < arcs; ++k) {
    int32_t a = node(rng), b = node(rng);
    if (a == b) b = (a + 1) % n;
    net.arcs.push_back({a, b, 2 * ac(rng), 2 * ac(rng), true});
  }
  return net;
}

void expectSame(const Result &got, const Result &want, const char *what) {
  EXPECT_EQ(got.flow, want.flow) << what;
  EXPECT_EQ(got.source, want.source) << what;
}

TEST(GiMaxFlow, AgreesWithExhaustiveMinCutOnSmallGraphs) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t n = 2 + trial % 15;  // up to 16 nodes
    const int32_t arcs = (int32_t)(rng() % (uint32_t)(3 * n));
    const Net net = randomNet(rng, n, arcs, 60, 60);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n);
    expectSame(solve(net), bruteForce(net), "brute force");
  }
}

// Grids with 8-neighbour arcs (the cuts' shape) and random extra arcs,
// against Edmonds-Karp; shuffling the order in which the arcs are added
// changes neither the flow nor any node's side.
TEST(GiMaxFlow, AgreesWithEdmondsKarpOnLargerGraphs) {
  std::mt19937 rng(777);
  for (int trial = 0; trial < 12; ++trial) {
    const int32_t w = 6 + trial, h = 5 + trial / 2, n = w * h;
    Net net;
    net.n = n;
    std::uniform_int_distribution<int32_t> tc(0, 300), ac(0, 100);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t a = tc(rng), b = tc(rng);
      net.s.push_back(a);
      net.t.push_back(b);
    }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t p = y * w + x;
        auto add = [&](int32_t q) {
          const int32_t c = ac(rng);
          net.arcs.push_back({p, q, 2 * c, 2 * c, true});
        };
        if (x > 0) add(p - 1);
        if (y > 0) {
          add(p - w);
          if (x > 0) add(p - w - 1);
          if (x + 1 < w) add(p - w + 1);
        }
      }
    for (int k = 0; k < n / 3; ++k) {
      const int32_t a = (int32_t)(rng() % (uint32_t)n), b = (int32_t)(rng() % (uint32_t)n);
      if (a != b) net.arcs.push_back({a, b, 2 * ac(rng), 0, true});
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " " << w << "x" << h);
    const Result ref = edmondsKarp(net);
    expectSame(solve(net), ref, "Edmonds-Karp");
    std::vector<size_t> order(net.arcs.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    expectSame(solve(net, order), ref, "shuffled arcs");
  }
}

// Exact storage rules of the builders' arc and terminal functions.
TEST(GiGraphBuild, StoredResidualsAndTerminals) {
  GiGraph g;
  memset(&g, 0, sizeof g);
  gi_init_graphinfo(&g, nullptr, 6, 10);
  ASSERT_EQ(gi_init_graphNodeAndArc(&g, 10), 0);
  gi_add_edge_idx(&g, 0, 1, 50, 50);
  EXPECT_EQ(g.arcs[0].rcap, 100);
  EXPECT_EQ(g.arcs[0].rrev, 100);
  gi_add_edge_idx4(&g, 5, 2, 50, 0, 7, 9);  // to 4, (skip 2), 3, 4
  ASSERT_EQ(g.arcCount, 4);
  EXPECT_EQ(g.arcs[1].head, 4);
  EXPECT_EQ(g.arcs[1].rcap, 50);
  EXPECT_EQ(g.arcs[1].rrev, 50);
  EXPECT_EQ(g.arcs[2].head, 3);
  EXPECT_EQ(g.arcs[3].head, 4);
  EXPECT_EQ(g.arcs[3].rcap, 9);
  // 4 + 4 < 10 still holds, 8 + 4 < 10 does not: that call adds nothing.
  gi_add_edge_idx4(&g, 5, 2, 1, 1, 1, 1);
  EXPECT_EQ(g.arcCount, 8);
  gi_add_edge_idx4(&g, 5, 2, 1, 1, 1, 1);
  EXPECT_EQ(g.arcCount, 8);

  struct T {
    int32_t s, t, tr, flowAdd;
  };
  // A difference beyond 16 bits saturates instead of wrapping to the other
  // side (40000 would wrap to -25536).
  const T cases[] = {{10, 10, 0, 10}, {10000, 0, 10000, 0}, {0, 10000, -10000, 0},
                     {40000, 0, 32767, 0}, {0, 40000, -32767, 0}, {45000, 5000, 32767, 5000},
                     {-20, 30, -50, -20}};
  int32_t flow = 0;
  for (const T &c : cases) {
    g.flow = 0;
    gi_set_tweights_idx(&g, 0, c.s, c.t);
    EXPECT_EQ(g.nodes[0].tr, c.tr) << c.s << " " << c.t;
    EXPECT_EQ(g.flow, c.flowAdd) << c.s << " " << c.t;
    flow += c.flowAdd;
  }
  (void)flow;
  gi_uninit_graphinfo(&g);
  EXPECT_EQ(g.nodes, nullptr);
}

TEST(GiMaxFlow, EdgeCases) {
  // No terminal capacity: everything free, hence background.
  Net zero;
  zero.n = 5;
  zero.s.assign(5, 0);
  zero.t.assign(5, 0);
  zero.arcs = {{0, 1, 10, 10, true}, {1, 2, 10, 10, true}, {3, 4, 4, 4, true}};
  const Result r0 = solve(zero);
  EXPECT_EQ(r0.flow, 0);
  EXPECT_EQ(r0.source, std::vector<int32_t>(5, 0));
  // Equal capacities: min(s, t) counts into the flow, the node stays free.
  Net eq;
  eq.n = 1;
  eq.s = {25};
  eq.t = {25};
  const Result r1 = solve(eq);
  EXPECT_EQ(r1.flow, 25);
  EXPECT_EQ(r1.source, std::vector<int32_t>{0});
  // An empty graph and a graph without arrays.
  Net none;
  EXPECT_EQ(solve(none).flow, 0);
  GiGraph g;
  memset(&g, 0, sizeof g);
  gi_init_graphinfo(&g, nullptr, 3, 4);
  EXPECT_EQ(gi_mf(&g, nullptr), 2);
  EXPECT_EQ(gi_what_segment_idx(&g, 0), 1);
}

// Orphan items come from a pool; a run whose pool cannot grow reports 4,
// keeps no block and stores no flow.
TEST(GiMaxFlow, OrphanPoolFailureIsOutOfMemory) {
  std::mt19937 rng(99);
  const int32_t w = 24, h = 16;
  Net net;
  net.n = w * h;
  for (int32_t i = 0; i < net.n; ++i) {
    net.s.push_back((int32_t)(rng() % 200));
    net.t.push_back((int32_t)(rng() % 200));
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t p = y * w + x;
      if (x > 0) net.arcs.push_back({p, p - 1, 80, 80, true});
      if (y > 0) net.arcs.push_back({p, p - w, 80, 80, true});
    }
  const Result want = edmondsKarp(net);
  const int allocations = ForEachFailingAllocation([&] {
    GiGraph g;
    memset(&g, 0, sizeof g);
    gi_init_graphinfo(&g, nullptr, net.n, (int32_t)net.arcs.size() + 1);
    if (gi_init_graphNodeAndArc(&g, (int32_t)net.arcs.size() + 1) != 0) {
      EXPECT_EQ(g.nodes, nullptr);
      EXPECT_EQ(g.arcs, nullptr);
      EXPECT_EQ(g.tails, nullptr);
      return false;
    }
    for (int32_t i = 0; i < net.n; ++i) gi_set_tweights_idx(&g, i, net.s[(size_t)i], net.t[(size_t)i]);
    for (const Net::Arc &a : net.arcs) gi_add_edge_idx(&g, a.a, a.b, a.cab / 2, a.cba / 2);
    int32_t flow = -1;
    const int32_t res = gi_mf(&g, &flow);
    gi_uninit_graphinfo(&g);
    if (res != 0) {
      EXPECT_EQ(res, 4);
      EXPECT_EQ(flow, -1);
      return false;
    }
    EXPECT_EQ(flow, want.flow);
    return true;
  });
  EXPECT_GT(allocations, 3);  // three arrays and at least one pool block
}

TEST(NpbPool, BlocksAndFreeList) {
  NpbPool pool{3, nullptr, nullptr};
  const long live = vantrel_hook_heap_live();
  std::vector<NpbItem *> items;
  for (int k = 0; k < 7; ++k) items.push_back(NPB_New(nullptr, &pool));
  EXPECT_EQ(vantrel_hook_heap_live() - live, 3);  // 3 items per block
  NPB_Delete(&pool, items[6]);
  EXPECT_EQ(NPB_New(nullptr, &pool), items[6]);
  vantrel_hook_fail_alloc(nullptr, 1);
  NPB_New(nullptr, &pool);
  NPB_New(nullptr, &pool);
  EXPECT_EQ(NPB_New(nullptr, &pool), nullptr);  // needs a fourth block
  vantrel_hook_fail_alloc(nullptr, 0);
  NPB_DeleteAll(nullptr, &pool);
  EXPECT_EQ(pool.blocks, nullptr);
  EXPECT_EQ(pool.freeList, nullptr);
  EXPECT_EQ(vantrel_hook_heap_live(), live);
}

}  // namespace
