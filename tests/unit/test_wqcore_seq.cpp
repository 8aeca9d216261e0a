// Vision core storages, sequences and partition, for both copies: block
// sizes and growth steps, in-place growth, element indices, reuse after
// clearing, child storages, random operations against a std::vector model,
// the partition against a naive connected-components grouping, and host
// refusals.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "wq_copies.h"

namespace {

// Drives storages, sequences and the partition through the TypeParam wrapper, so that the typed
// tests run against each type in WqCopies. A storage hands out space from blocks, sequences place
// their headers and elements there, and a sequence has no release of its own: releasing the
// storage frees it. Child storages must go before their parent, because their blocks return to it.
// Most tests end by checking that nothing is live in the manager, and the refusal tests use the
// hooks to fail chosen allocations.
struct Mgr {
  std::vector<uint8_t> block;
  MHandle h;
  Mgr() : block(16u << 20), h(MMemMgrCreate(block.data(), (MLong)block.size())) {}
  ~Mgr() { MMemMgrDestroy(h); }
  long live() const { return vantrel_hook_mgr_live(h); }
  // Refused requests have to count as well: the partition test takes a rise of at least nth as
  // proof that the nth request was reached and refused.
  long calls() const { return vantrel_hook_alloc_count(h); }
};

template <typename T>
class WqSeqCopies : public ::testing::Test {};
TYPED_TEST_SUITE(WqSeqCopies, WqCopies, WqCopyNames);

// A growth step is 1024 bytes' worth of elements, 36 for an element of 28 bytes, unless that
// exceeds what one block holds after its two headers. The room left is rounded down to a multiple
// of 8 before dividing.
int32_t UsefulDelta(int32_t blockSize, int32_t elem) {
  int32_t d = 1024 / elem;
  const int32_t useful = (blockSize - (int32_t)sizeof(wqMemBlock) - (int32_t)sizeof(wqSeqBlock)) & ~7;
  return d * elem > useful ? useful / elem : d;
}

TYPED_TEST(WqSeqCopies, BlockSizesAndGrowthSteps) {
  Mgr m;
  struct Case {
    // Requests of zero or less get the default of 8064, and others are rounded up to a multiple of
    // 8, so 1001 becomes 1008 while 1008 and 64 stay as they are.
    int32_t asked, blockSize;
  } cases[] = {{0, 8064}, {-3, 8064}, {1001, 1008}, {1008, 1008}, {64, 64}};
  for (const Case &c : cases) {
    wqMemStorage *s = TypeParam::CreateStorage(c.asked, m.h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blockSize, c.blockSize) << c.asked;
    EXPECT_EQ(s->signature, WQ_STORAGE_SIGNATURE);
    EXPECT_EQ(s->bottom, nullptr);
    EXPECT_EQ(s->freeSpace, 0);
    TypeParam::ReleaseStorage(&s, m.h);
    EXPECT_EQ(s, nullptr);
  }
  wqMemStorage *s = TypeParam::CreateStorage(0, m.h);
  wqSeq *q28 = TypeParam::CreateSeq(0x1234, sizeof(wqSeq), 28, s, m.h);
  // A header may be larger than wqSeq, leaving the caller room for fields of its own; one byte
  // less than wqSeq is refused further down.
  wqSeq *q4 = TypeParam::CreateSeq(0x71234, sizeof(wqSeq) + 12, 4, s, m.h);
  ASSERT_TRUE(q28 && q4);
  EXPECT_EQ(q28->deltaElems, 36);
  EXPECT_EQ(q4->deltaElems, 256);
  EXPECT_EQ(q28->flags, WQ_SEQ_MAGIC | 0x1234u);
  EXPECT_EQ(q4->flags, WQ_SEQ_MAGIC | 0x1234u) << "only the low 16 flag bits are kept";
  EXPECT_EQ(q4->headerSize, (int32_t)sizeof(wqSeq) + 12);
  EXPECT_EQ(q28->total, 0);
  EXPECT_EQ(q28->first, nullptr);
  // A small storage cuts the step down to what one block holds.
  wqMemStorage *small = TypeParam::CreateStorage(256, m.h);
  wqSeq *qs = TypeParam::CreateSeq(0, sizeof(wqSeq), 12, small, m.h);
  ASSERT_NE(qs, nullptr);
  EXPECT_EQ(qs->deltaElems, UsefulDelta(256, 12));
  EXPECT_LT(qs->deltaElems, 1024 / 12);
  // Refusals.
  EXPECT_EQ(TypeParam::CreateSeq(0, sizeof(wqSeq), 0, s, m.h), nullptr);
  EXPECT_EQ(TypeParam::CreateSeq(0, sizeof(wqSeq) - 1, 4, s, m.h), nullptr);
  EXPECT_EQ(TypeParam::CreateSeq(0, sizeof(wqSeq), 4, nullptr, m.h), nullptr);
  EXPECT_EQ(TypeParam::CreateSeq(0, 9000, 4, s, m.h), nullptr) << "header larger than a block";
  EXPECT_EQ(TypeParam::CreateSeq(0, sizeof(wqSeq), 300, small, m.h), nullptr)
      << "an element that no block can hold";
  TypeParam::ReleaseStorage(&small, m.h);
  TypeParam::ReleaseStorage(&s, m.h);
  EXPECT_EQ(m.live(), 0);
}

TYPED_TEST(WqSeqCopies, LastAllocationGrowsInPlace) {
  Mgr m;
  wqMemStorage *s = TypeParam::CreateStorage(0, m.h);
  wqSeq *q = TypeParam::CreateSeq(0, sizeof(wqSeq), 28, s, m.h);
  uint8_t e[28];
  // One growth step holds 36 elements of 28 bytes, so the 37th push needs more room. The sequence
  // still ends where the storage's used space ends, so its block is stretched to 72 elements
  // instead of a second one being linked.
  for (int32_t i = 0; i < 37; ++i) {
    memset(e, i, sizeof e);
    ASSERT_NE(TypeParam::Push(q, e, m.h), nullptr);
  }
  EXPECT_EQ(q->first->next, q->first) << "the 37th element enlarged the only block";
  EXPECT_EQ(q->first->count, 37);
  EXPECT_EQ(q->blockMax - q->first->data, 72 * 28);
  // A second sequence now sits behind it, so the first one needs a new block.
  wqSeq *other = TypeParam::CreateSeq(0, sizeof(wqSeq), 4, s, m.h);
  ASSERT_NE(TypeParam::Push(other, nullptr, m.h), nullptr);
  // Indices 37 to 71 fill the stretched block. The push of index 72 cannot stretch it again, as
  // the other sequence now lies behind it, and opens a second block that starts at 72 with one
  // element.
  for (int32_t i = 37; i < 73; ++i) {
    memset(e, i, sizeof e);
    ASSERT_NE(TypeParam::Push(q, e, m.h), nullptr);
  }
  ASSERT_NE(q->first->next, q->first);
  EXPECT_EQ(q->first->next->startIndex, 72);
  EXPECT_EQ(q->first->next->count, 1);
  // Byte 27 is the last of each element, so a copy that was cut short or an overlap with the next
  // element would show here.
  for (int32_t i = 0; i < 73; ++i) ASSERT_EQ(((uint8_t *)TypeParam::Elem(q, i, nullptr))[27], i);
  TypeParam::ReleaseStorage(&s, m.h);
  EXPECT_EQ(m.live(), 0);
}

TYPED_TEST(WqSeqCopies, ElementIndicesWrapOnce) {
  Mgr m;
  wqMemStorage *s = TypeParam::CreateStorage(128, m.h);
  wqSeq *q = TypeParam::CreateSeq(0, sizeof(wqSeq), 4, s, m.h);
  for (int32_t idx : {-1, 0, 1}) EXPECT_EQ(TypeParam::Elem(q, idx, nullptr), nullptr);
  for (int32_t i = 0; i < 50; ++i) ASSERT_NE(TypeParam::Push(q, &i, m.h), nullptr);
  ASSERT_NE(q->first->next, q->first) << "the case spans several blocks";
  // Stands in -999 for a null result, which cannot be mistaken for an element because the stored
  // values are 0 to 49.
  auto at = [&](int32_t idx) {
    const int32_t *p = (const int32_t *)TypeParam::Elem(q, idx, nullptr);
    return p ? *p : -999;
  };
  // An index is corrected by the length at most once. With 50 elements, -50 to 99 are valid: -1
  // reaches 49 and 99 also reaches 49, while -51 and 100 give null. The extreme integers must fail
  // the same way, without overflowing into range.
  EXPECT_EQ(at(-1), 49);
  EXPECT_EQ(at(-50), 0);
  EXPECT_EQ(at(-51), -999);
  EXPECT_EQ(at(50), 0);
  EXPECT_EQ(at(99), 49);
  EXPECT_EQ(at(100), -999);
  EXPECT_EQ(at(INT32_MIN), -999);
  EXPECT_EQ(at(INT32_MAX), -999);
  wqSeqBlock *b = nullptr;
  const int32_t *p = (const int32_t *)TypeParam::Elem(q, 40, &b);
  ASSERT_NE(b, nullptr);
  EXPECT_GE((const uint8_t *)p, b->data);
  EXPECT_LT((const uint8_t *)p, b->data + b->count * 4);
  // The block handed back must agree with the pointer: the block's start index plus the element's
  // offset inside it gives the index asked for.
  EXPECT_EQ(b->startIndex + (int32_t)(((const uint8_t *)p - b->data) / 4), 40);
  EXPECT_EQ(TypeParam::Elem(nullptr, 0, nullptr), nullptr);
  TypeParam::ReleaseStorage(&s, m.h);
}

TYPED_TEST(WqSeqCopies, ClearedBlocksAreReusedFirst) {
  Mgr m;
  wqMemStorage *s = TypeParam::CreateStorage(256, m.h);
  wqSeq *q = TypeParam::CreateSeq(0, sizeof(wqSeq), 8, s, m.h);
  // Pushing to the two sequences in turn keeps either from staying last in the storage, so q is
  // spread over separate blocks and the clear has several to keep.
  wqSeq *spacer = TypeParam::CreateSeq(0, sizeof(wqSeq), 8, s, m.h);
  uint64_t v = 0;
  for (int32_t i = 0; i < 100; ++i) {
    ASSERT_NE(TypeParam::Push(q, &v, m.h), nullptr);
    ASSERT_NE(TypeParam::Push(spacer, &v, m.h), nullptr);
  }
  TypeParam::ClearSeq(q);
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(q->first, nullptr);
  EXPECT_NE(q->freeBlocks, nullptr);
  // The storage's position and the allocation count are noted after the clear. The refill pushes
  // as many elements as before, so neither may move; new values are written so that stale data
  // cannot pass the final check.
  const wqMemBlock *top = s->top;
  const int32_t freeSpace = s->freeSpace;
  const long calls = m.calls();
  for (int32_t i = 0; i < 100; ++i) {
    v = (uint64_t)i * 77;
    ASSERT_NE(TypeParam::Push(q, &v, m.h), nullptr);
  }
  EXPECT_EQ(s->top, top);
  EXPECT_EQ(s->freeSpace, freeSpace) << "pushes after a clear reuse the emptied blocks";
  EXPECT_EQ(m.calls(), calls);
  for (int32_t i = 0; i < 100; ++i)
    ASSERT_EQ(*(uint64_t *)TypeParam::Elem(q, i, nullptr), (uint64_t)i * 77);
  TypeParam::ReleaseStorage(&s, m.h);
  EXPECT_EQ(m.live(), 0);
}

// Random pushes, clears and look-ups on several sequences sharing small
// blocks of one storage (some in a child storage) against std::vector.
TYPED_TEST(WqSeqCopies, RandomOperationsMatchAVectorModel) {
  Mgr m;
  std::mt19937 rng(2024);
  for (int round = 0; round < 6; ++round) {
    // Gives block sizes from 128 to 632 in steps of 8, small enough for sequences to cross block
    // borders often.
    const int32_t blockSize = 128 + 8 * (int32_t)(rng() % 64);
    wqMemStorage *root = TypeParam::CreateStorage(blockSize, m.h);
    wqMemStorage *child = TypeParam::CreateChild(root, m.h);
    ASSERT_TRUE(root && child);
    EXPECT_EQ(child->blockSize, root->blockSize);
    const int32_t elemSizes[4] = {4, 12, 28, 8};
    wqSeq *seqs[4];
    std::vector<std::vector<uint8_t>> model(4);
    for (int k = 0; k < 4; ++k) {
      // Sequences 1 and 3 live in the child and 0 and 2 in the root, so two sequences compete for
      // the space of each storage.
      seqs[k] = TypeParam::CreateSeq(0, sizeof(wqSeq), elemSizes[k], k % 2 ? child : root, m.h);
      ASSERT_NE(seqs[k], nullptr);
    }
    for (int op = 0; op < 4000; ++op) {
      const int k = (int)(rng() % 4);
      wqSeq *q = seqs[k];
      const int32_t es = elemSizes[k];
      std::vector<uint8_t> &mod = model[k];
      const int32_t n = (int32_t)(mod.size() / es);
      // Values below 55 push with a copy, 55 to 59 push without one, 60 and 61 clear, and the rest
      // look up an element. Clears are kept rare so that sequences can grow long between them.
      const unsigned what = rng() % 100;
      if (what < 60) {
        std::vector<uint8_t> e((size_t)es);
        for (auto &b : e) b = (uint8_t)rng();
        uint8_t *p = (uint8_t *)TypeParam::Push(q, what < 55 ? e.data() : nullptr, m.h);
        ASSERT_NE(p, nullptr);
        // A push without a source only reserves the element and returns its address, so the caller
        // has to fill it in.
        if (what >= 55) memcpy(p, e.data(), (size_t)es);  // pushed without a copy
        mod.insert(mod.end(), e.begin(), e.end());
      } else if (what < 62) {
        TypeParam::ClearSeq(q);
        mod.clear();
      } else {
        // Covers -2n - 2 to 2n + 1, which includes indices that wrap once and some that would have
        // to wrap twice. For an empty sequence it is -2 to 2, where each lookup must give null.
        const int32_t idx = n ? (int32_t)(rng() % (4 * n + 4)) - 2 * n - 2 : (int32_t)(rng() % 5) - 2;
        const uint8_t *p = (const uint8_t *)TypeParam::Elem(q, idx, nullptr);
        const int32_t want = idx < 0 ? idx + n : (idx >= n ? idx - n : idx);
        if (want < 0 || want >= n) {
          ASSERT_EQ(p, nullptr) << idx << " of " << n;
        } else {
          ASSERT_NE(p, nullptr) << idx << " of " << n;
          ASSERT_EQ(memcmp(p, &mod[(size_t)want * es], (size_t)es), 0) << idx;
        }
      }
      ASSERT_EQ(q->total, (int32_t)(mod.size() / es));
    }
    // Invariants: counts sum to the total, start indices follow, the last
    // block is the first's predecessor.
    for (int k = 0; k < 4; ++k) {
      wqSeq *q = seqs[k];
      // A sequence without elements has no first block, so there is no ring to walk.
      if (!q->first) continue;
      int32_t sum = 0;
      const wqSeqBlock *b = q->first;
      do {
        EXPECT_EQ(b->startIndex, sum);
        sum += b->count;
        b = b->next;
      } while (b != q->first);
      EXPECT_EQ(sum, q->total);
      // The write position belongs to the last block, which is reached as the predecessor of the
      // first because the blocks form a ring.
      EXPECT_GE(q->ptr, q->first->prev->data);
      EXPECT_LE(q->ptr, q->blockMax);
    }
    // The child goes first because releasing it returns its blocks to the root, which must still
    // exist; the root then frees them.
    TypeParam::ReleaseStorage(&child, m.h);
    EXPECT_EQ(child, nullptr);
    TypeParam::ReleaseStorage(&root, m.h);
    EXPECT_EQ(m.live(), 0);
  }
}

// A child borrows blocks of its parent and gives them back when cleared or
// released; the parent then serves further children without the host.
TYPED_TEST(WqSeqCopies, ChildStoragesLendAndReturnBlocks) {
  Mgr m;
  wqMemStorage *root = TypeParam::CreateStorage(512, m.h);
  wqMemStorage *child = TypeParam::CreateChild(root, m.h);
  wqSeq *q = TypeParam::CreateSeq(0, sizeof(wqSeq), 16, child, m.h);
  ASSERT_NE(q, nullptr);
  uint8_t e[16] = {0};
  for (int32_t i = 0; i < 200; ++i) ASSERT_NE(TypeParam::Push(q, e, m.h), nullptr);
  EXPECT_EQ(root->bottom, nullptr) << "blocks taken for a child leave the root";
  int blocks = 0;
  for (wqMemBlock *b = child->bottom; b; b = b->next) ++blocks;
  EXPECT_GT(blocks, 3);
  TypeParam::ClearStorage(child, m.h);
  EXPECT_EQ(child->bottom, nullptr);
  EXPECT_EQ(child->freeSpace, 0);
  int back = 0;
  for (wqMemBlock *b = root->bottom; b; b = b->next) ++back;
  EXPECT_EQ(back, blocks);
  EXPECT_EQ(root->top, root->bottom);
  // After the return the root stands at the start of its first block, so the free space is one
  // whole block less its header.
  EXPECT_EQ(root->freeSpace, 512 - (int32_t)sizeof(wqMemBlock));

  const long calls = m.calls();
  wqSeq *q2 = TypeParam::CreateSeq(0, sizeof(wqSeq), 16, child, m.h);
  // Fewer pushes than before, so the blocks given back are enough and no allocation is needed.
  for (int32_t i = 0; i < 150; ++i) ASSERT_NE(TypeParam::Push(q2, e, m.h), nullptr);
  EXPECT_EQ(m.calls(), calls) << "the child reuses the blocks the root holds";
  // Allocation in the root keeps its current block and free space.
  wqSeq *rq = TypeParam::CreateSeq(0, sizeof(wqSeq), 16, root, m.h);
  ASSERT_NE(rq, nullptr);
  // Releasing the child adds blocks to the root's list. They have to go in without moving the
  // root's current block or its free space, or rq's storage would continue in the wrong place.
  const wqMemBlock *rootTop = root->top;
  const int32_t rootFree = root->freeSpace;
  TypeParam::ReleaseStorage(&child, m.h);
  EXPECT_EQ(root->top, rootTop);
  EXPECT_EQ(root->freeSpace, rootFree);
  // Clearing the root keeps its blocks and starts over at the bottom.
  TypeParam::ClearStorage(root, m.h);
  EXPECT_EQ(root->top, root->bottom);
  EXPECT_EQ(TypeParam::CreateChild(nullptr, m.h), nullptr);
  TypeParam::ClearStorage(nullptr, m.h);
  TypeParam::ReleaseStorage(nullptr, m.h);
  TypeParam::ReleaseStorage(&root, m.h);
  EXPECT_EQ(m.live(), 0);
}

// A refused host block fails the push and leaves the sequence as it was.
TYPED_TEST(WqSeqCopies, RefusedBlocksFailThePushOnly) {
  Mgr m;
  wqMemStorage *s = TypeParam::CreateStorage(128, m.h);
  // Creating the storage took no block yet, so the first block is requested for the sequence
  // header and this refusal hits CreateSeq.
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(TypeParam::CreateSeq(0, sizeof(wqSeq), 4, s, m.h), nullptr);
  vantrel_hook_fail_alloc(m.h, 0);
  wqSeq *q = TypeParam::CreateSeq(0, sizeof(wqSeq), 4, s, m.h);
  ASSERT_NE(q, nullptr);
  int32_t i = 0;
  for (; i < 100; ++i) {
    // Stops once the sequence is full and the storage has too little left to extend it, so that
    // the next push must ask the host for a block. Testing q->first keeps a sequence that has no
    // block yet from ending the loop at once.
    if (q->ptr >= q->blockMax && q->first && s->freeSpace < 16) break;
    ASSERT_NE(TypeParam::Push(q, &i, m.h), nullptr);
  }
  ASSERT_LT(i, 100);
  const int32_t total = q->total;
  const wqMemBlock *top = s->top;
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(TypeParam::Push(q, &i, m.h), nullptr);
  vantrel_hook_fail_alloc(m.h, 0);
  EXPECT_EQ(q->total, total);
  EXPECT_EQ(s->top, top);
  // Repeating the very push that was refused now works, and the loop after it reads back elements
  // 0 to i, which shows that the failure left no gap or duplicate.
  EXPECT_NE(TypeParam::Push(q, &i, m.h), nullptr);
  for (int32_t k = 0; k <= i; ++k) EXPECT_EQ(*(int32_t *)TypeParam::Elem(q, k, nullptr), k);
  EXPECT_EQ(TypeParam::Push(nullptr, &i, m.h), nullptr);
  TypeParam::ReleaseStorage(&s, m.h);
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(TypeParam::CreateStorage(0, m.h), nullptr);
  vantrel_hook_fail_alloc(m.h, 0);
  EXPECT_EQ(m.live(), 0);
}

// ---- Partition ----

struct Graph {
  int n;
  std::vector<uint8_t> edge;  // edge[i * n + j]: predicate answers for (i, j)
  long calls = 0;
};

// Elements are pairs of integers: the second is the graph index used here, while the first only
// tells the partition whether the element takes part. The answer for (i, j) may differ from that
// for (j, i).
int32_t GraphEqual(const void *a, const void *b, void *user) {
  Graph *g = (Graph *)user;
  ++g->calls;
  const int32_t i = ((const int32_t *)a)[1], j = ((const int32_t *)b)[1];
  return g->edge[(size_t)i * g->n + j];
}

// Labels of a naive grouping: breadth-first search over either direction,
// classes numbered by their first member.
std::vector<int32_t> NaiveLabels(const Graph &g, const std::vector<bool> &skip) {
  std::vector<int32_t> label((size_t)g.n, -2);
  int32_t next = 0;
  for (int s = 0; s < g.n; ++s) {
    if (skip[s]) {
      label[s] = -1;
      continue;
    }
    if (label[s] != -2) continue;
    std::vector<int> stack = {s};
    label[s] = next;
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      for (int w = 0; w < g.n; ++w)
        if (!skip[w] && label[w] == -2 && w != v && (g.edge[(size_t)v * g.n + w] || g.edge[(size_t)w * g.n + v])) {
          label[w] = next;
          stack.push_back(w);
        }
    }
    ++next;
  }
  return label;
}

