/*
 * Checks a row-by-row YUY2 blur against a slow reference that computes both box passes directly. A
 * handle is created for one frame size and radius, then fed the even rows from 0 upwards; each
 * call writes one blurred row, either to a separate plane or over the source row. RunPass drives
 * such a pass and collects the rows, and TwoPassReference supplies the expected ones. The
 * remaining tests cover reuse of a handle, refused arguments, calls out of order and failed
 * allocations, where 0 means success, 2 a refused call and 4 an allocation failure.
 */
#include "image/yuy2blur.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "imgtk_alloc_fail.h"
#include "imgtk_planes.h"

namespace {

constexpr uint32_t kYUY2 = KELM_PAF_YUYV;
const int kChannelByte[3] = {0, 1, 3};  // Y0, U, V of a pixel pair

// YUY2 frame of w pixels: 2 bytes per pixel, padded rows.
TestPlane Frame(int w, int h, uint32_t seed, int fill = -1) {
  return TestPlane(w, h, 2, 4, seed, fill);
}

// Direct two-pass reference on the half-resolution grid: the first box over
// the even source rows, stored as bytes, the second box over those bytes,
// both clipped with half-width radius >> 1. Returns the blurred even rows
// as full YUY2 rows (Y1 rebuilt).
std::vector<std::vector<uint8_t>> TwoPassReference(const TestPlane &s, int radius) {
  // Halving the radius makes 2 and 3 equivalent (h = 1), and radius 1 gives h = 0, a window of one
  // unit. An odd height still counts its last even row: 11 rows give 6 half-rows.
  const int h = radius >> 1, pairs = s.w / 2, rows = (s.h + 1) / 2;
  auto box = [&](const std::vector<std::vector<int>> &in) {
    std::vector<std::vector<int>> out(rows, std::vector<int>(3 * pairs));
    for (int j = 0; j < rows; ++j)
      for (int p = 0; p < pairs; ++p)
        for (int c = 0; c < 3; ++c) {
          // The window is cut at the frame edge instead of repeating border samples, and the
          // divisor below is the number of units really covered. With h = 1 a corner unit averages
          // 2 x 2 = 4 units, an inner one 9.
          const int j0 = std::max(0, j - h), j1 = std::min(rows - 1, j + h);
          const int p0 = std::max(0, p - h), p1 = std::min(pairs - 1, p + h);
          uint64_t sum = 0;
          for (int jj = j0; jj <= j1; ++jj)
            for (int pp = p0; pp <= p1; ++pp) sum += (uint64_t)in[jj][3 * pp + c];
          out[j][3 * p + c] = RuleMean(sum, (j1 - j0 + 1) * (p1 - p0 + 1));
        }
    return out;
  };
  std::vector<std::vector<int>> units(rows, std::vector<int>(3 * pairs));
  for (int j = 0; j < rows; ++j)
    for (int p = 0; p < pairs; ++p)
      for (int c = 0; c < 3; ++c) units[j][3 * p + c] = s.row(2 * j)[4 * p + kChannelByte[c]];
  // The second box reads the rounded means of the first, so the passes cannot be merged into one
  // wider window without changing results.
  const auto second = box(box(units));
  std::vector<std::vector<uint8_t>> out(rows, std::vector<uint8_t>(4 * pairs));
  for (int j = 0; j < rows; ++j)
    for (int p = 0; p < pairs; ++p) {
      for (int c = 0; c < 3; ++c) out[j][4 * p + kChannelByte[c]] = (uint8_t)second[j][3 * p + c];
      // The source's Y1 samples play no part. Y1 is the floor mean of this pair's blurred Y0 and
      // the next pair's, so 10 and 13 give 11; the last pair has no neighbour and repeats its own
      // Y0.
      const int y0 = second[j][3 * p], next = p + 1 < pairs ? second[j][3 * p + 3] : y0;
      out[j][4 * p + 2] = (uint8_t)((y0 + next) >> 1);
    }
  return out;
}

// One whole pass through a handle. In place the frame itself is blurred
// and the saved-row slot is checked after every call; otherwise rows go to
// `dst`. Returns the blurred even rows.
std::vector<std::vector<uint8_t>> RunPass(FGB_HANDLE *hd, TestPlane &frame, TestPlane *dst) {
  // An in-place pass overwrites the frame, so the original rows are kept for comparing with the
  // saved row.
  const TestPlane sharp = frame;
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < frame.h; y += 2) {
    uint8_t *out = dst ? dst->row(y) : frame.row(y);
    EXPECT_EQ(0, FGB_DoBlur(hd, frame.px.data(), frame.pitch, y, out)) << "row " << y;
    if (!dst) {
      // The start of the ring must hold the unblurred copy of the row just overwritten.
      EXPECT_EQ(0, memcmp(hd->ring, sharp.row(y), frame.rowBytes())) << "saved row " << y;
    }
    rows.emplace_back(out, out + frame.rowBytes());
  }
  return rows;
}

