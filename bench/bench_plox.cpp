// Facial points of one face in a 640x480 BGR frame: PLOX_FeatureDetect with
// the face box given (mode 6: eye corners, points above the eyes, mouth,
// lips, nose), beside OpenCV's eye cascade on the same box (the nearest
// public analogue of the eye work, which dominates the call).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "bench_support.h"
#include "plox.h"
#include "vantrel.h"

namespace bench {
namespace {

// The astronaut fixture (200 x 200, face box {50, 50, 147, 147}) placed at
// (220, 140) in a 640x480 frame of its mean border colour.
struct FaceFrame {
  cv::Mat bgr;
  int32_t box[4];
  FaceFrame() : bgr(480, 640, CV_8UC3, cv::Scalar(170, 170, 180)) {
    const cv::Mat face = cv::imread(std::string(DEFOCUS_SOURCE_DIR) + "/tests/unit/data/astronaut_face.ppm",
                                    cv::IMREAD_COLOR);
    if (face.cols != 200 || face.rows != 200) {
      fprintf(stderr, "bench_plox: fixture tests/unit/data/astronaut_face.ppm missing\n");
      abort();
    }
    face.copyTo(bgr(cv::Rect(220, 140, 200, 200)));
    box[0] = 270;
    box[1] = 190;
    box[2] = 367;
    box[3] = 287;
  }
};

const FaceFrame &frame() {
  static FaceFrame *f = new FaceFrame();
  return *f;
}

void BM_PloxFeatureDetect(benchmark::State &st) {
  const FaceFrame &ff = frame();
  std::vector<uint8_t> block(16 << 20);
  MHandle mem = MMemMgrCreate(block.data(), (MLong)block.size());
  PloxImageDesc d = {640, 480, 0x201u, (int32_t)ff.bgr.step[0], ff.bgr.data};
  PloxPoint pts[13];
  int32_t rc = 0;
  for (auto _ : st) {
    PloxFaceInfo info = {ff.box[0], ff.box[1], ff.box[2], ff.box[3], 1, pts, 6};
    rc = PLOX_FeatureDetect(mem, &d, &info, nullptr, nullptr);
    benchmark::DoNotOptimize(pts);
  }
  st.counters["result"] = rc;
  MMemMgrDestroy(mem);
}
BENCHMARK(BM_PloxFeatureDetect)->Name("plox/defocus")->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV: gray of the face box and haarcascade_eye over its upper 60 %
// (scale 1.1, 3 neighbours, eyes of at least 15 pixels).
void BM_OpenCvEyes(benchmark::State &st) {
  const FaceFrame &ff = frame();
  cv::CascadeClassifier eyes;
  if (!eyes.load("/usr/share/opencv4/haarcascades/haarcascade_eye.xml")) {
    st.SkipWithError("haarcascade_eye.xml missing");
    return;
  }
  const cv::Rect face(ff.box[0], ff.box[1], ff.box[2] - ff.box[0] + 1, ff.box[3] - ff.box[1] + 1);
  std::vector<cv::Rect> found;
  for (auto _ : st) {
    cv::Mat gray;
    cv::cvtColor(ff.bgr(face), gray, cv::COLOR_BGR2GRAY);
    eyes.detectMultiScale(gray(cv::Rect(0, 0, gray.cols, gray.rows * 6 / 10)), found, 1.1, 3, 0,
                          cv::Size(15, 15));
    benchmark::DoNotOptimize(found);
  }
  st.counters["eyes"] = (double)found.size();
}
BENCHMARK(BM_OpenCvEyes)->Name("plox/opencv_eye_cascade")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace bench
