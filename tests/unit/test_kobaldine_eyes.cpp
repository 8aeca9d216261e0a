// Eye-centre engine: argument checks, the result buffers, the dark-band
// fallback on synthetic strips, the eye crop, and two eyes per face on real
// photos.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "cascade_test_util.h"
#include "face/kobaldine_eyes.h"
#include "face/models.h"
#include "face/wqcore/wq_ecl.h"
#include "imgtk_alloc_fail.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/objdetect.hpp>
#endif

namespace {

// The descriptor borrows g's pixels, so g must outlive it. Passing another format keeps every
// other field valid and leaves the format as the one thing to refuse.
TORQOFFSCREEN Gray(GrayPlane &g, MDWord format = 0x701) {
  TORQOFFSCREEN d;
  memset(&d, 0, sizeof(d));
  d.u32PixelArrayFormat = format;
  d.i32Width = g.w;
  d.i32Height = g.h;
  d.ppu8Plane[0] = g.px.data();
  d.pi32Pitch[0] = g.w;
  return d;
}

// Ties the handle to the test's scope, so the engine is also released when a fatal assertion
// leaves the test early.
struct Engine {
  KobaldineEyeEngine *e = nullptr;
  Engine() { EXPECT_EQ(0, YQ_KOBALDINE_InitialEngine(nullptr, &e)); }
  ~Engine() { YQ_KOBALDINE_UnInitialEngine(e); }
};

// The face count is the size of orients, so rects must hold four values (left, top, right, bottom)
// for each entry: eight values with {1, 1} make two faces. Both vectors are local copies that live
// until the call returns.
int32_t Locate(KobaldineEyeEngine *e, GrayPlane &g, std::vector<int32_t> rects, std::vector<int32_t> orients,
               KobaldineEyeResult *res) {
  TORQOFFSCREEN d = Gray(g);
  KobaldineFaceList faces = {rects.data(), orients.data(), (int32_t)orients.size()};
  return YQ_KOBALDINE_EyeCenterLocation(e, &d, &faces, res);
}

// Fills w columns from cx - w / 2 without clipping, so the bar must fit the plane. A width of 16
// at cx 60 covers columns 52 to 67.
void DarkBar(GrayPlane &g, int cx, int cy, int w, int h, uint8_t v) {
  for (int y = cy - h / 2; y < cy - h / 2 + h; y++)
    for (int x = cx - w / 2; x < cx - w / 2 + w; x++) g.at(x, y) = v;
}

}  // namespace

TEST(KobaldineEngine, StartUpAndShutDown) {
  vantrel_hook_reset();
  EXPECT_EQ(2, YQ_KOBALDINE_InitialEngine(nullptr, nullptr));
  EXPECT_EQ(2, YQ_KOBALDINE_UnInitialEngine(nullptr));
  // The probe, the cascade, both buffers and the handle: any refusal is
  // reported and leaves nothing behind.
  int n = ForEachFailingAllocation([] {
    // The non-null start value gives the null check below its meaning: a failed start has to clear
    // the handle itself.
    KobaldineEyeEngine *e = (KobaldineEyeEngine *)1;
    int32_t rc = YQ_KOBALDINE_InitialEngine(nullptr, &e);
    if (rc != 0) {
      EXPECT_EQ(nullptr, e);
      EXPECT_TRUE(rc == 2 || rc == 4) << rc;
      return false;
    }
    EXPECT_EQ(0, YQ_KOBALDINE_UnInitialEngine(e));
    return true;
  });
  // One refusal each for the probe, the cascade and the handle, and two for the buffers, make 5. A
  // further allocation at start-up changes this number.
  EXPECT_EQ(5, n);
  EXPECT_EQ(0, vantrel_hook_heap_live());
}

