// The two requests of the bridge: the background focus rectangle and the
// defocused picture written as a JPEG file.
#include <android/log.h>
#include <jni.h>
#include <stdlib.h>
#include <time.h>

#include "jni/bridge.h"

#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, BRIDGE_LOG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, BRIDGE_LOG_TAG, __VA_ARGS__)

namespace {

// The divisor is CLOCKS_PER_SEC on POSIX systems. clock() counts processor time of the whole
// process, so the logged costs leave out time spent waiting and add up the work of parallel
// threads.
double seconds_since(clock_t start) { return (double)((float)(clock() - start) / 1000000.0f); }

// What the request holds until it ends; released on every road out.
struct DefocusRequest {
  JNIEnv *env = nullptr;
  jstring path = nullptr;
  const char *pathText = nullptr;
  // Zeroed, so releaseFaceRes may run on it before createFaceRes has, and lFaceNum reads 0 until
  // the detector writes a count.
  HostFaceResult faceRes = {};
  MHandle faceBlock = nullptr;
  MHandle faceMgr = nullptr;
  MHandle detector = nullptr;
};

// Ends a request that has no face engine or manager yet. It does not release pathText, so a caller
// that already holds the path text must give it back first. The armed face is dropped here too,
// and res is handed through as the result of the request.
int short_cleanup(DefocusRequest &r, int res) {
  gfaceParam.lFaceNum = 0;
  releaseFaceRes(&r.faceRes);
  HUX_UninitialFaceEngine(nullptr, nullptr);
  return res;
}

// Ends a request once the face manager has been requested. The order matters: the engine goes
// first because it was created on faceMgr, then the manager, then the block the manager works in.
// Clearing lFaceNum makes an armed face serve one defocus request and no more.
int full_cleanup(DefocusRequest &r, int res) {
  if (r.pathText) r.env->ReleaseStringUTFChars(r.path, r.pathText);
  r.pathText = nullptr;
  gfaceParam.lFaceNum = 0;
  releaseFaceRes(&r.faceRes);
  HUX_UninitialFaceEngine(r.faceMgr, r.detector);
  if (r.faceMgr) MMemMgrDestroy(r.faceMgr);
  if (r.faceBlock) MMemFree(nullptr, r.faceBlock);
  return res;
}

}  // namespace

