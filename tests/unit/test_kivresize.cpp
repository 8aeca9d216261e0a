// Area resize of host frames (BGR24, YUY2, NV21, three-plane 4:2:0) to the
// engine's BGR24 work image.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "image/kivresize.h"
#include "image/yuvq14.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr uint32_t kBGR = KELM_PAF_RGB24_B8G8R8;
constexpr uint32_t kYUY2 = KELM_PAF_YUYV;
constexpr uint32_t kNV21 = KELM_PAF_NV21;
constexpr uint32_t kI420 = KELM_PAF_I420;
const uint32_t kFormats[] = {kNV21, kYUY2, kBGR, kI420};

const char *fmtName(uint32_t f) {
  return f == kBGR ? "BGR24" : f == kYUY2 ? "YUY2" : f == kNV21 ? "NV21" : "I420";
}

// The engine's work size: 320 on the longer side, sides rounded, odd sides
// raised to even.
void workSize(int32_t w, int32_t h, int32_t *ow, int32_t *oh) {
  const int32_t longer = w > h ? w : h;
  const float f = longer > 320 ? 320.0f / (float)longer : 1.0f;
  auto one = [f](int32_t v) { return ((int32_t)((float)v * f + 0.5) + 1) & ~1; };
  *ow = one(w);
  *oh = one(h);
}

// A picture: three channel values at a pixel (Y, U, V for the YUV formats,
// B, G, R for BGR24). Chroma is taken at the top-left pixel of its block.
using Picture = std::function<void(int32_t x, int32_t y, double out[3])>;

uint8_t q8(double v) { return (uint8_t)(v <= 0 ? 0 : v >= 255 ? 255 : (int)(v + 0.5)); }

// A host frame owning its planes. Pitches exceed the rows, and the chroma
// pitch differs from the luma pitch, so a wrong pitch shows.
struct Frame {
  TORQOFFSCREEN d;
  std::vector<uint8_t> p0, p1, p2;
};

Frame makeFrame(uint32_t fmt, int32_t w, int32_t h, const Picture &pic) {
  Frame f;
  memset(&f.d, 0, sizeof(f.d));
  f.d.u32PixelArrayFormat = fmt;
  f.d.i32Width = w;
  f.d.i32Height = h;
  double v[3], c[3];
  if (fmt == kBGR) {
    const int32_t pitch = 3 * w + 8;
    f.p0.assign((size_t)pitch * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        pic(x, y, v);
        for (int c3 = 0; c3 < 3; ++c3) f.p0[(size_t)y * pitch + 3 * x + c3] = q8(v[c3]);
      }
    f.d.pi32Pitch[0] = pitch;
  } else if (fmt == kYUY2) {
    const int32_t pitch = 2 * w + 8;
    f.p0.assign((size_t)pitch * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; x += 2) {
        uint8_t *g = &f.p0[(size_t)y * pitch + 2 * x];
        pic(x, y, c);
        pic(x + 1, y, v);
        g[0] = q8(c[0]);
        g[1] = q8(c[1]);
        g[2] = q8(v[0]);
        g[3] = q8(c[2]);
      }
    f.d.pi32Pitch[0] = pitch;
  } else {
    const int32_t pitch0 = w + 8;
    f.p0.assign((size_t)pitch0 * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        pic(x, y, v);
        f.p0[(size_t)y * pitch0 + x] = q8(v[0]);
      }
    f.d.pi32Pitch[0] = pitch0;
    const int32_t ch = h / 2;
    if (fmt == kNV21) {
      const int32_t pitch1 = w + 12;
      f.p1.assign((size_t)pitch1 * ch, 0xEE);
      for (int32_t j = 0; j < ch; ++j)
        for (int32_t k = 0; k < w / 2; ++k) {
          pic(2 * k, 2 * j, c);
          f.p1[(size_t)j * pitch1 + 2 * k] = q8(c[2]);
          f.p1[(size_t)j * pitch1 + 2 * k + 1] = q8(c[1]);
        }
      f.d.pi32Pitch[1] = pitch1;
    } else {
      const int32_t pitch1 = w / 2 + 6;
      f.p1.assign((size_t)pitch1 * ch, 0xEE);
      f.p2.assign((size_t)pitch1 * ch, 0xEE);
      for (int32_t j = 0; j < ch; ++j)
        for (int32_t k = 0; k < w / 2; ++k) {
          pic(2 * k, 2 * j, c);
          f.p1[(size_t)j * pitch1 + k] = q8(c[1]);
          f.p2[(size_t)j * pitch1 + k] = q8(c[2]);
        }
      f.d.pi32Pitch[1] = pitch1;
      f.d.ppu8Plane[2] = f.p2.data();
    }
    f.d.ppu8Plane[1] = f.p1.data();
  }
  f.d.ppu8Plane[0] = f.p0.data();
  return f;
}

