// MdBitmapLoad: JPEG from a memory stream into a caller's NV21 bitmap.
//
// libjpeg reports errors through a setjmp/longjmp error manager (its
// default handler would print and exit). Warnings about damaged or missing
// data count as errors, so a truncated or corrupt frame is refused instead
// of being completed with grey. Nothing is written before the header has
// been checked against the bitmap, and every write stays inside the
// width x height luma plane and the height/2 chroma rows the bitmap
// describes.
//
// 2x2-subsampled YCbCr streams (what cameras write) are read as raw
// component data: luma as decoded, chroma at its native half resolution.
// Other samplings are decoded to full-resolution YCbCr and each 2x2 block of
// chroma is averaged with rounding. Grayscale streams give neutral chroma.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "vantrel.h"
#include "vantrel_internal.h"

namespace {

struct DecodeErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
  MRESULT code;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  DecodeErrors *e = (DecodeErrors *)cinfo->err;
  e->code = VANTREL_ERR_CORRUPT_JPEG;
  longjmp(e->jump, 1);
}

bool isDataWarning(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA:
      return true;
    default:
      return false;
  }
}

void onMessage(j_common_ptr cinfo, int level) {
  // level < 0: warning; trace messages (level >= 0) are dropped.
  if (level < 0 && isDataWarning(cinfo->err->msg_code)) onError(cinfo);
}

void quietOutput(j_common_ptr) {}

struct Nv21Target {
  MLong width;
  MLong height;
  MByte *y;
  size_t pitchY;
  MByte *v;  // V of chroma pair k at v + row * pitchV + 2k
  size_t pitchV;
  MByte *u;
  size_t pitchU;
};

bool bitmapUsable(const HostBitmap *b) {
  if (b->dwPixelArrayFormat != VANTREL_BITMAP_NV21) return false;
  if (b->lWidth <= 0 || b->lHeight <= 0 || (b->lWidth & 1) || (b->lHeight & 1)) return false;
  for (int i = 0; i < 3; i++)
    if (!b->pPlane[i] || b->pi32Pitch[i] < b->lWidth) return false;
  return true;
}

bool isRaw420(const jpeg_decompress_struct *c) {
  const jpeg_component_info *ci = c->comp_info;
  return c->num_components == 3 && ci[0].h_samp_factor == 2 && ci[0].v_samp_factor == 2 &&
         ci[1].h_samp_factor == 1 && ci[1].v_samp_factor == 1 && ci[2].h_samp_factor == 1 &&
         ci[2].v_samp_factor == 1;
}

// Raw 4:2:0 read: 16 luma rows and 8 chroma rows per call.
void readRaw420(jpeg_decompress_struct *c, const Nv21Target &t) {
  const JDIMENSION rowsY = (JDIMENSION)(c->max_v_samp_factor * DCTSIZE);
  JSAMPARRAY bufY = c->mem->alloc_sarray((j_common_ptr)c, JPOOL_IMAGE,
                                         c->comp_info[0].width_in_blocks * DCTSIZE, rowsY);
  JSAMPARRAY bufCb = c->mem->alloc_sarray((j_common_ptr)c, JPOOL_IMAGE,
                                          c->comp_info[1].width_in_blocks * DCTSIZE, rowsY / 2);
  JSAMPARRAY bufCr = c->mem->alloc_sarray((j_common_ptr)c, JPOOL_IMAGE,
                                          c->comp_info[2].width_in_blocks * DCTSIZE, rowsY / 2);
  JSAMPARRAY planes[3] = {bufY, bufCb, bufCr};
  const MLong halfW = t.width / 2;
  while (c->output_scanline < c->output_height) {
    const MLong y0 = (MLong)c->output_scanline;
    if (jpeg_read_raw_data(c, planes, rowsY) == 0) ERREXIT(c, JERR_INPUT_EOF);
    const MLong rows = (t.height - y0 < (MLong)rowsY) ? t.height - y0 : (MLong)rowsY;
    for (MLong r = 0; r < rows; r++) memcpy(t.y + (size_t)(y0 + r) * t.pitchY, bufY[r], (size_t)t.width);
    for (MLong r = 0; r < rows / 2; r++) {
      const MLong j = y0 / 2 + r;
      MByte *v = t.v + (size_t)j * t.pitchV;
      MByte *u = t.u + (size_t)j * t.pitchU;
      const JSAMPLE *cb = bufCb[r];
      const JSAMPLE *cr = bufCr[r];
      for (MLong k = 0; k < halfW; k++) {
        v[2 * k] = cr[k];
        u[2 * k] = cb[k];
      }
    }
  }
}