extern "C" {

// Folds the detector's orientation codes into the values 1 to 3 that the focus request also stores
// in lFaceOrient; code 12 gives 1, for example. The result -1 makes doDefocus stop before anything
// is written.
int translateFaceOrientationToFaceAngle(int code) {
  switch (code) {
    case 1: case 5: case 12: return 1;
    case 2: case 6: case 7: return 2;
    case 3: case 10: case 11: return 3;
    default:
      LOGD("###JNI LOG: KELM_DoRefocusing face lFaceOrient = %d, not supported.", code);
      return -1;
  }
}

// Gives each array room for HOST_FACE_MAX entries, the bound doDefocus later clamps the count to.
// A failed malloc leaves null in its field, and lFaceNum is not touched. The arrays belong to the
// record until releaseFaceRes.
void createFaceRes(HostFaceResult *record) {
  record->prcFace = static_cast<MRECT *>(malloc(sizeof(MRECT) * HOST_FACE_MAX));
  record->plOrient = static_cast<MLong *>(malloc(sizeof(MLong) * HOST_FACE_MAX));
  record->plReserved1 = static_cast<MLong *>(malloc(sizeof(MLong) * HOST_FACE_MAX));
  record->plReserved2 = static_cast<MLong *>(malloc(sizeof(MLong) * HOST_FACE_MAX));
  record->plReserved3 = static_cast<MLong *>(malloc(sizeof(MLong) * HOST_FACE_MAX));
}

// Nulling each pointer after free lets the function run twice on one record, or on one that was
// never filled.
void releaseFaceRes(HostFaceResult *record) {
  free(record->prcFace);
  record->prcFace = nullptr;
  free(record->plOrient);
  record->plOrient = nullptr;
  free(record->plReserved1);
  record->plReserved1 = nullptr;
  free(record->plReserved2);
  record->plReserved2 = nullptr;
  free(record->plReserved3);
  record->plReserved3 = nullptr;
}

JNIEXPORT jintArray JNICALL Java_com_tesq_camera_cambase_FeatureDefocus_getSecondImageFocusRect(
    JNIEnv *env, jobject, jint angle, jint faceFlag, jint left, jint top, jint right,
    jint bottom) {
  LOGD("###JNI LOG: KELM_GetFocusRect First Focus RECT= (%d,%d),(%d,%d), CameraAngle = %d ",
       (int)left, (int)top, (int)right, (int)bottom, (int)angle);
  if (!getBIXT() || !global.hMemMgr) {
    LOGD("###JNI LOG: KELM_GetFocusRect res = MERR_BAD_STATE");
    return nullptr;
  }
  // The record is input and output at once, so the angle and the rectangle are both written anew
  // for each request; the previous answer still stands in rcFocus.
  gfocusParam.lCameraAngle = angle;
  gfocusParam.rcFocus = MRECT{left, top, right, bottom};
  // The engine answers in the same record, overwriting the user's rectangle
  // with the background focus block: the face keeps its own copy.
  const MRECT userRect = gfocusParam.rcFocus;

  LOGD("###JNI LOG: ++KELM_GetFocusRect");
  int res = KELM_GetFocusRect(global.hRefocusing, &gOffscreens[IMAGE_FG], &gfocusParam);
  LOGD("###JNI LOG: --KELM_GetFocusRect");
  if (res != 0) {
    LOGE("###JNI LOG: getSecondImageFocusRect KELM_GetFocusRect fail res= %d", res);
    // A refused request arms no face and drops an earlier one: the user's
    // latest rectangle is what the next defocus request would stand for.
    gfaceParam.lFaceNum = 0;
    return nullptr;
  }
  // The face flag hands the user's rectangle to the next defocus request as
  // one face (not the background block just chosen, which lies away from the
  // subject); only a successful request with a known orientation arms it
  // (270 has none, and disarms an earlier face).
  if (faceFlag > 0) {
    if (angle == 0 || angle == 90 || angle == 180) {
      // The copy goes to a global because prcFace is read by a later doDefocus call, when the
      // local userRect no longer exists.
      gfaceRect = userRect;
      gfaceParam.prcFace = &gfaceRect;
      gfaceParam.lFaceOrient = angle == 0 ? 2 : (angle == 90 ? 1 : 3);
      gfaceParam.lFaceNum = 1;
    } else {
      gfaceParam.lFaceNum = 0;
    }
  }
  const MRECT &r = gfocusParam.rcFocus;
  LOGD("###JNI LOG: KELM_GetFocusRect success Background Focus RECT= (%d,%d),(%d,%d)",
       (int)r.left, (int)r.top, (int)r.right, (int)r.bottom);
  jintArray out = env->NewIntArray(4);
  // NewIntArray leaves an exception pending when it fails, so the function returns without another
  // JNI call.
  if (!out) return nullptr;
  const jint v[4] = {r.left, r.top, r.right, r.bottom};
  env->SetIntArrayRegion(out, 0, 4, v);
  return out;
}

// Returns 2 for missing state or an unsupported face orientation and 4 for a failed allocation or
// path; otherwise the code of the face engine, the refocusing or the JPEG encoder. The orientation
// argument is just logged.
JNIEXPORT jint JNICALL Java_com_tesq_camera_cambase_FeatureDefocus_doDefocus(
    JNIEnv *env, jobject, jstring path, jint blurAmount, jint orientation) {
  LOGD("###JNI LOG: doRefocus orientation %d ", (int)orientation);
  DefocusRequest r;
  r.env = env;
  r.path = path;
  KELM_Param param = {};
  // Declared at function level because param.pFaceInfo may point to it until KELM_DoRefocusing
  // returns. Its prcFace borrows the array of r.faceRes, which full_cleanup frees after that.
  KELM_FaceInfo detected = {};

  if (!getBIXT() || !global.hMemMgr || !global.hRefocusing || !global.pMem ||
      !gOffscreens[IMAGE_FG].ppu8Plane[0] || !gOffscreens[IMAGE_BG].ppu8Plane[0]) {
    LOGE("###JNI LErrorOG: doDefocus global handle is null");
    return short_cleanup(r, 2);
  }
  r.pathText = path ? env->GetStringUTFChars(path, nullptr) : nullptr;
  if (!r.pathText) {
    LOGE("###JNI Error: doDefocus nativeDstStringFilePath OOM");
    return short_cleanup(r, 4);
  }

  // Copies the descriptor, not the pixels, so the refocused picture lands in the background
  // frame's memory. Face detection reads that frame and therefore has to come before the
  // refocusing.
  gOffscreens[IMAGE_DEST] = gOffscreens[IMAGE_BG];
  KELM_GetDefaultParam(&param);
  param.lSoftExtent = blurAmount;
  param.lQuality = 1;
  LOGD("###JNI LOG: KELM_DoRefocusing default param soft= %d, depth = %d, quality = %d ",
       (int)blurAmount, (int)param.lDepth, 1);

  int res = 0;
  // The flag is set before the work starts, so a request that finds it nonzero skips the whole
  // block and keeps the pFaceInfo that KELM_GetDefaultParam left.
  if (mIsFaceDetected == 0) {
    mIsFaceDetected = 1;
    r.faceBlock = MMemAlloc(nullptr, nMemSizeFace);
    if (!r.faceBlock) {
      LOGE("###JNI Error: doDefocus pMemFace OOM");
      // short_cleanup leaves the path text alone, so it is released here.
      env->ReleaseStringUTFChars(path, r.pathText);
      r.pathText = nullptr;
      return short_cleanup(r, 4);
    }
    r.faceMgr = MMemMgrCreate(r.faceBlock, nMemSizeFace);
    clock_t start = clock();
    res = HUX_InitialFaceEngine(r.faceMgr, &r.detector, 8, 30, 10);
    LOGD("###JNI LOG: [performance] HUX_InitialFaceEngine cost %f", seconds_since(start));
    if (res != 0) {
      LOGE("###JNI Error: doDefocus HUX_InitialFaceEngine fail res= %d", res);
      return full_cleanup(r, res);
    }
    start = clock();
    createFaceRes(&r.faceRes);
    if (!r.faceRes.prcFace || !r.faceRes.plOrient) {
      LOGE("###JNI Error: doDefocus faceRes resource OOM");
      return full_cleanup(r, 4);
    }
    // An armed face replaces detection. pFaceInfo then points at the global record, whose count
    // stays valid until full_cleanup clears it after the refocusing.
    if (gfaceParam.lFaceNum >= 1) {
      LOGE("###JNI Error: doDefocus faces=%d", (int)gfaceParam.lFaceNum);
      param.pFaceInfo = &gfaceParam;
    } else {
      LOGD("###JNI LOG: KELM_DoRefocusing param face=%d", (int)r.faceRes.lFaceNum);
      res = HUX_StillImageFaceDetection(r.faceMgr, r.detector, &gOffscreens[IMAGE_BG], &r.faceRes,
                                        0, 0, 0, 0);
      // The count decides, not the code; the buffers hold ten faces.
      MLong count = r.faceRes.lFaceNum;
      if (count > HOST_FACE_MAX) count = HOST_FACE_MAX;
      if (count <= 0) {
        LOGD("###JNI LOG: KELM_DoRefocusing param face: no face");
      } else {
        detected.lFaceNum = count;
        // The orientation of the first face stands for all of them: code 6 there gives 2, while
        // code 4 gives -1 and ends the request.
        detected.lFaceOrient = translateFaceOrientationToFaceAngle(r.faceRes.plOrient[0]);
        detected.prcFace = r.faceRes.prcFace;
        if (detected.lFaceOrient == -1) {
          // No picture is written for an unsupported orientation: never
          // report success for it.
          return full_cleanup(r, 2);
        }
        LOGD("###JNI LOG: KELM_DoRefocusing param face num = %ld, lFaceOrient = %d",
             (long)detected.lFaceNum, (int)detected.lFaceOrient);
        param.pFaceInfo = &detected;
      }
    }
    LOGD("###JNI LOG: [performance] HUX_StillImageFaceDetection cost %f", seconds_since(start));
  }

  // An extent of 14 writes the foreground frame unchanged without calling the refocusing; 15 is
  // the first value that runs it.
  if (param.lSoftExtent < 15) {
    res = encodeJpeg(r.pathText, &gOffscreens[IMAGE_FG]);
    LOGD("###JNI LOG: [performance] param.lSoftExtent < 15 return FG");
  } else {
    clock_t start = clock();
    res = KELM_DoRefocusing(global.hRefocusing, &gOffscreens[IMAGE_FG], &gOffscreens[IMAGE_BG],
                            &gOffscreens[IMAGE_DEST], &param, nullptr, nullptr);
    LOGD("###JNI LOG: [performance] KELM_DoRefocusing cost %f", seconds_since(start));
    if (res == 0) {
      res = encodeJpeg(r.pathText, &gOffscreens[IMAGE_DEST]);
      if (res != 0) LOGD("###JNI LOG: encodeJpeg fail res = %d ", res);
    } else {
      LOGD("###JNI LOG: KELM_DoRefocusing fail res = %d ", res);
      // The foreground picture is written as a substitute, but res keeps the engine's error, so
      // the caller still learns that no blur was applied.
      encodeJpeg(r.pathText, &gOffscreens[IMAGE_FG]);
    }
  }
  return full_cleanup(r, res);
}

}  // extern "C"