struct Case {
  int w, h, radius;
};
// Every case keeps 2 x radius below the height, as FGB_Init demands. Radii 2 and 3 both have h =
// 1, radius 1 has h = 0, and width 2 leaves a single pair, whose Y1 can only copy its Y0.
const Case kCases[] = {
    {12, 11, 2}, {16, 14, 3}, {8, 20, 5} /* windows wider than the row */,
    {10, 9, 4} /* 2h + 1 half-rows exactly */, {6, 3, 1}, {20, 40, 9}, {2, 7, 2},
};

TEST(FgbDoBlur, MatchesTheDirectTwoPassBlur) {
  uint32_t seed = 100;
  for (const Case &c : kCases)
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius
                                      << (inPlace ? " in place" : ""));
      TestPlane frame = Frame(c.w, c.h, ++seed);
      const TestPlane sharp = frame;
      // The reference has to be computed before the pass, which destroys the source when it runs
      // in place.
      const auto want = TwoPassReference(frame, c.radius);
      FGB_HANDLE *hd = nullptr;
      ASSERT_EQ(0, FGB_Init(nullptr, c.w, c.h, kYUY2, c.radius, inPlace, &hd));
      TestPlane dst = Frame(c.w, c.h, 0, 0x5A);
      const auto got = RunPass(hd, frame, inPlace ? nullptr : &dst);
      EXPECT_EQ(want, got);
      // Odd rows are the caller's: untouched.
      const TestPlane &odd = inPlace ? frame : dst;
      // The conditional yields a temporary plane, a copy of sharp or a fresh fill, and binding it
      // to a const reference keeps it alive to the end of the scope.
      const TestPlane &oddWant = inPlace ? sharp : Frame(c.w, c.h, 0, 0x5A);
      for (int y = 1; y < c.h; y += 2)
        EXPECT_EQ(0, memcmp(odd.row(y), oddWant.row(y), odd.pitch)) << "odd row " << y;
      // A call after the last even row writes nothing.
      std::vector<uint8_t> spare(frame.pitch, 0xEE);
      // The first even row past the frame: 12 for height 11, 14 for height 14. Such a call
      // succeeds without touching its output.
      const int after = (c.h + 1) / 2 * 2;
      EXPECT_EQ(0, FGB_DoBlur(hd, frame.px.data(), frame.pitch, after, spare.data()));
      EXPECT_TRUE(std::all_of(spare.begin(), spare.end(), [](uint8_t v) { return v == 0xEE; }));
      FGB_Uninit(&hd);
      EXPECT_EQ(nullptr, hd);
    }
}

TEST(FgbDoBlur, ASecondPassOnTheSameHandleEqualsTheFirst) {
  for (bool inPlace : {false, true}) {
    const TestPlane original = Frame(16, 14, 7);
    FGB_HANDLE *hd = nullptr;
    ASSERT_EQ(0, FGB_Init(nullptr, 16, 14, kYUY2, 4, inPlace, &hd));
    // Each pass needs its own copy because an in-place run consumes its source. Calling row 0
    // again must restart the handle with no rows left over from the first pass.
    TestPlane a = original, b = original;
    TestPlane da = Frame(16, 14, 0, 0), db = Frame(16, 14, 0, 0);
    const auto first = RunPass(hd, a, inPlace ? nullptr : &da);
    const auto second = RunPass(hd, b, inPlace ? nullptr : &db);
    EXPECT_EQ(first, second) << (inPlace ? "in place" : "separate");
    EXPECT_EQ(TwoPassReference(original, 4), second);
    FGB_Uninit(&hd);
  }
}

TEST(FgbDoBlur, RadiusOneKeepsSamplesAndRebuildsY1) {
  const TestPlane frame = Frame(10, 6, 9);
  TestPlane in = frame, dst = Frame(10, 6, 0, 0);
  FGB_HANDLE *hd = nullptr;
  // Radius 1 makes both boxes one unit wide, so Y0, U and V come through unchanged and only Y1
  // differs from the source.
  ASSERT_EQ(0, FGB_Init(nullptr, 10, 6, kYUY2, 1, 0, &hd));
  RunPass(hd, in, &dst);
  for (int y = 0; y < 6; y += 2)
    for (int p = 0; p < 5; ++p) {
      const uint8_t *s = frame.row(y) + 4 * p, *d = dst.row(y) + 4 * p;
      EXPECT_EQ(s[0], d[0]);
      EXPECT_EQ(s[1], d[1]);
      EXPECT_EQ(s[3], d[3]);
      EXPECT_EQ(p < 4 ? (s[0] + s[4]) >> 1 : s[0], d[2]) << "Y1 of pair " << p;
    }
  FGB_Uninit(&hd);
}

