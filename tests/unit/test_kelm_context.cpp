// Engine context: work sizes, life cycle, defaults, version, record sizes.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "jni/bridge.h"
#include "kelm_context.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// These tests drive the engine's C entry points and then read the private context behind the
// opaque handle, so they check stored state as well as result codes. A typical case runs
// KELM_Init, looks at the context's param through ctx_of, and ends with KELM_Uninit, which also
// clears the caller's handle. The expected results are 0 for success, 2 for a refused argument and
// 4 for a failed allocation. Fault injection and live-block counts come from the vantrel hooks.
KELM_Context *ctx_of(MHandle h) { return static_cast<KELM_Context *>(h); }

// One frame size with the scale, work size and row pitches that KELM_Init must derive from it.
struct WorkCase {
  MLong w, h;
  float scale;
  MLong sw, sh, colorPitch, grayPitch;
};

TEST(KelmInit, WorkSizes) {
  // Sides are scaled, rounded, then raised to even, and pitches are rounded up to a multiple of 4.
  // For 4208 x 3120 the height is 3120 * 320 / 4208 = 237.3, so 237, then 238. For 301 x 199 the
  // scale stays 1 and the width becomes 302, so the colour pitch is 906 raised to 908 and the grey
  // pitch 304.
  const WorkCase cases[] = {
      {4160, 3120, 320.0f / 4160.0f, 320, 240, 960, 320},
      {3120, 4160, 320.0f / 4160.0f, 240, 320, 720, 240},
      {4208, 3120, 320.0f / 4208.0f, 320, 238, 960, 320},
      {301, 199, 1.0f, 302, 200, 908, 304},
      {320, 240, 1.0f, 320, 240, 960, 320},
      {321, 321, 320.0f / 321.0f, 320, 320, 960, 320},
      {3000, 3000, 320.0f / 3000.0f, 320, 320, 960, 320},
      {640, 480, 0.5f, 320, 240, 960, 320},
      {352, 288, 320.0f / 352.0f, 320, 262, 960, 320},
      {1, 1, 1.0f, 2, 2, 8, 4},
  };
  for (const WorkCase &c : cases) {
    MHandle h = nullptr;
    ASSERT_EQ(KELM_Init(nullptr, c.w, c.h, KELM_PAF_NV21, &h), 0);
    const ZepParam &p = ctx_of(h)->param;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // Exact float equality: the engine must arrive at the same single-precision quotient as the
    // table.
    EXPECT_EQ(p.fScale, c.scale);
    EXPECT_EQ(p.lScaleWidth, c.sw);
    EXPECT_EQ(p.lScaleHeight, c.sh);
    EXPECT_EQ(p.lColorPitch, c.colorPitch);
    EXPECT_EQ(p.lGrayPitch, c.grayPitch);
    EXPECT_EQ(p.lSoftExtent, 50);
    EXPECT_EQ(p.lBokehPercent, 100);
    EXPECT_EQ(p.lDepth, 0);
    // A stored tag, expected to be 6684 on every target, although sizeof(KELM_Context) is held to
    // that number only on 32-bit ones.
    EXPECT_EQ(ctx_of(h)->lStructSize, 6684);
    EXPECT_EQ(ctx_of(h)->lWidth, c.w);
    EXPECT_EQ(ctx_of(h)->lHeight, c.h);
    EXPECT_EQ(KELM_Uninit(&h), 0);
    EXPECT_EQ(h, nullptr);
  }
}

TEST(KelmInit, ArgumentsAndFormats) {
  MHandle h = nullptr;
  EXPECT_EQ(KELM_Init(nullptr, 640, 480, KELM_PAF_NV21, nullptr), 2);
  const struct {
    MLong format;
    MRESULT expect;
  } formats[] = {{0x501, 0}, {0x201, 0}, {0x804, 0}, {0x802, 0}, {0x601, 0},
                 {0x804 + 1, 2}, {0x0, 2}, {0x503, 2}, {0x801, 2}};
  for (const auto &f : formats) {
    h = nullptr;
    EXPECT_EQ(KELM_Init(nullptr, 640, 480, f.format, &h), f.expect) << std::hex << f.format;
    EXPECT_EQ(h != nullptr, f.expect == 0);
    // For the refused formats h is still null here, and KELM_Uninit accepts that.
    KELM_Uninit(&h);
  }
}

