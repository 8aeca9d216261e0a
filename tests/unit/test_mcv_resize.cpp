// Bilinear and bicubic resizers of the vision base: one table of members and
// sizes (1, 2, odd, enlargements and reductions) checked byte for byte
// against a model written from the sampling rules (luma interpolated, chroma
// point-sampled, nothing written outside the rows), with OpenCV's own
// interpolation at the same positions as the oracle for the luma and RGB
// values; the halving members; argument checks.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcv/mcv_resize.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include "cv_cubic_ref.h"
#endif

namespace {

// Marks bytes nobody has written. A resizer may also produce this value, so most checks compare
// with an expected buffer that holds the same canaries.
constexpr uint8_t kCanary = 0xA5;

// I420C has its planes back to back with chroma pitches of half the luma pitch, while I420S has
// gaps and three unrelated pitches. I422H and LPI keep chroma at full height, as separate planes
// and as U, V pairs.
enum Lay { NV21, NV12, I420C, YUYV, LPI, I422H, I420S, YPLANE, RGB3, RGB4 };

// Rounds up, so an odd size keeps a chroma sample for its last column or row: 5 gives 3.
int32_t half(int32_t v) { return (v + 1) / 2; }

// Canonical content: luma (or interleaved RGB) rows of lw pixels of `ch`
// bytes, chroma planes U and V of cw x cr.
struct Canon {
  // w is the row stride of Y in pixels and lw the number of pixels that count as content. A YUYV
  // output of width 7 has w = 7 and lw = 6.
  int32_t w = 0, h = 0, ch = 1, lw = 0;
  std::vector<uint8_t> Y;
  int32_t cw = 0, cr = 0;
  std::vector<uint8_t> U, V;
  // x counts bytes, not pixels: channel k of pixel p is at x = p * ch + k.
  uint8_t &y(int32_t x, int32_t r) { return Y[(size_t)r * w * ch + x]; }
  uint8_t y(int32_t x, int32_t r) const { return Y[(size_t)r * w * ch + x]; }
};

bool chroma420(Lay l) { return l == NV21 || l == NV12 || l == I420C || l == I420S; }
int32_t channels(Lay l) { return l == RGB3 ? 3 : (l == RGB4 ? 4 : 1); }

// One image of a layout in one block, padded rows, every byte a canary
// until written.
struct Buf {
  Lay lay;
  int32_t w, h;
  std::vector<uint8_t> mem;
  size_t off[3] = {0, 0, 0};
  int32_t pitch[3] = {0, 0, 0};
  // Holds raw pointers set by the constructor. A copied Buf keeps a descriptor of the first
  // buffer, while p() and luma() follow the copy's own mem.
  TORQOFFSCREEN desc;

  Buf(Lay l, int32_t w_, int32_t h_) : lay(l), w(w_), h(h_) {
    const int32_t cw = half(w), chr = chroma420(l) ? half(h) : h;
    size_t size = 0;
    switch (l) {
      case NV21:
      case NV12:
        // Width 5 gives three pairs, 6 bytes, plus 3 of padding. Chroma starts right after the
        // last luma row, because the members that take one packed buffer find it from the pitch
        // and height alone.
        pitch[0] = pitch[1] = 2 * cw + 3;
        off[1] = (size_t)pitch[0] * h;
        size = off[1] + (size_t)pitch[1] * chr;
        break;
      case I420C:
        // 2 * cw + 6 is even for every width, so half of it is an exact chroma pitch: width 5
        // gives 12 and 6.
        pitch[0] = 2 * cw + 6;
        pitch[1] = pitch[2] = pitch[0] / 2;
        off[1] = (size_t)pitch[0] * h;
        off[2] = off[1] + (size_t)pitch[1] * chr;
        size = off[2] + (size_t)pitch[2] * chr;
        break;
      case YUYV:
        // Two pixels share four bytes, so width 7 needs four groups, 16 bytes, and the padding
        // makes it 21.
        pitch[0] = 4 * cw + 5;
        size = (size_t)pitch[0] * h;
        break;
      case LPI:
        pitch[0] = w + 3;
        pitch[1] = 2 * cw + 5;
        // The gap of 7 bytes exposes a member that works out the chroma address instead of using
        // the plane it was given.
        off[1] = (size_t)pitch[0] * h + 7;
        size = off[1] + (size_t)pitch[1] * h;
        break;
      case I422H:
      case I420S:
        // For width 8 the pitches are 9, 6 and 7. As they all differ and the planes have gaps,
        // swapped pitches or planes put bytes in the wrong place.
        pitch[0] = w + 1;
        pitch[1] = cw + 2;
        pitch[2] = cw + 3;
        off[1] = (size_t)pitch[0] * h + 5;
        off[2] = off[1] + (size_t)pitch[1] * chr + 3;
        size = off[2] + (size_t)pitch[2] * chr;
        break;
      default:
        pitch[0] = w * channels(l) + 5;
        size = (size_t)pitch[0] * h;
    }
    // A tail of two rows shows a row written past the last plane.
    mem.assign(size + 2 * (size_t)pitch[0] + 16, kCanary);
    memset(&desc, 0, sizeof(desc));
    // Layouts other than YUYV and LPI are all labelled NV21. That does no harm because only YUYV,
    // LPI and NV21 buffers are passed by descriptor in these tests.
    desc.u32PixelArrayFormat = l == YUYV ? KELM_PAF_YUYV
                                         : (l == LPI ? MCV_PAF_LPI422H : KELM_PAF_NV21);
    desc.i32Width = w;
    desc.i32Height = h;
    for (int k = 0; k < 3; ++k) {
      desc.ppu8Plane[k] = p(k);
      desc.pi32Pitch[k] = pitch[k];
    }
  }
  uint8_t *p(int k) { return mem.data() + off[k]; }
  bool allCanary() const {
    return std::all_of(mem.begin(), mem.end(), [](uint8_t v) { return v == kCanary; });
  }
  // Address of luma byte x of row r, and the luma sample step.
  int32_t lumaStep() const { return lay == YUYV ? 2 : 1; }
  // For RGB the step is 1 and x is a byte index, as in Canon::y, so pack() can use one loop for
  // every layout.
  uint8_t *luma(int32_t x, int32_t r) {
    return mem.data() + (size_t)r * pitch[0] + (size_t)x * lumaStep();
  }

