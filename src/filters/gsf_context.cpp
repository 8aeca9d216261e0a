/* Context of the geodesic filter family: step-cost tables indexed by the
 * squared colour difference of two pixels, and the likelihood table of the
 * colour-model segmentation.
 *
 * The built-in tables (colour weight 0.2) are kept as run-length lists of
 * (first index, value) pairs, made once at first use from their generating
 * rules and expanded into each context. */
#include <math.h>

#include "filters/geodesic.h"
#include "vantrel.h"

namespace {

struct RlePair {
  int32_t index;
  int32_t value;
};

// Axial step: trunc(256 sqrt(1 + c i)), diagonal: trunc(256 sqrt(2 + c i)),
// c = 0.04 as a float widened to double, the rest in double.
const double kStepC = (double)0.04f;

int32_t step_ortho_r02(int32_t i) { return (int32_t)(256.0 * sqrt(1.0 + kStepC * (double)i)); }
int32_t step_diag_r02(int32_t i) { return (int32_t)(256.0 * sqrt(2.0 + kStepC * (double)i)); }

// Likelihood entry of ratio i / 1024: trunc(256 s / (1 + s)), s = ratio^0.2,
// written as 256 / (1 + ratio^-0.2). Two entries sit one below the rule: at
// ratio 243 the exact value is 192 and the table keeps 191; at 667,524 the
// rule gives 201.0000018 and the table keeps 200.
int32_t logodd_r02(int32_t i) {
  if (i == 0) return 0;
  if (i == 248832) return 191;
  if (i == 667524) return 200;
  return (int32_t)(256.0 / (1.0 + pow((double)i / 1024.0, -0.2)));
}

// Capacities: a non-decreasing integer table has at most (last - first + 1)
// runs; the step tables run from 256 to 22,703 and from 362 to 22,705, the
// likelihood table from 0 to 204.
const int32_t kOrthoCap = 22703 - 256 + 1;
const int32_t kDiagCap = 22705 - 362 + 1;
const int32_t kLogoddCap = 204 + 1;

RlePair t2table1_r02[kOrthoCap];
RlePair t2table2_r02[kDiagCap];
RlePair logodd_table[kLogoddCap];
int32_t t2table1_r02_count;
int32_t t2table2_r02_count;
int32_t logodd_table_count;

// Run-length list of a non-decreasing table f(0 .. n-1). The end of each run is
// found by galloping then bisection, so the likelihood table (143 runs over a
// million entries) costs a few thousand evaluations rather than a million.
template <class F>
int32_t build_rle(F f, int32_t n, RlePair *out, int32_t cap) {
  int32_t count = 0;
  int32_t i = 0;
  while (i < n && count < cap) {
    const int32_t v = f(i);
    out[count].index = i;
    out[count].value = v;
    ++count;
    // Find the first j > i with f(j) != v: [lo, hi) brackets it.
    int32_t lo = i + 1, step = 1, hi = i + 1;
    while (hi < n && f(hi) == v) {
      lo = hi + 1;
      hi = (n - hi > step) ? hi + step : n;
      step *= 2;
    }
    // Now f(lo - 1) == v and (hi == n or f(hi) != v); bisect in [lo, hi].
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (f(mid) == v)
        lo = mid + 1;
      else
        hi = mid;
    }
    i = lo;
  }
  return count;
}

bool build_builtin_lists() {
  t2table1_r02_count = build_rle(step_ortho_r02, GSF_STEP_TABLE_SIZE, t2table1_r02, kOrthoCap);
  t2table2_r02_count = build_rle(step_diag_r02, GSF_STEP_TABLE_SIZE, t2table2_r02, kDiagCap);
  logodd_table_count = build_rle(logodd_r02, GSF_LOGODD_TABLE_SIZE, logodd_table, kLogoddCap);
  return true;
}

// Thread-safe one-time construction; the lists are read-only afterwards.
void ensure_builtin_lists() {
  static const bool built = build_builtin_lists();
  (void)built;
}

// Expands a run-length list into n entries: walking the entries in increasing
// index, the value changes whenever the next pair starts at that entry.
void expand_rle(const RlePair *list, int32_t count, int32_t *dst, int32_t n) {
  int32_t next = 0;
  int32_t value = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (next < count && list[next].index == i) value = list[next++].value;
    dst[i] = value;
  }
}

