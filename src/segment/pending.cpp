// Person steps of the subject segmentation that this build does not
// contain yet. The person mask answers KELM_ERR_UNSUPPORTED, so a picture
// with faces ends with a failure code and the foreground frame in the
// destination; the other entries leave the context unchanged.
#include "segment/services.h"

extern "C" {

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

}  // extern "C"
