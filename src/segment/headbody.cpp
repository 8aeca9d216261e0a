// Head and body priors: polygons from the facial landmarks, graded ring
// painting, the object prior and the head outline trace.
#include "segment/headbody.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "image/morph.h"
#include "segment/trimap.h"
#include "vantrel.h"

// Builds graded priors around a person or an object and follows a head outline through an edge
// map. zepHeadBodyDefine turns landmarks into eight polygons whose vertices share one block;
// zepHeadBodyFill paints them from the inside out, so it runs after the former and before the
// block is freed. zepObjectFill starts from a single polygon and derives its inner and outer rings
// by erosion and dilation, using two scratch planes. FindHeadContour runs the trace face by face
// over one reused point buffer.
static_assert(sizeof(ZepPoint) == 8, "vertices are two 32-bit values");

namespace {

// Byte offsets of the vertex slots in the block of one define call.
constexpr int32_t kHead0 = 0, kHead1 = 48, kHead2 = 144, kHead3 = 208;
// Each body slot is 32 vertices of 8 bytes, 256 bytes. Body 0 sits last: 1040 + 256 = 1296, the
// whole block, so a larger vertex limit shifts the later offsets and the block size with it.
constexpr int32_t kBody1 = 272, kBody2 = 528, kBody3 = 784, kBody0 = 1040;

ZepPoint *slot(uint8_t *block, int32_t offset) {
  return reinterpret_cast<ZepPoint *>(block + offset);
}

// The box is passed by the address of left, so left, top, right and bottom have to stay adjacent
// and in this order in ZepPolygon.
void setBox(ZepPolygon &p) { zepSorvantiPolyBBox(p.points, p.count, &p.left); }

// Octagon on {L, T, R, B} with its corners cut by a fifth of each side.
void octagon(ZepPolygon &p, int32_t L, int32_t T, int32_t R, int32_t B) {
  // Integer fifths: a side of 53 gives 10, so the near corner is cut by 10 and the far one by 53 -
  // 40 = 13. A side under 5 gives 0 and its cut points coincide.
  const int32_t dx = (R - L) / 5, dy = (B - T) / 5;
  const ZepPoint v[8] = {{L, T + 4 * dy},  {L, T + dy}, {L + dx, T},     {L + 4 * dx, T},
                         {R, T + dy},      {R, T + 4 * dy}, {L + 4 * dx, B}, {L + dx, B}};
  memcpy(p.points, v, sizeof(v));
  p.count = 8;
  p.left = L;
  p.top = T;
  p.right = R;
  p.bottom = B;
}

// The box set here reaches down to the closing row; zepHeadBodyDefine narrows it afterwards, while
// the vertices may still run past the image edge.
void bodyPoly(ZepPolygon &p, int32_t left, int32_t top, int32_t right, int32_t bottom,
              int32_t closing) {
  const int32_t rect[4] = {left, top, right, bottom};
  zepHeadEllipsePoly(rect, closing, p.points, &p.count);
  setBox(p);
}

}  // namespace

