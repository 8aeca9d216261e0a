/* Texture and shape measures on masks and gray images: a ternary texture
 * code with per-label histograms and a label dissimilarity map, the
 * vertical symmetry axis of a mask, a line drawer and a threshold region
 * grower seeded at given points. Nothing else in the engine calls them.
 *
 * Images are engine image records read through their row tables; masks
 * and gray images are 8-bit, label images and the similarity matrix 32-bit
 * signed. */
#ifndef ZEP_SEGMENT_TEXTURE_H
#define ZEP_SEGMENT_TEXTURE_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bins of one label's texture histogram (3^5 code values). */
#define ZEP_LBP_BINS 243

/* Seed of zepMserIntersection: pixel (x, y) and the gray level a pixel must
 * reach to join its region. 12 bytes. */
typedef struct {
  int32_t x;
  int32_t y;
  uint8_t level;
  uint8_t reserved[3];
} ZepMserSeed;

/* Adds to every pixel of the 8-bit code image (not cleared first) the sum
 * of three texture code indices 0..80 of the gray image: per pass, the four
 * opposite neighbour pairs (a, b) at distance 1, 2 and (4 on the axes, 3 on
 * the diagonals) give a ternary field each (1 when 10a >= 11b and a > b + 1,
 * 2 when 11a <= 10b and b > a + 1, else 0), the image border mirrored by 4
 * pixels. Adds nothing when the gray image is smaller than 4 x 4, the code
 * image is smaller than the gray image or the padded copy cannot be made. */
void cs_lbp(MHandle hMem, const ImageRec *gray, ImageRec *code);

/* hist[label * ZEP_LBP_BINS + code] += 1 for every pixel of the label image
 * (labels outside 0..n-1 and codes of 243 and above are skipped; the
 * histograms are not cleared first), then every label's bins with a
 * positive sum s become bin * 255 / s. */
void lbpcode_collect(const ImageRec *labels, int32_t n, const ImageRec *code,
                     int32_t *hist);

/* Clears the n x n matrix and the 8-bit output, marks the labels that touch
 * (left or upper neighbour), stores for each touching pair the histogram
 * intersection sum(min) regraded to (largest - s) * 255 / (largest -
 * smallest) over the touching pairs (0 for every pair when all are equal),
 * and paints the label borders of the output with the pair's entry. */
void lbp_simmatrix(const ImageRec *labels, int32_t n, const int32_t *hist,
                   ImageRec *matrix, ImageRec *out);

/* Number of pixel pairs (c - k, y), (c + k, y), k >= 1 inside the mask,
 * that differ; 0 at either border column. */
int32_t zepBinaryXAlignmentError(const ImageRec *mask, int32_t column);

/* Sets both pixels of every differing mirrored pair about the column to
 * 128. The second argument is not read. */
void zepXReflectPoster(MHandle hMem, void *unused, ImageRec *mask, int32_t column);

/* Symmetry axis of the mask: starts at the middle of the columns holding
 * 255 (width / 2 when there are none) and climbs down the alignment error
 * one column at a time until it stays or comes back. Returns the start
 * column when the visit table cannot be allocated. */
int32_t zepXCenter(MHandle hMem, const ImageRec *mask);

/* Draws a 255 line from (x0 + border, y0 + border) to (x1 + border, y1 +
 * border), both ends included, stepping along the longer axis with the
 * other coordinate on a rounded 10-bit fixed-point walk; a zero-length line
 * draws nothing. Returns 0. */
int32_t zepMLine(uint8_t *pixels, int32_t pitch, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1, int32_t border);

/* For each seed in order grows the 4-connected region of gray pixels at or
 * above its level (the seed pixel always joins); a region smaller than 0.2
 * of the mask that touches a 255 mask pixel is kept, the rest dropped. The
 * kept regions become 255 in the mask. Seeds outside the image or inside an
 * already kept region are passed over. 0 on success; 4 when the work
 * buffers cannot be allocated and 2 for a missing or mismatched image (the
 * mask is then unchanged). */
MRESULT zepMserIntersection(MHandle hMem, ImageRec *mask, const ImageRec *gray,
                            const ZepMserSeed *seeds, int32_t seedCount);

#ifdef __cplusplus
}
#endif

#endif
