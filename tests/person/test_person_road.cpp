// The analysis' person road with scripted segmentation steps: the upright
// and the rotated person step, what each sees of the context, and what the
// context holds afterwards.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kelm_context.h"
#include "segment/services.h"
#include "synth_pair.h"
#include "vantrel.h"
#include "zepbase.h"

namespace {

struct Seen {
  MLong w = 0, h = 0, grayPitch = 0, colorPitch = 0;
  MRECT face = {};
  bool rotBuf = false, edgeJoined = false;
  std::vector<uint8_t> colour;  // the colour work pixels the step saw
  // The confidence plane as a reader finds it right after the mask plane.
  std::vector<uint8_t> confAfterMask;
  bool confIsAfterMask = false;
};

struct Script {
  MRESULT person = 0;
  bool noSolution = false;  // the depth solution runs out of memory
  int solutions = 0, solutionsBeforeEdges = 0;  // depth solutions; those met by a running edge thread
  int persons = 0, hairs = 0, singles = 0, multis = 0;
  Seen seen;
};
Script g;

}  // namespace

extern "C" {

// The person mask: the left third of the (possibly upright) work grid.
MRESULT zepPersonMaskCreate(KELM_Context *ctx) {
  ZepParam *p = &ctx->param;
  ++g.persons;
  g.seen.w = p->lScaleWidth;
  g.seen.h = p->lScaleHeight;
  g.seen.grayPitch = p->lGrayPitch;
  g.seen.colorPitch = p->lColorPitch;
  g.seen.face = p->rcFace[0];
  g.seen.rotBuf = p->pu8RotBuf != nullptr;
  g.seen.edgeJoined = p->hEdgeThread == 0;
  g.seen.colour.assign(p->pu8ColorBuf, p->pu8ColorBuf + p->lColorPitch * p->lScaleHeight);
  const MByte *afterMask = p->pu8MaskBuf + p->lGrayPitch * p->lScaleHeight;
  g.seen.confIsAfterMask = p->pu8ConfBuf == afterMask;
  g.seen.confAfterMask.assign(afterMask, afterMask + p->lGrayPitch * p->lScaleHeight);
  for (MLong y = 0; y < p->lScaleHeight; ++y)
    for (MLong x = 0; x < p->lScaleWidth; ++x)
      p->segmask->rowPtrs[y][x] = x < p->lScaleWidth / 3 ? 255 : 0;
  p->lPersonScore = 50;
  p->lPersonArea = p->lScaleWidth * p->lScaleHeight / 3;
  return g.person;
}

// A depth solution equal to the current mask: the rules then find no clear
// depth evidence and keep the person mask.
ImageRec *zepDepthSolutionWithOffset(KELM_Context *ctx, const ImageRec *, const ImageRec *,
                                     const ImageRec *, MLong) {
  // Its mask is scored against the edge map next.
  ++g.solutions;
  if (ctx->param.hEdgeThread != 0) ++g.solutionsBeforeEdges;
  if (g.noSolution) return nullptr;
  return cloneimg(ctx->hMemMgr, ctx->param.segmask);
}

MRESULT zepSinglePersonDepthRefinecut(MHandle, ZepParam *, const TORQOFFSCREEN *,
                                      ImageRec *) {
  ++g.singles;
  return 0;
}
MRESULT zepMultiPersonDepthRefinecut(MHandle, ZepParam *, const TORQOFFSCREEN *,
                                     ImageRec *) {
  ++g.multis;
  return 0;
}
MRESULT zepHairRefine(MHandle, const TORQOFFSCREEN *, ZepParam *) {
  ++g.hairs;
  return 0;
}

}  // extern "C"