extern "C" {

// Walks the arc from left to right in steps of s around (cx, cy). For a width of 32, a is 16 and s
// is 3, so t runs from -13 to 14: ten arc points, plus the left end, the right end and two closing
// corners, 14 vertices.
void zepHeadEllipsePoly(const int32_t *rect, int32_t closingRow, ZepPoint *vertices,
                        int32_t *count) {
  const int32_t left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
  const int32_t W = right - left;
  const int32_t a = (W + 1) / 2, b = (bottom + 1 - top) / 2;
  const int32_t s = (W + 16) / 16;
  const int32_t cx = left + a, cy = top + b;
  int32_t n = 0;
  vertices[n++] = ZepPoint{left, cy};
  // A width of 0 or less has no arc (and a step of 0 would never advance).
  if (W > 0 && s >= 1 && a >= s - a) {
    const int64_t aa = (int64_t)a * a, bb = (int64_t)b * b;
    int32_t last = s - a;
    // Room is kept for the closing vertices.
    for (int32_t t = s - a; t <= a && n < ZEP_BODY_SLOT_VERTICES - 3; t += s) {
      // The products need 64 bits. With a = 16, b = 10 and t = -13, q is 100 * 87 / 256 = 33.98
      // and d rounds to 6; at t = 0 d equals b, which puts the vertex on the top row.
      const float q = (float)(bb * (aa - (int64_t)t * t)) / (float)aa;
      const int32_t d = (int32_t)(sqrtf(q) + 0.5f);
      vertices[n++] = ZepPoint{cx + t, cy - d};
      last = t;
    }
    // The steps need not land on a. Without this vertex the outline would cut straight from the
    // last arc point to the lower right corner.
    if (last < a) vertices[n++] = ZepPoint{right, cy};
  } else if (a > 0) {
    vertices[n++] = ZepPoint{right, cy};
  }
  vertices[n++] = ZepPoint{right, closingRow};
  vertices[n++] = ZepPoint{left, closingRow};
  *count = n;
}

int32_t zepHeadBodyDefine(MHandle hMem, const ZepParam *psfParam, int32_t faceWidth,
                          int32_t faceHeight, const ZepPoint *lm, ZepPolygon *head,
                          ZepPolygon *body, int32_t factor) {
  if (!psfParam || !lm || !head || !body) return 2;
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(hMem, ZEP_HEADBODY_BLOCK_BYTES));
  if (!block) return 4;
  const int32_t w = psfParam->lScaleWidth, h = psfParam->lScaleHeight;
  const int32_t fw = std::max(faceWidth, 1), fh = faceHeight;
  const int32_t F = fw * factor;

  // Head 0: eyes and mouth; an upright front-camera shot lifts it by 32 rows.
  ZepPolygon &h0 = head[0];
  h0.points = slot(block, kHead0);
  h0.count = 6;
  const int32_t i0[6] = {0, 24, 7, 10, 11, 8};
  const int32_t lift = (psfParam->lFrontCamera == 1 && psfParam->lFaceOrient == 1) ? 32 : 0;
  for (int32_t i = 0; i < 6; ++i) h0.points[i] = ZepPoint{lm[i0[i]].x, lm[i0[i]].y - lift};
  // Only the box is pulled one pixel inside the image; the vertices stay where the landmarks put
  // them.
  auto clampInner = [&](ZepPolygon &p) {
    setBox(p);
    p.left = std::max(p.left, 1);
    p.top = std::max(p.top, 1);
    p.right = std::min(p.right, w - 1);
    p.bottom = std::min(p.bottom, h - 1);
  };
  clampInner(h0);
  // Head 1: the head outline, clockwise from the top.
  ZepPolygon &h1 = head[1];
  h1.points = slot(block, kHead1);
  h1.count = 12;
  const int32_t i1[12] = {23, 22, 20, 16, 13, 18, 14, 17, 12, 15, 19, 21};
  for (int32_t i = 0; i < 12; ++i) h1.points[i] = lm[i1[i]];
  clampInner(h1);
  // Heads 2 and 3: octagons on the widened boxes.
  const int32_t d1 = F / 30, d2 = F / 50;
  head[2].points = slot(block, kHead2);
  octagon(head[2], std::max(h1.left - d1, 0), std::max(h1.top - d1, 0),
          std::min(h1.right + d1, w), std::min(h1.bottom + d1, h));
  // This box is already clamped to the image, so head 3 grows from the clamped extent of head 2.
  const ZepPolygon &h2 = head[2];
  head[3].points = slot(block, kHead3);
  // Landmark 14 bounds the octagon below, so head 3 ends no lower than the row y0 from which the
  // bodies are built.
  octagon(head[3], std::max(h2.left - d2, 0), std::max(h2.top - d2, 0),
          std::min(h2.right + d2, w), std::min(std::min(h2.bottom + d2, h), lm[14].y));

  // Bodies: half-ellipses below the chin around the neck centre.
  const int32_t cx = lm[25].x, y0 = lm[14].y;
  // The limits are staggered so that the outer bodies still end lower when the image is short.
  // With h = 320, y0 = 100 and fh = 40, Y1 is 320 and drops to 315, Y2 is 331 and drops to 317,
  // and Y3 is 333 and drops to 320.
  int32_t Y1 = y0 + 55 * fh / 10;
  if (Y1 >= h - 4) Y1 = h - 5;
  int32_t Y2 = Y1 + 2 * fh / 5;
  if (Y2 >= h - 2) Y2 = h - 3;
  const int32_t Y3 = std::min(Y2 + 2 * fh / 5, h);

  ZepPolygon &b0 = body[0];
  b0.points = slot(block, kBody0);
  // Half widths follow F: for F = 600 the four bodies reach 18, 72, 96 and 120 columns to either
  // side of cx, each wider than the one before.
  bodyPoly(b0, cx - 3 * F / 100, y0, cx + 3 * F / 100, y0 + 40 * fw / 100, Y1);
  b0.left = std::max(b0.left, 0);
  b0.top = std::max(b0.top, 0);
  b0.right = std::min(b0.right, w);
  // Replaces the bottom taken from the vertices, so the box ends the core above its closing row.
  // With y0 = 100, fw = 40 and Y1 = 315 it becomes 220; a wider face is held at Y1 - 2.
  b0.bottom = y0 + 3 * fw;
  if (b0.bottom >= Y1 - 1) b0.bottom = Y1 - 2;
  b0.bottom = std::min(b0.bottom, h);

  ZepPolygon &b1 = body[1];
  b1.points = slot(block, kBody1);
  bodyPoly(b1, cx - 6 * F / 50, y0, cx + 6 * F / 50, y0 + 77 * fw / 100, Y1);
  b1.left = std::max(b1.left, 0);
  b1.top = std::max(b1.top, 0);
  b1.right = std::min(b1.right, w);
  b1.bottom = std::min(Y1, h);

  ZepPolygon &b2 = body[2];
  b2.points = slot(block, kBody2);
  // The two outer bodies start higher, so their rings also show above the inner shapes: with fw =
  // 64 they begin 4 and 8 rows above y0.
  const int32_t t2 = y0 - fw / 16;
  bodyPoly(b2, cx - 8 * F / 50, t2, cx + 8 * F / 50, t2 + 77 * fw / 100, Y2);
  // Body 3 may use the full width, so these tighter side limits leave it a strip at both picture
  // edges even when the shapes run past them.
  b2.left = std::max(b2.left, 2);
  b2.top = std::max(b2.top, 0);
  if (b2.right >= w - 1) b2.right = w - 2;
  b2.bottom = std::min(Y2, h);

  ZepPolygon &b3 = body[3];
  b3.points = slot(block, kBody3);
  const int32_t t3 = y0 - fw / 8;
  bodyPoly(b3, cx - F / 5, t3, cx + F / 5, t3 + 77 * fw / 100, Y3);
  b3.left = std::max(b3.left, 0);
  b3.top = std::max(b3.top, 0);
  b3.right = std::min(b3.right, w);
  b3.bottom = Y3;
  return 0;
}

