// The whole refocus call's output bytes on generated pairs, pinned as
// hashes: any change of a kernel's arithmetic (a faster path that is not
// byte-exact, a band edge, a rounding) shows here as a changed hash.
//
// The guided filter's interior uses the processor's reciprocal estimate,
// whose low bits differ between processor makers, so the hashes are pinned
// per reciprocal-estimate fingerprint; the 32-bit and the 64-bit build give
// the same bytes. A machine whose fingerprint is not in the table prints its
// hashes and skips (pin them to cover it).
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "kelm.h"
#include "simd/cpu.h"
#include "synth_pair.h"
#include "vantrel.h"

namespace {

uint64_t fnv1a(const uint8_t *p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Hash of the reciprocal estimate over a spread of inputs: tells processor
// families apart where their estimate tables differ.
uint32_t rcp_fingerprint() {
#if defined(__SSE__)
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < 4096; ++i) {
    const float v = 1.0f + (float)i / 4096.0f;
    float out[4];
    _mm_storeu_ps(out, _mm_rcp_ps(_mm_set1_ps(v)));
    h = fnv1a(reinterpret_cast<const uint8_t *>(out), 4, h);
  }
  return (uint32_t)(h ^ (h >> 32));
#else
  return 0;
#endif
}

struct Pinned {
  uint32_t fingerprint;
  int w, h;
  int quality;
  uint64_t hash;
};

// Measured on the project's machines before the kernels got their faster
// paths; every faster path must keep them.
const Pinned kPinned[] = {
    // Intel Xeon (the project's machines, 2026-12-31).
    {0x7fabcf88u, 640, 480, 1, 0x19158f52ac8a4cb1ull},
    {0x7fabcf88u, 640, 480, 2, 0x338b0da6a95efb64ull},
    {0x7fabcf88u, 1600, 1200, 1, 0xff664cca8d1e8aecull},
    {0x7fabcf88u, 1600, 1200, 2, 0xb7c198bfc3bb1f4aull},
    {0x7fabcf88u, 4160, 3120, 1, 0xbb9ebc8f8cf9b01cull},
    {0x7fabcf88u, 4160, 3120, 2, 0xe0b316121b1ac774ull},
};

synth::Pair make_pair(int w, int h) {
  synth::Options o;
  o.w = w;
  o.h = h;
  o.blurFg = 4;
  o.blurBg = 10;
  o.shiftX = 2.0f;
  o.seed = 3;
  return synth::make(o);
}

uint64_t refocus_hash(const synth::Pair &pair, int quality, MRESULT *res) {
  const int w = pair.w, h = pair.h;
  std::vector<uint8_t> out = pair.bg;
  TORQOFFSCREEN dst = pair.bgDesc;
  dst.ppu8Plane[0] = out.data();
  dst.ppu8Plane[1] = out.data() + (size_t)w * h;
  std::vector<uint8_t> block(52428800);
  MHandle mgr = MMemMgrCreate(block.data(), (MLong)block.size());
  MHandle ctx = nullptr;
  *res = KELM_Init(mgr, w, h, KELM_PAF_NV21, &ctx);
  if (*res == KELM_OK) {
    KELM_Param param;
    KELM_GetDefaultParam(&param);
    param.lQuality = quality;
    TORQOFFSCREEN bg = pair.bgDesc;  // the call takes the frame as writable
    *res = KELM_DoRefocusing(ctx, &pair.fgDesc, &bg, &dst, &param, nullptr, nullptr);
    KELM_Uninit(&ctx);
  }
  MMemMgrDestroy(mgr);
  return fnv1a(out.data(), out.size());
}

TEST(OutputHash, WholeCallKeepsItsBytesOnGeneratedPairs) {
  const uint32_t fp = rcp_fingerprint();
  const struct {
    int w, h;
  } sizes[] = {{640, 480}, {1600, 1200}, {4160, 3120}};
  bool known = false;
  for (const Pinned &p : kPinned) known = known || p.fingerprint == fp;
  // The processor's own level, then (on the smaller pairs) the C references
  // and SSE2 forced: every kernel level must give the same bytes.
  const int32_t levels[] = {-1, ZEP_SIMD_C, ZEP_SIMD_SSE2};
  for (const auto &s : sizes) {
    const synth::Pair pair = make_pair(s.w, s.h);
    for (int q : {1, 2})
      for (int32_t level : levels) {
        if (level >= 0 && s.w > 1600) continue;
        zep_simd_force(level);
        MRESULT res = 0;
        const uint64_t hash = refocus_hash(pair, q, &res);
        zep_simd_force(-1);
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " quality " << q << " level "
                                        << level);
        EXPECT_EQ(res, KELM_OK);
        if (level < 0)
          printf("    {0x%08xu, %d, %d, %d, 0x%016llxull},\n", fp, s.w, s.h, q,
                 (unsigned long long)hash);
        for (const Pinned &p : kPinned) {
          if (p.fingerprint == fp && p.w == s.w && p.h == s.h && p.quality == q) {
            EXPECT_EQ(hash, p.hash);
          }
        }
      }
  }
  if (!known)
    GTEST_SKIP() << "no hashes pinned for reciprocal fingerprint " << std::hex << fp
                 << " (printed above)";
}

}  // namespace
