// Step-by-step IoU of the person road on generated person pairs: which step
// of the engine gains or loses against the true mask.
//
//   person_stages [--save] [--marks] [--no-sure-background] [--no-sure-subject] DIR
//
// DIR holds the scenes of tools/person_scenes.py (fg.jpg, bg.jpg, mask.pgm,
// pair.json with face_rect). For each scene the frames are decoded to NV21
// through the host library, and the whole KELM_DoRefocusing runs in a 50 MiB
// manager like the bridge's: once without faces (the object road), once with
// the true face rectangle and once with the faces the host detector finds on
// the foreground frame. The tool's own definitions of the person steps
// (zepPersonMaskCreate, zepDepthSolutionWithOffset, the two person depth
// refinements, zepHairRefine) take precedence over the library's for its
// calls (the library calls them through its procedure linkage table); each
// forwards to the library's own (dlsym RTLD_NEXT) and keeps a copy of the
// work mask, so the IoU after each step can be printed:
//   person  the person mask the builder chose
//   depth   the mask solved from the focus difference (the refinement's input)
//   refine  which refinement ran (single, multi, or none: the person mask is kept)
//   hair-in the mask after the refinement step, as the hair refinement gets it
//   final   after the hair refinement: the subject mask that is rendered
// beside the false-positive and false-negative work pixels of the final mask.
// --save writes the work masks of the runs with faces into the scene's
// directory as binary PGM: stage_<faces>_<step>.pgm.
// --marks adds what the refinement's sure marks (zepPersonSureMarks, also
// wrapped) fix against the truth: work cells they set to 0 on the true
// person (sure background) and to 255 on the true background (sure
// subject), each with how many of them lie within 3 cells of the true
// outline.
// --no-sure-background / --no-sure-subject leave that half of the marks
// out (the wrapper does not forward it), to measure what it costs; the
// library itself is not changed.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelm_context.h"
#include "segment/services.h"
#include "tools/scene_files.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

constexpr MLong kMemSize = 52428800;        // the bridge's working block
constexpr MLong kFaceMemSize = 10485760;    // the bridge's face block

// Copies of the work mask taken by the step wrappers during one call.
struct Snapshots {
  std::vector<uint8_t> person, depth, refined, hairIn;
  int w = 0, h = 0;
  std::string refine = "none";
  // Cells the sure marks changed against the truth: sure background on
  // the person, sure subject on the background; *Near: within 3 cells of
  // the true outline.
  int64_t bgOnPerson = 0, bgOnPersonNear = 0, subjOnBg = 0, subjOnBgNear = 0;
  void clear() { *this = Snapshots(); }
} g_snap;

// The tool's switches for the sure marks and the truth of the scene that
// is running, sampled at the work cells when the marks run.
struct MarkOptions {
  bool report = false, skipBackground = false, skipSubject = false;
} g_marks;
const std::vector<uint8_t> *g_truth = nullptr;
int g_truthW = 0, g_truthH = 0;

// The truth at the centres of the cells of a w x h work grid (as the IoU
// samples it), and each cell's Chebyshev distance to the other class, up
// to 4.
void work_truth(int w, int h, std::vector<uint8_t> &t, std::vector<uint8_t> &dist) {
  t.assign((size_t)w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int fx = (int)((x + 0.5) * g_truthW / w), fy = (int)((y + 0.5) * g_truthH / h);
      t[(size_t)y * w + x] = (*g_truth)[(size_t)fy * g_truthW + fx] >= 128;
    }
  dist.assign((size_t)w * h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = t[(size_t)y * w + x];
      for (int r = 1; r < 4 && dist[(size_t)y * w + x] == 4; ++r)
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy >= 0 && yy < h && xx >= 0 && xx < w && t[(size_t)yy * w + xx] != v &&
                dist[(size_t)y * w + x] > r)
              dist[(size_t)y * w + x] = (uint8_t)r;
          }
    }
}

void take(const ImageRec *img, std::vector<uint8_t> &out) {
  out.clear();
  if (!img || !img->rowPtrs) return;
  g_snap.w = img->width;
  g_snap.h = img->height;
  out.resize((size_t)img->width * img->height);
  for (int32_t y = 0; y < img->height; ++y)
    memcpy(&out[(size_t)y * img->width], img->rowPtrs[y], (size_t)img->width);
}

template <typename F>
F next(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (!f) {
    fprintf(stderr, "person_stages: %s not found in the library\n", name);
    abort();
  }
  return reinterpret_cast<F>(f);
}

}  // namespace

