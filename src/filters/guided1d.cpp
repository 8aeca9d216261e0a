/* Gray guided filters over rolling integral images, one body for the four
 * entries: E is the integral entry (uint32_t wrapping, int64_t exact), P
 * the sample type of p and q (uint8_t saturated, int32_t plain). */
#include "filters/guided1d.h"

#include "filters/rollint.h"
#include "vantrel.h"

namespace {

// Signed 32-bit arithmetic that wraps (the plain set's sums can leave the
// int32 range, and signed overflow must not be left to the compiler).
inline int32_t add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
// Truncating division that never traps: a zero divisor (possible only
// when wrapped sums make the variance term vanish) gives 0, and
// INT32_MIN / -1 wraps to INT32_MIN.
inline int32_t div(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return sub(0, a);
  return a / b;
}

// Window mean: the plain set reads the wrapping sum as int32, the 64-bit
// set divides the exact sum and keeps the low 32 bits of the quotient.
inline int32_t mean(uint32_t s, int32_t n) { return (int32_t)s / n; }
inline int32_t mean(int64_t s, int32_t n) { return (int32_t)(s / n); }

template <class E>
struct Ints;
template <>
struct Ints<uint32_t> {
  static GuidedRollInt *create(MHandle h, const ImageRec *img, int32_t n) {
    return guided_rollint_create(h, img, n);
  }
  static void release(MHandle h, GuidedRollInt **r) { guided_rollint_release(h, r); }
};
template <>
struct Ints<int64_t> {
  static GuidedRollInt *create(MHandle h, const ImageRec *img, int32_t n) {
    return guided_rollint64_create(h, img, n);
  }
  static void release(MHandle h, GuidedRollInt **r) { guided_rollint64_release(h, r); }
};

template <class P>
struct Samples;
template <>
struct Samples<uint8_t> {
  enum { kDepth = 8 };
  static uint32_t value(const uint8_t *row, int32_t x) { return row[x]; }
  // 8-bit I x 8-bit p, zero-extended.
  static uint32_t product(uint8_t i, const uint8_t *row, int32_t x) { return (uint32_t)i * row[x]; }
  static void store(uint8_t *row, int32_t x, int32_t t) {
    row[x] = (uint8_t)(t < 0 ? 0 : t > 255 ? 255 : t);
  }
};
template <>
struct Samples<int32_t> {
  enum { kDepth = 32 };
  static int32_t value(const uint8_t *row, int32_t x) {
    return reinterpret_cast<const int32_t *>(row)[x];
  }
  // Formed in 32 bits, then sign-extended.
  static int32_t product(uint8_t i, const uint8_t *row, int32_t x) { return mul(i, value(row, x)); }
  static void store(uint8_t *row, int32_t x, int32_t t) { reinterpret_cast<int32_t *>(row)[x] = t; }
};

inline int32_t coef(const ImageRec *img, int32_t x, int32_t y) {
  return reinterpret_cast<const int32_t *>(img->rowPtrs[y])[x];
}

// Builds rows y0 + 1 .. y1 of every record (each on its present
// predecessor); false when a record has no free slot.
template <class E, class Fn>
bool build_rows(GuidedRollInt *rec, int32_t y0, int32_t y1, Fn v) {
  for (int32_t k = y0; k < y1; ++k)
    if (rollint::build_row<E>(rec, k, [&](int32_t x) { return v(x, k); }) == rollint::kNoSlot)
      return false;
  return true;
}

template <class E, class P>
void filter(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t rIn) {
  typedef Samples<P> S;
  if (!I || !p || !q || rIn < 0 || !I->rowPtrs || !p->rowPtrs || !q->rowPtrs) return;
  if (I->depth != 8 || I->nChannels != 1 || p->depth != S::kDepth || p->nChannels != 1 ||
      q->depth != S::kDepth || q->nChannels != 1)
    return;
  const int32_t w = I->width, h = I->height;
  if (p->width != w || p->height != h || q->width != w || q->height != h || w < 1 || h < 1) return;
  // Beyond w + h every window is the whole image.
  const int32_t r = (int64_t)rIn > (int64_t)w + h ? w + h : rIn;
  // 3r slots, but at least the 2r + 2 rows a window keeps alive plus the
  // one being built, and never more than the h + 1 rows that exist.
  int64_t slots = 3 * (int64_t)r;
  if (slots < 2 * (int64_t)r + 3) slots = 2 * (int64_t)r + 3;
  if (slots > (int64_t)h + 1) slots = h + 1;
  const int32_t n = (int32_t)slots;

  ImageRec *A = createimg(hMem, w, h, 32, 1);
  ImageRec *B = A ? createimg(hMem, w, h, 32, 1) : nullptr;
  GuidedRollInt *SI = B ? Ints<E>::create(hMem, I, n) : nullptr;
  GuidedRollInt *SII = SI ? Ints<E>::create(hMem, I, n) : nullptr;
  GuidedRollInt *Sp = SII ? Ints<E>::create(hMem, p, n) : nullptr;
  GuidedRollInt *SIp = Sp ? Ints<E>::create(hMem, I, n) : nullptr;
  GuidedRollInt *SA = nullptr, *SB = nullptr;
  bool ok = SIp != nullptr;

  // First pass: the coefficient images.
  for (int32_t y = 0; y < h && ok; ++y) {
    const int32_t y0 = y - r > 0 ? y - r : 0;
    const int32_t y1 = y + r + 1 < h ? y + r + 1 : h;
    rollint::drop_below<E>(SI, y0);
    rollint::drop_below<E>(SII, y0);
    rollint::drop_below<E>(Sp, y0);
    rollint::drop_below<E>(SIp, y0);
    ok = build_rows<E>(SI, y0, y1, [&](int32_t x, int32_t k) { return (uint32_t)I->rowPtrs[k][x]; }) &&
         build_rows<E>(SII, y0, y1,
                       [&](int32_t x, int32_t k) {
                         const uint32_t v = I->rowPtrs[k][x];
                         return v * v;
                       }) &&
         build_rows<E>(Sp, y0, y1, [&](int32_t x, int32_t k) { return S::value(p->rowPtrs[k], x); }) &&
         build_rows<E>(SIp, y0, y1, [&](int32_t x, int32_t k) {
           return S::product(I->rowPtrs[k][x], p->rowPtrs[k], x);
         });
    if (!ok) break;
    int32_t *a = reinterpret_cast<int32_t *>(A->rowPtrs[y]);
    int32_t *b = reinterpret_cast<int32_t *>(B->rowPtrs[y]);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = x - r > 0 ? x - r : 0;
      const int32_t x1 = x + r + 1 < w ? x + r + 1 : w;
      const int32_t N = (x1 - x0) * (y1 - y0);
      const int32_t mI = mean(rollint::window_sum<E>(SI, x0, x1, y0, y1), N);
      const int32_t mII = mean(rollint::window_sum<E>(SII, x0, x1, y0, y1), N);
      const int32_t mp = mean(rollint::window_sum<E>(Sp, x0, x1, y0, y1), N);
      const int32_t mIp = mean(rollint::window_sum<E>(SIp, x0, x1, y0, y1), N);
      const int32_t num = mul(sub(mIp, mul(mp, mI)), 256);
      const int32_t den = sub(add(mII, 5), mul(mI, mI));
      a[x] = div(num, den);
      b[x] = sub(mul(mp, 256), mul(a[x], mI));
    }
  }
  Ints<E>::release(hMem, &SI);
  Ints<E>::release(hMem, &SII);
  Ints<E>::release(hMem, &Sp);
  Ints<E>::release(hMem, &SIp);

