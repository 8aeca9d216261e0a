// Face-scan report: runs the stand-in host face engine (HUX_StillImageFaceDetection
// on an NV21 frame made from each photo's luma) and OpenCV's CascadeClassifier
// on the same XML, and prints per photo the faces each finds and how many of
// ours OpenCV also finds (IoU >= 0.4), then the totals.
//
//   face_report [--draw DIR] PHOTO...   (--draw: writes each photo with ours
//                                        in green and OpenCV's in red)
//
// With a file `PHOTO.faces` beside a photo (one line "x y w h" per true face)
// it also counts true faces found and false positives of both.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "vantrel.h"

namespace {

double IoU(const cv::Rect &a, const cv::Rect &b) {
  double i = (a & b).area();
  return i <= 0 ? 0 : i / (a.area() + b.area() - i);
}

std::vector<cv::Rect> ReadTruth(const std::string &path) {
  std::vector<cv::Rect> t;
  FILE *f = fopen((path + ".faces").c_str(), "r");
  if (!f) return t;
  int x, y, w, h;
  while (fscanf(f, "%d %d %d %d", &x, &y, &w, &h) == 4) t.push_back(cv::Rect(x, y, w, h));
  fclose(f);
  return t;
}

// True faces matched and false positives of a detection list.
void Score(const std::vector<cv::Rect> &found, const std::vector<cv::Rect> &truth, int *hits, int *fps) {
  std::vector<bool> used(truth.size(), false);
  for (const cv::Rect &r : found) {
    bool ok = false;
    for (size_t k = 0; k < truth.size() && !ok; k++)
      if (!used[k] && IoU(r, truth[k]) >= 0.3) used[k] = ok = true;
    if (ok) (*hits)++;
    else (*fps)++;
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *xml = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml";
  cv::CascadeClassifier cv;
  if (!cv.load(xml)) {
    fprintf(stderr, "face_report: cannot load %s (opencv-data)\n", xml);
    return 2;
  }
  const MLong kBlock = 10 << 20;
  void *block = MMemAlloc(nullptr, kBlock);
  MHandle mgr = MMemMgrCreate(block, kBlock);
  MHandle engine = nullptr;
  if (HUX_InitialFaceEngine(mgr, &engine, 8, 30, 10) != 0) {
    fprintf(stderr, "face_report: the face engine does not start\n");
    return 2;
  }
  int photos = 0, ours = 0, theirs = 0, both = 0, truthN = 0, ourHits = 0, ourFps = 0, cvHits = 0, cvFps = 0;
  bool anyTruth = false;
  printf("%-40s %5s %5s %5s %s\n", "photo", "ours", "cv", "both", "truth: ours hit/fp, cv hit/fp");
  const char *drawDir = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--draw") && i + 1 < argc) {
      drawDir = argv[++i];
      continue;
    }
    cv::Mat g = cv::imread(argv[i], cv::IMREAD_GRAYSCALE);
    if (g.empty()) {
      fprintf(stderr, "face_report: cannot read %s\n", argv[i]);
      continue;
    }
    const int w = g.cols & ~1, h = g.rows & ~1;
    std::vector<MByte> nv21((size_t)w * h * 3 / 2, 128);
    for (int y = 0; y < h; y++) memcpy(&nv21[(size_t)y * w], g.ptr(y), (size_t)w);
    TORQOFFSCREEN d = {};
    d.u32PixelArrayFormat = 0x802;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = nv21.data();
    d.ppu8Plane[1] = nv21.data() + (size_t)w * h;
    d.pi32Pitch[0] = d.pi32Pitch[1] = w;
    MRECT rects[HOST_FACE_MAX];
    MLong orients[HOST_FACE_MAX], r1[HOST_FACE_MAX], r2[HOST_FACE_MAX], r3[HOST_FACE_MAX];
    HostFaceResult res = {rects, r1, 0, orients, r2, r3};
    HUX_StillImageFaceDetection(mgr, engine, &d, &res, 0, 0, 0, 0);
    std::vector<cv::Rect> mine;
    for (MLong k = 0; k < res.lFaceNum && k < HOST_FACE_MAX; k++)
      mine.push_back(cv::Rect(rects[k].left, rects[k].top, rects[k].right - rects[k].left, rects[k].bottom - rects[k].top));
    std::vector<cv::Rect> found;
    // The same smallest face as the engine's: 40 pixels of its work plane.
    const int f = std::min(w, h) < 480 ? 1 : std::min(w, h) / 480;
    cv.detectMultiScale(g, found, 1.1, 3, 0, cv::Size(40 * f, 40 * f));
    int matched = 0;
    for (const cv::Rect &r : mine) {
      bool m = false;
      for (const cv::Rect &q : found) m = m || IoU(r, q) >= 0.4;
      matched += m;
    }
    std::vector<cv::Rect> truth = ReadTruth(argv[i]);
    std::string t;
    FILE *probe = fopen((std::string(argv[i]) + ".faces").c_str(), "r");
    if (probe) {
      fclose(probe);
      anyTruth = true;
      int a = 0, b = 0, c = 0, e = 0;
      Score(mine, truth, &a, &b);
      Score(found, truth, &c, &e);
      truthN += (int)truth.size();
      ourHits += a;
      ourFps += b;
      cvHits += c;
      cvFps += e;
      t = std::to_string(truth.size()) + ": " + std::to_string(a) + "/" + std::to_string(b) + ", " +
          std::to_string(c) + "/" + std::to_string(e);
    }
    const char *base = strrchr(argv[i], '/');
    if (drawDir && (!mine.empty() || !found.empty())) {
      cv::Mat c;
      cv::cvtColor(g, c, cv::COLOR_GRAY2BGR);
      for (const cv::Rect &r : found) cv::rectangle(c, r, cv::Scalar(0, 0, 255), 2);
      for (const cv::Rect &r : mine) cv::rectangle(c, r, cv::Scalar(0, 255, 0), 1);
      cv::imwrite(std::string(drawDir) + "/" + (base ? base + 1 : argv[i]) + ".png", c);
    }
    printf("%-40s %5zu %5zu %5d %s\n", base ? base + 1 : argv[i], mine.size(), found.size(), matched, t.c_str());
    photos++;
    ours += (int)mine.size();
    theirs += (int)found.size();
    both += matched;
  }
  printf("%-40s %5d %5d %5d\n", "total", ours, theirs, both);
  if (anyTruth)
    printf("true faces %d: ours found %d with %d false positives; OpenCV found %d with %d false positives\n",
           truthN, ourHits, ourFps, cvHits, cvFps);
  printf("%d photos\n", photos);
  HUX_UninitialFaceEngine(mgr, engine);
  MMemMgrDestroy(mgr);
  MMemFree(nullptr, block);
  return 0;
}
