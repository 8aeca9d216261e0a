// Native side of the person-road IoU report (tool only, never part of the
// library): switches of the host stand-in's face engine, the host detector
// run on the background slot as the bridge runs it, and read-outs of the
// bridge's engine context after a defocus request (masks, faces, memory).
#include <jni.h>
#include <stdlib.h>

#include <vector>

#include "jni/bridge.h"
#include "kelm_context.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "vantrel_testhooks_jni.h"

namespace {

const ZepParam *engine_param() {
  return global.hRefocusing ? &static_cast<KELM_Context *>(global.hRefocusing)->param : nullptr;
}

// An 8-bit work-size image as {width, height, pixels row by row}, or null.
jintArray image_array(JNIEnv *env, const ImageRec *img) {
  if (!img || !img->rowPtrs || img->width <= 0 || img->height <= 0) return nullptr;
  const jsize n = 2 + img->width * img->height;
  std::vector<jint> v((size_t)n);
  v[0] = img->width;
  v[1] = img->height;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x)
      v[2 + (size_t)y * img->width + x] = img->rowPtrs[y][x];
  jintArray out = env->NewIntArray(n);
  if (out) env->SetIntArrayRegion(out, 0, n, v.data());
  return out;
}

}  // namespace

extern "C" {

// Every hook back to its start; the stand-in's log no longer mirrored to
// standard error (the engine logs its version on every call).
JNIEXPORT void JNICALL Java_com_tesq_camera_tools_PersonHooks_reset(JNIEnv *, jclass) {
  vantrel_hook_reset();
  vantrel_hook_log_mirror(0);
}

// The host detector answers with these faces ({left, top, right, bottom,
// host orientation} per face; none: the object road) instead of scanning.
JNIEXPORT void JNICALL Java_com_tesq_camera_tools_PersonHooks_scriptFaces(JNIEnv *env, jclass,
                                                                         jintArray faces) {
  MRECT rects[HOST_FACE_MAX] = {};
  MLong orients[HOST_FACE_MAX] = {};
  const jsize n = vantrel_hook_faces_from_java(env, faces, rects, orients);
  vantrel_hook_script_faces(0, 0, n, rects, orients);
}

// Runs the host detector on a frame slot (IMAGE_BG is what the bridge's
// defocus request scans) with the request's settings (its own 10 MiB
// manager, mode 8, smallest face 30, ten faces): {result, count, then left,
// top, right, bottom, orientation per face}. For the background slot it
// must run before the request, whose result overwrites that slot.
JNIEXPORT jintArray JNICALL Java_com_tesq_camera_tools_PersonHooks_detectOnSlot(JNIEnv *env,
                                                                               jclass,
                                                                               jint slot) {
  if (slot != IMAGE_FG && slot != IMAGE_BG) return nullptr;
  std::vector<jint> v(2, 0);
  void *block = MMemAlloc(nullptr, nMemSizeFace);
  MHandle mgr = block ? MMemMgrCreate(block, nMemSizeFace) : nullptr;
  MHandle detector = nullptr;
  HostFaceResult res = {};
  createFaceRes(&res);
  MRESULT rc = KELM_ERR_NO_MEMORY;
  if (mgr && res.prcFace && res.plOrient && gOffscreens[slot].ppu8Plane[0]) {
    rc = HUX_InitialFaceEngine(mgr, &detector, 8, 30, 10);
    if (rc == 0)
      rc = HUX_StillImageFaceDetection(mgr, detector, &gOffscreens[slot], &res, 0, 0, 0, 0);
    MLong n = res.lFaceNum < 0 ? 0 : (res.lFaceNum > HOST_FACE_MAX ? HOST_FACE_MAX : res.lFaceNum);
    v[1] = n;
    for (MLong i = 0; i < n; ++i) {
      const MRECT &r = res.prcFace[i];
      v.insert(v.end(), {r.left, r.top, r.right, r.bottom, res.plOrient[i]});
    }
  }
  v[0] = rc;
  if (detector) HUX_UninitialFaceEngine(mgr, detector);
  releaseFaceRes(&res);
  if (mgr) MMemMgrDestroy(mgr);
  if (block) MMemFree(nullptr, block);
  jintArray out = env->NewIntArray((jsize)v.size());
  if (out) env->SetIntArrayRegion(out, 0, (jsize)v.size(), v.data());
  return out;
}

// {count, orientation, left, top, right, bottom} of the face the focus
// request armed for the next defocus request.
JNIEXPORT jintArray JNICALL Java_com_tesq_camera_tools_PersonHooks_armedFace(JNIEnv *env, jclass) {
  return vantrel_hook_face_to_java(env, gfaceParam.lFaceNum, gfaceParam.lFaceOrient,
                                   gfaceParam.prcFace);
}

// After a defocus request: {analysis done, deferred code, faces dropped as
// persons on depth background, face count, engine orientation, then left,
// top, right, bottom per face the engine kept}.
JNIEXPORT jintArray JNICALL Java_com_tesq_camera_tools_PersonHooks_engineState(JNIEnv *env,
                                                                              jclass) {
  const ZepParam *p = engine_param();
  if (!p) return nullptr;
  std::vector<jint> v = {p->bAnalysisDone, p->lDeferredCode, p->bFacesDropped, p->lFaceNum,
                        p->lFaceOrient};
  for (MLong i = 0; i < p->lFaceNum && i < KELM_MAX_FACES; ++i) {
    const MRECT &r = p->rcFace[i];
    v.insert(v.end(), {r.left, r.top, r.right, r.bottom});
  }
  jintArray out = env->NewIntArray((jsize)v.size());
  if (out) env->SetIntArrayRegion(out, 0, (jsize)v.size(), v.data());
  return out;
}

// The engine's work-size subject mask (what the renderer softened), or null.
JNIEXPORT jintArray JNICALL Java_com_tesq_camera_tools_PersonHooks_subjectMask(JNIEnv *env,
                                                                              jclass) {
  const ZepParam *p = engine_param();
  return p ? image_array(env, p->segmask) : nullptr;
}

// The person mask the builder chose (before the depth refinements and the
// hair step), or null when none was made.
JNIEXPORT jintArray JNICALL Java_com_tesq_camera_tools_PersonHooks_personMask(JNIEnv *env,
                                                                             jclass) {
  const ZepParam *p = engine_param();
  return p ? image_array(env, p->pMaskSaved) : nullptr;
}

// Peak bytes of the bridge's 50 MiB manager since the last reset (the
// engine context included); -1 without a manager.
JNIEXPORT jlong JNICALL Java_com_tesq_camera_tools_PersonHooks_managerPeak(JNIEnv *, jclass) {
  return global.hMemMgr ? (jlong)vantrel_hook_mgr_peak(global.hMemMgr) : -1;
}

}  // extern "C"
