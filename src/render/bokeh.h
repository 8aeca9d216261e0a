/* Lens-blur (bokeh) renderer: configuration and highlight maps, the
 * variable-radius disc blur over lazily built summed-area rows, and the
 * half-resolution road that renders NV21 and YUY2 frames.
 *
 * Blur maps are 8-bit: 127 is in focus (the subject), smaller values are
 * farther from focus, 0 is fully defocused. The blur level of a pixel is
 * 127 minus its map value; map values above 127 count as 127.
 *
 * zepBokehFilter, the entry the refocus driver calls, is declared in
 * zepbase.h. */
#ifndef ZEP_RENDER_BOKEH_H
#define ZEP_RENDER_BOKEH_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Configuration and highlight maps ---------------------------------- */

/* One plane of the input frame: planar luma, interleaved chroma or packed
 * samples. Sample (x, y) is ptr[y * stride + x * step]. */
typedef struct {
  uint8_t *ptr;
  int32_t step;   /* bytes between neighbouring samples of a row */
  int32_t width;  /* samples per row */
  int32_t height; /* rows */
  int32_t stride; /* bytes between rows */
} BokehPlane;

#define BOKEH_LEVELS 128
#define BOKEH_FRACTION_STEPS 20

typedef struct {
  int32_t fixedOne;      /* 1; not read */
  int32_t shineMode;     /* colour highlights: 1 saturation, 2 luminosity */
  int32_t focusLevel;    /* map value that counts as in focus: 127 */
  int32_t fixedTen0;     /* 10; not read */
  int32_t fixedTen1;     /* 10; not read */
  int32_t shinePercent;  /* highlight range in percent of 255 (at least 1) */
  int32_t shineGain;     /* gain of the highlight curve */
  int32_t fixedFifty;    /* 50; not read */
  float radiusBoost;     /* dark-background boost of the radius, 0..32 */
  ImageRec *colourImage; /* BGR24 highlight source of the full road; not owned */
  ImageRec *extraImage;  /* owned, released by bokeh_free */
  BokehPlane planeY;
  BokehPlane planeU;
  BokehPlane planeV;
  /* Outputs, each addressed with the step and stride of its input plane. */
  uint8_t *outY;
  uint8_t *outU;
  uint8_t *outV;
  ImageRec *srcMap;      /* blur map as given (8-bit, any size); not owned */
  /* Blur map at the frame size; not owned. Null on the half road: the
   * frame-size rows are then resampled from srcMap where they are needed
   * (the same bytes as a bilinear resize of srcMap to the frame). */
  ImageRec *sizeMap;
  ImageRec *shineImage;  /* 8-bit highlights; owned */
  void *workBuffer;      /* owned when set */
  int32_t workCount;     /* 128 after the preparation */
  /* Highlight weights: 8-bit at half size (half road), 32-bit at full size
   * (full road); owned. */
  ImageRec *weightImage;
  /* [k][j] = (j * (2k + 1)) / 20. */
  int32_t fractionTable[BOKEH_LEVELS][BOKEH_FRACTION_STEPS];
  /* Half road: the frame-size map at the even luma positions (x, y) ->
   * (2x, 2y), clamped to 127 by shine_density_half; owned. */
  ImageRec *halfMap;
} BokehConf;

/* Highlight gains in Q16 by distance (0..127) of a map value from focus. */
extern const uint32_t shinedisttable[BOKEH_LEVELS];
/* shinetable[m][s] = Gain(127 - m, s): the weight of highlight s at map
 * value m (focus level 127). */
extern const uint8_t shinetable[BOKEH_LEVELS][256];

/* Defaults from the darkness of the background: the mean gray of the pixels
 * whose mask byte is 0. gray and mask are 8-bit records of one size. */
BokehConf bokeh_default_conf(const ImageRec *grayImage, const ImageRec *maskImage);

/* Highlight value 0..255 of a luma, or of a B, G, R pixel. */
int32_t shine_luminosity_Y(int32_t Y, int32_t thr, int32_t range, int32_t gain);
int32_t shine_luminosity(const uint8_t *bgrPixel, int32_t thr, int32_t range, int32_t gain);
int32_t shine_saturation(const uint8_t *bgrPixel, int32_t thr, int32_t range, int32_t gain);

/* Fill the 8-bit shineImage from planeY: at (x, y), (2x, 2y), (4x, 4y). */
int32_t shine_map_Y(ImageRec *shineImage, const BokehConf *conf);
int32_t shine_map_Y_half(ImageRec *shineImage, const BokehConf *conf);
int32_t shine_map_Y_quad(ImageRec *shineImage, const BokehConf *conf);
/* From a BGR image by shineMode (1 saturation, 2 luminosity; others write
 * nothing). */
int32_t shine_map(const ImageRec *colourImage, ImageRec *shineImage, const BokehConf *conf);

