/* Raster-scan geodesic distance transforms over 3x3 neighbourhoods. */
#include "filters/geodesic.h"
#include "filters/gdt_schedule.h"

namespace {

using gdt::run_schedule;

// Spread by maximum over a map of consecutive 32-bit words.
struct MaxSpread32 {
  int32_t *d;
  int32_t w;
  int32_t costA, costD;
  // The spread works in place: a value raised by this visit is what later visits read, which
  // carries it across the whole map in two passes.
  void operator()(int32_t x, int32_t y, int32_t dx, int32_t dy, bool diag) {
    int32_t &p = d[y * w + x];
    // 64-bit candidate: a neighbour near INT32_MIN must not wrap upwards.
    const int64_t c = (int64_t)d[(y + dy) * w + x + dx] - (diag ? costD : costA);
    if (c > p) p = (int32_t)c;
  }
};

// Spread by maximum over a strided 8-bit plane; gated pixels keep their value.
struct MaxSpread8 {
  uint8_t *d;
  int32_t stride;
  const uint8_t *gate;
  int32_t gateStride;
  int32_t costA, costD;
  void operator()(int32_t x, int32_t y, int32_t dx, int32_t dy, bool diag) {
    // The gate is tested only at the pixel being updated, so a gated pixel still passes its value
    // on to open neighbours.
    if (gate[y * gateStride + x] != 0) return;
    uint8_t &p = d[y * stride + x];
    // Signed arithmetic lets the candidate drop below zero: a neighbour of 10 less a cost of 20
    // gives -10, which beats no byte.
    const int32_t c = (int32_t)d[(y + dy) * stride + x + dx] - (diag ? costD : costA);
    if (c > (int32_t)p) p = (uint8_t)c;
  }
};

// Geodesic distance by minimum with colour-dependent step costs.
struct MinGeodesic {
  int32_t *d;
  int32_t w;
  const ImageRec *I;
  const int32_t *stepOrtho;
  const int32_t *stepDiag;
  void operator()(int32_t x, int32_t y, int32_t dx, int32_t dy, bool diag) {
    const int32_t nc = I->nChannels;
    const uint8_t *a = I->rowPtrs[y] + x * nc;
    const uint8_t *b = I->rowPtrs[y + dy] + (x + dx) * nc;
    const int32_t d0 = (int32_t)a[0] - b[0];
    const int32_t d1 = (int32_t)a[1] - b[1];
    const int32_t d2 = (int32_t)a[2] - b[2];
    // At most 195075, so it stays inside the step tables. A difference of (10, 0, 0) gives index
    // 100, which the built-in axial table prices at 572 against 256 for equal colours.
    const int32_t sq = d0 * d0 + d1 * d1 + d2 * d2;
    int32_t &p = d[y * w + x];
    // 64-bit candidate: a neighbour near INT32_MAX must not wrap downwards.
    const int64_t c = (int64_t)d[(y + dy) * w + x + dx] + (diag ? stepDiag[sq] : stepOrtho[sq]);
    if (c < p) p = (int32_t)c;
  }
};

}  // namespace

extern "C" {

int32_t gdt_33i(const ImageRec *src, ImageRec *dst) {
  const int32_t w = src->width;
  const int32_t h = src->height;
  const int32_t *s = (const int32_t *)src->imageData;
  int32_t *d = (int32_t *)dst->imageData;
  const int32_t n = (w > 0 && h > 0) ? w * h : 0;
  // Unsigned multiplication makes overflow wrap instead of being undefined. A lone 3 among zeros
  // starts at 768 and gives 512 to an axial neighbour and 406 to a diagonal one.
  for (int32_t i = 0; i < n; ++i) d[i] = (int32_t)((uint32_t)s[i] * 256u);
  MaxSpread32 op = {d, w, 256, 362};
  run_schedule(w, h, op);
  return 0;
}

int32_t gdt_33iY(uint8_t *data, int32_t width, int32_t height, int32_t stride,
                 int32_t unused, const uint8_t *gate, int32_t gateStride,
                 int32_t cost) {
  (void)unused;
  // Truncation makes a cost of 10 give 14 diagonally, while a cost of 1 stays 1.
  const int32_t costD = (int32_t)((float)cost * 1.414f);
  MaxSpread8 op = {data, stride, gate, gateStride, cost, costD};
  run_schedule(width, height, op);
  return 0;
}

int32_t ggdt_33i(const GsfContext *ctx, const ImageRec *I, const ImageRec *seed,
                 ImageRec *dst) {
  if (!ctx || !I || !seed || !dst || !ctx->stepOrtho || !ctx->stepDiag) return 1;
  const int32_t w = I->width;
  const int32_t h = I->height;
  if (seed->width != w || seed->height != h || dst->width != w || dst->height != h)
    return 1;
  const int32_t *s = (const int32_t *)seed->imageData;
  int32_t *d = (int32_t *)dst->imageData;
  const int32_t n = (w > 0 && h > 0) ? w * h : 0;
  const uint32_t scale = (uint32_t)ctx->seedScale;
  // Low seeds act as sources: 0 stays 0 at any scale, and larger seeds are lowered by the passes
  // wherever a cheaper path arrives.
  for (int32_t i = 0; i < n; ++i) d[i] = (int32_t)(scale * (uint32_t)s[i]);
  MinGeodesic op = {d, w, I, ctx->stepOrtho, ctx->stepDiag};
  run_schedule(w, h, op);
  return 0;
}

}  // extern "C"
