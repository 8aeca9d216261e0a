package com.tesq.camera.test;

/** Test hooks of the host library stand-in and the bridge state. */
final class HostHooks {
  static {
    System.load(System.getProperty("defocus.hooks"));
  }

  private HostHooks() {}

  static native void reset();

  /** which: 0 any allocation, 1 the C heap, 2 the bridge's memory manager. */
  static native void failAlloc(int which, int nth);

  static native long heapLive();

  static native long managerLive();

  static native long lastDestroyLive();

  static native void clearLog();

  static native String[] logLines();

  static native int faceDetectedFlag();

  static native void setFaceDetectedFlag(int value);

  static native int[] slot(int index);

  static native int luma(int index, int x, int y);

  static native boolean engineOpen();

  /** faces: {left, top, right, bottom, host orientation} per face. */
  static native void scriptFaces(int initCode, int detectCode, int count, int[] faces);

  static native long detectorCalls();

  /** {count, orientation, left, top, right, bottom} of the face armed for the next request. */
  static native int[] armedFace();

  /** Renders the open frame pair through the C interface with this quality; its result. */
  static native int refocusWithQuality(int quality);

  /** The renderer fixed for the open engine context (0 none yet, 1 lens, 2 box). */
  static native int renderQuality();
}
