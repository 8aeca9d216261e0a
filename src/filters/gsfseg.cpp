/* Geodesic symmetric filter and the colour-model segmentation built on it. */
#include "filters/gsfseg.h"

#include <string.h>

#include "image/boxblur.h"
#include "kelm.h"
#include "vantrel.h"

namespace {

// Turns labels or a mask into seeds between 0 and 256, filters them along the guide's colours and
// writes an 8-bit mask. gsf_33i is the common core and runs the distance transform ggdt_33i four
// times. gsfseg_seg builds its seeds from colour histograms of labelled pixels; gsfbound_seg0 and
// gsftrimap3_seg only prepare labels and flags for it. gsf_binary skips the colour model and takes
// its seeds straight from the mask. Working memory is local to each call, and the output is
// written only after the filter has succeeded.
enum { kBins = 4096, kGsfBad = 1 };

// 32-bit maps made here are w x h consecutive words (createimg pads 32-bit
// rows to nothing), so they are walked as one array.
inline int32_t *words(ImageRec *m) { return reinterpret_cast<int32_t *>(m->imageData); }
inline const int32_t *words(const ImageRec *m) {
  return reinterpret_cast<const int32_t *>(m->imageData);
}

inline int32_t pixels(const ImageRec *m) {
  return (m->width > 0 && m->height > 0) ? m->width * m->height : 0;
}

inline bool same_size(const ImageRec *a, const ImageRec *b) {
  return a->width == b->width && a->height == b->height;
}

inline bool is_map32(const ImageRec *m) {
  return m && m->depth == 32 && m->nChannels == 1 && m->imageData &&
         m->widthStep == 4 * m->width;
}

inline bool is_plane8(const ImageRec *m) {
  return m && m->depth == 8 && m->nChannels == 1 && m->rowPtrs;
}

inline bool is_guide(const ImageRec *I) {
  return I && I->depth == 8 && I->nChannels >= 3 && I->rowPtrs;
}

inline int32_t clamp_to_int32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Keeps the top four bits of each of the first three bytes: (200, 100, 50) gives 12, 6, 3 and bin
// (12 x 16 + 6) x 16 + 3 = 3171.
inline int32_t colour_bin(const uint8_t *px) {
  return (((px[0] >> 4) * 16) + (px[1] >> 4)) * 16 + (px[2] >> 4);
}

void drop(MHandle hMem, ImageRec **rec) {
  if (*rec) release_img(hMem, rec);
}

// Checks shared by the entries: a usable context, a guide and 8-bit planes
// of the guide's size.
bool usable_ctx(const GsfContext *ctx) { return ctx && ctx->stepOrtho && ctx->stepDiag; }

}  // namespace

