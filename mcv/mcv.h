/* Vision base library: affine warps and rotations, gradient orientation
 * histograms, motion cues, frame differences, integral images and
 * back-projection.
 *
 * Every function but the rotations returns MCV_OK or a negative result code;
 * none allocates. */
#ifndef MCV_H
#define MCV_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define MCV_OK 0
#define MCV_ERR_NULL (-1)        /* null pointer, or a descriptor of another format */
#define MCV_ERR_UNSUPPORTED (-2) /* unsupported size, format or too small work buffer */

/* Host descriptor code of I422H: luma, U and V planes, chroma at half width
 * and full height. */
#define MCV_PAF_I422H 0x603u

/* Rectangle {left, top, right, bottom}, bounds inclusive. */
typedef struct {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} McvRect;

/* ---- Gradient magnitude and angle ------------------------------------
 * Per pixel the central-difference gradient (dx, dy), dy = P[y+1][x] -
 * P[y-1][x], dx = P[y][x+1] - P[y][x-1] for direction > 0 (and the _left
 * forms) or P[y][x-1] - P[y][x+1] for direction <= 0 (the _right forms).
 * Its unsigned orientation (0..pi) selects the two nearest of binCount bins
 * (bin centres on whole bin numbers) and its length (Q10) is split between
 * them. mag holds two uint32 shares per pixel (pitch in bytes, rounded down
 * to a multiple of 4), bins two uint8 bin numbers {lower, upper} per pixel.
 * Border columns and rows are zero in both outputs. */
int32_t mcvCalcGradientMagAngleFix_Gray(const uint8_t *src, int32_t srcPitch, uint32_t *mag,
                                        int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                        int32_t width, int32_t height, int32_t binCount,
                                        int32_t direction);
int32_t mcvCalcGradientMagAngleFix_Gray_left(const uint8_t *src, int32_t srcPitch, uint32_t *mag,
                                             int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                             int32_t width, int32_t height, int32_t binCount);
int32_t mcvCalcGradientMagAngleFix_Gray_right(const uint8_t *src, int32_t srcPitch, uint32_t *mag,
                                              int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                              int32_t width, int32_t height, int32_t binCount);
/* I422H: planes {Y, U, V}, U and V at half width and full height. Per pixel
 * the luma gradient, replaced by the stronger of the U and V gradients of
 * its chroma column when that is longer. */
int32_t mcviCalcGradientMagAngle_I422H_FixPoint(const uint8_t *const planes[3],
                                                const int32_t pitches[3], uint32_t *mag,
                                                int32_t magPitch, uint8_t *bins,
                                                int32_t binsPitch, int32_t width, int32_t height,
                                                int32_t binCount, int32_t direction);
int32_t mcviCalcGradientMagAngle_I422H_left(const uint8_t *const planes[3],
                                            const int32_t pitches[3], uint32_t *mag,
                                            int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                            int32_t width, int32_t height, int32_t binCount);
int32_t mcviCalcGradientMagAngle_I422H_right(const uint8_t *const planes[3],
                                             const int32_t pitches[3], uint32_t *mag,
                                             int32_t magPitch, uint8_t *bins, int32_t binsPitch,
                                             int32_t width, int32_t height, int32_t binCount);

/* ---- Motion cues, frame differences, integrals, back-projection ------ */
/* dst = |frameA - frameB|; the three images share one pitch. */
int32_t mcvGetMotionCue(const uint8_t *frameA, const uint8_t *frameB, int32_t width,
                        int32_t height, int32_t pitch, uint8_t *dst);
/* dst = min(|frame0 - frame1|, |frame2 - frame1|), frame1 the middle frame. */
int32_t mcvDetectMotion3FrameDiffY(const uint8_t *frame0, int32_t pitch0, const uint8_t *frame2,
                                   int32_t pitch2, const uint8_t *frame1, int32_t pitch1,
                                   int32_t width, int32_t height, uint8_t *dst, int32_t dstPitch);
/* The same inside rect (null: the whole image, clipped to it) after the
 * destination is cleared (width bytes of every row). */
int32_t mcvDetectMotion3FrameDiffYWithRect(const uint8_t *frame0, int32_t pitch0,
                                           const uint8_t *frame2, int32_t pitch2,
                                           const uint8_t *frame1, int32_t pitch1, int32_t width,
                                           int32_t height, uint8_t *dst, int32_t dstPitch,
                                           const McvRect *rect);
/* Error sums of one inverse-compositional alignment step with the sub-pixel
 * weights wx, wy (0..256): e = 256 template - bilinear(image), bx += e gx,
 * by += e gy (and the gradient products). gradients holds {gx, gy} per pixel,
 * its pitch counted in int32 elements. The image is read one row and one
 * column beyond the area. Sums are 32-bit and wrap. */
