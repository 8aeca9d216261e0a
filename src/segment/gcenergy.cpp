// Graph-cut energies: graph builders over trimap rectangles and their arc
// counters.
#include "segment/gcenergy.h"

#include <assert.h>
#include <stddef.h>

#include "segment/trimap.h"

// Smoothness weights by colour difference d: straight neighbours
// floor(100 exp(-d^2/50) + 0.5), diagonal neighbours floor(100/sqrt(2)
// exp(-d^2/50) + 0.5); every entry not listed is 0.
extern "C" {
// The person cuts take two steps: a counter walks the rectangle, finds how many arcs its free
// pixels may need and sizes the graph, then the matching cut fills the graph, solves it with gi_mf
// and turns the side of each free node into 255 or 0. The full-resolution cuts share buildFull and
// differ in the two callables they pass; the half-resolution cut has its own loop over every
// second pixel. Counter and cut must see the same trimap and rectangle, and at half resolution the
// same colours, because the arc total depends on them. A gi_mf failure returns before a pixel is
// written.
const uint8_t ZepGCLeftTbl[256] = {100, 98, 92, 84, 73, 61, 49, 38, 28, 20, 14, 9, 6, 3, 2, 1, 1};
const uint8_t ZepGCAboveTbl[256] = {100, 98, 92, 84, 73, 61, 49, 38, 28, 20, 14, 9, 6, 3, 2, 1, 1};
const uint8_t ZepGCAbvLeftTbl[256] = {71, 69, 65, 59, 51, 43, 34, 27, 20, 14, 10, 6, 4, 2, 1, 1};
const uint8_t ZepGCAbvRightTbl[256] = {71, 69, 65, 59, 51, 43, 34, 27, 20, 14, 10, 6, 4, 2, 1, 1};
}

