// Object selection end to end: depth cuts of a hand-built scene on worker
// threads and on the calling thread, the scattered-mask road, failing
// allocations, and the subject masks of generated frame pairs.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "image/imagerec.h"
#include "image/mthread.h"
#include "kelm_context.h"
#include "segment/objselect.h"
#include "segment/regionfilter.h"
#include "segment/services.h"
#include "synth_pair.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zepbase.h"

namespace {

// A 96x72 work image: a red ellipse (the subject, focus difference -200)
// inside a halo of -100 (undecided until an offset of -32 or more pushes it
// below -128) on green grass (+200). The thresholded depth mask is the
// ellipse, the dilated one the ellipse grown by a pixel.
struct Scene {
  static constexpr int W = 96, H = 72;
  std::vector<uint8_t> block = std::vector<uint8_t>(8u << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
  std::unique_ptr<KELM_Context> ctx{new KELM_Context()};
  ZepParam &p = ctx->param;
  MByte *planes = nullptr;

  static bool ellipse(int x, int y, double grow) {
    const double dx = (x - 40) / (22.0 + grow), dy = (y - 38) / (18.0 + grow);
    return dx * dx + dy * dy < 1.0;
  }

  explicit Scene(bool scattered = false) {
    ctx->hMemMgr = mgr;
    p.lScaleWidth = W;
    p.lScaleHeight = H;
    p.lGrayPitch = (W + 3) & ~3;
    p.lColorPitch = (3 * W + 3) & ~3;
    p.lDiffThreshUsed = -1000;
    planes = static_cast<MByte *>(MMemAlloc(mgr, 3 * p.lGrayPitch * H));
    memset(planes, 0, (size_t)(3 * p.lGrayPitch * H));
    p.pu8MaskBuf = planes;
    p.pu8ConfBuf = planes + p.lGrayPitch * H;
    p.segmask = createimg_pesudo(mgr, planes, W, H, 8, 1, p.lGrayPitch);
    p.pColorImg = createimg(mgr, W, H, 8, 3);
    p.pConfMap = createimg(mgr, W, H, 32, 1);
    p.pDepthMask = createimg(mgr, W, H, 8, 1);
    p.pDepthMaskMarked = createimg(mgr, W, H, 8, 1);
    std::mt19937 rng(3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = ellipse(x, y, 0), halo = ellipse(x, y, 6);
        uint8_t *c = p.pColorImg->rowPtrs[y] + 3 * x;
        const int n = (int)(rng() % 17) - 8;
        c[0] = (uint8_t)((in ? 40 : 60) + n);
        c[1] = (uint8_t)((in ? 60 : 160) + n);
        c[2] = (uint8_t)((in ? 200 : 40) + n);
        reinterpret_cast<int32_t *>(p.pConfMap->rowPtrs[y])[x] = in ? -200 : (halo ? -100 : 200);
        p.pDepthMask->rowPtrs[y][x] = in ? 255 : 0;
        p.pDepthMaskMarked->rowPtrs[y][x] = ellipse(x, y, 1) ? 255 : 0;
      }
    if (scattered) {
      // Specks of 12 pixels over the whole picture: a box of the whole
      // image and more than 108 regions.
      for (int y = 1; y + 3 < H; y += 5)
        for (int x = 1; x + 4 < W; x += 6)
          if (!ellipse(x, y, 8))
            for (int dy = 0; dy < 3; ++dy) memset(p.pDepthMask->rowPtrs[y + dy] + x, 255, 4);
      p.pDepthMask->rowPtrs[0][0] = p.pDepthMask->rowPtrs[H - 1][W - 1] = 255;
    }
  }
  ~Scene() {
    for (ImageRec **r : {&p.pColorImg, &p.pConfMap, &p.pDepthMask, &p.pDepthMaskMarked})
      if (*r) release_img(mgr, r);
    release_img_pesudo(mgr, &p.segmask);
    MMemFree(mgr, planes);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0);
    MMemMgrDestroy(mgr);
  }
  std::vector<uint8_t> mask() const {
    std::vector<uint8_t> v;
    for (int y = 0; y < H; ++y) v.insert(v.end(), p.segmask->rowPtrs[y], p.segmask->rowPtrs[y] + W);
    return v;
  }
};

long count255(const ImageRec *m) {
  long n = 0;
  for (int y = 0; y < m->height; ++y)
    for (int x = 0; x < m->width; ++x) n += m->rowPtrs[y][x] == 255;
  return n;
}

// The candidate records of five offsets, computed on five threads and one
// after another on this thread, are equal field by field and pixel by pixel.
TEST(ObjSeg, CandidatesOnThreadsEqualThoseOneAfterAnother) {
  Scene s;
  const MLong offsets[5] = {0, -32, -64, -96, -128};
  ObjSelCandidate threaded[5], sequential[5];
  for (ObjSelCandidate *set : {threaded, sequential})
    for (int i = 0; i < 5; ++i) {
      ObjSelCandidate &c = set[i];
      memset(&c, 0, sizeof c);
      c.h_hrline = s.p.pConfMap;
      c.dhr = cloneimg(nullptr, s.p.pConfMap);
      c.segout = createimg(nullptr, Scene::W, Scene::H, 8, 1);
      c.src_color = s.p.pColorImg;
      c.refmask = s.p.pDepthMask;
      c.offset = offsets[i];
    }
  ThreadHandle t[5];
  for (int i = 0; i < 5; ++i) {
    t[i] = sorvanti_MThreadCreate(MThreadProc_Objsel_touch, &threaded[i]);
    ASSERT_NE(t[i], 0u);
  }
  for (int i = 0; i < 5; ++i) MThreadJoinExit(&t[i]);
  for (int i = 0; i < 5; ++i) MThreadProc_Objsel_touch(&sequential[i]);
  for (int i = 0; i < 5; ++i) {
    const ObjSelCandidate &a = threaded[i], &b = sequential[i];
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.area, b.area) << i;
    EXPECT_EQ(a.consistency, b.consistency) << i;
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(0, memcmp(a.segout->imageData, b.segout->imageData, a.segout->imageSize)) << i;
    EXPECT_EQ(0, memcmp(a.dhr->imageData, b.dhr->imageData, a.dhr->imageSize)) << i;
  }
  // Offset 0 cuts the ellipse; from -32 on the halo is sure subject too.
  EXPECT_NEAR((double)threaded[0].area, (double)count255(s.p.pDepthMask), 40.0);
  EXPECT_GE(threaded[0].consistency, 95);
  EXPECT_GT(threaded[1].area, threaded[0].area + 300);
  EXPECT_LT(threaded[1].consistency, threaded[0].consistency);
  // Each candidate shifted its own copy only.
  EXPECT_EQ(reinterpret_cast<const int32_t *>(threaded[2].dhr->rowPtrs[0])[0], 200 - 64);
  EXPECT_EQ(reinterpret_cast<const int32_t *>(s.p.pConfMap->rowPtrs[0])[0], 200);
  for (ObjSelCandidate *set : {threaded, sequential})
    for (int i = 0; i < 5; ++i) {
      release_img(nullptr, &set[i].dhr);
      release_img(nullptr, &set[i].segout);
    }
}

