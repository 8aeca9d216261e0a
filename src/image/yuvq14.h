/* Full-range YUV to BGR in 14-bit fixed point, one pixel at a time.
 *
 * With Cb = u - 128 and Cr = v - 128 (u, v the chroma samples, 0..255, or
 * chroma means already rounded to that range):
 *   B = sat((y * 16384 + 8192 + 29049 * Cb) >> 14)
 *   G = sat((y * 16384 + 8192 - 5636 * Cb - 11698 * Cr) >> 14)
 *   R = sat((y * 16384 + 8192 + 22987 * Cr) >> 14)
 * in 32-bit signed arithmetic with arithmetic shifts; sat() clamps to 0..255.
 * The weights are 1.773, 0.344, 0.714 and 1.403 times 16384.
 *
 * Pixels sharing one chroma pair can take the chroma terms once
 * (zep_q14_chroma) and then convert each luma sample (zep_q14_put_bgr);
 * the result is the same as zep_yuv_to_bgr_q14 for every pixel. */
#ifndef ZEP_YUVQ14_H
#define ZEP_YUVQ14_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEP_Q14_CB_B 29049  /* blue from Cb */
#define ZEP_Q14_CB_G 5636   /* green from Cb (subtracted) */
#define ZEP_Q14_CR_G 11698  /* green from Cr (subtracted) */
#define ZEP_Q14_CR_R 22987  /* red from Cr */
#define ZEP_Q14_ROUND 8192  /* half of 1 << 14 */

/* Chroma terms of one chroma pair, rounding constant included. */
typedef struct {
  int32_t b;
  int32_t g;
  int32_t r;
} ZepQ14Chroma;

static inline uint8_t zep_q14_sat(int32_t v) {
  return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

static inline ZepQ14Chroma zep_q14_chroma(int32_t u, int32_t v) {
  const int32_t cb = u - 128;
  const int32_t cr = v - 128;
  ZepQ14Chroma t;
  t.b = ZEP_Q14_ROUND + ZEP_Q14_CB_B * cb;
  t.g = ZEP_Q14_ROUND - ZEP_Q14_CB_G * cb - ZEP_Q14_CR_G * cr;
  t.r = ZEP_Q14_ROUND + ZEP_Q14_CR_R * cr;
  return t;
}

/* Writes B, G, R of luma y with the chroma terms c to out[0..2]. */
static inline void zep_q14_put_bgr(int32_t y, ZepQ14Chroma c, uint8_t *out) {
  const int32_t ys = y * 16384;
  out[0] = zep_q14_sat((ys + c.b) >> 14);
  out[1] = zep_q14_sat((ys + c.g) >> 14);
  out[2] = zep_q14_sat((ys + c.r) >> 14);
}

/* Converts one pixel (luma y, chroma samples u, v) to B, G, R in out[0..2]. */
static inline void zep_yuv_to_bgr_q14(int32_t y, int32_t u, int32_t v,
                                      uint8_t *out) {
  zep_q14_put_bgr(y, zep_q14_chroma(u, v), out);
}

#ifdef __cplusplus
}
#endif

#endif