namespace {

// The values index kDx, kDy and kTables and follow the argument order of gi_add_edge_idx4, so all
// of these must change together. The directions point left or up, towards pixels that raster order
// has already numbered.
enum Dir { kLeft = 0, kUpLeft = 1, kUp = 2, kUpRight = 3 };
constexpr int32_t kDx[4] = {-1, -1, 0, 1};
constexpr int32_t kDy[4] = {0, -1, -1, -1};
const uint8_t *const kTables[4] = {ZepGCLeftTbl, ZepGCAbvLeftTbl, ZepGCAboveTbl, ZepGCAbvRightTbl};

// Counters and builders both decide with this test which pixels get arcs; a different rule on one
// side would break the arc totals.
inline bool isFree(uint8_t code) { return code != TRIMAP_BG && code != TRIMAP_FG; }

// BGR24 plane addressed absolutely.
struct Colours {
  const uint8_t *data;
  int32_t pitch;
  const uint8_t *at(int32_t x, int32_t y) const { return data + (ptrdiff_t)y * pitch + 3 * x; }
  int32_t diff(int32_t x, int32_t y, int32_t x1, int32_t y1) const {
    return zepMaxChannelDiff(at(x, y), at(x1, y1));
  }
};

// 8-bit plane addressed absolutely.
struct Codes {
  uint8_t *data;
  int32_t pitch;
  uint8_t *row(int32_t y) const { return data + (ptrdiff_t)y * pitch; }
};

struct Rect {
  int32_t l, t, r, b, w, h;
};

// Callers test this before hasColours, which reads p unchecked. minWidth keeps the first column's
// upper-right neighbour inside the rectangle: 2 at full resolution, 3 at half resolution, where a
// width of 2 would leave one node per row. out is set only on success.
bool workRect(const ZepParam *p, const MRECT *rc, int32_t minWidth, Rect &out) {
  if (!p || !rc) return false;
  if (rc->left < 0 || rc->top < 0 || rc->right > p->lScaleWidth || rc->bottom > p->lScaleHeight)
    return false;
  if (rc->right - rc->left < minWidth || rc->bottom - rc->top < 1) return false;
  out = Rect{rc->left, rc->top, rc->right, rc->bottom, rc->right - rc->left, rc->bottom - rc->top};
  return true;
}

// The 8-bit pitch is checked along with the colours because trimaps passed as plain pointers and
// the confidence plane are addressed with it.
bool hasColours(const ZepParam *p) {
  return p->pu8ColorBuf && p->lColorPitch >= 3 * p->lScaleWidth && p->lGrayPitch >= p->lScaleWidth;
}

// A graph with more nodes than the rectangle needs also passes.
bool graphReady(const GiGraph *g, int64_t nodes) {
  return g && g->nodes && g->arcs && g->tails && g->nodeCount >= nodes;
}

bool imageCovers(const ImageRec *img, int32_t w, int32_t h, int32_t depth, int32_t channels) {
  return img && img->imageData && img->rowPtrs && img->width >= w && img->height >= h && img->depth == depth &&
         img->nChannels == channels;
}

// The model pairs of a person cut; a missing pair is replaced by the other.
struct Models {
  const GmmRgbModel *hf, *hb, *bf, *bb;
  // Must run before the first personTerminal call. A pair with one null model counts as missing
  // and is replaced whole, so the two energies of a pixel come from models that belong together.
  // At least one pair is complete past the first return, so at most one of the replacements runs.
  bool resolve() {
    const bool head = hf && hb, body = bf && bb;
    if (!head && !body) return false;
    if (!head) {
      hf = bf;
      hb = bb;
    }
    if (!body) {
      bf = hf;
      bb = hb;
    }
    return true;
  }
};

// Terminal capacities of a pixel of a person trimap.
void personTerminal(GiGraph *g, int32_t node, uint8_t code, const uint8_t *colour, const Models &m) {
  if (code == TRIMAP_FG) {
    gi_set_tweights_idx(g, node, ZEP_GC_FIXED_WEIGHT, 0);
    return;
  }
  if (code == TRIMAP_BG) {
    gi_set_tweights_idx(g, node, 0, ZEP_GC_FIXED_WEIGHT);
    return;
  }
  const bool head = code >= TRIMAP_HEAD_MIN;
  // Cutting the source arc puts the pixel in the background, so that arc costs the background
  // energy; the sink arc costs the foreground energy. With 6 under the background model and 2
  // under the foreground model, the pixel leans to the foreground.
  int32_t s = GmmRgb_GetEu(head ? m.hb : m.bb, colour);
  int32_t t = GmmRgb_GetEu(head ? m.hf : m.bf, colour);
  // For positive energies a larger s makes background dearer in one ring, and a larger t makes
  // foreground dearer in the other: s = 5 becomes 15 >> 1 = 7.
  if (code == TRIMAP_HEAD_RING2) s = (3 * s) >> 1;
  if (code == TRIMAP_HEAD_RING4) t = (3 * t) >> 1;
  gi_set_tweights_idx(g, node, s, t);
}

// Same capacities as personTerminal, without the head or body choice and the ring factors.
void pairTerminal(GiGraph *g, int32_t node, uint8_t code, const uint8_t *colour,
                  const GmmRgbModel *fg, const GmmRgbModel *bg) {
  if (code == TRIMAP_FG) gi_set_tweights_idx(g, node, ZEP_GC_FIXED_WEIGHT, 0);
  else if (code == TRIMAP_BG) gi_set_tweights_idx(g, node, 0, ZEP_GC_FIXED_WEIGHT);
  else gi_set_tweights_idx(g, node, GmmRgb_GetEu(bg, colour), GmmRgb_GetEu(fg, colour));
}

// The full-resolution neighbourhood of every builder. For each pixel in
// raster order, terminal(x, y, node) sets its terminal capacities and says
// whether it is free; a free pixel gets arcs towards its numbered
// neighbours: first row left (border), first column upper and upper-right
// (border), last column left, upper-left and upper (border), inner pixels
// all four through gi_add_edge_idx4. weight(x, y, dir, inner) gives the
// capacity; border arcs are doubled by gi_add_edge_idx.
template <class Terminal, class Weight>
void buildFull(GiGraph *g, const Rect &R, Terminal terminal, Weight weight) {
  for (int32_t y = R.t; y < R.b; ++y) {
    for (int32_t x = R.l; x < R.r; ++x) {
      const int32_t node = (y - R.t) * R.w + (x - R.l);
      // Fixed pixels need their terminal capacities too, so terminal runs before the skip. A fixed
      // pixel adds no arcs itself but can still be the far end of an arc from a later free pixel.
      if (!terminal(x, y, node)) continue;
      auto border = [&](Dir d) {
        const int32_t c = weight(x, y, d, false);
        // A step up is one rectangle width back: with R.w = 4, pixel (l + 2, t + 1) is node 6 and
        // its upper-left neighbour is node 6 - 4 - 1 = 1.
        if (c) gi_add_edge_idx(g, node, node + kDy[d] * R.w + kDx[d], c, c);
      };
      // The row test comes first because the first row has nothing above it, corners included. The
      // column cases then leave out the neighbours that would lie outside the rectangle or wrap
      // into another row.
      if (y == R.t) {
        if (x > R.l) border(kLeft);
      } else if (x == R.l) {
        border(kUp);
        border(kUpRight);
      } else if (x == R.r - 1) {
        border(kLeft);
        border(kUpLeft);
        border(kUp);
      } else {
        gi_add_edge_idx4(g, node, R.w, weight(x, y, kLeft, true), weight(x, y, kUpLeft, true),
                         weight(x, y, kUp, true), weight(x, y, kUpRight, true));
      }
    }
  }
}

// Half-resolution grid: node j * wh + i at pixel (l + 2i, t + 2j).
struct Half {
  int32_t wh, hh;
};
// Rounds up for odd sizes: w = 5 gives (5 - 1) / 2 + 1 = 3 nodes at columns 0, 2 and 4, and w = 6
// gives 3 as well.
Half halfGrid(const Rect &R) { return Half{(R.w - 1) / 2 + 1, (R.h - 1) / 2 + 1}; }

// Difference towards the neighbour node in direction d: the largest channel
// difference between the pixel and the pixels one and two steps that way.
int32_t halfDiff(const Colours &c, int32_t x, int32_t y, Dir d) {
  // The skipped pixel is compared too, so a thin line between two samples still weakens the link:
  // differences 20 and 1 give 20, for which the tables hold 0.
  const int32_t a = c.diff(x, y, x + kDx[d], y + kDy[d]);
  const int32_t b = c.diff(x, y, x + 2 * kDx[d], y + 2 * kDy[d]);
  return a > b ? a : b;
}

// Directions a half-resolution node links to, as in buildFull.
int32_t halfDirs(const Half &H, int32_t i, int32_t j, Dir *dirs, bool &inner) {
  // Returns how many entries of dirs were set; the rest stay unset. wh must be at least 2,
  // otherwise the first column's upper-right link would point into the wrong row.
  inner = false;
  if (j == 0) {
    if (i == 0) return 0;
    dirs[0] = kLeft;
    return 1;
  }
  if (i == 0) {
    dirs[0] = kUp;
    dirs[1] = kUpRight;
    return 2;
  }
  if (i == H.wh - 1) {
    dirs[0] = kLeft;
    dirs[1] = kUpLeft;
    dirs[2] = kUp;
    return 3;
  }
  inner = true;
  dirs[0] = kLeft;
  dirs[1] = kUpLeft;
  dirs[2] = kUp;
  dirs[3] = kUpRight;
  return 4;
}

}  // namespace

