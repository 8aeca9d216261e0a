// Lower-face contour stage: the chin as the darkest row below the mouth on
// which colour and luma edges converge towards the mouth, and the face's
// left and right edge at cheek height as the column where a diagonal band of
// edges converging on the face's centre is strongest.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "face/plox_arena.h"
#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"

namespace {

// Converts the inclusive rectangle {left, top, right, bottom} of the picture into three bytes per
// pixel, taken from the arena. Callers treat a null answer as out of memory and read rows of 3 x
// cols bytes padded to a multiple of 4.
typedef uint8_t *(*TripleFn)(const uint8_t *, int32_t, int32_t, int32_t, const int32_t *,
                             wqMemManager *);

// The conversion of a format. Every 8-bit layout (gray and the luma plane of
// the planar formats) goes through the gray triple; the colour conversion
// takes only 16 and 24 bits.
TripleFn TripleOf(uint32_t format, int32_t bitsPerPixel) {
  // The depth test comes before the format switch, so an NV12 or NV21 buffer described as 8 bits
  // per pixel is read as gray and reaches the YUYV case only at another depth.
  if (format == PLOX_FMT_GRAY || bitsPerPixel == 8) return plox_GrayToTriple;
  switch (format) {
    case PLOX_FMT_YUYV:
    case PLOX_FMT_YVYU:
    case PLOX_FMT_NV12:
    case PLOX_FMT_NV21: return plox_YuyvToYuv444;
    case PLOX_FMT_UYVY:
    case PLOX_FMT_VYUY: return plox_UyvyToYuv444;
    default: return plox_RgbToYuv444;
  }
}

// Formats whose side candidates are chosen by closeness to the centre line.
bool ChooseByCentre(uint32_t f) {
  // For these formats the curve fit is skipped: ColourRegion would split a 16-bit YUV word into
  // 565 fields, which are not its colours.
  return f == PLOX_FMT_YUYV || f == PLOX_FMT_YVYU || f == PLOX_FMT_UYVY || f == PLOX_FMT_VYUY ||
         f == PLOX_FMT_GRAY || f == PLOX_FMT_NV12 || f == PLOX_FMT_NV21;
}

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Arena bytes of one step over a cols x rows region: triples and their
// smoothing copy, luma and colour planes, four gradient planes, the map and
// its second map, series and records.
uint32_t StepBytes(int32_t cols, int32_t rows) {
  // Row bytes are 3 x cols rounded up to 4, so 5 columns take 16 bytes. MakePlanes steps by the
  // same formula, and the two must stay equal.
  const uint64_t trip = (uint64_t)(((cols + 1) * 3) & ~3) * (uint64_t)rows;
  const uint64_t plane = (uint64_t)cols * (uint64_t)rows * 2u;
  // The eight planes are luma, colour, four gradients and two maps. Gradients and maps cover only
  // the interior, so counting them at full size gives an upper bound.
  return plox::RoundUnit(2 * trip + 8 * plane + 4 * (uint64_t)(rows + cols) * 4u +
                         8 * sizeof(wqImage) + 64 * plox::kArenaUnit);
}

struct Planes {
  int16_t *luma, *colour;
};

// Luma (byte 0) and colour (byte 1 - byte 2) planes of a triple buffer.
bool MakePlanes(const uint8_t *trip, int32_t cols, int32_t rows, wqMemManager *arena, Planes *p) {
  const uint32_t n = (uint32_t)cols * (uint32_t)rows * 2u;
  p->luma = (int16_t *)KOBALDINE_wqAllocMem(n, arena);
  p->colour = (int16_t *)KOBALDINE_wqAllocMem(n, arena);
  if (!p->luma || !p->colour) return false;
  const int32_t step = ((cols + 1) * 3) & ~3;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const uint8_t *t = trip + (ptrdiff_t)r * step + 3 * c;
      p->luma[r * cols + c] = t[0];
      // The difference lies between -255 and 255, hence signed 16-bit planes.
      p->colour[r * cols + c] = (int16_t)(t[1] - t[2]);
    }
  return true;
}

