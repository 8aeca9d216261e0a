// Open-eye LUT cascade: the loader on the built-in model, the rectangle
// features of every kind against brute-force pixel sums, the converted
// model against the stump cascade it came from, and the detector's scan.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "cascade_test_util.h"
#include "face/ecl_lutcascade.h"
#include "face/ecl_lutcascade_internal.h"
#include "face/kobaldine_eyes.h"
#include "face/models.h"
#include "face/wqcore/wq_ecl.h"
#include "imgtk_alloc_fail.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// Reads through memcpy because the byte pointer may not be aligned for an int32_t; the value comes
// out in the byte order of the host.
int32_t Word(const uint8_t *p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A record is geometry, then 192 table bytes, then two 4-byte words. Kind 4 has 12 geometry bytes
// and the others 8, hence 12 + 200 = 212 against 8 + 200 = 208.
int32_t RecordBytes(int kind) { return kind == 4 ? 212 : 208; }

// Brute-force sum of the pixels of {x, y, w, h}.
int64_t PixelSum(const GrayPlane &g, int x0, int y0, int w, int h) {
  int64_t s = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) s += g.at(x, y);
  return s;
}

// Scales a length by q / 1024, rounding to nearest. A q of 1024 leaves v unchanged; S(20, 2059) =
// (41180 + 512) >> 10 = 40, the side of the largest scaled window.
int S(int v, int q) { return (v * q + 512) >> 10; }

// The feature of one record from pixel sums, the units following the scaled
// geometry rules of each kind.
int64_t BruteFeature(int kind, const uint8_t *r, int q, const GrayPlane &g, int ox, int oy) {
  int xA = r[0], yA = r[1], wA = r[2], hA = r[3], xB = r[4], yB = r[5], wB = r[6], hB = r[7];
  // Half of the already scaled length, rounded up, so two units can be wider than the scaled
  // rectangle: for v = 2 and q = 1790, S gives 3 and H gives 2, and the pair covers 4 pixels.
  auto H = [&](int v) { return (S(v, q) + 1) >> 1; };
  // Scales the doubled length before halving it, which rounds differently from S(v, q) and so has
  // to stay a separate rule.
  auto D = [&](int v) { return (S(2 * v, q) + 1) >> 1; };
  // A third in fixed point, 1365 / 4096, rounded to nearest: a scaled length of 12 gives (16380 +
  // 2048) >> 12 = 4.
  auto T = [&](int v) { return (S(v, q) * 1365 + 2048) >> 12; };
  // Scales and quarters in one shift. The 512 is only an eighth of the divisor, so this mostly
  // rounds down: v = 4 with q = 1557 is 1.52 units and gives 1, where rounding to nearest would
  // give 2.
  auto Qr = [&](int v) { return (v * q + 512) >> 12; };
  auto P = [&](int x, int y, int w, int h) { return PixelSum(g, ox + x, oy + y, w, h); };
  int X = S(xA, q), Y = S(yA, q), u, v;
  switch (kind) {
    case 0: case 1:
      // Equal heights mean the rectangle is split across its width, otherwise across its height.
      // Both halves use the same u and v, so their areas stay equal after rounding and a uniform
      // patch gives 0.
      if (hA == hB) { u = H(wA); v = S(hA, q); } else { u = S(wB, q); v = H(hA); }
      return kind == 0 ? P(X, Y, u, v) - P(X + u, Y, u, v) : P(X, Y, u, v) - P(X, Y + v, u, v);
    case 2: case 3:
      if (hA == hB) { u = T(wA); v = S(hA, q); } else { u = S(wB, q); v = T(hA); }
      // Weights the middle third by 3 against the whole. The whole is rebuilt as three units
      // rather than scaled by itself, otherwise rounding would unbalance the areas.
      return kind == 2 ? 3 * P(X + u, Y, u, v) - P(X, Y, 3 * u, v) : 3 * P(X, Y + v, u, v) - P(X, Y, u, 3 * v);
    case 4:
      u = H(wA); v = H(hA);
      return P(X, Y, u, v) + P(X + u, Y + v, u, v) - P(X + u, Y, u, v) - P(X, Y + v, u, v);
    case 5: {
      u = D(wA); v = D(hA);
      int fx = X, fy = Y, sx, sy;
      // Two rectangles that share a row or column, or lie half a height apart, are scaled
      // independently. Otherwise they meet at a corner, and one is placed from the other's scaled
      // edge so that rounding opens no gap between them.
      if (xA == xB || yA == yB || yB - yA == (hA >> 1)) { sx = S(xB, q); sy = S(yB, q); }
      else if (xA < xB) { sx = X + u; sy = Y + v; }
      else { fx = S(xB, q) + u; sx = S(xB, q); sy = Y + v; }
      return P(sx, sy, u, v) - P(fx, fy, u, v);
    }
    case 6: {
      u = S(wA, q); v = S(hA, q);
      int fx = X, sx, sy = Y + v;
      if (xA < xB) sx = X + u;
      else { fx = S(xB, q) + v; sx = S(xB, q); }
      // The partner is the first rectangle transposed, v wide and u high, and starts on the row
      // just below it. When it lies to the left, the first rectangle is moved to the partner's
      // right edge instead of using its own scaled x.
      return P(sx, sy, v, u) - P(fx, Y, u, v);
    }
    default: {
      bool four = kind >= 9;
      int ux, uy;
      // The weighted unit is located by its own scaled xB or yB, so unlike kinds 2 and 3 it need
      // not be the middle one.
      if (hA == hB) { u = four ? Qr(wA) : T(wA); v = S(hA, q); ux = S(xB, q); uy = Y; }
      else { u = S(wB, q); v = four ? Qr(hA) : T(hA); ux = X; uy = S(yB, q); }
      int n = four ? 4 : 3;
      bool wide = kind == 7 || kind == 9;
      // Kinds 7 and 9 run along the width, 8 and 10 along the height. The whole is n units long,
      // so n times one unit cancels it on a uniform patch.
      return n * P(ux, uy, u, v) - P(X, Y, wide ? n * u : u, wide ? v : n * v);
    }
  }
}