extern "C" {

int32_t zepGraphCutCountArcs(const ZepParam *psfParam, const uint8_t *trimap, GiGraph *graph,
                             const MRECT *rect) {
  Rect R;
  if (!trimap || !graph || !workRect(psfParam, rect, 2, R)) return 2;
  // The node count must be in the graph already, since the allocation below is given just the arc
  // total.
  if (graph->nodeCount < R.w * R.h) return 2;
  const Codes codes{const_cast<uint8_t *>(trimap), psfParam->lGrayPitch};
  int64_t count = 0;
  for (int32_t y = R.t; y < R.b; ++y) {
    const uint8_t *row = codes.row(y);
    for (int32_t x = R.l; x < R.r; ++x) {
      if (!isFree(row[x])) continue;
      // Weights are not looked at, so this is an upper bound. Six free pixels in a 3 x 2 rectangle
      // count 0 + 1 + 1 in the first row and 2 + 4 + 3 in the second, 11 in all.
      if (y == R.t) count += x > R.l ? 1 : 0;
      else if (x == R.l) count += 2;
      else if (x == R.r - 1) count += 3;
      else count += 4;
    }
  }
  if (count + 1 > INT32_MAX - 1) return 4;
  // The extra slot meets gi_add_edge_idx4's need for five free slots: at the last inner pixel its
  // own four counted arcs and this one are still left.
  return gi_init_graphNodeAndArc(graph, (int32_t)count + 1);
}

int32_t zepGraphCut(const ZepParam *psfParam, ImageRec *trimap, GiGraph *graph, const MRECT *rect,
                    const GmmRgbModel *headFg, const GmmRgbModel *headBg,
                    const GmmRgbModel *bodyFg, const GmmRgbModel *bodyBg,
                    int32_t useConfidence, int32_t useEdge) {
  Rect R;
  if (!workRect(psfParam, rect, 2, R) || !hasColours(psfParam)) return 2;
  if (!imageCovers(trimap, R.r, R.b, 8, 1) || !graphReady(graph, (int64_t)R.w * R.h)) return 2;
  Models models{headFg, headBg, bodyFg, bodyBg};
  if (!models.resolve()) return 2;
  const ImageRec *edge = nullptr;
  if (useEdge) {
    edge = psfParam->fastedge_rotated;
    assert(edge && "psfParam->fastedge_rotated->width == psfParam->lScaleWidth");
    assert(edge->width == psfParam->lScaleWidth &&
           "psfParam->fastedge_rotated->width == psfParam->lScaleWidth");
    assert(edge->height == psfParam->lScaleHeight &&
           "psfParam->fastedge_rotated->height == psfParam->lScaleHeight");
    // With NDEBUG the asserts vanish, so their conditions are tested again and give result 2.
    // rowPtrs is tested as well because the weight callable reads the map through it.
    if (!edge || !edge->rowPtrs || edge->width != psfParam->lScaleWidth ||
        edge->height != psfParam->lScaleHeight)
      return 2;
  }
  if (useConfidence && !psfParam->pu8ConfBuf) return 2;

  const MRECT &face = psfParam->rcFace[0];
  const float scale = psfParam->fScale;
  // A 200 x 250 face at scale 0.5 gives 225 / 30 = 7. The minimum of 1 keeps a bias on inner arcs
  // when the face is tiny or empty.
  int32_t bias = (int32_t)((float)(face.right - face.left + face.bottom - face.top) * scale) / 30;
  if (bias < 1) bias = 1;
  const int32_t confRows = (int32_t)((float)face.bottom * scale);
  const Colours col{psfParam->pu8ColorBuf, psfParam->lColorPitch};
  const Codes conf{psfParam->pu8ConfBuf, psfParam->lGrayPitch};
  uint8_t *const *rows = trimap->rowPtrs;

  buildFull(
      graph, R,
      [&](int32_t x, int32_t y, int32_t node) {
        const uint8_t code = rows[y][x];
        personTerminal(graph, node, code, col.at(x, y), models);
        return isFree(code);
      },
      [&](int32_t x, int32_t y, Dir d, bool inner) -> int32_t {
        int32_t diff = col.diff(x, y, x + kDx[d], y + kDy[d]);
        // Pixels on the rectangle's border take the plain table value; bias, clamp and confidence
        // floor are for inner pixels.
        if (!inner) return kTables[d][diff];
        if (edge) {
          // Lowering the difference strengthens the link, so where the edge map is weak a colour
          // step hardly separates pixels: a straight difference of 12 weighs 6, but clamped to 3
          // it weighs 84.
          const int32_t clamp = edge->rowPtrs[y][x];
          if (diff > clamp) diff = clamp;
        }
        int32_t wgt = (bias + kTables[d][diff]) & 255;
        if (useConfidence && y - R.t <= confRows) {
          // The shift limits the floor to 63; a confidence of 200 gives 50, which lifts a weight
          // of 8 but leaves one of 91 alone.
          const int32_t floor = conf.row(y)[x] >> 2;
          if (wgt < floor) wgt = floor;
        }
        return wgt;
      });

  const int32_t res = gi_mf(graph, nullptr);
  if (res) return res;
  for (int32_t y = R.t; y < R.b; ++y)
    for (int32_t x = R.l; x < R.r; ++x) {
      uint8_t &code = rows[y][x];
      if (!isFree(code)) continue;
      const int32_t node = (y - R.t) * R.w + (x - R.l);
      // Side 0 is the source side. The head and body codes are replaced here, so a second cut over
      // the same rectangle would find no free pixel.
      code = gi_what_segment_idx(graph, node) == 0 ? TRIMAP_FG : TRIMAP_BG;
    }
  return 0;
}

int32_t zepGraphCutHalfCountArcs(const ZepParam *psfParam, GiGraph *graph, const MRECT *rect,
                                 const uint8_t *trimap) {
  Rect R;
  if (!trimap || !graph || !workRect(psfParam, rect, 3, R) || !hasColours(psfParam)) return 2;
  const Half H = halfGrid(R);
  if (graph->nodeCount < H.wh * H.hh) return 2;
  const Colours col{psfParam->pu8ColorBuf, psfParam->lColorPitch};
  const Codes codes{const_cast<uint8_t *>(trimap), psfParam->lGrayPitch};
  int64_t count = 0;
  for (int32_t j = 0; j < H.hh; ++j)
    for (int32_t i = 0; i < H.wh; ++i) {
      const int32_t x = R.l + 2 * i, y = R.t + 2 * j;
      if (!isFree(codes.row(y)[x])) continue;
      Dir dirs[4];
      bool inner;
      const int32_t n = halfDirs(H, i, j, dirs, inner);
      // Each comparison adds 0 or 1. Directions and differences come from the same helpers as in
      // zepGraphCutHalf, which keeps the two in agreement.
      for (int32_t k = 0; k < n; ++k) count += kTables[dirs[k]][halfDiff(col, x, y, dirs[k])] != 0;
    }
  // The count is exact, so gi_add_edge_idx4's rule of five free slots needs
  // four more for the last node's inner arcs.
  if (count + 4 > INT32_MAX - 1) return 4;
  return gi_init_graphNodeAndArc(graph, (int32_t)count + 4);
}

int32_t zepGraphCutHalf(const ZepParam *psfParam, GiGraph *graph, const MRECT *rect,
                        uint8_t *trimap, const GmmRgbModel *headFg, const GmmRgbModel *headBg,
                        const GmmRgbModel *bodyFg, const GmmRgbModel *bodyBg) {
  Rect R;
  if (!trimap || !workRect(psfParam, rect, 3, R) || !hasColours(psfParam)) return 2;
  const Half H = halfGrid(R);
  if (!graphReady(graph, (int64_t)H.wh * H.hh)) return 2;
  Models models{headFg, headBg, bodyFg, bodyBg};
  if (!models.resolve()) return 2;
  const Colours col{psfParam->pu8ColorBuf, psfParam->lColorPitch};
  const Codes codes{trimap, psfParam->lGrayPitch};

  for (int32_t j = 0; j < H.hh; ++j)
    for (int32_t i = 0; i < H.wh; ++i) {
      const int32_t x = R.l + 2 * i, y = R.t + 2 * j, node = j * H.wh + i;
      const uint8_t code = codes.row(y)[x];
      personTerminal(graph, node, code, col.at(x, y), models);
      if (!isFree(code)) continue;
      Dir dirs[4];
      bool inner;
      const int32_t n = halfDirs(H, i, j, dirs, inner);
      // The weights are collected first because gi_add_edge_idx4 takes all four at once, in the
      // order halfDirs lists them for an inner node.
      int32_t wgt[4] = {0, 0, 0, 0};
      for (int32_t k = 0; k < n; ++k) wgt[k] = kTables[dirs[k]][halfDiff(col, x, y, dirs[k])];
      if (inner) {
        gi_add_edge_idx4(graph, node, H.wh, wgt[0], wgt[1], wgt[2], wgt[3]);
        continue;
      }
      // Zero weights must be skipped here just as the counter left them out, or border nodes would
      // use slots that were not counted.
      for (int32_t k = 0; k < n; ++k)
        if (wgt[k]) gi_add_edge_idx(graph, node, node + kDy[dirs[k]] * H.wh + kDx[dirs[k]], wgt[k], wgt[k]);
    }

  const int32_t res = gi_mf(graph, nullptr);
  if (res) return res;
  for (int32_t j = 0; j < H.hh; ++j) {
    const int32_t y = R.t + 2 * j;
    uint8_t *row = codes.row(y);
    for (int32_t i = 0; i < H.wh; ++i) {
      const int32_t x = R.l + 2 * i;
      uint8_t &code = row[x];
      if (isFree(code)) code = gi_what_segment_idx(graph, j * H.wh + i) == 0 ? TRIMAP_FG : TRIMAP_BG;
      // code refers into row, so the right-hand pixel gets the value just decided, or the fixed
      // code. The bound matters for odd widths: with w = 5 the last sample is column 4, and column
      // 5 would be outside the rectangle.
      if (i < H.wh - 1) row[x + 1] = code;
    }
    // The row below lies between sampled rows, so the copy overwrites no code that a later node
    // still has to read. With an odd height the last sampled row has none below it.
    if (y + 1 < R.b) {
      uint8_t *below = codes.row(y + 1);
      for (int32_t x = R.l; x < R.r; ++x) below[x] = row[x];
    }
  }
  return 0;
}

int32_t zepGraphCutGlobalCore(const ZepParam *psfParam, ImageRec *trimap, GiGraph *graph,
                              const MRECT *rect, const GmmRgbModel *fg, const GmmRgbModel *bg) {
  Rect R;
  if (!fg || !bg || !workRect(psfParam, rect, 2, R) || !hasColours(psfParam)) return 2;
  if (!imageCovers(trimap, R.r, R.b, 8, 1) || !graphReady(graph, (int64_t)R.w * R.h)) return 2;
  const int32_t bias = psfParam->bBigSubject ? 5 : 0;
  const Colours col{psfParam->pu8ColorBuf, psfParam->lColorPitch};
  uint8_t *const *rows = trimap->rowPtrs;
  buildFull(
      graph, R,
      [&](int32_t x, int32_t y, int32_t node) {
        const uint8_t code = rows[y][x];
        pairTerminal(graph, node, code, col.at(x, y), fg, bg);
        return isFree(code);
      },
      [&](int32_t x, int32_t y, Dir d, bool) -> int32_t {
        // The inner flag is ignored, so border arcs get the bias too. With the bias set, weights
        // run from 5 to 105 and no arc is left out for a zero weight.
        return (bias + kTables[d][col.diff(x, y, x + kDx[d], y + kDy[d])]) & 255;
      });
  const int32_t res = gi_mf(graph, nullptr);
  if (res) return res;
  for (int32_t y = R.t; y < R.b; ++y)
    for (int32_t x = R.l; x < R.r; ++x)
      rows[y][x] = gi_what_segment_idx(graph, (y - R.t) * R.w + (x - R.l)) == 0 ? TRIMAP_FG : TRIMAP_BG;
  return 0;
}

int32_t zepGraphcutDepth(GiGraph *graph, const MRECT *rect, const GmmRgbModel *fg,
                         const GmmRgbModel *bg, const ImageRec *diffMap, const ImageRec *bgr,
                         ImageRec *outMask, int32_t bias, int32_t T, int32_t divisor) {
  if (!rect || !fg || !bg || divisor == 0) return 2;
  if (rect->left < 0 || rect->top < 0 || rect->right - rect->left < 2 || rect->bottom <= rect->top)
    return 2;
  // There is no engine record to bound the rectangle here. The size checks that follow do it: bgr
  // is read at absolute positions and must reach r and b, while map and mask start at the
  // rectangle's corner and need w x h.
  const Rect R{rect->left, rect->top, rect->right, rect->bottom, rect->right - rect->left,
               rect->bottom - rect->top};
  if (!imageCovers(diffMap, R.w, R.h, 32, 1) || !imageCovers(bgr, R.r, R.b, 8, 3) ||
      !imageCovers(outMask, R.w, R.h, 8, 1) || !graphReady(graph, (int64_t)R.w * R.h))
    return 2;
  const Colours col{bgr->imageData, bgr->widthStep};
  // The value is widened to 64 bits so that negating INT32_MIN further down cannot overflow; sat
  // then brings the quotient back into range.
  auto value = [&](int32_t x, int32_t y) -> int64_t {
    const uint8_t *row = diffMap->imageData + (ptrdiff_t)(y - R.t) * diffMap->widthStep;
    return reinterpret_cast<const int32_t *>(row)[x - R.l];
  };
  auto sat = [](int64_t v) -> int32_t {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v);
  };
  buildFull(
      graph, R,
      [&](int32_t x, int32_t y, int32_t node) {
        const int64_t v = value(x, y);
        // A clear focus difference replaces the colour energies, and returning false means the
        // pixel adds no arcs. With T = 128 and divisor 60, v = 300 gives sink 5 and v = -300 gives
        // source 5, while 128 itself still goes to the colour models.
        if (v > T) {
          gi_set_tweights_idx(graph, node, 0, sat(v / divisor));
          return false;
        }
        if (v < -(int64_t)T) {
          gi_set_tweights_idx(graph, node, sat(-v / divisor), 0);
          return false;
        }
        const uint8_t *c = col.at(x, y);
        gi_set_tweights_idx(graph, node, GmmRgb_GetEu(bg, c), GmmRgb_GetEu(fg, c));
        return true;
      },
      [&](int32_t x, int32_t y, Dir d, bool) -> int32_t {
        return (bias + kTables[d][col.diff(x, y, x + kDx[d], y + kDy[d])]) & 255;
      });
  const int32_t res = gi_mf(graph, nullptr);
  if (res) return res;
  for (int32_t y = R.t; y < R.b; ++y) {
    uint8_t *row = outMask->imageData + (ptrdiff_t)(y - R.t) * outMask->widthStep;
    for (int32_t x = R.l; x < R.r; ++x)
      row[x - R.l] = gi_what_segment_idx(graph, (y - R.t) * R.w + (x - R.l)) == 0 ? 255 : 0;
  }
  return 0;
}

}  // extern "C"
