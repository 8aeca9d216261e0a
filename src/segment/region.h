/* Seed fill and region labelling on 8-bit planes, polygon painting, the
 * centre-out seed search, circles and mask growing.
 *
 * Planes are (pixels, width, height, pitch): pixel (x, y) is the byte at
 * y * pitch + x. Regions are 4-connected sets of pixels of equal value;
 * diagonal neighbours never connect. */
#ifndef ZEP_SEGMENT_REGION_H
#define ZEP_SEGMENT_REGION_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZepParam;

/* Measures of one filled region; right and bottom are inclusive. */
typedef struct {
  int32_t area;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ZepRegionStats;

/* One span of the seed fill's queue: row y, columns left..right
 * (inclusive), the span on the neighbouring row it was found from, and the
 * row step (+1 or -1) from this span back to that parent row. */
typedef struct {
  uint16_t y;
  uint16_t left;
  uint16_t right;
  uint16_t parentLeft;
  uint16_t parentRight;
  int16_t dir;
} SeedFillSegment;

/* A polygon vertex. */
typedef struct {
  int32_t x;
  int32_t y;
} ZepPoint;

/* Closed polygon (the last vertex joins the first) with the inclusive
 * bounding box of its vertices. The vertex array belongs to the caller. */
typedef struct {
  ZepPoint *points;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t count;
} ZepPolygon;

/* Seed fill result codes. */
#define ZEP_SEEDFILL_OK 0
#define ZEP_SEEDFILL_REFUSED 2   /* seed outside, or already newValue */
#define ZEP_SEEDFILL_RING_FULL 4 /* the queue ran out of room */

/* Queue entries with which zepSeedFill can never run out of room on a
 * width x height plane: every queued span owns at least one pixel of its
 * own, and one entry stays free to tell a full queue from an empty one.
 * 0 when the plane is empty or the queue would not fit in a host
 * allocation (more than INT32_MAX bytes). */
int32_t zepSeedFillRingCount(int32_t width, int32_t height);

/* Fills the 4-connected region of pixels equal to the seed pixel with
 * newValue, breadth first over spans queued in the caller's ring of
 * segmentCount entries (nothing is allocated). When stats is not null it
 * receives the area and inclusive box of the filled pixels.
 *
 * 0 on success. 2, with nothing written and stats untouched, when the seed
 * lies outside the plane, the seed pixel already holds newValue, the plane
 * is larger than 65536 in either direction (the queue holds 16-bit
 * coordinates) or there is no ring. 4 when the ring is too small for the
 * region: spans that found no room are left unfilled (never overwriting a
 * queued span), the rest of the region is filled and stats describe exactly
 * the pixels written. A ring of zepSeedFillRingCount(width, height) entries
 * never runs out. */
int32_t zepSeedFill(uint8_t *pixels, int32_t width, int32_t height,
                    int32_t pitch, int32_t seedX, int32_t seedY,
                    uint8_t newValue, ZepRegionStats *stats,
                    SeedFillSegment *segments, int32_t segmentCount);

/* box = {min x, min y, max x, max y} of count vertices; starts from the
 * first vertex, so a count below 1 gives that vertex. */
void zepSorvantiPolyBBox(const ZepPoint *points, int32_t count, int32_t *box);

/* Paints the inside of a closed polygon, rows box[1] .. box[3] - 1 and
 * columns box[0] .. box[2] - 1 (box is the polygon's own bounding box, so
 * its bottom row and right column stay unpainted), with fillValue wherever
 * the pixel is below `below`. A row takes the crossings of the edges that
 * have exactly one end above it (y less than the row), at
 * xi + (xj - xi)(y - yi)/(yj - yi) truncated toward zero, sorted and
 * painted in pairs [a, b). crossings needs room for count values. Returns 0. */
int32_t zepSorvantiPolyFill(uint8_t *pixels, int32_t pitch, const int32_t *box,
                            const ZepPoint *points, int32_t count,
                            int32_t *crossings, uint8_t fillValue,
                            uint8_t below);

/* Looks for a pixel equal to value on the rows above the centre and on the
 * centre row, left of and at the centre column, growing outward from the
 * centre. 0 with point = {x, y} when found, else 1. Positions left of the
 * plane are not looked at. */
int32_t zepFindSeed(const uint8_t *pixels, int32_t width, int32_t height,
                    int32_t pitch, int32_t *point, uint8_t value);

/* Midpoint circle of pixelSize-byte pixels copied from colour: filled when
 * thickness is negative, a one-pixel outline otherwise; clipped to the
 * plane. 2 (nothing drawn) for a negative radius, a thickness above 255 or
 * a pixel size below 1, else 0. */
int32_t zepCircle(uint8_t *pixels, int32_t width, int32_t height,
                  int32_t pitch, int32_t pixelSize, int32_t centreX,
                  int32_t centreY, int32_t radius, const uint8_t *colour,
                  int32_t thickness);

/* Grows the 4-connected region of zero pixels around the seed (the seed
 * itself is always taken), then rewrites every one of the pitch x height
 * bytes: 0 on the grown region and where the byte held 200, 255 elsewhere.
 * The depth-first stack lives in the engine's scratch block (pu8RotBuf,
 * taken to be 2 x lGrayPitch x lScaleHeight bytes) after its first
 * pitch x height bytes; when it is full, or there is no scratch block, the
 * growth finishes by rescanning the plane. A seed outside the plane changes
 * nothing. */
void zepGrowMask(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                 int32_t seedX, int32_t seedY, struct ZepParam *psfParam);

#ifdef __cplusplus
}
#endif

#endif
