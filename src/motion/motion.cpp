/*
 * Computes a vector per 8 x 8 block for a pair of gray frames and can spread the result into
 * per-cell maps. A global shift found on half-size copies fills a work field, which then acts as
 * the temporal predictor of a search running from quarter to full size. That search replaces the
 * work field's vectors block by block and writes the quadrant vectors into the caller's field. Two
 * median passes follow, from the field to the work field and back, so the result ends in the
 * caller's field. The flow routine wraps this with scaling of the two images to a common size
 * beforehand and the map output afterwards.
 */
#include "motion/motion.h"

#include <string.h>

#include "image/hostresize.h"
#include "motion/globalshift.h"
#include "vantrel.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t med3(int32_t a, int32_t b, int32_t c) {
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}
inline int32_t clamp8(int32_t v) { return v < -8 ? -8 : (v > 8 ? 8 : v); }

// A predictor in half-size units: halved toward zero, clamped to -8..8.
MotionVector halve(MotionVector v) {
  // A shift of 40 becomes 20 and is then cut to 8, the same reach a doubled quarter-size vector of
  // 4 has.
  v.dx = (int8_t)clamp8(v.dx / 2);
  v.dy = (int8_t)clamp8(v.dy / 2);
  return v;
}

inline bool sameVec(const MotionVector &a, const MotionVector &b) {
  return a.dx == b.dx && a.dy == b.dy;
}

const MotionVector kZero = {0, 0, 0};

}  // namespace