// Radius 2 on 20 x 20 gives a 10 x 10 grid and 3 x 3 windows. The rounding rule takes a flat 255
// to 254 and then 253. For units 2 to 7 the second window stays within 1 to 8, whose first windows
// stay within 0 to 9, so no clipped count is involved. Only Y1 of pair 7 also draws on pair 8.
TEST(FgbDoBlur, FlatWhiteLosesOneStepPerPass) {
  TestPlane white = Frame(20, 20, 0, 255);
  FGB_HANDLE *hd = nullptr;
  ASSERT_EQ(0, FGB_Init(nullptr, 20, 20, kYUY2, 2, 1, &hd));
  RunPass(hd, white, nullptr);
  // Units 2..7 of half-rows 2..7 see full 3 x 3 windows in both passes.
  for (int j = 2; j <= 7; ++j)
    for (int p = 2; p <= 7; ++p)
      for (int b = 0; b < 4; ++b) EXPECT_EQ(253, white.row(2 * j)[4 * p + b]);
  FGB_Uninit(&hd);
}

TEST(FgbInit, Refusals) {
  FGB_HANDLE *hd = nullptr;
  struct Refusal {
    const char *what;
    int w, h;
    uint32_t fmt;
    int radius;
  };
  const Refusal cases[] = {
      {"other format", 16, 16, KELM_PAF_NV21, 2},
      {"2 x radius = height", 16, 8, kYUY2, 4},
      {"negative radius", 16, 16, kYUY2, -1},
      {"odd width", 15, 16, kYUY2, 2},
      {"no width", 0, 16, kYUY2, 2},
  };
  for (const Refusal &c : cases) {
    EXPECT_EQ(2, FGB_Init(nullptr, c.w, c.h, c.fmt, c.radius, 0, &hd)) << c.what;
    EXPECT_EQ(nullptr, hd) << c.what;
  }
  // A missing output pointer is refused as well, and FGB_Uninit must accept both a null argument
  // and a pointer to a null handle.
  EXPECT_EQ(2, FGB_Init(nullptr, 16, 16, kYUY2, 2, 0, nullptr));
  FGB_Uninit(nullptr);
  FGB_Uninit(&hd);
}

TEST(FgbDoBlur, CallErrors) {
  TestPlane frame = Frame(8, 10, 3);
  std::vector<uint8_t> out(frame.pitch);
  FGB_HANDLE *hd = nullptr;
  ASSERT_EQ(0, FGB_Init(nullptr, 8, 10, kYUY2, 2, 0, &hd));
  // A pass can only begin at row 0, so row 2 on a fresh handle is refused.
  EXPECT_EQ(2, FGB_DoBlur(hd, frame.px.data(), frame.pitch, 2, out.data())) << "no pass started";
  EXPECT_EQ(2, FGB_DoBlur(nullptr, frame.px.data(), frame.pitch, 0, out.data()));
  EXPECT_EQ(2, FGB_DoBlur(hd, nullptr, frame.pitch, 0, out.data()));
  EXPECT_EQ(2, FGB_DoBlur(hd, frame.px.data(), frame.pitch, 0, nullptr));
  // Eight pixels take 16 bytes, so 15 is the largest pitch that is too small.
  EXPECT_EQ(2, FGB_DoBlur(hd, frame.px.data(), 15, 0, out.data())) << "pitch below the row";
  ASSERT_EQ(0, FGB_DoBlur(hd, frame.px.data(), frame.pitch, 0, out.data()));
  EXPECT_EQ(2, FGB_DoBlur(hd, frame.px.data(), frame.pitch, 1, out.data())) << "odd row";
  EXPECT_EQ(2, FGB_DoBlur(hd, frame.px.data(), frame.pitch, 4, out.data())) << "row skipped";
  // The refused calls for rows 1 and 4 must not have moved the pass on: row 2 is still the one
  // expected.
  EXPECT_EQ(0, FGB_DoBlur(hd, frame.px.data(), frame.pitch, 2, out.data()));
  FGB_Uninit(&hd);
}

TEST(FgbInit, FailedAllocationReturns4WithoutHandle) {
  // The callback returns false while an allocation failure makes FGB_Init fail, after checking
  // that no handle came back, and true once it succeeds.
  ForEachFailingAllocation([] {
    FGB_HANDLE *hd = nullptr;
    const int rc = FGB_Init(nullptr, 16, 16, kYUY2, 3, 1, &hd);
    if (rc != 0) {
      EXPECT_EQ(4, rc);
      EXPECT_EQ(nullptr, hd);
      return false;
    }
    FGB_Uninit(&hd);
    return true;
  });
  // The ring of a pass is taken by the call for row 0.
  TestPlane frame = Frame(16, 16, 5);
  FGB_HANDLE *hd = nullptr;
  ASSERT_EQ(0, FGB_Init(nullptr, 16, 16, kYUY2, 3, 1, &hd));
  // Armed only after FGB_Init has succeeded, so the failure hits the first allocation made by the
  // row 0 call. It is disarmed straight afterwards to keep it from reaching later allocations.
  vantrel_hook_fail_alloc(nullptr, 1);
  EXPECT_EQ(4, FGB_DoBlur(hd, frame.px.data(), frame.pitch, 0, frame.px.data()));
  vantrel_hook_fail_alloc(nullptr, 0);
  FGB_Uninit(&hd);
}

}  // namespace
