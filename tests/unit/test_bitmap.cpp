/*
 * Checks the BMP writer and reader against fixed byte offsets, against each other and, where
 * OpenCV is built in, against its decoder. The tests write records of seeded random pixels into a
 * temporary directory, then inspect the raw bytes or load the file again and compare it with the
 * record still in memory. Damaged inputs are made by patching a good file at known header offsets.
 * The failure tests also compare counts of open descriptors, and the malformed-file test counts
 * heap blocks too, so each baseline has to be taken just before the call under test.
 */
#include "image/bitmap.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "imgtk_alloc_fail.h"

#ifdef DEFOCUS_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Every file of these tests lives in one fresh temporary directory.
class BitmapFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/imgtk_bitmap_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes an empty directory only, so the files go first. A registered name that was
    // never created, such as deep.bmp, just makes unlink fail, which is ignored.
    for (const std::string &p : made_) unlink(p.c_str());
    rmdir(dir_.c_str());
  }
  // Registers the name for TearDown before anything is written. A file created without going
  // through here would keep the directory from being removed.
  std::string Path(const std::string &name) {
    made_.push_back(dir_ + "/" + name);
    return made_.back();
  }
  static Bytes Read(const std::string &path) {
    Bytes b;
    if (FILE *fp = fopen(path.c_str(), "rb")) {
      // An int, so that a byte of 0xFF stays distinct from EOF.
      int c;
      while ((c = fgetc(fp)) != EOF) b.push_back((uint8_t)c);
      fclose(fp);
    }
    return b;
  }
  // A failed ASSERT here leaves this helper only; the calling test carries on. Empty input still
  // creates a file of zero length, which the "empty file" case needs.
  static void Write(const std::string &path, const Bytes &b) {
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    if (!b.empty()) {
      ASSERT_EQ(b.size(), fwrite(b.data(), 1, b.size(), fp));
    }
    fclose(fp);
  }
  // Record of random pixels; padding bytes drawn too (they are written).
  static ImageRec *Random(int w, int h, int ch, uint32_t seed) {
    ImageRec *r = createimg(nullptr, w, h, 8, ch);
    std::mt19937 rng(seed);
    for (int i = 0; i < r->imageSize; ++i) r->imageData[i] = (uint8_t)rng();
    return r;
  }
  static uint32_t U32(const Bytes &b, size_t at) {
    // Little-endian: bytes 36 04 00 00 give 0x436 = 1078. The top byte is widened to unsigned
    // before the shift, since as an int it could run into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
  }
  static uint32_t U16(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }
  // Overwrites four bytes that must already exist in b. Negative values go in as two's complement:
  // (uint32_t)-3 is stored as FD FF FF FF.
  static void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
  }

  std::string dir_;
  std::vector<std::string> made_;
};