extern "C" {

MotionVectorField mv_alloc(MHandle hMem, int32_t cols, int32_t rows) {
  if (cols <= 0 || rows <= 0) return nullptr;
  MotionVector **table =
      (MotionVector **)MMemAlloc(hMem, (MLong)(sizeof(MotionVector *) * rows));
  if (!table) return nullptr;
  const size_t bytes = sizeof(MotionVector) * (size_t)cols * rows;
  MotionVector *block = (MotionVector *)MMemAlloc(hMem, (MLong)bytes);
  if (!block) {
    MMemFree(hMem, table);
    return nullptr;
  }
  memset(block, 0, bytes);
  // Row 0 points at the start of the block; mv_free relies on this to find it, so the row pointers
  // must not be reordered.
  for (int32_t r = 0; r < rows; ++r) table[r] = block + (size_t)r * cols;
  return table;
}

void mv_free(MHandle hMem, MotionVectorField field) {
  if (!field) return;
  MMemFree(hMem, field[0]);
  MMemFree(hMem, field);
}

void get_mv_candidate_s3(int32_t c, int32_t r, MotionVectorField f,
                         int32_t cols, int32_t rows, MotionVector *out) {
  (void)rows;
  if (r == 0) {
    *out = c > 0 ? f[0][c - 1] : kZero;
    return;
  }
  // With blocks visited row by row, these three neighbours already hold vectors found in the
  // current pass.
  const MotionVector left = c > 0 ? f[r][c - 1] : kZero;
  const MotionVector top = f[r - 1][c];
  const MotionVector tr = c + 1 < cols ? f[r - 1][c + 1] : kZero;
  out->dx = (int8_t)med3(left.dx, top.dx, tr.dx);
  out->dy = (int8_t)med3(left.dy, top.dy, tr.dy);
  out->cost = top.cost;
}

void get_mv_candidate_t3(int32_t c, int32_t r, MotionVectorField f,
                         int32_t cols, int32_t rows, MotionVector *out) {
  // The co-located block and the row below have not been visited yet in a row-by-row pass, so they
  // still hold the values from before the search.
  const MotionVector co = f[r][c];
  if (r + 1 >= rows) {
    *out = co;
    return;
  }
  const MotionVector ll = c > 0 ? f[r + 1][c - 1] : kZero;
  const MotionVector lr = c + 1 < cols ? f[r + 1][c + 1] : kZero;
  MotionVector m;
  m.dx = (int8_t)med3(co.dx, ll.dx, lr.dx);
  m.dy = (int8_t)med3(co.dy, ll.dy, lr.dy);
  m.cost = co.cost;
  *out = (r == 0 && m.dy < 0) ? co : m;
}

int32_t motion_estimation_multi_res(const MotionPyramid *ref,
                                    const MotionPyramid *cur, int32_t levels,
                                    int32_t useTemporal, MotionVectorField f16,
                                    MotionVectorField f8, int32_t cols,
                                    int32_t rows, int32_t bw, int32_t bh) {
  if (bw != 8 || bh != 8 || levels != 3) return -1;
  const MotionPyramid &r0 = ref[0], &r1 = ref[1], &r2 = ref[2];
  const MotionPyramid &c0 = cur[0], &c1 = cur[1], &c2 = cur[2];
  // Blocks whose 16 x 16 full-size block would leave the frame (the
  // quarter level rounds up) or whose quadrants would leave the 8 x 8
  // field are not searched.
  int32_t bc = c2.width / 4, br = c2.height / 4;
  // A frame 30 pixels wide with a quarter level 8 wide would give 2 blocks, but only one whole
  // 16-pixel block fits.
  if (bc > c0.width / 16) bc = c0.width / 16;
  if (br > c0.height / 16) br = c0.height / 16;
  if (bc > cols / 2) bc = cols / 2;
  if (br > rows / 2) br = rows / 2;
  for (int32_t r = 0; r < br; ++r) {
    for (int32_t c = 0; c < bc; ++c) {
      MotionVector b, u;
      // This search needs no predictor: it starts from the zero vector and also yields the
      // runner-up u, which is used only without the temporal predictor. Doubling turns the vectors
      // into half-size pixels.
      bbgd_search_2(r2.data, c2.data, c2.width, c2.height, c2.stride, 4 * c,
                    4 * r, 4, 4, 4, &b, &u);
      b.dx = (int8_t)(2 * b.dx);
      b.dy = (int8_t)(2 * b.dy);
      MotionVector second, s;
      if (useTemporal) {
        get_mv_candidate_t3(c, r, f16, bc, br, &second);
        second = halve(second);
      } else {
        second = u;
        second.dx = (int8_t)(2 * u.dx);
        second.dy = (int8_t)(2 * u.dy);
      }
      get_mv_candidate_s3(c, r, f16, bc, br, &s);
      s = halve(s);
      MotionVector cand[3];
      int32_t nc = 0;
      cand[nc++] = b;
      // Equal starts would repeat the same descent, so only distinct ones are searched. The order
      // matters for ties below.
      if (!sameVec(second, b)) cand[nc++] = second;
      if (!sameVec(s, b) && !sameVec(s, second)) cand[nc++] = s;
      int32_t win = 0;
      for (int32_t k = 0; k < nc; ++k) {
        bbgd_search(r1.data, c1.data, c1.width, c1.height, c1.stride, 8 * c,
                    8 * r, 8, 8, 4, &cand[k]);
        // On equal cost the later candidate wins, so the spatial predictor is preferred to the
        // second one, and that to the quarter-size result.
        if (cand[k].cost <= cand[win].cost) win = k;
      }
      const int8_t vx = (int8_t)(2 * cand[win].dx);
      const int8_t vy = (int8_t)(2 * cand[win].dy);
      MotionVector *whole = &f16[r][c];
      whole->dx = vx;
      whole->dy = vy;
      MotionVector *q[4] = {&f8[2 * r][2 * c], &f8[2 * r][2 * c + 1],
                            &f8[2 * r + 1][2 * c], &f8[2 * r + 1][2 * c + 1]};
      // The joint search measures all offsets from the block's centre and adds them to each
      // vector, so the quadrants must start with the same vector as the block.
      for (MotionVector *v : q) {
        v->dx = vx;
        v->dy = vy;
      }
      // The block's result replaces the seed in f16 and becomes a spatial predictor for the blocks
      // to its right and below; the quadrants are the output in f8.
      bbgd_search_5(r0.data, c0.data, c0.width, c0.height, c0.stride, 16 * c,
                    16 * r, 16, 16, 2, whole, q[0], q[1], q[2], q[3]);
    }
  }
  return 0;
}

int32_t vector_median_d2(const int32_t *xs, const int32_t *ys, int32_t n) {
  if (n < 3) return 0;
  int32_t bestIdx = 0, bestSum = -1;
  for (int32_t i = 0; i < n; ++i) {
    int32_t sum = 0;
    for (int32_t j = 0; j < n; ++j) sum += iabs(xs[i] - xs[j]) + iabs(ys[i] - ys[j]);
    if (bestSum < 0 || sum < bestSum) {
      bestSum = sum;
      bestIdx = i;
    }
  }
  // The integer division sets the limit: among nine vectors, eight zeros and one (72, 0) give a
  // least sum of 72, and 72 / 9 = 8 selects a zero vector. With (71, 0) the quotient is 7 and -1
  // is returned, so even the outlier keeps its own vector.
  return bestSum / n > 7 ? bestIdx : -1;
}

void motion_mv_median(MotionVectorField src, MotionVectorField dst,
                      int32_t cols, int32_t rows) {
  // src and dst must be different fields, otherwise later blocks would take already smoothed
  // neighbours into their median.
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      int32_t xs[9], ys[9], n = 0;
      for (int32_t j = r - 1; j <= r + 1; ++j) {
        if (j < 0 || j >= rows) continue;
        for (int32_t i = c - 1; i <= c + 1; ++i) {
          if (i < 0 || i >= cols) continue;
          xs[n] = src[j][i].dx;
          ys[n] = src[j][i].dy;
          ++n;
        }
      }
      const int32_t k = vector_median_d2(xs, ys, n);
      dst[r][c].dx = (int8_t)(k >= 0 ? xs[k] : src[r][c].dx);
      dst[r][c].dy = (int8_t)(k >= 0 ? ys[k] : src[r][c].dy);
    }
  }
}

