/* Private declarations shared by the sources of the host library. */
#ifndef VANTREL_INTERNAL_H
#define VANTREL_INTERNAL_H

#include "vantrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stream over a caller's memory block; the bytes are not copied. */
typedef struct {
  MDWord magic;
  const MByte *data;
  MLong length;
  MLong pos;
} HostStream;

#define VANTREL_STREAM_MAGIC 0x5354524Du /* "STRM" */

/* The stream behind a handle, or null for a null or foreign handle. */
HostStream *vantrel_stream_of(MHandle hStream);

/* The context made by CreateBIXT (null before). */
int vantrel_is_context(MHandle hContext);

/* The whole-frame face cascade of the face engine (null when memory runs
 * out), its release, and the scan of a descriptor's luma plane: up to
 * maxFaces rectangles (right and bottom exclusive) and orientation codes 1
 * (upright), 2 (face top towards the left edge), 3 (towards the right). */
void *vantrel_internal_load_face_cascade(MHandle hMgr);
void vantrel_internal_release_face_cascade(MHandle hMgr, void *cascade);
MRESULT vantrel_internal_scan_faces(MHandle hMgr, void *cascade, const TORQOFFSCREEN *image,
                                    MRECT *rects, MLong *orients, MLong maxFaces, MLong *count);

/* Per-part hook resets, called by vantrel_hook_reset. */
void vantrel_internal_reset_log_hooks(void);
void vantrel_internal_reset_face_hooks(void);
void vantrel_internal_reset_context_hooks(void);

#ifdef __cplusplus
}
#endif

#endif
