/*
 * Blurs 8-bit images with box averages whose cost per pixel does not grow with the box. An
 * accumulator holds, for each position, the row prefix sums added up over the rows now in the
 * window; the difference of two entries is a box sum, and a table of reciprocals replaces the
 * division. GB_BoxBlurA handles a whole image in one call. The band road cuts it into slices:
 * GB_BlurInitial makes the handle, GB_GaussianBlurA_Piece runs once per band and plane, and
 * GB_BlurRelease frees it. Between bands the handle carries the accumulator, the state and the
 * last finished rows.
 */
#include "image/boxblur.h"

#include "vantrel.h"

namespace {

constexpr uint32_t kFmtBGR24 = KELM_PAF_RGB24_B8G8R8;
constexpr uint32_t kFmtYUY2 = KELM_PAF_YUYV;
// Scale of the reciprocals. A box sum is at most 255 * w * h, so its product with 2^23 / (w * h)
// stays at or below 255 * 2^23 and fits 32 bits. Both steps truncate: a 3 x 3 box has the
// reciprocal 932067, and nine samples of 255 give 2295 * 932067 >> 23 = 254.
constexpr uint32_t kRecipOne = 0x800000u; /* 2^23 */

inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t round4(int32_t v) { return (v + 3) & ~3; }

bool is_semi_planar(uint32_t format) {
  return format == KELM_PAF_NV21 || format == KELM_PAF_NV16;
}
bool is_yuv(uint32_t format) {
  return format == kFmtYUY2 || format == KELM_PAF_I420 ||
         format == KELM_PAF_NV21 || format == KELM_PAF_NV16;
}
// Formats whose finished rows GB_GaussianBlurA_FillPiece can carry from band to band. I420 is
// missing, so GB_BoxBlurA_Piece accepts it for a first band only.
bool band_road_format(uint32_t format) {
  return format == kFmtBGR24 || format == kFmtYUY2 || is_semi_planar(format);
}

/* Clipped length of the window [x - before, x + after] on [0, n). */
inline int32_t clipped_len(int32_t x, int32_t before, int32_t after,
                           int32_t n) {
  // For n = 10, x = 1 and a reach of 3 on both sides the window is 0 .. 4, so the result is 5 and
  // not 7.
  return imin(n - 1, x + after) - imax(0, x - before) + 1;
}

/* Bytes MMemAlloc can be asked for, or -1 when the count does not fit. */
MLong alloc_bytes(int64_t count, int64_t unit) {
  const int64_t bytes = count * unit;
  return (count < 1 || bytes > INT32_MAX) ? -1 : (MLong)bytes;
}

void *alloc_or_null(MHandle hMem, int64_t count, int64_t unit) {
  const MLong bytes = alloc_bytes(count, unit);
  return bytes < 0 ? nullptr : MMemAlloc(hMem, bytes);
}

/* ---- Row kernels: one body per layout ---- */

/* Prefix sums of C interleaved channels. */
template <int C>
void sum_line(const uint8_t *row, int32_t count, uint32_t *acc, int32_t add) {
  // s is the running sum of this row, and each accumulator entry gains or loses the sum up to its
  // own position. Arithmetic modulo 2^32 makes subtracting a row undo its addition exactly,
  // provided that the bytes are the same as when it was added.
  uint32_t s[C] = {};
  if (add) {
    for (int32_t x = 0; x < count; ++x)
      for (int c = 0; c < C; ++c) {
        s[c] += row[C * x + c];
        acc[C * x + c] += s[c];
      }
  } else {
    for (int32_t x = 0; x < count; ++x)
      for (int c = 0; c < C; ++c) {
        s[c] += row[C * x + c];
        acc[C * x + c] -= s[c];
      }
  }
}

/* Where the blurred value of channel c of position x goes. */
template <int C>
struct Interleaved {
  static constexpr int kChannels = C;
  static void put(uint8_t *out, int32_t x, int c, uint32_t v) {
    out[C * x + c] = (uint8_t)v;
  }
};
/* Y0, U, V of a YUY2 pair into bytes 0, 1, 3 (Y1 is rebuilt afterwards). */
struct Yuy2Pairs {
  static constexpr int kChannels = 3;
  static void put(uint8_t *out, int32_t x, int c, uint32_t v) {
    static const int kByte[3] = {0, 1, 3};
    out[4 * x + kByte[c]] = (uint8_t)v;
  }
};

/* Output rule over the clipped window [a, b] of every position, walked in
 * three runs: windows starting at 0, full windows, windows ending at n-1. */
template <typename L>
void out_line(const uint32_t *acc, uint8_t *out, int32_t n, int32_t left,
              int32_t right, const uint32_t *recip) {
  // With n = 10 and a reach of 2 on both sides, positions 0 .. 2 form the first run, 3 .. 7 the
  // full windows and 8 .. 9 the last run. Entries that have wrapped still give the right
  // difference, since the box sum itself fits 32 bits.
  constexpr int C = L::kChannels;
  if (n < 1) return;
  left = imin(left, n); /* larger reaches clip to the same windows */
  right = imin(right, n);
  int32_t x = 0;
  const int32_t end1 = imin(left + 1, n);
  // These windows start at position 0, so the entry at b is already the whole sum; there is no
  // entry before 0 to subtract.
  for (; x < end1; ++x) {
    const int32_t b = imin(n - 1, x + right);
    const uint32_t r = recip[b + 1];
    for (int c = 0; c < C; ++c) L::put(out, x, c, (acc[C * b + c] * r) >> 23);
  }
  const int32_t end2 = n - right;
  if (x < end2) {
    const uint32_t r = recip[left + right + 1];
    for (; x < end2; ++x) {
      const int32_t b = x + right, a1 = x - left - 1;
      for (int c = 0; c < C; ++c)
        L::put(out, x, c, ((acc[C * b + c] - acc[C * a1 + c]) * r) >> 23);
    }
  }
  for (; x < n; ++x) {
    const int32_t a1 = x - left - 1, b = n - 1;
    // The window is a1 + 1 .. n - 1, which is b - a1 samples: at position 8 of 10 with a left
    // reach of 2, a1 is 5 and the length 4.
    const uint32_t r = recip[b - a1];
    for (int c = 0; c < C; ++c)
      L::put(out, x, c, ((acc[C * b + c] - acc[C * a1 + c]) * r) >> 23);
  }
}

const uint32_t *recip_row(const uint32_t *table, int32_t rowLen, int32_t hMin,
                          int32_t h) {
  // Only the height is offset by its minimum. Within a row the width is the index itself, so a row
  // has rowLen entries even where small widths do not occur.
  return table + (intptr_t)(h - hMin) * rowLen;
}

struct PlaneKernels {
  GB_SumLineFn sum;
  GB_OutLineFn out;
  int32_t channels; /* accumulator entries and bytes per position */
};

PlaneKernels whole_image_kernels(uint32_t format) {
  if (format == kFmtBGR24)
    return {GB_BoxBlurSumLine_BGR24_add_sub, GB_BoxBlurOutLine_BGR24, 3};
  // Any format other than BGR24 is handled as a single plane of width one-byte samples.
  return {GB_BoxBlurSumLine_8_add_sub, GB_BoxBlurOutLine_8, 1};
}

// Both axes need a reach: a box that is one sample wide or one row high is refused.
bool reaches_valid(int32_t left, int32_t up, int32_t right, int32_t down) {
  if (left < 0 || up < 0 || right < 0 || down < 0) return false;
  return !(left == 0 && right == 0) && !(up == 0 && down == 0);
}

/* ---- Band road helpers ---- */

struct BandPlane {
  PlaneKernels k;
  uint32_t *acc;
  const uint32_t *table;
  int32_t rowLen, hMin, hEnd;
};

/* Kernels, accumulator and table of a band call; false for a semi-planar
 * image whose plane selector is neither luma nor chroma. */
bool band_plane(const GB_HANDLE *h, uint32_t format, BandPlane *p) {
  // BGR24 and the one-channel case fall through to the luma fields below, while chroma takes its
  // own accumulator and table and returns early. The two planes of a semi-planar image need
  // separate accumulators because both are carried over to the next band.
  if (format == kFmtBGR24) {
    p->k = {GB_BoxBlurSumLine_BGR24_add_sub, GB_BoxBlurOutLine_BGR24, 3};
  } else if (is_semi_planar(format) && h->planeSelector == GB_PLANE_CHROMA) {
    p->k = {GB_BoxBlurSumLine_UV_add_sub, GB_BoxBlurOutLine_UV, 2};
    p->acc = h->chromaAcc;
    p->table = h->chromaRecip;
    p->rowLen = h->chromaRecipRowLen;
    p->hMin = h->chromaRecipHMin;
    p->hEnd = h->chromaRecipHEnd;
    return p->acc && p->table;
  } else if (is_semi_planar(format) && h->planeSelector != GB_PLANE_LUMA) {
    return false;
  } else {
    p->k = {GB_BoxBlurSumLine_8_add_sub, GB_BoxBlurOutLine_8, 1};
  }
  p->acc = h->lumaAcc;
  p->table = h->lumaRecip;
  p->rowLen = h->lumaRecipRowLen;
  p->hMin = h->lumaRecipHMin;
  p->hEnd = h->lumaRecipHEnd;
  return p->acc && p->table;
}

/* True when every window of the band call has a reciprocal in the table:
 * clipped widths over `units` positions and the clipped heights of output
 * rows [y0, rows) over `avail` source rows. */
bool band_windows_fit(int32_t units, int32_t left, int32_t right,
                      int32_t avail, int32_t up, int32_t down, int32_t y0,
                      int32_t rows, int32_t rowLen, int32_t hMin,
                      int32_t hEnd) {
  int32_t wMin, wEnd;
  GB_WindowSizeRange(left, right, units, &wMin, &wEnd);
  // Only the upper end is compared, because the tables made by band_table start at width 1.
  if (wEnd > rowLen) return false;
  for (int32_t y = y0; y < rows; ++y) {
    const int32_t h = clipped_len(y, up, down, avail);
    if (h < hMin || h >= hEnd) return false;
  }
  return true;
}

void copy_rows(const uint8_t *src, uint8_t *dst, int32_t pitch, int32_t rows,
               int32_t rowBytes) {
  // Source and destination share one pitch, and the bytes between rowBytes and the pitch are left
  // alone.
  for (int32_t y = 0; y < rows; ++y)
    MMemCpy(dst + (intptr_t)y * pitch, src + (intptr_t)y * pitch, rowBytes);
}

int64_t band_row_bytes(const GB_HANDLE *h, uint32_t format, int32_t width) {
  if (format == kFmtBGR24) return (int64_t)3 * width;
  if (format == kFmtYUY2) return (int64_t)2 * width;
  if (is_semi_planar(format) && h->planeSelector != GB_PLANE_LUMA)
    return (int64_t)2 * width; /* width counts chroma pairs */
  return width;
}

/* Reciprocals for every clipped window of a square box of half-width
 * `half`, whatever the image size: widths and heights 1 .. 2 half + 1. */
uint32_t *band_table(MHandle hMem, int32_t half, int32_t *rowLen,
                     int32_t *hMin, int32_t *hEnd) {
  *rowLen = 2 * half + 2;
  *hMin = 1;
  *hEnd = 2 * half + 2;
  // A half-width of 2 gives 5 rows (heights 1 .. 5) of 6 entries, of which entry 0 is an unused
  // zero.
  return GB_CreateRecipTable(hMem, 1, *rowLen, 1, *hEnd);
}

}  // namespace

