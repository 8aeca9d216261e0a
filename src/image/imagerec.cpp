#include "image/imagerec.h"

#include "vantrel.h"

namespace {

ImageRec *new_header(MHandle hMem) {
  ImageRec *rec = static_cast<ImageRec *>(MMemAlloc(hMem, sizeof(ImageRec)));
  if (rec) MMemSet(rec, 0, sizeof(ImageRec));
  return rec;
}

uint8_t **new_row_table(MHandle hMem, uint8_t *data, int32_t height,
                        int32_t widthStep) {
  uint8_t **rows = static_cast<uint8_t **>(
      MMemAlloc(hMem, (MLong)(sizeof(uint8_t *) * (size_t)height)));
  if (!rows) return nullptr;
  for (int32_t y = 0; y < height; ++y) rows[y] = data + (intptr_t)y * widthStep;
  return rows;
}

}  // namespace

extern "C" {

ImageRec *createimg(MHandle hMem, int32_t width, int32_t height, int32_t depth,
                    int32_t nChannels) {
  ImageRec *rec = new_header(hMem);
  if (!rec) return nullptr;
  rec->width = width;
  rec->height = height;
  rec->depth = depth;
  int32_t step = (depth * width * nChannels) / 8;
  if (step % 4 != 0) step = (step / 4) * 4 + 4;
  rec->widthStep = step;
  rec->nChannels = nChannels;
  rec->imageSize = height * step;
  rec->imageData = static_cast<uint8_t *>(MMemAlloc(hMem, rec->imageSize));
  if (!rec->imageData) {
    MMemFree(hMem, rec);
    return nullptr;
  }
  rec->rowPtrs = new_row_table(hMem, rec->imageData, height, step);
  if (!rec->rowPtrs) {
    MMemFree(hMem, rec->imageData);
    MMemFree(hMem, rec);
    return nullptr;
  }
  MMemSet(rec->imageData, 0, rec->imageSize);
  return rec;
}

ImageRec *createimg_pesudo(MHandle hMem, uint8_t *data, int32_t width,
                           int32_t height, int32_t depth, int32_t nChannels,
                           int32_t widthStep) {
  ImageRec *rec = new_header(hMem);
  if (!rec) return nullptr;
  rec->width = width;
  rec->height = height;
  rec->depth = depth;
  rec->nChannels = nChannels;
  rec->widthStep = widthStep;
  rec->imageSize = widthStep * height;
  rec->imageData = data;
  rec->rowPtrs = new_row_table(hMem, data, height, widthStep);
  if (!rec->rowPtrs) {
    MMemFree(hMem, rec);
    return nullptr;
  }
  return rec;
}

ImageRec *cloneimg(MHandle hMem, const ImageRec *src) {
  ImageRec *rec = new_header(hMem);
  if (!rec) return nullptr;
  rec->width = src->width;
  rec->height = src->height;
  rec->depth = src->depth;
  rec->widthStep = src->widthStep;
  rec->nChannels = src->nChannels;
  rec->imageSize = src->imageSize;
  rec->imageData = static_cast<uint8_t *>(MMemAlloc(hMem, rec->imageSize));
  if (!rec->imageData) {
    MMemFree(hMem, rec);
    return nullptr;
  }
  rec->rowPtrs = new_row_table(hMem, rec->imageData, rec->height, rec->widthStep);
  if (!rec->rowPtrs) {
    MMemFree(hMem, rec->imageData);
    MMemFree(hMem, rec);
    return nullptr;
  }
  MMemCpy(rec->imageData, src->imageData, rec->imageSize);
  return rec;
}

ImageRec *img_crop(MHandle hMem, const ImageRec *src, int32_t left, int32_t top,
                   int32_t right, int32_t bottom) {
  // Only a rectangle with pixels, all of them inside the source, is copied.
  if (!src || left < 0 || top < 0 || right <= left || bottom <= top || right > src->width ||
      bottom > src->height)
    return nullptr;
  ImageRec *rec = createimg(hMem, right - left, bottom - top, 8, src->nChannels);
  if (!rec) return nullptr;
  const int32_t rowBytes = rec->nChannels * rec->width;
  for (int32_t y = 0; y < rec->height; ++y)
    MMemCpy(rec->rowPtrs[y], src->rowPtrs[top + y] + left * src->nChannels,
            rowBytes);
  return rec;
}

void release_img(MHandle hMem, ImageRec **pRec) {
  ImageRec *rec = *pRec;
  if (rec->imageData) MMemFree(hMem, rec->imageData);
  if (rec->rowPtrs) MMemFree(hMem, rec->rowPtrs);
  MMemFree(hMem, rec);
  *pRec = nullptr;
}

void release_img_pesudo(MHandle hMem, ImageRec **pRec) {
  ImageRec *rec = *pRec;
  if (rec->rowPtrs) MMemFree(hMem, rec->rowPtrs);
  MMemFree(hMem, rec);
  *pRec = nullptr;
}

void clear_img(ImageRec *rec) { MMemSet(rec->imageData, 0, rec->imageSize); }

}  // extern "C"
