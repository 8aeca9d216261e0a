// Stump Haar cascades: the converted face model against its published
// numbers, the loader, the fixed-point window arithmetic against a double
// reference and against OpenCV, and the detector and driver on real photos.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "cascade_test_util.h"
#include "face/models.h"
#include "face/plox_cascade.h"
#include "face/wqcore/wq_core.h"
#include "imgtk_alloc_fail.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/objdetect.hpp>
#endif

extern "C" {
// The 22-stage cascade the window tests run on both sides of the comparison. The library's own
// wqFaceModel stops after twelve of these stages, so the deeper stages are exercised through this
// array.
extern const unsigned char hostFaceModel[];
extern const unsigned int hostFaceModel_size;
}

namespace {

// Packed numbers are little-endian and unaligned, so they are built byte by byte. The top byte is
// widened to uint32_t first because p[3] << 24 as an int would shift into the sign bit for values
// of 128 and up.
uint32_t U32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
int64_t I64(const uint8_t *p) { return (int64_t)((uint64_t)U32(p) | ((uint64_t)U32(p + 4) << 32)); }

// The packed model read back into plain values, for the double reference.
struct RefRect { int x, y, w, h, weight; };
// One split with two leaf values. rects[0] is the rectangle whose stored weight RefEval ignores
// and derives again from the others; the rest are used with their stored weights.
struct RefStump { double thr, left, right; std::vector<RefRect> rects; };
struct RefStage { double thr; std::vector<RefStump> stumps; };
// memSize is the unpacked size the model declares for itself, while bytes is the packed length
// ReadPacked really walked, so the two are not comparable.
struct RefModel { int w = 0, h = 0; uint32_t memSize = 0; size_t bytes = 0; std::vector<RefStage> stages; };

// Walks a header of 7 bytes, then per stage 12 bytes, per stump 24 bytes and 5 bytes per
// rectangle. For the library's model that is 7 + 12 x 12 + 488 x 34 + 79 x 39 = 19824. There is no
// length argument and no bounds check, so the input must be a complete model.
RefModel ReadPacked(const uint8_t *m) {
  RefModel r;
  r.memSize = U32(m);
  int n = m[4];
  r.w = m[5];
  r.h = m[6];
  const uint8_t *p = m + 7;
  for (int s = 0; s < n; s++) {
    RefStage st;
    int count = (int32_t)U32(p);
    // Stage thresholds and leaves are Q40 (divided by 2^40): 904556576768 becomes 0.8227. Stump
    // thresholds are Q31 in 32 bits. Dividing by a power of two loses nothing here, which lets the
    // loader test turn the doubles back into the exact stored integers.
    st.thr = (double)I64(p + 4) / 1099511627776.0;
    p += 12;
    for (int k = 0; k < count; k++) {
      RefStump c;
      c.left = (double)I64(p) / 1099511627776.0;
      c.right = (double)I64(p + 8) / 1099511627776.0;
      // The threshold sits at offset 18, not 16: the two bytes after the leaves, and byte 22, are
      // skipped because the reference does not need them.
      c.thr = (double)(int32_t)U32(p + 18) / 2147483648.0;
      int nr = p[23];
      p += 24;
      // The weight comes first in the file but last in RefRect, and is signed: 0xFF reads as -1.
      for (int j = 0; j < nr; j++, p += 5) c.rects.push_back({p[1], p[2], p[3], p[4], (int8_t)p[0]});
      st.stumps.push_back(c);
    }
    r.stages.push_back(st);
  }
  r.bytes = (size_t)(p - m);
  return r;
}

// Rejecting stage (-1 flat, stages.size() passed) of the window at (x, y)
// at an integer scale, in double precision with the detector's stage rule;
// -2 when a stump or a stage lies so close to its threshold that the
// fixed-point weights (rounded to about 1 part in 2^21 / A) may decide it
// either way.
int RefEval(const RefModel &m, const std::vector<int32_t> &sum, const std::vector<int32_t> &sq, int st,
            int x, int y, int s) {
  // Pixel sum of a rectangle from four corners of a table that has one more row and column than
  // the picture. Converting the first corner to double makes the whole expression double, so the
  // differences cannot overflow an int.
  auto R = [&](int rx, int ry, int rw, int rh) {
    int a = (y + ry) * st + x + rx;
    return (double)sum[a] - sum[a + rw] - sum[a + rh * st] + sum[a + rh * st + rw];
  };
  auto Q = [&](int rx, int ry, int rw, int rh) {
    int a = (y + ry) * st + x + rx;
    return (double)sq[a] - sq[a + rw] - sq[a + rh * st] + sq[a + rh * st + rw];
  };
  // Brightness is normalised over the window less a border of one model pixel: for a 20 x 20 model
  // at scale 2 that is 36 x 36, so A is 1296.
  int ew = (m.w - 2) * s, eh = (m.h - 2) * s;
  double A = (double)ew * eh;
  double ws = R(s, s, ew, eh), wq = Q(s, s, ew, eh);
  // This is the pixel variance times A squared, so nf is A times the standard deviation. The
  // rectangle sums are therefore compared with c.thr * nf without dividing either side by A.
  double var = wq * A - ws * ws;
  // var is a whole number held in a double, so var < 0.153 means exactly 0: every pixel of the
  // inner window is equal. Such a window gets -1, distinct from a rejection by stage 0.
  if (var * 65536.0 < 10000.0) return -1;
  double nf = sqrt(var);
  // Relative error allowed per weighted sum, growing with the window: about 0.0006 at scale 1 (A =
  // 324) and 0.0025 at scale 2.
  const double tol = 4.0 * A / 2097152.0;
  for (size_t t = 0; t < m.stages.size(); t++) {
    double acc = 0;
    for (const RefStump &c : m.stages[t].stumps) {
      double f = 0, rest = 0, mag = 0;
      // Starts at 1 because the weight of rectangle 0 depends on the weighted areas of the others,
      // gathered in rest.
      for (size_t j = 1; j < c.rects.size(); j++) {
        const RefRect &r = c.rects[j];
        double v = R(r.x * s, r.y * s, r.w * s, r.h * s);
        f += r.weight * v;
        mag += fabs(r.weight * v);
        rest += (double)r.weight * r.w * r.h;
      }
      const RefRect &r0 = c.rects[0];
      // Rectangle 0 is weighted so that a flat area sums to zero. For {-1, 3, 7, 14, 4} with {2,
      // 3, 9, 14, 2}, rest is 2 x 14 x 2 = 56 and the area of rectangle 0 is 56, giving -1.
      // Unscaled areas will do because the scale cancels in the ratio.
      double v0 = -rest / ((double)r0.w * r0.h) * R(r0.x * s, r0.y * s, r0.w * s, r0.h * s);
      f += v0;
      mag += fabs(v0);
      // mag adds up absolute terms, so the band stays wide enough when large sums cancel to a
      // small f. One undecided stump drops the whole window, since it could change the stage sum
      // and with it the rejecting stage.
      if (fabs(f - c.thr * nf) <= tol * mag + 2.0) return -2;
      acc += f < c.thr * nf ? c.left : c.right;
    }
    if (fabs(acc - (m.stages[t].thr + 1e-4)) < 1e-6) return -2;
    // A stage passes when its leaves add up to at least the threshold plus 1e-4. The check before
    // it must come first, or a near tie would be given a definite verdict.
    if (acc < m.stages[t].thr + 1e-4) return (int)t;
  }
  return (int)m.stages.size();
}

// A textured test picture: smooth blobs, edges and noise.
GrayPlane Texture(int w, int h, unsigned seed) {
  GrayPlane g(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  double cx[12], cy[12], rr[12], amp[12];
  for (int i = 0; i < 12; i++) {
    cx[i] = u(rng) * w;
    cy[i] = u(rng) * h;
    rr[i] = 3 + u(rng) * 20;
    amp[i] = u(rng) * 160 - 80;
  }
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      double v = 128 + 30 * sin(x * 0.21) * cos(y * 0.17);
      for (int i = 0; i < 12; i++) {
        double d2 = ((x - cx[i]) * (x - cx[i]) + (y - cy[i]) * (y - cy[i])) / (rr[i] * rr[i]);
        v += amp[i] * exp(-d2);
      }
      v += u(rng) * 24 - 12;
      // Clamped before the cast, because converting a double outside 0..255 to uint8_t is
      // undefined.
      g.at(x, y) = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return g;
}

// Sum and squared-sum tables of a picture, both placed in one arena that the destructor gives
// back. A cascade prepared with them holds pointers into sum, so it must be prepared again before
// it evaluates windows once this object is gone.
struct ScaledIntegral {
  wqImage *sum = nullptr, *sq = nullptr;
  wqMemManager *arena = nullptr;
  explicit ScaledIntegral(GrayPlane &g) {
    // Two tables of 4-byte entries take 8 bytes per entry; the extra 256 bytes leave room beyond
    // the table data.
    arena = KOBALDINE_wqCreateMemManager((g.w + 1) * (g.h + 1) * 8 + 256, nullptr);
    sum = wqCreateImage(g.w + 1, g.h + 1, WQ_DEPTH_32S, 1, arena);
    sq = wqCreateImage(g.w + 1, g.h + 1, WQ_DEPTH_32S, 1, arena);
    wqIntegral(g.image(), sum, sq);
  }
  ~ScaledIntegral() { KOBALDINE_wqDestroyMemManager(&arena); }
};

}  // namespace

TEST(PloxFaceModel, PackedBytesCarryThePublishedNumbers) {
  const RefModel m = ReadPacked(wqFaceModel);
  EXPECT_EQ(19824u, wqFaceModel_size);
  EXPECT_EQ((size_t)19824, m.bytes) << "the model parses to exactly its size";
  // Follows from the record counts: 160 + 24 x 12 stages + 144 x 567 stumps = 82096.
  EXPECT_EQ(82096u, m.memSize);
  EXPECT_EQ(20, m.w);
  EXPECT_EQ(20, m.h);
  const int counts[12] = {3, 16, 21, 39, 33, 44, 50, 51, 56, 71, 80, 103};
  const double thr[12] = {0.8227, 6.9566, 9.4985, 18.4130, 15.3241, 21.0106,
                          23.9188, 24.5279, 27.1534, 34.5541, 39.1073, 50.6105};
  ASSERT_EQ(12u, m.stages.size());
  int two = 0, three = 0;
  for (int s = 0; s < 12; s++) {
    EXPECT_EQ((size_t)counts[s], m.stages[s].stumps.size()) << "stage " << s;
    EXPECT_NEAR(thr[s], m.stages[s].thr, 0.00005) << "stage " << s;
    // The split into two and three rectangles is pinned below because it fixes the packed size;
    // 488 + 79 equals the 567 stumps of the counts table.
    for (const RefStump &c : m.stages[s].stumps) {
      (c.rects.size() == 2 ? two : three)++;
      EXPECT_EQ(-1, c.rects[0].weight);
      for (size_t j = 1; j < c.rects.size(); j++) EXPECT_TRUE(c.rects[j].weight == 2 || c.rects[j].weight == 3);
    }
  }
  EXPECT_EQ(488, two);
  EXPECT_EQ(79, three);
  // Raw offsets, independent of ReadPacked: the first stage starts at 7, its threshold at 7 + 4 =
  // 11 and its first stump at 7 + 12 = 19.
  EXPECT_EQ(904556576768LL, I64(wqFaceModel + 11));
  const uint8_t *c0 = wqFaceModel + 19;
  EXPECT_EQ(37157105664LL, I64(c0));
  EXPECT_EQ(921182601216LL, I64(c0 + 8));
  EXPECT_EQ(8620420, (int32_t)U32(c0 + 18));
  // Two records in file order, weight, x, y, width, height, with 0xFF for -1.
  const uint8_t rects[10] = {0xFF, 3, 7, 14, 4, 2, 3, 9, 14, 2};
  EXPECT_EQ(0, memcmp(rects, c0 + 24, 10));
}

TEST(PloxFaceModel, WholeFrameModelIsTheFullCascade) {
  const RefModel m = ReadPacked(hostFaceModel);
  EXPECT_EQ((size_t)hostFaceModel_size, m.bytes);
  EXPECT_EQ(22u, m.stages.size());
  size_t n = 0;
  for (const RefStage &s : m.stages) n += s.stumps.size();
  EXPECT_EQ(2135u, n);
  // The same formula that gives the library model's 82096, here with 22 stages and 2135 stumps.
  // The comparison below starts at byte 5 because memSize and the stage count in bytes 0 to 4
  // differ between the models.
  EXPECT_EQ(160u + 24u * 22u + 144u * 2135u, m.memSize);
  // Its first twelve stages are the library's model, byte for byte.
  EXPECT_EQ(0, memcmp(wqFaceModel + 5, hostFaceModel + 5, wqFaceModel_size - 5));
}

TEST(PloxLoader, UnpacksEveryRecordOfTheModel) {
  // The counters are cleared first so that the zero live blocks expected at the end concern this
  // test's own allocations.
  vantrel_hook_reset();
  const RefModel m = ReadPacked(wqFaceModel);
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, wqFaceModel);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(156, c->tag);
  EXPECT_EQ(12, c->count);
  EXPECT_EQ(1, c->isStump);
  EXPECT_EQ(0, c->hasTilted);
  EXPECT_EQ(20, c->modelWidth);
  EXPECT_EQ(20, c->realHeight);
  EXPECT_EQ(1.0, c->scale);
  EXPECT_EQ(904556576768LL, c->stages[0].threshold);
  for (int s = 0; s < 12; s++) {
    const wqHidHaarStage &st = c->stages[s];
    ASSERT_EQ((int)m.stages[s].stumps.size(), st.count);
    bool allTwo = true;
    for (int k = 0; k < st.count; k++) {
      const wqHidHaarClassifier &cl = st.classifiers[k];
      const RefStump &r = m.stages[s].stumps[k];
      allTwo = allTwo && r.rects.size() == 2;
      EXPECT_EQ(1, cl.count);
      // In OpenCV's convention a child index of zero or less names leaf -index, so 0 is the left
      // value in leaves[0] and -1 is the leaf after it.
      EXPECT_EQ(0, cl.left[0]);
      EXPECT_EQ(-1, cl.right[0]);
      EXPECT_EQ(llround(r.left * 1099511627776.0), cl.leaves[0]);
      EXPECT_EQ(llround(r.thr * 2147483648.0), cl.thresholds[0]);
      for (int j = 0; j < 3; j++) {
        // A stump with two rectangles must leave its third slot zeroed, since that zero weight is
        // what marks the slot as unused.
        const RefRect e = j < (int)r.rects.size() ? r.rects[j] : RefRect{0, 0, 0, 0, 0};
        EXPECT_EQ(e.x, cl.feature->rect[j].x);
        EXPECT_EQ(e.h, cl.feature->rect[j].height);
        EXPECT_EQ(e.weight, cl.feature->rect[j].weight);
      }
    }
    // The flag belongs to the whole stage: a single stump with three rectangles clears it.
    EXPECT_EQ(allTwo ? 1 : 0, st.twoRects) << "stage " << s;
  }
  // Release takes the address of the pointer and nulls it.
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
  EXPECT_EQ(nullptr, c);
  EXPECT_EQ(0, vantrel_hook_heap_live());
}