  // Writes only lw pixels of each row and cw x cr chroma samples. Whatever the content leaves out
  // stays a canary, so a packed model also states which bytes a member must not touch.
  void pack(const Canon &c) {
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < c.lw * c.ch; ++x) *luma(x, r) = c.y(x, r);
    for (int32_t r = 0; r < c.cr; ++r)
      for (int32_t k = 0; k < c.cw; ++k) {
        const uint8_t u = c.U[(size_t)r * c.cw + k], v = c.V[(size_t)r * c.cw + k];
        switch (lay) {
          case NV21:
            p(1)[(size_t)r * pitch[1] + 2 * k] = v;
            p(1)[(size_t)r * pitch[1] + 2 * k + 1] = u;
            break;
          case NV12:
          case LPI:
            p(1)[(size_t)r * pitch[1] + 2 * k] = u;
            p(1)[(size_t)r * pitch[1] + 2 * k + 1] = v;
            break;
          // Luma already sits in bytes 0 and 2 of each group through the step of luma(); U and V
          // fill bytes 1 and 3.
          case YUYV:
            mem[(size_t)r * pitch[0] + 4 * k + 1] = u;
            mem[(size_t)r * pitch[0] + 4 * k + 3] = v;
            break;
          default:
            p(1)[(size_t)r * pitch[1] + k] = u;
            p(2)[(size_t)r * pitch[2] + k] = v;
        }
      }
  }
};

uint32_t nextRand(uint32_t *s) {
  *s = *s * 1664525u + 1013904223u;
  // Uses the top byte, since the low bits of such a generator repeat after short periods.
  return *s >> 24;
}

// Source content: slowly varying luma / RGB (for the OpenCV comparison),
// random chroma (so that a wrong sample shows).
Canon source(Lay l, int32_t w, int32_t h, uint32_t seed) {
  Canon c;
  c.w = w;
  c.h = h;
  c.ch = channels(l);
  c.lw = w;
  c.Y.resize((size_t)w * h * c.ch);
  // The seed shifts both frequencies a little, so each case has its own content while the shortest
  // wave stays above 30 pixels.
  const double a = 0.11 + 0.01 * (seed % 7), b = 0.07 + 0.013 * (seed % 5);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w * c.ch; ++x) {
      const int32_t px = x / c.ch, k = x % c.ch;
      // The amplitudes add up to 120 around 127.5, so values stay between 7.5 and 247.5. The 0.5 *
      // k phase makes the colour channels differ, which shows up swapped channels.
      const double v = 127.5 + 90.0 * sin(a * px + 0.5 * k) * cos(b * r + 0.3 * k) +
                       30.0 * sin(0.05 * (px + r));
      c.y(x, r) = (uint8_t)lround(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  // RGB and the plain luma plane get no chroma; cw and cr stay 0 and pack() skips the chroma loop.
  if (c.ch == 1 && l != YPLANE) {
    c.cw = half(w);
    c.cr = chroma420(l) ? half(h) : h;
    c.U.resize((size_t)c.cw * c.cr);
    c.V.resize(c.U.size());
    for (size_t i = 0; i < c.U.size(); ++i) {
      c.U[i] = (uint8_t)nextRand(&seed);
      c.V[i] = (uint8_t)nextRand(&seed);
    }
  }
  return c;
}

// ---- The model ------------------------------------------------------------

// 16.16 position i * ((S << 16) / D); at or past the last sample the left
// sample is S - 2 (0 for one sample) with weight 0.
struct Pos {
  // w is the weight of the left sample in 1/256, from 0 to 256; the right one gets 256 - w.
  int32_t x0, w;
};
Pos pos(int32_t i, int32_t S, int32_t D) {
  // The step is truncated once and then multiplied, so the model drifts just as the resizer does.
  // For 5 to 12 the step is 27306, and i = 3 gives 81918: left sample 1 with weight 192, right
  // sample 2 with 64.
  const int64_t p = (int64_t)i * (((int64_t)S << 16) / D);
  // For 4 to 8, i = 6 lands exactly on sample 3. It comes back as left sample 2 with weight 0, so
  // the result is sample 3 and the right neighbour never leaves the line.
  if (p >= ((int64_t)(S - 1) << 16)) return {S >= 2 ? S - 2 : 0, 0};
  const int32_t x0 = (int32_t)(p >> 16);
  return {x0, (int32_t)((((int64_t)(x0 + 1) << 16) - p) >> 8)};
}

Canon modelLuma(const Canon &s, int32_t dw, int32_t dh, int32_t lw) {
  Canon o;
  o.w = dw;
  o.h = dh;
  o.ch = s.ch;
  o.lw = lw;
  // Columns from lw to dw stay zero here and never reach a buffer, because pack() stops at lw.
  o.Y.assign((size_t)dw * dh * s.ch, 0);
  for (int32_t r = 0; r < dh; ++r) {
    const Pos py = pos(r, s.h, dh);
    // A source of one row has no row below; both taps then read row 0 and the weights no longer
    // matter.
    const int32_t y1 = s.h > 1 ? py.x0 + 1 : py.x0;
    for (int32_t j = 0; j < lw; ++j) {
      const Pos px = pos(j, s.w, dw);
      const int32_t x1 = s.w > 1 ? px.x0 + 1 : px.x0;
      for (int32_t k = 0; k < s.ch; ++k) {
        // Keeps the 8 fraction bits of the horizontal pass, so the value is truncated only once,
        // by the shift of 16 after the vertical pass. The largest sum, 255 * 65536, fits 32 bits.
        auto hor = [&](int32_t row) {
          return s.y(px.x0 * s.ch + k, row) * px.w + s.y(x1 * s.ch + k, row) * (256 - px.w);
        };
        o.y(j * s.ch + k, r) = (uint8_t)((hor(py.x0) * py.w + hor(y1) * (256 - py.w)) >> 16);
      }
    }
  }
  return o;
}

// C_POINT takes chroma at the truncated luma positions, C_ROUNDED scales the chroma plane by
// itself with a rounded step, and C_NONE is for outputs without chroma.
enum CMap { C_NONE, C_POINT, C_ROUNDED };

// Point sampling: the source sample at or left of position i, at most the
// last one.
int32_t at(int32_t i, int32_t S, int32_t D) {
  const int64_t p = ((int64_t)i * (((int64_t)S << 16) / D)) >> 16;
  return (int32_t)std::min<int64_t>(p, S - 1);
}

// Point-sampled chroma: output pair k, row r takes the source pair holding
// luma column at(2k) of the source chroma row that holds luma row at(r) (or
// at(2r) where the output chroma has half height).
void modelChroma(const Canon &s, Canon *o, CMap map, bool src420, bool dst420, int32_t pairs,
                 int32_t rows) {
  o->cw = pairs;
  o->cr = rows;
  o->U.assign((size_t)pairs * rows, 0);
  o->V.assign(o->U.size(), 0);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t k = 0; k < pairs; ++k) {
      int32_t sr, sk;
      if (map == C_ROUNDED) {
        // Chroma sizes round down here, and adding half the divisor rounds the step. For widths 40
        // to 97, 20 pairs become 48 and the step is 27307, where truncation would give 27306.
        // Members with this map need sides of at least 3, so no divisor is 0.
        const int32_t cw = s.w / 2, cr = src420 ? s.h / 2 : s.h;
        const int64_t hs = (((int64_t)cw << 16) + o->w / 4) / (o->w / 2);
        const int64_t vs = (((int64_t)cr << 16) + o->h / 4) / (o->h / 2);
        sk = (int32_t)std::min<int64_t>((k * hs) >> 16, cw - 1);
        sr = (int32_t)std::min<int64_t>((r * vs) >> 16, cr - 1);
      } else {
        // For widths 5 to 12, pair 5 starts at output column 10, which samples source column 4 and
        // so source pair 2.
        sk = at(2 * k, s.w, o->w) >> 1;
        // An output chroma row of half height stands for two output rows, so its position is taken
        // from the first of them, 2r.
        const int32_t y0 = at(dst420 ? 2 * r : r, s.h, o->h);
        sr = src420 ? y0 >> 1 : y0;
      }
      o->U[(size_t)r * pairs + k] = s.U[(size_t)sr * s.cw + sk];
      o->V[(size_t)r * pairs + k] = s.V[(size_t)sr * s.cw + sk];
    }
}

