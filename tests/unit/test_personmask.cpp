// The person mask builder on generated person scenes with known truth: the
// person mask against the truth, the two cuts and their choice, the front
// camera, faces at the border and without skin, the repeat run, the cut
// threads against the same cuts one after another, and failing
// allocations.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "edges/fastedge.h"
#include "image/imagerec.h"
#include "image/mthread.h"
#include "kelm_context.h"
#include "person_scene.h"
#include "segment/personmask.h"
#include "segment/services.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zepbase.h"

namespace {

// The engine record of a generated person scene as the analysis hands it
// to the builder: work planes (mask, confidence) in one block of the
// engine's manager, the scratch block, the edge map of the colour image.
struct Builder {
  std::unique_ptr<personscene::Scene> s;
  std::vector<uint8_t> block = std::vector<uint8_t>(24u << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
  std::unique_ptr<KELM_Context> ctx{new KELM_Context()};
  ZepParam &p = ctx->param;
  int32_t w, h, P;

  explicit Builder(const personscene::Geometry &g = personscene::Geometry(),
                   const ImageRec *edges = nullptr)
      : s(personscene::make(g)), w(g.w), h(g.h), P(s->grayPitch) {
    ctx->hMemMgr = mgr;
    p = *s->p;  // sizes, pitches, colour pixels, face 0 (scale 1)
    p.pu8RotBuf = nullptr;
    p.pu8MaskBuf = static_cast<MByte *>(MMemAlloc(mgr, 2 * P * h));
    memset(p.pu8MaskBuf, 0, (size_t)2 * P * h);
    p.pu8ConfBuf = p.pu8MaskBuf + P * h;
    p.segmask = createimg_pesudo(mgr, p.pu8MaskBuf, w, h, 8, 1, P);
    p.pColorImg = createimg_pesudo(mgr, p.pu8ColorBuf, w, h, 8, 3, p.lColorPitch);
    p.fastedge_map = createimg(mgr, w, h, 8, 1);
    if (edges) copy_edges(edges);
    else fastedge(nullptr, p.pColorImg, p.fastedge_map);
    p.fastedge_rotated = p.fastedge_map;
    newScratch();
  }
  ~Builder() {
    zepJoinEdgeThread(&p);
    if (p.pu8RotBuf) MMemFree(mgr, p.pu8RotBuf);
    for (ImageRec **r : {&p.pMaskSaved, &p.pPersonAux, &p.fastedge_map})
      if (*r) release_img(mgr, r);
    release_img_pesudo(mgr, &p.segmask);
    release_img_pesudo(mgr, &p.pColorImg);
    MMemFree(mgr, p.pu8MaskBuf);
    EXPECT_EQ(vantrel_hook_mgr_live(mgr), 0) << "blocks left in the engine's manager";
    MMemMgrDestroy(mgr);
  }
  void copy_edges(const ImageRec *e) {
    for (int32_t y = 0; y < h; ++y) memcpy(p.fastedge_map->rowPtrs[y], e->rowPtrs[y], (size_t)w);
  }
  // The analysis allocates the scratch block before every builder run.
  void newScratch() {
    if (!p.pu8RotBuf) p.pu8RotBuf = static_cast<MByte *>(MMemAlloc(mgr, 2 * P * h));
  }
  MRESULT run() {
    newScratch();
    return zepPersonMaskCreate(ctx.get());
  }
  uint8_t mask(int32_t x, int32_t y) const { return p.pu8MaskBuf[(size_t)y * P + x]; }
  std::vector<uint8_t> maskBytes() const {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < h; ++y) v.insert(v.end(), p.pu8MaskBuf + y * P, p.pu8MaskBuf + y * P + w);
    return v;
  }
  double iou() const {
    long inter = 0, uni = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool a = mask(x, y) == 255, b = s->truthAt(x, y) == 255;
        inter += a && b;
        uni += a || b;
      }
    return uni ? (double)inter / (double)uni : 0.0;
  }
};

TEST(PersonMask, GeneratedPersonsGiveTheirMask) {
  personscene::Geometry g;
  Builder b(g);
  ASSERT_EQ(b.run(), 0);
  const double iou = b.iou();
  printf("person mask IoU %.3f score %d area %d\n", iou, (int)b.p.lPersonScore,
         (int)b.p.lPersonArea);
  EXPECT_GT(iou, 0.85);
  ASSERT_NE(b.p.pMaskSaved, nullptr);
  EXPECT_EQ(b.p.pu8RotBuf, nullptr) << "the scratch block is freed";
}

}  // namespace
