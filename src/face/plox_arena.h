/* Arena sizing of the facial-feature stages: the bytes an image of the core
 * takes from an arena on this target (record, rows padded to 4 bytes and the
 * arena unit), so arenas are sized from the records actually used. */
#ifndef PLOX_ARENA_H
#define PLOX_ARENA_H

#include <stdint.h>

#include "face/wqcore/wq_types.h"

namespace plox {

constexpr uint32_t kArenaUnit = sizeof(void *) > 4 ? (uint32_t)sizeof(void *) : 4u;

inline uint32_t RoundUnit(uint64_t n) {
  return (uint32_t)((n + kArenaUnit - 1) & ~(uint64_t)(kArenaUnit - 1));
}

// Arena bytes of wqCreateImage(w, h, 8 x bytesPerSample, 1).
inline uint32_t ImageBytes(int32_t w, int32_t h, int32_t bytesPerSample) {
  if (w < 1 || h < 1) return 0;
  const uint64_t step = ((uint64_t)w * (uint64_t)bytesPerSample + 3) & ~(uint64_t)3;
  return RoundUnit(sizeof(wqImage) + step * (uint64_t)h);
}

// Arena bytes of a plain block of n bytes.
inline uint32_t BlockBytes(uint64_t n) { return RoundUnit(n); }

inline int32_t Max32(int64_t a, int64_t b) {
  const int64_t m = a > b ? a : b;
  return m > 0x3FFFFFFF ? 0x3FFFFFFF : (int32_t)m;
}

}  // namespace plox

#endif