// Central differences at distance d over the interior (gw = cols - 2d,
// gh = rows - 2d), halved.
void Gradients(const int16_t *P, int32_t cols, int32_t rows, int32_t d, int16_t *gx, int16_t *gy) {
  // The output is smaller than the input by d on every side: cell (r, c) describes source pixel (r
  // + d, c + d). Whoever turns a map position back into a picture position must add d again. Both
  // cols and rows have to exceed 2d.
  const int32_t gw = cols - 2 * d, gh = rows - 2 * d;
  for (int32_t r = 0; r < gh; ++r)
    for (int32_t c = 0; c < gw; ++c) {
      const int32_t y = r + d, x = c + d;
      gx[r * gw + c] = (int16_t)((P[y * cols + x + d] - P[y * cols + x - d]) / 2);
      gy[r * gw + c] = (int16_t)((P[(y + d) * cols + x] - P[(y - d) * cols + x]) / 2);
    }
}

// Merged convergence map of a region's colour and luma planes.
int16_t *RegionMap(MHandle mh, const Planes &p, int32_t cols, int32_t rows, int32_t d, int32_t cx,
                   int32_t cy, wqMemManager *arena, int32_t *gwOut, int32_t *ghOut) {
  // cx and cy are the point of convergence in interior coordinates, so callers subtract d as well
  // as the region's origin. The returned map lives in the arena and is lost at the next rewind.
  const int32_t gw = cols - 2 * d, gh = rows - 2 * d;
  const uint32_t n = (uint32_t)gw * (uint32_t)gh * 2u;
  int16_t *g[4];
  for (int i = 0; i < 4; ++i) {
    g[i] = (int16_t *)KOBALDINE_wqAllocMem(n, arena);
    if (!g[i]) return nullptr;
  }
  int16_t *C = (int16_t *)KOBALDINE_wqAllocMem(n, arena);
  if (!C) return nullptr;
  Gradients(p.colour, cols, rows, d, g[0], g[1]);
  Gradients(p.luma, cols, rows, d, g[2], g[3]);
  plox_ConvergenceMapPair(mh, g[0], g[1], g[2], g[3], C, cx, cy, gw, gh, arena);
  *gwOut = gw;
  *ghOut = gh;
  return C;
}

bool Report(PloxProgressCallback progress, void *user, int32_t percent) {
  // Without a callback nothing can cancel; otherwise any non-zero answer does.
  return progress && progress(percent, 0, user) != 0;
}

// The region of the buffer as a three-channel 8-bit image: 24-bit pixels as
// they are, 565 words split into their three fields, 8-bit pixels repeated.
wqImage *ColourRegion(const uint8_t *data, int32_t width, int32_t bitsPerPixel, int32_t l,
                      int32_t t, int32_t rw, int32_t rh, wqMemManager *arena) {
  wqImage *img = wqCreateImage(rw, rh, WQ_DEPTH_8U, 3, arena);
  if (!img) return nullptr;
  // Buffer rows are padded to 4 bytes: 5 pixels of 16 bits occupy 12 bytes, not 10. The region
  // itself is not checked here, so the caller must have clamped it to the buffer.
  const int32_t step = ((bitsPerPixel / 8) * width + 3) & ~3;
  for (int32_t y = 0; y < rh; ++y) {
    const uint8_t *row = data + (ptrdiff_t)(t + y) * step;
    uint8_t *o = img->data + (ptrdiff_t)y * img->step;
    for (int32_t x = 0; x < rw; ++x) {
      const int32_t sx = l + x;
      if (bitsPerPixel == 24) {
        memcpy(o + 3 * x, row + 3 * (ptrdiff_t)sx, 3);
      } else if (bitsPerPixel == 16) {
        // The word is put together from its bytes, low byte first, which avoids an alignment
        // requirement. The fields move to the top of each byte with the low bits left zero, so
        // 0xFFFF becomes 248, 252, 248.
        const uint32_t w = (uint32_t)row[2 * sx] | ((uint32_t)row[2 * sx + 1] << 8);
        o[3 * x] = (uint8_t)((w >> 8) & 0xF8);
        o[3 * x + 1] = (uint8_t)((w >> 3) & 0xFC);
        o[3 * x + 2] = (uint8_t)((w << 3) & 0xF8);
      } else {
        o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = row[sx];
      }
    }
  }
  return img;
}

// All in whole-buffer coordinates; x14 and y14 are the chin point found by the first step.
struct Geometry {
  int32_t cheekY, faceCx, x14, y14;
};

