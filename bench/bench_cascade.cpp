// Face detection on a 640x480 luma plane: the stump cascade scan (the
// library's 12-stage model with its face prefilters, and the stand-in host
// engine's 22-stage model) beside OpenCV's CascadeClassifier on the same
// public XML. Family "facescan/".
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "face/models.h"
#include "face/plox_cascade.h"
#include "face/wqcore/wq_core.h"
#include "vantrel.h"

extern "C" {
// Declared without a bound, so the table can be passed by address here but sizeof cannot be taken
// on it. The C linkage has to match the one at its definition or the link fails.
extern const unsigned char hostFaceModel[];
}

namespace bench {
namespace {

constexpr int kW = 640, kH = 480;
const char *kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char *kXml = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml";

// The astronaut photo scaled to 640x480 (her face about 100 x 80 pixels).
const cv::Mat &luma() {
  // The lambda runs once, on the first call, and later calls return the same Mat. The benchmarks
  // below call luma() before their timed loops, so decoding and scaling stay out of the figures.
  static cv::Mat m = [] {
    cv::Mat g = cv::imread(kPhoto, cv::IMREAD_GRAYSCALE);
    // imread reports an unreadable file by an empty Mat and not by an exception, so it must be
    // tested before resize. The exit ends the whole bench process, not just this family.
    if (g.empty()) {
      fprintf(stderr, "facescan: cannot read %s (python3-skimage)\n", kPhoto);
      exit(1);
    }
    cv::Mat out;
    // Both axes are scaled on their own, so a photo that is not 4:3 is stretched. The output Mat
    // is freshly allocated and therefore has no gaps between rows, which the flat copies of kW *
    // kH bytes further down rely on.
    cv::resize(g, out, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    return out;
  }();
  return m;
}

void BM_FaceScan_Defocus(benchmark::State &st) {
  const bool whole = st.range(0) != 0;
  wqHidHaarClassifierCascade *c = plox_LoadHidCascade(nullptr, whole ? hostFaceModel : wqFaceModel);
  const cv::Mat &g = luma();
  // The mask is half the frame in each direction, 320 x 240 = 76800 bytes. It holds 255
  // throughout, so it favours no region.
  std::vector<uint8_t> px(g.data, g.data + (size_t)kW * kH), mask((size_t)kW * kH / 4, 255);
  // The two image headers point into px and mask, so both vectors must keep their size and stay
  // alive until the last scan.
  wqImage im = {WQ_IMAGE_TAG, kW, kH, WQ_DEPTH_8U, 1, kW, px.data()};
  wqImage mk = {WQ_IMAGE_TAG, kW / 2, kH / 2, WQ_DEPTH_8U, 1, kW / 2, mask.data()};
  wqMemStorage *storage = wqCreateMemStorage(0, nullptr);
  int faces = 0, strong = 0;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    // The storage is cleared at the head of a round and not after the scan, because the elements
    // of the sequence are still read further down in the same round.
    wqClearMemStorage(storage, nullptr);
    int32_t confirmed = 0;
    wqSeq *s = plox_wqHaarDetectObjects(nullptr, &im, &mk, c, storage, 1.2, 0, &confirmed, nullptr, nullptr, 0);
    // A null sequence is recorded as -1, which keeps it apart from a scan that found 0 groups. The
    // counting loop tests s again for the same reason.
    faces = s ? s->total : -1;
    strong = 0;
    for (int i = 0; s && i < s->total; i++)
      strong += ((const wqHaarDetection *)wqGetSeqElem(s, i, nullptr))->neighbors >= 3;
    benchmark::DoNotOptimize(faces);
  }
  st.counters["groups"] = faces;
  st.counters["groups_3"] = strong;
  st.SetLabel(std::string(whole ? "22" : "12") + "-stage stump cascade, kind 0, factor 1.2, " +
              std::to_string(faces) + " groups (" + std::to_string(strong) + " of 3+ windows)");
  // The counts were copied into plain ints, so the counters and the label no longer need the
  // sequence when its storage goes.
  wqReleaseMemStorage(&storage, nullptr);
  plox_wqReleaseHidHaarClassifierCascade(&c, nullptr);
}

// The stand-in host engine's whole scan: NV21 frame, three turns, factor 1.1.
void BM_FaceScan_HostEngine(benchmark::State &st) {
  const MLong kBlock = 10 << 20;
  void *block = MMemAlloc(nullptr, kBlock);
  MHandle mgr = MMemMgrCreate(block, kBlock);
  MHandle engine = nullptr;
  HUX_InitialFaceEngine(mgr, &engine, 8, 30, 10);
  const cv::Mat &g = luma();
  // An NV21 frame takes 640 * 480 * 3 / 2 = 460800 bytes. The first 307200 are overwritten with
  // luma, and the remaining 128s are neutral chroma, so the frame is plain gray.
  std::vector<MByte> nv21((size_t)kW * kH * 3 / 2, 128);
  memcpy(nv21.data(), g.data, (size_t)kW * kH);
  TORQOFFSCREEN d = {};
  d.u32PixelArrayFormat = 0x802;
  d.i32Width = kW;
  d.i32Height = kH;
  d.ppu8Plane[0] = nv21.data();
  d.ppu8Plane[1] = nv21.data() + (size_t)kW * kH;
  // Chroma has half the columns but two bytes per sample pair, so its rows are as long as the luma
  // rows and one pitch serves both planes.
  d.pi32Pitch[0] = d.pi32Pitch[1] = kW;
  MRECT rects[HOST_FACE_MAX];
  MLong orients[HOST_FACE_MAX], r1[HOST_FACE_MAX], r2[HOST_FACE_MAX], r3[HOST_FACE_MAX];
  // The result struct refers to arrays in this stack frame, each with room for HOST_FACE_MAX
  // entries. The same struct is handed in again on every round, so the count reported below is the
  // one left by the last round.
  HostFaceResult res = {rects, r1, 0, orients, r2, r3};
  ProcessCpu cpu(st);
  for (auto _ : st) {
    HUX_StillImageFaceDetection(mgr, engine, &d, &res, 0, 0, 0, 0);
    benchmark::DoNotOptimize(res.lFaceNum);
  }
  st.counters["faces"] = res.lFaceNum;
  st.SetLabel("HUX_StillImageFaceDetection, 22 stages, upright and both quarter turns, factor 1.1, " +
              std::to_string(res.lFaceNum) + " faces");
  // Teardown runs against the order of creation: the engine was made with the manager, and the
  // manager lives in the block.
  HUX_UninitialFaceEngine(mgr, engine);
  MMemMgrDestroy(mgr);
  MMemFree(nullptr, block);
}

void BM_FaceScan_OpenCV(benchmark::State &st) {
  cv::CascadeClassifier cv;
  // load returns false when the XML cannot be read. Only this benchmark is skipped then, whereas a
  // missing photo ends the process.
  if (!cv.load(kXml)) {
    st.SkipWithError("haarcascade_frontalface_alt.xml (opencv-data) is missing");
    return;
  }
  const cv::Mat &g = luma();
  std::vector<cv::Rect> found;
  ProcessCpu cpu(st);
  for (auto _ : st) {
    // The 40x40 minimum leaves out smaller windows, so fewer scales are scanned than without it.
    cv.detectMultiScale(g, found, 1.2, 3, 0, cv::Size(40, 40));
    benchmark::DoNotOptimize(found.data());
  }
  st.counters["groups_3"] = (double)found.size();
  st.SetLabel("CascadeClassifier alt (22 stages), factor 1.2, 3 neighbours, min 40x40, " +
              std::to_string(found.size()) + " faces");
}

int register_all() {
  auto common = [](benchmark::internal::Benchmark *b) {
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
  };
  // Arg(0) reaches the function as st.range(0) and picks the 12-stage model. Arg(1) on the next
  // line picks the 22-stage one.
  common(benchmark::RegisterBenchmark("facescan/defocus", BM_FaceScan_Defocus)->Arg(0));
  common(benchmark::RegisterBenchmark("facescan/defocus_22stages", BM_FaceScan_Defocus)->Arg(1));
  common(benchmark::RegisterBenchmark("facescan/host_engine", BM_FaceScan_HostEngine));
  common(benchmark::RegisterBenchmark("facescan/opencv", BM_FaceScan_OpenCV));
  return 0;
}

// The initialiser is there for its side effect: it registers the family during static
// initialisation, before main runs. That is why register_all returns a value at all.
const int registered = register_all();

}  // namespace
}  // namespace bench
