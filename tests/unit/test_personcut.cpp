// Person cut processing on a hand-built work image: a red head and body on
// green with a stray red blob, cut from graded head/body codes with four
// colour models and repaired by the face-count rules.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "image/imagerec.h"
#include "imgtk_alloc_fail.h"
#include "kelm_context.h"
#include "segment/personcut.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

constexpr int W = 80, H = 60;

bool in_head(int x, int y, double r = 8.0) {
  return (x - 40) * (x - 40) + (y - 18) * (y - 18) < r * r;
}
bool in_body(int x, int y) { return x >= 28 && x < 52 && y >= 24; }
bool in_blob(int x, int y) { return x >= 6 && x < 13 && y >= 40 && y < 47; }

struct Person {
  std::vector<uint8_t> colour, planes;
  ZepParam p = {};
  ImageRec *trimap;
  explicit Person(int faces, bool blobHasSure = false, bool secondFaceOnBlob = false) {
    p.lScaleWidth = W;
    p.lScaleHeight = H;
    p.lGrayPitch = W;
    p.lColorPitch = 3 * W;
    p.fScale = 0.5f;  // face rectangles in frame pixels, twice the work size
    colour.assign((size_t)3 * W * H, 0);
    planes.assign((size_t)3 * W * H, 0);
    std::mt19937 rng(5);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t *c = &colour[(size_t)3 * (y * W + x)];
        const int n = (int)(rng() % 11) - 5;
        const bool in = in_head(x, y) || in_body(x, y) || in_blob(x, y);
        c[0] = (uint8_t)(40 + n);
        c[1] = (uint8_t)((in ? 50 : 170) + n);
        c[2] = (uint8_t)((in ? 210 : 50) + n);
      }
    p.pu8ColorBuf = colour.data();
    p.pu8MaskBuf = planes.data();
    p.pu8ConfBuf = planes.data() + W * H;
    p.lFaceNum = faces;
    p.rcFace[0] = MRECT{64, 20, 96, 52};
    p.rcFace[1] = secondFaceOnBlob ? MRECT{10, 80, 26, 94} : MRECT{120, 10, 140, 30};
    trimap = createimg_pesudo(nullptr, p.pu8MaskBuf, W, H, 8, 1, W);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t code;
        if (y < 24) {
          code = in_head(x, y, 4) ? 235 : (in_head(x, y, 11) ? 210 : 140);
        } else if (x >= 31 && x < 49 && y >= 32) {
          code = 115;
        } else if (x >= 24 && x < 56) {
          code = 105;
        } else {
          code = 35;
        }
        if (in_blob(x, y)) code = (blobHasSure && x == 9 && y == 43) ? 115 : 105;
        m(x, y) = code;
      }
  }
  ~Person() { release_img_pesudo(nullptr, &trimap); }
  uint8_t &m(int x, int y) { return p.pu8MaskBuf[y * W + x]; }
};

// Repair by face count: with one face the person (largest, touching the
// sure foreground) is 255 and the stray blob 128 unless it holds sure
// foreground; with two faces the blob stays only under a face rectangle.
TEST(ProcessHeadBodySmall, RepairKeepsThePersonAndGradesStrayRegionsByFaceCount) {
  struct Case {
    int faces;
    bool blobHasSure, secondFaceOnBlob;
    uint8_t blob;
  } cases[] = {
      {1, false, false, 128},
      {1, true, false, 255},
      {2, false, false, 0},
      {2, false, true, 255},
  };
  for (const Case &c : cases) {
    Person s(c.faces, c.blobHasSure, c.secondFaceOnBlob);
    const MRECT rect = {0, 0, W, H};
    ASSERT_EQ(0, zepProcessHeadBodySmall(nullptr, &s.p, s.trimap, &rect)) << c.faces;
    long wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t v = s.m(x, y);
        ASSERT_TRUE(v == 0 || v == 255 || (c.faces == 1 && v == 128)) << int(v);
        if (in_blob(x, y)) {
          EXPECT_EQ(c.blob, v) << x << "," << y << " faces " << c.faces;
        } else {
          wrong += (v == 255) != (in_head(x, y) || in_body(x, y));
        }
      }
    EXPECT_LE(wrong, 25) << "faces " << c.faces;
  }
}

