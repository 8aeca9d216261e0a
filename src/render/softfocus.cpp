/*
 * Blurs the background of a frame while keeping the subject sharp, weighting samples by an alpha
 * resized from the context's mask. zepSoftFocus_Blur2 works in place on the even rows and fills
 * odd ones from their neighbours. The strip road behind zepSoftFocus_Blur creates one box-blur
 * handle and runs two passes over horizontal bands; a band goes through blur, alpha resize, blend
 * and, when in place, the copy back. Both roads first refresh and clip rcSoftFocus, which the
 * later steps read. The strip road also keeps its buffer in the context, so one context can serve
 * only one render at a time.
 */
#include "render/softfocus.h"

#include <string.h>

#include "image/resize_bl.h"
#include "image/yuy2blur.h"
#include "vantrel.h"

namespace {

// The blend divides by 256 and can fall short of the sharp sample: sharp 200 over blurred 100 at
// alpha 255 gives (25600 + 25500) >> 8 = 199. Alphas from here up bypass it and copy.
constexpr int32_t kKeepSharp = 250;
// Lower bar for the odd rows of zepSoftFocus_Blur2, where a sample is either left sharp or
// averaged, never blended.
constexpr int32_t kKeepSharpOdd = 240;

inline int32_t round4(int32_t v) { return (v + 3) & ~3; }

// The result stays between the two samples for alphas 0 to 255, so the cast loses nothing. At
// alpha 128, sharp 200 over blurred 100 gives (25600 + 12800) >> 8 = 150.
inline uint8_t blend(int32_t sharp, int32_t blurred, int32_t a) {
  return (uint8_t)(((blurred << 8) + (sharp - blurred) * a) >> 8);
}

// One YUY2 pair: sharp s, blurred b, alphas a0 and a1, into d.
inline void compose_pair(const uint8_t *s, const uint8_t *b, int32_t a0, int32_t a1, uint8_t *d) {
  // Both pixels share one U and V, so the chroma follows the mean alpha. With alphas 255 and 240
  // the mean is 247: the first luma is copied sharp while the second luma and the chroma are
  // blended.
  const int32_t m = (a0 + a1) >> 1;
  if (a0 == 0 && a1 == 0) {
    memcpy(d, b, 4);
  } else if (a0 >= kKeepSharp && a1 >= kKeepSharp) {
    memcpy(d, s, 4);
  } else {
    const uint8_t y0 = a0 >= kKeepSharp ? s[0] : blend(s[0], b[0], a0);
    const uint8_t y1 = a1 >= kKeepSharp ? s[2] : blend(s[2], b[2], a1);
    const uint8_t u = m >= kKeepSharp ? s[1] : blend(s[1], b[1], m);
    const uint8_t v = m >= kKeepSharp ? s[3] : blend(s[3], b[3], m);
    d[0] = y0;
    d[1] = u;
    d[2] = y1;
    d[3] = v;
  }
}

inline uint8_t by_alpha(int32_t sharp, int32_t blurred, int32_t a) {
  return a >= kKeepSharp ? (uint8_t)sharp : a == 0 ? (uint8_t)blurred : blend(sharp, blurred, a);
}

// 2,097,152 less ten steps of 102,400 is exactly 1,073,152, so at most eleven sizes are tried.
constexpr int32_t kStripBytes = 2097152;
constexpr int32_t kStripStep = 102400;
constexpr int32_t kStripMin = 1073152;

// Strip buffer in pu8RotBuf (from the context's manager, which frees it):
// 2 MiB, or 100 KiB less after each refusal, down to 1,073,152 bytes; the
// first `reserved` bytes are the resize work area, lStripFree the rest.
bool strip_buffer(KELM_Context *ctx, int32_t reserved) {
  ZepParam *p = &ctx->param;
  MHandle own = ctx->hMemMgr;
  // The old buffer goes first, so pointers into it from an earlier pass are dead from here on. The
  // function also fails when the resize work area leaves no room for rows; the new buffer then
  // stays in pu8RotBuf.
  if (p->pu8RotBuf) MMemFree(own, p->pu8RotBuf);
  p->pu8RotBuf = nullptr;
  int32_t size = kStripBytes;
  while (!(p->pu8RotBuf = static_cast<MByte *>(MMemAlloc(own, size)))) {
    if (size - kStripStep < kStripMin) return false;
    size -= kStripStep;
  }
  p->lStripFree = size - reserved;
  return p->lStripFree > 0;
}

// One plane of the semi-planar road walking down in bands (the band road
// of the box blur keeps each plane's overlap rows in the handle).
struct PlaneWalk {
  // src and dst stay at the start of the plane; row is added to them for each band. It counts rows
  // of this plane, so NV21 chroma advances at half the luma rate.
  const uint8_t *src;
  uint8_t *dst;
  int32_t pitch, units, rows, kernel, band;  // units: bytes or pairs per row
  int32_t row = 0;
  bool done = false;
};

// Alternates luma and chroma bands through one handle, switching planeSelector before each blur. A
// band blurs more rows than it finishes, and the next band, starting only pw.band rows further
// down, produces the surplus again. An error return leaves the bands finished so far in dst.
MRESULT semi_planar(MHandle hMem, GB_HANDLE *handle, const TORQOFFSCREEN *src, TORQOFFSCREEN *dst,
                    KELM_Context *ctx, int32_t chromaOnly) {
  const uint32_t fmt = src->u32PixelArrayFormat;
  ZepParam *p = &ctx->param;
  const int32_t W = handle->width, H = handle->height;
  const int32_t pitchY = src->pi32Pitch[0], pitchC = src->pi32Pitch[1];
  const bool nv21 = fmt == KELM_PAF_NV21;
  const int32_t chromaRows = nv21 ? H / 2 : H;
  // A single pitch per plane addresses source, strip and destination alike, so the pitches must
  // agree. Width, and for NV21 height, must be even so that chroma pairs and rows divide without a
  // remainder.
  if (!src->ppu8Plane[1] || !dst->ppu8Plane[1] || dst->u32PixelArrayFormat != fmt ||
      src->i32Width != W || src->i32Height != H || dst->i32Width != W || dst->i32Height != H ||
      dst->pi32Pitch[0] != pitchY || dst->pi32Pitch[1] != pitchC || pitchY < W ||
      pitchC < 2 * (W / 2) || (W & 1) || (nv21 && (H & 1)))
    return KELM_ERR_INVALID_PARAM;
  const bool inPlace = src->ppu8Plane[0] == dst->ppu8Plane[0];
  const int32_t reserved = ZEP_RESIZE_PIECE_WORK_SIZE(W, H);
  if (!strip_buffer(ctx, reserved)) return KELM_ERR_NO_MEMORY;
  const int32_t alphaPitch = round4(W);
  const int32_t k = handle->kernelSize, h = (k + 1) >> 1;
  const int32_t c = ((k + 1) >> 1) | 1;  // chroma kernel of the band road
  const int32_t maxPitch = pitchY > pitchC ? pitchY : pitchC;
  // The buffer holds the resize work area, then R alpha rows, then R image rows at the wider
  // pitch. With R = 400 and k = 33, h is 17 and band is 367 & ~3 = 364. Luma then needs 364 + 17 =
  // 381 rows and NV21 chroma (182 + 9) * 2 = 382 alpha rows, so both fit.
  const int32_t R = p->lStripFree / (alphaPitch + maxPitch);
  int32_t band = (R - k) & ~3;
  if (h > band) band = 4;
  // Every band's output rows and alpha rows must fit the strip.
  if (band + h > R || (band / (nv21 ? 2 : 1) + ((c + 1) >> 1)) * (nv21 ? 2 : 1) > R)
    return KELM_ERR_NO_MEMORY;
  uint8_t *work = p->pu8RotBuf;
  uint8_t *alpha = p->pu8RotBuf + reserved;
  uint8_t *strip = alpha + (intptr_t)R * alphaPitch;
  int32_t buildTables = 1;
  const MRECT rc = p->rcSoftFocus;
  const bool rectOk = rc.left < rc.right && rc.top < rc.bottom;

  PlaneWalk luma = {src->ppu8Plane[0], dst->ppu8Plane[0], pitchY, W, H, k, band};
  PlaneWalk chroma = {src->ppu8Plane[1], dst->ppu8Plane[1], pitchC, W / 2, chromaRows, c,
                      nv21 ? band / 2 : band};
  luma.done = chromaOnly != 0;
  const int32_t rowScale = nv21 ? 2 : 1;  // luma rows per chroma row
  while (!luma.done || !chroma.done) {
    for (int plane = 0; plane < 2; ++plane) {
      PlaneWalk &pw = plane == 0 ? luma : chroma;
      if (pw.done) continue;
      handle->planeSelector = plane == 0 ? GB_PLANE_LUMA : GB_PLANE_CHROMA;
      // With 1080 luma rows, band 364 and kernel 33, the bands start at rows 0, 364 and 728. The
      // first reads 397 rows, blurs 381 and finishes 364; the last has only 352 left, which caps
      // the counts and sets last.
      const int32_t rem = pw.rows - pw.row;
      const int32_t srcRows = pw.band + pw.kernel < rem ? pw.band + pw.kernel : rem;
      const int32_t outRows = pw.band + ((pw.kernel + 1) >> 1) < rem ? pw.band + ((pw.kernel + 1) >> 1) : rem;
      const bool last = pw.row + outRows >= pw.rows;
      const int32_t rows = last ? outRows : pw.band;
      uint8_t *out = inPlace ? strip : pw.dst + (intptr_t)pw.row * pw.pitch;
      MRESULT res = GB_GaussianBlurA_Piece(hMem, pw.src + (intptr_t)pw.row * pw.pitch, pw.units, srcRows,
                                           pw.pitch, fmt, out, handle, outRows);
      if (res != KELM_OK) return res;
      // Alpha rows of the luma rows this band composes; a chroma row takes
      // the alpha of its first luma row.
      const int32_t lumaFirst = pw.row * (plane == 0 ? 1 : rowScale);
      int32_t lumaRows = rows * (plane == 0 ? 1 : rowScale);
      if (lumaFirst + lumaRows > H) lumaRows = H - lumaFirst;
      const bool meets = rectOk && lumaFirst < rc.bottom && lumaFirst + lumaRows > rc.top;
      // A band clear of the rectangle skips the resize and stays fully blurred.
      if (meets) {
        res = zepImageResize_BL_Piece(work, &buildTables, p->pu8MaskBuf, p->lScaleWidth, p->lScaleHeight,
                                      p->lGrayPitch, alpha, W, H, alphaPitch, lumaFirst,
                                      lumaFirst + lumaRows, rc.left, rc.top, rc.right, rc.bottom);
        if (res != KELM_OK) return res;
      }
      for (int32_t j = 0; j < rows; ++j) {
        uint8_t *o = out + (intptr_t)j * pw.pitch;
        const int32_t y = lumaFirst + j * (plane == 0 ? 1 : rowScale);  // luma row of the alpha
        if (meets && y >= rc.top && y < rc.bottom) {
          const uint8_t *a = alpha + (intptr_t)(y - lumaFirst) * alphaPitch;
          const uint8_t *sh = pw.src + (intptr_t)(pw.row + j) * pw.pitch;
          if (plane == 0) {
            for (int32_t x = rc.left; x < rc.right; ++x) o[x] = by_alpha(sh[x], o[x], a[x]);
          } else {
            // U and V take the alpha of the pair's even pixel, not the mean used for YUY2. An odd
            // left starts one pixel early: left 5 gives pair 2 and alpha[4].
            for (int32_t x = rc.left >> 1; 2 * x < rc.right; ++x) {
              o[2 * x] = by_alpha(sh[2 * x], o[2 * x], a[2 * x]);
              o[2 * x + 1] = by_alpha(sh[2 * x + 1], o[2 * x + 1], a[2 * x]);
            }
          }
        }
        // The copy has to follow the blend, which reads the sharp row from this same frame.
        // Surplus strip rows are not copied, because the next band still reads those frame rows as
        // its input.
        if (inPlace) memcpy(pw.dst + (intptr_t)(pw.row + j) * pw.pitch, o, (size_t)(plane == 0 ? W : 2 * (W / 2)));
      }
      pw.row += pw.band;
      pw.done = last;
    }
  }
  return KELM_OK;
}

}  // namespace

