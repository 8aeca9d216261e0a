// JPEG intake through the bridge's C operation addPicFromBuffer, on an open
// engine: whatever the bytes, no crash, no write outside the slot's buffer,
// and the C heap holds exactly the frames the slots own afterwards.
//
// Input: byte 0 and 1 give the picture size (2 (1 + b % 160) pixels per
// side), byte 2 the slot (bit 0) and whether init opened another size (bit
// 1); the rest is the JPEG stream.
#include <stdint.h>
#include <string.h>

#include "fuzz_support.h"
#include "jni/bridge.h"
#include "vantrel_testhooks.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vantrel_hook_log_mirror(0);
  mImageWidth = 64;
  mImageHeight = 48;
  FUZZ_CHECK(initLib() == 0, "the bridge does not start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int w = 2 * (1 + data[0] % 160), h = 2 * (1 + data[1] % 160);
  const int slot = data[2] & 1;
  const bool otherSize = (data[2] & 2) != 0;
  mImageWidth = otherSize ? w + 2 : w;
  mImageHeight = h;
  const long heap = vantrel_hook_heap_live();
  HostBitmap bmp = {};
  const int res = addPicFromBuffer(data + 3, (MLong)(size - 3), &bmp, slot, w, h);
  TORQOFFSCREEN &d = gOffscreens[slot];
  if (res == 0) {
    FUZZ_CHECK(!otherSize, "a frame of another size than init's was taken");
    FUZZ_CHECK(d.i32Width == w && d.i32Height == h && d.ppu8Plane[0] && d.ppu8Plane[1],
               "slot %d holds %dx%d", slot, (int)d.i32Width, (int)d.i32Height);
    // Touch every byte the descriptor claims, so a short buffer shows.
    unsigned sum = 0;
    for (int y = 0; y < h; ++y) sum += d.ppu8Plane[0][(size_t)y * d.pi32Pitch[0] + w - 1];
    for (int y = 0; y < h / 2; ++y) sum += d.ppu8Plane[1][(size_t)y * d.pi32Pitch[1] + w - 1];
    (void)sum;
    FUZZ_CHECK(vantrel_hook_heap_live() == heap + 1, "heap blocks %ld, expected %ld",
               vantrel_hook_heap_live(), heap + 1);
    MMemFree(nullptr, d.ppu8Plane[0]);
    memset(&d, 0, sizeof d);
  }
  FUZZ_CHECK(vantrel_hook_heap_live() == heap, "intake %d left %ld heap blocks behind", res,
             vantrel_hook_heap_live() - heap);
  return 0;
}
