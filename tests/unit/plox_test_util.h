// Fixtures of the facial-point tests: the astronaut face photo (BGR), host
// images of every format built from it, quarter-turned copies, and image
// records whose last byte is followed by an inaccessible page so that any
// read past them faults.
#ifndef PLOX_TEST_UTIL_H
#define PLOX_TEST_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "face/wqcore/wq_types.h"
#include "plox.h"

// 8-bit BGR picture, rows packed.
struct Bgr {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t *at(int32_t x, int32_t y) { return &px[((size_t)y * w + x) * 3]; }
  const uint8_t *at(int32_t x, int32_t y) const { return &px[((size_t)y * w + x) * 3]; }
};

// Binary PPM (P6, maxval 255) into BGR; empty on failure.
inline Bgr ReadPpm(const std::string &path) {
  Bgr b;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return b;
  int w, h, mx;
  if (fscanf(f, "P6 %d %d %d", &w, &h, &mx) == 3 && mx == 255 && fgetc(f) != EOF) {
    b.w = w;
    b.h = h;
    b.px.resize((size_t)w * h * 3);
    if (fread(b.px.data(), 1, b.px.size(), f) == b.px.size()) {
      for (size_t i = 0; i < b.px.size(); i += 3) std::swap(b.px[i], b.px[i + 2]);
    } else {
      b = Bgr();
    }
  }
  fclose(f);
  return b;
}

// The public-domain astronaut portrait, 200 x 200 around the face; the
// face box {50, 50, 147, 147}.
inline Bgr AstronautFace() {
  return ReadPpm(std::string(DEFOCUS_SOURCE_DIR) + "/tests/unit/data/astronaut_face.ppm");
}

