// The person mask builder on generated person scenes with known truth: the
// person mask against the truth, the two cuts and their choice, the front
// camera, faces at the border and without skin, the repeat run, the cut
// threads against the same cuts one after another, and failing
// allocations.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "edges/fastedge.h"
#include "image/imagerec.h"
#include "image/imgops.h"
#include "image/mthread.h"
#include "kelm_context.h"
#include "person_scene.h"
#include "segment/personmask.h"
#include "segment/services.h"
#include "thread_refusal.h"
#include "vantrel.h"
#include "util.h"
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

// Codes a cut leaves: subject, background and cut regions away from the
// person; every other code is an uncut prior code.
bool only_cut_codes(const uint8_t *px, int32_t w, int32_t h, int32_t pitch) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = px[(size_t)y * pitch + x];
      if (v != 0 && v != 128 && v != 255) return false;
    }
  return true;
}
bool only_cut_codes(const ImageRec *m) {
  return only_cut_codes(m->imageData, m->width, m->height, m->widthStep);
}

// A uniform edge map: every mask with a contour scores 255, so the choice
// falls to the areas.
ImageRec *flat_edges(int32_t w, int32_t h) {
  ImageRec *e = createimg(nullptr, w, h, 8, 1);
  memset(e->imageData, 255, (size_t)e->imageSize);
  return e;
}

// Persons in the middle and against each border of the picture: the face
// rectangle grown by 5 pixels is clamped to the work image before the
// detector, the priors and the skin see it.
TEST(PersonMask, GeneratedPersonsGiveTheirMaskAlsoAtTheBorders) {
  struct Case {
    const char *what;
    double hx, hy, ra, rb;
    double minIou;
  } cases[] = {
      {"centred", 120, 110, 30, 40, 0.90},
      {"small, off centre", 90, 100, 20, 26, 0.85},
      {"face on the left border", 30, 110, 30, 40, 0.85},
      {"face on the right border", 210, 110, 30, 40, 0.85},
      {"face on the top border", 120, 32, 30, 40, 0.80},
  };
  for (const Case &c : cases) {
    personscene::Geometry g;
    g.hx = c.hx;
    g.hy = c.hy;
    g.ra = c.ra;
    g.rb = c.rb;
    Builder b(g);
    const MRECT &f = b.p.rcFace[0];
    const bool touches = f.left <= 0 || f.top <= 0 || f.right >= b.w || f.bottom >= b.h;
    if (strstr(c.what, "border")) {
      EXPECT_TRUE(touches) << c.what;
    }
    ASSERT_EQ(b.run(), 0) << c.what;
    const double iou = b.iou();
    printf("%-26s person mask IoU %.3f, score %d, area %d\n", c.what, iou, (int)b.p.lPersonScore,
           (int)b.p.lPersonArea);
    EXPECT_GT(iou, c.minIou) << c.what;
    ASSERT_NE(b.p.pMaskSaved, nullptr);
    EXPECT_TRUE(only_cut_codes(b.p.pMaskSaved)) << c.what;
    for (int32_t y = 0; y < b.h; ++y)
      ASSERT_EQ(0, memcmp(b.p.pMaskSaved->rowPtrs[y], b.p.pu8MaskBuf + y * b.P, (size_t)b.w))
          << c.what << ": the work mask is the person mask";
    EXPECT_EQ(b.p.pu8RotBuf, nullptr) << "the scratch block is freed";
    EXPECT_GE(b.p.rcPersonBox.left, 0);
    EXPECT_LE(b.p.rcPersonBox.right, b.w);
  }
}

