// One real photo in both builds (tests/data/astronaut_320.pgm): the face
// cascade's box, the host engine's face and the two eyes of the eye-centre
// engine are integer results, identical on the 32-bit and the 64-bit build.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cascade_test_util.h"
#include "face/kobaldine_eyes.h"
#include "face/models.h"
#include "face/plox_cascade.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

GrayPlane ReadPgm(const std::string &path) {
  GrayPlane g;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return g;
  int w = 0, h = 0, maxv = 0;
  if (fscanf(f, "P5 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255 && fgetc(f) != EOF) {
    g = GrayPlane(w, h);
    if (fread(g.px.data(), 1, g.px.size(), f) != g.px.size()) g = GrayPlane();
  }
  fclose(f);
  return g;
}

GrayPlane Photo() { return ReadPgm(std::string(DEFOCUS_SOURCE_DIR) + "/tests/data/astronaut_320.pgm"); }

}  // namespace

TEST(FacePhoto, CascadeBoxHostFaceAndEyesAreTheSameOnEveryBuild) {
  vantrel_hook_reset();
  GrayPlane g = Photo();
  ASSERT_EQ(320, g.w);
  // The 12-stage face model with an all-pass mask.
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, wqFaceModel);
  ASSERT_NE(nullptr, c);
  GrayPlane mask(160, 160, 255);
  int32_t box[4] = {0};
  ASSERT_EQ(1, plox_DetectCascadeObjects(nullptr, g.image(), mask.image(), c, box, 0, nullptr, nullptr, 0));
  const int32_t wantBox[4] = {119, 34, 175, 90};
  EXPECT_EQ(0, memcmp(wantBox, box, sizeof(box)))
      << box[0] << ", " << box[1] << ", " << box[2] << ", " << box[3];
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);

  // The host engine on an NV21 frame of the photo.
  std::vector<MByte> nv21((size_t)320 * 320 * 3 / 2, 128);
  memcpy(nv21.data(), g.px.data(), (size_t)320 * 320);
  TORQOFFSCREEN d = {};
  d.u32PixelArrayFormat = KELM_PAF_NV21;
  d.i32Width = d.i32Height = 320;
  d.ppu8Plane[0] = nv21.data();
  d.ppu8Plane[1] = nv21.data() + 320 * 320;
  d.pi32Pitch[0] = d.pi32Pitch[1] = 320;
  MRECT rects[HOST_FACE_MAX];
  MLong orients[HOST_FACE_MAX], r1[HOST_FACE_MAX], r2[HOST_FACE_MAX], r3[HOST_FACE_MAX];
  HostFaceResult res = {rects, r1, 0, orients, r2, r3};
  MHandle engine = nullptr;
  ASSERT_EQ(VANTREL_OK, HUX_InitialFaceEngine(nullptr, &engine, 8, 30, 10));
  ASSERT_EQ(VANTREL_OK, HUX_StillImageFaceDetection(nullptr, engine, &d, &res, 0, 0, 0, 0));
  HUX_UninitialFaceEngine(nullptr, engine);
  ASSERT_EQ(1, res.lFaceNum);
  EXPECT_EQ(1, orients[0]);
  const MLong wantHost[4] = {107, 38, 176, 107};
  EXPECT_EQ(0, memcmp(wantHost, &rects[0], sizeof(wantHost)))
      << rects[0].left << ", " << rects[0].top << ", " << rects[0].right << ", " << rects[0].bottom;

  // The eyes inside the cascade's box.
  KobaldineEyeEngine *e = nullptr;
  ASSERT_EQ(0, YQ_KOBALDINE_InitialEngine(nullptr, &e));
  TORQOFFSCREEN gray = {};
  gray.u32PixelArrayFormat = 0x701;
  gray.i32Width = gray.i32Height = 320;
  gray.ppu8Plane[0] = g.px.data();
  gray.pi32Pitch[0] = 320;
  int32_t orient = 1;
  KobaldineFaceList faces = {box, &orient, 1};
  KobaldineEyeResult er;
  ASSERT_EQ(0, YQ_KOBALDINE_EyeCenterLocation(e, &gray, &faces, &er));
  const int32_t wantEyes[8] = {120, 53, 19, 19, 145, 53, 20, 20};
  EXPECT_EQ(0, memcmp(wantEyes, er.faceEyes[0].eye, sizeof(wantEyes)))
      << er.faceEyes[0].eye[0][0] << ", " << er.faceEyes[0].eye[0][1] << ", " << er.faceEyes[0].eye[0][2] << ", "
      << er.faceEyes[0].eye[0][3] << ", " << er.faceEyes[0].eye[1][0] << ", " << er.faceEyes[0].eye[1][1] << ", "
      << er.faceEyes[0].eye[1][2] << ", " << er.faceEyes[0].eye[1][3];
  // One eye on each side of the box, in its upper 60 % (the cascade's box
  // runs from the forehead to the mouth; both eye rectangles come from the
  // open-eye cascade and lie on the eyes).
  for (int k = 0; k < 2; k++) {
    const int32_t *r = er.faceEyes[0].eye[k];
    EXPECT_GT(r[2], 1);
    EXPECT_LT(r[1] + r[3] / 2, box[1] + 6 * (box[3] - box[1]) / 10);
    EXPECT_GT(r[1] + r[3] / 2, box[1]);
  }
  EXPECT_LT(er.faceEyes[0].eye[0][0] + er.faceEyes[0].eye[0][2] / 2, (box[0] + box[2]) / 2);
  EXPECT_GT(er.faceEyes[0].eye[1][0] + er.faceEyes[0].eye[1][2] / 2, (box[0] + box[2]) / 2);
  YQ_KOBALDINE_UnInitialEngine(e);
  EXPECT_EQ(0, vantrel_hook_heap_live());
}
