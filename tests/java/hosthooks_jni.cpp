// JNI side of the Java tests: host stand-in hooks and bridge state.
#include <jni.h>
#include <stdio.h>

#include "jni/bridge.h"
#include "kelm_context.h"
#include "vantrel_testhooks.h"
#include "vantrel_testhooks_jni.h"

namespace {
// Java picks the allocator by number: 0 is any, 1 the C heap, and every other value, negative ones
// included, the bridge's manager. While global.hMemMgr is null, the default case yields the same
// null handle as case 1, so the C heap is meant then too.
MHandle which_handle(jint which) {
  switch (which) {
    case 0: return VANTREL_HOOK_ANY;
    case 1: return nullptr;  // C heap
    default: return global.hMemMgr;
  }
}
}  // namespace

extern "C" {

// Mirroring is switched on after the reset, so the setting stands whatever the reset does to it.
JNIEXPORT void JNICALL Java_com_tesq_camera_test_HostHooks_reset(JNIEnv *, jclass) {
  vantrel_hook_reset();
  vantrel_hook_log_mirror(1);
}

// The selector is resolved to a handle during this call. A manager created later is not the one
// armed here, so arm it once the engine is open.
JNIEXPORT void JNICALL Java_com_tesq_camera_test_HostHooks_failAlloc(JNIEnv *, jclass,
                                                                     jint which, jint nth) {
  vantrel_hook_fail_alloc(which_handle(which), nth);
}

JNIEXPORT jlong JNICALL Java_com_tesq_camera_test_HostHooks_heapLive(JNIEnv *, jclass) {
  return vantrel_hook_heap_live();
}

JNIEXPORT jlong JNICALL Java_com_tesq_camera_test_HostHooks_managerLive(JNIEnv *, jclass) {
  // -1 keeps "no manager" apart from 0, a manager with no live block.
  return global.hMemMgr ? vantrel_hook_mgr_live(global.hMemMgr) : -1;
}

JNIEXPORT jlong JNICALL Java_com_tesq_camera_test_HostHooks_lastDestroyLive(JNIEnv *, jclass) {
  return vantrel_hook_last_destroy_live();
}

JNIEXPORT void JNICALL Java_com_tesq_camera_test_HostHooks_clearLog(JNIEnv *, jclass) {
  vantrel_hook_log_clear();
}

// Each line as "<priority>|<tag>|<text>".
JNIEXPORT jobjectArray JNICALL Java_com_tesq_camera_test_HostHooks_logLines(JNIEnv *env,
                                                                          jclass) {
  // The count is read once and sizes the array; lines logged during the loop are not returned.
  int n = vantrel_hook_log_count();
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(n, stringClass, nullptr);
  for (int i = 0; i < n; ++i) {
    // The line buffer holds the longest case: 11 characters of priority, 63 of tag, 1023 of text,
    // two bars and the terminator make 1100 of 1200 bytes.
    char tag[64], text[1024], line[1200];
    int prio = vantrel_hook_log_get(i, tag, sizeof tag, text, sizeof text);
    // The text may contain bars of its own, so a reader should split at the first two only.
    snprintf(line, sizeof line, "%d|%s|%s", prio, tag, text);
    jstring s = env->NewStringUTF(line);
    env->SetObjectArrayElement(out, i, s);
    // The array keeps the string alive. Without this, local references would pile up with the
    // length of the log.
    env->DeleteLocalRef(s);
  }
  return out;
}

JNIEXPORT jint JNICALL Java_com_tesq_camera_test_HostHooks_faceDetectedFlag(JNIEnv *, jclass) {
  return mIsFaceDetected;
}

JNIEXPORT void JNICALL Java_com_tesq_camera_test_HostHooks_setFaceDetectedFlag(JNIEnv *, jclass,
                                                                               jint v) {
  // Sets the bridge's flag directly, with no detection run.
  mIsFaceDetected = v;
}

// {format, width, height, plane 0 set, plane 1 set, pitch 0, pitch 1} of a slot.
JNIEXPORT jintArray JNICALL Java_com_tesq_camera_test_HostHooks_slot(JNIEnv *env, jclass,
                                                                    jint index) {
  const TORQOFFSCREEN &d = gOffscreens[index];
  // The order is the contract with the Java side, which sees only positions; plane pointers are
  // reduced to 0 or 1.
  jint v[7] = {(jint)d.u32PixelArrayFormat, d.i32Width, d.i32Height,
               d.ppu8Plane[0] != nullptr, d.ppu8Plane[1] != nullptr, d.pi32Pitch[0],
               d.pi32Pitch[1]};
  jintArray out = env->NewIntArray(7);
  env->SetIntArrayRegion(out, 0, 7, v);
  return out;
}

// Luma sample of a slot, to compare decoded frames.
JNIEXPORT jint JNICALL Java_com_tesq_camera_test_HostHooks_luma(JNIEnv *, jclass, jint index,
                                                               jint x, jint y) {
  const TORQOFFSCREEN &d = gOffscreens[index];
  // Rows are stepped by pitch, not width: with pitch 640, x = 3 and y = 2 read byte 1283. Plane 0
  // must be set.
  return d.ppu8Plane[0][y * d.pi32Pitch[0] + x];
}

// Scripted host face detector: init code, detection code, reported count and
// up to ten faces as {left, top, right, bottom, host orientation} quintuples.
JNIEXPORT void JNICALL Java_com_tesq_camera_test_HostHooks_scriptFaces(JNIEnv *env, jclass,
                                                                      jint initCode,
                                                                      jint detectCode,
                                                                      jint count,
                                                                      jintArray faces) {
  // Zeroed, so entries that the Java array does not fill stay empty.
  MRECT rects[HOST_FACE_MAX] = {};
  MLong orients[HOST_FACE_MAX] = {};
  vantrel_hook_faces_from_java(env, faces, rects, orients);
  // The count is passed on as given, independent of how many faces the array describes.
  vantrel_hook_script_faces(initCode, detectCode, count, rects, orients);
}

JNIEXPORT jlong JNICALL Java_com_tesq_camera_test_HostHooks_detectorCalls(JNIEnv *, jclass) {
  return vantrel_hook_detector_calls();
}

JNIEXPORT jintArray JNICALL Java_com_tesq_camera_test_HostHooks_armedFace(JNIEnv *env, jclass) {
  // Reads the face record the bridge holds, not the detector's script.
  return vantrel_hook_face_to_java(env, gfaceParam.lFaceNum, gfaceParam.lFaceOrient,
                                   gfaceParam.prcFace);
}

// Renders the bridge's frame pair once through the C interface with the given
// quality (the bridge itself always asks for the lens blur).
JNIEXPORT jint JNICALL Java_com_tesq_camera_test_HostHooks_refocusWithQuality(JNIEnv *, jclass,
                                                                             jint quality) {
  KELM_Param param;
  // Defaults come first, as they would otherwise overwrite the requested quality.
  KELM_GetDefaultParam(&param);
  param.lQuality = quality;
  // Copies the descriptor, not the pixels: the destination shares the background's planes, so the
  // render lands in the background frame and a second call starts from the changed pixels.
  gOffscreens[IMAGE_DEST] = gOffscreens[IMAGE_BG];
  return KELM_DoRefocusing(global.hRefocusing, &gOffscreens[IMAGE_FG], &gOffscreens[IMAGE_BG],
                           &gOffscreens[IMAGE_DEST], &param, nullptr, nullptr);
}

JNIEXPORT jint JNICALL Java_com_tesq_camera_test_HostHooks_renderQuality(JNIEnv *, jclass) {
  // Reads the quality stored in the engine's context, not the one requested in a parameter record;
  // -1 means no engine.
  return global.hRefocusing
             ? static_cast<KELM_Context *>(global.hRefocusing)->param.lRenderQuality
             : -1;
}

JNIEXPORT jboolean JNICALL Java_com_tesq_camera_test_HostHooks_engineOpen(JNIEnv *, jclass) {
  // All three must be set, so a partly built or partly closed engine counts as not open.
  return global.hRefocusing != nullptr && global.hMemMgr != nullptr && global.pMem != nullptr;
}

}  // extern "C"
