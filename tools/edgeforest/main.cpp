// edgeforest: trains the structured edge forest and runs it.
//
//   edgeforest train --list FILE [--list FILE ...] --out MODEL.bin [options]
//   edgeforest map --model MODEL.bin --out DIR IN.ppm ...
//       DIR/IN.pgm: the detector's vote map from the trainer's walk, before
//       the final smoothing, 0..2 scaled to 16 bits (no saturation)
//   edgeforest detect [--model MODEL.bin] --out DIR IN.ppm ...
//       DIR/IN.pgm: the library's detector (fastedge's map) with that forest,
//       the built-in one without --model
//   edgeforest check MODEL.bin     format checks (the trainer's and the library's validator)
//
// A list file holds one training image per line: "image.ppm seg.pgm
// [seg.pgm ...]" (paths relative to the list file), the segmentations as
// 8- or 16-bit PGM labels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "edges/edgesdetect.h"
#include "forest_train.h"
#include "netpbm.h"
#include "vantrel.h"

using namespace edgeforest;

namespace {

// Runs one of four commands that train a forest, check a model file or turn PPM images into edge
// maps. Training loads images and labels from list files, calls the trainer, and writes the
// serialized forest only once both format checks pass and the library's detector reaches the
// trainer's leaves on the traced windows. A model file comes back through ReadFile and
// Deserialize; map then walks the trees with the trainer's code, while detect goes through the
// library. Commands return the process exit code: 0 for success, 1 for a failed step, 2 for a
// wrong command line.
int Usage() {
  std::fprintf(stderr,
               "usage: edgeforest train --list FILE [--list FILE ...] --out MODEL.bin\n"
               "         [--trees N] [--pos N] [--neg N] [--depth N] [--min-child N]\n"
               "         [--seed N] [--threads N] [--pca-rows N] [--limit-images N]\n"
               "       edgeforest detect [--model MODEL.bin] --out DIR IN.ppm ...\n"
               "       edgeforest map --model MODEL.bin --out DIR IN.ppm ...\n"
               "       edgeforest check MODEL.bin\n");
  return 2;
}

// Replaces the contents of *out with the raw bytes. An empty file still counts as read; rejecting
// a wrong size is left to Deserialize.
bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Accepts 8-bit colour only: a 16-bit PPM fills `wide` and leaves b empty, which the test below
// turns into a failure.
bool LoadImage(const std::string &path, TrainImage *im) {
  int w, h, ch;
  std::vector<uint8_t> b;
  std::vector<uint16_t> wide;
  if (!ReadNetpbm(path, &w, &h, &ch, &b, &wide) || ch != 3 || b.empty()) return false;
  im->width = w;
  im->height = h;
  im->bgr.resize(b.size());
  // PPM stores R, G, B while the channel code expects B, G, R, so the outer two bytes of each
  // pixel trade places.
  for (size_t i = 0; i < b.size(); i += 3) {
    im->bgr[i] = b[i + 2];
    im->bgr[i + 1] = b[i + 1];
    im->bgr[i + 2] = b[i];
  }
  return true;
}

// The image must be loaded first, because its size is what the labels are held against.
bool LoadSeg(const std::string &path, const TrainImage &im, std::vector<uint16_t> *seg) {
  int w, h, ch;
  std::vector<uint8_t> b;
  std::vector<uint16_t> wide;
  if (!ReadNetpbm(path, &w, &h, &ch, &b, &wide) || ch != 1 || w != im.width || h != im.height)
    return false;
  // A filled `wide` marks a 16-bit file; 8-bit labels are widened with their values unchanged, so
  // label 7 stays 7 in either format.
  if (!wide.empty())
    *seg = wide;
  else
    seg->assign(b.begin(), b.end());
  return true;
}

// Appends to *images, so several lists add up, while the limit counts afresh for each list. On
// failure the images of earlier lines stay in the vector.
bool LoadList(const std::string &list, std::vector<TrainImage> *images, size_t limit) {
  std::ifstream f(list);
  if (!f) {
    std::fprintf(stderr, "edgeforest: cannot read %s\n", list.c_str());
    return false;
  }
  const size_t slash = list.find_last_of('/');
  // Keeps the trailing slash so names can simply be appended: "data/train.txt" gives "data/", and
  // a bare "train.txt" gives an empty prefix.
  const std::string dir = slash == std::string::npos ? "" : list.substr(0, slash + 1);
  std::string line;
  size_t taken = 0;
  while (std::getline(f, line) && taken < limit) {
    std::istringstream ss(line);
    std::string img, seg;
    // Blank lines are skipped without counting towards the limit. Names are split at whitespace,
    // so a path cannot contain a space.
    if (!(ss >> img)) continue;
    TrainImage im;
    if (!LoadImage(dir + img, &im)) {
      std::fprintf(stderr, "edgeforest: cannot read image %s%s\n", dir.c_str(), img.c_str());
      return false;
    }
    while (ss >> seg) {
      im.segs.emplace_back();
      if (!LoadSeg(dir + seg, im, &im.segs.back())) {
        std::fprintf(stderr, "edgeforest: cannot read labels %s%s\n", dir.c_str(), seg.c_str());
        return false;
      }
    }
    images->push_back(std::move(im));
    ++taken;
  }
  return true;
}

int Train(int argc, char **argv) {
  Params p;
  std::vector<std::string> lists;
  std::string out;
  // The largest size_t stands for no limit.
  size_t limit = (size_t)-1;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value it returns. For an option at the end of the line it yields null,
    // the && fails, and the chain falls through to Usage.
    auto val = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "--list" && (v = val())) lists.push_back(v);
    else if (a == "--out" && (v = val())) out = v;
    else if (a == "--trees" && (v = val())) p.trees = std::atoi(v);
    else if (a == "--pos" && (v = val())) p.positives = std::atoll(v);
    else if (a == "--neg" && (v = val())) p.negatives = std::atoll(v);
    else if (a == "--depth" && (v = val())) p.maxDepth = std::atoi(v);
    else if (a == "--min-child" && (v = val())) p.minChild = std::atoi(v);
    else if (a == "--seed" && (v = val())) p.seed = std::strtoull(v, nullptr, 10);
    else if (a == "--threads" && (v = val())) p.threads = std::atoi(v);
    else if (a == "--pca-rows" && (v = val())) p.pcaRows = std::atoi(v);
    else if (a == "--limit-images" && (v = val())) limit = (size_t)std::atoll(v);
    else return Usage();
  }
  if (lists.empty() || out.empty()) return Usage();
  std::vector<TrainImage> images;
  for (auto &l : lists)
    if (!LoadList(l, &images, limit)) return 1;
  std::fprintf(stderr, "edgeforest: %zu training images\n", images.size());
  TrainResult r;
  // The qualified name selects the trainer rather than this function; the last argument turns on
  // its verbose output.
  const std::string err = edgeforest::Train(images, p, &r, true);
  if (!err.empty()) {
    std::fprintf(stderr, "edgeforest: %s\n", err.c_str());
    return 1;
  }
  std::string fmt = CheckFormat(r.forest);
  if (fmt.empty()) fmt = Validate(r.forest);
  if (!fmt.empty()) {
    std::fprintf(stderr, "edgeforest: trained forest fails the format checks: %s\n", fmt.c_str());
    return 1;
  }
  // The library's detector must send every traced training window to the
  // leaf the trainer sent it to.
  {
    const EdgeForestModel view = View(r.forest);
    // Grouping by image lets the channels and the detector run once per image, however many
    // windows were traced in it. The pointers stay valid because r.trace is not changed
    // afterwards.
    std::map<int, std::vector<const TraceEntry *>> byImage;
    for (const TraceEntry &e : r.trace) byImage[e.image].push_back(&e);
    size_t checked = 0, differ = 0;
    for (auto &kv : byImage) {
      const TrainImage &im = images[(size_t)kv.first];
      Channels ch;
      if (!ComputeChannels(im.bgr.data(), im.width, im.height, &ch)) return 1;
      float *votes = nullptr;
      uint32_t *leaves = nullptr;
      int32_t vr = 0, vc = 0, vd = 0, h1 = 0, w1 = 0, wt = 0;
      // The channels have half the resolution of the padded image, hence the doubled rows and
      // columns.
      const int32_t rc = edgesDetectMex(nullptr, ch.reg.data(), ch.sim.data(), 2 * ch.rows,
                                        2 * ch.cols, votes, vr, vc, vd, leaves, h1, w1, wt, &view);
      if (rc == 0)
        for (const TraceEntry *e : kv.second) {
          // Inverts the tree choice of ReferenceMap: where r + c is odd, layer t holds tree t + 4
          // modulo 8. Tree 5 there gives (5 - 4 + 8) % 8 = 1; tree 1 gives 5, which is no layer.
          // Adding 8 keeps the left side of % from going negative.
          const int t = (e->tree - 4 * ((e->r + e->c) % 2) + 8) % 8;
          // Only four of the eight trees vote at a window, so a trace entry of the other four, or
          // one outside the detector's window grid, has nothing to be compared with and is not
          // counted.
          if (t >= 4 || e->r >= h1 || e->c >= w1) continue;
          ++checked;
          // The leaf array is column-major with one h1 x w1 plane per layer: row first, then
          // column, then t.
          differ += leaves[(size_t)e->r + (size_t)e->c * h1 + (size_t)t * h1 * w1] != e->leaf;
        }
      // Both buffers are released before rc is looked at, so the error return below does not leak
      // them.
      MMemFree(nullptr, votes);
      MMemFree(nullptr, leaves);
      if (rc != 0) {
        std::fprintf(stderr, "edgeforest: the detector refused the trained forest (%d)\n", rc);
        return 1;
      }
    }
    std::fprintf(stderr, "trainer and detector: %zu traced windows, %zu reach another leaf\n",
                 checked, differ);
    if (differ) return 1;
  }
  const std::vector<uint8_t> blob = Serialize(r.forest);
  FILE *f = std::fopen(out.c_str(), "wb");
  // fclose belongs to the test because buffered bytes may fail to reach the disk only when they
  // are flushed.
  if (!f || std::fwrite(blob.data(), 1, blob.size(), f) != blob.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "edgeforest: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s %zu bytes fnv1a64 %s\n", out.c_str(), blob.size(), Hash64(blob).c_str());
  return 0;
}

