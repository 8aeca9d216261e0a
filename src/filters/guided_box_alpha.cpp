#include "filters/guided_box_alpha.h"

#include "image/bandcrew.h"
#include "vantrel.h"

namespace {

constexpr int32_t kBandRows = 32;
constexpr int32_t kRowsPerThread = 8;
constexpr int32_t kRowThreads = 4;

// Source value of the weight integral: a.
template <class E>
void *build_weight_rows(void *arg) {
  GuidedBoxAlphaJob *job = static_cast<GuidedBoxAlphaJob *>(arg);
  for (int32_t k = job->buildFrom; k < job->buildTo; ++k) {
    const uint8_t *a = job->weight->rowPtrs[k];
    if (rollint::build_row<E>(job->sumWeight, k, [a](int32_t x) { return (uint32_t)a[x]; }) ==
        rollint::kNoSlot) {
      job->failed = 1;
      break;
    }
  }
  return nullptr;
}

// Source value of the product integral: src x a (unsigned, zero-extended).
template <class E>
void *build_product_rows(void *arg) {
  GuidedBoxAlphaJob *job = static_cast<GuidedBoxAlphaJob *>(arg);
  for (int32_t k = job->buildFrom; k < job->buildTo; ++k) {
    const uint8_t *a = job->weight->rowPtrs[k];
    const uint8_t *s = job->src->rowPtrs[k];
    if (rollint::build_row<E>(job->sumSrcWeight, k, [a, s](int32_t x) {
          return (uint32_t)s[x] * (uint32_t)a[x];
        }) == rollint::kNoSlot) {
      job->failed = 1;
      break;
    }
  }
  return nullptr;
}

// Window sum read as a signed 32-bit value: the low 32 bits of the sum in
// either entry width (the 64-bit twins read the low halves of their
// entries, which gives the same bits).
template <class E>
inline int32_t sum32(const GuidedRollInt *r, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  return (int32_t)(uint32_t)rollint::window_sum<E>(r, x0, x1, y0, y1);
}

// Rows rowStart .. min(rowStart + 8, h) - 1. Half halves the vertical
// radius. Reads src only at the pixel it writes, so dst may be src.
template <class E, bool Half>
void *row_pass(void *arg) {
  const GuidedBoxAlphaJob *job = static_cast<const GuidedBoxAlphaJob *>(arg);
  const int32_t w = job->src->width;
  const int32_t h = job->src->height;
  const int32_t *table = job->radiusTable;
  const int32_t yEnd = job->rowStart + kRowsPerThread < h ? job->rowStart + kRowsPerThread : h;
  for (int32_t y = job->rowStart; y < yEnd; ++y) {
    const uint8_t *s = job->src->rowPtrs[y];
    const uint8_t *wa = job->weight->rowPtrs[y];
    uint8_t *d = job->dst->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = wa[x];
      const int32_t rho = table[a];
      const int32_t vr = Half ? (rho >> 1) : rho;
      const int32_t x0 = x - rho > 0 ? x - rho : 0;
      const int32_t x1 = x + rho + 1 < w ? x + rho + 1 : w;
      const int32_t y0 = y - vr > 0 ? y - vr : 0;
      const int32_t y1 = y + vr + 1 < h ? y + vr + 1 : h;
      const int32_t W = sum32<E>(job->sumWeight, x0, x1, y0, y1);
      if (W == 0) {
        d[x] = s[x];
        continue;
      }
      const int32_t P = sum32<E>(job->sumSrcWeight, x0, x1, y0, y1);
      // A wrapped divisor of -1 would trap on INT32_MIN / -1; its quotient
      // is the negation modulo 2^32.
      const int32_t q = W == -1 ? (int32_t)(0u - (uint32_t)P) : P / W;
      const uint32_t m = (uint8_t)q;
      d[x] = (uint8_t)((m * a + (255u - a) * d[x]) / 255u);
    }
  }
  return nullptr;
}

