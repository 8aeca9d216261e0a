// Vision core memory and records: arenas and their fall-back, aligned host
// blocks and which blocks the free operations recognise, image records,
// sizes and matrix views, for both copies where they share the behaviour.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "wq_copies.h"

namespace {

// A host memory manager over a private block, with its live-block count.
struct Mgr {
  std::vector<uint8_t> block;
  MHandle h;
  explicit Mgr(size_t bytes = 4u << 20) : block(bytes), h(MMemMgrCreate(block.data(), (MLong)bytes)) {}
  ~Mgr() { MMemMgrDestroy(h); }
  long live() const { return vantrel_hook_mgr_live(h); }
  size_t bytes() const { return vantrel_hook_mgr_bytes(h); }
  long calls() const { return vantrel_hook_alloc_count(h); }
};

// ---- Arena ----

TEST(WqArena, NonPositiveSizesAskNothingOfTheHost) {
  Mgr m;
  for (int32_t size : {0, -1, INT32_MIN}) {
    const long before = m.calls();
    EXPECT_EQ(KOBALDINE_wqCreateMemManager(size, m.h), nullptr) << size;
    EXPECT_EQ(m.calls(), before) << size;
  }
}

TEST(WqArena, ServesRoundedRequestsThenFallsBackAndRewinds) {
  Mgr m;
  wqMemManager *a = KOBALDINE_wqCreateMemManager(64, m.h);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->base, (uint8_t *)a + sizeof(wqMemManager));
  EXPECT_EQ(a->used, 0);
  EXPECT_EQ(a->size, 64);
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(a->base[i], 0) << i;

  const long callsBefore = m.calls();
  uint8_t *p5 = (uint8_t *)KOBALDINE_wqAllocMem(5, a);
  EXPECT_EQ(p5, a->base);
  EXPECT_EQ(a->used, 8) << "5 bytes take 8";
  uint8_t *rest = (uint8_t *)KOBALDINE_wqAllocMem(56, a);
  EXPECT_EQ(rest, a->base + 8) << "a request that exactly fills the arena is served";
  EXPECT_EQ(a->used, 64);
  EXPECT_EQ(m.calls(), callsBefore) << "arena blocks do not reach the host";

  const long liveBefore = m.live();
  void *fb = KOBALDINE_wqAllocMem(1, a);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(m.live(), liveBefore + 1) << "a full arena falls back to the host";
  EXPECT_EQ(a->used, 64);
  EXPECT_EQ((uintptr_t)fb % 32, 0u);

  KOBALDINE_wqRewindMemManager(a);
  EXPECT_EQ(a->used, 0);
  EXPECT_EQ(KOBALDINE_wqAllocMem(4, a), a->base) << "after a rewind blocks start at base";
  memset(fb, 0x5C, 1);  // the fall-back block survives the rewind
  KOBALDINE_wqRewindMemManager(nullptr);

