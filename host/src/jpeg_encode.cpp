// encodeJpeg: an NV21 or YUY2 descriptor written as a baseline JPEG file
// (quality 95, luma sampled 2x2, chroma once per 2x2 block).
//
// Rows are handed to libjpeg as full-resolution YCbCr with each pixel's
// chroma taken from the pair (x/2) of its chroma row (y/2 for NV21, y for
// YUY2); libjpeg's 2x2 downsampling then gives the source chroma back
// exactly for NV21. Errors come back through setjmp/longjmp; a write that
// fails, in libjpeg's buffer flushes or when the file is closed, gives the
// file error code.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "vantrel.h"

namespace {

struct EncodeErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
  MRESULT code;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  EncodeErrors *e = (EncodeErrors *)cinfo->err;
  e->code = cinfo->err->msg_code == JERR_FILE_WRITE ? VANTREL_ERR_FILE : VANTREL_ERR_CORRUPT_JPEG;
  longjmp(e->jump, 1);
}

void quietOutput(j_common_ptr) {}

constexpr int kQuality = 95;
constexpr JDIMENSION kBatch = 16;

// Fills one YCbCr row of the picture.
void buildRow(const TORQOFFSCREEN *img, MLong y, JSAMPLE *out) {
  const MLong w = img->i32Width;
  if (img->u32PixelArrayFormat == KELM_PAF_NV21) {
    const MByte *luma = img->ppu8Plane[0] + (size_t)y * (size_t)img->pi32Pitch[0];
    const MByte *vu = img->ppu8Plane[1] + (size_t)(y / 2) * (size_t)img->pi32Pitch[1];
    for (MLong x = 0; x < w; x++) {
      const MByte *pair = vu + 2 * (x / 2);
      out[3 * x] = luma[x];
      out[3 * x + 1] = pair[1];  // Cb = U
      out[3 * x + 2] = pair[0];  // Cr = V
    }
  } else {
    const MByte *row = img->ppu8Plane[0] + (size_t)y * (size_t)img->pi32Pitch[0];
    for (MLong x = 0; x < w; x++) {
      const MByte *quad = row + 4 * (x / 2);  // Y0 U Y1 V
      out[3 * x] = quad[(x & 1) ? 2 : 0];
      out[3 * x + 1] = quad[1];
      out[3 * x + 2] = quad[3];
    }
  }
}

// Checks the descriptor; 0 when it can be read as described.
MRESULT checkImage(const TORQOFFSCREEN *img) {
  if (img->i32Width <= 0 || img->i32Height <= 0) return VANTREL_ERR_INVALID_PARAM;
  const int64_t pairsBytes = 2 * (((int64_t)img->i32Width + 1) / 2);  // chroma pairs of a row, in bytes
  if (img->u32PixelArrayFormat == KELM_PAF_NV21) {
    if (!img->ppu8Plane[0] || !img->ppu8Plane[1]) return VANTREL_ERR_INVALID_PARAM;
    if (img->pi32Pitch[0] < img->i32Width || img->pi32Pitch[1] < pairsBytes)
      return VANTREL_ERR_INVALID_PARAM;
    return VANTREL_OK;
  }
  if (img->u32PixelArrayFormat == KELM_PAF_YUYV) {
    if (!img->ppu8Plane[0]) return VANTREL_ERR_INVALID_PARAM;
    if (img->pi32Pitch[0] < 2 * pairsBytes) return VANTREL_ERR_INVALID_PARAM;
    return VANTREL_OK;
  }
  return VANTREL_ERR_UNSUPPORTED;
}

// Encodes into an open file; no C++ objects live here (longjmp).
MRESULT encodeToFile(FILE *file, const TORQOFFSCREEN *img) {
  jpeg_compress_struct cinfo;
  EncodeErrors err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = quietOutput;
  err.code = VANTREL_OK;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return err.code;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = (JDIMENSION)img->i32Width;
  cinfo.image_height = (JDIMENSION)img->i32Height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; i++) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPARRAY rows = cinfo.mem->alloc_sarray((j_common_ptr)&cinfo, JPOOL_IMAGE,
                                            cinfo.image_width * 3, kBatch);
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION y0 = cinfo.next_scanline;
    const JDIMENSION n = cinfo.image_height - y0 < kBatch ? cinfo.image_height - y0 : kBatch;
    for (JDIMENSION r = 0; r < n; r++) buildRow(img, (MLong)(y0 + r), rows[r]);
    JDIMENSION done = 0;
    while (done < n) done += jpeg_write_scanlines(&cinfo, rows + done, n - done);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return VANTREL_OK;
}

}  // namespace

extern "C" MRESULT encodeJpeg(const char *path, const TORQOFFSCREEN *pImage) {
  if (!path || !pImage) return VANTREL_ERR_INVALID_PARAM;
  MRESULT res = checkImage(pImage);
  if (res != VANTREL_OK) return res;
  FILE *file = fopen(path, "wb");
  if (!file) return VANTREL_ERR_FILE;
  res = encodeToFile(file, pImage);
  // Buffered bytes reach the disk only here: a full disk shows at close.
  if (fflush(file) != 0 && res == VANTREL_OK) res = VANTREL_ERR_FILE;
  if (ferror(file) && res == VANTREL_OK) res = VANTREL_ERR_FILE;
  if (fclose(file) != 0 && res == VANTREL_OK) res = VANTREL_ERR_FILE;
  return res;
}
