// Subject-mask report of the refocus analysis on generated frame pairs.
//
//   iou_report [--save] DIR
//
// DIR holds one subdirectory per scene, as tools/framepair/make_pair.py
// --preset all writes them: fg.jpg, bg.jpg, pair.json, and the true mask
// converted to binary PGM as mask.pgm (tools/iou_report.sh does that). For
// each scene the JPEG frames are decoded to NV21 through the host library
// (stream + MdBitmapLoad, as the camera bridge does), the analysis runs on
// a fresh context with depth 50 (KELM_Init + zepRefocusAnalysis), and the
// whole refocusing call runs on a second context. Printed per scene: the
// analysis result, the subject mask's IoU with the true mask sampled at the
// work grid, beside it the IoU of the largest region of the depth mask (the
// simple choice the object selection improves on), the alignment scale and
// translation found against the pair's truth, and the result of the whole
// call. Scenes with a face rectangle are
// run a second time with that face given to the engine. --save writes the
// result of the whole call into the scene's directory as refocused.jpg
// (refocused_face.jpg for the run with the face).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelm_context.h"
#include "segment/regionfilter.h"
#include "tools/scene_files.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"
#include "zepbase.h"

namespace {

constexpr MLong kMemSize = 52428800;  // the bridge's working block

using scene::decode_jpeg;
using scene::Frame;
using scene::json_numbers;
using scene::read_file;
using scene::read_pgm;

// An engine context in its own bridge-sized manager.
struct Engine {
  void *block = nullptr;
  MHandle mgr = nullptr;
  MHandle h = nullptr;
  MRESULT init = KELM_ERR_NO_MEMORY;
  Engine(int w, int ht) {
    block = MMemAlloc(nullptr, kMemSize);
    if (block) mgr = MMemMgrCreate(block, kMemSize);
    if (mgr) init = KELM_Init(mgr, w, ht, KELM_PAF_NV21, &h);
  }
  ~Engine() {
    if (h) KELM_Uninit(&h);
    if (mgr) MMemMgrDestroy(mgr);
    if (block) MMemFree(nullptr, block);
  }
  ZepParam &p() { return static_cast<KELM_Context *>(h)->param; }
};

// IoU of a work-size mask (>= 128 is subject) with the full-size truth
// (>= 128) sampled at the centres of the work cells.
double iou(const ImageRec *m, const std::vector<uint8_t> &truth, int W, int H) {
  return scene::count_mask(m->width, m->height, [m](int y) { return m->rowPtrs[y]; }, truth, W, H)
      .iou();
}

struct Scene {
  std::string name;
  int w = 0, h = 0;
  double scale = 1.0;
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<double> face;  // left, top, right, bottom, when the scene has one
  Frame fg, bg;
  std::vector<uint8_t> truth;
};

bool load_scene(const std::string &dir, const std::string &name, Scene &s, std::string &why) {
  s.name = name;
  std::vector<uint8_t> raw;
  if (!read_file(dir + "/pair.json", raw)) {
    why = "no pair.json";
    return false;
  }
  const std::string json(raw.begin(), raw.end());
  const std::vector<double> w = json_numbers(json, "width"), h = json_numbers(json, "height");
  const std::vector<double> sc = json_numbers(json, "breathing_scale");
  const std::vector<double> mat = json_numbers(json, "fg_to_bg_matrix");
  if (w.empty() || h.empty() || sc.empty() || mat.size() < 6) {
    why = "pair.json lacks width, height, breathing_scale or fg_to_bg_matrix";
    return false;
  }
  s.w = (int)w[0];
  s.h = (int)h[0];
  s.scale = sc[0];
  for (int i = 0; i < 6; ++i) s.m[i] = mat[i];
  s.face = json_numbers(json, "face_rect");
  if (s.face.size() != 4) s.face.clear();
  int mw = 0, mh = 0;
  if (!read_pgm(dir + "/mask.pgm", mw, mh, s.truth) || mw != s.w || mh != s.h) {
    why = "no mask.pgm of the frame size (convert mask.png first)";
    return false;
  }
  MRESULT res = decode_jpeg(dir + "/fg.jpg", s.w, s.h, s.fg);
  if (res == VANTREL_OK) res = decode_jpeg(dir + "/bg.jpg", s.w, s.h, s.bg);
  if (res != VANTREL_OK) {
    why = "JPEG decoding failed (" + std::to_string((int)res) + ")";
    return false;
  }
  return true;
}

void report(Scene &s, bool withFace, const std::string &saveDir) {
  // The analysis alone, as the driver runs it on a first call.
  Engine a(s.w, s.h);
  if (a.init != KELM_OK) {
    printf("%-18s %-5s engine init failed (%d)\n", s.name.c_str(), withFace ? "yes" : "no",
           (int)a.init);
    return;
  }
  ZepParam &p = a.p();
  p.lDepth = 50;
  if (withFace) {
    p.lFaceNum = 1;
    p.lFaceOrient = KELM_FACE_UP;
    p.rcFace[0] = MRECT{(MLong)s.face[0], (MLong)s.face[1], (MLong)s.face[2], (MLong)s.face[3]};
  }
  MLong deferred = 0;
  const MRESULT res = zepRefocusAnalysis(static_cast<KELM_Context *>(a.h), &s.fg.desc,
                                         &s.bg.desc, nullptr, &deferred);
  zepJoinEdgeThread(&p);
  char iouText[16] = "-", regionText[16] = "-";
  if (res == KELM_OK && p.segmask)
    snprintf(iouText, sizeof iouText, "%.3f", iou(p.segmask, s.truth, s.w, s.h));
  // The largest region of the thresholded depth mask, which the analysis
  // leaves as it was.
  if (res == KELM_OK && p.pDepthMask) {
    ImageRec *largest = cloneimg(nullptr, p.pDepthMask);
    if (largest && zepGetMaxRegion(nullptr, largest->imageData, largest->width, largest->height,
                                   largest->widthStep) == 0)
      snprintf(regionText, sizeof regionText, "%.3f", iou(largest, s.truth, s.w, s.h));
    if (largest) release_img(nullptr, &largest);
  }
  // Translation at the work size: the full-size truth times work/full.
  const double r = p.lScaleWidth > 0 ? (double)p.lScaleWidth / s.w : 0.0;
  const float *f = p.fAlignMat;

  // The whole refocusing call on a context of its own.
  Engine full(s.w, s.h);
  MRESULT whole = full.init;
  if (whole == KELM_OK) {
    std::vector<uint8_t> out(s.fg.bytes.size());
    TORQOFFSCREEN dst = s.fg.desc;
    dst.ppu8Plane[0] = out.data();
    dst.ppu8Plane[1] = out.data() + (size_t)s.w * s.h;
    dst.pi32Pitch[0] = dst.pi32Pitch[1] = s.w;
    KELM_Param param;
    KELM_GetDefaultParam(&param);
    MRECT face;
    KELM_FaceInfo faces = {};
    if (withFace) {
      face = MRECT{(MLong)s.face[0], (MLong)s.face[1], (MLong)s.face[2], (MLong)s.face[3]};
      faces.lFaceNum = 1;
      faces.lFaceOrient = 1;  // host code for an upright face
      faces.prcFace = &face;
      param.pFaceInfo = &faces;
    }
    whole = KELM_DoRefocusing(full.h, &s.fg.desc, &s.bg.desc, &dst, &param, nullptr, nullptr);
    if (!saveDir.empty()) {
      const std::string path = saveDir + (withFace ? "/refocused_face.jpg" : "/refocused.jpg");
      if (encodeJpeg(path.c_str(), &dst) != VANTREL_OK)
        fprintf(stderr, "cannot write %s\n", path.c_str());
    }
  }

  printf("%-18s %-5s %9dx%-5d %4d%s %6s %8s   %.4f %.4f / %.4f   %6.2f %6.2f / %6.2f %6.2f   "
         "%5d\n",
         s.name.c_str(), withFace ? "yes" : "no", s.w, s.h, (int)res, deferred ? "*" : " ",
         iouText, regionText, f[0], f[4], s.scale, f[2], f[5], s.m[2] * r, s.m[5] * r,
         (int)whole);
}

}  // namespace

