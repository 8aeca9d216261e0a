/* Region filters and hole repair of 8-bit subject masks: remove small
 * regions, keep the largest region, keep the regions that meet a reference,
 * count regions, repair small holes.
 *
 * Masks hold 255 for subject, 0 for background and 128 for marked or
 * unknown pixels. Every member works in place on (mask, width, height,
 * pitch), visits 4-connected regions of equal value in raster order of
 * their first pixel and touches only the width x height pixels (never the
 * pitch padding).
 *
 * Results: 0, or 4 when the working memory cannot be allocated (the mask is
 * then unchanged); the two counters return their count instead, and 4 on
 * allocation failure, which they cannot tell from a count of 4. A height
 * below 1 or a width below 1 returns 0 (the counters: 0) without touching
 * the mask; a plane wider or taller than 65536 returns 2 without touching
 * it (the seed fill holds 16-bit coordinates). */
#ifndef ZEP_SEGMENT_REGIONFILTER_H
#define ZEP_SEGMENT_REGIONFILTER_H

#include <stdint.h>

#include "image/imagerec.h"
#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Binarises (above 128 is foreground), then foreground regions of at most
 * minSize pixels become background, then background regions of at most
 * minSize pixels (removed specks joining the background they touch) become
 * foreground. Output 255/0. */
int32_t zepRemoveSmallRegion(MHandle hMem, uint8_t *mask, int32_t width,
                             int32_t height, int32_t pitch, int32_t minSize);

/* Every non-zero pixel is foreground; foreground regions of more than
 * minSize pixels become 128, the rest of the mask 0. Holes are kept. */
int32_t zepRemoveSmallRegionOnBlack(MHandle hMem, uint8_t *mask, int32_t width,
                                    int32_t height, int32_t pitch,
                                    int32_t minSize);

/* Binarises (above 128 is foreground) and keeps the largest foreground
 * region as 255, everything else 0; among equal areas the first region in
 * raster order wins. A mask without foreground becomes all 0. */
int32_t zepGetMaxRegion(MHandle hMem, uint8_t *mask, int32_t width,
                        int32_t height, int32_t pitch);

/* Number of regions of non-zero pixels (each value its own regions); the
 * mask ends all 0. */
int32_t zepCountRegions(MHandle hMem, uint8_t *mask, int32_t width,
                        int32_t height, int32_t pitch);

/* Regions of 255 that hold at least one pixel where the reference (8-bit,
 * read through its row table) is non-zero stay 255, the other 255 regions
 * become 128, every other pixel 0. 2 (mask unchanged) when the reference is
 * null or smaller than the mask. */
int32_t zepItersectRegionLabeling(MHandle hMem, uint8_t *mask, int32_t width,
                                  int32_t height, int32_t pitch,
                                  const ImageRec *reference);

/* Binarises (above 128 is foreground); every background region smaller
 * than 1 % of the image (single precision), the outer background included,
 * becomes foreground. Output 255/0. */
int32_t zepSmallHoleRepair(MHandle hMem, uint8_t *mask, int32_t width,
                           int32_t height, int32_t pitch);

/* Number of regions of non-zero pixels with more than minSize pixels; the
 * mask ends all 0. */
int32_t zepCountRegionsWithMinSize(MHandle hMem, uint8_t *mask, int32_t width,
                                   int32_t height, int32_t pitch,
                                   int32_t minSize);

/* Regions of 0 become 128 when small: below 128 pixels when the body image
 * (8-bit, row table) holds 255 at the region's first pixel, below 24
 * otherwise. Other regions of 0 and pixels of 129..254 end as 0; values
 * 1..128 and 255 are kept. 2 (mask unchanged) when the body image is null
 * or smaller than the mask. */
int32_t zepSmallBlackHoleRepairOnBody(MHandle hMem, uint8_t *mask, int32_t width,
                                      int32_t height, int32_t pitch,
                                      const ImageRec *body);

/* Regions of 0 of at most 23 pixels become 128; larger ones and pixels of
 * 129..254 end as 0; values 1..128 and 255 are kept. */
int32_t zepSmallBlackHoleRepair(MHandle hMem, uint8_t *mask, int32_t width,
                                int32_t height, int32_t pitch);

/* Regions of 255 of at most 3 pixels become 128; larger ones and pixels of
 * 129..254 end as 255; values 0..128 are kept. */
int32_t zepSmallWhiteHoleRepair(MHandle hMem, uint8_t *mask, int32_t width,
                                int32_t height, int32_t pitch);

/* box = {left, top, right, bottom}, the inclusive bounds of the largest
 * region of a copy of the 8-bit mask as zepGetMaxRegion keeps it; the mask
 * itself is unchanged. {width, height, 0, 0} for a mask without such a
 * region or without rows or columns. 0; 4 when the copy or the labelling
 * memory cannot be had (box then {width, height, 0, 0}); 2 for a null box
 * or mask (nothing written). */
int32_t zepMaxRegionBox(MRECT *box, MHandle hMem, const ImageRec *mask);

#ifdef __cplusplus
}
#endif

#endif