namespace {

class PersonRoad : public testing::Test {
 protected:
  synth::Pair pair = synth::make(synth::Options());
  MHandle h = nullptr;
  void SetUp() override {
    g = Script();
    ASSERT_EQ(KELM_Init(nullptr, 640, 480, KELM_PAF_NV21, &h), 0);
  }
  void TearDown() override { KELM_Uninit(&h); }
  ZepParam &p() { return static_cast<KELM_Context *>(h)->param; }
  MRESULT run(MLong orient, MRECT face) {
    p().lDepth = 50;
    p().lFaceNum = 1;
    p().lFaceOrient = orient;
    p().rcFace[0] = face;
    MLong deferred = 0;
    return zepRefocusAnalysis(static_cast<KELM_Context *>(h), &pair.fgDesc, &pair.bgDesc,
                              nullptr, &deferred);
  }
};

TEST_F(PersonRoad, UprightPersonStepWorksInTheWorkGeometry) {
  const MRECT face = {200, 100, 320, 240};
  EXPECT_EQ(run(1, face), 0);
  EXPECT_EQ(g.persons, 1);
  EXPECT_EQ(g.seen.w, 320);
  EXPECT_EQ(g.seen.h, 240);
  EXPECT_TRUE(g.seen.rotBuf);
  EXPECT_EQ(g.seen.face.left, 200);
  EXPECT_EQ(g.hairs, 1);
  EXPECT_EQ(p().pu8RotBuf, nullptr);  // the scratch is freed afterwards
  EXPECT_EQ(p().segmask->rowPtrs[10][10], 255);
  EXPECT_EQ(p().segmask->rowPtrs[10][200], 0);
  // The confidence plane holds graded codes (0 or 1..255).
  EXPECT_EQ(p().pu8ConfBuf, p().pu8MaskBuf + p().lGrayPitch * 240);
}

TEST_F(PersonRoad, RotatedPersonStepRunsUprightAndTurnsBack) {
  for (MLong orient : {2, 3}) {
    g = Script();
    MHandle hh = nullptr;
    ASSERT_EQ(KELM_Init(nullptr, 640, 480, KELM_PAF_NV21, &hh), 0);
    std::swap(h, hh);
    const MRECT face = {200, 100, 320, 240};
    EXPECT_EQ(run(orient, face), 0) << orient;
    ASSERT_EQ(g.persons, 1);
    // Upright geometry: sizes and pitches swapped, faces turned.
    EXPECT_EQ(g.seen.w, 240);
    EXPECT_EQ(g.seen.h, 320);
    EXPECT_EQ(g.seen.grayPitch, 240);
    EXPECT_EQ(g.seen.colorPitch, 720);
    EXPECT_TRUE(g.seen.edgeJoined) << "the edge thread must end before the colour is turned";
    const MRECT want = orient == 2 ? MRECT{480 - 240, 200, 480 - 100, 320}
                                   : MRECT{100, 640 - 320, 240, 640 - 200};
    EXPECT_EQ(g.seen.face.left, want.left);
    EXPECT_EQ(g.seen.face.top, want.top);
    EXPECT_EQ(g.seen.face.right, want.right);
    EXPECT_EQ(g.seen.face.bottom, want.bottom);
    // The colour the step saw is the work colour turned upright.
    const ZepParam &q = p();
    for (int y = 0; y < 240; y += 37)
      for (int x = 0; x < 320; x += 41) {
        const int ux = orient == 2 ? 239 - y : y, uy = orient == 2 ? x : 319 - x;
        ASSERT_EQ(g.seen.colour[(size_t)uy * 720 + 3 * ux], q.pu8ColorBuf[y * 960 + 3 * x]);
      }
    // The upright confidence plane follows the upright mask plane in its
    // block, as the work planes do, and holds the work confidence turned.
    EXPECT_TRUE(g.seen.confIsAfterMask) << orient;
    long graded = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const int ux = orient == 2 ? 239 - y : y, uy = orient == 2 ? x : 319 - x;
        const MByte want = q.pu8ConfBuf[y * 320 + x];
        graded += want != 0;
        ASSERT_EQ(g.seen.confAfterMask[(size_t)uy * 240 + ux], want) << orient << " " << x << "," << y;
      }
    EXPECT_GT(graded, 1000) << "the pair gives graded confidence codes";
    // Afterwards: work geometry, faces and colour restored; the mask turned
    // back (upright left third = bottom or top third of the work grid).
    EXPECT_EQ(q.lScaleWidth, 320);
    EXPECT_EQ(q.lScaleHeight, 240);
    EXPECT_EQ(q.lGrayPitch, 320);
    EXPECT_EQ(q.lColorPitch, 960);
    EXPECT_EQ(q.rcFace[0].left, 200);
    EXPECT_EQ(q.pu8RotBuf, nullptr);
    const int subjectRow = orient == 2 ? 239 : 0, otherRow = orient == 2 ? 0 : 239;
    EXPECT_EQ(q.segmask->rowPtrs[subjectRow][160], 255) << orient;
    EXPECT_EQ(q.segmask->rowPtrs[otherRow][160], 0) << orient;
    KELM_Uninit(&h);
    std::swap(h, hh);
  }
}

