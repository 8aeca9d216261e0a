// Feature channels of a training image, computed exactly as the detector
// computes them: planar copy, mirrored pad of 16 on every side, channel
// builder on the padded planes.
#include "forest_train.h"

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
