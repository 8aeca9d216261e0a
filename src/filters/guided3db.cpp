#include "filters/guided3db.h"

#include "filters/geodesic.h"
#include "filters/guided3d_band.h"
#include "image/mthread.h"
#include "kelm.h"

namespace {

// What differs between the twins: the record constructors, the band stage
// and the output arithmetic. Everything else is the one body below.
template <class E>
struct Twin;

template <>
struct Twin<int64_t> {
  static GuidedRollInt *create(MHandle h, const ImageRec *img, int32_t n) {
    return guided_rollint64_create(h, img, n);
  }
  static GuidedRollInt4 *create4(MHandle h, const ImageRec *img, int32_t n) {
    return guided_rollint64x4_create(h, img, n);
  }
  static void release(MHandle h, GuidedRollInt **rec) { guided_rollint64_release(h, rec); }
  static int32_t band(int32_t from, int32_t to, int32_t r, ThreadHandle *th, Guided3dBandJob *j) {
    return guided_filter_3d64_band(from, to, r, th, j);
  }
  static MThreadProc outrows() { return guided_filter_3db64_outrows; }
  // 64-bit total and quotient; the result is the low 32 bits of the
  // shifted quotient. The total is summed modulo 2^64, which only matters
  // for inputs far beyond any real image.
  static int32_t value(const int64_t A[4], uint32_t i2, uint32_t i1, uint32_t i0, int32_t n) {
    const uint64_t T = (uint64_t)A[0] * i2 + (uint64_t)A[1] * i1 + (uint64_t)A[2] * i0 + (uint64_t)A[3];
    const int64_t qv = (int64_t)T / n;
    return (int32_t)(uint32_t)(uint64_t)(qv >> 10);
  }
};

template <>
struct Twin<uint32_t> {
  static GuidedRollInt *create(MHandle h, const ImageRec *img, int32_t n) {
    return guided_rollint_create(h, img, n);
  }
  static GuidedRollInt4 *create4(MHandle h, const ImageRec *img, int32_t n) {
    return guided_rollintx4_create(h, img, n);
  }
  static void release(MHandle h, GuidedRollInt **rec) { guided_rollint_release(h, rec); }
  static int32_t band(int32_t from, int32_t to, int32_t r, ThreadHandle *th, Guided3dBandJob *j) {
    return guided_filter_3d_band(from, to, r, th, j);
  }
  static MThreadProc outrows() { return guided_filter_3db_outrows; }
  // Every step in 32 bits, wrapping.
  static int32_t value(const uint32_t A[4], uint32_t i2, uint32_t i1, uint32_t i0, int32_t n) {
    const uint32_t T = A[0] * i2 + A[1] * i1 + A[2] * i0 + A[3];
    const int32_t qv = (int32_t)T / n;
    return qv >> 10;
  }
};

template <class E>
void *outrows(void *arg) {
  const Guided3dOutJob *j = static_cast<const Guided3dOutJob *>(arg);
  const int32_t w = j->guide->width, h = j->guide->height, r = j->radius;
  const int32_t yEnd = j->firstRow + 8 < h ? j->firstRow + 8 : h;
  for (int32_t y = j->firstRow; y < yEnd; ++y) {
    const int32_t top = y - r > 0 ? y - r : 0;
    const int32_t bottom = y + r + 1 < h ? y + r + 1 : h;
    const uint8_t *m = j->band->rowPtrs[y];
    const uint8_t *p = j->input->rowPtrs[y];
    const uint8_t *g = j->guide->rowPtrs[y];
    uint8_t *q = j->output->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) {
      if (m[x] == 0) {
        q[x] = p[x];
        continue;
      }
      const int32_t left = x - r > 0 ? x - r : 0;
      const int32_t right = x + r + 1 < w ? x + r + 1 : w;
      E A[4];
      for (int c = 0; c < 4; ++c) A[c] = rollint::window_sum4<E>(j->coefSum, c, left, right, top, bottom);
      const int32_t v = Twin<E>::value(A, g[3 * x + 2], g[3 * x + 1], g[3 * x], (right - left) * (bottom - top));
      q[x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return nullptr;
}

bool is_map(const ImageRec *img, int32_t channels) {
  return img && img->depth == 8 && img->nChannels == channels && img->rowPtrs;
}

// Band mask: 255 where the spread of the value changes of p is non-zero,
// left at 0 in the last row and column. D0 and D1 are zeroed 32-bit maps.
void make_band(const ImageRec *p, ImageRec *D0, ImageRec *D1, ImageRec *M, int32_t r) {
  const int32_t w = p->width, h = p->height;
  // gdt_33i reads the row below row 0; with fewer than two rows or
  // columns there is no seed anyway.
  if (w < 2 || h < 2) return;
  const int32_t seed = (int32_t)((float)r * 1.5f);
  for (int32_t y = 0; y < h - 1; ++y) {
    const uint8_t *a = p->rowPtrs[y], *b = p->rowPtrs[y + 1];
    int32_t *d = reinterpret_cast<int32_t *>(D0->rowPtrs[y]);
    for (int32_t x = 0; x < w - 1; ++x)
      if (a[x] != a[x + 1] || a[x] != b[x]) d[x] = seed;
  }
  gdt_33i(D0, D1);
  for (int32_t y = 0; y < h - 1; ++y) {
    const int32_t *d = reinterpret_cast<const int32_t *>(D1->rowPtrs[y]);
    uint8_t *m = M->rowPtrs[y];
    for (int32_t x = 0; x < w - 1; ++x)
      if (d[x] != 0) m[x] = 255;
  }
}

enum { kIntegrals = 13 };

// release_img for records that may not have been made.
void drop_img(MHandle hMem, ImageRec **rec) {
  if (*rec) release_img(hMem, rec);
}

template <class E>
int32_t filter(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t rIn,
               float eps) {
  if (!is_map(I, 3) || !is_map(p, 1) || !is_map(q, 1) || rIn < 0) return KELM_ERR_INVALID_PARAM;
  if (p->width != I->width || p->height != I->height || q->width != I->width ||
      q->height != I->height)
    return KELM_ERR_INVALID_PARAM;
  const int32_t w = I->width, h = I->height;
  if (w < 1 || h < 1) return KELM_OK;
  // From w + h on every window is the whole image and the band covers
  // every pixel a seed can reach, so a larger radius changes nothing.
  const int32_t r = (int64_t)rIn > (int64_t)w + h ? w + h : rIn;
  // 2r + 68 slots hold the rows a band keeps alive; more than h + 1 rows
  // never exist.
  const int64_t wantSlots = 2 * (int64_t)r + 68;
  const int32_t slots = wantSlots > (int64_t)h + 1 ? h + 1 : (int32_t)wantSlots;

  int32_t res = KELM_ERR_NO_MEMORY;
  ImageRec *M = nullptr, *D0 = nullptr, *D1 = nullptr;
  GuidedRollInt *ints[kIntegrals] = {};
  GuidedRollInt4 *R4 = nullptr;
  Guided3dBandJob jobs[4] = {};
  Guided3dOutJob out[4] = {};
  ThreadHandle threads[4] = {};

  M = createimg(hMem, w, h, 8, 1);
  D0 = M ? createimg(hMem, w, h, 32, 1) : nullptr;
  D1 = D0 ? createimg(hMem, w, h, 32, 1) : nullptr;
  const bool mapsMade = D1 != nullptr;
  if (mapsMade) make_band(p, D0, D1, M, r);
  drop_img(hMem, &D0);
  drop_img(hMem, &D1);
  if (!mapsMade) goto done;
  {
    bool ok = true;
    for (int i = 0; i < kIntegrals && ok; ++i) {
      ints[i] = Twin<E>::create(hMem, i == 3 ? p : I, slots);
      ok = ints[i] != nullptr;
    }
    for (int t = 0; t < 4 && ok; ++t) {
      Guided3dBandJob &j = jobs[t];
      j.radius = r;
      j.eps = eps;
      j.sumI2 = ints[0];
      j.sumI0 = ints[1];
      j.sumI1 = ints[2];
      j.sumP = ints[3];
      j.sumI2P = ints[4];
      j.sumI0P = ints[5];
      j.sumI1P = ints[6];
      j.sumI2I2 = ints[7];
      j.sumI1I2 = ints[8];
      j.sumI0I2 = ints[9];
      j.sumI1I1 = ints[10];
      j.sumI0I1 = ints[11];
      j.sumI0I0 = ints[12];
      j.guide = I;
      j.input = p;
      j.output = q;
      ok = (j.bandA2 = createimg(hMem, w, 8, 32, 1)) && (j.bandA1 = createimg(hMem, w, 8, 32, 1)) &&
           (j.bandA0 = createimg(hMem, w, 8, 32, 1)) && (j.bandB = createimg(hMem, w, 8, 32, 1));
    }
    if (ok) ok = (R4 = Twin<E>::create4(hMem, I, slots)) != nullptr;
    if (!ok) goto done;
  }
  for (int t = 0; t < 4; ++t) out[t] = {I, q, p, 0, r, R4, M};

  {
    int32_t doneRow = 0;  // first row whose coefficients are not computed yet
    for (int32_t y0 = 0; y0 < h; y0 += 32) {
      const int32_t lo = y0 - r > 0 ? y0 - r : 0;
      const int32_t hi = (int64_t)y0 + r + 33 < h ? y0 + r + 33 : h;
      rollint::drop_below<E>(R4, lo);
      // Coefficient rows are appended to the coefficient integral as soon
      // as a band of them exists, so doneRow is also its top row.
      while (doneRow < hi) {
        const int32_t from = doneRow;
        doneRow = Twin<E>::band(from, from + 32 < h ? from + 32 : h, r, threads, jobs);
        if (jobs[0].failed) goto done;
        const int32_t end = from + 32 < h ? from + 32 : h;
        for (int32_t y = from; y < end; ++y) {
          const Guided3dBandJob &j = jobs[(y - from) / 8];
          const int32_t br = (y - from) % 8;
          const int32_t *planes[4] = {reinterpret_cast<const int32_t *>(j.bandA2->rowPtrs[br]),
                                      reinterpret_cast<const int32_t *>(j.bandA1->rowPtrs[br]),
                                      reinterpret_cast<const int32_t *>(j.bandA0->rowPtrs[br]),
                                      reinterpret_cast<const int32_t *>(j.bandB->rowPtrs[br])};
          if (rollint::build_row4<E>(R4, y, [&](int32_t x, int c) { return planes[c][x]; }) !=
              rollint::kBuilt)
            goto done;
        }
      }
      for (int t = 0; t < 4; ++t) out[t].firstRow = y0 + 8 * t;
      for (int t = 0; t < 4; ++t) threads[t] = sorvanti_MThreadCreateOrRun(Twin<E>::outrows(), &out[t]);
      for (int t = 0; t < 4; ++t) MThreadJoinExit(&threads[t]);
    }
  }
  res = KELM_OK;

done:
  for (int t = 0; t < 4; ++t) {
    drop_img(hMem, &jobs[t].bandA2);
    drop_img(hMem, &jobs[t].bandA1);
    drop_img(hMem, &jobs[t].bandA0);
    drop_img(hMem, &jobs[t].bandB);
  }
  rollint::free_x4(hMem, &R4);
  for (int i = 0; i < kIntegrals; ++i) Twin<E>::release(hMem, &ints[i]);
  drop_img(hMem, &M);
  return res;
}

}  // namespace

extern "C" {

int32_t guided_filter_3db64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                            int32_t r, float eps) {
  return filter<int64_t>(hMem, I, p, q, r, eps);
}

int32_t guided_filter_3db(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                          int32_t r, float eps) {
  return filter<uint32_t>(hMem, I, p, q, r, eps);
}

void *guided_filter_3db64_outrows(void *arg) { return outrows<int64_t>(arg); }
void *guided_filter_3db_outrows(void *arg) { return outrows<uint32_t>(arg); }

}  // extern "C"
