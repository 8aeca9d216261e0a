package com.tesq.camera.tools;

import com.tesq.camera.cambase.FeatureDefocus;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Person-road report through the Java client: every scene of DIR (one subdirectory with fg.jpg,
 * bg.jpg, mask.pgm and pair.json holding {@code face_rect}, as tools/person_scenes.py writes
 * them) goes through {@link FeatureDefocus} as the camera application drives it (init,
 * foreground intake, focus-rectangle request, background intake, doDefocus with blur amount 50,
 * release), once per road:
 *
 * <ul>
 *   <li>{@code object}: the host detector is switched to report no face, so the engine takes
 *       the object road;
 *   <li>{@code detector}: the host stand-in's detector scans the background frame (as the bridge
 *       runs it) and the engine gets what it finds;
 *   <li>{@code detector-fg}: the same detector scans the foreground frame (subject in focus)
 *       first, and is then switched to report what it found there;
 *   <li>{@code true-face}: the host detector is switched to report the true face rectangle
 *       (upright), which takes the detector out of the comparison;
 *   <li>{@code focus-rect}: the true face rectangle goes to {@code getSecondImageFocusRect} with
 *       the face flag set; the detector does not run and the engine gets the face the bridge
 *       arms (the report shows it beside the true face).
 * </ul>
 *
 * <p>After each request the engine's work-size subject mask (and the person mask the builder
 * chose, when there is one) is compared with the true mask sampled at the centres of the work
 * cells. Usage: PersonIouReport [--markdown] [--angle A] [--save] DIR. --angle is the camera
 * angle of the focus request (default 90: the bridge arms an upright face for it; 0 arms
 * orientation 2). --save keeps each road's picture as refocused_ROAD.jpg in the scene's
 * directory. Exit status: 0, or 1 when a scene could not be read.
 */
public final class PersonIouReport {
  private static final String[] ROADS = {
      "object", "detector", "detector-fg", "true-face", "focus-rect"};
  private static final int BLUR = 50;

  private PersonIouReport() {}

  static final class Scene {
    String name;
    File dir;
    int width;
    int height;
    int[] face; // left, top, right, bottom
    byte[] fg;
    byte[] bg;
    byte[] truth; // width x height, >= 128 is the subject
  }

  static final class Row {
    String scene;
    String size;
    String road;
    String faces = "-"; // found / kept
    String faceIou = "-";
    int code;
    String iou = "-";
    String personIou = "-";
    String peak = "-";
    String ms = "-";
    String note = "";
    int kept; // faces the engine kept
  }

  public static void main(String[] args) throws IOException {
    boolean markdown = false;
    boolean save = false;
    int angle = 90;
    String dir = null;
    for (int i = 0; i < args.length; ++i) {
      if (args[i].equals("--markdown")) {
        markdown = true;
      } else if (args[i].equals("--save")) {
        save = true;
      } else if (args[i].equals("--angle") && i + 1 < args.length) {
        angle = Integer.parseInt(args[++i]);
      } else if (dir == null && !args[i].startsWith("--")) {
        dir = args[i];
      } else {
        dir = null;
        break;
      }
    }
    if (dir == null) {
      System.err.println("usage: PersonIouReport [--markdown] [--angle A] [--save] DIR");
      System.exit(2);
    }
    File[] subs = new File(dir).listFiles(f -> new File(f, "pair.json").isFile());
    if (subs == null || subs.length == 0) {
      System.err.println("PersonIouReport: no scene directories with pair.json in " + dir);
      System.exit(2);
    }
    Arrays.sort(subs);
    FeatureDefocus lib = new FeatureDefocus();
    int failures = 0;
    List<Row> rows = new ArrayList<>();
    for (File sub : subs) {
      Scene s;
      try {
        s = load(sub);
      } catch (IOException e) {
        System.err.println(sub.getName() + ": skipped: " + e.getMessage());
        ++failures;
        continue;
      }
      for (String road : ROADS) {
        Row r = run(lib, s, road, angle, save);
        rows.add(r);
        if (!markdown) printPlain(r, rows.size() == 1);
      }
    }
    if (markdown) printMarkdown(rows, angle);
    printSummary(rows, markdown);
    System.exit(failures == 0 ? 0 : 1);
  }

