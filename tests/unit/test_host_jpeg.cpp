// Host JPEG decoding into NV21 bitmaps, the NV21 descriptor and encoding.
// Fixtures are made and checked with libjpeg itself.
#include <gtest/gtest.h>

#include <math.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

using Bytes = std::vector<uint8_t>;
// (x, y) -> {Y, Cb, Cr}
using Pattern = std::function<void(int, int, uint8_t *)>;

// Adds a jump target to libjpeg's error manager. The pub member must stay first, because the error
// handler casts libjpeg's pointer to it back to the whole struct.
struct TestErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. An error_exit handler must not
// return to libjpeg, so it jumps back to the setjmp of the function that made the call.
void testOnError(j_common_ptr c) { longjmp(((TestErrors *)c->err)->jump, 1); }

// Encodes a full-resolution pattern with the given luma sampling factors
// (chroma 1x1), or as grayscale / CMYK.
enum class Kind { YCbCr, Gray, Cmyk };
// Compresses the pattern in memory and returns the file's bytes, or an empty vector if libjpeg
// reports an error. Input and file share one colour space for YCbCr and grayscale, so the
// pattern's values are stored without colour conversion. The sampling factors only matter for
// YCbCr.
Bytes makeJpeg(int w, int h, int hs, int vs, const Pattern &pat, Kind kind = Kind::YCbCr,
               int quality = 90, bool progressive = false) {
  jpeg_compress_struct c;
  TestErrors err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = testOnError;
  unsigned char *out = nullptr;
  unsigned long outSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(out);
    return {};
  }
  jpeg_create_compress(&c);
  // libjpeg allocates and grows this buffer itself, and its final address and size are only valid
  // after jpeg_finish_compress. The caller then owns it and must free it.
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  const int comps = kind == Kind::Gray ? 1 : kind == Kind::Cmyk ? 4 : 3;
  c.input_components = comps;
  c.in_color_space = kind == Kind::Gray ? JCS_GRAYSCALE : kind == Kind::Cmyk ? JCS_CMYK : JCS_YCbCr;
  // Needs the input colour space set above and overwrites quality and sampling settings, so both
  // of those have to come after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (kind == Kind::YCbCr) {
    c.comp_info[0].h_samp_factor = hs;
    c.comp_info[0].v_samp_factor = vs;
    // With chroma at 1x1 the luma factors alone choose the format: 2x2 gives 4:2:0, 2x1 gives
    // 4:2:2 and 1x1 gives 4:4:4.
    for (int i = 1; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row((size_t)w * comps);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t px[3];
      pat(x, y, px);
      if (kind == Kind::Gray) {
        row[x] = px[0];
      } else if (kind == Kind::Cmyk) {
        row[4 * x] = px[0];
        row[4 * x + 1] = px[1];
        row[4 * x + 2] = px[2];
        // The pattern only supplies three values, so the fourth channel is a constant.
        row[4 * x + 3] = 40;
      } else {
        memcpy(&row[3 * (size_t)x], px, 3);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied only after finishing, when the size is final; the library's buffer is then released.
  Bytes bytes(out, out + outSize);
  free(out);
  return bytes;
}

// libjpeg's own decode: grayscale or full-resolution YCbCr.
struct Decoded {
  int w = 0, h = 0, comps = 0;
  int lumaH = 0, lumaV = 0;
  int q0 = 0;  // first luminance quantiser
  J_COLOR_SPACE space = JCS_UNKNOWN;
  Bytes pix;
};

// Decodes with libjpeg as the reference for the host code, and notes how the file was encoded. It
// returns false on any libjpeg error, in which case d may be only partly filled.
bool libjpegDecode(const Bytes &jpg, J_COLOR_SPACE out, Decoded *d) {
  jpeg_decompress_struct c;
  TestErrors err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = testOnError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), (unsigned long)jpg.size());
  jpeg_read_header(&c, TRUE);
  d->space = c.jpeg_color_space;
  d->lumaH = c.comp_info[0].h_samp_factor;
  d->lumaV = c.comp_info[0].v_samp_factor;
  // Quantiser tables are known once the header is read. The slot is null if the file defined no
  // such table, and 0 is then reported.
  d->q0 = c.quant_tbl_ptrs[0] ? c.quant_tbl_ptrs[0]->quantval[0] : 0;
  // Must sit between reading the header, which sets a default output space, and starting the
  // decoder, which uses it.
  c.out_color_space = out;
  jpeg_start_decompress(&c);
  d->w = (int)c.output_width;
  d->h = (int)c.output_height;
  d->comps = c.output_components;
  d->pix.assign((size_t)d->w * d->h * d->comps, 0);
  while (c.output_scanline < c.output_height) {
    // Rows are packed without padding, so the row number times width times components gives the
    // offset.
    JSAMPROW r = &d->pix[(size_t)c.output_scanline * d->w * d->comps];
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// An NV21 frame laid out as the camera bridge lays it out (one buffer, V
// first), with guard bytes after the w x h x 3/2 image.
constexpr size_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xA5;

// Every byte starts as the guard value, so a test can tell where a decoder wrote. The bitmap
// points into this object's own buffer, so a frame must not be copied and then used through the
// copy's bitmap.
struct Nv21Frame {
  // A pitch of 0 means rows without padding. Inside the body the bare name is still the parameter
  // and may be 0, hence this->pitch for the member.
  Nv21Frame(int w, int h, int pitch = 0) : w(w), h(h), pitch(pitch ? pitch : w) {
    buf.assign(size() + kGuard, kGuardByte);
    bmp.dwPixelArrayFormat = VANTREL_BITMAP_NV21;
    bmp.lWidth = w;
    bmp.lHeight = h;
    for (int i = 0; i < 3; i++) bmp.pi32Pitch[i] = this->pitch;
    bmp.pPlane[0] = buf.data();
    // The chroma rows start right after the luma rows with V first and U one byte later. For 64x48
    // without padding, V starts at 3072 and U at 3073, so plane 2 lies before plane 1.
    bmp.pPlane[2] = buf.data() + (size_t)h * this->pitch;
    bmp.pPlane[1] = bmp.pPlane[2] + 1;
  }
  // Image bytes without the guard, padding included: a pitch of 46 with 22 rows gives 46 * 22 * 3
  // / 2 = 1518.
  size_t size() const { return (size_t)pitch * h * 3 / 2; }
  // Checks only the bytes behind the image, for calls that may write the picture but nothing past
  // it.
  bool guardIntact() const {
    for (size_t i = size(); i < buf.size(); i++)
      if (buf[i] != kGuardByte) return false;
    return true;
  }
  // Checks image and guard together, for calls that must be refused before the first write.
  bool untouched() const {
    for (uint8_t b : buf)
      if (b != kGuardByte) return false;
    return true;
  }
  uint8_t Y(int x, int y) const { return buf[(size_t)y * pitch + x]; }
  // Takes a chroma cell, not a pixel: cell (k, j) covers pixels 2k to 2k + 1 in rows 2j to 2j + 1.
  // V and U alternate, hence the step of two bytes.
  uint8_t V(int k, int j) const { return bmp.pPlane[2][(size_t)j * pitch + 2 * k]; }
  uint8_t U(int k, int j) const { return bmp.pPlane[1][(size_t)j * pitch + 2 * k]; }
  // The planes still belong to this frame, so it must outlive the descriptor. EXPECT is used
  // because ASSERT cannot be used in a function that returns a value.
  TORQOFFSCREEN desc() {
    TORQOFFSCREEN d = {};
    EXPECT_EQ(BuildTORQOFFSCREEN(&bmp, &d), VANTREL_OK);
    return d;
  }
  int w, h, pitch;
  Bytes buf;
  HostBitmap bmp = {};
};

// Runs the bridge's sequence of open, seek, load and close. A failed seek skips the load and its
// code is returned; the stream is closed either way. The result is -1 if the stream could not be
// opened.
MRESULT loadInto(const Bytes &jpg, Nv21Frame *f, size_t offset = 0) {
  MHandle s = MStreamOpenFromMemoryBlock((void *)jpg.data(), (MLong)jpg.size());
  if (!s) return -1;
  MRESULT r = MStreamSeek(s, 0, (MLong)offset);
  if (r == 0) r = MdBitmapLoad(getBIXT(), s, 2, &f->bmp);
  MStreamClose(s);
  return r;
}

// Smooth colours with a little texture.
void smooth(int x, int y, uint8_t *px) {
  // The ranges stay inside a byte, so the casts cannot wrap: Y runs from 48 to 208, Cb from 78 to
  // 178 and Cr from 83 to 173. Pixel (0, 0) gives 128, 128 and 83.
  px[0] = (uint8_t)(128 + 80 * sin(x * 0.05) * cos(y * 0.043));
  px[1] = (uint8_t)(128 + 50 * sin(x * 0.031 + y * 0.017));
  px[2] = (uint8_t)(128 - 45 * cos(x * 0.013 - y * 0.029));
}

// Turns a list of differences into decibels against a peak of 255. The limit of 38 used below
// allows a mean squared error of about 10.3, or roughly 3 levels. A perfect match would divide by
// zero, so it returns 99. The list must not be empty.
double psnr(const std::vector<double> &err) {
  double se = 0;
  for (double e : err) se += e * e;
  double mse = se / (double)err.size();
  return mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
}

std::string tempPath(const char *name) {
  // The process id keeps test programs running at the same time from sharing a file.
  return std::string("/tmp/host_jpeg_") + std::to_string(getpid()) + "_" + name + ".jpg";
}

Bytes readFile(const std::string &path) {
  Bytes b;
  FILE *f = fopen(path.c_str(), "rb");
  // A file that cannot be opened gives no bytes, which the libjpeg decode that follows then
  // rejects.
  if (!f) return b;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
  fclose(f);
  return b;
}

// Creates the context before each test, because loadInto hands getBIXT() to the loader and a null
// context is refused.
class HostJpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel_hook_reset();
    CreateBIXT();
  }
  void TearDown() override { vantrel_hook_reset(); }
};

