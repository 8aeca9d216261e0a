/* Trimap codes of priors, trimaps and work masks, and the banding routines
 * that mark a band of unknown pixels along the boundary of a two-valued
 * work mask.
 *
 * 0 and 255 are fixed background and subject of the graph cuts; every other
 * code is a free pixel. Free codes from 106 up use the head colour models,
 * codes below 106 the body models. */
#ifndef ZEP_SEGMENT_TRIMAP_H
#define ZEP_SEGMENT_TRIMAP_H

#include <stdint.h>

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t TrimapCode;

enum {
  TRIMAP_BG = 0,            /* definite background */
  TRIMAP_BODY_RING4 = 35,   /* body, outermost ring: probable background */
  TRIMAP_BODY_RING3 = 70,   /* body, third ring; skin that is not a face */
  TRIMAP_BODY_RING2 = 105,  /* body, second ring: probable foreground */
  TRIMAP_BODY_SURE = 115,   /* body, sure foreground */
  TRIMAP_UNKNOWN = 128,     /* unknown band; a repaired hole */
  TRIMAP_HEAD_RING4 = 140,  /* head, outermost ring: probable background */
  TRIMAP_HEAD_RING3 = 175,  /* head, third ring: uncertain */
  TRIMAP_HEAD_RING2 = 210,  /* head, second ring: probable foreground */
  TRIMAP_FACE_SKIN = 235,   /* face skin: sure foreground */
  TRIMAP_FG = 255           /* definite foreground */
};

/* Lowest free code that selects the head colour models. */
#define TRIMAP_HEAD_MIN 106

/* The banding routines work in place on the work mask of the engine record
 * (pu8MaskBuf, lScaleWidth x lScaleHeight, pitch lGrayPitch). One pass over
 * a window marks 128 at every window pixel that differs from one of its
 * four neighbours in the mask as it was before the pass; windows lie inside
 * rows 1..height-2 and columns 1..width-2, so the outermost rows and
 * columns are never marked. k passes turn a 0/255 boundary into a band of
 * 128 reaching k pixels into each side.
 *
 * Results: 0; 2 for a null engine record or work mask (nothing done); 4
 * when the working copy cannot be allocated (the mask is then unchanged). */

/* Person banding around the first face (scaled by fScale, truncated):
 * `passes` passes on the head side and passes + 1 on the body side, by the
 * orientation code (1: face bottom B splits rows 1..B-4 / B-3..; 2: face
 * right R splits columns 1..R-4 / R-3..; 3: face left L splits columns
 * L+3.. / 1..L+2). Head passes run first. Negative passes do nothing; other
 * orientation codes leave the mask unchanged. */
int32_t zepGenerateTrimap23(MHandle hMem, const ZepParam *psfParam, int32_t passes);

/* `passes` passes over the whole interior of the work mask. */
int32_t zepGenerateTrimap(MHandle hMem, const ZepParam *psfParam, int32_t passes);

/* `passes` passes over the head side of the first face only (1: rows
 * 1..B-1; 2: columns 1..R-1; 3: columns L..width-2). */
int32_t zepGenerateTrimapUpperHead(MHandle hMem, const ZepParam *psfParam, int32_t passes);

#ifdef __cplusplus
}
#endif

#endif