int32_t zepHeadBodyFill(MHandle hMem, ImageRec *prior, const ZepParam *psfParam,
                        const ZepPolygon *head, const ZepPolygon *body) {
  if (!prior || !psfParam || !head || !body || !prior->imageData) return 2;
  const int32_t w = psfParam->lScaleWidth, h = psfParam->lScaleHeight;
  const int32_t pitch = psfParam->lGrayPitch;
  // Painting steps through the rows by lGrayPitch, not by widthStep, so a prior with a shorter
  // step would be overrun in its last rows.
  if (prior->width < w || prior->height < h || pitch < w || prior->widthStep < pitch) return 2;
  // One crossing per polygon edge at most; polygons have up to 32 vertices
  // even on work images narrower than that.
  const int32_t n = std::max(w + 1, ZEP_BODY_SLOT_VERTICES + 1);
  int32_t *cross = static_cast<int32_t *>(MMemAlloc(hMem, n * (MLong)sizeof(int32_t)));
  if (!cross) return 4;
  uint8_t *px = prior->imageData;
  auto fill = [&](const ZepPolygon &p, uint8_t value, uint8_t below) {
    if (!p.points || p.count < 1 || p.count > ZEP_BODY_SLOT_VERTICES) return;
    // Stored boxes lie inside the work image; guard rows and columns anyway.
    int32_t box[4] = {std::max(p.left, 0), std::max(p.top, 0), std::min(p.right, w),
                      std::min(p.bottom, h)};
    zepSorvantiPolyFill(px, pitch, box, p.points, p.count, cross, value, below);
  };
  const bool frontUpright = psfParam->lFrontCamera && psfParam->lFaceOrient == 1;
  // Order matters: within the head and within the body the smaller polygon goes first, and the
  // falling limits let the next one add only the ring around it.
  fill(head[0], TRIMAP_FG, 255);
  fill(head[1], TRIMAP_HEAD_RING2, 255);
  fill(head[2], TRIMAP_HEAD_RING3, 210);
  fill(head[3], TRIMAP_HEAD_RING4, 175);
  fill(body[0], TRIMAP_FG, 255);
  fill(body[1], frontUpright ? TRIMAP_FG : TRIMAP_BODY_RING2, 210);
  fill(body[2], TRIMAP_BODY_RING3, 105);
  fill(body[3], TRIMAP_BODY_RING4, 70);
  MMemFree(hMem, cross);
  return 0;
}