TEST_F(HostJpeg, DecodeMatchesLibjpeg) {
  struct Case {
    const char *name;
    int w, h, hs, vs, pitch;
    bool progressive;
    // Largest allowed chroma difference. The reference averages libjpeg's full-resolution output.
    // For subsampled files that output was interpolated first, so averaging may not return the
    // stored sample exactly; in 4:4:4 nothing is interpolated, so the match must be exact.
    int chromaTol;
  };
  const Case cases[] = {
      {"4:2:0", 64, 48, 2, 2, 0, false, 2},
      {"4:2:0 partial MCUs", 50, 30, 2, 2, 0, false, 2},
      {"4:2:0 padded pitch", 38, 22, 2, 2, 46, false, 2},
      {"4:2:0 progressive", 64, 34, 2, 2, 0, true, 2},
      {"4:4:4", 42, 26, 1, 1, 0, false, 0},
      {"4:2:2", 44, 20, 2, 1, 50, false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes jpg = makeJpeg(c.w, c.h, c.hs, c.vs, smooth, Kind::YCbCr, 90, c.progressive);
    ASSERT_FALSE(jpg.empty());
    Decoded gray, ycc;
    ASSERT_TRUE(libjpegDecode(jpg, JCS_GRAYSCALE, &gray));
    ASSERT_TRUE(libjpegDecode(jpg, JCS_YCbCr, &ycc));
    Nv21Frame f(c.w, c.h, c.pitch);
    testing::internal::CaptureStderr();
    ASSERT_EQ(loadInto(jpg, &f), VANTREL_OK);
    // The decoder must stay silent, so libjpeg's messages may not reach stderr either.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(f.guardIntact());
    int lumaDiff = 0, chromaDiff = 0;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) lumaDiff += f.Y(x, y) != gray.pix[(size_t)y * c.w + x];
    for (int j = 0; j < c.h / 2; j++) {
      for (int k = 0; k < c.w / 2; k++) {
        int sum[3] = {0, 0, 0};
        for (int dy = 0; dy < 2; dy++)
          for (int dx = 0; dx < 2; dx++)
            for (int ch = 1; ch < 3; ch++) sum[ch] += ycc.pix[((size_t)(2 * j + dy) * c.w + 2 * k + dx) * 3 + ch];
        // Rounds the mean of four pixels to nearest: 100, 101, 101 and 101 add up to 403, and (403
        // + 2) >> 2 is 101, where plain shifting would give 100.
        int cb = (sum[1] + 2) >> 2, cr = (sum[2] + 2) >> 2;
        if (abs(f.U(k, j) - cb) > c.chromaTol || abs(f.V(k, j) - cr) > c.chromaTol) chromaDiff++;
      }
    }
    EXPECT_EQ(lumaDiff, 0);
    EXPECT_EQ(chromaDiff, 0);
    if (c.pitch > c.w) {
      // Row padding is not written.
      int padWritten = 0;
      // Covers luma and chroma rows alike: 22 picture rows make 33 buffer rows, each with 8
      // padding bytes at pitch 46.
      for (int y = 0; y < c.h * 3 / 2; y++)
        for (int x = c.w; x < c.pitch; x++) padWritten += f.buf[(size_t)y * c.pitch + x] != kGuardByte;
      EXPECT_EQ(padWritten, 0);
    }
  }
}