// The library's person steps, seen through the tool's wrappers.
extern "C" {

MRESULT zepPersonMaskCreate(KELM_Context *ctx) {
  static auto real = next<MRESULT (*)(KELM_Context *)>("zepPersonMaskCreate");
  const MRESULT res = real(ctx);
  if (res == KELM_OK) take(ctx->param.segmask, g_snap.person);
  return res;
}

ImageRec *zepDepthSolutionWithOffset(KELM_Context *ctx, const ImageRec *pColorImg,
                                     const ImageRec *pGrayFg, const ImageRec *pConfMap,
                                     MLong offset) {
  static auto real =
      next<ImageRec *(*)(KELM_Context *, const ImageRec *, const ImageRec *, const ImageRec *,
                         MLong)>("zepDepthSolutionWithOffset");
  ImageRec *solved = real(ctx, pColorImg, pGrayFg, pConfMap, offset);
  if (ctx->param.lFaceNum > 0) take(solved, g_snap.depth);
  return solved;
}

MRESULT zepSinglePersonDepthRefinecut(MHandle h, ZepParam *p, const TORQOFFSCREEN *fg,
                                      ImageRec *kept) {
  static auto real =
      next<MRESULT (*)(MHandle, ZepParam *, const TORQOFFSCREEN *, ImageRec *)>(
          "zepSinglePersonDepthRefinecut");
  const MRESULT res = real(h, p, fg, kept);
  g_snap.refine = res == KELM_OK ? "single" : "single (code " + std::to_string(res) + ")";
  take(p->segmask, g_snap.refined);
  return res;
}

MRESULT zepMultiPersonDepthRefinecut(MHandle h, ZepParam *p, const TORQOFFSCREEN *fg,
                                     ImageRec *kept) {
  static auto real =
      next<MRESULT (*)(MHandle, ZepParam *, const TORQOFFSCREEN *, ImageRec *)>(
          "zepMultiPersonDepthRefinecut");
  const MRESULT res = real(h, p, fg, kept);
  g_snap.refine = res == KELM_OK ? "multi" : "multi (code " + std::to_string(res) + ")";
  take(p->segmask, g_snap.refined);
  return res;
}

void zepPersonSureMarks(ZepParam *p, int32_t background, int32_t subject, int32_t t) {
  static auto real =
      next<void (*)(ZepParam *, int32_t, int32_t, int32_t)>("zepPersonSureMarks");
  if (g_marks.skipBackground) background = 0;
  if (g_marks.skipSubject) subject = 0;
  if (!g_marks.report || !g_truth || !p || !p->segmask || !p->segmask->rowPtrs) {
    real(p, background, subject, t);
    return;
  }
  std::vector<uint8_t> before;
  take(p->segmask, before);
  real(p, background, subject, t);
  const int w = p->segmask->width, h = p->segmask->height;
  std::vector<uint8_t> truth, dist;
  work_truth(w, h, truth, dist);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      const uint8_t now = p->segmask->rowPtrs[y][x];
      if (now == before[i]) continue;
      const bool near = dist[i] <= 3;
      if (now == 0 && truth[i]) {
        ++g_snap.bgOnPerson;
        g_snap.bgOnPersonNear += near;
      } else if (now == 255 && !truth[i]) {
        ++g_snap.subjOnBg;
        g_snap.subjOnBgNear += near;
      }
    }
}

MRESULT zepHairRefine(MHandle h, const TORQOFFSCREEN *fg, ZepParam *p) {
  static auto real =
      next<MRESULT (*)(MHandle, const TORQOFFSCREEN *, ZepParam *)>("zepHairRefine");
  take(p->segmask, g_snap.hairIn);
  return real(h, fg, p);
}

}  // extern "C"