extern "C" {

// M is read for the last time before out is first written, so the two may be the same record.
int32_t gsf_33i(const GsfContext *ctx, const ImageRec *I, const ImageRec *M, ImageRec *out) {
  if (!usable_ctx(ctx) || !is_guide(I) || !is_map32(M) || !is_map32(out)) return kGsfBad;
  if (!same_size(M, I) || !same_size(out, I)) return kGsfBad;
  const MHandle hMem = ctx->mem;
  const int32_t w = M->width, h = M->height;
  enum { kMc, kA, kC, kE, kDl, kB1, kB2, kMaps };
  ImageRec *maps[kMaps] = {};
  int32_t res = KELM_OK;
  // A failed map does not stop the loop; the failed entries stay null, and the release loop at the
  // end skips them.
  for (int i = 0; i < kMaps; ++i) {
    maps[i] = createimg(hMem, w, h, 32, 1);
    if (!maps[i]) res = KELM_ERR_NO_MEMORY;
  }
  if (res == KELM_OK) {
    const int32_t n = pixels(M);
    const int32_t *m = words(M);
    int32_t *mc = words(maps[kMc]);
    // Swaps the two ends, 0 to 256 and 256 to 0, so the second transform grows from the class-B
    // seeds. Unsigned arithmetic keeps seeds far out of range from overflowing a signed
    // subtraction.
    for (int32_t i = 0; i < n; ++i) mc[i] = (int32_t)(256u - (uint32_t)m[i]);
    res = ggdt_33i(ctx, I, M, maps[kA]);
    if (res == KELM_OK) res = ggdt_33i(ctx, I, maps[kMc], maps[kC]);
    if (res == KELM_OK) {
      const int32_t *a = words(maps[kA]), *c = words(maps[kC]);
      int32_t *e = words(maps[kE]), *dl = words(maps[kDl]);
      for (int32_t i = 0; i < n; ++i) {
        // d is low on the class-A side and high on the class-B side. It is formed in 64 bits, as
        // is the negated offsetD, since either could overflow in 32. Pixels with d between the two
        // offsets get 256 in both maps and seed neither side.
        const int64_t d = (int64_t)a[i] - c[i];
        e[i] = d > ctx->offsetE ? 0 : 256;
        dl[i] = d > -(int64_t)ctx->offsetD ? 256 : 0;
      }
      res = ggdt_33i(ctx, I, maps[kDl], maps[kB1]);
      if (res == KELM_OK) res = ggdt_33i(ctx, I, maps[kE], maps[kB2]);
    }
    if (res == KELM_OK) {
      const int32_t *b1 = words(maps[kB1]), *b2 = words(maps[kB2]);
      int32_t *o = words(out);
      for (int32_t i = 0; i < n; ++i)
        o[i] = clamp_to_int32((int64_t)ctx->offsetE + b1[i] - b2[i] - ctx->offsetD);
    }
  }
  for (int i = 0; i < kMaps; ++i) drop(hMem, &maps[i]);
  return res;
}

int32_t gsfseg_seg(const GsfContext *ctx, const GsfLabelFlags flags, const ImageRec *I,
                   const ImageRec *labels, ImageRec *out, int32_t soft) {
  // The likelihood table exists only in contexts made by gsfseg_init.
  if (!usable_ctx(ctx) || !ctx->logodd || !flags || !is_guide(I) || !is_plane8(labels) ||
      !is_plane8(out))
    return kGsfBad;
  if (!same_size(labels, I) || !same_size(out, I)) return kGsfBad;
  const MHandle hMem = ctx->mem;
  const int32_t w = I->width, h = I->height, nc = I->nChannels;

  int32_t res = KELM_OK;
  uint32_t *HA = static_cast<uint32_t *>(MMemAlloc(hMem, kBins * sizeof(uint32_t)));
  uint32_t *HB = HA ? static_cast<uint32_t *>(MMemAlloc(hMem, kBins * sizeof(uint32_t))) : nullptr;
  ImageRec *S = HB ? createimg(hMem, w, h, 32, 1) : nullptr;
  ImageRec *R = S ? createimg(hMem, w, h, 32, 1) : nullptr;
  if (!R) {
    res = KELM_ERR_NO_MEMORY;
    // The block below holds its own initialised locals, because C++ does not allow a goto to jump
    // forward past an initialisation in the same scope.
    goto done;
  }
  {
    memset(HA, 0, kBins * sizeof(uint32_t));
    memset(HB, 0, kBins * sizeof(uint32_t));
    int64_t nA = 0, nB = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *g = I->rowPtrs[y], *l = labels->rowPtrs[y];
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t f = flags[l[x]];
        // A label with both sample bits is a class-A sample only.
        if (f & GSF_FLAG_SAMPLE_A) {
          ++HA[colour_bin(g + x * nc)];
          ++nA;
        } else if (f & GSF_FLAG_SAMPLE_B) {
          ++HB[colour_bin(g + x * nc)];
          ++nB;
        }
      }
    }
    // Both counts are needed for a ratio of frequencies, and nA is a divisor below.
    if (nA == 0 || nB == 0) {
      res = kGsfBad;
      goto done;
    }
    // Seed level of every bin; the table is kept in HA (each bin is read
    // once, before it is overwritten).
    const int32_t *logodd = ctx->logodd;
    for (int32_t k = 0; k < kBins; ++k) {
      int32_t P;
      if (HB[k] > 0) {
        // Share of the bin in class A over its share in class B, in units of 1/1024. With nA =
        // 1000, nB = 500, HA = 30 and HB = 5 it is 15360000 / 5 / 1000 = 3072, three times as
        // common in A. Results outside the table are moved to index 1 or the last index.
        int64_t ratio = (nB * 1024 * (int64_t)HA[k]) / (int64_t)HB[k] / nA;
        if (ratio < 1) ratio = 1;
        P = logodd[ratio < GSF_LOGODD_TABLE_SIZE ? ratio : GSF_LOGODD_TABLE_SIZE - 1];
      } else if (HA[k] > 0) {
        P = logodd[GSF_LOGODD_TABLE_SIZE - 1];
      } else {
        // A colour seen in neither class gets the midpoint, so its seed of 256 - 128 = 128 favours
        // neither side.
        P = 128;
      }
      HA[k] = (uint32_t)(256 - P);
    }
    int32_t *s = words(S);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *g = I->rowPtrs[y], *l = labels->rowPtrs[y];
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t f = flags[l[x]];
        // Fixed seeds win over the colour model, and the class-A bit wins when a label carries
        // both seed bits.
        s[y * w + x] = (f & GSF_FLAG_SEED_A) ? 0
                       : (f & GSF_FLAG_SEED_B) ? 256
                                               : (int32_t)HA[colour_bin(g + x * nc)];
      }
    }
  }
  res = gsf_33i(ctx, I, S, R);
  if (res != KELM_OK) goto done;
  {
    const int32_t *rv = words(R);
    const int32_t n = pixels(R);
    if (soft == 0) {
      for (int32_t y = 0; y < h; ++y) {
        uint8_t *o = out->rowPtrs[y];
        for (int32_t x = 0; x < w; ++x) o[x] = rv[y * w + x] >= 0 ? 255 : 0;
      }
    } else {
      // lo and hi start at the top-left result; only positive results move
      // them afterwards.
      int64_t lo = n > 0 ? rv[0] : 0, hi = lo;
      for (int32_t i = 0; i < n; ++i) {
        if (rv[i] > 0) {
          if (rv[i] < lo) lo = rv[i];
          if (rv[i] > hi) hi = rv[i];
        }
      }
      // Keeps the division below defined when no positive result has moved lo and hi apart.
      const int64_t span = hi == lo ? 1 : hi - lo;
      for (int32_t y = 0; y < h; ++y) {
        uint8_t *o = out->rowPtrs[y];
        for (int32_t x = 0; x < w; ++x) {
          const int32_t v = rv[y * w + x];
          if (v < 0) {
            o[x] = 0;
            continue;
          }
          // With lo = -50 and hi = 150, a result of 50 gives 100 x 255 / 200 = 127. The clamp
          // matters for a result of 0: it falls below a positive lo, and with lo = hi = -50 it
          // would give 12750.
          const int64_t t = ((int64_t)v - lo) * 255 / span;
          o[x] = (uint8_t)(t < 0 ? 0 : t > 255 ? 255 : t);
        }
      }
    }
  }