// ---- haarcascade_eye.xml read back as stumps, in double precision ----

struct XmlStump { int kind, sign; uint8_t geom[12]; double thr, left, right; };
struct XmlStage { double thr; std::vector<XmlStump> stumps; };

// Skips whatever cannot start a number, so tags and separators between values need no parsing:
// "<_>0 0 2 4 -1.</_>" yields the five values 0, 0, 2, 4, -1.
std::vector<double> Numbers(const std::string &s) {
  std::vector<double> v;
  const char *p = s.c_str();
  char *end;
  for (;;) {
    while (*p && !(isdigit((unsigned char)*p) || *p == '-' || *p == '.')) p++;
    if (!*p) break;
    v.push_back(strtod(p, &end));
    p = end;
  }
  return v;
}

// Moves at past the closing tag, so repeated calls walk forward through the text. If the opening
// tag is not found, at stays where it was and the result is empty.
std::string Between(const std::string &s, size_t &at, const char *open, const char *close) {
  size_t a = s.find(open, at);
  if (a == std::string::npos) return "";
  a += strlen(open);
  size_t b = s.find(close, a);
  at = b + strlen(close);
  return s.substr(a, b - a);
}

// The LUT kind and sign of an upright OpenCV feature: the OpenCV value is
// sign x the kind's feature.
bool Classify(const std::vector<double> &r, XmlStump &st) {
  memset(st.geom, 0, sizeof(st.geom));
  // Each rectangle takes five numbers: x, y, width, height and weight. Only the first four go into
  // geom, because the kind already implies the weights.
  int n = (int)r.size() / 5;
  for (int j = 0; j < n && j < 3; j++)
    for (int k = 0; k < 4; k++) st.geom[4 * j + k] = (uint8_t)r[5 * j + k];
  if (n == 2) {
    int x0 = (int)r[0], y0 = (int)r[1], w0 = (int)r[2], h0 = (int)r[3];
    int x1 = (int)r[5], y1 = (int)r[6], w1 = (int)r[7], h1 = (int)r[8], a1 = (int)r[9];
    st.sign = 1;
    // OpenCV computes 2 x part - whole, which is the part minus the other half. With the part on
    // the left this equals kind 0; with the part on the right it is the negative, so sign becomes
    // -1.
    if (a1 == 2 && h0 == h1 && w0 == 2 * w1) { st.kind = 0; st.sign = x1 == x0 ? 1 : -1; return true; }
    if (a1 == 2 && w0 == w1 && h0 == 2 * h1) { st.kind = 1; st.sign = y1 == y0 ? 1 : -1; return true; }
    if (a1 == 3 && h0 == h1) { st.kind = 2; return true; }
    if (a1 == 3 && w0 == w1) { st.kind = 3; return true; }
    return false;
  }
  if (n == 3) {
    st.kind = 4;
    int dx = (int)r[5] - (int)r[0], dy = (int)r[6] - (int)r[1];
    int ex = (int)r[10] - (int)r[0], ey = (int)r[11] - (int)r[1];
    // The two weighted quadrants lie on one diagonal. If either starts at the corner of the whole,
    // they are the top-left and bottom-right pair that kind 4 adds; otherwise they are the pair it
    // subtracts, and the sign flips.
    st.sign = ((dx == 0 && dy == 0) || (ex == 0 && ey == 0)) ? 1 : -1;
    return true;
  }
  return false;
}