// The detector's vote map computed with the trainer's walk, as floats.
std::vector<float> ReferenceMap(const Forest &f, const TrainImage &im) {
  Channels ch;
  ComputeChannels(im.bgr.data(), im.width, im.height, &ch);
  const int rows = 2 * ch.rows, cols = 2 * ch.cols;
  // Windows are 32 wide and step by 2 pixels: 96 padded rows give h1 = 65 / 2 = 32 and a vote map
  // of 2 * 32 + 16 = 80 rows.
  const int h1 = (rows - 32 + 1) / 2, w1 = (cols - 32 + 1) / 2;
  const int vr = 2 * h1 + 16, vc = 2 * w1 + 16;
  std::vector<float> votes((size_t)vr * vc, 0.0f);
  for (int c = 0; c < w1; ++c)
    for (int r = 0; r < h1; ++r)
      for (int t = 0; t < 4; ++t) {
        // Neighbouring windows alternate between trees 0..3 and 4..7 in a checkerboard, so all
        // eight trees contribute although each window asks four.
        const int tree = (t + 4 * ((r + c) % 2)) % 8;
        const uint32_t g = WalkTree(f, ch, tree, r, c);
        for (uint32_t e = f.eBnds[g]; e < f.eBnds[g + 1]; ++e) {
          const int p = f.eBins[e];
          // A bin is column * 16 + row: p = 35 is row 3, column 2, and for window (10, 5) it votes
          // at row 23, column 12 of the column-major map.
          votes[(size_t)(2 * r + p % 16) + (size_t)(2 * c + p / 16) * vr] += 1.0f;
        }
      }
  std::vector<float> out((size_t)im.width * im.height);
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      out[(size_t)y * im.width + x] = votes[(size_t)(y + 8) + (size_t)(x + 8) * vr] / 128.0f;
  return out;
}

