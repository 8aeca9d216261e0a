// Median blur in four roads by window size, all giving the same medians
// with replicated borders: a row copy (1), a 9-input exchange network (3),
// a 25-input exchange network (5), and a sliding histogram (7 and above).
// The networks run on 16 bytes at a time where SSE2 is available.
#include "image/median.h"

#include <stddef.h>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// ---- 3 x 3: fixed compare-and-exchange network -------------------------

inline uint8_t vmin(uint8_t a, uint8_t b) {
  // a - sat(a - b): branch-free minimum of two bytes
  const int32_t d = (int32_t)a - b;
  return (uint8_t)(a - (d & ~(d >> 31)));
}
inline uint8_t vmax(uint8_t a, uint8_t b) {
  const int32_t d = (int32_t)a - b;
  return (uint8_t)(b + (d & ~(d >> 31)));
}
#ifdef __SSE2__
inline __m128i vmin(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
inline __m128i vmax(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
#endif

template <typename V>
inline void cx(V &a, V &b) {
  const V t = vmin(a, b);
  b = vmax(a, b);
  a = t;
}

// Exact median of nine: the fifth smallest, in 19 exchanges.
template <typename V>
inline V median9(V p0, V p1, V p2, V p3, V p4, V p5, V p6, V p7, V p8) {
  cx(p1, p2); cx(p4, p5); cx(p7, p8);
  cx(p0, p1); cx(p3, p4); cx(p6, p7);
  cx(p1, p2); cx(p4, p5); cx(p7, p8);
  cx(p0, p3); cx(p5, p8); cx(p4, p7);
  cx(p3, p6); cx(p1, p4); cx(p2, p5);
  cx(p4, p7); cx(p4, p2); cx(p6, p4);
  cx(p4, p2);
  return p4;
}

// Byte j of the row uses bytes jl and jr (the same channel of its left and
// right neighbour, or itself at the row ends) in the three rows a, b, c.
inline uint8_t median9_at(const uint8_t *a, const uint8_t *b, const uint8_t *c,
                          int32_t jl, int32_t j, int32_t jr) {
  return median9<uint8_t>(a[jl], a[j], a[jr], b[jl], b[j], b[jr], c[jl], c[j], c[jr]);
}

void median3(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp,
             int32_t w, int32_t h, int32_t cn) {
  const int32_t n = w * cn;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *a = src + (ptrdiff_t)(y > 0 ? y - 1 : 0) * sp;
    const uint8_t *b = src + (ptrdiff_t)y * sp;
    const uint8_t *c = src + (ptrdiff_t)(y + 1 < h ? y + 1 : h - 1) * sp;
    uint8_t *d = dst + (ptrdiff_t)y * dp;
    if (w == 1) {
      for (int32_t j = 0; j < cn; ++j) d[j] = median9_at(a, b, c, j, j, j);
      continue;
    }
    for (int32_t j = 0; j < cn; ++j) d[j] = median9_at(a, b, c, j, j, j + cn);
    int32_t j = cn;
    const int32_t end = n - cn;  // first byte of the last pixel
#ifdef __SSE2__
    for (; j + 16 <= end; j += 16) {
#define MB_LD(p, o) _mm_loadu_si128(reinterpret_cast<const __m128i *>((p) + (o)))
      const __m128i m = median9<__m128i>(
          MB_LD(a, j - cn), MB_LD(a, j), MB_LD(a, j + cn),
          MB_LD(b, j - cn), MB_LD(b, j), MB_LD(b, j + cn),
          MB_LD(c, j - cn), MB_LD(c, j), MB_LD(c, j + cn));
#undef MB_LD
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), m);
    }
#endif
    for (; j < end; ++j) d[j] = median9_at(a, b, c, j - cn, j, j + cn);
    for (j = end; j < n; ++j) d[j] = median9_at(a, b, c, j - cn, j, j);
  }
}

// ---- 5 x 5: pruned merge network --------------------------------------
//
// Batcher's odd-even merge network for 32 inputs with the 7 unused inputs
// taken as +infinity and every exchange that cannot reach the 13th output
// removed: 113 exchanges, 24 of them one-sided. It is exact (checked on all
// 2^25 zero-one inputs), so it gives the same value as the histogram.