Canon modelNearest(const Canon &s, int32_t dw, int32_t dh) {
  Canon o;
  o.w = o.lw = dw;
  o.h = dh;
  o.ch = s.ch;
  o.Y.resize((size_t)dw * dh * s.ch);
  for (int32_t r = 0; r < dh; ++r)
    for (int32_t j = 0; j < dw; ++j)
      for (int32_t k = 0; k < s.ch; ++k) {
        // No clamp is needed: the step is truncated and j stays below dw, so the position stays
        // below the source width. The same holds for rows.
        const int64_t x = (j * (((int64_t)s.w << 16) / dw)) >> 16;
        const int64_t y = (r * (((int64_t)s.h << 16) / dh)) >> 16;
        o.y(j * s.ch + k, r) = s.y((int32_t)x * s.ch + k, (int32_t)y);
      }
  return o;
}

// rg is left, top, width and height in pixels. A region member has to behave as if the region were
// the whole image, so interpolation at its edge must not take in pixels beyond it.
Canon crop(const Canon &s, const int32_t rg[4]) {
  Canon o;
  o.w = o.lw = rg[2];
  o.h = rg[3];
  o.ch = s.ch;
  o.Y.resize((size_t)o.w * o.h * o.ch);
  for (int32_t r = 0; r < o.h; ++r)
    for (int32_t x = 0; x < o.w * o.ch; ++x) o.y(x, r) = s.y(rg[0] * s.ch + x, rg[1] + r);
  return o;
}

// ---- The members ----------------------------------------------------------

typedef int32_t (*Run)(Buf &s, Buf &d, void *work, int32_t ws, const int32_t rg[4]);

struct Member {
  const char *name;
  Lay src, dst;
  int32_t minSide;  // every size at least this
  bool evenSrc;     // source width and height even
  bool lumaEven;    // dstWidth rounded down to even columns
  CMap cmap;
  bool region, nearest;
  // The smallest work buffer in bytes for an output width. The tests treat it as exact: one byte
  // less has to be refused.
  int64_t (*work)(int32_t dw);
  Run run;
};

// dw / 2 is an integer division, so this is 9 * dw for even widths only; width 7 gives (3 + 28) *
// 2 = 62.
int64_t w9(int32_t dw) { return ((int64_t)dw / 2 + 4 * (int64_t)dw) * 2; }
int64_t w16(int32_t dw) { return 16 * (int64_t)dw; }
int64_t w12(int32_t dw) { return 12 * (int64_t)dw; }
int64_t w10(int32_t dw) { return 10 * (int64_t)dw; }
int64_t w8(int32_t dw) { return 8 * (int64_t)dw; }
int64_t w20(int32_t dw) { return 20 * (int64_t)dw; }
int64_t w2(int32_t dw) { return 2 * (int64_t)dw; }

// A resizer of one packed buffer: (work, size, src, w, h, pitch, dst, w, h, pitch).
template <int32_t (*F)(void *, int32_t, const uint8_t *, int32_t, int32_t, int32_t, uint8_t *,
                       int32_t, int32_t, int32_t)>
int32_t packed(Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
  // The resizer is a template argument, so each instance is a plain function with the Run
  // signature that fits the table. The region is left unnamed because these members take none.
  return F(w, ws, s.p(0), s.w, s.h, s.pitch[0], d.p(0), d.w, d.h, d.pitch[0]);
}

int32_t runBands(Buf &s, Buf &d, void *work, int32_t ws, const int32_t *) {
  // Three bands with even starts, the last one taking the rest.
  const int32_t b = (d.h / 3) & ~1;
  // Height 71 gives edges 0, 22, 44 and 71. Below height 6 b is 0, so the first two calls get an
  // empty band, which has to succeed without writing.
  const int32_t edges[4] = {0, b, 2 * b, d.h};
  for (int k = 0; k < 3; ++k) {
    const int32_t r = mcvResizeNV21BilinearByRows(work, ws, s.p(0), s.w, s.h, s.pitch[0], d.p(0),
                                                  d.w, d.h, d.pitch[0], edges[k], edges[k + 1]);
    // Stops at the first refusal, so the caller sees the error code of the first band and an
    // untouched destination.
    if (r != MCV_OK) return r;
  }
  return MCV_OK;
}

