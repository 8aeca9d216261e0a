// Region filters and hole repair of 8-bit masks.
//
// Every member recodes the mask into working values, visits the regions of
// one looked-for value in raster order of their first pixel, fills each one
// with zepSeedFill to measure it and, where its rule says so, fills it a
// second time from the same seed with its final value; then maps the
// working values to the output codes.
//
// A region is measured by filling it with a value that no pixel next to it
// can hold: regions filled earlier with the same value are other regions
// of the looked-for value and so never 4-adjacent to it. The second fill
// from the seed therefore covers exactly the region, whatever the number of
// regions; no per-region labels are needed and none can run out.
#include "segment/regionfilter.h"

#include <stddef.h>

#include "segment/region.h"
#include "vantrel.h"

namespace {

// Queue of the seed fill, sized so that it can never run out (see
// zepSeedFillRingCount).
struct FillRing {
  MHandle hMem;
  SeedFillSegment *ring = nullptr;
  int32_t count = 0;

  explicit FillRing(MHandle h, int32_t width, int32_t height) : hMem(h) {
    count = zepSeedFillRingCount(width, height);
    if (count > 0)
      ring = static_cast<SeedFillSegment *>(
          MMemAlloc(hMem, count * (MLong)sizeof(SeedFillSegment)));
  }
  ~FillRing() {
    if (ring) MMemFree(hMem, ring);
  }
  FillRing(const FillRing &) = delete;
  FillRing &operator=(const FillRing &) = delete;
};

struct Plane {
  uint8_t *mask;
  int32_t width;
  int32_t height;
  int32_t pitch;

  uint8_t *row(int32_t y) const { return mask + (ptrdiff_t)y * pitch; }

  // Applies f to every pixel of the width x height area.
  template <class F>
  void map(F f) const {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t *p = row(y);
      for (int32_t x = 0; x < width; ++x) p[x] = f(p[x]);
    }
  }

  int32_t fill(const FillRing &r, int32_t x, int32_t y, uint8_t value,
               ZepRegionStats *st = nullptr) const {
    return zepSeedFill(mask, width, height, pitch, x, y, value, st, r.ring, r.count);
  }

  // Calls visit(x, y) for every pixel that still holds `look` when the scan
  // reaches it: the first pixel of each region of `look` still unvisited.
  template <class Visit>
  void visit(uint8_t look, Visit v) const {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *p = row(y);
      for (int32_t x = 0; x < width; ++x)
        if (p[x] == look) v(x, y);
    }
  }
};

bool emptyPlane(int32_t width, int32_t height) { return width < 1 || height < 1; }

// The seed fill queues 16-bit coordinates.
bool tooLarge(int32_t width, int32_t height) { return width > 65536 || height > 65536; }

// The common frame of the region filters: an empty plane needs nothing, a
// plane too large for the fill's coordinates is refused (2), and a fill ring
// that cannot be had is out of memory (4); otherwise body(plane, ring).
template <class Body>
int32_t withPlane(MHandle hMem, uint8_t *mask, int32_t width, int32_t height, int32_t pitch,
                  Body body) {
  if (emptyPlane(width, height)) return 0;
  if (tooLarge(width, height)) return 2;
  FillRing ring(hMem, width, height);
  if (!ring.ring) return 4;
  const Plane pl{mask, width, height, pitch};
  return body(pl, ring);
}

// Reference and body images must cover the mask.
bool covers(const ImageRec *img, int32_t width, int32_t height) {
  return img && img->rowPtrs && img->width >= width && img->height >= height;
}

// Regions of `look` become `removed` when measure(area) says so, else
// `kept`; both differ from `look`.
template <class Small>
void sortRegions(const Plane &pl, const FillRing &ring, uint8_t look,
                 uint8_t kept, uint8_t removed, Small small) {
  pl.visit(look, [&](int32_t x, int32_t y) {
    ZepRegionStats st{0, x, y, x, y};
    pl.fill(ring, x, y, kept, &st);
    if (small(st.area, x, y)) pl.fill(ring, x, y, removed);
  });
}

// Counts the regions of non-zero values, emptying the mask.
template <class Counts>
int32_t countRegions(MHandle hMem, uint8_t *mask, int32_t width, int32_t height,
                     int32_t pitch, Counts counts) {
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    int32_t n = 0;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *p = pl.row(y);
      for (int32_t x = 0; x < width; ++x) {
        if (p[x] == 0) continue;
        ZepRegionStats st{0, x, y, x, y};
        pl.fill(ring, x, y, 0, &st);
        if (counts(st.area)) ++n;
      }
    }
    return n;
  });
}

// The black-region repairs: regions of 0 that small() picks become 128, the
// other ones and every pixel of 129..254 end as 0.
template <class Small>
int32_t repairBlackHoles(MHandle hMem, uint8_t *mask, int32_t width,
                         int32_t height, int32_t pitch, Small small) {
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    // 129..254 all end as 0: fold them into 254 so that 129 is free to mark
    // the kept regions without meeting a pixel of the same value.
    pl.map([](uint8_t v) -> uint8_t { return (v > 128 && v < 255) ? 254 : v; });
    sortRegions(pl, ring, 0, 129, 128, small);
    pl.map([](uint8_t v) -> uint8_t { return (v > 128 && v < 255) ? 0 : v; });
    return 0;
  });
}

}  // namespace

extern "C" {

int32_t zepRemoveSmallRegion(MHandle hMem, uint8_t *mask, int32_t width,
                             int32_t height, int32_t pitch, int32_t minSize) {
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    pl.map([](uint8_t v) -> uint8_t { return v < 129 ? 128 : 250; });
    auto small = [minSize](int32_t area, int32_t, int32_t) { return area <= minSize; };
    // Specks join the background, then holes (specks counted in) are closed.
    sortRegions(pl, ring, 250, 255, 128, small);
    sortRegions(pl, ring, 128, 0, 255, small);
    return 0;
  });
}

