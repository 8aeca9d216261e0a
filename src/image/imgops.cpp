#include "image/imgops.h"

#include <string.h>

#include "image/resize_bl.h"
#include "vantrel.h"

namespace {

inline int32_t absdiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Applies op(x, y) -> byte to every pixel of out over the first record's size.
template <typename Op>
void per_pixel(const ImageRec *first, ImageRec *out, Op op) {
  for (int32_t y = 0; y < first->height; ++y) {
    uint8_t *o = out->rowPtrs[y];
    for (int32_t x = 0; x < first->width; ++x) o[x] = op(x, y);
  }
}

inline uint8_t px(const ImageRec *img, int32_t x, int32_t y) { return img->rowPtrs[y][x]; }

void fill_rect(ImageRec *img, int32_t left, int32_t top, int32_t right, int32_t bottom,
               uint8_t value) {
  const int32_t x0 = left > 0 ? left : 0;
  const int32_t y0 = top > 0 ? top : 0;
  const int32_t x1 = right < img->width ? right : img->width;
  const int32_t y1 = bottom < img->height ? bottom : img->height;
  if (x1 <= x0 || y1 <= y0) return;
  for (int32_t y = y0; y < y1; ++y) MMemSet(img->rowPtrs[y] + x0, value, x1 - x0);
}

// ---- resize2 regimes --------------------------------------------------

// Reduction by whole factors fx, fy: truncated box means.
bool resize2_box(MHandle hMem, const ImageRec *src, ImageRec *dst, int32_t c) {
  const int32_t fx = src->width / dst->width, fy = src->height / dst->height;
  const int32_t n = dst->width * c;
  int32_t *sums = static_cast<int32_t *>(MMemAlloc(hMem, 4 * n));
  if (!sums) return false;
  MMemSet(sums, 0, 4 * n);
  const int32_t area = fx * fy;
  int32_t j = 0;
  auto flush = [&]() {
    uint8_t *o = dst->rowPtrs[j++];
    for (int32_t i = 0; i < n; ++i) {
      o[i] = (uint8_t)(sums[i] / area);
      sums[i] = 0;
    }
  };
  for (int32_t r = 0; r < src->height; ++r) {
    if (r > 0 && r % fy == 0) flush();
    const uint8_t *s = src->rowPtrs[r];
    for (int32_t x = 0; x < src->width; ++x) {
      int32_t *acc = sums + (x / fx) * c;
      for (int32_t ch = 0; ch < c; ++ch) acc[ch] += s[x * c + ch];
    }
  }
  flush();
  MMemFree(hMem, sums);
  return true;
}

// Other reductions: area means on a grid of 1/1024 pixel. Destination column
// k covers [k sx, (k + 1) sx), row j [j sy, (j + 1) sy); a source pixel
// straddling a boundary is split between both sides. The sums are 64-bit so
// that strong reductions cannot wrap them.
bool resize2_area(MHandle hMem, const ImageRec *src, ImageRec *dst, int32_t c) {
  const int32_t dw = dst->width, dh = dst->height;
  const int64_t sx = ((int64_t)src->width * 1024) / dw;
  const int64_t sy = ((int64_t)src->height * 1024) / dh;
  const int64_t norm = (sx * sy) >> 10;
  const int32_t n = (dw + 1) * c;
  int64_t *block = static_cast<int64_t *>(MMemAlloc(hMem, 16 * n));
  if (!block) return false;
  MMemSet(block, 0, 16 * n);
  int64_t *cur = block, *nxt = block + n;

  int32_t j = 0;
  // Source pixels past the last destination column or row (left over by the
  // truncated steps) are dropped: they belong to no destination pixel.
  for (int32_t y = 0; y < src->height && j < dh; ++y) {
    const uint8_t *s = src->rowPtrs[y];
    const int64_t Y = 1024 * (int64_t)y;
    const int64_t E = (j + 1) * sy - 1024;
    int32_t k = 0;
    if (Y < E) {
      // The source row lies inside destination row j.
      for (int32_t x = 0; x < src->width && k < dw; ++x) {
        const int64_t X = 1024 * (int64_t)x, D = (k + 1) * sx - 1024;
        const uint8_t *p = s + x * c;
        if (X < D) {
          for (int32_t ch = 0; ch < c; ++ch) cur[k * c + ch] += 1024 * (int64_t)p[ch];
        } else {
          const int64_t d = X - D;
          for (int32_t ch = 0; ch < c; ++ch) {
            cur[k * c + ch] += (1024 - d) * p[ch];
            cur[(k + 1) * c + ch] += d * p[ch];
          }
          ++k;
        }
      }
    } else {
      // The source row straddles the end of destination row j.
      const int64_t e = Y - E, f = 1024 - e;
      uint8_t *o = dst->rowPtrs[j];
      for (int32_t x = 0; x < src->width && k < dw; ++x) {
        const int64_t X = 1024 * (int64_t)x, D = (k + 1) * sx - 1024;
        const uint8_t *p = s + x * c;
        if (X < D) {
          for (int32_t ch = 0; ch < c; ++ch) {
            cur[k * c + ch] += f * p[ch];
            nxt[k * c + ch] += e * p[ch];
          }
        } else {
          const int64_t d = X - D;
          for (int32_t ch = 0; ch < c; ++ch) {
            const int64_t v = p[ch];
            int64_t *ck = cur + k * c + ch, *nk = nxt + k * c + ch;
            *ck += (v * f * (1024 - d)) >> 10;
            o[k * c + ch] = (uint8_t)((*ck + norm / 4) / norm);
            *nk += (v * (1024 - d) * e) >> 10;
            ck[c] += (v * f * d) >> 10;
            nk[c] = (v * d * e) >> 10;
          }
          ++k;
        }
      }
      for (; k < dw; ++k)
        for (int32_t ch = 0; ch < c; ++ch) o[k * c + ch] = (uint8_t)(cur[k * c + ch] / norm);
      for (int32_t ch = 0; ch < c; ++ch) cur[ch] = 0;
      int64_t *t = cur;
      cur = nxt;
      nxt = t;
      ++j;
    }
  }
  if (j < dh) {
    uint8_t *o = dst->rowPtrs[j];
    for (int32_t i = 0; i < dw * c; ++i) o[i] = (uint8_t)(cur[i] / norm);
  }
  MMemFree(hMem, block);
  return true;
}

struct TapQ10 {
  int32_t offset;  // byte offset of the first sample
  uint32_t weight; // weight of the second sample, 0..1023; 0 is single-tap
};

// Centre-aligned Q10 position of output index i: x0 = p >> 10, weight p & 1023.
inline int32_t q10_position(int32_t sx, int32_t i) { return sx / 2 - 512 + i * sx; }

void horizontal_q10(const TapQ10 *cols, int32_t n, int32_t c, const uint8_t *row, int32_t *out) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t *p = row + cols[i].offset;
    const int32_t w = (int32_t)cols[i].weight;
    // Weight 0 reads no neighbour (single tap at either edge).
    out[i] = w == 0 ? p[0] * 1024 : p[0] * 1024 + (p[c] - p[0]) * w;
  }
}