  static Row run(FeatureDefocus lib, Scene s, String road, int angle, boolean save)
      throws IOException {
    Row r = new Row();
    r.scene = s.name;
    r.size = s.width + "x" + s.height;
    r.road = road;
    PersonHooks.reset();
    int[] face = s.face;
    if (road.equals("object")) {
      PersonHooks.scriptFaces(new int[0]);
    } else if (road.equals("true-face")) {
      PersonHooks.scriptFaces(new int[] {face[0], face[1], face[2], face[3], 1});
    }
    int res = lib.init(s.width, s.height);
    if (res == 0) res = lib.nativeAddPicFromJpegBuffer(s.fg, 0, s.width, s.height);
    int[] armed = null;
    if (res == 0) {
      // The user's focus rectangle is the face; only the focus-rect road flags it as one.
      lib.getSecondImageFocusRect(angle, road.equals("focus-rect") ? 1 : 0, face[0], face[1],
          face[2], face[3]);
      armed = PersonHooks.armedFace();
      res = lib.nativeAddPicFromJpegBuffer(s.bg, 1, s.width, s.height);
    }
    if (res != 0) {
      r.code = res;
      r.note = "intake failed";
      lib.nativeReleaseLib();
      return r;
    }
    int found = 0;
    double bestFace = 0;
    if (road.equals("detector") || road.equals("detector-fg")) {
      int[] d = PersonHooks.detectOnSlot(road.equals("detector") ? 1 : 0);
      found = d[1];
      if (road.equals("detector-fg")) PersonHooks.scriptFaces(Arrays.copyOfRange(d, 2, d.length));
      for (int i = 0; i < found; ++i)
        bestFace = Math.max(bestFace, rectIou(Arrays.copyOfRange(d, 2 + 5 * i, 6 + 5 * i), face));
      StringBuilder sb = new StringBuilder();
      for (int i = 0; i < found; ++i) {
        if (i > 0) sb.append(' ');
        sb.append(String.format("(%d,%d)-(%d,%d) code %d", d[2 + 5 * i], d[3 + 5 * i],
            d[4 + 5 * i], d[5 + 5 * i], d[6 + 5 * i]));
      }
      r.note = found == 0 ? "detector found no face" : "found " + sb;
    } else if (road.equals("true-face")) {
      found = 1;
      bestFace = 1.0;
    } else if (road.equals("focus-rect")) {
      found = armed[0];
      if (found > 0) {
        bestFace = rectIou(Arrays.copyOfRange(armed, 2, 6), face);
        r.note = String.format("armed (%d,%d)-(%d,%d) orientation %d", armed[2], armed[3],
            armed[4], armed[5], armed[1]);
      } else {
        r.note = "no face armed";
      }
    }
    String out = save
        ? new File(s.dir, "refocused_" + road + ".jpg").getPath()
        : File.createTempFile("person_iou", ".jpg").getPath();
    long t0 = System.nanoTime();
    r.code = lib.doDefocus(out, BLUR, 0);
    long t1 = System.nanoTime();
    if (!save) new File(out).delete();
    r.ms = String.format(Locale.ROOT, "%.0f", (t1 - t0) / 1e6);
    long peak = PersonHooks.managerPeak();
    if (peak >= 0) r.peak = String.format(Locale.ROOT, "%.1f", peak / (1024.0 * 1024.0));
    int[] st = PersonHooks.engineState();
    int kept = st != null ? st[3] : 0;
    r.kept = kept;
    if (!road.equals("object")) {
      r.faces = found + "/" + kept;
      r.faceIou = String.format(Locale.ROOT, "%.2f", bestFace);
    } else {
      r.faces = "0/" + kept;
    }
    if (st != null && st[0] == 1) {
      int[] m = PersonHooks.subjectMask();
      if (m != null) r.iou = String.format(Locale.ROOT, "%.3f", maskIou(m, s));
      int[] pm = PersonHooks.personMask();
      if (pm != null && kept > 0) r.personIou = String.format(Locale.ROOT, "%.3f", maskIou(pm, s));
    }
    if (st != null && st[2] == 1) r.note = join(r.note, "faces dropped: on depth background");
    if (st != null && st[1] == 5 && r.code == 5)
      r.note = join(r.note, "rendered, reported as nothing to refocus");
    if (r.code == 3) r.note = join(r.note, "code 3: person step not built");
    lib.nativeReleaseLib();
    return r;
  }

