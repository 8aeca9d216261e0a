// Double-precision models of the guided filters (He et al., box-filter
// form over clipped windows) and the fixtures the guided-filter tests share.
#ifndef DEFOCUS_TESTS_GUIDED_REF_H
#define DEFOCUS_TESTS_GUIDED_REF_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/imagerec.h"

namespace guided_ref {

// ---- fixtures ------------------------------------------------------------------

struct Img {
  ImageRec *rec = nullptr;
  Img(int32_t w, int32_t h, int32_t depth, int32_t ch) : rec(createimg(nullptr, w, h, depth, ch)) {}
  ~Img() {
    // A record that createimg left null is skipped, so a failed allocation does not reach
    // release_img from here.
    if (rec) release_img(nullptr, &rec);
  }
  // The destructor releases rec, so a copied Img would release the same record twice; copy_from
  // moves pixels between two existing images instead.
  Img(const Img &) = delete;
  Img &operator=(const Img &) = delete;
  // Rows are reached through rowPtrs, so row padding needs no care here. Nothing is range-checked:
  // x, y and c must lie inside the record.
  uint8_t &at(int32_t x, int32_t y, int32_t c = 0) { return rec->rowPtrs[y][x * rec->nChannels + c]; }
  uint8_t at(int32_t x, int32_t y, int32_t c = 0) const {
    return rec->rowPtrs[y][x * rec->nChannels + c];
  }
  int32_t w() const { return rec->width; }
  int32_t h() const { return rec->height; }
  // Compares only the width * nChannels sample bytes of each row, so differing padding does not
  // count. Sizes are not compared: o must have at least as many rows and the same width and
  // channel count.
  bool same(const Img &o) const {
    for (int32_t y = 0; y < h(); ++y)
      if (memcmp(rec->rowPtrs[y], o.rec->rowPtrs[y], (size_t)w() * rec->nChannels) != 0) return false;
    return true;
  }
  // Overwrites the pixels and leaves this record's padding as it was. Both images must already
  // have matching width, height and channels, since nothing is reallocated.
  void copy_from(const Img &o) {
    for (int32_t y = 0; y < h(); ++y)
      memcpy(rec->rowPtrs[y], o.rec->rowPtrs[y], (size_t)w() * rec->nChannels);
  }
};

// A reddish disc on a bluish background with independent noise per channel,
// and a binary subject mask: a disc shifted 2 px from the colour disc.
inline void make_scene(Img &I, Img &p, uint32_t seed) {
  // The standard fixes the mt19937 sequence, so a seed gives the same noise on every platform.
  std::mt19937 rng(seed);
  const int32_t w = I.w(), h = I.h();
  const double cx = w * 0.5, cy = h * 0.45, rad = (w < h ? w : h) * 0.3;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad;
      const int base[3] = {in ? 60 : 170, in ? 90 : 120, in ? 200 : 70};
      for (int c = 0; c < 3; ++c) {
        // Noise spans -20..20, and a sawtooth of 0..16 runs at a different speed in each channel,
        // which keeps the channels from being multiples of each other. The darkest base 60 can
        // fall to 40 and the brightest 200 can rise to 236, so the clamp below matters only if the
        // bases change.
        const int v = base[c] + (int)(rng() % 41) - 20 + (x * (c + 1)) % 17;
        I.at(x, y, c) = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      // Moving the centre 2 px right makes the mask edge miss the colour edge on the left and
      // right sides.
      const bool inMask = (x - cx - 2) * (x - cx - 2) + (y - cy) * (y - cy) < rad * rad;
      p.at(x, y) = inMask ? 255 : 0;
    }
}

// A constant guide leaves every window without variance, so in reference_coefs only eps remains in
// the matrix: a comes out as zero and b as the window mean of the mask, up to rounding.
inline void fill_guide(Img &I, uint8_t b, uint8_t g, uint8_t r) {
  for (int32_t y = 0; y < I.h(); ++y)
    for (int32_t x = 0; x < I.w(); ++x) {
      I.at(x, y, 0) = b;
      I.at(x, y, 1) = g;
      I.at(x, y, 2) = r;
    }
}

// ---- double-precision reference ------------------------------------------------

// Full int64 integral images over the clipped window convention.
struct Box {
  // These must stay declared before s, because members are initialised in declaration order and
  // the size of s is computed from them.
  int32_t w, h;
  // Entry (x, y) holds the sum over columns below x and rows below y. Row 0 and column 0 stay
  // zero, so windows touching the top or left edge need no special case.
  std::vector<int64_t> s;
  template <class F>
  Box(int32_t w_, int32_t h_, F v) : w(w_), h(h_), s((size_t)(w + 1) * (h + 1), 0) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        s[(size_t)(y + 1) * (w + 1) + x + 1] = v(x, y) + s[(size_t)y * (w + 1) + x + 1] +
                                              s[(size_t)(y + 1) * (w + 1) + x] -
                                              s[(size_t)y * (w + 1) + x];
  }
  // x1 and y1 are exclusive. For example, sum(0, 2, 0, 2) covers four pixels.
  int64_t sum(int32_t x0, int32_t x1, int32_t y0, int32_t y1) const {
    return s[(size_t)y1 * (w + 1) + x1] - s[(size_t)y1 * (w + 1) + x0] - s[(size_t)y0 * (w + 1) + x1] +
           s[(size_t)y0 * (w + 1) + x0];
  }
};

