// Rolling integral images: record layout, the build / drop / window-sum
// operations of both entry widths against brute-force clipped window sums.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "filters/rollint.h"
#include "image/imagerec.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// Row-major, without padding: the value at (x, y) sits at y * w + x, and v holds exactly w * h
// values.
struct Plane {
  int32_t w, h;
  std::vector<int64_t> v;  // source values, already widened
  // The cast widens before the multiplication, so the index is computed in size_t. Coordinates are
  // not range-checked, so callers clip them first.
  int64_t at(int32_t x, int32_t y) const { return v[(size_t)y * w + x]; }
};

// Both ranges are half-open, [x0, x1) and [y0, y1), the same convention as the window sums it is
// compared with. An empty range gives 0.
int64_t brute_sum(const Plane &p, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  int64_t s = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) s += p.at(x, y);
  return s;
}

// Stands in for the source image whose size a record covers.
ImageRec shape(int32_t w, int32_t h) {
  // Zeroes the remaining fields, so the record creators get a size without any pixels behind it.
  ImageRec r = {};
  r.width = w;
  r.height = h;
  return r;
}

// kSample gives 0..255, kSquare the square of such a value (up to 65,025), and kSigned
// -1,000,000..1,000,000.
enum Source { kSample, kSquare, kSigned };

// Fills the plane from a fixed seed, so a failing case repeats exactly. One draw is taken for each
// value whatever the kind; kSigned then takes a second one for the value it stores.
Plane make_plane(int32_t w, int32_t h, Source s, uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p{w, h, std::vector<int64_t>((size_t)w * h)};
  for (auto &v : p.v) {
    const int32_t a = (int32_t)(rng() & 255);
    if (s == kSample) v = a;
    else if (s == kSquare) v = (int64_t)a * a;
    else v = (int64_t)(int32_t)(rng() % 2000001u) - 1000000;  // signed 32-bit values
  }
  return p;
}

// Walks the image as the filters do: for each output row drop what no
// window needs, build up to the window's bottom, then read every window.
template <class E>
void walk_and_check(GuidedRollInt *rec, const Plane &p, int32_t r, bool signedSrc) {
  // The asserts below return from this helper only, so after a failure the calling test still goes
  // on to release its records.
  const int32_t w = p.w, h = p.h;
  for (int32_t y = 0; y < h; ++y) {
    // Clips the window rows to the image. With h = 9 and r = 2, row 0 gives [0, 3), row 4 gives
    // [2, 7) and row 8 gives [6, 9). The sum over [2, 7) reads entry rows 2 to 7, six in all,
    // which is the 2 * r + 2 slots the caller provides.
    const int32_t y0 = y - r > 0 ? y - r : 0, y1 = y + r + 1 < h ? y + r + 1 : h;
    // Must come before the builds: with this slot count, the rows the window has moved past have
    // to hand back their slots for the new ones.
    rollint::drop_below<E>(rec, y0);
    // Starts at y0 although most of these rows are left from the previous output row. Building a
    // present row is skipped, so the only result treated as an error is running out of slots.
    for (int32_t k = y0; k < y1; ++k) {
      int32_t res;
      if (signedSrc)
        res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (int32_t)p.at(x, k); });
      else
        res = rollint::build_row<E>(rec, k, [&](int32_t x) { return (uint32_t)p.at(x, k); });
      // Source row k produces entry row k + 1, hence the number in the message.
      ASSERT_NE(res, rollint::kNoSlot) << "row " << k + 1;
    }
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = x - r > 0 ? x - r : 0, x1 = x + r + 1 < w ? x + r + 1 : w;
      const int64_t want = brute_sum(p, x0, x1, y0, y1);
      const E got = rollint::window_sum<E>(rec, x0, x1, y0, y1);
      // 64-bit entries must match exactly. 32-bit entries are only defined modulo 2^32, so the
      // expected sum is cut to the same width.
      if (sizeof(E) == 8)
        ASSERT_EQ((int64_t)got, want) << "x " << x << " y " << y << " r " << r;
      else
        ASSERT_EQ((uint32_t)got, (uint32_t)want) << "x " << x << " y " << y << " r " << r;
    }
  }
}

struct Size {
  int32_t w, h;
};