TEST(ProcessHeadBodySmall, NoHeadSamplesEndsBeforeTheCut) {
  Person s(1);
  for (int i = 0; i < W * H; ++i)
    if (s.p.pu8MaskBuf[i] == 235 || s.p.pu8MaskBuf[i] == 210) s.p.pu8MaskBuf[i] = 140;
  const std::vector<uint8_t> before(s.p.pu8MaskBuf, s.p.pu8MaskBuf + W * H);
  const MRECT rect = {0, 0, W, H};
  EXPECT_EQ(52, zepProcessHeadBodySmall(nullptr, &s.p, s.trimap, &rect));
  EXPECT_EQ(0, memcmp(before.data(), s.p.pu8MaskBuf, before.size())) << "codes untouched";
  const MRECT narrow = {10, 0, 11, H};
  EXPECT_EQ(2, zepProcessHeadBodySmall(nullptr, &s.p, s.trimap, &narrow));
  EXPECT_EQ(2, zepProcessHeadBodySmall(nullptr, &s.p, nullptr, &rect));
}

// A failing allocation ends the cut with 4 and leaks nothing, except the
// full-resolution graph, whose failure switches to the half-resolution cut.
TEST(ProcessHeadBodySmall, EveryFailingAllocationReportsAndLeaksNothing) {
  for (int faces : {1, 2}) {
    Person s(faces);
    const std::vector<uint8_t> codes(s.p.pu8MaskBuf, s.p.pu8MaskBuf + W * H);
    const MRECT rect = {0, 0, W, H};
    int failed = 0, fellBack = 0;
    ForEachFailingAllocationOf(
        400, [&] { memcpy(s.p.pu8MaskBuf, codes.data(), codes.size()); },
        [&] { return zepProcessHeadBodySmall(nullptr, &s.p, s.trimap, &rect); },
        [&](long n, MRESULT rc) {
          if (rc == 0) {
            ++fellBack;
            EXPECT_EQ(255, s.m(40, 40)) << "half-resolution cut, allocation " << n;
          } else {
            EXPECT_EQ(KELM_ERR_NO_MEMORY, rc) << n;
            ++failed;
          }
        });
    EXPECT_GT(failed, 4) << faces;
    EXPECT_GE(fellBack, 1) << faces;
  }
}

}  // namespace

// The whole-image cut without fixed pixels and the four-phase voted
// half-resolution cut.
#include "gc_scene.h"
#include "segment/gcenergy.h"
#include "segment/gmmsample.h"
#include "segment/regionfilter.h"