/* Highlight weights into weightImage. Half road: 8-bit, map value m at the
 * pixel's even luma position (halfMap(x, y) when set, else sizeMap(2x, 2y)),
 * clamped to 127 in place; weight shinetable[m][shine]. Full road: 32-bit,
 * 1 for shine 0, else Gain(min(127, max(1, |sizeMap - focusLevel|)), shine). */
int32_t shine_density_half(BokehConf *conf);
int32_t shine_density(BokehConf *conf);

/* 1 when words[130 + index] < 65536, else 1 + ((e - 65536) * shine >> 16). */
int32_t get_shine(const uint32_t *words, int32_t index, int32_t shine);

/* Diffusion profiles (not used by the renderer's roads). */
uint32_t diffusion_flat(uint32_t a, uint32_t b, uint32_t c);
uint32_t diffusion_spherical(uint32_t a, uint32_t b, uint32_t c);
uint32_t diffusion_ring(uint32_t a, uint32_t b, uint32_t c);
uint32_t diffusion_concave(uint32_t a, uint32_t b, uint32_t c);

/* Releases shineImage, extraImage, workBuffer, weightImage and halfMap,
 * each when set, and clears the fields. Returns 0. */
int32_t bokeh_free(MHandle hMem, BokehConf *conf);

/* ---- Disc blur core ------------------------------------------------------ */

/* Summed-area table of a plane kept as a cache of rows. Table row i, entry x
 * is the sum over plane rows 0..i-1 and columns 0..x-1 (unsigned, wrapping);
 * box sums are four-corner differences in the same arithmetic. */
typedef struct {
  int32_t cols;        /* plane width + 1 */
  int32_t rows;        /* plane height + 1 */
  int32_t tableBytes;  /* cols * rows * 4 (bookkeeping) */
  int32_t count;       /* 0 (bookkeeping) */
  uint32_t **rowPtr;   /* [rows]: slot of table row i, or null */
  void *slotMem;
  uint32_t *slotBase;  /* slot j at slotBase + j * cols */
  int32_t *slotUsed;   /* [slots] */
  int32_t slots;
  int32_t memBytes;    /* 4 * (slots + rows + slots * cols + 4) (bookkeeping) */
} BokehIntegral;

/* Column c of the disc of radius r covers rows top..bottom - 1 of its
 * (2r + 1)-row box; bottom = 2r + 1 - top. */
typedef struct {
  int32_t top;
  int32_t bottom;
} BokehDiscEntry;

struct BokehMapRows;

/* Memory of one blur context; zeroed by its owner. */
typedef struct {
  BokehConf *conf;
  ImageRec *refillMap;   /* map of the refill of skipped samples */
  ImageRec *blurMap;     /* map at the blurred resolution */
  ImageRec *weights;     /* 16-bit weights at that resolution */
  int32_t radius;
  float scale;
  BokehIntegral *sumPW;  /* weight x sample, first and second plane */
  BokehIntegral *sumPW2;
  BokehIntegral *sumW;   /* weight, first and second plane */
  BokehIntegral *sumW2;
  ImageRec *levelImage;
  BokehDiscEntry *discTables[BOKEH_LEVELS]; /* table r: 2r + 1 entries */
  /* Frame-size map rows of the luma refill when refillMap is null. */
  struct BokehMapRows *refillRows;
  int32_t result;        /* 0, or the failure of the context's thread */
} BokehBlurMem;

/* Argument of one band worker. */
typedef struct {
  int32_t firstRow;
  int32_t buildFrom;
  int32_t buildTo;
  const uint8_t *src;
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t step;
  const ImageRec *densityImage; /* null on the disc road */
  const ImageRec *weightImage;  /* 16-bit */
  const ImageRec *levelImage;
  uint8_t *dst;
  BokehIntegral *sumPW;
  BokehIntegral *sumW;
  int32_t radiusTable[256];
  int32_t radius;
  float scale;
  const int32_t (*fractionTable)[BOKEH_FRACTION_STEPS]; /* null on the disc road */
  const BokehDiscEntry *discTables[BOKEH_LEVELS];
  int32_t buildFailed;          /* a builder found no free slot */
} BokehRowTask;

/* New cache of a width x height plane with `slots` row slots (at least 1),
 * table row 0 in slot 0; null when memory runs out or slots < 1. */
BokehIntegral *bokehblur_integral_create(MHandle hMem, int32_t width, int32_t height,
                                         int32_t slots);
/* Frees the cache and clears *cacheAddress; 0. */
int32_t bokehblur_integral_free(MHandle hMem, BokehIntegral **cacheAddress);

/* Largest disc radius the blur uses for `radius` and `scale`:
 * (R[127] * mul) >> shift of the radius chain. */
int32_t bokehblur_disc_radius(int32_t radius, float scale);
/* Slots a cache of a plane `height` rows high needs for discs up to rd:
 * min(2 rd + 36, height + 1). */