extern "C" {

void zepMaskRegion(KELM_Context *ctx) {
  if (!ctx || !ctx->param.pu8MaskBuf) return;
  ZepParam *p = &ctx->param;
  int32_t minX = INT32_MAX, maxX = -1, minY = INT32_MAX, maxY = -1;
  for (int32_t y = 0; y < p->lScaleHeight; ++y) {
    const MByte *row = p->pu8MaskBuf + (intptr_t)y * p->lGrayPitch;
    for (int32_t x = 0; x < p->lScaleWidth; ++x) {
      if (!row[x]) continue;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      maxY = y;
    }
  }
  // The negated comparison also refuses a scale that is NaN.
  if (maxY < 0 || minY >= maxY || !(p->fScale > 0.0f)) return;
  const double s = (double)p->fScale;
  // Dividing by fScale takes mask coordinates to frame coordinates. At 0.25, mask columns 10 to 19
  // give left 40 and right 80, the right edge being exclusive. Nothing is clipped here; the
  // callers cut the rectangle to the frame.
  p->rcSoftFocus.left = (MLong)((double)minX / s + 0.5);
  p->rcSoftFocus.right = (MLong)((double)(maxX + 1) / s + 0.5);
  p->rcSoftFocus.top = (MLong)((double)minY / s + 0.5) & ~1;
  p->rcSoftFocus.bottom = ((MLong)((double)(maxY + 1) / s + 0.5) + 1) & ~1;
}

void BLENDING_YUY2(const uint8_t *sharp, const uint8_t *alpha, uint8_t *dst, int32_t first,
                   int32_t last) {
  if (!sharp || !alpha || !dst || last < first) return;
  // dst enters holding the blurred row, so a pair with two zero alphas needs no write. A range of
  // 5 to 8 widens to pixels 4 to 9, and sharp, alpha and dst must all reach that far.
  for (int32_t x = first & ~1; x <= (last | 1); x += 2) {
    const int32_t a0 = alpha[x], a1 = alpha[x + 1], m = (a0 + a1) >> 1;
    const uint8_t *s = sharp + 2 * x;
    uint8_t *d = dst + 2 * x;
    if (a0 == 0 && a1 == 0) continue;
    if (a0 >= kKeepSharp && a1 >= kKeepSharp) {
      memcpy(d, s, 4);
      continue;
    }
    d[0] = a0 >= kKeepSharp ? s[0] : blend(s[0], d[0], a0);
    d[2] = a1 >= kKeepSharp ? s[2] : blend(s[2], d[2], a1);
    if (m >= kKeepSharp) {
      d[1] = s[1];
      d[3] = s[3];
    } else {
      d[1] = blend(s[1], d[1], m);
      d[3] = blend(s[3], d[3], m);
    }
  }
}

MRESULT zepSoftFocus_Blur2(MHandle hMem, TORQOFFSCREEN *frame, KELM_Context *ctx) {
  if (!frame || !ctx || !frame->ppu8Plane[0]) return KELM_ERR_INVALID_PARAM;
  const uint32_t fmt = frame->u32PixelArrayFormat;
  if (fmt != KELM_PAF_YUYV && fmt != KELM_PAF_RGB24_B8G8R8) return KELM_ERR_UNSUPPORTED;
  ZepParam *p = &ctx->param;
  if (p->lSoftExtent < 1) return KELM_OK;
  if (!p->pu8MaskBuf) return KELM_ERR_INVALID_PARAM;
  const int32_t W = frame->i32Width, H = frame->i32Height, pitch = frame->pi32Pitch[0];
  if (W < 1 || H < 1) return KELM_ERR_INVALID_PARAM;
  // Extent 10 gives trunc(2.5 + 0.5) = 3; extent 1 gives 0, which is raised to 1.
  const int32_t radiusF = (int32_t)((float)p->lSoftExtent * 0.25f + 0.5f);
  const int32_t radius = radiusF > 1 ? radiusF : 1;
  zepMaskRegion(ctx);
  MRECT rc = p->rcSoftFocus;
  // zepMaskRegion can leave an older rectangle in place, so the clipping also covers one taken
  // from a larger frame.
  if (rc.right > W) rc.right = W;
  if (rc.bottom > H) rc.bottom = H;
  if (rc.left < 0) rc.left = 0;
  if (rc.top < 0) rc.top = 0;
  p->rcSoftFocus = rc;

  const int32_t workBytes = ZEP_RESIZE_PIECE_WORK_SIZE(W, H);
  const int32_t alphaPitch = round4(W);
  // One alpha row behind the work area is enough, since rows are resized and blended one at a
  // time.
  uint8_t *buf = static_cast<uint8_t *>(MMemAlloc(hMem, (MLong)workBytes + alphaPitch));
  if (!buf) return KELM_ERR_NO_MEMORY;
  uint8_t *alpha = buf + workBytes;
  FGB_HANDLE *fgb = nullptr;
  MRESULT res = FGB_Init(hMem, W, H, fmt, radius, 1, &fgb);
  if (res != KELM_OK) {
    MMemFree(hMem, buf);
    return res;
  }
  int32_t buildTables = 1;
  uint8_t *base = frame->ppu8Plane[0];
  const bool rectOk = rc.left < rc.right && rc.top < rc.bottom;
  // Even rows are blurred straight into the frame, while an odd row stays sharp until the even row
  // below it is ready. An error ends the loop with earlier rows already changed; the buffers are
  // still released after it.
  for (int32_t y = 0; y < H && res == KELM_OK; y += 2) {
    uint8_t *row = base + (intptr_t)y * pitch;
    res = FGB_DoBlur(fgb, base, pitch, y, row);
    if (res != KELM_OK) break;
    // Every produced row inside the rectangle takes the sharp frame back,
    // row 0 included (a subject touching the top edge stays sharp).
    const bool inside = rectOk && y >= rc.top && y < rc.bottom;
    if (inside) {
      // The work mask resized for this row; 0 outside [left, right).
      res = zepImageResize_BL_Piece(buf, &buildTables, p->pu8MaskBuf, p->lScaleWidth, p->lScaleHeight,
                                    p->lGrayPitch, alpha, W, H, alphaPitch, y, y + 1, rc.left,
                                    rc.top, rc.right, rc.bottom);
      if (res != KELM_OK) break;
      // The row this call overwrote is kept in the handle's saved slot.
      BLENDING_YUY2(fgb->ring, alpha, row, rc.left, rc.right - 1);
    }
    if (y < 2) continue;
    // Odd row between two produced rows: their rounded mean, but sharp
    // where the subject's alpha (of the row below) is 240 or more.
    const uint8_t *above = row - 2 * (intptr_t)pitch;
    uint8_t *mid = row - pitch;
    // mid still holds the sharp frame, so skipping a byte keeps it. The inside flag is tested
    // before alpha because, for a row outside the rectangle, the alpha row is left from an earlier
    // row or not yet filled.
    for (int32_t i = 0; i < 2 * W; ++i) {
      if (inside && i / 2 >= rc.left && i / 2 < rc.right && alpha[i / 2] >= kKeepSharpOdd) continue;
      mid[i] = (uint8_t)((above[i] + row[i] + 1) >> 1);
    }
  }
  FGB_Uninit(&fgb);
  MMemFree(hMem, buf);
  return res;
}

void zepCaculateYuy2(const uint8_t *strip, int32_t firstRow, int32_t rowLimit,
                     const KELM_Context *ctx, uint8_t *dst, int32_t pitch, const uint8_t *alpha,
                     int32_t alphaPitch, int32_t heldBack, int32_t width) {
  if (!strip || !ctx || !dst || !alpha) return;
  const MRECT &rc = ctx->param.rcSoftFocus;
  const int32_t rowBytes = 2 * width;
  // The held-back rows are left out, so the frame keeps its unblurred samples there for the next
  // band.
  for (int32_t y = firstRow; y < rowLimit - heldBack; ++y) {
    const uint8_t *b = strip + (intptr_t)(y - firstRow) * pitch;
    uint8_t *d = dst + (intptr_t)y * pitch;
    if (y < rc.top || y >= rc.bottom || rc.left >= rc.right) {
      memcpy(d, b, (size_t)rowBytes);
      continue;
    }
    const uint8_t *a = alpha + (intptr_t)(y - firstRow) * alphaPitch;
    // With left 5 and right 10, x0 is 4 and x1 is 10: bytes 0 to 7 come from the strip, pixels 4
    // to 9 are composed, and copying resumes at byte 20. Because dst holds sharp samples here,
    // fully blurred pairs must be written too, unlike in BLENDING_YUY2.
    const int32_t x0 = rc.left & ~1, x1 = (rc.right + 1) & ~1;
    memcpy(d, b, (size_t)2 * x0);
    for (int32_t x = x0; x < x1 && x + 1 < width + 1; x += 2) compose_pair(d + 2 * x, b + 2 * x, a[x], a[x + 1], d + 2 * x);
    if (x1 < width) memcpy(d + 2 * x1, b + 2 * x1, (size_t)(rowBytes - 2 * x1));
  }
}

// Splits the frame into n bands of s rows and a last one of L rows. Each band before the last
// reads s + k rows, blurs s + h and finishes s; the rest is blurred again by its successor. The
// handle must stand at its first band on entry.
MRESULT zepSoftFocus_GB_Piece_Full(MHandle hMem, GB_HANDLE *handle, const TORQOFFSCREEN *src,
                                   TORQOFFSCREEN *dst, KELM_Context *ctx, int32_t chromaOnly) {
  (void)chromaOnly;  // only the semi-planar road leaves the luma alone
  if (!handle || !ctx || !src || !dst || !src->ppu8Plane[0] || !dst->ppu8Plane[0] ||
      !ctx->param.pu8MaskBuf)
    return KELM_ERR_INVALID_PARAM;
  const uint32_t fmt = src->u32PixelArrayFormat;
  if (fmt == KELM_PAF_NV21 || fmt == KELM_PAF_NV16)
    return semi_planar(hMem, handle, src, dst, ctx, chromaOnly);
  if (fmt != KELM_PAF_YUYV && fmt != KELM_PAF_RGB24_B8G8R8) return KELM_ERR_UNSUPPORTED;
  ZepParam *p = &ctx->param;
  const int32_t W = handle->width, H = handle->height, pitch = src->pi32Pitch[0];
  const int32_t bpp = fmt == KELM_PAF_YUYV ? 2 : 3;
  if (dst->u32PixelArrayFormat != fmt || src->i32Width != W || src->i32Height != H ||
      dst->i32Width != W || dst->i32Height != H || dst->pi32Pitch[0] != pitch || pitch < bpp * W)
    return KELM_ERR_INVALID_PARAM;
  const bool inPlace = src->ppu8Plane[0] == dst->ppu8Plane[0];

  const int32_t reserved = ZEP_RESIZE_PIECE_WORK_SIZE(W, H);
  if (!strip_buffer(ctx, reserved)) return KELM_ERR_NO_MEMORY;

  const int32_t alphaPitch = round4(W);
  const int32_t k = handle->kernelSize, h = (k + 1) >> 1;
  const int32_t R = p->lStripFree / (alphaPitch + pitch);
  int32_t s = (R - h) & ~1;
  if (s <= h) return KELM_ERR_NO_MEMORY;
  int32_t n = (H - h) / s, L = H - n * s;
  // The last band must fit the strip, and L must exceed k because the band before it reads up to
  // row n * s + k of the frame. With H = 1080, k = 33 and R = 280, s = 262 gives n = 4 and L = 32,
  // too short; s = 260 gives L = 40 and ends the search.
  while (R < L || k >= L) {
    s -= 2;
    if (s <= h) return KELM_ERR_NO_MEMORY;
    n = (H - k) / s;
    L = H - n * s;
  }
  uint8_t *work = p->pu8RotBuf;
  uint8_t *alpha = p->pu8RotBuf + reserved;
  uint8_t *strip = alpha + (intptr_t)R * alphaPitch;
  int32_t buildTables = 1;
  const MRECT rc = p->rcSoftFocus;
  const bool rectOk = rc.left < rc.right && rc.top < rc.bottom;
  const uint8_t *s0 = src->ppu8Plane[0];
  uint8_t *d0 = dst->ppu8Plane[0];

  for (int32_t i = 0; i <= n; ++i) {
    const bool last = i == n;
    const int32_t row = i * s;
    const int32_t rows = last ? L : s;  // rows composed by this band
    const int32_t srcRows = last ? L : s + k;
    const int32_t outRows = last ? L : s + h;
    // When writing to another frame, the surplus rows land in dst unblended and the next band
    // overwrites them.
    uint8_t *out = inPlace ? strip : d0 + (intptr_t)row * pitch;
    MRESULT res = GB_GaussianBlurA_Piece(hMem, s0 + (intptr_t)row * pitch, W, srcRows, pitch, fmt,
                                         out, handle, outRows);
    if (res != KELM_OK) return res;
    const bool meets = rectOk && row < rc.bottom && row + outRows > rc.top;
    if (meets) {
      res = zepImageResize_BL_Piece(work, &buildTables, p->pu8MaskBuf, p->lScaleWidth,
                                    p->lScaleHeight, p->lGrayPitch, alpha, W, H, alphaPitch, row,
                                    row + rows, rc.left, rc.top, rc.right, rc.bottom);
      if (res != KELM_OK) return res;
    }
    // The frame still holds the sharp rows, so in-place YUY2 is composed from the strip in one
    // step. The other cases blend inside out first.
    if (fmt == KELM_PAF_YUYV && inPlace) {
      if (meets)
        zepCaculateYuy2(strip, row, row + outRows, ctx, d0, pitch, alpha, alphaPitch,
                        outRows - rows, W);
      else
        for (int32_t y = 0; y < rows; ++y)
          memcpy(d0 + (intptr_t)(row + y) * pitch, strip + (intptr_t)y * pitch, (size_t)2 * W);
      continue;
    }
    if (meets) {
      for (int32_t y = row; y < row + rows; ++y) {
        if (y < rc.top || y >= rc.bottom) continue;
        const uint8_t *a = alpha + (intptr_t)(y - row) * alphaPitch;
        const uint8_t *sh = s0 + (intptr_t)y * pitch;
        uint8_t *b = out + (intptr_t)(y - row) * pitch;
        if (fmt == KELM_PAF_YUYV) {
          BLENDING_YUY2(sh, a, b, rc.left, rc.right - 1);
        } else {
          for (int32_t x = rc.left; x < rc.right; ++x)
            for (int32_t c = 0; c < 3; ++c) b[3 * x + c] = by_alpha(sh[3 * x + c], b[3 * x + c], a[x]);
        }
      }
    }
    // Only BGR24 arrives here in place; YUY2 has already moved on to the next band.
    if (inPlace)
      for (int32_t y = 0; y < rows; ++y)
        memcpy(d0 + (intptr_t)(row + y) * pitch, strip + (intptr_t)y * pitch, (size_t)bpp * W);
  }
  return KELM_OK;
}

namespace {

MRESULT soft_focus(MHandle hMem, const TORQOFFSCREEN *src, TORQOFFSCREEN *dst, KELM_Context *ctx,
                   int32_t chromaOnly) {
  if (!src || !dst || !ctx || !ctx->param.pu8MaskBuf) return KELM_ERR_INVALID_PARAM;
  const uint32_t fmt = src->u32PixelArrayFormat;
  const bool accepted = chromaOnly ? (fmt == KELM_PAF_NV21 || fmt == KELM_PAF_YUYV || fmt == KELM_PAF_NV16)
                                   : (fmt == KELM_PAF_YUYV || fmt == KELM_PAF_RGB24_B8G8R8 ||
                                      fmt == KELM_PAF_NV21 || fmt == KELM_PAF_NV16);
  if (!accepted) return KELM_ERR_UNSUPPORTED;
  ZepParam *p = &ctx->param;
  const int32_t W = src->i32Width, H = src->i32Height;
  zepMaskRegion(ctx);
  if (p->rcSoftFocus.right > W) p->rcSoftFocus.right = W;
  if (p->rcSoftFocus.bottom > H) p->rcSoftFocus.bottom = H;
  if (p->rcSoftFocus.left < 0) p->rcSoftFocus.left = 0;
  if (p->rcSoftFocus.top < 0) p->rcSoftFocus.top = 0;
  GB_HANDLE *handle = nullptr;
  int32_t kernel = 0;
  MRESULT res = GB_BlurInitial(hMem, &handle, W, H, fmt, p->lSoftExtent, &kernel);
  if (res != KELM_OK) return res;
  if (!handle) return KELM_ERR_INVALID_PARAM;
  res = zepSoftFocus_GB_Piece_Full(hMem, handle, src, dst, ctx, chromaOnly);
  if (res == KELM_OK) {
    // The handle still carries the end of the first pass and must restart at the first band. The
    // second pass takes the first one's output as its sharp frame, so alpha 128 leaves the
    // original sample a direct weight of about a quarter, while alphas from 250 up return it
    // unchanged.
    handle->state = GB_STATE_FIRST;
    res = zepSoftFocus_GB_Piece_Full(hMem, handle, dst, dst, ctx, chromaOnly);
  }
  GB_BlurRelease(hMem, handle);
  return res;
}

}  // namespace

MRESULT zepSoftFocus_Blur(MHandle hMem, const TORQOFFSCREEN *src, TORQOFFSCREEN *dst,
                          KELM_Context *ctx) {
  return soft_focus(hMem, src, dst, ctx, 0);
}

MRESULT zepSoftFocus_Blur_UV(MHandle hMem, const TORQOFFSCREEN *src, TORQOFFSCREEN *dst,
                             KELM_Context *ctx) {
  return soft_focus(hMem, src, dst, ctx, 1);
}

}  // extern "C"