done:
  drop(hMem, &R);
  drop(hMem, &S);
  if (HB) MMemFree(hMem, HB);
  if (HA) MMemFree(hMem, HA);
  return res;
}

int32_t gsfbound_seg0(const GsfContext *ctx, const ImageRec *I, ImageRec *mask, int32_t ksize,
                      int32_t soft) {
  if (!ctx || !is_guide(I) || !is_plane8(mask) || !same_size(I, mask)) return kGsfBad;
  ImageRec *B = cloneimg(ctx->mem, mask);
  if (!B) return KELM_ERR_NO_MEMORY;
  int32_t res = KELM_OK;
  if (mask->width > 0 && mask->height > 0)
    res = GB_GaussianBlurA(ctx->mem, mask->imageData, mask->width, mask->height,
                           mask->widthStep, 0, B->imageData, ksize);
  if (res == KELM_OK) {
    GsfLabelFlags flags;
    // Blurred values 8..219 get no flags: they are neither seeds nor samples, and their colour
    // alone decides the seed level.
    for (int v = 0; v < 256; ++v)
      flags[v] = v <= 7 ? (GSF_FLAG_SEED_A | GSF_FLAG_SAMPLE_A)
                 : v >= 220 ? (GSF_FLAG_SEED_B | GSF_FLAG_SAMPLE_B)
                            : 0;
    res = gsfseg_seg(ctx, flags, I, B, mask, soft);
  }
  release_img(ctx->mem, &B);
  return res;
}

