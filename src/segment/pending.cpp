// Person steps of the subject segmentation that this build does not
// contain yet: the person refinements leave the context unchanged.
#include "segment/services.h"

extern "C" {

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