// The count includes "." and ".." and the descriptor opendir itself holds, so it means something
// only as a difference between two calls.
int OpenDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(BitmapFiles, HeaderLayoutPerChannelCount) {
  struct Case {
    int w, h, ch;
    size_t fileSize;
    uint32_t offset, bits, compression;
  };
  // Rows are padded to four bytes. 5x3x1 has 8-byte rows: 54 header bytes + 1024 of palette + 24 =
  // 1102. 3x2x2 also has 8-byte rows: 54 + 4 bytes of masks + 16 = 74.
  const Case cases[] = {{5, 3, 1, 1102, 1078, 8, 0},
                        {4, 2, 3, 78, 54, 24, 0},
                        {3, 2, 2, 74, 58, 16, 3}};
  for (const Case &c : cases) {
    ImageRec *rec = Random(c.w, c.h, c.ch, 1);
    const std::string path = Path("layout" + std::to_string(c.ch) + ".bmp");
    img_save_bitmap(rec, path.c_str());
    const Bytes f = Read(path);
    ASSERT_EQ(c.fileSize, f.size()) << c.ch << " channels";
    EXPECT_EQ(0x4D42u, U16(f, 0));
    EXPECT_EQ(c.fileSize, U32(f, 2));
    EXPECT_EQ(c.offset, U32(f, 10));
    EXPECT_EQ(40u, U32(f, 14));
    EXPECT_EQ((uint32_t)c.w, U32(f, 18));
    EXPECT_EQ((uint32_t)c.h, U32(f, 22));
    EXPECT_EQ(1u, U16(f, 26));
    EXPECT_EQ(c.bits, U16(f, 28));
    EXPECT_EQ(c.compression, U32(f, 30));
    if (c.ch == 1) {
      // Grey palette: blue, green and red all equal the index and the fourth byte is 0, so entry
      // 200 reads 0x00C8C8C8.
      for (int i = 0; i < 256; ++i) EXPECT_EQ((uint32_t)(i | i << 8 | i << 16), U32(f, 54 + 4 * i));
    }
    if (c.ch == 2) {
      EXPECT_EQ((Bytes{0x00, 0xE0, 0x1F, 0x00}), Bytes(f.begin() + 54, f.begin() + 58));
    }
    // Last record row first, padding included.
    EXPECT_EQ(0, memcmp(&f[c.offset], rec->rowPtrs[c.h - 1], rec->widthStep));
    release_img(nullptr, &rec);
  }
}

