/* Floating-point geodesic filters. */
#include "filters/gsf_float.h"

#include <math.h>
#include <string.h>

#include "filters/gdt_schedule.h"
#include "vantrel.h"

namespace {

// Cleans a mask by spreading seed values over a guide image, where steps between unlike colours
// cost more. KELM_gsf_33f makes one distance map by running MinGeodesicF through the schedule.
// KELM_ssfilter_33f uses it four times: on the seeds, on their complement, then on two maps
// thresholded from the difference of the first two. The mask cleaners share clean, which turns
// mask bytes into seeds and writes back the sign of the result. Caller-owned outputs are written
// last, so a failed allocation leaves them unchanged.
inline bool is_float_map(const ImageRec *m) {
  return m && m->depth == 32 && m->nChannels == 1 && m->imageData && m->widthStep == 4 * m->width;
}
inline bool is_guide(const ImageRec *I) {
  return I && I->depth == 8 && I->nChannels >= 3 && I->rowPtrs;
}
inline bool is_plane8(const ImageRec *m) {
  return m && m->depth == 8 && m->nChannels == 1 && m->rowPtrs;
}
inline bool same_size(const ImageRec *a, const ImageRec *b) {
  return a->width == b->width && a->height == b->height;
}
inline float *floats(ImageRec *m) { return reinterpret_cast<float *>(m->imageData); }
inline const float *floats(const ImageRec *m) { return reinterpret_cast<const float *>(m->imageData); }
inline int32_t pixels(const ImageRec *m) {
  return (m->width > 0 && m->height > 0) ? m->width * m->height : 0;
}

ImageRec *new_map(const ImageRec *I) { return createimg(nullptr, I->width, I->height, 32, 1); }
void drop(ImageRec **m) {
  if (*m) release_img(nullptr, m);
}

// Lowers one pixel to a neighbour's value plus the step cost when that is smaller, so values only
// fall. It works in place, so pixels visited later build on the new value. The neighbour must lie
// inside the image; nothing here checks it.
struct MinGeodesicF {
  float *d;
  int32_t w;
  const ImageRec *I;
  float g2;
  void operator()(int32_t x, int32_t y, int32_t dx, int32_t dy, bool diag) {
    const int32_t nc = I->nChannels;
    const uint8_t *a = I->rowPtrs[y] + x * nc;
    const uint8_t *b = I->rowPtrs[y + dy] + (x + dx) * nc;
    const int32_t d0 = (int32_t)a[0] - b[0], d1 = (int32_t)a[1] - b[1], d2 = (int32_t)a[2] - b[2];
    const int32_t sq = d0 * d0 + d1 * d1 + d2 * d2;
    // With gamma 0.6 and a difference of 10 in one channel, v is 100 x 0.36 + 1 = 37, an axial
    // step of about 6.08; equal colours cost 1.
    const float v = (float)sq * g2 + (diag ? 2.0f : 1.0f);
    const float step = (float)sqrt((double)v);
    const float c = d[(y + dy) * w + x + dx] + step;
    float &p = d[y * w + x];
    if (c < p) p = c;
  }
};

// The three neutral-band passes of the parametrised cleaner, on a copy of
// the mask (w x h bytes, default heap); false when memory runs out.
bool neutral_band(const ImageRec *mask, int32_t passes, uint8_t *cur) {
  const int32_t w = mask->width, h = mask->height, n = pixels(mask);
  for (int32_t y = 0; y < h; ++y) memcpy(cur + (size_t)y * w, mask->rowPtrs[y], (size_t)w);
  if (n == 0) return true;
  uint8_t *next = static_cast<uint8_t *>(MMemAlloc(nullptr, n));
  if (!next) return false;
  for (int32_t pass = 0; pass < passes; ++pass) {
    // Compares in cur but marks in next, or one pass would carry the band right across the image.
    // Along a row, 0 0 0 255 255 255 becomes 0 0 128 128 255 255, then 0 128 128 128 128 255.
    // Frame pixels lack a neighbour and are never marked.
    memcpy(next, cur, (size_t)n);
    for (int32_t y = 1; y < h - 1; ++y)
      for (int32_t x = 1; x < w - 1; ++x) {
        const uint8_t *c = cur + (size_t)y * w + x;
        if (*c != c[-1] || *c != c[1] || *c != c[-w] || *c != c[w]) next[(size_t)y * w + x] = 128;
      }
    memcpy(cur, next, (size_t)n);
  }
  MMemFree(nullptr, next);
  return true;
}

// Shared body of the two cleaners.
void clean(const ImageRec *I, ImageRec *mask, int32_t passes, float seedScale, float gamma) {
  if (!is_guide(I) || !is_plane8(mask) || !same_size(I, mask)) return;
  const int32_t w = mask->width, h = mask->height, n = pixels(mask);
  uint8_t *bytes = n > 0 ? static_cast<uint8_t *>(MMemAlloc(nullptr, n)) : nullptr;
  ImageRec *Mf = new_map(I);
  ImageRec *res = Mf ? new_map(I) : nullptr;
  if ((n > 0 && !bytes) || !res || !neutral_band(mask, passes, bytes)) {
    if (bytes) MMemFree(nullptr, bytes);
    drop(&res);
    drop(&Mf);
    return;
  }
  float *m = floats(Mf);
  for (int32_t i = 0; i < n; ++i) m[i] = (float)(bytes[i] / 255.0);
  // A result map that keeps NaN after the filter marks a filter that could
  // not run: the mask then stays as it was.
  float *r = floats(res);
  for (int32_t i = 0; i < n; ++i) r[i] = NAN;
  KELM_ssfilter_33f(Mf, I, seedScale, gamma, res, 16.0f, 16.0f);
  if (n == 0 || r[0] == r[0]) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *o = mask->rowPtrs[y];
      for (int32_t x = 0; x < w; ++x) o[x] = r[(size_t)y * w + x] > 0.0f ? 255 : 0;
    }
  }
  MMemFree(nullptr, bytes);
  drop(&res);
  drop(&Mf);
}

}  // namespace

