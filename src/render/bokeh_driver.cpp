// Lens-blur road of the refocus pipeline: the alpha map left by the mask
// softening is the blur map, the luma is blurred at every second sample
// and row and each chroma plane at every second chroma sample and row, and
// the skipped samples are refilled. NV21 frames are rendered directly,
// YUY2 frames through NV21.
#include <string.h>

#include "image/bilinear_q16.h"
#include "image/boxblur.h"
#include "image/mthread.h"
#include "render/bokeh.h"
#include "render/bokeh_full.h"
#include "util.h"
#include "vantrel.h"
#include "yuyv.h"
#include "zepbase.h"

// Rows of the blur map at the frame size. When the map has another size the
// rows are resampled from it one at a time, with the same sampling and
// arithmetic as a bilinear resize of the whole map (mcvBilinearPlane), so
// no frame-size copy of the map is ever held.
struct BokehMapRows {
  const ImageRec *direct; /* map already at the frame size, read in place */
  const ImageRec *src;    /* otherwise the map the rows are resampled from */
  int32_t colStep;        /* 1: every column; 2: the even columns */
  int32_t count;          /* samples per produced row */
  McvBilinearEntry *cols; /* count entries */
  uint16_t *interp[2];    /* interpolated source rows */
  int32_t interpRow[2];   /* their source row indices, -1 when empty */
  uint8_t *out;           /* count bytes */
  int64_t sy;
};

namespace {

constexpr float kLumaScale = 0.55f;
constexpr float kChromaScale = 1.0f;

inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
inline uint8_t avg2(int32_t a, int32_t b) { return (uint8_t)((a + b + 1) >> 1); }
inline bool in_focus(uint8_t m) { return m >= 127; }
inline intptr_t align16(intptr_t v) { return (v + 15) & ~(intptr_t)15; }

BokehMapRows *map_rows_create(MHandle hMem, const ImageRec *full, const ImageRec *src,
                              int32_t width, int32_t height, int32_t colStep) {
  const ImageRec *direct = full;
  if (!direct && src->width == width && src->height == height) direct = src;
  if (!direct && (src->width < 1 || src->height < 1 || src->width > 65535 ||
                  src->height > 65535 || width < 1 || height < 1))
    return nullptr;
  const int32_t count = width / colStep;
  const intptr_t head = align16(sizeof(BokehMapRows));
  const intptr_t colBytes = align16((intptr_t)count * (intptr_t)sizeof(McvBilinearEntry));
  const intptr_t rowBytes = align16((intptr_t)count * 2);
  const intptr_t total = direct ? head : head + colBytes + 2 * rowBytes + align16(count);
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, (MLong)total));
  if (!block) return nullptr;
  BokehMapRows *m = reinterpret_cast<BokehMapRows *>(block);
  MMemSet(m, 0, (MLong)sizeof(BokehMapRows));
  m->direct = direct;
  m->src = src;
  m->colStep = colStep;
  m->count = count;
  m->interpRow[0] = m->interpRow[1] = -1;
  if (direct) return m;
  m->cols = reinterpret_cast<McvBilinearEntry *>(block + head);
  m->interp[0] = reinterpret_cast<uint16_t *>(block + head + colBytes);
  m->interp[1] = reinterpret_cast<uint16_t *>(block + head + colBytes + rowBytes);
  m->out = block + head + colBytes + 2 * rowBytes;
  const int64_t sx = mcvBilinearStep(src->width, width);
  for (int32_t j = 0; j < count; ++j)
    m->cols[j] = mcvBilinearTap((int64_t)j * colStep * sx, src->width);
  m->sy = mcvBilinearStep(src->height, height);
  return m;
}

void map_rows_free(MHandle hMem, BokehMapRows **pm) {
  if (*pm) MMemFree(hMem, *pm);
  *pm = nullptr;
}

