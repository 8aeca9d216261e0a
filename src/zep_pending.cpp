// Pipeline stages that this build does not contain yet answer
// KELM_ERR_UNSUPPORTED here, so the driver takes its failure road (the
// foreground frame goes to the destination); none reports work it did not
// do. Every stage of the refocus pipeline is now built.
#include "zepbase.h"
