// Host face engine. It scans the descriptor's luma with the library's stump
// face cascade (face_scan.cpp); tests can script its results instead (codes,
// count, rectangles, orientation codes) through the hooks.
#include <pthread.h>
#include <string.h>

#include "vantrel.h"
#include "vantrel_internal.h"
#include "vantrel_testhooks.h"

namespace {

// Creates, runs and releases a face engine, a record taken from the caller's memory manager that
// holds a loaded cascade. Init hands out the record as an opaque handle, detection reads the
// cascade and manager from it, and release frees both. A process-wide script and two call
// counters, guarded by one mutex, sit beside the engines; an active script replaces the scan for
// all engines until the hooks are reset.
constexpr MDWord kEngineMagic = 0x46414345u;  // "FACE"

struct FaceEngine {
  MDWord magic;
  MHandle hMgr;  // the manager the record came from
  MLong mode;
  MLong minSize;
  MLong maxFaces;
  void *cascade;  // the whole-frame face cascade, from the manager
};

// Zero-initialised means inactive, so real scanning is the default.
struct FaceScript {
  bool active;
  MRESULT initResult;
  MRESULT detectResult;
  MLong count;
  MRECT rects[HOST_FACE_MAX];
  MLong orients[HOST_FACE_MAX];
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
FaceScript g_script = {};
long g_detectorCalls = 0;
long g_engineInits = 0;

}  // namespace

extern "C" {

MRESULT HUX_InitialFaceEngine(MHandle hMgr, MHandle *phEngine, MLong lMode, MLong lMinSize,
                              MLong lMaxFaces) {
  if (!phEngine) return VANTREL_ERR_INVALID_PARAM;
  *phEngine = nullptr;
  pthread_mutex_lock(&g_lock);
  // Counted before the scripted result is applied, so a scripted failure still counts, while a
  // null phEngine does not.
  g_engineInits++;
  MRESULT scripted = g_script.active ? g_script.initResult : VANTREL_OK;
  pthread_mutex_unlock(&g_lock);
  if (scripted != VANTREL_OK) return scripted;
  FaceEngine *e = (FaceEngine *)MMemAlloc(hMgr, (MLong)sizeof(FaceEngine));
  if (!e) return VANTREL_ERR_NO_MEMORY;
  e->magic = kEngineMagic;
  e->hMgr = hMgr;
  e->mode = lMode;
  e->minSize = lMinSize;
  e->maxFaces = lMaxFaces;
  e->cascade = vantrel_internal_load_face_cascade(hMgr);
  if (!e->cascade) {
    // The record goes back to the manager here, so a failed init leaves nothing allocated and
    // *phEngine stays null.
    MMemFree(hMgr, e);
    return VANTREL_ERR_NO_MEMORY;
  }
  *phEngine = e;
  return VANTREL_OK;
}

MRESULT HUX_StillImageFaceDetection(MHandle hMgr, MHandle hEngine, const TORQOFFSCREEN *pImage,
                                    HostFaceResult *pResult, MLong a, MLong b, MLong c, MLong d) {
  (void)hMgr;
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  pthread_mutex_lock(&g_lock);
  g_detectorCalls++;
  // A copy taken under the lock lets the scan run unlocked, and a script replaced meanwhile cannot
  // change this call's results halfway.
  FaceScript script = g_script;
  pthread_mutex_unlock(&g_lock);
  const FaceEngine *e = (const FaceEngine *)hEngine;
  // Handle and pointer checks apply to scripted calls too, and a call refused here has already
  // been counted.
  if (!e || e->magic != kEngineMagic || !pImage || !pResult) return VANTREL_ERR_INVALID_PARAM;
  if (!script.active) {
    pResult->lFaceNum = 0;
    if (!pResult->prcFace || !pResult->plOrient) return VANTREL_ERR_INVALID_PARAM;
    MLong found = 0;
    // The scan uses the manager stored at init; the hMgr argument is ignored.
    MRESULT rc = vantrel_internal_scan_faces(e->hMgr, e->cascade, pImage, pResult->prcFace,
                                             pResult->plOrient, HOST_FACE_MAX, &found);
    pResult->lFaceNum = found;
    return rc;
  }
  MLong n = script.count < 0 ? 0 : script.count;
  if (n > HOST_FACE_MAX) n = HOST_FACE_MAX;
  if (n > 0 && (!pResult->prcFace || !pResult->plOrient)) return VANTREL_ERR_INVALID_PARAM;
  for (MLong i = 0; i < n; i++) {
    pResult->prcFace[i] = script.rects[i];
    pResult->plOrient[i] = script.orients[i];
  }
  // The scripted count is reported unclamped, so tests can feed callers odd values: -1 copies no
  // entries yet is reported as -1.
  pResult->lFaceNum = script.count;
  return script.detectResult;
}

MRESULT HUX_UninitialFaceEngine(MHandle hMgr, MHandle hEngine) {
  FaceEngine *e = (FaceEngine *)hEngine;
  if (!e) return VANTREL_OK;
  if (e->magic != kEngineMagic) return VANTREL_ERR_INVALID_PARAM;
  e->magic = 0;
  // The cascade goes first because its pointer lives in the record. hMgr must be the manager given
  // at init, since MMemFree aborts on a block with another owner.
  vantrel_internal_release_face_cascade(hMgr, e->cascade);
  MMemFree(hMgr, e);
  return VANTREL_OK;
}

void vantrel_hook_script_faces(MRESULT initResult, MRESULT detectResult, MLong count,
                               const MRECT *rects, const MLong *orients) {
  pthread_mutex_lock(&g_lock);
  // Starting from zeros means a null rects or orients yields zeroed entries, not those of the
  // previous script.
  g_script = FaceScript{};
  g_script.active = true;
  g_script.initResult = initResult;
  g_script.detectResult = detectResult;
  g_script.count = count;
  MLong n = count < 0 ? 0 : (count > HOST_FACE_MAX ? HOST_FACE_MAX : count);
  if (rects) memcpy(g_script.rects, rects, sizeof(MRECT) * (size_t)n);
  if (orients) memcpy(g_script.orients, orients, sizeof(MLong) * (size_t)n);
  pthread_mutex_unlock(&g_lock);
}

long vantrel_hook_detector_calls(void) {
  pthread_mutex_lock(&g_lock);
  long v = g_detectorCalls;
  pthread_mutex_unlock(&g_lock);
  return v;
}

long vantrel_hook_engine_inits(void) {
  pthread_mutex_lock(&g_lock);
  long v = g_engineInits;
  pthread_mutex_unlock(&g_lock);
  return v;
}

// Also turns scripting off, so later engines and detections use the real cascade again.
// vantrel_hook_reset calls it.
void vantrel_internal_reset_face_hooks(void) {
  pthread_mutex_lock(&g_lock);
  g_script = FaceScript{};
  g_detectorCalls = 0;
  g_engineInits = 0;
  pthread_mutex_unlock(&g_lock);
}

}  // extern "C"