// objSeg gives the same mask whether its candidates run on threads, all on
// the calling thread, or with any one thread refused (that candidate then
// runs on the calling thread).
TEST(ObjSeg, RefusedThreadsGiveTheSameMask) {
  Scene s;
  const long before = g_thread_creations;
  ASSERT_EQ(objSeg(s.ctx.get()), 0);
  EXPECT_EQ(g_thread_creations - before, 5);
  const std::vector<uint8_t> want = s.mask();
  const MLong narrow = s.p.bObjNarrow;
  long n = 0;
  for (uint8_t v : want) n += v == 255;
  EXPECT_GT(n, 1000);
  for (int refused = 0; refused <= 5; ++refused) {
    memset(s.p.pu8MaskBuf, 0, (size_t)(2 * s.p.lGrayPitch * Scene::H));
    if (refused == 0)
      g_refuse_threads = true;
    else
      g_refuse_nth_thread = refused;
    const MRESULT res = objSeg(s.ctx.get());
    g_refuse_threads = false;
    g_refuse_nth_thread = 0;
    ASSERT_EQ(res, 0) << refused;
    EXPECT_EQ(s.mask(), want) << "refused thread " << refused << " (0: all)";
    EXPECT_EQ(s.p.bObjNarrow, narrow);
  }
  // The second plane holds the depth mask.
  for (int y = 0; y < Scene::H; ++y)
    EXPECT_EQ(0, memcmp(s.p.pu8ConfBuf + y * s.p.lGrayPitch, s.p.pDepthMask->rowPtrs[y],
                        Scene::W));
  // With the chosen threshold at -500 only three candidates run.
  s.p.lDiffThreshUsed = -500;
  const long three = g_thread_creations;
  EXPECT_EQ(objSeg(s.ctx.get()), 0);
  EXPECT_EQ(g_thread_creations - three, 3);
}