TEST(PloxLoader, RefusesModelsTheFormatCannotHold) {
  std::vector<uint8_t> m(wqFaceModel, wqFaceModel + wqFaceModel_size);
  // at is the offset of the byte to replace, except that 1 is a marker: it clears all four memSize
  // bytes instead of changing byte 1. Offset 7 + 12 + 23 = 42 is the rectangle count of the first
  // stump.
  struct Case { const char *what; size_t at; uint8_t byte; bool loads; };
  const Case cases[] = {
      {"as shipped", 0, wqFaceModel[0], true},
      {"four rectangles", 7 + 12 + 23, 4, false},
      // memSize 0 leaves 50,000 bytes, less than the 82,096 its records need
      {"memSize too small", 1, 0, false},
  };
  for (const Case &k : cases) {
    std::vector<uint8_t> v = m;
    if (k.at == 1) {
      v[0] = v[1] = v[2] = v[3] = 0;
    } else {
      v[k.at] = k.byte;
    }
    wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, v.data());
    EXPECT_EQ(k.loads, c != nullptr) << k.what;
    // Also reached with a null cascade after a refused load, so release has to accept that.
    plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
  }
  EXPECT_EQ(nullptr, plox_LoadHidCascade(nullptr, nullptr));
}

TEST(PloxLoader, SingleRectangleRecordAndDegenerateFeature) {
  // One stage, one classifier whose rectangle count 1 is followed by one
  // byte: rectangle 0 gets that x and nothing else. Preparing it must not
  // divide by its zero area.
  std::vector<uint8_t> m = {0, 0, 0, 0, 1, 20, 20};
  // Appends the low n bytes of v, least significant first, matching U32 and I64. The calls below
  // must keep the record's field order, because nothing else marks the fields.
  auto put = [&](int64_t v, int n) { for (int i = 0; i < n; i++) m.push_back((uint8_t)(v >> (8 * i))); };
  put(1, 4);
  put(0, 8);
  put(5, 8);
  put(7, 8);
  m.push_back(0);
  m.push_back(0xFF);
  put(100, 4);
  m.push_back(0);
  m.push_back(1);
  m.push_back(9);
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, m.data());
  ASSERT_NE(nullptr, c);
  const wqHidHaarFeature *f = c->stages[0].classifiers[0].feature;
  EXPECT_EQ(9, f->rect[0].x);
  EXPECT_EQ(0, f->rect[0].width);
  EXPECT_EQ(0, f->rect[0].weight);
  // The flag asks for exactly two rectangles, so a stump with one clears it as well.
  EXPECT_EQ(0, c->stages[0].twoRects);
  GrayPlane g = Texture(40, 40, 3);
  ScaledIntegral in(g);
  plox_wqSetCascadeScale(c, in.sum, in.sq, 0, 1.0);
  EXPECT_EQ(0, c->stages[0].classifiers[0].prepared->rect[0].weight);
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
}

