// Exported facial-point entries on a real face: points on the features,
// the same points for every format and orientation, argument checks,
// output modes, progress and cancel, the no-face path, the contour modes,
// and every failing allocation.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "face/models.h"
#include "face/plox_stages.h"
#include "plox.h"
#include "plox_test_util.h"
#include "vantrel_testhooks.h"

namespace {

const int32_t kBox[4] = {50, 50, 147, 147};  // face box of the astronaut fixture

// Features marked by hand on the fixture (3x and 8x close-ups with a pixel
// grid): eye corners, mouth corners, upper and lower lip centres, and the
// nose base between the nostrils.
struct Truth {
  int32_t index;  // working point
  int32_t x, y;
};
const Truth kTruth[] = {{0, 66, 85},  {3, 86, 87},   {4, 111, 89}, {7, 132, 87}, {8, 76, 125},
                        {10, 118, 126}, {9, 96, 122}, {11, 96, 138}, {15, 97, 115}};

// Mode-6 output position of a working point.
int32_t Mode6Slot(int32_t index) { return index == 15 ? 12 : index; }

struct Result {
  int32_t rc = -1;
  PloxPoint pts[16];
  PloxFaceInfo info;
};

Result Detect(const PloxImageDesc &d, const int32_t *box, int32_t orient, int32_t mode,
           PloxProgressCallback cb = nullptr, void *user = nullptr) {
  Result r;
  for (PloxPoint &p : r.pts) p = {-7, -7};
  r.info = {box[0], box[1], box[2], box[3], orient, r.pts, mode};
  r.rc = PLOX_FeatureDetect(nullptr, &d, &r.info, cb, user);
  return r;
}

double Dist(PloxPoint p, int32_t x, int32_t y) { return hypot(p.x - x, p.y - y); }

}  // namespace

// Measured on the fixture (box from OpenCV's frontal face cascade): eye
// corners within 3.0 pixels of the marks, mouth corners, lips and nose
// within 5.1 (the right mouth corner, 5 pixels short of the lip's end);
// the eyes' centres are 44 pixels apart. Tolerances: 5 and 7 pixels.
TEST(PloxRealFace, PointsFallOnTheFeatures) {
  const Bgr face = AstronautFace();
  ASSERT_EQ(face.w, 200) << "fixture missing";
  HostImage h = MakeHost(face, 0x201u);
  Result r = Detect(h.desc, kBox, 1, 6);
  ASSERT_EQ(r.rc, 0);
  for (const Truth &t : kTruth) {
    const bool eye = t.index == 0 || t.index == 3 || t.index == 4 || t.index == 7;
    EXPECT_LE(Dist(r.pts[Mode6Slot(t.index)], t.x, t.y), eye ? 5.0 : 7.0)
        << "P" << t.index << " at " << r.pts[Mode6Slot(t.index)].x << "," << r.pts[Mode6Slot(t.index)].y;
  }
  // Points above the eyes lie above them, the lips between the corners.
  EXPECT_LT(r.pts[1].y, r.pts[0].y);
  EXPECT_LT(r.pts[6].y, r.pts[7].y);
  EXPECT_LT(r.pts[9].y, r.pts[11].y);
}

