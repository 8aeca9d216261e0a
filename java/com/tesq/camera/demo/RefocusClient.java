package com.tesq.camera.demo;

import com.tesq.camera.cambase.FeatureDefocus;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.Iterator;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;

/**
 * Drives the library the way the camera application does: init, foreground intake, focus
 * rectangle request, background intake, defocus request, release.
 *
 * <p>Usage: RefocusClient foreground.jpg background.jpg output.jpg [blurAmount]
 */
public final class RefocusClient {
  private RefocusClient() {}

  static int[] jpegSize(File file) throws IOException {
    try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
      Iterator<ImageReader> readers = ImageIO.getImageReaders(in);
      if (!readers.hasNext()) throw new IOException("not an image: " + file);
      ImageReader reader = readers.next();
      try {
        reader.setInput(in);
        return new int[] {reader.getWidth(0), reader.getHeight(0)};
      } finally {
        reader.dispose();
      }
    }
  }

  public static void main(String[] args) throws IOException {
    if (args.length < 3) {
      System.err.println("usage: RefocusClient foreground.jpg background.jpg output.jpg [blurAmount]");
      System.exit(2);
    }
    File fgFile = new File(args[0]);
    File bgFile = new File(args[1]);
    String out = args[2];
    int amount = args.length > 3 ? Integer.parseInt(args[3]) : 50;
    int[] size = jpegSize(fgFile);
    int width = size[0];
    int height = size[1];

    FeatureDefocus lib = new FeatureDefocus();
    System.out.println("library version: " + lib.getLibraryVersion());
    int res = lib.init(width, height);
    check("init", res);
    check("foreground intake",
        lib.nativeAddPicFromJpegBuffer(Files.readAllBytes(fgFile.toPath()), 0, width, height));
    int side = Math.min(width, height) / 4;
    int[] rect = lib.getSecondImageFocusRect(0, 0, (width - side) / 2, (height - side) / 2,
        (width + side) / 2, (height + side) / 2);
    if (rect != null) {
      System.out.printf("background focus rectangle: (%d,%d)-(%d,%d)%n",
          rect[0], rect[1], rect[2], rect[3]);
    } else {
      System.out.println("no background focus rectangle");
    }
    check("background intake",
        lib.nativeAddPicFromJpegBuffer(Files.readAllBytes(bgFile.toPath()), 1, width, height));
    res = lib.doDefocus(out, amount, 0);
    System.out.println("doDefocus result: " + res);
    int status = res == 0 ? 0 : 1;
    lib.nativeReleaseLib();
    System.exit(status);
  }

  private static void check(String what, int res) {
    if (res != 0) {
      System.err.println(what + " failed: " + res);
      System.exit(1);
    }
    System.out.println(what + ": ok");
  }
}
