// Guided box alpha against a direct per-pixel model: clipped windows summed
// in 64 bits, no integrals, no bands, no threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filters/guided_box_alpha.h"
#include "filters/rollint.h"
#include "image/imagerec.h"
#include "image/mthread.h"
#include "imgtk_alloc_fail.h"
#include "vantrel_testhooks.h"

namespace {

using Plane = std::vector<uint8_t>;  // w * h bytes, row-major

struct Img {
  ImageRec *rec = nullptr;
  Img(int32_t w, int32_t h) { rec = createimg(nullptr, w, h, 8, 1); }
  Img(int32_t w, int32_t h, const Plane &p) : Img(w, h) { set(p); }
  ~Img() {
    if (rec) release_img(nullptr, &rec);
  }
  Img(const Img &) = delete;
  Img &operator=(const Img &) = delete;
  void set(const Plane &p) {
    if (!rec) return;  // creation refused by an injected failure
    for (int32_t y = 0; y < rec->height; ++y)
      std::memcpy(rec->rowPtrs[y], &p[(size_t)y * rec->width], rec->width);
  }
  Plane get() const {
    Plane p((size_t)rec->width * rec->height);
    for (int32_t y = 0; y < rec->height; ++y)
      std::memcpy(&p[(size_t)y * rec->width], rec->rowPtrs[y], rec->width);
    return p;
  }
};

enum Kind { kFull, kHalf };

// Radius for inverted weight a; the integer forms the single-precision rule
// of the full variants equals for every radius up to 2000.
int32_t model_radius(Kind kind, int32_t a, int32_t r) {
  return kind == kFull ? (2 * a + 1) * r / 510 : a * r / 255;
}

// dstOld holds what dst held before the call (src itself for in place).
Plane model(Kind kind, const Plane &src, const Plane &weight, int32_t w, int32_t h, int32_t r,
            const Plane &dstOld) {
  Plane out(dstOld);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = 255 - weight[(size_t)y * w + x];
      const int32_t rho = model_radius(kind, a, r);
      const int32_t vr = kind == kFull ? rho : rho / 2;
      const int32_t x0 = std::max(x - rho, 0), x1 = std::min(x + rho + 1, w);
      const int32_t y0 = std::max(y - vr, 0), y1 = std::min(y + vr + 1, h);
      int64_t W = 0, P = 0;
      for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) {
          const int64_t aa = 255 - weight[(size_t)yy * w + xx];
          W += aa;
          P += aa * src[(size_t)yy * w + xx];
        }
      uint8_t &d = out[(size_t)y * w + x];
      if (W == 0) {
        d = src[(size_t)y * w + x];
      } else {
        const int64_t m = P / W;
        d = (uint8_t)((m * a + (255 - a) * d) / 255);
      }
    }
  }
  return out;
}

using Filter = void (*)(MHandle, const ImageRec *, ImageRec *, int32_t, ImageRec *);

struct Variant {
  const char *name;
  Kind kind;
  Filter fn;
};

const Variant kVariants[] = {
    {"guided_box_alpha", kFull, guided_box_alpha},
    {"guided_box_alpha64", kFull, guided_box_alpha64},
    {"guided_box_alpha_half", kHalf, guided_box_alpha_half},
    {"guided_box_alpha_half64", kHalf, guided_box_alpha_half64},
};

enum Pattern { kRandom, kAllSubject, kAllBackground, kSoftEdge };

Plane make_weight(Pattern p, int32_t w, int32_t h, std::mt19937 &rng) {
  Plane out((size_t)w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v = 0;
      switch (p) {
        case kRandom: v = (uint8_t)rng(); break;
        case kAllSubject: v = 255; break;
        case kAllBackground: v = 0; break;
        case kSoftEdge: {  // subject disc with a ramp, values 0 .. 255
          const int32_t dx = x - w / 2, dy = y - h / 2;
          const int32_t d2 = dx * dx + dy * dy, r0 = (w * w + h * h) / 16;
          v = d2 <= r0 ? 255 : (uint8_t)std::max(0, 255 - (d2 - r0) * 255 / (r0 + 1));
          break;
        }
      }
      out[(size_t)y * w + x] = v;
    }
  return out;
}

