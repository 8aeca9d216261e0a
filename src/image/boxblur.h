/* Box blurs of 8-bit images with windows clipped at the image border.
 *
 * Every output sample is the mean of the source samples inside both the
 * window and the image. Rows are summed into one accumulator row of prefix
 * sums, and the division by the window's sample count is a multiplication
 * by a fixed-point reciprocal from a table built once per call (or once per
 * band handle):
 *
 *   out = (window sum * floor(2^23 / samples)) >> 23      (unsigned 32-bit)
 *
 * so the result is the true mean or one below it (255 under 9 samples
 * gives 254).
 *
 * Formats are host descriptor codes: 0x201 BGR24, 0x501 YUY2, 0x802/0x804
 * semi-planar (luma plane and interleaved chroma plane blurred in separate
 * calls); any other code is blurred as one 8-bit channel where accepted. */
#ifndef ZEP_BOXBLUR_H
#define ZEP_BOXBLUR_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GB_OK 0
#define GB_ERR_INVALID 2
#define GB_ERR_FORMAT 3
#define GB_ERR_MEMORY 4

/* Band-road states of a GB_HANDLE. */
#define GB_STATE_FIRST 2 /* next band is the first band of a pass */
#define GB_STATE_NEXT 3  /* later bands: first rows come from the ring */
#define GB_STATE_LAST 4  /* a last band whose rows need not be kept */

/* Plane selectors of a semi-planar image on the band road. */
#define GB_PLANE_LUMA 1
#define GB_PLANE_CHROMA 2

/* Running state of the band road for one image size and format. The
 * caller reads kernelSize, width and height, sets state back to
 * GB_STATE_FIRST before another pass and sets planeSelector before each
 * semi-planar plane. */
typedef struct {
  int32_t kernelSize;    /* odd luma kernel k (window k x k) */
  int32_t secondSize;    /* k, or k + 1 for the YUV formats */
  int32_t height;        /* image height */
  int32_t width;         /* image width */
  int32_t ringStride;    /* bytes per saved row */
  int32_t state;         /* GB_STATE_* */
  int32_t accEntries;    /* entries of each accumulator row */
  int32_t planeSelector; /* 0 BGR24/YUY2, -1 otherwise until the caller sets 1 or 2 */
  uint32_t format;       /* format code given at creation */
  uint32_t *lumaAcc;
  uint32_t *chromaAcc;   /* YUY2 and semi-planar formats */
  uint8_t *lumaRing;     /* (k >> 1) + 1 saved output rows */
  uint8_t *chromaRing;   /* (c >> 1) + 1 saved rows, c the chroma kernel */
  /* Reciprocal tables: one row per clipped height hMin.., each row indexed
   * by the clipped width directly (rowLen entries, unused ones 0). */
  uint32_t *lumaRecip;
  uint32_t *chromaRecip;
  int32_t lumaRecipRowLen;
  int32_t lumaRecipHMin;
  int32_t lumaRecipHEnd;
  int32_t chromaRecipRowLen;
  int32_t chromaRecipHMin;
  int32_t chromaRecipHEnd;
} GB_HANDLE;

/* ---- Whole-image blurs (stateless, thread-safe on distinct buffers) ---- */

/* Box mean over columns x - left .. x + right and rows y - up .. y + down,
 * clipped. src and dst share pitch and may be the same buffer. 0; 2 for a
 * null plane, a non-positive size, a negative reach, or left + right == 0
 * or up + down == 0; 4 when memory runs out (nothing written). */
int32_t GB_BoxBlurA(MHandle hMem, const uint8_t *src, int32_t width,
                    int32_t height, int32_t pitch, uint32_t format,
                    uint8_t *dst, int32_t left, int32_t up, int32_t right,
                    int32_t down);

/* One square box pass of kernel size `size` (half-width size >> 1). size < 2
 * copies pitch x height bytes (when src != dst); a half-width with
 * 2 x half >= width leaves dst untouched. Results as GB_BoxBlurA. */
int32_t GB_GaussianBlurA(MHandle hMem, const uint8_t *src, int32_t width,
                         int32_t height, int32_t pitch, uint32_t format,
                         uint8_t *dst, int32_t size);

/* ---- Band road ---- */

/* Creates a handle for one image size and format; size 0 picks the kernel
 * from the pixel count. *pKernelOut receives the second size. 2 for a null
 * output, a bad size or a larger side below 32; 4 out of memory. When the
 * width is not larger than the kernel's even part, returns 0 and stores a
 * null handle: the band road must then not be used. */
int32_t GB_BlurInitial(MHandle hMem, GB_HANDLE **pHandle, int32_t width,
                       int32_t height, uint32_t format, int32_t size,
                       int32_t *pKernelOut);
void GB_BlurRelease(MHandle hMem, GB_HANDLE *handle);

/* Blurs one band with the handle's kernel. The caller passes, per band of
 * `band` rows, src and dst at the band's first row, height = band + k
 * source rows (the remaining rows for the last band) and bandRows =
 * band + (k + 1) / 2 output rows (the remaining rows for the last band);
 * consecutive bands overlap by (k + 1) / 2 output rows, which the handle
 * keeps. src and dst must be different buffers. 0 or 2 (also 3 for a later
 * band of a format the band road cannot carry over). */