TEST_F(HostJpeg, GrayscaleAndUnsupportedColour) {
  Bytes gray = makeJpeg(40, 24, 1, 1, smooth, Kind::Gray);
  Decoded ref;
  ASSERT_TRUE(libjpegDecode(gray, JCS_GRAYSCALE, &ref));
  Nv21Frame f(40, 24);
  ASSERT_EQ(loadInto(gray, &f), VANTREL_OK);
  int diff = 0;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 40; x++) diff += f.Y(x, y) != ref.pix[(size_t)y * 40 + x];
  // unused
  for (int j = 0; j < 12; j++)
    for (int k = 0; k < 20; k++) diff += (f.U(k, j) != 128) + (f.V(k, j) != 128);
  EXPECT_EQ(diff, 0);
  EXPECT_TRUE(f.guardIntact());

  // The fixture itself is valid, so the refusal is about its colour space, and it has to come
  // before anything is written.
  Bytes cmyk = makeJpeg(40, 24, 1, 1, smooth, Kind::Cmyk);
  ASSERT_FALSE(cmyk.empty());
  Nv21Frame g(40, 24);
  EXPECT_EQ(loadInto(cmyk, &g), VANTREL_ERR_UNSUPPORTED);
  EXPECT_TRUE(g.untouched());
}

