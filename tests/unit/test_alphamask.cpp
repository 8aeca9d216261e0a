// Alpha mask creation: size and radius rules, the steps against the same
// steps done by hand, buffer reuse, failure roads; mask hardening.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "filters/guided3db.h"
#include "image/hostresize.h"
#include "image/imagerec.h"
#include "image/imgops.h"
#include "kelm.h"
#include "kelm_context.h"
#include "render/alphamask.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "alpha_fixture.h"
#include "zepbase.h"

namespace {

using namespace alpha_fixture;

// The call's steps done by hand at a given alpha size and radius: colour
// copy, mask fitted to the alpha size, filter, alpha fitted back.
struct Expected {
  std::vector<uint8_t> alpha, mask;
};

std::vector<uint8_t> rows_of(const ImageRec *img) {
  std::vector<uint8_t> v((size_t)img->width * img->height);
  for (int32_t y = 0; y < img->height; ++y) memcpy(&v[(size_t)y * img->width], img->rowPtrs[y], img->width);
  return v;
}

Expected by_hand(const Frame &f, Context &c, int32_t aw, int32_t ah, int32_t r) {
  std::vector<uint8_t> colour((size_t)aw * ah * 3);
  EXPECT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, colour.data(), aw, ah, 3 * aw, 1), 0);
  ImageRec *I = createimg_pesudo(nullptr, colour.data(), aw, ah, 8, 3, 3 * aw);
  ImageRec *mask = createimg_pesudo(nullptr, c.p().pu8MaskBuf, c.p().lScaleWidth, c.p().lScaleHeight,
                                    8, 1, c.p().lGrayPitch);
  ImageRec *in = createimg(nullptr, aw, ah, 8, 1), *out = createimg(nullptr, aw, ah, 8, 1);
  EXPECT_EQ(resize_C1(nullptr, mask, in), 0);
  EXPECT_EQ(guided_filter_3db64(nullptr, I, in, out, r, 6.0f), 0);
  ImageRec *back = createimg(nullptr, c.p().lScaleWidth, c.p().lScaleHeight, 8, 1);
  EXPECT_EQ(resize_C1(nullptr, out, back), 0);
  Expected e{rows_of(out), rows_of(back)};
  release_img(nullptr, &back);
  release_img(nullptr, &out);
  release_img(nullptr, &in);
  release_img_pesudo(nullptr, &mask);
  release_img_pesudo(nullptr, &I);
  return e;
}

struct Case {
  const char *what;
  int32_t faces, faceHeight, narrow, radius, aw, ah;
};

// Shorter frame side 1000: face heights 45 / 100 / 120 / 150 give radius
// 2 / 3 / 4 / 5 (120 / 100 = 1.2 in float gives 4, not the 3 of an integer
// quotient); two faces give 5; no face 48. The alpha is a quarter of the
// frame wide with faces or a narrow object, else a third (round4(333)).
TEST(AlphaMask, SizeAndRadiusFollowFacesAndObjectShape) {
  const Case cases[] = {
      {"one small face", 1, 45, 0, 2, 252, 252},    {"face 100", 1, 100, 0, 3, 252, 252},
      {"face 120", 1, 120, 0, 4, 252, 252},         {"face 150", 1, 150, 0, 5, 252, 252},
      {"big face", 1, 400, 0, 5, 252, 252},         {"two faces", 2, 45, 0, 5, 252, 252},
      {"no face, wide object", 0, 0, 0, 48, 336, 252}, {"no face, narrow object", 0, 0, 1, 48, 252, 252},
  };
  const Frame f(1000, 1000);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Manager m;
    Context c(m.h, 320, 320);
    c.p().lFaceNum = k.faces;
    c.p().rcFace[0] = {400, 300, 520, 300 + k.faceHeight};
    c.p().rcFace[1] = {100, 100, 150, 150};
    c.p().bObjNarrow = k.narrow;
    const Expected want = by_hand(f, c, k.aw, k.ah, k.radius);
    // The fixture tells this radius from its neighbours.
    EXPECT_NE(want.alpha, by_hand(f, c, k.aw, k.ah, k.radius + 1).alpha);
    EXPECT_NE(want.alpha, by_hand(f, c, k.aw, k.ah, k.radius - 1).alpha);

    ASSERT_EQ(zepCreateMask_Guided2(&f.img, c.ctx), 0);
    EXPECT_EQ(c.p().lAlphaWidth, k.aw);
    EXPECT_EQ(c.p().lAlphaPitch, k.aw);
    EXPECT_EQ(c.p().lAlphaHeight, k.ah);
    EXPECT_EQ(c.alpha(), want.alpha);
    const std::vector<uint8_t> mask = c.mask();
    EXPECT_EQ(mask, want.mask);
    int soft = 0;
    for (uint8_t v : mask) soft += v != 0 && v != 255;
    EXPECT_GT(soft, 100) << "the work mask holds soft values after the call";
  }
}