TEST(RollInt, WindowSumsMatchBruteForceForEveryRadiusAndBothWidths) {
  const Size sizes[] = {{1, 1}, {2, 2}, {9, 9}, {33, 17}, {100, 6}, {6, 40}};
  const Source sources[] = {kSample, kSquare, kSigned};
  for (const Size &s : sizes) {
    // One more than the longer side, so the largest radii clip on all four sides and the window
    // covers the whole image at every pixel.
    const int32_t rMax = (s.w > s.h ? s.w : s.h) + 1;
    for (Source src : sources) {
      const Plane p = make_plane(s.w, s.h, src, (uint32_t)(s.w * 131 + s.h * 7 + src));
      const ImageRec img = shape(s.w, s.h);
      for (int32_t r = 0; r <= rMax; ++r) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " src " << src << " r " << r);
        // Exactly the rows one output row keeps alive: y0 .. y1.
        const int32_t slots = 2 * r + 2;
        GuidedRollInt *a = guided_rollint_create(nullptr, &img, slots);
        GuidedRollInt *b = guided_rollint64_create(nullptr, &img, slots);
        ASSERT_TRUE(a && b);
        walk_and_check<uint32_t>(a, p, r, src == kSigned);
        walk_and_check<int64_t>(b, p, r, src == kSigned);
        EXPECT_EQ(guided_rollint_release(nullptr, &a), 1);
        EXPECT_EQ(guided_rollint64_release(nullptr, &b), 1);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
      }
    }
  }
}

// 255^2 per pixel over 300 x 300: the plain entries wrap, yet a window of at
// most 33,025 pixels still reads back exactly as int32; a larger one does
// not. The 64-bit set stays exact everywhere.
TEST(RollInt, PlainEntriesWrapButSmallWindowsReadBackExactly) {
  const int32_t n = 300;
  const ImageRec img = shape(n, n);
  // n + 1 slots hold entry rows 0 to n together, so nothing has to be dropped and the windows
  // below can use any pair of rows.
  GuidedRollInt *a = guided_rollint_create(nullptr, &img, n + 1);
  GuidedRollInt *b = guided_rollint64_create(nullptr, &img, n + 1);
  ASSERT_TRUE(a && b);
  for (int32_t k = 0; k < n; ++k) {
    ASSERT_EQ(rollint::build_row<uint32_t>(a, k, [](int32_t) { return 65025u; }), rollint::kBuilt);
    ASSERT_EQ(rollint::build_row<int64_t>(b, k, [](int32_t) { return 65025u; }), rollint::kBuilt);
  }
  // 5,852,250,000, which is above 2^32 and so cannot fit a plain entry.
  const int64_t total = 65025LL * n * n;
  EXPECT_NE((int64_t)rollint::row<uint32_t>(a, n)[n], total);  // the entry itself wrapped
  // The sum is 2,142,053,550, just under 2^31. The wraps in the four corner entries cancel in
  // modular subtraction, so only the size of the window's own sum matters.
  EXPECT_EQ((int64_t)(int32_t)rollint::window_sum<uint32_t>(a, 0, 181, 50, 232),
            65025LL * 181 * 182);  // 32,942 pixels
  // One more column makes 2,153,888,100, which is past 2^31 - 1 and turns negative when read as
  // int32.
  EXPECT_LT((int32_t)rollint::window_sum<uint32_t>(a, 0, 182, 50, 232), 0);  // 33,124 pixels
  EXPECT_EQ(rollint::window_sum<int64_t>(b, 0, 182, 50, 232), 65025LL * 182 * 182);
  EXPECT_EQ(rollint::window_sum<int64_t>(b, 0, n, 0, n), total);
  guided_rollint_release(nullptr, &a);
  guided_rollint64_release(nullptr, &b);
}