// Builds the sequence, runs the partition and copies the labels into a vector. Skipped items carry
// -5 in their first integer and are expected back as label -1 when isSet is nonzero. The call
// counter is cleared just before the partition, and a missing label sequence gives an empty
// vector.
template <typename C>
std::vector<int32_t> RunPartition(MHandle h, wqMemStorage *s, Graph &g, const std::vector<bool> &skip,
                                  int32_t isSet, int32_t *classes) {
  wqSeq *q = C::CreateSeq(0, sizeof(wqSeq), 8, s, h);
  for (int32_t i = 0; i < g.n; ++i) {
    const int32_t e[2] = {skip[i] ? -5 : i, i};
    C::Push(q, e, h);
  }
  wqSeq *labels = nullptr;
  g.calls = 0;
  *classes = C::Partition(h, q, nullptr, &labels, GraphEqual, &g, isSet);
  std::vector<int32_t> out;
  if (!labels) return out;
  for (int32_t i = 0; i < labels->total; ++i) out.push_back(*(int32_t *)C::Elem(labels, i, nullptr));
  return out;
}

TYPED_TEST(WqSeqCopies, PartitionMatchesConnectedComponents) {
  Mgr m;
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    Graph g;
    // The first round partitions an empty sequence; the others have 1 to 120 items, with 1 to 40
    // edges per thousand ordered pairs on average.
    g.n = round == 0 ? 0 : 1 + (int)(rng() % 120);
    g.edge.assign((size_t)g.n * g.n, 0);
    const unsigned density = 1 + rng() % 40;
    for (auto &e : g.edge) e = (uint8_t)(rng() % 1000 < density);  // one-way edges too
    const int32_t isSet = round % 3 == 0;
    std::vector<bool> skip((size_t)g.n, false);
    if (isSet)
      for (int i = 0; i < g.n; ++i) skip[i] = rng() % 7 == 0;
    wqMemStorage *s = TypeParam::CreateStorage(round % 2 ? 512 : 0, m.h);
    int32_t classes = -1;
    const std::vector<int32_t> got = RunPartition<TypeParam>(m.h, s, g, skip, isSet, &classes);
    const std::vector<int32_t> want = NaiveLabels(g, skip);
    EXPECT_EQ(got, want) << "round " << round << " n " << g.n;
    // Classes are numbered from 0 without gaps, so the highest label plus one is their count. If
    // all items are skipped, the highest label is -1 and the count comes out as 0.
    const int32_t wantClasses = want.empty() ? 0 : *std::max_element(want.begin(), want.end()) + 1;
    EXPECT_EQ(classes, wantClasses) << "round " << round;
    long kept = 0;
    // Five kept items must lead to 5 x 4 = 20 calls: both orders of each pair, never an item with
    // itself, and no skipped items.
    for (bool k : skip) kept += !k;
    EXPECT_EQ(g.calls, kept * (kept - 1)) << "every ordered pair is asked once";
    TypeParam::ReleaseStorage(&s, m.h);
  }
  EXPECT_EQ(m.live(), 0);
}