// The planes change roles: C gathers the result, E takes the erosion and then the first dilation,
// and the mask becomes the target of the second dilation before C is copied back. pu8RotBuf must
// therefore hold two planes of P * h bytes. An error from erosion or dilation leaves the mask
// already changed and the polygon's box as it was.
int32_t zepObjectFill(MHandle hMem, ZepParam *psfParam, ZepPolygon *polygon) {
  if (!psfParam || !polygon || !polygon->points || !psfParam->pu8MaskBuf ||
      !psfParam->pu8RotBuf || polygon->count < 1)
    return 2;
  const int32_t w = psfParam->lScaleWidth, h = psfParam->lScaleHeight;
  const int32_t P = psfParam->lGrayPitch;
  if (w < 1 || h < 1 || P < w) return 2;
  uint8_t *M = psfParam->pu8MaskBuf;
  uint8_t *E = psfParam->pu8RotBuf;
  uint8_t *C = E + (ptrdiff_t)P * h;
  const size_t bytes = (size_t)P * (size_t)h;
  // A polygon from 40 to 200 gives r = 162, hence an erosion radius of 20 and a radius of 10 for
  // each dilation.
  const int32_t r = polygon->right + 2 - polygon->left;
  int32_t *cross = static_cast<int32_t *>(
      MMemAlloc(hMem, std::max(polygon->count, w + 1) * (MLong)sizeof(int32_t)));
  if (!cross) return 4;
  int32_t box[4] = {std::max(polygon->left, 0), std::max(polygon->top, 0),
                    std::min(polygon->right, w), std::min(polygon->bottom, h)};
  zepSorvantiPolyFill(M, P, box, polygon->points, polygon->count, cross, TRIMAP_HEAD_RING2, 255);
  MMemFree(hMem, cross);
  memcpy(C, M, bytes);
  int32_t rc = sbrErode(hMem, M, w, h, P, 1, E, r / 8);
  if (rc) return rc;
  for (size_t i = 0; i < bytes; ++i)
    if (E[i]) C[i] = TRIMAP_FG;
  // Only pixels still 0 in C take a ring code, so the core and the polygon survive both dilations.
  rc = sbrDilate(hMem, M, w, h, P, 1, E, r / 16);
  if (rc) return rc;
  for (size_t i = 0; i < bytes; ++i)
    if (E[i] && !C[i]) C[i] = TRIMAP_HEAD_RING3;
  rc = sbrDilate(hMem, E, w, h, P, 1, M, r / 16);
  if (rc) return rc;
  for (size_t i = 0; i < bytes; ++i)
    if (M[i] && !C[i]) C[i] = TRIMAP_HEAD_RING4;
  memcpy(M, C, bytes);
  // The bottom is the last painted row itself, not one past it. When nothing is painted, all four
  // values stay -1.
  int32_t top = -1, bottom = -1, left = -1, right = -1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *row = M + (ptrdiff_t)y * P;
    for (int32_t x = 0; x < w; ++x)
      if (row[x]) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
  }
  for (int32_t y = std::max(top, 0); y < bottom; ++y) {
    const uint8_t *row = M + (ptrdiff_t)y * P;
    for (int32_t x = 0; x < w; ++x)
      if (row[x]) {
        if (left < 0 || x < left) left = x;
        if (x > right) right = x;
      }
  }
  polygon->left = left;
  polygon->top = top;
  polygon->right = right;
  polygon->bottom = bottom;
  return 0;
}