int32_t mcvICmCalc_Bx_By(const uint8_t *tmpl, const uint8_t *image, int32_t pitch, int32_t width,
                         int32_t height, const int32_t *gradients, int32_t gradPitch, int32_t wx,
                         int32_t wy, int32_t *bx, int32_t *by);
int32_t mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(const uint8_t *tmpl, const uint8_t *image, int32_t pitch,
                                     int32_t width, int32_t height, const int32_t *gradients,
                                     int32_t gradPitch, int32_t wx, int32_t wy, int32_t *bx,
                                     int32_t *by, int32_t *gxx, int32_t *gxy, int32_t *gyy);
/* dst[y][x] = src[y][2x] of a YUYV image. */
int32_t mcvExtract_Y_From_YUYV(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height,
                               int32_t srcPitch, int32_t dstPitch);
/* (width + 1) x (height + 1) integral image; dstPitch in bytes, rounded down
 * to a multiple of 4. */
int32_t mcvIntegral(const uint8_t *src, int32_t width, int32_t height, int32_t srcPitch,
                    uint32_t *dst, int32_t dstPitch);
/* Integral image of the samples inside rect (null: whole image; clipped to
 * the image); every other entry is 0. */
int32_t mcvIntegralWithRect(const uint8_t *src, int32_t srcPitch, uint32_t *dst, int32_t dstPitch,
                            int32_t width, int32_t height, const McvRect *rect);
/* Back-projection of a histogram of 8192 uint32 entries indexed by
 * (Y >> 5) * 1024 + (U >> 3) * 32 + (V >> 3) onto an I422H descriptor whose
 * fourth plane is the 8-bit map: at half resolution, duplicated to pixel
 * pairs and row pairs. */
int32_t mcvCalcHistBackProject_I422H(const TORQOFFSCREEN *image, const uint32_t *histogram);
/* Full-resolution back-projection inside rect (null: whole image; clipped)
 * after the map is cleared. */
int32_t mcvCalcHistBackProject_I422HWithRect(const TORQOFFSCREEN *image,
                                             const uint32_t *histogram, const McvRect *rect);

/* ---- Affine warps and plane rotations --------------------------------
 * matrix {a, b, c, d, e, f} maps source to destination: x' = a x + b y + c,
 * y' = d x + e y + f. Each destination pixel samples the source bilinearly at
 * the inverse image, positions in Q11; positions outside the source give 0.
 * -1 for a null plane or matrix, -2 when a side of the source or the
 * destination is below 5. NV21 and I420 chroma is sampled at even pixels of
 * even rows with the luma weights. */
int32_t mcvWarpAffineSingleComponentu8(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                                       int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                                       int32_t dstHeight, int32_t dstPitch, const float *matrix);
int32_t mcvWarpAffineRGBA8888u8(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                                int32_t srcPitch, uint8_t *dst, int32_t dstWidth,
                                int32_t dstHeight, int32_t dstPitch, const float *matrix);
int32_t mcvWarpAffineNV21u8(const uint8_t *srcY, int32_t srcYPitch, const uint8_t *srcVU,
                            int32_t srcVUPitch, int32_t srcWidth, int32_t srcHeight, uint8_t *dstY,
                            int32_t dstYPitch, uint8_t *dstVU, int32_t dstVUPitch,
                            int32_t dstWidth, int32_t dstHeight, const float *matrix);
int32_t mcvWarpAffineI420u8(const uint8_t *srcY, int32_t srcYPitch, const uint8_t *srcU,
                            int32_t srcUPitch, const uint8_t *srcV, int32_t srcVPitch,
                            int32_t srcWidth, int32_t srcHeight, uint8_t *dstY, int32_t dstYPitch,
                            uint8_t *dstU, int32_t dstUPitch, uint8_t *dstV, int32_t dstVPitch,
                            int32_t dstWidth, int32_t dstHeight, const float *matrix);
/* Rotation of a luma plane (bytes) or an interleaved chroma plane (byte
 * pairs) by 90, 180 or 270 degrees clockwise. Nothing is done for a null
 * plane, another angle, or a destination smaller than the rotated source
 * (for 90 and 270: srcHeight units per row and a source row's units of rows). */
void mcvRotateYRestrictAngle(int32_t angle, const uint8_t *src, int32_t srcPitch, int32_t srcWidth,
                             int32_t srcHeight, uint8_t *dst, int32_t dstPitch, int32_t dstWidth,
                             int32_t dstHeight);
void mcvRotateUVRestrictAngle(int32_t angle, const uint8_t *src, int32_t srcPitch,
                              int32_t srcWidthBytes, int32_t srcHeight, uint8_t *dst,
                              int32_t dstPitch, int32_t dstWidthBytes, int32_t dstHeight);

#ifdef __cplusplus
}
#endif

#endif /* MCV_H */
