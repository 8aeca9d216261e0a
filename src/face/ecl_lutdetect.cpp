// Open-eye LUT cascade scan: prepared rectangle offsets per scale, variance
// normalisation by an integer square root, 48-bin lookups per feature, and
// grouping of the hits into the largest classes.
#include <string.h>

#include "face/ecl_lutcascade.h"
#include "face/ecl_lutcascade_internal.h"
#include "face/wqcore/wq_ecl.h"

namespace {

// Scaled geometry in Q10 of the scale q.
inline int32_t Sq(int32_t v, int32_t q) { return (v * q + 512) >> 10; }
// Halves the length after scaling, with halves rounded up: v = 5 at q = 1557 scales to 8 and gives
// 4.
inline int32_t Hq(int32_t v, int32_t q) { return (Sq(v, q) + 1) >> 1; }
inline int32_t Dq(int32_t v, int32_t q) { return (Sq(2 * v, q) + 1) >> 1; }
// 1365 / 4096 stands for one third, applied to the already rounded length: a scaled length of 9
// gives (9 * 1365 + 2048) >> 12 = 3.
inline int32_t Tq(int32_t v, int32_t q) { return (Sq(v, q) * 1365 + 2048) >> 12; }
// The extra two bits of shift take the quarter in one step with the scaling. The rounding term is
// only an eighth of the divisor, so v = 12 at q = 1557, which is 4.56, gives 4.
inline int32_t Qq(int32_t v, int32_t q) { return (v * q + 512) >> 12; }

// These widths must agree with what prepare() writes, what feature() reads and the same function
// in the loader. Tables are packed with no separators, so one wrong width shifts every later
// record of the stage.
inline int32_t tableWords(int32_t kind) {
  if (kind == 6) return 6;
  if (kind == 5 || kind >= 7) return 4;
  return 3;
}
inline int32_t rectCount(int32_t kind) { return kind == 4 ? 3 : 2; }

// Writes the prepared entries of one record: offsets into an integral whose
// rows are `st` elements apart.
void prepare(int32_t kind, const uint8_t *g, int32_t q, int32_t st, int32_t *out) {
  // Each rectangle is x, y, width, height in model pixels. A kind 4 record also stores a rectangle
  // C, which is not needed here because A alone fixes the grid.
  int32_t xA = g[0], yA = g[1], wA = g[2], hA = g[3];
  int32_t xB = g[4], yB = g[5], wB = g[6], hB = g[7];
  int32_t u = 0, v = 0;
  switch (kind) {
    case 0:
    case 1:
      // A spans both halves and B is one of them, so equal heights mean that the cut runs across
      // the width. The unit size is derived once and used for both halves, which keeps their areas
      // equal at every scale.
      if (hA == hB) { u = Hq(wA, q); v = Sq(hA, q); } else { u = Sq(wB, q); v = Hq(hA, q); }
      out[0] = Sq(yA, q) * st + Sq(xA, q);
      out[1] = u;
      // The height is kept as a distance in elements, which saves a multiplication per lookup. It
      // also ties the table to one row stride, so tables must be prepared again when the image
      // width changes.
      out[2] = v * st;
      break;
    case 2:
    case 3:
      if (hA == hB) { u = Tq(wA, q); v = Sq(hA, q); } else { u = Sq(wB, q); v = Tq(hA, q); }
      out[0] = Sq(yA, q) * st + Sq(xA, q);
      out[1] = u;
      out[2] = v * st;
      break;
    case 4:
      // A is the whole 2 x 2 checkerboard, halved along both axes.
      u = Hq(wA, q);
      v = Hq(hA, q);
      out[0] = Sq(yA, q) * st + Sq(xA, q);
      out[1] = u;
      out[2] = v * st;
      break;
    case 5: {
      // A record skipped here keeps the zeros its table started with. With u = v = 0 the four
      // corners of each sum coincide, so the feature evaluates to 0.
      if (wA != wB) break;  // outside the format's use: no entries
      u = Dq(wA, q);
      v = Dq(hA, q);
      int32_t fx, fy, sx, sy;
      // Rectangles that share a row or column, or sit half a height apart, are scaled
      // independently. In the other cases they meet at a corner, and the second position is built
      // from the first plus u and v so that rounding cannot open a gap or an overlap.
      if (xA == xB || yA == yB || yB - yA == (hA >> 1)) {
        fx = Sq(xA, q); fy = Sq(yA, q); sx = Sq(xB, q); sy = Sq(yB, q);
      } else if (xA < xB) {
        fx = Sq(xA, q); fy = Sq(yA, q); sx = fx + u; sy = fy + v;
      } else {
        // B lies to the lower left here, so B's x is the anchor and A starts one unit to its
        // right.
        fx = Sq(xB, q) + u; fy = Sq(yA, q); sx = Sq(xB, q); sy = Sq(yA, q) + v;
      }
      out[0] = fy * st + fx;
      out[1] = u;
      out[2] = v * st;
      out[3] = sy * st + sx;
      break;
    }
    case 6: {
      if (wA == wB) break;  // outside the format's use: no entries
      // Only A's size is scaled. B is taken as A with its sides swapped, so both keep the same
      // area after rounding.
      u = Sq(wA, q);
      v = Sq(hA, q);
      int32_t fx, fy, sx, sy;
      if (xA < xB) {
        fx = Sq(xA, q); fy = Sq(yA, q); sx = fx + u; sy = fy + v;
      } else {
        // B is v wide because its sides are swapped, hence A begins at B's left edge plus v, not
        // plus u.
        fx = Sq(xB, q) + v; fy = Sq(yA, q); sx = Sq(xB, q); sy = Sq(yA, q) + v;
      }
      out[0] = fy * st + fx;
      out[1] = u;
      out[2] = v * st;
      out[3] = sy * st + sx;
      // The swapped size of B: its width is A's height, and its row distance is A's width times
      // the stride.
      out[4] = v;
      out[5] = u * st;
      break;
    }
    default: {  // 7 to 10: one unit against a whole of three or four units
      bool four = kind >= 9;
      int32_t ux, uy;
      // Equal heights mean that the units lie side by side, otherwise they are stacked. The unit B
      // takes its position along that axis from its own record and the other coordinate from A.
      if (hA == hB) {
        u = four ? Qq(wA, q) : Tq(wA, q);
        v = Sq(hA, q);
        ux = Sq(xB, q);
        uy = Sq(yA, q);
      } else {
        u = Sq(wB, q);
        v = four ? Qq(hA, q) : Tq(hA, q);
        ux = Sq(xA, q);
        uy = Sq(yB, q);
      }
      out[0] = Sq(yA, q) * st + Sq(xA, q);
      out[1] = u;
      out[2] = v * st;
      out[3] = uy * st + ux;
      break;
    }
  }
}

// Four-corner sum of an integral image: p is the top-left corner, cx the width in elements and ry
// the height already multiplied by the stride. Widening the first load carries the whole
// expression in 64 bits.
inline int64_t rsum(const int32_t *I, int32_t p, int32_t cx, int32_t ry) {
  return (int64_t)I[p] - I[p + cx] - I[p + ry] + I[p + cx + ry];
}

// Feature value of one record at the window whose integral origin is I.
inline int64_t feature(int32_t kind, const int32_t *I, const int32_t *e) {
  int32_t p = e[0], u = e[1], v = e[2];
  switch (kind) {
    case 0: return rsum(I, p, u, v) - rsum(I, p + u, u, v);
    case 1: return rsum(I, p, u, v) - rsum(I, p + v, u, v);
    // The whole is measured as three units, not as A's own scaled width, so the weights cancel on
    // a flat area. With a unit sum of 80 the result is 3 * 80 - 240 = 0.
    case 2: return 3 * rsum(I, p + u, u, v) - rsum(I, p, 3 * u, v);
    case 3: return 3 * rsum(I, p + v, u, v) - rsum(I, p, u, 3 * v);
    case 4: return rsum(I, p, u, v) + rsum(I, p + u + v, u, v) - rsum(I, p + u, u, v) - rsum(I, p + v, u, v);
    case 5: return rsum(I, e[3], u, v) - rsum(I, p, u, v);
    case 6: return rsum(I, e[3], e[4], e[5]) - rsum(I, p, u, v);
    case 7: return 3 * rsum(I, e[3], u, v) - rsum(I, p, 3 * u, v);
    case 8: return 3 * rsum(I, e[3], u, v) - rsum(I, p, u, 3 * v);
    case 9: return 4 * rsum(I, e[3], u, v) - rsum(I, p, 4 * u, v);
    default: return 4 * rsum(I, e[3], u, v) - rsum(I, p, u, 4 * v);
  }
}

// Digit-by-digit root, rounded down, that consumes two bits of the value per round. For 10 the
// last two rounds bring in 2 and 2: the first leaves root 1 and remainder 1, the second compares 6
// with 5 and ends at root 3.
uint64_t isqrt64(uint64_t value) {
  uint64_t rem = 0, root = 0;
  for (int i = 0; i < 32; i++) {
    root <<= 1;
    rem = (rem << 2) | (value >> 62);
    value <<= 2;
    uint64_t trial = (root << 1) + 1;
    if (rem >= trial) {
      rem -= trial;
      root += 1;
    }
  }
  return root;
}

struct ClassAcc {
  int64_t x, y, w, h, score;
  int32_t n;
};

}  // namespace