// Pads to w x h by repeating the last column and row.
inline Bgr Padded(const Bgr &s, int32_t w, int32_t h) {
  Bgr d;
  d.w = w;
  d.h = h;
  d.px.resize((size_t)w * h * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      memcpy(d.at(x, y), s.at(x < s.w ? x : s.w - 1, y < s.h ? y : s.h - 1), 3);
  return d;
}

// The picture with the face turned for orientation o (2: top towards the
// left edge, 3: towards the right edge, 4: upside down), and the map of an
// upright pixel into the turned picture.
struct Turn {
  int32_t o, w, h;  // w, h of the upright picture
  void map(int32_t x, int32_t y, int32_t *tx, int32_t *ty) const {
    switch (o) {
      case 2: *tx = y; *ty = w - 1 - x; break;
      case 3: *tx = h - 1 - y; *ty = x; break;
      case 4: *tx = w - 1 - x; *ty = h - 1 - y; break;
      default: *tx = x; *ty = y; break;
    }
  }
  // Upright pixel of a turned-picture pixel.
  void unmap(int32_t tx, int32_t ty, int32_t *x, int32_t *y) const {
    switch (o) {
      case 2: *x = w - 1 - ty; *y = tx; break;
      case 3: *x = ty; *y = h - 1 - tx; break;
      case 4: *x = w - 1 - tx; *y = h - 1 - ty; break;
      default: *x = tx; *y = ty; break;
    }
  }
  // The upright box {l, t, r, b} in the turned picture.
  void box(const int32_t *in, int32_t *out) const {
    int32_t ax, ay, bx, by;
    map(in[0], in[1], &ax, &ay);
    map(in[2], in[3], &bx, &by);
    out[0] = ax < bx ? ax : bx;
    out[2] = ax < bx ? bx : ax;
    out[1] = ay < by ? ay : by;
    out[3] = ay < by ? by : ay;
  }
};

inline Bgr Turned(const Bgr &s, int32_t o) {
  const Turn t{o, s.w, s.h};
  Bgr d;
  d.w = (o == 2 || o == 3) ? s.h : s.w;
  d.h = (o == 2 || o == 3) ? s.w : s.h;
  d.px.resize(s.px.size());
  for (int32_t y = 0; y < s.h; ++y)
    for (int32_t x = 0; x < s.w; ++x) {
      int32_t tx, ty;
      t.map(x, y, &tx, &ty);
      memcpy(d.at(tx, ty), s.at(x, y), 3);
    }
  return d;
}

// Gray of the crops for BGR pixels.
inline uint8_t GrayOfBgr(const uint8_t *p) {
  return (uint8_t)((74 * p[0] + 732 * p[1] + 218 * p[2] + 512) >> 10);
}

// A host image of one format built from a BGR picture: luma planes hold the
// crops' gray of the pixel, so every luma format shows the crops the same
// pixels as BGR.
struct HostImage {
  std::vector<uint8_t> buf;
  PloxImageDesc desc;
};

inline HostImage MakeHost(const Bgr &s, uint32_t format) {
  HostImage m;
  const int32_t w = s.w, h = s.h;
  int32_t pitch = 0;
  switch (format) {
    case 0x201u:
    case 0x204u:
      pitch = 3 * w + 4;  // rows padded beyond the pixels
      m.buf.assign((size_t)pitch * h, 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t *p = s.at(x, y);
          uint8_t *d = &m.buf[(size_t)y * pitch + 3 * x];
          if (format == 0x201u) memcpy(d, p, 3);
          else { d[0] = p[2]; d[1] = p[1]; d[2] = p[0]; }
        }
      break;
    case 0x101u:
    case 0x105u:
      pitch = 2 * w;
      m.buf.assign((size_t)pitch * h, 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t *p = s.at(x, y);
          const uint32_t r = p[2] >> 3, g = p[1] >> 2, b = p[0] >> 3;
          // The crops read red from the low field of 0x101, the high of 0x105.
          const uint16_t v = (uint16_t)(format == 0x101u ? (b << 11) | (g << 5) | r : (r << 11) | (g << 5) | b);
          memcpy(&m.buf[(size_t)y * pitch + 2 * x], &v, 2);
        }
      break;
    case 0x501u:
    case 0x502u:
    case 0x503u:
    case 0x504u: {
      pitch = 2 * w;
      m.buf.assign((size_t)pitch * h, 128);
      const int32_t off = format >= 0x503u ? 1 : 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) m.buf[(size_t)y * pitch + 2 * x + off] = GrayOfBgr(s.at(x, y));
      break;
    }
    case 0xC01u: {
      const int32_t tiles = w / 16, rows = (h + 15) / 16;
      pitch = w;
      m.buf.assign((size_t)512 * tiles * rows, 128);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          m.buf[(x & 15) + 16 * (y & 15) + 512 * ((size_t)tiles * (y / 16) + x / 16)] = GrayOfBgr(s.at(x, y));
      break;
    }
    default: {  // planar: luma plane of pitch w, then chroma planes (128)
      pitch = w;
      m.buf.assign((size_t)w * h * 2, 128);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) m.buf[(size_t)y * w + x] = GrayOfBgr(s.at(x, y));
      break;
    }
  }
  m.desc = {w, h, format, pitch, m.buf.data()};
  return m;
}

// Bytes whose last one is followed by an inaccessible page.
struct GuardedBytes {
  uint8_t *map = nullptr, *data = nullptr;
  size_t len = 0, total = 0;
  explicit GuardedBytes(size_t n) : len(n) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t body = (n + page - 1) / page * page;
    total = body + page;
    map = (uint8_t *)mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(map + body, page, PROT_NONE);
    data = map + body - n;
  }
  ~GuardedBytes() { munmap(map, total); }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;
};

// An 8-bit one-channel image with rows exactly `w` bytes apart, ending at a
// guard page.
struct GuardedGray {
  GuardedBytes bytes;
  wqImage rec;
  GuardedGray(int32_t w, int32_t h, uint8_t fill) : bytes((size_t)w * h) {
    memset(bytes.data, fill, bytes.len);
    rec = {WQ_IMAGE_TAG, w, h, WQ_DEPTH_8U, 1, w, bytes.data};
  }
  uint8_t &at(int32_t x, int32_t y) { return bytes.data[(size_t)y * rec.step + x]; }
};

#endif
