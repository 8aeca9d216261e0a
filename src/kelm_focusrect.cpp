// Background focus rectangle: the most textured of four candidate blocks
// away from the subject and towards the top of the scene.
#include <stdlib.h>

#include "kelm_context.h"

namespace {

struct Luma {
  const MByte *base;
  MLong pitch;
  MLong step;  // bytes from one luma sample to the next
  int at(MLong x, MLong y) const { return base[(intptr_t)y * pitch + (intptr_t)x * step]; }
};

// Sum of vertical and horizontal absolute differences inside the block; the
// first column is compared with the pixel just left of the block. The block
// is clipped to the frame.
int64_t block_texture(const Luma &p, const MRECT &r, MLong w, MLong h, MLong s) {
  if (s <= 1) return 0;
  const MLong left = r.left < 1 ? 1 : r.left;  // column left - 1 must exist
  const MLong right = r.right > w ? w : r.right;
  const MLong top = r.top < 0 ? 0 : r.top;
  const MLong bottom = r.bottom > h ? h : r.bottom;
  int64_t sum = 0;
  for (MLong y = top + 1; y < bottom; ++y) {
    for (MLong x = left; x < right - 1; ++x) {
      const int v = p.at(x, y);
      sum += abs(v - p.at(x, y - 1)) + abs(v - p.at(x - 1, y));
    }
  }
  return sum;
}

MRECT block(MLong x, MLong y, MLong s) { return MRECT{x, y, x + s, y + s}; }

}  // namespace

extern "C" MRESULT KELM_GetFocusRect(MHandle hHandle, const TORQOFFSCREEN *pFrame,
                                     KELM_FocusRect *pFocus) {
  const KELM_Context *ctx = static_cast<const KELM_Context *>(hHandle);
  if (!ctx || !pFrame || !pFocus || ctx->lStructSize != KELM_CONTEXT_SIZE_TAG)
    return KELM_ERR_INVALID_PARAM;
  if (!pFrame->ppu8Plane[0]) return KELM_ERR_INVALID_PARAM;
  const MLong W = pFrame->i32Width, H = pFrame->i32Height;
  const MRECT &u = pFocus->rcFocus;
  if (u.left < 0 || u.right > W || u.top < 0 || u.bottom > H || u.left >= u.right ||
      u.top >= u.bottom)
    return KELM_ERR_INVALID_PARAM;
  const MLong angle = pFocus->lCameraAngle;
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return KELM_ERR_INVALID_PARAM;

  const MLong s = (W < H ? W : H) >> 3;
  MRECT cand[4];
  if (angle == 0 || angle == 180) {
    const MLong cx = (u.left + u.right) >> 1;
    if (cx > (5 * W) >> 3 || cx < (3 * W) >> 3) {
      const MLong x0 = cx > (5 * W) >> 3 ? s : W - 3 * s, y0 = s;
      cand[0] = block(x0, y0, s);
      cand[1] = block(x0 + s, y0, s);
      cand[2] = block(x0, y0 + s, s);
      cand[3] = block(x0 + s, y0 + s, s);
    } else {
      cand[0] = block(s, s, s);
      cand[1] = block(s, 2 * s, s);
      cand[2] = block(W - 2 * s, s, s);
      cand[3] = block(W - 2 * s, 2 * s, s);
    }
  } else {
    const MLong cy = (u.top + u.bottom) >> 1;
    if (cy > (5 * H) >> 3 || cy < (3 * H) >> 3) {
      const MLong x0 = s, y0 = cy > (5 * H) >> 3 ? s : H - 3 * s;
      cand[0] = block(x0, y0, s);
      cand[1] = block(x0, y0 + s, s);
      cand[2] = block(x0 + s, y0, s);
      cand[3] = block(x0 + s, y0 + s, s);
    } else {
      cand[0] = block(s, s, s);
      cand[1] = block(2 * s, s, s);
      cand[2] = block(s, H - 2 * s, s);
      cand[3] = block(2 * s, H - 2 * s, s);
    }
  }
  for (MRECT &r : cand) {
    if (angle == 180) r = MRECT{r.left, H - r.bottom, r.right, H - r.top};
    if (angle == 270) r = MRECT{W - r.right, r.top, W - r.left, r.bottom};
  }

  const bool yuyv = pFrame->u32PixelArrayFormat == KELM_PAF_YUYV;
  const Luma luma = {pFrame->ppu8Plane[0], pFrame->pi32Pitch[0], yuyv ? 2 : 1};
  int64_t best = -1;
  for (const MRECT &r : cand) {
    const int64_t t = block_texture(luma, r, W, H, s);
    if (t > best) {
      best = t;
      pFocus->rcFocus = r;
    }
  }
  return KELM_OK;
}
