/* Engine context: the record behind a KELM_ handle. */
#ifndef KELM_CONTEXT_H
#define KELM_CONTEXT_H

#include "kelm.h"
#include "image/imagerec.h"
#include "image/mthread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KELM_MAX_FACES 12
#define KELM_MAX_VIEWS 128
/* Longer side of the work images. */
#define SIMAGESIZE 320.0f

/* Engine state: everything after the context header. Stages take a pointer
 * to it (psfParam) or the whole context. */
typedef struct ZepParam {
  MLong lSoftExtent;  /* blur amount in use, 5..100 */
  MLong lDepth;       /* depth setting of the last analysis, 0..100 */
  MLong lQuality;     /* quality of the current call: 1 lens, 2 box */
  MLong lFrontCamera;
  MLong lFaceNum;     /* 0..12 */
  MLong lFaceOrient;  /* 1, 2 or 3 */
  MRECT rcFace[KELM_MAX_FACES]; /* full-frame pixels */
  MRECT rcSoftFocus;  /* subject rectangle of the soft-focus renderers */
  MLong bMaskValid;   /* analysis cache valid for the frame pair */
  float fScale;       /* work pixels per frame pixel */
  MByte *pu8ColorBuf; /* work BGR24 foreground, (lScaleHeight + 12) rows */
  MByte *pu8MaskBuf;  /* three work planes; plane 0 is the subject mask */
  MByte *pu8ConfBuf;  /* plane 1 of pu8MaskBuf: confidence map */
  MLong bBlurCond;
  MByte *pu8Alpha;    /* soft alpha map of the renderers */
  MLong lAlphaPitch;
  MLong lAlphaWidth;
  MLong lAlphaHeight;
  MByte *pu8RotBuf;   /* scratch planes */
  MLong lScaleWidth;  /* work size, both even */
  MLong lScaleHeight;
  MLong lColorPitch;  /* (3 * lScaleWidth + 3) & ~3 */
  MLong lGrayPitch;   /* (lScaleWidth + 3) & ~3 */
  MLong lStripFree;
  MLong lDiffHigh;
  MLong lDiffLow;
  MLong lDiffThresh;
  MLong lDiffThreshUsed;
  ImageRec *pDiffMap; /* focus-difference map, 32-bit */
  ImageRec *pConfMap; /* clamped difference map, 32-bit */
  float fAlignMat[9]; /* foreground work grid -> background frame */
  MLong lRenderQuality; /* fixed at the first rendering */
  MLong bBigSubject;
  ImageRec *pGrayFg;
  ImageRec *pGrayBg;
  ImageRec *pMaskSaved;
  ImageRec *pDepthMask;
  ImageRec *pDepthMaskMarked;
  ImageRec *fastedge_map;
  ImageRec *fastedge_rotated; /* upright map; may be fastedge_map itself */
  ImageRec *pPersonAux;
  ImageRec *segmask;   /* wraps plane 0 of pu8MaskBuf */
  ImageRec *pColorImg; /* wraps pu8ColorBuf */
  MLong lBokehPercent;
  const TORQOFFSCREEN *pFgFrame; /* borrowed for the current call */
  const TORQOFFSCREEN *pBgFrame;
  MLong lPersonScore;
  MLong lPersonArea;
  MLong bHoleRepair;
  MLong bObjNarrow;
  MLong bFacesDropped;
  /* Region count and bounding box {left, top, right + 1, bottom + 1} of
   * the depth mask found by the object road's scatter check. */
  MLong lDenseCount;
  MRECT rcDense;
  /* Words owned by the subject segmentation: the person region box (work
   * pixels, widened face by face by the feature adapter), the face width of
   * the last face the adapter measured, and spare words. */
  MRECT rcPersonBox;
  MLong lFaceWidth;
  MLong alSegWords[5];
  /* The last analysis of this context ended with 0 (its masks are whole),
   * and the verdict it deferred to the end of the call (0 or 5). */
  MLong bAnalysisDone;
  MLong lDeferredCode;
  MLong lBlurCondCode;
  ThreadHandle hEdgeThread;
  struct ZepParam *pEdgeArg;
  /* Multi-focus views. */
  ImageRec *apViewGray[KELM_MAX_VIEWS];
  ImageRec *apViewFocus[KELM_MAX_VIEWS];
  float fViewAlignMat[KELM_MAX_VIEWS][9];
  MLong lViewNum;
  MByte *apu8ViewFull[KELM_MAX_VIEWS];
} ZepParam;

struct KELM_Context {
  MLong lStructSize; /* KELM_CONTEXT_SIZE_TAG */
  MHandle hMemMgr;
  MLong lWidth;
  MLong lHeight;
  MLong lFormat;
  ZepParam param;
};

/* Work-image geometry of a frame of lWidth x lHeight into p: fScale (the
 * longer side scaled to at most SIMAGESIZE), the work sides (side x fScale
 * rounded half up, then an odd value up to the next even one) and the
 * BGR24 and 8-bit work pitches (rows rounded up to a multiple of 4 bytes). */
void zepSetWorkGeometry(ZepParam *p, MLong lWidth, MLong lHeight);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
/* On the 32-bit target the record has exactly the size of its tag. */
#ifdef __cplusplus
static_assert(sizeof(struct KELM_Context) == KELM_CONTEXT_SIZE_TAG,
              "KELM_Context is 6684 bytes on the 32-bit target");
#else
_Static_assert(sizeof(struct KELM_Context) == KELM_CONTEXT_SIZE_TAG,
               "KELM_Context is 6684 bytes on the 32-bit target");
#endif
#endif

#endif