TEST(KobaldineEngine, RefusesInvalidArguments) {
  Engine en;
  GrayPlane g(200, 150, 90);
  // Each case breaks one rule and stays valid otherwise. The plane is 200 x 150, and the first two
  // cases show that right and bottom must stay below the width and height, not just reach them.
  struct Case { const char *what; std::vector<int32_t> rect; int32_t orient; MDWord format; };
  const Case cases[] = {
      {"right at the width", {10, 10, 200, 100}, 1, 0x701},
      {"bottom at the height", {10, 10, 100, 150}, 1, 0x701},
      {"left equal to right", {50, 10, 50, 100}, 1, 0x701},
      {"top above bottom", {10, 90, 100, 80}, 1, 0x701},
      {"negative left", {-1, 10, 100, 100}, 1, 0x701},
      {"orientation 0", {10, 10, 100, 100}, 0, 0x701},
      {"orientation 13", {10, 10, 100, 100}, 13, 0x701},
      {"unknown format", {10, 10, 100, 100}, 1, 0x999},
  };
  for (const Case &k : cases) {
    TORQOFFSCREEN d = Gray(g, k.format);
    std::vector<int32_t> r = k.rect;
    int32_t o = k.orient;
    KobaldineFaceList faces = {r.data(), &o, 1};
    // The -7 values mark a result that was not written, so a refused call that sets faceCount,
    // even to 0, fails.
    KobaldineEyeResult res = {nullptr, nullptr, -7, -7};
    EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(en.e, &d, &faces, &res)) << k.what;
    EXPECT_EQ(-7, res.faceCount) << k.what << ": the result stays untouched";
  }
  TORQOFFSCREEN d = Gray(g);
  int32_t r[64] = {10, 10, 100, 100};
  int32_t o[16] = {1};
  KobaldineEyeResult res;
  KobaldineFaceList none = {r, o, 0}, many = {r, o, 16}, noRects = {nullptr, o, 1};
  EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(en.e, &d, &none, &res));
  EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(en.e, &d, &many, &res));
  EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(en.e, &d, &noRects, &res));
  KobaldineFaceList one = {r, o, 1};
  EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(nullptr, &d, &one, &res));
  EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(en.e, nullptr, &one, &res));
  EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(en.e, &d, &one, nullptr));
  // The zero pitch comes last because these calls share d, and the earlier ones need it valid to
  // be refused for their own argument alone.
  d.pi32Pitch[0] = 0;
  EXPECT_EQ(2, YQ_KOBALDINE_EyeCenterLocation(en.e, &d, &one, &res));
}

TEST(KobaldineEngine, UniformPictureAndOnePixelFaceGoToTheStripCorner) {
  Engine en;
  GrayPlane g(300, 240, 128);
  KobaldineEyeResult res;
  // Face 0: 100 x 80 at (40, 30); face 1 is one pixel wide (no eye region).
  ASSERT_EQ(0, Locate(en.e, g, {40, 30, 140, 110, 200, 50, 201, 150}, {1, 1}, &res));
  EXPECT_EQ(2, res.faceCount);
  EXPECT_EQ(2, res.bothEyesCount);
  // The strip starts a tenth of the width and 4/25 of the height into the face, in integer
  // division. Face 0 gives (50, 42); face 1 gives (200, 66), since 1 / 10 is 0.
  const int32_t corner0[2] = {40 + 100 / 10, 30 + 4 * 80 / 25};
  const int32_t corner1[2] = {200 + 1 / 10, 50 + 4 * 100 / 25};
  for (int f = 0; f < 2; f++) {
    const KobaldineFaceEyes &r = res.faceEyes[f];
    const int32_t *c = f == 0 ? corner0 : corner1;
    EXPECT_EQ(2, r.count);
    // Count and flag report two eyes although the picture shows none; the 1 x 1 size below is what
    // marks a fallback position.
    EXPECT_EQ(1, res.flags[f]);
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(c[0], r.eye[k][0]) << f;
      EXPECT_EQ(c[1], r.eye[k][1]) << f;
      EXPECT_EQ(1, r.eye[k][2]);
      EXPECT_EQ(1, r.eye[k][3]);
    }
  }
  // A second call with one face leaves nothing of the first.
  ASSERT_EQ(0, Locate(en.e, g, {40, 30, 140, 110}, {1}, &res));
  EXPECT_EQ(1, res.faceCount);
  // Reading entry 1 after a one-face call relies on the arrays being longer than faceCount and on
  // the call clearing what lies past it.
  EXPECT_EQ(0, res.faceEyes[1].count);
  EXPECT_EQ(0, res.faceEyes[1].eye[0][0]);
  EXPECT_EQ(0, res.flags[1]);
}