// Any argument that is not an option with its value is taken as an input image.
int Map(int argc, char **argv) {
  std::string model, outDir;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) model = argv[++i];
    else if (a == "--out" && i + 1 < argc) outDir = argv[++i];
    else inputs.push_back(a);
  }
  if (model.empty() || outDir.empty() || inputs.empty()) return Usage();
  std::vector<uint8_t> blob;
  Forest f;
  if (!ReadFile(model, &blob) || !Deserialize(blob, &f)) {
    std::fprintf(stderr, "edgeforest: cannot read model %s\n", model.c_str());
    return 1;
  }
  for (const std::string &in : inputs) {
    TrainImage im;
    if (!LoadImage(in, &im)) {
      std::fprintf(stderr, "edgeforest: cannot read %s\n", in.c_str());
      return 1;
    }
    const std::vector<float> m = ReferenceMap(f, im);
    std::vector<uint16_t> q(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
      // Halving brings 0..2 to 0..1 before scaling: a pixel with 128 votes has m = 1 and becomes
      // 32767. The clamp keeps the conversion to 16 bits in range.
      const float v = m[i] * 0.5f * 65535.0f;
      q[i] = (uint16_t)(v > 65535.0f ? 65535.0f : v);
    }
    std::string name = in.substr(in.find_last_of('/') + 1);
    // Without a slash, npos + 1 wraps to 0 and keeps the whole name; without a dot, substr(0,
    // npos) does the same.
    name = name.substr(0, name.find_last_of('.'));
    if (!WritePgm16(outDir + "/" + name + ".pgm", im.width, im.height, q.data())) {
      std::fprintf(stderr, "edgeforest: cannot write into %s\n", outDir.c_str());
      return 1;
    }
  }
  return 0;
}

