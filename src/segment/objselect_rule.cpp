// Object selection: the choice among depth-cut candidates, and the small
// mask helpers it uses.
#include <string.h>

#include "image/imgops.h"
#include "segment/objselect.h"
#include "segment/zepbase_check.h"

extern "C" {

// Works in tiers on the largest area step: up to 999, up to 9999, then agreement with the depth
// mask; the first tier that applies returns. Needs n of at least 3, since c[2] is read
// unconditionally.
void objSelectRule(const ObjSelFacts *f, ObjSelPlan *plan) {
  const MLong n = f->n;
  const MLong *c = f->consistency;
  *plan = ObjSelPlan{0, 0, 0, 0};
  // With c[0] = 10 both others must be at least 51; with c[0] = 0 any positive pair passes.
  plan->strongRise = 5 * c[0] < c[1] && 5 * c[0] < c[2];

  // Area steps from one offset to the next; shrinking counts as no step.
  MLong D[4] = {0, 0, 0, 0};
  MLong maxD = 0, kD = 0;
  for (MLong k = 0; k + 1 < n; ++k) {
    const MLong d = f->area[k + 1] - f->area[k];
    D[k] = d > 0 ? d : 0;
    if (D[k] > maxD) {
      maxD = D[k];
      kD = k;
    }
  }
  bool steady = true, calm = true;
  for (MLong k = 1; k + 1 < n; ++k) {
    if (D[k] < D[k - 1]) steady = false;
    if (D[k] > D[k - 1] && D[k] >= 101) calm = false;
  }
  // Growth that is both steady and calm clears both flags, so steps 10, 20, 30, 40 take the middle
  // candidate below, index 2 of 5.
  if (steady && calm) steady = calm = false;

  if (maxD <= 999) {
    plan->source = steady ? 0 : (!calm ? n / 2 : n - 1);
    return;
  }
  // The strict comparison above keeps the earliest of equal steps, so kD is 0 also when all steps
  // are equal.
  if (maxD <= 9999 && kD == 0) {
    plan->source = (f->addedLower && f->addedLower(f->arg)) ? 1 : 0;
    return;
  }
  if (steady && maxD <= 9999) {
    if (D[0] > 1000) {
      plan->source = 0;
      return;
    }
    // Stands only when no later step exceeds 1000, that is, when maxD is exactly 1000. Steps 200,
    // 800, 3000, 4000 give candidate 2.
    plan->source = n - 2;
    for (MLong i = 1; i + 1 < n; ++i)
      if (D[i] > 1000) {
        plan->source = i;  // the candidate just before the jump
        break;
      }
    return;
  }

  // Larger or irregular jumps: choose by agreement with the depth mask.
  MLong C = 0, kC = 0;
  for (MLong k = 0; k + 1 < n; ++k)
    if (c[k] > C) {
      C = c[k];
      kC = k;
    }
  // The last candidate, with the largest offset, competes only when no earlier one scores above
  // 32.
  if (C <= 32 && c[n - 1] > C) {
    C = c[n - 1];
    kC = n - 1;
  }
  bool ruleR;
  if (C <= 52) {
    plan->source = OBJSEL_DEPTH_MASK;
    ruleR = !f->facesDropped;
  } else {
    plan->source = kC;
    if (C > 75 || plan->strongRise) {
      ruleR = !f->facesDropped;
    } else if (f->facesDropped) {
      ruleR = false;
    } else {
      plan->joinDepth = f->denseCount <= 109;
      ruleR = true;
    }
  }
  // For sources other than the depth mask this leaves C in 53..64.
  if (ruleR && C <= 64 && f->denseCount <= 89 && c[0] < c[1] && c[1] < c[2])
    plan->useDilated = 1;
}

void objSubstruct(MRECT *box, MHandle h, const ImageRec *a0, const ImageRec *a1) {
  if (!box) return;
  *box = MRECT{0, 0, 0, 0};
  if (!a0 || !ZEPBASE_CHECK(a1) || !ZEPBASE_CHECK(a0->width == a1->width) ||
      !ZEPBASE_CHECK(a0->height == a1->height))
    return;
  ImageRec *c = createimg(h, a0->width, a0->height, 8, 1);
  if (!c) return;  // the box stays all zero
  for (int32_t y = 0; y < a0->height; ++y) {
    const uint8_t *p0 = a0->rowPtrs[y], *p1 = a1->rowPtrs[y];
    uint8_t *o = c->rowPtrs[y];
    // One-sided: pixels that only a0 has are ignored.
    for (int32_t x = 0; x < a0->width; ++x) o[x] = p1[x] > p0[x] ? 255 : 0;
  }
  int32_t b[4];
  img_bbox(b, c);
  *box = MRECT{b[0], b[1], b[2], b[3]};
  release_img(h, &c);
}

void zepMask_Shrink(MByte *mask, MByte *scratch, MLong w, MLong h, MLong pitch) {
  if (!mask || !scratch || w < 1 || h < 1 || pitch < w) return;
  // Results go to scratch so that later pixels still test unshrunk neighbours.
  for (MLong y = 1; y + 1 < h; ++y) {
    const MByte *up = mask + (y - 1) * pitch, *row = mask + y * pitch, *down = row + pitch;
    MByte *out = scratch + y * pitch;
    for (MLong x = 1; x + 1 < w; ++x)
      out[x] = (row[x] && row[x - 1] && row[x + 1] && up[x] && down[x]) ? 255 : 0;
  }
  // Copies border and row padding too, so the caller must have set those bytes in scratch.
  memcpy(mask, scratch, (size_t)h * (size_t)pitch);
}

}  // extern "C"
