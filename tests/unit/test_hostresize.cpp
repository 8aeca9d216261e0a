// Host-frame resize to BGR24 or gray.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "image/hostresize.h"
#include "resize_test_util.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using rtest::Plane;

// A frame with padded rows in one of the five layouts, random content.
struct Frame {
  TORQOFFSCREEN img;
  Plane planes[3];
  Frame(MDWord fmt, int32_t w, int32_t h, uint32_t seed) {
    memset(&img, 0, sizeof img);
    img.u32PixelArrayFormat = fmt;
    img.i32Width = w;
    img.i32Height = h;
    const int32_t cw = (w + 1) / 2, chalf = (h + 1) / 2;
    switch (fmt) {
      case KELM_PAF_RGB24_B8G8R8: planes[0] = Plane(3 * w, h, 5); break;
      case KELM_PAF_YUYV: planes[0] = Plane(4 * cw, h, 6); break;
      case KELM_PAF_NV21:
        planes[0] = Plane(w, h, 3);
        planes[1] = Plane(2 * cw, chalf, 7);
        break;
      case KELM_PAF_NV16:
        planes[0] = Plane(w, h, 3);
        planes[1] = Plane(2 * cw, h, 7);
        break;
      case KELM_PAF_I420:
        planes[0] = Plane(w, h, 3);
        planes[1] = Plane(cw, chalf, 4);
        planes[2] = Plane(cw, chalf, 4);
        break;
      default: planes[0] = Plane(4 * w, h, 0); break;
    }
    for (int k = 0; k < 3; ++k) {
      if (planes[k].buf.empty()) continue;
      rtest::fillRandom(planes[k], seed + 17 * k);
      img.ppu8Plane[k] = planes[k].data();
      img.pi32Pitch[k] = planes[k].pitch;
    }
  }
  bool yuv() const { return img.u32PixelArrayFormat != KELM_PAF_RGB24_B8G8R8; }
  int luma(int32_t x, int32_t y) const {
    return img.u32PixelArrayFormat == KELM_PAF_YUYV ? planes[0].at(2 * x, y) : planes[0].at(x, y);
  }
  // Chroma samples covering source pixel x of luma row y.
  void chroma(int32_t x, int32_t y, int *u, int *v) const {
    const int32_t q = x >> 1;
    switch (img.u32PixelArrayFormat) {
      case KELM_PAF_YUYV:
        *u = planes[0].at(4 * q + 1, y);
        *v = planes[0].at(4 * q + 3, y);
        break;
      case KELM_PAF_NV21:
        *v = planes[1].at(2 * q, y >> 1);
        *u = planes[1].at(2 * q + 1, y >> 1);
        break;
      case KELM_PAF_NV16:
        *v = planes[1].at(2 * q, y);
        *u = planes[1].at(2 * q + 1, y);
        break;
      default:
        *u = planes[1].at(q, y >> 1);
        *v = planes[2].at(q, y >> 1);
        break;
    }
  }
};

int sat(double v) { return v < 0 ? 0 : (v > 255 ? 255 : (int)v); }

// B, G, R of a full-range YUV sample in 14-bit weights, rounded half up.
void yuvToBgr(int y, int cb, int cr, int *bgr) {
  bgr[0] = sat(floor(y + 29049.0 * cb / 16384 + 0.5));
  bgr[1] = sat(floor(y - (5636.0 * cb + 11698.0 * cr) / 16384 + 0.5));
  bgr[2] = sat(floor(y + 22987.0 * cr / 16384 + 0.5));
}

// Expected output pixel (x, y): 3 bytes for kind 1, 1 byte for gray.
void reference(const Frame &f, int32_t dw, int32_t dh, int32_t kind, int32_t x, int32_t y,
               int *out) {
  const int32_t sw = f.img.i32Width, sh = f.img.i32Height;
  const rtest::Tap ry = rtest::rowTap(y, sh, dh);
  auto rounded = [&](int32_t xx, auto get) {
    return (int)floor(rtest::bilinear128(get, rtest::columnTap(xx, sw, dw), ry, 1, 0) + 0.5);
  };
  if (!f.yuv()) {
    int bgr[3];
    for (int k = 0; k < 3; ++k)
      bgr[k] = rounded(x, [&](int32_t sx, int32_t row) { return (double)f.planes[0].at(3 * sx + k, row); });
    if (kind == 1) {
      memcpy(out, bgr, sizeof bgr);
    } else {
      out[0] = (13 * bgr[0] + 83 * bgr[1] + 32 * bgr[2]) >> 7;
    }
    return;
  }
  const int lum = rounded(x, [&](int32_t sx, int32_t row) { return (double)f.luma(sx, row); });
  if (kind != 1) {
    out[0] = lum;
    return;
  }
  // Chroma of the pair: the samples covering the left source neighbours of
  // both pixels, summed over the pair, averaged over the one or two rows.
  const int32_t xe = x & ~1;
  auto pairSum = [&](int32_t row, int *us, int *vs) {
    *us = *vs = 0;
    for (int32_t xx = xe; xx < xe + 2; ++xx) {
      int u, v;
      f.chroma(rtest::columnTap(xx, sw, dw).idx, row, &u, &v);
      *us += u;
      *vs += v;
    }
  };
  int u0, v0, u1, v1;
  pairSum(ry.idx, &u0, &v0);
  int cb, cr;
  if (ry.second == ry.idx) {
    cb = ((u0 + 1) >> 1) - 128;
    cr = ((v0 + 1) >> 1) - 128;
  } else {
    pairSum(ry.second, &u1, &v1);
    cb = ((u0 + u1 + 2) >> 2) - 128;
    cr = ((v0 + v1 + 2) >> 2) - 128;
  }
  yuvToBgr(lum, cb, cr, out);
}

