#include "render/softfocus.h"

#include <string.h>

#include "image/resize_bl.h"
#include "image/yuy2blur.h"
#include "vantrel.h"

namespace {

constexpr int32_t kKeepSharp = 250;
constexpr int32_t kKeepSharpOdd = 240;

inline int32_t round4(int32_t v) { return (v + 3) & ~3; }

inline uint8_t blend(int32_t sharp, int32_t blurred, int32_t a) {
  return (uint8_t)(((blurred << 8) + (sharp - blurred) * a) >> 8);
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
  if (maxY < 0 || minY >= maxY || !(p->fScale > 0.0f)) return;
  const double s = (double)p->fScale;
  p->rcSoftFocus.left = (MLong)((double)minX / s + 0.5);
  p->rcSoftFocus.right = (MLong)((double)(maxX + 1) / s + 0.5);
  p->rcSoftFocus.top = (MLong)((double)minY / s + 0.5) & ~1;
  p->rcSoftFocus.bottom = ((MLong)((double)(maxY + 1) / s + 0.5) + 1) & ~1;
}

void BLENDING_YUY2(const uint8_t *sharp, const uint8_t *alpha, uint8_t *dst, int32_t first,
                   int32_t last) {
  if (!sharp || !alpha || !dst || last < first) return;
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
  const int32_t radiusF = (int32_t)((float)p->lSoftExtent * 0.25f + 0.5f);
  const int32_t radius = radiusF > 1 ? radiusF : 1;
  zepMaskRegion(ctx);
  MRECT rc = p->rcSoftFocus;
  if (rc.right > W) rc.right = W;
  if (rc.bottom > H) rc.bottom = H;
  if (rc.left < 0) rc.left = 0;
  if (rc.top < 0) rc.top = 0;
  p->rcSoftFocus = rc;

  const int32_t workBytes = ZEP_RESIZE_PIECE_WORK_SIZE(W, H);
  const int32_t alphaPitch = round4(W);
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
    for (int32_t i = 0; i < 2 * W; ++i) {
      if (inside && i / 2 >= rc.left && i / 2 < rc.right && alpha[i / 2] >= kKeepSharpOdd) continue;
      mid[i] = (uint8_t)((above[i] + row[i] + 1) >> 1);
    }
  }
  FGB_Uninit(&fgb);
  MMemFree(hMem, buf);
  return res;
}

}  // extern "C"