// The three samples pixel (x, y) of the frame uses, read by the format's
// layout (YUY2: Y0 U Y1 V; NV21: V at even, U at odd chroma bytes).
void samplesAt(const Frame &f, int32_t x, int32_t y, double s[3]) {
  const TORQOFFSCREEN &d = f.d;
  const uint8_t *r0 = d.ppu8Plane[0] + (size_t)y * d.pi32Pitch[0];
  switch (d.u32PixelArrayFormat) {
    case kBGR:
      for (int c = 0; c < 3; ++c) s[c] = r0[3 * x + c];
      return;
    case kYUY2: {
      const uint8_t *g = r0 + 4 * (x / 2);
      s[0] = g[(x & 1) * 2];
      s[1] = g[1];
      s[2] = g[3];
      return;
    }
    case kNV21: {
      const uint8_t *c = d.ppu8Plane[1] + (size_t)(y / 2) * d.pi32Pitch[1] + (x & ~1);
      s[0] = r0[x];
      s[1] = c[1];
      s[2] = c[0];
      return;
    }
    default: {
      const size_t o = (size_t)(y / 2) * d.pi32Pitch[1] + x / 2;
      s[0] = r0[x];
      s[1] = d.ppu8Plane[1][o];
      s[2] = d.ppu8Plane[2][o];
    }
  }
}

// Full-range BT.601 with the library's Q14 weights, unrounded.
void yuvToBgr(const double s[3], double out[3]) {
  const double u = s[1] - 128, v = s[2] - 128;
  out[0] = s[0] + 29049.0 / 16384 * u;
  out[1] = s[0] - 5636.0 / 16384 * u - 11698.0 / 16384 * v;
  out[2] = s[0] + 22987.0 / 16384 * v;
}

// The converted picture: what each source pixel looks like in BGR.
void convertedAt(const Frame &f, int32_t x, int32_t y, double out[3]) {
  double s[3];
  samplesAt(f, x, y, s);
  if (f.d.u32PixelArrayFormat == kBGR) {
    for (int c = 0; c < 3; ++c) out[c] = s[c];
  } else {
    yuvToBgr(s, out);
  }
}

// Double-precision area mean: each destination pixel is the mean of the
// source pixels its cell [dx * W / dw, (dx + 1) * W / dw) x [...] covers,
// weighted by the covered area. Separable, one source row at a time.
using RowFn = std::function<void(int32_t y, double *row)>;  // 3 values per pixel
RowFn pixelRows(int32_t W, const std::function<void(int32_t, int32_t, double *)> &px) {
  return [W, px](int32_t y, double *row) {
    for (int32_t x = 0; x < W; ++x) px(x, y, row + (size_t)x * 3);
  };
}
std::vector<double> areaMean(int32_t W, int32_t H, int32_t dw, int32_t dh, const RowFn &rowOf) {
  struct Tap {
    int32_t i;
    double w;
  };
  auto taps = [](int32_t n, int32_t m) {
    std::vector<std::vector<Tap>> t((size_t)m);
    const double s = (double)n / m;
    for (int32_t k = 0; k < m; ++k) {
      const double a = k * s, b = (k + 1) * s;
      for (int32_t i = (int32_t)floor(a); i < n && i < b; ++i) {
        const double w = fmin(b, i + 1.0) - fmax(a, (double)i);
        if (w > 0) t[(size_t)k].push_back({i, w / s});
      }
    }
    return t;
  };
  const auto tx = taps(W, dw), ty = taps(H, dh);
  std::vector<double> rows((size_t)H * dw * 3, 0.0), row((size_t)W * 3);
  for (int32_t y = 0; y < H; ++y) {
    rowOf(y, row.data());
    for (int32_t k = 0; k < dw; ++k)
      for (const Tap &t : tx[(size_t)k])
        for (int c = 0; c < 3; ++c)
          rows[((size_t)y * dw + k) * 3 + c] += t.w * row[(size_t)t.i * 3 + c];
  }
  std::vector<double> out((size_t)dh * dw * 3, 0.0);
  for (int32_t k = 0; k < dh; ++k)
    for (const Tap &t : ty[(size_t)k])
      for (size_t j = 0; j < (size_t)dw * 3; ++j)
        out[(size_t)k * dw * 3 + j] += t.w * rows[(size_t)t.i * dw * 3 + j];
  return out;
}

