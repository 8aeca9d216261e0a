package com.tesq.camera.test;

import com.tesq.camera.cambase.FeatureDefocus;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * Bridge scenarios run in a real JVM, one scenario per process (the bridge state is
 * process-wide). Usage: BridgeTest scenarioName.
 */
public final class BridgeTest {
  private static final String TAG = "libvantrel";
  private static final String VERSION = "Velmora_Sorvanti_1.2.12000.127";
  private static int failures = 0;

  private BridgeTest() {}

  public static void main(String[] args) throws Exception {
    if (args.length != 1) {
      System.err.println("usage: BridgeTest scenario");
      System.exit(2);
    }
    HostHooks.reset();
    switch (args[0]) {
      case "lifecycle": lifecycle(); break;
      case "intakeBeforeInit": intakeBeforeInit(); break;
      case "nullArray": nullArray(); break;
      case "corruptJpeg": corruptJpeg(); break;
      case "sizeMismatch": sizeMismatch(); break;
      case "badIntakeArgs": badIntakeArgs(); break;
      case "replaceSlot": replaceSlot(); break;
      case "secondInit": secondInit(); break;
      case "initOutOfMemory": initOutOfMemory(); break;
      case "releaseWithoutInit": releaseWithoutInit(); break;
      case "focusRect": focusRect(); break;
      case "requestsBeforeInit": requestsBeforeInit(); break;
      case "blurBelow15WritesForeground": blurBelow15WritesForeground(); break;
      case "engineFailureWritesForeground": engineFailureWritesForeground(); break;
      case "armedFaceSkipsDetection": armedFaceSkipsDetection(); break;
      case "releaseDisarmsFace": releaseDisarmsFace(); break;
      case "faceFlagNotArmed": faceFlagNotArmed(); break;
      case "detectedFaces": detectedFaces(); break;
      case "unsupportedFaceOrientation": unsupportedFaceOrientation(); break;
      case "faceEngineFailures": faceEngineFailures(); break;
      case "pathFailures": pathFailures(); break;
      case "refocusSamplePair": refocusSamplePair(); break;
      case "boxRoadStays": boxRoadStays(); break;
      default:
        System.err.println("unknown scenario " + args[0]);
        System.exit(2);
    }
    if (failures > 0) {
      System.out.println(args[0] + ": FAILED (" + failures + ")");
      System.exit(1);
    }
    System.out.println(args[0] + ": passed");
  }

  // ---- helpers -----------------------------------------------------------

