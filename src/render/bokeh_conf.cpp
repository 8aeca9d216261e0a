// Lens-blur configuration: defaults from the background's darkness, the
// highlight curve and its maps, and the highlight weights with their tables.
#include "render/bokeh.h"

#include "vantrel.h"

namespace {

// Q16 highlight gains by distance from focus. Only entries of at least
// 65536 change a weight; the rise below them (0 at distance 0 to 65067 at
// 108) keeps every nearer pixel at weight 1.
#define BOKEH_SHINE_DIST                                                                       \
  0, 6, 22, 50, 89, 139, 201, 273, 357, 452, 558, 675, 803, 943, 1093, 1255, 1428, 1612, 1807, \
      2014, 2231, 2460, 2700, 2951, 3213, 3487, 3771, 4067, 4374, 4691, 5021, 5361, 5712,      \
      6075, 6449, 6834, 7230, 7637, 8055, 8485, 8926, 9377, 9840, 10315, 10800, 11296, 11804,  \
      12323, 12853, 13394, 13946, 14510, 15084, 15670, 16267, 16875, 17494, 18124, 18766,      \
      19419, 20082, 20757, 21444, 22141, 22849, 23569, 24300, 25042, 25795, 26559, 27334,      \
      28121, 28919, 29728, 30548, 31379, 32221, 33075, 33939, 34815, 35702, 36600, 37509,      \
      38430, 39362, 40304, 41258, 42223, 43199, 44187, 45185, 46195, 47216, 48248, 49291,      \
      50345, 51411, 52488, 53575, 54674, 55784, 56906, 58038, 59182, 60336, 61502, 62679,      \
      63868, 65067, 66355, 67459, 68499, 69547, 70691, 71895, 73143, 74439, 75755, 76891,      \
      78179, 79451, 80655, 81775, 83019, 84299, 85779, 87227, 88587

constexpr uint32_t kShineDist[BOKEH_LEVELS] = {BOKEH_SHINE_DIST};

// Weight of highlight s at distance d: 1, raised only by gains above 1.0.
constexpr int32_t gain_rule(uint32_t D, int32_t s) {
  // For s = 255, the last gain 88587 gives (23051 * 255) >> 16 = 89, so the weight is 90 and fits
  // the uint8_t of table_gain. At distance 109 the gain 66355 gives 3 + 1 = 4.
  return D >= 65536u ? 1 + (((int32_t)(D - 65536u) * s) >> 16) : 1;
}

// Row m stands for distance 127 - m, so row 0 holds the largest weights and row 127 holds only
// ones. m must stay within 0..127.
constexpr uint8_t table_gain(int32_t m, int32_t s) {
  return (uint8_t)gain_rule(kShineDist[127 - m], s);
}

inline uint8_t *pix8(const ImageRec *img, int32_t x, int32_t y) {
  return img->rowPtrs[y] + x;
}

// The highlight curve's range and threshold from the configuration.
struct Curve {
  int32_t thr;
  int32_t range;
  int32_t gain;
};

Curve curve_of(const BokehConf *conf) {
  Curve c;
  // The default 20 percent gives range 51 and threshold 204; 84 percent gives 214 and 41. The
  // percentage must leave range above zero, because curve_value divides by it.
  c.range = (conf->shinePercent * 255) / 100;
  c.thr = 255 - c.range;
  c.gain = conf->shineGain;
  return c;
}

// Excess e (14-bit fixed point, at least 0) to the highlight value.
inline int32_t curve_value(int32_t e, int32_t range, int32_t gain) {
  // e / range is the fraction of the range in Q14, and the shift takes it to Q7 so that its square
  // is Q14 again. The result is gain times the squared fraction: with range 51 and gain 64, a full
  // excess of 51 gives q = 128 and v = 64, while an excess of 25 gives q = 62 and v = 15.
  const int32_t q = (e / range) >> 7;
  const int32_t v = (q * q * gain) >> 14;
  // The cap keeps the value inside the 8-bit maps: gain 256 at full excess would give 256 and wrap
  // to 0.
  return v < 255 ? v : 255;
}

inline int32_t pos_excess(int32_t v, int32_t thr) { return v > thr ? v - thr : 0; }

// Highlights of a luma plane sampled every `every` samples and rows.
int32_t shine_map_luma(ImageRec *shineImage, const BokehConf *conf, int32_t every) {
  const Curve c = curve_of(conf);
  uint8_t table[256];
  // The curve depends only on the 8-bit sample, so its division runs 256 times and not once per
  // pixel.
  for (int32_t v = 0; v < 256; ++v)
    table[v] = (uint8_t)shine_luminosity_Y(v, c.thr, c.range, c.gain);
  const BokehPlane &p = conf->planeY;
  for (int32_t y = 0; y < shineImage->height; ++y) {
    // The output size drives the loops, and output pixel (x, y) reads plane sample (x * every, y *
    // every) with no averaging. The plane must therefore reach the last sampled row and column.
    const uint8_t *in = p.ptr + (intptr_t)y * every * p.stride;
    uint8_t *out = shineImage->rowPtrs[y];
    const intptr_t step = (intptr_t)every * p.step;
    for (int32_t x = 0; x < shineImage->width; ++x) out[x] = table[in[x * step]];
  }
  return 0;
}

}  // namespace