Plane random_plane(int32_t w, int32_t h, std::mt19937 &rng) {
  Plane p((size_t)w * h);
  for (uint8_t &v : p) v = (uint8_t)rng();
  return p;
}

Plane inverted(const Plane &p) {
  Plane q(p);
  for (uint8_t &v : q) v = (uint8_t)(255 - v);
  return q;
}

TEST(GuidedBoxAlpha, MatchesDirectWindowModelInPlaceAndIntoSeparateDestination) {
  struct Size {
    int32_t w, h;
  };
  // Heights around the 32-row band and the 8-row thread split.
  const Size sizes[] = {{1, 1}, {2, 2}, {9, 9}, {33, 17}, {100, 6},
                        {37, 31}, {40, 32}, {23, 33}, {50, 65}};
  const int32_t radii[] = {0, 1, 3, 10, 37};
  const Pattern patterns[] = {kRandom, kAllSubject, kAllBackground, kSoftEdge};
  std::mt19937 rng(7);
  const long live = vantrel_hook_heap_live();
  for (const Size &s : sizes)
    for (int32_t r : radii)
      for (Pattern pat : patterns)
        for (const Variant &v : kVariants) {
          SCOPED_TRACE(testing::Message() << v.name << " " << s.w << "x" << s.h << " r=" << r
                                          << " pattern=" << pat);
          const Plane src = random_plane(s.w, s.h, rng);
          const Plane weight = make_weight(pat, s.w, s.h, rng);

          Img inPlace(s.w, s.h, src), wA(s.w, s.h, weight);
          v.fn(nullptr, inPlace.rec, wA.rec, r, inPlace.rec);
          EXPECT_EQ(inPlace.get(), model(v.kind, src, weight, s.w, s.h, r, src));
          EXPECT_EQ(wA.get(), inverted(weight));  // left inverted

          const Plane old = random_plane(s.w, s.h, rng);
          Img in(s.w, s.h, src), out(s.w, s.h, old), wB(s.w, s.h, weight);
          v.fn(nullptr, in.rec, wB.rec, r, out.rec);
          EXPECT_EQ(out.get(), model(v.kind, src, weight, s.w, s.h, r, old));
          EXPECT_EQ(in.get(), src);
        }
  EXPECT_EQ(vantrel_hook_heap_live(), live);
}

TEST(GuidedBoxAlpha, ClosedFormsOfTheWeightExtremesAndWindowShapes) {
  // Background everywhere: the plain truncated box mean; the corner pixel
  // averages a (r + 1) x (r + 1) window.
  const int32_t w = 12, h = 10, r = 3;
  Plane src((size_t)w * h);
  for (int32_t i = 0; i < w * h; ++i) src[i] = (uint8_t)(i * 37 % 251);
  {
    Img io(w, h, src), wt(w, h, Plane((size_t)w * h, 0));
    guided_box_alpha(nullptr, io.rec, wt.rec, r, io.rec);
    int32_t sum = 0;
    for (int32_t y = 0; y <= r; ++y)
      for (int32_t x = 0; x <= r; ++x) sum += src[(size_t)y * w + x];
    EXPECT_EQ(io.get()[0], sum / ((r + 1) * (r + 1)));
  }
  // Half variant: radius 1 (a = 255, r = 1) is a 3 x 1 horizontal window.
  {
    Img io(w, h, src), wt(w, h, Plane((size_t)w * h, 0));
    guided_box_alpha_half(nullptr, io.rec, wt.rec, 1, io.rec);
    const int32_t y = 4, x = 5;
    const int32_t sum = src[y * w + x - 1] + src[y * w + x] + src[y * w + x + 1];
    EXPECT_EQ(io.get()[(size_t)y * w + x], sum / 3);
  }
  // Radius tables at r = 10: a = 25 is the first with radius 1 in the full
  // variants, a = 26 in the half variants. A bright pixel of inverted
  // weight a between two dark background pixels, all else subject, keeps
  // its value at radius 0 (its window is itself) and darkens at radius 1.
  for (const Variant &v : kVariants) {
    for (int32_t a : {24, 25, 26}) {
      SCOPED_TRACE(testing::Message() << v.name << " a=" << a);
      Plane s0((size_t)w * h, 200), wt0((size_t)w * h, 255);
      s0[5 * w + 4] = s0[5 * w + 6] = 0;
      wt0[5 * w + 4] = wt0[5 * w + 6] = 0;  // background: a = 255
      wt0[5 * w + 5] = (uint8_t)(255 - a);
      Img io(w, h, s0), wi(w, h, wt0);
      v.fn(nullptr, io.rec, wi.rec, 10, io.rec);
      const bool moved = io.get()[5 * w + 5] != 200;
      const int32_t first = v.kind == kFull ? 25 : 26;
      EXPECT_EQ(moved, a >= first);
    }
  }
}