// The whole-image entry finds the face itself on the 200 x 200 picture
// (detection at 160 pixels): measured box {65, 51, 145, 131} (IoU 0.68
// with the fixture's box) and points within 9.1 pixels of the marks.
TEST(PloxRealFace, WholeImageEntryFindsTheFaceAndItsPoints) {
  const Bgr face = AstronautFace();
  ASSERT_EQ(face.w, 200);
  HostImage h = MakeHost(face, 0x201u);
  PloxPoint pts[13];
  PloxFaceInfo info = {0, 0, 0, 0, 1, pts, 6};
  ASSERT_EQ(PLOX_FaceFeatureDetect(nullptr, &h.desc, &info, nullptr, nullptr), 0);
  const double ix = std::min(info.right, kBox[2]) - std::max(info.left, kBox[0]);
  const double iy = std::min(info.bottom, kBox[3]) - std::max(info.top, kBox[1]);
  const double inter = std::max(0.0, ix) * std::max(0.0, iy);
  const double uni = 97.0 * 97.0 + (double)(info.right - info.left) * (info.bottom - info.top) - inter;
  EXPECT_GE(inter / uni, 0.5) << info.left << " " << info.top << " " << info.right << " " << info.bottom;
  for (const Truth &t : kTruth) EXPECT_LE(Dist(pts[Mode6Slot(t.index)], t.x, t.y), 11.0) << "P" << t.index;

  // The packed 24-bit form returns the same box and the four points.
  int32_t rect[4] = {0}, p8[8] = {0};
  const PloxModelSet models = {wqFaceModel, nullptr, wqNoseModel, wqMouthModel};
  std::vector<uint8_t> packed(face.px);  // 600-byte rows: already a multiple of 4
  ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, packed.data(), 200, 200, 24, rect, p8), 0);
  EXPECT_EQ(rect[0], info.left);
  EXPECT_EQ(rect[3], info.bottom);
  const int32_t idx[4] = {0, 7, 8, 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p8[2 * i], pts[idx[i]].x);
    EXPECT_EQ(p8[2 * i + 1], pts[idx[i]].y);
  }
}

// Every format of the per-face entry at every orientation: the picture is
// turned so the face's top points where the orientation says, the points
// are turned back, and they equal the upright BGR points exactly for every
// format whose crop sees the same gray (all but 565, whose 5- and 6-bit
// fields change the gray: measured within 2 pixels, tolerance 3).
TEST(PloxRealFace, SamePointsForEveryFormatAndOrientation) {
  const Bgr face = Padded(AstronautFace(), 208, 208);  // tiled luma needs 16 | width
  HostImage ref = MakeHost(face, 0x201u);
  Result r0 = Detect(ref.desc, kBox, 1, 6);
  ASSERT_EQ(r0.rc, 0);
  const uint32_t formats[] = {0x101u, 0x105u, 0x201u, 0x204u, 0x501u, 0x502u, 0x503u, 0x504u,
                              0x601u, 0x602u, 0x603u, 0x701u, 0x801u, 0x802u, 0x803u, 0xC01u};
  for (uint32_t f : formats) {
    for (int32_t o = 1; o <= 4; ++o) {
      const Turn turn{o, face.w, face.h};
      const Bgr t = Turned(face, o);
      HostImage h = MakeHost(t, f);
      int32_t box[4];
      turn.box(kBox, box);
      Result r = Detect(h.desc, box, o, 6);
      ASSERT_EQ(r.rc, 0) << std::hex << f << " orientation " << o;
      const int32_t tol = (f == 0x101u || f == 0x105u) ? 3 : 0;
      for (int i = 0; i < 13; ++i) {
        int32_t x, y;
        turn.unmap(r.pts[i].x, r.pts[i].y, &x, &y);
        EXPECT_NEAR(x, r0.pts[i].x, tol) << std::hex << f << std::dec << " o" << o << " point " << i;
        EXPECT_NEAR(y, r0.pts[i].y, tol) << std::hex << f << std::dec << " o" << o << " point " << i;
      }
    }
  }
}

// The same on the scaled path: the fixture enlarged four times (nearest)
// gives a 391 x 469 crop, shrunk to a longer side of 400 (Q10 step 1200);
// every orientation samples the same crop pixels and maps back through the
// same rounding.
TEST(PloxRealFace, SamePointsOnScaledCropsAtEveryOrientation) {
  const Bgr small = AstronautFace();
  ASSERT_EQ(small.w, 200);
  Bgr big;
  big.w = big.h = 800;
  big.px.resize((size_t)800 * 800 * 3);
  for (int32_t y = 0; y < 800; ++y)
    for (int32_t x = 0; x < 800; ++x) memcpy(big.at(x, y), small.at(x / 4, y / 4), 3);
  const int32_t box[4] = {200, 200, 591, 591};
  HostImage ref = MakeHost(big, 0x201u);
  const Result r0 = Detect(ref.desc, box, 1, 6);
  ASSERT_EQ(r0.rc, 0);
  // The points scale with the picture: within the fixture's tolerances of
  // four times the marks.
  for (const Truth &t : kTruth) EXPECT_LE(Dist(r0.pts[Mode6Slot(t.index)], 4 * t.x + 2, 4 * t.y + 2), 4 * 7.0) << t.index;
  for (uint32_t f : {0x201u, 0x701u, 0x802u}) {
    for (int32_t o = 1; o <= 4; ++o) {
      const Turn turn{o, big.w, big.h};
      HostImage h = MakeHost(Turned(big, o), f);
      int32_t tb[4];
      turn.box(box, tb);
      const Result r = Detect(h.desc, tb, o, 6);
      ASSERT_EQ(r.rc, 0);
      for (int i = 0; i < 13; ++i) {
        int32_t x, y;
        turn.unmap(r.pts[i].x, r.pts[i].y, &x, &y);
        EXPECT_EQ(x, r0.pts[i].x) << std::hex << f << std::dec << " o" << o << " point " << i;
        EXPECT_EQ(y, r0.pts[i].y) << std::hex << f << std::dec << " o" << o << " point " << i;
      }
    }
  }
}