TYPED_TEST(WqSeqCopies, PartitionCasesAndRefusals) {
  Mgr m;
  wqMemStorage *s = TypeParam::CreateStorage(0, m.h);
  // Three rectangles of which only the first and third are alike.
  wqSeq *rects = TypeParam::CreateSeq(0, sizeof(wqSeq), sizeof(wqRect), s, m.h);
  const wqRect r[3] = {{10, 10, 20, 20}, {60, 10, 20, 20}, {12, 11, 22, 20}};
  for (const wqRect &x : r) TypeParam::Push(rects, &x, m.h);
  wqSeq *labels = nullptr;
  EXPECT_EQ(TypeParam::Partition(m.h, rects, s, &labels, KOBALDINE_ecl_wqIsEqualEyeRects, nullptr, 0), 2);
  ASSERT_NE(labels, nullptr);
  ASSERT_EQ(labels->total, 3);
  EXPECT_EQ(*(int32_t *)TypeParam::Elem(labels, 0, nullptr), 0);
  EXPECT_EQ(*(int32_t *)TypeParam::Elem(labels, 1, nullptr), 1);
  EXPECT_EQ(*(int32_t *)TypeParam::Elem(labels, 2, nullptr), 0);
  // Empty sequence: no classes, an empty label sequence.
  wqSeq *empty = TypeParam::CreateSeq(0, sizeof(wqSeq), 8, s, m.h);
  labels = nullptr;
  EXPECT_EQ(TypeParam::Partition(m.h, empty, nullptr, &labels, KOBALDINE_ecl_wqIsEqualEyeRects, nullptr, 0), 0);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->total, 0);
  // Missing arguments leave the label variable alone.
  wqSeq *keep = (wqSeq *)&keep;
  EXPECT_EQ(TypeParam::Partition(m.h, nullptr, s, &keep, KOBALDINE_ecl_wqIsEqualEyeRects, nullptr, 0), 0);
  EXPECT_EQ(TypeParam::Partition(m.h, rects, s, &keep, nullptr, nullptr, 0), 0);
  EXPECT_EQ(TypeParam::Partition(m.h, rects, s, nullptr, KOBALDINE_ecl_wqIsEqualEyeRects, nullptr, 0), 0);
  EXPECT_EQ(keep, (wqSeq *)&keep);
  // Host refusals anywhere in the partition give 0 and no label sequence;
  // nothing leaks once the storage goes.
  TypeParam::ReleaseStorage(&s, m.h);
  // Fails the first allocation of the partition, then the second, and so on, until a run finishes
  // before its nth request. That last run must succeed and ends the loop, so each request made
  // along the way is refused once.
  for (long nth = 1; nth < 40; ++nth) {
    wqMemStorage *st = TypeParam::CreateStorage(256, m.h);
    wqSeq *q = TypeParam::CreateSeq(0, sizeof(wqSeq), sizeof(wqRect), st, m.h);
    for (int32_t i = 0; i < 60; ++i) {
      const wqRect x = {i * 3, 0, 20, 20};
      TypeParam::Push(q, &x, m.h);
    }
    const long before = m.calls();
    wqSeq *out = (wqSeq *)&out;
    vantrel_hook_fail_alloc(m.h, nth);
    const int32_t n = TypeParam::Partition(m.h, q, st, &out, KOBALDINE_ecl_wqIsEqualEyeRects, nullptr, 0);
    vantrel_hook_fail_alloc(m.h, 0);
    // Tells whether the refusal really took place: with two requests made during the call, nth = 2
    // was met and nth = 3 was not. It decides which of the two outcomes is expected.
    const bool met = m.calls() - before >= nth;
    if (met) {
      EXPECT_EQ(n, 0) << nth;
      EXPECT_EQ(out, (wqSeq *)&out) << nth;
    } else {
      EXPECT_GT(n, 0);
      EXPECT_NE(out, (wqSeq *)&out);
    }
    TypeParam::ReleaseStorage(&st, m.h);
    EXPECT_EQ(m.live(), 0) << nth;
    if (!met) break;
  }
}

