package com.tesq.camera.tools;

/**
 * Switches of the host stand-in's face engine and read-outs of the bridge's engine context, for
 * the person-road IoU report (tool only; loaded from the path in {@code defocus.personhooks}).
 */
final class PersonHooks {
  static {
    System.load(System.getProperty("defocus.personhooks"));
  }

  private PersonHooks() {}

  /** Every host hook back to its start (the detector scans again); log not mirrored. */
  static native void reset();

  /** The host detector reports these faces {left, top, right, bottom, host code}... instead. */
  static native void scriptFaces(int[] faces);

  /** The host detector on frame slot 0 or 1: {result, count, then 5 ints per face}. */
  static native int[] detectOnSlot(int slot);

  /** {count, orientation, left, top, right, bottom} of the face armed by the focus request. */
  static native int[] armedFace();

  /** {analysis done, deferred code, faces dropped, count, orientation, 4 ints per kept face}. */
  static native int[] engineState();

  /** {width, height, pixels...} of the engine's work-size subject mask, or null. */
  static native int[] subjectMask();

  /** {width, height, pixels...} of the person mask the builder chose, or null. */
  static native int[] personMask();

  /** Peak bytes of the bridge's 50 MiB manager since the last reset, or -1. */
  static native long managerPeak();
}
