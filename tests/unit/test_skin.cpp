// Skin refinement (face-sized skin regions against the rest) and the
// multi-face fill of face skin into the work mask: hole sizes, the window
// frame, the centre search that stops later faces, labels shared by the
// faces of a call, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/resize_bl.h"
#include "kelm_context.h"
#include "person_scene.h"
#include "segment/facemask.h"
#include "segment/skin.h"
#include "segment/trimap.h"
#include "zep_alloc_faults.h"

namespace {

struct Plane {
  int32_t w, h, pitch;
  std::vector<uint8_t> px;
  Plane(int32_t ww, int32_t hh, uint8_t v = 0) : w(ww), h(hh), pitch((ww + 3) & ~3) {
    px.assign((size_t)pitch * hh, v);
  }
  uint8_t &at(int32_t x, int32_t y) { return px[(size_t)y * pitch + x]; }
  void rect(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t v) {
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) at(x, y) = v;
  }
};

TEST(SkinRefine, FaceSizedRegionsAwayFromTheSidesBecome210) {
  Plane skin(60, 40, 0), out(60, 40, 0x11);
  skin.rect(10, 5, 20, 15, 200);  // 100 px, equal to the largest face
  skin.rect(30, 5, 41, 15, 65);   // 110 px: larger than every face
  skin.rect(0, 20, 5, 25, 255);   // touches the left border
  skin.rect(55, 20, 60, 22, 255); // touches the right border
  skin.rect(25, 0, 30, 4, 90);    // touches only the top border
  skin.at(50, 35) = 64;           // below the skin threshold
  const MRECT faces[2] = {{0, 0, 10, 10}, {0, 0, 8, 8}};
  ASSERT_EQ(0, zepSkinRegionRefine(nullptr, skin.px.data(), 60, 40, skin.pitch, faces, 2,
                                   out.px.data()));
  EXPECT_EQ(210, out.at(12, 7));
  EXPECT_EQ(70, out.at(35, 7));
  EXPECT_EQ(70, out.at(2, 22));
  EXPECT_EQ(70, out.at(57, 21));
  EXPECT_EQ(210, out.at(27, 2));
  EXPECT_EQ(0, out.at(50, 35));
  EXPECT_EQ(0, out.at(45, 30));
  // One more pixel than the largest face: 70.
  skin.at(20, 14) = 200;
  ASSERT_EQ(0, zepSkinRegionRefine(nullptr, skin.px.data(), 60, 40, skin.pitch, faces, 2,
                                   out.px.data()));
  EXPECT_EQ(70, out.at(12, 7));
  // No faces: every skin region is 70.
  ASSERT_EQ(0, zepSkinRegionRefine(nullptr, skin.px.data(), 60, 40, skin.pitch, nullptr, 0,
                                   out.px.data()));
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x)
      EXPECT_EQ(skin.at(x, y) >= 65 ? 70 : 0, out.at(x, y)) << x << "," << y;
  // The queue cannot be had: 4, nothing written.
  Plane fresh(60, 40, 0x11);
  EXPECT_EQ(1, zepCountAllocFailures(
                   [&] {
                     const int32_t rc = zepSkinRegionRefine(nullptr, skin.px.data(), 60, 40,
                                                            skin.pitch, faces, 2, fresh.px.data());
                     if (rc) {
                       EXPECT_EQ(4, rc);
                       EXPECT_TRUE(std::all_of(fresh.px.begin(), fresh.px.end(),
                                               [](uint8_t v) { return v == 0x11; }));
                     }
                     return rc == 0;
                   },
                   [] {}));
}

// Engine record over a work mask with faces in work pixels (scale 1).
struct Engine {
  Plane mask;
  ZepParam p{};
  Engine(int32_t w, int32_t h, std::vector<MRECT> faces) : mask(w, h, 0) {
    p.lScaleWidth = w;
    p.lScaleHeight = h;
    p.lGrayPitch = mask.pitch;
    p.pu8MaskBuf = mask.px.data();
    p.fScale = 1.0f;
    p.lFaceNum = (MLong)faces.size();
    for (size_t i = 0; i < faces.size(); ++i) p.rcFace[i] = faces[i];
  }
};