bool resize2_bilinear(MHandle hMem, const ImageRec *src, ImageRec *dst, int32_t c) {
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  const int32_t n = dw * c;
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, 8 * (dh + 2 * n)));
  if (!block) return false;
  int32_t *h0 = reinterpret_cast<int32_t *>(block);
  int32_t *h1 = h0 + n;
  TapQ10 *cols = reinterpret_cast<TapQ10 *>(h1 + n);
  TapQ10 *rows = cols + n;  // offset holds the source row

  const int32_t sx = (sw * 1024) / dw, sy = (sh * 1024) / dh;
  for (int32_t i = 0; i < dw; ++i) {
    const int32_t p = q10_position(sx, i);
    const int32_t x0 = p >> 10;
    int32_t col = 0;
    uint32_t w = 0;
    if (x0 >= sw - 1) {
      col = sw - 1;
    } else if (x0 >= 0) {
      col = x0;
      w = (uint32_t)(p & 1023);
    }
    for (int32_t ch = 0; ch < c; ++ch) {
      cols[i * c + ch].offset = col * c + ch;
      cols[i * c + ch].weight = w;
    }
  }
  for (int32_t j = 0; j < dh; ++j) {
    const int32_t p = q10_position(sy, j);
    const int32_t y0 = p >> 10;
    rows[j].offset = y0 < 0 ? 0 : y0;
    rows[j].weight = y0 < 0 ? 0u : (uint32_t)(p & 1023);
  }

  int32_t prev0 = -1, prev1 = -1;
  for (int32_t j = 0; j < dh; ++j) {
    const int32_t y0 = rows[j].offset;
    const int32_t wy = (int32_t)rows[j].weight;
    const int32_t y1 = (wy > 0 && y0 < sh - 1) ? y0 + 1 : y0;
    if (y0 != prev0 || y1 != prev1) {
      if (y0 == prev1) {
        int32_t *t = h0;
        h0 = h1;
        h1 = t;
      } else {
        horizontal_q10(cols, n, c, src->rowPtrs[y0], h0);
      }
      if (y1 == y0)
        MMemCpy(h1, h0, 4 * n);
      else
        horizontal_q10(cols, n, c, src->rowPtrs[y1], h1);
      prev0 = y0;
      prev1 = y1;
    }
    uint8_t *o = dst->rowPtrs[j];
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = (y1 == y0) ? (h0[i] * 1024 + (1 << 19)) >> 20
                                   : (h0[i] * 1024 + (h1[i] - h0[i]) * wy + (1 << 19)) >> 20;
      o[i] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  MMemFree(hMem, block);
  return true;
}

}  // namespace

