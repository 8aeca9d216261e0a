// The stand-in face engine's whole-frame scan: faces of real photos in NV21
// frames, upright and turned a quarter either way, with the orientation
// codes the bridge translates; memory refusals of the engine.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "cascade_test_util.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/objdetect.hpp>
#endif

namespace {

struct Manager {
  static constexpr MLong kSize = 10 << 20;  // the bridge's face block
  void *block = MMemAlloc(nullptr, kSize);
  MHandle mgr = MMemMgrCreate(block, kSize);
  ~Manager() {
    MMemMgrDestroy(mgr);
    MMemFree(nullptr, block);
  }
};

// An NV21 frame whose luma is the plane (chroma neutral).
struct Nv21 {
  std::vector<MByte> px;
  TORQOFFSCREEN d;
  explicit Nv21(const GrayPlane &g) : px((size_t)g.w * g.h * 3 / 2, 128) {
    memcpy(px.data(), g.px.data(), (size_t)g.w * g.h);
    memset(&d, 0, sizeof(d));
    d.u32PixelArrayFormat = KELM_PAF_NV21;
    d.i32Width = g.w;
    d.i32Height = g.h;
    d.ppu8Plane[0] = px.data();
    d.ppu8Plane[1] = px.data() + (size_t)g.w * g.h;
    d.pi32Pitch[0] = d.pi32Pitch[1] = g.w;
  }
};

struct Faces {
  MRECT rects[HOST_FACE_MAX];
  MLong orients[HOST_FACE_MAX], r1[HOST_FACE_MAX], r2[HOST_FACE_MAX], r3[HOST_FACE_MAX];
  HostFaceResult res;
  Faces() {
    memset(&res, 0, sizeof(res));
    res.prcFace = rects;
    res.plOrient = orients;
    res.plReserved1 = r1;
    res.plReserved2 = r2;
    res.plReserved3 = r3;
  }
};

}  // namespace

TEST(HostFaceScan, EngineMemoryRefusals) {
  vantrel_hook_reset();
  Manager m;
  // The record, then the cascade: each refusal gives no engine and leaves
  // the manager empty.
  for (long nth : {1, 2}) {
    vantrel_hook_fail_alloc(m.mgr, nth);
    MHandle engine = (MHandle)&m;
    EXPECT_EQ(VANTREL_ERR_NO_MEMORY, HUX_InitialFaceEngine(m.mgr, &engine, 8, 30, 10)) << nth;
    EXPECT_EQ(nullptr, engine);
    EXPECT_EQ(0, vantrel_hook_mgr_live(m.mgr));
  }
  vantrel_hook_fail_alloc(m.mgr, 0);
  // A scan that cannot get its work plane reports it and finds nothing.
  MHandle engine = nullptr;
  ASSERT_EQ(VANTREL_OK, HUX_InitialFaceEngine(m.mgr, &engine, 8, 30, 10));
  GrayPlane g(320, 240, 100);
  Nv21 f(g);
  Faces out;
  vantrel_hook_fail_alloc(m.mgr, 1);
  EXPECT_EQ(VANTREL_ERR_NO_MEMORY, HUX_StillImageFaceDetection(m.mgr, engine, &f.d, &out.res, 0, 0, 0, 0));
  EXPECT_EQ(0, out.res.lFaceNum);
  vantrel_hook_fail_alloc(m.mgr, 0);
  EXPECT_EQ(VANTREL_OK, HUX_StillImageFaceDetection(m.mgr, engine, &f.d, &out.res, 0, 0, 0, 0));
  EXPECT_EQ(0, out.res.lFaceNum);
  EXPECT_EQ(VANTREL_OK, HUX_UninitialFaceEngine(m.mgr, engine));
  EXPECT_EQ(0, vantrel_hook_mgr_live(m.mgr));
}

#ifdef DEFOCUS_HAVE_OPENCV

// The astronaut's face in a camera-sized frame, upright and at both quarter
// turns: one face, where OpenCV's cascade finds it, with codes 1, 2 and 3.
TEST(HostFaceScan, FindsTheFaceAtEveryQuarterTurn) {
  vantrel_hook_reset();
  cv::CascadeClassifier cv;
  ASSERT_TRUE(cv.load(HaarXml("haarcascade_frontalface_alt.xml")));
  cv::Mat photo = cv::imread(SkimagePhoto("astronaut.png"), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  cv::Mat frame(480, 640, CV_8U, cv::Scalar(90));
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(400, 400), 0, 0, cv::INTER_AREA);
  scaled.copyTo(frame(cv::Rect(150, 60, 400, 400)));
  Manager m;
  MHandle engine = nullptr;
  ASSERT_EQ(VANTREL_OK, HUX_InitialFaceEngine(m.mgr, &engine, 8, 30, 10));
  struct Case { int turn; MLong code; };
  const Case cases[] = {{-1, 1}, {cv::ROTATE_90_COUNTERCLOCKWISE, 2}, {cv::ROTATE_90_CLOCKWISE, 3}};
  for (const Case &k : cases) {
    cv::Mat img = frame;
    if (k.turn >= 0) cv::rotate(frame, img, k.turn);
    std::vector<cv::Rect> want;
    cv.detectMultiScale(frame, want, 1.1, 3, 0, cv::Size(40, 40));
    ASSERT_EQ(1u, want.size());
    // Where that face lies in the turned frame.
    cv::Rect w = want[0];
    cv::Rect t = w;
    if (k.turn == cv::ROTATE_90_COUNTERCLOCKWISE) t = cv::Rect(w.y, frame.cols - w.x - w.width, w.height, w.width);
    if (k.turn == cv::ROTATE_90_CLOCKWISE) t = cv::Rect(frame.rows - w.y - w.height, w.x, w.height, w.width);
    GrayPlane g = FromMat(img);
    Nv21 f(g);
    Faces out;
    ASSERT_EQ(VANTREL_OK, HUX_StillImageFaceDetection(m.mgr, engine, &f.d, &out.res, 0, 0, 0, 0));
    ASSERT_EQ(1, out.res.lFaceNum) << "code " << k.code;
    EXPECT_EQ(k.code, out.orients[0]);
    cv::Rect got(out.rects[0].left, out.rects[0].top, out.rects[0].right - out.rects[0].left,
                 out.rects[0].bottom - out.rects[0].top);
    double inter = (got & t).area();
    EXPECT_GE(inter / (got.area() + t.area() - inter), 0.5) << "code " << k.code << ": " << got << " vs " << t;
  }
  EXPECT_EQ(VANTREL_OK, HUX_UninitialFaceEngine(m.mgr, engine));
}

#endif