// The work image, run twice over destinations pre-filled with two sentinels:
// equal results mean every pixel was written; the row padding and two rows
// below the image must keep the sentinel.
struct Work {
  int32_t w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> px;  // h rows of 3 * w bytes
};

::testing::AssertionResult resizeEveryPixel(
    MRESULT (*fn)(MHandle, const TORQOFFSCREEN *, const TORQOFFSCREEN *),
    const Frame &f, int32_t dw, int32_t dh, Work *out) {
  out->w = dw;
  out->h = dh;
  out->pitch = ((3 * dw + 3) & ~3) + 4;
  std::vector<uint8_t> run[2];
  const uint8_t sentinel[2] = {0x00, 0xFF};
  for (int k = 0; k < 2; ++k) {
    run[k].assign((size_t)out->pitch * (dh + 2), sentinel[k]);
    TORQOFFSCREEN dst;
    memset(&dst, 0, sizeof(dst));
    dst.u32PixelArrayFormat = kBGR;
    dst.i32Width = dw;
    dst.i32Height = dh;
    dst.ppu8Plane[0] = run[k].data();
    dst.pi32Pitch[0] = out->pitch;
    const MRESULT res = fn(nullptr, &f.d, &dst);
    if (res != 0) return ::testing::AssertionFailure() << "result " << res;
  }
  out->px.resize((size_t)3 * dw * dh);
  for (int32_t y = 0; y < dh + 2; ++y)
    for (int32_t j = 0; j < out->pitch; ++j) {
      const size_t o = (size_t)y * out->pitch + j;
      if (y < dh && j < 3 * dw) {
        if (run[0][o] != run[1][o])
          return ::testing::AssertionFailure() << "pixel byte (" << j << ", " << y
                                               << ") not written";
        out->px[(size_t)y * 3 * dw + j] = run[0][o];
      } else if (run[0][o] != 0x00 || run[1][o] != 0xFF) {
        return ::testing::AssertionFailure() << "byte (" << j << ", " << y
                                             << ") outside the image written";
      }
    }
  return ::testing::AssertionSuccess();
}

// Largest |work - reference| and where it is.
struct Diff {
  double max = 0;
  int32_t x = -1, y = -1;
};
Diff compare(const Work &w, const double *ref) {
  Diff d;
  for (int32_t y = 0; y < w.h; ++y)
    for (int32_t j = 0; j < 3 * w.w; ++j) {
      const double e = fabs(w.px[(size_t)y * 3 * w.w + j] - ref[(size_t)y * 3 * w.w + j]);
      if (e > d.max) {
        d.max = e;
        d.x = j / 3;
        d.y = y;
      }
    }
  return d;
}

