// The bitmap reader createimg_bitmap on arbitrary files: a record or null,
// no crash, and nothing left in the manager once the record is released.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/bitmap.h"
#include "image/imagerec.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {
std::string g_path;
std::vector<uint8_t> g_block;
MHandle g_mgr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  g_path = std::string(dir) + "/defocus-fuzz-bitmap-" + std::to_string(getpid()) + ".bmp";
  g_block.resize(64u << 20);
  g_mgr = MMemMgrCreate(g_block.data(), (MLong)g_block.size());
  FUZZ_CHECK(g_mgr, "no manager");
  atexit([] { unlink(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(g_path.c_str(), "wb");
  FUZZ_CHECK(f, "cannot write %s", g_path.c_str());
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  ImageRec *rec = createimg_bitmap(g_mgr, g_path.c_str());
  if (rec) {
    FUZZ_CHECK(rec->width >= 1 && rec->height >= 1 && rec->nChannels >= 1 && rec->nChannels <= 3,
               "record %dx%d with %d channels", (int)rec->width, (int)rec->height,
               (int)rec->nChannels);
    // Every row the record claims is readable.
    unsigned sum = 0;
    for (int32_t y = 0; y < rec->height; ++y)
      sum += rec->rowPtrs[y][rec->width * rec->nChannels - 1];
    (void)sum;
    release_img(g_mgr, &rec);
  }
  FUZZ_CHECK(vantrel_hook_mgr_live(g_mgr) == 0, "%ld blocks left in the manager",
             vantrel_hook_mgr_live(g_mgr));
  return 0;
}
