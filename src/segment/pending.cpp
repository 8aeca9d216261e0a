// Person steps of the subject segmentation that this build does not
// contain yet. The person mask answers KELM_ERR_UNSUPPORTED, so a picture
// with faces ends with a failure code and the foreground frame in the
// destination; the other entries leave the context unchanged.
#include "segment/services.h"

extern "C" {

// Not built yet: body-box share of the frame; 0 sets no flag.
float zepHumanTargetSize(const TORQOFFSCREEN *, ZepParam *) { return 0.0f; }

// Not built yet: the distant-person test keeps every face.
MRESULT zepBackHumanRemove(MHandle, ZepParam *) { return KELM_OK; }

// Not built yet: non-zero keeps the distant-person test from running.
MRESULT humanDenseSegCheck(MHandle, const ImageRec *) { return 1; }

// Not built yet: no depth solution.
ImageRec *zepDepthSolutionWithOffset(KELM_Context *, const ImageRec *, const ImageRec *,
                                     const ImageRec *, MLong) {
  return nullptr;
}

// Not built yet: person mask.
MRESULT zepPersonMaskCreate(KELM_Context *) { return KELM_ERR_UNSUPPORTED; }

// Not built yet: person refinements.
MRESULT zepSinglePersonDepthRefinecut(MHandle, ZepParam *, const TORQOFFSCREEN *,
                                      const ImageRec *) {
  return KELM_ERR_UNSUPPORTED;
}
MRESULT zepMultiPersonDepthRefinecut(MHandle, ZepParam *, const TORQOFFSCREEN *,
                                     const ImageRec *) {
  return KELM_ERR_UNSUPPORTED;
}
MRESULT zepHairRefine(MHandle, const TORQOFFSCREEN *, ZepParam *) {
  return KELM_ERR_UNSUPPORTED;
}

}  // extern "C"
