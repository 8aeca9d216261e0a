// Feature channels of a training image, computed exactly as the detector
// computes them: planar copy, mirrored pad of 16 on every side, channel
// builder on the padded planes.
#include "forest_train.h"

#if __has_include("edges/edgechns.h")
#include <vector>

#include "edges/edgechns.h"

namespace edgeforest {

bool ComputeChannels(const uint8_t *bgr, int width, int height, Channels *out) {
  const int H = height + 32, W = width + 32;
  const int Hs = (int)((float)H * 0.5f), Ws = (int)((float)W * 0.5f);
  std::vector<uint8_t> planar((size_t)width * height * 3), padded((size_t)H * W * 3);
  KELM_MatlabMexFrame frame;
  frame.zepImgToMexFormat(bgr, width, height, width * 3, 3, planar.data());
  if (KELM_padSymmetric(nullptr, planar.data(), padded.data(), height, width, 3, 16, 16, 16, 16))
    return false;
  out->rows = Hs;
  out->cols = Ws;
  out->reg.assign((size_t)Hs * Ws * kChannels, 0.0f);
  out->sim.assign((size_t)Hs * Ws * kChannels, 0.0f);
  return frame.zepEedgesMexChns(nullptr, padded.data(), H, W, 3, out->reg.data(),
                                out->sim.data()) == 0;
}

}  // namespace edgeforest
#else
// Interim stand-in until the library's channel code is on this branch:
// simple LUV-like colour planes and gradient planes with the detector's
// layout (13 column-major planes of Hs x Ws for the padded image).

#include <cmath>

namespace edgeforest {

bool ComputeChannels(const uint8_t *bgr, int width, int height, Channels *out) {
  const int H = height + 32, W = width + 32;
  const int Hs = H / 2, Ws = W / 2;
  out->rows = Hs;
  out->cols = Ws;
  const size_t plane = (size_t)Hs * Ws;
  out->reg.assign(plane * kChannels, 0.0f);
  out->sim.assign(plane * kChannels, 0.0f);
  auto px = [&](int y, int x, int k) {
    auto m = [](int i, int n) { int j = ((i % (2 * n)) + 2 * n) % (2 * n); return j < n ? j : 2 * n - 1 - j; };
    y = m(y - 16, height);
    x = m(x - 16, width);
    return bgr[((size_t)y * width + x) * 3 + (2 - k)] / 255.0f;
  };
  for (int x = 0; x < Ws; ++x)
    for (int y = 0; y < Hs; ++y) {
      float v[3];
      for (int k = 0; k < 3; ++k)
        v[k] = 0.25f * (px(2 * y, 2 * x, k) + px(2 * y + 1, 2 * x, k) + px(2 * y, 2 * x + 1, k) +
                        px(2 * y + 1, 2 * x + 1, k));
      float gx = 0, gy = 0;
      for (int k = 0; k < 3; ++k) {
        gx += px(2 * y, 2 * x + 2, k) - px(2 * y, 2 * x - 1, k);
        gy += px(2 * y + 2, 2 * x, k) - px(2 * y - 1, 2 * x, k);
      }
      const float mag = std::sqrt(gx * gx + gy * gy);
      const float th = std::atan2(gy, gx);
      float ch[13];
      ch[0] = v[0]; ch[1] = v[1]; ch[2] = v[2]; ch[3] = mag;
      for (int b = 0; b < 4; ++b) ch[4 + b] = mag * std::fabs(std::cos(th - b * 0.785398f));
      for (int b = 0; b < 5; ++b) ch[8 + b] = ch[3 + b] * 0.5f;
      for (int z = 0; z < 13; ++z) {
        out->reg[z * plane + (size_t)x * Hs + y] = ch[z];
        out->sim[z * plane + (size_t)x * Hs + y] = ch[z];
      }
    }
  return true;
}

}  // namespace edgeforest
#endif