struct Size4 {
  int32_t sw, sh, dw, dh;
};

const MDWord kFormats[] = {KELM_PAF_RGB24_B8G8R8, KELM_PAF_YUYV, KELM_PAF_NV21, KELM_PAF_NV16,
                           KELM_PAF_I420};

// Every format, both kinds, a table of sizes (enlarge, reduce, equal, mixed,
// one pixel, odd) against the exact rule; destination padding untouched.
TEST(HostResize, MatchesExactReferenceForEveryFormat) {
  const Size4 rgbSizes[] = {{7, 5, 13, 11}, {64, 48, 17, 9}, {1, 1, 4, 3}, {9, 7, 9, 7},
                            {33, 17, 32, 18}, {3, 3, 2, 2}, {5, 9, 1, 1}};
  const Size4 yuvSizes[] = {{8, 6, 16, 12}, {64, 48, 18, 10}, {8, 6, 8, 6}, {2, 2, 6, 4},
                            {30, 20, 14, 26}, {7, 5, 10, 8}, {2, 1, 2, 1}, {40, 31, 2, 2}};
  uint32_t seed = 1;
  for (MDWord fmt : kFormats) {
    const bool rgb = fmt == KELM_PAF_RGB24_B8G8R8;
    const Size4 *sizes = rgb ? rgbSizes : yuvSizes;
    const size_t n = rgb ? sizeof rgbSizes / sizeof *rgbSizes : sizeof yuvSizes / sizeof *yuvSizes;
    for (size_t i = 0; i < n; ++i) {
      const Size4 &s = sizes[i];
      if (fmt == KELM_PAF_YUYV && (s.sw & 1)) continue;  // YUY2 rows hold pixel pairs
      Frame f(fmt, s.sw, s.sh, seed++);
      for (int32_t kind : {1, 2}) {
        const int32_t bpp = kind == 1 ? 3 : 1;
        Plane dst(bpp * s.dw, s.dh);
        ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), s.dw, s.dh, dst.pitch,
                                             kind), 0);
        int bad = 0;
        for (int32_t y = 0; y < s.dh; ++y)
          for (int32_t x = 0; x < s.dw; ++x) {
            int exp[3];
            reference(f, s.dw, s.dh, kind, x, y, exp);
            for (int32_t k = 0; k < bpp; ++k)
              if (dst.at(bpp * x + k, y) != exp[k] && bad++ < 5)
                ADD_FAILURE() << std::hex << fmt << std::dec << " kind " << kind << " " << s.sw
                              << "x" << s.sh << "->" << s.dw << "x" << s.dh << " at (" << x << ","
                              << y << ") ch " << k << ": " << (int)dst.at(bpp * x + k, y)
                              << " expected " << exp[k];
          }
        EXPECT_TRUE(dst.paddingIntact()) << std::hex << fmt;
      }
    }
  }
}

TEST(HostResize, GrayWeightsAndSaturation) {
  // BGR24 to gray: blue, green, red, white.
  Frame rgb(KELM_PAF_RGB24_B8G8R8, 4, 1, 0);
  const uint8_t px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  memcpy(rgb.planes[0].data(), px, 12);
  uint8_t gray[4];
  ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &rgb.img, gray, 4, 1, 4, 2), 0);
  const uint8_t expGray[4] = {25, 165, 63, 255};
  EXPECT_EQ(0, memcmp(gray, expGray, 4));

  // YUY2 at its own size: Y 255 with strong Cb saturates blue at 255, Y 0
  // with negative Cb gives 0.
  Frame yuy(KELM_PAF_YUYV, 4, 1, 0);
  const uint8_t pairs[8] = {255, 255, 255, 128, 0, 0, 0, 128};
  memcpy(yuy.planes[0].data(), pairs, 8);
  uint8_t bgr[12];
  ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &yuy.img, bgr, 4, 1, 12, 1), 0);
  EXPECT_EQ(bgr[0], 255);
  EXPECT_EQ(bgr[3], 255);
  EXPECT_EQ(bgr[6], 0);
  EXPECT_EQ(bgr[9], 0);
  EXPECT_EQ(bgr[1], 211);  // 255 - 0.344 * 127
  EXPECT_EQ(bgr[7], 44);   // 0 + 0.344 * 128
}