namespace {

// A rough mask of the scene's subject: its box grown by `grow` pixels, or
// the subject itself when grow is negative.
void roughMask(gcscene::Scene &s, int grow = 4) {
  int x0 = s.w, y0 = s.h, x1 = 0, y1 = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      if (s.truthAt(x, y)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      s.maskAt(x, y) = grow < 0 ? s.truthAt(x, y)
                                : (x >= x0 - grow && x <= x1 + grow && y >= y0 - grow && y <= y1 + grow ? 255 : 0);
}

// The same cut by the one-pair builder on an all-free trimap with the bias
// of a big subject, then the largest region and the hole repair.
std::vector<uint8_t> freeCutReference(gcscene::Scene &s) {
  ZepParam p = *s.p;
  p.bBigSubject = 1;
  GmmRgbModel fg, bg;
  memset(&fg, 0, sizeof fg);
  memset(&bg, 0, sizeof bg);
  EXPECT_EQ(0, GmmRgb_Create(nullptr, &fg, 5));
  EXPECT_EQ(0, GmmRgb_Create(nullptr, &bg, 5));
  EXPECT_EQ(0, zepInitGMMGlobal(&p, &fg, &bg));
  EXPECT_EQ(0, GmmRgb_KMeans2(&fg));
  EXPECT_EQ(0, GmmRgb_KMeans2(&bg));
  std::vector<uint8_t> free_((size_t)s.grayPitch * s.h, 128);
  ImageRec *trimap = createimg_pesudo(nullptr, free_.data(), s.w, s.h, 8, 1, s.grayPitch);
  GiGraph g;
  memset(&g, 0, sizeof g);
  const int32_t nodes = s.w * s.h;
  gi_init_graphinfo(&g, nullptr, nodes, 8 * nodes + 1);
  EXPECT_EQ(0, gi_init_graphNodeAndArc(&g, 8 * nodes + 1));
  const MRECT rc = {0, 0, s.w, s.h};
  EXPECT_EQ(0, zepGraphCutGlobalCore(&p, trimap, &g, &rc, &fg, &bg));
  gi_uninit_graphinfo(&g);
  GmmRgb_Destroy(&fg);
  GmmRgb_Destroy(&bg);
  EXPECT_EQ(0, zepGetMaxRegion(nullptr, free_.data(), s.w, s.h, s.grayPitch));
  EXPECT_EQ(0, zepSmallHoleRepair(nullptr, free_.data(), s.w, s.h, s.grayPitch));
  release_img_pesudo(nullptr, &trimap);
  return free_;
}

TEST(GrabcutRefineGlobal, CutsEveryPixelFreelyLikeTheOnePairBuilder) {
  // Noisy colours, where the smoothness weights matter, and quiet ones,
  // where a 6 x 6 patch of background colour inside the subject is cut as
  // a hole that the repair fills.
  for (int noise : {24, 4}) {
    const uint32_t seed = (uint32_t)noise;
    auto s = gcscene::makeScene(72, 54, seed, noise);
    roughMask(*s, noise > 10 ? 4 : -1);
    for (int y = 24; y < 30; ++y)
      for (int x = 33; x < 39; ++x) {
        memcpy(&s->bgr[(size_t)y * s->colorPitch + 3 * x], s->colour(x - 30, y), 3);
        s->maskAt(x, y) = 0;
      }
    const std::vector<uint8_t> want = freeCutReference(*s);
    ASSERT_EQ(0, zepGrabcutRefineGlobal(nullptr, s->p.get()));
    EXPECT_EQ(want, s->mask) << "seed " << seed;
    EXPECT_GT(gcscene::iou(*s, s->mask.data(), s->grayPitch), 0.9) << "seed " << seed;
  }
}

TEST(GrabcutRefineGlobal, FailuresReportAndLeakNothing) {
  auto s = gcscene::makeScene(40, 30, 3);
  roughMask(*s);
  const std::vector<uint8_t> rough = s->mask;
  const int calls = ForEachFailingAllocation([&] {
    s->mask = rough;
    const MRESULT rc = zepGrabcutRefineGlobal(nullptr, s->p.get());
    if (rc != 0) {
      EXPECT_EQ(KELM_ERR_NO_MEMORY, rc);
      for (uint8_t v : s->mask) EXPECT_TRUE(v == 0 || v == 255);
    }
    return rc == 0;
  });
  EXPECT_GT(calls, 4);
  EXPECT_EQ(2, zepGrabcutRefineGlobal(nullptr, nullptr));
}

// Votes: a one-pixel column of subject colour on an odd column is sampled
// by the two phases shifted by one column (255), a single subject pixel on
// an odd row and column only by the phase shifted both ways (0).
struct VoteScene {
  static constexpr int w = 32, h = 24;
  std::vector<uint8_t> colour = std::vector<uint8_t>((size_t)3 * w * h),
                       mask = std::vector<uint8_t>((size_t)w * h);
  ZepParam p = {};
  VoteScene() {
    p.lScaleWidth = w;
    p.lScaleHeight = h;
    p.lGrayPitch = w;
    p.lColorPitch = 3 * w;
    p.pu8ColorBuf = colour.data();
    p.pu8MaskBuf = mask.data();
    p.fScale = 1.0f;
    p.lFaceNum = 1;
    std::mt19937 rng(9);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t code;
        bool subject;
        if (x < 8) {
          subject = y < 12;
          code = subject ? 235 : 140;  // head samples
        } else if (y < 4) {
          subject = true;
          code = 115;  // body subject samples (clusters of 10 or more)
        } else if ((x == 17 && y >= 8 && y < 16) || (x == 23 && y == 13)) {
          subject = true;
          code = 105;
        } else {
          subject = false;
          code = 35;
        }
        mask[(size_t)y * w + x] = code;
        uint8_t *c = &colour[(size_t)3 * (y * w + x)];
        const int n = (int)(rng() % 7) - 3;
        c[0] = (uint8_t)(40 + n);
        c[1] = (uint8_t)((subject ? 50 : 170) + n);
        c[2] = (uint8_t)((subject ? 210 : 50) + n);
      }
  }
  uint8_t m(int x, int y) const { return mask[(size_t)y * w + x]; }
};

TEST(ProcessHeadBodyLarge, TwoPhasesMakeSubjectOnePhaseDoesNot) {
  VoteScene s;
  const MRECT rect = {0, 0, VoteScene::w, VoteScene::h};
  ASSERT_EQ(0, zepProcessHeadBodyLarge(nullptr, &s.p, &rect));
  for (int y = 8; y < 16; ++y) {
    EXPECT_EQ(255, s.m(16, y)) << "column cell, row " << y;
    EXPECT_EQ(255, s.m(17, y)) << "column cell, row " << y;
  }
  for (int y = 12; y < 14; ++y)
    for (int x = 22; x < 24; ++x) EXPECT_EQ(0, s.m(x, y)) << "single pixel cell " << x << "," << y;
  long wrong = 0;
  for (int y = 0; y < VoteScene::h; ++y)
    for (int x = 0; x < VoteScene::w; ++x) {
      const uint8_t v = s.m(x, y);
      if (x == VoteScene::w - 1) {
        // The last column of an even width is not sampled: it keeps its code.
        EXPECT_EQ(y < 4 ? 255 : 35, v) << y;
        continue;
      }
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
      const bool column = (x == 16 || x == 17) && y >= 8 && y < 16;
      wrong += (v == 255) != (column || (x < 8 && y < 12) || y < 4);
    }
  EXPECT_LE(wrong, 4);
}

TEST(ProcessHeadBodyLarge, FailuresReportLeakNothingAndKeepCodesOrCutThem) {
  VoteScene s;
  const std::vector<uint8_t> codes = s.mask;
  const MRECT rect = {0, 0, VoteScene::w, VoteScene::h};
  const int failed = ForEachFailingAllocationOf(
      400, [&] { s.mask = codes; },
      [&] { return zepProcessHeadBodyLarge(nullptr, &s.p, &rect); },
      [&](long n, MRESULT rc) {
        EXPECT_EQ(KELM_ERR_NO_MEMORY, rc) << n;
        for (size_t i = 0; i < codes.size(); ++i) {
          const uint8_t c = codes[i] == 115 || codes[i] == 235 ? 255 : codes[i];
          ASSERT_TRUE(s.mask[i] == codes[i] || s.mask[i] == c || s.mask[i] == 0 ||
                      s.mask[i] == 255)
              << "allocation " << n;
        }
      });
  EXPECT_GT(failed, 4);
  const MRECT narrow = {0, 0, 3, VoteScene::h};
  EXPECT_EQ(2, zepProcessHeadBodyLarge(nullptr, &s.p, &narrow));
  EXPECT_EQ(2, zepProcessHeadBodyLarge(nullptr, &s.p, nullptr));
}

}  // namespace
