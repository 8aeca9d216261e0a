// Contour crop of the per-face entry: the face box enlarged towards the chin
// and both cheeks, resampled bilinearly and upright into a crop of 400 to
// 40,000 pixels in the image's own layout (packed 4:2:2 for the two-plane
// formats), the contour stage run there and every working point taken into
// the crop and back.
#include <stddef.h>
#include <string.h>

#include "face/plox_stages.h"
#include "face/wqcore/wq_core.h"

namespace {

// Bilinear sample position: neighbours and 16-bit weights along one axis.
struct Axis {
  int32_t i0, i1, f;
};

// 16.16 position v on [lo, hi]: neighbours clamped into the range on both
// sides, so no read leaves the enlarged box.
inline Axis AxisAt(int64_t v, int32_t lo, int32_t hi) {
  // Past hi both neighbours become hi, so the leftover fraction has no effect; below lo the
  // fraction must be cleared, because i1 is still lo + 1 there.
  Axis a;
  int64_t i = v >> 16;
  a.f = (int32_t)(v & 0xFFFF);
  if (i < lo) {
    i = lo;
    a.f = 0;
  }
  a.i0 = (int32_t)(i > hi ? hi : i);
  a.i1 = (int32_t)(i + 1 > hi ? hi : i + 1);
  return a;
}

// Moves from v0 towards v1 by f/65536, rounding down: 10 and 20 with f = 32768 give 15. For byte
// inputs the sum stays within 24 bits, so 32-bit arithmetic is enough.
inline int32_t Lerp(int32_t v0, int32_t v1, int32_t f) {
  return ((v0 * 65536 + (v1 - v0) * f) >> 16) & 0xFF;
}
// Blends along x in both rows first, then between the rows; each of the three steps drops its
// fraction.
inline int32_t Bilerp(int32_t v00, int32_t v01, int32_t v10, int32_t v11, int32_t fx,
                      int32_t fy) {
  return Lerp(Lerp(v00, v01, fx), Lerp(v10, v11, fx), fy);
}

struct Sampler {
  int32_t orient, S;
  int32_t L, T, R, B;  // enlarged box
  // Image position (16.16) of crop pixel (c, r). Orientation 4 is a half
  // turn, as the face crops of the pipeline take it.
  void at(int32_t c, int32_t r, Axis *ax, Axis *ay) const {
    // 64 bits, because a coordinate from 32768 up would overflow 32 bits once shifted by 16.
    int64_t X, Y;
    // Crop rows run towards the chin side that plox_ContourCropGeometry extended by 100: right for
    // 2, left for 3, up for 4, down otherwise. The inverse mappings in plox_ContourCropStep depend
    // on these directions.
    switch (orient) {
      case 2: X = ((int64_t)L << 16) + (int64_t)r * S; Y = ((int64_t)B << 16) - (int64_t)c * S; break;
      case 3: X = ((int64_t)R << 16) - (int64_t)r * S; Y = ((int64_t)T << 16) + (int64_t)c * S; break;
      case 4: X = ((int64_t)R << 16) - (int64_t)c * S; Y = ((int64_t)B << 16) - (int64_t)r * S; break;
      default: X = ((int64_t)L << 16) + (int64_t)c * S; Y = ((int64_t)T << 16) + (int64_t)r * S; break;
    }
    *ax = AxisAt(X, L, R);
    *ay = AxisAt(Y, T, B);
  }
};

// Reads the low byte first whatever the host byte order, and needs no alignment.
inline uint32_t Word(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }

// Expects Wc and Hc as plox_ContourCropGeometry makes them: the 4:2:2 and two-plane cases write
// two pixels at a time and rely on an even Wc to stay inside the row.
void Fill(const PloxImageDesc *img, const Sampler &sm, int32_t Wc, int32_t Hc, int32_t pitch,
          uint8_t *crop) {
  const uint8_t *d = img->data;
  const ptrdiff_t ip = img->pitch;
  const uint32_t f = img->format;
  for (int32_t r = 0; r < Hc; ++r) {
    uint8_t *o = crop + (ptrdiff_t)r * pitch;
    for (int32_t c = 0; c < Wc; ++c) {
      Axis ax, ay;
      sm.at(c, r, &ax, &ay);
      const uint8_t *r0 = d + ay.i0 * ip, *r1 = d + ay.i1 * ip;
      switch (f) {
        case PLOX_FMT_BGR24:
        case PLOX_FMT_RGB24:
          for (int32_t ch = 0; ch < 3; ++ch)
            o[3 * c + ch] = (uint8_t)Bilerp(r0[3 * ax.i0 + ch], r0[3 * ax.i1 + ch],
                                            r1[3 * ax.i0 + ch], r1[3 * ax.i1 + ch], ax.f, ay.f);
          break;
        case PLOX_FMT_RGB565_LOWRED:
        case PLOX_FMT_RGB565_HIGHRED: {
          const uint32_t w[4] = {Word(r0 + 2 * ax.i0), Word(r0 + 2 * ax.i1), Word(r1 + 2 * ax.i0),
                                 Word(r1 + 2 * ax.i1)};
          int32_t v[3][4];
          // Fields are widened to an 8-bit scale with zero low bits, blended, and cut back. Top
          // fields 10 and 20 become 80 and 160, halfway is 120, which packs as 15. Each field
          // returns to its own place, so both 565 orders share this branch.
          for (int k = 0; k < 4; ++k) {
            v[0][k] = (int32_t)((w[k] >> 8) & 0xF8);
            v[1][k] = (int32_t)((w[k] >> 3) & 0xFC);
            v[2][k] = (int32_t)((w[k] << 3) & 0xF8);
          }
          int32_t q[3];
          for (int ch = 0; ch < 3; ++ch) q[ch] = Bilerp(v[ch][0], v[ch][1], v[ch][2], v[ch][3], ax.f, ay.f);
          const uint32_t packed = ((uint32_t)(q[0] & 0xF8) << 8) | ((uint32_t)(q[1] & 0xFC) << 3) |
                                  ((uint32_t)q[2] >> 3);
          o[2 * c] = (uint8_t)packed;
          o[2 * c + 1] = (uint8_t)(packed >> 8);
          break;
        }
        case PLOX_FMT_YUYV:
        case PLOX_FMT_YVYU:
        case PLOX_FMT_UYVY:
        case PLOX_FMT_VYUY: {
          if (c & 1) break;  // written with its pair
          // Depends on the numeric order of the format codes: UYVY and VYUY must stay above YUYV
          // and YVYU.
          const int32_t lo = f >= PLOX_FMT_UYVY ? 1 : 0;  // luma byte of a pixel
          const int32_t cA = f >= PLOX_FMT_UYVY ? 0 : 1, cB = cA + 2;  // chroma places
          uint8_t *g = o + 2 * c;
          const int32_t fx = ax.f;
          g[2 * 0 + lo] = (uint8_t)Bilerp(r0[2 * ax.i0 + lo], r0[2 * ax.i1 + lo], r1[2 * ax.i0 + lo],
                                          r1[2 * ax.i1 + lo], fx, ay.f);
          Axis bx, by;
          // The second luma needs its own position, since in orientations 2 and 3 the next crop
          // column is a step along image y, not x.
          sm.at(c + 1, r, &bx, &by);
          const uint8_t *s0 = d + by.i0 * ip, *s1 = d + by.i1 * ip;
          g[2 + lo] = (uint8_t)Bilerp(s0[2 * bx.i0 + lo], s0[2 * bx.i1 + lo], s1[2 * bx.i0 + lo],
                                      s1[2 * bx.i1 + lo], fx, by.f);
          const int32_t srcA = f == PLOX_FMT_YVYU ? cB : cA, srcB = f == PLOX_FMT_YVYU ? cA : cB;
          // Two pixels share four bytes, so pixel x finds its chroma in the group at 4 * (x >> 1):
          // pixels 6 and 7 both use byte offset 12.
          const ptrdiff_t g0 = 4 * (ptrdiff_t)(ax.i0 >> 1), g1 = 4 * (ptrdiff_t)(ax.i1 >> 1);
          g[cA] = (uint8_t)Bilerp(r0[g0 + srcA], r0[g1 + srcA], r1[g0 + srcA], r1[g1 + srcA], fx, ay.f);
          g[cB] = (uint8_t)Bilerp(r0[g0 + srcB], r0[g1 + srcB], r1[g0 + srcB], r1[g1 + srcB], fx, ay.f);
          break;
        }
        case PLOX_FMT_NV12:
        case PLOX_FMT_NV21: {
          // The even column writes all four bytes of its pair.
          if (c & 1) break;
          uint8_t *g = o + 2 * c;
          const int32_t fx = ax.f;
          g[0] = (uint8_t)Bilerp(r0[ax.i0], r0[ax.i1], r1[ax.i0], r1[ax.i1], fx, ay.f);
          Axis bx, by;
          sm.at(c + 1, r, &bx, &by);
          const uint8_t *s0 = d + by.i0 * ip, *s1 = d + by.i1 * ip;
          g[2] = (uint8_t)Bilerp(s0[bx.i0], s0[bx.i1], s1[bx.i0], s1[bx.i1], fx, by.f);
          // The chroma plane is taken to start right after height luma rows and to have the same
          // pitch.
          const uint8_t *uv = d + ip * img->height;
          const uint8_t *u0 = uv + (ay.i0 >> 1) * ip + (ax.i0 & ~1);
          const uint8_t *u1 = uv + (ay.i1 >> 1) * ip + (ax.i1 & ~1);
          const int32_t first = Lerp(u0[0], u1[0], ay.f), second = Lerp(u0[1], u1[1], ay.f);
          // The source's chroma order is evened out here, so NV12 and NV21 images give the same
          // packed byte order in the crop.
          g[1] = (uint8_t)(f == PLOX_FMT_NV12 ? first : second);
          g[3] = (uint8_t)(f == PLOX_FMT_NV12 ? second : first);
          break;
        }
        case PLOX_FMT_TILED: {
          // Luma in 16 x 16 tiles, as the face crops read it (the row pitch
          // does not address it).
          const ptrdiff_t tiles = img->width / 16;
          auto at = [&](int32_t x, int32_t y) {
            // Each tile advances 512 bytes while its luma fills 256. With width 640 there are 40
            // tiles a row, so pixel (17, 18) is at 1 + 32 + 512 * 41 = 21025.
            return (int32_t)d[(x & 15) + 16 * (y & 15) + 512 * (tiles * (y / 16) + x / 16)];
          };
          o[c] = (uint8_t)Bilerp(at(ax.i0, ay.i0), at(ax.i1, ay.i0), at(ax.i0, ay.i1),
                                 at(ax.i1, ay.i1), ax.f, ay.f);
          break;
        }
        default:  // one byte per pixel from the first plane
          o[c] = (uint8_t)Bilerp(r0[ax.i0], r0[ax.i1], r1[ax.i0], r1[ax.i1], ax.f, ay.f);
          break;
      }
    }
  }
}

// Row bytes rounded up to a multiple of 4: 10 pixels of 24 bits take 30 bytes and get 32. The
// sizes must match what Fill writes, hence two bytes per pixel for NV12 and NV21.
// plox_FaceContourDetect is not handed this pitch.
int32_t CropPitch(uint32_t f, int32_t Wc) {
  switch (f) {
    case PLOX_FMT_BGR24:
    case PLOX_FMT_RGB24: return (3 * Wc + 3) & ~3;
    case PLOX_FMT_RGB565_LOWRED:
    case PLOX_FMT_RGB565_HIGHRED:
    case PLOX_FMT_YUYV:
    case PLOX_FMT_YVYU:
    case PLOX_FMT_UYVY:
    case PLOX_FMT_VYUY:
    case PLOX_FMT_NV12:
    case PLOX_FMT_NV21: return (2 * Wc + 3) & ~3;
    default: return (Wc + 3) & ~3;
  }
}

}  // namespace