// Curve fit: the candidate through which a square or cubic curve from the
// chin follows the strongest edges. Returns -1 when no candidate gets a
// value; 4 in *rc when the arena cannot be made.
int32_t CurveFit(MHandle mh, const uint8_t *data, int32_t width, int32_t height,
                 int32_t bitsPerPixel, const Geometry &g, const int32_t *cand, int32_t nc,
                 bool left, int32_t *rc) {
  // Candidates arrive ordered from the mouth outwards, so the last is the outermost. The region
  // spans from it to the chin, with 9 pixels of margin, and therefore contains all the others.
  const int32_t last = cand[nc - 1];
  int32_t t = Max(0, g.cheekY - 9), b = Min(height - 1, g.y14 + 9);
  int32_t l = left ? last - 9 : g.x14 - 9, r = left ? g.x14 + 9 : last + 9;
  l = Max(0, l);
  r = Min(width - 1, r);
  const int32_t rh = b + 1 - t, rw = r + 1 - l;
  if (rh < 3 || rw < 3) return -1;
  double k = 1.0;
  int32_t sw = rw, sh = rh;
  // Tall regions are reduced to 50 rows with the same factor on both axes: 80 x 100 gives k = 0.5
  // and 40 x 50. Smaller regions keep their size, so the blur covers relatively more of them.
  if (rh > 50) {
    k = 50.0 / rh;
    sw = (int32_t)(rw * k);
    sh = 50;
  }
  if (sw < 3) return -1;
  const uint32_t bytes = plox::ImageBytes(rw, rh, 3) + 2 * plox::ImageBytes(sw, sh, 3) +
                         plox::BlockBytes(8u * (uint32_t)(width + 2)) + 64 * plox::kArenaUnit;
  // A separate arena, because the caller's is sized for its own step and still holds that step's
  // data.
  wqMemManager *arena = KOBALDINE_wqCreateMemManager((int32_t)bytes, mh);
  if (!arena) {
    *rc = PLOX_ERR_MEMORY;
    return -1;
  }
  int32_t choice = -1;
  wqImage *region = ColourRegion(data, width, bitsPerPixel, l, t, rw, rh, arena);
  wqImage *scaled = wqCreateImage(sw, sh, WQ_DEPTH_8U, 3, arena);
  wqImage *smooth = wqCreateImage(sw, sh, WQ_DEPTH_8U, 3, arena);
  // Curve points: at most one per column of the buffer.
  int32_t *xs = (int32_t *)KOBALDINE_wqAllocMem(4u * (uint32_t)(width + 2), arena);
  int32_t *ys = (int32_t *)KOBALDINE_wqAllocMem(4u * (uint32_t)(width + 2), arena);
  if (!region || !scaled || !smooth || !xs || !ys) {
    *rc = PLOX_ERR_MEMORY;
    KOBALDINE_wqDestroyMemManager(&arena);
    return -1;
  }
  wqResize(mh, region, scaled, 0);
  KOBALDINE_wqSmooth(mh, scaled, smooth, WQ_SMOOTH_BLUR, 9, 9);
  const int32_t cx = (int32_t)((g.x14 - l) * k), cy = (int32_t)((g.y14 - t) * k);
  // The factors favour candidates nearer the mouth. From the fourth on the value is 0, which can
  // win only when none of the first three was long enough to be measured.
  const double weights[3] = {1.06, 1.04, 1.02};
  double best = -2147483648.0;
  for (int32_t i = 0; i < nc; ++i) {
    // Signed distance from the chin in scaled pixels, negative towards the left. Its magnitude n
    // is also the number of curve steps, and n = 1 would make the average below divide by zero.
    const int32_t dx = (int32_t)((cand[i] - l) * k + 0.5 - cx);
    const int32_t n = dx < 0 ? -dx : dx;
    // A curve of fewer than three points measures nothing.
    if (n < 2) continue;
    const int32_t ty = (int32_t)((g.cheekY - t) * k + 0.5 - cy);
    int32_t score = INT32_MIN;
    for (int32_t p = 2; p <= 3; ++p) {
      // Chosen so that the curve starts at the chin and passes through the candidate at cheek
      // height. With dx = -20 and ty = -30 the square curve has a = -0.075 and reaches -7 at x =
      // -10; the cubic has a = 0.00375 and reaches -3 there.
      const double a = ty / pow((double)dx, (double)p);
      for (int32_t j = 0; j <= n; ++j) {
        xs[j] = left ? dx + j : j;
        ys[j] = (int32_t)(pow((double)xs[j], (double)p) * a);
      }
      double sum = 0;
      // The end points are left out because the normal is taken from both neighbours on the curve.
      for (int32_t j = 1; j < n; ++j) {
        const int32_t X = cx + xs[j], Y = cy + ys[j];
        if (X < 1 || X >= sw - 1 || Y < 1 || Y >= sh - 1) continue;
        const uint8_t *c0 = smooth->data + (ptrdiff_t)Y * smooth->step + 3 * X;
        // The gradient comes from whichever channel changes most at this pixel, so an edge visible
        // in one colour only still counts.
        int32_t bgx = 0, bgy = 0, bg2 = 0;
        for (int32_t ch = 0; ch < 3; ++ch) {
          const int32_t gx = c0[3 + ch] - c0[-3 + ch];
          const int32_t gy = c0[smooth->step + ch] - c0[-smooth->step + ch];
          if (gx * gx + gy * gy > bg2) {
            bg2 = gx * gx + gy * gy;
            bgx = gx;
            bgy = gy;
          }
        }
        if (bg2 <= 0) continue;
        // The tangent between the two neighbours, turned by 90 degrees.
        const double nx = (double)(ys[j - 1] - ys[j + 1]), ny = (double)(xs[j + 1] - xs[j - 1]);
        const double nl = sqrt(nx * nx + ny * ny);
        if (nl <= 0) continue;
        const double proj = fabs(bgx * nx + bgy * ny) / nl;
        // An edge counts only if its gradient is within about 18 degrees of the curve's normal,
        // that is, if the edge runs along the curve. The absolute projection accepts dark-to-light
        // and light-to-dark alike.
        if (proj / sqrt((double)bg2) > 0.95) sum += proj;
      }
      if ((int32_t)sum > score) score = (int32_t)sum;
    }
    // Averaged over all interior points, including the skipped ones, so a long curve does not win
    // by length and gaps lower its value.
    const double value = (double)score / (n - 1) * (i < 3 ? weights[i] : 0.0);
    if (value > best) {
      best = value;
      choice = cand[i];
    }
  }
  KOBALDINE_wqDestroyMemManager(&arena);
  return choice;
}

}  // namespace

