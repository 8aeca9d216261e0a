/* Full-resolution and polygon roads of the lens-blur renderer.
 *
 * The full road blurs every luma sample and every chroma sample with a
 * polygonal kernel (eleven rectangles cut from the fraction table) over
 * 32-bit highlight weights. Its weights are (127 - map) x the highlight
 * gain of the pixel; they are formed row by row from the smoothed
 * highlight image and the blur map where the summed-area tables need them,
 * so no frame-size weight image is held (conf->weightImage stays null).
 *
 * Map values above 127 (the subject) count as 127 everywhere: level 0,
 * weight 0. Rectangle sums are read as unsigned 32-bit differences and
 * added into 64-bit totals. */
#ifndef ZEP_RENDER_BOKEH_FULL_H
#define ZEP_RENDER_BOKEH_FULL_H

#include <stdint.h>

#include "render/bokeh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the planes and outputs, clears colourImage and extraImage, makes
 * the frame-size highlight image and runs bokeh_prepare. conf->srcMap must
 * be set by the caller; sizeMap (8-bit, luma size) receives srcMap resized
 * (or is srcMap itself). 0; 2 for a missing map or a sizeMap of another
 * size; 4 when memory runs out or a preparation step fails. The caller
 * releases with bokeh_free on every path. */
int32_t bokeh_init_YUV(MHandle hMem, BokehConf *conf, uint8_t *Yptr, int32_t Ywidth,
                       int32_t Yheight, int32_t Ystride, int32_t Ystep, uint8_t *Uptr,
                       int32_t Uwidth, int32_t Uheight, int32_t Ustride, int32_t Ustep,
                       uint8_t *Vptr, int32_t Vwidth, int32_t Vheight, int32_t Vstride,
                       int32_t Vstep, uint8_t *outY, uint8_t *outU, uint8_t *outV,
                       ImageRec *sizeMap);
/* Work buffer, map resize and fraction table beside the highlight image
 * (luma highlights smoothed by a 13 x 13 box), on two threads. 0, or 4 when
 * a buffer or a step fails. */
int32_t bokeh_prepare(MHandle hMem, BokehConf *conf);
void *MThreadProc_BokehPrepare_1(void *arg); /* BokehPrepTask: the highlight image */

/* Full road: radius trunc(1.5 strength) for all three planes, the luma at
 * the frame size, each chroma plane at the chroma size (map and highlights
 * at every second luma position). 0; 2 for a missing preparation or a
 * radius past the fraction table (strength above 169); 4 out of memory. */
int32_t bokehfast(MHandle hMem, BokehConf *conf, int32_t strength);

/* Polygon blur of width x height samples at src + y stride + x step into
 * dst at the same offsets. fast2 weights: the 32-bit weight image; fast:
 * level x the 32-bit density image (the level is 127 - map). Radius table
 * R[i] = max(1, trunc((i + 0.5) radius / 255)); vertical radius
 * trunc(R x scale) (fast: the horizontal one). Output (a L + (127 - L) s) /
 * 127 with a the weighted mean, s the input. 0; 2 for bad arguments or a
 * radius past the table; 4 out of memory. */
int32_t bokehblur_fast2(MHandle hMem, const int32_t (*fractionTable)[BOKEH_FRACTION_STEPS],
                        const uint8_t *src, int32_t width, int32_t height, int32_t stride,
                        int32_t step, const ImageRec *mapImage, const ImageRec *weightImage,
                        int32_t radius, float scale, uint8_t *dst);
int32_t bokehblur_fast(MHandle hMem, const int32_t (*fractionTable)[BOKEH_FRACTION_STEPS],
                       const uint8_t *src, int32_t width, int32_t height, int32_t stride,
                       int32_t step, const ImageRec *densityImage, const ImageRec *mapImage,
                       int32_t radius, uint8_t *dst);

/* Band workers of the polygon road; each takes a BokehRowTask whose
 * levelImage is the blur map and whose weights come from weightImage
 * (32-bit), or from densityImage: 32-bit densities, or 8-bit highlight
 * values whose density is the highlight gain at the pixel's level. */
void *MThreadProc_BokehBlurfast_touch0(void *arg); /* rows of sumW */
void *MThreadProc_BokehBlurfast_touch1(void *arg); /* rows of sumPW */
void *MThreadProc_BokehBlurfast_1(void *arg);      /* up to 8 rows from firstRow */

/* The half-resolution road on full-size 32-bit highlight weights: as
 * bokehfast_half2, with luma weights (127 - m) x the highlight gain of the
 * full road at every even luma position (m the frame-size map, counted up
 * to 127), luma radius 2 x strength and chroma radius strength (no
 * dark-background boost). Needs the full road's preparation (frame-size
 * highlight image and map), a luma of at least 4 x 4 with step 1 and NV21
 * chroma. 0; 2 for other layouts, a missing preparation or discs past
 * radius 127; 4 when an image or the blur memory cannot be made. */
int32_t bokehfast_half(MHandle hMem, BokehConf *conf, int32_t strength);

/* Four 32-bit lanes. */
typedef struct {
  uint32_t lane[4];
} BokehVec4;
/* Lane-wise products, low 32 bits of each. */
BokehVec4 muly(const BokehVec4 *a, const BokehVec4 *b);

#ifdef __cplusplus
}

/* Highlight gain of a pixel at blur level L (its map value's distance from
 * focus) with highlight value `shine`: 1 without a highlight, else
 * 1 + ((D - 65536) shine >> 16) for distance-table entries D of 65536 or
 * more (1 below). */
inline uint32_t bokeh_highlight_gain(int32_t L, int32_t shine) {
  if (shine == 0) return 1;
  const uint32_t D = shinedisttable[L < 1 ? 1 : L > 127 ? 127 : L];
  return D >= 65536u ? 1u + (((D - 65536u) * (uint32_t)shine) >> 16) : 1u;
}
#endif

#endif