template <typename V>
inline V median25(V *p) {
  cx(p[0], p[1]);
  cx(p[2], p[3]);
  cx(p[4], p[5]);
  cx(p[6], p[7]);
  cx(p[8], p[9]);
  cx(p[10], p[11]);
  cx(p[12], p[13]);
  cx(p[14], p[15]);
  cx(p[16], p[17]);
  cx(p[18], p[19]);
  cx(p[20], p[21]);
  cx(p[22], p[23]);
  cx(p[0], p[2]);
  cx(p[1], p[3]);
  cx(p[4], p[6]);
  cx(p[5], p[7]);
  cx(p[8], p[10]);
  cx(p[9], p[11]);
  cx(p[12], p[14]);
  cx(p[13], p[15]);
  cx(p[16], p[18]);
  cx(p[17], p[19]);
  cx(p[20], p[22]);
  cx(p[21], p[23]);
  cx(p[1], p[2]);
  cx(p[5], p[6]);
  cx(p[9], p[10]);
  cx(p[13], p[14]);
  cx(p[17], p[18]);
  cx(p[21], p[22]);
  cx(p[0], p[4]);
  cx(p[1], p[5]);
  cx(p[2], p[6]);
  cx(p[3], p[7]);
  cx(p[8], p[12]);
  cx(p[9], p[13]);
  cx(p[10], p[14]);
  cx(p[11], p[15]);
  cx(p[16], p[20]);
  cx(p[17], p[21]);
  cx(p[18], p[22]);
  cx(p[19], p[23]);
  cx(p[2], p[4]);
  cx(p[3], p[5]);
  cx(p[10], p[12]);
  cx(p[11], p[13]);
  cx(p[18], p[20]);
  cx(p[19], p[21]);
  cx(p[1], p[2]);
  cx(p[3], p[4]);
  cx(p[5], p[6]);
  cx(p[9], p[10]);
  cx(p[11], p[12]);
  cx(p[13], p[14]);
  cx(p[17], p[18]);
  cx(p[19], p[20]);
  cx(p[21], p[22]);
  cx(p[0], p[8]);
  cx(p[1], p[9]);
  cx(p[2], p[10]);
  cx(p[3], p[11]);
  cx(p[4], p[12]);
  cx(p[5], p[13]);
  cx(p[6], p[14]);
  p[7] = vmin(p[7], p[15]);
  cx(p[16], p[24]);
  cx(p[4], p[8]);
  cx(p[5], p[9]);
  cx(p[6], p[10]);
  cx(p[7], p[11]);
  cx(p[20], p[24]);
  cx(p[2], p[4]);
  cx(p[3], p[5]);
  cx(p[6], p[8]);
  cx(p[7], p[9]);
  cx(p[10], p[12]);
  cx(p[11], p[13]);
  cx(p[18], p[20]);
  cx(p[19], p[21]);
  cx(p[22], p[24]);
  cx(p[1], p[2]);
  cx(p[3], p[4]);
  cx(p[5], p[6]);
  cx(p[7], p[8]);
  cx(p[9], p[10]);
  cx(p[11], p[12]);
  p[13] = vmin(p[13], p[14]);
  cx(p[17], p[18]);
  cx(p[19], p[20]);
  cx(p[21], p[22]);
  cx(p[23], p[24]);
  p[16] = vmax(p[0], p[16]);
  p[17] = vmax(p[1], p[17]);
  p[18] = vmax(p[2], p[18]);
  p[19] = vmax(p[3], p[19]);
  p[20] = vmax(p[4], p[20]);
  p[21] = vmax(p[5], p[21]);
  p[6] = vmin(p[6], p[22]);
  p[7] = vmin(p[7], p[23]);
  p[8] = vmin(p[8], p[24]);
  p[16] = vmax(p[8], p[16]);
  p[17] = vmax(p[9], p[17]);
  p[10] = vmin(p[10], p[18]);
  p[11] = vmin(p[11], p[19]);
  p[12] = vmin(p[12], p[20]);
  p[13] = vmin(p[13], p[21]);
  p[10] = vmax(p[6], p[10]);
  p[11] = vmax(p[7], p[11]);
  p[12] = vmin(p[12], p[16]);
  p[13] = vmin(p[13], p[17]);
  p[12] = vmax(p[10], p[12]);
  p[11] = vmin(p[11], p[13]);
  p[12] = vmax(p[11], p[12]);
  return p[12];
}

