// Planes with guard bytes, shapes that stress scan-line fills, and a
// brute-force 4-connected labelling used as the reference by the region
// tests.
#ifndef REGION_TEST_UTIL_H
#define REGION_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace regiontest {

// A plane of width x height bytes with `pad` padding bytes per row and
// guard rows before and after it. Padding and guards hold a pattern that
// no operation may change.
class GuardedPlane {
 public:
  GuardedPlane(int32_t w, int32_t h, int32_t pad = 3)
      : w_(w), h_(h), pitch_(w + pad), buf_((size_t)(pitch_ * (h + 2 * kGuardRows)), 0) {
    for (size_t i = 0; i < buf_.size(); ++i) buf_[i] = guardByte(i);
    for (int32_t y = 0; y < h_; ++y) memset(row(y), 0, (size_t)w_);
  }
  int32_t width() const { return w_; }
  int32_t height() const { return h_; }
  int32_t pitch() const { return pitch_; }
  uint8_t *data() { return buf_.data() + (size_t)pitch_ * kGuardRows; }
  uint8_t *row(int32_t y) { return data() + (size_t)y * pitch_; }
  uint8_t &at(int32_t x, int32_t y) { return row(y)[x]; }
  uint8_t at(int32_t x, int32_t y) const {
    return buf_[(size_t)pitch_ * (kGuardRows + y) + (size_t)x];
  }

  // Pixels in raster order, w * h bytes.
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> v((size_t)(w_ * h_));
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) v[(size_t)(y * w_ + x)] = at(x, y);
    return v;
  }
  void setPixels(const std::vector<uint8_t> &v) {
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) at(x, y) = v[(size_t)(y * w_ + x)];
  }
  // True when every byte outside the width x height pixels is intact.
  bool guardsIntact() const {
    for (size_t i = 0; i < buf_.size(); ++i) {
      const size_t r = i / (size_t)pitch_, c = i % (size_t)pitch_;
      const bool inside = r >= (size_t)kGuardRows && r < (size_t)(kGuardRows + h_) && c < (size_t)w_;
      if (!inside && buf_[i] != guardByte(i)) return false;
    }
    return true;
  }

 private:
  static constexpr int32_t kGuardRows = 2;
  static uint8_t guardByte(size_t i) { return (uint8_t)(0xA7 ^ (i * 37)); }
  int32_t w_, h_, pitch_;
  std::vector<uint8_t> buf_;
};

// Raster-order image of w * h bytes.
struct Img {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  Img() = default;
  Img(int32_t w_, int32_t h_, uint8_t v = 0) : w(w_), h(h_), px((size_t)(w_ * h_), v) {}
  uint8_t &at(int32_t x, int32_t y) { return px[(size_t)(y * w + x)]; }
  uint8_t at(int32_t x, int32_t y) const { return px[(size_t)(y * w + x)]; }
  void rect(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t v) {  // [l, r) x [t, b)
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) at(x, y) = v;
  }
};

// Rows of characters: '.' 0, '#' 255, '+' 128, 'a' 129, 'z' 254, 'x' 200,
// '1' 1; anything else is a test error.
inline uint8_t artValue(char c) {
  switch (c) {
    case '.': return 0;
    case '#': return 255;
    case '+': return 128;
    case 'a': return 129;
    case 'z': return 254;
    case 'x': return 200;
    case '1': return 1;
  }
  ADD_FAILURE() << "bad art character " << c;
  return 0;
}
inline Img fromArt(const std::vector<std::string> &rows) {
  Img m((int32_t)rows[0].size(), (int32_t)rows.size());
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x) m.at(x, y) = artValue(rows[(size_t)y][(size_t)x]);
  return m;
}
inline std::string toArt(const Img &m) {
  std::string s;
  for (int32_t y = 0; y < m.h; ++y) {
    for (int32_t x = 0; x < m.w; ++x) {
      const uint8_t v = m.at(x, y);
      const char *names = ".#+azx1";
      const uint8_t vals[] = {0, 255, 128, 129, 254, 200, 1};
      char c = '?';
      for (int i = 0; i < 7; ++i)
        if (vals[i] == v) c = names[i];
      s += c;
    }
    s += '\n';
  }
  return s;
}

