// Work-size colour and gray copies of both frames, and the quarter-turn
// rotations the person steps use.
#include "zepworkimg.h"

#include "image/imgops.h"
#include "image/kivresize.h"
#include "vantrel.h"

namespace {

// Wraps pixels without copying or owning them. The buffer must hold lColorPitch bytes for each of
// lScaleHeight rows.
TORQOFFSCREEN bgr_descriptor(MByte *pixels, const ZepParam *p) {
  TORQOFFSCREEN d = {};
  d.u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8;
  d.i32Width = p->lScaleWidth;
  d.i32Height = p->lScaleHeight;
  d.ppu8Plane[0] = pixels;
  d.pi32Pitch[0] = p->lColorPitch;
  return d;
}

// Rotates w x h pixels of `bpp` bytes; see zepRotate_Gray.
void rotate(const MByte *src, MLong w, MLong h, MLong srcPitch, MByte *dst, MLong dstPitch,
            MLong code, int bpp) {
  // Clockwise turn: source (x, y) lands in row x, column h - 1 - y. With w = 4 and h = 3, pixel
  // (0, 0) goes to row 0, column 2. The output is h wide and w high, so dstPitch must cover h *
  // bpp bytes, and src and dst must not overlap.
  if (code == 2) {
    for (MLong y = 0; y < h; ++y) {
      const MByte *s = src + (intptr_t)y * srcPitch;
      MByte *d = dst + (intptr_t)(h - 1 - y) * bpp;
      for (MLong x = 0; x < w; ++x)
        for (int c = 0; c < bpp; ++c) d[(intptr_t)x * dstPitch + c] = s[x * bpp + c];
    }
  } else if (code == 3) {
    // Counter-clockwise turn: source (x, y) lands in row w - 1 - x, column y. Run with the swapped
    // sizes, it undoes code 2.
    for (MLong y = 0; y < h; ++y) {
      const MByte *s = src + (intptr_t)y * srcPitch;
      MByte *d = dst + (intptr_t)y * bpp;
      for (MLong x = 0; x < w; ++x)
        for (int c = 0; c < bpp; ++c) d[(intptr_t)(w - 1 - x) * dstPitch + c] = s[x * bpp + c];
    }
  } else {
    // The copy ignores dstPitch: dst keeps the source's pitch and must hold srcPitch * h bytes.
    MMemCpy(dst, src, srcPitch * h);
  }
}

}  // namespace

extern "C" {

void *MThreadProc_ColorPrepare1(void *arg) {
  ZepColorSlot *slot = static_cast<ZepColorSlot *>(arg);
  ZepParam *p = slot->psfParam;
  const TORQOFFSCREEN dst = bgr_descriptor(p->pu8ColorBuf, p);
  slot->result = KivResizeToBGR(nullptr, p->pFgFrame, &dst);
  // pColorImg is a header over pu8ColorBuf, so the gray image is made from the pixels just
  // resized.
  if (slot->result == KELM_OK) to_gray(p->pColorImg, p->pGrayFg);
  return nullptr;
}

void *MThreadProc_ColorPrepare2(void *arg) {
  ZepColorSlot *slot = static_cast<ZepColorSlot *>(arg);
  ZepParam *p = slot->psfParam;
  // The background's colour pixels live only until its gray image is made; pu8ColorBuf holds the
  // foreground alone.
  ImageRec *tmp = createimg(nullptr, p->lScaleWidth, p->lScaleHeight, 8, 3);
  if (!tmp) {
    slot->result = KELM_ERR_NO_MEMORY;
    return nullptr;
  }
  // createimg rounds 3 x width up to a multiple of 4: the colour pitch.
  const TORQOFFSCREEN dst = bgr_descriptor(tmp->imageData, p);
  slot->result = KivResizeToBGR(nullptr, p->pBgFrame, &dst);
  if (slot->result == KELM_OK) to_gray(tmp, p->pGrayBg);
  release_img(nullptr, &tmp);
  return nullptr;
}

MRESULT zepPrepareColorImages(MHandle hMemMgr, ZepParam *p) {
  const MLong w = p->lScaleWidth, h = p->lScaleHeight;
  // Buffers are created only while null and reused by later calls, which rewrite their pixels.
  // After a failed allocation, those already made stay in p.
  if (!p->pu8ColorBuf)
    p->pu8ColorBuf = static_cast<MByte *>(MMemAlloc(hMemMgr, (h + 12) * p->lColorPitch));
  if (p->pu8ColorBuf && !p->pColorImg)
    p->pColorImg = createimg_pesudo(hMemMgr, p->pu8ColorBuf, w, h, 8, 3, p->lColorPitch);
  if (!p->pGrayFg) p->pGrayFg = createimg(hMemMgr, w, h, 8, 1);
  if (!p->pGrayBg) p->pGrayBg = createimg(hMemMgr, w, h, 8, 1);
  if (!p->pu8ColorBuf || !p->pColorImg || !p->pGrayFg || !p->pGrayBg) return KELM_ERR_NO_MEMORY;
  if (!p->pFgFrame || !p->pBgFrame) return KELM_ERR_INVALID_PARAM;

  ZepColorSlot fg = {p, KELM_OK}, bg = {p, KELM_OK};
  ThreadHandle t1 = sorvanti_MThreadCreateOrRun(MThreadProc_ColorPrepare1, &fg);
  ThreadHandle t2 = sorvanti_MThreadCreateOrRun(MThreadProc_ColorPrepare2, &bg);
  // Both joins must come before any return: the workers write into fg and bg, which live on this
  // stack.
  MThreadJoinExit(&t1);
  MThreadJoinExit(&t2);
  // A failed reduction leaves a work image unwritten: the analysis stops.
  if (fg.result != KELM_OK) return fg.result;
  return bg.result;
}

void zepRotate_Gray(const MByte *src, MLong w, MLong h, MLong srcPitch, MByte *dst,
                    MLong dstPitch, MLong code) {
  rotate(src, w, h, srcPitch, dst, dstPitch, code, 1);
}

void zepRotate_BGR24(const MByte *src, MLong w, MLong h, MLong srcPitch, MByte *dst,
                     MLong dstPitch, MLong code) {
  rotate(src, w, h, srcPitch, dst, dstPitch, code, 3);
}

// W and H are the unrotated size, in the same coordinates as the rectangles. Right and bottom are
// exclusive, so no 1 is subtracted: with H = 100, code 2 turns top 10, bottom 30 into left 70,
// right 90. The rectangles are overwritten, so a caller needing the old ones saves them first.
void zepRotate_Face(ZepParam *p, MLong W, MLong H) {
  for (MLong i = 0; i < p->lFaceNum && i < KELM_MAX_FACES; ++i) {
    const MRECT r = p->rcFace[i];
    if (p->lFaceOrient == 2)
      p->rcFace[i] = MRECT{H - r.bottom, r.left, H - r.top, r.right};
    else if (p->lFaceOrient == 3)
      p->rcFace[i] = MRECT{r.top, W - r.right, r.bottom, W - r.left};
  }
}

}  // extern "C"