// Both table tests walk this list, so a new resizer is covered by adding one row. The flags have
// to describe its real limits, since accepts() and expected() derive everything from them.
const Member kMembers[] = {
    {"NV21", NV21, NV21, 1, false, false, C_POINT, false, false, w9,
     packed<mcvResizeNV21Bilinear>},
    {"NV12", NV12, NV12, 1, false, false, C_POINT, false, false, w9,
     packed<mcvResizeNV12Bilinear>},
    {"NV21ByRows", NV21, NV21, 1, false, false, C_POINT, false, false, w9, runBands},
    {"I420", I420C, I420C, 1, false, false, C_POINT, false, false, w9,
     packed<mcvResizeI420Bilinear>},
    {"YUYVToYUYV", YUYV, YUYV, 1, false, true, C_POINT, false, false, w16,
     packed<mcvResizeYUYVToYUYVBilinear>},
    {"YUYVToY", YUYV, YPLANE, 1, false, true, C_NONE, false, false, w12,
     packed<mcvResizeYUYVToYBilinear>},
    {"YUYVToI422H", YUYV, I422H, 1, false, true, C_POINT, false, false, w9,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
       return mcvResizeYUYVToI422HBilinearY(w, ws, s.p(0), s.w, s.h, s.pitch[0], d.p(0), d.p(1),
                                            d.p(2), d.w, d.h, d.pitch[0], d.pitch[1],
                                            d.pitch[2]);
     }},
    {"YUYVToI420", YUYV, I420S, 3, false, true, C_POINT, false, false, w9,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
       return mcvResizeYUYVToI420BilinearY(w, ws, s.p(0), s.w, s.h, s.pitch[0], d.p(0), d.p(1),
                                           d.p(2), d.w, d.h, d.pitch[0], d.pitch[1], d.pitch[2]);
     }},
    {"YUYVToLPI422H", YUYV, LPI, 1, false, true, C_POINT, false, false, w10,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
       return mcvResizeYUYVToLPI422HBilinear(w, ws, &s.desc, &d.desc);
     }},
    {"NV21ToLPI422H", NV21, LPI, 1, false, false, C_POINT, false, false, w9,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
       return mcvResizeNV21ToLPI422HBilinear(w, ws, &s.desc, &d.desc);
     }},
    {"NV21toYUYV", NV21, YUYV, 1, true, true, C_POINT, false, false, w9,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
       // This member takes the descriptors first and the work buffer last, unlike the other two
       // that use descriptors.
       return mcvResizeNV21toYUYVBilinear(&s.desc, &d.desc, w, ws);
     }},
    {"NV21ToI420", NV21, I420S, 3, false, false, C_ROUNDED, false, false, w9,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
       return mcvResizeNV21ToI420Bilinear(w, ws, s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.w, s.h,
                                          d.p(0), d.pitch[0], d.p(1), d.pitch[1], d.p(2),
                                          d.pitch[2], d.w, d.h);
     }},
    {"LPI422HToI420", LPI, I420S, 3, false, false, C_ROUNDED, false, false, w8,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *) {
       return mcvResizeLPI422HToI420Bilinear(w, ws, s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.w,
                                             s.h, d.p(0), d.pitch[0], d.p(1), d.pitch[1], d.p(2),
                                             d.pitch[2], d.w, d.h);
     }},
    {"RGB888", RGB3, RGB3, 1, false, false, C_NONE, false, false, w16,
     packed<mcvResizeRGB888Bilinear>},
    {"RGBA8888", RGB4, RGB4, 3, false, false, C_NONE, false, false, w20,
     packed<mcvResizeRGBA8888Bilinear>},
    {"RGBA8888BilinearFromRegion", RGB4, RGB4, 3, false, false, C_NONE, true, false, w20,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *rg) {
       return mcvResizeRGBA8888BilinearFromRegion(w, ws, s.p(0), s.w, s.h, s.pitch[0], d.p(0),
                                                  d.w, d.h, d.pitch[0], rg[0], rg[1], rg[2],
                                                  rg[3]);
     }},
    {"RGBA8888NearestFromRegion", RGB4, RGB4, 1, false, false, C_NONE, true, true, w2,
     [](Buf &s, Buf &d, void *w, int32_t ws, const int32_t *rg) {
       return mcvResizeRGBA8888NearestFromRegion(w, ws, s.p(0), s.w, s.h, s.pitch[0], d.p(0),
                                                 d.w, d.h, d.pitch[0], rg[0], rg[1], rg[2],
                                                 rg[3]);
     }},
};

struct Size {
  int32_t sw, sh, dw, dh;
};
// The sizes run from single samples through odd and equal sizes to strong reductions. For members
// with a minimum side of 3, five of the entries test the refusal instead of the result.
const Size kSizes[] = {{1, 1, 5, 3},   {2, 2, 7, 5},     {2, 3, 1, 1},    {4, 2, 8, 2},
                       {5, 7, 12, 9},  {13, 11, 6, 5},   {3, 3, 3, 3},    {16, 16, 16, 16},
                       {40, 30, 97, 71}, {97, 71, 40, 30}, {64, 48, 33, 17}, {6, 4, 2, 2}};

// Region of a source: a band inside it (the whole source when small).
void regionOf(const Size &z, int32_t minSide, int32_t rg[4]) {
  // Margins of a fifth and a seventh keep the region off centre, so mixed-up offsets show. A 97x71
  // source gives left 19, top 14, width 65 and height 47.
  rg[0] = z.sw / 5;
  rg[1] = z.sh / 5;
  rg[2] = z.sw - rg[0] - z.sw / 7;
  rg[3] = z.sh - rg[1] - z.sh / 7;
  // Falling back to the whole source means a region never causes a refusal by itself, so accepts()
  // can judge by the image sizes alone.
  if (rg[2] < minSide || rg[3] < minSide) {
    rg[0] = rg[1] = 0;
    rg[2] = z.sw;
    rg[3] = z.sh;
  }
}

bool accepts(const Member &m, const Size &z) {
  const int32_t lo = m.minSide;
  if (z.sw < lo || z.sh < lo || z.dw < lo || z.dh < lo) return false;
  if (m.evenSrc && ((z.sw & 1) || (z.sh & 1))) return false;
  // A YUYV source one pixel wide is refused even by members whose minimum side is 1.
  if (m.src == YUYV && z.sw < 2) return false;
  return true;
}

// The expected destination: the model packed into a fresh buffer of the
// destination layout (bytes not written stay canaries).
Buf expected(const Member &m, const Canon &src, const Size &z, const int32_t rg[4]) {
  Buf e(m.dst, z.dw, z.dh);
  const Canon s = m.region ? crop(src, rg) : src;
  // A destination one pixel wide then has no luma columns and no pairs: the member accepts the
  // size and writes nothing.
  const int32_t lw = m.lumaEven ? (z.dw & ~1) : z.dw;
  Canon o = m.nearest ? modelNearest(s, z.dw, z.dh) : modelLuma(s, z.dw, z.dh, lw);
  if (m.cmap != C_NONE) {
    const bool dst420 = chroma420(m.dst);
    // For width 97 the rounded map writes 48 pairs and leaves the last luma column without its
    // own, the even-width members also write 48, and the others write 49. Rows follow the same
    // pattern: height 71 gives 35, or 36 for half-height chroma.
    const int32_t pairs = m.cmap == C_ROUNDED ? z.dw / 2 : (m.lumaEven ? lw / 2 : half(z.dw));
    const int32_t rows = m.cmap == C_ROUNDED ? z.dh / 2 : (dst420 ? half(z.dh) : z.dh);
    modelChroma(s, &o, m.cmap, chroma420(m.src), dst420, pairs, rows);
  }
  e.pack(o);
  return e;
}

std::string label(const Member &m, const Size &z) {
  return std::string(m.name) + " " + std::to_string(z.sw) + "x" + std::to_string(z.sh) + "->" +
         std::to_string(z.dw) + "x" + std::to_string(z.dh);
}

// One member at one size: the source made from the seed and packed, an
// empty destination, the region and the member's minimum work size.
struct MemberCase {
  Canon c;
  // The descriptors in s and d point into their own memory, so the tests build a case in place and
  // reach the buffers by reference.
  Buf s, d;
  int32_t rg[4];
  int32_t ws;
  MemberCase(const Member &m, const Size &z, uint32_t seed)
      : c(source(m.src, z.sw, z.sh, seed)), s(m.src, z.sw, z.sh), d(m.dst, z.dw, z.dh),
        ws((int32_t)m.work(z.dw)) {
    s.pack(c);
    regionOf(z, m.minSide, rg);
  }
};