TEST(PloxLoader, FailedAllocationLeavesNothing) {
  vantrel_hook_reset();
  // The lambda releases the cascade before it returns, so successful runs leave nothing behind
  // either.
  int n = ForEachFailingAllocation([] {
    wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, wqFaceModel);
    bool ok = c != nullptr;
    plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
    return ok;
  });
  EXPECT_EQ(1, n);
  // A record without the cascade tag is not released.
  wqHidHaarClassifierCascade fake;
  // The loader writes tag 156, so 155 misses by one. The record lives on the stack and must not be
  // freed; p keeping its value shows that release turned it away.
  memset(&fake, 0, sizeof(fake));
  fake.tag = 155;
  wqHidHaarClassifierCascade *p = &fake;
  plox_wqReleaseHidHaarClassifierCascade(&p, nullptr);
  EXPECT_EQ(&fake, p);
}

TEST(PloxArithmetic, Sqrt64IsTheFloorOfTheRoot) {
  std::mt19937_64 rng(11);
  std::vector<uint64_t> values = {0, 1, 2, 3, 4, 15, 16, 17, 0xFFFFFFFFull, 1ull << 60, (1ull << 60) - 1,
                                  0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFE00000001ull};
  // Shifting by a random amount spreads the values over all magnitudes; unshifted 64-bit numbers
  // would nearly all be huge.
  for (int i = 0; i < 2000; i++) values.push_back(rng() >> (rng() % 64));
  for (uint64_t v : values) {
    uint64_t r = plox_wqSqrt64(v);
    EXPECT_LE(r * r, v);
    // For r = 0xFFFFFFFF, (r + 1) squared is 2^64 and wraps to 0, so the upper bound cannot be
    // tested there. Two listed values reach this root: 2^64 - 1 and 0xFFFFFFFE00000001, which is
    // its exact square.
    if (r < 0xFFFFFFFFull) {
      EXPECT_GT((r + 1) * (r + 1), v) << v;
    }
  }
}