// A scattered depth mask takes one cut at offset 0 and reports 5; the mask
// is that cut's largest region, as the single depth solution gives it.
TEST(ObjSeg, ScatteredDepthMaskGivesOneCutAnd5) {
  Scene s(true);
  const long before = g_thread_creations;
  EXPECT_EQ(objSeg(s.ctx.get()), KELM_ERR_NOTHING_TO_DO);
  EXPECT_EQ(g_thread_creations - before, 1);
  EXPECT_GE(s.p.lDenseCount, 109);
  ImageRec *solved = zepDepthSolutionWithOffset(s.ctx.get(), s.p.pColorImg, nullptr,
                                                s.p.pConfMap, 0);
  ASSERT_NE(solved, nullptr);
  for (int y = 0; y < Scene::H; ++y)
    EXPECT_EQ(0, memcmp(solved->rowPtrs[y], s.p.segmask->rowPtrs[y], Scene::W)) << y;
  EXPECT_GT(count255(solved), 1000);
  release_img(s.mgr, &solved);
  EXPECT_EQ(s.p.bObjNarrow, 0);
}

// A wide subject whose cuts agree more and more with the depth mask as the
// offset grows (two rings of -100 and -70 join at offsets -32 and -64, and
// the depth mask holds both) is marked wide, unless the persons were
// removed from the picture.
TEST(ObjSeg, WideSubjectFlag) {
  for (MLong dropped : {0, 1}) {
    Scene s;
    for (int y = 0; y < Scene::H; ++y)
      for (int x = 0; x < Scene::W; ++x) {
        const double dx = (x - 48) / 30.0, dy = (y - 36) / 14.0, r = dx * dx + dy * dy;
        const int32_t v = r < 1.0 ? -200 : (r < 1.5 ? -100 : (r < 2.0 ? -70 : 200));
        reinterpret_cast<int32_t *>(s.p.pConfMap->rowPtrs[y])[x] = v;
        s.p.pDepthMask->rowPtrs[y][x] = v < 0 ? 255 : 0;
        s.p.pDepthMaskMarked->rowPtrs[y][x] = v < 0 ? 255 : 0;
      }
    s.p.bFacesDropped = dropped;
    s.p.bObjNarrow = 1 - dropped;  // whatever an earlier analysis left
    ASSERT_EQ(objSeg(s.ctx.get()), 0);
    EXPECT_EQ(s.p.bObjNarrow, dropped ? 0 : 1) << "persons removed: " << dropped;
  }
  Scene narrow;
  narrow.p.bObjNarrow = 1;
  ASSERT_EQ(objSeg(narrow.ctx.get()), 0);
  EXPECT_EQ(narrow.p.bObjNarrow, 0);
}

// Every allocation of objSeg, in the engine's manager or on the default
// heap, can fail: the call then reports 4 and leaves nothing behind.
TEST(ObjSeg, EveryFailingAllocationGives4) {
  Scene s;
  g_refuse_threads = true;  // one allocation order
  ASSERT_EQ(objSeg(s.ctx.get()), 0);
  const std::vector<uint8_t> want = s.mask();
  int n = 1;
  for (; n < 2000; ++n) {
    const long mgrLive = vantrel_hook_mgr_live(s.mgr), heapLive = vantrel_hook_heap_live();
    const long used0 = vantrel_hook_alloc_count(VANTREL_HOOK_ANY);
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, n);
    const MRESULT res = objSeg(s.ctx.get());
    vantrel_hook_fail_alloc(VANTREL_HOOK_ANY, 0);
    const long used = vantrel_hook_alloc_count(VANTREL_HOOK_ANY) - used0;
    EXPECT_EQ(vantrel_hook_mgr_live(s.mgr), mgrLive) << n;
    EXPECT_EQ(vantrel_hook_heap_live(), heapLive) << n;
    if (used < n) {
      EXPECT_EQ(res, 0);
      EXPECT_EQ(s.mask(), want);
      break;
    }
    ASSERT_EQ(res, KELM_ERR_NO_MEMORY) << "allocation " << n;
  }
  g_refuse_threads = false;
  EXPECT_GT(n, 20);
  EXPECT_LT(n, 2000);
}