TEST_F(HostJpeg, SizeMismatchWritesNothing) {
  // Bitmap sized by the caller, JPEG of another size: larger, smaller, and
  // the same pixel count in another shape.
  const int sizes[][4] = {{64, 48, 32, 24}, {32, 24, 64, 48}, {48, 64, 64, 48}, {64, 50, 64, 48}};
  // The first pair is the size of the JPEG and the second that of the bitmap. In the last case
  // only the height differs, by two rows.
  for (const auto &s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " into " << s[2] << "x" << s[3]);
    Bytes jpg = makeJpeg(s[0], s[1], 2, 2, smooth);
    Nv21Frame f(s[2], s[3]);
    EXPECT_EQ(loadInto(jpg, &f), VANTREL_ERR_SIZE_MISMATCH);
    EXPECT_TRUE(f.untouched());
  }
}

TEST_F(HostJpeg, DamagedStreamsAreRefused) {
  Bytes good = makeJpeg(64, 48, 2, 2, smooth);
  std::vector<std::pair<std::string, Bytes>> bad;
  // The shortest cut keeps only the start marker and the longest loses only the end marker.
  // libjpeg would replace a missing end with a warning, so the loader must treat that warning as a
  // failure.
  for (size_t cut : {(size_t)2, (size_t)20, (size_t)200, good.size() / 2, good.size() - 2})
    bad.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  Bytes noise(3000);
  for (auto &b : noise) b = (uint8_t)rng();
  bad.push_back({"noise", noise});
  Bytes scanGarbage = good;  // valid headers, scrambled entropy-coded data
  // Leaves the last two bytes alone, so the end marker is still in place and the damage lies in
  // the data before it.
  for (size_t i = scanGarbage.size() / 2; i < scanGarbage.size() - 2; i++) scanGarbage[i] = (uint8_t)rng();
  bad.push_back({"scrambled scan", scanGarbage});
  Bytes zeros(good.size(), 0);
  bad.push_back({"zeros", zeros});
  for (auto &[name, bytes] : bad) {
    SCOPED_TRACE(name);
    Nv21Frame f(64, 48);
    testing::internal::CaptureStderr();
    MRESULT r = loadInto(bytes, &f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(r, VANTREL_OK);
    // Only the guard is checked here, because damage may show up after some rows have already been
    // decoded into the frame.
    EXPECT_TRUE(f.guardIntact());
  }
  Nv21Frame f(64, 48);
  // A file cut in its middle must give this exact code, not just any failure.
  EXPECT_EQ(loadInto(Bytes(good.begin(), good.begin() + good.size() / 2), &f), VANTREL_ERR_CORRUPT_JPEG);
}

TEST_F(HostJpeg, StreamsAndArguments) {
  Bytes jpg = makeJpeg(32, 16, 2, 2, smooth);
  // Decoding starts at the stream position.
  Bytes prefixed(100 + jpg.size(), 0x55);
  // The bytes in front are no JPEG data, so the load can only succeed if it begins at offset 100.
  memcpy(prefixed.data() + 100, jpg.data(), jpg.size());
  Nv21Frame a(32, 16), b(32, 16);
  ASSERT_EQ(loadInto(jpg, &a), VANTREL_OK);
  ASSERT_EQ(loadInto(prefixed, &b, 100), VANTREL_OK);
  EXPECT_EQ(a.buf, b.buf);

  uint8_t byte = 0;
  EXPECT_EQ(MStreamOpenFromMemoryBlock(nullptr, 10), nullptr);
  EXPECT_EQ(MStreamOpenFromMemoryBlock(&byte, 0), nullptr);
  EXPECT_EQ(MStreamOpenFromMemoryBlock(&byte, -1), nullptr);
  // Opening a stream needs memory of its own, so a refused allocation gives a null handle even for
  // valid arguments.
  vantrel_hook_fail_alloc(nullptr, 1);
  EXPECT_EQ(MStreamOpenFromMemoryBlock(&byte, 1), nullptr);

  MHandle s = MStreamOpenFromMemoryBlock((void *)jpg.data(), (MLong)jpg.size());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MStreamSeek(s, 0, 0), VANTREL_OK);
  EXPECT_EQ(MStreamSeek(s, 1, 0), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(MStreamSeek(s, 0, -1), VANTREL_ERR_INVALID_PARAM);
  // One byte past the end is already refused.
  EXPECT_EQ(MStreamSeek(s, 0, (MLong)jpg.size() + 1), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(MStreamSeek(nullptr, 0, 0), VANTREL_ERR_INVALID_PARAM);

  struct Case {
    const char *name;
    // Spoils one field of an otherwise valid bitmap, so the code returned can only come from that
    // field.
    std::function<void(HostBitmap *)> spoil;
    MHandle context;
    MRESULT want;
  };
  // The frame is 32x16, so 31 and 15 are odd sizes that cannot hold whole chroma cells, and a
  // pitch of 30 is shorter than a row.
  const Case cases[] = {
      {"null context", [](HostBitmap *) {}, nullptr, VANTREL_ERR_BAD_STATE},
      {"other format", [](HostBitmap *m) { m->dwPixelArrayFormat = KELM_PAF_NV21; }, getBIXT(), 2},
      {"odd width", [](HostBitmap *m) { m->lWidth = 31; }, getBIXT(), 2},
      {"odd height", [](HostBitmap *m) { m->lHeight = 15; }, getBIXT(), 2},
      {"zero height", [](HostBitmap *m) { m->lHeight = 0; }, getBIXT(), 2},
      {"null chroma plane", [](HostBitmap *m) { m->pPlane[1] = nullptr; }, getBIXT(), 2},
      {"short pitch", [](HostBitmap *m) { m->pi32Pitch[2] = 30; }, getBIXT(), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Nv21Frame f(32, 16);
    c.spoil(&f.bmp);
    EXPECT_EQ(MdBitmapLoad(c.context, s, 2, &f.bmp), c.want);
    EXPECT_TRUE(f.untouched());
  }
  Nv21Frame f(32, 16);
  EXPECT_EQ(MdBitmapLoad(getBIXT(), nullptr, 2, &f.bmp), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapLoad(getBIXT(), s, 2, nullptr), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(MStreamClose(s), VANTREL_OK);
  EXPECT_EQ(MStreamClose(nullptr), VANTREL_ERR_INVALID_PARAM);

  // The context is a singleton that the hook drops.
  MHandle ctx = getBIXT();
  // Creating the context again succeeds and keeps the same handle, so callers may do it
  // repeatedly.
  EXPECT_EQ(CreateBIXT(), VANTREL_OK);
  EXPECT_EQ(getBIXT(), ctx);
  // Dropping the context here does not harm later tests, since SetUp creates it again.
  vantrel_hook_reset_bixt();
  EXPECT_EQ(getBIXT(), nullptr);
}

TEST_F(HostJpeg, DescriptorOverBitmap) {
  Nv21Frame f(16, 8);
  TORQOFFSCREEN d;
  // Filled with a non-zero byte, so the null planes and zero pitches expected below prove that the
  // unused fields are cleared too.
  memset(&d, 0x77, sizeof d);
  ASSERT_EQ(BuildTORQOFFSCREEN(&f.bmp, &d), VANTREL_OK);
  EXPECT_EQ(d.u32PixelArrayFormat, KELM_PAF_NV21);
  EXPECT_EQ(d.i32Width, 16);
  EXPECT_EQ(d.i32Height, 8);
  EXPECT_EQ(d.ppu8Plane[0], f.buf.data());
  // The descriptor's second plane takes the bitmap's plane 2, 128 bytes in; U needs no pointer, as
  // it is always one byte after V.
  EXPECT_EQ(d.ppu8Plane[1], f.buf.data() + 16 * 8);  // V first
  EXPECT_EQ(d.ppu8Plane[2], nullptr);
  EXPECT_EQ(d.ppu8Plane[3], nullptr);
  EXPECT_EQ(d.pi32Pitch[0], 16);
  EXPECT_EQ(d.pi32Pitch[1], 16);
  EXPECT_EQ(d.pi32Pitch[2], 0);
  EXPECT_EQ(d.pi32Pitch[3], 0);
  EXPECT_EQ(BuildTORQOFFSCREEN(nullptr, &d), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(BuildTORQOFFSCREEN(&f.bmp, nullptr), VANTREL_ERR_INVALID_PARAM);
  f.bmp.dwPixelArrayFormat = 0x70001001u;
  EXPECT_EQ(BuildTORQOFFSCREEN(&f.bmp, &d), VANTREL_ERR_UNSUPPORTED);
}

// NV21 source: Y(x, y) and the (V, U) pair of chroma cell (k, j).
struct Nv21Source {
  // Chroma sizes round up so that odd pictures keep their last column and row: 33x17 has 17x9
  // cells, or 306 chroma bytes. Each cell takes the colour of its top left pixel.
  Nv21Source(int w, int h) : w(w), h(h), cw((w + 1) / 2), ch((h + 1) / 2) {
    luma.resize((size_t)w * h);
    vu.resize((size_t)cw * 2 * ch);
    uint8_t px[3];
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        smooth(x, y, px);
        luma[(size_t)y * w + x] = px[0];
      }
    for (int j = 0; j < ch; j++)
      for (int k = 0; k < cw; k++) {
        smooth(2 * k, 2 * j, px);
        // V comes first in NV21, so the pattern's Cr is stored before its Cb.
        vu[(size_t)j * cw * 2 + 2 * k] = px[2];
        vu[(size_t)j * cw * 2 + 2 * k + 1] = px[1];
      }
  }
  // Points into the vectors of this object, which must outlive the descriptor. The chroma pitch is
  // the rounded-up cell count times two, so 34 for a width of 33.
  TORQOFFSCREEN desc() {
    TORQOFFSCREEN d = {};
    d.u32PixelArrayFormat = KELM_PAF_NV21;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = luma.data();
    d.ppu8Plane[1] = vu.data();
    d.pi32Pitch[0] = w;
    d.pi32Pitch[1] = cw * 2;
    return d;
  }
  int w, h, cw, ch;
  Bytes luma, vu;
};

TEST_F(HostJpeg, EncodeNv21RoundTrip) {
  const int sizes[][2] = {{160, 120}, {33, 17}, {1, 1}};
  for (const auto &size : sizes) {
    const int w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Nv21Source src(w, h);
    TORQOFFSCREEN d = src.desc();
    std::string path = tempPath("nv21");
    ASSERT_EQ(encodeJpeg(path.c_str(), &d), VANTREL_OK);
    Bytes jpg = readFile(path);
    // Removed as soon as it is read, so a failing check further down leaves no file behind.
    unlink(path.c_str());
    Decoded ycc;
    ASSERT_TRUE(libjpegDecode(jpg, JCS_YCbCr, &ycc));
    EXPECT_EQ(ycc.w, w);
    EXPECT_EQ(ycc.h, h);
    EXPECT_EQ(ycc.space, JCS_YCbCr);
    EXPECT_EQ(ycc.lumaH, 2);
    EXPECT_EQ(ycc.lumaV, 2);
    EXPECT_EQ(ycc.q0, 2);  // the standard luminance table at quality 95
    std::vector<double> ey, ec;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t *p = &ycc.pix[((size_t)y * w + x) * 3];
        ey.push_back(p[0] - src.luma[(size_t)y * w + x]);
        // Finds the cell that covers the pixel: (5, 3) belongs to cell (2, 1). The pair holds V
        // then U, so the decoded Cb is compared with pair[1] and Cr with pair[0].
        const uint8_t *pair = &src.vu[(size_t)(y / 2) * src.cw * 2 + 2 * (x / 2)];
        ec.push_back(p[1] - pair[1]);
        ec.push_back(p[2] - pair[0]);
      }
    EXPECT_GT(psnr(ey), 38.0);
    EXPECT_GT(psnr(ec), 38.0);
    // The loader refuses odd sizes, so only 160x120 makes the way back.
    if (w % 2 == 0 && h % 2 == 0) {
      // And back through the host decoder.
      Nv21Frame f(w, h);
      ASSERT_EQ(loadInto(jpg, &f), VANTREL_OK);
      std::vector<double> ry, rc;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ry.push_back(f.Y(x, y) - src.luma[(size_t)y * w + x]);
      for (int j = 0; j < h / 2; j++)
        for (int k = 0; k < w / 2; k++) {
          rc.push_back(f.V(k, j) - src.vu[(size_t)j * src.cw * 2 + 2 * k]);
          rc.push_back(f.U(k, j) - src.vu[(size_t)j * src.cw * 2 + 2 * k + 1]);
        }
      EXPECT_GT(psnr(ry), 38.0);
      EXPECT_GT(psnr(rc), 38.0);
      // The descriptor of a decoded frame encodes as well.
      TORQOFFSCREEN fd = f.desc();
      ASSERT_EQ(encodeJpeg(path.c_str(), &fd), VANTREL_OK);
      unlink(path.c_str());
    }
  }
}

TEST_F(HostJpeg, EncodeYuy2) {
  for (int w : {64, 37}) {
    SCOPED_TRACE(w);
    // Two pixels share 4 bytes and each row has 8 spare ones: a width of 37 needs 19 pairs, so the
    // pitch is 84.
    const int h = 30, pairs = (w + 1) / 2, pitch = pairs * 4 + 8;
    Bytes yuy2((size_t)pitch * h, 0);
    uint8_t px[3];
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        smooth(x, y, px);
        uint8_t *q = &yuy2[(size_t)y * pitch + 4 * (x / 2)];
        // A pair is stored as Y, Cb, Y, Cr, so even pixels go to byte 0 and odd ones to byte 2. At
        // width 37 pixel 36 has no partner, and the second luma byte of its pair stays 0.
        q[(x & 1) ? 2 : 0] = px[0];
        // The pair takes its colour from the even pixel; the odd one adds only luma.
        if ((x & 1) == 0) {
          q[1] = px[1];
          q[3] = px[2];
        }
      }
    TORQOFFSCREEN d = {};
    d.u32PixelArrayFormat = KELM_PAF_YUYV;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = yuy2.data();
    d.pi32Pitch[0] = pitch;
    std::string path = tempPath("yuy2");
    ASSERT_EQ(encodeJpeg(path.c_str(), &d), VANTREL_OK);
    Bytes jpg = readFile(path);
    unlink(path.c_str());
    Decoded ycc;
    ASSERT_TRUE(libjpegDecode(jpg, JCS_YCbCr, &ycc));
    ASSERT_EQ(ycc.w, w);
    ASSERT_EQ(ycc.h, h);
    EXPECT_EQ(ycc.lumaH, 2);
    EXPECT_EQ(ycc.lumaV, 2);
    std::vector<double> ey, ec;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t *p = &ycc.pix[((size_t)y * w + x) * 3];
        const uint8_t *q = &yuy2[(size_t)y * pitch + 4 * (x / 2)];
        ey.push_back(p[0] - q[(x & 1) ? 2 : 0]);
        ec.push_back(p[1] - q[1]);
        ec.push_back(p[2] - q[3]);
      }
    EXPECT_GT(psnr(ey), 38.0);
    EXPECT_GT(psnr(ec), 36.0);  // YUY2 chroma per row; the file keeps one per two rows
  }
}

TEST_F(HostJpeg, EncodeFailures) {
  Nv21Source src(64, 32);
  const TORQOFFSCREEN good = src.desc();
  const std::string path = tempPath("fail");
  struct Case {
    const char *name;
    std::function<void(TORQOFFSCREEN *)> spoil;
    MRESULT want;
  };
  const Case cases[] = {
      {"zero width", [](TORQOFFSCREEN *d) { d->i32Width = 0; }, VANTREL_ERR_INVALID_PARAM},
      {"negative height", [](TORQOFFSCREEN *d) { d->i32Height = -4; }, VANTREL_ERR_INVALID_PARAM},
      {"null chroma", [](TORQOFFSCREEN *d) { d->ppu8Plane[1] = nullptr; }, VANTREL_ERR_INVALID_PARAM},
      {"short chroma pitch", [](TORQOFFSCREEN *d) { d->pi32Pitch[1] = 63; }, VANTREL_ERR_INVALID_PARAM},
      {"I420", [](TORQOFFSCREEN *d) { d->u32PixelArrayFormat = KELM_PAF_I420; }, VANTREL_ERR_UNSUPPORTED},
      {"BGR24", [](TORQOFFSCREEN *d) { d->u32PixelArrayFormat = KELM_PAF_RGB24_B8G8R8; }, VANTREL_ERR_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so only one field is wrong at a time. The chroma pitch
    // of 63 is one byte short of the 64 needed.
    TORQOFFSCREEN d = good;
    c.spoil(&d);
    EXPECT_EQ(encodeJpeg(path.c_str(), &d), c.want);
    // access fails when the file does not exist, so the descriptor has to be checked before the
    // output is created.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file for a refused descriptor";
  }
  EXPECT_EQ(encodeJpeg(nullptr, &good), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(encodeJpeg(path.c_str(), nullptr), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(encodeJpeg("/nonexistent-dir-for-host-tests/out.jpg", &good), VANTREL_ERR_FILE);
  EXPECT_EQ(encodeJpeg("/tmp", &good), VANTREL_ERR_FILE);  // a directory

  // Wider than JPEG allows: the encoder refuses it.
  Nv21Source wide(70000, 2);
  TORQOFFSCREEN wd = wide.desc();
  testing::internal::CaptureStderr();
  // The size passes the descriptor checks and only libjpeg rejects it, so the code is the one for
  // a libjpeg error and not for a bad argument.
  EXPECT_EQ(encodeJpeg(path.c_str(), &wd), VANTREL_ERR_CORRUPT_JPEG);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The output may already have been opened when the encoder gave up, so any remainder is removed;
  // the result does not matter.
  unlink(path.c_str());

  // A full disk: small files fail when closed, large ones while writing.
  if (access("/dev/full", W_OK) == 0) {
    Nv21Source big(1024, 768);
    TORQOFFSCREEN bd = big.desc();
    EXPECT_EQ(encodeJpeg("/dev/full", &good), VANTREL_ERR_FILE);
    EXPECT_EQ(encodeJpeg("/dev/full", &bd), VANTREL_ERR_FILE);
  }
}

}  // namespace
