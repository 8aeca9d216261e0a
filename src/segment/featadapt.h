/* Facial-feature adapter: the 26 head points and the face measures of one
 * face in work pixels, from the facial-feature detector's points and a
 * face mask grown from the face's skin colour. */
#ifndef ZEP_SEGMENT_FEATADAPT_H
#define ZEP_SEGMENT_FEATADAPT_H

#include <stdint.h>

#include "image/zepimg.h"
#include "kelm_context.h"
#include "segment/headbody.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the facial-feature detector (upright, BGR24 work pixels, lower-face
 * contour mode) on the face rectangle (work pixels, clamped into
 * [1, w - 1] x [1, h - 1] for the detector), then completes the head
 * points with zepFeatureComplete. faceImage is the half-size 0x20000013
 * image the face mask is built from. Returns 0, the detector's non-zero
 * result (landmarks undefined), or the mask resize's non-zero result. */
int32_t zepFeatureDetect(MHandle hMem, ZepParam *psfParam, const MRECT *faceRect,
                         const ZepImg *faceImage, int32_t *faceWidthOut,
                         int32_t *faceHeightOut, ZepPoint *landmarks, ZepPoint *centreOut);

/* Completes P15..P25 and the face measures from the detector's P0..P14 in
 * landmarks: face centre and width from the eyes, the contour points P12
 * and P13 refined against a mode-1 face mask of faceImage (built in the
 * scratch block, resized to the work size), the neck from the mask below
 * the chin, the head sides, cheeks, temples, forehead, top and neck
 * points. Writes fw and fh, the engine's face width, and widens the
 * engine's person region box around faceRect. centreOut (may be null)
 * gets the unrefined centre. A face mask that cannot be built only skips
 * the refinement. Returns 0, 2 for a null argument, or the resize's
 * non-zero result (derived points and measures then unwritten). */
int32_t zepFeatureComplete(MHandle hMem, ZepParam *psfParam, const MRECT *faceRect,
                           const ZepImg *faceImage, int32_t *faceWidthOut,
                           int32_t *faceHeightOut, ZepPoint *landmarks, ZepPoint *centreOut);

#ifdef __cplusplus
}
#endif

#endif
