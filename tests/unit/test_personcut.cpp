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
    long n = 1;
    for (;; ++n) {
      memcpy(s.p.pu8MaskBuf, codes.data(), codes.size());
      const long live = vantrel_hook_heap_live();
      const long before = vantrel_hook_alloc_count(nullptr);
      vantrel_hook_fail_alloc(nullptr, n);
      const MRESULT rc = zepProcessHeadBodySmall(nullptr, &s.p, s.trimap, &rect);
      vantrel_hook_fail_alloc(nullptr, 0);
      const long used = vantrel_hook_alloc_count(nullptr) - before;
      EXPECT_EQ(live, vantrel_hook_heap_live()) << "leak, allocation " << n;
      if (used < n) {
        EXPECT_EQ(0, rc);
        break;
      }
      if (rc == 0) {
        ++fellBack;
        EXPECT_EQ(255, s.m(40, 40)) << "half-resolution cut, allocation " << n;
      } else {
        EXPECT_EQ(KELM_ERR_NO_MEMORY, rc) << n;
        ++failed;
      }
      ASSERT_LT(n, 400);
    }
    EXPECT_GT(failed, 4) << faces;
    EXPECT_GE(fellBack, 1) << faces;
  }
}

}  // namespace
