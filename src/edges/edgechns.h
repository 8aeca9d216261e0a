/* Feature channels of the structured edge detector.
 *
 * All planes are column-major: element (row y, column x) of a plane of R
 * rows lies at y + x*R, and plane z of a stack of R x C planes starts at
 * z*R*C. Sizes are given rows first.
 *
 * For a padded image of H rows and W columns (three planes R, G, B) the
 * channel builder makes 13 planes of Hs x Ws floats, Hs = H/2, Ws = W/2:
 *
 *   0..2   L, U, V shrunk by 2 (area mean)
 *   3      normalised gradient magnitude of the full-size L, U, V, shrunk
 *   4..7   4 orientation histograms (0..pi) of the full-size planes over
 *          2 x 2 cells
 *   8      normalised gradient magnitude of the shrunk L, U, V
 *   9..12  4 orientation histograms of the shrunk planes over 1-pixel cells
 *
 * The regression stack is these 13 planes smoothed by the [1 2 1]/4 filter,
 * the similarity stack the same planes smoothed by the triangle of radius 4.
 *
 * A trainer computing features as the detector does: planar copy
 * (zepImgToMexFormat), KELM_padSymmetric by 16 on every side, then
 * zepEedgesMexChns on the padded planes. */
#ifndef ZEP_EDGECHNS_H
#define ZEP_EDGECHNS_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mirrored pad of `planes` 8-bit planes of rows x cols into dst of
 * (rows + padTop + padBottom) x (cols + padLeft + padRight): output (y, x)
 * is input (m(y - padTop, rows), m(x - padLeft, cols)), m mirroring with the
 * edge sample repeated and period 2n (pads wider than the image repeat the
 * mirror). A negative pad removes that many rows or columns. Returns 0, or
 * 4 when the index tables of the wide-pad road cannot be had (dst is then
 * not written); an empty result writes nothing. */
int32_t KELM_padSymmetric(MHandle mem, const uint8_t *src, uint8_t *dst, int32_t rows,
                          int32_t cols, int32_t planes, int32_t padTop, int32_t padBottom,
                          int32_t padLeft, int32_t padRight);
/* LUV of `planes` / 3 groups of R, G, B 8-bit planes of n pixels: a new
 * float stack of `planes` planes (L, U, V per group, planes past the last
 * whole group left unset), released with MMemFree(mem, ...); null when
 * memory runs out. L = lightness / 270, U = (u* + 88) / 270,
 * V = (v* + 134) / 270, with the lightness from a 1064-entry table. */
float *KELM_rgb2luv(MHandle mem, const uint8_t *src, int32_t n, int32_t planes);

#ifdef __cplusplus
}

/* The lightness table (1064 entries: index (int)(1024 y) for y in 0..1
 * plus a margin), built once on first use. */
template <class T>
const T *rgb2luv_setup();

/* Conversion and channel building of one detection (holds no data). */
class KELM_MatlabMexFrame {
 public:
  /* Interleaved 8-bit source (rows `stride` bytes apart, `channels` bytes
   * per pixel) to `channels` column-major planes of height x width; byte k
   * of a pixel goes to plane channels - 1 - k (B,G,R in, R, G, B out).
   * Returns 0. */
  int32_t zepImgToMexFormat(const uint8_t *src, int32_t width, int32_t height, int32_t stride,
                            int32_t channels, uint8_t *dst);
  /* Fills the regression and similarity stacks (13 planes of H/2 x W/2
   * floats each, allocated by the caller) from the padded planar image of
   * H x W with `planes` = 3. Returns 0, 4 when memory runs out (the stacks
   * are then incomplete), or 2 when `planes` is not 3. */
  int32_t zepEedgesMexChns(MHandle mem, const uint8_t *src, int32_t H, int32_t W, int32_t planes,
                           float *regChannels, float *simChannels);
};
#endif

#endif