TEST(McvBilinearMembers, EveryMemberMatchesTheModelOverTheSizeTable) {
  uint32_t seed = 17;
  for (const Member &m : kMembers)
    for (const Size &z : kSizes) {
      SCOPED_TRACE(label(m, z));
      MemberCase k(m, z, seed++);
      const Canon &c = k.c;
      Buf &s = k.s, &d = k.d;
      const int32_t *rg = k.rg;
      const int32_t ws = k.ws;
      std::vector<uint8_t> work((size_t)ws + 8, 0);
      // Only the bytes of this copy are used, to show afterwards that the member left its source
      // alone.
      const Buf before = s;
      if (!accepts(m, z)) {
        EXPECT_EQ(m.run(s, d, work.data(), ws, rg), MCV_ERR_UNSUPPORTED);
        EXPECT_TRUE(d.allCanary());
        continue;
      }
      // One byte short of the minimum, or no work buffer: refused, nothing
      // written.
      EXPECT_EQ(m.run(s, d, work.data(), ws - 1, rg), MCV_ERR_UNSUPPORTED);
      EXPECT_EQ(m.run(s, d, nullptr, ws, rg), MCV_ERR_NULL);
      EXPECT_TRUE(d.allCanary());
      ASSERT_EQ(m.run(s, d, work.data(), ws, rg), MCV_OK);
      const Buf e = expected(m, c, z, rg);
      // Reports the first four differences of a case and only counts the rest, so one wrong plane
      // does not flood the log. Comparing the whole block covers padding, gaps and the tail as
      // well.
      size_t bad = 0;
      for (size_t i = 0; i < d.mem.size(); ++i)
        if (d.mem[i] != e.mem[i] && bad++ < 4)
          ADD_FAILURE() << "byte " << i << ": " << (int)d.mem[i] << " expected " << (int)e.mem[i];
      EXPECT_EQ(s.mem, before.mem);  // the source is only read
    }
}

#ifdef DEFOCUS_HAVE_OPENCV
// OpenCV's resize centres its samples, so its own bilinear interpolation is
// asked at this library's first-pixel aligned positions: a warp by the plain
// 16.16 scale with replicated borders. It quantises positions to 1/32 pixel
// and rounds where the core truncates: on slowly varying content every luma
// and RGB sample agrees within 2.
TEST(McvBilinearMembers, LumaAndRgbAgreeWithOpenCv) {
  uint32_t seed = 5;
  for (const Member &m : kMembers)
    for (const Size &z : kSizes) {
      // The nearest member is checked exactly against the model.
      if (!accepts(m, z) || m.nearest) continue;
      SCOPED_TRACE(label(m, z));
      MemberCase k(m, z, seed++);
      const Canon &c = k.c;
      Buf &s = k.s, &d = k.d;
      const int32_t *rg = k.rg;
      const int32_t ws = k.ws;
      std::vector<uint8_t> work((size_t)ws);
      ASSERT_EQ(m.run(s, d, work.data(), ws, rg), MCV_OK);
      // A local, non-const copy, because the cv::Mat below takes a writable pointer and does not
      // own the pixels; the copy has to outlive the warp.
      Canon in = m.region ? crop(c, rg) : c;
      cv::Mat src(in.h, in.w, CV_8UC(in.ch), in.Y.data()), ref;
      // Uses the truncated step and not the exact ratio, so both sides drift alike: 40 to 97 gives
      // 27025 / 65536. With the exact ratio the positions would part towards the right and bottom
      // edges.
      const double sx = (double)(((int64_t)in.w << 16) / z.dw) / 65536.0;
      const double sy = (double)(((int64_t)in.h << 16) / z.dh) / 65536.0;
      // The matrix maps output positions to source positions, which is why the warp needs
      // WARP_INVERSE_MAP. The zero offsets put output pixel 0 on source pixel 0.
      cv::Mat M = (cv::Mat_<double>(2, 3) << sx, 0, 0, 0, sy, 0);
      cv::warpAffine(src, ref, M, cv::Size(z.dw, z.dh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                     cv::BORDER_REPLICATE);
      // Columns past lw still hold canaries, so they are left out of the comparison.
      const int32_t lw = m.lumaEven ? (z.dw & ~1) : z.dw;
      int worst = 0;
      for (int32_t r = 0; r < z.dh; ++r)
        for (int32_t x = 0; x < lw * in.ch; ++x)
          worst = std::max(worst, abs((int)*d.luma(x, r) - (int)ref.ptr<uint8_t>(r)[x]));
      EXPECT_LE(worst, 2);
    }
}
#endif

// Equal sizes are an identity, the last row and column included (they used
// to repeat the row and column before them).
TEST(McvBilinearMembers, EqualSizesAreAnIdentity) {
  for (Lay l : {NV21, RGB4}) {
    const Canon c = source(l, 9, 7, 3);
    Buf s(l, 9, 7), d(l, 9, 7);
    s.pack(c);
    // Larger than either member needs. The size passed is what gets checked: NV21 needs (4 + 36) *
    // 2 = 80 bytes and is told 81, RGBA is told exactly 20 * 9.
    std::vector<uint8_t> work(200 * 9);
    const int32_t r =
        l == NV21 ? mcvResizeNV21Bilinear(work.data(), 9 * 9, s.p(0), 9, 7, s.pitch[0], d.p(0), 9,
                                          7, d.pitch[0])
                  : mcvResizeRGBA8888Bilinear(work.data(), 20 * 9, s.p(0), 9, 7, s.pitch[0],
                                              d.p(0), 9, 7, d.pitch[0]);
    ASSERT_EQ(r, MCV_OK);
    Buf e(l, 9, 7);
    e.pack(c);
    // With equal sizes the step is exactly 65536, so every position falls on a sample with full
    // weight. The last one takes the weight 0 branch and reads the final sample. The odd 9x7 size
    // includes a last chroma pair and row of their own.
    EXPECT_EQ(d.mem, e.mem) << l;
  }
}

TEST(McvBilinearMembers, RefusalsWriteNothing) {
  Buf s(NV21, 8, 6), d(NV21, 8, 6), y(YUYV, 8, 6), l(LPI, 8, 6);
  std::vector<uint8_t> work(1000);
  void *w = work.data();
  // Bands: even first row, inside the destination.
  EXPECT_EQ(mcvResizeNV21BilinearByRows(w, 1000, s.p(0), 8, 6, s.pitch[0], d.p(0), 8, 6,
                                        d.pitch[0], 1, 4),
            MCV_ERR_UNSUPPORTED);
  // The band starts on an even row but ends at 7, past the six rows of the destination.
  EXPECT_EQ(mcvResizeNV21BilinearByRows(w, 1000, s.p(0), 8, 6, s.pitch[0], d.p(0), 8, 6,
                                        d.pitch[0], 2, 7),
            MCV_ERR_UNSUPPORTED);
  // Sizes of 0 used to divide by zero; a chroma row too short for its pairs.
  EXPECT_EQ(mcvResizeNV21Bilinear(w, 1000, s.p(0), 8, 6, s.pitch[0], d.p(0), 0, 6, d.pitch[0]),
            MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvResizeNV21Bilinear(w, 1000, s.p(0), 8, 0, s.pitch[0], d.p(0), 8, 6, d.pitch[0]),
            MCV_ERR_UNSUPPORTED);
  // Seven luma bytes fit a pitch of 7, but the four chroma pairs of that width need 8.
  EXPECT_EQ(mcvResizeNV21Bilinear(w, 1000, s.p(0), 8, 6, s.pitch[0], d.p(0), 7, 6, 7),
            MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvResizeNV21Bilinear(w, 1000, s.p(0), 8, 6, s.pitch[0], nullptr, 8, 6, d.pitch[0]),
            MCV_ERR_NULL);
  EXPECT_TRUE(d.allCanary());
  // Descriptors: formats, nulls, odd NV21 sources.
  TORQOFFSCREEN wrong = y.desc;
  // Only the format is changed; size, planes and pitch still fit, so nothing else can cause the
  // refusal.
  wrong.u32PixelArrayFormat = KELM_PAF_NV21;
  EXPECT_EQ(mcvResizeYUYVToLPI422HBilinear(w, 1000, &wrong, &l.desc), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvResizeYUYVToLPI422HBilinear(w, 1000, &y.desc, &y.desc), MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvResizeYUYVToLPI422HBilinear(w, 1000, &y.desc, nullptr), MCV_ERR_NULL);
  EXPECT_TRUE(l.allCanary());
  EXPECT_EQ(mcvResizeNV21toYUYVBilinear(nullptr, &y.desc, w, 1000), MCV_ERR_NULL);
  TORQOFFSCREEN noChroma = s.desc;
  noChroma.ppu8Plane[1] = nullptr;
  EXPECT_EQ(mcvResizeNV21toYUYVBilinear(&noChroma, &y.desc, w, 1000), MCV_ERR_NULL);
  TORQOFFSCREEN odd = s.desc;
  // Seven columns still fit the pitch, so the odd width is the only reason to refuse.
  odd.i32Width = 7;
  EXPECT_EQ(mcvResizeNV21toYUYVBilinear(&odd, &y.desc, w, 1000), MCV_ERR_UNSUPPORTED);
  EXPECT_TRUE(y.allCanary());
  // Regions that leave the source.
  Buf a(RGB4, 8, 6), b(RGB4, 4, 4);
  // Left 2 plus width 7 reaches column 9 of 8. The work size of 2 * 4 = 8 is enough, so only the
  // region is at fault.
  EXPECT_EQ(mcvResizeRGBA8888NearestFromRegion(w, 8, a.p(0), 8, 6, a.pitch[0], b.p(0), 4, 4,
                                               b.pitch[0], 2, 0, 7, 6),
            MCV_ERR_UNSUPPORTED);
  // The right edge, -1 + 3 = 2, lies inside the source, so checking the far edge alone would let
  // this region through.
  EXPECT_EQ(mcvResizeRGBA8888NearestFromRegion(w, 8, a.p(0), 8, 6, a.pitch[0], b.p(0), 4, 4,
                                               b.pitch[0], -1, 0, 3, 3),
            MCV_ERR_UNSUPPORTED);
  // Top 4 plus height 3 reaches row 7 of 6, while 20 * 4 = 80 bytes of work are just enough.
  EXPECT_EQ(mcvResizeRGBA8888BilinearFromRegion(w, 80, a.p(0), 8, 6, a.pitch[0], b.p(0), 4, 4,
                                                b.pitch[0], 0, 4, 3, 3),
            MCV_ERR_UNSUPPORTED);
  EXPECT_TRUE(b.allCanary());
}

// ---- Halving YUYV ----------------------------------------------------------

std::vector<uint8_t> yuyvCoded(int32_t h, int32_t pitch) {
  std::vector<uint8_t> v((size_t)pitch * h, 0);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t b = 0; b < pitch; ++b) v[(size_t)r * pitch + b] = (uint8_t)(r * 37 + b * 5);
  return v;
}