void mv_copy(MotionVector **dst, MotionVector *const *src, int32_t cols,
             int32_t rows) {
  // Going through the row tables lets the two fields have different widths.
  for (int32_t r = 0; r < rows; ++r)
    memmove(dst[r], src[r], sizeof(MotionVector) * (size_t)cols);
}

void motion_mv_interp(MotionVector *const *src, int32_t cols, int32_t rows,
                      int32_t fx, int32_t fy, MotionVector **dst,
                      int32_t dcols, int32_t drows) {
  if (cols <= 0 || rows <= 0 || fx <= 0 || fy <= 0) return;
  // Source blocks that would land beyond the destination are cut off.
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t j = r * fy; j < (r + 1) * fy && j < drows; ++j) {
      for (int32_t c = 0; c < cols; ++c)
        for (int32_t i = c * fx; i < (c + 1) * fx && i < dcols; ++i)
          dst[j][i] = src[r][c];
      // Each cell copies its left neighbour, which carries the last source column outwards: with 3
      // columns, fx = 2 and dcols = 8, cells 6 and 7 take the vector of cell 5. The rows below
      // copy whole rows and so need this done first.
      for (int32_t i = cols * fx; i < dcols; ++i) dst[j][i] = dst[j][i - 1];
    }
  }
  for (int32_t j = rows * fy; j < drows; ++j) {
    if (j == 0) break;
    memcpy(dst[j], dst[j - 1], sizeof(MotionVector) * (size_t)dcols);
  }
}