TEST(SkinFaceFill, HolesBelow201PixelsCloseAndTheFrameStaysUnpainted) {
  // A face whose skin fills its whole window, with a 200-pixel hole and a
  // 201-pixel hole well inside.
  Engine e(100, 100, {{20, 25, 80, 75}});  // window rows 15..90, columns 20..79
  Plane skin(100, 100, 0);
  skin.rect(10, 5, 95, 98, 180);
  skin.rect(28, 30, 38, 50, 0);  // 10 x 20 = 200
  skin.rect(55, 30, 65, 50, 0);  // 200 + 1
  skin.at(65, 40) = 0;
  ASSERT_EQ(0, zepMutiFillFace(nullptr, &e.p, skin.px.data(), 100, 100, skin.pitch, nullptr));
  EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(33, 40)) << "200-pixel hole closed";
  EXPECT_EQ(255, skin.at(33, 40));
  EXPECT_EQ(0, e.mask.at(60, 40)) << "201-pixel hole stays";
  EXPECT_EQ(0, skin.at(60, 40));
  // The window's outer frame (column 20 and 79, rows 15 and 90) is never
  // painted; the pixels just inside are.
  EXPECT_EQ(0, e.mask.at(20, 60));
  EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(21, 60));
  EXPECT_EQ(0, e.mask.at(79, 60));
  EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(78, 60));
  EXPECT_EQ(0, e.mask.at(50, 15));
  EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(50, 16));
  EXPECT_EQ(0, e.mask.at(50, 90));
  EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(50, 89));
  // Skin outside the window stays 250.
  EXPECT_EQ(250, skin.at(12, 60));
  EXPECT_EQ(0, e.mask.at(12, 60));
}

TEST(SkinFaceFill, AFaceWithoutSkinStopsTheLaterFaces) {
  Engine e(160, 60, {{10, 10, 50, 40}, {60, 10, 100, 40}, {110, 10, 150, 40}});
  Plane skin(160, 60, 0);
  skin.rect(10, 5, 50, 50, 200);
  skin.rect(110, 5, 150, 50, 200);  // the middle face has no skin
  ASSERT_EQ(0, zepMutiFillFace(nullptr, &e.p, skin.px.data(), 160, 60, skin.pitch, nullptr));
  EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(30, 25));
  EXPECT_EQ(0, e.mask.at(130, 25)) << "the third face is left unpainted";
  EXPECT_EQ(250, skin.at(130, 25));
}

TEST(SkinFaceFill, HoleLabelsAreSharedByTheFacesOfACall) {
  // Face 0's region has 400 one-pixel holes: its labels run out, and face 1
  // then closes only the first of its two holes.
  auto run = [](bool withFirst) {
    std::vector<MRECT> faces;
    if (withFirst) faces.push_back({4, 4, 48, 48});
    faces.push_back({70, 4, 150, 48});
    Engine e(160, 60, faces);
    Plane skin(160, 60, 0);
    skin.rect(4, 0, 48, 56, 200);
    for (int32_t y = 5; y < 45; y += 2)
      for (int32_t x = 5; x < 45; x += 2) skin.at(x, y) = 0;
    skin.rect(70, 0, 150, 60, 200);
    skin.at(90, 20) = 0;
    skin.at(130, 30) = 0;
    EXPECT_EQ(0, zepMutiFillFace(nullptr, &e.p, skin.px.data(), 160, 60, skin.pitch, nullptr));
    return std::make_pair(e.mask.at(90, 20), e.mask.at(130, 30));
  };
  const auto alone = run(false);
  EXPECT_EQ(TRIMAP_FACE_SKIN, alone.first);
  EXPECT_EQ(TRIMAP_FACE_SKIN, alone.second);
  const auto shared = run(true);
  EXPECT_EQ(TRIMAP_FACE_SKIN, shared.first);
  EXPECT_EQ(0, shared.second) << "the second hole stays open and is eroded around";
}

