// Nose and mouth: the nose cascade on a region along the face's downward
// axis below the eyes, the mouth cascade on a band lower down checked
// against the box the nose expects, then the mouth centre and corners from
// the dark horizontal bar of the lips in small normalised windows.
#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "face/plox_arena.h"
#include "face/plox_cascade.h"
#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"

namespace {

// Smallest level at which the running count reaches `target`. A target of 0 or less gives -1,
// which lies below every pixel value. When nine tenths of a response map are zero the answer is 0,
// and the mask then keeps each non-zero response.
int32_t PercentileLevel(const int32_t *hist, int32_t target) {
  if (target <= 0) return -1;
  int32_t run = 0;
  for (int32_t i = 0; i < 256; ++i) {
    run += hist[i];
    if (run >= target) return i;
  }
  return 255;
}

// 255 where the map exceeds its 90th percentile, 0 elsewhere.
void ThresholdAt90(const wqImage *map, wqImage *mask) {
  int32_t hist[256];
  memset(hist, 0, sizeof hist);
  for (int32_t y = 0; y < map->height; ++y) {
    const uint8_t *r = map->data + (ptrdiff_t)y * map->step;
    for (int32_t x = 0; x < map->width; ++x) ++hist[r[x]];
  }
  // A 40 x 20 map has 800 pixels, so the level is the first one that 720 of them do not exceed,
  // and at most 80 pixels end up set. Pixels equal to the level stay unset.
  const int32_t n = (int32_t)(0.9 * map->width * map->height);
  wqThreshold(map, mask, PercentileLevel(hist, n), 255);
}

// Reads without a range check, so callers test x and y against the mask size first.
inline bool Set(const wqImage *m, int32_t x, int32_t y) {
  return m->data[(ptrdiff_t)y * m->step + x] != 0;
}

// Detection image of one cascade: the region copied through an arena that
// holds exactly that copy and scaled (nearest) to `targetWidth` columns;
// the scaled image comes from the host. Null when the region is empty or
// memory is short.
wqImage *ScaledRegion(MHandle memHandle, const wqImage *crop, wqBoxRect r, int32_t targetWidth,
                      double *factor) {
  // Returns before `factor` is written, which is why callers preset it.
  if (r.right < r.left || r.bottom < r.top) return nullptr;
  const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
  // One factor serves both axes, so proportions are kept and a detection maps back as x * f plus
  // the region's left edge. A 90 x 60 region with a target of 36 gives f = 2.5 and a 36 x 24
  // image; a region narrower than the target is enlarged.
  const double f = rw / (double)targetWidth;
  *factor = f;
  const int32_t sw = (int32_t)(rw / f + 0.5), sh = (int32_t)(rh / f + 0.5);
  if (sw < 1 || sh < 1) return nullptr;
  const int32_t specBytes = ((rw + 3) & ~3) * rh + 28;
  wqMemManager *arena =
      KOBALDINE_wqCreateMemManager(plox::Max32(specBytes, plox::ImageBytes(rw, rh, 1)), memHandle);
  if (!arena) return nullptr;
  wqImage *copy = KOBALDINE_wqGetImageROI(crop, r, arena);
  wqImage *scaled = copy ? wqCreateImage(sw, sh, WQ_DEPTH_8U, 1, arena) : nullptr;
  if (scaled) wqResize(memHandle, copy, scaled, 0);
  wqReleaseImage(&copy, memHandle);  // frees it only when it left the arena
  // The returned image outlives this call only because the arena had no room for it. A larger
  // arena would let it land inside and leave the caller with a dangling pointer.
  KOBALDINE_wqDestroyMemManager(&arena);
  return scaled;
}

// Search from the guess for a set pixel of the mask, then walk along the
// bar towards `dir` (-1 left, +1 right); the corner is the last column
// reached and the mean row of its set pixels in the span.
void SearchAndWalk(const wqImage *T, int32_t gx, int32_t gy, int32_t dir, int32_t *cx,
                   int32_t *cy) {
  const int32_t w = T->width, h = T->height;
  int32_t fx = -1, fy = -1;
  // Columns are tried outwards from the guess, right before left at each distance, and rows within
  // a column outwards too, lower before upper. In a 60 x 20 mask that reaches up to 19 columns and
  // 9 rows from the guess. The guess itself has to lie inside the mask, since each direction is
  // tested only against the edge it moves towards.
  for (int32_t k = 0; k < w / 3 && fx < 0; ++k) {
    const int32_t cols[2] = {gx + k, gx - k};
    const bool ok[2] = {gx + k < w, gx - k > 0};
    for (int32_t ci = 0; ci < 2 && fx < 0; ++ci) {
      if (!ok[ci]) continue;
      const int32_t x = cols[ci];
      for (int32_t j = 0; j < h / 2 && fx < 0; ++j) {
        if (gy + j < h && Set(T, x, gy + j)) {
          fx = x;
          fy = gy + j;
        } else if (gy - j >= 0 && Set(T, x, gy - j)) {
          fx = x;
          fy = gy - j;
        }
      }
    }
  }
  if (fx < 0) return;  // stays at its guess
  int32_t top = fy, bottom = fy;
  while (top > 0 && Set(T, fx, top - 1)) --top;
  while (bottom < h - 1 && Set(T, fx, bottom + 1)) ++bottom;
  int32_t col = fx;
  // Two moves alternate: sideways while the next column has a set pixel in rows top to bottom,
  // then up and down along set pixels in the column reached. A taller span may touch pixels the
  // old one missed, so the sideways move is tried again; this follows a bar that slopes or bends.
  // The span never shrinks, so the loop ends once a pass adds no row.
  for (;;) {
    for (;;) {
      const int32_t next = col + dir;
      if (next < 0 || next >= w) break;
      bool any = false;
      for (int32_t y = top; y <= bottom && !any; ++y) any = Set(T, next, y);
      if (!any) break;
      col = next;
    }
    const int32_t t0 = top, b0 = bottom;
    while (top > 0 && Set(T, col, top - 1)) --top;
    while (bottom < h - 1 && Set(T, col, bottom + 1)) ++bottom;
    if (top == t0 && bottom == b0) break;
  }
  // The span also holds rows gathered in earlier columns, so only rows set in the last column
  // enter the mean.
  int32_t sum = 0, n = 0;
  for (int32_t y = top; y <= bottom; ++y)
    if (Set(T, col, y)) {
      sum += y;
      ++n;
    }
  *cx = col;
  *cy = sum / (n > 0 ? n : 1);
}

// Arena bytes of one bar-response window of w x h source pixels normalised
// to sw x sh: the copy, three images, the 16-bit buffer and the integral.
int64_t WindowBytes(int32_t w, int32_t h, int32_t sw, int32_t sh) {
  // Has to match, term for term, what MakeWindow and plox_BarResponseMap allocate. An image added
  // there without its bytes here would no longer fit the arena.
  return (int64_t)plox::ImageBytes(w, h, 1) + 3 * (int64_t)plox::ImageBytes(sw, sh, 1) +
         plox::BlockBytes(2ull * sw * sh) + plox::ImageBytes(sw + 1, sh + 1, 4);
}

// Three work images of a window normalised to 20 rows and its scaled copy.
struct Window {
  wqImage *scaled = nullptr, *bar = nullptr, *mask = nullptr;
  // Source pixels per window pixel, the same on both axes.
  double g = 1.0;
  wqBoxRect r{};
};

// The rectangle is inclusive and must have at least one row, or g would be zero. On failure the
// images already made stay in `win`, so the caller runs ReleaseWindow whatever the result.
bool MakeWindow(MHandle memHandle, const wqImage *crop, wqBoxRect r, wqMemManager *arena,
                Window *win) {
  win->r = r;
  const int32_t rw = r.right + 1 - r.left, rh = r.bottom + 1 - r.top;
  // A 100 x 50 rectangle gives g = 2.5 and a 40 x 20 window. The fixed height lets the bar filter
  // use the same band heights for small and large faces.
  win->g = rh / 20.0;
  int32_t sw = (int32_t)(rw / win->g), sh = (int32_t)(rh / win->g);
  // A rectangle much taller than wide, such as 2 x 50, would otherwise truncate to zero columns.
  if (sw < 1) sw = 1;
  if (sh < 1) sh = 1;
  win->scaled = wqCreateImage(sw, sh, WQ_DEPTH_8U, 1, arena);
  win->bar = wqCreateImage(sw, sh, WQ_DEPTH_8U, 1, arena);
  win->mask = wqCreateImage(sw, sh, WQ_DEPTH_8U, 1, arena);
  wqImage *copy = KOBALDINE_wqGetImageROI(crop, r, arena);
  const bool ok = win->scaled && win->bar && win->mask && copy;
  if (ok) wqResize(memHandle, copy, win->scaled, 0);
  wqReleaseImage(&copy, memHandle);
  return ok;
}

void ReleaseWindow(MHandle memHandle, Window *win) {
  wqReleaseImage(&win->scaled, memHandle);
  wqReleaseImage(&win->bar, memHandle);
  wqReleaseImage(&win->mask, memHandle);
}

}  // namespace