extern "C" {

// The box holds left, top, right, bottom, with right and bottom inclusive. The step g receives is
// a 16.16 count of image pixels per crop pixel, shared by both axes so the face keeps its
// proportions.
int32_t plox_ContourCropGeometry(const int32_t *box, int32_t orient, int32_t width,
                                 int32_t height, PloxContourCropGeometry *g) {
  if (!box || !g || width < 1 || height < 1) return PLOX_ERR_PARAM;
  int32_t l = box[0], t = box[1], r = box[2], b = box[3];
  switch (orient) {
    case 1: l -= 50; r += 50; b += 100; break;
    case 2: r += 100; t -= 50; b += 50; break;
    case 3: l -= 100; t -= 50; b += 50; break;
    case 4: l -= 50; r += 50; t -= 100; break;
    // Other codes leave the box unenlarged.
    default: break;
  }
  // An even left edge starts on a whole 4:2:2 pair. The right edge moves too, which keeps the
  // width; the test also holds for negative values, and clamping to 0 keeps the edge even.
  if (l & 1) {
    --l;
    --r;
  }
  if (l < 0) l = 0;
  if (r > width - 1) r = width - 1;
  if (t < 0) t = 0;
  if (b > height - 1) b = height - 1;
  // Reached by a box that is inverted or lies wholly outside the image.
  if (r < l || b < t) return PLOX_ERR_PARAM;
  const int64_t w = r + 1 - l, h = b + 1 - t;
  int64_t W16 = w * 65536, H16 = h * 65536, A = w * h;
  // Sides shrink by 4/5 per round: 300 x 300 goes through 240 x 240 (57,600) to 192 x 192 (36,864)
  // and stops.
  while (A > 40000) {
    W16 = (W16 / 5) * 4;
    H16 = (H16 / 5) * 4;
    A = (W16 >> 16) * (H16 >> 16);
  }
  // Small boxes grow by 5/4 per round: 10 x 10 ends at 24 x 24 after four rounds.
  while (A < 400) {
    W16 = (W16 >> 2) * 5;
    H16 = (H16 >> 2) * 5;
    A = (W16 >> 16) * (H16 >> 16);
  }
  int32_t Wc = (int32_t)(W16 >> 16) & ~1;
  // Also guards the division below: a box one pixel wide and 400 high rounds to a width of 0.
  if (Wc < 2) return PLOX_ERR_PARAM;
  // Taken from the rounded width, so the columns span the box exactly: 300 pixels over 192 columns
  // give 102400, or 1.5625. The height then follows from this step.
  const int32_t S = (int32_t)((w * 65536) / Wc);
  int32_t Hc = (int32_t)((h * 65536) / S) & ~1;
  if (Hc < 2) return PLOX_ERR_PARAM;
  // So far Wc lies along image x; in the quarter turns crop columns run along image y, so the
  // sides trade places.
  if (orient == 2 || orient == 3) {
    const int32_t x = Wc;
    Wc = Hc;
    Hc = x;
  }
  *g = {l, t, r, b, Wc, Hc, S};
  return PLOX_OK;
}

int32_t plox_ContourCropStep(MHandle memHandle, const PloxImageDesc *image, const int32_t *box,
                             int32_t orient, int32_t bitsPerPixel, PloxPoint *points,
                             PloxProgressCallback progress, void *user, int32_t endPercent,
                             int32_t *stageRan) {
  // Stays 0 on the early returns, letting the caller tell a crop that could not be made from a
  // code returned by the stage.
  if (stageRan) *stageRan = 0;
  if (!image || !image->data || !box || !points) return PLOX_ERR_PARAM;
  PloxContourCropGeometry g;
  if (plox_ContourCropGeometry(box, orient, image->width, image->height, &g) != PLOX_OK)
    return PLOX_ERR_PARAM;
  const int32_t Wc = g.cropWidth, Hc = g.cropHeight, S = g.step;
  const uint32_t f = image->format;
  const int32_t pitch = CropPitch(f, Wc);
  // Two-plane images become a packed crop of two bytes per pixel, so the caller's depth does not
  // apply to it.
  const int32_t bits = (f == PLOX_FMT_NV12 || f == PLOX_FMT_NV21) ? 16 : bitsPerPixel;
  uint8_t *crop = (uint8_t *)wqAlloc((uint32_t)pitch * (uint32_t)Hc, memHandle);
  if (!crop) return PLOX_ERR_MEMORY;
  // Gives the padding at the row ends a defined value; Fill writes pixels only.
  memset(crop, 0, (size_t)pitch * Hc);
  // Codes outside 1..4 are sampled as upright.
  const int32_t o = (orient >= 1 && orient <= 4) ? orient : 1;
  const Sampler sm = {o, S, g.left, g.top, g.right, g.bottom};
  Fill(image, sm, Wc, Hc, pitch, crop);

  for (int32_t i = 0; i < PLOX_WORK_POINTS; ++i) {
    const int32_t xs = (int32_t)(((int64_t)(points[i].x - g.left) * 65536) / S);
    const int32_t ys = (int32_t)(((int64_t)(points[i].y - g.top) * 65536) / S);
    int32_t x, y;
    // Inverse of Sampler::at. In orientation 2 with Wc = 192, scaled offsets (30, 50) become crop
    // point (141, 30), and the switch after the stage turns that back into (30, 50).
    switch (o) {
      case 2: x = Wc - 1 - ys; y = xs; break;
      case 3: x = ys; y = Hc - 1 - xs; break;
      case 4: x = Wc - 1 - xs; y = Hc - 1 - ys; break;
      default: x = xs; y = ys; break;
    }
    points[i].x = x >= Wc ? Wc - 1 : x;
    points[i].y = y >= Hc ? Hc - 1 : y;
  }
  const int32_t rect[4] = {0, 0, Wc - 1, Hc - 1};
  const int32_t rc = plox_FaceContourDetect(memHandle, crop, Wc, Hc, bits, f, rect, points,
                                            progress, user, endPercent);
  // Set whatever rc says: it records that the stage was called, not that it succeeded.
  if (stageRan) *stageRan = 1;
  // Runs on failure too, as the points are in crop coordinates by now and the caller needs image
  // coordinates. The round trip truncates: with step 102400 and left 0, an untouched x of 101
  // comes back as 100.
  for (int32_t i = 0; i < PLOX_WORK_POINTS; ++i) {
    const int32_t cx = points[i].x, cy = points[i].y;
    int32_t x, y;
    switch (o) {
      case 2: x = cy; y = Wc - 1 - cx; break;
      case 3: x = Hc - 1 - cy; y = cx; break;
      case 4: x = Wc - 1 - cx; y = Hc - 1 - cy; break;
      default: x = cx; y = cy; break;
    }
    x = (int32_t)(((int64_t)x * S) >> 16) + g.left;
    y = (int32_t)(((int64_t)y * S) >> 16) + g.top;
    // Limits to the image, not to the enlarged box.
    points[i].x = x < 0 ? 0 : (x > image->width - 1 ? image->width - 1 : x);
    points[i].y = y < 0 ? 0 : (y > image->height - 1 ? image->height - 1 : y);
  }
  // wqFree takes the address of a void pointer, hence the copy. No return lies between the
  // allocation check and this point, so the crop is released on each path.
  void *v = crop;
  wqFree(&v, memHandle);
  return rc;
}

}  // extern "C"