// For a face from row 100 to 200 in a tall map, m is 150, the climb starts at y = 125 and ends
// above row 25, and both sides stop at row 150 at the latest.
int32_t zepTraceHeadContour(const uint8_t *edges, int32_t width, int32_t height,
                            int32_t pitch, const MRECT *face, ZepHeadTrace *trace) {
  trace->count = 0;
  if (!edges || width < 4 || height < 2) return 0;
  const int32_t t = face->top, b = face->bottom;
  const int32_t m = std::min((t + b) / 2, height - 1);
  const int32_t y = std::min(m - (b - t) / 4, height - 1);
  const int32_t stop = std::max(y - (b - t), 0);
  const int32_t x = (face->left + face->right) / 2;
  if (x < 0 || x >= width || y < 0) return 0;
  auto E = [&](int32_t xx, int32_t yy) { return (int32_t)edges[(ptrdiff_t)yy * pitch + xx]; };
  // Climb to the strongest edge above the start row.
  int32_t best = -1, ty = y;
  // The strict comparison keeps the lowest of equally strong rows, the one nearest the start.
  for (int32_t yy = y; yy > stop; --yy)
    if (E(x, yy) > best) {
      best = E(x, yy);
      ty = yy;
    }
  // Starting takes an edge of at least 92, while following it takes only 46, so a weaker stretch
  // does not end the trace.
  if (best <= 91) return 0;
  // One side: dirs lists the neighbours in the order they are tried.
  auto side = [&](const int32_t (*dirs)[2]) {
    // Both sides start at the same top point, which is not recorded itself. Each step goes down a
    // row or moves outward on the same row, so the loop cannot circle.
    int32_t cx = x, cy = ty;
    while (true) {
      // These limits keep all four neighbours, one column to either side and one row down, inside
      // the map.
      if (cx < 2 || cx >= width - 1 || cy >= m || cy + 1 >= height) break;
      int32_t bv = -1, bx = cx, by = cy;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t nx = cx + dirs[k][0], ny = cy + dirs[k][1];
        const int32_t v = E(nx, ny);
        // On a tie the earlier direction wins, so the outward step is preferred to going down.
        if (v > bv) {
          bv = v;
          bx = nx;
          by = ny;
        }
      }
      if (bv < 46) break;
      cx = bx;
      cy = by;
      if (cy % 5 == 0 && trace->count < trace->capacity)
        trace->points[trace->count++] = ZepPoint{cx, cy};
    }
  };
  static const int32_t kLeft[4][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  static const int32_t kRight[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
  side(kLeft);
  side(kRight);
  return trace->count;
}

int32_t FindHeadContour(MHandle hMem, const MRECT *faces, int32_t faceCount, float scale,
                        const uint8_t *edges, int32_t width, int32_t height, int32_t pitch) {
  if ((faceCount > 0 && !faces) || !edges || height < 1) return 2;
  const int32_t cap = 2 * height;
  ZepPoint *buf = static_cast<ZepPoint *>(MMemAlloc(hMem, cap * (MLong)sizeof(ZepPoint)));
  if (!buf) return 4;
  for (int32_t k = 0; k < faceCount; ++k) {
    const MRECT r = {(MLong)(faces[k].left * scale), (MLong)(faces[k].top * scale),
                     (MLong)(faces[k].right * scale), (MLong)(faces[k].bottom * scale)};
    // Each face gets a fresh count over the same buffer, so its points overwrite those of the face
    // before.
    ZepHeadTrace tr = {buf, cap, 0};
    zepTraceHeadContour(edges, width, height, pitch, &r, &tr);
  }
  MMemFree(hMem, buf);
  return 0;
}

}  // extern "C"