extern "C" {

// Marks pixels darker than both the rows above and the rows below them. Three bands, four columns
// wide, are summed from an integral image; the responses go to a 16-bit buffer, and their peak
// sets the scale of the 8-bit result. `m` is the distance in rows from the centre to the filter's
// outer edge. A destination of another size than the source is left untouched.
void plox_BarResponseMap(const wqImage *source, wqImage *destination, wqMemManager *arena,
                         int32_t m) {
  if (!source || !destination || !source->data || !destination->data) return;
  const int32_t w = source->width, h = source->height;
  if (destination->width != w || destination->height != h) return;
  const MHandle mem = arena ? arena->memHandle : nullptr;
  int16_t *buf = (int16_t *)KOBALDINE_wqAllocMem((uint32_t)(2u * (uint32_t)w * (uint32_t)h), arena);
  wqImage *sum = wqCreateImage(w + 1, h + 1, WQ_DEPTH_32S, 1, arena);
  // Cleared first so that the map is all zero when the window is large enough but a buffer could
  // not be allocated.
  for (int32_t y = 0; y < h; ++y) memset(destination->data + (ptrdiff_t)y * destination->step, 0, (size_t)w);
  if (w >= 5 && 2 * m < h && buf && sum) {
    memset(buf, 0, 2u * (size_t)w * (size_t)h);
    wqIntegral(source, sum, nullptr);
    // The three bands are equally tall when m is a multiple of 3: 2 rows each for m = 3, 4 rows
    // each for m = 6. The weight of 3 on the centre band balances only for equal bands.
    const int32_t k = m / 3;
    const int32_t sstep = sum->step / 4;
    const int32_t *S = (const int32_t *)sum->data;
    int32_t M = 0;
    // These limits keep every corner read below inside the integral image. Pixels nearer the edge
    // keep response 0.
    for (int32_t y = m; y <= h - m - 1; ++y)
      for (int32_t x = 2; x <= w - 3; ++x) {
        // Sum of rows r1 to r2 - 1 over columns x - 2 to x + 1.
        auto band = [&](int32_t r1, int32_t r2) {
          return S[r2 * sstep + x + 2] - S[r2 * sstep + x - 2] - S[r1 * sstep + x + 2] +
                 S[r1 * sstep + x - 2];
        };
        const int32_t U = band(y - m, y - k), C = band(y - k, y + k), L = band(y + k, y + m);
        // Equals 2 * (min(U, L) - C), so an edge with only one bright side gives nothing. With m =
        // 3, surroundings at 100 and a bar at 50, U = L = 800 and C = 400, and the response is
        // 800. For m = 6 the largest possible value is 8160, which fits the 16-bit buffer.
        const int32_t resp = U + C + L - 3 * C - abs(U - L);
        if (resp > 0) {
          buf[y * w + x] = (int16_t)resp;
          if (resp > M) M = resp;
        }
      }
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *d = destination->data + (ptrdiff_t)y * destination->step;
      for (int32_t x = 0; x < w; ++x) {
        // Dividing by M + 1 avoids a division by zero on a flat window; a peak of 800 becomes 255
        // * 800 / 801 = 254.
        int32_t v = (255 * buf[y * w + x]) / (M + 1);
        d[x] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  } else if (w < 5 || 2 * m >= h) {
    // Too small for the filter, so the middle half in each direction is marked instead: a 4 x 20
    // window gets columns 1 and 2, rows 5 to 14. The minimum of 1 keeps a window one pixel wide or
    // tall from getting no mark.
    int32_t y1 = (3 * h) / 4, x1 = (3 * w) / 4;
    if (y1 < 1) y1 = 1;
    if (x1 < 1) x1 = 1;
    for (int32_t y = h / 4; y < y1 && y < h; ++y)
      for (int32_t x = w / 4; x < x1 && x < w; ++x)
        destination->data[(ptrdiff_t)y * destination->step + x] = 255;
  }
  // Both stay in the arena; blocks the full arena had to take from the host
  // are given back here.
  void *b = buf;
  wqFree(&b, mem);
  wqReleaseImage(&sum, mem);
}

// Returns 1 when the mouth box M (left, top, right, bottom, inclusive) covers at least 40% of the
// box predicted from the nose, or when there is no nose to judge by.
int32_t isValidMouth(const int32_t *M, int32_t noseCount, const PloxPoint *P, const wqImage *crop) {
  if (noseCount < 1) return 1;
  const int32_t W = crop->width, H = crop->height;
  // A nose 50 wide predicts 34 columns to each side of its centre and 43 rows starting 15 below
  // it: 69 x 43 = 2967 pixels, of which 1187 must be shared. The fallback mouth box in
  // plox_LocateNoseMouth uses the same proportions, so change both together.
  const int32_t nw = P[17].x + 1 - P[16].x, s17 = (17 * nw) / 10, half = (4 * s17) / 10;
  int32_t left = P[15].x - half, right = P[15].x + half;
  if (left < 0) left = 0;
  if (right > W - 1) right = W - 1;
  int32_t top = P[15].y + (3 * nw) / 10;
  int32_t bottom = top + s17 / 2;
  if (top > H - 1) top = H - 1;
  if (bottom > H - 1) bottom = H - 1;
  int32_t ox = (right < M[2] ? right : M[2]) + 1 - (left > M[0] ? left : M[0]);
  int32_t oy = (bottom < M[3] ? bottom : M[3]) + 1 - (top > M[1] ? top : M[1]);
  // Two negative overlaps would multiply to a positive area and let a box far away pass.
  if (ox < 0) ox = 0;
  if (oy < 0) oy = 0;
  return 0.4 * (double)(bottom + 1 - top) * (double)(right + 1 - left) <= (double)ox * oy ? 1 : 0;
}

// P[0] and P[7] must hold the left and right eye centres in crop pixels. The nose goes to P[15] to
// P[17], the mouth centre to P[18], its corners to P[8] and P[10]. A cascade that finds nothing is
// replaced by a guess from the eyes or nose, so errors come only from cancelling, null arguments
// or a cascade that does not load.
int32_t plox_LocateNoseMouth(MHandle memHandle, const PloxModelSet *models, const wqImage *crop,
                             const wqImage *image, PloxPoint *P, int32_t extraRows,
                             PloxProgressCallback progress, void *user, int32_t endPercent) {
  if (progress && progress((3 * endPercent) / 4, 0, user) != 0) return PLOX_ERR_CANCELLED;
  if (!models || !crop || !image || !P) return PLOX_ERR_PARAM;
  const int32_t W = crop->width, H = crop->height;
  wqHidHaarClassifierCascade *cascade = plox_LoadHidCascade(memHandle, models->nose);
  if (!cascade) return PLOX_ERR_MEMORY;

  const int32_t x0 = P[0].x, y0 = P[0].y, x7 = P[7].x, y7 = P[7].y;
  const int32_t dx = x7 - x0, dy = y7 - y0;
  const int32_t d = (int32_t)sqrt((double)dx * dx + (double)dy * dy);
  const double cx = (x0 + x7) / 2, cy = (y0 + y7) / 2;
  // Angle between the eye line and the vertical. Level eyes give 90 degrees, hence c = 0 and s =
  // 1, and the axis runs straight down.
  const double theta = dy == 0 ? M_PI / 2 : atan(fabs((double)dx) / fabs((double)dy));
  const double c = cos(theta), s = sin(theta);

  // Nose region: 0.2 d to 1.1 d along the downward axis, half an eye
  // distance to each side.
  int32_t nx, fx;
  if (dy >= 0) {
    nx = (int32_t)(cx - 0.2 * c * d + 0.5);
    fx = (int32_t)(cx - 1.1 * c * d + 0.5);
  } else {
    nx = (int32_t)(cx + 0.2 * c * d + 0.5);
    fx = (int32_t)(cx + 1.1 * c * d + 0.5);
  }
  const int32_t ny = (int32_t)(cy + 0.2 * s * d + 0.5), fy = (int32_t)(cy + 1.1 * s * d + 0.5);
  // The axis leans left when the right eye is the lower one, so the sign of dy decides which end
  // has the smaller x.
  const int32_t ea = dy >= 0 ? fx : nx, eb = dy >= 0 ? nx : fx;
  wqBoxRect nr;
  // Level eyes 100 apart, centred on (100, 80), give columns 50 to 150 and rows 100 to 190. Tilt
  // trades width for height through s and c.
  nr.left = (int32_t)(ea - 0.5 * s * d + 0.5);
  nr.right = (int32_t)(eb + 0.5 * s * d + 0.5);
  nr.top = (int32_t)(ny - 0.5 * c * d + 0.5);
  nr.bottom = (int32_t)(fy + 0.5 * c * d + 0.5);
  if (nr.left < 0) nr.left = 0;
  if (nr.top < 0) nr.top = 0;
  if (nr.right > W - 1) nr.right = W - 1;
  if (nr.bottom > H - 1) nr.bottom = H - 1;

  int32_t rects[8] = {0};
  double f = 1.0;
  // A region that clamping emptied runs no cascade.
  wqImage *scaled = ScaledRegion(memHandle, crop, nr, 36, &f);
  const int32_t noseCount =
      scaled ? plox_DetectCascadeObjects(memHandle, scaled, nullptr, cascade, rects, PLOX_KIND_NOSE,
                                         nullptr, nullptr, 0)
             : 0;
  if (noseCount != 0) {
    // The half pixel is there because box edges are inclusive. Columns 8 to 27 at f = 2.5 with
    // nr.left = 50 give a centre of 18 * 2.5 + 50 = 95 and edges at 70 and 117.
    P[15].x = (int32_t)(((rects[0] + rects[2]) * 0.5 + 0.5) * f + nr.left);
    P[15].y = (int32_t)(((rects[1] + rects[3]) * 0.5 + 0.5) * f + nr.top);
    P[16] = {(int32_t)(rects[0] * f + nr.left), P[15].y};
    P[17] = {(int32_t)(rects[2] * f + nr.left), P[15].y};
  } else {
    // Without a detection, level eyes 100 apart put the nose 80 rows below their middle, with its
    // edges 10 columns to either side.
    P[15] = {(x0 + x7) / 2, (8 * dx) / 10 + (y0 + y7) / 2};
    P[16] = {P[15].x - dx / 10, P[15].y};
    P[17] = {P[15].x + dx / 10, P[15].y};
  }
  if (P[15].y > image->height - 1) P[15].y = image->height - 1;
  if (P[16].x < 0) P[16].x = 0;
  if (P[17].x > image->width - 1) P[17].x = image->width - 1;
  wqReleaseImage(&scaled, memHandle);
  plox_wqReleaseHidHaarClassifierCascade(&cascade, memHandle);

  cascade = plox_LoadHidCascade(memHandle, models->mouth);
  if (!cascade) return PLOX_ERR_MEMORY;
  // Mouth band.
  const int32_t a = (int32_t)(((int32_t)(0.3 * W + 0.5) / 2) * 0.875 + 0.5);
  // F is the crop height without `extraRows`. With W = 200 and F = 200, a is 26 and `lowest` is
  // 161 + 20 + 26 = 207.
  const int32_t F = H - extraRows;
  const int32_t lowest = (int32_t)(0.806 * F + 0.5) + (int32_t)(0.1 * F + 0.5) + a;
  wqBoxRect mb;
  mb.left = (3 * W) / 20;
  mb.right = (17 * W) / 20;
  mb.top = d / 2 + (y0 + y7) / 2;
  mb.bottom = (18 * d) / 10 + (y0 + y7) / 2;
  // Has to precede the clamp to H - 1, since `lowest` can lie below the crop.
  if (mb.bottom < lowest) mb.bottom = lowest;
  if (mb.top >= (75 * H) / 100) mb.top = H / 2;
  if (mb.bottom > H - 1) mb.bottom = H - 1;
  if (mb.top < 0) mb.top = 0;
  double f2 = 1.0;
  scaled = ScaledRegion(memHandle, crop, mb, 54, &f2);
  const int32_t mouthCount =
      scaled ? plox_DetectCascadeObjects(memHandle, scaled, nullptr, cascade, rects,
                                         PLOX_KIND_MOUTH, nullptr, nullptr, 0)
             : 0;
  int32_t M[4] = {0, 0, 0, 0};
  if (mouthCount != 0) {
    P[18].x = (int32_t)(((rects[0] + rects[2]) * 0.5 + 0.5) * f2 + mb.left);
    P[18].y = (int32_t)(((rects[1] + rects[3]) * 0.5 + 0.5) * f2 + mb.top);
    M[0] = (int32_t)(rects[0] * f2 + mb.left);
    M[1] = (int32_t)(rects[1] * f2 + mb.top);
    M[2] = (int32_t)(rects[2] * f2 + mb.left);
    M[3] = (int32_t)(rects[3] * f2 + mb.top);
  }
  wqReleaseImage(&scaled, memHandle);
  plox_wqReleaseHidHaarClassifierCascade(&cascade, memHandle);

  // Nose scale.
  int32_t ns;
  // Sizes the corner window. A nose 60 below the middle of level eyes 100 apart is 78.1 from each,
  // giving 93; without a nose the same eyes give 90.
  if (noseCount == 0) {
    ns = (9 * d) / 10;
  } else {
    const double d0 = hypot((double)P[15].x - x0, (double)P[15].y - y0);
    const double d7 = hypot((double)P[15].x - x7, (double)P[15].y - y7);
    ns = (int32_t)((d0 + d7) * 0.5 * 1.2);
  }

  // Mouth box.
  wqBoxRect B;
  if (mouthCount >= 1 && isValidMouth(M, noseCount, P, crop) == 1) {
    // The detected box is widened by a quarter of its width on each side, and by 15% of its height
    // above and 25% below. An 80 x 40 box becomes 120 x 56.
    const int32_t mh = M[3] + 1 - M[1], q = (M[2] + 1 - M[0]) / 4;
    B.left = M[0] - q;
    B.right = M[2] + q;
    B.top = M[1] - (3 * mh) / 20;
    B.bottom = M[3] + mh / 4;
    if (B.left < 0) B.left = 0;
    if (B.right > W - 1) B.right = W - 1;
    // A box that starts above the nose centre is moved below it with its height kept.
    if (noseCount > 0 && B.top < P[15].y) {
      const int32_t height = B.bottom + 1 - B.top;
      B.top = (P[17].x + 1 - P[16].x) / 5 + P[15].y;
      B.bottom = B.top - 1 + height;
    }
  } else {
    const int32_t nw = P[17].x + 1 - P[16].x, t3 = (3 * nw) / 10, s17 = (17 * nw) / 10;
    B.left = P[15].x - (4 * s17) / 10;
    B.right = P[15].x + (4 * s17) / 10;
    // Three cases as the nose nears the crop's bottom: the predicted box fits at least its first
    // row, or the box runs from the nose centre to the last row, or it is the last t3 + 1 rows.
    if (P[15].y + t3 < H - 1) {
      B.top = P[15].y + t3;
      B.bottom = B.top + s17 / 2;
    } else if (P[15].y < H - 1) {
      B.top = P[15].y;
      B.bottom = H - 1;
    } else {
      B.bottom = H - 1;
      B.top = t3 < H - 1 ? H - 1 - t3 : H - 1;
    }
  }
  if (B.left < 0) B.left = 0;
  if (B.top < 0) B.top = 0;
  if (B.right > W - 1) B.right = W - 1;
  if (B.bottom > H - 1) B.bottom = H - 1;
  // A box that the clamps emptied is kept at one pixel inside the crop.
  if (B.right < B.left) {
    int32_t x = B.left > W - 1 ? W - 1 : B.left;
    B.left = B.right = x < 0 ? 0 : x;
  }
  if (B.bottom < B.top) {
    int32_t y = B.top > H - 1 ? H - 1 : B.top;
    B.top = B.bottom = y < 0 ? 0 : y;
  }

  // One arena for both bar-response windows; the corner window is sized as
  // if centred on the crop, where clamping cuts least.
  const int32_t a6 = (6 * ns) / 10, b3 = (3 * ns) / 10, c4 = (4 * ns) / 10;
  int64_t need = 2328;
  {
    const int32_t bw = B.right + 1 - B.left, bh = B.bottom + 1 - B.top;
    const double e = bh / 20.0;
    // The + 1 covers MakeWindow raising a size of 0 to 1.
    need += WindowBytes(bw, bh, (int32_t)(bw / e) + 1, (int32_t)(bh / e) + 1);
    const int32_t ccx = W / 2, ccy = H / 2;
    const int32_t l = ccx - a6 < 0 ? 0 : ccx - a6, r = ccx + a6 > W - 1 ? W - 1 : ccx + a6;
    const int32_t t = ccy - b3 < 0 ? 0 : ccy - b3, b = ccy + c4 > H - 1 ? H - 1 : ccy + c4;
    const int32_t ww = r + 1 - l, wh = b + 1 - t;
    const double g = wh / 20.0;
    need += WindowBytes(ww, wh, (int32_t)(ww / g) + 1, (int32_t)(wh / g) + 1);
  }
  wqMemManager *arena = KOBALDINE_wqCreateMemManager(plox::Max32(need, 0), memHandle);
  // Still a success: P keeps the cascade results and guesses, and P[8] and P[10] are not written.
  if (!arena) return PLOX_OK;

  // Mouth centre: centroid of the strongest bar pixels in the mouth box.
  Window w1;
  if (MakeWindow(memHandle, crop, B, arena, &w1)) {
    plox_BarResponseMap(w1.scaled, w1.bar, arena, 3);
    ThresholdAt90(w1.bar, w1.mask);
    int64_t sx = 0, sy = 0, n = 0;
    for (int32_t y = 0; y < w1.mask->height; ++y)
      for (int32_t x = 0; x < w1.mask->width; ++x)
        if (Set(w1.mask, x, y)) {
          sx += x;
          sy += y;
          ++n;
        }
    if (n < 1) n = 1;
    // The mean is truncated to a whole window pixel before scaling: column 12 at g = 2.5 with
    // B.left = 40 gives 70.
    P[18].x = (int32_t)((int32_t)(sx / n) * w1.g + B.left);
    P[18].y = (int32_t)((int32_t)(sy / n) * w1.g + B.top);
  }
  ReleaseWindow(memHandle, &w1);

  // Corner window around the mouth centre.
  wqBoxRect cr;
  cr.left = P[18].x - a6 < 0 ? 0 : P[18].x - a6;
  cr.right = P[18].x + a6 > W - 1 ? W - 1 : P[18].x + a6;
  cr.top = P[18].y - b3 < 0 ? 0 : P[18].y - b3;
  cr.bottom = P[18].y + c4 > H - 1 ? H - 1 : P[18].y + c4;
  Window w2;
  // A mouth centre outside the crop can leave the clamped window empty, and MakeWindow must not
  // get one.
  if (cr.right >= cr.left && cr.bottom >= cr.top && MakeWindow(memHandle, crop, cr, arena, &w2)) {
    // Erosion takes the local minimum, so the dark bar grows thicker before the taller filter, m =
    // 6, runs on it. Without the element the window is used as it is.
    wqStructuringElement *el = KOBALDINE_wqCreateStructuringElementEx(memHandle, 1, 3, 0, 1, 0, nullptr);
    if (el) KOBALDINE_wqErode(memHandle, w2.scaled, w2.scaled, el, 1);
    KOBALDINE_wqReleaseStructuringElement(&el, memHandle);
    plox_BarResponseMap(w2.scaled, w2.bar, arena, 6);
    ThresholdAt90(w2.bar, w2.mask);
    const wqImage *T = w2.mask;
    const int32_t w = T->width, h = T->height;
    const double g = w2.g;
    int32_t count = 0, rowSum = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (Set(T, x, y)) {
          ++count;
          rowSum += y;
        }
    // Corner guesses from the eyes alone. Level eyes at x = 50 and 150, y = 80 give (66, 190) and
    // (136, 190); dy shifts both sideways to follow the tilt.
    const int32_t glx = (int32_t)(x0 + 0.15 * dx + 0.5 - dy + 0.5), gly = (int32_t)(y0 + 1.1 * dx + 0.5);
    const int32_t grx = (int32_t)(x7 - 0.15 * dx + 0.5 - dy + 0.5), gry = (int32_t)(y7 + 1.1 * dx + 0.5);
    int32_t lx = (int32_t)((glx - cr.left) / g), ly = (int32_t)((gly - cr.top) / g);
    int32_t rx = (int32_t)((grx - cr.left) / g), ry = (int32_t)((gry - cr.top) / g);
    // Keeps the left guess in the left third and the right guess in the right third, so the two
    // searches start apart. A row outside the window is replaced by the middle row.
    if (lx < 0) lx = 0;
    if (lx > w / 3) lx = w / 3;
    if (rx < (2 * w) / 3) rx = (2 * w) / 3;
    if (rx > w - 1) rx = w - 1;
    if (ly <= 0 || ly >= h) ly = h / 2;
    if (ry <= 0 || ry >= h) ry = h / 2;
    // SearchAndWalk overwrites lx and rx, and the check below may need the guessed columns again.
    const int32_t klx = lx, krx = rx;
    SearchAndWalk(T, lx, ly, -1, &lx, &ly);
    SearchAndWalk(T, rx, ry, +1, &rx, &ry);
    const int32_t ex = rx - lx, ey = ry - ly;
    const double den = (double)(int32_t)sqrt((double)ex * ex + (double)ey * ey) * d;
    if (den != 0.0) {
      const double cosine = fabs((double)dx * ex + (double)dy * ey) / den;
      // Cosine of the angle between the mouth line and the eye line; g cancels out because it is
      // the same on both axes. At 0.99 or less, about 8 degrees, the corner farther from the mean
      // row of the set pixels goes back to its guessed column on that row. With level eyes, ex =
      // 30 and ey = 10 give 30 / 31 = 0.97 and trigger this.
      if (cosine <= 0.99) {
        const int32_t m = rowSum / (count > 1 ? count : 1);
        if (abs(ly - m) > abs(ry - m)) {
          lx = klx;
          ly = m;
        } else {
          rx = krx;
          ry = m;
        }
      }
    }
    P[8] = {(int32_t)(lx * g + cr.left), (int32_t)(ly * g + cr.top)};
    P[10] = {(int32_t)(rx * g + cr.left), (int32_t)(ry * g + cr.top)};
  }
  ReleaseWindow(memHandle, &w2);
  KOBALDINE_wqDestroyMemManager(&arena);
  return PLOX_OK;
}

}  // extern "C"
