// Background focus rectangle: candidate blocks per angle and user position,
// texture choice, ties, YUY2 luma and argument checks.
#include <gtest/gtest.h>

#include <vector>

#include "kelm.h"

namespace {

// Builds synthetic luma frames in memory and checks which rectangle KELM_GetFocusRect picks on
// them. A frame starts flat at 128, a checkerboard is painted into chosen blocks, and the
// fixture's ask() sends the frame, an angle and a user rectangle through the engine handle that
// SetUp opened. The expected answers follow from where the texture was painted, so no image files
// are needed. The descriptor in a frame points into that frame's own pixel vector, so a frame must
// outlive the calls that use it, and a copied one would still point at the source's pixels.
struct Luma {
  int w, h, step;  // step 2: YUY2, luma at even bytes
  std::vector<uint8_t> px;
  TORQOFFSCREEN d = {};
  // The pixel count uses step, which is set first because members are initialised in declaration
  // order. Only plane 0 is allocated and described, even for NV21.
  Luma(int w_, int h_, bool yuyv) : w(w_), h(h_), step(yuyv ? 2 : 1), px((size_t)w_ * h_ * step, 128) {
    d.u32PixelArrayFormat = yuyv ? KELM_PAF_YUYV : KELM_PAF_NV21;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = px.data();
    d.pi32Pitch[0] = w * step;
  }
  // Checkerboard of the given contrast inside a block; odd bytes of a YUY2
  // row (chroma) are set when `chroma` is true instead.
  void texture(const MRECT &r, int contrast, bool chroma = false) {
    // The bounds are not checked, so the rectangle must lie inside the frame. Contrast 40
    // alternates 88 and 168; above 127 the byte would wrap.
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        px[(size_t)y * w * step + x * step + (chroma ? 1 : 0)] =
            (uint8_t)(((x + y) & 1) ? 128 + contrast : 128 - contrast);
  }
};

class FocusRect : public testing::Test {
 protected:
  MHandle h = nullptr;
  // The frames used later are larger than this 640 x 480, and the calls on them are still expected
  // to return 0.
  void SetUp() override { ASSERT_EQ(KELM_Init(nullptr, 640, 480, KELM_PAF_NV21, &h), 0); }
  void TearDown() override { KELM_Uninit(&h); }
  // rcFocus carries the user rectangle in and the chosen block out, so after a refused call the
  // return value shows whether the input was left alone.
  MRECT ask(const Luma &f, int angle, MRECT user, MRESULT expect = 0) {
    KELM_FocusRect fr = {angle, user};
    EXPECT_EQ(KELM_GetFocusRect(h, &f.d, &fr), expect);
    EXPECT_EQ(fr.lCameraAngle, angle);
    return fr.rcFocus;
  }
};

MRECT at(int x, int y, int s) { return MRECT{x, y, x + s, y + s}; }
bool eq(const MRECT &a, const MRECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(FocusRect, CandidatesPerAngleAndUserPosition) {
  // The block side is H / 8 = 78. Candidates start one or two sides from the near edge, or at 832
  // - 156 = 676 and 832 - 234 = 598 across, and 624 - 156 = 468 and 624 - 234 = 390 down.
  const int W = 832, H = 624, s = 78;
  // At 0 and 180 the user's x centre varies (100, 416 or 700), at 90 and 270 the y centre. A
  // centre of exactly W / 2 = 416 or H / 2 = 312 expects candidates at both ends. The order within
  // a row matters, as the first one must win on a flat frame.
  const struct {
    int angle;
    MRECT user;
    MRECT cand[4];
  } cases[] = {
      {0, {80, 300, 120, 340}, {at(598, 78, s), at(676, 78, s), at(598, 156, s), at(676, 156, s)}},
      {0, {680, 300, 720, 340}, {at(78, 78, s), at(156, 78, s), at(78, 156, s), at(156, 156, s)}},
      {0, {396, 300, 436, 340}, {at(78, 78, s), at(78, 156, s), at(676, 78, s), at(676, 156, s)}},
      {180, {396, 300, 436, 340}, {at(78, 468, s), at(78, 390, s), at(676, 468, s), at(676, 390, s)}},
      {180, {80, 300, 120, 340}, {at(598, 468, s), at(676, 468, s), at(598, 390, s), at(676, 390, s)}},
      {90, {400, 80, 440, 120}, {at(78, 390, s), at(78, 468, s), at(156, 390, s), at(156, 468, s)}},
      {90, {400, 480, 440, 520}, {at(78, 78, s), at(78, 156, s), at(156, 78, s), at(156, 156, s)}},
      {90, {400, 292, 440, 332}, {at(78, 78, s), at(156, 78, s), at(78, 468, s), at(156, 468, s)}},
      {270, {400, 292, 440, 332}, {at(676, 78, s), at(598, 78, s), at(676, 468, s), at(598, 468, s)}},
      {270, {400, 80, 440, 120}, {at(676, 390, s), at(676, 468, s), at(598, 390, s), at(598, 468, s)}},
  };
  for (const auto &c : cases) {
    for (int k = 0; k < 4; ++k) {
      // A new frame for each candidate keeps exactly one block textured.
      Luma f(W, H, false);
      f.texture(c.cand[k], 40);
      MRECT got = ask(f, c.angle, c.user);
      EXPECT_TRUE(eq(got, c.cand[k])) << "angle " << c.angle << " user x " << c.user.left
                                      << " candidate " << k << " got " << got.left << ","
                                      << got.top;
    }
    Luma flat(W, H, false);
    EXPECT_TRUE(eq(ask(flat, c.angle, c.user), c.cand[0])) << "flat frame gives R0";
  }
}

TEST_F(FocusRect, CameraSizedFrame) {
  Luma f(4160, 3120, false);
  const int s = 390;
  // Here the side is 3120 / 8 = 390, so this block is at 4160 - 780 = 3380 across and 780 down,
  // the fourth candidate for a user on the left.
  f.texture(at(3380, 780, s), 30);
  EXPECT_TRUE(eq(ask(f, 0, {560, 1400, 640, 1480}), at(3380, 780, s)));  // centre x = 600
  Luma g(4160, 3120, false);
  g.texture(at(390, 780, s), 30);
  EXPECT_TRUE(eq(ask(g, 0, {2040, 1400, 2120, 1480}), at(390, 780, s)));  // centre x = 2080
  // Angle 180 mirrors rows 390..780 to 2340..2730 and 780..1170 to 1950..2340.
  Luma m(4160, 3120, false);
  m.texture(MRECT{3380, 1950, 3770, 2340}, 30);
  EXPECT_TRUE(eq(ask(m, 180, {2040, 1400, 2120, 1480}), MRECT{3380, 1950, 3770, 2340}));
}

TEST_F(FocusRect, TiesKeepTheEarlierCandidateAndYuyvReadsEvenBytes) {
  const int s = 78;
  Luma tie(832, 624, false);
  tie.texture(at(676, 78, s), 40);
  tie.texture(at(598, 156, s), 40);
  // R1 and R2 hold equal checkerboards; R1's left neighbour column (in R0)
  // is flat like R2's, so their sums are equal and R1 is kept.
  EXPECT_TRUE(eq(ask(tie, 0, {80, 300, 120, 340}), at(676, 78, s)));

  Luma y(832, 624, true);
  y.texture(at(598, 78, s), 60, /*chroma=*/true);  // chroma bytes only: no luma texture
  // This weak luma texture must beat the stronger chroma one in R0; reading odd bytes as luma
  // would pick R0 instead.
  y.texture(at(676, 156, s), 10);
  EXPECT_TRUE(eq(ask(y, 0, {80, 300, 120, 340}), at(676, 156, s)));
}

TEST_F(FocusRect, ArgumentChecks) {
  Luma f(832, 624, false);
  ask(f, 0, {0, 0, 832, 624});  // right = W and bottom = H accepted
  // Each row breaks one rule: an edge past the frame by one, a negative origin, zero width or
  // height, or an angle other than the four quarter turns. 360 and -90 are refused, not wrapped.
  const struct {
    int angle;
    MRECT r;
  } bad[] = {{0, {0, 0, 833, 10}}, {0, {0, 0, 10, 625}}, {0, {-1, 0, 10, 10}},
             {0, {0, -1, 10, 10}}, {0, {10, 0, 10, 10}}, {0, {0, 10, 10, 10}},
             {45, {0, 0, 10, 10}}, {360, {0, 0, 10, 10}}, {-90, {0, 0, 10, 10}}};
  for (const auto &b : bad) {
    MRECT got = ask(f, b.angle, b.r, 2);
    EXPECT_TRUE(eq(got, b.r)) << "a refused rectangle is left as it was";
  }
  // This request is valid for the frame, so the null argument is the sole reason for each refusal
  // below.
  KELM_FocusRect fr = {0, {0, 0, 10, 10}};
  EXPECT_EQ(KELM_GetFocusRect(nullptr, &f.d, &fr), 2);
  EXPECT_EQ(KELM_GetFocusRect(h, nullptr, &fr), 2);
  EXPECT_EQ(KELM_GetFocusRect(h, &f.d, nullptr), 2);
  TORQOFFSCREEN noPlane = f.d;
  noPlane.ppu8Plane[0] = nullptr;
  EXPECT_EQ(KELM_GetFocusRect(h, &noPlane, &fr), 2);
}

}  // namespace