TEST(PloxArithmetic, GroupingPredicate) {
  // With 40-pixel boxes an offset of 8, a fifth of the width, still groups and 9 does not; a size
  // ratio of 1.2 still groups and 1.25 does not. The last case swaps its neighbour's boxes to show
  // that the size test works both ways.
  struct Case { wqHaarDetection a, b; int32_t equal; };
  const Case cases[] = {
      {{0, 10, 10, 40, 40, 0}, {0, 10, 10, 40, 40, 0}, 1},
      {{0, 10, 10, 40, 40, 0}, {0, 18, 2, 40, 40, 0}, 1},    // d = 8
      {{0, 10, 10, 40, 40, 0}, {0, 19, 10, 40, 40, 0}, 0},
      {{0, 10, 10, 40, 40, 0}, {0, 10, 10, 48, 48, 0}, 1},   // 48 <= 48
      {{0, 10, 10, 40, 40, 0}, {0, 10, 10, 50, 50, 0}, 0},   // ratio 1.25
      {{0, 10, 10, 50, 50, 0}, {0, 10, 10, 40, 40, 0}, 0},
  };
  for (const Case &k : cases) EXPECT_EQ(k.equal, plox_wqIsEqualRects(&k.a, &k.b, nullptr));
}

TEST(PloxArithmetic, ScalePreparationGeometryAndWeights) {
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, wqFaceModel);
  ASSERT_NE(nullptr, c);
  GrayPlane g = Texture(64, 64, 5);
  ScaledIntegral in(g);
  plox_wqSetCascadeScale(c, in.sum, in.sq, 0, 2.0);
  EXPECT_EQ(40, c->realWidth);
  EXPECT_EQ(1296, c->windowArea);  // (20 - 2) x 2 squared
  const int32_t *s0 = (const int32_t *)in.sum->data;
  // step is in bytes while the corner pointers are int32_t, hence the division by 4.
  const int32_t st = in.sum->step / 4;
  // The normalising area runs from 1 x 2 = 2 to (20 - 1) x 2 = 38, the same one-pixel border
  // RefEval uses.
  EXPECT_EQ(s0 + 2 * st + 2, c->tl);
  EXPECT_EQ(s0 + 38 * st + 38, c->br);
  // First classifier: {-1, 3, 7, 14, 4}, {2, 3, 9, 14, 2} doubled.
  const wqHidHaarPreparedFeature *pf = c->stages[0].classifiers[0].prepared;
  // Row 7 x 2 = 14 and column 3 x 2 = 6; the opposite corner is row (7 + 4) x 2 = 22 and column (3
  // + 14) x 2 = 34. The null tl of slot 2 ends the list, which the loop below relies on.
  EXPECT_EQ(s0 + 14 * st + 6, pf->rect[0].tl);
  EXPECT_EQ(s0 + 22 * st + 34, pf->rect[0].br);
  EXPECT_EQ(s0 + 18 * st + 6, pf->rect[1].tl);
  EXPECT_EQ(nullptr, pf->rect[2].tl);
  // The constant is 2^62, so weight 2 over area 1296 becomes 2^63 / 1296, is cut to its high 32
  // bits and then divided by 1024 with rounding. The result is 1618, which is 2 / 1296 in Q20.
  const int32_t w2 = (int32_t)(((((uint64_t)(4611686018427387904.0 / 1296) * 2) >> 32) + 512) >> 10);
  EXPECT_EQ(w2, pf->rect[1].weight);
  EXPECT_NEAR(2097152.0 / 1296, w2, 1.0);
  // Every prepared feature sums to nearly zero over a flat window.
  plox_wqSetCascadeScale(c, in.sum, in.sq, 0, 1.5);
  for (int s = 0; s < c->count; s++) {
    for (int k = 0; k < c->stages[s].count; k++) {
      const wqHidHaarPreparedFeature *p = c->stages[s].classifiers[k].prepared;
      int64_t total = 0;
      for (int j = 0; j < 3 && p->rect[j].tl; j++) {
        // Corners are pointers into the table: br - bl is the width in pixels, and bl - tl divided
        // by the row stride is the height.
        int64_t area = (int64_t)(p->rect[j].br - p->rect[j].bl) * ((p->rect[j].bl - p->rect[j].tl) / st);
        total += area * p->rect[j].weight;
      }
      int64_t a0 = (int64_t)(p->rect[0].br - p->rect[0].bl) * ((p->rect[0].bl - p->rect[0].tl) / st);
      // At scale 1.5 the corners are rounded to pixels and weights are whole numbers, so the sum
      // cannot cancel exactly. The bound amounts to an error of 1.5 in the weight of rectangle 0.
      EXPECT_LE(llabs(total), a0 * 3 / 2) << s << "/" << k;
    }
  }
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
}

