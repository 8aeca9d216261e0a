// Image records over test-owned pixels, with canary bytes after every row,
// and views of them for OpenCV.
#ifndef WQ_TEST_IMAGE_H
#define WQ_TEST_IMAGE_H

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "face/wqcore/wq_types.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

// Wraps pixel memory that the test object owns in an image record, so that a test can hand a
// strided image to a routine and afterwards inspect both rows and padding. The constructor floods
// the whole buffer with the canary value; row access, filling, comparison and the OpenCV view then
// all go through the record's data pointer and step.
constexpr uint8_t kWqCanary = 0xA5;

struct WqTestImage {
  std::vector<uint8_t> px;
  wqImage rec;
  int32_t rowBytes;
  WqTestImage(int32_t w, int32_t h, uint32_t depth = WQ_DEPTH_8U, int32_t cn = 1, int32_t pad = 4) {
    // The top bit of depth is masked off, leaving bits per channel: depth 32 with 3 channels and
    // width 10 gives 120 bytes.
    rowBytes = (int32_t)((depth & 0x7FFFFFFFu) / 8) * cn * w;
    const int32_t step = rowBytes + pad;
    px.assign((size_t)step * h + 16, kWqCanary);
    rec = {28, w, h, depth, cn, step, px.data()};
  }
  // The copied record still points at the source's pixels, so data is set to this object's own
  // vector.
  WqTestImage(const WqTestImage &o) : px(o.px), rec(o.rec), rowBytes(o.rowBytes) { rec.data = px.data(); }
  WqTestImage &operator=(const WqTestImage &o) {
    px = o.px;
    rec = o.rec;
    rec.data = px.data();
    rowBytes = o.rowBytes;
    return *this;
  }
  uint8_t *row(int32_t y) { return rec.data + (ptrdiff_t)y * rec.step; }
  const uint8_t *row(int32_t y) const { return rec.data + (ptrdiff_t)y * rec.step; }
  template <class T>
  T &at(int32_t x, int32_t y, int32_t c = 0) {
    return ((T *)row(y))[x * rec.channels + c];
  }
  void fillRandom(uint32_t seed, int32_t lo = 0, int32_t hi = 255) {
    // Equal seeds, shapes and bounds give equal pixels; padding is left alone.
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < rec.height; ++y) {
      if (rec.depth == WQ_DEPTH_32F) {
        for (int32_t i = 0; i < rec.width * rec.channels; ++i)
          ((float *)row(y))[i] = (float)(lo + (int32_t)(rng() % (uint32_t)(hi - lo + 1)));
      } else {
        for (int32_t i = 0; i < rowBytes; ++i) row(y)[i] = (uint8_t)(lo + rng() % (uint32_t)(hi - lo + 1));
      }
    }
  }
  // True when every byte past the rows is still the canary.
  bool canariesIntact() const {
    for (int32_t y = 0; y < rec.height; ++y)
      for (int32_t i = rowBytes; i < rec.step; ++i)
        if (row(y)[i] != kWqCanary) return false;
    return true;
  }
  bool sameRows(const WqTestImage &o) const {
    for (int32_t y = 0; y < rec.height; ++y)
      if (memcmp(row(y), o.row(y), (size_t)rowBytes) != 0) return false;
    return true;
  }
#ifdef DEFOCUS_HAVE_OPENCV
  cv::Mat mat(int cvDepth) {
    return cv::Mat(rec.height, rec.width, CV_MAKETYPE(cvDepth, rec.channels), rec.data, (size_t)rec.step);
  }
#endif
};

#endif