std::vector<XmlStage> ReadEyeXml(size_t stages) {
  std::vector<XmlStage> out;
  FILE *f = fopen(HaarXml("haarcascade_eye.xml"), "rb");
  // An empty result tells the caller that the file could not be opened, and the test is then
  // skipped rather than failed.
  if (!f) return out;
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  // All features are read before the stages, because the stumps refer to them by index.
  std::vector<std::vector<double>> feats;
  size_t at = s.find("<features>");
  size_t endF = s.find("</features>");
  while (true) {
    size_t a = s.find("<rects>", at);
    if (a == std::string::npos || a > endF) break;
    feats.push_back(Numbers(Between(s, at, "<rects>", "</rects>")));
  }
  at = s.find("<stages>");
  size_t endS = s.find("</stages>");
  while (out.size() < stages) {
    size_t a = s.find("<stageThreshold>", at);
    if (a == std::string::npos || a > endS) break;
    XmlStage st;
    st.thr = Numbers(Between(s, at, "<stageThreshold>", "</stageThreshold>"))[0];
    // The end of this stage's classifier list bounds the inner loop; without it the search for the
    // next node would run on into the following stage.
    size_t stop = s.find("</weakClassifiers>", at);
    while (true) {
      size_t b = s.find("<internalNodes>", at);
      if (b == std::string::npos || b > stop) break;
      std::vector<double> node = Numbers(Between(s, at, "<internalNodes>", "</internalNodes>"));
      std::vector<double> leaf = Numbers(Between(s, at, "<leafValues>", "</leafValues>"));
      XmlStump w;
      // node[2] is the index of the feature and node[3] the threshold. The first leaf applies when
      // the normalised feature is below the threshold, the second otherwise.
      Classify(feats[(size_t)node[2]], w);
      w.thr = node[3];
      w.left = leaf[0];
      w.right = leaf[1];
      st.stumps.push_back(w);
    }
    at = stop;
    out.push_back(st);
  }
  return out;
}

GrayPlane ReadPgm(const std::string &path) {
  GrayPlane g;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return g;
  int w = 0, h = 0, maxv = 0;
  // The fgetc consumes the single whitespace byte that separates the header from the pixels;
  // without it each pixel would be shifted by one. A short read gives back an empty plane.
  if (fscanf(f, "P5 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255 && fgetc(f) != EOF) {
    g = GrayPlane(w, h);
    if (fread(g.px.data(), 1, g.px.size(), f) != g.px.size()) g = GrayPlane();
  }
  fclose(f);
  return g;
}

// The seed drives both the phase of the wave and the noise, so a given seed repeats the same
// picture. A contrast of 2 makes the noise range zero and keeps pixels within 118 to 122, which
// produces the low-variance windows.
GrayPlane Texture(int w, int h, unsigned seed, int contrast) {
  GrayPlane g(w, h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 1000);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double v = 120 + contrast * sin(x * 0.3 + seed) * cos(y * 0.23) + (d(rng) % (contrast / 4 + 1));
      g.at(x, y) = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return g;
}

}  // namespace