extern "C" {

ImageRec *KELM_gsf_33f(const ImageRec *seed, const ImageRec *I, float seedScale, float gamma) {
  if (!is_float_map(seed) || !is_guide(I) || !same_size(seed, I)) return nullptr;
  ImageRec *D = new_map(I);
  if (!D) return nullptr;
  const int32_t n = pixels(I);
  const float *s = floats(seed);
  float *d = floats(D);
  // The scaled seed is a cap on the pixel's result: the schedule can only lower it, through a
  // cheaper path from another pixel.
  for (int32_t i = 0; i < n; ++i) d[i] = s[i] * seedScale;
  MinGeodesicF op = {d, I->width, I, gamma * gamma};
  gdt::run_schedule(I->width, I->height, op);
  return D;
}

void KELM_ssfilter_33f(const ImageRec *M, const ImageRec *I, float seedScale, float gamma,
                       ImageRec *out, float offsetE, float offsetD) {
  if (!is_float_map(M) || !is_float_map(out) || !is_guide(I) || !same_size(M, I) ||
      !same_size(out, I))
    return;
  const int32_t n = pixels(M);
  ImageRec *Mc = new_map(I), *E = Mc ? new_map(I) : nullptr, *Dl = E ? new_map(I) : nullptr;
  ImageRec *A = nullptr, *C = nullptr, *B1 = nullptr, *B2 = nullptr;
  if (Dl) {
    const float *m = floats(M);
    float *mc = floats(Mc);
    for (int32_t i = 0; i < n; ++i) mc[i] = 1.0f - m[i];
    A = KELM_gsf_33f(M, I, seedScale, gamma);
    C = A ? KELM_gsf_33f(Mc, I, seedScale, gamma) : nullptr;
  }
  if (C) {
    const float *a = floats(A), *c = floats(C);
    float *e = floats(E), *dl = floats(Dl);
    for (int32_t i = 0; i < n; ++i) {
      // With both offsets 16, d = 20 gives e 0 and dl 1, d = -20 gives e 1 and dl 0, and d = 5
      // gives 1 in both, so pixels near the border seed neither side.
      const float d = a[i] - c[i];
      e[i] = d > offsetE ? 0.0f : 1.0f;
      dl[i] = d > -offsetD ? 1.0f : 0.0f;
    }
    B1 = KELM_gsf_33f(Dl, I, seedScale, gamma);
    B2 = B1 ? KELM_gsf_33f(E, I, seedScale, gamma) : nullptr;
  }
  if (B2) {
    const float *b1 = floats(B1), *b2 = floats(B2);
    float *o = floats(out);
    // First write to out, after the last read of M, so both may be the same record.
    for (int32_t i = 0; i < n; ++i) o[i] = b1[i] - b2[i] + offsetE - offsetD;
  }
  drop(&Mc);
  drop(&A);
  drop(&C);
  drop(&E);
  drop(&Dl);
  drop(&B1);
  drop(&B2);
}

void KELM_soft_ss33f(const ImageRec *I, ImageRec *mask) { clean(I, mask, 0, 256.0f, 0.6f); }

// Band pixels start at about 24.1 in the first map and 23.9 in its complement. That difference is
// well within the offsets of 16, so they stay undecided until cheaper paths move them.
void KELM_soft_ss33f_param(const ImageRec *I, ImageRec *mask) { clean(I, mask, 3, 48.0f, 0.05f); }

}  // extern "C"
