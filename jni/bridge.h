/* Camera application bridge: process-wide state and the C-linkage
 * operations behind the JNI methods of FeatureDefocus. */
#ifndef DEFOCUS_BRIDGE_H
#define DEFOCUS_BRIDGE_H

#include "kelm.h"
#include "vantrel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IMAGE_FG 0   /* foreground frame, subject in focus */
#define IMAGE_BG 1   /* background frame, focused behind the subject */
#define IMAGE_DEST 2 /* result; shares the background frame's planes */

#define BRIDGE_LOG_TAG "libvantrel"

typedef struct {
  MHandle hRefocusing; /* engine handle */
  MHandle hStream;     /* never opened by the bridge */
  MHandle pMem;        /* working block of nMemSize bytes */
  MHandle hMemMgr;     /* manager over pMem */
} KELM_Global;

extern KELM_Global global;
extern TORQOFFSCREEN gOffscreens[3];
extern int32_t mIsFaceDetected;
extern KELM_FocusRect gfocusParam;
extern KELM_FaceInfo gfaceParam;
extern MRECT gfaceRect;  // the face armed by a focus request with the face flag
extern int32_t mImageWidth;
extern int32_t mImageHeight;
extern const int32_t nMemSize;
extern const int32_t nMemSizeFace;

int initLib(void);
void uninitLib(void);
int translateFaceOrientationToFaceAngle(int code);
void createFaceRes(HostFaceResult *record);
void releaseFaceRes(HostFaceResult *record);
int addPicFromBuffer(const MByte *data, MLong length, HostBitmap *bitmap,
                     int index, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
