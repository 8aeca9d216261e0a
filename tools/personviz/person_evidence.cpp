// Person evidence of one photo, drawn into a PNG: the work image with the
// face rectangle, the 26 head points and the head and body polygons; the
// face mask; the graded head/body priors of both size factors; the skin
// map with the face skin fill.
//
//   person_evidence PHOTO LEFT,TOP,RIGHT,BOTTOM OUT.png [TRUTH.png]
//
// The face rectangle is in photo pixels (right and bottom exclusive). With
// a truth mask (255 on the person, photo size) it also prints the share of
// "certainly person" prior pixels outside the truth and of "certainly
// background" pixels inside it. OpenCV reads and writes the images and
// draws; everything measured comes from the library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image/imagerec.h"
#include "image/resize_bl.h"
#include "image/zepcolor.h"
#include "kelm_context.h"
#include "segment/facemask.h"
#include "segment/featadapt.h"
#include "segment/headbody.h"
#include "segment/skin.h"
#include "vantrel.h"

namespace {

// False colours of the trimap codes.
cv::Vec3b CodeColour(int v) {
  switch (v) {
    case 0: return {40, 20, 20};
    case 35: return {120, 60, 40};
    case 70: return {200, 120, 40};
    case 105: return {240, 200, 80};
    case 140: return {60, 60, 160};
    case 175: return {60, 140, 230};
    case 210: return {80, 220, 250};
    case 235: return {200, 120, 255};
    case 255: return {255, 255, 255};
    default: return {0, 255, 0};
  }
}

cv::Mat Codes(const uint8_t *px, int w, int h, int pitch) {
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.at<cv::Vec3b>(y, x) = CodeColour(px[(size_t)y * pitch + x]);
  return out;
}

void Label(cv::Mat &m, const std::string &text) {
  cv::putText(m, text, {4, 14}, cv::FONT_HERSHEY_SIMPLEX, 0.4, {0, 0, 0}, 3);
  cv::putText(m, text, {4, 14}, cv::FONT_HERSHEY_SIMPLEX, 0.4, {255, 255, 255}, 1);
}

void Poly(cv::Mat &m, const ZepPolygon &p, cv::Scalar c) {
  std::vector<cv::Point> v;
  for (int i = 0; i < p.count; ++i) v.emplace_back(p.points[i].x, p.points[i].y);
  cv::polylines(m, v, true, c, 1);
}

int Fail(const char *what, int rc) {
  fprintf(stderr, "person_evidence: %s failed with %d\n", what, rc);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s PHOTO LEFT,TOP,RIGHT,BOTTOM OUT.png [TRUTH.png]\n", argv[0]);
    return 2;
  }
  cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
  int fl, ft, fr, fb;
  if (photo.empty() || sscanf(argv[2], "%d,%d,%d,%d", &fl, &ft, &fr, &fb) != 4 || fr <= fl ||
      fb <= ft) {
    fprintf(stderr, "person_evidence: cannot read the photo or the face rectangle\n");
    return 2;
  }
  // Work size: longer side 320, both even.
  const float scale = 320.0f / (float)std::max(photo.cols, photo.rows);
  const int w = ((int)(photo.cols * scale)) & ~1, h = ((int)(photo.rows * scale)) & ~1;
  cv::Mat work;
  cv::resize(photo, work, {w, h}, 0, 0, cv::INTER_AREA);
  const int cp = (3 * w + 3) & ~3, P = (w + 3) & ~3;
  std::vector<uint8_t> bgr((size_t)cp * (h + 12), 0), mask((size_t)P * h, 0), conf((size_t)P * h, 0);
  std::vector<uint8_t> scratch((size_t)2 * P * h, 0);
  for (int y = 0; y < h; ++y) memcpy(&bgr[(size_t)y * cp], work.ptr(y), (size_t)3 * w);

  ZepParam p{};
  p.lScaleWidth = w;
  p.lScaleHeight = h;
  p.lColorPitch = cp;
  p.lGrayPitch = P;
  p.pu8ColorBuf = bgr.data();
  p.pu8MaskBuf = mask.data();
  p.pu8ConfBuf = conf.data();
  p.pu8RotBuf = scratch.data();
  p.fScale = scale;
  p.lFaceOrient = 1;
  p.lFaceNum = 1;
  p.rcFace[0] = MRECT{fl, ft, fr, fb};
  p.rcPersonBox = MRECT{w, h, 0, 0};

