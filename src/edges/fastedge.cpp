#include "edges/fastedge.h"

extern "C" void fastedge_datauncomp(void) {
  // The forest model is compiled in ready to use: nothing to unpack.
}
