/*
 * Saves 8-bit image records as uncompressed bitmap files and loads such files back. Header fields
 * are written and read byte by byte at their file offsets, so neither struct padding nor the byte
 * order of the machine matters. The loader checks the header before it creates a record, then
 * reads pixel rows straight into that record.
 */
#include "image/bitmap.h"

#include <stdio.h>

#include "vantrel.h"

namespace {

constexpr uint16_t kSignature = 0x4D42; /* "BM" */
constexpr int32_t kFileHeaderBytes = 14;
constexpr int32_t kInfoHeaderBytes = 40;
constexpr int32_t kMaxSide = 32768;
// The side limit alone is not enough: 32768 x 32768 at 8 bits would already be 2^30 bytes.
constexpr int64_t kMaxPixelBytes = (int64_t)1 << 28;

void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v & 0xFFFFu);
  put16(p + 2, v >> 16);
}
uint32_t get16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t get32(const uint8_t *p) { return get16(p) | (get16(p + 2) << 16); }

bool read_exact(FILE *fp, void *buf, size_t n) {
  return fread(buf, 1, n, fp) == n;
}

}  // namespace

extern "C" {

void img_save_bitmap(const ImageRec *rec, const char *path) {
  if (!rec || !path || !rec->imageData || rec->depth != 8 ||
      rec->nChannels < 1 || rec->nChannels > 4 || rec->width < 1 ||
      rec->height < 1)
    return;
  FILE *fp = fopen(path, "wb+");
  if (!fp) return;

  const int32_t channels = rec->nChannels;
  // The 54 header bytes are followed by 256 palette entries of 4 bytes for one channel (54 + 1024
  // = 1078) or by one 4-byte word for two.
  const uint32_t offset = channels == 1 ? 1078u : channels == 2 ? 58u : 54u;
  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
  put16(header, kSignature);
  put32(header + 2, (uint32_t)rec->widthStep * (uint32_t)rec->height + offset);
  put32(header + 10, offset);
  put32(header + 14, (uint32_t)kInfoHeaderBytes);
  put32(header + 18, (uint32_t)rec->width);
  put32(header + 22, (uint32_t)rec->height); /* positive: rows bottom-up */
  put16(header + 26, 1);
  put16(header + 28, (uint32_t)(8 * channels));
  put32(header + 30, channels == 2 ? 3u : 0u); /* bit fields for 16 bits */
  // The first short write clears ok and skips the remaining writes; the file is still closed, and
  // the part already written stays on disk.
  bool ok = fwrite(header, 1, sizeof(header), fp) == sizeof(header);

  if (ok && channels == 1) {
    uint8_t palette[256 * 4];
    for (int i = 0; i < 256; ++i) {
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = (uint8_t)i;
      palette[4 * i + 3] = 0;
    }
    ok = fwrite(palette, 1, sizeof(palette), fp) == sizeof(palette);
  } else if (ok && channels == 2) {
    static const uint8_t kBitFields[4] = {0x00, 0xE0, 0x1F, 0x00};
    ok = fwrite(kBitFields, 1, sizeof(kBitFields), fp) == sizeof(kBitFields);
  }
  for (int32_t i = 0; ok && i < rec->height; ++i) {
    const uint8_t *row =
        rec->imageData + (intptr_t)(rec->height - 1 - i) * rec->widthStep;
    ok = fwrite(row, 1, (size_t)rec->widthStep, fp) == (size_t)rec->widthStep;
  }
  fclose(fp);
}

ImageRec *createimg_bitmap(MHandle hMem, const char *path) {
  if (!path) return nullptr;
  FILE *fp = fopen(path, "rb");
  if (!fp) return nullptr;

  /* Bytes 0..53: signature, file header fields, information header. */
  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
  ImageRec *rec = nullptr;
  // Bytes 2 to 9 of the header array are skipped by the seek and stay unset, so no later code may
  // read them. The size field stored in the file is therefore not relied on.
  if (!read_exact(fp, header, 2) || get16(header) != kSignature ||
      fseek(fp, 10, SEEK_SET) != 0 ||
      !read_exact(fp, header + 10, 4 + kInfoHeaderBytes)) {
    fclose(fp);
    return nullptr;
  }
  const uint32_t offset = get32(header + 10);
  const int32_t width = (int32_t)get32(header + 18);
  const int32_t storedHeight = (int32_t)get32(header + 22);
  const uint32_t bits = get16(header + 28);

  /* The sizes come from outside: refuse anything a sane debug dump of this
   * library cannot have before allocating for it. */
  const int64_t h = storedHeight < 0 ? -(int64_t)storedHeight : storedHeight;
  // Rows are padded to a multiple of 4: 5 pixels of 24 bits take 15 bytes, stored as 16. The
  // 64-bit arithmetic lets this run on a width that has not been checked yet.
  const int64_t rowBytes = (((int64_t)bits * width / 8) + 3) & ~(int64_t)3;
  if ((bits != 8 && bits != 16 && bits != 24) || width < 1 ||
      width > kMaxSide || h < 1 || h > kMaxSide ||
      rowBytes * h > kMaxPixelBytes || offset > (uint32_t)INT32_MAX) {
    fclose(fp);
    return nullptr;
  }

  rec = createimg(hMem, width, (int32_t)h, 8, (int32_t)(bits / 8));
  if (!rec) {
    fclose(fp);
    return nullptr;
  }
  // Rows are read whole into the record, so its row length has to match the padded length of the
  // file; a shorter one would be overrun.
  bool ok = rec->widthStep == rowBytes && fseek(fp, (long)offset, SEEK_SET) == 0;
  for (int32_t i = 0; ok && i < rec->height; ++i) {
    /* Positive heights are stored bottom-up. */
    const int32_t y = storedHeight > 0 ? rec->height - 1 - i : i;
    ok = read_exact(fp, rec->rowPtrs[y], (size_t)rowBytes);
  }
  fclose(fp);
  // rec is returned after a failed read too, so the null result depends on release_img clearing
  // the pointer through its address.
  if (!ok) release_img(hMem, &rec);
  return rec;
}

}  // extern "C"