  static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("check failed: " + what);
    }
  }

  static void checkEq(long expected, long actual, String what) {
    check(expected == actual, what + ": expected " + expected + ", got " + actual);
  }

  static String d(String text) {
    return "3|" + TAG + "|" + text;
  }

  static String e(String text) {
    return "6|" + TAG + "|" + text;
  }

  static List<String> log() {
    return Arrays.asList(HostHooks.logLines());
  }

  /** The log since the last clear must be exactly these lines. */
  static void checkLog(String what, String... expected) {
    List<String> got = log();
    check(got.equals(Arrays.asList(expected)), what + " log was " + got);
    HostHooks.clearLog();
  }

  static boolean hasLine(String line) {
    return log().contains(line);
  }

  static boolean hasPrefix(String prefix) {
    for (String s : log()) {
      if (s.startsWith(prefix)) return true;
    }
    return false;
  }

  /** A 640x480 textured picture as a JPEG, written by the JDK's own encoder. */
  static byte[] fixtureJpeg(int width, int height, int seed) throws IOException {
    BufferedImage img = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        int r = (x * 255 / width + seed * 40) & 255;
        int g = (y * 255 / height) & 255;
        int b = ((x / 16 + y / 16) % 2 == 0) ? 200 : 60;
        img.setRGB(x, y, (r << 16) | (g << 8) | b);
      }
    }
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    ImageIO.write(img, "jpg", out);
    return out.toByteArray();
  }

  static class Frame {
    byte[] jpeg;
    int width;
    int height;
    BufferedImage decoded;
  }

  static Frame frame(byte[] jpeg) throws IOException {
    Frame f = new Frame();
    f.jpeg = jpeg;
    f.decoded = ImageIO.read(new java.io.ByteArrayInputStream(jpeg));
    f.width = f.decoded.getWidth();
    f.height = f.decoded.getHeight();
    return f;
  }

  /** The bundled sample pair when present, else generated frames. */
  static Frame[] samplePair() throws IOException {
    String dir = System.getProperty("defocus.samples");
    File fg = new File(dir, "fg.jpg");
    File bg = new File(dir, "bg.jpg");
    if (fg.isFile() && bg.isFile()) {
      return new Frame[] {frame(Files.readAllBytes(fg.toPath())),
                          frame(Files.readAllBytes(bg.toPath()))};
    }
    System.out.println("note: no sample pair in " + dir + ", using generated frames");
    return new Frame[] {frame(fixtureJpeg(640, 480, 0)), frame(fixtureJpeg(640, 480, 1))};
  }

  /** Decoded luma of the slot agrees with the JDK's decoding of the same JPEG. */
  static void checkLuma(int slot, Frame f) {
    int worst = 0;
    for (int y = 1; y < f.height; y += f.height / 7) {
      for (int x = 1; x < f.width; x += f.width / 9) {
        int rgb = f.decoded.getRGB(x, y);
        double yy = 0.299 * ((rgb >> 16) & 255) + 0.587 * ((rgb >> 8) & 255) + 0.114 * (rgb & 255);
        worst = Math.max(worst, (int) Math.abs(Math.round(yy) - HostHooks.luma(slot, x, y)));
      }
    }
    check(worst <= 4, "slot " + slot + " luma differs from the JDK decode by " + worst);
  }

  static final int W = 640;
  static final int H = 480;

  /** Opens the bridge on a generated 640x480 pair; returns the foreground frame. */
  static Frame openPair(FeatureDefocus lib) throws IOException {
    Frame fg = frame(fixtureJpeg(W, H, 0));
    checkEq(0, lib.init(W, H), "init");
    checkEq(0, lib.nativeAddPicFromJpegBuffer(fg.jpeg, 0, W, H), "foreground intake");
    checkEq(0, lib.nativeAddPicFromJpegBuffer(fixtureJpeg(W, H, 2), 1, W, H), "background intake");
    HostHooks.clearLog();
    return fg;
  }

  static File tempJpeg() throws IOException {
    File f = File.createTempFile("defocus", ".jpg");
    f.delete();
    f.deleteOnExit();
    return f;
  }

  /** The JPEG at path shows the same picture as the frame, within JPEG tolerance. */
  static void checkPicture(File path, Frame expected, String what) throws IOException {
    check(path.isFile(), what + ": file written");
    if (!path.isFile()) return;
    BufferedImage got = ImageIO.read(path);
    check(got.getWidth() == expected.width && got.getHeight() == expected.height, what + ": size");
    long sum = 0;
    long n = 0;
    for (int y = 0; y < expected.height; y += 3) {
      for (int x = 0; x < expected.width; x += 3) {
        int a = got.getRGB(x, y);
        int b = expected.decoded.getRGB(x, y);
        for (int sh = 0; sh <= 16; sh += 8) {
          sum += Math.abs(((a >> sh) & 255) - ((b >> sh) & 255));
          n++;
        }
      }
    }
    double mean = (double) sum / n;
    check(mean < 4.0, what + ": mean difference " + mean);
  }

  static int[] slot(int index) {
    return HostHooks.slot(index);
  }

  // ---- scenarios ---------------------------------------------------------

  static void lifecycle() throws IOException {
    Frame[] pair = samplePair();
    int w = pair[0].width;
    int h = pair[0].height;
    long heapBefore = HostHooks.heapLive();
    FeatureDefocus lib = new FeatureDefocus();

    checkEq(0, lib.init(w, h), "init");
    List<String> initLog = log();
    check(initLog.size() == 4, "init writes four lines: " + initLog);
    check(initLog.get(0).equals(d("###JNI LOG: KELM_Init success width " + w + " ,height " + h + " ")),
        "first init line " + initLog);
    check(initLog.get(1).equals(d(" global.pMem Created")), "block line " + initLog);
    check(initLog.get(2).equals(d("global.hMemMgr Created")), "manager line " + initLog);
    check(initLog.get(3).startsWith(d("###JNI LOG: [performance] FeatureDefocus_init cost ")),
        "cost line " + initLog);
    check(HostHooks.engineOpen(), "engine open after init");
    HostHooks.clearLog();

    for (int slot = 0; slot < 2; slot++) {
      HostHooks.setFaceDetectedFlag(1);
      checkEq(0, lib.nativeAddPicFromJpegBuffer(pair[slot].jpeg, slot, w, h), "intake " + slot);
      checkLog("intake " + slot,
          d("###JNI LOG: jpeg buffer length: " + pair[slot].jpeg.length),
          d("###JNI API: addPicFromBuffer"),
          d("###JNI LOG: addPicFromBuffer  MStreamSeek"),
          d("###JNI LOG: addPicFromBuffer  imageCount " + slot),
          d("###JNI LOG: addPicFromBuffer  final"));
      checkEq(0, HostHooks.faceDetectedFlag(), "intake clears the face flag");
      int[] s = slot(slot);
      checkEq(0x802, s[0], "slot format");
      checkEq(w, s[1], "slot width");
      checkEq(h, s[2], "slot height");
      check(s[3] == 1 && s[4] == 1, "slot planes set");
      checkEq(w, s[5], "luma pitch");
      checkEq(w, s[6], "chroma pitch");
      checkLuma(slot, pair[slot]);
    }

    String version = lib.getLibraryVersion();
    check(VERSION.equals(version), "version text " + version);
    checkLog("version",
        d("###JNI LOG: getLibraryVersion: " + VERSION + " "),
        d("###JNI LOG: getLibraryVersion BuildDate: 01/07/2015 "));

    lib.nativeReleaseLib();
    checkLog("release",
        d("###JNI LOG: releaseLib ENTER"),
        d("###JNI LOG: uninitLib KELM_Uninit(&global.hRefocusing)"),
        d("###JNI LOG: uninitLib MMemMgrDestroy(global.hMemMgr)"),
        d("###JNI LOG: uninitLib MMemFree(MNull,global.pMem)"),
        d("###JNI LOG: uninitLib gOffscreens[IMAGE_FG].ppu8Plane"),
        d("###JNI LOG: uninitLib gOffscreens[IMAGE_BG].ppu8Plane[0]"),
        d("###JNI LOG: releaseLib ALL DONE"));
    checkEq(0, HostHooks.lastDestroyLive(), "engine memory all returned before the manager ends");
    checkEq(heapBefore, HostHooks.heapLive(), "heap blocks after release");
    check(!HostHooks.engineOpen(), "engine closed after release");
    for (int slot = 0; slot < 2; slot++) {
      int[] s = slot(slot);
      check(s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0, "slot " + slot + " cleared");
    }

    lib.nativeReleaseLib();
    checkLog("second release",
        d("###JNI LOG: releaseLib ENTER"), d("###JNI LOG: releaseLib ALL DONE"));
  }

  static void intakeBeforeInit() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    byte[] jpeg = fixtureJpeg(640, 480, 0);
    HostHooks.setFaceDetectedFlag(1);
    checkEq(5, lib.nativeAddPicFromJpegBuffer(jpeg, 0, 640, 480), "intake without host context");
    check(hasLine(e("###JNI Error: addPicFromBuffer getBIXT() == MNull")), "no-context line");
    checkEq(0, HostHooks.faceDetectedFlag(), "flag cleared after any decode attempt");
    checkEq(0, slot(0)[3], "slot unchanged");
  }

  static void nullArray() {
    FeatureDefocus lib = new FeatureDefocus();
    checkEq(0, lib.init(640, 480), "init");
    HostHooks.setFaceDetectedFlag(1);
    HostHooks.clearLog();
    checkEq(5, lib.nativeAddPicFromJpegBuffer(null, 0, 640, 480), "null array");
    checkEq(1, HostHooks.faceDetectedFlag(), "flag kept for a null array");
    checkLog("null array");
    lib.nativeReleaseLib();
  }

  static void corruptJpeg() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    checkEq(0, lib.init(640, 480), "init");
    byte[] good = fixtureJpeg(640, 480, 0);
    checkEq(0, lib.nativeAddPicFromJpegBuffer(good, 0, 640, 480), "good intake");
    int before = HostHooks.luma(0, 100, 100);
    long heap = HostHooks.heapLive();

    byte[][] bad = {
      Arrays.copyOf(good, good.length / 2),              // truncated
      Arrays.copyOf(good, 200),                          // header only
      new byte[] {1, 2, 3, 4, 5, 6, 7, 8},               // not a JPEG
    };
    for (int i = 0; i < bad.length; i++) {
      HostHooks.clearLog();
      HostHooks.setFaceDetectedFlag(1);
      int res = lib.nativeAddPicFromJpegBuffer(bad[i], 0, 640, 480);
      check(res != 0, "corrupt case " + i + " refused");
      check(hasLine(e("###JNI: error : addPicFromBuffer MdBitmapLoad fail " + res)),
          "decode failure line for case " + i + ": " + log());
      checkEq(0, HostHooks.faceDetectedFlag(), "flag cleared after a failed decode");
      checkEq(before, HostHooks.luma(0, 100, 100), "slot keeps its frame");
      checkEq(heap, HostHooks.heapLive(), "failed intake frees its buffer");
    }
    lib.nativeReleaseLib();
  }

  static void sizeMismatch() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    checkEq(0, lib.init(640, 480), "init");
    byte[] jpeg = fixtureJpeg(640, 480, 0);
    long heap = HostHooks.heapLive();
    int[][] sizes = {{642, 480}, {640, 478}, {320, 240}, {1280, 960}};
    for (int[] s : sizes) {
      int res = lib.nativeAddPicFromJpegBuffer(jpeg, 1, s[0], s[1]);
      check(res != 0, "size " + s[0] + "x" + s[1] + " refused");
      checkEq(0, slot(1)[3], "slot stays empty");
      checkEq(heap, HostHooks.heapLive(), "buffer released");
    }
    lib.nativeReleaseLib();
  }

  static void badIntakeArgs() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    checkEq(0, lib.init(640, 480), "init");
    byte[] jpeg = fixtureJpeg(640, 480, 0);
    int[][] cases = {
      // index, width, height
      {2, 640, 480}, {-1, 640, 480}, {3, 640, 480},
      {0, 641, 480}, {0, 640, 481}, {0, 0, 480}, {0, 640, 0}, {0, -640, 480},
      {0, 65536, 65536}, {1, 40000, 20000},
    };
    for (int[] c : cases) {
      HostHooks.clearLog();
      int res = lib.nativeAddPicFromJpegBuffer(jpeg, c[0], c[1], c[2]);
      String what = "index " + c[0] + " size " + c[1] + "x" + c[2];
      checkEq(2, res, what);
      check(!hasLine(d("###JNI LOG: addPicFromBuffer  MStreamSeek")), what + " decoded nothing");
    }
    for (int i = 0; i < 3; i++) checkEq(0, slot(i)[3], "slot " + i + " untouched");
    lib.nativeReleaseLib();
  }

  static void replaceSlot() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    checkEq(0, lib.init(640, 480), "init");
    checkEq(0, lib.nativeAddPicFromJpegBuffer(fixtureJpeg(640, 480, 0), 0, 640, 480), "first");
    long heap = HostHooks.heapLive();
    int first = HostHooks.luma(0, 10, 10);
    checkEq(0, lib.nativeAddPicFromJpegBuffer(fixtureJpeg(640, 480, 3), 0, 640, 480), "second");
    checkEq(heap, HostHooks.heapLive(), "the replaced frame's buffer is freed");
    check(first != HostHooks.luma(0, 10, 10), "slot holds the new frame");
    lib.nativeReleaseLib();
    checkEq(0, HostHooks.lastDestroyLive(), "nothing left in the manager");
  }

  static void secondInit() {
    FeatureDefocus lib = new FeatureDefocus();
    checkEq(0, lib.init(640, 480), "init");
    long live = HostHooks.managerLive();
    check(live > 0, "context lives in the manager");
    checkEq(0, lib.init(1280, 960), "second init");
    checkEq(live, HostHooks.managerLive(), "the earlier context is released");
    lib.nativeReleaseLib();
    checkEq(0, HostHooks.lastDestroyLive(), "nothing left in the manager");
  }

  static void initOutOfMemory() {
    FeatureDefocus lib = new FeatureDefocus();
    long heap = HostHooks.heapLive();
    // The 50 MiB block cannot be had.
    HostHooks.failAlloc(1, 1);
    checkEq(4, lib.init(640, 480), "init without block");
    check(hasLine(e("###JNI LOG: getSecondImageFocusRect KELM_Init fail res= 4")), "initLib line");
    check(hasLine(e("###JNI Error: getSecondImageFocusRect KELM_Init fail res= 4")), "init line");
    check(hasLine(d("###JNI LOG: KELM_Init success width 640 ,height 480 ")), "success line kept");
    check(hasPrefix(d("###JNI LOG: [performance] FeatureDefocus_init cost ")), "cost line kept");
    check(!HostHooks.engineOpen(), "engine not open");
    HostHooks.clearLog();

    // The block is there but the engine context cannot be allocated.
    HostHooks.failAlloc(0, 2);
    checkEq(4, lib.init(640, 480), "init with the engine out of memory");
    check(hasLine(e("###JNI Error: getSecondImageFocusRect KELM_Init fail res= 4")), "init line");
    check(!HostHooks.engineOpen(), "engine not open");

    // A later init on the kept block and manager works.
    checkEq(0, lib.init(640, 480), "init after failures");
    lib.nativeReleaseLib();
    checkEq(heap, HostHooks.heapLive(), "heap back to where it was");
  }

  static void releaseWithoutInit() {
    FeatureDefocus lib = new FeatureDefocus();
    lib.nativeReleaseLib();
    checkLog("release without init",
        d("###JNI LOG: releaseLib ENTER"), d("###JNI LOG: releaseLib ALL DONE"));
  }

  // ---- requests -----------------------------------------------------------

  static void focusRect() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openPair(lib);
    // 640x480, angle 0, user rectangle centred at x = 100: s = 60, candidates in the top right.
    int[] r = lib.getSecondImageFocusRect(0, 0, 80, 200, 120, 240);
    check(r != null && r.length == 4, "rectangle returned");
    if (r != null) {
      check(r[2] - r[0] == 60 && r[3] - r[1] == 60, "block of side 60");
      check((r[0] == 460 || r[0] == 520) && (r[1] == 60 || r[1] == 120), "top-right candidate");
      check(hasLine(d("###JNI LOG: KELM_GetFocusRect First Focus RECT= (80,200),(120,240), "
          + "CameraAngle = 0 ")), "first line");
      check(hasLine(d("###JNI LOG: ++KELM_GetFocusRect")), "++ line");
      check(hasLine(d("###JNI LOG: --KELM_GetFocusRect")), "-- line");
      check(hasLine(d("###JNI LOG: KELM_GetFocusRect success Background Focus RECT= (" + r[0] + ","
          + r[1] + "),(" + r[2] + "," + r[3] + ")")), "success line " + log());
    }
    HostHooks.clearLog();
    check(lib.getSecondImageFocusRect(45, 0, 80, 200, 120, 240) == null, "angle 45 refused");
    check(hasLine(e("###JNI LOG: getSecondImageFocusRect KELM_GetFocusRect fail res= 2")),
        "failure line");
    check(lib.getSecondImageFocusRect(0, 0, 0, 0, W + 1, 10) == null, "right = W + 1 refused");
    check(lib.getSecondImageFocusRect(0, 0, 0, 0, W, 10) != null, "right = W accepted");
    lib.nativeReleaseLib();
  }

  static void requestsBeforeInit() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    check(lib.getSecondImageFocusRect(0, 0, 10, 10, 20, 20) == null, "focus request refused");
    check(hasLine(d("###JNI LOG: KELM_GetFocusRect res = MERR_BAD_STATE")), "bad state line");
    File out = tempJpeg();
    checkEq(2, lib.doDefocus(out.getPath(), 50, 0), "defocus refused");
    check(hasLine(e("###JNI LErrorOG: doDefocus global handle is null")), "null handle line");
    check(!out.exists(), "no file");
    // After a release the frames are gone: a request cannot read stale slots.
    openPair(lib);
    lib.nativeReleaseLib();
    checkEq(0, lib.init(W, H), "init again");
    HostHooks.clearLog();
    check(lib.getSecondImageFocusRect(0, 0, 10, 10, 20, 20) == null, "no frame after release");
    checkEq(2, lib.doDefocus(out.getPath(), 50, 0), "no frames after release");
    check(!out.exists(), "no file");
    lib.nativeReleaseLib();
  }

  static void blurBelow15WritesForeground() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    Frame fg = openPair(lib);
    File out = tempJpeg();
    checkEq(0, lib.doDefocus(out.getPath(), 14, 90), "blur 14");
    checkPicture(out, fg, "blur 14");
    check(hasLine(d("###JNI LOG: doRefocus orientation 90 ")), "orientation line");
    check(hasLine(d("###JNI LOG: KELM_DoRefocusing default param soft= 14, depth = 50, quality = 1 ")),
        "parameter line");
    check(hasLine(d("###JNI LOG: [performance] param.lSoftExtent < 15 return FG")), "FG line");
    check(!hasLine(e("Velmora_Sorvanti_1.2.12000.127").replace(TAG, "Sorvanti")),
        "engine not run for blur 14");
    checkEq(1, HostHooks.detectorCalls(), "detector runs once for the pair");
    lib.nativeReleaseLib();
  }

  static void engineFailureWritesForeground() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    Frame fg = openPair(lib);
    File out = tempJpeg();
    int res = lib.doDefocus(out.getPath(), 15, 0);
    check(hasLine("6|Sorvanti|Velmora_Sorvanti_1.2.12000.127"), "engine ran for blur 15");
    if (res != 0) {
      check(hasLine(d("###JNI LOG: KELM_DoRefocusing fail res = " + res + " ")), "failure line");
      checkPicture(out, fg, "engine failure writes the foreground");
    } else {
      check(out.isFile(), "result written");
    }
    // A second request on the same pair runs no detection.
    HostHooks.clearLog();
    File out2 = tempJpeg();
    checkEq(res, lib.doDefocus(out2.getPath(), 40, 0), "second request");
    checkEq(1, HostHooks.detectorCalls(), "no second detection");
    check(!hasPrefix(d("###JNI LOG: KELM_DoRefocusing param face")), "no face lines");
    check(out2.isFile(), "second file written");
    lib.nativeReleaseLib();
  }

  static void armedFaceSkipsDetection() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openPair(lib);
    int[] r = lib.getSecondImageFocusRect(90, 1, 200, 80, 240, 120);
    check(r != null, "focus request");
    int[] armed = HostHooks.armedFace();
    checkEq(1, armed[0], "one face armed");
    checkEq(1, armed[1], "angle 90 gives orientation 1");
    // The face is the user's rectangle, not the background block returned.
    check(armed[2] == 200 && armed[3] == 80 && armed[4] == 240 && armed[5] == 120,
        "the face is the user's rectangle");
    check(r != null && !(r[0] == 200 && r[1] == 80 && r[2] == 240 && r[3] == 120),
        "the returned block is another rectangle");
    HostHooks.clearLog();
    File out = tempJpeg();
    lib.doDefocus(out.getPath(), 30, 0);
    checkEq(0, HostHooks.detectorCalls(), "host detector not run");
    check(hasLine(e("###JNI Error: doDefocus faces=1")), "faces line");
    checkEq(0, HostHooks.armedFace()[0], "the request consumed the face");
    check(out.isFile(), "file written");
    lib.nativeReleaseLib();
  }

  // A face armed in one session does not reach the next: its first defocus
  // runs the host detector on its own frames.
  static void releaseDisarmsFace() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openPair(lib);
    check(lib.getSecondImageFocusRect(90, 1, 200, 80, 240, 120) != null, "focus request");
    checkEq(1, HostHooks.armedFace()[0], "one face armed");
    lib.nativeReleaseLib();
    checkEq(0, HostHooks.armedFace()[0], "release disarms the face");
    openPair(lib);
    File out = tempJpeg();
    lib.doDefocus(out.getPath(), 30, 0);
    checkEq(1, HostHooks.detectorCalls(), "the new session runs the detector");
    check(!hasLine(e("###JNI Error: doDefocus faces=1")), "no stale face handed to the engine");
    check(out.isFile(), "file written");
    lib.nativeReleaseLib();
  }

  static void faceFlagNotArmed() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openPair(lib);
    int[][] orient = {{0, 2}, {180, 3}};
    for (int[] o : orient) {
      check(lib.getSecondImageFocusRect(o[0], 1, 80, 200, 120, 240) != null, "request " + o[0]);
      checkEq(o[1], HostHooks.armedFace()[1], "orientation for angle " + o[0]);
    }
    // Angle 270 has no orientation and a failed request arms nothing.
    File out = tempJpeg();
    lib.doDefocus(out.getPath(), 14, 0);  // consume
    check(lib.getSecondImageFocusRect(270, 1, 200, 80, 240, 120) != null, "request 270");
    checkEq(0, HostHooks.armedFace()[0], "angle 270 not armed");
    check(lib.getSecondImageFocusRect(0, 1, 0, 0, W + 1, 10) == null, "failed request");
    checkEq(0, HostHooks.armedFace()[0], "failed request not armed");
    // An armed face does not survive a later failed or 270-degree request,
    // which leave an unchecked or orientation-less rectangle behind it.
    check(lib.getSecondImageFocusRect(0, 1, 80, 200, 120, 240) != null, "arm again");
    checkEq(1, HostHooks.armedFace()[0], "armed");
    check(lib.getSecondImageFocusRect(0, 0, -5, 0, 10, 10) == null, "failed unflagged request");
    checkEq(0, HostHooks.armedFace()[0], "disarmed by the failure");
    check(lib.getSecondImageFocusRect(0, 1, 80, 200, 120, 240) != null, "arm again");
    check(lib.getSecondImageFocusRect(270, 1, 200, 80, 240, 120) != null, "request 270");
    checkEq(0, HostHooks.armedFace()[0], "disarmed by a flagged 270 request");
    lib.nativeReleaseLib();
  }

  static void detectedFaces() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openPair(lib);
    // Fifteen faces reported, ten written: the bridge hands the engine ten.
    int[] faces = new int[50];
    for (int i = 0; i < 10; i++) {
      faces[5 * i] = 10 + 20 * i;
      faces[5 * i + 1] = 100;
      faces[5 * i + 2] = 30 + 20 * i;
      faces[5 * i + 3] = 120;
      faces[5 * i + 4] = 6;
    }
    HostHooks.scriptFaces(0, 0, 15, faces);
    File out = tempJpeg();
    int res = lib.doDefocus(out.getPath(), 50, 0);
    checkEq(1, HostHooks.detectorCalls(), "detector ran");
    check(hasLine(d("###JNI LOG: KELM_DoRefocusing param face=0")), "count line before detection");
    check(hasLine(d("###JNI LOG: KELM_DoRefocusing param face num = 10, lFaceOrient = 2")),
        "face line " + log());
    check(res != 54, "the engine saw only valid rectangles (result " + res + ")");
    check(out.isFile(), "file written");
    lib.nativeReleaseLib();
  }

  static void unsupportedFaceOrientation() throws IOException {
    int[] codes = {4, 8, 9, 0, 13};
    for (int code : codes) {
      FeatureDefocus lib = new FeatureDefocus();
      openPair(lib);
      HostHooks.scriptFaces(0, 0, 1, new int[] {10, 10, 50, 50, code});
      File out = tempJpeg();
      checkEq(2, lib.doDefocus(out.getPath(), 50, 0), "host orientation " + code);
      check(hasLine(d("###JNI LOG: KELM_DoRefocusing face lFaceOrient = " + code
          + ", not supported.")), "unsupported line");
      check(!out.exists(), "no file for orientation " + code);
      lib.nativeReleaseLib();
    }
  }

  static void faceEngineFailures() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openPair(lib);
    long heap = HostHooks.heapLive();
    HostHooks.scriptFaces(7, 0, 0, null);
    File out = tempJpeg();
    checkEq(7, lib.doDefocus(out.getPath(), 50, 0), "face engine start-up failure");
    check(hasLine(e("###JNI Error: doDefocus HUX_InitialFaceEngine fail res= 7")), "line");
    check(!out.exists(), "no file");
    checkEq(heap, HostHooks.heapLive(), "face block released");
    // The flag was set before the failure: the next request does not retry.
    HostHooks.scriptFaces(0, 0, 0, null);
    checkEq(0, lib.doDefocus(out.getPath(), 10, 0), "next request");
    checkEq(0, HostHooks.detectorCalls(), "no retry for the same pair");

    // The 10 MiB face block cannot be had.
    checkEq(0, lib.nativeAddPicFromJpegBuffer(fixtureJpeg(W, H, 2), 1, W, H), "new pair");
    HostHooks.clearLog();
    HostHooks.failAlloc(1, 1);
    File out2 = tempJpeg();
    checkEq(4, lib.doDefocus(out2.getPath(), 50, 0), "face block OOM");
    check(hasLine(e("###JNI Error: doDefocus pMemFace OOM")), "OOM line");
    check(!out2.exists(), "no file");
    checkEq(heap, HostHooks.heapLive(), "nothing left behind");
    lib.nativeReleaseLib();
  }

  static void pathFailures() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openPair(lib);
    checkEq(4, lib.doDefocus(null, 50, 0), "null path");
    check(hasLine(e("###JNI Error: doDefocus nativeDstStringFilePath OOM")), "path OOM line");
    int res = lib.doDefocus("/nonexistent-dir/out.jpg", 14, 0);
    check(res != 0, "unwritable path reported (" + res + ")");
    lib.nativeReleaseLib();
    checkEq(0, HostHooks.lastDestroyLive(), "nothing left in the manager");
  }

  // ---- the whole road ------------------------------------------------------

  /** Mean squared horizontal gradient of the luma, inside or outside a mask. */
  static double gradientEnergy(BufferedImage img, BufferedImage mask, boolean inside) {
    double sum = 0;
    long n = 0;
    for (int y = 2; y < img.getHeight() - 2; y += 2) {
      for (int x = 2; x < img.getWidth() - 2; x += 2) {
        // Keep away from the outline, where both frames mix.
        boolean in = true;
        boolean out = true;
        for (int d = -12; d <= 12; d += 12) {
          int mx = Math.min(Math.max(x + d, 0), img.getWidth() - 1);
          int my = Math.min(Math.max(y + d, 0), img.getHeight() - 1);
          boolean m = (mask.getRGB(mx, my) & 255) > 127;
          in &= m;
          out &= !m;
        }
        if (inside ? !in : !out) continue;
        int a = img.getRGB(x, y) & 0xff00;
        int b = img.getRGB(x + 1, y) & 0xff00;
        double g = ((a - b) >> 8);
        sum += g * g;
        n++;
      }
    }
    return n == 0 ? 0 : sum / n;
  }

  /** Opens the bridge on the bundled sample pair; returns the foreground frame. */
  static Frame openSamplePair(FeatureDefocus lib) throws IOException {
    String dir = System.getProperty("defocus.samples");
    Frame fg = frame(Files.readAllBytes(new File(dir, "fg.jpg").toPath()));
    byte[] bg = Files.readAllBytes(new File(dir, "bg.jpg").toPath());
    checkEq(0, lib.init(fg.width, fg.height), "init");
    checkEq(0, lib.nativeAddPicFromJpegBuffer(fg.jpeg, 0, fg.width, fg.height), "foreground");
    int side = Math.min(fg.width, fg.height) / 4;
    check(lib.getSecondImageFocusRect(0, 0, (fg.width - side) / 2, (fg.height - side) / 2,
        (fg.width + side) / 2, (fg.height + side) / 2) != null, "focus rectangle");
    checkEq(0, lib.nativeAddPicFromJpegBuffer(bg, 1, fg.width, fg.height), "background");
    return fg;
  }

  static void refocusSamplePair() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    Frame fg = openSamplePair(lib);
    BufferedImage mask =
        ImageIO.read(new File(System.getProperty("defocus.samples"), "mask.png"));
    File out = tempJpeg();
    checkEq(0, lib.doDefocus(out.getPath(), 60, 0), "defocus");
    check(out.isFile(), "result written");
    if (out.isFile()) {
      BufferedImage got = ImageIO.read(out);
      double fgOut = gradientEnergy(fg.decoded, mask, false);
      double resOut = gradientEnergy(got, mask, false);
      double fgIn = gradientEnergy(fg.decoded, mask, true);
      double resIn = gradientEnergy(got, mask, true);
      System.out.printf("gradient energy: background %.2f -> %.2f, subject %.2f -> %.2f%n",
          fgOut, resOut, fgIn, resIn);
      check(resOut < 0.5 * fgOut, "background blurred further");
      check(resIn > 0.8 * fgIn, "subject kept sharp");
    }
    lib.nativeReleaseLib();
    checkEq(0, HostHooks.lastDestroyLive(), "nothing left in the manager");
  }

  static void boxRoadStays() throws IOException {
    FeatureDefocus lib = new FeatureDefocus();
    openSamplePair(lib);
    int first = HostHooks.refocusWithQuality(2);
    checkEq(0, first, "box render through the C interface");
    checkEq(2, HostHooks.renderQuality(), "the box renderer is fixed by the first render");
    File out = tempJpeg();
    int res = lib.doDefocus(out.getPath(), 50, 0);  // the bridge asks for the lens blur
    checkEq(first, res, "same verdict on the same pair");
    checkEq(2, HostHooks.renderQuality(), "the box renderer stays");
    check(out.isFile(), "file written");
    lib.nativeReleaseLib();
  }
}