TEST(EclLutModel, BuiltInModelLoadsWithItsTables) {
  vantrel_hook_reset();
  const uint8_t *m = cascade_open_eye_kobaldine;
  EXPECT_EQ(145240u, KOBALDINE_ecl_LUTBlockSize(3, 1));
  wqLUTHidCascade *c = KOBALDINE_ecl_LoadLUTHidCascade(nullptr, m, 3, 1);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(Word(m + 4), c->stageCount);
  EXPECT_EQ(3, c->scaleCount);
  EXPECT_EQ(20, c->windowWidth);
  EXPECT_EQ(20, c->windowHeight);
  // Areas of the inner squares used for the variance, not of the full windows: 36, 31 and 27
  // pixels squared for windows of 40, 35 and 30.
  EXPECT_EQ(1296, c->areas[0]);
  EXPECT_EQ(961, c->areas[1]);
  EXPECT_EQ(729, c->areas[2]);
  // Stages start at byte 16. Each has its weak count, 11 kind counts from byte 4, a threshold at
  // byte 48 and its records from byte 52.
  const uint8_t *p = m + 16;
  for (int t = 0; t < c->stageCount; t++) {
    const wqLUTHidStage &st = c->stages[t];
    ASSERT_EQ(Word(p), st.weakCount);
    // The loaded threshold is one less than the stored one. For whole numbers, exceeding t - 1 is
    // the same as reaching t.
    EXPECT_EQ(Word(p + 48) - 1, st.threshold);
    const uint8_t *rec = p + 52;
    int w = 0, sum = 0;
    for (int k = 0; k < 11; k++) {
      EXPECT_EQ(Word(p + 4 + 4 * k), st.kindCounts[k]);
      sum += st.kindCounts[k];
      // w is not reset between kinds: the records lie grouped by kind, and their loaded tables are
      // indexed by one running number per stage.
      for (int j = 0; j < st.kindCounts[k]; j++, w++) {
        int rb = k == 4 ? 12 : 8;
        // The first word after the table is loaded as 8192 minus its value, the second unchanged.
        EXPECT_EQ(8192 - Word(rec + rb + 192), st.binParams[2 * w]);
        EXPECT_EQ(Word(rec + rb + 196), st.binParams[2 * w + 1]);
        EXPECT_EQ(0, memcmp(st.luts + 48 * w, rec + rb, 192));
        rec += RecordBytes(k);
      }
    }
    EXPECT_EQ(st.weakCount, sum);
    // The next stage follows the last record directly, so a wrong record size for one kind would
    // derail every later check.
    p = rec;
  }
  // An unaligned copy loads the same tables.
  std::vector<uint8_t> shifted(cascade_open_eye_kobaldine_size + 1);
  memcpy(shifted.data() + 1, m, cascade_open_eye_kobaldine_size);
  wqLUTHidCascade *c2 = KOBALDINE_ecl_LoadLUTHidCascade(nullptr, shifted.data() + 1, 3, 1);
  ASSERT_NE(nullptr, c2);
  for (int t = 0; t < c->stageCount; t++) {
    EXPECT_EQ(0, memcmp(c->stages[t].luts, c2->stages[t].luts, (size_t)c->stages[t].weakCount * 192));
    EXPECT_EQ(0, memcmp(c->stages[t].binParams, c2->stages[t].binParams, (size_t)c->stages[t].weakCount * 8));
  }
  MMemFree(nullptr, c);
  MMemFree(nullptr, c2);
  // One free per cascade must bring the heap back to zero, so the tables have to live in the same
  // block as the cascade.
  EXPECT_EQ(0, vantrel_hook_heap_live());
}