// Components of 4-connected equal values, labelled in raster order of
// their first pixel.
struct Components {
  std::vector<int32_t> label;  // per pixel
  std::vector<int32_t> area;
  std::vector<int32_t> first;  // raster index of the first pixel
  std::vector<int32_t> left, top, right, bottom;  // inclusive box
};
inline Components components(const Img &m) {
  Components c;
  c.label.assign(m.px.size(), -1);
  std::vector<int32_t> queue;
  for (int32_t i = 0; i < (int32_t)m.px.size(); ++i) {
    if (c.label[(size_t)i] >= 0) continue;
    const int32_t id = (int32_t)c.area.size();
    const uint8_t v = m.px[(size_t)i];
    int32_t area = 0, l = m.w, t = m.h, r = -1, b = -1;
    queue.assign(1, i);
    c.label[(size_t)i] = id;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t p = queue[q], x = p % m.w, y = p / m.w;
      ++area;
      l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
      const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto &n : nb) {
        if (n[0] < 0 || n[1] < 0 || n[0] >= m.w || n[1] >= m.h) continue;
        const int32_t j = n[1] * m.w + n[0];
        if (c.label[(size_t)j] < 0 && m.px[(size_t)j] == v) {
          c.label[(size_t)j] = id;
          queue.push_back(j);
        }
      }
    }
    c.area.push_back(area);
    c.first.push_back(i);
    c.left.push_back(l), c.top.push_back(t), c.right.push_back(r), c.bottom.push_back(b);
  }
  return c;
}

inline Img randomMask(int32_t w, int32_t h, double density, uint32_t seed,
                      const std::vector<uint8_t> &palette = {0, 255}) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<size_t> pick(1, palette.size() - 1);
  Img m(w, h, palette[0]);
  for (auto &p : m.px) p = u(rng) < density ? palette[pick(rng)] : palette[0];
  return m;
}

// One-pixel corridor spiralling inward from the top-left corner, turns
// clockwise, one pixel of background between the turns.
inline Img spiral(int32_t w, int32_t h) {
  Img m(w, h, 0);
  auto in = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
  int32_t x = 0, y = 0, d = 0;
  const int32_t dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
  m.at(0, 0) = 255;
  for (int32_t turns = 0; turns < 2;) {
    const int32_t nx = x + dx[d], ny = y + dy[d], nnx = nx + dx[d], nny = ny + dy[d];
    if (in(nx, ny) && !m.at(nx, ny) && (!in(nnx, nny) || !m.at(nnx, nny))) {
      x = nx, y = ny;
      m.at(x, y) = 255;
      turns = 0;
    } else {
      d = (d + 1) % 4;
      ++turns;
    }
  }
  return m;
}

// Serpentine of full rows joined alternately at the right and left ends.
inline Img snakeRows(int32_t w, int32_t h) {
  Img m(w, h, 0);
  for (int32_t y = 0; y < h; ++y) {
    if (y % 2 == 0) m.rect(0, y, w, y + 1, 255);
    else m.at(((y / 2) % 2 == 0) ? w - 1 : 0, y) = 255;
  }
  return m;
}
inline Img transpose(const Img &a) {
  Img m(a.h, a.w);
  for (int32_t y = 0; y < a.h; ++y)
    for (int32_t x = 0; x < a.w; ++x) m.at(y, x) = a.at(x, y);
  return m;
}

// Top row with one-pixel teeth hanging from every other column.
inline Img comb(int32_t w, int32_t h) {
  Img m(w, h, 0);
  m.rect(0, 0, w, 1, 255);
  for (int32_t x = 0; x < w; x += 2) m.rect(x, 0, x + 1, h, 255);
  return m;
}

// H-tree: every branch of one level is reached after the same number of
// spans, so a breadth-first span fill holds thousands of spans at once.
inline void hTreeAt(Img &m, int32_t cx, int32_t cy, int32_t s) {
  if (s < 2) return;
  m.rect(cx - s, cy, cx + s + 1, cy + 1, 255);
  m.rect(cx - s, cy - s, cx - s + 1, cy + s + 1, 255);
  m.rect(cx + s, cy - s, cx + s + 1, cy + s + 1, 255);
  for (int32_t i = -1; i <= 1; i += 2)
    for (int32_t j = -1; j <= 1; j += 2) hTreeAt(m, cx + i * s, cy + j * s, s / 2);
}
inline Img hTree(int32_t n) {  // n x n, n a power of two
  Img m(n, n, 0);
  hTreeAt(m, n / 2, n / 2, n / 4);
  return m;
}

}  // namespace regiontest

#endif