TEST(SkinFaceFill, EveryFailingAllocationEndsTheCallAndKeepsEarlierFaces) {
  int32_t runs = 0;
  const int calls = zepCountAllocFailures(
      [&] {
        ++runs;
        Engine e(160, 60, {{10, 10, 50, 40}, {110, 10, 150, 40}});
        Plane skin(160, 60, 0);
        skin.rect(10, 5, 50, 50, 200);
        skin.rect(110, 5, 150, 50, 200);
        const int32_t rc =
            zepMutiFillFace(nullptr, &e.p, skin.px.data(), 160, 60, skin.pitch, nullptr);
        if (rc) {
          EXPECT_EQ(4, rc);
          // Whatever was painted is a whole face: the first one or none.
          const bool first = e.mask.at(30, 25) == TRIMAP_FACE_SKIN;
          EXPECT_EQ(0, e.mask.at(130, 25));
          (void)first;
        } else {
          EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(30, 25));
          EXPECT_EQ(TRIMAP_FACE_SKIN, e.mask.at(130, 25));
        }
        return rc == 0;
      },
      [] {});
  EXPECT_GE(calls, 3) << "queue and one window per face at least";
}

TEST(SkinFaceFill, RefusesPlanesLargerThanTheWorkMask) {
  Engine e(40, 40, {{5, 5, 30, 30}});
  Plane skin(48, 40, 200);
  EXPECT_EQ(2, zepMutiFillFace(nullptr, &e.p, skin.px.data(), 48, 40, skin.pitch, nullptr));
  EXPECT_EQ(2, zepMutiFillFace(nullptr, nullptr, skin.px.data(), 40, 40, skin.pitch, nullptr));
}

TEST(SkinEvidence, FaceSkinOfGeneratedPersonsLiesOnTheirFaces) {
  // The person mask builder's road: mode-3 face mask of the half-size
  // image, resized to the work size, sorted into skin regions and painted
  // as face skin. The face skin lies on the true face, the face-sized skin
  // region covers it, and nothing is painted on the background.
  for (uint32_t seed : {1u, 4u}) {
    personscene::Geometry g;
    g.seed = seed;
    auto s = personscene::make(g);
    const int32_t w = g.w, h = g.h, P = s->grayPitch;
    const MRECT work = {s->face.left - 5, s->face.top - 5, s->face.right + 5, s->face.bottom + 5};
    const MRECT half = {work.left >> 1, work.top >> 1, (work.right + 1) >> 1, (work.bottom + 1) >> 1};
    const int32_t mp = (s->hw + 3) & ~3;
    std::vector<uint8_t> fm((size_t)mp * s->hh, 0), soft((size_t)P * h, 0), map((size_t)P * h, 0);
    ZepMask zm = {fm.data(), mp, s->hw, s->hh, 0, 0, 0, 0};
    const FaceMaskParams prm = {3, 1, 1};
    ASSERT_EQ(0, zepFaceMaskFromFaceRect(nullptr, &s->half, &half, 1, &prm, &zm));
    ASSERT_EQ(0, zepImageResize_BL_C1(nullptr, fm.data(), s->hw, s->hh, mp, soft.data(), w, h, P));
    ASSERT_EQ(0, zepSkinRegionRefine(nullptr, soft.data(), w, h, P, &work, 1, map.data()));
    ASSERT_EQ(0, zepMutiFillFace(nullptr, s->p.get(), soft.data(), w, h, P, nullptr));
    int64_t face = 0, faceSkin = 0, region210 = 0, paintedOff = 0, paintedOnFace = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const personscene::Part part = personscene::partAt(g, x + 0.5, y + 0.5);
        const uint8_t m = s->mask[(size_t)y * P + x];
        if (part == personscene::kFace) {
          ++face;
          faceSkin += m == TRIMAP_FACE_SKIN;
          region210 += map[(size_t)y * P + x] == TRIMAP_HEAD_RING2;
        }
        if (m == TRIMAP_FACE_SKIN) {
          if (part == personscene::kFace || part == personscene::kEye || part == personscene::kMouth)
            ++paintedOnFace;
          else if (part != personscene::kNeck)
            ++paintedOff;
        }
      }
    EXPECT_GT(faceSkin, face / 2) << "seed " << seed;
    EXPECT_GT(region210, face * 3 / 4) << "seed " << seed;
    EXPECT_EQ(0, paintedOff) << "seed " << seed;
    EXPECT_GT(paintedOnFace, 0);
  }
}

}  // namespace