// Smooth in-gamut pictures: each channel a per-column term plus a per-row
// term, tabulated once.
struct Separable {
  std::vector<double> col, row;  // 3 values per column and per row
};
Picture separablePicture(int32_t W, int32_t H,
                         const std::function<void(double u, double *)> &colTerm,
                         const std::function<void(double v, double *)> &rowTerm) {
  auto t = std::make_shared<Separable>();
  t->col.resize((size_t)W * 3);
  t->row.resize((size_t)H * 3);
  for (int32_t x = 0; x < W; ++x) colTerm((double)x / W, &t->col[(size_t)x * 3]);
  for (int32_t y = 0; y < H; ++y) rowTerm((double)y / H, &t->row[(size_t)y * 3]);
  return [t](int32_t x, int32_t y, double o[3]) {
    for (int c = 0; c < 3; ++c) o[c] = t->col[(size_t)x * 3 + c] + t->row[(size_t)y * 3 + c];
  };
}
constexpr double kTau = 6.283185307179586;
Picture smoothYuv(int32_t W, int32_t H, bool neutralChroma) {
  return separablePicture(
      W, H,
      [=](double u, double *o) {
        o[0] = 125 + 45 * sin(kTau * (3.1 * u + 0.2));
        o[1] = neutralChroma ? 128 : 128 + 15 * sin(kTau * 1.7 * u);
        o[2] = neutralChroma ? 128 : 128 + 15 * cos(kTau * 2.3 * u);
      },
      [=](double v, double *o) {
        o[0] = 10 * cos(kTau * 1.3 * v);
        o[1] = neutralChroma ? 0 : 10 * cos(kTau * 1.1 * v);
        o[2] = neutralChroma ? 0 : -10 * sin(kTau * 0.9 * v);
      });
}
Picture smoothBgr(int32_t W, int32_t H) {
  return separablePicture(
      W, H,
      [](double u, double *o) {
        o[0] = 128 + 60 * sin(kTau * 2.9 * u);
        o[1] = 120 + 50 * cos(kTau * 1.9 * u + 0.5);
        o[2] = 130 + 55 * sin(kTau * 3.7 * u + 1.0);
      },
      [](double v, double *o) {
        o[0] = 20 * cos(kTau * 1.1 * v);
        o[1] = 25 * sin(kTau * 0.8 * v);
        o[2] = -20 * cos(kTau * 1.4 * v);
      });
}

struct SizeCase {
  int32_t w, h;
  bool nv21Fast;  // the fast NV21 kernel fills every cell at this size
};
// Camera and small frames, a portrait frame, a frame of the work size (the
// fast kernel would divide by zero), and 322 x 242, whose Q10 split leaves
// the last row open.
const SizeCase kSizes[] = {
    {640, 480, false},  {352, 288, false},  {400, 300, false},
    {4160, 3120, true}, {4208, 3120, true}, {3120, 4160, true},
    {320, 240, false},  {322, 242, false},  {1024, 768, true},
};

TEST(KivResize, WorkSizesFromTheFrameSizes) {
  struct {
    int32_t w, h, ww, wh;
  } const cases[] = {{4160, 3120, 320, 240}, {4208, 3120, 320, 238},
                     {3120, 4160, 240, 320}, {352, 288, 320, 262},
                     {640, 480, 320, 240},   {320, 240, 320, 240}};
  for (const auto &c : cases) {
    int32_t w, h;
    workSize(c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.ww) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.wh) << c.w << "x" << c.h;
  }
}

// Every frame size and format: every work pixel written, and the result
// close to the area mean of the converted picture. BGR24 agrees within 1.
// The YUV kernels average Y, U and V and round each before the conversion:
// 0.5 for the luma mean, 0.5 x 1.773 for the U mean, 0.5 for the result and
// about 0.25 from the Q14 weights and the Q10 row split give 2.25 against
// the exact mean, 2 against OpenCV's rounded result. The fast NV21 kernel
// averages every second row and column; near a scale of 3 its sample mean
// sits up to a pixel off the cell centre, which adds about one more level.
struct Tolerance {
  double area, opencv;
};
Tolerance toleranceFor(uint32_t fmt, bool fastNv21) {
  if (fmt == kBGR) return {1.0, 1.0};
  if (fmt == kNV21 && fastNv21) return {3.5, 3.0};
  return {2.25, 2.0};
}

