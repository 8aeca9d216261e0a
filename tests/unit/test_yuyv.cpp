// YUY2 <-> NV21 converters of the renderer.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "yuyv.h"

namespace {

uint8_t pattern(int32_t x, int32_t y, int32_t k) {
  return (uint8_t)((x * 29 + y * 53 + k * 97 + ((x * y) & 7) * 11) & 0xFF);
}

// A YUY2 frame with pitch > row and guard bytes after the last row.
struct Yuy2 {
  TORQOFFSCREEN d;
  std::vector<uint8_t> buf;
  Yuy2(int32_t w, int32_t h, int32_t pad, uint8_t fill) {
    memset(&d, 0, sizeof(d));
    d.u32PixelArrayFormat = KELM_PAF_YUYV;
    d.i32Width = w;
    d.i32Height = h;
    d.pi32Pitch[0] = 2 * ((w + 1) / 2) * 2 + pad;
    buf.assign((size_t)d.pi32Pitch[0] * (h > 0 ? h : 0) + 16, fill);
    d.ppu8Plane[0] = buf.data();
  }
  uint8_t *row(int32_t y) { return buf.data() + (size_t)y * d.pi32Pitch[0]; }
  void fillPattern() {
    for (int32_t y = 0; y < d.i32Height; ++y)
      for (int32_t j = 0; j < 2 * ((d.i32Width + 1) / 2) * 2; ++j) row(y)[j] = pattern(j, y, 0);
  }
};

// NV21 written by dox_yuy2_to_nv21: pitch P = align4(width) for both planes,
// chroma right after P * height luma bytes. The descriptor's own pitches and
// plane 1 hold values the converter must ignore.
struct Nv21Out {
  TORQOFFSCREEN d;
  std::vector<uint8_t> buf;
  int32_t P;
  Nv21Out(int32_t w, int32_t h) : P((w + 3) & ~3) {
    memset(&d, 0, sizeof(d));
    d.u32PixelArrayFormat = KELM_PAF_NV21;
    d.i32Width = w;
    d.i32Height = h;
    d.pi32Pitch[0] = 3;
    d.pi32Pitch[1] = 5;
    buf.assign((size_t)P * (h + (h + 1) / 2) + 16, 0xCD);
    d.ppu8Plane[0] = buf.data();
    d.ppu8Plane[1] = buf.data() + 1;
  }
  const uint8_t *luma(int32_t y) const { return buf.data() + (size_t)y * P; }
  const uint8_t *chroma(int32_t j) const { return buf.data() + (size_t)P * d.i32Height + (size_t)j * P; }
};

// YUY2 -> NV21 -> YUY2: every luma byte comes back; the chroma of each row
// pair becomes the floor mean of the two rows' chroma, the same in both
// rows. Width 6 is not a multiple of 4: the NV21 planes use pitch 8.
TEST(Yuyv, RoundTripKeepsLumaAndAveragesChromaPairs) {
  for (const auto &sz : {std::pair<int32_t, int32_t>{6, 4}, {8, 6}, {64, 48}, {18, 2}}) {
    const int32_t w = sz.first, h = sz.second;
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    Yuy2 src(w, h, 6, 0);
    src.fillPattern();
    Nv21Out mid(w, h);
    ASSERT_EQ(dox_yuy2_to_nv21(&src.d, &mid.d), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(mid.luma(y)[x], src.row(y)[2 * x]);
    for (int32_t j = 0; j < h / 2; ++j)
      for (int32_t x = 0; x < w; x += 2) {
        const uint8_t *a = src.row(2 * j) + 2 * x, *b = src.row(2 * j + 1) + 2 * x;
        ASSERT_EQ(mid.chroma(j)[x], (a[3] + b[3]) >> 1);      // V at even offsets
        ASSERT_EQ(mid.chroma(j)[x + 1], (a[1] + b[1]) >> 1);  // U at odd offsets
      }
    // Nothing beyond the fixed layout's rows; the pitch padding of a width-6
    // image is not written either.
    for (size_t i = (size_t)mid.P * (h + h / 2); i < mid.buf.size(); ++i) ASSERT_EQ(mid.buf[i], 0xCD);
    if (w == 6) {
      ASSERT_EQ(mid.P, 8);
      for (int32_t y = 0; y < h; ++y) EXPECT_EQ(mid.luma(y)[6], 0xCD);
    }

    // Back through the written image (pitches P, chroma plane after the luma).
    TORQOFFSCREEN in = mid.d;
    in.pi32Pitch[0] = in.pi32Pitch[1] = mid.P;
    in.ppu8Plane[1] = mid.buf.data() + (size_t)mid.P * h;
    Yuy2 back(w, h, 10, 0x77);
    ASSERT_EQ(dox_nv21_to_yuy2(&in, &back.d), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(back.row(y)[2 * x], src.row(y)[2 * x]);
      const int32_t y0 = y & ~1;
      for (int32_t x = 0; x < w; x += 2) {
        const uint8_t *a = src.row(y0) + 2 * x, *b = src.row(y0 + 1) + 2 * x;
        ASSERT_EQ(back.row(y)[2 * x + 1], (a[1] + b[1]) >> 1);
        ASSERT_EQ(back.row(y)[2 * x + 3], (a[3] + b[3]) >> 1);
      }
      for (int32_t j = 2 * w; j < back.d.pi32Pitch[0]; ++j) ASSERT_EQ(back.row(y)[j], 0x77);
    }
  }
}

// NV21 with its own luma and chroma pitches: each chroma row serves both
// rows of its pair (nearest neighbour).
TEST(Yuyv, Nv21ToYuy2UsesBothPitches) {
  const int32_t w = 10, h = 6, lp = 13, cp = 17;
  std::vector<uint8_t> luma((size_t)lp * h), chroma((size_t)cp * h / 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) luma[(size_t)y * lp + x] = pattern(x, y, 1);
  for (int32_t j = 0; j < h / 2; ++j)
    for (int32_t x = 0; x < w; ++x) chroma[(size_t)j * cp + x] = pattern(x, j, 2);
  TORQOFFSCREEN nv;
  memset(&nv, 0, sizeof(nv));
  nv.i32Width = w;
  nv.i32Height = h;
  nv.ppu8Plane[0] = luma.data();
  nv.ppu8Plane[1] = chroma.data();
  nv.pi32Pitch[0] = lp;
  nv.pi32Pitch[1] = cp;
  Yuy2 out(w, h, 4, 0);
  ASSERT_EQ(dox_nv21_to_yuy2(&nv, &out.d), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; x += 2) {
      const uint8_t *g = out.row(y) + 2 * x;
      const uint8_t *c = &chroma[(size_t)(y / 2) * cp + x];
      EXPECT_EQ(g[0], luma[(size_t)y * lp + x]);
      EXPECT_EQ(g[1], c[1]);
      EXPECT_EQ(g[2], luma[(size_t)y * lp + x + 1]);
      EXPECT_EQ(g[3], c[0]);
    }
}

// No rows: nothing written. An odd height pairs the last row with itself,
// and the written NV21 image then has (height + 1) / 2 chroma rows.
TEST(Yuyv, EmptyAndOddHeights) {
  Yuy2 none(8, 0, 4, 0x11);
  Nv21Out noneOut(8, 0);
  EXPECT_EQ(dox_yuy2_to_nv21(&none.d, &noneOut.d), 0);
  for (uint8_t b : noneOut.buf) ASSERT_EQ(b, 0xCD);
  EXPECT_EQ(dox_nv21_to_yuy2(&noneOut.d, &none.d), 0);
  for (uint8_t b : none.buf) ASSERT_EQ(b, 0x11);

  const int32_t w = 8, h = 5;
  Yuy2 src(w, h, 4, 0);
  src.fillPattern();
  Nv21Out mid(w, h);
  ASSERT_EQ(dox_yuy2_to_nv21(&src.d, &mid.d), 0);
  for (int32_t x = 0; x < w; x += 2) {
    EXPECT_EQ(mid.chroma(2)[x], src.row(4)[2 * x + 3]);
    EXPECT_EQ(mid.chroma(2)[x + 1], src.row(4)[2 * x + 1]);
  }
  for (size_t i = (size_t)mid.P * (h + 3); i < mid.buf.size(); ++i) ASSERT_EQ(mid.buf[i], 0xCD);

  TORQOFFSCREEN in = mid.d;
  in.pi32Pitch[0] = in.pi32Pitch[1] = mid.P;
  in.ppu8Plane[1] = mid.buf.data() + (size_t)mid.P * h;
  Yuy2 back(w, h, 4, 0x77);
  ASSERT_EQ(dox_nv21_to_yuy2(&in, &back.d), 0);
  for (int32_t x = 0; x < w; x += 2) {
    EXPECT_EQ(back.row(4)[2 * x + 1], src.row(4)[2 * x + 1]);
    EXPECT_EQ(back.row(4)[2 * x + 3], src.row(4)[2 * x + 3]);
  }
  for (size_t i = (size_t)back.d.pi32Pitch[0] * h; i < back.buf.size(); ++i) ASSERT_EQ(back.buf[i], 0x77);
}

// Odd widths in tight buffers: a YUY2 row is 2 x width bytes and the lone
// last pixel has Y and U only. Nothing after the buffer is read (the result
// does not depend on it) or written; the last pixel's chroma pair is its own
// U with the V of the pair before it.
TEST(Yuyv, OddWidthsStayInsideTightBuffers) {
  for (const auto &sz : {std::pair<int32_t, int32_t>{5, 4}, {7, 3}, {1, 2}, {3, 1}}) {
    const int32_t w = sz.first, h = sz.second, pitch = 2 * w;
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const size_t bytes = (size_t)pitch * h;
    std::vector<uint8_t> nv[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> buf(bytes + 8, k ? 0xFF : 0x00);  // the tail is not the frame's
      for (size_t i = 0; i < bytes; ++i) buf[i] = pattern((int32_t)(i % pitch), (int32_t)(i / pitch), 1);
      TORQOFFSCREEN yuy2 = {};
      yuy2.i32Width = w;
      yuy2.i32Height = h;
      yuy2.pi32Pitch[0] = pitch;
      yuy2.ppu8Plane[0] = buf.data();
      Nv21Out out(w, h);
      ASSERT_EQ(dox_yuy2_to_nv21(&yuy2, &out.d), 0);
      nv[k] = out.buf;
      for (int32_t j = 0; j < (h + 1) / 2; ++j) {
        const uint8_t *a = buf.data() + (size_t)(2 * j) * pitch;
        const uint8_t *b = 2 * j + 1 < h ? a + pitch : a;
        const int32_t x = w - 1;
        EXPECT_EQ(out.chroma(j)[x + 1], (a[2 * x + 1] + b[2 * x + 1]) >> 1) << "row " << j;
        EXPECT_EQ(out.chroma(j)[x], x > 0 ? out.chroma(j)[x - 2] : 128) << "row " << j;
      }
    }
    EXPECT_EQ(nv[0], nv[1]) << "the result depends on bytes after the frame";

    // Back into tight YUY2 buffers with a canary after them and two
    // different starting contents: every frame byte written, nothing after.
    Nv21Out mid(w, h);
    for (size_t i = 0; i < mid.buf.size(); ++i) mid.buf[i] = pattern((int32_t)i, 3, 2);
    TORQOFFSCREEN in = mid.d;
    in.pi32Pitch[0] = in.pi32Pitch[1] = mid.P;
    in.ppu8Plane[1] = mid.buf.data() + (size_t)mid.P * h;
    std::vector<uint8_t> back[2];
    for (int k = 0; k < 2; ++k) {
      back[k].assign(bytes + 8, k ? 0x5A : 0xA5);
      TORQOFFSCREEN yuy2 = {};
      yuy2.i32Width = w;
      yuy2.i32Height = h;
      yuy2.pi32Pitch[0] = pitch;
      yuy2.ppu8Plane[0] = back[k].data();
      ASSERT_EQ(dox_nv21_to_yuy2(&in, &yuy2), 0);
      for (size_t i = bytes; i < bytes + 8; ++i) ASSERT_EQ(back[k][i], k ? 0x5A : 0xA5) << i;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t *r = back[k].data() + (size_t)y * pitch;
        EXPECT_EQ(r[2 * w - 2], mid.luma(y)[w - 1]);
        EXPECT_EQ(r[2 * w - 1], mid.chroma(y / 2)[w]);  // U of the last pair
      }
      back[k].resize(bytes);
    }
    EXPECT_EQ(back[0], back[1]);
  }
}

std::string escapeRegex(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (strchr(".[]{}()\\*+?^$|", c)) out += '\\';
    out += c;
  }
  return out;
}

