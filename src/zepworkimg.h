/* Work images of the analysis and quarter-turn rotations of work planes. */
#ifndef ZEPWORKIMG_H
#define ZEPWORKIMG_H

#include "kelm_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reduces pFgFrame and pBgFrame to work-size BGR24 and gray on two threads;
 * 0, 2 (a frame missing), 4 (memory) or the code of a failed reduction. */
MRESULT zepPrepareColorImages(MHandle hMemMgr, ZepParam *psfParam);

/* Thread bodies; arg points to a ZepColorSlot. */
typedef struct {
  ZepParam *psfParam;
  MRESULT result;
} ZepColorSlot;
void *MThreadProc_ColorPrepare1(void *arg);
void *MThreadProc_ColorPrepare2(void *arg);

/* Code 2 turns a plane a quarter turn clockwise, 3 counter-clockwise; any
 * other code copies srcPitch * h bytes. w and h are the source size. */
void zepRotate_Gray(const MByte *src, MLong w, MLong h, MLong srcPitch, MByte *dst,
                    MLong dstPitch, MLong code);
void zepRotate_BGR24(const MByte *src, MLong w, MLong h, MLong srcPitch, MByte *dst,
                     MLong dstPitch, MLong code);
/* Rotates the stored face rectangles for the orientation lFaceOrient. */
void zepRotate_Face(ZepParam *psfParam, MLong lFullWidth, MLong lFullHeight);

#ifdef __cplusplus
}
#endif

#endif