// The library's detector with the given forest: DIR/NAME.pgm, 0..255.
int Detect(int argc, char **argv) {
  std::string model, outDir;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) model = argv[++i];
    else if (a == "--out" && i + 1 < argc) outDir = argv[++i];
    else inputs.push_back(a);
  }
  if (outDir.empty() || inputs.empty()) return Usage();
  Forest f;
  if (!model.empty()) {
    std::vector<uint8_t> blob;
    if (!ReadFile(model, &blob) || !Deserialize(blob, &f) || !Validate(f).empty()) {
      std::fprintf(stderr, "edgeforest: cannot read model %s\n", model.c_str());
      return 1;
    }
  }
  // The view refers to the arrays of f, so f has to outlive the loop. Without --model, f is empty
  // and the call below passes null instead of the view.
  const EdgeForestModel view = View(f);
  for (const std::string &in : inputs) {
    TrainImage im;
    if (!LoadImage(in, &im)) {
      std::fprintf(stderr, "edgeforest: cannot read %s\n", in.c_str());
      return 1;
    }
    std::vector<uint8_t> map((size_t)im.width * im.height);
    KELM_EdgesDetect det;
    if (det.EdgesDetect(nullptr, im.bgr.data(), im.width, im.height, im.width * 3, 3, map.data(),
                        im.width, model.empty() ? nullptr : &view) != 0) {
      std::fprintf(stderr, "edgeforest: detection failed on %s\n", in.c_str());
      return 1;
    }
    std::string name = in.substr(in.find_last_of('/') + 1);
    name = name.substr(0, name.find_last_of('.'));
    if (!WritePgm(outDir + "/" + name + ".pgm", im.width, im.height, map.data())) {
      std::fprintf(stderr, "edgeforest: cannot write into %s\n", outDir.c_str());
      return 1;
    }
  }
  return 0;
}

// Stops at the first failing stage: reading, size, the trainer's checks, then the library's
// validator.
int Check(int argc, char **argv) {
  if (argc != 3) return Usage();
  std::vector<uint8_t> blob;
  Forest f;
  if (!ReadFile(argv[2], &blob)) {
    std::fprintf(stderr, "edgeforest: cannot read %s\n", argv[2]);
    return 1;
  }
  if (!Deserialize(blob, &f)) {
    std::fprintf(stderr, "edgeforest: %s: size does not fit the format\n", argv[2]);
    return 1;
  }
  std::string err = CheckFormat(f);
  if (err.empty()) err = Validate(f);
  if (!err.empty()) {
    std::fprintf(stderr, "edgeforest: %s: %s\n", argv[2], err.c_str());
    return 1;
  }
  size_t nonEmpty = 0, reach = 0;
  for (size_t g = 0; g < f.child.size(); ++g)
    if (!f.child[g] && f.eBnds[g + 1] > f.eBnds[g]) ++nonEmpty;
  for (size_t g = 0; g < f.child.size(); ++g) reach += f.child[g] != 0;
  std::printf("%s: %zu bytes, %zu internal nodes, %zu leaves with edges, fnv1a64 %s\n", argv[2],
              blob.size(), reach, nonEmpty, Hash64(blob).c_str());
  return 0;
}

}  // namespace

// The commands get argv whole, which is why their option loops start at index 2 and Check expects
// argc to be 3.
int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "train") return Train(argc, argv);
  if (cmd == "map") return Map(argc, argv);
  if (cmd == "check") return Check(argc, argv);
  if (cmd == "detect") return Detect(argc, argv);
  return Usage();
}
