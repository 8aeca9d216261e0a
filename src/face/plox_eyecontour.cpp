// Eye contours and lips: each eye centre becomes the two corners of the
// dark region around it on a 32-column normalised patch, refined on the
// corner response; points above the eyes and the lip centres follow from
// geometry, and P0..P11 are clamped into the crop.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "face/plox_arena.h"
#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"
#include "face/wqcore/wq_ecl.h"

extern "C" {

// Finds the corners of both eyes near the rough centres P[0] and P[7], then derives neighbouring
// points from them. plox_LocateEyeContours sizes one window from the eye distance and runs
// EyeCorners once per eye on the same window and patch buffers, each run overwriting the last.
// EyeCorners stretches the contrast, joins dark and corner-like pixels into one mask, grows a
// region from the middle and lets RefineEnd settle its left and right ends. The eye step has to
// come before the derived points, which read the new corners, and the clamp comes last.
const int32_t wqLogTab[256] = {
    0, 726817, 1151978, 1453634, 1687617, 1878795, 2040434, 2180452,
    2303956, 2414435, 2514375, 2605613, 2689544, 2767252, 2839596, 2907269,
    2970839, 3030774, 3087468, 3141252, 3192413, 3241192, 3287803, 3332430,
    3375235, 3416361, 3455935, 3494069, 3530865, 3566413, 3600796, 3634087,
    3666353, 3697657, 3728052, 3757591, 3786321, 3814285, 3841522, 3868070,
    3893962, 3919230, 3943904, 3968010, 3991574, 4014621, 4037172, 4059248,
    4080869, 4102053, 4122817, 4143179, 4163152, 4182752, 4201993, 4220887,
    4239446, 4257683, 4275607, 4293231, 4310563, 4327614, 4344391, 4360904,
    4377162, 4393171, 4408939, 4424474, 4439782, 4454870, 4469743, 4484409,
    4498872, 4513139, 4527214, 4541103, 4554810, 4568340, 4581698, 4594887,
    4607913, 4620780, 4633490, 4646048, 4658457, 4670721, 4682844, 4694827,
    4706676, 4718392, 4729979, 4741438, 4752775, 4763989, 4775086, 4786065,
    4796932, 4807686, 4818332, 4828870, 4839304, 4849635, 4859865, 4869996,
    4880031, 4889970, 4899816, 4909570, 4919234, 4928810, 4938300, 4947704,
    4957025, 4966264, 4975421, 4984500, 4993501, 5002425, 5011274, 5020048,
    5028750, 5037381, 5045941, 5054431, 5062853, 5071209, 5079498, 5087722,
    5095882, 5103979, 5112014, 5119988, 5127902, 5135757, 5143553, 5151292,
    5158973, 5166599, 5174170, 5181687, 5189150, 5196561, 5203919, 5211226,
    5218483, 5225690, 5232847, 5239956, 5247018, 5254031, 5260999, 5267920,
    5274796, 5281627, 5288414, 5295157, 5301858, 5308515, 5315131, 5321705,
    5328238, 5334731, 5341184, 5347597, 5353971, 5360307, 5366605, 5372865,
    5379088, 5385274, 5391425, 5397539, 5403617, 5409661, 5415670, 5421645,
    5427586, 5433493, 5439368, 5445209, 5451019, 5456796, 5462542, 5468256,
    5473939, 5479592, 5485214, 5490807, 5496370, 5501903, 5507407, 5512883,
    5518330, 5523749, 5529140, 5534504, 5539840, 5545149, 5550432, 5555688,
    5560918, 5566122, 5571300, 5576452, 5581580, 5586683, 5591760, 5596814,
    5601843, 5606848, 5611829, 5616787, 5621722, 5626633, 5631522, 5636387,
    5641231, 5646052, 5650851, 5655628, 5660383, 5665117, 5669830, 5674522,
    5679192, 5683842, 5688472, 5693081, 5697670, 5702239, 5706788, 5711318,
    5715828, 5720318, 5724790, 5729242, 5733676, 5738091, 5742488, 5746866,
    5751226, 5755568, 5759892, 5764198, 5768487, 5772758, 5777012, 5781249,
    5785468, 5789671, 5793857, 5798026, 5802179, 5806315, 5810435, 5814539,
};

// Scans the part of a one-channel float image inside rect, whose four edges are inclusive. Each
// output pointer may be null, and a null rect means the whole image.
void plox_wqMinMaxLoc32f(const wqImage *image, const int32_t *rect, double *minValue,
                         double *maxValue, int32_t *minLocation) {
  // These values survive when the image fails the checks or rect misses it, so such a caller gets
  // a minimum above the maximum and location 0, 0.
  double lo = 3.4028234663852886e38, hi = -3.4028234663852886e38;
  int32_t lx = 0, ly = 0;
  if (image && image->data && image->size == WQ_IMAGE_TAG && image->depth == WQ_DEPTH_32F &&
      image->channels == 1) {
    int32_t l = 0, t = 0, r = image->width - 1, b = image->height - 1;
    // The rectangle can only shrink the scan area, so edges beyond the image are cut off here and
    // the row reads stay in bounds.
    if (rect) {
      if (rect[0] > l) l = rect[0];
      if (rect[1] > t) t = rect[1];
      if (rect[2] < r) r = rect[2];
      if (rect[3] < b) b = rect[3];
    }
    bool first = true;
    for (int32_t y = t; y <= b; ++y) {
      const float *row = (const float *)(image->data + (ptrdiff_t)y * image->step);
      for (int32_t x = l; x <= r; ++x) {
        const double v = row[x];
        if (first) {
          lo = hi = v;
          lx = x;
          ly = y;
          first = false;
          continue;
        }
        // The strict comparison keeps the first minimum in row order when several pixels share it.
        if (v < lo) {
          lo = v;
          lx = x;
          ly = y;
        }
        if (v > hi) hi = v;
      }
    }
  }
  if (minValue) *minValue = lo;
  if (maxValue) *maxValue = hi;
  if (minLocation) {
    minLocation[0] = lx;
    minLocation[1] = ly;
  }
}

}  // extern "C"