// Source row idx interpolated horizontally; never evicts row `keep`.
const uint16_t *map_interp(BokehMapRows *m, int32_t idx, int32_t keep) {
  for (int32_t s = 0; s < 2; ++s)
    if (m->interpRow[s] == idx) return m->interp[s];
  const int32_t s = m->interpRow[0] == keep ? 1 : 0;
  mcvBilinearInterpRow(m->cols, m->count, m->src->rowPtrs[idx], m->src->width, 1, m->interp[s]);
  m->interpRow[s] = idx;
  return m->interp[s];
}

void map_row_into(BokehMapRows *m, int32_t y, uint8_t *dst) {
  if (m->direct) {
    const uint8_t *row = m->direct->rowPtrs[y];
    for (int32_t j = 0; j < m->count; ++j) dst[j] = row[j * m->colStep];
    return;
  }
  const int32_t n = m->src->height;
  const McvBilinearEntry e = mcvBilinearTap((int64_t)y * m->sy, n);
  const int32_t y0 = e.x0, y1 = n > 1 ? y0 + 1 : y0;
  const uint16_t *top = map_interp(m, y0, y1);
  const uint16_t *bottom = map_interp(m, y1, y0);
  mcvBilinearBlendRow(top, bottom, e.w, m->count, dst, 1);
}

// Row y of the map at the frame size (every column).
const uint8_t *map_row(BokehMapRows *m, int32_t y) {
  if (m->direct) return m->direct->rowPtrs[y];
  map_row_into(m, y, m->out);
  return m->out;
}

// Luma refill: the blurred samples sit at the even positions of outY; odd
// samples of even rows and every sample of odd rows are the rounded mean of
// their blurred neighbours, or the input sample where the frame-size map is
// in focus (127 or more). Row 0 is averaged without the focus test; the
// last column and the last row copy their neighbours.
void refill_luma(const BokehConf *conf, BokehMapRows *rows) {
  const BokehPlane &p = conf->planeY;
  const int32_t W = p.width, H = p.height;
  const intptr_t s = p.stride;
  uint8_t *out = conf->outY;
  const uint8_t *in = p.ptr;

  uint8_t *o = out;
  for (int32_t x = 2; x < W; x += 2) o[x - 1] = avg2(o[x - 2], o[x]);
  o[W - 1] = o[W - 2];
  if (H < 3) {
    memcpy(out + s, out, (size_t)W);
    return;
  }
  for (int32_t y = 2; y < H; y += 2) {
    o = out + y * s;
    const uint8_t *i = in + y * s;
    const uint8_t *m = map_row(rows, y);
    for (int32_t x = 2; x < W; x += 2)
      o[x - 1] = in_focus(m[x - 1]) ? i[x - 1] : avg2(o[x - 2], o[x]);
    o[W - 1] = o[W - 2];

    uint8_t *mid = out + (y - 1) * s;
    const uint8_t *up = out + (y - 2) * s;
    i = in + (y - 1) * s;
    m = map_row(rows, y - 1);
    for (int32_t x = 0; x < W; ++x) mid[x] = in_focus(m[x]) ? i[x] : avg2(up[x], o[x]);
  }
  memcpy(out + (H - 1) * s, out + (H - 2) * s, (size_t)W);
}

