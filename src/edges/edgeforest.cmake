# The built-in edge forest blob is assembled into the library by
# src/edges/edgeforest_data.cpp (.incbin). Its path and hash are passed to
# that source, and the project reconfigures when the blob changes, so a new
# blob always rebuilds the object (also through compiler caches).
set(EDGE_FOREST_BLOB ${CMAKE_SOURCE_DIR}/src/edges/edgeforest.bin)
file(SHA256 ${EDGE_FOREST_BLOB} EDGE_FOREST_BLOB_HASH)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${EDGE_FOREST_BLOB})
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/edges/edgeforest_data.cpp PROPERTIES
  OBJECT_DEPENDS ${EDGE_FOREST_BLOB}
  COMPILE_DEFINITIONS "EDGE_FOREST_BLOB_PATH=\"${EDGE_FOREST_BLOB}\";EDGE_FOREST_BLOB_SHA256=\"${EDGE_FOREST_BLOB_HASH}\"")