int32_t zepRemoveSmallRegionOnBlack(MHandle hMem, uint8_t *mask, int32_t width,
                                    int32_t height, int32_t pitch,
                                    int32_t minSize) {
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    pl.map([](uint8_t v) -> uint8_t { return v ? 255 : 0; });
    sortRegions(pl, ring, 255, 128, 0,
                [minSize](int32_t area, int32_t, int32_t) { return area <= minSize; });
    return 0;
  });
}

int32_t zepGetMaxRegion(MHandle hMem, uint8_t *mask, int32_t width,
                        int32_t height, int32_t pitch) {
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    pl.map([](uint8_t v) -> uint8_t { return v < 129 ? 128 : 250; });
    // Measured regions become 0; the seed of the first strictly largest one
    // is kept and its region refilled with 255 at the end.
    int32_t bestArea = 0, bestX = -1, bestY = -1;
    pl.visit(250, [&](int32_t x, int32_t y) {
      ZepRegionStats st{0, x, y, x, y};
      pl.fill(ring, x, y, 0, &st);
      if (st.area > bestArea) {
        bestArea = st.area;
        bestX = x;
        bestY = y;
      }
    });
    if (bestX >= 0) pl.fill(ring, bestX, bestY, 255);
    pl.map([](uint8_t v) -> uint8_t { return v == 255 ? 255 : 0; });
    return 0;
  });
}

int32_t zepCountRegions(MHandle hMem, uint8_t *mask, int32_t width,
                        int32_t height, int32_t pitch) {
  return countRegions(hMem, mask, width, height, pitch, [](int32_t) { return true; });
}

int32_t zepItersectRegionLabeling(MHandle hMem, uint8_t *mask, int32_t width,
                                  int32_t height, int32_t pitch,
                                  const ImageRec *reference) {
  if (emptyPlane(width, height)) return 0;
  if (!covers(reference, width, height)) return 2;
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    pl.map([](uint8_t v) -> uint8_t { return v == 255 ? 128 : 0; });
    pl.visit(128, [&](int32_t x, int32_t y) {
      if (reference->rowPtrs[y][x]) pl.fill(ring, x, y, 255);
    });
    return 0;
  });
}

int32_t zepSmallHoleRepair(MHandle hMem, uint8_t *mask, int32_t width,
                           int32_t height, int32_t pitch) {
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    pl.map([](uint8_t v) -> uint8_t { return v < 129 ? 250 : 128; });
    const float limit = 0.01f * (float)width * (float)height;
    sortRegions(pl, ring, 250, 0, 128,
                [limit](int32_t area, int32_t, int32_t) { return (float)area < limit; });
    pl.map([](uint8_t v) -> uint8_t { return v == 128 ? 255 : 0; });
    return 0;
  });
}

int32_t zepCountRegionsWithMinSize(MHandle hMem, uint8_t *mask, int32_t width,
                                   int32_t height, int32_t pitch,
                                   int32_t minSize) {
  return countRegions(hMem, mask, width, height, pitch,
                      [minSize](int32_t area) { return area > minSize; });
}

int32_t zepSmallBlackHoleRepairOnBody(MHandle hMem, uint8_t *mask, int32_t width,
                                      int32_t height, int32_t pitch,
                                      const ImageRec *body) {
  if (emptyPlane(width, height)) return 0;
  if (!covers(body, width, height)) return 2;
  return repairBlackHoles(hMem, mask, width, height, pitch,
                          [body](int32_t area, int32_t x, int32_t y) {
                            return area < (body->rowPtrs[y][x] == 255 ? 128 : 24);
         });
}

int32_t zepSmallBlackHoleRepair(MHandle hMem, uint8_t *mask, int32_t width,
                                int32_t height, int32_t pitch) {
  return repairBlackHoles(hMem, mask, width, height, pitch,
                          [](int32_t area, int32_t, int32_t) { return area <= 23; });
}

int32_t zepSmallWhiteHoleRepair(MHandle hMem, uint8_t *mask, int32_t width,
                                int32_t height, int32_t pitch) {
  return withPlane(hMem, mask, width, height, pitch, [&](const Plane &pl, FillRing &ring) {
    // As for the black repairs: 129..254 all end as 255, so folding them into
    // 254 leaves 129 free for the kept regions.
    pl.map([](uint8_t v) -> uint8_t { return (v > 128 && v < 255) ? 254 : v; });
    sortRegions(pl, ring, 255, 129, 128,
                [](int32_t area, int32_t, int32_t) { return area <= 3; });
    pl.map([](uint8_t v) -> uint8_t { return (v > 128 && v < 255) ? 255 : v; });
    return 0;
  });
}

int32_t zepMaxRegionBox(MRECT *box, MHandle hMem, const ImageRec *mask) {
  if (!box || !mask) return 2;
  const int32_t w = mask->width, h = mask->height;
  *box = MRECT{w, h, 0, 0};
  if (emptyPlane(w, h)) return 0;
  ImageRec *copy = cloneimg(hMem, mask);
  if (!copy) return 4;
  const int32_t res = zepGetMaxRegion(hMem, copy->imageData, w, h, copy->widthStep);
  if (res == 0) {
    MRECT b{w, h, 0, 0};
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *p = copy->rowPtrs[y];
      for (int32_t x = 0; x < w; ++x) {
        if (p[x] != 255) continue;
        if (x < b.left) b.left = x;
        if (x > b.right) b.right = x;
        if (y < b.top) b.top = y;
        if (y > b.bottom) b.bottom = y;
      }
    }
    *box = b;
  }
  release_img(hMem, &copy);
  return res;
}

}  // extern "C"