TEST(DepthSolution, LargestRegionOfTheShiftedCutAndNullOnFailure) {
  Scene s;
  // A second, smaller blob of sure subject: the solution keeps the ellipse.
  for (int y = 60; y < 68; ++y)
    for (int x = 80; x < 90; ++x) reinterpret_cast<int32_t *>(s.p.pConfMap->rowPtrs[y])[x] = -200;
  ImageRec *at0 = zepDepthSolutionWithOffset(s.ctx.get(), s.p.pColorImg, nullptr, s.p.pConfMap, 0);
  ImageRec *at64 =
      zepDepthSolutionWithOffset(s.ctx.get(), s.p.pColorImg, nullptr, s.p.pConfMap, -64);
  ASSERT_NE(at0, nullptr);
  ASSERT_NE(at64, nullptr);
  EXPECT_EQ(at0->rowPtrs[64][85], 0) << "only the largest region";
  EXPECT_EQ(at0->rowPtrs[38][40], 255);
  EXPECT_GT(count255(at64), count255(at0) + 300) << "the halo joins at -64";
  EXPECT_EQ(reinterpret_cast<const int32_t *>(s.p.pConfMap->rowPtrs[0])[0], 200) << "map kept";
  release_img(s.mgr, &at0);
  release_img(s.mgr, &at64);
  EXPECT_EQ(zepDepthSolutionWithOffset(s.ctx.get(), nullptr, nullptr, s.p.pConfMap, 0), nullptr);
  EXPECT_EQ(zepDepthSolutionWithOffset(s.ctx.get(), s.p.pColorImg, nullptr, nullptr, 0), nullptr);
  // A failing allocation gives null and leaves nothing behind.
  for (int n = 1;; ++n) {
    const long live = vantrel_hook_mgr_live(s.mgr);
    const long used0 = vantrel_hook_alloc_count(s.mgr);
    vantrel_hook_fail_alloc(s.mgr, n);
    ImageRec *r = zepDepthSolutionWithOffset(s.ctx.get(), s.p.pColorImg, nullptr, s.p.pConfMap, 0);
    vantrel_hook_fail_alloc(s.mgr, 0);
    if (vantrel_hook_alloc_count(s.mgr) - used0 < n) {
      ASSERT_NE(r, nullptr);
      release_img(s.mgr, &r);
      break;
    }
    EXPECT_EQ(r, nullptr) << n;
    EXPECT_EQ(vantrel_hook_mgr_live(s.mgr), live) << n;
    ASSERT_LT(n, 500);
  }
}

// Generated frame pairs with known truth (grey textures: the colour models
// see luma only), analysed without faces: the selected subject against the
// largest region of the depth mask.
TEST(ObjSeg, GeneratedPairsBeatTheLargestDepthRegion) {
  struct Case {
    const char *what;
    float radius;
    int blur;
    uint32_t seed;
    double least;
  } cases[] = {
      {"disc", 0.3f, 6, 1, 0.8},
      {"small disc", 0.15f, 6, 2, 0.65},
      {"weak blur", 0.3f, 3, 3, 0.8},
  };
  for (const Case &c : cases) {
    synth::Options o;
    o.radius = c.radius;
    o.blurFg = o.blurBg = c.blur;
    o.seed = c.seed;
    synth::Pair pair = synth::make(o);
    MHandle h = nullptr;
    std::vector<uint8_t> block(48u << 20);
    MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
    ASSERT_EQ(KELM_Init(mgr, o.w, o.h, KELM_PAF_NV21, &h), 0);
    KELM_Context *ctx = static_cast<KELM_Context *>(h);
    ctx->param.lDepth = 50;
    MLong deferred = 0;
    ASSERT_EQ(zepRefocusAnalysis(ctx, &pair.fgDesc, &pair.bgDesc, nullptr, &deferred), 0)
        << c.what;
    const ImageRec *s = ctx->param.segmask;
    const double iou = synth::iou(s->imageData, s->width, s->height, s->widthStep, pair);
    ImageRec *largest = cloneimg(nullptr, ctx->param.pDepthMask);
    zepGetMaxRegion(nullptr, largest->imageData, largest->width, largest->height,
                    largest->widthStep);
    const double base =
        synth::iou(largest->imageData, largest->width, largest->height, largest->widthStep, pair);
    release_img(nullptr, &largest);
    printf("%-12s subject IoU %.3f, largest depth region %.3f\n", c.what, iou, base);
    EXPECT_GE(iou, c.least) << c.what;
    EXPECT_GE(iou, base - 0.01) << c.what;
    KELM_Uninit(&h);
    MMemMgrDestroy(mgr);
  }
}

}  // namespace