TEST(EclLutModel, BlockSizesAndRefusals) {
  vantrel_hook_reset();
  // Every model kind's block is raised to what this build's records need,
  // so the model loads with any kind and any scale count.
  for (int kind : {0, 1, 2, 7}) {
    for (int n : {1, 3, 20}) {
      wqLUTHidCascade *c = KOBALDINE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_kobaldine, n, kind);
      EXPECT_NE(nullptr, c) << kind << "/" << n;
      if (c) MMemFree(nullptr, c);
    }
  }
  // Scale counts from 1 to 20 are accepted; 0 and 21 lie just outside that range.
  EXPECT_EQ(nullptr, KOBALDINE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_kobaldine, 0, 1));
  EXPECT_EQ(nullptr, KOBALDINE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_kobaldine, 21, 1));
  EXPECT_EQ(nullptr, KOBALDINE_ecl_LoadLUTHidCascade(nullptr, nullptr, 3, 1));
  // Kind counts that do not add up to the weak count.
  std::vector<uint8_t> bad(cascade_open_eye_kobaldine, cascade_open_eye_kobaldine + cascade_open_eye_kobaldine_size);
  // Byte 20 belongs to the first kind count of the first stage. Flipping its low bit changes the
  // sum of the counts while the weak count at byte 16 stays the same.
  bad[16 + 4] ^= 1;
  EXPECT_EQ(nullptr, KOBALDINE_ecl_LoadLUTHidCascade(nullptr, bad.data(), 3, 1));
  // The lambda frees a cascade it did get and returns false for null, so a failed allocation has
  // to surface as a null result.
  int n = ForEachFailingAllocation([] {
    wqLUTHidCascade *c = KOBALDINE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_kobaldine, 3, 1);
    if (c) MMemFree(nullptr, c);
    return c != nullptr;
  });
  EXPECT_EQ(1, n);
}

TEST(EclLutFeatures, EveryKindMatchesBruteForcePixelSums) {
  std::mt19937 rng(21);
  GrayPlane g(68, 68);
  for (auto &v : g.px) v = (uint8_t)(rng() & 255);
  std::vector<int32_t> sum, sq;
  BruteIntegral(g, sum, sq);
  // The integral tables have one more column than the 68 pixel image, so their row stride is 69.
  const int st = 69;
  std::uniform_int_distribution<int> pos(0, 8), len(1, 3);
  int checked = 0;
  for (int kind = 0; kind < 11; kind++) {
    for (int trial = 0; trial < 60; trial++) {
      // 1024 is the unscaled case; the other three are the factors that LUTScales gives for the
      // built-in model.
      for (int q : {1024, 1557, 1790, 2059}) {
        uint8_t r[12] = {0};
        int xA = pos(rng), yA = pos(rng), u = len(rng), v = len(rng);
        // Record shapes as the format uses them per kind.
        switch (kind) {
          case 0: r[0] = xA; r[1] = yA; r[2] = 2 * u; r[3] = v; r[4] = xA + u; r[5] = yA; r[6] = u; r[7] = v; break;
          case 1: r[0] = xA; r[1] = yA; r[2] = u; r[3] = 2 * v; r[4] = xA; r[5] = yA + v; r[6] = u; r[7] = v; break;
          case 2: r[0] = xA; r[1] = yA; r[2] = 3 * u; r[3] = v; r[4] = xA + u; r[5] = yA; r[6] = u; r[7] = v; break;
          case 3: r[0] = xA; r[1] = yA; r[2] = u; r[3] = 3 * v; r[4] = xA; r[5] = yA + v; r[6] = u; r[7] = v; break;
          case 4: r[0] = xA; r[1] = yA; r[2] = 2 * u; r[3] = 2 * v; break;
          case 5: {  // equal widths, three placement rules
            // The remainder of trial by 3 picks the rule: 0 puts both in one column, while 1 and 2
            // put the second 2 or 3 rows lower and to the right or left. That offset never equals
            // half the height, which is at most 1 here, so the corner rules are reached.
            int xB = trial % 3 == 0 ? xA : xA + (trial % 2 ? 2 : -1);
            if (xB < 0) xB = xA + 1;
            r[0] = xA; r[1] = yA; r[2] = u; r[3] = v; r[4] = xB; r[5] = yA + 1 + trial % 3; r[6] = u; r[7] = v;
            break;
          }
          case 6: {  // unequal widths, a transposed partner
            // Equal sides would make the transposed partner the same shape, so the height is
            // raised by one to keep the two distinct.
            int w = u, h = v == u ? u + 1 : v;
            int xB = trial % 2 ? xA + w : (xA >= 2 ? xA - 2 : xA + 3);
            r[0] = xA; r[1] = yA; r[2] = w; r[3] = h; r[4] = xB; r[5] = yA + h; r[6] = h; r[7] = w;
            break;
          }
          default: {
            int n = kind >= 9 ? 4 : 3;
            bool wide = kind == 7 || kind == 9;
            // Moves the weighted unit through each of the n positions in turn, including the outer
            // ones.
            int k = trial % n;
            if (wide) { r[0] = xA; r[1] = yA; r[2] = n * u; r[3] = v; r[4] = xA + k * u; r[5] = yA; r[6] = u; r[7] = v; }
            else { r[0] = xA; r[1] = yA; r[2] = u; r[3] = n * v; r[4] = xA; r[5] = yA + k * v; r[6] = u; r[7] = v; }
            break;
          }
        }
        // The largest shape ends at 8 + 12 = 20, which scales to about 40 pixels; with an offset
        // of 14 it still ends well inside the 68 pixel plane.
        for (int oy : {0, 7, 14}) {
          for (int ox : {0, 5, 13}) {
            int64_t got = KOBALDINE_ecl_LUTFeature(kind, r, q, sum.data() + oy * st + ox, st);
            int64_t want = BruteFeature(kind, r, q, g, ox, oy);
            ASSERT_EQ(want, got) << "kind " << kind << " q " << q << " trial " << trial;
            checked++;
          }
        }
      }
    }
  }
  // The loops make 11 x 60 x 4 x 9 = 23760 comparisons.
  EXPECT_GT(checked, 20000);
}