// Two dark bars on the eye line of a square face: the fallback's clusters
// settle on them.
TEST(KobaldineEngine, DarkBandFallbackFindsTwoBarsOnASyntheticStrip) {
  struct Case { int L, T, W; };
  const Case cases[] = {{30, 20, 100}, {50, 40, 160}, {10, 10, 60}};
  for (const Case &k : cases) {
    GrayPlane g(k.L + k.W + 20, k.T + k.W + 20, 190);
    // strip: x from L + W/10, y from T + 4W/25, 4W/5 wide, 9W/25 high
    const int sx = k.L + k.W / 10, sy = k.T + 4 * k.W / 25, sw = 4 * k.W / 5;
    // For L 30, T 20 and W 100 the strip starts at (40, 36) and is 80 x 36, so ey is 36 + 18 = 54
    // and the bars sit at x 60 and 102.
    const int ey = sy + (9 * k.W / 25) / 2;
    const int ex1 = sx + sw / 4, ex2 = sx + 3 * sw / 4 + 2;
    DarkBar(g, ex1, ey, k.W / 6, k.W / 20 + 2, 40);
    DarkBar(g, ex2, ey, k.W / 6, k.W / 20 + 2, 40);
    KobaldineFaceEyes eyes;
    memset(&eyes, 0, sizeof(eyes));
    TORQOFFSCREEN d = Gray(g);
    const int32_t rect[4] = {k.L, k.T, k.L + k.W, k.T + k.W};
    ASSERT_EQ(0, KOBALDINE_ecl_DarkBandEyes(nullptr, &d, rect, 1, &eyes));
    EXPECT_EQ(2, eyes.count);
    // With W 100 the tolerance is 7 pixels, less than the 8 of half a bar's width, so a centre
    // that passes in x lies on its bar. The same holds for the other two widths.
    const double tol = 0.06 * k.W + 1;
    EXPECT_NEAR(ex1, eyes.eye[0][0], tol) << k.W;
    EXPECT_NEAR(ey, eyes.eye[0][1], tol) << k.W;
    EXPECT_NEAR(ex2, eyes.eye[1][0], tol) << k.W;
    EXPECT_NEAR(ey, eyes.eye[1][1], tol) << k.W;
  }
}

// A 125 x 125 face maps its eye strip 1:1 onto the 100 x 45 strip. One dark
// row at strip row R answers (1600 before normalising) only where it lies in
// the two middle rows of the 6 x 4 box, which the response stores at rows R
// and R + 1; the centres settle at columns 25 and 73 of row R.
TEST(KobaldineEngine, DarkBandFallbackOnOneDarkRowIsExact) {
  for (int R : {6, 20, 38}) {
    const int L = 7, T = 11;
    GrayPlane g(L + 125 + 5, T + 125 + 5, 200);
    // The row crosses the whole plane, so all strip columns look alike and the columns 25 and 73
    // come from the clustering, not from the picture.
    for (int x = 0; x < g.w; x++) g.at(x, T + 20 + R) = 0;
    TORQOFFSCREEN d = Gray(g);
    const int32_t rect[4] = {L, T, L + 125, T + 125};
    KobaldineFaceEyes eyes;
    ASSERT_EQ(0, KOBALDINE_ecl_DarkBandEyes(nullptr, &d, rect, 1, &eyes));
    // With R 6 the first centre is (7 + 12 + 25, 11 + 20 + 6) = (44, 37). The 12 is 125 / 10 and
    // the 20 is 4 * 125 / 25, the strip's offset in the face.
    EXPECT_EQ(L + 12 + 25, eyes.eye[0][0]) << R;
    EXPECT_EQ(T + 20 + R, eyes.eye[0][1]) << R;
    EXPECT_EQ(L + 12 + 73, eyes.eye[1][0]) << R;
    EXPECT_EQ(T + 20 + R, eyes.eye[1][1]) << R;
  }
  // A face twice as high: the strip takes every second row, and the centre
  // row maps back with the strip's horizontal factor (1), not its vertical.
  const int L = 3, T = 5, R = 17;
  GrayPlane g(L + 130, T + 255, 200);
  for (int x = 0; x < g.w; x++) g.at(x, T + 40 + 2 * R) = 0;
  TORQOFFSCREEN d = Gray(g);
  const int32_t rect[4] = {L, T, L + 125, T + 250};
  KobaldineFaceEyes eyes;
  ASSERT_EQ(0, KOBALDINE_ecl_DarkBandEyes(nullptr, &d, rect, 1, &eyes));
  EXPECT_EQ(T + 40 + R, eyes.eye[0][1]);
  EXPECT_EQ(T + 40 + R, eyes.eye[1][1]);
}