extern "C" {

void to_gray(const ImageRec *src, ImageRec *dst) {
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t *s = src->rowPtrs[y];
    uint8_t *d = dst->rowPtrs[y];
    for (int32_t x = 0; x < src->width; ++x, s += 3)
      d[x] = (uint8_t)((13 * s[0] + 83 * s[1] + 32 * s[2]) >> 7);
  }
}

void to_maxgray(const ImageRec *src, ImageRec *dst) {
  const int32_t step = src->nChannels;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t *s = src->rowPtrs[y];
    uint8_t *d = dst->rowPtrs[y];
    for (int32_t x = 0; x < src->width; ++x, s += step) {
      uint8_t m = s[0] > s[1] ? s[0] : s[1];
      d[x] = m > s[2] ? m : s[2];
    }
  }
}

void img_reverse(const ImageRec *src, ImageRec *dst) {
  per_pixel(src, dst, [&](int32_t x, int32_t y) { return (uint8_t)(255 - px(src, x, y)); });
}

void img_xor(const ImageRec *a, const ImageRec *b, ImageRec *out) {
  per_pixel(a, out, [&](int32_t x, int32_t y) {
    return (uint8_t)(px(a, x, y) == px(b, x, y) ? 0 : 255);
  });
}

void img_or(const ImageRec *a, const ImageRec *b, ImageRec *out) {
  if (!a || !b || !out) return;
  if (a->width != b->width || a->width != out->width || a->height != b->height ||
      a->height != out->height || a->height < 1)
    return;
  per_pixel(a, out, [&](int32_t x, int32_t y) {
    const uint8_t va = px(a, x, y), vb = px(b, x, y);
    return va > vb ? va : vb;
  });
}

void img_and(const ImageRec *a, const ImageRec *b, ImageRec *out) {
  per_pixel(a, out, [&](int32_t x, int32_t y) {
    const uint8_t va = px(a, x, y), vb = px(b, x, y);
    return va < vb ? va : vb;
  });
}

void img_subnorm(const ImageRec *a, const ImageRec *b, ImageRec *out) {
  per_pixel(a, out, [&](int32_t x, int32_t y) {
    return (uint8_t)absdiff(px(a, x, y), px(b, x, y));
  });
}