int32_t zepMotionEstimate(MHandle hMem, const uint8_t *reference,
                          const uint8_t *current, int32_t width,
                          int32_t height, int32_t pitch,
                          MotionVectorField field, int32_t outCols,
                          int32_t outRows) {
  if (!reference || !current || !field || width < 16 || height < 16 ||
      pitch < width)
    return 2;
  const int32_t cols = width / 8, rows = height / 8;
  // Callers may round the block count up: a width of 362 accepts 45 or 46 columns.
  if ((outCols != cols && outCols != cols + 1) ||
      (outRows != rows && outRows != rows + 1))
    return 2;
  MotionVectorField work = mv_alloc(hMem, cols, rows);
  if (!work) return 4;
  // Half-size copies for the global shift, then its scratch, in one block.
  const int32_t hw = width / 2, hh = height / 2, hp = (hw + 3) & ~3;
  const int64_t halves = 2 * (int64_t)hh * hp;
  int64_t bytes = ((int64_t)2 * width * height + 3) & ~(int64_t)3;
  const int64_t need = halves + zepGlobalShiftScratchSize(hw, hh);
  if (bytes < need) bytes = need;
  // A size above INT32_MAX is not requested and ends like a failed allocation, with 4.
  uint8_t *buf = bytes <= INT32_MAX ? (uint8_t *)MMemAlloc(hMem, (MLong)bytes) : nullptr;
  if (!buf) {
    mv_free(hMem, work);
    return 4;
  }
  uint8_t *ha = buf, *hb = buf + (intptr_t)hh * hp;
  for (int32_t y = 0; y < hh; ++y) {
    const uint8_t *a0 = reference + (intptr_t)(2 * y) * pitch, *a1 = a0 + pitch;
    const uint8_t *b0 = current + (intptr_t)(2 * y) * pitch, *b1 = b0 + pitch;
    for (int32_t x = 0; x < hw; ++x) {
      ha[(intptr_t)y * hp + x] = (uint8_t)((a0[2 * x] + a0[2 * x + 1] + a1[2 * x] + a1[2 * x + 1] + 2) >> 2);
      hb[(intptr_t)y * hp + x] = (uint8_t)((b0[2 * x] + b0[2 * x + 1] + b1[2 * x] + b1[2 * x + 1] + 2) >> 2);
    }
  }
  ZepShift s = {0, 0};
  // The reference goes in as the first image, so the shift has the same sense as the vectors: from
  // a position in the current frame to its match in the reference.
  zepGlobalShiftPyramid(ha, hb, hw, hh, hp, buf + halves, &s);
  MMemFree(hMem, buf);
  // Vectors are 8-bit: a global shift beyond their range is clamped.
  int32_t sx = 2 * s.dx, sy = 2 * s.dy;
  sx = sx < -127 ? -127 : (sx > 127 ? 127 : sx);
  sy = sy < -127 ? -127 : (sy > 127 ? 127 : sy);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      // These seeds reach the search through the temporal predictor, which halves and clamps them,
      // so a large global shift only sets the direction of the first guess.
      work[r][c].dx = (int8_t)sx;
      work[r][c].dy = (int8_t)sy;
      work[r][c].cost = ZEP_MV_FIRST_COST;
    }
  MotionPyramid pr[3], pc[3];
  int32_t res = AllocImagePyramid(hMem, width, height, pitch, 0, pr, 3);
  if (res != 0) {
    mv_free(hMem, work);
    return res;
  }
  res = AllocImagePyramid(hMem, width, height, pitch, 0, pc, 3);
  if (res != 0) {
    FreeImagePyramid(hMem, 0, pr);
    mv_free(hMem, work);
    return res;
  }
  GenerateImagePyramid(reference, width, height, pitch, PYRAMID_MODE_GRAY, pr, 3);
  GenerateImagePyramid(current, width, height, pitch, PYRAMID_MODE_GRAY, pc, 3);
  // work is sized for 8 x 8 blocks but used here as the 16 x 16 field, which fills only its upper
  // left part. The result needs no check because the fixed arguments meet the only condition for
  // -1.
  motion_estimation_multi_res(pr, pc, 3, 1, work, field, cols, rows, 8, 8);
  motion_mv_median(field, work, cols, rows);
  motion_mv_median(work, field, cols, rows);
  if (outCols != cols)
    for (int32_t r = 0; r < rows; ++r) field[r][cols] = field[r][cols - 1];
  // The extra column is filled first so that this copy of outCols vectors also sets the corner.
  if (outRows != rows)
    memcpy(field[rows], field[rows - 1], sizeof(MotionVector) * (size_t)outCols);
  FreeImagePyramid(hMem, 0, pr);
  FreeImagePyramid(hMem, 0, pc);
  mv_free(hMem, work);
  return 0;
}

