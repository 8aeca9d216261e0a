// Object cut processing on a hand-built work image: a red block or ellipse
// on green, cut from graded codes with head colour models.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "image/imagerec.h"
#include "kelm_context.h"
#include "segment/objcut.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

struct Work {
  static constexpr int W = 80, H = 60;
  std::vector<uint8_t> colour, planes;
  ZepParam p = {};
  ImageRec *seg;
  // Subject pixels are red (with noise), the rest green.
  template <typename In>
  explicit Work(In inside) {
    p.lScaleWidth = W;
    p.lScaleHeight = H;
    p.lGrayPitch = W;
    p.lColorPitch = 3 * W;
    p.fScale = 1.0f;
    colour.assign((size_t)3 * W * H, 0);
    planes.assign((size_t)3 * W * H, 0);
    std::mt19937 rng(9);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t *c = &colour[(size_t)3 * (y * W + x)];
        const int n = (int)(rng() % 11) - 5;
        const bool in = inside(x, y);
        c[0] = (uint8_t)(40 + n);
        c[1] = (uint8_t)((in ? 50 : 170) + n);
        c[2] = (uint8_t)((in ? 210 : 50) + n);
      }
    p.pu8ColorBuf = colour.data();
    p.pu8MaskBuf = planes.data();
    p.pu8ConfBuf = planes.data() + W * H;
    seg = createimg_pesudo(nullptr, p.pu8MaskBuf, W, H, 8, 1, W);
    p.segmask = seg;
  }
  ~Work() { release_img_pesudo(nullptr, &seg); }
  uint8_t &m(int x, int y) { return p.pu8MaskBuf[y * W + x]; }
};

bool in_block(int x, int y) { return x >= 30 && x < 50 && y >= 22 && y < 38; }
bool in_ellipse(int x, int y) {
  const double dx = (x - 40) / 16.0, dy = (y - 30) / 12.0;
  return dx * dx + dy * dy < 1.0;
}

TEST(ProcessObject, HeadCodesCutIntoTheSubject) {
  Work w(in_ellipse);
  // Sure codes well inside and outside, 175 (free, no samples) between.
  for (int y = 0; y < Work::H; ++y)
    for (int x = 0; x < Work::W; ++x) {
      const double dx = (x - 40) / 16.0, dy = (y - 30) / 12.0, r = dx * dx + dy * dy;
      w.m(x, y) = r < 0.5 ? 210 : (r < 1.6 ? 175 : 140);
    }
  const MRECT rect = {4, 4, 76, 56};
  ASSERT_EQ(zepProcessObject(nullptr, &w.p, &rect), 0);
  long wrong = 0;
  for (int y = 0; y < Work::H; ++y)
    for (int x = 0; x < Work::W; ++x) {
      const bool inRect = x >= 4 && x < 76 && y >= 4 && y < 56;
      if (inRect) {
        ASSERT_TRUE(w.m(x, y) == 0 || w.m(x, y) == 255);
        wrong += (w.m(x, y) == 255) != in_ellipse(x, y);
      } else {
        ASSERT_EQ(w.m(x, y), 140) << "outside the rectangle the codes stay";
      }
    }
  EXPECT_LE(wrong, 12);
  const MRECT outside = {70, 4, 90, 56};
  EXPECT_EQ(zepProcessObject(nullptr, &w.p, &outside), KELM_ERR_INVALID_PARAM);
}

// Every failing allocation gives 4 and leaves nothing behind, except the
// full-resolution graph: the cut then runs at half resolution.
TEST(ProcessObject, FailingAllocationsAndTheHalfResolutionCut) {
  int halfRuns = 0;
  for (int n = 1; n < 200; ++n) {
    Work w(in_block);
    for (int y = 0; y < Work::H; ++y)
      for (int x = 0; x < Work::W; ++x) w.m(x, y) = in_block(x, y) ? 210 : 140;
    for (int y = 18; y < 42; ++y)
      for (int x = 26; x < 54; ++x)
        if (!(x >= 32 && x < 48 && y >= 24 && y < 36)) w.m(x, y) = 175;
    const MRECT rect = {0, 0, Work::W, Work::H};
    const long live = vantrel_hook_heap_live(), used0 = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    const MRESULT res = zepProcessObject(nullptr, &w.p, &rect);
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live) << n;
    const bool reached = vantrel_hook_alloc_count(nullptr) - used0 >= n;
    if (!reached) {
      EXPECT_EQ(res, 0);
      EXPECT_GT(halfRuns, 0) << "one failure is met by the half-resolution cut";
      return;
    }
    ASSERT_TRUE(res == 0 || res == KELM_ERR_NO_MEMORY) << n << ": " << res;
    if (res == 0) {
      ++halfRuns;
      long wrong = 0;
      for (int y = 0; y < Work::H; ++y)
        for (int x = 0; x < Work::W; ++x) wrong += (w.m(x, y) == 255) != in_block(x, y);
      EXPECT_LE(wrong, 40) << "half-resolution cut of the block";
    }
  }
  ADD_FAILURE() << "never finished";
}