TEST(McvResizeHalve, DownSampleBy2TakesBytesOfEverySecondRow) {
  // Five source rows give two output rows, from rows 0 and 2; row 4 has no partner and is dropped.
  // G = 3 is one group fewer than the four that a row of 32 bytes holds.
  const int32_t W = 16, H = 5, P = 2 * W + 3, G = 3;
  const auto src = yuyvCoded(H, P);
  // Each plane has the exact size of its output plus one canary, so a single byte too many shows.
  std::vector<uint8_t> y(2 * G * 2 + 1, kCanary), u(G * 2 + 1, kCanary), v(G * 2 + 1, kCanary);
  ASSERT_EQ(mcvResizeYUYVtoI422HDownSampleby2(src.data(), P, W, H, y.data(), nullptr, u.data(),
                                              G, v.data()),
            MCV_OK);
  for (int32_t t = 0; t < H / 2; ++t)
    for (int32_t g = 0; g < G; ++g) {
      // Each output row starts from source row 2t. A group is 8 bytes, four pixels, and gives two
      // luma samples, bytes 0 and 4, but one U and one V.
      const uint8_t *s = &src[(size_t)2 * t * P + 8 * g];
      EXPECT_EQ(y[2 * G * t + 2 * g], s[0]);
      EXPECT_EQ(y[2 * G * t + 2 * g + 1], s[4]);
      EXPECT_EQ(u[G * t + g], s[1]);
      EXPECT_EQ(v[G * t + g], s[3]);
    }
  EXPECT_EQ(y.back(), kCanary);
  EXPECT_EQ(u.back(), kCanary);
  // More groups than a row holds, negative sizes, null planes.
  EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2(src.data(), P, W, H, y.data(), nullptr, u.data(),
                                              W / 4 + 1, v.data()),
            MCV_ERR_UNSUPPORTED);
  // The group count is 0, so a check of the groups alone would find nothing wrong; the negative
  // width has to be refused for itself.
  EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2(src.data(), P, -1, H, y.data(), nullptr, u.data(),
                                              0, v.data()),
            MCV_ERR_UNSUPPORTED);
  EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2(src.data(), P, W, H, y.data(), nullptr, nullptr,
                                              G, v.data()),
            MCV_ERR_NULL);
}

