// Image record constructors, destructors and their failure roads.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "image/imagerec.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// Depth is in bits per channel; step and size are the expected row pitch and buffer length in
// bytes.
struct PitchCase {
  int32_t w, h, depth, ch, step, size;
};

TEST(ImageRec, CreateRoundsPitchAndZeroesEveryByte) {
  // Rows are rounded up to a multiple of 4 bytes: 5 pixels of 3 channels take 15 bytes, so the
  // pitch is 16 and two rows take 32. A row of 12 bytes is already a multiple and stays 12.
  const PitchCase cases[] = {
      {5, 2, 8, 1, 8, 16}, {5, 2, 8, 3, 16, 32}, {3, 2, 32, 1, 12, 24},
      {7, 1, 16, 1, 16, 16}, {320, 240, 8, 3, 960, 230400}, {1, 1, 8, 1, 4, 4},
  };
  for (const PitchCase &c : cases) {
    ImageRec *img = createimg(nullptr, c.w, c.h, c.depth, c.ch);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->widthStep, c.step) << c.w << "x" << c.h;
    EXPECT_EQ(img->imageSize, c.size);
    EXPECT_EQ(img->nChannels, c.ch);
    EXPECT_EQ(img->depth, c.depth);
    for (int32_t i = 0; i < img->imageSize; ++i) ASSERT_EQ(img->imageData[i], 0);
    for (int32_t y = 0; y < c.h; ++y) EXPECT_EQ(img->rowPtrs[y], img->imageData + y * c.step);
    release_img(nullptr, &img);
    EXPECT_EQ(img, nullptr);
  }
}

TEST(ImageRec, WrapperKeepsPitchAndCloneCopiesWholeBuffer) {
  // Three rows of 100 bytes, of which 90 are pixels and 10 padding. Rounding the width would give
  // 92, so a pitch of 100 shows that the caller's value was kept.
  std::vector<uint8_t> buf(100 * 3);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = (uint8_t)(i * 7 + 1);
  ImageRec *wrap = createimg_pesudo(nullptr, buf.data(), 90, 3, 8, 1, 100);
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->widthStep, 100);
  EXPECT_EQ(wrap->imageSize, 300);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(wrap->rowPtrs[y], buf.data() + 100 * y);

  ImageRec *copy = cloneimg(nullptr, wrap);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->widthStep, 100);
  EXPECT_NE(copy->imageData, buf.data());
  // The clone's row pointers must lead into its own buffer; copied ones would still point into
  // buf.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(copy->rowPtrs[y], copy->imageData + 100 * y);
  EXPECT_EQ(0, memcmp(copy->imageData, buf.data(), 300));  // padding included

  // This release drops the record but not the pixels, which belong to the vector. Using
  // release_img here would hand the vector's memory to the heap's free.
  release_img_pesudo(nullptr, &wrap);
  EXPECT_EQ(wrap, nullptr);
  EXPECT_EQ(buf[299], (uint8_t)(299 * 7 + 1));  // wrapped buffer untouched
  release_img(nullptr, &copy);
}

TEST(ImageRec, CropStartsAtChannelOffset) {
  ImageRec *src = createimg(nullptr, 6, 4, 8, 3);
  ASSERT_NE(src, nullptr);
  // A row has 18 bytes and the factor is 32, so every byte of the image has its own value, at most
  // 113, and a wrong row or column shows.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 18; ++x) src->rowPtrs[y][x] = (uint8_t)(y * 32 + x);
  // Right and bottom are exclusive: columns 2 to 4 and rows 1 to 2 give 3 by 2. The first byte
  // comes from row 1, offset 2 * 3 = 6, so it is 32 + 6 = 38.
  ImageRec *crop = img_crop(nullptr, src, 2, 1, 5, 3);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->width, 3);
  EXPECT_EQ(crop->height, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(crop->rowPtrs[y][x], (uint8_t)((y + 1) * 32 + 6 + x));
  release_img(nullptr, &crop);
  release_img(nullptr, &src);
}

// A rectangle that is empty or reaches outside the source gives null and
// allocates nothing; the whole source is still a valid rectangle.
TEST(ImageRec, CropOutsideTheSourceGivesNull) {
  ImageRec *src = createimg(nullptr, 6, 4, 8, 3);
  ASSERT_NE(src, nullptr);
  const long base = vantrel_hook_heap_live();
  // Besides edges outside the source, the table has zero width (4 to 4), zero height (3 to 3),
  // reversed sides (5 to 2) and rectangles that start exactly at the right or bottom edge.
  const struct {
    int32_t l, t, r, b;
  } bad[] = {{-1, 0, 3, 2}, {0, -2, 3, 2}, {0, 0, 7, 2}, {0, 0, 3, 5},  {4, 0, 4, 2},
             {0, 3, 3, 3},  {5, 1, 2, 3},  {6, 0, 9, 4}, {0, 4, 6, 8}, {-100000, 0, 2, 2}};
  for (const auto &c : bad) {
    EXPECT_EQ(img_crop(nullptr, src, c.l, c.t, c.r, c.b), nullptr)
        << c.l << "," << c.t << "," << c.r << "," << c.b;
    EXPECT_EQ(vantrel_hook_heap_live(), base);
  }
  ImageRec *whole = img_crop(nullptr, src, 0, 0, 6, 4);
  ASSERT_NE(whole, nullptr);
  // Only the 18 pixel bytes of the last row are compared, not its padding.
  EXPECT_EQ(memcmp(whole->rowPtrs[3], src->rowPtrs[3], 18), 0);
  release_img(nullptr, &whole);
  release_img(nullptr, &src);
}

// Every allocation of every constructor is made to fail once in turn: the
// constructor returns null and leaves no block behind.
TEST(ImageRec, EveryAllocationFailureLeavesNothing) {
  std::vector<uint8_t> buf(64);
  ImageRec *src = createimg(nullptr, 8, 8, 8, 1);
  ASSERT_NE(src, nullptr);
  const long base = vantrel_hook_heap_live();
  for (int kind = 0; kind < 4; ++kind) {
    // The loop ends at the first success: a constructor with three allocations fails for nth 1 to
    // 3 and succeeds at 4, so the test needs no fixed count.
    for (long nth = 1;; ++nth) {
      vantrel_hook_fail_alloc(nullptr, nth);
      ImageRec *r = nullptr;
      switch (kind) {
        case 0: r = createimg(nullptr, 8, 8, 8, 1); break;
        case 1: r = createimg_pesudo(nullptr, buf.data(), 8, 8, 8, 1, 8); break;
        case 2: r = cloneimg(nullptr, src); break;
        case 3: r = img_crop(nullptr, src, 1, 1, 5, 5); break;
      }
      // On success the armed failure has not fired yet; left armed, it would hit some later
      // allocation.
      vantrel_hook_fail_alloc(nullptr, 0);
      if (r) {  // nth exceeded the allocations this constructor makes
        if (kind == 1) release_img_pesudo(nullptr, &r); else release_img(nullptr, &r);
        EXPECT_EQ(vantrel_hook_heap_live(), base);
        break;
      }
      EXPECT_EQ(vantrel_hook_heap_live(), base) << "kind " << kind << " nth " << nth;
      // Stops the otherwise endless loop if a constructor returns null every time.
      ASSERT_LT(nth, 10);
    }
  }
  release_img(nullptr, &src);
}

}  // namespace