TEST(RollInt, CreatedRecordHoldsRowZeroInSlotZero) {
  const ImageRec img = shape(1, 1);
  GuidedRollInt *a = guided_rollint64_create(nullptr, &img, 3);
  ASSERT_NE(a, nullptr);
  // A 1 x 1 image needs 2 x 2 entries, because a zero row and a zero column precede the sums.
  EXPECT_EQ(a->cols, 2);
  EXPECT_EQ(a->rows, 2);
  EXPECT_EQ(a->slotCount, 3);
  EXPECT_EQ((uintptr_t)a->pool % 8, 0u);
  EXPECT_GE((uintptr_t)a->pool, (uintptr_t)a->poolBlock);
  EXPECT_EQ(a->rowTable[0], a->pool);
  EXPECT_EQ(a->rowTable[1], nullptr);
  EXPECT_EQ(a->slotUsed[0], 1);
  EXPECT_EQ(a->slotUsed[1], 0);
  EXPECT_EQ(rollint::row<int64_t>(a, 0)[0], 0);
  EXPECT_EQ(rollint::row<int64_t>(a, 0)[1], 0);
  ASSERT_EQ(rollint::build_row<int64_t>(a, 0, [](int32_t) { return 77u; }), rollint::kBuilt);
  EXPECT_EQ(rollint::row<int64_t>(a, 1)[0], 0);
  EXPECT_EQ(rollint::row<int64_t>(a, 1)[1], 77);
  guided_rollint64_release(nullptr, &a);

  const ImageRec img4 = shape(5, 3);
  GuidedRollInt4 *q = guided_rollint64x4_create(nullptr, &img4, 2);
  ASSERT_NE(q, nullptr);
  // The four-channel record is 4 larger than the image on each side, and a row holds 9 * 4 = 36
  // entries.
  EXPECT_EQ(q->cols, 9);
  EXPECT_EQ(q->rows, 7);
  EXPECT_EQ(q->channels, 4);
  EXPECT_EQ(q->rowEntries, 36);
  EXPECT_EQ(q->rowTable[0], q->pool);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(rollint::row<int64_t>(q, 0)[i], 0);
  rollint::free_x4(nullptr, &q);
  EXPECT_EQ(q, nullptr);
}

TEST(RollInt, BuildAndDropRulesAndSlotReuse) {
  const ImageRec img = shape(4, 6);
  GuidedRollInt *a = guided_rollint_create(nullptr, &img, 3);
  ASSERT_NE(a, nullptr);
  auto one = [](int32_t) { return 1u; };
  // Recovers the slot from the row's distance to the start of the pool, where each slot spans cols
  // entries. Ask only for rows that are present.
  auto slot_of = [&](int32_t k) {
    return (int)((rollint::row<uint32_t>(a, k) - static_cast<uint32_t *>(a->pool)) / a->cols);
  };
  // Predecessor absent, row already present, row past the end: nothing.
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 2, one), rollint::kBuildSkipped);
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 0, one), rollint::kBuilt);
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 0, one), rollint::kBuildSkipped);
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 6, one), rollint::kBuildSkipped);
  EXPECT_EQ(a->slotUsed[2], 0);
  EXPECT_EQ(slot_of(1), 1);
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 1, one), rollint::kBuilt);
  EXPECT_EQ(slot_of(2), 2);
  // All three slots are taken: a fourth row gets none and nothing is written.
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 2, one), rollint::kNoSlot);
  EXPECT_EQ(a->rowTable[3], nullptr);
  EXPECT_EQ(a->slotUsed[0] + a->slotUsed[1] + a->slotUsed[2], 3);
  // Dropping below 0 does nothing; below 2 frees rows 1 and 0, lowest
  // slot first for the next builds.
  rollint::drop_below<uint32_t>(a, 0);
  EXPECT_NE(a->rowTable[0], nullptr);
  rollint::drop_below<uint32_t>(a, 2);
  EXPECT_EQ(a->rowTable[0], nullptr);
  EXPECT_EQ(a->rowTable[1], nullptr);
  EXPECT_EQ(a->slotUsed[0] + a->slotUsed[1], 0);
  // Row 1 is absent now: dropping below 2 again changes nothing.
  rollint::drop_below<uint32_t>(a, 2);
  EXPECT_NE(a->rowTable[2], nullptr);
  // Possible because row 2 survived the drop: each new row is added onto its predecessor.
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 2, one), rollint::kBuilt);
  EXPECT_EQ(slot_of(3), 0);
  // Entries are running totals from the top of the image, so row 4 still counts rows whose slots
  // have since been reused.
  EXPECT_EQ(rollint::build_row<uint32_t>(a, 3, one), rollint::kBuilt);
  EXPECT_EQ(slot_of(4), 1);
  // Rows 2..4 are present; the window over them is 4 x 2 ones.
  EXPECT_EQ(rollint::window_sum<uint32_t>(a, 0, 4, 2, 4), 8u);
  // A corner window larger than the image is the whole walked part.
  EXPECT_EQ(rollint::row<uint32_t>(a, 4)[4], 16u);
  guided_rollint_release(nullptr, &a);
}