// A kept alpha buffer smaller than the new size is replaced (the manager's
// guards would stop the process on an overrun); a large enough one is reused.
TEST(AlphaMask, KeptAlphaBufferIsReplacedWhenTooSmallAndReusedOtherwise) {
  const Frame f(640, 480);
  Manager m;
  Context fresh(m.h, 320, 240);
  ASSERT_EQ(zepCreateMask_Guided2(&f.img, fresh.ctx), 0);
  const std::vector<uint8_t> want = fresh.alpha();
  ASSERT_EQ(fresh.p().lAlphaWidth, 216);  // round4(640 / 3)
  ASSERT_EQ(fresh.p().lAlphaHeight, 120);

  Context small(m.h, 320, 240);
  small.p().pu8Alpha = static_cast<MByte *>(MMemAlloc(m.h, 16));
  small.p().lAlphaWidth = small.p().lAlphaPitch = small.p().lAlphaHeight = 4;
  ASSERT_EQ(zepCreateMask_Guided2(&f.img, small.ctx), 0);
  EXPECT_EQ(small.alpha(), want);

  Context big(m.h, 320, 240);
  big.p().pu8Alpha = static_cast<MByte *>(MMemAlloc(m.h, 300 * 200));
  big.p().lAlphaWidth = big.p().lAlphaPitch = 300;
  big.p().lAlphaHeight = 200;
  MByte *kept = big.p().pu8Alpha;
  ASSERT_EQ(zepCreateMask_Guided2(&f.img, big.ctx), 0);
  EXPECT_EQ(big.p().pu8Alpha, kept);
  EXPECT_EQ(big.p().lAlphaPitch, 216);
  EXPECT_EQ(big.alpha(), want);
}

// Every allocation of the call failing in turn: 4 each time and nothing
// left but the context's own alpha buffer, whose size fields then match it.
TEST(AlphaMask, EveryFailedAllocationGivesFourAndLeaksNothing) {
  const Frame f(320, 240);
  Manager m;
  Context c(m.h, 160, 120);
  const long base = vantrel_hook_mgr_live(m.h);
  int failures = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the call never succeeded";
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, n);
    const MRESULT res = zepCreateMask_Guided2(&f.img, c.ctx);
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 0);
    if (res == 0) break;
    ++failures;
    ASSERT_EQ(res, 4) << "allocation " << n;
    const bool alpha = c.p().pu8Alpha != nullptr;
    if (alpha) {
      EXPECT_EQ(c.p().lAlphaWidth * c.p().lAlphaHeight, 108 * 60);
    }
    EXPECT_EQ(vantrel_hook_mgr_live(m.h), base + (alpha ? 1 : 0)) << "allocation " << n;
    if (alpha) MMemFree(m.h, c.p().pu8Alpha);
    c.p().pu8Alpha = nullptr;
    c.p().lAlphaWidth = c.p().lAlphaPitch = c.p().lAlphaHeight = 0;
  }
  EXPECT_GT(failures, 100);
  EXPECT_EQ(vantrel_hook_mgr_live(m.h), base + 1);
}

TEST(AlphaMask, BadArgumentsAndFrameErrorsArePassedOn) {
  const Frame f(320, 240);
  Context c(nullptr, 160, 120);
  EXPECT_EQ(zepCreateMask_Guided2(nullptr, c.ctx), 2);
  EXPECT_EQ(zepCreateMask_Guided2(&f.img, nullptr), 2);
  TORQOFFSCREEN odd = f.img;
  odd.u32PixelArrayFormat = 0x999;
  const std::vector<uint8_t> before = c.mask();
  EXPECT_EQ(zepCreateMask_Guided2(&odd, c.ctx), 3);
  EXPECT_EQ(c.mask(), before);
}

TEST(AlphaMask, EnhanceHardensEverythingAbove63) {
  Context c(nullptr, 6, 2);
  const uint8_t in[12] = {0, 1, 62, 63, 64, 65, 127, 128, 200, 254, 255, 30};
  const uint8_t out[12] = {0, 1, 62, 63, 255, 255, 255, 255, 255, 255, 255, 30};
  for (int i = 0; i < 12; ++i) c.p().pu8MaskBuf[(i / 6) * c.p().lGrayPitch + i % 6] = in[i];
  c.p().pu8MaskBuf[6] = 99;  // padding byte of row 0: not part of the mask
  EXPECT_EQ(zepCreateMask_Enhance(c.ctx), 0);
  const std::vector<uint8_t> m = c.mask();
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), m);
  EXPECT_EQ(c.p().pu8MaskBuf[6], 99);
  EXPECT_EQ(zepCreateMask_Enhance(nullptr), 2);
}

}  // namespace