void median5(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp,
             int32_t w, int32_t h, int32_t cn) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *rows[5];
    for (int32_t i = 0; i < 5; ++i) {
      int32_t ry = y - 2 + i;
      ry = ry < 0 ? 0 : (ry > h - 1 ? h - 1 : ry);
      rows[i] = src + (ptrdiff_t)ry * sp;
    }
    uint8_t *d = dst + (ptrdiff_t)y * dp;
    // Pixels whose window is cut by the left or right edge take clamped
    // columns; the others read their neighbours directly.
    auto scalar_at = [&](int32_t x) {
      int32_t cols[5];
      for (int32_t i = 0; i < 5; ++i) {
        const int32_t cx_ = x - 2 + i;
        cols[i] = (cx_ < 0 ? 0 : (cx_ > w - 1 ? w - 1 : cx_)) * cn;
      }
      for (int32_t ch = 0; ch < cn; ++ch) {
        uint8_t p[25];
        for (int32_t i = 0; i < 5; ++i)
          for (int32_t k = 0; k < 5; ++k) p[i * 5 + k] = rows[i][cols[k] + ch];
        d[x * cn + ch] = median25<uint8_t>(p);
      }
    };
    if (w < 5) {
      for (int32_t x = 0; x < w; ++x) scalar_at(x);
      continue;
    }
    scalar_at(0);
    scalar_at(1);
    int32_t j = 2 * cn;
    const int32_t end = (w - 2) * cn;  // first byte of pixel w - 2
#ifdef __SSE2__
    for (; j + 16 <= end; j += 16) {
      __m128i p[25];
      for (int32_t i = 0; i < 5; ++i)
        for (int32_t k = 0; k < 5; ++k)
          p[i * 5 + k] = _mm_loadu_si128(
              reinterpret_cast<const __m128i *>(rows[i] + j + (k - 2) * cn));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), median25<__m128i>(p));
    }
#endif
    for (; j < end; ++j) {
      uint8_t p[25];
      for (int32_t i = 0; i < 5; ++i)
        for (int32_t k = 0; k < 5; ++k) p[i * 5 + k] = rows[i][j + (k - 2) * cn];
      d[j] = median25<uint8_t>(p);
    }
    scalar_at(w - 2);
    scalar_at(w - 1);
  }
}

// ---- ksize >= 7: sliding histogram per channel --------------------------
//
// The window histogram (256 32-bit counts per channel) slides along each
// row: one column of ksize rows leaves and one enters per pixel. Each
// channel keeps its current median m and the number of window values below
// m, so the next median is found by stepping from the previous one; across
// a run of 16 bins it steps by the sum of the run at once (the coarse bin,
// summed when it is needed rather than kept up to date per sample).

struct Track {
  int32_t m;       // current median
  uint32_t below;  // window values < m
};

inline uint32_t sum16(const uint32_t *f) {
  uint32_t s = 0;
  for (int32_t i = 0; i < 16; ++i) s += f[i];
  return s;
}

