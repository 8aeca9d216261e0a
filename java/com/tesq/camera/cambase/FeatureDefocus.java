package com.tesq.camera.cambase;

/**
 * Native interface of the defocus library as the camera application sees it.
 *
 * <p>The library is loaded from the path in the system property {@code defocus.lib} when it is set,
 * otherwise as {@code libdefocus.so} from {@code java.library.path}.
 */
public class FeatureDefocus {
  static {
    String path = System.getProperty("defocus.lib");
    if (path != null && !path.isEmpty()) {
      System.load(path);
    } else {
      System.loadLibrary("defocus");
    }
  }

  /** Opens the engine for pictures of the given size; 0 on success. */
  public native int init(int width, int height);

  /** Decodes a JPEG frame into slot 0 (foreground) or 1 (background). */
  public native int nativeAddPicFromJpegBuffer(byte[] jpeg, int index, int width, int height);

  /**
   * Hands the user's focus rectangle and the camera angle to the engine; returns {left, top,
   * right, bottom} of the rectangle the background frame should be focused on, or null.
   */
  public native int[] getSecondImageFocusRect(
      int angle, int faceFlag, int left, int top, int right, int bottom);

  /** Renders the defocused picture and writes it as a JPEG file at path. */
  public native int doDefocus(String path, int blurAmount, int orientation);

  /** Closes the engine and frees every frame. */
  public native void nativeReleaseLib();

  /** The engine's version text. */
  public native String getLibraryVersion();
}