struct Window {
  int32_t x0, x1, y0, y1;
  // The cast comes before the multiplication, so the area is formed in double and cannot overflow
  // int32_t.
  double n() const { return (double)(x1 - x0) * (y1 - y0); }
};
// Bounds are half-open to suit Box::sum. With w = 10 and r = 2, x = 0 gives [0, 3), x = 5 gives
// [3, 8) and x = 9 gives [7, 10), so n shrinks at the borders.
inline Window window(int32_t x, int32_t y, int32_t r, int32_t w, int32_t h) {
  return {x - r > 0 ? x - r : 0, x + r + 1 < w ? x + r + 1 : w, y - r > 0 ? y - r : 0,
          y + r + 1 < h ? y + r + 1 : h};
}

// Per-pixel coefficients a2, a1, a0 (a2 multiplies I2) and b in double.
struct Coefs {
  int32_t w, h;
  std::vector<double> c[4];
};

// Needs a three-channel guide and a mask of the same size. eps is in squared 8-bit sample units
// and should be above zero, or a flat window makes the matrix singular.
inline Coefs reference_coefs(const Img &I, const Img &p, int32_t r, double eps) {
  const int32_t w = I.w(), h = I.h();
  // The inner lambda takes c by value because the parameter of ch is gone once ch returns.
  auto ch = [&](int c) { return [&I, c](int32_t x, int32_t y) { return (int64_t)I.at(x, y, c); }; };
  const Box m[3] = {Box(w, h, ch(0)), Box(w, h, ch(1)), Box(w, h, ch(2))};
  const Box mp(w, h, [&](int32_t x, int32_t y) { return (int64_t)p.at(x, y); });
  std::vector<Box> mip, mii;
  for (int c = 0; c < 3; ++c)
    mip.emplace_back(w, h, [&, c](int32_t x, int32_t y) { return (int64_t)I.at(x, y, c) * p.at(x, y); });
  // The push order puts the product of channels a and b at index a * 3 + b, for example (1, 2) at
  // 5; the S loop relies on it.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      mii.emplace_back(w, h, [&, a, b](int32_t x, int32_t y) {
        return (int64_t)I.at(x, y, a) * I.at(x, y, b);
      });
  Coefs out{w, h, {}};
  for (auto &v : out.c) v.assign((size_t)w * h, 0.0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Window W = window(x, y, r, w, h);
      const double n = W.n();
      double mean[3], cov[3];
      for (int c = 0; c < 3; ++c) mean[c] = m[c].sum(W.x0, W.x1, W.y0, W.y1) / n;
      const double pm = mp.sum(W.x0, W.x1, W.y0, W.y1) / n;
      // Covariance as the mean of the products minus the product of the means.
      for (int c = 0; c < 3; ++c) cov[c] = mip[c].sum(W.x0, W.x1, W.y0, W.y1) / n - mean[c] * pm;
      double S[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          S[a][b] = mii[a * 3 + b].sum(W.x0, W.x1, W.y0, W.y1) / n - mean[a] * mean[b] + (a == b ? eps : 0);
      // Solve S a = cov by Cramer's rule.
      auto det3 = [](double M[3][3]) {
        return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
               M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
      };
      // A covariance matrix has no negative eigenvalues, so adding eps to the diagonal keeps the
      // exact determinant at eps cubed or more.
      const double d = det3(S);
      double a[3];
      for (int k = 0; k < 3; ++k) {
        double M[3][3];
        // Each unknown starts from a fresh S, since only column k may be replaced by cov.
        memcpy(M, S, sizeof M);
        for (int row = 0; row < 3; ++row) M[row][k] = cov[row];
        a[k] = det3(M) / d;
      }
      const size_t i = (size_t)y * w + x;
      // Storage runs from channel 2 down to channel 0, and reference_output pairs the planes with
      // the guide in that same order.
      out.c[0][i] = a[2];  // a2: channel 2
      out.c[1][i] = a[1];
      out.c[2][i] = a[0];
      // This offset makes the linear model pass through the window means of guide and mask.
      out.c[3][i] = pm - a[0] * mean[0] - a[1] * mean[1] - a[2] * mean[2];
    }
  return out;
}