// A soft block mask: 255 inside, a ramp of 200 around it.
TEST(MaskRegionDefine, GradesBandsAndCutsTheRectangle) {
  Work w(in_block);
  for (int y = 0; y < Work::H; ++y)
    for (int x = 0; x < Work::W; ++x) w.m(x, y) = in_block(x, y) ? 255 : 0;
  const MRECT rect = {26, 18, 54, 42};
  ASSERT_EQ(zepMaskRegionDefine(nullptr, &w.p, &rect), 0);
  // Inside the rectangle the cut gives the block.
  long wrong = 0;
  for (int y = 18; y < 42; ++y)
    for (int x = 26; x < 54; ++x) wrong += (w.m(x, y) == 255) != in_block(x, y);
  EXPECT_LE(wrong, 4);
  // Outside, along row 30: the block eroded by one pixel and blurred by 5
  // is non-zero from column 26 (175 / 210 codes); the 31 x 31 dilation
  // reaches 15 further, to column 11 (140); column 10 stays 0.
  EXPECT_EQ(w.m(10, 30), 0);
  EXPECT_EQ(w.m(11, 30), 140);
  EXPECT_EQ(w.m(25, 30), 140);
  EXPECT_EQ(w.m(68, 30), 140);  // right side: non-zero up to column 53
  EXPECT_EQ(w.m(69, 30), 0);
  // Rows: non-zero from 18 to 41, the band from row 3 to row 56.
  EXPECT_EQ(w.m(40, 3), 140);
  EXPECT_EQ(w.m(40, 2), 0);
  EXPECT_EQ(w.m(40, 56), 140);
  EXPECT_EQ(w.m(40, 57), 0);
}

// Failing allocations (models, samples, morphology, blur, the dilation's
// own plane, the graph) give 4 and leave nothing behind, except the
// full-resolution graph, which the half-resolution cut replaces.
TEST(MaskRegionDefine, FailingAllocations) {
  for (int n = 1; n < 300; ++n) {
    Work w(in_block);
    for (int y = 0; y < Work::H; ++y)
      for (int x = 0; x < Work::W; ++x) w.m(x, y) = in_block(x, y) ? 255 : 0;
    const MRECT rect = {26, 18, 54, 42};
    const long live = vantrel_hook_heap_live(), used0 = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    const MRESULT res = zepMaskRegionDefine(nullptr, &w.p, &rect);
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_EQ(vantrel_hook_heap_live(), live) << n;
    if (vantrel_hook_alloc_count(nullptr) - used0 < n) {
      EXPECT_EQ(res, 0);
      EXPECT_GT(n, 10);
      return;
    }
    ASSERT_TRUE(res == 0 || res == KELM_ERR_NO_MEMORY) << n << ": " << res;
  }
  ADD_FAILURE() << "never finished";
}

TEST(MaskRegionDefine, NoSureSubjectGives52) {
  Work w(in_block);
  for (int y = 0; y < Work::H; ++y)
    for (int x = 0; x < Work::W; ++x) w.m(x, y) = in_block(x, y) ? 239 : 0;
  const MRECT rect = {0, 0, Work::W, Work::H};
  EXPECT_EQ(zepMaskRegionDefine(nullptr, &w.p, &rect), KELM_ERR_FEW_SAMPLES);
  // Only the first grading happened.
  EXPECT_EQ(w.m(40, 30), 175);
  EXPECT_EQ(w.m(0, 0), 140);
}

}  // namespace