  // Second pass: window means of the coefficients applied to the guide.
  if (ok) {
    SA = Ints<E>::create(hMem, I, n);
    SB = SA ? Ints<E>::create(hMem, I, n) : nullptr;
    ok = SB != nullptr;
  }
  for (int32_t y = 0; y < h && ok; ++y) {
    const int32_t y0 = y - r > 0 ? y - r : 0;
    const int32_t y1 = y + r + 1 < h ? y + r + 1 : h;
    rollint::drop_below<E>(SA, y0);
    rollint::drop_below<E>(SB, y0);
    ok = build_rows<E>(SA, y0, y1, [&](int32_t x, int32_t k) { return coef(A, x, k); }) &&
         build_rows<E>(SB, y0, y1, [&](int32_t x, int32_t k) { return coef(B, x, k); });
    if (!ok) break;
    const uint8_t *g = I->rowPtrs[y];
    uint8_t *o = q->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = x - r > 0 ? x - r : 0;
      const int32_t x1 = x + r + 1 < w ? x + r + 1 : w;
      const int32_t N = (x1 - x0) * (y1 - y0);
      const int32_t mA = mean(rollint::window_sum<E>(SA, x0, x1, y0, y1), N);
      const int32_t mB = mean(rollint::window_sum<E>(SB, x0, x1, y0, y1), N);
      S::store(o, x, add(mB, mul(g[x], mA)) >> 8);
    }
  }
  Ints<E>::release(hMem, &SA);
  Ints<E>::release(hMem, &SB);
  if (B) release_img(hMem, &B);
  if (A) release_img(hMem, &A);
}

}  // namespace

extern "C" {

void guided_filter_1d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r) {
  filter<uint32_t, uint8_t>(hMem, I, p, q, r);
}
void guided_filter_1dI(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r) {
  filter<uint32_t, int32_t>(hMem, I, p, q, r);
}
void guided_filter_1d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t r) {
  filter<int64_t, uint8_t>(hMem, I, p, q, r);
}
void guided_filter_1dI64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                         int32_t r) {
  filter<int64_t, int32_t>(hMem, I, p, q, r);
}

}  // extern "C"
