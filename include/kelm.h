/* Refocus engine: public C interface. */
#ifndef KELM_H
#define KELM_H

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define KELM_OK 0
#define KELM_ERR_INVALID_PARAM 2    /* invalid argument or state */
#define KELM_ERR_UNSUPPORTED 3      /* unsupported format */
#define KELM_ERR_NO_MEMORY 4        /* out of memory */
#define KELM_ERR_NOTHING_TO_DO 5    /* nothing to refocus: foreground copied */
#define KELM_ERR_CANCELLED 6
#define KELM_ERR_FEW_SAMPLES 52     /* too few colour samples */
#define KELM_ERR_NO_BG_NO_FACE 53   /* no background frame and no face */
#define KELM_ERR_BAD_FACE 54        /* face outside the frame, bad orientation */
#define KELM_ERR_AREA_TABLE 55      /* area resize could not build its table */
#define KELM_ERR_GMM_SAMPLES 101    /* too few samples for a colour mixture */

/* Size tag held in KELM_Context.lStructSize and checked by the interface. */
#define KELM_CONTEXT_SIZE_TAG 6684

/* Face orientation codes kept by the engine. */
#define KELM_FACE_UP 1
#define KELM_FACE_LEFT 2
#define KELM_FACE_RIGHT 3

typedef struct {
  MLong lFaceNum;    /* number of faces */
  MLong lFaceOrient; /* orientation code */
  MRECT *prcFace;    /* lFaceNum rectangles in full-frame pixels */
} KELM_FaceInfo;

typedef struct {
  MLong lCameraAngle; /* 0, 90, 180 or 270 */
  MRECT rcFocus;      /* frame pixels, right and bottom exclusive */
} KELM_FocusRect;

typedef struct {
  MLong lSoftExtent; /* blur amount, 5..100 */
  MLong lDepth;      /* depth setting, 0..100 */
  MLong lQuality;    /* 1 lens blur, 2 box blur */
  KELM_FaceInfo *pFaceInfo;
  KELM_FocusRect *pFocusRect;
} KELM_Param;

typedef struct {
  MLong lMajor;
  MLong lMinor;
  MLong lBuild;
  MLong lRevision;
  const char *pcVersion;
  const char *pcBuildDate;
  const char *pcNotice;
} KELM_Version;

/* Opaque to callers; the record is defined by the engine. */
typedef struct KELM_Context KELM_Context;

MRESULT KELM_Init(MHandle hMemMgr, MLong lWidth, MLong lHeight, MLong lFormat,
                  MHandle *phHandle);
MRESULT KELM_Uninit(MHandle *phHandle);
MRESULT KELM_GetDefaultParam(KELM_Param *pParam);
void KELM_GetVersion(KELM_Version *pVersion);
MRESULT KELM_OnFrontCamera(MHandle hHandle, MLong lFlag);
/* Replaces the focus rectangle by the block the background frame should be
 * focused on. */
MRESULT KELM_GetFocusRect(MHandle hHandle, const TORQOFFSCREEN *pFrame,
                          KELM_FocusRect *pFocus);
/* Focus stack: adds a view of the scene (a frame of the context's size),
 * focused at another depth than the views before it; from the
 * third view on each view is aligned to and compared for sharpness with the
 * view two places before it. At most 128 views; a further one, a frame of
 * another size or a null argument gives 2 and leaves the stack as it was,
 * as does any other failure (4 without memory, or the alignment's code). */
MRESULT KELM_MultiFocusViews(MHandle hHandle, const TORQOFFSCREEN *pFrame);
/* Derives, per work pixel, the position in the stack where the smoothed
 * sharpness comparison is deepest; this interface hands the maps out to no
 * one (they are released before it returns). 0; 2 for a null argument or a
 * frame without the planes its format needs; 4 without memory. */
MRESULT KELM_QueryDepth(MHandle hHandle, const TORQOFFSCREEN *pFrame);
/* Reserved trailing arguments may be left out in C++. */
#ifdef __cplusplus
#define KELM_RESERVED_ARG = nullptr
#else
#define KELM_RESERVED_ARG
#endif

/* Renders the refocused picture into pDst (or into pBg when pDst is null).
 * The two trailing arguments are reserved and not read (callers pass 0). */
MRESULT KELM_DoRefocusing(MHandle hHandle, const TORQOFFSCREEN *pFg,
                          TORQOFFSCREEN *pBg, TORQOFFSCREEN *pDst,
                          KELM_Param *pParam, void *pReserved1 KELM_RESERVED_ARG,
                          void *pReserved2 KELM_RESERVED_ARG);
/* One-frame variant: the frame is copied into pOut, which then serves as the
 * background frame and the destination. */
MRESULT KELM_DoRefocusingSingle(MHandle hHandle, const TORQOFFSCREEN *pFrame,
                                TORQOFFSCREEN *pOut, KELM_Param *pParam,
                                MLong lNightMode, void *pReserved1,
                                void *pReserved2);

#ifdef __cplusplus
}
#endif

#endif /* KELM_H */
