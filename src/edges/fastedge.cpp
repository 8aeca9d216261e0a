#include "edges/fastedge.h"

extern "C" void fastedge_datauncomp(void) {
  // The forest model is compiled in ready to use: nothing to unpack.
}

// Not built yet: the structured-forest detector. The map is left as it is
// (the person steps that read it are not built either).
extern "C" void fastedge(MHandle, const ImageRec *, ImageRec *) {}