namespace {

using scene::Frame;
using scene::json_ints;
using scene::read_file;
using scene::read_pgm;

struct Scene {
  std::string name;
  int w = 0, h = 0;
  MRECT face = {};
  Frame fg, bg;
  std::vector<uint8_t> truth;
};

bool load_scene(const std::string &dir, Scene &s, std::string &why) {
  std::vector<uint8_t> raw;
  if (!read_file(dir + "/pair.json", raw)) {
    why = "no pair.json";
    return false;
  }
  const std::string json(raw.begin(), raw.end());
  const std::vector<long> w = json_ints(json, "width"), h = json_ints(json, "height");
  const std::vector<long> f = json_ints(json, "face_rect");
  if (w.empty() || h.empty() || f.size() != 4) {
    why = "pair.json lacks width, height or face_rect";
    return false;
  }
  s.w = (int)w[0];
  s.h = (int)h[0];
  s.face = MRECT{(MLong)f[0], (MLong)f[1], (MLong)f[2], (MLong)f[3]};
  int mw = 0, mh = 0;
  if (!read_pgm(dir + "/mask.pgm", mw, mh, s.truth) || mw != s.w || mh != s.h) {
    why = "no mask.pgm of the frame size";
    return false;
  }
  if (scene::decode_jpeg(dir + "/fg.jpg", s.w, s.h, s.fg) != VANTREL_OK ||
      scene::decode_jpeg(dir + "/bg.jpg", s.w, s.h, s.bg) != VANTREL_OK) {
    why = "JPEG decoding failed";
    return false;
  }
  return true;
}

using Counts = scene::MaskCounts;

// A work-size mask (>= 128) against the truth sampled at the centres of the
// work cells.
Counts compare(const std::vector<uint8_t> &m, int mw, int mh, const Scene &s) {
  return scene::count_mask(mw, mh, [&m, mw](int y) { return &m[(size_t)y * mw]; }, s.truth, s.w,
                           s.h);
}

std::string iou_text(const std::vector<uint8_t> &m, const Scene &s) {
  if (m.empty()) return "-";
  char buf[16];
  snprintf(buf, sizeof buf, "%.3f", compare(m, g_snap.w, g_snap.h, s).iou());
  return buf;
}

// The host detector on the foreground frame (the bridge's settings).
std::vector<MRECT> detect_fg(const Scene &s) {
  std::vector<MRECT> out;
  void *block = MMemAlloc(nullptr, kFaceMemSize);
  MHandle mgr = block ? MMemMgrCreate(block, kFaceMemSize) : nullptr;
  MHandle det = nullptr;
  MRECT rects[HOST_FACE_MAX];
  MLong orients[HOST_FACE_MAX], r1[HOST_FACE_MAX], r2[HOST_FACE_MAX], r3[HOST_FACE_MAX];
  HostFaceResult res = {};
  res.prcFace = rects;
  res.plOrient = orients;
  res.plReserved1 = r1;
  res.plReserved2 = r2;
  res.plReserved3 = r3;
  if (mgr && HUX_InitialFaceEngine(mgr, &det, 8, 30, 10) == VANTREL_OK &&
      HUX_StillImageFaceDetection(mgr, det, &s.fg.desc, &res, 0, 0, 0, 0) == VANTREL_OK)
    for (MLong i = 0; i < res.lFaceNum && i < HOST_FACE_MAX; ++i) out.push_back(rects[i]);
  if (det) HUX_UninitialFaceEngine(mgr, det);
  if (mgr) MMemMgrDestroy(mgr);
  if (block) MMemFree(nullptr, block);
  return out;
}

void write_pgm(const std::string &path, const std::vector<uint8_t> &m) {
  if (m.empty()) return;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return;
  }
  fprintf(f, "P5\n%d %d\n255\n", g_snap.w, g_snap.h);
  fwrite(m.data(), 1, m.size(), f);
  fclose(f);
}

