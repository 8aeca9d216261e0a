/* Host camera library (stand-in for the device's libvantrel): memory,
 * streams, JPEG decoding and encoding, image descriptors, face engine. */
#ifndef VANTREL_H
#define VANTREL_H

#include <stddef.h>
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the host library. */
#define VANTREL_OK 0
#define VANTREL_ERR_UNKNOWN 1
#define VANTREL_ERR_INVALID_PARAM 2
#define VANTREL_ERR_UNSUPPORTED 3
#define VANTREL_ERR_NO_MEMORY 4
#define VANTREL_ERR_BAD_STATE 5
#define VANTREL_ERR_CORRUPT_JPEG 0x101
#define VANTREL_ERR_SIZE_MISMATCH 0x102
#define VANTREL_ERR_FILE 0x103

/* Host bitmap layout code for NV21 (luma plane, then interleaved V,U). */
#define VANTREL_BITMAP_NV21 0x70001002u

/* ---- Memory ---------------------------------------------------------- */
/* A null handle means the C heap. Blocks are 16-byte aligned. */
void *MMemAlloc(MHandle hMem, MLong size);
void MMemFree(MHandle hMem, void *p);
void MMemSet(void *p, MByte value, MLong size);
void MMemCpy(void *dst, const void *src, MLong size);
/* A manager that serves allocations from the caller's block (thread-safe). */
MHandle MMemMgrCreate(void *block, MLong size);
void MMemMgrDestroy(MHandle hMgr);

/* ---- Host context and streams ---------------------------------------- */
MRESULT CreateBIXT(void);
MHandle getBIXT(void);
MHandle MStreamOpenFromMemoryBlock(void *data, MLong length);
MRESULT MStreamSeek(MHandle hStream, MLong origin, MLong offset);
MRESULT MStreamClose(MHandle hStream);

/* Bitmap handed to the decoder: the caller sets format, size, pitches and
 * plane buffers beforehand. */
typedef struct {
  MDWord dwPixelArrayFormat;
  MLong lWidth;
  MLong lHeight;
  MLong pi32Pitch[3];
  MByte *pPlane[3];
} HostBitmap;

/* Decodes the JPEG in the stream (from its position) into the bitmap. */
MRESULT MdBitmapLoad(MHandle hContext, MHandle hStream, MLong mode,
                     HostBitmap *pBitmap);
/* Describes an NV21 bitmap as an NV21 TORQOFFSCREEN over the same planes. */
MRESULT BuildTORQOFFSCREEN(const HostBitmap *pBitmap, TORQOFFSCREEN *pImage);

/* Writes an NV21 or YUY2 descriptor as a JPEG file (quality 95, 4:2:0). */
MRESULT encodeJpeg(const char *path, const TORQOFFSCREEN *pImage);

/* ---- Face engine ----------------------------------------------------- */
typedef struct {
  MRECT *prcFace;     /* room for ten rectangles */
  MLong *plReserved1; /* ten ints, not filled */
  MLong lFaceNum;
  MLong *plOrient;    /* ten orientation codes, 1..12 */
  MLong *plReserved2;
  MLong *plReserved3;
} HostFaceResult;

#define HOST_FACE_MAX 10

MRESULT HUX_InitialFaceEngine(MHandle hMgr, MHandle *phEngine, MLong lMode,
                              MLong lMinSize, MLong lMaxFaces);
MRESULT HUX_StillImageFaceDetection(MHandle hMgr, MHandle hEngine,
                                    const TORQOFFSCREEN *pImage,
                                    HostFaceResult *pResult, MLong a, MLong b,
                                    MLong c, MLong d);
MRESULT HUX_UninitialFaceEngine(MHandle hMgr, MHandle hEngine);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_H */