namespace {

// atan of num / den; the vertical case (den 0) gives the signed right angle,
// and a zero vector 0.
double SlopeAngle(double num, double den) {
  // Results lie between minus and plus a right angle, so opposite vectors compare equal: (1, 1)
  // and (-1, -1) both give 45 degrees.
  if (den == 0.0) return num > 0 ? M_PI / 2 : (num < 0 ? -M_PI / 2 : 0.0);
  return atan(num / den);
}

// Level at which the running count of bins 0, 1, ... reaches `target`: the
// last bin added (-1 for a target of 0 or less).
int32_t PercentileLevel(const int32_t *hist, int32_t target) {
  if (target <= 0) return -1;
  // With bins 5, 3, 4 and a target of 8 the count runs 5, 8 and the result is level 1. A target
  // above the total falls through to 255.
  int32_t run = 0;
  for (int32_t i = 0; i < 256; ++i) {
    run += hist[i];
    if (run >= target) return i;
  }
  return 255;
}

uint8_t *Px(wqImage *im, int32_t x, int32_t y) { return im->data + (ptrdiff_t)y * im->step + x; }
float *Pf(wqImage *im, int32_t x, int32_t y) {
  // The step counts bytes, so the row offset is added before the cast and x after it, where it
  // counts floats.
  return (float *)(im->data + (ptrdiff_t)y * im->step) + x;
}

// Weighted refinement of one region end on the corner response: columns
// e - m .. e + m, all rows.
void RefineEnd(wqImage *response, int32_t e, int32_t m, int32_t *ox, int32_t *oy) {
  // The patch is 32 columns wide, so the search strip is cut to columns 0 to 31; near a border it
  // becomes narrower instead of shifting.
  int32_t rect[4] = {e - m < 0 ? 0 : e - m, 0, e + m > 31 ? 31 : e + m, response->height - 1};
  double mn, mx;
  plox_wqMinMaxLoc32f(response, rect, &mn, &mx, nullptr);
  // Strength is measured relative to this strip's own minimum and range, not to the whole patch. A
  // constant strip gets range 1 to keep the division defined.
  const float fmin = (float)mn;
  const float range = mx == mn ? 1.0f : (float)(mx - mn);
  float sw = 0.0f, sx = 0.0f, sy = 0.0f;
  for (int32_t y = rect[1]; y <= rect[3]; ++y)
    for (int32_t x = rect[0]; x <= rect[2]; ++x) {
      const float f = (*Pf(response, x, y) - fmin) / range;
      // Pixels in the lowest fifth of the range are left out, so that a broad weak background does
      // not drag the weighted centre away from the peak.
      if (f > 0.2f) {
        sw += f;
        sx += (float)x * f;
        sy += (float)y * f;
      }
    }
  // Every accepted pixel adds more than 0.2, so this applies just when none was accepted; the
  // result is then 0, 0 instead of a division by zero.
  if (sw < 0.2f) sw = 1.0f;
  *ox = (int32_t)(sx / sw);
  *oy = (int32_t)(sy / sw);
}

// Fallback geometry: the line between the eye centres, lengthened by a quarter at each end. For
// centres (40, 60) and (80, 60) it runs from ax 30 to bx 90, with x30 = 48, x70 = 72 and midY =
// 60.
struct EyeBand {
  int32_t ax, ay, bx, by, midY, x30, x70;
};

// Corners of one eye on the normalised patch; false when its work arena
// cannot be made (the eye's points then stay as they are).
bool EyeCorners(MHandle memHandle, const wqImage *crop, wqImage *window, wqImage *patch,
                int32_t cx, int32_t cy, bool first, double s, const EyeBand &band,
                PloxPoint *outLeft, PloxPoint *outRight) {
  const int32_t bw = window->width, bh = window->height, sh = patch->height;
  // Window: 5/9 of its width on the outer side; kept inside the crop on
  // every side.
  int32_t left = first ? cx - (5 * bw) / 9 : cx - (4 * bw) / 9;
  int32_t top = cy - (4 * bh) / 9;
  // The far edges are clamped before the near ones. The caller has already limited bw and bh to
  // the crop, so the window then fits entirely and the row copies below cannot leave it.
  if (left > crop->width - bw) left = crop->width - bw;
  if (top > crop->height - bh) top = crop->height - bh;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  for (int32_t y = 0; y < bh; ++y)
    memcpy(window->data + (ptrdiff_t)y * window->step,
           crop->data + (ptrdiff_t)(top + y) * crop->step + left, (size_t)bw);
  wqResize(memHandle, window, patch, 0);

  // Logarithmic stretch.
  int32_t vmin = 0x7FFFFFFF, vmax = -0x7FFFFFFF;
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      // The table rises steeply for low levels and slowly for high ones, so differences between
      // dark tones gain weight before the linear rescale.
      const int32_t t = wqLogTab[*Px(patch, x, y)];
      if (t < vmin) vmin = t;
      if (t > vmax) vmax = t;
    }
  // A patch of one single level would give range 0; with 1 every pixel becomes 0.
  const int64_t range = vmax - vmin == 0 ? 1 : (int64_t)vmax - vmin;
  int32_t hist[256];
  memset(hist, 0, sizeof hist);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t *p = Px(patch, x, y);
      // If the patch spans levels 9 to 255, level 63 becomes 1946469 * 255 / 3400104 = 145, where
      // a plain linear stretch would give 55.
      int64_t v = ((int64_t)(wqLogTab[*p] - vmin) * 255) / range;
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      *p = (uint8_t)v;
      ++hist[v];
    }
  // Contrast stretch at 1 % on each side; v <= lo is tested first so that
  // lo == hi never divides.
  const int32_t cut = (int32_t)(32 * 0.01 * sh);
  int32_t lo = 255, hi = 0;
  // For sh 16 the cut is 5, so lo is the level at which more than five pixels have been counted
  // from the dark end. A few outliers therefore cannot set the limits.
  for (int32_t i = 0, run = 0; i < 256; ++i) {
    run += hist[i];
    if (run > cut) {
      lo = i;
      break;
    }
  }
  for (int32_t i = 255, run = 0; i >= 0; --i) {
    run += hist[i];
    if (run > cut) {
      hi = i;
      break;
    }
  }
  uint8_t lut[256];
  for (int32_t v = 0; v < 256; ++v) {
    if (v <= lo) lut[v] = 0;
    else if (v >= hi) lut[v] = 255;
    else {
      // With lo 40 and hi 200, level 100 becomes 255 * 60 / 160 = 95.
      const int32_t t = (255 * (v - lo)) / (hi - lo);
      lut[v] = (uint8_t)(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
  }
  // The histogram is rebuilt because the lookup moves the levels, and the dark threshold further
  // down is taken from the stretched patch.
  memset(hist, 0, sizeof hist);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t *p = Px(patch, x, y);
      *p = lut[*p];
      ++hist[*p];
    }

  // Work arena of this eye: the response, three masks and the histograms.
  const int32_t specBytes = (32 * 2 + patch->step) * sh * 2 + 2132;
  // This second estimate covers the four images created below, one with four bytes per pixel and
  // three with one; the arena gets the larger of the two estimates.
  const int64_t needBytes = (int64_t)plox::ImageBytes(32, sh, 4) + 3 * (int64_t)plox::ImageBytes(32, sh, 1) + 2132;
  wqMemManager *arena = KOBALDINE_wqCreateMemManager(plox::Max32(specBytes, needBytes), memHandle);
  if (!arena) return false;
  wqImage *response = wqCreateImage(32, sh, WQ_DEPTH_32F, 1, arena);
  wqImage *dark = wqCreateImage(32, sh, WQ_DEPTH_8U, 1, arena);
  wqImage *corner = wqCreateImage(32, sh, WQ_DEPTH_8U, 1, arena);
  wqImage *visit = wqCreateImage(32, sh, WQ_DEPTH_8U, 1, arena);
  // The images live in the arena, so destroying it also disposes of those that were created before
  // one failed.
  if (!response || !dark || !corner || !visit) {
    KOBALDINE_wqDestroyMemManager(&arena);
    return false;
  }
  KOBALDINE_wqCornerMinEigenVal(memHandle, patch, response, 3, 3);
  KOBALDINE_wqSmooth(memHandle, response, response, WQ_SMOOTH_GAUSSIAN, 3, 3);
  double mn, mx;
  plox_wqMinMaxLoc32f(response, nullptr, &mn, &mx, nullptr);
  const double div = mx == mn ? 1.0 : mx - mn;
  int32_t chist[256];
  memset(chist, 0, sizeof chist);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      // The float response is brought to 0..255 so that the same histogram percentile can pick its
      // threshold.
      int32_t v = (int32_t)(((double)*Pf(response, x, y) - mn) * 255.0 / div);
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      *Px(corner, x, y) = (uint8_t)v;
      ++chist[v];
    }
  const int32_t count = 32 * sh;
  // Both thresholds are shares of the pixel count rather than fixed levels. With sh 16 there are
  // 512 pixels, and the targets are 256 for the corner response and 153 for the patch.
  wqThreshold(corner, corner, PercentileLevel(chist, (int32_t)(0.5 * count)), 255);
  wqThreshold(patch, dark, PercentileLevel(hist, (int32_t)(0.3 * count)), 255);
  // Pixels marked in the corner mask join the dark set, so an eye corner that is lighter than the
  // dark level can still belong to the region.
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < 32; ++x)
      if (*Px(corner, x, y) == 255) *Px(dark, x, y) = 0;

  // Seed: the centre, or the first dark pixel on growing squares around it.
  const int32_t ccx = (32 - 1) / 2, ccy = (sh - 1) / 2;
  int32_t seedX = ccx, seedY = ccy;
  if (*Px(dark, ccx, ccy) != 0) {
    bool found = false;
    const int32_t kmax = sh > 32 ? sh : 32;
    // kmax is large enough for the square to cover the whole patch, so a dark pixel is found if
    // there is one; otherwise the seed stays at the centre. In the mask, 0 is a free dark pixel
    // and 1 belongs to the region.
    for (int32_t k = 1; k <= kmax && !found; ++k)
      for (int32_t y = ccy - k; y <= ccy + k && !found; ++y) {
        if (y < 0 || y >= sh) continue;
        for (int32_t x = ccx - k; x <= ccx + k; ++x) {
          if (x < 0 || x >= 32) continue;
          if (*Px(dark, x, y) == 0) {
            seedX = x;
            seedY = y;
            found = true;
            break;
          }
        }
      }
  }
  *Px(dark, seedX, seedY) = 1;
  // Eight-connected growth by passes over the interior until nothing changes.
  for (bool changed = true; changed;) {
    changed = false;
    // Staying one pixel off the border keeps the 3 x 3 neighbourhood inside the image. Border
    // pixels can join the region but do not spread it, and visit lets each pixel spread once,
    // which ends the loop.
    for (int32_t y = 1; y <= sh - 2; ++y)
      for (int32_t x = 1; x <= 30; ++x) {
        if (*Px(dark, x, y) != 1 || *Px(visit, x, y)) continue;
        for (int32_t j = -1; j <= 1; ++j)
          for (int32_t i = -1; i <= 1; ++i)
            if (*Px(dark, x + i, y + j) == 0) *Px(dark, x + i, y + j) = 1;
        *Px(visit, x, y) = 1;
        changed = true;
      }
  }
  auto columnHasRegion = [&](int32_t x) {
    for (int32_t y = 0; y < sh; ++y)
      if (*Px(dark, x, y) == 1) return true;
    return false;
  };
  // Both ends start at the seed column, so a region that does not reach further to one side keeps
  // the seed as its end there.
  int32_t L = seedX, R = seedX;
  for (int32_t x = 0; x < seedX; ++x)
    if (columnHasRegion(x)) {
      L = x;
      break;
    }
  for (int32_t x = 31; x > seedX; --x)
    if (columnHasRegion(x)) {
      R = x;
      break;
    }
  // swid is 26, which gives margins of 5 and 3 columns. The wider one goes to the outer end of
  // each eye: left for the first, right for the second.
  const int32_t swid = (int32_t)(32 / 1.2), m20 = (int32_t)(0.2 * swid), m15 = (int32_t)(0.15 * swid);
  int32_t lx, ly, rx, ry;
  RefineEnd(response, L, first ? m20 : m15, &lx, &ly);
  RefineEnd(response, R, first ? m15 : m20, &rx, &ry);
  // The response image lives in this arena, so it may be destroyed only after both refinements.
  KOBALDINE_wqDestroyMemManager(&arena);

  // One factor serves both axes. With s 1.5 and left 20, patch column 10 becomes crop column 35.
  PloxPoint pl = {(int32_t)(lx * s) + left, (int32_t)(ly * s) + top};
  PloxPoint pr = {(int32_t)(rx * s) + left, (int32_t)(ry * s) + top};
  const double a1 = SlopeAngle((double)pr.y - pl.y, (double)pr.x - pl.x);
  const double a2 = SlopeAngle((double)band.midY - band.ay, (double)band.x30 - band.ax);
  // The limit is 25 degrees in radians. A corner pair tilted further than that from the band is
  // discarded, and the band's own points for this eye are used.
  if (fabs(a1 - a2) > 0.4363323129985824) {
    if (first) {
      pl = {band.ax, band.ay};
      pr = {band.x30, band.midY};
    } else {
      pl = {band.x70, band.midY};
      pr = {band.bx, band.by};
    }
  }
  *outLeft = pl;
  *outRight = pr;
  return true;
}

}  // namespace

