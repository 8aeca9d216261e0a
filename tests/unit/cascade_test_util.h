// Small fixtures shared by the cascade tests: image records over test
// buffers, brute-force integrals, real photos (through OpenCV, 64-bit only).
#ifndef CASCADE_TEST_UTIL_H
#define CASCADE_TEST_UTIL_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "face/wqcore/wq_types.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

struct GrayPlane {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  wqImage rec = {};
  GrayPlane() = default;
  GrayPlane(int32_t width, int32_t height, uint8_t fill = 0) : w(width), h(height), px((size_t)width * height, fill) {}
  uint8_t &at(int32_t x, int32_t y) { return px[(size_t)y * w + x]; }
  uint8_t at(int32_t x, int32_t y) const { return px[(size_t)y * w + x]; }
  // An image record of the vision core over the pixels (row step = width).
  wqImage *image() {
    rec.size = WQ_IMAGE_TAG;
    rec.width = w;
    rec.height = h;
    rec.depth = WQ_DEPTH_8U;
    rec.channels = 1;
    rec.step = w;
    rec.data = px.data();
    return &rec;
  }
};

// Sum and squared-sum integrals with rows of w + 1 entries.
inline void BruteIntegral(const GrayPlane &g, std::vector<int32_t> &sum, std::vector<int32_t> &sq) {
  const int32_t st = g.w + 1;
  sum.assign((size_t)st * (g.h + 1), 0);
  sq.assign((size_t)st * (g.h + 1), 0);
  for (int32_t y = 0; y < g.h; y++) {
    for (int32_t x = 0; x < g.w; x++) {
      int32_t v = g.at(x, y);
      sum[(y + 1) * st + x + 1] = sum[y * st + x + 1] + sum[(y + 1) * st + x] - sum[y * st + x] + v;
      sq[(y + 1) * st + x + 1] = sq[y * st + x + 1] + sq[(y + 1) * st + x] - sq[y * st + x] + v * v;
    }
  }
}

inline const char *SkimagePhoto(const char *name) {
  static std::string path;
  path = std::string("/usr/lib/python3/dist-packages/skimage/data/") + name;
  return path.c_str();
}

inline const char *HaarXml(const char *name) {
  static std::string path;
  path = std::string("/usr/share/opencv4/haarcascades/") + name;
  return path.c_str();
}

#ifdef DEFOCUS_HAVE_OPENCV
inline GrayPlane FromMat(const cv::Mat &m) {
  cv::Mat g;
  if (m.channels() == 3) cv::cvtColor(m, g, cv::COLOR_BGR2GRAY);
  else g = m;
  GrayPlane p(g.cols, g.rows);
  for (int y = 0; y < g.rows; y++) memcpy(&p.px[(size_t)y * g.cols], g.ptr(y), (size_t)g.cols);
  return p;
}
#endif

#endif