TEST(KobaldineEngine, EyeCropAgainstADoubleBilinearReference) {
  GrayPlane src(90, 70);
  for (int y = 0; y < 70; y++)
    for (int x = 0; x < 90; x++) src.at(x, y) = (uint8_t)((x * 7 + y * 13 + (x * y) % 17) & 255);
  TORQOFFSCREEN d = Gray(src);
  // The window ends before column 62 and row 52 of a 90 x 70 source. Orientations 2 to 4 start on
  // that outer edge, so the source needs pixels beyond the window.
  const int X = 11, Y = 9, W = 51, H = 43;
  for (int orient = 1; orient <= 4; orient++) {
    for (int mirror = 0; mirror <= 1; mirror++) {
      wqImage *dst = KOBALDINE_ecl_wqCreateImage(34, 30, WQ_DEPTH_8U, 1, nullptr);
      ASSERT_EQ(0, KOBALDINE_ecl_CropEyeToGray(&d, dst, X, Y, W, H, mirror, orient));
      // A quarter turn makes destination columns walk the window's height and rows its width, so
      // the two steps swap sides.
      const bool turned = orient == 2 || orient == 3;
      // the crop's own 16.16 steps
      const double su = (double)((turned ? H : W) * 65536 / 34) / 65536;
      const double sv = (double)((turned ? W : H) * 65536 / 30) / 65536;
      for (int r = 0; r < 30; r++) {
        for (int c = 0; c < 34; c++) {
          double sx, sy;
          switch (orient) {
            case 2: sx = X + r * sv; sy = Y + H - c * su; break;
            case 3: sx = X + W - r * sv; sy = Y + c * su; break;
            case 4: sx = X + W - c * su; sy = Y + H - r * sv; break;
            default: sx = X + c * su; sy = Y + r * sv; break;
          }
          int x0 = (int)sx, y0 = (int)sy;
          double fx = sx - x0, fy = sy - y0;
          int x1 = x0 + 1, y1 = y0 + 1;
          // When either neighbour leaves the window, both fall back to the pixel itself, so
          // nothing is blended in either direction, even where one neighbour was still inside.
          if (!(y1 < Y + H && x1 < X + W)) { x1 = x0; y1 = y0; }
          double top = src.at(x0, y0) + (src.at(x1, y0) - src.at(x0, y0)) * fx;
          double bot = src.at(x0, y1) + (src.at(x1, y1) - src.at(x0, y1)) * fx;
          double want = top + (bot - top) * fy;
          // Mirroring changes only the destination column, so one reference value serves both
          // settings.
          int got = dst->data[r * dst->step + (mirror ? 33 - c : c)];
          ASSERT_NEAR(want, got, 2.0) << "orient " << orient << " r " << r << " c " << c;
        }
      }
      KOBALDINE_ecl_wqReleaseImage(&dst, nullptr);
    }
  }
  wqImage *dst = KOBALDINE_ecl_wqCreateImage(8, 8, WQ_DEPTH_8U, 1, nullptr);
  TORQOFFSCREEN bgr = Gray(src, 0x201);
  EXPECT_EQ(3, KOBALDINE_ecl_CropEyeToGray(&bgr, dst, 0, 0, 8, 8, 0, 1));
  KOBALDINE_ecl_wqReleaseImage(&dst, nullptr);
}

// Each face runs every stage of the loaded model, whatever a caller left in
// the cascade's stage count.
TEST(KobaldineEngine, EveryStageOfTheModelRuns) {
  Engine en;
  GrayPlane g(200, 200, 100);
  KobaldineEyeResult res;
  int32_t stages;
  memcpy(&stages, cascade_open_eye_kobaldine + 4, 4);
  // If the call kept this value, the check below would read 3 instead of the model's own count.
  en.e->cascade->stageCount = 3;
  ASSERT_EQ(0, Locate(en.e, g, {20, 20, 180, 180}, {1}, &res));
  EXPECT_EQ(stages, en.e->cascade->stageCount);
}

