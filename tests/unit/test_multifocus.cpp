// Smoothing of focus-measure sequences: closed forms, the values it keeps,
// large values and a failing scratch allocation.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "imgtk_alloc_fail.h"
#include "multifocus.h"

namespace {

TEST(Savitzky, ClosedFormsAndKeptEnds) {
  struct Case { std::vector<int32_t> in, want; };
  const Case cases[] = {
      {{0, 0, 35, 0, 0}, {0, 0, 17, 0, 0}},           // 486 * 35 / 1000
      {{0, 0, -35, 0, 0}, {0, 0, -17, 0, 0}},         // toward zero
      {{5, 5, 5, 5, 5, 5}, {5, 5, 5, 5, 5, 5}},       // weights sum to 1000
      {{1, 2, 3, 4}, {1, 2, 3, 4}},                   // n <= 4: unchanged
      {{0, 1000, 0, 0, 0, 0, 0}, {0, 1000, 343, -86, 0, 0, 0}},
      // Sums above the 32-bit range of the weighted products.
      {{0, 0, 2000000000, 0, 0}, {0, 0, 972000000, 0, 0}},
  };
  for (const Case &c : cases) {
    std::vector<int32_t> s = c.in;
    Savitzky_Smooth(nullptr, s.data(), (MLong)s.size());
    EXPECT_EQ(s, c.want);
  }
  Savitzky_Smooth(nullptr, nullptr, 9);
}

TEST(Savitzky, FailingScratchLeavesTheSequence) {
  std::vector<int32_t> s = {0, 0, 35, 0, 0};
  EXPECT_EQ(ForEachFailingAllocation([&] {
              s = {0, 0, 35, 0, 0};
              Savitzky_Smooth(nullptr, s.data(), 5);
              if (s[2] == 35) return false;
              EXPECT_EQ(s[2], 17);
              return true;
            }),
            1);
}

}  // namespace
