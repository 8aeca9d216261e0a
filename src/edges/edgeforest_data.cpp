// The built-in edge forest: the model blob src/edges/edgeforest.bin
// assembled into the library's read-only data. The blob is made by a tool in
// tools/edgeforest/ (see its README) and can be replaced by another forest in
// the same format without touching the detector; the build passes its path
// and hash (src/edges/edgeforest.cmake), so a new blob rebuilds this file.
#ifndef EDGE_FOREST_BLOB_PATH
#error "EDGE_FOREST_BLOB_PATH is set by src/edges/edgeforest.cmake"
#endif

#include <stdint.h>

// The hash of the blob enters the object, so compiler caches keyed
// on the preprocessed source see a new blob as a new file.
extern "C" __attribute__((visibility("hidden"))) const char zep_edge_forest_blob_sha256[] =
    EDGE_FOREST_BLOB_SHA256;

asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl zep_edge_forest_blob\n"
    ".hidden zep_edge_forest_blob\n"
    ".type zep_edge_forest_blob, @object\n"
    "zep_edge_forest_blob:\n"
    ".incbin \"" EDGE_FOREST_BLOB_PATH "\"\n"
    ".globl zep_edge_forest_blob_end\n"
    ".hidden zep_edge_forest_blob_end\n"
    "zep_edge_forest_blob_end:\n"
    ".popsection\n");