// The plain set wraps: src 255 with background weight everywhere gives
// window sums of 65,025 per pixel, exact as int32 up to 33,025 pixels. The
// 64-bit twins read the low 32 bits of their entries and wrap the same way.
TEST(GuidedBoxAlpha, TwinsAgreeByteForByteAlsoWhereThe32BitSumsWrap) {
  const int32_t n = 205;
  const Plane src((size_t)n * n, 255), weight((size_t)n * n, 0);
  struct Case {
    int32_t r;
    uint8_t centre;  // value at (102, 102), window (2r + 1)^2
  };
  // 181^2 = 32,761 pixels is exact; 201^2 = 40,401 wraps: P reads as
  // -1,667,892,271 and W as 10,302,255, so P / W = -161, low byte 95.
  const Case cases[] = {{90, 255}, {100, 95}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.r);
    Img a(n, n, src), wa(n, n, weight), b(n, n, src), wb(n, n, weight);
    guided_box_alpha(nullptr, a.rec, wa.rec, c.r, a.rec);
    guided_box_alpha64(nullptr, b.rec, wb.rec, c.r, b.rec);
    EXPECT_EQ(a.get()[(size_t)102 * n + 102], c.centre);
    EXPECT_EQ(a.get(), b.get());
  }
  std::mt19937 rng(3);
  for (int32_t r : {2, 9, 30}) {
    const Plane s = random_plane(70, 90, rng), wt = make_weight(kSoftEdge, 70, 90, rng);
    Img a(70, 90, s), wa(70, 90, wt), b(70, 90, s), wb(70, 90, wt);
    guided_box_alpha_half(nullptr, a.rec, wa.rec, r, a.rec);
    guided_box_alpha_half64(nullptr, b.rec, wb.rec, r, b.rec);
    EXPECT_EQ(a.get(), b.get()) << r;
  }
}