extern "C" {

void plox_LocateEyeContours(MHandle memHandle, PloxPoint *P, const wqImage *crop) {
  if (!P || !crop || !crop->data || crop->width < 1 || crop->height < 1) return;
  const int32_t W = crop->width, H = crop->height;
  // D is three tenths of the mean vertical distance between the two point pairs: with y 60 for
  // P[0] and P[7] and 100 for P[8] and P[10] it is 12. It is taken before the eye step replaces
  // P[0] and P[7].
  const int32_t D = (3 * (P[8].y + P[10].y - P[0].y - P[7].y)) / 20;
  const int32_t dx = P[7].x - P[0].x, dy = P[7].y - P[0].y;
  const int32_t E = (int32_t)KOBALDINE_ecl_wqSqrt_32((uint32_t)(dx * dx + dy * dy));
  const int32_t half = E / 2;
  // Centres less than 4 pixels apart leave no usable window; the corner search is skipped, but the
  // derived points and the clamp still run.
  if (half / 2 != 0) {
    const int32_t qx = (dx + 2) / 4, qy = (dy + 2) / 4;
    EyeBand band;
    band.ax = P[0].x - qx;
    band.ay = P[0].y - qy;
    band.bx = P[7].x + qx;
    band.by = P[7].y + qy;
    band.midY = (band.ay + band.by) / 2;
    band.x30 = band.ax + (3 * (band.bx - band.ax)) / 10;
    band.x70 = band.ax + (7 * (band.bx - band.ax)) / 10;
    // Centres 80 pixels apart give half 40 and a window of 48 x 24; s is then 1.5 and the patch
    // has 16 rows.
    int32_t bw = (int32_t)(1.2 * half), bh = (int32_t)(1.2 * (half / 2));
    // A window larger than the crop is shrunk to it.
    if (bw > W) bw = W;
    if (bh > H) bh = H;
    const double s = bw * 0.03125;
    const int32_t sh = (int32_t)(bh / s);
    // A very flat crop can cut bh so far that no patch row is left.
    if (sh >= 1) {
      const int32_t specBytes = ((bw + 3) & ~3) * bh + 544 * sh + 2104;
      const int64_t needBytes = (int64_t)plox::ImageBytes(bw, bh, 1) + plox::ImageBytes(32, sh, 1) + 2104;
      wqMemManager *arena = KOBALDINE_wqCreateMemManager(plox::Max32(specBytes, needBytes), memHandle);
      if (arena) {
        wqImage *window = wqCreateImage(bw, bh, WQ_DEPTH_8U, 1, arena);
        wqImage *patch = wqCreateImage(32, sh, WQ_DEPTH_8U, 1, arena);
        if (window && patch) {
          const PloxPoint c0 = P[0], c7 = P[7];
          PloxPoint l, r;
          // Each eye succeeds or fails on its own, and a failure leaves just its own pair of
          // points unchanged.
          if (EyeCorners(memHandle, crop, window, patch, c0.x, c0.y, true, s, band, &l, &r)) {
            P[0] = l;
            P[3] = r;
          }
          if (EyeCorners(memHandle, crop, window, patch, c7.x, c7.y, false, s, band, &l, &r)) {
            P[4] = l;
            P[7] = r;
          }
        }
        KOBALDINE_wqDestroyMemManager(&arena);
      }
    }
  }
  // Points above the eyes and the lip centres.
  P[1] = {P[0].x - P[0].y / 10, P[3].y - (10 * D) / 9};
  // With D 12 and P[3].y 60, P[2].y is 60 - 10 = 50 and P[1].y is 60 - 13 = 47. P[5] and P[6]
  // mirror this from P[4] and P[7].
  P[2] = {P[3].x + P[0].y / 10, P[3].y - (9 * D) / 10};
  P[5] = {P[4].x - P[4].y / 10, P[4].y - (9 * D) / 10};
  P[6] = {P[7].x + P[7].y / 10, P[4].y - (10 * D) / 9};
  P[9] = {(P[8].x + P[10].x) / 2, (P[8].y + P[10].y) / 2 - D / 3};
  // With both mouth points at y 100 and D 12, P[9].y is 96 and P[11].y is 108. D / 3 is truncated
  // before it is doubled.
  P[11] = {P[9].x, (P[8].y + P[10].y) / 2 + 2 * (D / 3)};
  // Derived points can fall outside a tight crop, so the clamp follows all assignments. Points
  // from index 12 on are not touched.
  for (int32_t i = 0; i <= 11; ++i) {
    if (P[i].x < 0) P[i].x = 0;
    if (P[i].y < 0) P[i].y = 0;
    if (P[i].x >= W) P[i].x = W - 1;
    if (P[i].y >= H) P[i].y = H - 1;
  }
}

}  // extern "C"