int32_t gsftrimap3_seg(const GsfContext *ctx, int32_t useUnknown, const ImageRec *I,
                       const ImageRec *trimap, ImageRec *out) {
  GsfLabelFlags flags;
  // Unknown labels get both sample bits, which gsfseg_seg counts as class A because it tests that
  // bit first. The fill must come before the two fixed entries, which it would otherwise
  // overwrite.
  memset(flags, useUnknown ? (GSF_FLAG_SAMPLE_A | GSF_FLAG_SAMPLE_B) : 0, sizeof flags);
  flags[0] = GSF_FLAG_SEED_A | GSF_FLAG_SAMPLE_A;
  flags[255] = GSF_FLAG_SEED_B | GSF_FLAG_SAMPLE_B;
  return gsfseg_seg(ctx, flags, I, trimap, out, 0);
}

int32_t gsf_binary(const GsfContext *ctx, const ImageRec *I, ImageRec *mask, int32_t iterations) {
  if (!usable_ctx(ctx) || !is_guide(I) || !is_plane8(mask) || !same_size(I, mask))
    return kGsfBad;
  const MHandle hMem = ctx->mem;
  const int32_t w = I->width, h = I->height;
  // Integer division: 7 iterations make 3 passes, while 0 or 1 make none and the seeds come
  // straight from the mask.
  const int32_t passes = iterations / 2;
  int32_t res = KELM_OK;
  ImageRec *S = createimg(hMem, w, h, 32, 1);
  ImageRec *R = S ? createimg(hMem, w, h, 32, 1) : nullptr;
  // The neutral band is widened in two default-heap planes (the current
  // mask and its copy), so that a failure leaves the caller's mask as it
  // was.
  const int32_t n = pixels(I);
  uint8_t *cur = nullptr, *next = nullptr;
  if (R && passes > 0 && n > 0) {
    cur = static_cast<uint8_t *>(MMemAlloc(nullptr, n));
    next = cur ? static_cast<uint8_t *>(MMemAlloc(nullptr, n)) : nullptr;
  }
  if (!R || (passes > 0 && n > 0 && !next)) {
    res = KELM_ERR_NO_MEMORY;
    goto done;
  }
  if (next) {
    for (int32_t y = 0; y < h; ++y) memcpy(cur + y * w, mask->rowPtrs[y], w);
    for (int32_t pass = 0; pass < passes; ++pass) {
      // The copy carries over the frame and all unmarked pixels, since the loops write only the
      // marked ones and the planes swap roles after each pass.
      memcpy(next, cur, n);
      for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t *c = cur + y * w;
        for (int32_t x = 1; x < w - 1; ++x) {
          const uint8_t v = c[x];
          if (v != c[x - 1] || v != c[x + 1] || v != c[x - w] || v != c[x + w])
            next[y * w + x] = 128;
        }
      }
      uint8_t *t = cur;
      cur = next;
      next = t;
    }
  }
  {
    int32_t *s = words(S);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *m = cur ? cur + y * w : mask->rowPtrs[y];
      // Maps 255 to 256, 0 to 0 and the band value 128 to 32768 / 255 = 128, the middle of the
      // seed range.
      for (int32_t x = 0; x < w; ++x) s[y * w + x] = (int32_t)m[x] * 256 / 255;
    }
  }
  res = gsf_33i(ctx, I, S, R);
  if (res != KELM_OK) goto done;
  {
    const int32_t *rv = words(R);
    // hi starts at 0 and lo at the first result, which may be negative; only positive results move
    // them. With lo = 10 and hi = 60, a result of 35 becomes 25 x 255 / 50 = 127.
    int64_t lo = n > 0 ? rv[0] : 0, hi = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (rv[i] > 0) {
        if (rv[i] < lo) lo = rv[i];
        if (rv[i] > hi) hi = rv[i];
      }
    }
    const int64_t span = hi - lo == 0 ? 1 : hi - lo;
    // Every positive result lies in [lo, hi], so the quotient stays in
    // 0..255 without a clamp.
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *o = mask->rowPtrs[y];
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = rv[y * w + x];
        o[x] = v > 0 ? (uint8_t)(((int64_t)v - lo) * 255 / span) : 0;
      }
    }
  }

done:
  // The swaps may have exchanged cur and next, but together they still own both planes. These came
  // from the default heap, so they are freed with a null handle, unlike the records below.
  if (next) MMemFree(nullptr, next);
  if (cur) MMemFree(nullptr, cur);
  drop(hMem, &R);
  drop(hMem, &S);
  return res;
}

}  // extern "C"
