/* Uncompressed Windows bitmap files of 8-bit image records, for looking at
 * intermediate images during development. */
#ifndef ZEP_BITMAP_H
#define ZEP_BITMAP_H

#include "image/imagerec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes an 8-bit record of 1 to 4 channels, rows bottom-up with their
 * padding (gray palette for 1 channel, a 5-6-5 bit-field word for 2).
 * Writes nothing when the file cannot be opened or the record is not an
 * 8-bit record of 1 to 4 channels. */
void img_save_bitmap(const ImageRec *rec, const char *path);

/* Reads an 8, 16 or 24 bits-per-pixel file of either row order into a new
 * owning 8-bit record of bits / 8 channels. Null for an unreadable,
 * truncated or malformed file (bad signature or bit count, a width or
 * height of 0, below 0 or above 32768, more than 2^28 pixel bytes) or when
 * memory runs out. */
ImageRec *createimg_bitmap(MHandle hMem, const char *path);

#ifdef __cplusplus
}
#endif

#endif