// The converted model against the public stump cascade it came from: on
// windows of every scale, the stage where a window is rejected (or that it
// passes) is the same, except where a stump or a stage sits within the
// integer rounding of its threshold. Low-contrast windows, whose normalised
// features reach the 32-bit limits, are among them.
TEST(EclLutModel, AgreesWithTheStumpCascadeOnRandomWindows) {
  const int32_t stages = Word(cascade_open_eye_kobaldine + 4);
  std::vector<XmlStage> xml = ReadEyeXml((size_t)stages);
  if (xml.empty()) GTEST_SKIP() << "haarcascade_eye.xml (opencv-data) is not installed";
  ASSERT_EQ((size_t)stages, xml.size());
  wqLUTHidCascade *c = KOBALDINE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_kobaldine, 3, 1);
  ASSERT_NE(nullptr, c);
  double scales[20];
  int32_t qs[20];
  int ns = KOBALDINE_ecl_LUTScales(c, scales, qs);
  ASSERT_EQ(3, ns);
  EXPECT_EQ(2059, qs[0]);
  EXPECT_EQ(1790, qs[1]);
  EXPECT_EQ(1557, qs[2]);
  int compared = 0, agreed = 0, passing = 0, lowContrast = 0;
  // Textures of three contrasts, and the eye patches of a real face (the
  // engine's two regions of the astronaut's face box, the second mirrored),
  // where windows pass every stage.
  std::vector<GrayPlane> patches;
  for (unsigned seed = 0; seed < 12; seed++) {
    // With contrast 2, 20 and 90 in rotation, each gets four of the twelve textures.
    int contrast = seed % 3 == 0 ? 2 : (seed % 3 == 1 ? 20 : 90);
    patches.push_back(Texture(68, 68, seed, contrast));
  }
  GrayPlane photo = ReadPgm(std::string(DEFOCUS_SOURCE_DIR) + "/tests/data/astronaut_320.pgm");
  ASSERT_EQ(320, photo.w);
  TORQOFFSCREEN d = {};
  d.u32PixelArrayFormat = 0x701;
  d.i32Width = d.i32Height = 320;
  d.ppu8Plane[0] = photo.px.data();
  d.pi32Pitch[0] = 320;
  for (int mirror = 0; mirror < 2; mirror++) {
    for (int grow = 0; grow < 3; grow++) {
      // Each step widens the box by 2 pixels on both sides: W is 56, 60 and 64, and the crops are
      // 42, 45 and 48 pixels square. The mirrored crop starts W / 4 further right and so ends at
      // the box's right edge.
      const int L = 119 - 2 * grow, T = 34 - 2 * grow, W = 56 + 4 * grow;
      wqImage *patch = KOBALDINE_ecl_wqCreateImage(68, 68, WQ_DEPTH_8U, 1, nullptr);
      KOBALDINE_ecl_CropEyeToGray(&d, patch, mirror ? L + W / 4 : L, T, 3 * W / 4, 3 * W / 4, mirror, 1);
      GrayPlane g(68, 68);
      // Copied row by row because the image's step may be larger than its 68 pixels of width.
      for (int y = 0; y < 68; y++) memcpy(&g.px[(size_t)y * 68], patch->data + y * patch->step, 68);
      patches.push_back(g);
      KOBALDINE_ecl_wqReleaseImage(&patch, nullptr);
    }
  }
  for (GrayPlane &g : patches) {
    std::vector<int32_t> sum, sq;
    BruteIntegral(g, sum, sq);
    const int st = 69;
    // EvalLUTWindow receives neither stride nor scale factor, so the tables must be prepared for
    // this stride and these factors before any window is evaluated.
    KOBALDINE_ecl_PrepareLUTTables(c, st, qs, ns);
    for (int k = 0; k < ns; k++) {
      int ws = (int)(20 * scales[k] + 0.5);
      int r = (int)(scales[k] + 0.5), iw = (int)(18 * scales[k] + 0.5);
      // The detector's own window positions: their margin to the patch edge
      // is what the rounded units of the scaled features may use.
      const int step = (int)((scales[k] > 2.0 ? scales[k] : 2.0) * 1024.0);
      // For the 40 pixel window the step is 2059 and n = (28672 - 1029) / 2059 = 13; the 35 and 30
      // pixel windows step by 2048 and give 16 and 18. The last 40 pixel window starts at 24 and
      // ends at 64, leaving 4 pixels of margin.
      const int n = ((68 - ws) * 1024 - (step >> 1)) / step;
      for (int j = 0; j < n; j++) {
        const int y = (512 + j * step) >> 10;
        for (int i = 0; i < n; i++) {
          const int x = (512 + i * step) >> 10;
          const int32_t *I = sum.data() + y * st + x;
          const int32_t *Q = sq.data() + y * st + x;
          int o[4] = {r * st + r, r * st + r + iw, (r + iw) * st + r, (r + iw) * st + r + iw};
          int64_t s = (int64_t)I[o[0]] - I[o[1]] - I[o[2]] + I[o[3]];
          int64_t q = (int64_t)Q[o[0]] - Q[o[1]] - Q[o[2]] + Q[o[3]];
          // This is the pixel variance times the squared area, which avoids a division. It needs
          // 64 bits: s can reach 1296 x 255 = 330480, whose square is about 1.1e11.
          int64_t var = c->areas[k] * q - s * s;
          if (var <= 0) continue;
          int64_t score;
          int got = KOBALDINE_ecl_EvalLUTWindow(c, k, I, var, &score);
          // Reference: OpenCV's stump semantics on the same rectangles.
          double sd = sqrt((double)var);
          // A window that passes every stage is reported as the stage count, on both sides of the
          // comparison.
          int want = stages;
          bool unsure = false;
          for (int t = 0; t < stages && !unsure; t++) {
            double acc = 0;
            for (const XmlStump &w : xml[t].stumps) {
              double f = w.sign * (double)KOBALDINE_ecl_LUTFeature(w.kind, w.geom, qs[k], I, st);
              double x = f / sd;
              // The margin is relative plus a small constant: with x and the threshold both near
              // 0.01 it is about 4.1e-5. One such stump makes the whole window undecided, because
              // the other leaf could change the stage sum.
              if (fabs(x - w.thr) < 2e-3 * (fabs(x) + fabs(w.thr)) + 1e-6) unsure = true;
              acc += x < w.thr ? w.left : w.right;
            }
            if (fabs(acc - xml[t].thr) < 1e-4) unsure = true;
            if (acc < xml[t].thr - 1e-5) {
              want = t;
              break;
            }
          }
          if (unsure) continue;
          compared++;
          agreed += got == want;
          passing += want == stages;
          // For the largest scale, 2000000 / 1296² is a pixel variance of about 1.2; for the
          // smallest, 2000000 / 729² is about 3.8.
          lowContrast += var < 2000000;
        }
      }
    }
  }
  // These minimums keep the agreement check from passing merely because nearly all windows were
  // skipped, or because none reached the last stage.
  EXPECT_GT(compared, 3000);
  EXPECT_GT(lowContrast, 300);
  EXPECT_GT(passing, 5) << "windows passing all stages";
  EXPECT_EQ(compared, agreed) << "passing windows " << passing;
  MMemFree(nullptr, c);
}