void run(const Scene &s, const char *road, const std::vector<MRECT> &faces,
         const std::string &saveDir) {
  g_snap.clear();
  g_truth = &s.truth;
  g_truthW = s.w;
  g_truthH = s.h;
  void *block = MMemAlloc(nullptr, kMemSize);
  MHandle mgr = block ? MMemMgrCreate(block, kMemSize) : nullptr;
  MHandle h = nullptr;
  MRESULT res = mgr ? KELM_Init(mgr, s.w, s.h, KELM_PAF_NV21, &h) : KELM_ERR_NO_MEMORY;
  std::vector<uint8_t> final;
  MLong kept = 0;
  if (res == KELM_OK) {
    std::vector<uint8_t> out(s.fg.bytes.size());
    TORQOFFSCREEN dst = s.fg.desc;
    dst.ppu8Plane[0] = out.data();
    dst.ppu8Plane[1] = out.data() + (size_t)s.w * s.h;
    KELM_Param param;
    KELM_GetDefaultParam(&param);
    std::vector<MRECT> rects = faces;
    KELM_FaceInfo info = {};
    if (!rects.empty()) {
      info.lFaceNum = (MLong)rects.size();
      info.lFaceOrient = 1;  // host code of an upright face
      info.prcFace = rects.data();
      param.pFaceInfo = &info;
    }
    Frame bg = s.bg;
    bg.desc.ppu8Plane[0] = bg.bytes.data();
    bg.desc.ppu8Plane[1] = bg.bytes.data() + (size_t)s.w * s.h;
    res = KELM_DoRefocusing(h, &s.fg.desc, &bg.desc, &dst, &param, nullptr, nullptr);
    const ZepParam &p = static_cast<KELM_Context *>(h)->param;
    kept = p.lFaceNum;
    if (p.bAnalysisDone) take(p.segmask, final);
  }
  Counts c;
  if (!final.empty()) c = compare(final, g_snap.w, g_snap.h, s);
  char faceText[16];
  snprintf(faceText, sizeof faceText, "%d/%ld", (int)faces.size(), (long)kept);
  printf("%-16s %-11s %5s %4d %7s %7s %-15s %7s %7s %6lld %6lld", s.name.c_str(), road,
         faceText, (int)res, iou_text(g_snap.person, s).c_str(), iou_text(g_snap.depth, s).c_str(),
         g_snap.person.empty() ? "-" : g_snap.refine.c_str(), iou_text(g_snap.hairIn, s).c_str(),
         iou_text(final, s).c_str(), (long long)c.fp, (long long)c.fn);
  if (g_marks.report)
    printf(" %6lld (%lld) %6lld (%lld)", (long long)g_snap.bgOnPerson,
           (long long)g_snap.bgOnPersonNear, (long long)g_snap.subjOnBg,
           (long long)g_snap.subjOnBgNear);
  printf("\n");
  g_truth = nullptr;
  if (!saveDir.empty() && !faces.empty()) {
    const std::string stem = saveDir + "/stage_" + road + "_";
    write_pgm(stem + "person.pgm", g_snap.person);
    write_pgm(stem + "depth.pgm", g_snap.depth);
    write_pgm(stem + "hairin.pgm", g_snap.hairIn);
    write_pgm(stem + "final.pgm", final);
  }
  if (h) KELM_Uninit(&h);
  if (mgr) MMemMgrDestroy(mgr);
  if (block) MMemFree(nullptr, block);
}

}  // namespace

int main(int argc, char **argv) {
  bool save = false, usage = argc < 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--save") == 0) save = true;
    else if (strcmp(argv[i], "--marks") == 0) g_marks.report = true;
    else if (strcmp(argv[i], "--no-sure-background") == 0) g_marks.skipBackground = true;
    else if (strcmp(argv[i], "--no-sure-subject") == 0) g_marks.skipSubject = true;
    else usage = true;
  }
  if (usage || argv[argc - 1][0] == '-') {
    fprintf(stderr,
            "usage: %s [--save] [--marks] [--no-sure-background] [--no-sure-subject] DIR  "
            "(scenes of tools/person_scenes.py)\n",
            argv[0]);
    return 2;
  }
  const std::string root = argv[argc - 1];
  const std::vector<std::string> names = scene::scene_names(root);
  if (names.empty()) {
    fprintf(stderr, "%s: no scene directories with pair.json in %s\n", argv[0], root.c_str());
    return 2;
  }
  vantrel_hook_log_mirror(0);
  CreateBIXT();
  printf("KELM_DoRefocusing (lens blur, depth 50) in a 50 MiB manager; IoU with the true mask "
         "after each person step:\nperson = builder's mask, depth = depth solution, refine = "
         "refinement run, hair-in = after it, final = after the hair step; fp / fn: work pixels "
         "of the final mask\n\n");
  if (g_marks.skipBackground || g_marks.skipSubject)
    printf("sure marks left out by the tool:%s%s\n\n",
           g_marks.skipBackground ? " background" : "", g_marks.skipSubject ? " subject" : "");
  if (g_marks.report)
    printf("marks: work cells the refinement's sure marks set to 0 on the true person (bg>person) "
           "and to 255 on the true background (subj>bg), in brackets those within 3 cells of "
           "the true outline\n\n");
  printf("%-16s %-11s %5s %4s %7s %7s %-15s %7s %7s %6s %6s", "scene", "faces", "n", "code",
         "person", "depth", "refine", "hair-in", "final", "fp", "fn");
  if (g_marks.report) printf(" %-12s %s", "bg>person", "subj>bg");
  printf("\n");
  int failures = 0;
  for (const std::string &name : names) {
    Scene s;
    s.name = name;
    std::string why;
    if (!load_scene(root + "/" + name, s, why)) {
      printf("%-16s skipped: %s\n", name.c_str(), why.c_str());
      ++failures;
      continue;
    }
    const std::string saveDir = save ? root + "/" + name : std::string();
    run(s, "none", {}, saveDir);
    run(s, "true", {s.face}, saveDir);
    run(s, "detector-fg", detect_fg(s), saveDir);
  }
  return failures ? 1 : 0;
}