void store_params(GsfContext *ctx, MHandle hMem, float gamma, float nu) {
  ctx->mem = hMem;
  ctx->gamma = gamma;
  ctx->nu = nu;
  ctx->seedScale = (int32_t)(nu * 256.0f);
}

void store_offsets(GsfContext *ctx, int32_t a, int32_t b) {
  ctx->offsetD = (int32_t)((uint32_t)b * 256u);
  ctx->offsetE = (int32_t)((uint32_t)a * 256u);
}

int32_t *alloc_table(MHandle hMem, int32_t entries) {
  return (int32_t *)MMemAlloc(hMem, (MLong)entries * (MLong)sizeof(int32_t));
}

void free_table(MHandle hMem, int32_t **table) {
  if (*table) MMemFree(hMem, *table);
  *table = nullptr;
}

}  // namespace

extern "C" {

int32_t gsfseg_init(MHandle hMem, GsfContext *ctx, float gamma, float nu,
                    float unused, int32_t a, int32_t b) {
  (void)unused;
  if (!ctx) return 4;
  store_params(ctx, hMem, gamma, nu);
  // The tables are about to be replaced; clearing first keeps the failure
  // path from freeing whatever the record held before.
  ctx->stepOrtho = nullptr;
  ctx->stepDiag = nullptr;
  ctx->logodd = nullptr;
  ctx->stepOrtho = alloc_table(hMem, GSF_STEP_TABLE_SIZE);
  ctx->stepDiag = ctx->stepOrtho ? alloc_table(hMem, GSF_STEP_TABLE_SIZE) : nullptr;
  ctx->logodd = ctx->stepDiag ? alloc_table(hMem, GSF_LOGODD_TABLE_SIZE) : nullptr;
  if (!ctx->logodd) {
    gsfseg_free(ctx);
    return 4;
  }
  store_offsets(ctx, a, b);

  ensure_builtin_lists();
  expand_rle(t2table1_r02, t2table1_r02_count, ctx->stepOrtho, GSF_STEP_TABLE_SIZE);
  expand_rle(t2table2_r02, t2table2_r02_count, ctx->stepDiag, GSF_STEP_TABLE_SIZE);
  expand_rle(logodd_table, logodd_table_count, ctx->logodd, GSF_LOGODD_TABLE_SIZE);
  return 0;
}

int32_t gsfseg_free(GsfContext *ctx) {
  if (!ctx) return 4;
  free_table(ctx->mem, &ctx->stepOrtho);
  free_table(ctx->mem, &ctx->stepDiag);
  free_table(ctx->mem, &ctx->logodd);
  return 0;
}

int32_t gsfi_init(MHandle hMem, GsfContext *ctx, float gamma, float nu,
                  int32_t a, int32_t b) {
  if (!ctx) return 4;
  store_params(ctx, hMem, gamma, nu);
  ctx->stepOrtho = alloc_table(hMem, GSF_STEP_TABLE_SIZE);
  ctx->stepDiag = alloc_table(hMem, GSF_STEP_TABLE_SIZE);
  store_offsets(ctx, a, b);
  if (!ctx->stepOrtho || !ctx->stepDiag) return 4;

  // v in single precision, the root and the scaling in double.
  const float g2 = gamma * gamma;
  for (int32_t i = GSF_STEP_TABLE_SIZE - 1; i >= 0; --i) {
    const float v = (float)i * g2 + 1.0f;
    ctx->stepOrtho[i] = (int32_t)(256.0 * sqrt((double)v));
  }
  for (int32_t i = GSF_STEP_TABLE_SIZE - 1; i >= 0; --i) {
    const float v = (float)i * g2 + 2.0f;
    ctx->stepDiag[i] = (int32_t)(256.0 * sqrt((double)v));
  }
  return 0;
}

int32_t gsfi_free(GsfContext *ctx) {
  if (!ctx) return 0;
  free_table(ctx->mem, &ctx->stepOrtho);
  free_table(ctx->mem, &ctx->stepDiag);
  return 0;
}

}  // extern "C"