// The fixed-point window evaluation against the double reference at the
// scales where the prepared geometry is exact: the rejecting stage of every
// window whose stumps and stages are not within the fixed-point rounding of
// their thresholds, over textured pictures.
TEST(PloxArithmetic, WindowVerdictsMatchTheDoubleReference) {
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, hostFaceModel);
  ASSERT_NE(nullptr, c);
  const RefModel m = ReadPacked(hostFaceModel);
  int total = 0, agree = 0, deep = 0;
  for (int scale = 1; scale <= 2; scale++) {
    for (unsigned seed = 1; seed <= 3; seed++) {
      // The seed mixes in the scale, so the six rounds use six different pictures.
      GrayPlane g = Texture(96, 96, seed * 7 + scale);
      ScaledIntegral in(g);
      std::vector<int32_t> sum, sq;
      // The reference reads tables built separately from wqIntegral. Their stride is g.w + 1,
      // while the cascade's offsets must use the stride st of in.sum.
      BruteIntegral(g, sum, sq);
      plox_wqSetCascadeScale(c, in.sum, in.sq, 0, scale);
      const int win = 20 * scale;
      const int32_t st = in.sum->step / 4;
      for (int y = 0; y + win < g.h; y++) {
        for (int x = 0; x + win < g.w; x++) {
          // Preparation places the corners for the window at the origin; the offset y * st + x
          // moves all of them to (x, y).
          int got = plox_wqEvalCascadeWindow(c, y * st + x, 0, c->count, 0, nullptr);
          int want = RefEval(m, sum, sq, g.w + 1, x, y, scale);
          if (want == -2) continue;
          total++;
          agree += got == want;
          deep += want >= 2;
        }
      }
    }
  }
  // These floors stop the test from passing emptily: were every window undecided, total and agree
  // would both be 0. There are 3 x (76 x 76 + 56 x 56) = 26736 windows before the undecided ones
  // are skipped.
  EXPECT_GT(total, 3000) << "windows away from every threshold";
  EXPECT_GT(deep, 200) << "windows reaching stage 2 or later";
  EXPECT_EQ(total, agree);
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
}