  KOBALDINE_wqDestroyMemManager(&a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(m.live(), liveBefore) << "the fall-back block outlives the arena";
  wqFree(&fb, m.h);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(m.live(), liveBefore - 1);
  KOBALDINE_wqDestroyMemManager(&a);
  KOBALDINE_wqDestroyMemManager(nullptr);
}

// Requests near 2^31 and 2^32 would wrap a 32-bit counter when rounded; they
// must fail and leave the arena as it was.
TEST(WqArena, RequestsThatWouldWrapTheCounterFail) {
  Mgr m;
  wqMemManager *a = KOBALDINE_wqCreateMemManager(256, m.h);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(KOBALDINE_wqAllocMem(16, a), nullptr);
  for (uint32_t n : {0x7FFFFFFDu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
    const long calls = m.calls();
    EXPECT_EQ(KOBALDINE_wqAllocMem(n, a), nullptr) << n;
    EXPECT_EQ(a->used, 16) << n;
    EXPECT_EQ(m.calls(), calls) << "refused before the host: " << n;
  }
  EXPECT_EQ(KOBALDINE_wqAllocMem(4, nullptr), nullptr);
  KOBALDINE_wqDestroyMemManager(&a);
}

TEST(WqArena, HostRefusalGivesNull) {
  Mgr m;
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(KOBALDINE_wqCreateMemManager(100, m.h), nullptr);
  wqMemManager *a = KOBALDINE_wqCreateMemManager(8, m.h);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(KOBALDINE_wqAllocMem(8, a), nullptr);
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(KOBALDINE_wqAllocMem(8, a), nullptr);
  vantrel_hook_fail_alloc(m.h, 0);
  KOBALDINE_wqDestroyMemManager(&a);
  EXPECT_EQ(m.live(), 0);
}

// ---- Aligned host blocks, both copies ----

template <typename T>
class WqBlocks : public ::testing::Test {};
TYPED_TEST_SUITE(WqBlocks, WqCopies, WqCopyNames);

TYPED_TEST(WqBlocks, HostRequestSizesAndAlignment) {
  Mgr m;
  // The host is asked for n + 40 below 4096 bytes and n + 72 from there on:
  // the manager's bytes in use match those of a direct request of that size.
  for (uint32_t n : {0u, 1u, 31u, 4095u, 4096u, 10000u}) {
    const uint32_t host = n + (n < 4096 ? 40 : 72);
    const size_t base = m.bytes();
    void *raw = MMemAlloc(m.h, (MLong)host);
    const size_t direct = m.bytes() - base;
    MMemFree(m.h, raw);
    void *p = TypeParam::Alloc(n, m.h);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(m.bytes() - base, direct) << n;
    EXPECT_EQ((uintptr_t)p % 32, 0u) << n;
    if (TypeParam::kZeroFill) {
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(((uint8_t *)p)[i], 0) << n;
    }
    memset(p, 0xEE, n);
    TypeParam::Free(&p, m.h);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(m.live(), 0);
  const long calls = m.calls();
  EXPECT_EQ(TypeParam::Alloc(0x40000001u, m.h), nullptr);
  EXPECT_EQ(m.calls(), calls) << "over 1 GiB is refused before the host";
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(TypeParam::Alloc(16, m.h), nullptr);
  vantrel_hook_fail_alloc(m.h, 0);
}

TYPED_TEST(WqBlocks, FreeRecognisesOnlyItsOwnAllocatorsBlocks) {
  Mgr m;
  // Blocks of the other copy, plain host blocks, and pointers into a block
  // are left alone, the caller's variable included.
  void *mine = TypeParam::Alloc(100, m.h);
  void *other = std::is_same<TypeParam, WqMainCopy>::value ? KOBALDINE_ecl_wqAlloc(100, m.h)
                                                            : wqAlloc(100, m.h);
  void *host = MMemAlloc(m.h, 256);
  ASSERT_TRUE(mine && other && host);
  void *aligned = (void *)(((uintptr_t)host + 63) & ~(uintptr_t)31);
  void *inside = (uint8_t *)mine + 32;
  const long live = m.live();
  for (void *p : {other, aligned, inside}) {
    void *v = p;
    TypeParam::Free(&v, m.h);
    EXPECT_EQ(v, p);
  }
  EXPECT_EQ(m.live(), live);
  // A copy of a real block's hidden prefix in front of another aligned
  // address does not make that address a block.
  memcpy((uint8_t *)aligned - 16, (uint8_t *)mine - 16, 16);
  void *forged = aligned;
  TypeParam::Free(&forged, m.h);
  EXPECT_EQ(forged, aligned);
  EXPECT_EQ(m.live(), live);

  void *copy = mine;
  TypeParam::Free(&mine, m.h);
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(m.live(), live - 1);
  TypeParam::Free(&mine, m.h);  // null variable
  TypeParam::Free(nullptr, m.h);
  (void)copy;
  if (std::is_same<TypeParam, WqMainCopy>::value)
    KOBALDINE_ecl_wqFree(&other, m.h);
  else
    wqFree(&other, m.h);
  EXPECT_EQ(other, nullptr);
  MMemFree(m.h, host);
  EXPECT_EQ(m.live(), 0);
}

// Arena blocks, 32-byte aligned ones included, are never taken for blocks
// of wqAlloc; the arena's fall-back blocks are.
TEST(WqBlocksMain, FreeLeavesArenaBlocksAlone) {
  Mgr m;
  wqMemManager *a = KOBALDINE_wqCreateMemManager(4096, m.h);
  ASSERT_NE(a, nullptr);
  int aligned = 0;
  while (a->used + 8 <= a->size) {
    void *p = KOBALDINE_wqAllocMem(8, a);
    memset(p, 0xFF, 8);
    // The word in front of a block may hold anything, even an address just
    // below it, as the hidden prefix of a real block does.
    if ((uintptr_t)p % 32 == 0 && a->used >= 32) {
      uint8_t *near = (uint8_t *)p - 24;
      memcpy((uint8_t *)p - sizeof(void *), &near, sizeof near);
    }
    void *v = p;
    wqFree(&v, m.h);
    ASSERT_EQ(v, p);
    aligned += (uintptr_t)p % 32 == 0;
  }
  EXPECT_GT(aligned, 0);
  EXPECT_EQ(m.live(), 1);
  void *fb = KOBALDINE_wqAllocMem(8, a);
  EXPECT_EQ(m.live(), 2);
  wqFree(&fb, m.h);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(m.live(), 1);
  KOBALDINE_wqDestroyMemManager(&a);
  EXPECT_EQ(m.live(), 0);
}

// ---- Image records ----

struct StepCase {
  int32_t width;
  uint32_t depth;
  int32_t channels;
  int32_t step;
};
const StepCase kSteps[] = {
    {3, WQ_DEPTH_8U, 1, 4},   {5, WQ_DEPTH_8U, 3, 16},   {11, WQ_DEPTH_32S, 1, 44},
    {1, WQ_DEPTH_8U, 1, 4},   {4, WQ_DEPTH_8U, 1, 4},    {3, WQ_DEPTH_16S, 1, 8},
    {7, WQ_DEPTH_32F, 2, 56}, {3, WQ_DEPTH_64, 1, 24},   {2, 16u, 3, 12},
};

TEST(WqImages, MainCopyRecordsLiveInTheArena) {
  Mgr m;
  wqMemManager *a = KOBALDINE_wqCreateMemManager(1 << 16, m.h);
  ASSERT_NE(a, nullptr);
  for (const StepCase &c : kSteps) {
    wqImage *im = wqCreateImage(c.width, 3, c.depth, c.channels, a);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->size, 28);
    EXPECT_EQ(im->step, c.step) << c.width << " " << c.depth << " " << c.channels;
    EXPECT_EQ(im->data, (uint8_t *)im + sizeof(wqImage));
    for (int32_t i = 0; i < 3 * im->step; ++i) ASSERT_EQ(im->data[i], 0);
    uint8_t px[64];
    wqImage *hd = wqCreateImageHeader(c.width, 3, c.depth, c.channels, px, a);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->step, c.step);
    EXPECT_EQ(hd->data, px);
    // Arena images stay where they are: the release changes nothing.
    wqImage *v = im;
    wqReleaseImage(&v, m.h);
    EXPECT_EQ(v, im);
    wqReleaseImageHeader(&hd, m.h);
  }
  for (int32_t bad : {0, -1}) {
    EXPECT_EQ(wqCreateImage(bad, 2, 8, 1, a), nullptr);
    EXPECT_EQ(wqCreateImage(2, bad, 8, 1, a), nullptr);
  }
  EXPECT_EQ(wqCreateImage(2, 2, 8, 5, a), nullptr);
  EXPECT_EQ(wqCreateImage(2, 2, 0, 1, a), nullptr);
  EXPECT_EQ(wqCreateImage(1 << 16, 1 << 16, 8, 1, a), nullptr) << "4 GiB of pixels";
  EXPECT_EQ(m.live(), 1);
  // An image that no longer fits comes from the host and is freed on release.
  wqImage *big = wqCreateImage(300, 300, 8, 1, a);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(m.live(), 2);
  for (int32_t i = 0; i < 300 * 300; ++i) ASSERT_EQ(big->data[i], 0);
  wqReleaseImage(&big, m.h);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(m.live(), 1);
  wqReleaseImage(nullptr, m.h);
  KOBALDINE_wqDestroyMemManager(&a);
  EXPECT_EQ(m.live(), 0);
}

TEST(WqImages, EyeCentreCopyRecordsAreOwnBlocks) {
  Mgr m;
  for (const StepCase &c : kSteps) {
    wqImage *im = KOBALDINE_ecl_wqCreateImage(c.width, 2, c.depth, c.channels, m.h);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->size, 28);
    EXPECT_EQ(im->step, c.step);
    EXPECT_EQ(im->data, (uint8_t *)im + sizeof(wqImage));
    for (int32_t i = 0; i < 2 * im->step; ++i) ASSERT_EQ(im->data[i], 0);
    uint8_t px[64];
    wqImage *hd = KOBALDINE_ecl_wqCreateImageHeader(c.width, 2, c.depth, c.channels, px, m.h);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->data, px);
    EXPECT_EQ(m.live(), 2);
    KOBALDINE_ecl_wqReleaseImage(&im, m.h);
    KOBALDINE_ecl_wqReleaseImageHeader(&hd, m.h);
    EXPECT_EQ(im, nullptr);
    EXPECT_EQ(hd, nullptr);
    EXPECT_EQ(m.live(), 0);
  }
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(KOBALDINE_ecl_wqCreateImage(4, 4, 8, 1, m.h), nullptr);
  vantrel_hook_fail_alloc(m.h, 1);
  EXPECT_EQ(KOBALDINE_ecl_wqCreateImageHeader(4, 4, 8, 1, nullptr, m.h), nullptr);
  vantrel_hook_fail_alloc(m.h, 0);
  EXPECT_EQ(m.live(), 0);
}

