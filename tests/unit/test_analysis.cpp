// Refocus analysis on synthetic frame pairs: the no-face road end to end,
// the verdicts that end it with 5, the face filter, and re-thresholding.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kelm_context.h"
#include "synth_pair.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zepbase.h"
#include "zepworkimg.h"

namespace {

struct Engine {
  MHandle h = nullptr;
  std::vector<uint8_t> block;
  MHandle mgr = nullptr;
  Engine(int w, int ht, MDWord format) : block(48u << 20) {
    mgr = MMemMgrCreate(block.data(), (MLong)block.size());
    EXPECT_EQ(KELM_Init(mgr, w, ht, format, &h), 0);
  }
  ~Engine() {
    KELM_Uninit(&h);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
    MMemMgrDestroy(mgr);
  }
  KELM_Context *ctx() { return static_cast<KELM_Context *>(h); }
  ZepParam &p() { return ctx()->param; }
  MRESULT analyse(const synth::Pair &pair, MLong depth, MLong *deferred = nullptr,
                  const KELM_FocusRect *focus = nullptr) {
    MLong d = 0;
    p().lDepth = depth;
    MRESULT res = zepRefocusAnalysis(ctx(), &pair.fgDesc, &pair.bgDesc, focus, &d);
    if (deferred) *deferred = d;
    return res;
  }
};

long count255(const ImageRec *m) {
  long n = 0;
  for (int y = 0; y < m->height; ++y)
    for (int x = 0; x < m->width; ++x) n += m->rowPtrs[y][x] == 255;
  return n;
}

TEST(Analysis, NoFaceRoadFindsTheSubject) {
  for (MDWord format : {KELM_PAF_NV21, KELM_PAF_YUYV}) {
    synth::Options o;
    o.format = format;
    synth::Pair pair = synth::make(o);
    Engine e(o.w, o.h, format);
    ASSERT_EQ(e.analyse(pair, 50), 0) << std::hex << format;
    ASSERT_NE(e.p().pDepthMask, nullptr);
    ASSERT_NE(e.p().pDiffMap, nullptr);
    ASSERT_NE(e.p().segmask, nullptr);
    const ImageRec *s = e.p().segmask;
    const double iou = synth::iou(s->imageData, s->width, s->height, s->widthStep, pair);
    printf("subject IoU %.3f\n", iou);
    EXPECT_GT(iou, 0.7) << std::hex << format;
    // The breathing scale of the pair is found.
    EXPECT_NEAR(e.p().fAlignMat[0], o.scale, 0.002);
    EXPECT_NEAR(e.p().fAlignMat[4], o.scale, 0.002);
  }
}

// The camera's own frame size: work images of 320x240 from 4160x3120 frames.
TEST(Analysis, CameraSizedPair) {
  synth::Options o;
  o.w = 4160;
  o.h = 3120;
  o.blurFg = o.blurBg = 26;
  o.shiftX = 2.0f;
  synth::Pair pair = synth::make(o);
  Engine e(o.w, o.h, KELM_PAF_NV21);
  ASSERT_EQ(e.analyse(pair, 50), 0);
  const ImageRec *s = e.p().segmask;
  EXPECT_EQ(s->width, 320);
  EXPECT_EQ(s->height, 240);
  const double iou = synth::iou(s->imageData, s->width, s->height, s->widthStep, pair);
  printf("subject IoU %.3f\n", iou);
  EXPECT_GT(iou, 0.8);
}

TEST(Analysis, MissingBackgroundFailsAfterTheWorkImagesExist) {
  synth::Options o;
  synth::Pair pair = synth::make(o);
  Engine e(o.w, o.h, KELM_PAF_NV21);
  MLong d = 0;
  e.p().lDepth = 50;
  EXPECT_EQ(zepRefocusAnalysis(e.ctx(), &pair.fgDesc, nullptr, nullptr, &d), 2);
  EXPECT_NE(e.p().pColorImg, nullptr);
  EXPECT_NE(e.p().pGrayFg, nullptr);
  EXPECT_NE(e.p().pGrayBg, nullptr);
}

// An odd frame side below the work limit rounds the work size up past the
// frame: the reduction cannot fill it and the analysis fails.
TEST(Analysis, WorkSizeLargerThanTheFrameFails) {
  synth::Options o;
  o.w = 301;
  o.h = 199;
  synth::Pair pair = synth::make(o);
  Engine e(o.w, o.h, KELM_PAF_NV21);
  EXPECT_EQ(e.p().lScaleWidth, 302);
  EXPECT_NE(e.analyse(pair, 50), 0);
}

// A focus rectangle on a spot that is sharper in the background frame defers
// the verdict "nothing to refocus"; one on the subject does not.
TEST(Analysis, FocusRectangleVerdict) {
  synth::Options o;
  synth::Pair pair = synth::make(o);
  const struct {
    MRECT rect;
    MLong deferred;
  } cases[] = {{{20, 20, 120, 120}, 5}, {{280, 200, 360, 280}, 0}, {{600, 440, 700, 600}, 5}};
  for (const auto &c : cases) {
    Engine e(o.w, o.h, KELM_PAF_NV21);
    KELM_FocusRect focus = {0, c.rect};
    MLong deferred = -1;
    EXPECT_EQ(e.analyse(pair, 50, &deferred, &focus), 0);
    EXPECT_EQ(deferred, c.deferred) << c.rect.left << "," << c.rect.top;
  }
}

TEST(Analysis, NoScaleChangeWithoutFacesGives5) {
  synth::Options o;
  o.scale = 1.0f;
  o.shiftX = o.shiftY = 0.0f;
  synth::Pair pair = synth::make(o);
  Engine e(o.w, o.h, KELM_PAF_NV21);
  EXPECT_EQ(e.analyse(pair, 50), 5);
}

TEST(Analysis, FaceSizesDecideWhichFacesStay) {
  synth::Options o;
  synth::Pair pair = synth::make(o);
  {
    // One face under a tenth of the shorter side (48) in both directions.
    Engine e(o.w, o.h, KELM_PAF_NV21);
    e.p().lFaceNum = 1;
    e.p().lFaceOrient = 1;
    e.p().rcFace[0] = MRECT{300, 200, 340, 240};
    EXPECT_EQ(e.analyse(pair, 50), 5);
    EXPECT_EQ(e.p().lFaceNum, 0);
  }
  {
    // A big face and one of less than a quarter of its area: the small one
    // goes, and the person road runs on the one that stays.
    Engine e(o.w, o.h, KELM_PAF_NV21);
    e.p().lFaceNum = 2;
    e.p().lFaceOrient = 1;
    e.p().rcFace[0] = MRECT{10, 10, 30, 30};
    e.p().rcFace[1] = MRECT{250, 150, 350, 250};
    EXPECT_EQ(e.analyse(pair, 50), 0);
    EXPECT_EQ(e.p().lFaceNum, 1);
    EXPECT_EQ(e.p().rcFace[0].left, 250);
  }
}

TEST(Analysis, AnotherDepthOnlyThresholdsAgain) {
  synth::Options o;
  synth::Pair pair = synth::make(o);
  Engine e(o.w, o.h, KELM_PAF_NV21);
  // With a face the object search is skipped, so the depth mask shows the
  // threshold directly.
  e.p().lFaceNum = 1;
  e.p().lFaceOrient = 1;
  e.p().rcFace[0] = MRECT{220, 120, 420, 360};
  e.analyse(pair, 50);
  ASSERT_NE(e.p().pDiffMap, nullptr);
  const ImageRec *diff = e.p().pDiffMap;
  std::vector<uint8_t> diffBefore(diff->imageData, diff->imageData + diff->imageSize);
  float mat[9];
  memcpy(mat, e.p().fAlignMat, sizeof mat);
  const long at50 = count255(e.p().pDepthMask);

  long last = -1;
  for (MLong depth : {30, 50, 70}) {
    e.analyse(pair, depth);
    EXPECT_EQ(e.p().pDiffMap, diff) << "no new focus comparison";
    EXPECT_EQ(0, memcmp(diff->imageData, diffBefore.data(), diffBefore.size()));
    EXPECT_EQ(0, memcmp(mat, e.p().fAlignMat, sizeof mat)) << "no new alignment";
    const int32_t step = (e.p().lDiffHigh - e.p().lDiffLow) / 20;
    const int32_t t = ((depth - 50) / 10) * step + e.p().lDiffThresh;
    const ImageRec *m = e.p().pDepthMask;
    for (int y = 0; y < m->height; ++y)
      for (int x = 0; x < m->width; ++x)
        if (reinterpret_cast<const int32_t *>(diff->rowPtrs[y])[x] < t) {
          ASSERT_EQ(m->rowPtrs[y][x], 255) << "depth " << depth << " at " << x << "," << y;
        }
    const long n = count255(m);
    EXPECT_GT(n, last) << "depth " << depth;
    if (depth == 50) {
      EXPECT_EQ(n, at50);
    }
    last = n;
  }
}

// The object threshold search on the re-threshold road, over a hand-built
// 320x240 focus-difference map: a core C of -20000 (rows 100..139, columns
// 130..189) inside a box B of -5000 (rows 80..159, columns 100..219) inside
// a ring R of 1000 (rows 70..169, columns 90..229) on a background G.
// Range -20000..20000 gives a step of 2000, base threshold -500. The search
// starts at the base threshold whatever the depth, raises it by one step
// before each test and stops when the mean outside the box of the largest
// region is at most three times the raised threshold: G = 2000 stops on the
// first test (mean about 1200..2000 <= 4500), G = 7000 fails it (mean about
// 5400..7000) and stops after one raise (<= 10500). Depth 0 thresholds at
// -10500 (C alone), 50 at -500 (B), 70 at 3500 (everything for G = 2000,
// B and R for G = 7000); a raise thresholds again at 1500 (B and R).
TEST(Analysis, ObjectThresholdSearchOnAHandBuiltMap) {
  synth::Options o;
  synth::Pair pair = synth::make(o);
  enum Region { kCore, kBox, kRing, kAll };
  const struct {
    MLong depth;
    int32_t background;
    MLong used;
    Region mask;
  } cases[] = {
      {50, 2000, -500, kBox}, {50, 7000, 1500, kRing}, {0, 2000, -500, kCore},
      {0, 7000, 1500, kRing}, {70, 2000, -500, kAll},  {70, 7000, 1500, kRing},
  };
  auto inside = [](int x, int y, int l, int t, int r, int b) {
    return x >= l && x < r && y >= t && y < b;
  };
  for (const auto &c : cases) {
    Engine e(o.w, o.h, KELM_PAF_NV21);
    ZepParam &p = e.p();
    ASSERT_EQ(p.lScaleWidth, 320);
    ASSERT_EQ(p.lScaleHeight, 240);
    p.pDiffMap = createimg(e.mgr, 320, 240, 32, 1);
    ASSERT_NE(p.pDiffMap, nullptr);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        reinterpret_cast<int32_t *>(p.pDiffMap->rowPtrs[y])[x] =
            inside(x, y, 130, 100, 190, 140)  ? -20000
            : inside(x, y, 100, 80, 220, 160) ? -5000
            : inside(x, y, 90, 70, 230, 170)  ? 1000
                                              : c.background;
    p.lDiffLow = -20000;
    p.lDiffHigh = 20000;
    p.lDiffThresh = -500;
    e.analyse(pair, c.depth);
    EXPECT_EQ(p.lDiffThreshUsed, c.used) << "depth " << c.depth << ", G " << c.background;
    const ImageRec *m = p.pDepthMask;
    long wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool want = c.mask == kAll    ? true
                          : c.mask == kRing ? inside(x, y, 90, 70, 230, 170)
                          : c.mask == kBox  ? inside(x, y, 100, 80, 220, 160)
                                            : inside(x, y, 130, 100, 190, 140);
        wrong += (m->rowPtrs[y][x] == 255) != want;
      }
    EXPECT_EQ(wrong, 0) << "depth " << c.depth << ", G " << c.background;
  }
}

