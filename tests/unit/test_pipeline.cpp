// The whole refocus call on camera-sized synthetic pairs, inside the
// bridge's 50 MiB memory manager: both renderers, NV21 and YUY2.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <vector>

#include "kelm_context.h"
#include "synth_pair.h"
#include "vantrel.h"
#include "thread_refusal.h"
#include "vantrel_testhooks.h"

namespace {

struct Sharpness {
  double subject, background;
};

// Mean squared horizontal luma step inside the subject core and well
// outside it.
Sharpness measure(const TORQOFFSCREEN &d, const synth::Pair &p) {
  const int step = d.u32PixelArrayFormat == KELM_PAF_YUYV ? 2 : 1;
  const float cx = p.w / 2.0f, cy = p.h / 2.0f, R = 0.3f * (p.w < p.h ? p.w : p.h);
  double s[2] = {0, 0};
  long n[2] = {0, 0};
  for (int y = 0; y < p.h; y += 3)
    for (int x = 0; x + 1 < p.w; x += 3) {
      const float r = hypotf(x - cx, y - cy);
      const int k = r < 0.7f * R ? 0 : (r > 1.3f * R ? 1 : -1);
      if (k < 0) continue;
      const uint8_t *row = d.ppu8Plane[0] + (size_t)y * d.pi32Pitch[0];
      const double g = (double)row[(x + 1) * step] - row[x * step];
      s[k] += g * g;
      ++n[k];
    }
  return {s[0] / n[0], s[1] / n[1]};
}

TEST(Pipeline, CameraSizedPairRefocusesInsideTheBridgeManager) {
  const struct {
    MDWord format;
    MLong quality;
  } cases[] = {{KELM_PAF_NV21, 1}, {KELM_PAF_NV21, 2}, {KELM_PAF_YUYV, 1}, {KELM_PAF_YUYV, 2}};
  synth::Options o;
  o.w = 4160;
  o.h = 3120;
  o.blurFg = 8;  // a background with detail left for the renderer to blur
  o.blurBg = 26;
  o.shiftX = 2.0f;
  for (const auto &c : cases) {
    o.format = c.format;
    synth::Pair pair = synth::make(o);
    std::vector<uint8_t> dstPixels = pair.bg;
    TORQOFFSCREEN dst = pair.bgDesc;
    dst.ppu8Plane[0] = dstPixels.data();
    if (c.format == KELM_PAF_NV21) dst.ppu8Plane[1] = dstPixels.data() + (size_t)o.w * o.h;

    std::vector<uint8_t> block(52428800);
    MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
    ASSERT_NE(mgr, nullptr);
    MHandle h = nullptr;
    ASSERT_EQ(KELM_Init(mgr, o.w, o.h, c.format, &h), 0);
    KELM_Param param;
    KELM_GetDefaultParam(&param);
    param.lQuality = c.quality;
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " quality " << c.quality);
    EXPECT_EQ(KELM_DoRefocusing(h, &pair.fgDesc, &pair.bgDesc, &dst, &param, nullptr, nullptr), 0);
    printf("format 0x%x quality %d: manager peak %.1f MiB\n", (unsigned)c.format, (int)c.quality,
           vantrel_hook_mgr_peak(mgr) / 1048576.0);

    const Sharpness before = measure(pair.fgDesc, pair), after = measure(dst, pair);
    printf("  sharpness subject %.1f -> %.1f, background %.2f -> %.2f\n", before.subject,
           after.subject, before.background, after.background);
    // Measured: the lens blur takes about 28 percent of this (already soft)
    // background's step energy, the box road about half.
    EXPECT_LT(after.background, (c.quality == 1 ? 0.85 : 0.65) * before.background);
    // The box road blends by the soft alpha, which the guided filter leaves a
    // little below full inside a textured subject.
    EXPECT_GT(after.subject, (c.quality == 1 ? 0.9 : 0.7) * before.subject);
    // Where the alpha is fully subject, the subject's luma is the foreground's.
    const KELM_Context *ctx = static_cast<const KELM_Context *>(h);
    const ZepParam &p = ctx->param;
    long same = 0, checked = 0;
    const int step = c.format == KELM_PAF_YUYV ? 2 : 1;
    for (int ay = 0; ay < p.lAlphaHeight; ++ay)
      for (int ax = 0; ax < p.lAlphaWidth; ++ax) {
        if (p.pu8Alpha[ay * p.lAlphaPitch + ax] != 255) continue;
        const int x = (int)((ax + 0.5) * o.w / p.lAlphaWidth);
        const int y = (int)((ay + 0.5) * o.h / p.lAlphaHeight);
        // Stay inside the truth so a mask error does not count here.
        if (pair.truth[(size_t)y * o.w + x] != 255) continue;
        ++checked;
        same += dst.ppu8Plane[0][(size_t)y * dst.pi32Pitch[0] + x * step] ==
                pair.fgDesc.ppu8Plane[0][(size_t)y * pair.fgDesc.pi32Pitch[0] + x * step];
      }
    ASSERT_GT(checked, 1000);
    EXPECT_GT((double)same / checked, 0.98) << same << " of " << checked;

    EXPECT_EQ(KELM_Uninit(&h), 0);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
    MMemMgrDestroy(mgr);
  }
}

// With no thread to be had, every stage does its jobs on the calling thread
// and the picture is the same to the byte.
TEST(Pipeline, RefusedThreadsGiveTheThreadedPicture) {
  for (MLong quality : {1, 2}) {
    synth::Options o;
    synth::Pair pair = synth::make(o);
    std::vector<uint8_t> out[2];
    for (int refused = 0; refused < 2; ++refused) {
      out[refused] = pair.bg;
      TORQOFFSCREEN dst = pair.bgDesc;
      dst.ppu8Plane[0] = out[refused].data();
      dst.ppu8Plane[1] = out[refused].data() + (size_t)o.w * o.h;
      MHandle h = nullptr;
      ASSERT_EQ(KELM_Init(nullptr, o.w, o.h, KELM_PAF_NV21, &h), 0);
      KELM_Param param;
      KELM_GetDefaultParam(&param);
      param.lQuality = quality;
      g_refuse_threads = refused == 1;
      const MRESULT res =
          KELM_DoRefocusing(h, &pair.fgDesc, &pair.bgDesc, &dst, &param, nullptr, nullptr);
      g_refuse_threads = false;
      EXPECT_EQ(res, 0) << "quality " << quality << (refused ? " without threads" : "");
      KELM_Uninit(&h);
    }
    EXPECT_TRUE(out[0] == out[1]) << "quality " << quality;
    EXPECT_FALSE(out[0] == pair.fg) << "something was rendered";
  }
}

}  // namespace
