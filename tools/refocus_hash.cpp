// Refocuses generated frame pairs and prints one line per case with hashes
// of the input frames and of the output frame (FNV-1a, 64 bit). The 64-bit
// and the 32-bit builds must print the same lines: tools/test.sh compares
// them.
//
//   refocus_hash            every case: two sizes, NV21 and YUY2, both renderers
//   refocus_hash --first    the first case only (one full refocus call)
//
// The pairs come from the synthetic generator of the unit tests, with a
// chroma pattern derived from the luma in integers; the engine runs inside a
// 50 MiB manager as in the bridge, and a leak is reported as a failure.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kelm.h"
#include "synth_pair.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

uint64_t fnv1a(const uint8_t *p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Hash of the frame's own bytes (rows by their pitches, no padding).
uint64_t frameHash(const TORQOFFSCREEN &d) {
  const int w = d.i32Width, h = d.i32Height;
  uint64_t v = 1469598103934665603ull;
  if (d.u32PixelArrayFormat == KELM_PAF_YUYV) {
    for (int y = 0; y < h; ++y) v = fnv1a(d.ppu8Plane[0] + (size_t)y * d.pi32Pitch[0], 2 * (size_t)w, v);
  } else {
    for (int y = 0; y < h; ++y) v = fnv1a(d.ppu8Plane[0] + (size_t)y * d.pi32Pitch[0], (size_t)w, v);
    for (int y = 0; y < h / 2; ++y) v = fnv1a(d.ppu8Plane[1] + (size_t)y * d.pi32Pitch[1], (size_t)w, v);
  }
  return v;
}

// Chroma that follows the luma of its pixel pair: integer arithmetic only.
void paintChroma(TORQOFFSCREEN &d) {
  const int w = d.i32Width, h = d.i32Height;
  if (d.u32PixelArrayFormat == KELM_PAF_YUYV) {
    for (int y = 0; y < h; ++y) {
      uint8_t *r = d.ppu8Plane[0] + (size_t)y * d.pi32Pitch[0];
      for (int x = 0; x + 1 < w; x += 2) {
        r[2 * x + 1] = (uint8_t)(96 + r[2 * x] / 4);         // U
        r[2 * x + 3] = (uint8_t)(176 - r[2 * x + 2] / 3);    // V
      }
    }
  } else {
    for (int y = 0; y + 1 < h; y += 2) {
      const uint8_t *l = d.ppu8Plane[0] + (size_t)y * d.pi32Pitch[0];
      uint8_t *c = d.ppu8Plane[1] + (size_t)(y / 2) * d.pi32Pitch[1];
      for (int x = 0; x + 1 < w; x += 2) {
        c[x] = (uint8_t)(176 - l[x + 1] / 3);  // V
        c[x + 1] = (uint8_t)(96 + l[x] / 4);   // U
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bool firstOnly = argc > 1 && strcmp(argv[1], "--first") == 0;
  vantrel_hook_log_mirror(0);
  const struct {
    int w, h;
  } sizes[] = {{1282, 722}, {2000, 1500}};
  const MDWord formats[] = {KELM_PAF_NV21, KELM_PAF_YUYV};
  std::vector<uint8_t> block(52428800);
  int failures = 0;
  for (const auto &s : sizes)
    for (MDWord fmt : formats)
      for (MLong quality : {1, 2}) {
        synth::Options o;
        o.w = s.w;
        o.h = s.h;
        o.blurFg = 8;
        o.blurBg = 26;
        o.shiftX = 2.0f;
        o.format = fmt;
        synth::Pair pair = synth::make(o);
        paintChroma(pair.fgDesc);
        paintChroma(pair.bgDesc);
        const uint64_t inHash = frameHash(pair.fgDesc) ^ (frameHash(pair.bgDesc) * 3);
        std::vector<uint8_t> out(pair.bg.size(), 0);
        TORQOFFSCREEN dst = pair.bgDesc;
        dst.ppu8Plane[0] = out.data();
        if (fmt == KELM_PAF_NV21) dst.ppu8Plane[1] = out.data() + (size_t)s.w * s.h;

        MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
        MHandle engine = nullptr;
        MRESULT res = mgr ? KELM_Init(mgr, s.w, s.h, (MLong)fmt, &engine) : KELM_ERR_NO_MEMORY;
        if (res == 0) {
          KELM_Param param;
          KELM_GetDefaultParam(&param);
          param.lQuality = quality;
          res = KELM_DoRefocusing(engine, &pair.fgDesc, &pair.bgDesc, &dst, &param);
          KELM_Uninit(&engine);
        }
        long leaked = 0;
        if (mgr) {
          MMemMgrDestroy(mgr);
          leaked = vantrel_hook_last_destroy_live();
        }
        printf("%dx%d format 0x%03x quality %d: result %d input %016llx output %016llx\n", s.w,
               s.h, (unsigned)fmt, (int)quality, (int)res, (unsigned long long)inHash,
               (unsigned long long)frameHash(dst));
        if (res != 0 || leaked != 0) {
          fprintf(stderr, "refocus_hash: result %d, %ld blocks leaked\n", (int)res, leaked);
          ++failures;
        }
        if (firstOnly) return failures ? 1 : 0;
      }
  return failures ? 1 : 0;
}