extern "C" {

const uint32_t shinedisttable[BOKEH_LEVELS] = {BOKEH_SHINE_DIST};

// The weights for focus level 127, generated from the gain rule when the
// library is compiled.
#define BOKEH_G(m, s) table_gain((m), (s))
// Each macro level passes on offsets that grow by addition, expanding 4, 16, 64 and then 256
// weights per row, and 4, 16 and then 64 rows. All 128 rows are constant data, so no start-up call
// has to fill them.
#define BOKEH_C4(m, s) BOKEH_G(m, s), BOKEH_G(m, s + 1), BOKEH_G(m, s + 2), BOKEH_G(m, s + 3)
#define BOKEH_C16(m, s) \
  BOKEH_C4(m, s), BOKEH_C4(m, s + 4), BOKEH_C4(m, s + 8), BOKEH_C4(m, s + 12)
#define BOKEH_C64(m, s) \
  BOKEH_C16(m, s), BOKEH_C16(m, s + 16), BOKEH_C16(m, s + 32), BOKEH_C16(m, s + 48)
#define BOKEH_ROW(m) {BOKEH_C64(m, 0), BOKEH_C64(m, 64), BOKEH_C64(m, 128), BOKEH_C64(m, 192)}
#define BOKEH_R4(m) BOKEH_ROW(m), BOKEH_ROW(m + 1), BOKEH_ROW(m + 2), BOKEH_ROW(m + 3)
#define BOKEH_R16(m) BOKEH_R4(m), BOKEH_R4(m + 4), BOKEH_R4(m + 8), BOKEH_R4(m + 12)
#define BOKEH_R64(m) BOKEH_R16(m), BOKEH_R16(m + 16), BOKEH_R16(m + 32), BOKEH_R16(m + 48)
const uint8_t shinetable[BOKEH_LEVELS][256] = {BOKEH_R64(0), BOKEH_R64(64)};
#undef BOKEH_R64
#undef BOKEH_R16
#undef BOKEH_R4
#undef BOKEH_ROW
#undef BOKEH_C64
#undef BOKEH_C16
#undef BOKEH_C4
#undef BOKEH_G

BokehConf bokeh_default_conf(const ImageRec *grayImage, const ImageRec *maskImage) {
  BokehConf conf;
  // Zeroing leaves the image and buffer pointers null, which lets bokeh_free skip whatever was
  // never allocated.
  MMemSet(&conf, 0, (MLong)sizeof(conf));
  int32_t n = 0, sum = 0;
  for (int32_t y = 0; y < maskImage->height; ++y) {
    const uint8_t *m = maskImage->rowPtrs[y];
    const uint8_t *g = grayImage->rowPtrs[y];
    for (int32_t x = 0; x < maskImage->width; ++x) {
      // Mask value 0 marks the background; any other value keeps the pixel out of the mean. Both
      // images are walked with the mask's size, so the gray image must be at least as large.
      if (m[x] == 0) {
        ++n;
        sum += g[x];
      }
    }
  }
  if (n > 0) {
    const int32_t mean = sum / n;
    // Only means below 64 change the defaults. A mean of 40 gives dark = 24, hence 44 percent,
    // gain 136 and boost 12; a mean of 64 or more gives the same values as an empty background.
    const int32_t dark = mean < 64 ? 64 - mean : 0;
    conf.shinePercent = 20 + dark;
    conf.shineGain = 64 + 3 * dark;
    conf.radiusBoost = (float)(dark >> 1);
  } else {
    conf.shinePercent = 20;
    conf.shineGain = 64;
    conf.radiusBoost = 0.0f;
  }
  conf.fixedOne = 1;
  conf.shineMode = 1;
  conf.focusLevel = 127;
  conf.fixedTen0 = 10;
  conf.fixedTen1 = 10;
  conf.fixedFifty = 50;
  return conf;
}

int32_t shine_luminosity_Y(int32_t Y, int32_t thr, int32_t range, int32_t gain) {
  return curve_value(pos_excess(Y, thr) << 14, range, gain);
}

int32_t shine_luminosity(const uint8_t *bgrPixel, int32_t thr, int32_t range, int32_t gain) {
  // BT.709 luminance weights 0.0722, 0.7152, 0.2126 in Q14.
  const int32_t v = 1183 * bgrPixel[0] + 11718 * bgrPixel[1] + 3483 * bgrPixel[2] - (thr << 14);
  // The three weights add up to 16384, so the weighted sum is already in the Q14 scale that
  // curve_value expects.
  return curve_value(v > 0 ? v : 0, range, gain);
}

int32_t shine_saturation(const uint8_t *bgrPixel, int32_t thr, int32_t range, int32_t gain) {
  // The threshold applies to each channel before weighting, so one bright channel is enough. With
  // threshold 204, range 51 and gain 64, pure red (0, 0, 255) gives 2 here but 0 in
  // shine_luminosity, where its weighted sum stays below the threshold.
  const int32_t e = 3483 * pos_excess(bgrPixel[2], thr) + 11718 * pos_excess(bgrPixel[1], thr) +
                    1183 * pos_excess(bgrPixel[0], thr);
  return curve_value(e, range, gain);
}

int32_t shine_map_Y(ImageRec *shineImage, const BokehConf *conf) {
  return shine_map_luma(shineImage, conf, 1);
}

int32_t shine_map_Y_half(ImageRec *shineImage, const BokehConf *conf) {
  return shine_map_luma(shineImage, conf, 2);
}

int32_t shine_map_Y_quad(ImageRec *shineImage, const BokehConf *conf) {
  return shine_map_luma(shineImage, conf, 4);
}

int32_t shine_map(const ImageRec *colourImage, ImageRec *shineImage, const BokehConf *conf) {
  // Any other mode returns success and leaves shineImage as it was.
  if (conf->shineMode != 1 && conf->shineMode != 2) return 0;
  const Curve c = curve_of(conf);
  const int32_t channels = colourImage->nChannels;
  for (int32_t y = 0; y < shineImage->height; ++y) {
    const uint8_t *in = colourImage->rowPtrs[y];
    uint8_t *out = shineImage->rowPtrs[y];
    for (int32_t x = 0; x < shineImage->width; ++x, in += channels)
      out[x] = (uint8_t)(conf->shineMode == 1 ? shine_saturation(in, c.thr, c.range, c.gain)
                                              : shine_luminosity(in, c.thr, c.range, c.gain));
  }
  return 0;
}

int32_t shine_density_half(BokehConf *conf) {
  const ImageRec *shine = conf->shineImage;
  ImageRec *weight = conf->weightImage;
  ImageRec *half = conf->halfMap;
  for (int32_t y = 0; y < shine->height; ++y) {
    const uint8_t *s = shine->rowPtrs[y];
    uint8_t *w = weight->rowPtrs[y];
    for (int32_t x = 0; x < shine->width; ++x) {
      // Without a half-size map, every second pixel of every second row of the full map is used.
      uint8_t *m = half ? pix8(half, x, y) : pix8(conf->sizeMap, 2 * x, 2 * y);
      // The clamp keeps the row index inside shinetable and is written back, so this call modifies
      // the map itself. A 255 becomes 127 and gets weight 1, unlike in shine_density, where 255
      // against focus 127 takes the last gain.
      if (*m > 127) *m = 127;
      w[x] = shinetable[*m][s[x]];
    }
  }
  return 0;
}

int32_t shine_density(BokehConf *conf) {
  const ImageRec *shine = conf->shineImage;
  ImageRec *weight = conf->weightImage;
  for (int32_t y = 0; y < shine->height; ++y) {
    const uint8_t *s = shine->rowPtrs[y];
    const uint8_t *m = conf->sizeMap->rowPtrs[y];
    // Weights here are 32 bits wide, so each row of weightImage must hold four bytes per pixel;
    // shine_density_half writes single bytes.
    uint32_t *w = reinterpret_cast<uint32_t *>(weight->rowPtrs[y]);
    for (int32_t x = 0; x < shine->width; ++x) {
      // A zero highlight gives weight 1 at any distance, so the lookup can be skipped.
      if (s[x] == 0) {
        w[x] = 1;
        continue;
      }
      int32_t d = (int32_t)m[x] - conf->focusLevel;
      if (d < 0) d = -d;
      // Map values past the table (255 against focus 127) take its last gain.
      d = d < 1 ? 1 : d > 127 ? 127 : d;
      w[x] = (uint32_t)gain_rule(shinedisttable[d], s[x]);
    }
  }
  return 0;
}

int32_t get_shine(const uint32_t *words, int32_t index, int32_t shine) {
  return gain_rule(words[130 + index], shine);
}

uint32_t diffusion_flat(uint32_t, uint32_t b, uint32_t c) {
  // The sum may wrap as unsigned, and the cast recovers the signed difference b - c + 65536. Equal
  // inputs give 65536 and so all ones; b = c - 32768 gives 128; b = c - 65536 gives 0.
  const int32_t v = (int32_t)(b + 65536u - c);
  if (v <= 0) return 0;
  if (v > 65535) return 0xFFFFFFFFu;
  return (uint32_t)v >> 8;
}

uint32_t diffusion_spherical(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t diffusion_ring(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t diffusion_concave(uint32_t, uint32_t, uint32_t) { return 0; }

// sizeMap and planeY are not released here, so whoever set them must deal with them.
int32_t bokeh_free(MHandle hMem, BokehConf *conf) {
  if (conf->shineImage) release_img(hMem, &conf->shineImage);
  if (conf->extraImage) release_img(hMem, &conf->extraImage);
  if (conf->workBuffer) {
    MMemFree(hMem, conf->workBuffer);
    conf->workBuffer = nullptr;
  }
  if (conf->weightImage) release_img(hMem, &conf->weightImage);
  if (conf->halfMap) release_img(hMem, &conf->halfMap);
  return 0;
}

}  // extern "C"