// The guided filter output (window means of the coefficients applied to
// the guide pixel), unrounded.
inline std::vector<double> reference_output(const Img &I, const Coefs &k, int32_t r) {
  const int32_t w = k.w, h = k.h;
  // Same zero-bordered layout as Box, but in double because the coefficients are fractional.
  std::vector<double> pre[4];
  for (int c = 0; c < 4; ++c) {
    pre[c].assign((size_t)(w + 1) * (h + 1), 0.0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        pre[c][(size_t)(y + 1) * (w + 1) + x + 1] = k.c[c][(size_t)y * w + x] +
                                                    pre[c][(size_t)y * (w + 1) + x + 1] +
                                                    pre[c][(size_t)(y + 1) * (w + 1) + x] -
                                                    pre[c][(size_t)y * (w + 1) + x];
  }
  std::vector<double> q((size_t)w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Window W = window(x, y, r, w, h);
      double m[4];
      for (int c = 0; c < 4; ++c)
        m[c] = (pre[c][(size_t)W.y1 * (w + 1) + W.x1] - pre[c][(size_t)W.y1 * (w + 1) + W.x0] -
                pre[c][(size_t)W.y0 * (w + 1) + W.x1] + pre[c][(size_t)W.y0 * (w + 1) + W.x0]) /
               W.n();
      q[(size_t)y * w + x] = m[0] * I.at(x, y, 2) + m[1] * I.at(x, y, 1) + m[2] * I.at(x, y, 0) + m[3];
    }
  return q;
}

// Gray guided filter of p (any sample type, given as doubles) under an
// 8-bit guide, unrounded: q = mean(a) I + mean(b) with a = cov(I, p) /
// (var(I) + eps), b = mean(p) - a mean(I).
inline std::vector<double> gray_output(const Img &I, const std::vector<double> &p, int32_t r,
                                       double eps) {
  const int32_t w = I.w(), h = I.h();
  // Takes a packed w * h plane and returns its clipped window means, in the same layout.
  auto box = [&](const std::vector<double> &v) {
    std::vector<double> s((size_t)(w + 1) * (h + 1), 0.0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        s[(size_t)(y + 1) * (w + 1) + x + 1] = v[(size_t)y * w + x] + s[(size_t)y * (w + 1) + x + 1] +
                                              s[(size_t)(y + 1) * (w + 1) + x] - s[(size_t)y * (w + 1) + x];
    std::vector<double> m((size_t)w * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const Window W = window(x, y, r, w, h);
        m[(size_t)y * w + x] = (s[(size_t)W.y1 * (w + 1) + W.x1] - s[(size_t)W.y1 * (w + 1) + W.x0] -
                                s[(size_t)W.y0 * (w + 1) + W.x1] + s[(size_t)W.y0 * (w + 1) + W.x0]) /
                               W.n();
      }
    return m;
  };
  std::vector<double> g((size_t)w * h), gg(g.size()), gp(g.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      // Only channel 0 of the guide is read.
      g[i] = I.at(x, y);
      gg[i] = g[i] * g[i];
      gp[i] = g[i] * p[i];
    }
  const std::vector<double> mI = box(g), mII = box(gg), mp = box(p), mIp = box(gp);
  std::vector<double> a(g.size()), b(g.size());
  for (size_t i = 0; i < g.size(); ++i) {
    // With variance, covariance and eps all 100, a is 0.5; means of 100 in the guide and 60 in p
    // then give b = 10.
    a[i] = (mIp[i] - mI[i] * mp[i]) / (mII[i] - mI[i] * mI[i] + eps);
    b[i] = mp[i] - a[i] * mI[i];
  }
  // Averaging a and b again blends the models of all windows that cover a pixel.
  const std::vector<double> ma = box(a), mb = box(b);
  std::vector<double> q(g.size());
  for (size_t i = 0; i < g.size(); ++i) q[i] = ma[i] * g[i] + mb[i];
  return q;
}

}  // namespace guided_ref

#endif
