/* Head and body priors of a person: nested head polygons and body
 * half-ellipses built from the facial landmarks of one face, painted as
 * graded rings of trimap codes; the single-polygon prior of an object; an
 * edge-following head outline. */
#ifndef ZEP_SEGMENT_HEADBODY_H
#define ZEP_SEGMENT_HEADBODY_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_context.h"
#include "segment/region.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 26 head points P0..P25 of one face in work pixels. */
#define ZEP_HEAD_POINTS 26
typedef ZepPoint FaceLandmarks[ZEP_HEAD_POINTS];

/* Bytes of the vertex block of one zepHeadBodyDefine call, and the room of
 * each body polygon's vertex slot. */
#define ZEP_HEADBODY_BLOCK_BYTES 1296
#define ZEP_BODY_SLOT_VERTICES 32

/* Half-ellipse polygon over rect = {left, top, right, bottom}: the upper
 * half of the ellipse inscribed in the rectangle, closed by vertical sides
 * down to closingRow. Writes at most ZEP_BODY_SLOT_VERTICES vertices and
 * their number into *count. Widths too small for an arc (0 or less
 * included) give (left, cy), (right, cy) when the half width is positive,
 * (right, closingRow), (left, closingRow). */
void zepHeadEllipsePoly(const int32_t *rect, int32_t closingRow, ZepPoint *vertices,
                        int32_t *count);

/* Builds head polygons 0..3 (eyes and mouth, head outline, two octagons)
 * and body polygons 0..3 (half-ellipses below the chin) from the landmarks,
 * the face measures and the size factor (faceWidth x factor sets the body
 * widths). All vertex arrays live in one block of ZEP_HEADBODY_BLOCK_BYTES
 * whose address is head[0].points; the caller frees it with MMemFree. A
 * face width below 1 counts as 1. Returns 0, 2 for a null argument, or 4
 * (nothing built) when the block cannot be allocated. */
int32_t zepHeadBodyDefine(MHandle hMem, const ZepParam *psfParam, int32_t faceWidth,
                          int32_t faceHeight, const ZepPoint *landmarks, ZepPolygon *head,
                          ZepPolygon *body, int32_t factor);

/* Paints the eight polygons into the prior (work size, rows lGrayPitch
 * apart) as graded rings: head 255/210/175/140, body 255, 105 (255 for an
 * upright front-camera shot), 70, 35, each ring only over lower codes.
 * Returns 0, 2 for a null argument or a prior smaller than the work size,
 * or 4 (nothing painted) when the crossing buffer cannot be allocated. */
int32_t zepHeadBodyFill(MHandle hMem, ImageRec *prior, const ZepParam *psfParam,
                        const ZepPolygon *head, const ZepPolygon *body);

/* Object prior in the work mask: the polygon as 210, its erosion as 255
 * and two dilation rings as 175 and 140 (radii from the polygon's width:
 * r / 8 and r / 16 with r = right + 2 - left); the scratch block holds the
 * working planes. The polygon's box becomes the box of the painted area.
 * Returns 0, 2 for a null argument or missing scratch block, 4 when the
 * crossing buffer cannot be allocated, or the first non-zero result of the
 * erosion or dilation (2 when a radius computes to 0). */
int32_t zepObjectFill(MHandle hMem, ZepParam *psfParam, ZepPolygon *polygon);

/* Points of one traced head outline: `count` points, left side first
 * (going down), then the right side. */
typedef struct {
  ZepPoint *points;
  int32_t capacity;
  int32_t count;
} ZepHeadTrace;

/* Traces the head outline of one face rectangle (already in edge-map
 * pixels) in an 8-bit edge map: from the strongest edge above the face
 * centre down both sides while the edge stays strong. Points on rows that
 * are multiples of 5 are kept in trace (never more than its capacity).
 * Returns the number of points kept. */
int32_t zepTraceHeadContour(const uint8_t *edges, int32_t width, int32_t height,
                            int32_t pitch, const MRECT *face, ZepHeadTrace *trace);

/* Traces the head outlines of the faces (rectangles times scale) in an
 * 8-bit edge map; the points go into a buffer of 2 x height points and are
 * dropped. Returns 0, 2 for a null argument, or 4 when the buffer cannot
 * be allocated. */
int32_t FindHeadContour(MHandle hMem, const MRECT *faces, int32_t faceCount, float scale,
                        const uint8_t *edges, int32_t width, int32_t height, int32_t pitch);

#ifdef __cplusplus
}
#endif

#endif
