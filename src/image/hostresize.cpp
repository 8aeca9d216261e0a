#include "image/hostresize.h"

#include "image/resize_bl.h"
#include "image/yuvq14.h"
#include "vantrel.h"

namespace {

inline int32_t round_q14(int32_t t) { return (t * 128 + 8192) >> 14; }
inline int32_t round_q14(int32_t t, int32_t b, int32_t w) {
  return (t * 128 + (b - t) * w + 8192) >> 14;
}

// Column record, 12 bytes per output pixel: byte offset of the first
// channel or luma sample, byte offset of the U sample (V lies vDelta bytes
// from it in its own row), weight. 32-bit offsets keep wide BGR24 and YUY2
// rows addressable.
struct HostColumn {
  int32_t off;
  int32_t offU;
  uint16_t weight;
  uint16_t unused;
};
static_assert(sizeof(HostColumn) == 12, "three 32-bit slots per output pixel");

struct Layout {
  int32_t lumaStep;  // bytes to the next luma sample or channel
  int32_t vDelta;    // V offset minus U offset
  bool yuv;
};

bool layout_of(MDWord format, Layout *l) {
  switch (format) {
    case KELM_PAF_RGB24_B8G8R8: *l = {3, 0, false}; return true;
    case KELM_PAF_YUYV: *l = {2, 2, true}; return true;
    case KELM_PAF_NV21:
    case KELM_PAF_NV16: *l = {1, -1, true}; return true;
    case KELM_PAF_I420: *l = {1, 0, true}; return true;
    default: return false;
  }
}

void build_columns(HostColumn *cols, const ZepSampleEntry *e, int32_t dstW, MDWord format) {
  for (int32_t x = 0; x < dstW; ++x) {
    const int32_t idx = e[x].index;
    HostColumn &c = cols[x];
    c.weight = e[x].weight;
    c.unused = 0;
    switch (format) {
      case KELM_PAF_RGB24_B8G8R8:
        c.off = 3 * idx;
        c.offU = 0;
        break;
      case KELM_PAF_YUYV:  // Y0 U Y1 V
        c.off = 2 * idx;
        c.offU = (idx & 1) ? 2 * idx - 1 : 2 * idx + 1;
        break;
      case KELM_PAF_NV21:
      case KELM_PAF_NV16:  // V U pairs
        c.off = idx;
        c.offU = (idx & 1) ? idx : idx + 1;
        break;
      default:  // three planes
        c.off = idx;
        c.offU = idx >> 1;
        break;
    }
  }
}

struct Source {
  const TORQOFFSCREEN *img;
  MDWord format;
  Layout layout;
  const HostColumn *cols;
  int32_t tail;
  int32_t dstW;
  bool wantChroma;
};

// Horizontal pass of source row r into a row buffer of 3 dstW slots.
void horizontal(const Source &s, int32_t r, uint32_t *out) {
  const TORQOFFSCREEN *img = s.img;
  const uint8_t *row = img->ppu8Plane[0] + (intptr_t)r * img->pi32Pitch[0];
  const int32_t step = s.layout.lumaStep;
  const HostColumn *cols = s.cols;
  auto lerp = [&](int32_t x, int32_t off) -> uint32_t {
    const int32_t a = row[off];
    if (x >= s.tail) return (uint32_t)(a * 128);
    return (uint32_t)(a * 128 + (row[off + step] - a) * (int32_t)cols[x].weight);
  };
  if (!s.layout.yuv) {
    for (int32_t x = 0; x < s.dstW; ++x)
      for (int32_t k = 0; k < 3; ++k) out[3 * x + k] = lerp(x, cols[x].off + k);
    return;
  }
  for (int32_t x = 0; x < s.dstW; x += 2) {
    out[3 * x] = lerp(x, cols[x].off);
    out[3 * x + 1] = lerp(x + 1, cols[x + 1].off);
  }
  if (!s.wantChroma) return;
  const uint8_t *urow, *vrow;
  switch (s.format) {
    case KELM_PAF_YUYV:
      urow = vrow = row;
      break;
    case KELM_PAF_NV21:
      urow = vrow = img->ppu8Plane[1] + (intptr_t)(r >> 1) * img->pi32Pitch[1];
      break;
    case KELM_PAF_NV16:
      urow = vrow = img->ppu8Plane[1] + (intptr_t)r * img->pi32Pitch[1];
      break;
    default:  // both chroma planes are addressed with the U plane's pitch
      urow = img->ppu8Plane[1] + (intptr_t)(r >> 1) * img->pi32Pitch[1];
      vrow = img->ppu8Plane[2] + (intptr_t)(r >> 1) * img->pi32Pitch[1];
      break;
  }
  const int32_t dv = s.layout.vDelta;
  for (int32_t x = 0; x < s.dstW; x += 2) {
    const int32_t u0 = cols[x].offU, u1 = cols[x + 1].offU;
    out[3 * x + 2] = (uint32_t)(urow[u0] + urow[u1]);
    out[3 * x + 3] = (uint32_t)(vrow[u0 + dv] + vrow[u1 + dv]);
  }
}

// YUV pair conversion when both taps come from one source row: the chroma
// of the pair is the rounded mean of its two samples.
void yuv_row_same(uint8_t *dst, const uint32_t *top, int32_t count) {
  for (int32_t i = 0, o = 0; o < count; i += 6, o += 6) {
    const ZepQ14Chroma c =
        zep_q14_chroma(((int32_t)top[i + 2] + 1) >> 1, ((int32_t)top[i + 3] + 1) >> 1);
    zep_q14_put_bgr(round_q14((int32_t)top[i]) & 255, c, dst + o);
    zep_q14_put_bgr(round_q14((int32_t)top[i + 1]) & 255, c, dst + o + 3);
  }
}

void write_row(const Source &s, int32_t kind, const uint32_t *top, const uint32_t *bot,
               int32_t w, bool same, uint8_t *out) {
  const int32_t dstW = s.dstW;
  auto value = [&](int32_t slot) -> int32_t {
    return same ? round_q14((int32_t)top[slot])
                : round_q14((int32_t)top[slot], (int32_t)bot[slot], w);
  };
  if (!s.layout.yuv) {
    if (kind == ZEP_HOSTRESIZE_BGR24) {
      for (int32_t k = 0; k < 3 * dstW; ++k) out[k] = (uint8_t)value(k);
    } else {
      for (int32_t x = 0; x < dstW; ++x) {
        const int32_t b = value(3 * x) & 255, g = value(3 * x + 1) & 255,
                      r = value(3 * x + 2) & 255;
        out[x] = (uint8_t)((13 * b + 83 * g + 32 * r) >> 7);
      }
    }
    return;
  }
  if (kind == ZEP_HOSTRESIZE_BGR24) {
    if (same)
      yuv_row_same(out, top, 3 * dstW);
    else
      zepResize_Bilinear_YUY2ToBGR24_Y(out, top, bot, 3 * dstW, w);
  } else {
    for (int32_t x = 0; x < dstW; ++x) out[x] = (uint8_t)value(3 * (x & ~1) + (x & 1));
  }
}

bool side_ok(int32_t v) { return v >= 1 && v <= ZEP_RESIZE_MAX_SIDE; }

}  // namespace

