// The edge-map thread: structured edges of the colour work image, computed
// upright for persons turned a quarter turn and turned back.
#include "edges/fastedge.h"
#include "segment/services.h"
#include "vantrel.h"
#include "zepworkimg.h"

// The argument is the address of a ZepParam pointer. The result is left in fastedge_map; the
// return value is null on failure too.
extern "C" void *MThreadProc_Fastedge_touch(void *arg) {
  ZepParam *p = *static_cast<ZepParam **>(arg);
  const MLong w = p->lScaleWidth, h = p->lScaleHeight, orient = p->lFaceOrient;
  if (orient == 2 || orient == 3) {
    // A quarter turn swaps the sides: a 320 x 240 work image needs an upright one of 240 x 320.
    ImageRec *upright = createimg(nullptr, h, w, 8, 3);
    if (upright) {
      zepRotate_BGR24(p->pu8ColorBuf, w, h, p->lColorPitch, upright->imageData,
                      upright->widthStep, orient);
      // The edges go to an intermediate map, which is turned back with the opposite orientation, 3
      // for 2 and 2 for 3.
      fastedge(nullptr, upright, p->fastedge_rotated);
      if (p->fastedge_rotated && p->fastedge_map)
        zepRotate_Gray(p->fastedge_rotated->imageData, h, w, p->fastedge_rotated->widthStep,
                       p->fastedge_map->imageData, p->fastedge_map->widthStep,
                       orient == 2 ? 3 : 2);
      release_img(nullptr, &upright);
    }
  } else {
    ImageRec *colour = createimg_pesudo(nullptr, p->pu8ColorBuf, w, h, 8, 3, p->lColorPitch);
    if (!colour) return nullptr;
    fastedge(nullptr, colour, p->fastedge_map);
    release_img_pesudo(nullptr, &colour);
  }
  return nullptr;
}