TEST(EclLutDetector, ScanGeometryOfThe68PixelPatch) {
  vantrel_hook_reset();
  wqLUTHidCascade *c = KOBALDINE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_kobaldine, 3, 1);
  ASSERT_NE(nullptr, c);
  GrayPlane g = Texture(68, 68, 4, 60);
  wqMemStorage *storage = KOBALDINE_ecl_wqCreateMemStorage(0, nullptr);
  // No stage: every window of non-zero variance is a hit of score 0, and
  // the column advances by 2 after each: 7 x 13, 8 x 16 and 9 x 18 windows
  // of 40, 35 and 30 pixels.
  c->stageCount = 0;
  wqSeq *s = KOBALDINE_ecl_HaarDetectObjects(g.image(), c, storage, nullptr, 0);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(7 * 13 + 8 * 16 + 9 * 18, s->total);
  int bySize[3] = {0, 0, 0};
  for (int i = 0; i < s->total; i++) {
    const wqLUTHit *h = (const wqLUTHit *)KOBALDINE_ecl_wqGetSeqElem(s, i, nullptr);
    // An unexpected width falls into slot 0 and a hit that is not square adds nothing, so either
    // one upsets the counts checked below.
    bySize[h->width == 40 ? 0 : h->width == 35 ? 1 : h->width == 30 ? 2 : 0] += h->width == h->height;
    EXPECT_EQ(0, h->zero);
    EXPECT_EQ(0, h->score);
  }
  EXPECT_EQ(91, bySize[0]);
  EXPECT_EQ(128, bySize[1]);
  EXPECT_EQ(162, bySize[2]);
  // Grouped: one class per distinct place at most, all of the largest size.
  KOBALDINE_ecl_wqClearMemStorage(storage, nullptr);
  wqSeq *grouped = KOBALDINE_ecl_HaarDetectObjects(g.image(), c, storage, nullptr, 2);
  ASSERT_NE(nullptr, grouped);
  for (int i = 0; i < grouped->total; i++) {
    const wqLUTDetection *d = (const wqLUTDetection *)KOBALDINE_ecl_wqGetSeqElem(grouped, i, nullptr);
    const wqLUTDetection *d0 = (const wqLUTDetection *)KOBALDINE_ecl_wqGetSeqElem(grouped, 0, nullptr);
    EXPECT_EQ(d0->neighbors, d->neighbors);
    EXPECT_GE(d->neighbors, 2);
  }
  // A 33 x 33 image holds one window of the smallest scale: a class of one
  // hit, returned for a minimum of 1 and dropped for the engine's 2.
  GrayPlane one = Texture(33, 33, 8, 60);
  for (int minN : {1, 2}) {
    KOBALDINE_ecl_wqClearMemStorage(storage, nullptr);
    s = KOBALDINE_ecl_HaarDetectObjects(one.image(), c, storage, nullptr, minN);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(minN == 1 ? 1 : 0, s->total) << minN;
  }
  // A uniform patch has no window of non-zero variance.
  GrayPlane flat(68, 68, 140);
  KOBALDINE_ecl_wqClearMemStorage(storage, nullptr);
  s = KOBALDINE_ecl_HaarDetectObjects(flat.image(), c, storage, nullptr, 0);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, s->total);
  // An image smaller than every window: an empty result.
  GrayPlane small(25, 25, 10);
  // The bright pixel gives the image some variance, so the empty result has to come from its size
  // and not from the flat-window rule.
  small.at(3, 3) = 200;
  KOBALDINE_ecl_wqClearMemStorage(storage, nullptr);
  s = KOBALDINE_ecl_HaarDetectObjects(small.image(), c, storage, nullptr, 2);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, s->total);
  KOBALDINE_ecl_wqReleaseMemStorage(&storage, nullptr);
  MMemFree(nullptr, c);
  EXPECT_EQ(0, vantrel_hook_heap_live());
}