TEST(WqEyeRects, SimilarityRule) {
  // Widths of 10 and 12 count as alike in either order, 10 and 13 do not. The allowed shift grows
  // with size: at width 10 a shift of 2 passes and 3 fails, while at width 13 a shift of 3 passes
  // and 4 fails.
  struct Case {
    wqRect a, b;
    int32_t same;
  } cases[] = {
      {{0, 0, 10, 10}, {0, 0, 12, 10}, 1},   {{0, 0, 10, 10}, {0, 0, 13, 10}, 0},
      {{0, 0, 12, 10}, {0, 0, 10, 10}, 1},   {{0, 0, 13, 10}, {0, 0, 10, 10}, 0},
      {{0, 0, 10, 10}, {2, 2, 10, 10}, 1},   {{0, 0, 10, 10}, {3, 0, 10, 10}, 0},
      {{0, 0, 10, 10}, {0, -3, 10, 10}, 0},  {{5, 5, 13, 8}, {2, 3, 13, 8}, 1},
      {{5, 5, 13, 8}, {1, 5, 13, 8}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KOBALDINE_ecl_wqIsEqualEyeRects(&c.a, &c.b, nullptr), c.same)
        << c.a.x << "," << c.a.y << "," << c.a.width << " vs " << c.b.x << "," << c.b.y << "," << c.b.width;
}

}  // namespace