// Chroma refill over interleaved (V, U) pairs starting at outV, with one map
// value per pair (the luma map).
void refill_chroma(const BokehConf *conf, const ImageRec *map) {
  const BokehPlane &p = conf->planeV;
  const int32_t w = p.width, h = p.height;
  const intptr_t s = p.stride;
  uint8_t *out = conf->outV;
  const uint8_t *in = p.ptr;
  const size_t rowBytes = (size_t)2 * w;

  uint8_t *o = out;
  for (int32_t j = 1; j + 1 < w; j += 2) {
    o[2 * j] = avg2(o[2 * j - 2], o[2 * j + 2]);
    o[2 * j + 1] = avg2(o[2 * j - 1], o[2 * j + 3]);
  }
  if ((w & 1) == 0) {
    o[2 * w - 2] = o[2 * w - 4];
    o[2 * w - 1] = o[2 * w - 3];
  }
  if (h < 3) {
    if (h == 2) memcpy(out + s, out, rowBytes);
    return;
  }
  for (int32_t y = 2; y < h; y += 2) {
    o = out + y * s;
    const uint8_t *i = in + y * s;
    const uint8_t *m = map->rowPtrs[y];
    for (int32_t j = 1; j + 1 < w; j += 2) {
      if (in_focus(m[j])) {
        o[2 * j] = i[2 * j];
        o[2 * j + 1] = i[2 * j + 1];
      } else {
        o[2 * j] = avg2(o[2 * j - 2], o[2 * j + 2]);
        o[2 * j + 1] = avg2(o[2 * j - 1], o[2 * j + 3]);
      }
    }
    if ((w & 1) == 0) {
      o[2 * w - 2] = o[2 * w - 4];
      o[2 * w - 1] = o[2 * w - 3];
    }
    uint8_t *mid = out + (y - 1) * s;
    const uint8_t *up = out + (y - 2) * s;
    i = in + (y - 1) * s;
    m = map->rowPtrs[y - 1];
    for (int32_t b = 0; b < 2 * w; ++b) mid[b] = in_focus(m[b >> 1]) ? i[b] : avg2(up[b], o[b]);
  }
  if ((h & 1) == 0) memcpy(out + (h - 1) * s, out + (h - 2) * s, rowBytes);
}

void set_plane(BokehPlane *p, uint8_t *ptr, int32_t width, int32_t height, int32_t stride,
               int32_t step) {
  p->ptr = ptr;
  p->step = step;
  p->width = width;
  p->height = height;
  p->stride = stride;
}

// Renders one NV21 image (input planes, output planes) into conf's outputs.
int32_t render_planes(MHandle hMem, BokehConf *conf, uint8_t *y, int32_t yPitch, uint8_t *vu,
                      int32_t vuPitch, uint8_t *outY, uint8_t *outVU, int32_t W, int32_t H,
                      ImageRec *map, int32_t strength) {
  int32_t res = bokeh_init_YUV_half(hMem, conf, y, W, H, yPitch, 1, vu + 1, W / 2, H / 2,
                                    vuPitch, 2, vu, W / 2, H / 2, vuPitch, 2, outY, outVU + 1,
                                    outVU, map, nullptr);
  if (res == 0) res = bokehfast_half2(hMem, conf, strength);
  bokeh_free(hMem, conf);
  return res;
}

}  // namespace