// ---- Sizes and matrix views, both copies ----

template <typename T>
class WqViews : public ::testing::Test {};
TYPED_TEST_SUITE(WqViews, WqCopies, WqCopyNames);

wqImage MakeImage(int32_t w, int32_t h, uint32_t depth, int32_t cn, int32_t step, void *data) {
  wqImage im = {28, w, h, depth, cn, step, (uint8_t *)data};
  return im;
}

TYPED_TEST(WqViews, SizesOfMatricesImagesAndOtherRecords) {
  uint8_t px[64];
  wqMat mat;
  ASSERT_NE(KOBALDINE_ecl_wqInitMatHeader(&mat, 3, 7, WQ_8U, px, 0), nullptr);
  wqSize s = TypeParam::GetSize(&mat);
  EXPECT_EQ(s.width, 7);
  EXPECT_EQ(s.height, 3);
  wqImage im = MakeImage(5, 2, 8, 1, 8, px);
  s = TypeParam::GetSize(&im);
  EXPECT_EQ(s.width, 5);
  EXPECT_EQ(s.height, 2);
  im.size = 32;
  s = TypeParam::GetSize(&im);
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.height, 0);
  s = TypeParam::GetSize(nullptr);
  EXPECT_EQ(s.width, 0);
}

struct ViewCase {
  const char *what;
  int32_t w, h;
  uint32_t depth;
  int32_t cn, step;
  bool pixels;
  bool ok;
  uint32_t type;  // expected type word
  int32_t matStep;
};
const ViewCase kViews[] = {
    {"8u 5x2 step 8", 5, 2, 8, 1, 8, true, true, WQ_MAT_TAG | WQ_8U, 8},
    {"8u 8x2 dense", 8, 2, 8, 1, 8, true, true, WQ_MAT_TAG | WQ_MAT_CONT | WQ_8U, 8},
    {"one row", 5, 1, 8, 1, 8, true, true, WQ_MAT_TAG | WQ_MAT_CONT | WQ_8U, 0},
    {"8u x3", 2, 2, 8, 3, 6, true, true, WQ_MAT_TAG | WQ_MAT_CONT | 16, 6},
    {"8s", 4, 2, WQ_DEPTH_8S, 1, 4, true, true, WQ_MAT_TAG | WQ_MAT_CONT | WQ_8S, 4},
    {"16s", 2, 2, WQ_DEPTH_16S, 1, 4, true, true, WQ_MAT_TAG | WQ_MAT_CONT | WQ_16S, 4},
    {"32s", 1, 2, WQ_DEPTH_32S, 1, 4, true, true, WQ_MAT_TAG | WQ_MAT_CONT | WQ_32S, 4},
    {"32f x2", 1, 2, WQ_DEPTH_32F, 2, 8, true, true, WQ_MAT_TAG | WQ_MAT_CONT | 12, 8},
    {"64", 1, 2, WQ_DEPTH_64, 1, 8, true, true, WQ_MAT_TAG | WQ_MAT_CONT | WQ_64, 8},
    {"64s", 1, 2, WQ_DEPTH_64S, 1, 8, true, true, WQ_MAT_TAG | WQ_MAT_CONT | WQ_64S, 8},
    {"16u has no type", 2, 2, 16, 1, 4, true, false, 0, 0},
    {"no pixels", 2, 2, 8, 1, 4, false, false, 0, 0},
    {"step below the row", 5, 2, 8, 1, 4, true, false, 0, 0},
    {"no width", 0, 2, 8, 1, 4, true, false, 0, 0},
};