int32_t GB_GaussianBlurA_Piece(MHandle hMem, const uint8_t *src,
                               int32_t width, int32_t height, int32_t pitch,
                               uint32_t format, uint8_t *dst,
                               GB_HANDLE *handle, int32_t bandRows);
int32_t GB_BoxBlurA_Piece(MHandle hMem, const uint8_t *src, int32_t width,
                          int32_t height, int32_t pitch, uint32_t format,
                          uint8_t *dst, int32_t left, int32_t up,
                          int32_t right, int32_t down, GB_HANDLE *handle,
                          int32_t bandRows);
/* YUY2 at half resolution (pixel pairs, even rows) with half-width
 * (k + 1) >> 2; the reaches are checked but not used. */
int32_t GB_BoxBlurA_PieceYUY2(MHandle hMem, const uint8_t *src,
                              int32_t width, int32_t height, int32_t pitch,
                              uint32_t format, uint8_t *dst, int32_t left,
                              int32_t up, int32_t right, int32_t down,
                              GB_HANDLE *handle, int32_t bandRows);
/* Band bookkeeping: restores the overlap rows from the ring (later bands),
 * fills the odd YUY2 rows, saves the last rows into the ring (unless state
 * 4). 0, or 3 for a format other than 0x201, 0x501, 0x802, 0x804. */
int32_t GB_GaussianBlurA_FillPiece(int32_t width, int32_t bandRows,
                                   int32_t pitch, uint32_t format,
                                   uint8_t *dst, GB_HANDLE *handle);

/* Fill the odd samples of a row from their neighbours (rounded down); with
 * an even count the last sample copies its left neighbour. */
void GB_FillRow8(uint8_t *row, int32_t count);      /* bytes */
void GB_FillRow8of32(uint8_t *row, int32_t count);  /* luma bytes 2i of YUY2 */
void GB_FillRow16(uint8_t *row, int32_t count);     /* two-byte samples */

/* ---- Support ---- */

/* Smallest and largest clipped window length over a line of n positions
 * with reaches before/after, as the half-open range [*pMin, *pEnd). */
void GB_WindowSizeRange(int32_t before, int32_t after, int32_t n,
                        int32_t *pMin, int32_t *pEnd);
/* Table of floor(2^23 / (w x h)) for w in [wMin, wEnd), h in [hMin, hEnd):
 * row (h - hMin) holds wEnd entries indexed by w (entries below wMin are
 * 0). Null for empty ranges or when memory runs out; free with MMemFree. */
uint32_t *GB_CreateRecipTable(MHandle hMem, int32_t wMin, int32_t wEnd,
                              int32_t hMin, int32_t hEnd);

/* Row kernels. Sum kernels add (add = 1) or subtract (add = 0) the prefix
 * sums of a row to the accumulator; `count` is pixels, or chroma pairs. */
typedef void (*GB_SumLineFn)(const uint8_t *row, int32_t count, uint32_t *acc,
                             int32_t add);
/* Output kernels write `count` positions with reaches left/right; recipRow
 * is the table row of the current clipped height (entry w = clipped
 * width w). */
typedef void (*GB_OutLineFn)(const uint32_t *acc, uint8_t *out, int32_t count,
                             int32_t left, int32_t right,
                             const uint32_t *recipRow);

void GB_BoxBlurSumLine_8_add_sub(const uint8_t *row, int32_t count,
                                 uint32_t *acc, int32_t add);
void GB_BoxBlurSumLine_BGR24_add_sub(const uint8_t *row, int32_t count,
                                     uint32_t *acc, int32_t add);
void GB_BoxBlurSumLine_UV_add_sub(const uint8_t *row, int32_t count,
                                  uint32_t *acc, int32_t add);
/* Prefix sums of (entering - leaving) for Y0, U and V of each of the
 * width >> 1 pixel pairs (entries 3p, 3p + 1, 3p + 2). A null leaving row
 * adds the entering row alone; a null entering row subtracts the leaving
 * row alone. */
void GB_BoxBlurSumLine_YUY2_add_sub(const uint8_t *rowIn,
                                    const uint8_t *rowOut, int32_t width,
                                    uint32_t *acc);

void GB_BoxBlurOutLine_8(const uint32_t *acc, uint8_t *out, int32_t count,
                         int32_t left, int32_t right,
                         const uint32_t *recipRow);
void GB_BoxBlurOutLine_BGR24(const uint32_t *acc, uint8_t *out, int32_t count,
                             int32_t left, int32_t right,
                             const uint32_t *recipRow);
void GB_BoxBlurOutLine_UV(const uint32_t *acc, uint8_t *out, int32_t count,
                          int32_t left, int32_t right,
                          const uint32_t *recipRow);
/* One YUY2 pair per unit of width >> 1: Y0, U, V blurred; Y1 the mean of
 * this pair's and the next pair's blurred Y0 (the last pair: its Y0). */
void GB_BoxBlurOutLine_YUY2(const uint32_t *acc, uint8_t *out, int32_t width,
                            int32_t left, int32_t right,
                            const uint32_t *recipRow);

#ifdef __cplusplus
}
#endif

#endif
