/* Shared machinery of the colour guided filters that run the band stage:
 * the twin policy (constructors, band stage and output arithmetic of the
 * 64-bit and the plain set) and the records of one run (thirteen
 * integrals, four band jobs with their band images, the rolling integral
 * of the four coefficient planes). C++ only, internal to the filters. */
#ifndef ZEP_GUIDED3D_COMMON_H
#define ZEP_GUIDED3D_COMMON_H

#include <stdint.h>

#include "filters/guided3d_band.h"
#include "filters/rollint.h"
#include "image/imagerec.h"
#include "image/bandcrew.h"
#include "image/mthread.h"

namespace guided3d {

/* What differs between the twins; E is the integral entry type. */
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
  static int32_t band(int32_t from, int32_t to, int32_t r, BandCrew *c, Guided3dBandJob *j) {
    return guided_filter_3d64_band_crew(from, to, r, c, j);
  }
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
  static int32_t band(int32_t from, int32_t to, int32_t r, BandCrew *c, Guided3dBandJob *j) {
    return guided_filter_3d_band_crew(from, to, r, c, j);
  }
  // Every step in 32 bits, wrapping.
  static int32_t value(const uint32_t A[4], uint32_t i2, uint32_t i1, uint32_t i0, int32_t n) {
    const uint32_t T = A[0] * i2 + A[1] * i1 + A[2] * i0 + A[3];
    const int32_t qv = (int32_t)T;
    // INT32_MIN / -1 cannot occur (n > 0).
    return (qv / n) >> 10;
  }
};

/* Output value of pixel x of row y: the window sums of the four
 * coefficient planes applied to the guide pixel, clamped to 0..255. */
template <class E>
inline uint8_t output_pixel(const GuidedRollInt4 *R4, const uint8_t *g, int32_t x, int32_t w,
                            int32_t r, int32_t top, int32_t bottom) {
  const int32_t left = x - r > 0 ? x - r : 0;
  const int32_t right = x + r + 1 < w ? x + r + 1 : w;
  E A[4];
  for (int c = 0; c < 4; ++c) A[c] = rollint::window_sum4<E>(R4, c, left, right, top, bottom);
  const int32_t v = Twin<E>::value(A, g[3 * x + 2], g[3 * x + 1], g[3 * x], (right - left) * (bottom - top));
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline bool is_map(const ImageRec *img, int32_t channels) {
  return img && img->depth == 8 && img->nChannels == channels && img->rowPtrs;
}

/* Null records, a negative radius or sizes that differ from the guide's. */
inline bool bad_args(const ImageRec *I, const ImageRec *p, const ImageRec *q, int32_t r) {
  if (!is_map(I, 3) || !is_map(p, 1) || !is_map(q, 1) || r < 0) return true;
  return p->width != I->width || p->height != I->height || q->width != I->width ||
         q->height != I->height;
}

/* From w + h on every window is the whole image, so a larger radius
 * changes nothing but could overflow the index arithmetic. */
inline int32_t effective_radius(const ImageRec *I, int32_t r) {
  const int64_t cap = (int64_t)I->width + I->height;
  return (int64_t)r > cap ? (int32_t)cap : r;
}

/* Slot count `want` (2r + extra), never more than the h + 1 rows that exist. */
inline int32_t slot_count(int32_t r, int32_t extra, int32_t h) {
  const int64_t want = 2 * (int64_t)r + extra;
  return want > (int64_t)h + 1 ? h + 1 : (int32_t)want;
}

inline void drop_img(MHandle hMem, ImageRec **rec) {
  if (*rec) release_img(hMem, rec);
}

/* The records of one run. make() creates everything (false when memory
 * runs out: release() frees what was made); extend() brings the
 * coefficient integral up to row `hi` (exclusive) with band-stage calls of
 * 32 rows, appending every coefficient row as soon as it exists, so that
 * `done` is always both the first row without coefficients and the last
 * row of the coefficient integral. */
template <class E>
struct Run {
  enum { kIntegrals = 13 };
  GuidedRollInt *ints[kIntegrals] = {};
  Guided3dBandJob jobs[4] = {};
  GuidedRollInt4 *R4 = nullptr;
  /* Three workers for the whole run (band stage and output rows), woken
   * per band; the calling thread runs the fourth job of each band. */
  BandCrew crew;
  bool crewOn = false;
  int32_t done = 0;

  bool make(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r, float eps,
            int32_t slots) {
    const int32_t w = I->width;
    band_crew_start(&crew, 3);
    crewOn = true;
    for (int i = 0; i < kIntegrals; ++i) {
      ints[i] = Twin<E>::create(hMem, i == 3 ? p : I, slots);
      if (!ints[i]) return false;
    }
    for (int t = 0; t < 4; ++t) {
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
      if (!(j.bandA2 = createimg(hMem, w, 8, 32, 1)) || !(j.bandA1 = createimg(hMem, w, 8, 32, 1)) ||
          !(j.bandA0 = createimg(hMem, w, 8, 32, 1)) || !(j.bandB = createimg(hMem, w, 8, 32, 1)))
        return false;
    }
    R4 = Twin<E>::create4(hMem, I, slots);
    return R4 != nullptr;
  }

  /* false when the band stage or an append fails (too few slots). */
  bool extend(int32_t hi, int32_t h) {
    while (done < hi) {
      const int32_t from = done;
      const int32_t end = from + 32 < h ? from + 32 : h;
      done = Twin<E>::band(from, end, jobs[0].radius, &crew, jobs);
      if (jobs[0].failed) return false;
      for (int32_t y = from; y < end; ++y) {
        const Guided3dBandJob &j = jobs[(y - from) / 8];
        const int32_t br = (y - from) % 8;
        const int32_t *planes[4] = {reinterpret_cast<const int32_t *>(j.bandA2->rowPtrs[br]),
                                    reinterpret_cast<const int32_t *>(j.bandA1->rowPtrs[br]),
                                    reinterpret_cast<const int32_t *>(j.bandA0->rowPtrs[br]),
                                    reinterpret_cast<const int32_t *>(j.bandB->rowPtrs[br])};
        if (rollint::build_row4<E>(R4, y, [&](int32_t x, int c) { return planes[c][x]; }) !=
            rollint::kBuilt)
          return false;
      }
    }
    return true;
  }

  /* Runs out[0..3] (output rows of one band) and waits for them. */
  void outputs(MThreadProc proc, void *out, size_t size) {
    for (int t = 0; t < 3; ++t) band_crew_post(&crew, t, proc, (char *)out + t * size);
    proc((char *)out + 3 * size);
    band_crew_wait(&crew);
  }

  void release(MHandle hMem) {
    if (crewOn) band_crew_stop(&crew);
    crewOn = false;
    for (int t = 0; t < 4; ++t) {
      drop_img(hMem, &jobs[t].bandA2);
      drop_img(hMem, &jobs[t].bandA1);
      drop_img(hMem, &jobs[t].bandA0);
      drop_img(hMem, &jobs[t].bandB);
    }
    rollint::free_x4(hMem, &R4);
    for (int i = 0; i < kIntegrals; ++i) Twin<E>::release(hMem, &ints[i]);
  }
};

}  // namespace guided3d

#endif