#ifdef DEFOCUS_HAVE_OPENCV
TEST_F(BitmapFiles, OpenCvReadsWhatWeWrite) {
  struct Case {
    int w, h, ch;
  };
  for (const Case &c : {Case{7, 5, 1}, Case{5, 3, 3}, Case{13, 4, 3}, Case{1, 3, 1}}) {
    ImageRec *rec = Random(c.w, c.h, c.ch, 2);
    const std::string path = Path("cv" + std::to_string(c.w) + ".bmp");
    img_save_bitmap(rec, path.c_str());
    const cv::Mat m = cv::imread(path, c.ch == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    ASSERT_FALSE(m.empty()) << c.w << "x" << c.h;
    ASSERT_EQ(c.w, m.cols);
    ASSERT_EQ(c.h, m.rows);
    // imread returns the top row first and colour as BGR, so rows compare directly with the
    // record. Only w * ch bytes are compared because the padding is not part of the picture.
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(0, memcmp(m.ptr(y), rec->rowPtrs[y], (size_t)c.w * c.ch))
          << c.w << "x" << c.h << "x" << c.ch << " row " << y;
    release_img(nullptr, &rec);
  }
}
#endif

TEST_F(BitmapFiles, ReaderReadsBackWhatWeWrite) {
  struct Case {
    int w, h, ch;
  };
  for (const Case &c : {Case{7, 5, 1}, Case{5, 3, 3}, Case{3, 2, 2}, Case{1, 1, 1}, Case{6, 4, 3}}) {
    ImageRec *rec = Random(c.w, c.h, c.ch, 3);
    const std::string path = Path("rt" + std::to_string(c.w) + "_" + std::to_string(c.ch) + ".bmp");
    img_save_bitmap(rec, path.c_str());
    ImageRec *back = createimg_bitmap(nullptr, path.c_str());
    ASSERT_NE(nullptr, back) << c.w << "x" << c.h << "x" << c.ch;
    EXPECT_EQ(rec->width, back->width);
    EXPECT_EQ(rec->height, back->height);
    EXPECT_EQ(rec->nChannels, back->nChannels);
    EXPECT_EQ(8, back->depth);
    ASSERT_EQ(rec->imageSize, back->imageSize);
    // The whole block is compared, so the random padding bytes must survive the round trip as
    // well.
    EXPECT_EQ(0, memcmp(rec->imageData, back->imageData, rec->imageSize));
    release_img(nullptr, &back);
    release_img(nullptr, &rec);
  }
}

TEST_F(BitmapFiles, NegativeHeightIsTopDownAndFourChannelsAreRefused) {
  ImageRec *rec = Random(5, 3, 3, 4);
  const std::string path = Path("bottomup.bmp");
  img_save_bitmap(rec, path.c_str());
  Bytes f = Read(path);
  // Same rows, stored top-down.
  Bytes top(f.begin(), f.begin() + 54);
  // Only the sign of the height changes. The 54-byte header otherwise still holds, as the rows
  // take the same 3 * 16 bytes in either order.
  Put32(top, 22, (uint32_t)-3);
  for (int y = 0; y < 3; ++y) top.insert(top.end(), rec->rowPtrs[y], rec->rowPtrs[y] + rec->widthStep);
  const std::string topPath = Path("topdown.bmp");
  Write(topPath, top);
  ImageRec *back = createimg_bitmap(nullptr, topPath.c_str());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(3, back->height);
  EXPECT_EQ(0, memcmp(rec->imageData, back->imageData, rec->imageSize));
  release_img(nullptr, &back);
  release_img(nullptr, &rec);

  ImageRec *four = Random(3, 2, 4, 5);
  const std::string fourPath = Path("four.bmp");
  img_save_bitmap(four, fourPath.c_str());
  // The writer accepts four channels although the reader refuses them, so this file is well formed
  // and the null below comes from its bit depth.
  EXPECT_EQ(32u, U16(Read(fourPath), 28));
  EXPECT_EQ(nullptr, createimg_bitmap(nullptr, fourPath.c_str()));
  release_img(nullptr, &four);
}

TEST_F(BitmapFiles, MalformedFilesGiveNullAndLeaveNothingOpen) {
  ImageRec *rec = Random(6, 4, 3, 6);  // widthStep 20
  const std::string goodPath = Path("good.bmp");
  img_save_bitmap(rec, goodPath.c_str());
  release_img(nullptr, &rec);
  const Bytes good = Read(goodPath);
  ASSERT_EQ(54u + 80u, good.size());

  // Header problems are refused before anything is allocated for the
  // image; problems in the pixel rows are found while reading them.
  enum Stage { kHeader, kPixels };
  struct Case {
    const char *what;
    Stage stage;
    // SIZE_MAX keeps the whole file, through the std::min below.
    size_t keep;    // bytes kept of the good file
    size_t at;      // 32-bit field to overwrite (0: none)
    uint32_t value;
    size_t at2 = 0; // second field (0: none)
    uint32_t value2 = 0;
  };
  // Width 40000 needs just 120000 * 4 bytes, so it tests the limit on a side apart from the limit
  // on the block. 20000 x 10000 takes 600000000 bytes, over 2^28; 30000 x 30000 takes 2700000000,
  // past INT32_MAX. Height 0x80000000 has no positive counterpart in 32 bits. Keeping 54 + 77
  // bytes loses the last row's two padding bytes and one pixel byte.
  const Case cases[] = {
      {"empty file", kHeader, 0, 0, 0},
      {"signature only", kHeader, 2, 0, 0},
      {"header cut before the pixel offset", kHeader, 12, 0, 0},
      {"header cut inside the information header", kHeader, 40, 0, 0},
      {"pixels cut short", kPixels, 54 + 77, 0, 0},
      {"last row missing", kPixels, 54 + 60, 0, 0},
      {"wrong signature", kHeader, SIZE_MAX, 0, 0},
      {"zero width", kHeader, SIZE_MAX, 18, 0},
      {"negative width", kHeader, SIZE_MAX, 18, (uint32_t)-6},
      {"huge width", kHeader, SIZE_MAX, 18, 40000},
      {"width overflowing the row size", kHeader, SIZE_MAX, 18, 0x7FFFFFFF},
      {"zero height", kHeader, SIZE_MAX, 22, 0},
      {"huge height", kHeader, SIZE_MAX, 22, 40000},
      {"huge negative height", kHeader, SIZE_MAX, 22, (uint32_t)-40000},
      {"most negative height", kHeader, SIZE_MAX, 22, 0x80000000u},
      {"legal sides, pixel block over 2^28 bytes", kHeader, SIZE_MAX, 18, 20000, 22, 10000},
      {"legal sides, block overflowing 32 bits", kHeader, SIZE_MAX, 18, 30000, 22, 30000},
      {"32 bits per pixel", kHeader, SIZE_MAX, 28, 32},
      {"1 bit per pixel", kHeader, SIZE_MAX, 28, 1},
      {"pixel offset past the end", kPixels, SIZE_MAX, 10, 0x7FFFFFF0},
      {"pixel offset beyond any file", kHeader, SIZE_MAX, 10, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    Bytes f(good.begin(), good.begin() + std::min(c.keep, good.size()));
    // For the bit depth at 28 this also overwrites the low half of the compression field at 30,
    // which is 0 in a 24-bit file and stays 0.
    if (c.at) Put32(f, c.at, c.value);
    if (c.at2) Put32(f, c.at2, c.value2);
    // Offset 0 means "no patch" in the table, so the signature is changed here. The case is found
    // by its text, which must match the table entry exactly.
    if (!strcmp(c.what, "wrong signature")) f[0] = 'C';
    const std::string path = Path("bad" + std::to_string(&c - cases) + ".bmp");
    Write(path, f);
    const int fds = OpenDescriptors();
    const long live = vantrel_hook_heap_live();
    const long allocs = vantrel_hook_alloc_count(nullptr);
    ImageRec *got = createimg_bitmap(nullptr, path.c_str());
    EXPECT_EQ(nullptr, got) << c.what;
    if (got) release_img(nullptr, &got);
    EXPECT_EQ(live, vantrel_hook_heap_live()) << c.what;
    EXPECT_EQ(fds, OpenDescriptors()) << c.what;
    // Pixel-stage cases may allocate the image first; for them the live count above shows that it
    // was released again.
    if (c.stage == kHeader) {
      EXPECT_EQ(allocs, vantrel_hook_alloc_count(nullptr)) << c.what << ": allocated before refusing";
    }
  }

  EXPECT_EQ(nullptr, createimg_bitmap(nullptr, (dir_ + "/missing.bmp").c_str()));
  EXPECT_EQ(nullptr, createimg_bitmap(nullptr, nullptr));
}

TEST_F(BitmapFiles, WriterSkipsUnopenablePathsAndUnsupportedRecords) {
  ImageRec *rec = Random(4, 2, 1, 7);
  img_save_bitmap(rec, (dir_ + "/no/such/dir.bmp").c_str());  // no crash
  // A "%s" in a path is just a character of the name.
  const std::string odd = Path("%s%n.bmp");
  img_save_bitmap(rec, odd.c_str());
  EXPECT_EQ(1078u + 4u * 2u, Read(odd).size());
  ImageRec *deep = createimg(nullptr, 4, 2, 16, 1);
  // Registered even though no file is expected, so that one written by mistake is still removed.
  const std::string deepPath = Path("deep.bmp");
  img_save_bitmap(deep, deepPath.c_str());
  EXPECT_EQ(nullptr, fopen(deepPath.c_str(), "rb")) << "16-bit samples are not written";
  release_img(nullptr, &deep);
  release_img(nullptr, &rec);
}

TEST_F(BitmapFiles, FailedAllocationGivesNull) {
  ImageRec *rec = Random(9, 5, 3, 8);
  const std::string path = Path("alloc.bmp");
  img_save_bitmap(rec, path.c_str());
  // The file is saved before the loop, so the failures strike the reader alone. The callback
  // returns false when the load gave null and true once it went through.
  ForEachFailingAllocation([&] {
    const int fds = OpenDescriptors();
    ImageRec *got = createimg_bitmap(nullptr, path.c_str());
    // Checked before the null test, so the file must be closed on the failing path as well as on
    // success.
    EXPECT_EQ(fds, OpenDescriptors());
    if (!got) return false;
    EXPECT_EQ(0, memcmp(rec->imageData, got->imageData, rec->imageSize));
    release_img(nullptr, &got);
    return true;
  });
  release_img(nullptr, &rec);
}

}  // namespace