TEST(McvResizeHalve, WithRectWritesTheClippedRectangle) {
  // Here every plane gets one sample per 8 source bytes, so 24 columns become 6 and 8 rows become
  // 4. DP leaves three bytes of padding per row.
  const int32_t W = 24, H = 8, P = 2 * W, cols = W / 4, rows = H / 2, DP = cols + 3;
  const auto src = yuyvCoded(H, P);
  struct Case {
    bool useRect;
    // Given in output samples, not source pixels: top 5 already lies below the four output rows,
    // although the source has eight.
    McvRect r;
    int32_t c0, c1, t0, t1;  // written columns and rows, inclusive
  } const cases[] = {
      {false, {0, 0, 0, 0}, 0, cols - 2, 0, rows - 1},  // all but the last column
      {true, {3, 1, 4, 2}, 2, 4, 1, 2},                 // left rounded down to even
      {true, {-5, -3, 40, 40}, 0, cols - 2, 0, rows - 1},  // clipped to the source
      {true, {2, 5, 4, 9}, 0, -1, 0, -1},                  // below the source: nothing
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> y((size_t)DP * rows + 8, kCanary), u = y, v = y;
    // A rectangle that leaves nothing to write is still a success, so all four cases expect
    // MCV_OK.
    ASSERT_EQ(mcvResizeYUYVtoI422HDownSampleby2WithRect(src.data(), P, W, H, y.data(), DP,
                                                        u.data(), DP, v.data(), DP,
                                                        c.useRect ? &c.r : nullptr),
              MCV_OK);
    // Goes one row past the output to look at the spare bytes. That row is only partly there, so
    // indexes past the end are skipped below.
    for (int32_t t = 0; t < rows + 1; ++t)
      for (int32_t k = 0; k < DP; ++k) {
        const size_t i = (size_t)t * DP + k;
        if (i >= y.size()) continue;
        const bool in = t >= c.t0 && t <= c.t1 && k >= c.c0 && k <= c.c1;
        const uint8_t *g = &src[(size_t)2 * t * P + 8 * k];
        EXPECT_EQ(y[i], in ? g[0] : kCanary) << t << "," << k;
        EXPECT_EQ(u[i], in ? g[1] : kCanary) << t << "," << k;
        EXPECT_EQ(v[i], in ? g[3] : kCanary) << t << "," << k;
      }
  }
  EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2WithRect(src.data(), P, W, H, nullptr, DP, nullptr,
                                                      DP, nullptr, DP, nullptr),
            MCV_ERR_NULL);
}

// ---- Bicubic ----------------------------------------------------------------

