/* Faces between Java and the JNI test and tool libraries: the scripted
 * face engine's faces as they come from Java, and a face as it goes back.
 * Test and tool code only, never part of the library. */
#ifndef VANTREL_TESTHOOKS_JNI_H
#define VANTREL_TESTHOOKS_JNI_H

#include <jni.h>

#include "vantrel.h"

/* Faces given as {left, top, right, bottom, host orientation} quintuples
 * (a null array: none; at most HOST_FACE_MAX are read) into rects and
 * orients, which hold HOST_FACE_MAX entries; returns how many were read. */
static inline jsize vantrel_hook_faces_from_java(JNIEnv *env, jintArray faces, MRECT *rects,
                                                 MLong *orients) {
  jsize n = faces ? env->GetArrayLength(faces) / 5 : 0;
  if (n > HOST_FACE_MAX) n = HOST_FACE_MAX;
  jint v[5 * HOST_FACE_MAX];
  if (n) env->GetIntArrayRegion(faces, 0, 5 * n, v);
  for (jsize i = 0; i < n; ++i) {
    rects[i] = MRECT{v[5 * i], v[5 * i + 1], v[5 * i + 2], v[5 * i + 3]};
    orients[i] = v[5 * i + 4];
  }
  return n;
}

/* {count, orientation, left, top, right, bottom} (the rectangle's entries
 * 0 when rect is null) as a new Java array; null when Java has no memory. */
static inline jintArray vantrel_hook_face_to_java(JNIEnv *env, MLong count, MLong orient,
                                                  const MRECT *rect) {
  jint v[6] = {(jint)count, (jint)orient, 0, 0, 0, 0};
  if (rect) {
    v[2] = rect->left;
    v[3] = rect->top;
    v[4] = rect->right;
    v[5] = rect->bottom;
  }
  jintArray out = env->NewIntArray(6);
  if (out) env->SetIntArrayRegion(out, 0, 6, v);
  return out;
}

#endif
