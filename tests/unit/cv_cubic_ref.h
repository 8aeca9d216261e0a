// OpenCV's cubic interpolation (a = -0.75) asked at this library's
// first-pixel aligned positions (output x reads source x * sw / dw, and
// likewise for y) with replicated borders: the comparison the bicubic
// resizer tests make. OpenCV quantises the positions to 1/32 pixel.
#ifndef CV_CUBIC_REF_H
#define CV_CUBIC_REF_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// The dw x dh resampling of the 8-bit plane src.
inline cv::Mat cvCubicAtFirstPixels(const cv::Mat &src, int dw, int dh) {
  const int sw = src.cols, sh = src.rows;
  cv::Mat mx(dh, dw, CV_32FC1), my(dh, dw, CV_32FC1), out;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      mx.at<float>(y, x) = (float)x * ((float)sw / (float)dw);
      my.at<float>(y, x) = (float)y * ((float)sh / (float)dh);
    }
  cv::remap(src, out, mx, my, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return out;
}

#endif