bool plane_ok(const ImageRec *img) {
  return img && img->rowPtrs && img->depth == 8 && img->nChannels == 1;
}

// Radius per inverted weight. Entries are capped where a larger radius
// could not change the clipped window any more (whole rows and, with the
// vertical radius halved, whole columns), which keeps every later sum in
// range whatever r is.
void fill_radius_table(int32_t *table, int32_t r, bool half, int32_t w, int32_t h) {
  const int64_t cap = (int64_t)(w > 2 * (int64_t)h ? w : 2 * (int64_t)h) + 2;
  for (int32_t i = 0; i < 256; ++i) {
    int64_t v;
    if (half) {
      v = ((int64_t)i * r) / 255;
    } else {
      float t = (float)i + 0.5f;
      t = t * (float)r;
      t = t / 255.0f;
      v = t >= (float)cap ? cap : (int64_t)t;
    }
    table[i] = (int32_t)(v < cap ? v : cap);
  }
}

struct Bodies {
  MThreadProc weightRows, sumRows, rowPass;
};

template <class E, bool Half>
MRESULT run(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r, ImageRec *dst,
            const Bodies &bodies) {
  if (!plane_ok(src) || !plane_ok(weight) || !plane_ok(dst) || r < 0) return 2;
  const int32_t w = src->width, h = src->height;
  if (w < 0 || h < 0 || weight->width < w || weight->height < h || dst->width < w ||
      dst->height < h)
    return 2;

  int32_t table[256];
  fill_radius_table(table, r, Half, w, h);
  // The table grows with a, so table[255] is the farthest any window
  // reaches; it is r itself for every r below 510.
  const int64_t reach = table[255];
  int64_t slots = 2 * reach + 40;
  if (slots > (int64_t)h + 1) slots = (int64_t)h + 1;  // every row fits

  const bool wide = sizeof(E) == 8;
  GuidedRollInt *sumSW = wide ? guided_rollint64_create(hMem, src, (int32_t)slots)
                              : guided_rollint_create(hMem, src, (int32_t)slots);
  GuidedRollInt *sumW = sumSW ? (wide ? guided_rollint64_create(hMem, src, (int32_t)slots)
                                      : guided_rollint_create(hMem, src, (int32_t)slots))
                              : nullptr;
  auto release = [&]() {
    if (wide) {
      guided_rollint64_release(hMem, &sumSW);
      guided_rollint64_release(hMem, &sumW);
    } else {
      guided_rollint_release(hMem, &sumSW);
      guided_rollint_release(hMem, &sumW);
    }
  };
  if (!sumW || h < 1) {
    release();
    return sumW ? 0 : 4;
  }

  for (int32_t y = 0; y < h; ++y) {
    uint8_t *p = weight->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) p[x] = (uint8_t)(255 - p[x]);
  }

  GuidedBoxAlphaJob jobs[kRowThreads];
  for (GuidedBoxAlphaJob &j : jobs) {
    j.rowStart = 0;
    j.buildFrom = 0;
    j.buildTo = 0;
    j.src = src;
    j.dst = dst;
    j.weight = weight;
    j.radius = r;
    j.sumSrcWeight = sumSW;
    j.sumWeight = sumW;
    j.radiusTable = table;
    j.failed = 0;
  }

  MRESULT res = 0;
  // Three workers for the whole pass, woken per band; the calling thread
  // runs the remaining job of each band itself.
  BandCrew crew;
  band_crew_start(&crew, kRowThreads - 1);
  for (int32_t b = 0; b < h; b += kBandRows) {
    const int32_t lo = (int32_t)(b - 2 - reach > 0 ? b - 2 - reach : 0);
    if (lo > 0) {
      rollint::drop_below<E>(sumSW, lo);
      rollint::drop_below<E>(sumW, lo);
    }
    const int32_t end = (int32_t)(b + reach + 33 < h ? b + reach + 33 : h);
    int32_t k = lo;
    while (k < end && rollint::present(sumW, k + 1)) ++k;
    if (k < end) {
      for (int32_t t = 0; t < 2; ++t) {
        jobs[t].buildFrom = k;
        jobs[t].buildTo = end;
      }
      // The calling thread builds the second table instead of waiting: a
      // band's rows cost less than starting a thread for them (the jobs
      // are independent, so the tables are the same).
      band_crew_post(&crew, 0, bodies.weightRows, &jobs[0]);
      bodies.sumRows(&jobs[1]);
      band_crew_wait(&crew);
      if (jobs[0].failed || jobs[1].failed) {
        res = 4;  // out of integral rows: no window may read a missing row
        break;
      }
    }
    // Likewise the last row job runs on the calling thread.
    for (int32_t t = 0; t < kRowThreads; ++t) jobs[t].rowStart = b + t * kRowsPerThread;
    for (int32_t t = 0; t < kRowThreads - 1; ++t) band_crew_post(&crew, t, bodies.rowPass, &jobs[t]);
    bodies.rowPass(&jobs[kRowThreads - 1]);
    band_crew_wait(&crew);
  }
  band_crew_stop(&crew);

  release();
  return res;
}