int32_t bokehblur_cache_slots(int32_t height, int32_t rd);

/* levelImage = clone of blurMap; sumPW, sumW (and with `second` sumPW2,
 * sumW2) = caches of width x height sized for any blur with this radius
 * (bokehblur_cache_slots of the scale-1 disc radius); the 128 disc tables.
 * 0, or 4 at the first failure (what was made stays in mem for the free). */
int32_t bokehblur_fast2_alloc_memory(MHandle hMem, int32_t width, int32_t height,
                                     const ImageRec *blurMap, int32_t radius,
                                     BokehBlurMem *mem, int32_t second);
/* Releases what bokehblur_fast2_alloc_memory made, each when set. */
void bokehblur_fast2_free_memory(MHandle hMem, BokehBlurMem *mem);

/* Blurs width x height samples at src + y * stride + x * step into dst at
 * the same offsets, with the disc radius of each pixel's level
 * (127 - blurMap) and the 16-bit (signed) or 32-bit (unsigned) weights,
 * summed at their own width, with 64-bit totals. Runs 32-row bands: two threads
 * extend the caches, then four threads filter 8 rows each. 0; 2 (nothing
 * written) when the caches have too few slots for this radius and scale or
 * the discs would exceed radius 127. */
int32_t bokehblur_fast2_full(BokehDiscEntry *const *discTables, const uint8_t *src,
                             int32_t width, int32_t height, int32_t stride, int32_t step,
                             const ImageRec *blurMap, ImageRec *levelImage,
                             const ImageRec *weights, BokehIntegral *sumPW,
                             BokehIntegral *sumW, int32_t radius, float scale,
                             uint8_t *dst);

/* Band workers; each takes a BokehRowTask and returns 0. */
void *MThreadProc_BokehBlurfast2_touch0(void *arg);  /* rows of sumW */
void *MThreadProc_BokehBlurfast2_touch1(void *arg);  /* rows of sumPW */
void *MThreadProc_BokehBlurfastfull_1(void *arg);    /* up to 8 rows from firstRow */

/* ---- Half-resolution road ---------------------------------------------- */

/* Argument of the preparation threads. */
typedef struct {
  void *buffer;      /* resampling work of MThreadProc_BokehPrepare_0 */
  int32_t bufferSize;
  BokehConf *conf;
  int32_t result;    /* 0, or the failure of the thread's step */
  MHandle hMem;
  struct BokehMapRows *rows; /* source of the half-size map */
} BokehPrepTask;

/* Stores the planes, outputs and maps, clears colourImage and extraImage,
 * makes shineImage, weightImage and halfMap (Ywidth/2 x Yheight/2), runs
 * bokeh_prepare_half and releases shineImage. sizeMap may be null (rows are
 * resampled from srcMap where needed); a given sizeMap other than srcMap is
 * filled by resizing srcMap. 0, or 4 when an image or the preparation
 * fails. The caller releases the images with bokeh_free on every path. */
int32_t bokeh_init_YUV_half(MHandle hMem, BokehConf *conf, uint8_t *Yptr, int32_t Ywidth,
                            int32_t Yheight, int32_t Ystride, int32_t Ystep, uint8_t *Uptr,
                            int32_t Uwidth, int32_t Uheight, int32_t Ustride, int32_t Ustep,
                            uint8_t *Vptr, int32_t Vwidth, int32_t Vheight, int32_t Vstride,
                            int32_t Vstep, uint8_t *outY, uint8_t *outU, uint8_t *outV,
                            ImageRec *srcMap, ImageRec *sizeMap);
/* Half-size map and fraction table beside the smoothed half-size
 * highlights (two threads), then the highlight weights. 0, or 4 when a
 * buffer or a step fails (the weights are then not computed). */
int32_t bokeh_prepare_half(MHandle hMem, BokehConf *conf);
/* Blurs the luma at every second sample and row and each chroma plane at
 * every second chroma sample and row, then refills the skipped samples
 * (inputs kept where the frame-size map is at least 127). Needs a luma of
 * at least 4 x 4 with step 1 and NV21 chroma ((V, U) pairs at half its
 * size, outU = outV + 1). 0; 2 for other layouts, a missing preparation or
 * discs past radius 127; 4 when an image or the blur memory cannot be made. */
int32_t bokehfast_half2(MHandle hMem, BokehConf *conf, int32_t strength);

void *MThreadProc_BokehPrepare_0(void *arg);      /* half map, fraction table */
void *MThreadProc_BokehPrepare_1_half(void *arg); /* half-size highlights */
void *MThreadProc_BokehBlurFast2_Y(void *arg);    /* BokehBlurMem of the luma */
void *MThreadProc_BokehBlurFast2_UV(void *arg);   /* BokehBlurMem of the chroma */

#ifdef __cplusplus
}
#endif

#endif