TYPED_TEST(WqViews, ViewsOfImageRecords) {
  uint8_t px[64];
  for (const ViewCase &c : kViews) {
    wqImage im = MakeImage(c.w, c.h, c.depth, c.cn, c.step, c.pixels ? px : nullptr);
    wqMat header;
    memset(&header, 0, sizeof header);
    int32_t coi = 9;
    wqMat *m = TypeParam::GetMat(&im, &header, &coi);
    EXPECT_EQ(coi, 0) << c.what;
    if (!c.ok) {
      EXPECT_EQ(m, nullptr) << c.what;
      continue;
    }
    ASSERT_EQ(m, &header) << c.what;
    EXPECT_EQ(m->type, c.type) << c.what;
    EXPECT_EQ(m->step, c.matStep) << c.what;
    EXPECT_EQ(m->rows, c.h);
    EXPECT_EQ(m->cols, c.w);
    EXPECT_EQ(m->data, px);
    EXPECT_EQ(m->refcount, nullptr);
  }
  // Matrix headers are returned themselves when they hold data.
  wqMat mat, header;
  ASSERT_NE(KOBALDINE_ecl_wqInitMatHeader(&mat, 2, 2, WQ_8U, px, 0), nullptr);
  EXPECT_EQ(TypeParam::GetMat(&mat, &header, nullptr), &mat);
  mat.data = nullptr;
  EXPECT_EQ(TypeParam::GetMat(&mat, &header, nullptr), nullptr);
  int32_t coi = 7;
  EXPECT_EQ(TypeParam::GetMat(nullptr, &header, &coi), nullptr);
  EXPECT_EQ(coi, 7);
  uint32_t junk[8] = {99};
  EXPECT_EQ(TypeParam::GetMat(junk, &header, &coi), nullptr);
  EXPECT_EQ(coi, 0);
}

