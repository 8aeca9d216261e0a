// Small statistics: the hand examples, the selection against std::nth_element
// (value and permutation), type checks and short arrays.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/stats.h"

namespace {

TEST(ZepStats, HandExamples) {
  struct Mid8 {
    std::vector<uint8_t> v;
    int32_t want;
  };
  const Mid8 mids[] = {{{5, 1, 4, 2, 3}, 3}, {{4, 1, 3, 2}, 3}, {{9}, 9}, {{7, 7, 7, 7}, 7}, {{2, 1}, 2}};
  for (const Mid8 &m : mids) {
    std::vector<uint8_t> a = m.v;
    EXPECT_EQ(zepFindMidian(a.data(), (int32_t)a.size(), ZEP_STAT_U8), m.want);
  }
  std::vector<uint16_t> w = {700, 100, 300};
  EXPECT_EQ(zepFindMidian(w.data(), 3, ZEP_STAT_U16), 300);

  const uint16_t m4[] = {3, 9, 9, 1};
  EXPECT_EQ(zepFindMax(m4, 4, ZEP_STAT_U16), 9);
  EXPECT_EQ(zepFindMaxIndex(m4, 4, ZEP_STAT_U16), 1);  // first of the two nines

  struct Hm {
    std::vector<uint16_t> h;
    int32_t want;
  };
  // Ties feed the right end first, so mass only in the last bin meets at
  // n - 2.
  const Hm hms[] = {{{1, 1, 1, 1, 1}, 2}, {{10, 0, 0, 0, 1}, 1}, {{4}, 0}, {{0, 0, 0, 0}, 0}, {{0, 0, 0, 9}, 2}};
  for (const Hm &h : hms) EXPECT_EQ(zepFindHistMidian(h.h.data(), (int32_t)h.h.size()), h.want);
}

TEST(ZepStats, MedianEqualsNthElementAndPermutes) {
  std::mt19937 rng(11);
  const int32_t counts[] = {1, 2, 3, 4, 5, 16, 17, 100, 255, 256, 1001};
  for (int32_t n : counts)
    for (uint32_t range : {2u, 7u, 256u, 65536u}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " range " << range);
      if (range <= 256) {
        std::vector<uint8_t> a(n);
        for (auto &x : a) x = (uint8_t)(rng() % range);
        std::vector<uint8_t> sorted = a;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(zepFindMidian(a.data(), n, ZEP_STAT_U8), sorted[n / 2]);
        std::sort(a.begin(), a.end());
        ASSERT_EQ(a, sorted);  // reordered, nothing lost
      }
      std::vector<uint16_t> b(n);
      for (auto &x : b) x = (uint16_t)(rng() % range);
      std::vector<uint16_t> sorted = b;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(zepFindMidian(b.data(), n, ZEP_STAT_U16), sorted[n / 2]);
      std::sort(b.begin(), b.end());
      ASSERT_EQ(b, sorted);
    }
  // Sorted, reversed and constant inputs (the pivot is the last element).
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<uint16_t> c(257);
    for (int32_t i = 0; i < 257; ++i) c[i] = (uint16_t)(kind == 0 ? i : (kind == 1 ? 60000 - i : 42));
    std::vector<uint16_t> s = c;
    std::sort(s.begin(), s.end());
    EXPECT_EQ(zepFindMidian(c.data(), 257, ZEP_STAT_U16), s[128]);
  }
}

TEST(ZepStats, MaxAndIndexOverRandomArrays) {
  std::mt19937 rng(5);
  for (int32_t n : {2, 3, 64, 1000}) {
    std::vector<uint16_t> a(n);
    for (auto &x : a) x = (uint16_t)(rng() % 50);  // repeated maxima
    const auto it = std::max_element(a.begin(), a.end());  // first largest
    EXPECT_EQ(zepFindMax(a.data(), n, ZEP_STAT_U16), *it);
    EXPECT_EQ(zepFindMaxIndex(a.data(), n, ZEP_STAT_U16), (int32_t)(it - a.begin()));
  }
  const uint16_t big[] = {65535, 1, 65535};
  EXPECT_EQ(zepFindMax(big, 3, ZEP_STAT_U16), 65535);  // unsigned 16-bit
}

TEST(ZepStats, WrongTypeAndShortArrays) {
  std::vector<uint8_t> a = {5, 1, 4, 2, 3};
  const std::vector<uint8_t> before = a;
  EXPECT_EQ(zepFindMidian(a.data(), 5, 8), -1);
  EXPECT_EQ(a, before);  // untouched
  const uint16_t w[] = {4, 8};
  EXPECT_EQ(zepFindMax(w, 2, ZEP_STAT_U8), -1);
  EXPECT_EQ(zepFindMaxIndex(w, 2, ZEP_STAT_U8), -1);
  // Fewer than two values: the first value and index 0.
  EXPECT_EQ(zepFindMax(w + 1, 1, ZEP_STAT_U16), 8);
  EXPECT_EQ(zepFindMaxIndex(w + 1, 1, ZEP_STAT_U16), 0);
  // No values: nothing is read.
  EXPECT_EQ(zepFindMidian(a.data(), 0, ZEP_STAT_U8), -1);
  EXPECT_EQ(zepFindMax(w, 0, ZEP_STAT_U16), 0);
  EXPECT_EQ(zepFindMaxIndex(w, 0, ZEP_STAT_U16), 0);
  EXPECT_EQ(zepFindHistMidian(w, 0), 0);
  EXPECT_EQ(a, before);
}

}  // namespace
