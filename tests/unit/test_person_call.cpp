// The whole refocus call on generated person pairs with a face: the
// person road in the three orientations against the truth, the picture
// with and without threads, and failing allocations of the engine's
// manager and of the worker heap.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kelm_context.h"
#include "person_pair.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

struct Call {
  std::vector<uint8_t> block;
  MHandle mgr;
  MHandle h = nullptr;
  std::vector<uint8_t> out;
  TORQOFFSCREEN dst, bgDesc;
  MRECT face;
  KELM_FaceInfo faces;
  KELM_Param param;
  const personpair::PersonPair &pp;

  // The manager's block scales with the frames (the free space is
  // poisoned on every creation).
  Call(const personpair::PersonPair &pair, MLong orient)
      : block(std::max<size_t>((size_t)pair.pair.w * pair.pair.h * 80, 16u << 20)),
        mgr(MMemMgrCreate(block.data(), (MLong)block.size())),
        pp(pair) {
    EXPECT_EQ(KELM_Init(mgr, pp.pair.w, pp.pair.h, KELM_PAF_NV21, &h), 0);
    out = pp.pair.bg;
    dst = pp.pair.bgDesc;
    bgDesc = pp.pair.bgDesc;  // the call does not write the background frame
    dst.ppu8Plane[0] = out.data();
    dst.ppu8Plane[1] = out.data() + (size_t)pp.pair.w * pp.pair.h;
    face = pp.face;
    faces.lFaceNum = 1;
    faces.lFaceOrient = orient;
    faces.prcFace = &face;
    KELM_GetDefaultParam(&param);
    param.pFaceInfo = &faces;
  }
  ~Call() {
    if (h) KELM_Uninit(&h);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0) << "blocks left in the engine's manager";
    MMemMgrDestroy(mgr);
  }
  MRESULT run() {
    return KELM_DoRefocusing(h, &pp.pair.fgDesc, &bgDesc, &dst, &param, nullptr, nullptr);
  }
  const ZepParam &p() const { return static_cast<const KELM_Context *>(h)->param; }
  double iou() const {
    return synth::iou(p().segmask->imageData, p().lScaleWidth, p().lScaleHeight,
                      p().segmask->widthStep, pp.pair);
  }
  bool wroteForeground() const { return out == pp.pair.fg; }
};

personpair::PersonPair make_pair(int orient, int w = 640, int h = 480) {
  personpair::Options o;
  o.orient = orient;
  o.w = w;
  o.h = h;
  return personpair::make(o);
}

// Upright and turned a quarter turn either way, the picture with a face
// is refocused around the person: the subject mask follows the truth, the
// saved person mask and the person measures exist, the background is
// rendered.
TEST(PersonCall, PersonPairsRefocusAroundThePerson) {
  for (int orient : {1, 2, 3}) {
    const personpair::PersonPair pp = make_pair(orient, orient == 1 ? 640 : 480, orient == 1 ? 480 : 640);
    Call c(pp, orient);
    ASSERT_EQ(c.run(), 0) << "orientation " << orient;
    const double iou = c.iou();
    printf("orientation %d: subject IoU %.3f, person score %d, area %d\n", orient, iou,
           (int)c.p().lPersonScore, (int)c.p().lPersonArea);
    EXPECT_GT(iou, 0.8) << "orientation " << orient;
    ASSERT_NE(c.p().pMaskSaved, nullptr);
    EXPECT_EQ(c.p().pMaskSaved->width, c.p().lScaleWidth) << "saved in the work geometry";
    EXPECT_GT(c.p().lPersonScore, 0);
    EXPECT_GT(c.p().lPersonArea, 0);
    EXPECT_EQ(c.p().hEdgeThread, 0u);
    EXPECT_FALSE(c.wroteForeground());
    // A second call on the pair renders from the saved analysis.
    c.param.lSoftExtent = 80;
    EXPECT_EQ(c.run(), 0) << "orientation " << orient;
  }
}

// Without threads the edge map, both cuts and the rest run on the calling
// thread: the picture is the same to the byte.
TEST(PersonCall, RefusedThreadsGiveTheThreadedPicture) {
  const personpair::PersonPair pp = make_pair(1);
  std::vector<uint8_t> out[2];
  for (int refused = 0; refused < 2; ++refused) {
    Call c(pp, 1);
    g_refuse_threads = refused == 1;
    const MRESULT res = c.run();
    g_refuse_threads = false;
    EXPECT_EQ(res, 0) << (refused ? "without threads" : "with threads");
    out[refused] = c.out;
  }
  EXPECT_TRUE(out[0] == out[1]);
  EXPECT_FALSE(out[0] == pp.pair.fg) << "something was rendered";
}

// Every failing allocation of the engine's manager over a call with a face
// ends it with 4 (or the detector's 2), writes the foreground frame and
// leaves nothing behind once the engine is released; some face-mask
// allocations are only left out. A failing worker allocation (the edge
// thread and the cuts take theirs from the heap) never ends the call with
// anything but 0 or 4. Worker threads never take from the manager; for the
// heap they are refused so that every run allocates in the same order. A
// whole call makes some 400 manager and 100 heap allocations; every
// thirteenth and every fifth of them is failed.
TEST(PersonCall, EveryFailingAllocationWritesTheForeground) {
  const personpair::PersonPair pp = make_pair(1, 320, 240);
  vantrel_hook_log_mirror(0);
  for (bool heap : {false, true}) {
    int failed = 0, tolerated = 0;
    bool finished = false;
    const long stride = heap ? 5 : 13;
    for (long n = 1; n < 2000 && !finished; n += stride) {
      Call c(pp, 1);
      MHandle which = heap ? nullptr : c.mgr;
      const long heapLive = vantrel_hook_heap_live();
      g_refuse_threads = heap;
      const long before = vantrel_hook_alloc_count(which);
      vantrel_hook_fail_alloc(which, n);
      const MRESULT res = c.run();
      vantrel_hook_fail_alloc(which, 0);
      g_refuse_threads = false;
      const long used = vantrel_hook_alloc_count(which) - before;
      EXPECT_EQ(heapLive, vantrel_hook_heap_live()) << n;
      if (used < n) {
        EXPECT_EQ(res, 0);
        finished = true;
      } else if (res == 0) {
        ++tolerated;
        EXPECT_FALSE(c.wroteForeground()) << n;
      } else {
        ++failed;
        EXPECT_TRUE(res == KELM_ERR_NO_MEMORY || (!heap && res == KELM_ERR_INVALID_PARAM))
            << (heap ? "heap " : "manager ") << n << ": " << res;
        EXPECT_TRUE(c.wroteForeground()) << n;
      }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(failed, 0);
    printf("%s: %d failures reported, %d left out\n", heap ? "heap" : "manager", failed, tolerated);
  }
  vantrel_hook_log_mirror(1);
}

}  // namespace