// The edge maps follow the orientation of each call on one context.
TEST_F(PersonRoad, EdgeMapsFollowTheOrientationOfEachCall) {
  const MRECT face = {200, 100, 320, 240};
  EXPECT_EQ(run(1, face), 0);
  EXPECT_EQ(p().fastedge_rotated, p().fastedge_map);
  EXPECT_EQ(run(2, face), 0);
  ASSERT_NE(p().fastedge_rotated, p().fastedge_map);
  EXPECT_EQ(p().fastedge_rotated->width, 240);
  EXPECT_EQ(p().fastedge_rotated->height, 320);
  EXPECT_EQ(run(1, face), 0);
  EXPECT_EQ(p().fastedge_rotated, p().fastedge_map);
}

TEST_F(PersonRoad, FailedPersonStepRestoresTheContext) {
  g.person = 4;
  EXPECT_EQ(run(2, MRECT{200, 100, 320, 240}), 4);
  EXPECT_EQ(p().lScaleWidth, 320);
  EXPECT_EQ(p().lScaleHeight, 240);
  EXPECT_EQ(p().lGrayPitch, 320);
  EXPECT_EQ(p().lColorPitch, 960);
  EXPECT_EQ(p().rcFace[0].left, 200);
  EXPECT_EQ(p().pu8RotBuf, nullptr);
  EXPECT_EQ(g.hairs, 0);
}

// A depth solution that cannot be made ends the analysis with 4 before the
// person refinement reads it; the person mask stays.
TEST_F(PersonRoad, MissingDepthSolutionGives4) {
  g.noSolution = true;
  EXPECT_EQ(run(1, MRECT{200, 100, 320, 240}), KELM_ERR_NO_MEMORY);
  EXPECT_EQ(g.persons, 1);
  EXPECT_EQ(g.singles + g.multis + g.hairs, 0);
  EXPECT_EQ(p().segmask->rowPtrs[10][10], 255);
  EXPECT_EQ(p().segmask->rowPtrs[10][200], 0);
}

TEST_F(PersonRoad, SavedPersonMaskIsReusedOnReanalysis) {
  EXPECT_EQ(run(1, MRECT{200, 100, 320, 240}), 0);
  ImageRec *saved = createimg(nullptr, 320, 240, 8, 1);
  memset(saved->imageData, 255, saved->imageSize);
  p().pMaskSaved = cloneimg(static_cast<KELM_Context *>(h)->hMemMgr, saved);
  release_img(nullptr, &saved);
  g.persons = 0;
  g.solutions = g.solutionsBeforeEdges = 0;
  EXPECT_EQ(run(1, MRECT{200, 100, 320, 240}), 0);
  EXPECT_EQ(g.persons, 0);  // no new person mask
  EXPECT_EQ(p().segmask->rowPtrs[100][300], 255);
  // Without the person mask builder, the refinement waits for the edge map.
  EXPECT_EQ(g.solutions, 1);
  EXPECT_EQ(g.solutionsBeforeEdges, 0) << "the edge map was read while its thread ran";
}

}  // namespace
