/* Whole-image colour guided filter and the block driver. */
#include "filters/guided3d_whole.h"

#include <string.h>

#include "filters/guided3d_common.h"
#include "kelm.h"
#include "vantrel.h"

namespace {

// Filters row by row on the calling thread and reports a status. An image without pixels counts as
// success, and a failed make leaves the result at KELM_ERR_NO_MEMORY.
template <class E>
int32_t whole(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t rIn,
              float eps) {
  if (guided3d::bad_args(I, p, q, rIn)) return KELM_ERR_INVALID_PARAM;
  const int32_t w = I->width, h = I->height;
  if (w < 1 || h < 1) return KELM_OK;
  const int32_t r = guided3d::effective_radius(I, rIn);
  guided3d::Run<E> run;
  // 2r + 36 slots: the coefficient integral holds at most 2r + 33 rows, the
  // band stage's integrals 2r + 34.
  int32_t res = KELM_ERR_NO_MEMORY;
  if (run.make(hMem, I, p, q, r, eps, guided3d::slot_count(r, 36, h))) {
    res = KELM_OK;
    for (int32_t y = 0; y < h && res == KELM_OK; ++y) {
      const int32_t y0 = y - r > 0 ? y - r : 0;
      // With r = 8 and h = 100, row 50 uses integral rows 42 and 59, a window of 17 rows; row 99
      // uses 91 and 100.
      const int32_t y1 = (int64_t)y + r + 1 < h ? y + r + 1 : h;
      // y0 does not decrease as y grows, so the dropped rows are not needed again and their slots
      // are free for extend.
      rollint::drop_below<E>(run.R4, y0);
      // Too few slots cannot happen with the counts above; the check keeps
      // a missing row from ever being read.
      if (!run.extend(y1, h)) {
        res = KELM_ERR_INVALID_PARAM;
        break;
      }
      const uint8_t *g = I->rowPtrs[y];
      uint8_t *o = q->rowPtrs[y];
      for (int32_t x = 0; x < w; ++x) o[x] = guided3d::output_pixel<E>(run.R4, g, x, w, r, y0, y1);
    }
  }
  run.release(hMem);
  return res;
}

// Pixel rectangle of one block; x1 and y1 are exclusive.
struct Block {
  int32_t x0, y0, x1, y1;
};

// Splits the mask p into bx by by blocks, copies those classed 0 or 255 straight to q, and filters
// the others with a margin of r, merging the results by maximum. When most blocks are mixed it
// filters the whole image instead.
template <class E>
void blocks(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q, int32_t rIn,
            float eps, int32_t bx, int32_t by) {
  if (guided3d::bad_args(I, p, q, rIn) || bx < 1 || by < 1) return;
  const int32_t W = p->width, H = p->height;
  if (W < 1 || H < 1) return;
  const int32_t r = guided3d::effective_radius(I, rIn);
  // The last column and row take the remainder: W = 103 with bx = 10 gives bw = 10 and a last
  // block from 90 to 103. With bx > W, bw is 0 and the last column spans the full width.
  const int32_t bw = W / bx, bh = H / by;
  const int64_t n = (int64_t)bx * by;
  // Keeps the table's byte count within int32 before it is cast to MLong.
  if (n > INT32_MAX / (int64_t)sizeof(Block)) return;
  Block *table = static_cast<Block *>(MMemAlloc(hMem, (MLong)(n * sizeof(Block))));
  if (!table) return;
  int32_t *cls = static_cast<int32_t *>(MMemAlloc(hMem, (MLong)(n * sizeof(int32_t))));
  ImageRec *pBlock = nullptr, *qBlock = nullptr;
  // The braces that follow end the scope of their initialised locals before the label, since a
  // goto may not jump into the scope of such variables.
  if (!cls) goto done;
  {
    int64_t mixed = 0;
    for (int32_t j = 0; j < by; ++j)
      for (int32_t i = 0; i < bx; ++i) {
        Block &b = table[(int64_t)j * bx + i];
        b.x0 = i * bw;
        b.x1 = i == bx - 1 ? W : (i + 1) * bw;
        b.y0 = j * bh;
        b.y1 = j == by - 1 ? H : (j + 1) * bh;
        // Only neighbours within a row are compared.
        int32_t c = p->rowPtrs[b.y0][b.x0];
        for (int32_t y = b.y0; y < b.y1 && c >= 0; ++y) {
          const uint8_t *row = p->rowPtrs[y];
          for (int32_t x = b.x0; x < b.x1 - 1; ++x)
            if (row[x] != row[x + 1]) {
              c = -1;
              break;
            }
        }
        // The class is the first pixel's value, or -1 once a row holds two different neighbours.
        // Rows that are uniform but differ from each other still keep the first pixel's class.
        cls[(int64_t)j * bx + i] = c;
        mixed += c < 0;
      }
    // Integer division: 16 blocks give a limit of 12, and a single block gives 0, so it always
    // takes this path.
    if (mixed >= (8 * n) / 10) {
      whole<E>(hMem, I, p, q, r, eps);
      goto done;
    }
    // Work maps large enough for the largest grown block: the last column
    // and row of blocks take the remainder, which can be wider than the
    // others by up to bx - 1 pixels.
    const int32_t lastW = W - (bx - 1) * bw, lastH = H - (by - 1) * bh;
    const int32_t maxW = lastW > bw ? lastW : bw, maxH = lastH > bh ? lastH : bh;
    const int32_t gw = (int64_t)maxW + 2 * (int64_t)r < W ? maxW + 2 * r : W;
    const int32_t gh = (int64_t)maxH + 2 * (int64_t)r < H ? maxH + 2 * r : H;
    pBlock = createimg(hMem, gw, gh, 8, 1);
    qBlock = pBlock ? createimg(hMem, gw, gh, 8, 1) : nullptr;
    if (!qBlock) goto done;
    for (int64_t k = 0; k < n; ++k) {
      const Block &b = table[k];
      // A flat block of another value, such as 128, is not counted as mixed above but is still
      // filtered. Copying from p, not filling with the class, keeps rows that differ intact.
      if (cls[k] == 0 || cls[k] == 255) {
        // This replaces whatever the margin of an earlier block left here; later neighbours can
        // still raise it.
        for (int32_t y = b.y0; y < b.y1; ++y)
          memcpy(q->rowPtrs[y] + b.x0, p->rowPtrs[y] + b.x0, (size_t)(b.x1 - b.x0));
        continue;
      }
      const int32_t gx0 = b.x0 - r > 0 ? b.x0 - r : 0, gy0 = b.y0 - r > 0 ? b.y0 - r : 0;
      const int32_t gx1 = (int64_t)b.x1 + r < W ? b.x1 + r : W;
      const int32_t gy1 = (int64_t)b.y1 + r < H ? b.y1 + r : H;
      if (gx1 <= gx0 || gy1 <= gy0) continue;
      for (int32_t y = gy0; y < gy1; ++y)
        memcpy(pBlock->rowPtrs[y - gy0], p->rowPtrs[y] + gx0, (size_t)(gx1 - gx0));
      // The work maps are larger than most regions, so their size is set to this one for whole,
      // which requires matching images.
      pBlock->width = qBlock->width = gx1 - gx0;
      pBlock->height = qBlock->height = gy1 - gy0;
      ImageRec *view = createimg_pesudo(hMem, I->rowPtrs[gy0] + gx0 * I->nChannels, gx1 - gx0,
                                        gy1 - gy0, 8, 3, I->widthStep);
      if (!view) continue;
      if (whole<E>(hMem, view, pBlock, qBlock, r, eps) == KELM_OK) {
        for (int32_t y = gy0; y < gy1; ++y) {
          uint8_t *o = q->rowPtrs[y];
          const uint8_t *f = qBlock->rowPtrs[y - gy0];
          for (int32_t x = gx0; x < gx1; ++x)
            if (f[x - gx0] > o[x]) o[x] = f[x - gx0];
        }
      }
      release_img_pesudo(hMem, &view);
    }
    // Back to the size they were created with before they are released.
    pBlock->width = qBlock->width = gw;
    pBlock->height = qBlock->height = gh;
  }

done:
  // Reached from every exit after the table is allocated, so the other three pointers may still be
  // null.
  if (qBlock) release_img(hMem, &qBlock);
  if (pBlock) release_img(hMem, &pBlock);
  if (cls) MMemFree(hMem, cls);
  MMemFree(hMem, table);
}

}  // namespace

extern "C" {

int32_t guided_filter_3d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                           int32_t r, float eps) {
  return whole<int64_t>(hMem, I, p, q, r, eps);
}
int32_t guided_filter_3d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                         int32_t r, float eps) {
  return whole<uint32_t>(hMem, I, p, q, r, eps);
}
void guided_filter_bin_blocks3d64(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                                  int32_t r, float eps, int32_t bx, int32_t by) {
  blocks<int64_t>(hMem, I, p, q, r, eps, bx, by);
}
void guided_filter_bin_blocks3d(MHandle hMem, const ImageRec *I, const ImageRec *p, ImageRec *q,
                                int32_t r, float eps, int32_t bx, int32_t by) {
  blocks<uint32_t>(hMem, I, p, q, r, eps, bx, by);
}

}  // extern "C"