int main(int argc, char **argv) {
  bool save = false;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--save") == 0) {
    save = true;
    ++arg;
  }
  if (arg + 1 != argc) {
    fprintf(stderr, "usage: %s [--save] DIR  (one subdirectory per scene: fg.jpg, bg.jpg, "
                    "mask.pgm, pair.json)\n", argv[0]);
    return 2;
  }
  const std::string root = argv[arg];
  const std::vector<std::string> names = scene::scene_names(root);
  if (names.empty()) {
    fprintf(stderr, "%s: no scene directories with pair.json in %s\n", argv[0], root.c_str());
    return 2;
  }
  vantrel_hook_log_mirror(0);  // the engine logs its version on every call
  CreateBIXT();

  printf("analysis: KELM_Init + zepRefocusAnalysis, depth 50; IoU of the subject mask with the "
         "true mask at the work grid;\nregion: IoU of the largest region of the depth mask\n");
  printf("code: analysis result (* = rendered but reported as nothing to refocus); "
         "refocus: result of the whole KELM_DoRefocusing\n");
  printf("scale m0 m4 / true; translation m2 m5 / true, in work pixels\n\n");
  printf("%-18s %-5s %15s %5s %6s %8s   %-22s   %-29s   %s\n", "scene", "face", "size", "code",
         "IoU", "region", "scale found / true", "translation found / true", "refocus");
  int failures = 0;
  for (const std::string &name : names) {
    Scene s;
    std::string why;
    if (!load_scene(root + "/" + name, name, s, why)) {
      printf("%-18s skipped: %s\n", name.c_str(), why.c_str());
      ++failures;
      continue;
    }
    const std::string saveDir = save ? root + "/" + name : std::string();
    report(s, false, saveDir);
    if (!s.face.empty()) report(s, true, saveDir);
  }
  return failures ? 1 : 0;
}