// 0x804 takes chroma row r for luma row r, 0x802 and 0x601 row r >> 1; the
// V plane of 0x601 is addressed with the U plane's pitch.
TEST(HostResize, ChromaRowsAndPitches) {
  for (MDWord fmt : {KELM_PAF_NV21, KELM_PAF_NV16, KELM_PAF_I420}) {
    Frame f(fmt, 4, 4, 3);
    for (int32_t x = 0; x < 4; ++x) f.planes[0].at(x, 0) = f.planes[0].at(x, 1) = 128;
    Plane dst(12, 4);
    ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 4, 4, dst.pitch, 1), 0);
    const bool sameChroma = memcmp(&dst.at(0, 0), &dst.at(0, 1), 12) == 0;
    EXPECT_EQ(sameChroma, fmt != KELM_PAF_NV16) << std::hex << fmt;
  }
  Frame f(KELM_PAF_I420, 8, 6, 9);
  Plane a(24, 6), b(24, 6);
  ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, a.data(), 8, 6, a.pitch, 1), 0);
  f.img.pi32Pitch[2] = 1000;  // not read
  ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, b.data(), 8, 6, b.pitch, 1), 0);
  EXPECT_EQ(a.buf, b.buf);
}

TEST(HostResize, FailureCodes) {
  Frame f(KELM_PAF_NV21, 16, 12, 5);
  Plane dst(3 * 8, 6);
  const long live = vantrel_hook_heap_live();
  // No memory: 4, tried before the format is examined.
  for (MDWord fmt : {KELM_PAF_NV21, 0x123u}) {
    f.img.u32PixelArrayFormat = fmt;
    vantrel_hook_fail_alloc(nullptr, 1);
    EXPECT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 8, 6, dst.pitch, 1), 4);
    vantrel_hook_fail_alloc(nullptr, 0);
  }
  EXPECT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 8, 6, dst.pitch, 1), 3);
  f.img.u32PixelArrayFormat = KELM_PAF_NV21;
  // Bad sizes: 2 (a zero side used to divide by zero in the sampling rule;
  // an odd YUV width would write one pixel past the row).
  EXPECT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 0, 6, dst.pitch, 1), 2);
  EXPECT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 8, 0, dst.pitch, 1), 2);
  EXPECT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 7, 6, dst.pitch, 1), 2);
  f.img.i32Width = 0;
  EXPECT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 8, 6, dst.pitch, 1), 2);
  EXPECT_TRUE(dst.allCanary());
  EXPECT_EQ(vantrel_hook_heap_live(), live);
}

#ifdef DEFOCUS_HAVE_OPENCV
// BGR24 road: centre aligned like INTER_LINEAR, within 1 on slowly varying
// content.
TEST(HostResize, Bgr24AgreesWithOpenCvLinear) {
  const Size4 sizes[] = {{40, 30, 97, 71}, {97, 71, 40, 30}, {64, 48, 32, 24}, {33, 17, 32, 18}};
  uint32_t seed = 4;
  for (const Size4 &s : sizes) {
    Frame f(KELM_PAF_RGB24_B8G8R8, s.sw, s.sh, 0);
    rtest::fillSmooth(f.planes[0], 3, seed++);
    Plane dst(3 * s.dw, s.dh);
    ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), s.dw, s.dh, dst.pitch, 1), 0);
    cv::Mat src(s.sh, s.sw, CV_8UC3, f.planes[0].data(), f.planes[0].pitch), ref, diff;
    cv::resize(src, ref, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_LINEAR);
    cv::absdiff(cv::Mat(s.dh, s.dw, CV_8UC3, dst.data(), dst.pitch), ref, diff);
    double mx = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &mx);
    EXPECT_LE(mx, 1.0) << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh;
  }
}

// At its own size a YUV frame gives the plain full-range conversion of every
// pixel; OpenCV's YCrCb-to-BGR uses the same weights (note its Y, Cr, Cb
// order). Pixels of a pair share their chroma.
TEST(HostResize, EqualSizeYuvAgreesWithOpenCvYCrCb) {
  for (MDWord fmt : {KELM_PAF_YUYV, KELM_PAF_NV21, KELM_PAF_NV16, KELM_PAF_I420}) {
    Frame f(fmt, 24, 10, 77);
    Plane dst(3 * 24, 10);
    ASSERT_EQ(sorvanti_zepImageResize_BL(nullptr, &f.img, dst.data(), 24, 10, dst.pitch, 1), 0);
    cv::Mat ycrcb(10, 24, CV_8UC3), ref;
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        int u, v;
        f.chroma(x, y, &u, &v);
        ycrcb.at<cv::Vec3b>(y, x) = cv::Vec3b((uint8_t)f.luma(x, y), (uint8_t)v, (uint8_t)u);
      }
    cv::cvtColor(ycrcb, ref, cv::COLOR_YCrCb2BGR);
    cv::Mat diff;
    cv::absdiff(cv::Mat(10, 24, CV_8UC3, dst.data(), dst.pitch), ref, diff);
    double mx = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &mx);
    EXPECT_LE(mx, 1.0) << std::hex << fmt;
  }
}
#endif

}  // namespace
