// KELM_DoRefocusing on small frames whose descriptors pass validation, with
// fuzzed pixels, parameters, faces and focus rectangle: no crash, no write
// outside the frames, and the engine's manager reports no live block when it
// is destroyed (its leak report), nor is a heap block left.
//
// Input: format, width and height (8..96, even), quality, soft extent,
// depth, up to two faces with orientation code and rectangles, an optional
// focus rectangle, whether a second call follows (the cached analysis),
// then the pixels of both frames (cycled; a smooth pattern when none).
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "kelm.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

constexpr size_t kBlock = 52428800;  // the bridge's engine block
std::vector<uint8_t> g_block;

struct Frame {
  std::vector<uint8_t> pixels;
  TORQOFFSCREEN d = {};
  Frame(MDWord fmt, int w, int h) {
    d.u32PixelArrayFormat = fmt;
    d.i32Width = w;
    d.i32Height = h;
    if (fmt == KELM_PAF_NV21) {
      pixels.resize((size_t)w * h * 3 / 2);
      d.pi32Pitch[0] = d.pi32Pitch[1] = w;
      d.ppu8Plane[0] = pixels.data();
      d.ppu8Plane[1] = pixels.data() + (size_t)w * h;
    } else {
      pixels.resize((size_t)w * h * 2);
      d.pi32Pitch[0] = 2 * w;
      d.ppu8Plane[0] = pixels.data();
    }
  }
};

MRECT rectFrom(FuzzReader &r, int w, int h) {
  // Mostly inside the frame; the top values of a byte reach past it.
  auto side = [&](int n) { return (int)((long)r.byte() * (n + n / 4) / 255) - n / 16; };
  MRECT q;
  q.left = side(w);
  q.top = side(h);
  q.right = side(w);
  q.bottom = side(h);
  return q;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vantrel_hook_log_mirror(0);
  g_block.resize(kBlock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzReader r{data, size};
  const MDWord fmt = (r.byte() & 1) ? KELM_PAF_YUYV : KELM_PAF_NV21;
  const int w = 8 + 2 * (r.byte() % 45), h = 8 + 2 * (r.byte() % 45);
  KELM_Param param;
  KELM_GetDefaultParam(&param);
  param.lQuality = 1 + (r.byte() & 1);
  param.lSoftExtent = r.byte() % 101;
  param.lDepth = (int)(r.byte() % 121) - 10;
  MRECT faces[2];
  KELM_FaceInfo faceInfo = {};
  const int nFaces = r.byte() % 3;
  faceInfo.lFaceOrient = r.byte() % 14;
  for (int i = 0; i < nFaces; ++i) faces[i] = rectFrom(r, w, h);
  faceInfo.lFaceNum = nFaces;
  faceInfo.prcFace = faces;
  if (nFaces) param.pFaceInfo = &faceInfo;
  KELM_FocusRect focus = {};
  const uint8_t focusByte = r.byte();
  if (focusByte & 1) {
    focus.lCameraAngle = 90 * ((focusByte >> 1) & 3);
    focus.rcFocus = rectFrom(r, w, h);
    param.pFocusRect = &focus;
  }
  const bool twice = (r.byte() & 1) != 0;

  Frame fg(fmt, w, h), bg(fmt, w, h), dst(fmt, w, h);
  const size_t rest = r.at < size ? size - r.at : 0;
  for (size_t i = 0; i < fg.pixels.size(); ++i) {
    fg.pixels[i] = rest ? data[r.at + i % rest] : (uint8_t)(i * 7 + (i / w) * 3);
    bg.pixels[i] = rest ? data[r.at + (i + fg.pixels.size() / 3) % rest] : (uint8_t)(i * 5);
  }
  memset(dst.pixels.data(), 0xA5, dst.pixels.size());

  const long heap = vantrel_hook_heap_live();
  MHandle mgr = MMemMgrCreate(g_block.data(), (MLong)g_block.size());
  FUZZ_CHECK(mgr, "no manager");
  MHandle engine = nullptr;
  FUZZ_CHECK(KELM_Init(mgr, w, h, (MLong)fmt, &engine) == 0, "init refused %dx%d", w, h);
  for (int call = 0; call < (twice ? 2 : 1); ++call) {
    const MRESULT res = KELM_DoRefocusing(engine, &fg.d, &bg.d, &dst.d, &param);
    FUZZ_CHECK(res != KELM_ERR_INVALID_PARAM || param.lQuality > 2,
               "valid descriptors refused (%dx%d format 0x%x)", w, h, (unsigned)fmt);
  }
  FUZZ_CHECK(KELM_Uninit(&engine) == 0, "uninit failed");
  MMemMgrDestroy(mgr);
  FUZZ_CHECK(vantrel_hook_last_destroy_live() == 0, "the engine left %ld blocks in its manager",
             vantrel_hook_last_destroy_live());
  FUZZ_CHECK(vantrel_hook_heap_live() == heap, "the call left %ld heap blocks",
             vantrel_hook_heap_live() - heap);
  return 0;
}
