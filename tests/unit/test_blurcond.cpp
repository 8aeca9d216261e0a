// Blur-condition check: which confidence planes show separated extremes.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "blurcond.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

struct Plane {
  ImageRec *img = nullptr;
  Plane(int w, int h, const std::function<int(int, int)> &f) {
    img = createimg(nullptr, w, h, 8, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img->rowPtrs[y][x] = (uint8_t)f(x, y);
  }
  ~Plane() { release_img(nullptr, &img); }
};

auto inBox(int x, int y, int x0, int y0, int x1, int y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

TEST(BlurCond, Verdicts) {
  struct Case {
    const char *what;
    int w, h;
    std::function<int(int, int)> f;
    MRESULT want;
  } cases[] = {
      {"no background-sharp points", 60, 40,
       [](int x, int y) { return inBox(x, y, 5, 5, 25, 25) ? 1 : 0; }, 5},
      // 1 and 255 in alternate columns: every point is near both kinds.
      {"extremes mixed within three points", 60, 40,
       [](int x, int y) { return inBox(x, y, 10, 10, 40, 30) ? (x % 2 ? 255 : 1) : 0; }, 5},
      // N = 2400 + 100, A = B = 100; other values only count in N.
      {"two separate blobs", 60, 40,
       [](int x, int y) {
         if (inBox(x, y, 5, 5, 15, 15)) return 1;
         if (inBox(x, y, 40, 20, 50, 30)) return 255;
         return (x * 7 + y) % 3 == 0 ? 128 : 0;
       },
       0},
      // B / A = 36 / 400 < 0.1; exactly 40 / 400 = 0.1 passes.
      {"too few background points per foreground point", 60, 40,
       [](int x, int y) { return inBox(x, y, 2, 2, 22, 22) ? 1 : (inBox(x, y, 40, 20, 46, 26) ? 255 : 0); }, 5},
      {"just enough background points", 60, 40,
       [](int x, int y) { return inBox(x, y, 2, 2, 22, 22) ? 1 : (inBox(x, y, 40, 20, 48, 25) ? 255 : 0); }, 0},
      // 255 points count twice in N: A = 50 of N = 10000 + 60 is below
      // 0.5 percent (it would be exactly 0.5 percent of 10000), A = 51 not.
      {"255 points counted twice: A just too small", 100, 100,
       [](int x, int y) { return inBox(x, y, 5, 5, 10, 15) ? 1 : (inBox(x, y, 60, 60, 66, 70) ? 255 : 0); }, 5},
      {"255 points counted twice: A large enough", 100, 100,
       [](int x, int y) {
         return inBox(x, y, 5, 5, 10, 15) || (x == 20 && y == 20) ? 1
                : (inBox(x, y, 60, 60, 66, 70) ? 255 : 0);
       },
       0},
      // The window runs x - 3 .. x + 2: a 255 line three columns right of a
      // 1 line marks the 1 line, but the 1 line does not reach it, so the 255
      // points stay background-only (B = 20; A = 100 from a separate blob).
      {"255 line three columns right of a 1 line", 60, 20,
       [](int x, int y) {
         if (x == 10) return 1;
         if (x == 13) return 255;
         return inBox(x, y, 40, 5, 50, 15) ? 1 : 0;
       },
       0},
      {"255 line three rows below a 1 line", 20, 60,
       [](int x, int y) {
         if (y == 10) return 1;
         if (y == 13) return 255;
         return inBox(x, y, 5, 40, 15, 50) ? 1 : 0;
       },
       0},
      // Mirrored, the 1 line's window reaches the 255 line: B = 0.
      {"255 line three columns left of a 1 line", 60, 20,
       [](int x, int y) {
         if (x == 13) return 1;
         if (x == 10) return 255;
         return inBox(x, y, 40, 5, 50, 15) ? 1 : 0;
       },
       5},
  };
  for (auto &c : cases) {
    Plane p(c.w, c.h, c.f);
    EXPECT_EQ(zepCheckBlurCond(nullptr, p.img), c.want) << c.what;
  }
}

TEST(BlurCond, EmptyOrMissingPlaneDoesNotHold) {
  // No points at all: every quotient would be 0 / 0, which must not pass.
  ImageRec empty{};
  empty.depth = 8;
  EXPECT_EQ(zepCheckBlurCond(nullptr, &empty), 5);
  EXPECT_EQ(zepCheckBlurCond(nullptr, nullptr), 5);
}

TEST(BlurCond, NoMemoryForLabelsGivesFourAndLeaksNothing) {
  Plane p(60, 40, [](int x, int y) {
    return inBox(x, y, 5, 5, 15, 15) ? 1 : (inBox(x, y, 40, 20, 50, 30) ? 255 : 0);
  });
  std::vector<uint8_t> block(1 << 18);
  MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
  ASSERT_NE(mgr, nullptr);
  long failed = 0;
  for (long n = 1; n < 16; ++n) {
    const long before = vantrel_hook_alloc_count(mgr);
    vantrel_hook_fail_alloc(mgr, n);
    const MRESULT rc = zepCheckBlurCond(mgr, p.img);
    vantrel_hook_fail_alloc(mgr, 0);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0) << n;
    if (vantrel_hook_alloc_count(mgr) - before < n) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, 4) << n;
    ++failed;
  }
  EXPECT_GT(failed, 0);
  MMemMgrDestroy(mgr);
}

}  // namespace