  static String join(String a, String b) {
    return a.isEmpty() ? b : a + "; " + b;
  }

  // IoU of a work-size mask (>= 128) with the truth sampled at the centres of the work cells.
  static double maskIou(int[] m, Scene s) {
    int w = m[0];
    int h = m[1];
    long inter = 0;
    long uni = 0;
    for (int y = 0; y < h; ++y) {
      int fy = (int) ((y + 0.5) * s.height / h);
      for (int x = 0; x < w; ++x) {
        int fx = (int) ((x + 0.5) * s.width / w);
        boolean a = m[2 + y * w + x] >= 128;
        boolean b = (s.truth[fy * s.width + fx] & 0xff) >= 128;
        if (a && b) ++inter;
        if (a || b) ++uni;
      }
    }
    return uni == 0 ? 0.0 : (double) inter / uni;
  }

  static double rectIou(int[] a, int[] b) {
    long iw = Math.max(0, Math.min(a[2], b[2]) - Math.max(a[0], b[0]));
    long ih = Math.max(0, Math.min(a[3], b[3]) - Math.max(a[1], b[1]));
    long inter = iw * ih;
    long uni = (long) (a[2] - a[0]) * (a[3] - a[1]) + (long) (b[2] - b[0]) * (b[3] - b[1]) - inter;
    return uni <= 0 ? 0.0 : (double) inter / uni;
  }

  static Scene load(File dir) throws IOException {
    Scene s = new Scene();
    s.name = dir.getName();
    s.dir = dir;
    String json = new String(Files.readAllBytes(new File(dir, "pair.json").toPath()), "UTF-8");
    s.width = (int) number(json, "width");
    s.height = (int) number(json, "height");
    Matcher m = Pattern.compile("\"face_rect\"\\s*:\\s*\\[\\s*(-?\\d+)\\s*,\\s*(-?\\d+)\\s*,"
        + "\\s*(-?\\d+)\\s*,\\s*(-?\\d+)\\s*\\]").matcher(json);
    if (!m.find()) throw new IOException("pair.json has no face_rect (not a person scene)");
    s.face = new int[] {Integer.parseInt(m.group(1)), Integer.parseInt(m.group(2)),
        Integer.parseInt(m.group(3)), Integer.parseInt(m.group(4))};
    s.fg = Files.readAllBytes(new File(dir, "fg.jpg").toPath());
    s.bg = Files.readAllBytes(new File(dir, "bg.jpg").toPath());
    s.truth = readPgm(new File(dir, "mask.pgm"), s.width, s.height);
    return s;
  }

  static double number(String json, String key) throws IOException {
    Matcher m = Pattern.compile("\"" + key + "\"\\s*:\\s*(-?[0-9.]+)").matcher(json);
    if (!m.find()) throw new IOException("pair.json lacks " + key);
    return Double.parseDouble(m.group(1));
  }