// Moves t.m to the smallest value whose running count exceeds half.
inline uint8_t track_median(Track &t, const uint32_t *fine, uint32_t half) {
  int32_t m = t.m;
  uint32_t below = t.below;
  while (below > half) {
    if ((m & 15) == 0 && m >= 16) {
      const uint32_t c = sum16(fine + m - 16);
      if (below - c > half) {
        below -= c;
        m -= 16;
        continue;
      }
    }
    --m;
    below -= fine[m];
  }
  while (below + fine[m] <= half) {
    if ((m & 15) == 0) {
      const uint32_t c = sum16(fine + m);
      if (below + c <= half) {
        below += c;
        m += 16;
        continue;
      }
    }
    below += fine[m];
    ++m;
  }
  t.m = m;
  t.below = below;
  return (uint8_t)m;
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

template <int CN>
void median_hist(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp,
                 int32_t w, int32_t h, int32_t ksize) {
  const int32_t r = ksize >> 1;
  const uint32_t half = (uint32_t)ksize * (uint32_t)ksize / 2;
  uint32_t fine[CN][256];
  Track tr[CN];
  for (int32_t y = 0; y < h; ++y) {
    // Window rows y - r .. y + r: rows lo .. hi once each, the replicated
    // rows as extra weight on the first and last of them.
    const int32_t lo = y - r < 0 ? 0 : y - r;
    const int32_t hi = y + r > h - 1 ? h - 1 : y + r;
    const uint32_t extraTop = (uint32_t)(lo - (y - r));
    const uint32_t extraBot = (uint32_t)((y + r) - hi);
    const uint8_t *rowLo = src + (ptrdiff_t)lo * sp;
    const uint8_t *rowHi = src + (ptrdiff_t)hi * sp;

    memset(fine, 0, sizeof(fine));
    // Columns -r .. r of pixel 0: column 0 for -r .. 0, then 1 .. r
    // clamped to the last column.
    for (int32_t cc = -r; cc <= r; ++cc) {
      const int32_t col = clampi(cc, 0, w - 1) * CN;
      for (int32_t i = lo; i <= hi; ++i) {
        const uint8_t *p = src + (ptrdiff_t)i * sp + col;
        for (int32_t ch = 0; ch < CN; ++ch) fine[ch][p[ch]] += 1;
      }
      for (int32_t ch = 0; ch < CN; ++ch) {
        const uint8_t vt = rowLo[col + ch], vb = rowHi[col + ch];
        fine[ch][vt] += extraTop;
        fine[ch][vb] += extraBot;
      }
    }

    uint8_t *d = dst + (ptrdiff_t)y * dp;
    for (int32_t ch = 0; ch < CN; ++ch) {
      tr[ch].m = 0;
      tr[ch].below = 0;
      d[ch] = track_median(tr[ch], fine[ch], half);
    }
    for (int32_t x = 1; x < w; ++x) {
      const int32_t cOut = clampi(x - 1 - r, 0, w - 1) * CN;
      const int32_t cIn = clampi(x + r, 0, w - 1) * CN;
      if (cOut != cIn) {
        for (int32_t ch = 0; ch < CN; ++ch) {
          uint32_t *f = fine[ch];
          const uint32_t m = (uint32_t)tr[ch].m;
          uint32_t below = tr[ch].below;
          const uint8_t *p = src + (ptrdiff_t)lo * sp + ch;
          for (int32_t i = lo; i <= hi; ++i, p += sp) {
            const uint32_t vo = p[cOut], vi = p[cIn];
            f[vo] -= 1;
            f[vi] += 1;
            below += (uint32_t)(vi < m) - (uint32_t)(vo < m);
          }
          if (extraTop | extraBot) {
            const uint32_t e[2] = {extraTop, extraBot};
            const uint8_t *er[2] = {rowLo + ch, rowHi + ch};
            for (int32_t s = 0; s < 2; ++s) {
              const uint32_t vo = er[s][cOut], vi = er[s][cIn];
              f[vo] -= e[s];
              f[vi] += e[s];
              below += (vi < m ? e[s] : 0) - (vo < m ? e[s] : 0);
            }
          }
          tr[ch].below = below;
        }
      }
      for (int32_t ch = 0; ch < CN; ++ch)
        d[x * CN + ch] = track_median(tr[ch], fine[ch], half);
    }
  }
}

}  // namespace

extern "C" {

int32_t MedianBlur_8u(const uint8_t *src, int32_t srcPitch, uint8_t *dst,
                      int32_t dstPitch, int32_t width, int32_t height,
                      int32_t ksize, int32_t channels) {
  if (!src || !dst) return 2;
  if (ksize < 1 || (ksize & 1) == 0) return 2;
  if (channels != 1 && channels != 3 && channels != 4) return 2;
  if (width < ksize / 2 || height < ksize / 2) return 2;
  if (width < 1 || height < 1) return 0;  // nothing to filter

  if (ksize == 1) {
    // Row by row: the pitches may differ and row padding is not ours.
    for (int32_t y = 0; y < height; ++y)
      memcpy(dst + (ptrdiff_t)y * dstPitch, src + (ptrdiff_t)y * srcPitch,
             (size_t)width * (size_t)channels);
    return 0;
  }
  if (ksize == 3) {
    median3(src, srcPitch, dst, dstPitch, width, height, channels);
    return 0;
  }
  if (ksize == 5) {
    median5(src, srcPitch, dst, dstPitch, width, height, channels);
    return 0;
  }
  switch (channels) {
    case 1: median_hist<1>(src, srcPitch, dst, dstPitch, width, height, ksize); break;
    case 3: median_hist<3>(src, srcPitch, dst, dstPitch, width, height, ksize); break;
    default: median_hist<4>(src, srcPitch, dst, dstPitch, width, height, ksize); break;
  }
  return 0;
}

}  // extern "C"
