/* Engine image record: six 32-bit fields, pixel block and row table. */
#ifndef ZEP_IMAGEREC_H
#define ZEP_IMAGEREC_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t width;
  int32_t height;
  int32_t widthStep; /* bytes from one row to the next */
  int32_t imageSize; /* height * widthStep */
  int32_t nChannels;
  int32_t depth;     /* bits per sample: 8, 16 or 32 */
  uint8_t *imageData;
  uint8_t **rowPtrs; /* rowPtrs[y] = imageData + y * widthStep */
} ImageRec;

/* Owning record with a zero-filled pixel block; null when memory runs out. */
ImageRec *createimg(MHandle hMem, int32_t width, int32_t height,
                    int32_t depth, int32_t nChannels);
/* Record over the caller's pixel block (not copied, not cleared). */
ImageRec *createimg_pesudo(MHandle hMem, uint8_t *data, int32_t width,
                           int32_t height, int32_t depth, int32_t nChannels,
                           int32_t widthStep);
/* Owning copy of src's whole pixel block, same widthStep. */
ImageRec *cloneimg(MHandle hMem, const ImageRec *src);
/* Owning 8-bit copy of [left, right) x [top, bottom) of src; null when the
 * rectangle is empty or not inside src (it is not clipped). */
ImageRec *img_crop(MHandle hMem, const ImageRec *src, int32_t left,
                   int32_t top, int32_t right, int32_t bottom);
/* Frees pixel block, row table and record; clears *pRec. */
void release_img(MHandle hMem, ImageRec **pRec);
/* Frees row table and record only; clears *pRec. */
void release_img_pesudo(MHandle hMem, ImageRec **pRec);
void clear_img(ImageRec *rec);

#ifdef __cplusplus
}
#endif

#endif