// Every format of the whole-image entry finds the face of the fixture and
// places its points (565 packed with red in the high field, as the
// detection copy of 0x101 reads it; 4:2:2 and the two-plane formats with
// BT.601 chroma): measured within 9.0 pixels of the marks for every format
// (tolerance 11).
TEST(PloxRealFace, WholeImageEntryForEveryFormat) {
  const Bgr face = AstronautFace();
  ASSERT_EQ(face.w, 200);
  const int32_t W = face.w, H = face.h;
  auto yuv = [&](int32_t x, int32_t y, uint8_t *Y, uint8_t *U, uint8_t *V) {
    const uint8_t *p = face.at(x, y);
    *Y = GrayOfBgr(p);
    *U = (uint8_t)lround(128 - 0.169 * p[2] - 0.331 * p[1] + 0.5 * p[0]);
    *V = (uint8_t)lround(128 + 0.5 * p[2] - 0.419 * p[1] - 0.081 * p[0]);
  };
  for (uint32_t f : {0x201u, 0x204u, 0x101u, 0x105u, 0x401u, 0x402u, 0x602u, 0x801u}) {
    std::vector<uint8_t> buf;
    int32_t pitch = W;
    if (f == 0x201u || f == 0x204u) {
      HostImage h = MakeHost(face, f);
      buf = h.buf;
      pitch = h.desc.pitch;
    } else if (f == 0x101u || f == 0x105u) {
      pitch = 2 * W;
      buf.assign((size_t)pitch * H, 0);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t *p = face.at(x, y);
          const uint32_t r = p[2] >> 3, g = p[1] >> 2, b = p[0] >> 3;
          const uint16_t v = (uint16_t)(f == 0x101u ? (r << 11) | (g << 5) | b : (b << 11) | (g << 5) | r);
          memcpy(&buf[(size_t)y * pitch + 2 * x], &v, 2);
        }
    } else if (f == 0x401u || f == 0x402u) {
      pitch = 2 * W;
      buf.assign((size_t)pitch * H, 0);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; x += 2) {
          uint8_t y0, y1, u, v, u1, v1;
          yuv(x, y, &y0, &u, &v);
          yuv(x + 1, y, &y1, &u1, &v1);
          uint8_t *g = &buf[(size_t)y * pitch + 2 * x];
          if (f == 0x401u) { g[0] = y0; g[1] = u; g[2] = y1; g[3] = v; }
          else { g[0] = y1; g[1] = v; g[2] = y0; g[3] = u; }
        }
    } else {
      buf.assign((size_t)W * H * 3 / 2, 0);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          uint8_t Y, U, V;
          yuv(x, y, &Y, &U, &V);
          buf[(size_t)y * W + x] = Y;
          if ((x | y) & 1) continue;
          if (f == 0x602u) {
            buf[(size_t)W * H + (y / 2) * (W / 2) + x / 2] = U;
            buf[(size_t)W * H * 5 / 4 + (y / 2) * (W / 2) + x / 2] = V;
          } else {
            buf[(size_t)W * H + (y / 2) * W + x] = V;
            buf[(size_t)W * H + (y / 2) * W + x + 1] = U;
          }
        }
    }
    PloxImageDesc d = {W, H, f, pitch, buf.data()};
    PloxPoint pts[13];
    PloxFaceInfo info = {0, 0, 0, 0, 1, pts, 6};
    ASSERT_EQ(PLOX_FaceFeatureDetect(nullptr, &d, &info, nullptr, nullptr), 0) << std::hex << f;
    EXPECT_GT(info.right - info.left, 40) << std::hex << f << ": no face found";
    for (const Truth &t : kTruth)
      EXPECT_LE(Dist(pts[Mode6Slot(t.index)], t.x, t.y), 11.0) << std::hex << f << std::dec << " P" << t.index;
  }
  // The packed 16-bit form reads 565 words of 0x101 with rows padded to 4 bytes.
  const int32_t w = 198, pitch = (2 * w + 3) & ~3;
  std::vector<uint8_t> packed((size_t)pitch * H, 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *p = face.at(x, y);
      const uint16_t v = (uint16_t)(((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3));
      memcpy(&packed[(size_t)y * pitch + 2 * x], &v, 2);
    }
  const PloxModelSet models = {wqFaceModel, nullptr, wqNoseModel, wqMouthModel};
  int32_t rect[4] = {0}, p8[8] = {0};
  ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, packed.data(), w, H, 16, rect, p8), 0);
  EXPECT_GT(rect[2] - rect[0], 40) << "face found";
  EXPECT_LE(hypot(p8[0] - 66, p8[1] - 85), 11.0);
  EXPECT_LE(hypot(p8[2] - 132, p8[3] - 87), 11.0);
}