  // Half-size 4:2:2 image at the start of the scratch block.
  const int hw = ((w / 2) + 1) & ~1, hh = ((h / 2) + 1) & ~1;
  cv::Mat half;
  cv::resize(work, half, {hw, hh}, 0, 0, cv::INTER_LINEAR);
  zepBGRIMG2YUYV(half.data, (int32_t)half.step, scratch.data(), 2 * hw, hw, hh);
  ZepImg yuv{};
  yuv.width = hw;
  yuv.height = hh;
  yuv.format = ZEPIMG_YUYV;
  yuv.pitch[0] = 2 * hw;
  yuv.block = scratch.data();

  // Work rectangle of the face, as the person mask builder forms it.
  auto rnd = [&](int v) { return (int)((float)v * scale + 0.5f); };
  const MRECT rect = {std::max(rnd(fl) - 5, 0), std::max(rnd(ft) - 5, 0),
                      std::min(rnd(fr) + 5, w), std::min(rnd(fb) + 5, h)};
  FaceLandmarks L{};
  int32_t fw = 0, fh = 0;
  ZepPoint centre;
  int rc = zepFeatureDetect(nullptr, &p, &rect, &yuv, &fw, &fh, L, &centre);
  if (rc) return Fail("feature detection", rc);
  cv::Mat adapterMask(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y) memcpy(adapterMask.ptr(y), &scratch[(size_t)(P * h + y * P)], (size_t)w);

  // Priors: factor 14 into the prior image, factor 10 into the work mask.
  std::vector<uint8_t> prior((size_t)P * h, 0);
  ImageRec *priorRec = createimg_pesudo(nullptr, prior.data(), w, h, 8, 1, P);
  ImageRec *maskRec = createimg_pesudo(nullptr, mask.data(), w, h, 8, 1, P);
  ZepPolygon head[4], body[4], head10[4], body10[4];
  if ((rc = zepHeadBodyDefine(nullptr, &p, fw, fh, L, head, body, 14))) return Fail("define", rc);
  if ((rc = zepHeadBodyFill(nullptr, priorRec, &p, head, body))) return Fail("fill", rc);
  if ((rc = zepHeadBodyDefine(nullptr, &p, fw, fh, L, head10, body10, 10))) return Fail("define", rc);
  if ((rc = zepHeadBodyFill(nullptr, maskRec, &p, head10, body10))) return Fail("fill", rc);

  // Face mask of every face (mode 3) on the half-size image, resized; the
  // skin map; the face skin fill into the work mask.
  const int mp = (hw + 3) & ~3;
  std::vector<uint8_t> fmask((size_t)mp * hh, 0), skinWork((size_t)P * h, 0), skinMap((size_t)P * h, 0);
  ZepMask zm = {fmask.data(), mp, hw, hh, 0, 0, 0, 0};
  const MRECT halfRect = {rect.left >> 1, rect.top >> 1, (rect.right + 1) >> 1, (rect.bottom + 1) >> 1};
  const FaceMaskParams prm = {3, 1, 1};
  const int maskRc = zepFaceMaskFromFaceRect(nullptr, &yuv, &halfRect, 1, &prm, &zm);
  if (maskRc == 0) {
    if ((rc = zepImageResize_BL_C1(nullptr, fmask.data(), hw, hh, mp, skinWork.data(), w, h, P)))
      return Fail("resize", rc);
    if ((rc = zepSkinRegionRefine(nullptr, skinWork.data(), w, h, P, &rect, 1, skinMap.data())))
      return Fail("skin refinement", rc);
    cv::Mat softMask(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) memcpy(softMask.ptr(y), &skinWork[(size_t)y * P], (size_t)w);
    adapterMask = adapterMask | softMask;  // shown together: both are face masks
    if ((rc = zepMutiFillFace(nullptr, &p, skinWork.data(), w, h, P, nullptr)))
      return Fail("face fill", rc);
  } else {
    fprintf(stderr, "person_evidence: no face mask (%d): skin map and face fill left out\n", maskRc);
  }