extern "C" {

void zepResize_Bilinear_YUY2ToBGR24_Y(uint8_t *dst, const uint32_t *top,
                                      const uint32_t *bottom, int32_t count, int32_t w) {
  for (int32_t i = 0, o = 0; o < count; i += 6, o += 6) {
    const int32_t y0 = round_q14((int32_t)top[i], (int32_t)bottom[i], w) & 255;
    const int32_t y1 = round_q14((int32_t)top[i + 1], (int32_t)bottom[i + 1], w) & 255;
    // Chroma: the rounded mean of the four samples (pair by two rows).
    const ZepQ14Chroma c = zep_q14_chroma(
        ((int32_t)top[i + 2] + (int32_t)bottom[i + 2] + 2) >> 2,
        ((int32_t)top[i + 3] + (int32_t)bottom[i + 3] + 2) >> 2);
    zep_q14_put_bgr(y0, c, dst + o);
    zep_q14_put_bgr(y1, c, dst + o + 3);
  }
}

int32_t sorvanti_zepImageResize_BL(MHandle hMem, const TORQOFFSCREEN *src, uint8_t *dst,
                                   int32_t dstW, int32_t dstH, int32_t dstPitch,
                                   int32_t kind) {
  const int32_t srcW = src->i32Width, srcH = src->i32Height;
  if (!side_ok(srcW) || !side_ok(srcH) || !side_ok(dstW) || !side_ok(dstH))
    return ZEP_RESIZE_BAD_SIZE;

  // Row buffers A and B (3 dstW slots each), the column records, the row table.
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, 4 * (9 * dstW + dstH)));
  if (!block) return 4;
  uint32_t *bufA = reinterpret_cast<uint32_t *>(block);
  uint32_t *bufB = bufA + 3 * dstW;
  HostColumn *cols = reinterpret_cast<HostColumn *>(bufB + 3 * dstW);
  ZepSampleEntry *rows = reinterpret_cast<ZepSampleEntry *>(cols + dstW);
  zepResizeRowTable(rows, srcH, dstH);

  Source s;
  s.img = src;
  s.format = src->u32PixelArrayFormat;
  if (!layout_of(s.format, &s.layout)) {
    MMemFree(hMem, block);
    return 3;
  }
  if (s.layout.yuv && (dstW & 1)) {
    MMemFree(hMem, block);
    return ZEP_RESIZE_BAD_SIZE;
  }
  // The sampling entries go through the row buffer A, which is scratch
  // until the first row is interpolated.
  ZepSampleEntry *entries = reinterpret_cast<ZepSampleEntry *>(bufA);
  s.tail = zepResizeColumnTable(entries, srcW, dstW);
  build_columns(cols, entries, dstW, s.format);
  s.cols = cols;
  s.dstW = dstW;
  s.wantChroma = kind == ZEP_HOSTRESIZE_BGR24;

  uint32_t *topBuf = bufA, *botBuf = bufB;
  int32_t prev0 = -1, prev1 = -1;
  uint8_t *out = dst;
  for (int32_t y = 0; y < dstH; ++y, out += dstPitch) {
    const int32_t i0 = rows[y].index;
    const int32_t i1 = zepResizeSecondRow(rows[y], srcH);
    if (i0 != prev0 || i1 != prev1) {
      if (i0 == prev1) {
        uint32_t *t = topBuf;
        topBuf = botBuf;
        botBuf = t;
      } else {
        horizontal(s, i0, topBuf);
      }
      if (i1 == i0)
        MMemCpy(botBuf, topBuf, 12 * dstW);
      else
        horizontal(s, i1, botBuf);
      prev0 = i0;
      prev1 = i1;
    }
    write_row(s, kind, topBuf, botBuf, rows[y].weight, i1 == i0, out);
  }
  MMemFree(hMem, block);
  return 0;
}

}  // extern "C"