// The thread bodies run one after another on the calling thread over
// integrals that hold every row give the bytes of the banded, threaded
// filter.
TEST(GuidedBoxAlpha, ThreadedBandsEqualTheBodiesRunOnOneThread) {
  struct Set {
    const char *name;
    Filter fn;
    Kind kind;
    bool wide;
    MThreadProc weightRows, sumRows, rowPass;
  };
  const Set sets[] = {
      {"plain", guided_box_alpha, kFull, false, guided_box_alpha_weightrows, guided_box_alpha_sumrows,
       guided_box_alpha_rowpass},
      {"half", guided_box_alpha_half, kHalf, false, guided_box_alpha_weightrows,
       guided_box_alpha_sumrows, guided_box_alpha_half_rowpass},
      {"64", guided_box_alpha64, kFull, true, guided_box_alpha64_weightrows,
       guided_box_alpha64_sumrows, guided_box_alpha64_rowpass},
      {"half64", guided_box_alpha_half64, kHalf, true, guided_box_alpha64_weightrows,
       guided_box_alpha64_sumrows, guided_box_alpha_half64_rowpass},
  };
  const int32_t w = 131, h = 150, r = 12;
  std::mt19937 rng(11);
  const Plane src = random_plane(w, h, rng);
  const Plane weight = make_weight(kRandom, w, h, rng);
  for (const Set &set : sets) {
    SCOPED_TRACE(set.name);
    Img threaded(w, h, src), wt(w, h, weight);
    set.fn(nullptr, threaded.rec, wt.rec, r, threaded.rec);

    Img single(w, h, src), wi(w, h, inverted(weight));
    int32_t table[256];
    for (int32_t i = 0; i < 256; ++i) table[i] = model_radius(set.kind, i, r);
    GuidedRollInt *sw = set.wide ? guided_rollint64_create(nullptr, single.rec, h + 1)
                                 : guided_rollint_create(nullptr, single.rec, h + 1);
    GuidedRollInt *sa = set.wide ? guided_rollint64_create(nullptr, single.rec, h + 1)
                                 : guided_rollint_create(nullptr, single.rec, h + 1);
    ASSERT_TRUE(sw && sa);
    GuidedBoxAlphaJob job{};
    job.buildFrom = 0;
    job.buildTo = h;
    job.src = single.rec;
    job.dst = single.rec;
    job.weight = wi.rec;
    job.radius = r;
    job.sumSrcWeight = sw;
    job.sumWeight = sa;
    job.radiusTable = table;
    EXPECT_EQ(set.weightRows(&job), nullptr);
    EXPECT_EQ(set.sumRows(&job), nullptr);
    EXPECT_EQ(job.failed, 0);
    for (job.rowStart = 0; job.rowStart < h + 8; job.rowStart += 8) set.rowPass(&job);
    EXPECT_EQ(single.get(), threaded.get());
    guided_rollint_release(nullptr, &sw);
    guided_rollint_release(nullptr, &sa);
  }
}

TEST(GuidedBoxAlpha, StatusReportsFailuresAndLeavesEverythingAsItWas) {
  const int32_t w = 40, h = 36;
  std::mt19937 rng(5);
  const Plane src = random_plane(w, h, rng), weight = make_weight(kSoftEdge, w, h, rng);
  const Plane old = random_plane(w, h, rng);
  for (bool half : {false, true}) {
    SCOPED_TRACE(half);
    auto call = half ? guided_box_alpha_half_status : guided_box_alpha_status;
    ForEachFailingAllocation([&] {
      Img in(w, h, src), out(w, h, old), wt(w, h, weight);
      if (!in.rec || !out.rec || !wt.rec) return false;  // the fixture's own blocks
      const MRESULT rc = call(nullptr, in.rec, wt.rec, 4, out.rec);
      if (rc != 0) {
        EXPECT_EQ(rc, 4);
        EXPECT_EQ(out.get(), old);
        EXPECT_EQ(wt.get(), weight);
        return false;
      }
      EXPECT_EQ(out.get(), model(half ? kHalf : kFull, src, weight, w, h, 4, old));
      return true;
    });
  }

  Img a(w, h, src), small(w - 1, h, src), wt(w, h, weight);
  ImageRec rgb = *a.rec;
  rgb.nChannels = 3;
  EXPECT_EQ(guided_box_alpha_status(nullptr, nullptr, wt.rec, 3, a.rec), 2);
  EXPECT_EQ(guided_box_alpha_status(nullptr, a.rec, nullptr, 3, a.rec), 2);
  EXPECT_EQ(guided_box_alpha_status(nullptr, a.rec, wt.rec, 3, small.rec), 2);
  EXPECT_EQ(guided_box_alpha_status(nullptr, a.rec, wt.rec, 3, &rgb), 2);
  EXPECT_EQ(guided_box_alpha_half_status(nullptr, a.rec, wt.rec, -1, a.rec), 2);
  EXPECT_EQ(wt.get(), weight);
  EXPECT_EQ(a.get(), src);
}

}  // namespace
