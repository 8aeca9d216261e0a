// Minimal binary PPM / PGM reading and writing for the forest tools.
#ifndef EDGEFOREST_NETPBM_H
#define EDGEFOREST_NETPBM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace edgeforest {

// Reads P5 (8 or 16 bit) or P6 (8 bit). channels is 1 or 3; 16-bit samples
// come back in `wide`, 8-bit ones in `bytes`. False on any fault.
inline bool ReadNetpbm(const std::string &path, int *w, int *h, int *channels,
                       std::vector<uint8_t> *bytes, std::vector<uint16_t> *wide) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[3] = {0};
  int maxv = 0;
  bool ok = std::fscanf(f, "%2s", magic) == 1;
  // Skips whitespace and # comments, then puts the first other character back so that fscanf sees
  // the complete number. At end of file fscanf fails and so does num.
  auto num = [&](int *v) {
    int c;
    while ((c = std::fgetc(f)) != EOF) {
      if (c == '#') {
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
      } else if (c > ' ') {
        std::ungetc(c, f);
        break;
      }
    }
    return std::fscanf(f, "%d", v) == 1;
  };
  ok = ok && num(w) && num(h) && num(&maxv);
  ok = ok && (magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6'));
  // Bounding the sizes here, before anything is allocated, keeps the sample count below about
  // 3e10, which needs the 64-bit product formed further down.
  ok = ok && *w > 0 && *h > 0 && *w < 100000 && *h < 100000 && maxv > 0 && maxv < 65536;
  if (!ok) {
    std::fclose(f);
    return false;
  }
  // Exactly one whitespace byte separates the header from the samples. Leaving it would shift the
  // data by a byte; skipping more could swallow samples of value 10 or 32.
  std::fgetc(f);
  *channels = magic[1] == '6' ? 3 : 1;
  const size_t n = (size_t)*w * *h * *channels;
  // Only one vector is filled and the other is left untouched, so callers pass both empty and test
  // which has data. Samples are not rescaled by maxv.
  if (maxv < 256) {
    bytes->resize(n);
    ok = std::fread(bytes->data(), 1, n, f) == n;
  } else {
    std::vector<uint8_t> raw(n * 2);
    ok = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
    wide->resize(n);
    // 16-bit samples are stored high byte first: bytes 1 and 44 make 1 * 256 + 44 = 300.
    for (size_t i = 0; i < n; ++i) (*wide)[i] = (uint16_t)(raw[2 * i] << 8 | raw[2 * i + 1]);
  }
  std::fclose(f);
  return ok;
}

inline bool WritePgm(const std::string &path, int w, int h, const uint8_t *data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  const bool ok = std::fwrite(data, 1, (size_t)w * h, f) == (size_t)w * h;
  // fclose comes first so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

// Splits samples by shifting, so the file is high byte first on any host: 300 is written as 1, 44.
inline bool WritePgm16(const std::string &path, int w, int h, const uint16_t *data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%d %d\n65535\n", w, h);
  std::vector<uint8_t> raw((size_t)w * h * 2);
  for (size_t i = 0; i < (size_t)w * h; ++i) {
    raw[2 * i] = (uint8_t)(data[i] >> 8);
    raw[2 * i + 1] = (uint8_t)data[i];
  }
  const bool ok = std::fwrite(raw.data(), 1, raw.size(), f) == raw.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace edgeforest

#endif