TEST(PloxEntries, ArgumentChecks) {
  std::vector<uint8_t> px(1024 * 600 * 3, 120);
  struct Case {
    int32_t w, h;
    uint32_t format;
    int32_t box[4], orient, mode, rc;
  } cases[] = {
      {200, 200, 0x201u, {10, 10, 29, 60}, 1, 6, 2},   // right - left = 19
      {200, 200, 0x201u, {10, 10, 60, 29}, 1, 6, 2},
      {200, 200, 0x201u, {10, 10, 30, 30}, 1, 6, 0},   // 20 passes
      {200, 200, 0x201u, {-1, 10, 60, 60}, 1, 6, 2},
      {200, 200, 0x201u, {10, 10, 200, 60}, 1, 6, 2},
      {200, 200, 0x201u, {10, 10, 60, 200}, 1, 6, 2},
      {200, 200, 0x401u, {10, 10, 60, 60}, 1, 6, 2},   // whole-image format only
      {200, 200, 0x804u, {10, 10, 60, 60}, 1, 6, 2},
      {1000, 600, 0xC01u, {10, 10, 60, 60}, 1, 6, 2},  // width not a multiple of 16
      {1000, 608, 0xC01u, {10, 10, 60, 60}, 1, 6, 2},  // a multiple height does not do
      {1024, 600, 0xC01u, {10, 10, 60, 60}, 1, 6, 0},
      {200, 200, 0x201u, {10, 10, 60, 60}, 2, 8, 2},   // mode 8: BGR only upright
      {200, 200, 0x701u, {10, 10, 60, 60}, 3, 8, 2},
      {200, 200, 0x204u, {10, 10, 60, 60}, 1, 8, 2},   // mode 8 refuses RGB
      {200, 200, 0x501u, {10, 10, 60, 60}, 2, 8, 0},
      {200, 200, 0x201u, {10, 10, 60, 60}, 1, 0, 2},
      {200, 200, 0x201u, {10, 10, 60, 60}, 1, 9, 2},
  };
  for (const Case &c : cases) {
    PloxImageDesc d = {c.w, c.h, c.format, c.w * 3, px.data()};
    const Result r = Detect(d, c.box, c.orient, c.mode);
    EXPECT_EQ(r.rc, c.rc) << std::hex << c.format << std::dec << " " << c.box[2] << " mode " << c.mode;
    if (c.rc == 2) {
      EXPECT_EQ(r.pts[0].x, -7) << "nothing written";
    }
  }
  PloxImageDesc d = {200, 200, 0x201u, 600, px.data()};
  PloxFaceInfo info = {10, 10, 60, 60, 1, nullptr, 6};
  EXPECT_EQ(PLOX_FeatureDetect(nullptr, nullptr, &info, nullptr, nullptr), 2);
  EXPECT_EQ(PLOX_FeatureDetect(nullptr, &d, nullptr, nullptr, nullptr), 2);
  d.data = nullptr;
  PloxPoint pts[16];
  info.points = pts;
  EXPECT_EQ(PLOX_FeatureDetect(nullptr, &d, &info, nullptr, nullptr), 2);
  // The whole-image entries.
  d = {200, 200, 0x501u, 400, px.data()};
  EXPECT_EQ(PLOX_FaceFeatureDetect(nullptr, &d, &info, nullptr, nullptr), 2);
  d.format = 0x201u;
  info.mode = 9;
  EXPECT_EQ(PLOX_FaceFeatureDetect(nullptr, &d, &info, nullptr, nullptr), 2);
  const PloxModelSet models = {wqFaceModel, nullptr, wqNoseModel, wqMouthModel};
  int32_t rect[4], p8[8];
  EXPECT_EQ(DetectFaceAndFeature(nullptr, &models, px.data(), 100, 100, 32, rect, p8), 2);
  EXPECT_EQ(DetectFaceAndFeature(nullptr, &models, px.data(), 0, 100, 24, rect, p8), 2);
  EXPECT_EQ(DetectFaceAndFeature(nullptr, nullptr, px.data(), 100, 100, 24, rect, p8), 2);
}