TEST(PloxDetector, EdgeCasesOfTheScan) {
  vantrel_hook_reset();
  wqHidHaarClassifierCascade *face = plox_LoadHidCascade(nullptr, wqFaceModel);
  wqHidHaarClassifierCascade *nose = plox_LoadHidCascade(nullptr, wqNoseModel);
  ASSERT_NE(nullptr, face);
  ASSERT_NE(nullptr, nose);
  wqMemStorage *storage = wqCreateMemStorage(0, nullptr);
  // Face masks are half the picture's size in each direction, here 60 x 50 for 120 x 100.
  GrayPlane tiny(40, 40, 90), mask(20, 20, 255), flat(120, 100, 77), fmask(60, 50, 255);
  int32_t confirmed = -5;
  // Smaller than the window at the smallest scale (2.0: 40 px plus margin).
  EXPECT_EQ(nullptr, plox_wqHaarDetectObjects(nullptr, tiny.image(), mask.image(), face, storage, 1.2, 0,
                                              &confirmed, nullptr, nullptr, 0));
  // The face kind without its mask.
  EXPECT_EQ(nullptr, plox_wqHaarDetectObjects(nullptr, flat.image(), nullptr, face, storage, 1.2, 0,
                                              &confirmed, nullptr, nullptr, 0));
  // A flat picture: nothing at all for faces.
  wqSeq *s = plox_wqHaarDetectObjects(nullptr, flat.image(), fmask.image(), face, storage, 1.2, 0, &confirmed,
                                      nullptr, nullptr, 0);
  // An empty sequence means the scan ran and found nothing, unlike the null returned for the two
  // refused calls above. confirmed started at -5, so its 0 was written by the detector.
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, s->total);
  EXPECT_EQ(0, confirmed);
  // ...and for the nose kind every flat window (-1) is pushed unconfirmed.
  int32_t rects[8] = {0};
  int32_t got = plox_DetectCascadeObjects(nullptr, flat.image(), nullptr, nose, rects, 2, nullptr, nullptr, 0);
  EXPECT_TRUE(got == -1 || got == -2) << got;
  EXPECT_EQ(0, plox_DetectCascadeObjects(nullptr, flat.image(), nullptr, nullptr, rects, 2, nullptr, nullptr, 0));
  wqReleaseMemStorage(&storage, nullptr);
  plox_wqReleaseHidHaarClassifierCascade(&face, nullptr);
  plox_wqReleaseHidHaarClassifierCascade(&nose, nullptr);
  EXPECT_EQ(0, vantrel_hook_heap_live());
}

