// The built-in edge forest through fastedge: strong on object outlines,
// weak inside flat noisy regions. Guards the shipped blob against a swap for
// an untrained or mis-laid-out forest; its bytes are pinned by the test
// tools.edgeforest.sha256.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "edges/fastedge.h"
#include "image/imagerec.h"

namespace {

struct Disc {
  float cx, cy, r;
  uint8_t b, g, r8;
};

// A BGR scene: a noisy grey background with soft shading and three flat
// discs; labels 0 (background) or 1 + disc index.
void DrawScene(int w, int h, std::vector<uint8_t> *bgr, std::vector<int> *lab) {
  const Disc discs[] = {{40, 40, 22, 40, 60, 200}, {100, 60, 28, 200, 180, 40},
                        {60, 100, 18, 30, 160, 60}};
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, 4.f);
  bgr->assign((size_t)w * h * 3, 0);
  lab->assign((size_t)w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int l = 0;
      for (int k = 0; k < 3; ++k) {
        const float dx = x - discs[k].cx, dy = y - discs[k].cy;
        if (dx * dx + dy * dy <= discs[k].r * discs[k].r) l = k + 1;
      }
      (*lab)[(size_t)y * w + x] = l;
      float c[3];
      if (l == 0) {
        const float v = 120.f + 30.f * x / w;
        c[0] = c[1] = c[2] = v;
      } else {
        c[0] = discs[l - 1].b, c[1] = discs[l - 1].g, c[2] = discs[l - 1].r8;
      }
      for (int k = 0; k < 3; ++k) {
        const float v = c[k] + noise(rng);
        (*bgr)[((size_t)y * w + x) * 3 + k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
}

std::vector<uint8_t> Detect(const std::vector<uint8_t> &bgr, int w, int h) {
  ImageRec *src = createimg(nullptr, w, h, 8, 3);
  ImageRec *dst = createimg(nullptr, w, h, 8, 1);
  EXPECT_NE(src, nullptr);
  EXPECT_NE(dst, nullptr);
  std::vector<uint8_t> out((size_t)w * h);
  if (src && dst) {
    for (int y = 0; y < h; ++y)
      std::copy(&bgr[(size_t)y * w * 3], &bgr[(size_t)(y + 1) * w * 3], src->rowPtrs[y]);
    std::fill(dst->imageData, dst->imageData + dst->imageSize, 7);
    fastedge(nullptr, src, dst);
    for (int y = 0; y < h; ++y) std::copy(dst->rowPtrs[y], dst->rowPtrs[y] + w, &out[(size_t)y * w]);
  }
  release_img(nullptr, &src);
  release_img(nullptr, &dst);
  return out;
}

}  // namespace

TEST(EdgeForestBuiltin, OutlinesStrongInteriorsWeak) {
  const int w = 144, h = 128;
  std::vector<uint8_t> bgr;
  std::vector<int> lab;
  DrawScene(w, h, &bgr, &lab);
  const std::vector<uint8_t> map = Detect(bgr, w, h);
  double on = 0, far = 0;
  int nOn = 0, nFar = 0;
  for (int y = 8; y < h - 8; ++y)
    for (int x = 8; x < w - 8; ++x) {
      const int l = lab[(size_t)y * w + x];
      bool edge = false, near = false;
      for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -6; dx <= 6; ++dx) {
          const bool other = lab[(size_t)(y + dy) * w + x + dx] != l;
          if (other && abs(dx) <= 1 && abs(dy) <= 1) edge = true;
          if (other) near = true;
        }
      if (edge) on += map[(size_t)y * w + x], ++nOn;
      if (!near) far += map[(size_t)y * w + x], ++nFar;
    }
  ASSERT_GT(nOn, 100);
  ASSERT_GT(nFar, 1000);
  on /= nOn;
  far /= nFar;
  // A trained forest answers outlines with tens of levels and flat noisy
  // regions with a few; an empty forest gives 0 everywhere.
  printf("built-in forest: mean %.1f on outlines, %.1f inside regions\n", on, far);
  EXPECT_GT(on, 40.0) << "mean on outlines";
  EXPECT_LT(far, 8.0) << "mean inside regions";
  EXPECT_GT(on, 6.0 * far);
}