// Two persons side by side, one face each: both are painted, cut and
// kept (with two faces the cut keeps the regions under a face).
TEST(PersonMask, TwoPersonsAreBothInTheMask) {
  personscene::Geometry g1, g2;
  g1.w = g2.w = 320;
  g1.h = g2.h = 320;
  g1.hx = 85, g2.hx = 235;
  g1.hy = 110, g2.hy = 120;
  g1.ra = 28, g1.rb = 36;
  g2.ra = 24, g2.rb = 32;
  Builder b(g1);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> noise(-4, 4);
  for (int32_t y = 0; y < b.h; ++y)
    for (int32_t x = 0; x < b.w; ++x) {
      personscene::Part part = personscene::partAt(g1, x + 0.5, y + 0.5);
      if (part == personscene::kBack) part = personscene::partAt(g2, x + 0.5, y + 0.5);
      int c[3];
      personscene::colourOf(part, x + 0.5, y + 0.5, c);
      uint8_t *px = b.p.pu8ColorBuf + (size_t)y * b.p.lColorPitch + 3 * x;
      for (int k = 0; k < 3; ++k) px[k] = (uint8_t)std::min(255, std::max(0, c[k] + noise(rng)));
      b.s->truth[(size_t)y * b.P + x] = part == personscene::kBack ? 0 : 255;
    }
  fastedge(nullptr, b.p.pColorImg, b.p.fastedge_map);
  const MRECT second = {(MLong)(g2.hx - g2.ra), (MLong)(g2.hy - 0.8 * g2.rb),
                        (MLong)(g2.hx + g2.ra), (MLong)(g2.hy + g2.rb)};
  b.p.lFaceNum = 2;
  b.p.rcFace[1] = second;
  ASSERT_EQ(b.run(), 0);
  const double iou = b.iou();
  printf("two persons: person mask IoU %.3f\n", iou);
  EXPECT_GT(iou, 0.85);
  for (const MRECT &f : {b.p.rcFace[0], second}) {
    long in = 0;
    for (MLong y = f.top; y < f.bottom; ++y)
      for (MLong x = f.left; x < f.right; ++x) in += b.mask(x, y) == 255;
    EXPECT_GT(in, (f.right - f.left) * (f.bottom - f.top) / 2) << "face at " << f.left;
  }
}

// The cut threads give what the same two cuts give one after another on
// the calling thread (every thread refused): mask, both cut images, score
// and area.
TEST(PersonMask, CutThreadsEqualTheCutsOneAfterAnother) {
  std::vector<uint8_t> mask[2], prior[2];
  MLong score[2], area[2];
  long created[2];
  for (int refused = 0; refused < 2; ++refused) {
    Builder b;
    const long before = g_thread_creations;
    g_refuse_threads = refused == 1;
    const MRESULT res = b.run();
    g_refuse_threads = false;
    ASSERT_EQ(res, 0);
    created[refused] = g_thread_creations - before;
    mask[refused] = b.maskBytes();
    const ImageRec *pa = b.p.pPersonAux;
    ASSERT_NE(pa, nullptr);
    EXPECT_TRUE(only_cut_codes(pa)) << "the prior image is cut too";
    prior[refused].assign(pa->imageData, pa->imageData + pa->imageSize);
    score[refused] = b.p.lPersonScore;
    area[refused] = b.p.lPersonArea;
  }
  EXPECT_EQ(created[0], 2) << "two cut threads";
  EXPECT_EQ(created[1], 2) << "two refused threads, both cuts run here";
  EXPECT_TRUE(mask[0] == mask[1]);
  EXPECT_TRUE(prior[0] == prior[1]);
  EXPECT_EQ(score[0], score[1]);
  EXPECT_EQ(area[0], area[1]);
}

// A prior image left by an earlier request (its cut, or the upright shape
// of a turned picture) is repainted from zero at the work size: the second
// cut is the one a fresh context gives.
TEST(PersonMask, PriorLeftByAnEarlierRequestIsRepainted) {
  std::vector<uint8_t> fresh;
  {
    Builder b;
    ASSERT_EQ(b.run(), 0);
    fresh.assign(b.p.pPersonAux->imageData, b.p.pPersonAux->imageData + b.p.pPersonAux->imageSize);
  }
  for (bool turned : {false, true}) {
    Builder b;
    b.p.pPersonAux = turned ? createimg(b.mgr, b.h, b.w, 8, 1) : createimg(b.mgr, b.w, b.h, 8, 1);
    memset(b.p.pPersonAux->imageData, 255, (size_t)b.p.pPersonAux->imageSize);
    ASSERT_EQ(b.run(), 0) << (turned ? "turned" : "same shape");
    ASSERT_EQ(b.p.pPersonAux->width, b.w);
    EXPECT_TRUE(fresh == std::vector<uint8_t>(b.p.pPersonAux->imageData,
                                              b.p.pPersonAux->imageData + b.p.pPersonAux->imageSize))
        << (turned ? "turned" : "same shape");
  }
}