void img_subnorm3(const ImageRec *a, const ImageRec *b, const ImageRec *c, ImageRec *out) {
  per_pixel(a, out, [&](int32_t x, int32_t y) {
    const int32_t v = px(a, x, y);
    const int32_t db = absdiff(v, px(b, x, y)), dc = absdiff(v, px(c, x, y));
    return (uint8_t)(db > dc ? db : dc);
  });
}

void img_subnorm2(const ImageRec *a, const ImageRec *b, const ImageRec *c,
                  const ImageRec *d, const ImageRec *e, ImageRec *out) {
  per_pixel(a, out, [&](int32_t x, int32_t y) {
    const int32_t v = px(a, x, y);
    int32_t m = absdiff(v, px(b, x, y));
    const int32_t others[3] = {absdiff(v, px(c, x, y)), absdiff(v, px(d, x, y)),
                               absdiff(v, px(e, x, y))};
    for (int32_t o : others) m = o > m ? o : m;
    return (uint8_t)m;
  });
}

void img_curve_adj(ImageRec *img) {
  uint8_t table[256];
  for (int32_t v = 0; v < 256; ++v) table[v] = (uint8_t)(v <= 9 ? 10 : v);
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t *r = img->rowPtrs[y];
    for (int32_t x = 0; x < img->width; ++x) r[x] = table[r[x]];
  }
}

int32_t img_white_pixels(const ImageRec *img) {
  int32_t n = 0;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *r = img->rowPtrs[y];
    for (int32_t x = 0; x < img->width; ++x) n += r[x] != 0;
  }
  return n;
}

int32_t *img_bbox(int32_t *out, const ImageRec *img) {
  const int32_t w = img->width, h = img->height;
  auto rowHas = [&](int32_t y) {
    const uint8_t *r = img->rowPtrs[y];
    for (int32_t x = 0; x < w; ++x)
      if (r[x]) return true;
    return false;
  };
  int32_t top = -1, bottom = h, left = -1, right = w;
  for (int32_t y = 0; y < h; ++y)
    if (rowHas(y)) {
      top = y;
      break;
    }
  if (top >= 0) {
    for (int32_t y = h - 1; y >= 0; --y)
      if (rowHas(y)) {
        bottom = y;
        break;
      }
    // Only rows top..bottom can hold a non-zero pixel.
    auto colHas = [&](int32_t x) {
      for (int32_t y = top; y <= bottom; ++y)
        if (img->rowPtrs[y][x]) return true;
      return false;
    };
    for (int32_t x = 0; x < w; ++x)
      if (colHas(x)) {
        left = x;
        break;
      }
    for (int32_t x = w - 1; x >= 0; --x)
      if (colHas(x)) {
        right = x;
        break;
      }
  }
  out[0] = left;
  out[1] = top;
  out[2] = right + 1;
  out[3] = bottom + 1;
  return out;
}

void img_fill_rect(ImageRec *img, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  fill_rect(img, left, top, right, bottom, 255);
}

void img_fill_rect_wv(ImageRec *img, int32_t left, int32_t top, int32_t right,
                      int32_t bottom, int32_t value) {
  fill_rect(img, left, top, right, bottom, (uint8_t)value);
}

void int2byte(const ImageRec *img, uint8_t *buf) {
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *r = img->rowPtrs[y];
    for (int32_t x = 0; x < img->width; ++x) {
      int32_t v;
      memcpy(&v, r + 4 * x, 4);
      buf[(intptr_t)y * img->width + x] = (uint8_t)v;
    }
  }
}

void byte2int(const uint8_t *buf, int32_t unused, ImageRec *img) {
  (void)unused;
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t *r = img->rowPtrs[y];
    for (int32_t x = 0; x < img->width; ++x) {
      const int32_t v = buf[(intptr_t)y * img->width + x];
      memcpy(r + 4 * x, &v, 4);
    }
  }
}