TEST(KivResize, EveryWorkPixelWrittenAndNearTheAreaMean) {
  for (const SizeCase &sc : kSizes) {
    int32_t dw, dh;
    workSize(sc.w, sc.h, &dw, &dh);
    for (uint32_t fmt : kFormats) {
      SCOPED_TRACE(::testing::Message() << fmtName(fmt) << " " << sc.w << "x" << sc.h
                                        << " -> " << dw << "x" << dh);
      const Frame f = makeFrame(fmt, sc.w, sc.h,
                                fmt == kBGR ? smoothBgr(sc.w, sc.h)
                                            : smoothYuv(sc.w, sc.h, false));
      Work w;
      ASSERT_TRUE(resizeEveryPixel(KivResizeToBGR, f, dw, dh, &w));
      const Tolerance tol = toleranceFor(fmt, sc.nv21Fast);
#ifdef DEFOCUS_HAVE_OPENCV
      cv::Mat conv(sc.h, sc.w, CV_8UC3), area;  // the converted picture, rounded
#endif
      const std::vector<double> ref = areaMean(sc.w, sc.h, dw, dh, [&](int32_t y, double *row) {
        for (int32_t x = 0; x < sc.w; ++x) convertedAt(f, x, y, row + (size_t)x * 3);
#ifdef DEFOCUS_HAVE_OPENCV
        for (int32_t j = 0; j < 3 * sc.w; ++j) conv.ptr<uint8_t>(y)[j] = q8(row[j]);
#endif
      });
      const Diff d = compare(w, ref.data());
      EXPECT_LE(d.max, tol.area) << "at (" << d.x << ", " << d.y << ")";

#ifdef DEFOCUS_HAVE_OPENCV
      cv::resize(conv, area, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
      std::vector<double> cvRef((size_t)dw * dh * 3);
      for (int32_t y = 0; y < dh; ++y)
        for (int32_t j = 0; j < 3 * dw; ++j) cvRef[(size_t)y * 3 * dw + j] = area.ptr<uint8_t>(y)[j];
      const Diff dc = compare(w, cvRef.data());
      EXPECT_LE(dc.max, tol.opencv) << "OpenCV INTER_AREA, at (" << dc.x << ", " << dc.y << ")";
#endif
    }
  }
}

// With neutral chroma the YUV kernels output their luma mean unchanged
// (B = G = R = Y), so the weighted kernels must agree with the area mean of
// the luma within 1, NV21 included wherever the fast kernel cannot fill
// every cell and the weighted one takes over.
TEST(KivResize, WeightedYuvKernelsGiveTheLumaAreaMean) {
  for (const SizeCase &sc : kSizes) {
    int32_t dw, dh;
    workSize(sc.w, sc.h, &dw, &dh);
    for (uint32_t fmt : {kYUY2, kI420, kNV21}) {
      if (fmt == kNV21 && sc.nv21Fast) continue;
      SCOPED_TRACE(::testing::Message() << fmtName(fmt) << " " << sc.w << "x" << sc.h);
      const Frame f = makeFrame(fmt, sc.w, sc.h, smoothYuv(sc.w, sc.h, true));
      Work w;
      ASSERT_TRUE(resizeEveryPixel(KivResizeToBGR, f, dw, dh, &w));
      const std::vector<double> ref =
          areaMean(sc.w, sc.h, dw, dh, pixelRows(sc.w, [&](int32_t x, int32_t y, double *o) {
                     double s[3];
                     samplesAt(f, x, y, s);
                     o[0] = o[1] = o[2] = s[0];
                   }));
      const Diff d = compare(w, ref.data());
      EXPECT_LE(d.max, 1.0) << "at (" << d.x << ", " << d.y << ")";
    }
  }
}

// A flat frame stays flat to the last row and column, for every size and
// format: the weights of each cell sum to one, including rows that the end
// of the source cuts short (352 x 288) or leaves open (322 x 242).
TEST(KivResize, FlatFramesStayFlat) {
  uint8_t yuvColour[3];
  zep_yuv_to_bgr_q14(200, 90, 170, yuvColour);
  const uint8_t bgrColour[3] = {30, 140, 250};
  for (const SizeCase &sc : kSizes) {
    int32_t dw, dh;
    workSize(sc.w, sc.h, &dw, &dh);
    for (uint32_t fmt : kFormats) {
      SCOPED_TRACE(::testing::Message() << fmtName(fmt) << " " << sc.w << "x" << sc.h);
      const bool bgr = fmt == kBGR;
      const Frame f = makeFrame(fmt, sc.w, sc.h, [bgr](int32_t, int32_t, double o[3]) {
        o[0] = bgr ? 30 : 200;
        o[1] = bgr ? 140 : 90;
        o[2] = bgr ? 250 : 170;
      });
      Work w;
      ASSERT_TRUE(resizeEveryPixel(KivResizeToBGR, f, dw, dh, &w));
      const uint8_t *want = bgr ? bgrColour : yuvColour;
      int32_t bad = 0, firstBad = -1;
      for (size_t i = 0; i < w.px.size(); ++i)
        if (w.px[i] != want[i % 3]) {
          if (!bad) firstBad = (int32_t)(i / (3 * (size_t)dw));
          ++bad;
        }
      EXPECT_EQ(bad, 0) << "first wrong row " << firstBad;
    }
  }
  // Uniform grey: B = G = R = 128.
  const Frame g = makeFrame(kNV21, 4160, 3120, [](int32_t, int32_t, double o[3]) {
    o[0] = o[1] = o[2] = 128;
  });
  Work w;
  ASSERT_TRUE(resizeEveryPixel(KivResizeToBGR, g, 320, 240, &w));
  for (uint8_t b : w.px) ASSERT_EQ(b, 128);
}

// Where the fast NV21 kernel is used, each work pixel is the rounded mean of
// the samples it gathered: source rows 0, 2, 4, ... up to (not including)
// the visited row at which the row ends; the samples of the last visited
// row are not written. A luma that changes from row to row and not along a
// row shows which rows were taken.
TEST(KivResize, FastNv21KernelAveragesTheGatheredRows) {
  for (const SizeCase &sc : kSizes) {
    if (!sc.nv21Fast) continue;
    int32_t dw, dh;
    workSize(sc.w, sc.h, &dw, &dh);
    SCOPED_TRACE(::testing::Message() << sc.w << "x" << sc.h);
    auto lumaOfRow = [](int32_t y) { return (double)((y * 37 + 11) % 241); };
    const Frame f = makeFrame(kNV21, sc.w, sc.h, [&](int32_t, int32_t y, double o[3]) {
      o[0] = lumaOfRow(y);
      o[1] = o[2] = 128;
    });
    Work w;
    ASSERT_TRUE(resizeEveryPixel(KivResizeToBGR, f, dw, dh, &w));

    const int64_t S = (((int64_t)sc.h * 2048) / dh + 1) >> 1;
    std::vector<int32_t> taken;
    int32_t dy = 0;
    for (int32_t sy = 0; sy < sc.h && dy < dh; sy += 2) {
      if (S * (dy + 1) <= 1024 * (int64_t)(sy + 1) || sy >= sc.h - 2) {
        ASSERT_FALSE(taken.empty());
        double sum = 0;
        for (int32_t r : taken) sum += lumaOfRow(r);
        const double mean = sum / taken.size();
        for (int32_t x = 0; x < dw; ++x) {
          const int v = w.px[(size_t)dy * 3 * dw + 3 * x];
          // Half-way means may round either way with the cell's count.
          if (fabs(mean - floor(mean) - 0.5) < 1e-9)
            ASSERT_TRUE(v == (int)floor(mean) || v == (int)floor(mean) + 1) << "row " << dy;
          else
            ASSERT_EQ(v, (int)floor(mean + 0.5)) << "row " << dy << " column " << x;
        }
        taken.clear();
        ++dy;
      }
      taken.push_back(sy);
    }
    EXPECT_EQ(dy, dh);
  }
}

// Called directly with a table whose cells get no samples (every second
// entry of a 1:1 table) and a row that ends before any row was gathered,
// the fast kernel writes those cells black instead of dividing by zero.
TEST(KivResize, FastNv21KernelSurvivesCellsWithoutSamples) {
  const int32_t n = 4;
  std::vector<uint8_t> luma(4 * 4, 200), chroma(4 * 2, 128);
  uint8_t *planes[4] = {luma.data(), chroma.data(), nullptr, nullptr};
  const MLong pitch[4] = {4, 4, 0, 0};
  KivAreaTab tab[4];
  for (int32_t i = 0; i < n; ++i) tab[i] = {i, 3 * i, 16384};
  std::vector<int64_t> a(3 * 4 + 4, 0), b(3 * 4 + 4, 0);
  std::vector<uint8_t> out(12 * 4, 0x77);
  EXPECT_EQ(kivResize_Area_YUV420LPtoBGR_Fast(planes, pitch, 4, 4, out.data(), 12, 4, 4, 1, 3,
                                              tab, n, a.data(), b.data()),
            0);
  // Row 0 ends before any row is gathered: black. Row 1 ends at source
  // row 2 with row 0 gathered: grey in cells 0 and 2, black in 1 and 3.
  for (int32_t j = 0; j < 12; ++j) EXPECT_EQ(out[j], 0) << j;
  for (int32_t x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[12 + 3 * x + c], (x & 1) ? 0 : 200) << x;
}

TEST(KivResize, EqualSizeBgrIsACopy) {
  const Frame f = makeFrame(kBGR, 64, 48, [](int32_t x, int32_t y, double o[3]) {
    o[0] = (x * 7 + y * 3) % 256;
    o[1] = (x * x + y) % 256;
    o[2] = (x ^ y) * 4 % 256;
  });
  Work w;
  ASSERT_TRUE(resizeEveryPixel(KivResizeToBGR, f, 64, 48, &w));
  for (int32_t y = 0; y < 48; ++y)
    ASSERT_EQ(0, memcmp(&w.px[(size_t)y * 192], &f.p0[(size_t)y * f.d.pi32Pitch[0]], 192)) << y;
}

// Results: format first (before any allocation), then sizes and planes,
// then memory; on every failure the destination keeps its bytes and no
// block is left behind.
TEST(KivResize, FailuresLeaveTheDestinationUntouched) {
  const Frame f = makeFrame(kNV21, 64, 48, smoothYuv(64, 48, false));
  std::vector<uint8_t> buf(200 * 64, 0x5A);
  auto call = [&](MRESULT (*fn)(MHandle, const TORQOFFSCREEN *, const TORQOFFSCREEN *),
                  const TORQOFFSCREEN &src, int32_t dw, int32_t dh) {
    TORQOFFSCREEN dst;
    memset(&dst, 0, sizeof(dst));
    dst.u32PixelArrayFormat = kBGR;
    dst.i32Width = dw;
    dst.i32Height = dh;
    dst.ppu8Plane[0] = buf.data();
    dst.pi32Pitch[0] = 200;
    return fn(nullptr, &src, &dst);
  };
  auto untouched = [&] {
    for (uint8_t b : buf)
      if (b != 0x5A) return false;
    return true;
  };
  const long live = vantrel_hook_heap_live();
  for (auto fn : {KivResizeToBGR, KivResizeToBGR_SP}) {
    TORQOFFSCREEN other = f.d;
    other.u32PixelArrayFormat = KELM_PAF_NV16;
    vantrel_hook_fail_alloc(nullptr, 1);
    EXPECT_EQ(call(fn, other, 32, 24), 3);
    vantrel_hook_fail_alloc(nullptr, 0);
    other.u32PixelArrayFormat = 0x12345;
    EXPECT_EQ(call(fn, other, 32, 24), 3);

    EXPECT_EQ(fn(nullptr, nullptr, &f.d), 2);
    EXPECT_EQ(call(fn, f.d, 0, 24), 2);
    EXPECT_EQ(call(fn, f.d, 32, 0), 2);
    EXPECT_EQ(call(fn, f.d, -32, 24), 2);
    TORQOFFSCREEN empty = f.d;
    empty.i32Height = 0;
    EXPECT_EQ(call(fn, empty, 32, 24), 2);
    TORQOFFSCREEN noChroma = f.d;
    noChroma.ppu8Plane[1] = nullptr;
    EXPECT_EQ(call(fn, noChroma, 32, 24), 2);

    vantrel_hook_fail_alloc(nullptr, 1);
    EXPECT_EQ(call(fn, f.d, 32, 24), 4);
    vantrel_hook_fail_alloc(nullptr, 0);
    EXPECT_TRUE(untouched());
  }
  // A destination larger than the source in either direction (the engine's
  // work size raises a 319-pixel side to 320).
  EXPECT_EQ(call(KivResizeToBGR, f.d, 65, 48), 2);
  EXPECT_EQ(call(KivResizeToBGR, f.d, 64, 49), 2);
  // The half-sampled twin reduces the 32 x 24 grid of 2 x 2 blocks.
  EXPECT_EQ(call(KivResizeToBGR_SP, f.d, 33, 24), 2);
  EXPECT_EQ(call(KivResizeToBGR_SP, f.d, 32, 25), 2);
  EXPECT_TRUE(untouched());
  EXPECT_EQ(vantrel_hook_heap_live(), live);

  EXPECT_EQ(call(KivResizeToBGR, f.d, 64, 48), 0);
  EXPECT_EQ(call(KivResizeToBGR_SP, f.d, 32, 24), 0);
  EXPECT_EQ(vantrel_hook_heap_live(), live);
}

// The half-sampled picture each _SP kernel reduces: BGR24 takes the top-left
// pixel of each 2 x 2 block; YUY2 the floor mean of the two rows' words and
// the rounded mean of its two luma samples; the 4:2:0 formats the floor mean
// of the four luma samples and the block's chroma pair.
void halfSamplesAt(const Frame &f, int32_t bx, int32_t by, double s[3]) {
  const TORQOFFSCREEN &d = f.d;
  const uint8_t *r0 = d.ppu8Plane[0] + (size_t)(2 * by) * d.pi32Pitch[0];
  const uint8_t *r1 = r0 + d.pi32Pitch[0];
  switch (d.u32PixelArrayFormat) {
    case kBGR:
      for (int c = 0; c < 3; ++c) s[c] = r0[6 * bx + c];
      return;
    case kYUY2: {
      const uint8_t *a = r0 + 4 * bx, *b = r1 + 4 * bx;
      s[0] = (((a[0] + b[0]) >> 1) + ((a[2] + b[2]) >> 1) + 1) >> 1;
      s[1] = (a[1] + b[1]) >> 1;
      s[2] = (a[3] + b[3]) >> 1;
      return;
    }
    default: {
      double c[3];
      samplesAt(f, 2 * bx, 2 * by, c);
      s[0] = (r0[2 * bx] + r0[2 * bx + 1] + r1[2 * bx] + r1[2 * bx + 1]) >> 2;
      s[1] = c[1];
      s[2] = c[2];
    }
  }
}

// The half-sampled twin: every pixel written, and the area mean of the
// half-sampled picture within the same bounds as the plain road.
TEST(KivResize, HalfSampledTwinReducesTheBlockPicture) {
  struct {
    int32_t w, h, dw, dh;
  } const cases[] = {{640, 480, 320, 240},   {4160, 3120, 320, 240}, {4208, 3120, 320, 238},
                     {3120, 4160, 240, 320}, {700, 500, 320, 228},   {352, 288, 176, 144}};
  for (const auto &c : cases) {
    for (uint32_t fmt : kFormats) {
      SCOPED_TRACE(::testing::Message() << fmtName(fmt) << " " << c.w << "x" << c.h << " -> "
                                        << c.dw << "x" << c.dh);
      const Frame f = makeFrame(fmt, c.w, c.h,
                                fmt == kBGR ? smoothBgr(c.w, c.h) : smoothYuv(c.w, c.h, false));
      Work w;
      ASSERT_TRUE(resizeEveryPixel(KivResizeToBGR_SP, f, c.dw, c.dh, &w));
      const std::vector<double> ref =
          areaMean(c.w / 2, c.h / 2, c.dw, c.dh, pixelRows(c.w / 2, [&](int32_t x, int32_t y, double *o) {
                     double s[3];
                     halfSamplesAt(f, x, y, s);
                     if (fmt == kBGR)
                       for (int k = 0; k < 3; ++k) o[k] = s[k];
                     else
                       yuvToBgr(s, o);
                   }));
      const Diff d = compare(w, ref.data());
      EXPECT_LE(d.max, toleranceFor(fmt, false).area) << "at (" << d.x << ", " << d.y << ")";
    }
  }
}

}  // namespace