// The front camera paints no prior image: the second cut has nothing to
// cut, keeps score and area 0, and the work mask's cut is the person mask.
TEST(PersonMask, FrontCameraCutsOnlyTheWorkMask) {
  Builder b;
  b.p.lFrontCamera = 1;
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(b.p.pPersonAux, nullptr) << "no prior image";
  ASSERT_NE(b.p.pMaskSaved, nullptr);
  EXPECT_TRUE(only_cut_codes(b.p.pMaskSaved));
  MLong score = -1, area = -1;
  MRECT box;
  zepPersonCutMeasure(b.p.fastedge_rotated, b.p.pMaskSaved, &score, &box, &area);
  EXPECT_GT(score, 0);
  EXPECT_EQ(b.p.lPersonScore, score);
  EXPECT_EQ(b.p.lPersonArea, area);
  // The front camera's body prior is sure subject down to the picture's
  // bottom, which the cut follows less closely.
  EXPECT_GT(b.iou(), 0.75);
}

// A face without skin colour gives no face mask: the skin map and the face
// fill are left out, and the priors are still cut.
TEST(PersonMask, FaceWithoutSkinStillCuts) {
  personscene::Geometry g;
  Builder b(g);
  // Face and neck turn grey-blue: no pixel passes the skin test.
  for (int32_t y = 0; y < b.h; ++y)
    for (int32_t x = 0; x < b.w; ++x) {
      const personscene::Part part = personscene::partAt(g, x + 0.5, y + 0.5);
      if (part == personscene::kFace || part == personscene::kNeck) {
        uint8_t *px = b.p.pu8ColorBuf + (size_t)y * b.p.lColorPitch + 3 * x;
        px[0] = 150, px[1] = 140, px[2] = 120;
      }
    }
  fastedge(nullptr, b.p.pColorImg, b.p.fastedge_map);
  ASSERT_EQ(b.run(), 0);
  ASSERT_NE(b.p.pMaskSaved, nullptr);
  EXPECT_TRUE(only_cut_codes(b.p.pMaskSaved));
  const double iou = b.iou();
  printf("grey face: person mask IoU %.3f\n", iou);
  EXPECT_GT(iou, 0.7);
}

// With the mask-made flag set only face 0 is used: its face mask marks the
// work mask and the region definition cuts it; no thread starts, no prior
// image or person mask image is made, and the edge thread has ended.
TEST(PersonMask, RepeatRunUsesFaceZeroAndTheRegionDefinition) {
  Builder b;
  b.p.bMaskValid = 1;
  b.p.lFaceNum = 2;
  b.p.rcFace[1] = MRECT{10, 250, 50, 300};  // on the background
  b.p.pEdgeArg = &b.p;
  b.p.hEdgeThread = sorvanti_MThreadCreate(MThreadProc_Fastedge_touch, &b.p.pEdgeArg);
  ASSERT_NE(b.p.hEdgeThread, 0u);
  const long before = g_thread_creations;
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(g_thread_creations - before, 0) << "no thread started";
  EXPECT_EQ(b.p.hEdgeThread, 0u) << "the edge map is ready when the builder returns";
  EXPECT_EQ(b.p.pPersonAux, nullptr);
  EXPECT_EQ(b.p.pMaskSaved, nullptr);
  EXPECT_EQ(b.p.pu8RotBuf, nullptr) << "the scratch block is freed";
  EXPECT_TRUE(only_cut_codes(b.p.pu8MaskBuf, b.w, b.h, b.P));
  // The cut holds the face and leaves face 1's background alone.
  long onFace = 0, onFaceOne = 0;
  const MRECT &f = b.s->face;
  for (int32_t y = f.top; y < f.bottom; ++y)
    for (int32_t x = f.left; x < f.right; ++x) onFace += b.mask(x, y) == 255;
  for (int32_t y = 250; y < 300; ++y)
    for (int32_t x = 10; x < 50; ++x) onFaceOne += b.mask(x, y) != 0;
  EXPECT_GT(onFace, (f.right - f.left) * (f.bottom - f.top) / 2);
  EXPECT_EQ(onFaceOne, 0);
}