TEST(WqMatHeaders, InitFollowsTheStepRules) {
  uint8_t px[8];
  wqMat m;
  memset(&m, 0x11, sizeof m);
  const wqMat untouched = m;
  EXPECT_EQ(KOBALDINE_ecl_wqInitMatHeader(nullptr, 2, 2, WQ_8U, px, 0), nullptr);
  EXPECT_EQ(KOBALDINE_ecl_wqInitMatHeader(&m, 2, 2, 7, px, 0), nullptr);
  EXPECT_EQ(KOBALDINE_ecl_wqInitMatHeader(&m, 0, 2, WQ_8U, px, 0), nullptr);
  EXPECT_EQ(KOBALDINE_ecl_wqInitMatHeader(&m, 2, 0, WQ_8U, px, 0), nullptr);
  EXPECT_EQ(memcmp(&m, &untouched, sizeof m), 0);
  ASSERT_EQ(KOBALDINE_ecl_wqInitMatHeader(&m, 2, 3, WQ_MAKETYPE(WQ_16S, 2), px, WQ_MAT_AUTO_STEP), &m);
  EXPECT_EQ(m.step, 12);
  EXPECT_EQ(m.type, WQ_MAT_TAG | WQ_MAT_CONT | 10u);
  ASSERT_EQ(KOBALDINE_ecl_wqInitMatHeader(&m, 2, 3, WQ_8U | 0xFFE0, px, 8), &m);
  EXPECT_EQ(m.type, WQ_MAT_TAG | WQ_8U) << "bits above the type code are dropped";
  EXPECT_EQ(m.step, 8);
  ASSERT_EQ(KOBALDINE_ecl_wqInitMatHeader(&m, 1, 3, WQ_8U, px, 8), &m);
  EXPECT_EQ(m.step, 0);
  EXPECT_EQ(m.type & WQ_MAT_CONT, WQ_MAT_CONT);
  EXPECT_EQ(KOBALDINE_ecl_wqInitMatHeader(&m, 2, 3, WQ_32F, px, 8), nullptr) << "step below 12";
}