  // Panels.
  cv::Mat a = work.clone();
  cv::rectangle(a, {rect.left, rect.top}, {rect.right - 1, rect.bottom - 1}, {0, 255, 255}, 1);
  for (int k = 0; k < 4; ++k) {
    Poly(a, head[k], cv::Scalar(0, 255 - 50 * k, 50 * k));
    Poly(a, body[k], cv::Scalar(255 - 50 * k, 50 * k, 0));
  }
  for (int i = 0; i < ZEP_HEAD_POINTS; ++i) {
    const cv::Point q(L[i].x, L[i].y);
    cv::circle(a, q, 2, i < 15 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 255), -1);
    cv::putText(a, std::to_string(i), q + cv::Point(2, -2), cv::FONT_HERSHEY_PLAIN, 0.6,
                {255, 255, 255}, 1);
  }
  Label(a, "head points, polygons");
  cv::Mat b;
  cv::cvtColor(adapterMask, b, cv::COLOR_GRAY2BGR);
  Label(b, "face masks");
  cv::Mat c = Codes(prior.data(), w, h, P);
  Label(c, "prior, factor 14");
  cv::Mat d = Codes(mask.data(), w, h, P);
  Label(d, "prior 10 + face skin 235");
  cv::Mat e = Codes(skinMap.data(), w, h, P);
  Label(e, "skin map 210 / 70");
  cv::Mat f = work * 0.5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask[(size_t)y * P + x] == 235) f.at<cv::Vec3b>(y, x) = {200, 120, 255};
  Label(f, "face skin fill");
  cv::Mat top, bottom, all;
  cv::hconcat(std::vector<cv::Mat>{a, b, c}, top);
  cv::hconcat(std::vector<cv::Mat>{d, e, f}, bottom);
  cv::vconcat(top, bottom, all);
  cv::resize(all, all, {}, 2.0, 2.0, cv::INTER_NEAREST);
  if (!cv::imwrite(argv[3], all)) {
    fprintf(stderr, "person_evidence: cannot write %s\n", argv[3]);
    return 1;
  }
  printf("work %dx%d, face width %d, face height %d, centre (%d, %d), face mask %d\n", w, h, fw, fh,
         centre.x, centre.y, maskRc);
  for (int i = 0; i < ZEP_HEAD_POINTS; ++i) printf("P%d=(%d,%d)%s", i, L[i].x, L[i].y, i % 9 == 8 ? "\n" : " ");
  printf("\n");

  if (argc > 4) {
    cv::Mat truth = cv::imread(argv[4], cv::IMREAD_GRAYSCALE);
    if (truth.empty()) {
      fprintf(stderr, "person_evidence: cannot read %s\n", argv[4]);
      return 2;
    }
    cv::resize(truth, truth, {w, h}, 0, 0, cv::INTER_AREA);
    const uint8_t *priors[2] = {prior.data(), nullptr};
    std::vector<uint8_t> prior10((size_t)P * h, 0);
    ImageRec *r10 = createimg_pesudo(nullptr, prior10.data(), w, h, 8, 1, P);
    zepHeadBodyFill(nullptr, r10, &p, head10, body10);
    release_img_pesudo(nullptr, &r10);
    priors[1] = prior10.data();
    const int factors[2] = {14, 10};
    for (int k = 0; k < 2; ++k) {
      long sure = 0, sureWrong = 0, bg = 0, bgWrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int v = priors[k][(size_t)y * P + x];
          const bool person = truth.at<uint8_t>(y, x) >= 128;
          if (v == 255) { ++sure; sureWrong += !person; }
          if (v == 0) { ++bg; bgWrong += person; }
        }
      printf("factor %d: certainly person %ld px, %.4f outside the truth; certainly background "
             "%ld px, %.4f inside the truth\n",
             factors[k], sure, sure ? (double)sureWrong / sure : 0.0, bg,
             bg ? (double)bgWrong / bg : 0.0);
    }
  }
  MMemFree(nullptr, head[0].points);
  MMemFree(nullptr, head10[0].points);
  release_img_pesudo(nullptr, &priorRec);
  release_img_pesudo(nullptr, &maskRec);
  return 0;
}
