// Interim stand-ins for the lower-face contour (cheeks and chin): the
// contour stage and the contour crop step are not built yet. Both answer
// PLOX_ERR_NO_CONTOUR and write nothing, so the contour modes of the
// entries report that code instead of placing P12..P14.
#include "face/plox_stages.h"

extern "C" {

int32_t plox_FaceContourDetect(MHandle, const uint8_t *, int32_t, int32_t, int32_t, uint32_t,
                               const int32_t *, PloxPoint *, PloxProgressCallback, void *,
                               int32_t) {
  return PLOX_ERR_NO_CONTOUR;  // stand-in: contour stage not built yet
}

int32_t plox_ContourCropStep(MHandle, const PloxImageDesc *, const int32_t *, int32_t, int32_t,
                             PloxPoint *, PloxProgressCallback, void *, int32_t) {
  return PLOX_ERR_NO_CONTOUR;  // stand-in: contour crop step not built yet
}

}  // extern "C"
