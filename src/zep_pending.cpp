// Pipeline stages that this build does not contain yet. Each answers
// KELM_ERR_UNSUPPORTED so the driver takes its failure road (the foreground
// frame goes to the destination); none reports work it did not do.
#include "zepbase.h"

extern "C" {

// Not built yet: lens-blur renderer.
MRESULT zepBokehFilter(const TORQOFFSCREEN *, TORQOFFSCREEN *, KELM_Context *) {
  return KELM_ERR_UNSUPPORTED;
}

}  // extern "C"