TEST(WorkImages, RotationsInvertEachOtherAndFacesTurn) {
  const int w = 7, h = 5, sp = 8, rp = 8;
  std::vector<uint8_t> src(sp * h), rot(rp * w, 0), back(sp * h, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 11 + 3);
  zepRotate_Gray(src.data(), w, h, sp, rot.data(), rp, 2);
  EXPECT_EQ(rot[0 * rp + (h - 1)], src[0]);  // row 0 goes to the last column
  zepRotate_Gray(rot.data(), h, w, rp, back.data(), sp, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(back[y * sp + x], src[y * sp + x]);

  std::vector<uint8_t> c(24 * h), cr(16 * w), cb(24 * h, 0);
  for (size_t i = 0; i < c.size(); ++i) c[i] = (uint8_t)(i * 5 + 1);
  zepRotate_BGR24(c.data(), w, h, 24, cr.data(), 16, 3);
  zepRotate_BGR24(cr.data(), h, w, 16, cb.data(), 24, 2);
  for (int y = 0; y < h; ++y) EXPECT_EQ(0, memcmp(&cb[y * 24], &c[y * 24], 3 * w));

  std::vector<uint8_t> copy(sp * h, 0);
  zepRotate_Gray(src.data(), w, h, sp, copy.data(), sp, 1);
  EXPECT_EQ(copy, src);

  ZepParam p = {};
  p.lFaceNum = 1;
  p.rcFace[0] = MRECT{10, 20, 30, 60};
  p.lFaceOrient = 2;
  zepRotate_Face(&p, 100, 80);
  EXPECT_EQ(p.rcFace[0].left, 20);
  EXPECT_EQ(p.rcFace[0].top, 10);
  EXPECT_EQ(p.rcFace[0].right, 60);
  EXPECT_EQ(p.rcFace[0].bottom, 30);
  p.rcFace[0] = MRECT{10, 20, 30, 60};
  p.lFaceOrient = 3;
  zepRotate_Face(&p, 100, 80);
  EXPECT_EQ(p.rcFace[0].left, 20);
  EXPECT_EQ(p.rcFace[0].top, 70);
  EXPECT_EQ(p.rcFace[0].right, 60);
  EXPECT_EQ(p.rcFace[0].bottom, 90);
}

}  // namespace