TEST(WqMatHeaders, CreatedHeadersRoundTheirRows) {
  Mgr m;
  struct Case {
    int32_t rows, cols, type, step;
    bool cont;
  } cases[] = {{2, 3, WQ_8U, 4, false}, {2, 4, WQ_8U, 4, true}, {1, 3, WQ_8U, 0, true},
               {3, 3, WQ_16S, 8, false}, {2, 5, WQ_32F, 20, true}};
  for (const Case &c : cases) {
    wqMat *h = KOBALDINE_ecl_wqCreateMatHeader(c.rows, c.cols, c.type, m.h);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->step, c.step) << c.rows << "x" << c.cols;
    EXPECT_EQ((h->type & WQ_MAT_CONT) != 0, c.cont);
    EXPECT_EQ(h->type & 31u, (uint32_t)c.type);
    EXPECT_EQ(h->data, nullptr);
    EXPECT_EQ(wqGetMat(h, nullptr, nullptr), nullptr);
    KOBALDINE_ecl_wqFree((void **)&h, m.h);
  }
  EXPECT_EQ(KOBALDINE_ecl_wqCreateMatHeader(0, 3, WQ_8U, m.h), nullptr);
  EXPECT_EQ(KOBALDINE_ecl_wqCreateMatHeader(3, 0, WQ_8U, m.h), nullptr);
  EXPECT_EQ(KOBALDINE_ecl_wqCreateMatHeader(3, 3, 7, m.h), nullptr);
  EXPECT_EQ(m.live(), 0);
}

TEST(WqTables, DepthCodesAndElementSizes) {
  const int8_t dt[18] = {-1, -1, 0, 1, -1, 2, -1, -1, 4, 3, -1, -1, -1, -1, -1, -1, 5, 6};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(iplox_wqDepthToType[i], dt[i]) << i;
  const int32_t bytes[8] = {1, 1, 2, 4, 4, 8, 8, 0};
  for (int t = 0; t < 32; ++t) EXPECT_EQ(iplox_wqPixSize[t], bytes[t & 7] * ((t >> 3) + 1)) << t;
}

}  // namespace