// The first run also waits for the edge thread before its cuts score.
TEST(PersonMask, FirstRunWaitsForTheEdgeThread) {
  Builder b;
  b.p.pEdgeArg = &b.p;
  b.p.hEdgeThread = sorvanti_MThreadCreate(MThreadProc_Fastedge_touch, &b.p.pEdgeArg);
  ASSERT_NE(b.p.hEdgeThread, 0u);
  ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(b.p.hEdgeThread, 0u);
}

// Masks without a boundary (no subject pixel, or no background pixel, or
// no pixel the contour evaluator takes) score 0 with area 0, so they never
// beat a real cut, whose score is the contour mean and whose area is its
// box's.
TEST(PersonCutChoice, MasksWithoutABoundaryScoreNothing) {
  const int32_t w = 40, h = 30;
  ImageRec *edges = createimg(nullptr, w, h, 8, 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) edges->rowPtrs[y][x] = (uint8_t)(x + y);
  struct Case {
    const char *what;
    void (*paint)(ImageRec *);
    bool boundary;
  } cases[] = {
      {"empty", [](ImageRec *) {}, false},
      {"full subject", [](ImageRec *m) { memset(m->imageData, 255, (size_t)m->imageSize); }, false},
      {"full unknown", [](ImageRec *m) { memset(m->imageData, 128, (size_t)m->imageSize); }, false},
      {"one corner pixel", [](ImageRec *m) { m->rowPtrs[0][0] = 255; }, false},
      {"a block", [](ImageRec *m) { img_fill_rect(m, 10, 5, 30, 20); }, true},
  };
  ImageRec *mask = createimg(nullptr, w, h, 8, 1);
  for (const Case &c : cases) {
    clear_img(mask);
    c.paint(mask);
    MLong score = -1, area = -1;
    MRECT box;
    zepPersonCutMeasure(edges, mask, &score, &box, &area);
    if (c.boundary) {
      EXPECT_EQ(score, zepSegScoreEval(edges, mask)) << c.what;
      EXPECT_EQ(area, 20 * 15) << c.what;  // box {10, 5, 29 + 1, 19 + 1}
    } else {
      EXPECT_EQ(score, 0) << c.what;
      EXPECT_EQ(area, 0) << c.what;
    }
  }
  // A real cut against an empty one: the real one stays.
  PersonCutTask a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  clear_img(mask);
  img_fill_rect(mask, 10, 5, 30, 20);
  zepPersonCutMeasure(edges, mask, &a.score, &a.box, &a.area);
  clear_img(mask);
  zepPersonCutMeasure(edges, mask, &b.score, &b.box, &b.area);
  EXPECT_EQ(zepPersonCutPrefersB(&a, &b), 0);
  // The choice rule itself: a higher score, or a clearly higher score with
  // a clearly larger box.
  const struct {
    MLong sa, aa, sb, ab;
    int32_t b;
  } rules[] = {{50, 1000, 51, 10, 1},     {50, 1000, 50, 5000, 1},  {100, 1000, 95, 1400, 1},
               {100, 1000, 95, 1300, 0}, {100, 1000, 94, 5000, 0}, {100, 1000, 100, 1000, 0}};
  for (const auto &r : rules) {
    a.score = r.sa, a.area = r.aa, b.score = r.sb, b.area = r.ab;
    EXPECT_EQ(zepPersonCutPrefersB(&a, &b), r.b) << r.sa << " " << r.aa << " " << r.sb << " " << r.ab;
  }
  release_img(nullptr, &mask);
  release_img(nullptr, &edges);
}