extern "C" {

/* ---- Support ---- */

void GB_WindowSizeRange(int32_t before, int32_t after, int32_t n,
                        int32_t *pMin, int32_t *pEnd) {
  if (n < 1) {
    *pMin = 0;
    *pEnd = 0;
    return;
  }
  // A negative reach counts as 0. With 2 on both sides and n = 10 the range comes out as 3 .. 5
  // (end 6); with n = 3 it is 3 alone (end 4).
  before = imin(imax(before, 0), n);
  after = imin(imax(after, 0), n);
  /* Window length is concave in x: the shortest windows are at the ends. */
  *pMin = imin(clipped_len(0, before, after, n),
               clipped_len(n - 1, before, after, n));
  *pEnd = imin(n, before + after + 1) + 1;
}

uint32_t *GB_CreateRecipTable(MHandle hMem, int32_t wMin, int32_t wEnd,
                              int32_t hMin, int32_t hEnd) {
  // An empty range and a failed allocation both give null. The caller owns the table and frees it
  // with MMemFree on the same handle.
  if (wMin < 1 || hMin < 1 || wEnd <= wMin || hEnd <= hMin) return nullptr;
  const int64_t rows = hEnd - hMin;
  uint32_t *table = static_cast<uint32_t *>(
      alloc_or_null(hMem, rows * wEnd, (int64_t)sizeof(uint32_t)));
  if (!table) return nullptr;
  for (int32_t h = hMin; h < hEnd; ++h) {
    uint32_t *row = table + (intptr_t)(h - hMin) * wEnd;
    for (int32_t w = 0; w < wMin; ++w) row[w] = 0;
    for (int32_t w = wMin; w < wEnd; ++w)
      row[w] = (uint32_t)(kRecipOne / ((uint64_t)w * (uint64_t)h));
  }
  return table;
}

void GB_BoxBlurSumLine_8_add_sub(const uint8_t *row, int32_t count,
                                 uint32_t *acc, int32_t add) {
  sum_line<1>(row, count, acc, add);
}
void GB_BoxBlurSumLine_BGR24_add_sub(const uint8_t *row, int32_t count,
                                     uint32_t *acc, int32_t add) {
  sum_line<3>(row, count, acc, add);
}
void GB_BoxBlurSumLine_UV_add_sub(const uint8_t *row, int32_t count,
                                  uint32_t *acc, int32_t add) {
  sum_line<2>(row, count, acc, add);
}

// Adds the entering row and removes the leaving one in a single pass; a null row counts as zeros.
// Only the first luma sample of each pair goes in, next to U and V, so the accumulator has three
// entries per pair and an odd last column is ignored.
void GB_BoxBlurSumLine_YUY2_add_sub(const uint8_t *rowIn,
                                    const uint8_t *rowOut, int32_t width,
                                    uint32_t *acc) {
  const int32_t pairs = width >> 1;
  uint32_t y = 0, u = 0, v = 0; /* prefix sums of differences wrap mod 2^32 */
  for (int32_t p = 0; p < pairs; ++p) {
    const uint8_t *a = rowIn ? rowIn + 4 * p : nullptr;
    const uint8_t *b = rowOut ? rowOut + 4 * p : nullptr;
    // The difference can be negative: 10 entering and 30 leaving adds 2^32 - 20, which lowers the
    // entries by 20 after wrapping.
    y += (uint32_t)((a ? a[0] : 0) - (b ? b[0] : 0));
    u += (uint32_t)((a ? a[1] : 0) - (b ? b[1] : 0));
    v += (uint32_t)((a ? a[3] : 0) - (b ? b[3] : 0));
    acc[3 * p] += y;
    acc[3 * p + 1] += u;
    acc[3 * p + 2] += v;
  }
}

void GB_BoxBlurOutLine_8(const uint32_t *acc, uint8_t *out, int32_t count,
                         int32_t left, int32_t right,
                         const uint32_t *recipRow) {
  out_line<Interleaved<1>>(acc, out, count, left, right, recipRow);
}
void GB_BoxBlurOutLine_BGR24(const uint32_t *acc, uint8_t *out, int32_t count,
                             int32_t left, int32_t right,
                             const uint32_t *recipRow) {
  out_line<Interleaved<3>>(acc, out, count, left, right, recipRow);
}
void GB_BoxBlurOutLine_UV(const uint32_t *acc, uint8_t *out, int32_t count,
                          int32_t left, int32_t right,
                          const uint32_t *recipRow) {
  out_line<Interleaved<2>>(acc, out, count, left, right, recipRow);
}

void GB_BoxBlurOutLine_YUY2(const uint32_t *acc, uint8_t *out, int32_t width,
                            int32_t left, int32_t right,
                            const uint32_t *recipRow) {
  const int32_t pairs = width >> 1;
  out_line<Yuy2Pairs>(acc, out, pairs, left, right, recipRow);
  // Runs after out_line because it averages the blurred first luma samples of this pair and the
  // next. The last pair has no right neighbour and repeats its own.
  for (int32_t p = 0; p + 1 < pairs; ++p)
    out[4 * p + 2] = (uint8_t)((out[4 * p] + out[4 * p + 4]) >> 1);
  if (pairs > 0) out[4 * pairs - 2] = out[4 * pairs - 4];
}

// Rebuilds the odd samples from the even ones on either side: 10, ?, 20, ? becomes 10, 15, 20, 20.
// The last sample of an even count copies its left neighbour, and a count below 2 changes nothing.
void GB_FillRow8(uint8_t *row, int32_t count) {
  int32_t i = 1;
  for (; i + 1 < count; i += 2) row[i] = (uint8_t)((row[i - 1] + row[i + 1]) >> 1);
  if (i < count) row[i] = row[i - 1];
}

// The same fill for samples that lie two bytes apart; count is in samples, and the bytes between
// them are not touched.
void GB_FillRow8of32(uint8_t *row, int32_t count) {
  int32_t i = 1;
  for (; i + 1 < count; i += 2)
    row[2 * i] = (uint8_t)((row[2 * i - 2] + row[2 * i + 2]) >> 1);
  if (i < count) row[2 * i] = row[2 * i - 2];
}

void GB_FillRow16(uint8_t *row, int32_t count) {
  int32_t i = 1;
  for (; i + 1 < count; i += 2)
    for (int c = 0; c < 2; ++c)
      row[2 * i + c] = (uint8_t)((row[2 * i - 2 + c] + row[2 * i + 2 + c]) >> 1);
  if (i < count) {
    row[2 * i] = row[2 * i - 2];
    row[2 * i + 1] = row[2 * i - 1];
  }
}

/* ---- Whole-image blurs ---- */

int32_t GB_BoxBlurA(MHandle hMem, const uint8_t *src, int32_t width,
                    int32_t height, int32_t pitch, uint32_t format,
                    uint8_t *dst, int32_t left, int32_t up, int32_t right,
                    int32_t down) {
  if (!src || !dst || width < 1 || height < 1 ||
      !reaches_valid(left, up, right, down))
    return GB_ERR_INVALID;
  /* Reaches past the border clip to the same windows. */
  left = imin(left, width);
  right = imin(right, width);
  up = imin(up, height);
  down = imin(down, height);

  const PlaneKernels k = whole_image_kernels(format);
  const int64_t entries = (int64_t)width * k.channels;
  // Only equal pointers count as in place. Buffers that overlap in another way get no saved rows,
  // so leaving rows could already be overwritten when they are subtracted.
  const bool inPlace = src == dst;

  uint32_t *acc = static_cast<uint32_t *>(
      alloc_or_null(hMem, entries, (int64_t)sizeof(uint32_t)));
  if (!acc) return GB_ERR_MEMORY;
  const int32_t rowBytes = (int32_t)entries; /* fits: 4 x entries did */
  MMemSet(acc, 0, (MLong)(entries * (int64_t)sizeof(uint32_t)));

  /* In place, rows that will still leave the window are saved before their
   * output overwrites them. */
  const int32_t ringRows = inPlace ? imin(up + 1, height - 1 - up) : 0;
  uint8_t *ring = nullptr;
  // A row leaves up + 1 steps after it was written, so up + 1 slots are enough; near the bottom
  // fewer rows ever leave. Height 10 with up = 2 needs 3 slots, height 4 needs min(3, 1) = 1.
  if (ringRows > 0) {
    ring = static_cast<uint8_t *>(alloc_or_null(hMem, ringRows, rowBytes));
    if (!ring) {
      MMemFree(hMem, acc);
      return GB_ERR_MEMORY;
    }
  }

  int32_t wMin, wEnd, hMin, hEnd;
  GB_WindowSizeRange(left, right, width, &wMin, &wEnd);
  GB_WindowSizeRange(up, down, height, &hMin, &hEnd);
  // Built from the clamped reaches, so it has an entry for each window that occurs in this image.
  // Every failure from here back frees what was allocated before it.
  uint32_t *table = GB_CreateRecipTable(hMem, wMin, wEnd, hMin, hEnd);
  if (!table) {
    if (ring) MMemFree(hMem, ring);
    MMemFree(hMem, acc);
    return GB_ERR_MEMORY;
  }

  auto srcRow = [&](int32_t y) { return src + (intptr_t)y * pitch; };
  /* The window of row 0 covers rows 0 .. min(down, height - 1). */
  for (int32_t y = 0; y < imin(down, height); ++y) k.sum(srcRow(y), width, acc, 1);
  for (int32_t y = 0; y < height; ++y) {
    // The order inside the loop matters. The row in the ring is subtracted before row y is saved,
    // as y and y - up - 1 can share a slot, and row y is saved before its output overwrites it.
    // The entering row is never above y, so it is still unblurred in place.
    const int32_t enter = y + down, leave = y - up - 1;
    if (enter < height) k.sum(srcRow(enter), width, acc, 1);
    if (leave >= 0) {
      const uint8_t *row =
          inPlace ? ring + (intptr_t)(leave % ringRows) * rowBytes : srcRow(leave);
      k.sum(row, width, acc, 0);
    }
    if (inPlace && y < height - 1 - up)
      MMemCpy(ring + (intptr_t)(y % ringRows) * rowBytes, srcRow(y), rowBytes);
    const int32_t h = clipped_len(y, up, down, height);
    k.out(acc, dst + (intptr_t)y * pitch, width, left, right,
          recip_row(table, wEnd, hMin, h));
  }

  MMemFree(hMem, table);
  if (ring) MMemFree(hMem, ring);
  MMemFree(hMem, acc);
  return GB_OK;
}

// Despite the name this is one box pass, not a weighted kernel. The box reaches size >> 1 to each
// side, so sizes 4 and 5 both average 5 x 5 samples.
int32_t GB_GaussianBlurA(MHandle hMem, const uint8_t *src, int32_t width,
                         int32_t height, int32_t pitch, uint32_t format,
                         uint8_t *dst, int32_t size) {
  if (!src || !dst) return GB_ERR_INVALID;
  // Nothing to blur: the plane is copied with its row padding, pitch * height bytes in one block.
  if (size < 2) {
    if (src != dst && pitch > 0 && height > 0)
      MMemCpy(dst, src, (MLong)((int64_t)pitch * height));
    return GB_OK;
  }
  const int32_t half = size >> 1;
  // A box that reaches across the whole width is skipped: the result is GB_OK and dst is not
  // written.
  if ((int64_t)2 * half >= width) return GB_OK;
  return GB_BoxBlurA(hMem, src, width, height, pitch, format, dst, half, half,
                     half, half);
}

/* ---- Band road ---- */

int32_t GB_BlurInitial(MHandle hMem, GB_HANDLE **pHandle, int32_t width,
                       int32_t height, uint32_t format, int32_t size,
                       int32_t *pKernelOut) {
  if (!pKernelOut || !pHandle) return GB_ERR_INVALID;
  *pHandle = nullptr;
  if (width < 1 || height < 1 || imax(width, height) < 32 || size < 0)
    return GB_ERR_INVALID;

  int32_t k;
  if (size == 0) {
    const int64_t pixels = (int64_t)width * height;
    // The box grows with the pixel count: 1600 x 1200 is exactly 1920000 and takes 5, while 1920 x
    // 1080 is 2073600 and takes 9.
    k = pixels <= 1920000    ? 5
        : pixels <= 3981312  ? 9
        : pixels <= 6015168  ? 13
        : pixels <= 7990272  ? 17
        : pixels <= 10068672 ? 21
                             : 25;
  } else {
    k = size / 2;
  }
  // A box larger than a side falls back to half the shorter side, and the odd value set below
  // gives it equal reaches around its centre. For 40 x 32 and size 100, k goes from 50 to 16 to
  // 17.
  if (k > height || k > width) k = imin(width, height) >> 1;
  k |= 1;

  int32_t second = k, chromaKernel = 0;
  if (is_yuv(format)) {
    // This makes the luma reach exactly twice the chroma reach, so the rows shared by two bands
    // match in both planes. k = 7 becomes 9 with reach 4, and the chroma kernel is 10 >> 1 = 5
    // with reach 2. For YUY2 it also keeps the first carried-over row of the fill step even.
    if ((k + 1) % 4 == 0) k += 2; /* k leaves 1 when divided by 4 */
    second = k + 1;
    chromaKernel = ((k + 1) >> 1) | 1;
  }
  *pKernelOut = second;
  // This path returns GB_OK with a null handle, so the caller has to test the handle as well as
  // the result.
  if (width <= 2 * (k >> 1)) return GB_OK; /* too narrow: no band road */

  /* Accumulator rows of 3 x width 32-bit entries must be addressable. */
  if ((int64_t)width * 3 * (int64_t)sizeof(uint32_t) > INT32_MAX)
    return GB_ERR_MEMORY;
  GB_HANDLE *h = static_cast<GB_HANDLE *>(MMemAlloc(hMem, sizeof(GB_HANDLE)));
  if (!h) return GB_ERR_MEMORY;
  // Zeroed first so that GB_BlurRelease can take a handle whose blocks are only partly allocated.
  MMemSet(h, 0, sizeof(GB_HANDLE));
  h->kernelSize = k;
  h->secondSize = second;
  h->height = height;
  h->width = width;
  h->format = format;
  const bool bgr = format == kFmtBGR24, yuy2 = format == kFmtYUY2;
  h->ringStride = round4(bgr ? 3 * width : yuy2 ? 2 * width : width);
  h->accEntries = (bgr || yuy2) ? 3 * width : width;
  h->state = GB_STATE_FIRST;
  // The selector matters only for semi-planar formats. No function here changes it afterwards, so
  // the caller writes the plane into the handle before each call.
  h->planeSelector = (bgr || yuy2) ? 0 : -1;

  const int64_t accBytes = (int64_t)h->accEntries * (int64_t)sizeof(uint32_t);
  bool ok = true;
  h->lumaAcc = static_cast<uint32_t *>(alloc_or_null(hMem, accBytes, 1));
  // One row more than the reach, the number GB_GaussianBlurA_FillPiece keeps: 5 rows for k = 9.
  // The chroma ring below holds 3.
  h->lumaRing = static_cast<uint8_t *>(
      alloc_or_null(hMem, (k >> 1) + 1, h->ringStride));
  h->lumaRecip = band_table(hMem, k >> 1, &h->lumaRecipRowLen,
                            &h->lumaRecipHMin, &h->lumaRecipHEnd);
  ok = h->lumaAcc && h->lumaRing && h->lumaRecip;
  if (ok && (yuy2 || is_semi_planar(format))) {
    /* YUY2 blurs its half-resolution grid with the chroma table. */
    h->chromaRecip = band_table(hMem, chromaKernel >> 1, &h->chromaRecipRowLen,
                                &h->chromaRecipHMin, &h->chromaRecipHEnd);
    ok = h->chromaRecip != nullptr;
    if (ok && !yuy2) {
      h->chromaAcc = static_cast<uint32_t *>(alloc_or_null(hMem, accBytes, 1));
      h->chromaRing = static_cast<uint8_t *>(
          alloc_or_null(hMem, (chromaKernel >> 1) + 1, h->ringStride));
      ok = h->chromaAcc && h->chromaRing;
    }
  }
  if (!ok) {
    GB_BlurRelease(hMem, h);
    return GB_ERR_MEMORY;
  }
  *pHandle = h;
  return GB_OK;
}

// Accepts null and skips blocks that are null. The caller's own pointer is not cleared and must
// not be used again.
void GB_BlurRelease(MHandle hMem, GB_HANDLE *handle) {
  if (!handle) return;
  void *blocks[] = {handle->lumaAcc,   handle->chromaAcc,
                    handle->lumaRing,  handle->chromaRing,
                    handle->lumaRecip, handle->chromaRecip};
  for (void *p : blocks)
    if (p) MMemFree(hMem, p);
  MMemFree(hMem, handle);
}

// Joins neighbouring bands. A later band computes no output for its first reach + 1 rows, since
// the band before it already did; they are put back from the ring here, and the last rows of this
// band are then stored for the next one. With a reach of 4 and 20 rows per band, rows 15 .. 19
// return as rows 0 .. 4, so the next band starts 15 rows further down.
int32_t GB_GaussianBlurA_FillPiece(int32_t width, int32_t bandRows,
                                   int32_t pitch, uint32_t format,
                                   uint8_t *dst, GB_HANDLE *handle) {
  if (!dst || !handle) return GB_ERR_INVALID;
  if (!band_road_format(format)) return GB_ERR_FORMAT;
  const int32_t k = handle->kernelSize;
  const bool chroma =
      is_semi_planar(format) && handle->planeSelector != GB_PLANE_LUMA;
  uint8_t *ring = chroma ? handle->chromaRing : handle->lumaRing;
  const int32_t keepRows = chroma ? (k >> 2) + 1 : (k + 1) >> 1;
  const int64_t bytes = band_row_bytes(handle, format, width);
  // A row longer than a ring slot would run into the next slot, so it is refused before any copy.
  if (!ring || bytes > handle->ringStride || bandRows < 1)
    return GB_ERR_INVALID;
  const int32_t rowBytes = (int32_t)bytes;
  /* A band shorter than the overlap can only be the last one. */
  const int32_t keep = imin(keepRows, bandRows);
  const int32_t stride = handle->ringStride;
  auto row = [&](int32_t y) { return dst + (intptr_t)y * pitch; };

  // Has to come before the YUY2 fill, which reads the last restored row as the upper neighbour of
  // the first odd row it rebuilds.
  if (handle->state != GB_STATE_FIRST)
    for (int32_t i = 0; i < keep; ++i)
      MMemCpy(row(i), ring + (intptr_t)i * stride, rowBytes);

  if (format == kFmtYUY2) {
    // Rows up to k >> 1 came back from the ring complete, odd ones included, so filling starts
    // just after them: at row 5 for k = 9.
    const int32_t first = handle->state == GB_STATE_FIRST ? 0 : k >> 1;
    for (int32_t y = first + 1; y < bandRows; y += 2) {
      uint8_t *d = row(y);
      const uint8_t *above = row(y - 1);
      if (y + 1 < bandRows) {
        const uint8_t *below = row(y + 1);
        for (int32_t i = 0; i < rowBytes; ++i)
          d[i] = (uint8_t)((above[i] + below[i]) >> 1);
      } else {
        MMemCpy(d, above, rowBytes);
      }
    }
  }

  // Stored after the fill so that the ring holds finished rows. GB_STATE_LAST is not set by any
  // function here; the caller sets it for the last band.
  if (handle->state != GB_STATE_LAST)
    for (int32_t i = 0; i < keep; ++i)
      MMemCpy(ring + (intptr_t)i * stride, row(bandRows - keep + i), rowBytes);
  return GB_OK;
}

// height counts the source rows that can be read and bandRows the rows to produce. Except in the
// last band, height should be at least bandRows + down: rows missing below would clip the windows,
// and the next band would not add them to the accumulator either.
int32_t GB_BoxBlurA_Piece(MHandle hMem, const uint8_t *src, int32_t width,
                          int32_t height, int32_t pitch, uint32_t format,
                          uint8_t *dst, int32_t left, int32_t up,
                          int32_t right, int32_t down, GB_HANDLE *handle,
                          int32_t bandRows) {
  (void)hMem;
  if (!src || !dst || !handle || !reaches_valid(left, up, right, down))
    return GB_ERR_INVALID;
  /* Rows leaving the window are read back from src. */
  if (src == dst || width < 1 || height < 1 || bandRows < 1 ||
      bandRows > height)
    return GB_ERR_INVALID;
  BandPlane p;
  if (!band_plane(handle, format, &p)) return GB_ERR_INVALID;
  const bool first = handle->state == GB_STATE_FIRST;
  /* A later band starts from rows kept by the bookkeeping step. */
  if (!first && !band_road_format(format)) return GB_ERR_FORMAT;
  left = imin(left, width);
  right = imin(right, width);
  up = imin(up, height);
  down = imin(down, height);
  // Rows 0 .. up of a later band are the previous band's last outputs and are restored, not
  // computed.
  const int32_t y0 = first ? 0 : up + 1;
  // Checked before the accumulator is touched: the row must fit the accumulator and a ring slot,
  // and every window must have a reciprocal, because the kernels index the tables without tests.
  if ((int64_t)width * p.k.channels > handle->accEntries ||
      band_row_bytes(handle, format, width) > handle->ringStride ||
      !band_windows_fit(width, left, right, height, up, down, y0, bandRows,
                        p.rowLen, p.hMin, p.hEnd))
    return GB_ERR_INVALID;

  auto srcRow = [&](int32_t y) { return src + (intptr_t)y * pitch; };
  if (first) {
    MMemSet(p.acc, 0, (MLong)(width * p.k.channels * (int32_t)sizeof(uint32_t)));
    // Loads the rows above the one that enters at y = 0, which the main loop adds itself.
    for (int32_t y = 0; y < imin(down, height); ++y)
      p.k.sum(srcRow(y), width, p.acc, 1);
  }
  /* Later bands: the accumulator holds the window of the previous band's
   * last output row, which is this band's row `up`. */
  for (int32_t y = y0; y < bandRows; ++y) {
    const int32_t enter = y + down, leave = y - up - 1;
    if (enter < height) p.k.sum(srcRow(enter), width, p.acc, 1);
    if (leave >= 0) p.k.sum(srcRow(leave), width, p.acc, 0);
    const int32_t h = clipped_len(y, up, down, height);
    p.k.out(p.acc, dst + (intptr_t)y * pitch, width, left, right,
            recip_row(p.table, p.rowLen, p.hMin, h));
  }

  // Must run while the state still says first band; otherwise it would copy the empty ring over
  // the rows just written. Its result is not used, so a format outside the band road still gets
  // its first band.
  GB_GaussianBlurA_FillPiece(width, bandRows, pitch, format, dst, handle);
  // For semi-planar images the luma call leaves the state alone, so the chroma call of the same
  // band also starts fresh. Luma therefore has to come first in each band.
  if (first && (!is_semi_planar(format) ||
                handle->planeSelector == GB_PLANE_CHROMA))
    handle->state = GB_STATE_NEXT;
  return GB_OK;
}

// Blurs a YUY2 band at half resolution both ways: horizontally over pairs, vertically over even
// rows. The four reaches are only checked for validity; the window comes from the handle's kernel
// size.
int32_t GB_BoxBlurA_PieceYUY2(MHandle hMem, const uint8_t *src,
                              int32_t width, int32_t height, int32_t pitch,
                              uint32_t format, uint8_t *dst, int32_t left,
                              int32_t up, int32_t right, int32_t down,
                              GB_HANDLE *handle, int32_t bandRows) {
  (void)hMem;
  if (!src || !dst || !handle || !reaches_valid(left, up, right, down))
    return GB_ERR_INVALID;
  if (format != kFmtYUY2 || src == dst || width < 2 || height < 1 ||
      bandRows < 1 || bandRows > height || !handle->lumaAcc ||
      !handle->chromaRecip)
    return GB_ERR_INVALID;
  // The reach in pairs and even rows. Kernel 9 gives 10 >> 2 = 2, which spans 4 pixels or rows,
  // the same as the luma reach.
  const int32_t half = (handle->kernelSize + 1) >> 2;
  const int32_t units = width >> 1;
  // Seven source rows have four even ones, 0, 2, 4 and 6.
  const int32_t halfRows = (height + 1) >> 1; /* even rows that exist */
  const int32_t outRows = (bandRows + 1) >> 1;
  const bool first = handle->state == GB_STATE_FIRST;
  const int32_t j0 = first ? 0 : half + 1;
  if ((int64_t)3 * units > handle->accEntries ||
      (int64_t)2 * width > handle->ringStride ||
      !band_windows_fit(units, half, half, halfRows, half, half, j0, outRows,
                        handle->chromaRecipRowLen, handle->chromaRecipHMin,
                        handle->chromaRecipHEnd))
    return GB_ERR_INVALID;

  // All three channels share the luma accumulator, with three entries per pair; the chroma table
  // supplies the reciprocals because it was built for this halved reach.
  uint32_t *acc = handle->lumaAcc;
  const intptr_t step = (intptr_t)2 * pitch;
  auto halfRow = [&](int32_t j) { return src + j * step; };
  if (first) {
    MMemSet(acc, 0, (MLong)(3 * units * (int32_t)sizeof(uint32_t)));
    for (int32_t j = 0; j < imin(half, halfRows); ++j)
      GB_BoxBlurSumLine_YUY2_add_sub(halfRow(j), nullptr, width, acc);
  }
  for (int32_t j = j0; j < outRows; ++j) {
    const int32_t enter = j + half, leave = j - half - 1;
    // Rows beyond the source are passed as null, which the sum kernel counts as zeros, so clipping
    // at the top and bottom needs no separate loops.
    const uint8_t *in = enter < halfRows ? halfRow(enter) : nullptr;
    const uint8_t *out = leave >= 0 ? halfRow(leave) : nullptr;
    if (in || out) GB_BoxBlurSumLine_YUY2_add_sub(in, out, width, acc);
    const int32_t v = clipped_len(j, half, half, halfRows);
    GB_BoxBlurOutLine_YUY2(acc, dst + j * step, width, half, half,
                           recip_row(handle->chromaRecip,
                                     handle->chromaRecipRowLen,
                                     handle->chromaRecipHMin, v));
  }

  // Only even rows have been written so far. This call rebuilds the odd ones and stores the
  // finished end of the band, again before the state changes.
  GB_GaussianBlurA_FillPiece(width, bandRows, pitch, format, dst, handle);
  if (first) handle->state = GB_STATE_NEXT;
  return GB_OK;
}

int32_t GB_GaussianBlurA_Piece(MHandle hMem, const uint8_t *src,
                               int32_t width, int32_t height, int32_t pitch,
                               uint32_t format, uint8_t *dst,
                               GB_HANDLE *handle, int32_t bandRows) {
  if (!src || !dst || !handle) return GB_ERR_INVALID;
  int32_t kernel = handle->kernelSize;
  // The same formula as in GB_BlurInitial, so the reach fits the chroma table and ring made there.
  // width then counts chroma pairs.
  if (is_semi_planar(format) && handle->planeSelector == GB_PLANE_CHROMA)
    kernel = ((kernel + 1) >> 1) | 1;
  if (kernel <= 1) {
    /* Nothing to blur: the band's output rows are its source rows. */
    const int64_t bytes = band_row_bytes(handle, format, width);
    // Each band is copied on its own and the handle stays unchanged, since without a window there
    // is nothing to carry over.
    if (src != dst && bytes > 0 && bytes <= pitch)
      copy_rows(src, dst, pitch, imin(height, bandRows), (int32_t)bytes);
    return GB_OK;
  }
  const int32_t half = kernel >> 1;
  // As in GB_GaussianBlurA, a box too wide for the row returns GB_OK without writing dst; the
  // state does not advance either.
  if ((int64_t)2 * half >= width) return GB_OK;
  if (format == kFmtYUY2)
    return GB_BoxBlurA_PieceYUY2(hMem, src, width, height, pitch, format, dst,
                                 half, half, half, half, handle, bandRows);
  return GB_BoxBlurA_Piece(hMem, src, width, height, pitch, format, dst, half,
                           half, half, half, handle, bandRows);
}

}  // extern "C"
