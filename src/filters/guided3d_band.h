/* Band stage of the colour guided filters: per pixel, the linear model
 * p ~ a2 I2 + a1 I1 + a0 I0 + b fitted over the clipped square window of
 * radius r (3x3 guide covariance ordered I2, I1, I0, plus eps on its
 * diagonal), stored x 1024 as int32 in 8-row band images.
 *
 * The caller walks the image from the top, 32 rows per call: the stage
 * drops integral rows no window needs any more, extends the thirteen
 * rolling integrals with four builder threads, then computes the
 * coefficients of the band's rows with four threads of 8 rows each.
 *
 * The 64-bit set reads exact int64 window sums; the plain set reads the
 * wrapping 32-bit sums as int32 (true while each sum stays below 2^31). */
#ifndef ZEP_GUIDED3D_BAND_H
#define ZEP_GUIDED3D_BAND_H

#include <stdint.h>

#include "filters/rollint.h"
#include "image/imagerec.h"
#include "image/mthread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Record of one builder thread and one coefficient thread; the caller keeps
 * four, sharing the thirteen integrals, each with its own band images. */
typedef struct {
  int32_t firstRow;  /* first image row of this record's coefficient thread */
  int32_t buildFrom; /* first integral row the builders extend from */
  int32_t buildTo;   /* bound (exclusive) of the rows built from */
  int32_t radius;
  float eps;         /* added to the covariance diagonal, 8-bit units squared */
  GuidedRollInt *sumI2, *sumI0, *sumI1, *sumP;
  GuidedRollInt *sumI2P, *sumI0P, *sumI1P;
  GuidedRollInt *sumI2I2, *sumI1I2, *sumI0I2;
  GuidedRollInt *sumI1I1, *sumI0I1, *sumI0I0;
  const ImageRec *guide;  /* 8-bit, 3 channels: I0, I1, I2 per pixel */
  const ImageRec *input;  /* 8-bit, 1 channel */
  ImageRec *output;       /* the caller's; not used here */
  ImageRec *bandA2, *bandA1, *bandA0, *bandB; /* w x 8, int32 */
  /* Set in all four records when the stage cannot produce the band: an
   * integral row could not be built (too few slots for the rows a band
   * keeps alive, or rows the walk skipped), a radius below 0 or other than
   * the driver's, a negative from. The band images are then not written.
   * Cleared at every call. */
  int32_t failed;
} Guided3dBandJob;

/* One band per call: from = first row without coefficients (0 at the
 * first call, then the previous result), to <= from + 32. On return the
 * band images of job t hold rows from + 8t .. min(from + 8t + 8, h) - 1 at
 * band row y - (from + 8t). Returns min(from + ((to - from - 1) & ~31) + 32,
 * to), or to when to <= from. The integrals need at least 2r + 34 slots. */
int32_t guided_filter_3d64_band(int32_t from, int32_t to, int32_t r, ThreadHandle *threads,
                                Guided3dBandJob *jobs);
int32_t guided_filter_3d_band(int32_t from, int32_t to, int32_t r, ThreadHandle *threads,
                              Guided3dBandJob *jobs);
/* The same stage with the three worker jobs of every band handed to the
 * workers of a crew started by the caller (job 3 runs on the calling
 * thread, as above); same jobs, same band images. */
int32_t guided_filter_3d64_band_crew(int32_t from, int32_t to, int32_t r, struct BandCrew *crew,
                                     Guided3dBandJob *jobs);
int32_t guided_filter_3d_band_crew(int32_t from, int32_t to, int32_t r, struct BandCrew *crew,
                                   Guided3dBandJob *jobs);

/* Thread bodies; arg is a Guided3dBandJob. Builders: 0 sumI0, sumI1,
 * sumI2, sumP; 1 the three I x p; 2 I2I2, I1I2, I0I2; 3 I1I1, I0I1, I0I0. */
void *guided_filter_3d64_summean(void *arg);
void *guided_filter_3d64_sumcross(void *arg);
void *guided_filter_3d64_sumc2(void *arg);
void *guided_filter_3d64_sumc01(void *arg);
void *guided_filter_3d64_coefrows(void *arg);
void *guided_filter_3d_summean(void *arg);
void *guided_filter_3d_sumcross(void *arg);
void *guided_filter_3d_sumc2(void *arg);
void *guided_filter_3d_sumc01(void *arg);
void *guided_filter_3d_coefrows(void *arg);

#ifdef __cplusplus
}
#endif

#endif