// A cut that fails takes no part in the choice: with the prior image's cut
// failing (its first allocation, threads refused so the cuts run in order,
// prior first), the work mask's cut is the person mask even where the
// uncut prior would win by area; with no cut left the builder fails.
TEST(PersonMask, FailedCutsTakeNoPartInTheChoice) {
  personscene::Geometry g;
  ImageRec *edges = flat_edges(g.w, g.h);
  {
    Builder b(g, edges);
    g_refuse_threads = true;
    const long live = vantrel_hook_heap_live();
    vantrel_hook_fail_alloc(nullptr, 1);
    const MRESULT res = b.run();
    vantrel_hook_fail_alloc(nullptr, 0);
    g_refuse_threads = false;
    EXPECT_EQ(live, vantrel_hook_heap_live());
    ASSERT_EQ(res, 0);
    ASSERT_NE(b.p.pPersonAux, nullptr);
    EXPECT_FALSE(only_cut_codes(b.p.pPersonAux)) << "the prior was not cut";
    ASSERT_NE(b.p.pMaskSaved, nullptr);
    EXPECT_TRUE(only_cut_codes(b.p.pMaskSaved)) << "the uncut prior became the person mask";
    EXPECT_GT(b.iou(), 0.85);
  }
  {
    Builder b(g, edges);
    b.p.lFrontCamera = 1;
    g_refuse_threads = true;
    vantrel_hook_fail_alloc(nullptr, 1);
    const MRESULT res = b.run();
    vantrel_hook_fail_alloc(nullptr, 0);
    g_refuse_threads = false;
    EXPECT_EQ(res, KELM_ERR_NO_MEMORY);
    EXPECT_EQ(b.p.pMaskSaved, nullptr);
  }
  release_img(nullptr, &edges);
}

// Every failing allocation of the engine's manager ends the first run with
// 4 (2 from the one detector allocation it reports so) or is a face mask
// that is left out; nothing stays allocated but the context's own images.
// Every failing allocation of the worker heap fails one cut at most.
TEST(PersonMask, EveryFailingAllocationIsReportedOrLeftOut) {
  for (bool heap : {false, true}) {
    int failed = 0, tolerated = 0;
    bool finished = false;
    personscene::Geometry g;  // a smaller picture: one run per allocation
    g.w = 160, g.h = 200, g.hx = 80, g.hy = 70, g.ra = 20, g.rb = 26;
    for (long n = 1; n < 400 && !finished; ++n) {
      Builder b(g);
      MHandle counted = heap ? nullptr : b.mgr;
      MMemFree(b.mgr, b.p.pu8RotBuf);
      b.p.pu8RotBuf = nullptr;
      const long mgrLive = vantrel_hook_mgr_live(b.mgr), heapLive = vantrel_hook_heap_live();
      b.newScratch();
      g_refuse_threads = true;  // one order of allocations
      const long before = vantrel_hook_alloc_count(counted);
      vantrel_hook_fail_alloc(counted, n);
      const MRESULT res = zepPersonMaskCreate(b.ctx.get());
      vantrel_hook_fail_alloc(counted, 0);
      g_refuse_threads = false;
      const long used = vantrel_hook_alloc_count(counted) - before;
      EXPECT_EQ(heapLive, vantrel_hook_heap_live()) << n;
      // What the context keeps: the scratch block on failure, the prior
      // and person mask images.
      long kept = 0;
      if (b.p.pu8RotBuf) ++kept;
      for (ImageRec *r : {b.p.pPersonAux, b.p.pMaskSaved})
        if (r) kept += 3;  // record, row table, pixels
      EXPECT_EQ(vantrel_hook_mgr_live(b.mgr), mgrLive + kept) << n;
      if (used < n) {
        EXPECT_EQ(res, 0);
        finished = true;
        break;
      }
      if (res == 0) {
        ++tolerated;
        ASSERT_NE(b.p.pMaskSaved, nullptr);
        EXPECT_TRUE(only_cut_codes(b.p.pMaskSaved)) << n;
      } else {
        EXPECT_FALSE(heap) << "a worker allocation failed the builder (" << n << ")";
        ++failed;
        EXPECT_TRUE(res == KELM_ERR_NO_MEMORY || res == KELM_ERR_INVALID_PARAM) << n << ": " << res;
      }
    }
    EXPECT_TRUE(finished);
    if (!heap) {
      EXPECT_GT(failed, 0);
    }
    printf("%s: %d failures reported, %d left out\n", heap ? "heap" : "manager", failed, tolerated);
  }
}

}  // namespace
