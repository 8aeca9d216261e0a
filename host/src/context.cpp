// Host context, memory streams and the NV21 image descriptor.
#include <stdint.h>

#include <atomic>

#include "vantrel.h"
#include "vantrel_internal.h"
#include "vantrel_testhooks.h"

namespace {

struct HostContext {
  MDWord magic;
};

constexpr MDWord kContextMagic = 0x42495854u;  // "BIXT"

HostContext g_context = {kContextMagic};
// Null until CreateBIXT() publishes g_context.
std::atomic<HostContext *> g_current{nullptr};

}  // namespace

extern "C" {

MRESULT CreateBIXT(void) {
  // One context per process; later calls keep it.
  HostContext *expected = nullptr;
  // Swaps only while the pointer is null; otherwise nothing changes and the call still succeeds.
  g_current.compare_exchange_strong(expected, &g_context);
  return VANTREL_OK;
}

MHandle getBIXT(void) { return g_current.load(); }

int vantrel_is_context(MHandle hContext) {
  // Compares addresses without reading through the handle. The null test is needed because before
  // CreateBIXT() g_current is null too and would match.
  return hContext != nullptr && hContext == (MHandle)g_current.load();
}

void vantrel_hook_reset_bixt(void) { g_current.store(nullptr); }

void vantrel_internal_reset_context_hooks(void) { vantrel_hook_reset_bixt(); }

HostStream *vantrel_stream_of(MHandle hStream) {
  HostStream *s = (HostStream *)hStream;
  if (!s || s->magic != VANTREL_STREAM_MAGIC) return nullptr;
  return s;
}

MHandle MStreamOpenFromMemoryBlock(void *data, MLong length) {
  if (!data || length <= 0) return nullptr;
  HostStream *s = (HostStream *)MMemAlloc(nullptr, (MLong)sizeof(HostStream));
  if (!s) return nullptr;
  s->magic = VANTREL_STREAM_MAGIC;
  // The stream borrows the data, so the caller's buffer must outlive it.
  s->data = (const MByte *)data;
  s->length = length;
  s->pos = 0;
  return s;
}

MRESULT MStreamSeek(MHandle hStream, MLong origin, MLong offset) {
  HostStream *s = vantrel_stream_of(hStream);
  // An offset equal to the length is accepted: a 100-byte stream takes 0 to 100, the last meaning
  // its end.
  if (!s || origin != 0 || offset < 0 || offset > s->length) return VANTREL_ERR_INVALID_PARAM;
  s->pos = offset;
  return VANTREL_OK;
}

MRESULT MStreamClose(MHandle hStream) {
  HostStream *s = vantrel_stream_of(hStream);
  if (!s) return VANTREL_ERR_INVALID_PARAM;
  s->magic = 0;
  MMemFree(nullptr, s);
  return VANTREL_OK;
}

MRESULT BuildTORQOFFSCREEN(const HostBitmap *pBitmap, TORQOFFSCREEN *pImage) {
  if (!pBitmap || !pImage) return VANTREL_ERR_INVALID_PARAM;
  if (pBitmap->dwPixelArrayFormat != VANTREL_BITMAP_NV21) return VANTREL_ERR_UNSUPPORTED;
  // Filled locally and copied at the end, so *pImage is left untouched on the error returns above.
  TORQOFFSCREEN d = {};
  d.u32PixelArrayFormat = KELM_PAF_NV21;
  d.i32Width = pBitmap->lWidth;
  d.i32Height = pBitmap->lHeight;
  d.ppu8Plane[0] = pBitmap->pPlane[0];
  // Bitmap plane 2 becomes descriptor plane 1, and its pitch below has to move the same way.
  d.ppu8Plane[1] = pBitmap->pPlane[2];  // V,U interleaved, V first
  d.pi32Pitch[0] = pBitmap->pi32Pitch[0];
  d.pi32Pitch[1] = pBitmap->pi32Pitch[2];
  *pImage = d;
  return VANTREL_OK;
}

}  // extern "C"
