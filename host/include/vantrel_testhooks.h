/* Test hooks of the host library stand-in. Tests only; the library itself
 * never includes this header. */
#ifndef VANTREL_TESTHOOKS_H
#define VANTREL_TESTHOOKS_H

#include <stddef.h>
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resets every hook: counters, failure injection, scripted faces, log, BIXT.
 * Live block counts and bytes in use describe blocks that still exist and
 * are kept; peaks restart from the bytes in use. */
void vantrel_hook_reset(void);

/* Live blocks taken from the C heap with a null handle. */
long vantrel_hook_heap_live(void);
/* Live blocks, bytes in use and peak bytes of a manager (bytes taken from
 * the manager's block, block headers and guards included). */
long vantrel_hook_mgr_live(MHandle hMgr);
size_t vantrel_hook_mgr_bytes(MHandle hMgr);
size_t vantrel_hook_mgr_peak(MHandle hMgr);
void vantrel_hook_mgr_reset_peak(MHandle hMgr);
/* Live blocks reported by the last MMemMgrDestroy (its leak report). */
long vantrel_hook_last_destroy_live(void);

/* Makes the nth allocation from now fail (1 = the next one); 0 disables.
 * `which`: VANTREL_HOOK_ANY, null for the heap, or one manager. */
#define VANTREL_HOOK_ANY ((MHandle)(intptr_t)-1)
void vantrel_hook_fail_alloc(MHandle which, long nth);
/* Allocation requests (size > 0, refused ones included) counted so far for
 * `which` (same meaning as above). */
long vantrel_hook_alloc_count(MHandle which);

/* Drops the host context so getBIXT returns null again. */
void vantrel_hook_reset_bixt(void);

/* Scripted face engine: init result, detection result, the count reported
 * (it may exceed the ten entries written), rectangles and host orientation
 * codes of up to ten faces. */
void vantrel_hook_script_faces(MRESULT initResult, MRESULT detectResult,
                               MLong count, const MRECT *rects,
                               const MLong *orients);
/* Calls of HUX_StillImageFaceDetection and of HUX_InitialFaceEngine. */
long vantrel_hook_detector_calls(void);
long vantrel_hook_engine_inits(void);

/* Android log capture: the last lines written. */
void vantrel_hook_log_clear(void);
int vantrel_hook_log_count(void);
/* Copies line `index` (0 = oldest kept); returns its priority or -1. */
int vantrel_hook_log_get(int index, char *tag, size_t tagSize, char *text,
                         size_t textSize);
/* 1 when standard error also receives the lines (default). */
void vantrel_hook_log_mirror(int on);

#ifdef __cplusplus
}
#endif

#endif