TEST(PloxDetector, ProgressReportCancelsTheFaceScan) {
  wqHidHaarClassifierCascade *face = plox_LoadHidCascade(nullptr, wqFaceModel);
  GrayPlane g = Texture(200, 160, 9), mask(100, 80, 255);
  struct Calls { int n = 0; int32_t percent = -1; } calls;
  // The lambda captures nothing, so it converts to a plain function pointer, and its state travels
  // through user. Adding zero to percent makes a nonzero second argument show up in the checked
  // value.
  auto cb = [](int32_t percent, int32_t zero, void *user) -> int32_t {
    Calls *c = (Calls *)user;
    c->n++;
    c->percent = percent + zero;
    return 1;
  };
  int32_t rects[4] = {0};
  EXPECT_EQ(0, plox_DetectCascadeObjects(nullptr, g.image(), mask.image(), face, rects, 0, cb, &calls, 80));
  // A nonzero return must end the scan at once: a second report would raise n to 2.
  EXPECT_EQ(1, calls.n);
  EXPECT_EQ(20, calls.percent);
  plox_wqReleaseHidHaarClassifierCascade(&face, nullptr);
}

#ifdef DEFOCUS_HAVE_OPENCV

namespace {

cv::Mat Gray(const char *path) {
  // imread returns an empty Mat for a file it cannot read, so a missing photo shows up as
  // photo.empty() and not as an exception.
  cv::Mat m = cv::imread(path, cv::IMREAD_GRAYSCALE);
  return m;
}

double IoU(const cv::Rect &a, const cv::Rect &b) {
  // Disjoint boxes intersect in an empty rectangle and give 0. Two 40 x 40 boxes shifted by 20
  // columns give 800 / 2400 = 0.33. At least one box must have an area, or this divides 0 by 0.
  double i = (a & b).area();
  return i / (a.area() + b.area() - i);
}

}  // namespace