  // Binary PGM (P5, maxval below 256) of the given size.
  static byte[] readPgm(File f, int w, int h) throws IOException {
    byte[] d = Files.readAllBytes(f.toPath());
    int pos = 2;
    int[] fields = new int[3];
    if (d.length < 2 || d[0] != 'P' || d[1] != '5') throw new IOException("mask.pgm is not P5");
    for (int i = 0; i < 3; ++i) {
      while (pos < d.length && (Character.isWhitespace(d[pos]) || d[pos] == '#')) {
        if (d[pos] == '#') {
          while (pos < d.length && d[pos] != '\n') ++pos;
        } else {
          ++pos;
        }
      }
      int v = 0;
      int start = pos;
      while (pos < d.length && d[pos] >= '0' && d[pos] <= '9') v = v * 10 + (d[pos++] - '0');
      if (pos == start) throw new IOException("mask.pgm header");
      fields[i] = v;
    }
    ++pos;
    if (fields[0] != w || fields[1] != h || fields[2] > 255 || d.length < pos + w * h)
      throw new IOException("mask.pgm is not " + w + "x" + h);
    return Arrays.copyOfRange(d, pos, pos + w * h);
  }

  static void printPlain(Row r, boolean header) {
    if (header) {
      System.out.println("doDefocus(blur " + BLUR + ") through FeatureDefocus per road; IoU of "
          + "the work-size subject mask with the true mask; person: IoU of the builder's person "
          + "mask; faces: found / kept by the engine; face IoU: best IoU of a face given with "
          + "the true face rectangle; peak: the bridge's 50 MiB manager; ms: doDefocus wall time");
      System.out.println();
      System.out.printf("%-16s %-9s %-11s %5s %7s %4s %6s %6s %6s %6s  %s%n", "scene", "size",
          "road", "faces", "faceIoU", "code", "IoU", "person", "peak", "ms", "note");
    }
    System.out.printf("%-16s %-9s %-11s %5s %7s %4d %6s %6s %6s %6s  %s%n", r.scene, r.size,
        r.road, r.faces, r.faceIou, r.code, r.iou, r.personIou, r.peak, r.ms, r.note);
  }

  // One line per scene: each road's IoU, with the result code when it is not 0 ("code 3"
  // alone when the road left no subject mask) and "(no face)" where the engine got or kept no
  // face, so that the object road ran.
  static void printSummary(List<Row> rows, boolean markdown) {
    System.out.println();
    StringBuilder head =
        new StringBuilder(markdown ? "| scene |" : String.format("%-16s", "scene"));
    for (String road : ROADS)
      head.append(markdown ? " " + road + " |" : String.format(" %-16s", road));
    System.out.println(markdown ? "IoU per road:"
        : "IoU per road (code when not 0; no face: the engine kept none, the object road ran):");
    System.out.println(head);
    if (markdown) System.out.println("|---|" + "---:|".repeat(ROADS.length));
    for (int i = 0; i + ROADS.length <= rows.size(); i += ROADS.length) {
      StringBuilder line = new StringBuilder(markdown ? "| " + rows.get(i).scene + " |"
          : String.format("%-16s", rows.get(i).scene));
      for (int k = 0; k < ROADS.length; ++k) {
        Row r = rows.get(i + k);
        String cell = r.code == 0 ? r.iou
            : r.iou.equals("-") ? "code " + r.code : r.iou + " (code " + r.code + ")";
        if (k > 0 && r.kept == 0) cell += " (no face)";
        line.append(markdown ? " " + cell + " |" : String.format(" %-16s", cell));
      }
      System.out.println(line);
    }
  }

  static void printMarkdown(List<Row> rows, int angle) {
    System.out.println("| scene | size | road | faces found / kept | face IoU | code | IoU | "
        + "person mask IoU | peak MiB | ms | note |");
    System.out.println("|---|---|---|---|---:|---:|---:|---:|---:|---:|---|");
    for (Row r : rows) {
      System.out.printf("| %s | %s | %s | %s | %s | %d | %s | %s | %s | %s | %s |%n", r.scene,
          r.size, r.road, r.faces, r.faceIou, r.code, r.iou, r.personIou, r.peak, r.ms, r.note);
    }
    System.out.println();
    System.out.println("(focus-rect road: camera angle " + angle + ")");
  }
}