extern "C" {

// Climbs to the largest scale and then steps back down by 1 / 1.15. Three scales give about
// 2.0114, 1.7490 and 1.5209, or 2059, 1790 and 1557 in Q10.
int32_t KOBALDINE_ecl_LUTScales(const wqLUTHidCascade *c, double *scales, int32_t *qs) {
  int32_t n = c->scaleCount, ns = 0;
  double s = 1.520875;
  for (int32_t k = 1; k < n; k++) s *= 1.15;
  // The limit sits just under the smallest scale, so rounding drift from the repeated
  // multiplications does not drop the last entry.
  while (s > 1.520775 && ns < n && ns < ECL_LUT_MAX_SCALES) {
    scales[ns] = s;
    qs[ns] = (int32_t)(s * 1024.0);
    ns++;
    s *= 0.8695652173913044;
  }
  return ns;
}

// ns must not exceed the scale count the cascade was loaded with, since each stage has only that
// many table pointers.
void KOBALDINE_ecl_PrepareLUTTables(wqLUTHidCascade *c, int32_t stride, const int32_t *qs, int32_t ns) {
  for (int32_t t = 0; t < c->stageCount; t++) {
    wqLUTHidStage &stage = c->stages[t];
    for (int32_t k = 0; k < ns; k++) {
      int32_t *table = stage.scaleTables[k];
      // The geometry is shared by all scales, so its cursor restarts for each one. Records are
      // walked in kind order, the order the loader stored them and the evaluation reads them.
      const uint8_t *g = stage.geometry;
      for (int32_t kind = 0; kind < ECL_LUT_KINDS; kind++) {
        for (int32_t j = 0; j < stage.kindCounts[kind]; j++) {
          prepare(kind, g, qs[k], stride, table);
          table += tableWords(kind);
          g += 4 * rectCount(kind);
        }
      }
    }
  }
}

int32_t KOBALDINE_ecl_EvalLUTWindow(const wqLUTHidCascade *c, int32_t k, const int32_t *I, int64_t var,
                                    int64_t *scoreOut) {
  *scoreOut = 0;
  // A flat window has no contrast to normalise by. Returning here also keeps the root below at 1
  // or more, so the division is defined.
  if (var <= 0) return 0;
  // The root equals area times standard deviation, which makes the scaled feature independent of
  // lighting contrast. The factor carries 28 fractional bits.
  int64_t norm = ((int64_t)1 << 28) / (int64_t)isqrt64((uint64_t)var);
  int64_t score = 0;
  for (int32_t t = 0; t < c->stageCount; t++) {
    const wqLUTHidStage &stage = c->stages[t];
    const int32_t *table = stage.scaleTables[k];
    const int32_t *lut = stage.luts;
    const int32_t *bp = stage.binParams;
    int64_t stageSum = 0;
    for (int32_t kind = 0; kind < ECL_LUT_KINDS; kind++) {
      for (int32_t w = 0; w < stage.kindCounts[kind]; w++) {
        // 64-bit intermediates: the product and the sum of answers leave
        // 32 bits on low-contrast windows and long stages.
        int64_t f = feature(kind, I, table);
        // Both shifts round to nearest: bp[0] already includes 8192, half of 1 << 14, and 1048576
        // is half of 1 << 21. With a root of 16384, norm is 16384; f = 1000, bp[0] = 8192 and
        // bp[1] = 65536 then give 1000 after the first shift and bin 31 after the second.
        int64_t b = ((((f * norm + bp[0]) >> 14) * bp[1]) + 1048576) >> 21;
        // Values beyond the table use its end bins, so an extreme feature still gets an answer.
        int32_t bin = b < 0 ? 0 : (b > ECL_LUT_BINS - 1 ? ECL_LUT_BINS - 1 : (int32_t)b);
        stageSum += lut[bin];
        table += tableWords(kind);
        lut += ECL_LUT_BINS;
        bp += 2;
      }
    }
    // The stored threshold is one below the model's, so a margin of 1 means the sum just reached
    // it. For a model threshold of 100, a sum of 100 passes and 99 is rejected.
    int64_t margin = stageSum - stage.threshold;
    if (margin < 1) return t;
    score += margin >> 10;
  }
  *scoreOut = score;
  return c->stageCount;
}

// Prepares a single record on the stack; six words hold the widest kind.
int64_t KOBALDINE_ecl_LUTFeature(int32_t kind, const uint8_t *geometry, int32_t q, const int32_t *I,
                                 int32_t stride) {
  int32_t table[6] = {0, 0, 0, 0, 0, 0};
  prepare(kind, geometry, q, stride, table);
  return feature(kind, I, table);
}

// The scan rewrites the cascade's views, corner pointers and prepared tables, so one cascade must
// not serve two scans at the same time.
wqSeq *KOBALDINE_ecl_HaarDetectObjects(const void *image, wqLUTHidCascade *c, wqMemStorage *storage,
                                       MHandle memHandle, int32_t minNeighbours) {
  if (!image || !c || !storage) return nullptr;
  wqSize sz = KOBALDINE_ecl_wqGetSize(image);
  int32_t W = sz.width, H = sz.height;
  if (W < 1 || H < 1) return nullptr;
  const int32_t headerSize = (int32_t)(sizeof(wqSeq) > 56 ? sizeof(wqSeq) : 56);

  wqImage *sumImg = KOBALDINE_ecl_wqCreateImage(W + 1, H + 1, WQ_DEPTH_32S, 1, memHandle);
  wqImage *sqImg = KOBALDINE_ecl_wqCreateImage(W + 1, H + 1, WQ_DEPTH_32S, 1, memHandle);
  // Intermediate sequences live in a child storage that is released on exit, while the result is
  // made in the caller's storage and outlives the call.
  wqMemStorage *work = KOBALDINE_ecl_wqCreateChildMemStorage(storage, memHandle);
  wqSeq *result = KOBALDINE_ecl_wqCreateSeq(0, headerSize, (int32_t)sizeof(wqLUTDetection), storage, memHandle);
  wqSeq *hits = nullptr, *cands = nullptr;
  if (work && result) {
    hits = minNeighbours == 0 ? result
                              : KOBALDINE_ecl_wqCreateSeq(0, headerSize, (int32_t)sizeof(wqLUTHit), work, memHandle);
    cands = KOBALDINE_ecl_wqCreateSeq(0, headerSize, (int32_t)sizeof(wqLUTDetection), work, memHandle);
  }
  if (!sumImg || !sqImg || !work || !result || !hits || !cands) {
    KOBALDINE_ecl_wqReleaseImage(&sumImg, memHandle);
    KOBALDINE_ecl_wqReleaseImage(&sqImg, memHandle);
    KOBALDINE_ecl_wqReleaseMemStorage(&work, memHandle);
    return result;
  }
  KOBALDINE_ecl_wqIntegral(image, sumImg, sqImg);
  wqMat hdr;
  if (KOBALDINE_ecl_wqGetMat(sumImg, &hdr, nullptr)) c->sumView = hdr;
  if (KOBALDINE_ecl_wqGetMat(sqImg, &hdr, nullptr)) c->sqSumView = hdr;
  const int32_t st = W + 1;
  const int32_t *sum = (const int32_t *)sumImg->data;
  const int32_t *sq = (const int32_t *)sqImg->data;

  double scales[ECL_LUT_MAX_SCALES];
  int32_t qs[ECL_LUT_MAX_SCALES];
  int32_t ns = KOBALDINE_ecl_LUTScales(c, scales, qs);
  KOBALDINE_ecl_PrepareLUTTables(c, st, qs, ns);

  for (int32_t k = 0; k < ns; k++) {
    double sc = scales[k];
    // The scan step is the scale but at least two pixels, in Q10, so fractional steps do not
    // accumulate error.
    int32_t step = (int32_t)((sc > 2.0 ? sc : 2.0) * 1024.0);
    int32_t ws = (int32_t)(c->windowWidth * sc + 0.5), hs = (int32_t)(c->windowHeight * sc + 0.5);
    // Leaves half a step of slack at the far edge. With W = 68, ws = 30 and a step of 2048 there
    // are 18 positions, the last at x = 34. An image smaller than the window yields no positive
    // count and the scale is skipped.
    int32_t nx = ((W - ws) * 1024 - (step >> 1)) / step;
    int32_t ny = ((H - hs) * 1024 - (step >> 1)) / step;
    if (nx <= 0 || ny <= 0) continue;
    // The contrast is measured on an inner window that leaves out one model pixel on each side; r
    // is that border after scaling.
    int32_t r = (int32_t)(sc + 0.5);
    int32_t iw = (int32_t)((c->windowWidth - 2) * sc + 0.5), ih = (int32_t)((c->windowHeight - 2) * sc + 0.5);
    int32_t o[4] = {r * st + r, r * st + r + iw, (r + ih) * st + r, (r + ih) * st + r + iw};
    for (int32_t q = 0; q < 4; q++) {
      c->sumCorners[q] = (int32_t *)sum + o[q];
      c->sqSumCorners[q] = (int32_t *)sq + o[q];
    }
    // The loader rounded the inner size by the same formula, so the area matches iw * ih. A change
    // to either formula must be made in both places.
    int64_t area = c->areas[k];
    bool stop = false;
    for (int32_t j = 0; j < ny && !stop; j++) {
      int32_t y = (512 + j * step) >> 10;
      for (int32_t i = 0; i < nx;) {
        int32_t x = (i * step + 512) >> 10;
        int32_t base = y * st + x;
        const int32_t *I = sum + base;
        // Unsigned arithmetic lets the integral wrap: the difference is right as long as the
        // window's own sum fits 32 bits. For squares of 255 that holds up to 66051 pixels.
        uint32_t ws32 = (uint32_t)I[o[0]] - (uint32_t)I[o[1]] - (uint32_t)I[o[2]] + (uint32_t)I[o[3]];
        const int32_t *Q = sq + base;
        uint32_t qs32 = (uint32_t)Q[o[0]] - (uint32_t)Q[o[1]] - (uint32_t)Q[o[2]] + (uint32_t)Q[o[3]];
        // This is the variance times area squared, which avoids a division. Pixels 1, 1, 3, 3 give
        // 4 * 20 - 8 * 8 = 16, a variance of 1 times 16.
        int64_t var = area * (int64_t)qs32 - (int64_t)ws32 * (int64_t)ws32;
        if (var <= 0) {
          i += 2;
          continue;
        }
        int64_t score = 0;
        int32_t failed = KOBALDINE_ecl_EvalLUTWindow(c, k, I, var, &score);
        if (failed < c->stageCount) {
          // A window rejected by the first stage is far from a match, so its neighbour is skipped
          // too. One that got further moves the scan by a single step.
          i += failed == 0 ? 2 : 1;
          continue;
        }
        // The 32-byte record serves both element types. The score goes in at wqLUTHit's offset, 20
        // bytes in, where the grouping below reads it.
        wqLUTDetection hit;
        memset(&hit, 0, sizeof(hit));
        hit.x = x;
        hit.y = y;
        hit.width = ws;
        hit.height = hs;
        ((wqLUTHit *)&hit)->score = (int32_t)(score > INT32_MAX ? INT32_MAX : score);
        if (!KOBALDINE_ecl_wqSeqPush(hits, &hit, memHandle)) {
          stop = true;
          break;
        }
        i += 2;
      }
    }
  }

  if (minNeighbours != 0 && hits->total > 0) {
    wqSeq *labels = nullptr;
    int32_t classes = KOBALDINE_ecl_wqPartitionSeq(memHandle, hits, nullptr, &labels,
                                                   KOBALDINE_ecl_wqIsEqualEyeRects, nullptr, 0);
    // One slot more than the class count, because labels from 0 up to and including the count are
    // accepted.
    ClassAcc *acc = classes > 0 && labels
                        ? (ClassAcc *)KOBALDINE_ecl_wqAlloc((uint32_t)(sizeof(ClassAcc) * (size_t)(classes + 1)), memHandle)
                        : nullptr;
    if (acc) {
      for (int32_t i = 0; i < hits->total; i++) {
        const wqLUTHit *h = (const wqLUTHit *)KOBALDINE_ecl_wqGetSeqElem(hits, i, nullptr);
        const int32_t *lab = (const int32_t *)KOBALDINE_ecl_wqGetSeqElem(labels, i, nullptr);
        if (!h || !lab || *lab < 0 || *lab > classes) continue;
        ClassAcc &a = acc[*lab];
        a.x += h->x;
        a.y += h->y;
        a.w += h->width;
        a.h += h->height;
        a.score += h->score;
        a.n++;
      }
      int32_t m = 0;
      for (int32_t i = 0; i <= classes; i++) m = acc[i].n > m ? acc[i].n : m;
      // Only the most populated class survives, or several when they tie. A smaller class is
      // dropped even if it meets minNeighbours by itself.
      if (m > 0 && m >= minNeighbours) {
        for (int32_t i = 0; i <= classes; i++) {
          if (acc[i].n != m) continue;
          wqLUTDetection d;
          memset(&d, 0, sizeof(d));
          // Mean rounded to nearest in integers: two hits with x summing to 21 give (2 + 42) / 4 =
          // 11.
          d.x = (int32_t)((m + 2 * acc[i].x) / (2 * m));
          d.y = (int32_t)((m + 2 * acc[i].y) / (2 * m));
          d.width = (int32_t)((m + 2 * acc[i].w) / (2 * m));
          d.height = (int32_t)((m + 2 * acc[i].h) / (2 * m));
          d.neighbors = m;
          d.score = (int32_t)(acc[i].score / m);
          if (!KOBALDINE_ecl_wqSeqPush(cands, &d, memHandle)) break;
        }
      }
      void *pa = acc;
      KOBALDINE_ecl_wqFree(&pa, memHandle);
    }
    for (int32_t i = 0; i < cands->total; i++) {
      const wqLUTDetection *r = (const wqLUTDetection *)KOBALDINE_ecl_wqGetSeqElem(cands, i, nullptr);
      bool dropped = false;
      for (int32_t j = 0; j < cands->total && !dropped; j++) {
        if (j == i) continue;
        const wqLUTDetection *o = (const wqLUTDetection *)KOBALDINE_ecl_wqGetSeqElem(cands, j, nullptr);
        // The enclosing rectangle is widened by a fifth of its size on each side, so a width of 30
        // allows 6 pixels of overhang.
        int32_t dx = (int32_t)(o->width * 0.2 + 0.5), dy = (int32_t)(o->height * 0.2 + 0.5);
        bool inside = r->x >= o->x - dx && r->y >= o->y - dy && r->x + r->width <= o->x + o->width + dx &&
                      r->y + r->height <= o->y + o->height + dy;
        int32_t big = r->neighbors > 3 ? r->neighbors : 3;
        dropped = inside && (o->neighbors > big || r->neighbors < 3);
      }
      if (!dropped && !KOBALDINE_ecl_wqSeqPush(result, r, memHandle)) break;
    }
  }
  // This ends the life of the candidates, so the result has to be filled before it.
  KOBALDINE_ecl_wqReleaseMemStorage(&work, memHandle);
  KOBALDINE_ecl_wqReleaseImage(&sumImg, memHandle);
  KOBALDINE_ecl_wqReleaseImage(&sqImg, memHandle);
  return result;
}

}  // extern "C"