int32_t zepMotionFlow(MHandle hMem, int32_t mapW, int32_t mapH,
                      const TORQOFFSCREEN *pA, const TORQOFFSCREEN *pB,
                      ImageRec **ppFlowX, ImageRec **ppFlowY) {
  if (!pA || !pB || mapW < 1 || mapH < 1) return 2;
  const float k = 640.0f / (float)(mapW > mapH ? mapW : mapH);
  // Sizes are rounded to the nearest integer and then up to even. A very flat map fails later:
  // 1000 x 10 gives a height of 6, which zepMotionEstimate refuses with 2.
  const int32_t w = ((int32_t)((float)mapW * k + 0.5f) + 1) & ~1;
  const int32_t h = ((int32_t)((float)mapH * k + 0.5f) + 1) & ~1;
  const int32_t p = (w + 3) & ~3;
  uint8_t *buf = (uint8_t *)MMemAlloc(hMem, (MLong)(2 * (size_t)p * h));
  if (!buf) return 4;
  uint8_t *ga = buf, *gb = buf + (size_t)p * h;
  int32_t res = sorvanti_zepImageResize_BL(hMem, pA, ga, w, h, p, ZEP_HOSTRESIZE_GRAY);
  if (res == 0)
    res = sorvanti_zepImageResize_BL(hMem, pB, gb, w, h, p, ZEP_HOSTRESIZE_GRAY);
  if (res != 0) {
    MMemFree(hMem, buf);
    return res;
  }
  const int32_t fc = (w + 7) / 8, fr = (h + 7) / 8;
  // The zeroed field matters, since the estimate leaves blocks outside whole 16 x 16 blocks
  // untouched before smoothing. At 640 x 360 only 44 of the 45 rows are searched, and the last
  // enters the median as zeros.
  MotionVectorField field = mv_alloc(hMem, fc, fr);
  if (!field) {
    MMemFree(hMem, buf);
    return 4;
  }
  // B is the reference and A the current frame, so the vectors tell where a block of A is found in
  // B.
  res = zepMotionEstimate(hMem, gb, ga, w, h, p, field, fc, fr);
  MMemFree(hMem, buf);
  if (res != 0) {
    mv_free(hMem, field);
    return res;
  }
  ImageRec *fx = createimg(hMem, mapW, mapH, 32, 1);
  ImageRec *fy = fx ? createimg(hMem, mapW, mapH, 32, 1) : nullptr;
  // fy is also null when fx could not be created, so this one test covers both failures.
  if (!fy) {
    if (fx) release_img(hMem, &fx);
    mv_free(hMem, field);
    return 4;
  }
  // For a 320 x 180 map the field has 80 x 45 blocks, whose 4 x 4 cells cover it exactly.
  for (int32_t r = 0; r < fr; ++r)
    for (int32_t c = 0; c < fc; ++c)
      for (int32_t j = 4 * r; j < 4 * r + 4 && j < mapH; ++j)
        for (int32_t i = 4 * c; i < 4 * c + 4 && i < mapW; ++i) {
          ((int32_t *)fx->rowPtrs[j])[i] = field[r][c].dx;
          ((int32_t *)fy->rowPtrs[j])[i] = field[r][c].dy;
        }
  mv_free(hMem, field);
  if (ppFlowX && ppFlowY) {
    *ppFlowX = fx;
    *ppFlowY = fy;
  } else {
    release_img(hMem, &fx);
    release_img(hMem, &fy);
  }
  return 0;
}

}  // extern "C"