ImageRec *img_pad_reflect(MHandle hMem, const ImageRec *src, int32_t pad) {
  // A mirror wider than the image would read outside it.
  if (pad < 0 || pad > src->width || pad > src->height) return nullptr;
  const int32_t w = src->width, h = src->height;
  ImageRec *dst = createimg(hMem, w + 2 * pad, h + 2 * pad, src->depth, src->nChannels);
  if (!dst) return nullptr;
  const int32_t b = (src->depth / 8) * src->nChannels;
  for (int32_t y = 0; y < h; ++y)
    MMemCpy(dst->rowPtrs[pad + y] + pad * b, src->rowPtrs[y], w * b);
  for (int32_t i = 0; i < pad; ++i) {
    MMemCpy(dst->rowPtrs[i] + pad * b, dst->rowPtrs[2 * pad - 1 - i] + pad * b, w * b);
    MMemCpy(dst->rowPtrs[pad + h + i] + pad * b, dst->rowPtrs[pad + h - 1 - i] + pad * b, w * b);
  }
  for (int32_t y = 0; y < dst->height; ++y) {
    uint8_t *r = dst->rowPtrs[y];
    for (int32_t i = 0; i < pad; ++i) {
      MMemCpy(r + i * b, r + (2 * pad - 1 - i) * b, b);
      MMemCpy(r + (pad + w + i) * b, r + (pad + w - 1 - i) * b, b);
    }
  }
  return dst;
}

int32_t resize_C1(MHandle hMem, const ImageRec *src, ImageRec *dst) {
  return zepImageResize_BL_C1(hMem, src->imageData, src->width, src->height, src->widthStep,
                              dst->imageData, dst->width, dst->height, dst->widthStep);
}

void resize_a(const ImageRec *src, ImageRec *dst) {
  const int32_t sw = src->width, sh = src->height;
  if (sw < 1 || sh < 1 || dst->width < 1 || dst->height < 1) return;
  const int32_t sx = (sw * 256) / dst->width, sy = (sh * 256) / dst->height;
  const int32_t sc = src->nChannels, dc = dst->nChannels;
  for (int32_t j = 0; j < dst->height; ++j) {
    const int32_t fy = j * sy;
    int32_t y0 = fy >> 8, y1 = y0 + 1;
    const int32_t a = fy - 256 * y0;
    if (y0 >= sh - 1) y0 = y1 = sh - 1;
    const uint8_t *r0 = src->rowPtrs[y0], *r1 = src->rowPtrs[y1];
    uint8_t *o = dst->rowPtrs[j];
    for (int32_t i = 0; i < dst->width; ++i) {
      const int32_t fx = i * sx;
      int32_t x0 = fx >> 8, x1 = x0 + 1;
      const int32_t b = fx - 256 * x0;
      if (x0 >= sw - 1) x0 = x1 = sw - 1;
      for (int32_t ch = 0; ch < dc; ++ch) {
        const int32_t p00 = r0[x0 * sc + ch], p10 = r1[x0 * sc + ch];
        const int32_t p01 = r0[x1 * sc + ch], p11 = r1[x1 * sc + ch];
        o[i * dc + ch] =
            (uint8_t)(((p00 * (256 - a) + p10 * a) * (256 - b) + (p01 * (256 - a) + p11 * a) * b) >>
                      16);
      }
    }
  }
}

void resize_bgr(const ImageRec *src, ImageRec *dst) { resize_a(src, dst); }

int32_t resize2(MHandle hMem, const ImageRec *src, ImageRec *dst) {
  const int32_t c = src->nChannels;
  if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) return 0;
  if (src->width == dst->width && src->height == dst->height) {
    if (src->widthStep == dst->widthStep) {
      MMemCpy(dst->imageData, src->imageData, dst->height * dst->widthStep);
    } else {
      // Pitches differ: copy the pixels row by row, never past either row.
      for (int32_t y = 0; y < dst->height; ++y)
        MMemCpy(dst->rowPtrs[y], src->rowPtrs[y], dst->width * c);
    }
    return 1;
  }
  bool ok;
  if (dst->width < src->width && dst->height < src->height) {
    if (src->width % dst->width == 0 && src->height % dst->height == 0)
      ok = resize2_box(hMem, src, dst, c);
    else
      ok = resize2_area(hMem, src, dst, c);
  } else {
    ok = resize2_bilinear(hMem, src, dst, c);
  }
  return ok ? 1 : 0;
}

}  // extern "C"