// Each argument check, in order, stops the process with the module name,
// line, function and failed condition.
TEST(YuyvDeathTest, ArgumentChecksReportAndAbort) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  uint8_t pix[64] = {0};
  auto desc = [&](int32_t w, int32_t h, uint8_t *p) {
    TORQOFFSCREEN d;
    memset(&d, 0, sizeof(d));
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = p;
    d.ppu8Plane[1] = p;
    d.pi32Pitch[0] = d.pi32Pitch[1] = 16;
    return d;
  };
  const TORQOFFSCREEN good = desc(4, 2, pix), noPlane = desc(4, 2, nullptr);
  const TORQOFFSCREEN wider = desc(6, 2, pix), higher = desc(4, 4, pix);
  struct Case {
    const TORQOFFSCREEN *yuy2, *nv21;
    const char *cond;
    int lineTo, lineFrom;  // dox_yuy2_to_nv21, dox_nv21_to_yuy2
  } const cases[] = {
      {nullptr, &good, "img_yuy2", 23, 99},
      {&noPlane, &good, "img_yuy2->ppu8Plane[0]", 24, 100},
      {&good, nullptr, "img_nv21", 25, 101},
      {&good, &noPlane, "img_nv21->ppu8Plane[0]", 26, 102},
      {&good, &wider, "img_nv21->i32Width == img_yuy2->i32Width", 28, 104},
      {&good, &higher, "img_nv21->i32Height == img_yuy2->i32Height", 29, 105},
  };
  for (const Case &c : cases) {
    const std::string to = "yuyv:" + std::to_string(c.lineTo) + ": dox_yuy2_to_nv21: Assertion `" +
                           c.cond + "' failed.\n";
    const std::string from = "yuyv:" + std::to_string(c.lineFrom) +
                             ": dox_nv21_to_yuy2: Assertion `" + c.cond + "' failed.\n";
    EXPECT_EXIT(dox_yuy2_to_nv21(c.yuy2, c.nv21), ::testing::KilledBySignal(SIGABRT),
                escapeRegex(to));
    EXPECT_EXIT(dox_nv21_to_yuy2(c.nv21, c.yuy2), ::testing::KilledBySignal(SIGABRT),
                escapeRegex(from));
  }
}

}  // namespace
