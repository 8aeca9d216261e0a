// Geodesic alpha mask: size rule, the soft alpha following the colour edge
// rather than the shifted work mask, the stretch of zepNormImage, buffer
// replacement and failing allocations.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/imagerec.h"
#include "kelm.h"
#include "kelm_context.h"
#include "render/alpha_ggdt.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "alpha_fixture.h"

namespace {

using namespace alpha_fixture;

// Fixes the mapping on one 8x1 row whose largest value is 100, then on a row of zeros.
TEST(GeodesicAlpha, NormImageStretchesByTheLargestValue) {
  ImageRec *img = createimg(nullptr, 8, 1, 8, 1);
  ASSERT_TRUE(img);
  // The stretch is not linear: with 100 as the largest value, 50 becomes 165 where plain scaling
  // by 255/100 would give 127, and 70 already reaches 255.
  const uint8_t in[8] = {0, 1, 50, 69, 70, 100, 99, 2};
  const uint8_t want[8] = {0, 2, 165, 253, 255, 255, 255, 5};
  memcpy(img->imageData, in, 8);
  zepNormImage(img);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], img->imageData[i]) << "value " << (int)in[i];
  // An all-zero image has no largest value to scale by and must stay zero.
  memset(img->imageData, 0, 8);
  zepNormImage(img);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, img->imageData[i]);
  release_img(nullptr, &img);
}

TEST(GeodesicAlpha, SizeFollowsFacesAndTheAlphaFollowsTheColourEdge) {
  // The expected sizes fit half the frame width and a quarter of its height without a face, and a
  // third of both with one, rounded up to a multiple of 4: 312 / 4 = 78 gives 80, 416 / 3 = 138.7
  // gives 140.
  struct Case {
    int32_t W, H, faces, aw, ah;
  } cases[] = {{416, 312, 0, 208, 80}, {416, 312, 1, 140, 104}, {160, 120, 0, 80, 32}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.W << "x" << k.H << " faces " << k.faces);
    Manager m;
    Frame f(k.W, k.H);
    Context c(m.h, 160, 120);
    c.p().lFaceNum = k.faces;
    // An earlier alpha buffer is released and replaced.
    c.p().pu8Alpha = static_cast<MByte *>(MMemAlloc(m.h, 16));
    // Counted with the 16-byte buffer in place, so an equal count after the call means one block
    // went and one came.
    const long live = vantrel_hook_mgr_live(m.h);
    const std::vector<uint8_t> mask = c.mask();
    ASSERT_EQ(0, zepCrateMask_GGDT(&f.img, c.ctx));
    EXPECT_EQ(live, vantrel_hook_mgr_live(m.h));
    EXPECT_EQ(k.aw, c.p().lAlphaWidth);
    EXPECT_EQ(k.aw, c.p().lAlphaPitch);
    EXPECT_EQ(k.ah, c.p().lAlphaHeight);
    EXPECT_EQ(mask, c.mask()) << "the work mask is not written";
    // The colour disc at alpha size against the alpha's upper half.
    const std::vector<uint8_t> a = c.alpha();
    // Frame pixels per alpha pixel, kept per axis because the alpha does not keep the frame's
    // aspect: 416x312 to 208x80 gives 2 and 3.9.
    const double sx = (double)k.W / k.aw, sy = (double)k.H / k.ah;
    const double cx = k.W * 0.5, cy = k.H * 0.5, rad = (k.W < k.H ? k.W : k.H) * 0.25;
    // The work mask (shifted 3 work pixels right) at the same points.
    const double mx = 160.0 / k.aw, my = 120.0 / k.ah;
    // Pixel counts for intersection over union with the disc, once for the alpha and once for the
    // work mask.
    int inter = 0, uni = 0, high = 0, minter = 0, muni = 0;
    for (int32_t y = 0; y < k.ah; ++y)
      for (int32_t x = 0; x < k.aw; ++x) {
        // The half steps sample at pixel centres.
        const double fx = (x + 0.5) * sx, fy = (y + 0.5) * sy;
        const bool in = (fx - cx) * (fx - cx) + (fy - cy) * (fy - cy) < rad * rad;
        const bool on = a[(size_t)y * k.aw + x] >= 128;
        inter += in && on;
        uni += in || on;
        const bool mon = mask[(size_t)(int)((y + 0.5) * my) * 160 + (int)((x + 0.5) * mx)] >= 128;
        minter += in && mon;
        muni += in || mon;
        high += a[(size_t)y * k.aw + x] == 255;
      }
    // Measured: 0.93 .. 0.97 against 0.86 .. 0.88 for the work mask.
    EXPECT_GT((double)inter / uni, 0.92);
    // The margin over the work mask's own score rules out an alpha that merely copies the shifted
    // mask.
    EXPECT_GT((double)inter / uni, (double)minter / muni + 0.04);
    EXPECT_GT(high, 0) << "the stretch reaches 255";
  }
}

TEST(GeodesicAlpha, EveryFailedAllocationGivesFourAndLeaksNothing) {
  Manager m;
  Frame f(160, 120);
  Context c(m.h, 160, 120);
  const long base = vantrel_hook_mgr_live(m.h);
  long n = 1;
  // Round n makes the n-th allocation fail; the first round that returns 0 needed fewer than n
  // allocations and ends the loop.
  for (; n < 200; ++n) {
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, n);
    const MRESULT rc = zepCrateMask_GGDT(&f.img, c.ctx);
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 0);
    const bool alpha = c.p().pu8Alpha != nullptr;
    // A failed call may leave an alpha buffer in the context, which accounts for the one extra
    // block. It is not freed between rounds, so later rounds start with it.
    EXPECT_EQ(vantrel_hook_mgr_live(m.h), base + (alpha ? 1 : 0)) << "allocation " << n;
    if (rc == 0) break;
    ASSERT_EQ(KELM_ERR_NO_MEMORY, rc) << "allocation " << n;
  }
  EXPECT_GT(n, 10);
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepCrateMask_GGDT(nullptr, c.ctx));
  EXPECT_EQ(KELM_ERR_INVALID_PARAM, zepCrateMask_GGDT(&f.img, nullptr));
}

}  // namespace