// Scale 1.0: the cascade's own integer geometry is OpenCV's, so the windows
// our fixed-point scan accepts are the windows CascadeClassifier accepts on
// the same XML, up to stage sums within the two libraries' threshold
// tolerances (1e-4 above, 1e-5 below the stage threshold).
TEST(PloxOpenCV, SameWindowsAcceptedAsCascadeClassifier) {
  cv::CascadeClassifier cv;
  ASSERT_TRUE(cv.load(HaarXml("haarcascade_frontalface_alt.xml")));
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, hostFaceModel);
  ASSERT_NE(nullptr, c);
  cv::Mat photo = Gray(SkimagePhoto("astronaut.png"));
  ASSERT_FALSE(photo.empty());
  int both = 0, onlyCv = 0, onlyUs = 0;
  for (double f = 0.15; f < 0.32; f += 0.01) {
    cv::Mat small;
    cv::resize(photo, small, cv::Size(), f, f, cv::INTER_AREA);
    std::vector<cv::Rect> found;
    // Zero neighbours turns grouping off, so the raw accepted windows come back, and equal minimum
    // and maximum sizes hold the scan to the 20 x 20 scale. A window is then identified by its
    // corner alone.
    cv.detectMultiScale(small, found, 1.1, 0, 0, cv::Size(20, 20), cv::Size(20, 20));
    std::set<std::pair<int, int>> cvSet;
    for (const cv::Rect &r : found) cvSet.insert({r.x, r.y});
    GrayPlane g = FromMat(small);
    ScaledIntegral in(g);
    plox_wqSetCascadeScale(c, in.sum, in.sq, 0, 1.0);
    const int32_t st = in.sum->step / 4;
    // OpenCV's scan at its first scale: every second row and column, one
    // column more after a window its first stage rejects.
    std::set<std::pair<int, int>> ours;
    for (int y = 0; y + 20 <= g.h; y += 2) {
      for (int x = 0; x + 20 <= g.w; x += 2) {
        int got = plox_wqEvalCascadeWindow(c, y * st + x, 0, c->count, 0, nullptr);
        if (got == c->count) ours.insert({x, y});
        // Covers flat windows (-1) as well as a rejection by stage 0. Together with the loop's own
        // step, a rejection at x = 10 continues at 14.
        if (got <= 0) x += 2;
      }
    }
    for (auto &p : cvSet) (ours.count(p) ? both : onlyCv)++;
    for (auto &p : ours) onlyUs += cvSet.count(p) == 0;
  }
  EXPECT_GT(both, 15);
  // Mismatches may reach a twentieth of the union of both sets, rounded down: 50 windows allow 2.
  // The floor on both keeps two empty sets from passing.
  EXPECT_LE(onlyCv + onlyUs, (both + onlyCv + onlyUs) / 20)
      << "both " << both << ", only OpenCV " << onlyCv << ", only ours " << onlyUs;
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
}

// End to end: the 12-stage model with the face prefilters finds the same
// best face as OpenCV's 22-stage cascade on whole photos.
TEST(PloxOpenCV, DriverFindsTheFaceOfRealPhotos) {
  cv::CascadeClassifier cv;
  ASSERT_TRUE(cv.load(HaarXml("haarcascade_frontalface_alt.xml")));
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, wqFaceModel);
  ASSERT_NE(nullptr, c);
  for (double f : {0.4, 0.6, 1.0}) {
    // Loaded anew for each factor because the resize overwrites photo; otherwise 0.6 would be
    // applied to the picture already reduced to 0.4.
    cv::Mat photo = Gray(SkimagePhoto("astronaut.png"));
    cv::resize(photo, photo, cv::Size(), f, f, cv::INTER_AREA);
    std::vector<cv::Rect> found;
    cv.detectMultiScale(photo, found, 1.2, 3, 0, cv::Size(40, 40));
    ASSERT_FALSE(found.empty());
    GrayPlane g = FromMat(photo), mask(g.w / 2, g.h / 2, 255);
    int32_t r[4] = {0};
    ASSERT_EQ(1, plox_DetectCascadeObjects(nullptr, g.image(), mask.image(), c, r, 0, nullptr, nullptr, 0))
        << "scale " << f;
    // The driver reports left, top, right and bottom, while cv::Rect takes a width and a height.
    cv::Rect ours(r[0], r[1], r[2] - r[0], r[3] - r[1]);
    double best = 0;
    // A match with any of OpenCV's grouped faces counts, so an extra detection on its side does
    // not fail the test.
    for (const cv::Rect &q : found) best = std::max(best, IoU(ours, q));
    EXPECT_GE(best, 0.5) << "scale " << f << ": " << ours;
  }
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
}

#endif
