// Bridge state, start-up, release and frame intake.
#include "jni/bridge.h"

#include <android/log.h>
#include <jni.h>
#include <time.h>

#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, BRIDGE_LOG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, BRIDGE_LOG_TAG, __VA_ARGS__)

extern "C" {

KELM_Global global;
TORQOFFSCREEN gOffscreens[3];
int32_t mIsFaceDetected;
KELM_FocusRect gfocusParam;
KELM_FaceInfo gfaceParam;
MRECT gfaceRect;
int32_t mImageWidth;
int32_t mImageHeight;
const int32_t nMemSize = 52428800;
const int32_t nMemSizeFace = 10485760;

namespace {

// A picture size the bridge can hold: positive, even sides (NV21 chroma
// covers 2 x 2 pixels) and an NV21 buffer whose size fits 32-bit arithmetic.
bool usableSize(int width, int height) {
  return width > 0 && height > 0 && (width & 1) == 0 && (height & 1) == 0 &&
         (int64_t)width * height * 3 <= INT32_MAX;
}

}  // namespace

int initLib(void) {
  CreateBIXT();
  if (!global.pMem) {
    global.pMem = MMemAlloc(nullptr, nMemSize);
    if (global.pMem) LOGD(" global.pMem Created");
  }
  if (global.pMem && !global.hMemMgr) {
    global.hMemMgr = MMemMgrCreate(global.pMem, nMemSize);
    if (global.hMemMgr) LOGD("global.hMemMgr Created");
  }
  if (!global.pMem || !global.hMemMgr) {
    // Without the block or the manager the engine cannot run at all.
    LOGE("###JNI LOG: getSecondImageFocusRect KELM_Init fail res= %d",
         KELM_ERR_NO_MEMORY);
    return KELM_ERR_NO_MEMORY;
  }
  // A second init without release: close the earlier context first so its
  // memory returns to the manager.
  if (global.hRefocusing) KELM_Uninit(&global.hRefocusing);
  // A size no frame can have opens no engine: every later request then
  // answers as after a failed start.
  int res = usableSize(mImageWidth, mImageHeight)
                ? KELM_Init(global.hMemMgr, mImageWidth, mImageHeight, KELM_PAF_NV21,
                            &global.hRefocusing)
                : KELM_ERR_INVALID_PARAM;
  if (res != 0) LOGE("###JNI LOG: getSecondImageFocusRect KELM_Init fail res= %d", res);
  return res;
}

void uninitLib(void) {
  if (global.hRefocusing) {
    LOGD("###JNI LOG: uninitLib KELM_Uninit(&global.hRefocusing)");
    KELM_Uninit(&global.hRefocusing);
  }
  if (global.hMemMgr) {
    LOGD("###JNI LOG: uninitLib MMemMgrDestroy(global.hMemMgr)");
    MMemMgrDestroy(global.hMemMgr);
  }
  if (global.pMem) {
    LOGD("###JNI LOG: uninitLib MMemFree(MNull,global.pMem)");
    MMemFree(nullptr, global.pMem);
  }
  if (gOffscreens[IMAGE_FG].ppu8Plane[0]) {
    LOGD("###JNI LOG: uninitLib gOffscreens[IMAGE_FG].ppu8Plane");
    MMemFree(nullptr, gOffscreens[IMAGE_FG].ppu8Plane[0]);
  }
  if (gOffscreens[IMAGE_BG].ppu8Plane[0]) {
    LOGD("###JNI LOG: uninitLib gOffscreens[IMAGE_BG].ppu8Plane[0]");
    MMemFree(nullptr, gOffscreens[IMAGE_BG].ppu8Plane[0]);
  }
  // Clear both frame descriptors, not only their planes, so no later
  // request reads a size without pixels. The destination slot is left.
  MMemSet(&gOffscreens[IMAGE_FG], 0, (MLong)sizeof(TORQOFFSCREEN));
  MMemSet(&gOffscreens[IMAGE_BG], 0, (MLong)sizeof(TORQOFFSCREEN));
  // A face or focus rectangle armed in this session must not reach the
  // next one, whose frames it does not describe.
  MMemSet(&gfaceParam, 0, (MLong)sizeof gfaceParam);
  MMemSet(&gfocusParam, 0, (MLong)sizeof gfocusParam);
  MMemSet(&gfaceRect, 0, (MLong)sizeof gfaceRect);
  global.hRefocusing = nullptr;
  global.hStream = nullptr;
  global.pMem = nullptr;
  global.hMemMgr = nullptr;
}

int addPicFromBuffer(const MByte *data, MLong length, HostBitmap *bitmap,
                     int index, int width, int height) {
  LOGD("###JNI API: addPicFromBuffer");
  // Only the two frame slots take pictures, and the NV21 buffer size must be
  // representable: refuse before anything is decoded.
  if (!bitmap || (index != IMAGE_FG && index != IMAGE_BG) || !usableSize(width, height))
    return KELM_ERR_INVALID_PARAM;
  if (!getBIXT()) {
    LOGE("###JNI Error: addPicFromBuffer getBIXT() == MNull");
    return 5;
  }
  // The engine was opened for one picture size: frames of another size
  // would be read with the wrong geometry.
  if (width != mImageWidth || height != mImageHeight) return KELM_ERR_INVALID_PARAM;
  MHandle stream = MStreamOpenFromMemoryBlock(const_cast<MByte *>(data), length);
  if (!stream) return KELM_ERR_NO_MEMORY;
  MStreamSeek(stream, 0, 0);
  LOGD("###JNI LOG: addPicFromBuffer  MStreamSeek");

  MByte *buffer = static_cast<MByte *>(MMemAlloc(nullptr, width * height * 3 / 2));
  if (!buffer) {
    MStreamClose(stream);
    return KELM_ERR_NO_MEMORY;
  }
  bitmap->dwPixelArrayFormat = VANTREL_BITMAP_NV21;
  bitmap->lWidth = width;
  bitmap->lHeight = height;
  bitmap->pi32Pitch[0] = bitmap->pi32Pitch[1] = bitmap->pi32Pitch[2] = width;
  bitmap->pPlane[0] = buffer;
  bitmap->pPlane[2] = buffer + height * bitmap->pi32Pitch[0];
  bitmap->pPlane[1] = bitmap->pPlane[2] + 1;

  int res = MdBitmapLoad(getBIXT(), stream, 2, bitmap);
  if (res != 0) {
    LOGE("###JNI: error : addPicFromBuffer MdBitmapLoad fail %d", res);
    MMemFree(nullptr, buffer);
    MStreamClose(stream);
    return res;
  }
  LOGD("###JNI LOG: addPicFromBuffer  imageCount %d", index);
  TORQOFFSCREEN built = {};
  res = BuildTORQOFFSCREEN(bitmap, &built);
  if (res != 0) {
    LOGE("###JNI: error : BuildTORQOFFSCREEN fail %d", res);
    MMemFree(nullptr, buffer);
    MStreamClose(stream);
    return res;
  }
  // The slot owns its buffer: the frame it held before is no longer needed.
  if (gOffscreens[index].ppu8Plane[0] && gOffscreens[index].ppu8Plane[0] != buffer)
    MMemFree(nullptr, gOffscreens[index].ppu8Plane[0]);
  gOffscreens[index] = built;
  LOGD("###JNI LOG: addPicFromBuffer  final");
  MStreamClose(stream);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tesq_camera_cambase_FeatureDefocus_init(
    JNIEnv *, jobject, jint width, jint height) {
  mImageWidth = width;
  mImageHeight = height;
  LOGD("###JNI LOG: KELM_Init success width %d ,height %d ", (int)width, (int)height);
  clock_t start = clock();
  int res = initLib();
  if (res != 0) LOGE("###JNI Error: getSecondImageFocusRect KELM_Init fail res= %d", res);
  LOGD("###JNI LOG: [performance] FeatureDefocus_init cost %f",
       (double)((float)(clock() - start) / 1000000.0f));
  return res;
}

JNIEXPORT jint JNICALL
Java_com_tesq_camera_cambase_FeatureDefocus_nativeAddPicFromJpegBuffer(
    JNIEnv *env, jobject, jbyteArray jpeg, jint index, jint width, jint height) {
  if (!jpeg) return 5;
  HostBitmap bitmap = {};
  jbyte *bytes = env->GetByteArrayElements(jpeg, nullptr);
  if (!bytes) {
    LOGD("###JNI LOG: GetByteArrayElements failed");
    return 5;
  }
  jsize length = env->GetArrayLength(jpeg);
  LOGD("###JNI LOG: jpeg buffer length: %d", (int)length);
  int res = addPicFromBuffer(reinterpret_cast<const MByte *>(bytes), length, &bitmap,
                             index, width, height);
  mIsFaceDetected = 0;
  env->ReleaseByteArrayElements(jpeg, bytes, 0);
  return res;
}

JNIEXPORT void JNICALL Java_com_tesq_camera_cambase_FeatureDefocus_nativeReleaseLib(
    JNIEnv *, jobject) {
  LOGD("###JNI LOG: releaseLib ENTER");
  uninitLib();
  LOGD("###JNI LOG: releaseLib ALL DONE");
}

JNIEXPORT jstring JNICALL Java_com_tesq_camera_cambase_FeatureDefocus_getLibraryVersion(
    JNIEnv *env, jobject) {
  KELM_Version version = {};
  KELM_GetVersion(&version);
  LOGD("###JNI LOG: getLibraryVersion: %s ", version.pcVersion);
  LOGD("###JNI LOG: getLibraryVersion BuildDate: %s ", version.pcBuildDate);
  return env->NewStringUTF(version.pcVersion);
}

}  // extern "C"