const Bodies kPlain = {guided_box_alpha_weightrows, guided_box_alpha_sumrows,
                       guided_box_alpha_rowpass};
const Bodies kPlainHalf = {guided_box_alpha_weightrows, guided_box_alpha_sumrows,
                           guided_box_alpha_half_rowpass};
const Bodies kWide = {guided_box_alpha64_weightrows, guided_box_alpha64_sumrows,
                      guided_box_alpha64_rowpass};
const Bodies kWideHalf = {guided_box_alpha64_weightrows, guided_box_alpha64_sumrows,
                          guided_box_alpha_half64_rowpass};

}  // namespace

extern "C" {

void *guided_box_alpha_weightrows(void *arg) { return build_weight_rows<uint32_t>(arg); }
void *guided_box_alpha_sumrows(void *arg) { return build_product_rows<uint32_t>(arg); }
void *guided_box_alpha_rowpass(void *arg) { return row_pass<uint32_t, false>(arg); }
void *guided_box_alpha_half_rowpass(void *arg) { return row_pass<uint32_t, true>(arg); }
void *guided_box_alpha64_weightrows(void *arg) { return build_weight_rows<int64_t>(arg); }
void *guided_box_alpha64_sumrows(void *arg) { return build_product_rows<int64_t>(arg); }
void *guided_box_alpha64_rowpass(void *arg) { return row_pass<int64_t, false>(arg); }
void *guided_box_alpha_half64_rowpass(void *arg) { return row_pass<int64_t, true>(arg); }

MRESULT guided_box_alpha_status(MHandle hMem, const ImageRec *src, ImageRec *weight,
                                int32_t r, ImageRec *dst) {
  return run<uint32_t, false>(hMem, src, weight, r, dst, kPlain);
}

MRESULT guided_box_alpha_half_status(MHandle hMem, const ImageRec *src, ImageRec *weight,
                                     int32_t r, ImageRec *dst) {
  return run<uint32_t, true>(hMem, src, weight, r, dst, kPlainHalf);
}

void guided_box_alpha(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                      ImageRec *dst) {
  run<uint32_t, false>(hMem, src, weight, r, dst, kPlain);
}

void guided_box_alpha_half(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                           ImageRec *dst) {
  run<uint32_t, true>(hMem, src, weight, r, dst, kPlainHalf);
}

void guided_box_alpha64(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                        ImageRec *dst) {
  run<int64_t, false>(hMem, src, weight, r, dst, kWide);
}

void guided_box_alpha_half64(MHandle hMem, const ImageRec *src, ImageRec *weight, int32_t r,
                             ImageRec *dst) {
  run<int64_t, true>(hMem, src, weight, r, dst, kWideHalf);
}

}  // extern "C"
