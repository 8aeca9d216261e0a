// Writes a crop of a photo as binary PPM (--crop), or draws the facial points of PLOX_FeatureDetect (face box from OpenCV's
// frontal face cascade, or given on the command line) and of
// PLOX_FaceFeatureDetect on a photo, and prints them.
//   draw_points IN OUT.png [left top right bottom]
//   draw_points --crop IN OUT.ppm x y width height
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "plox.h"
#include "vantrel.h"

int main(int argc, char **argv) {
  if (argc == 8 && std::string(argv[1]) == "--crop") {  // --crop IN OUT.ppm x y w h
    cv::Mat in = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (in.empty()) return 1;
    cv::Rect r(atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
    return cv::imwrite(argv[3], in(r)) ? 0 : 1;
  }
  if (argc != 3 && argc != 7) {
    fprintf(stderr, "usage: %s IN OUT.png [left top right bottom]\n", argv[0]);
    return 2;
  }
  cv::Mat img = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (img.empty()) return 1;
  cv::Rect face;
  if (argc == 7) {
    face = cv::Rect(atoi(argv[3]), atoi(argv[4]), atoi(argv[5]) - atoi(argv[3]) + 1,
                    atoi(argv[6]) - atoi(argv[4]) + 1);
  } else {
    cv::CascadeClassifier cc("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
    std::vector<cv::Rect> faces;
    cv::Mat g;
    cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
    cc.detectMultiScale(g, faces, 1.1, 3, 0, cv::Size(40, 40));
    if (faces.empty()) return 1;
    face = faces[0];
    for (const cv::Rect &f : faces)
      if (f.area() > face.area()) face = f;
  }
  std::vector<unsigned char> block(64 << 20);
  MHandle mem = MMemMgrCreate(block.data(), (MLong)block.size());
  PloxImageDesc d = {img.cols, img.rows, 0x201u, (int32_t)img.step[0], img.data};
  // Mode 8, as the segmentation's facial-feature adapter calls it: P0..P15
  // with the lower-face contour P12 (left cheek), P13 (right cheek), P14 (chin).
  PloxPoint pts[16] = {};
  PloxFaceInfo info = {face.x, face.y, face.x + face.width - 1, face.y + face.height - 1, 1, pts, 8};
  int rc = PLOX_FeatureDetect(mem, &d, &info, nullptr, nullptr);
  printf("box %d %d %d %d rc %d\n", info.left, info.top, info.right, info.bottom, rc);
  const char *names[16] = {"P0", "P1", "P2",  "P3",  "P4",  "P5",  "P6",  "P7",
                           "P8", "P9", "P10", "P11", "P12", "P13", "P14", "P15"};
  cv::Mat out = img.clone();
  cv::rectangle(out, face, cv::Scalar(255, 255, 0), 1);
  for (int i = 0; i < 16; ++i) {
    printf("%s %d %d\n", names[i], pts[i].x, pts[i].y);
    cv::Scalar c = i == 15 ? cv::Scalar(0, 255, 0)
                 : i >= 12 ? cv::Scalar(255, 128, 0)
                 : (i >= 8 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 255));
    cv::circle(out, cv::Point(pts[i].x, pts[i].y), i >= 12 && i < 15 ? 3 : 2, c, -1);
  }
  PloxPoint p2[16] = {};
  PloxFaceInfo info2 = {0, 0, 0, 0, 1, p2, 8};
  rc = PLOX_FaceFeatureDetect(mem, &d, &info2, nullptr, nullptr);
  printf("whole-image: box %d %d %d %d rc %d\n", info2.left, info2.top, info2.right, info2.bottom, rc);
  for (int i = 0; i < 16; ++i) {
    printf("  %s %d %d\n", names[i], p2[i].x, p2[i].y);
    cv::drawMarker(out, cv::Point(p2[i].x, p2[i].y), cv::Scalar(0, 255, 255), cv::MARKER_CROSS, 5, 1);
  }
  cv::rectangle(out, cv::Rect(info2.left, info2.top, info2.right - info2.left, info2.bottom - info2.top),
                cv::Scalar(0, 255, 255), 1);
  MMemMgrDestroy(mem);
  cv::imwrite(argv[2], out);
  // A 3x close-up of the given face box beside the whole picture.
  cv::Rect z = cv::Rect(face.x - face.width / 4, face.y - face.height / 4, face.width * 3 / 2,
                        face.height * 3 / 2) & cv::Rect(0, 0, img.cols, img.rows);
  cv::Mat zoom;
  cv::resize(out(z), zoom, cv::Size(), 3, 3, cv::INTER_NEAREST);
  std::string zp = std::string(argv[2]);
  zp = zp.substr(0, zp.size() - 4) + "_zoom.png";
  cv::imwrite(zp, zoom);
  return 0;
}