#ifdef DEFOCUS_HAVE_OPENCV

// Real faces: the face boxes OpenCV's frontal cascade finds; both eyes land
// in the upper half of the box, one on each side, near the eyes OpenCV's
// eye cascade finds in the same box.
TEST(KobaldineEngine, TwoEyeCentresPerFaceOnRealPhotos) {
  cv::CascadeClassifier faceCv, eyeCv;
  ASSERT_TRUE(faceCv.load(HaarXml("haarcascade_frontalface_alt.xml")));
  ASSERT_TRUE(eyeCv.load(HaarXml("haarcascade_eye.xml")));
  Engine en;
  int faces = 0, nearCv = 0, cvEyes = 0, fromCascade = 0;
  for (const char *name : {"astronaut.png", "camera.png"}) {
    cv::Mat m = cv::imread(SkimagePhoto(name), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(m.empty());
    for (double f : {0.5, 1.0, 1.6}) {
      cv::Mat s;
      cv::resize(m, s, cv::Size(), f, f, cv::INTER_AREA);
      std::vector<cv::Rect> found;
      faceCv.detectMultiScale(s, found, 1.1, 3, 0, cv::Size(40, 40));
      for (const cv::Rect &r : found) {
        // A box may touch the right or bottom edge of the picture. The engine refuses a right
        // equal to the width, so such faces are skipped.
        if (r.x + r.width >= s.cols || r.y + r.height >= s.rows) continue;
        GrayPlane g = FromMat(s);
        KobaldineEyeResult res;
        ASSERT_EQ(0, Locate(en.e, g, {r.x, r.y, r.x + r.width, r.y + r.height}, {1}, &res));
        ASSERT_EQ(1, res.bothEyesCount);
        faces++;
        const KobaldineFaceEyes &e = res.faceEyes[0];
        double c[2][2];
        for (int k = 0; k < 2; k++) {
          c[k][0] = e.eye[k][0] + e.eye[k][2] / 2.0;
          c[k][1] = e.eye[k][1] + e.eye[k][3] / 2.0;
          // Fallback eyes are 1 x 1, so a wider one counts as the cascade's. The tally only feeds
          // the failure message.
          fromCascade += e.eye[k][2] > 1;
          EXPECT_GT(c[k][1], r.y + 0.15 * r.height) << name << " " << f;
          EXPECT_LT(c[k][1], r.y + 0.6 * r.height) << name << " " << f;
        }
        // The two side limits overlap between 45 and 55 percent of the width, so both centres
        // could sit in the middle; the minimum distance of a fifth of the width rules that out.
        EXPECT_LT(c[0][0], r.x + 0.55 * r.width) << name << " " << f;
        EXPECT_GT(c[1][0], r.x + 0.45 * r.width) << name << " " << f;
        EXPECT_GT(c[1][0] - c[0][0], 0.2 * r.width) << name << " " << f;
        std::vector<cv::Rect> eyes;
        cv::Mat roi = s(cv::Rect(r.x, r.y, r.width, r.height / 2 + r.height / 8));
        eyeCv.detectMultiScale(roi, eyes, 1.1, 3, 0, cv::Size(r.width / 8, r.width / 8));
        for (const cv::Rect &q : eyes) {
          double qx = r.x + q.x + q.width / 2.0, qy = r.y + q.y + q.height / 2.0;
          cvEyes++;
          for (int k = 0; k < 2; k++)
            nearCv += hypot(qx - c[k][0], qy - c[k][1]) < 0.15 * r.width;
        }
      }
    }
  }
  // Without this the test would pass when no face is found, since none of the per-face checks
  // would run.
  EXPECT_GE(faces, 3);
  EXPECT_GE(nearCv * 10, cvEyes * 6) << nearCv << " of " << cvEyes << " OpenCV eyes matched; "
                                      << fromCascade << " eyes from the cascade";
}

#endif