// Full-resolution read (YCbCr or grayscale), rows taken in even batches.
void readScanlines(jpeg_decompress_struct *c, const Nv21Target &t, bool gray) {
  const JDIMENSION batch = 16;
  const JDIMENSION comps = gray ? 1 : 3;
  JSAMPARRAY rows = c->mem->alloc_sarray((j_common_ptr)c, JPOOL_IMAGE, c->output_width * comps, batch);
  const MLong halfW = t.width / 2;
  while (c->output_scanline < c->output_height) {
    const MLong y0 = (MLong)c->output_scanline;
    const JDIMENSION want = (t.height - y0 < (MLong)batch) ? (JDIMENSION)(t.height - y0) : batch;
    JDIMENSION got = 0;
    while (got < want) {
      JDIMENSION n = jpeg_read_scanlines(c, rows + got, want - got);
      if (n == 0) ERREXIT(c, JERR_INPUT_EOF);
      got += n;
    }
    for (JDIMENSION r = 0; r < got; r += 2) {
      const JSAMPLE *a = rows[r];
      const JSAMPLE *b = rows[r + 1];
      MByte *y = t.y + (size_t)(y0 + (MLong)r) * t.pitchY;
      const MLong j = (y0 + (MLong)r) / 2;
      MByte *v = t.v + (size_t)j * t.pitchV;
      MByte *u = t.u + (size_t)j * t.pitchU;
      if (gray) {
        memcpy(y, a, (size_t)t.width);
        memcpy(y + t.pitchY, b, (size_t)t.width);
        for (MLong k = 0; k < halfW; k++) v[2 * k] = u[2 * k] = 128;
        continue;
      }
      MByte *y1 = y + t.pitchY;
      for (MLong x = 0; x < t.width; x++) {
        y[x] = a[3 * x];
        y1[x] = b[3 * x];
      }
      for (MLong k = 0; k < halfW; k++) {
        const JSAMPLE *a0 = a + 6 * k;
        const JSAMPLE *b0 = b + 6 * k;
        u[2 * k] = (MByte)((a0[1] + a0[4] + b0[1] + b0[4] + 2) >> 2);
        v[2 * k] = (MByte)((a0[2] + a0[5] + b0[2] + b0[5] + 2) >> 2);
      }
    }
  }
}

// Runs the decode; returns 0 or a result code. Holds no C++ objects, so
// the longjmp out of libjpeg skips no destructor.
MRESULT decodeInto(HostStream *s, const Nv21Target &t) {
  jpeg_decompress_struct cinfo;
  DecodeErrors err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.emit_message = onMessage;
  err.pub.output_message = quietOutput;
  err.code = VANTREL_OK;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.code;
  }
  jpeg_create_decompress(&cinfo);
  const unsigned long avail = (unsigned long)(s->length - s->pos);
  jpeg_mem_src(&cinfo, s->data + s->pos, avail);
  jpeg_read_header(&cinfo, TRUE);

  bool gray;
  if (cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr) {
    gray = false;
  } else if (cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    gray = true;
  } else {
    jpeg_destroy_decompress(&cinfo);
    return VANTREL_ERR_UNSUPPORTED;
  }
  if (cinfo.image_width != (JDIMENSION)t.width || cinfo.image_height != (JDIMENSION)t.height) {
    jpeg_destroy_decompress(&cinfo);
    return VANTREL_ERR_SIZE_MISMATCH;
  }
  const bool raw = !gray && isRaw420(&cinfo);
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_YCbCr;
  cinfo.raw_data_out = raw ? TRUE : FALSE;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != (JDIMENSION)t.width || cinfo.output_height != (JDIMENSION)t.height)
    ERREXIT(&cinfo, JERR_NOTIMPL);
  if (raw)
    readRaw420(&cinfo, t);
  else
    readScanlines(&cinfo, t, gray);
  jpeg_finish_decompress(&cinfo);
  s->pos += (MLong)(avail - cinfo.src->bytes_in_buffer);
  jpeg_destroy_decompress(&cinfo);
  return VANTREL_OK;
}

}  // namespace

extern "C" MRESULT MdBitmapLoad(MHandle hContext, MHandle hStream, MLong mode, HostBitmap *pBitmap) {
  (void)mode;  // one decoding mode: the whole picture at full size
  if (!hContext) return VANTREL_ERR_BAD_STATE;
  if (!vantrel_is_context(hContext)) return VANTREL_ERR_INVALID_PARAM;
  HostStream *s = vantrel_stream_of(hStream);
  if (!s || !pBitmap) return VANTREL_ERR_INVALID_PARAM;
  if (!bitmapUsable(pBitmap)) return VANTREL_ERR_INVALID_PARAM;
  if (s->pos >= s->length) return VANTREL_ERR_CORRUPT_JPEG;
  Nv21Target t;
  t.width = pBitmap->lWidth;
  t.height = pBitmap->lHeight;
  t.y = pBitmap->pPlane[0];
  t.pitchY = (size_t)pBitmap->pi32Pitch[0];
  t.v = pBitmap->pPlane[2];
  t.pitchV = (size_t)pBitmap->pi32Pitch[2];
  t.u = pBitmap->pPlane[1];
  t.pitchU = (size_t)pBitmap->pi32Pitch[1];
  return decodeInto(s, t);
}