TEST(PloxEntries, OutputModes) {
  const Bgr face = AstronautFace();
  HostImage h = MakeHost(face, 0x201u);
  const Result all = Detect(h.desc, kBox, 1, 6);
  ASSERT_EQ(all.rc, 0);
  // Mode 7 gives P0..P14: the contour points P12..P14 come from it.
  const Result contour = Detect(h.desc, kBox, 1, 7);
  ASSERT_EQ(contour.rc, 0);
  struct Case {
    int32_t mode, count, rc;
    std::vector<int32_t> idx;  // working points
  } cases[] = {
      {1, 4, 0, {0, 7, 8, 10}},
      {2, 5, 0, {0, 7, 8, 10, 15}},
      {5, 12, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {3, 7, 0, {0, 7, 8, 10, 12, 13, 14}},
      {4, 8, 0, {0, 7, 8, 10, 12, 13, 14, 15}},
      {8, 16, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const Case &c : cases) {
    const Result r = Detect(h.desc, kBox, 1, c.mode);
    EXPECT_EQ(r.rc, c.rc) << c.mode;
    for (int i = 0; i < c.count; ++i) {
      const int32_t k = c.idx[i];
      // The contour round trip may move the other points by one crop
      // pixel; on this fixture the crop step is one image pixel.
      const PloxPoint want = (k >= 12 && k <= 14) ? contour.pts[k] : all.pts[Mode6Slot(k)];
      EXPECT_EQ(r.pts[i].x, want.x) << "mode " << c.mode << " slot " << i;
      EXPECT_EQ(r.pts[i].y, want.y) << "mode " << c.mode << " slot " << i;
    }
    if (c.count < 16) {
      EXPECT_EQ(r.pts[c.count].x, -7) << "mode " << c.mode << " wrote past its points";
    }
  }
}

namespace {
struct Progress {
  std::vector<int32_t> seen;
  int32_t cancelAt = -1;
  static int32_t cb(int32_t pct, int32_t zero, void *u) {
    Progress *p = (Progress *)u;
    EXPECT_EQ(zero, 0);
    p->seen.push_back(pct);
    return pct == p->cancelAt ? 1 : 0;
  }
};
}  // namespace

TEST(PloxEntries, ProgressAndCancel) {
  const Bgr face = AstronautFace();
  HostImage h = MakeHost(face, 0x201u);
  Progress ok;
  EXPECT_EQ(Detect(h.desc, kBox, 1, 6, Progress::cb, &ok).rc, 0);
  EXPECT_EQ(ok.seen, (std::vector<int32_t>{50, 75, 100}));
  // A cancel at the half-way report skips every stage; the final report is
  // still made once and nothing is written.
  Progress half;
  half.cancelAt = 50;
  const Result r = Detect(h.desc, kBox, 1, 6, Progress::cb, &half);
  EXPECT_EQ(r.rc, 6);
  EXPECT_EQ(half.seen, (std::vector<int32_t>{50, 100}));
  EXPECT_EQ(r.pts[0].x, -7);
  Progress last;
  last.cancelAt = 100;
  EXPECT_EQ(Detect(h.desc, kBox, 1, 6, Progress::cb, &last).rc, 6);
  Progress contour;
  EXPECT_EQ(Detect(h.desc, kBox, 1, 3, Progress::cb, &contour).rc, 0);
  EXPECT_EQ(contour.seen, (std::vector<int32_t>{42, 63, 85, 91, 95, 100}));
  // A cancel after the chin or the left side ends the contour stage there;
  // the mode's points are still written.
  for (int32_t at : {91, 95}) {
    Progress cut;
    cut.cancelAt = at;
    const Result c = Detect(h.desc, kBox, 1, 3, Progress::cb, &cut);
    EXPECT_EQ(c.rc, 6) << at;
    EXPECT_EQ(cut.seen.back(), at);
    EXPECT_NE(c.pts[0].x, -7) << at;
  }
}

// A picture without a face: the default points, result 0, the caller's box
// untouched; in a contour mode the caller's box (here far outside the
// picture) is never used for a copy.
TEST(PloxEntries, NoFaceGivesTheDefaultPoints) {
  std::vector<uint8_t> px(640 * 480 * 3, 128);
  PloxImageDesc d = {640, 480, 0x201u, 640 * 3, px.data()};
  for (int32_t mode : {1, 3}) {
    PloxPoint pts[7];
    memset(pts, 0x55, sizeof pts);
    PloxFaceInfo info = {3, -100000, 99999, 4, 1, pts, mode};
    EXPECT_EQ(PLOX_FaceFeatureDetect(nullptr, &d, &info, nullptr, nullptr), 0) << mode;
    EXPECT_EQ(info.top, -100000);
    EXPECT_EQ(info.right, 99999);
    EXPECT_EQ(pts[0].x, 160);
    EXPECT_EQ(pts[0].y, 120);
    EXPECT_EQ(pts[1].x, 480);
    EXPECT_EQ(pts[1].y, 120);
    EXPECT_EQ(pts[2].x, 240);
    EXPECT_EQ(pts[2].y, 300);
    EXPECT_EQ(pts[3].x, 400);
    EXPECT_EQ(pts[3].y, 300);
  }
}

// The contour copy of the whole-image entry on a two-plane picture reads
// the luma plane at 8 bits with the pitch: the picture ends at a guard
// page, and the face is found low enough for the copy to reach its last
// luma row.
TEST(PloxEntries, ContourCopyOfPlanarFormatsStaysInTheLumaPlane) {
  const Bgr face = AstronautFace();
  const int32_t W = face.w, H = face.h;
  for (uint32_t f : {0x602u, 0x801u}) {
    GuardedBytes buf((size_t)W * H * 3 / 2);
    uint8_t *Y = buf.data;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) Y[y * W + x] = GrayOfBgr(face.at(x, y));
    auto chroma = [&](int32_t x, int32_t y, int32_t *u, int32_t *v) {
      const uint8_t *p = face.at(x, y);
      *u = (int32_t)lround(128 - 0.169 * p[2] - 0.331 * p[1] + 0.5 * p[0]);
      *v = (int32_t)lround(128 + 0.5 * p[2] - 0.419 * p[1] - 0.081 * p[0]);
    };
    for (int32_t y = 0; y < H / 2; ++y)
      for (int32_t x = 0; x < W / 2; ++x) {
        int32_t u, v;
        chroma(2 * x, 2 * y, &u, &v);
        if (f == 0x602u) {
          Y[W * H + y * (W / 2) + x] = (uint8_t)u;
          Y[W * H * 5 / 4 + y * (W / 2) + x] = (uint8_t)v;
        } else {
          Y[W * H + y * W + 2 * x] = (uint8_t)v;
          Y[W * H + y * W + 2 * x + 1] = (uint8_t)u;
        }
      }
    PloxImageDesc d = {W, H, f, W, Y};
    PloxPoint pts[7];
    PloxFaceInfo info = {0, 0, 0, 0, 1, pts, 3};
    EXPECT_EQ(PLOX_FaceFeatureDetect(nullptr, &d, &info, nullptr, nullptr), 0) << std::hex << f;
    EXPECT_GT(info.bottom, 100) << "a face was found";
    EXPECT_NEAR(pts[0].x, 66, 11);
    EXPECT_NEAR(pts[0].y, 85, 11);
  }
}

namespace {
// Runs `call` with the nth host allocation failing, n = 1, 2, ..., until a
// run no longer reaches its nth allocation. A refused allocation either
// ends the call with 4 (nothing written), with the eye engine's own 2 for a
// refused cascade block (passed through), or is absorbed by a fallback (0);
// no run may leave a block behind. Returns the allocation count.
template <class Call>
int32_t EveryFailingAllocation(Call call, int32_t *failures) {
  *failures = 0;
  for (long n = 1; n < 4000; ++n) {
    const long live = vantrel_hook_heap_live();
    const long before = vantrel_hook_alloc_count(nullptr);
    vantrel_hook_fail_alloc(nullptr, n);
    bool untouched = false;
    const int32_t rc = call(&untouched);
    vantrel_hook_fail_alloc(nullptr, 0);
    const long used = vantrel_hook_alloc_count(nullptr) - before;
    EXPECT_EQ(live, vantrel_hook_heap_live()) << "leak after failing allocation " << n;
    if (used < n) {
      EXPECT_EQ(rc, 0);
      return (int32_t)n - 1;
    }
    EXPECT_TRUE(rc == 0 || rc == 2 || rc == 4) << "allocation " << n << ": " << rc;
    if (rc != 0) {
      ++*failures;
      EXPECT_TRUE(untouched) << "allocation " << n << " failed but points were written";
    }
  }
  ADD_FAILURE() << "call never finished";
  return -1;
}
}  // namespace

TEST(PloxEntries, EveryFailingAllocationIsReportedOrAbsorbedWithoutLeaks) {
  const Bgr face = AstronautFace();
  HostImage h = MakeHost(face, 0x201u);
  int32_t failures = 0;
  const int32_t n1 = EveryFailingAllocation(
      [&](bool *untouched) {
        const Result r = Detect(h.desc, kBox, 1, 6);
        *untouched = r.pts[0].x == -7;
        return r.rc;
      },
      &failures);
  EXPECT_GT(n1, 5);
  EXPECT_GT(failures, 3) << "arena, crop, cascades and the eye engine report 4";
  const int32_t n2 = EveryFailingAllocation(
      [&](bool *untouched) {
        PloxPoint pts[13];
        pts[0].x = -7;
        PloxFaceInfo info = {0, 0, 0, 0, 1, pts, 6};
        const int32_t rc = PLOX_FaceFeatureDetect(nullptr, &h.desc, &info, nullptr, nullptr);
        *untouched = pts[0].x == -7;
        return rc;
      },
      &failures);
  EXPECT_GT(n2, n1);
  // The contour copy of the whole-image entry: its refusal is a 4.
  EveryFailingAllocation(
      [&](bool *untouched) {
        PloxPoint pts[7];
        pts[0].x = -7;
        PloxFaceInfo info = {0, 0, 0, 0, 1, pts, 3};
        const int32_t rc = PLOX_FaceFeatureDetect(nullptr, &h.desc, &info, nullptr, nullptr);
        *untouched = pts[0].x == -7;
        return rc;
      },
      &failures);
  const PloxModelSet models = {wqFaceModel, nullptr, wqNoseModel, wqMouthModel};
  std::vector<uint8_t> packed(face.px);
  EveryFailingAllocation(
      [&](bool *untouched) {
        int32_t rect[4] = {0}, p8[8] = {0};
        const int32_t rc = DetectFaceAndFeature(nullptr, &models, packed.data(), 200, 200, 24, rect, p8);
        *untouched = true;  // its eight values are written on every path
        return rc;
      },
      &failures);
}
