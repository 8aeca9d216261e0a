// Synthetic scenes for the graph-cut tests and benchmark: a subject of one
// colour distribution on a background of another (two stripes of colours),
// with seeded noise and a known boundary, and an engine record holding the
// work planes the cuts read.
#ifndef GC_SCENE_H
#define GC_SCENE_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "image/imagerec.h"
#include "kelm_context.h"

namespace gcscene {

struct Scene {
  int32_t w = 0, h = 0;
  int32_t colorPitch = 0, grayPitch = 0;
  std::vector<uint8_t> bgr;    // colorPitch x h
  std::vector<uint8_t> truth;  // grayPitch x h, 255 subject
  std::vector<uint8_t> mask;   // work mask, grayPitch x h
  std::vector<uint8_t> conf;   // confidence plane, grayPitch x h
  std::unique_ptr<ZepParam> p{new ZepParam()};
  ImageRec colorImg{}, segImg{};
  std::vector<uint8_t *> colorRows, segRows;

  uint8_t truthAt(int32_t x, int32_t y) const { return truth[(size_t)(y * grayPitch + x)]; }
  uint8_t &maskAt(int32_t x, int32_t y) { return mask[(size_t)(y * grayPitch + x)]; }
  const uint8_t *colour(int32_t x, int32_t y) const { return &bgr[(size_t)(y * colorPitch + 3 * x)]; }
};

// Ellipse subject centred in the image covering about a third of each
// side, or the notes' rectangle when `rect` is set; noise amplitude `noise`.
inline std::unique_ptr<Scene> makeScene(int32_t w, int32_t h, uint32_t seed, int noise = 6,
                                        bool rect = false) {
  std::unique_ptr<Scene> s(new Scene());
  s->w = w;
  s->h = h;
  s->colorPitch = (3 * w + 3) & ~3;
  s->grayPitch = (w + 3) & ~3;
  s->bgr.assign((size_t)(s->colorPitch * h), 0);
  s->truth.assign((size_t)(s->grayPitch * h), 0);
  s->mask.assign((size_t)(s->grayPitch * h), 0);
  s->conf.assign((size_t)(s->grayPitch * h), 0);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> n(-noise, noise);
  const double cx = w / 2.0, cy = h / 2.0, rx = w * 0.22, ry = h * 0.3;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      bool in;
      if (rect) in = x >= w / 2 - 12 && x < w / 2 + 12 && y >= h / 2 - 10 && y < h / 2 + 10;
      else in = ((x + 0.5 - cx) / rx) * ((x + 0.5 - cx) / rx) + ((y + 0.5 - cy) / ry) * ((y + 0.5 - cy) / ry) <= 1.0;
      s->truth[(size_t)(y * s->grayPitch + x)] = in ? 255 : 0;
      int base[3];
      if (in) {
        base[0] = 50; base[1] = 150; base[2] = 70;  // greenish subject
      } else if ((y / 12) % 2) {
        base[0] = 190; base[1] = 90; base[2] = 200;  // two background stripes
      } else {
        base[0] = 150; base[1] = 60; base[2] = 40;
      }
      uint8_t *px = &s->bgr[(size_t)(y * s->colorPitch + 3 * x)];
      for (int c = 0; c < 3; ++c) px[c] = (uint8_t)std::min(255, std::max(0, base[c] + n(rng)));
    }
  ZepParam &p = *s->p;
  p.lScaleWidth = w;
  p.lScaleHeight = h;
  p.lColorPitch = s->colorPitch;
  p.lGrayPitch = s->grayPitch;
  p.pu8ColorBuf = s->bgr.data();
  p.pu8MaskBuf = s->mask.data();
  p.pu8ConfBuf = s->conf.data();
  p.fScale = 1.0f;
  p.lFaceOrient = 1;
  p.rcFace[0] = MRECT{w / 3, h / 5, 2 * w / 3, h / 2};
  auto wrap = [](ImageRec &r, std::vector<uint8_t *> &rows, uint8_t *data, int32_t w_, int32_t h_,
                 int32_t ch, int32_t pitch) {
    rows.resize((size_t)h_);
    for (int32_t y = 0; y < h_; ++y) rows[(size_t)y] = data + (size_t)(y * pitch);
    r.width = w_;
    r.height = h_;
    r.widthStep = pitch;
    r.imageSize = pitch * h_;
    r.nChannels = ch;
    r.depth = 8;
    r.imageData = data;
    r.rowPtrs = rows.data();
  };
  wrap(s->colorImg, s->colorRows, s->bgr.data(), w, h, 3, s->colorPitch);
  wrap(s->segImg, s->segRows, s->mask.data(), w, h, 1, s->grayPitch);
  p.pColorImg = &s->colorImg;
  p.segmask = &s->segImg;
  return s;
}

// Intersection over union of the 255 pixels of a plane against the truth.
inline double iou(const Scene &s, const uint8_t *plane, int32_t pitch) {
  int64_t inter = 0, uni = 0;
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x) {
      const bool a = plane[(size_t)(y * pitch + x)] == 255, b = s.truthAt(x, y) == 255;
      inter += a && b;
      uni += a || b;
    }
  return uni ? (double)inter / (double)uni : 1.0;
}

}  // namespace gcscene

#endif