TEST(KelmInit, ManagerFailureKeepsHandleAndUninitReturnsEverything) {
  std::vector<uint8_t> block(1 << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
  ASSERT_NE(mgr, nullptr);
  // A recognisable non-null value, never dereferenced, that shows whether a failed KELM_Init wrote
  // to the handle.
  MHandle sentinel = reinterpret_cast<MHandle>(0x1234);
  MHandle h = sentinel;
  vantrel_hook_fail_alloc(mgr, 1);
  EXPECT_EQ(KELM_Init(mgr, 640, 480, KELM_PAF_NV21, &h), 4);
  EXPECT_EQ(h, sentinel);
  vantrel_hook_fail_alloc(mgr, 0);

  h = nullptr;
  ASSERT_EQ(KELM_Init(mgr, 640, 480, KELM_PAF_NV21, &h), 0);
  ZepParam &p = ctx_of(h)->param;
  // Fill the caches the way the analysis does, then close the context.
  p.pu8MaskBuf = static_cast<MByte *>(MMemAlloc(mgr, 3 * 320 * 240));
  // Points 76800 bytes into the mask block, so it must not be freed on its own.
  p.pu8ConfBuf = p.pu8MaskBuf + 320 * 240;
  p.pu8ColorBuf = static_cast<MByte *>(MMemAlloc(mgr, 960 * 252));
  p.pDiffMap = createimg(mgr, 320, 240, 32, 1);
  p.pGrayFg = createimg(mgr, 320, 240, 8, 1);
  p.fastedge_map = createimg(mgr, 320, 240, 8, 1);
  p.fastedge_rotated = p.fastedge_map;  // the same image for upright faces
  // An image laid over the mask buffer: its pixels belong to pu8MaskBuf and must be released just
  // once.
  p.segmask = createimg_pesudo(mgr, p.pu8MaskBuf, 320, 240, 8, 1, 320);
  p.apViewGray[3] = createimg(mgr, 32, 24, 8, 1);
  // The test fills no lower entry of this array, so the live count returns to zero only if the
  // cleanup reaches index 127.
  p.apu8ViewFull[127] = static_cast<MByte *>(MMemAlloc(mgr, 100));
  // Proves that the hook really counts blocks, which gives the later zero its meaning.
  EXPECT_GT(vantrel_hook_mgr_live(mgr), 5);
  EXPECT_EQ(KELM_Uninit(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
  EXPECT_EQ(KELM_Uninit(&h), 0);  // twice: nothing to do
  EXPECT_EQ(KELM_Uninit(nullptr), 0);
  MMemMgrDestroy(mgr);
  EXPECT_EQ(vantrel_hook_last_destroy_live(), 0);
}

TEST(KelmInit, ForeignRecordIsRefused) {
  MHandle h = nullptr;
  ASSERT_EQ(KELM_Init(nullptr, 640, 480, KELM_PAF_NV21, &h), 0);
  // One off the expected tag is enough for KELM_Uninit to refuse the record and leave the handle
  // alone.
  ctx_of(h)->lStructSize = 6683;
  MHandle copy = h;
  EXPECT_EQ(KELM_Uninit(&h), 2);
  EXPECT_EQ(h, copy);
  // The tag has to be restored, or the context could not be released.
  ctx_of(h)->lStructSize = 6684;
  EXPECT_EQ(KELM_Uninit(&h), 0);
}

TEST(KelmParams, DefaultsVersionAndFrontCamera) {
  KELM_Param param;
  // The fill pattern exposes any checked field that KELM_GetDefaultParam leaves unwritten.
  memset(&param, 0x5a, sizeof param);
  EXPECT_EQ(KELM_GetDefaultParam(nullptr), 2);
  EXPECT_EQ(KELM_GetDefaultParam(&param), 0);
  EXPECT_EQ(param.lSoftExtent, 50);
  EXPECT_EQ(param.lDepth, 50);
  EXPECT_EQ(param.lQuality, 1);
  EXPECT_EQ(param.pFaceInfo, nullptr);
  EXPECT_EQ(param.pFocusRect, nullptr);

  KELM_Version v = {};
  KELM_GetVersion(nullptr);
  KELM_GetVersion(&v);
  EXPECT_EQ(v.lMajor, 1);
  EXPECT_EQ(v.lMinor, 2);
  EXPECT_EQ(v.lBuild, 12000);
  EXPECT_EQ(v.lRevision, 127);
  EXPECT_STREQ(v.pcVersion, "Velmora_Sorvanti_1.2.12000.127");
  EXPECT_STREQ(v.pcBuildDate, "01/07/2015");
  // Must stop the test on null, because strlen below would dereference it.
  ASSERT_NE(v.pcNotice, nullptr);
  EXPECT_GT(strlen(v.pcNotice), 0u);

  MHandle h = nullptr;
  ASSERT_EQ(KELM_Init(nullptr, 640, 480, KELM_PAF_NV21, &h), 0);
  EXPECT_EQ(KELM_OnFrontCamera(h, 1), 0);
  EXPECT_EQ(ctx_of(h)->param.lFrontCamera, 1);
  EXPECT_EQ(KELM_OnFrontCamera(nullptr, 1), 2);
  KELM_Uninit(&h);
}

// Sizes the records have on the 32-bit target, and offsets that hold on
// every target.
TEST(RecordLayout, SizesAndOffsets) {
  EXPECT_EQ(sizeof(MLong), 4u);
  EXPECT_EQ(sizeof(MRECT), 16u);
  EXPECT_EQ(offsetof(KELM_FocusRect, rcFocus), 4u);
#if UINTPTR_MAX == 0xFFFFFFFFu
  // Pointer-bearing records change size with the pointer width, so these numbers are checked on
  // 32-bit targets only.
  EXPECT_EQ(offsetof(KELM_Context, param), 20u);
  EXPECT_EQ(sizeof(TORQOFFSCREEN), 44u);
  EXPECT_EQ(sizeof(KELM_Context), 6684u);
  EXPECT_EQ(sizeof(ImageRec), 32u);
  EXPECT_EQ(sizeof(HostBitmap), 36u);
  EXPECT_EQ(sizeof(HostFaceResult), 24u);
  EXPECT_EQ(sizeof(KELM_Param), 20u);
  EXPECT_EQ(sizeof(KELM_FaceInfo), 12u);
  EXPECT_EQ(sizeof(KELM_Version), 28u);
  EXPECT_EQ(sizeof(KELM_Global), 16u);
  EXPECT_EQ(sizeof(ThreadHandle), 4u);
#else
  EXPECT_GE(sizeof(ThreadHandle), sizeof(pthread_t));
#endif
}

}  // namespace