extern "C" {

// Reads the points already in P, then writes the chin and, if the side windows fit, both cheek
// points. The chin must come first because the curve fit starts from it. On cancellation or an
// error, points written so far stay in P.
int32_t plox_FaceContourDetect(MHandle memHandle, const uint8_t *data, int32_t width,
                               int32_t height, int32_t bitsPerPixel, uint32_t format,
                               const int32_t *rect, PloxPoint *P, PloxProgressCallback progress,
                               void *user, int32_t endPercent) {
  if (!data || !rect || !P || width < 1 || height < 1) return PLOX_ERR_PARAM;
  const int32_t eLx = (P[0].x + P[3].x + 1) >> 1, eRx = (P[7].x + P[4].x + 1) >> 1;
  // The sum of two rows, not their mean; later uses halve it or weight it accordingly.
  const int32_t eyeSum = ((P[0].y + P[3].y + 1) >> 1) + ((P[7].y + P[4].y + 1) >> 1);
  const int32_t mouthY = (P[8].y + P[10].y + 1) >> 1;
  const int32_t mcx = (P[10].x + 1 + P[8].x) >> 1;
  const int32_t faceCx = (mcx + 1 + ((eRx + eLx) >> 1)) >> 1;
  const double bx = (double)((P[6].x + P[4].x + 1) >> 1) - ((P[0].x + P[2].x + 1) >> 1);
  const double by = (double)((P[6].y + P[4].y + 1) >> 1) - ((P[0].y + P[2].y + 1) >> 1);
  // The distance that scales every search window, so the windows follow the size of the face.
  const int32_t dB = (int32_t)sqrt(bx * bx + by * by);
  const int32_t q = (17 * dB) / 20;
  // Nine tenths of the way from the eye row to the mouth row: eyes at 100 and mouth at 200 give
  // 190.
  int32_t cheekY = (9 * mouthY + 5 + (eyeSum >> 1)) / 10;

  // Chin band below the mouth, between the mouth corners.
  int32_t top = (int32_t)(0.45 * dB + mouthY + 0.5), bottom = (int32_t)(0.85 * dB + mouthY + 0.5);
  if (bottom >= height) {
    bottom = height - 1;
    if (!(top < bottom)) top = height - 3;
  }
  if (top >= height) {
    top = mouthY;
    if (bottom <= mouthY) bottom = mouthY - 2;
  }
  // The band is read from the buffer: keep it inside.
  const int32_t x8 = Max(0, P[8].x), x10 = Min(width - 1, P[10].x);
  const int32_t bTop = Max(0, top), bBottom = Min(height - 1, bottom);
  const int32_t rows = bBottom + 1 - bTop, cols = x10 + 1 - x8;
  // Central differences at distance 1 need three pixels each way. A smaller band yields its middle
  // row as the chin, and the function returns without looking at the sides.
  if (rows < 3 || cols < 3) {
    P[PLOX_P_CHIN].x = mcx;
    P[PLOX_P_CHIN].y = (bottom + top) / 2;
    return PLOX_OK;
  }
  top = bTop;
  bottom = bBottom;

  // Side windows beside the mouth at cheek height.
  int32_t sL[2], sR[2];
  // With P[8].x = 200 and dB = 100, q is 85 and the left window is columns 109 to 178. The right
  // window mirrors this around P[10].x.
  sL[0] = Max(0, P[8].x - 6 - q);
  sR[0] = P[8].x + 6 - q / 3;
  if (sR[0] < rect[0]) sR[0] = Min(P[8].x, eLx);
  sL[1] = P[10].x - 6 + q / 3;
  if (sL[1] > rect[2]) sL[1] = Max(P[10].x, eRx);
  sR[1] = Min(width - 1, P[10].x + 6 + q);
  sR[0] = Min(width - 1, sR[0]);
  sL[1] = Max(0, sL[1]);
  // The side windows are 25 rows around cheekY: faces whose cheek row is
  // nearer than 12 rows to the buffer's edge take the nearest row that fits,
  // and buffers of fewer than 25 rows skip the sides.
  bool sides = sR[0] + 1 - sL[0] >= 5 && sR[1] + 1 - sL[1] >= 5 && height >= 25;
  if (sides) cheekY = Min(Max(cheekY, 12), height - 13);

  // One arena serves the chin and both sides in turn, rewound in between, so it needs the largest
  // step rather than the sum.
  uint32_t arenaBytes = StepBytes(cols, rows);
  if (sides)
    for (int s = 0; s < 2; ++s) {
      const uint32_t b = StepBytes(sR[s] + 1 - sL[s], 25);
      if (b > arenaBytes) arenaBytes = b;
    }
  wqMemManager *arena = KOBALDINE_wqCreateMemManager((int32_t)arenaBytes, memHandle);
  if (!arena) return PLOX_ERR_MEMORY;
  const TripleFn triple = TripleOf(format, bitsPerPixel);
  int32_t rc = PLOX_OK;

  // ---- Chin ----
  P[PLOX_P_CHIN].x = mcx;
  {
    const int32_t r4[4] = {x8, top, x10, bottom};
    const uint8_t *trip = triple(data, width, height, bitsPerPixel, r4, arena);
    Planes pl;
    int32_t gw = 0, gh = 0;
    int16_t *C = nullptr;
    // The edges should converge on the middle of the mouth. The extra 1 subtracted is the gradient
    // distance, and a mouth row above the band is clamped to row 0.
    if (trip && MakePlanes(trip, cols, rows, arena, &pl))
      C = RegionMap(memHandle, pl, cols, rows, 1, Max(0, mcx - x8 - 1), Max(0, mouthY - top - 1),
                    arena, &gw, &gh);
    if (!C) {
      KOBALDINE_wqDestroyMemManager(&arena);
      return PLOX_ERR_MEMORY;
    }
    // With fewer than seven map rows no window fits, and the middle row is taken.
    int32_t t = gh >> 1;
    if (gh >= 7) {
      // A strip of at most 12 columns around the middle; hi is exclusive.
      const int32_t half = gw >> 1, lo = Max(0, half - 6), hi = Min(half + 6, gw - 1);
      const int32_t nk = gh - 6;
      int16_t *A = (int16_t *)KOBALDINE_wqAllocMem((uint32_t)nk * 2u, arena);
      int16_t *B = (int16_t *)KOBALDINE_wqAllocMem((uint32_t)nk * 2u, arena);
      if (!A || !B) {
        KOBALDINE_wqDestroyMemManager(&arena);
        return PLOX_ERR_MEMORY;
      }
      int32_t maxA = 0, minA = 32767, maxB = 0, minB = 32767;
      for (int32_t k = 0; k < nk; ++k) {
        int32_t sa = 0, sb = 0;
        for (int32_t r = k; r <= k + 6; ++r)
          for (int32_t c = lo; c < hi; ++c) {
            sa += C[r * gw + c];
            // The map begins one pixel inside the band, hence the + 1 on both axes. Seven rows of
            // 12 luma values add up to at most 21420, which still fits the 16-bit series.
            sb += pl.luma[(r + 1) * cols + c + 1];
          }
        A[k] = (int16_t)sa;
        B[k] = (int16_t)sb;
        maxA = Max(maxA, A[k]);
        minA = Min(minA, A[k]);
        maxB = Max(maxB, B[k]);
        minB = Min(minB, B[k]);
      }
      int32_t bestScore = 0, bestK = -1;
      for (int32_t k = 0; k < nk; ++k) {
        // Both series are stretched to 0 to 999 before mixing; the + 1 keeps a constant series
        // from dividing by zero.
        const int32_t a = ((A[k] - minA) * 1000) / (maxA + 1 - minA);
        const int32_t b = ((B[k] - minB) * 1000) / (maxB + 1 - minB);
        // Darkness outweighs convergence: a = 800, b = 100 scores 170, while a = 1000, b = 500
        // scores -50. Scores may be negative, so the first window is accepted unconditionally.
        const int32_t score = (int32_t)(0.3 * a - 0.7 * b);
        if (bestK < 0 || score > bestScore) {
          bestScore = score;
          bestK = k;
        }
      }
      // From the window's first row to its middle row.
      t = bestK + 3;
    }
    // The 1 undoes the gradient border: top = 245 and bestK = 10 give t = 13 and row 259.
    P[PLOX_P_CHIN].y = top + 1 + t;
  }
  // endPercent is the point from which this stage continues to 100: from 60 it reports 76 after
  // the chin, then 88 and 100 after the sides.
  if (Report(progress, user, endPercent + (4 * (100 - endPercent)) / 10)) rc = PLOX_ERR_CANCELLED;
  if (rc != PLOX_OK || !sides) {
    KOBALDINE_wqDestroyMemManager(&arena);
    return rc;
  }
  // From here the chin's triples, planes and map are invalid; only the values in P are carried on.
  KOBALDINE_wqRewindMemManager(arena);

  const Geometry geo = {cheekY, faceCx, P[PLOX_P_CHIN].x, P[PLOX_P_CHIN].y};
  for (int32_t s = 0; s < 2 && rc == PLOX_OK; ++s) {
    const bool left = s == 0;
    const int32_t L = sL[s], R = sR[s], Ws = R + 1 - L;
    const int32_t r4[4] = {L, cheekY - 12, R, cheekY + 12};
    uint8_t *trip = triple(data, width, height, bitsPerPixel, r4, arena);
    // The view shares memory with the triples. The blur reads the copy and writes through the
    // view, so MakePlanes below sees smoothed pixels.
    wqImage *view = trip ? wqCreateImageHeader(Ws, 25, WQ_DEPTH_8U, 3, trip, arena) : nullptr;
    wqImage *copy = view ? wqCreateImage(Ws, 25, WQ_DEPTH_8U, 3, arena) : nullptr;
    if (!copy) {
      rc = PLOX_ERR_MEMORY;
      break;
    }
    memcpy(copy->data, trip, (size_t)copy->step * 25);
    KOBALDINE_wqSmooth(memHandle, copy, view, WQ_SMOOTH_BLUR, 5, 5);
    Planes pl;
    int32_t gw = 0, gh = 0;
    int16_t *C = nullptr;
    // The target is the face's centre column and a row six tenths of the way from eyes to mouth,
    // both relative to the interior, which starts at row cheekY - 10.
    if (MakePlanes(trip, Ws, 25, arena, &pl))
      C = RegionMap(memHandle, pl, Ws, 25, 2, Max(0, faceCx - L - 2),
                    Max(0, (2 * eyeSum + 6 * mouthY + 5) / 10 + 10 - cheekY), arena, &gw, &gh);
    if (!C) {
      rc = PLOX_ERR_MEMORY;
      break;
    }
    int32_t cand[10], nc = 0;
    // A band is 13 columns wide and the map is Ws - 4 wide, which leaves Ws - 16 positions. The
    // last one ends exactly on the map's last column.
    if (Ws >= 17) {
      const int32_t n = Ws - 16;
      int32_t *prof = (int32_t *)KOBALDINE_wqAllocMem((uint32_t)n * 4u, arena);
      if (!prof) {
        rc = PLOX_ERR_MEMORY;
        break;
      }
      int32_t M = 0;
      for (int32_t j = 0; j < n; ++j) {
        int32_t sum = 0;
        for (int32_t k = 0; k <= 12; ++k) {
          // The band falls 20 rows over its 13 columns, down to the right on the left side and
          // mirrored on the right. It is five rows thick and clipped to the map: k = 6 covers rows
          // 8 to 12.
          const int32_t m = left ? (20 * k) / 12 : (20 * (12 - k)) / 12;
          for (int32_t r = Max(0, m - 2); r <= Min(m + 2, gh - 1); ++r) sum += C[r * gw + j + k];
        }
        prof[j] = sum;
        M = Max(M, sum);
      }
      if (M >= 2) {
        // p is the band's middle column in the map, so its sum is prof[p - 6], and pHi is the last
        // position.
        const int32_t pLo = 6, pHi = Ws - 11;
        if (left) {
          int32_t p = pHi;
          while (p >= pLo && nc < 10) {
            // Walking outwards from the mouth, a value above 60% of the maximum starts a
            // candidate, which first climbs to its local peak. The walk then leaves that peak's
            // flank and its neighbourhood of a fifth of the positions, so one edge is not listed
            // twice.
            if (prof[p - 6] > 0.6 * M) {
              while (p > pLo && prof[p - 7] >= prof[p - 6]) --p;
              const int32_t c = p;
              cand[nc++] = c + L + 2;
              while (p >= pLo && (prof[p - 6] > 0.5 * M || (double)(c - p) <= 0.2 * n)) --p;
            } else {
              --p;
            }
          }
        } else {
          int32_t p = pLo;
          while (p <= pHi && nc < 10) {
            if (prof[p - 6] > (3 * M) / 5) {
              while (p < pHi && prof[p - 5] >= prof[p - 6]) ++p;
              const int32_t c = p;
              // L and the gradient distance 2 turn the map column into a buffer column.
              cand[nc++] = c + L + 2;
              while (p <= pHi && (prof[p - 6] > (M >> 1) || p - c <= n / 5)) ++p;
            } else {
              ++p;
            }
          }
        }
      }
    }
    int32_t choice;
    if (nc == 0) {
      choice = (L + R) / 2;
    } else if (nc == 1) {
      choice = cand[0];
    } else {
      choice = -1;
      if (!ChooseByCentre(format)) {
        choice = CurveFit(memHandle, data, width, height, bitsPerPixel, geo, cand, nc, left, &rc);
        // Leaving the loop, not the function, lets the arena be released below.
        if (rc != PLOX_OK) break;
      }
      // By closeness to the centre line (also when no curve gets a value).
      if (choice < 0) {
        int32_t bestD = INT32_MAX;
        for (int32_t i = 0; i < nc; ++i) {
          const int32_t d = cand[i] > faceCx ? cand[i] - faceCx : faceCx - cand[i];
          // The strict comparison keeps the candidate listed first when two are equally far.
          if (d < bestD) {
            bestD = d;
            choice = cand[i];
          }
        }
      }
    }
    PloxPoint &out = P[left ? PLOX_P_CHEEK_L : PLOX_P_CHEEK_R];
    out.x = choice;
    out.y = cheekY;
    KOBALDINE_wqRewindMemManager(arena);
    if (Report(progress, user, endPercent + ((left ? 7 : 10) * (100 - endPercent)) / 10))
      rc = PLOX_ERR_CANCELLED;
  }
  // Reached on success, cancellation and every break above, so the arena is released once on each
  // path.
  KOBALDINE_wqDestroyMemManager(&arena);
  return rc;
}

}  // extern "C"