TEST(RollInt, FourChannelRowsInterleaveSignedPlanes) {
  const int32_t w = 7, h = 5;
  const ImageRec img = shape(w, h);
  Plane planes[4];
  for (int c = 0; c < 4; ++c) planes[c] = make_plane(w, h, kSigned, 90 + c);
  // With h + 1 slots every entry row stays present, which lets the loops below query any y0 and
  // y1.
  GuidedRollInt4 *a = guided_rollintx4_create(nullptr, &img, h + 1);
  GuidedRollInt4 *b = guided_rollint64x4_create(nullptr, &img, h + 1);
  ASSERT_TRUE(a && b);
  for (int32_t k = 0; k < h; ++k) {
    auto v = [&](int32_t x, int c) { return (int32_t)planes[c].at(x, k); };
    ASSERT_EQ(rollint::build_row4<uint32_t>(a, k, v), rollint::kBuilt);
    ASSERT_EQ(rollint::build_row4<int64_t>(b, k, v), rollint::kBuilt);
  }
  // Runs through every window, including empty ones where both ends are equal and the sum must be
  // 0: 21 row pairs times 36 column pairs per channel.
  for (int c = 0; c < 4; ++c)
    for (int32_t y0 = 0; y0 <= h; ++y0)
      for (int32_t y1 = y0; y1 <= h; ++y1)
        for (int32_t x0 = 0; x0 <= w; ++x0)
          for (int32_t x1 = x0; x1 <= w; ++x1) {
            const int64_t want = brute_sum(planes[c], x0, x1, y0, y1);
            ASSERT_EQ(rollint::window_sum4<int64_t>(b, c, x0, x1, y0, y1), want);
            ASSERT_EQ(rollint::window_sum4<uint32_t>(a, c, x0, x1, y0, y1), (uint32_t)want);
          }
  // Rows were built in order with no drops, so row n sits in slot n, and freeing rows 0 to 2 must
  // clear the first three slots.
  rollint::drop_below<int64_t>(b, 3);
  EXPECT_EQ(b->rowTable[2], nullptr);
  EXPECT_EQ(b->slotUsed[0] + b->slotUsed[1] + b->slotUsed[2], 0);
  rollint::free_x4(nullptr, &a);
  rollint::free_x4(nullptr, &b);
}

TEST(RollInt, CreationFailsCleanlyAndReleaseAcceptsNull) {
  const ImageRec img = shape(10, 4);
  EXPECT_EQ(guided_rollint_create(nullptr, &img, 0), nullptr);
  EXPECT_EQ(guided_rollint64_create(nullptr, nullptr, 4), nullptr);
  // Releasing a null record, or passing no pointer at all, reports 1 just as a real release does.
  GuidedRollInt *none = nullptr;
  EXPECT_EQ(guided_rollint_release(nullptr, &none), 1);
  EXPECT_EQ(guided_rollint64_release(nullptr, nullptr), 1);
  // Four blocks per record; each one failing leaves nothing behind.
  for (int kind = 0; kind < 4; ++kind) {
    for (long n = 1; n <= 4; ++n) {
      // Taken anew for each attempt, so a leak is pinned to the exact kind and allocation that
      // caused it.
      const long live = vantrel_hook_heap_live();
      vantrel_hook_fail_alloc(nullptr, n);
      // The creators return two different record types; the casts give the conditional one common
      // type, and only null or not null matters here.
      void *rec = kind == 0   ? (void *)guided_rollint_create(nullptr, &img, 5)
                  : kind == 1 ? (void *)guided_rollint64_create(nullptr, &img, 5)
                  : kind == 2 ? (void *)guided_rollintx4_create(nullptr, &img, 5)
                              : (void *)guided_rollint64x4_create(nullptr, &img, 5);
      vantrel_hook_fail_alloc(nullptr, 0);
      EXPECT_EQ(rec, nullptr) << "kind " << kind << " allocation " << n;
      EXPECT_EQ(vantrel_hook_heap_live(), live) << "kind " << kind << " allocation " << n;
    }
  }
}

}  // namespace
