// Reading the generated frame-pair scenes (tools/framepair/make_pair.py and
// the scene scripts beside this file), shared by the report tools and the
// person benchmark: whole files, the flat numbers of pair.json, the true
// mask as binary PGM, the JPEG frames decoded to NV21 through the host
// library (as the camera bridge's intake does it), the scene directories of
// a root, and a work-size mask counted against the full-size truth.
// Header only: the tools are built without the benchmark library.
#ifndef DEFOCUS_TOOLS_SCENE_FILES_H
#define DEFOCUS_TOOLS_SCENE_FILES_H

#include <ctype.h>
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vantrel.h"

namespace scene {

inline bool read_file(const std::string &path, std::vector<uint8_t> &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

inline bool json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline double json_parse(const char *s, char **end, double) { return strtod(s, end); }
inline long json_parse(const char *s, char **end, long) { return strtol(s, end, 10); }

// The numbers after "key": in the sidecar (a scalar or the entries of a flat
// array), read as T (double or long: a long stops at a decimal point);
// enough for the flat fields the tools read.
template <typename T>
std::vector<T> json_values(const std::string &text, const char *key) {
  std::vector<T> v;
  const std::string k = std::string("\"") + key + "\"";
  size_t at = text.find(k);
  if (at == std::string::npos) return v;
  at = text.find(':', at + k.size());
  if (at == std::string::npos) return v;
  const char *s = text.c_str() + at + 1;
  while (json_space(*s)) ++s;
  const bool array = *s == '[';
  if (array) ++s;
  for (;;) {
    while (json_space(*s) || *s == ',') ++s;
    char *end = nullptr;
    const T n = json_parse(s, &end, T());
    if (end == s) break;
    v.push_back(n);
    s = end;
    if (!array) break;
  }
  return v;
}

inline std::vector<double> json_numbers(const std::string &text, const char *key) {
  return json_values<double>(text, key);
}
inline std::vector<long> json_ints(const std::string &text, const char *key) {
  return json_values<long>(text, key);
}

// Binary PGM (P5, maxval < 256).
inline bool read_pgm(const std::string &path, int &w, int &h, std::vector<uint8_t> &pixels) {
  std::vector<uint8_t> data;
  if (!read_file(path, data) || data.size() < 2 || data[0] != 'P' || data[1] != '5') return false;
  size_t pos = 2;
  int fields[3];
  for (int i = 0; i < 3; ++i) {
    for (;;) {  // white space and comments
      while (pos < data.size() && isspace(data[pos])) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    int v = 0;
    bool any = false;
    while (pos < data.size() && isdigit(data[pos])) {
      v = v * 10 + (data[pos++] - '0');
      any = true;
    }
    if (!any) return false;
    fields[i] = v;
  }
  ++pos;  // the single white space before the pixels
  w = fields[0];
  h = fields[1];
  if (w <= 0 || h <= 0 || fields[2] > 255 || data.size() < pos + (size_t)w * h) return false;
  pixels.assign(data.begin() + pos, data.begin() + pos + (size_t)w * h);
  return true;
}

// A JPEG file decoded to a w x h NV21 buffer (luma, then V,U: the bridge's
// layout) with its descriptor, through the host library's stream and
// MdBitmapLoad. CreateBIXT() must have run. VANTREL_ERR_FILE when the file
// cannot be read.
inline MRESULT decode_jpeg(const std::string &path, int w, int h, std::vector<uint8_t> &bytes,
                           TORQOFFSCREEN &desc) {
  std::vector<uint8_t> jpeg;
  if (!read_file(path, jpeg)) return VANTREL_ERR_FILE;
  MHandle stream = MStreamOpenFromMemoryBlock(jpeg.data(), (MLong)jpeg.size());
  if (!stream) return VANTREL_ERR_NO_MEMORY;
  MStreamSeek(stream, 0, 0);
  bytes.assign((size_t)w * h * 3 / 2, 0);
  HostBitmap bmp = {};
  bmp.dwPixelArrayFormat = VANTREL_BITMAP_NV21;
  bmp.lWidth = w;
  bmp.lHeight = h;
  bmp.pi32Pitch[0] = bmp.pi32Pitch[1] = bmp.pi32Pitch[2] = w;
  bmp.pPlane[0] = bytes.data();
  bmp.pPlane[2] = bytes.data() + (size_t)w * h;
  bmp.pPlane[1] = bmp.pPlane[2] + 1;
  MRESULT res = MdBitmapLoad(getBIXT(), stream, 2, &bmp);
  if (res == VANTREL_OK) res = BuildTORQOFFSCREEN(&bmp, &desc);
  MStreamClose(stream);
  return res;
}

// A decoded NV21 frame.
struct Frame {
  std::vector<uint8_t> bytes;
  TORQOFFSCREEN desc = {};
};

inline MRESULT decode_jpeg(const std::string &path, int w, int h, Frame &f) {
  return decode_jpeg(path, w, h, f.bytes, f.desc);
}

// The subdirectories of root that hold a pair.json, sorted by name.
inline std::vector<std::string> scene_names(const std::string &root) {
  std::vector<std::string> names;
  if (DIR *d = opendir(root.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string sub = root + "/" + e->d_name + "/pair.json";
      if (FILE *f = fopen(sub.c_str(), "rb")) {
        fclose(f);
        names.push_back(e->d_name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct MaskCounts {
  int64_t inter = 0, uni = 0, fp = 0, fn = 0;  // fp, fn: subject in one only
  double iou() const { return uni ? (double)inter / (double)uni : 0.0; }
};

// A mw x mh work-size mask (>= 128 is subject; row(y) gives its rows)
// against the W x H truth (>= 128) sampled at the centres of the work cells.
template <typename RowOf>
MaskCounts count_mask(int mw, int mh, RowOf row, const std::vector<uint8_t> &truth, int W,
                      int H) {
  MaskCounts c;
  for (int y = 0; y < mh; ++y) {
    const uint8_t *m = row(y);
    for (int x = 0; x < mw; ++x) {
      const int fx = (int)((x + 0.5) * W / mw), fy = (int)((y + 0.5) * H / mh);
      const bool a = m[x] >= 128, b = truth[(size_t)fy * W + fx] >= 128;
      c.inter += a && b;
      c.uni += a || b;
      c.fp += a && !b;
      c.fn += !a && b;
    }
  }
  return c;
}

}  // namespace scene

#endif