extern "C" {

void *MThreadProc_BokehPrepare_0(void *arg) {
  BokehPrepTask *t = static_cast<BokehPrepTask *>(arg);
  BokehConf *conf = t->conf;
  t->result = 0;
  if (conf->sizeMap && conf->sizeMap != conf->srcMap) {
    const ImageRec *s = conf->srcMap;
    ImageRec *d = conf->sizeMap;
    t->result = mcvResizeSingleComponentBilinear(
        static_cast<uint16_t *>(t->buffer), t->bufferSize, s->imageData, s->width, s->height,
        s->widthStep, d->imageData, d->width, d->height, d->widthStep);
  }
  if (t->result == 0) {
    ImageRec *half = conf->halfMap;
    for (int32_t y = 0; y < half->height; ++y) map_row_into(t->rows, 2 * y, half->rowPtrs[y]);
  }
  for (int32_t k = 0; k < BOKEH_LEVELS; ++k)
    for (int32_t j = 0; j < BOKEH_FRACTION_STEPS; ++j)
      conf->fractionTable[k][j] = (j * (2 * k + 1)) / BOKEH_FRACTION_STEPS;
  return nullptr;
}

void *MThreadProc_BokehPrepare_1_half(void *arg) {
  BokehPrepTask *t = static_cast<BokehPrepTask *>(arg);
  ImageRec *shine = t->conf->shineImage;
  shine_map_Y_half(shine, t->conf);
  // 9 x 9 box smoothing of the highlights, in place.
  t->result = GB_GaussianBlurA(t->hMem, shine->imageData, shine->width, shine->height,
                               shine->widthStep, 1, shine->imageData, 8);
  return nullptr;
}

int32_t bokeh_prepare_half(MHandle hMem, BokehConf *conf) {
  conf->workCount = 128;
  if (!conf->shineImage || !conf->weightImage || !conf->halfMap || !conf->srcMap) return 4;
  const int32_t W = conf->planeY.width, H = conf->planeY.height;
  BokehPrepTask t0, t1;
  MMemSet(&t0, 0, (MLong)sizeof(t0));
  MMemSet(&t1, 0, (MLong)sizeof(t1));
  t0.conf = t1.conf = conf;
  t0.hMem = t1.hMem = hMem;

  const bool resize = conf->sizeMap && conf->sizeMap != conf->srcMap;
  if (resize) {
    t0.bufferSize = MCV_BILINEAR_WORK_SIZE(conf->sizeMap->width);
    t0.buffer = MMemAlloc(hMem, t0.bufferSize);
  }
  t0.rows = map_rows_create(hMem, conf->sizeMap, conf->srcMap, W, H, 2);
  int32_t res = 4;
  if (t0.rows && (!resize || t0.buffer)) {
    ThreadHandle h0 = sorvanti_MThreadCreateOrRun(MThreadProc_BokehPrepare_0, &t0);
    ThreadHandle h1 = sorvanti_MThreadCreateOrRun(MThreadProc_BokehPrepare_1_half, &t1);
    MThreadJoinExit(&h0);
    MThreadJoinExit(&h1);
    if (t0.result == 0 && t1.result == 0) {
      shine_density_half(conf);
      res = 0;
    }
  }
  map_rows_free(hMem, &t0.rows);
  if (t0.buffer) MMemFree(hMem, t0.buffer);
  return res;
}

int32_t bokeh_init_YUV_half(MHandle hMem, BokehConf *conf, uint8_t *Yptr, int32_t Ywidth,
                            int32_t Yheight, int32_t Ystride, int32_t Ystep, uint8_t *Uptr,
                            int32_t Uwidth, int32_t Uheight, int32_t Ustride, int32_t Ustep,
                            uint8_t *Vptr, int32_t Vwidth, int32_t Vheight, int32_t Vstride,
                            int32_t Vstep, uint8_t *outY, uint8_t *outU, uint8_t *outV,
                            ImageRec *srcMap, ImageRec *sizeMap) {
  set_plane(&conf->planeY, Yptr, Ywidth, Yheight, Ystride, Ystep);
  set_plane(&conf->planeU, Uptr, Uwidth, Uheight, Ustride, Ustep);
  set_plane(&conf->planeV, Vptr, Vwidth, Vheight, Vstride, Vstep);
  conf->outY = outY;
  conf->outU = outU;
  conf->outV = outV;
  conf->srcMap = srcMap;
  conf->sizeMap = sizeMap;
  conf->colourImage = nullptr;
  conf->extraImage = nullptr;
  const int32_t hw = Ywidth / 2, hh = Yheight / 2;
  conf->shineImage = createimg(hMem, hw, hh, 8, 1);
  conf->weightImage = createimg(hMem, hw, hh, 8, 1);
  conf->halfMap = createimg(hMem, hw, hh, 8, 1);
  const int32_t res = bokeh_prepare_half(hMem, conf);
  if (conf->shineImage) release_img(hMem, &conf->shineImage);
  return res;
}

int32_t bokehfast_half(MHandle hMem, BokehConf *conf, int32_t strength) {
  if (!conf) return 2;
  const BokehPlane &py = conf->planeY, &pu = conf->planeU, &pv = conf->planeV;
  const int32_t W = py.width, H = py.height;
  const ImageRec *shine = conf->shineImage, *map = conf->sizeMap;
  if (!shine || !map || !conf->srcMap || W < 4 || H < 4 || py.step != 1 || pu.step != 2 ||
      pv.step != 2 || pu.ptr != pv.ptr + 1 || conf->outU != conf->outV + 1 ||
      pu.stride != pv.stride || pu.width != W / 2 || pv.width != W / 2 || pu.height != H / 2 ||
      pv.height != H / 2 || shine->width != W || shine->height != H || map->width != W ||
      map->height != H || strength < 0)
    return 2;
  const int32_t hw = W / 2, hh = H / 2;
  const int32_t chromaCols = (pu.width + 1) / 2, chromaRows = (pu.height + 1) / 2;
  ImageRec *half = createimg(hMem, hw, hh, 8, 1);
  ImageRec *lumaW = half ? createimg(hMem, hw, hh, 32, 1) : nullptr;
  ImageRec *chromaW = lumaW ? createimg(hMem, chromaCols, chromaRows, 32, 1) : nullptr;
  ImageRec *chromaMap = chromaW ? createimg(hMem, chromaCols, chromaRows, 8, 1) : nullptr;
  BokehBlurMem memY, memUV;
  MMemSet(&memY, 0, (MLong)sizeof(memY));
  MMemSet(&memUV, 0, (MLong)sizeof(memUV));
  int32_t res = 4;
  if (chromaMap) {
    for (int32_t y = 0; y < hh; ++y) {
      const uint8_t *m = map->rowPtrs[2 * y], *s = shine->rowPtrs[2 * y];
      uint8_t *hm = half->rowPtrs[y];
      uint32_t *lw = reinterpret_cast<uint32_t *>(lumaW->rowPtrs[y]);
      for (int32_t x = 0; x < hw; ++x) {
        const uint8_t v = (uint8_t)imin(m[2 * x], 127);
        const int32_t L = 127 - v;
        hm[x] = v;
        lw[x] = (uint32_t)L * bokeh_highlight_gain(L, s[2 * x]);
      }
    }
    for (int32_t y = 0; y < chromaRows; ++y) {
      const uint32_t *lw = reinterpret_cast<const uint32_t *>(lumaW->rowPtrs[2 * y]);
      const uint8_t *m = half->rowPtrs[2 * y];
      uint32_t *cw = reinterpret_cast<uint32_t *>(chromaW->rowPtrs[y]);
      uint8_t *cm = chromaMap->rowPtrs[y];
      for (int32_t x = 0; x < chromaCols; ++x) {
        cw[x] = lw[2 * x];
        cm[x] = m[2 * x];
      }
    }
    const int32_t R = 2 * strength;
    memY.conf = memUV.conf = conf;
    memY.refillMap = conf->sizeMap;
    memY.blurMap = half;
    memY.weights = lumaW;
    memY.radius = R;
    memY.scale = kLumaScale;
    memUV.refillMap = half;
    memUV.blurMap = chromaMap;
    memUV.weights = chromaW;
    memUV.radius = strength;
    memUV.scale = kChromaScale;
    if (bokehblur_fast2_alloc_memory(hMem, hw, hh, half, R, &memY, 0) == 0 &&
        bokehblur_fast2_alloc_memory(hMem, chromaCols, chromaRows, chromaMap, memUV.radius / 2,
                                     &memUV, 1) == 0 &&
        (memY.refillRows = map_rows_create(hMem, conf->sizeMap, conf->srcMap, W, H, 1))) {
      ThreadHandle hy = sorvanti_MThreadCreateOrRun(MThreadProc_BokehBlurFast2_Y, &memY);
      ThreadHandle huv = sorvanti_MThreadCreateOrRun(MThreadProc_BokehBlurFast2_UV, &memUV);
      MThreadJoinExit(&hy);
      MThreadJoinExit(&huv);
      // Every failure is reported, so that a caller can fall back.
      res = memY.result != 0 ? memY.result : memUV.result;
    }
  }
  map_rows_free(hMem, &memY.refillRows);
  bokehblur_fast2_free_memory(hMem, &memY);
  bokehblur_fast2_free_memory(hMem, &memUV);
  if (chromaMap) release_img(hMem, &chromaMap);
  if (chromaW) release_img(hMem, &chromaW);
  if (lumaW) release_img(hMem, &lumaW);
  if (half) release_img(hMem, &half);
  return res;
}

void *MThreadProc_BokehBlurFast2_Y(void *arg) {
  BokehBlurMem *mem = static_cast<BokehBlurMem *>(arg);
  const BokehConf *conf = mem->conf;
  const BokehPlane &p = conf->planeY;
  mem->result = bokehblur_fast2_full(mem->discTables, p.ptr, p.width / 2, p.height / 2,
                                     2 * p.stride, 2 * p.step, mem->blurMap, mem->levelImage,
                                     mem->weights, mem->sumPW, mem->sumW, mem->radius,
                                     mem->scale, conf->outY);
  if (mem->result == 0) refill_luma(conf, mem->refillRows);
  return nullptr;
}

void *MThreadProc_BokehBlurFast2_UV(void *arg) {
  BokehBlurMem *mem = static_cast<BokehBlurMem *>(arg);
  const BokehConf *conf = mem->conf;
  const int32_t radius = mem->radius / 2;
  const BokehPlane &u = conf->planeU;
  const BokehPlane &v = conf->planeV;
  const int32_t cw = (u.width + 1) / 2, ch = (u.height + 1) / 2;
  mem->result = bokehblur_fast2_full(mem->discTables, u.ptr, cw, ch,
                                     2 * u.stride, 2 * u.step, mem->blurMap, mem->levelImage,
                                     mem->weights, mem->sumPW, mem->sumW, radius, mem->scale,
                                     conf->outU);
  if (mem->result == 0)
    mem->result = bokehblur_fast2_full(mem->discTables, v.ptr, cw, ch,
                                       2 * v.stride, 2 * v.step, mem->blurMap,
                                       mem->levelImage, mem->weights, mem->sumPW2,
                                       mem->sumW2, radius, mem->scale, conf->outV);
  if (mem->result == 0) refill_chroma(conf, mem->refillMap);
  return nullptr;
}

int32_t bokehfast_half2(MHandle hMem, BokehConf *conf, int32_t strength) {
  const BokehPlane &py = conf->planeY, &pu = conf->planeU, &pv = conf->planeV;
  const int32_t W = py.width, H = py.height;
  ImageRec *half = conf->halfMap;
  ImageRec *weight = conf->weightImage;
  // The refill handles a luma step of 1 and NV21 chroma: (V, U) pairs at
  // half the luma size; the chroma is blurred at a quarter of it.
  if (!half || !weight || !conf->srcMap || W < 4 || H < 4 || py.step != 1 || pu.step != 2 ||
      pv.step != 2 || pu.ptr != pv.ptr + 1 || conf->outU != conf->outV + 1 ||
      pu.stride != pv.stride || pu.width != W / 2 || pv.width != W / 2 ||
      pu.height != H / 2 || pv.height != H / 2 || half->width != W / 2 ||
      half->height != H / 2 || weight->width != W / 2 || weight->height != H / 2)
    return 2;

  ImageRec *lumaW = createimg(hMem, weight->width, weight->height, 16, 1);
  // Every even chroma sample and row is blurred, the last ones included when
  // the chroma plane has an odd width or height (frame sides of 4k + 2).
  const int32_t chromaCols = (pu.width + 1) / 2, chromaRows = (pu.height + 1) / 2;
  ImageRec *chromaW = lumaW ? createimg(hMem, chromaCols, chromaRows, 16, 1) : nullptr;
  ImageRec *chromaMap = chromaW ? createimg(hMem, chromaCols, chromaRows, 8, 1) : nullptr;
  BokehBlurMem memY, memUV;
  MMemSet(&memY, 0, (MLong)sizeof(memY));
  MMemSet(&memUV, 0, (MLong)sizeof(memUV));
  int32_t res = 4;
  if (chromaMap) {
    for (int32_t y = 0; y < lumaW->height; ++y) {
      const uint8_t *w = weight->rowPtrs[y];
      const uint8_t *m = half->rowPtrs[y];
      int16_t *lw = reinterpret_cast<int16_t *>(lumaW->rowPtrs[y]);
      for (int32_t x = 0; x < lumaW->width; ++x)
        lw[x] = (int16_t)(w[x] * (127 - imin(m[x], 127)));
    }
    for (int32_t y = 0; y < chromaMap->height; ++y) {
      const int16_t *lw = reinterpret_cast<const int16_t *>(lumaW->rowPtrs[2 * y]);
      const uint8_t *m = half->rowPtrs[2 * y];
      int16_t *cw = reinterpret_cast<int16_t *>(chromaW->rowPtrs[y]);
      uint8_t *cm = chromaMap->rowPtrs[y];
      for (int32_t x = 0; x < chromaMap->width; ++x) {
        cw[x] = lw[2 * x];
        cm[x] = m[2 * x];
      }
    }
    // The 8-bit weights live on only in the luma and chroma weights.
    release_img(hMem, &conf->weightImage);

    const float b = conf->radiusBoost * 0.03125f + 1.0f;
    const int32_t R = (int32_t)((float)(int32_t)((float)strength * 2.2f) * b * b);

    memY.conf = memUV.conf = conf;
    memY.refillMap = conf->sizeMap;
    memY.blurMap = half;
    memY.weights = lumaW;
    memY.radius = R;
    memY.scale = kLumaScale;
    memUV.refillMap = half;
    memUV.blurMap = chromaMap;
    memUV.weights = chromaW;
    memUV.radius = R / 2;
    memUV.scale = kChromaScale;
    // The chroma planes are blurred with radius (R / 2) / 2: their caches
    // are sized for that.
    if (bokehblur_fast2_alloc_memory(hMem, W / 2, H / 2, half, R, &memY, 0) == 0 &&
        bokehblur_fast2_alloc_memory(hMem, chromaCols, chromaRows, chromaMap,
                                     memUV.radius / 2, &memUV, 1) == 0 &&
        (memY.refillRows = map_rows_create(hMem, conf->sizeMap, conf->srcMap, W, H, 1))) {
      ThreadHandle hy = sorvanti_MThreadCreateOrRun(MThreadProc_BokehBlurFast2_Y, &memY);
      ThreadHandle huv = sorvanti_MThreadCreateOrRun(MThreadProc_BokehBlurFast2_UV, &memUV);
      MThreadJoinExit(&hy);
      MThreadJoinExit(&huv);
      res = memY.result != 0 ? memY.result : memUV.result;
    }
  }
  map_rows_free(hMem, &memY.refillRows);
  bokehblur_fast2_free_memory(hMem, &memY);
  bokehblur_fast2_free_memory(hMem, &memUV);
  if (chromaMap) release_img(hMem, &chromaMap);
  if (chromaW) release_img(hMem, &chromaW);
  if (lumaW) release_img(hMem, &lumaW);
  return res;
}

MRESULT zepBokehFilter(const TORQOFFSCREEN *src, TORQOFFSCREEN *dst, KELM_Context *ctx) {
  if (!src || !dst || !ctx) return KELM_ERR_INVALID_PARAM;
  const MDWord fmt = src->u32PixelArrayFormat;
  if (fmt != KELM_PAF_NV21 && fmt != KELM_PAF_YUYV) return KELM_ERR_UNSUPPORTED;
  ZepParam *p = &ctx->param;
  const MHandle hMem = ctx->hMemMgr;
  const int32_t W = src->i32Width, H = src->i32Height;
  // The chroma is blurred at a quarter of the luma size: at least one sample.
  // The luma is blurred at its even samples and rows and refilled between
  // them, which needs even sides.
  if (dst->u32PixelArrayFormat != fmt || dst->i32Width != W || dst->i32Height != H || W < 4 ||
      H < 4 || (W & 1) || (H & 1) || !src->ppu8Plane[0] || !dst->ppu8Plane[0])
    return KELM_ERR_INVALID_PARAM;
  // The outputs are addressed with the input's pitches.
  if (fmt == KELM_PAF_NV21 &&
      (!src->ppu8Plane[1] || !dst->ppu8Plane[1] || src->pi32Pitch[0] != dst->pi32Pitch[0] ||
       src->pi32Pitch[1] != dst->pi32Pitch[1]))
    return KELM_ERR_INVALID_PARAM;
  if (!p->pGrayFg || !p->segmask || !p->pColorImg || !p->pu8Alpha || p->lAlphaWidth < 1 ||
      p->lAlphaHeight < 1)
    return KELM_ERR_INVALID_PARAM;

  // Highlight configuration from the background's darkness; dark neutral
  // background pixels count as black.
  ImageRec *gray = cloneimg(hMem, p->pGrayFg);
  if (!gray) return KELM_ERR_NO_MEMORY;
  zepListBlackRegions(hMem, p->pColorImg, p->segmask, gray, 156, 8);
  BokehConf conf = bokeh_default_conf(gray, p->segmask);
  release_img(hMem, &gray);

  // The blur map: the alpha itself, or (before the mask has been softened)
  // a copy at half its values; the context's alpha is never written.
  ImageRec *map;
  if (p->bMaskValid) {
    map = createimg_pesudo(hMem, p->pu8Alpha, p->lAlphaWidth, p->lAlphaHeight, 8, 1,
                           p->lAlphaPitch);
  } else {
    map = createimg(hMem, p->lAlphaWidth, p->lAlphaHeight, 8, 1);
    if (map) {
      for (int32_t y = 0; y < map->height; ++y) {
        const uint8_t *a = p->pu8Alpha + (intptr_t)y * p->lAlphaPitch;
        uint8_t *m = map->rowPtrs[y];
        for (int32_t x = 0; x < map->width; ++x) m[x] = (uint8_t)(a[x] >> 1);
      }
    }
  }
  if (!map) return KELM_ERR_NO_MEMORY;

  const int32_t odd = (((int32_t)((float)p->lSoftExtent / 3.0f + 0.5f)) & ~1) + 1;
  const int32_t strength = ((imax(p->lBokehPercent, 40) - 40) / 3 + 80) * odd / 100;

  MRESULT res;
  if (fmt == KELM_PAF_NV21) {
    res = render_planes(hMem, &conf, src->ppu8Plane[0], src->pi32Pitch[0], src->ppu8Plane[1],
                        src->pi32Pitch[1], dst->ppu8Plane[0], dst->ppu8Plane[1], W, H, map,
                        strength);
  } else {
    // NV21 copy of the input: pitch P for both planes, chroma after H rows.
    // The result takes the same layout in the destination's own buffer.
    const int32_t P = (W + 3) & ~3;
    const int64_t bytes = (int64_t)P * H * 3 / 2;
    uint8_t *scratch = nullptr;
    if (bytes > (int64_t)dst->pi32Pitch[0] * H)
      res = KELM_ERR_INVALID_PARAM;
    else if (!(scratch = static_cast<uint8_t *>(MMemAlloc(hMem, (MLong)bytes))))
      res = KELM_ERR_NO_MEMORY;
    else {
      TORQOFFSCREEN nv;
      MMemSet(&nv, 0, (MLong)sizeof(nv));
      nv.u32PixelArrayFormat = KELM_PAF_NV21;
      nv.i32Width = W;
      nv.i32Height = H;
      nv.ppu8Plane[0] = scratch;
      nv.ppu8Plane[1] = scratch + (intptr_t)P * H;
      nv.pi32Pitch[0] = nv.pi32Pitch[1] = P;
      uint8_t *out = dst->ppu8Plane[0];
      res = dox_yuy2_to_nv21(src, &nv);
      if (res == 0)
        res = render_planes(hMem, &conf, nv.ppu8Plane[0], P, nv.ppu8Plane[1], P, out,
                            out + (intptr_t)P * H, W, H, map, strength);
      if (res == 0) {
        MMemCpy(scratch, out, (MLong)bytes);
        res = dox_nv21_to_yuy2(&nv, dst);
      }
      MMemFree(hMem, scratch);
    }
  }

  bokeh_free(hMem, &conf);
  if (p->bMaskValid)
    release_img_pesudo(hMem, &map);
  else
    release_img(hMem, &map);
  return res;
}

}  // extern "C"
