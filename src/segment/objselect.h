/* Object subject selection: depth cuts of the focus-difference map at
 * several offsets on worker threads, one of them chosen by how the
 * candidates' areas grow and how well each agrees with the thresholded
 * depth mask.
 *
 * The focus-difference map the cuts read is the clamped one (pConfMap,
 * -256..256 with negative values for the subject): the depth cut takes
 * values below -128 as sure subject and values of 0 or more as sure
 * background, which is the scale of that map. */
#ifndef ZEP_SEGMENT_OBJSELECT_H
#define ZEP_SEGMENT_OBJSELECT_H

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One depth-cut candidate, the argument of one worker thread. */
typedef struct ObjSelCandidate {
  const ImageRec *h_hrline;  /* the engine's focus-difference map (read only) */
  ImageRec *dhr;             /* the candidate's own copy, shifted by offset */
  ImageRec *segout;          /* the candidate's 8-bit mask */
  const ImageRec *src_color; /* BGR24 work image */
  const ImageRec *refmask;   /* thresholded depth mask */
  MLong left, top, right, bottom; /* img_bbox of segout */
  MLong area;                /* non-zero pixels of segout */
  MLong offset;              /* 0, -32, -64, -96 or -128 */
  MLong consistency;         /* zepConsistencySub(segout, refmask) */
  MLong result;              /* 0, or 4 when the cut ran out of memory */
} ObjSelCandidate;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ObjSelCandidate) == 52, "twelve words and the result on the 32-bit target");
#endif
#endif

/* Thread body: shifts dhr by the offset, cuts it into segout with the
 * colour image (host default heap), keeps the largest region and measures
 * box, area and consistency. Returns null. */
void *MThreadProc_Objsel_touch(void *candidate);

/* objSeg: copies the thresholded depth mask into the work mask plane and
 * the second plane, then objSelect. objSelect: 0 a subject mask was chosen
 * into the work mask; 5 the depth mask is too scattered (the single
 * candidate's mask is written); 4 out of memory; 2 missing images. Sets
 * bObjNarrow (never with bFacesDropped). */
MRESULT objSelect(KELM_Context *ctx);

/* The depth cut of depthMap + offset with the colour image, reduced to its
 * largest region: a new 8-bit image the caller releases; null when memory
 * runs out or an argument is missing. The gray image is not read. */
ImageRec *zepDepthSolutionWithOffset(KELM_Context *ctx, const ImageRec *pColorImg,
                                     const ImageRec *pGrayFg, const ImageRec *depthMap,
                                     MLong offset);

/* box = img_bbox of the pixels where a1 > a0 (8-bit, equal sizes); all
 * zero when the difference image cannot be made. */
void objSubstruct(MRECT *box, MHandle hMemMgr, const ImageRec *a0, const ImageRec *a1);

/* One-pixel shrink of a two-level mask through a scratch plane of the same
 * layout: interior pixels become 255 when they and their four neighbours
 * are non-zero, else 0; then the scratch plane (height x pitch bytes) is
 * copied into the mask. Border pixels of the scratch keep their values. */
void zepMask_Shrink(MByte *mask, MByte *scratch, MLong width, MLong height, MLong pitch);

/* The choice among the candidates, from their areas and consistencies. */
typedef struct {
  MLong n;              /* 3 or 5 candidates */
  MLong area[5];
  MLong consistency[5];
  MLong denseCount;     /* region count of the scatter check */
  MLong facesDropped;   /* bFacesDropped */
  /* Asked only when the rule needs it: 1 when the pixels candidate 1 adds
   * to candidate 0 lie lower (a greater vertical box centre) than
   * candidate 0's box. */
  MLong (*addedLower)(void *arg);
  void *arg;
} ObjSelFacts;

#define OBJSEL_DEPTH_MASK (-1)

typedef struct {
  MLong source;     /* candidate index, or OBJSEL_DEPTH_MASK: the thresholded
                       depth mask without regions of at most 64 pixels */
  MLong joinDepth;  /* then OR the depth mask in and keep only the regions
                       that meet the candidate's mask */
  MLong useDilated; /* finally the dilated depth mask replaces it all */
  MLong strongRise; /* 5 c0 < c1 and 5 c0 < c2 */
} ObjSelPlan;

void objSelectRule(const ObjSelFacts *facts, ObjSelPlan *plan);

#ifdef __cplusplus
}
#endif

#endif
