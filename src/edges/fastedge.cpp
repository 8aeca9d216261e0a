// Entry points of the structured edge detector for the engine.
#include "edges/fastedge.h"

#include "edges/edgesdetect.h"

extern "C" void fastedge_datauncomp(void) {
  KELM_EdgesDetect detector;
  detector.DataUnCompress();
}

extern "C" void fastedge(MHandle hMemMgr, const ImageRec *src, ImageRec *dst) {
  // Only the work image's form is accepted: 8-bit B,G,R in, 8-bit single
  // channel of the same size out; anything else leaves dst as it is.
  if (!src || !dst || !src->imageData || !dst->imageData) return;
  if (src->width != dst->width || src->height != dst->height) return;
  if (src->depth != 8 || src->nChannels != 3 || dst->depth != 8 || dst->nChannels != 1) return;
  KELM_EdgesDetect detector;
  (void)detector.EdgesDetect(hMemMgr, src->imageData, src->width, src->height, src->widthStep,
                             src->nChannels, dst->imageData, dst->widthStep);
}
