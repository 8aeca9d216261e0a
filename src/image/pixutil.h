/* Small inline helpers shared by the pixel kernels. */
#ifndef ZEP_PIXUTIL_H
#define ZEP_PIXUTIL_H

#include <stdint.h>

static inline uint8_t zep_clamp_u8(int32_t v) {
  return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}
static inline int32_t zep_clamp_i32(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

#endif