double keys(double t) {
  // t is the distance from a sample. The kernel is 1 at distance 0 and 0 at 1 and 2, so a position
  // that falls on a sample returns that sample.
  t = fabs(t);
  if (t <= 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

// The weight table against the kernel's closed form in double precision:
// every entry (entry 901's far weight, -5.99988 before truncation, is -5).
TEST(McvResizeBicubic, WeightTableIsTheClosedForm) {
  const int32_t *t = mcvCubicWeights();
  // Entry i holds a pair: the weight at distance i / 1024 and the one at 1 + i / 1024. Entry 1024
  // is needed because a fraction can round up to a whole step and because 1024 - q is used as an
  // index.
  for (int32_t i = 0; i <= 1024; ++i) {
    ASSERT_EQ(t[2 * i], (int32_t)(keys(i / 1024.0) * 1024 + 0.5)) << i;
    // The cast drops the fraction towards zero, so negative weights end up slightly high: at i =
    // 512 the kernel gives -64, plus 0.5 is -63.5, stored as -63.
    ASSERT_EQ(t[2 * i + 1], (int32_t)(keys(1 + i / 1024.0) * 1024 + 0.5)) << i;
    // The four taps at fraction i. Truncated negative weights push the sum above 1024: at i = 512
    // it is 576 - 63 + 576 - 63 = 1026.
    const int32_t sum = t[2 * i] + t[2 * i + 1] + t[2 * (1024 - i)] + t[2 * (1024 - i) + 1];
    EXPECT_GE(sum, 1024);
    EXPECT_LE(sum, 1027);
  }
  EXPECT_EQ(t[2 * 512], 576);
  EXPECT_EQ(t[2 * 512 + 1], -63);
  EXPECT_EQ(t[2 * 901 + 1], -5);
}

struct Cubic {
  int32_t ix[4];
  int32_t w[4];
};

// Taps of output index j: position j x (S / D) in single precision, its Q10
// fraction, indices clamped to the line.
Cubic cubicTaps(int32_t j, int32_t S, int32_t D) {
  const int32_t *t = mcvCubicWeights();
  // Divides first and multiplies afterwards, all in single precision. Another order or double
  // precision could round differently and choose another table entry.
  const float f = (float)j * ((float)S / (float)D);
  const int32_t i = (int32_t)f;
  const int32_t q = (int32_t)((f - (float)i) * 1024.0f + 0.5f);
  Cubic c;
  // Weights run from the sample left of i to the second one to its right. For 5 to 10, j = 3 gives
  // position 1.5, samples 0 to 3 and weights -63, 576, 576, -63.
  const int32_t w[4] = {t[2 * q + 1], t[2 * q], t[2 * (1024 - q)], t[2 * (1024 - q) + 1]};
  for (int k = 0; k < 4; ++k) {
    // Taps beyond the line repeat its first or last sample, with their weights unchanged.
    c.ix[k] = std::min(std::max(i - 1 + k, 0), S - 1);
    c.w[k] = w[k];
  }
  return c;
}

uint8_t cubicModel(const Canon &s, int32_t dw, int32_t dh, int32_t x, int32_t y) {
  const Cubic cx = cubicTaps(x, s.w, dw), cy = cubicTaps(y, s.h, dh);
  int64_t v = 0;
  for (int r = 0; r < 4; ++r) {
    int64_t hsum = 0;
    for (int k = 0; k < 4; ++k) hsum += cx.w[k] * s.y(cx.ix[k], cy.ix[r]);
    v += cy.w[r] * hsum;
  }
  // Two weights of 10 fraction bits leave 20; 524288 is one half at that scale and rounds the
  // result.
  v = (v + 524288) >> 20;
  // Negative weights can overshoot either end, and the weight sum can exceed 1024. A flat 255 with
  // fraction 512 in both directions comes to 256 before this clamp.
  return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Chroma column: the luma column's ix + 2 left of the first column with
// ix above 0, ix - 1 from the first column whose ix + 2 reaches the width.
int32_t cubicChromaColumn(int32_t j, int32_t S, int32_t D) {
  // For widths 10 to 5 the even output columns 0, 2 and 4 have ix 0, 4 and 8. They give columns 2,
  // 4 and 7, so the caller, halving them, reads chroma pairs 1, 2 and 3.
  const int32_t ix = (int32_t)((float)j * ((float)S / (float)D));
  if (ix == 0) return ix + 2;
  return ix + 2 < S ? ix : ix - 1;
}

enum CubicKind { CUBIC_PLANE, CUBIC_NV21, CUBIC_I420 };

TEST(McvResizeBicubic, MembersMatchTheModelAndOpenCv) {
  // 7x9 and 9x5 are kept at equal size and copied. The last two entries change size with a side of
  // 4, below the minimum of 5, and have to be refused.
  const Size sizes[] = {{5, 5, 10, 10},   {10, 10, 5, 5},   {37, 41, 23, 19}, {23, 17, 61, 40},
                        {100, 100, 20, 20}, {64, 48, 63, 47}, {7, 9, 7, 9},    {9, 5, 9, 5},
                        {6, 6, 4, 6},     {4, 8, 8, 8}};
  uint32_t seed = 40;
  for (CubicKind kind : {CUBIC_PLANE, CUBIC_NV21, CUBIC_I420})
    for (const Size &z : sizes) {
      SCOPED_TRACE(::testing::Message() << kind << " " << z.sw << "x" << z.sh << "->" << z.dw
                                        << "x" << z.dh);
      const Lay lay = kind == CUBIC_NV21 ? NV21 : (kind == CUBIC_I420 ? I420S : YPLANE);
      const Canon c = source(lay, z.sw, z.sh, seed++);
      Buf s(lay, z.sw, z.sh), d(lay, z.dw, z.dh);
      s.pack(c);
      const int32_t ws = 24 * z.dw;
      std::vector<uint8_t> work(ws);
      // One call for all three kinds, so the refusals and the accepted run use identical arguments
      // apart from the work buffer.
      auto run = [&](void *w, int32_t size) {
        switch (kind) {
          case CUBIC_PLANE:
            return mcvResizeSingleComponentBicubicu8(w, size, s.p(0), z.sw, z.sh, s.pitch[0],
                                                     d.p(0), z.dw, z.dh, d.pitch[0]);
          case CUBIC_NV21:
            return mcvResizeNV21Bicubicu8(w, size, s.p(0), s.pitch[0], s.p(1), s.pitch[1], z.sw,
                                          z.sh, d.p(0), d.pitch[0], d.p(1), d.pitch[1], z.dw,
                                          z.dh);
          default:
            return mcvResizeI420Bicubicu8(w, size, s.p(0), s.pitch[0], s.p(1), s.pitch[1],
                                          s.p(2), s.pitch[2], z.sw, z.sh, d.p(0), d.pitch[0],
                                          d.p(1), d.pitch[1], d.p(2), d.pitch[2], z.dw, z.dh);
        }
      };
      const bool equal = z.sw == z.dw && z.sh == z.dh;
      // The minimum side applies only when something is interpolated; a copy of equal sizes needs
      // no taps.
      if (!equal && std::min({z.sw, z.sh, z.dw, z.dh}) < 5) {
        EXPECT_EQ(run(work.data(), ws), MCV_ERR_UNSUPPORTED);
        EXPECT_TRUE(d.allCanary());
        continue;
      }
      if (!equal) {
        EXPECT_EQ(run(work.data(), ws - 1), MCV_ERR_UNSUPPORTED);
        EXPECT_TRUE(d.allCanary());
      }
      // Equal sizes copy with any work buffer.
      ASSERT_EQ(run(work.data(), equal ? 1 : ws), MCV_OK);
      Canon o;
      o.w = o.lw = z.dw;
      o.h = z.dh;
      o.Y.resize((size_t)z.dw * z.dh);
      for (int32_t y = 0; y < z.dh; ++y)
        for (int32_t x = 0; x < z.dw; ++x)
          o.y(x, y) = equal ? c.y(x, y) : cubicModel(c, z.dw, z.dh, x, y);
      if (kind != CUBIC_PLANE) {
        // Pairs round up but rows round down: 63x47 gets 32 pairs and 23 rows. The buffer has room
        // for 24 chroma rows, and the last one has to stay a canary. A copy of equal sizes takes
        // every row.
        o.cw = equal ? c.cw : half(z.dw);
        o.cr = equal ? c.cr : z.dh / 2;
        o.U.resize((size_t)o.cw * o.cr);
        o.V.resize(o.U.size());
        // Built from the halved heights and not the full ones: 41 to 19 rows gives 20 / 9, so
        // chroma row 8 reads source row 17.
        const float ratio = (float)(z.sh / 2) / (float)(z.dh / 2);
        for (int32_t r = 0; r < o.cr; ++r)
          for (int32_t k = 0; k < o.cw; ++k) {
            const int32_t sr = equal ? r : std::min((int32_t)((float)r * ratio), z.sh / 2 - 1);
            const int32_t sk = equal ? k : cubicChromaColumn(2 * k, z.sw, z.dw) >> 1;
            o.U[(size_t)r * o.cw + k] = c.U[(size_t)sr * c.cw + sk];
            o.V[(size_t)r * o.cw + k] = c.V[(size_t)sr * c.cw + sk];
          }
      }
      Buf e(lay, z.dw, z.dh);
      e.pack(o);
      size_t bad = 0;
      for (size_t i = 0; i < d.mem.size(); ++i)
        if (d.mem[i] != e.mem[i] && bad++ < 4)
          ADD_FAILURE() << "byte " << i << ": " << (int)d.mem[i] << " expected " << (int)e.mem[i];
#ifdef DEFOCUS_HAVE_OPENCV
      // OpenCV's cubic (a = -0.75) at the same first-pixel positions, with
      // replicated borders: the kernels differ by a term that follows the
      // curvature, within 3 on this content.
      const cv::Mat src(z.sh, z.sw, CV_8UC1, const_cast<uint8_t *>(c.Y.data()));
      const cv::Mat ref = cvCubicAtFirstPixels(src, z.dw, z.dh);
      int worst = 0;
      // Only luma is compared. Chroma is point-sampled, so a cubic reference says nothing about
      // it.
      for (int32_t y = 0; y < z.dh; ++y)
        for (int32_t x = 0; x < z.dw; ++x)
          worst = std::max(worst, abs((int)*d.luma(x, y) - (int)ref.at<uint8_t>(y, x)));
      EXPECT_LE(worst, 3);
#endif
    }
}

// Pointers are checked before anything is copied, also for equal sizes
// (the copy used to run first and read through a null plane).
TEST(McvResizeBicubic, NullPlanesAreRefusedBeforeTheCopy) {
  Buf s(NV21, 8, 6), d(NV21, 8, 6);
  std::vector<uint8_t> work(24 * 8);
  EXPECT_EQ(mcvResizeSingleComponentBicubicu8(work.data(), 1, nullptr, 8, 6, 8, d.p(0), 8, 6,
                                              d.pitch[0]),
            MCV_ERR_NULL);
  // The luma planes are valid and the sizes equal, so a member that copied plane by plane would
  // write luma before it met the null chroma.
  EXPECT_EQ(mcvResizeNV21Bicubicu8(work.data(), 1, s.p(0), s.pitch[0], nullptr, s.pitch[1], 8, 6,
                                   d.p(0), d.pitch[0], d.p(1), d.pitch[1], 8, 6),
            MCV_ERR_NULL);
  EXPECT_EQ(mcvResizeI420Bicubicu8(nullptr, 0, s.p(0), 8, s.p(1), 4, s.p(1), 4, 8, 6, d.p(0), 8,
                                   d.p(1), 4, nullptr, 4, 8, 6),
            MCV_ERR_NULL);
  // Zero sizes are equal too, but they have to be refused and not treated as an empty copy.
  EXPECT_EQ(mcvResizeSingleComponentBicubicu8(work.data(), 1, s.p(0), 0, 0, 8, d.p(0), 0, 0, 8),
            MCV_ERR_UNSUPPORTED);
  // Covers luma as well, which shows that no call copied a part before it returned its error.
  EXPECT_TRUE(d.allCanary());
}

}  // namespace
