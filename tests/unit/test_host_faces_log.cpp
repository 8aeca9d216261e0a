// Host face engine (scanning and scripted) and the Android log capture.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "android/log.h"
#include "vantrel.h"
#include "vantrel_testhooks.h"

namespace {

// The detector's result record with its buffers, as the bridge builds it.
struct FaceResultBuffers {
  // Fills both output arrays with 0x7F bytes, so an entry the detector never writes still reads
  // 0x7F7F7F7F as a 32-bit value. The result record points into this same object, so a copy would
  // still point at the first object's arrays.
  FaceResultBuffers() {
    memset(rects, 0x7F, sizeof rects);
    memset(orients, 0x7F, sizeof orients);
    res.prcFace = rects;
    res.plReserved1 = r1;
    res.plOrient = orients;
    res.plReserved2 = r2;
    res.plReserved3 = r3;
  }
  MRECT rects[HOST_FACE_MAX + 2];  // two spare entries must stay untouched
  MLong orients[HOST_FACE_MAX + 2];
  MLong r1[HOST_FACE_MAX], r2[HOST_FACE_MAX], r3[HOST_FACE_MAX];
  // The brace initialiser runs before the constructor body, so it zeroes the record first and the
  // pointers set in the body stay.
  HostFaceResult res = {};
};

// Owns a heap block and the memory manager built on it. The manager's handle is only good while
// this object lives, so engines made from it must be shut down before it leaves scope.
struct FaceManager {
  FaceManager() {
    block = MMemAlloc(nullptr, kSize);
    mgr = MMemMgrCreate(block, kSize);
  }
  // The manager goes first because it was created on top of the block; the block can only be
  // released once nothing uses it.
  ~FaceManager() {
    MMemMgrDestroy(mgr);
    MMemFree(nullptr, block);
  }
  static constexpr MLong kSize = 1 << 20;
  void *block;
  MHandle mgr;
};

// Gives each test an all-zero 64x48 NV21 frame. The hooks are reset on both sides of a test, so
// counters start at zero and a script left by one test cannot steer the next.
class HostFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel_hook_reset();
    image.u32PixelArrayFormat = KELM_PAF_NV21;
    image.i32Width = 64;
    image.i32Height = 48;
    image.ppu8Plane[0] = pixels;
    // Chroma follows the 64 * 48 = 3072 luma bytes directly and fills the remaining 1536 bytes of
    // the array.
    image.ppu8Plane[1] = pixels + 64 * 48;
    image.pi32Pitch[0] = image.pi32Pitch[1] = 64;
  }
  void TearDown() override { vantrel_hook_reset(); }
  MByte pixels[64 * 48 * 3 / 2] = {};
  TORQOFFSCREEN image = {};
};

TEST_F(HostFaces, BlankFrameHasNoFace) {
  FaceManager fm;
  MHandle engine = nullptr;
  ASSERT_EQ(HUX_InitialFaceEngine(fm.mgr, &engine, 8, 30, 10), VANTREL_OK);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(vantrel_hook_mgr_live(fm.mgr), 2);  // the record and its face cascade come from the manager
  FaceResultBuffers out;
  // A value the scan would not give, so the zero below proves that the detector wrote the count
  // itself.
  out.res.lFaceNum = 99;
  EXPECT_EQ(HUX_StillImageFaceDetection(fm.mgr, engine, &image, &out.res, 0, 0, 0, 0), VANTREL_OK);
  EXPECT_EQ(out.res.lFaceNum, 0);
  EXPECT_EQ(HUX_StillImageFaceDetection(fm.mgr, nullptr, &image, &out.res, 0, 0, 0, 0), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(HUX_StillImageFaceDetection(fm.mgr, engine, nullptr, &out.res, 0, 0, 0, 0), VANTREL_ERR_INVALID_PARAM);
  EXPECT_EQ(HUX_StillImageFaceDetection(fm.mgr, engine, &image, nullptr, 0, 0, 0, 0), VANTREL_ERR_INVALID_PARAM);
  // Refused calls count too: one real scan and three with a null argument make four.
  EXPECT_EQ(vantrel_hook_detector_calls(), 4);
  EXPECT_EQ(vantrel_hook_engine_inits(), 1);
  EXPECT_EQ(HUX_UninitialFaceEngine(fm.mgr, engine), VANTREL_OK);
  // Shutting the engine down must give back both allocations seen after start-up.
  EXPECT_EQ(vantrel_hook_mgr_live(fm.mgr), 0);
  // The clean-up roads of the bridge: nothing was started.
  EXPECT_EQ(HUX_UninitialFaceEngine(nullptr, nullptr), VANTREL_OK);
  // Shutting down a null engine is a success, so clean-up code may call it without checking;
  // starting one with no place for the handle is an error.
  EXPECT_EQ(HUX_UninitialFaceEngine(fm.mgr, nullptr), VANTREL_OK);
  EXPECT_EQ(HUX_InitialFaceEngine(fm.mgr, nullptr, 8, 30, 10), VANTREL_ERR_INVALID_PARAM);
}

TEST_F(HostFaces, ScriptedResults) {
  MRECT rects[12];
  MLong orients[12];
  for (int i = 0; i < 12; i++) {
    // Every rectangle is different, so a mixed-up entry shows. For i = 3 it is left 30, top 23,
    // right 60, bottom 63.
    rects[i] = {10 * i, 20 + i, 10 * i + 30, 60 + i};
    orients[i] = 1 + i % 12;
  }
  struct Case {
    const char *name;
    MRESULT detectCode;
    MLong count;
    // Entries expected in the arrays, which can be fewer than the reported count: 12 scripted
    // faces report 12 but fill 10. A caller must therefore cap the count before using it as an
    // array bound.
    MLong written;
  };
  const Case cases[] = {
      {"one face", 0, 1, 1},
      {"ten faces", 0, 10, 10},
      {"more than ten: count reported, ten written", 0, 12, 10},
      {"failure code with faces", 7, 2, 2},
      {"no face", 0, 0, 0},
  };
  FaceManager fm;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vantrel_hook_script_faces(0, c.detectCode, c.count, rects, orients);
    MHandle engine = nullptr;
    ASSERT_EQ(HUX_InitialFaceEngine(fm.mgr, &engine, 8, 30, 10), VANTREL_OK);
    FaceResultBuffers out;
    // The scripted code comes back unchanged, and in the case with code 7 the faces are still
    // delivered beside it.
    EXPECT_EQ(HUX_StillImageFaceDetection(fm.mgr, engine, &image, &out.res, 0, 0, 0, 0), c.detectCode);
    EXPECT_EQ(out.res.lFaceNum, c.count);
    // Goes two entries past HOST_FACE_MAX to look at the spare ones as well, which must keep their
    // fill pattern in each case.
    for (int i = 0; i < HOST_FACE_MAX + 2; i++) {
      if (i < c.written) {
        EXPECT_EQ(memcmp(&out.rects[i], &rects[i], sizeof(MRECT)), 0) << i;
        EXPECT_EQ(out.orients[i], orients[i]) << i;
      } else {
        EXPECT_EQ(out.rects[i].left, 0x7F7F7F7F) << "entry " << i << " written";
        EXPECT_EQ(out.orients[i], 0x7F7F7F7F) << "entry " << i << " written";
      }
    }
    EXPECT_EQ(HUX_UninitialFaceEngine(fm.mgr, engine), VANTREL_OK);
  }
  // One scan for each of the five cases; the counter runs on across engines because nothing resets
  // it inside the loop.
  EXPECT_EQ(vantrel_hook_detector_calls(), 5);

  // A scripted start-up failure gives no engine and no memory taken.
  vantrel_hook_script_faces(0x55, 0, 0, nullptr, nullptr);
  // Starts as a non-null dummy, so the null check below proves that the failed start-up cleared
  // the handle.
  MHandle engine = (MHandle)&fm;
  EXPECT_EQ(HUX_InitialFaceEngine(fm.mgr, &engine, 8, 30, 10), 0x55);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(vantrel_hook_mgr_live(fm.mgr), 0);

  // Out of memory in the face manager.
  vantrel_hook_reset();
  // Makes the first allocation after this call fail, which is the engine's own record.
  vantrel_hook_fail_alloc(fm.mgr, 1);
  EXPECT_EQ(HUX_InitialFaceEngine(fm.mgr, &engine, 8, 30, 10), VANTREL_ERR_NO_MEMORY);
  EXPECT_EQ(engine, nullptr);

  // Reset returns to the default engine.
  vantrel_hook_script_faces(0, 0, 3, rects, orients);
  // The three scripted faces are dropped before any engine sees them, so the blank frame below
  // must give zero faces again.
  vantrel_hook_reset();
  ASSERT_EQ(HUX_InitialFaceEngine(fm.mgr, &engine, 8, 30, 10), VANTREL_OK);
  FaceResultBuffers out;
  EXPECT_EQ(HUX_StillImageFaceDetection(fm.mgr, engine, &image, &out.res, 0, 0, 0, 0), VANTREL_OK);
  EXPECT_EQ(out.res.lFaceNum, 0);
  // The reset also cleared the call counter, so only the scan just made is counted.
  EXPECT_EQ(vantrel_hook_detector_calls(), 1);
  HUX_UninitialFaceEngine(fm.mgr, engine);
}

// Starts each test with mirroring to stderr off, so only a test that turns it on prints its log
// lines.
class HostLog : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel_hook_reset();
    vantrel_hook_log_mirror(0);
  }
  void TearDown() override { vantrel_hook_reset(); }
  static std::string text(int i, int *prio = nullptr, std::string *tag = nullptr) {
    char t[64], x[2048];
    int p = vantrel_hook_log_get(i, t, sizeof t, x, sizeof x);
    if (prio) *prio = p;
    if (tag) *tag = t;
    return p < 0 ? std::string("<none>") : std::string(x);
  }
};

TEST_F(HostLog, LinesKeptExactlyAndMirrored) {
  vantrel_hook_log_mirror(1);
  testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_DEBUG, "libvantrel", "###JNI LOG: jpeg buffer length: %d", 1234);
  __android_log_print(ANDROID_LOG_ERROR, "libvantrel", "###JNI Error: doDefocus faces=%d", 1);
  __android_log_print(4, "Sorvanti", " global.pMem Created");
  // An empty message still makes a line: it is mirrored, counted and kept as an empty string.
  __android_log_print(ANDROID_LOG_DEBUG, "libvantrel", "%s", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "D/libvantrel: ###JNI LOG: jpeg buffer length: 1234\n"
            "E/libvantrel: ###JNI Error: doDefocus faces=1\n"
            "I/Sorvanti:  global.pMem Created\n"
            "D/libvantrel: \n");
  ASSERT_EQ(vantrel_hook_log_count(), 4);
  int prio;
  std::string tag;
  EXPECT_EQ(text(0, &prio, &tag), "###JNI LOG: jpeg buffer length: 1234");
  EXPECT_EQ(prio, 3);
  EXPECT_EQ(tag, "libvantrel");
  EXPECT_EQ(text(1, &prio), "###JNI Error: doDefocus faces=1");
  EXPECT_EQ(prio, 6);
  EXPECT_EQ(text(2, &prio, &tag), " global.pMem Created");
  EXPECT_EQ(prio, 4);
  EXPECT_EQ(tag, "Sorvanti");
  EXPECT_EQ(text(3), "");
  EXPECT_EQ(vantrel_hook_log_get(4, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(vantrel_hook_log_get(-1, nullptr, 0, nullptr, 0), -1);

  // Small caller buffers are filled and terminated, never overrun.
  char t[5], x[8];
  memset(x, 'z', sizeof x);
  // The sizes include the terminator: 5 bytes hold "libv" and 6 hold "###JN". Only 6 of the 8
  // bytes of x are offered, so x[6] must keep its 'z'. The priority is returned even when the text
  // is cut.
  EXPECT_EQ(vantrel_hook_log_get(0, t, sizeof t, x, 6), 3);
  EXPECT_STREQ(t, "libv");
  EXPECT_STREQ(x, "###JN");
  EXPECT_EQ(x[6], 'z');

  // Mirror off: kept but not printed.
  vantrel_hook_log_mirror(0);
  testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_DEBUG, "t", "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Clearing was not called in between, so this line follows the four earlier ones at index 4.
  EXPECT_EQ(text(4), "quiet");
  vantrel_hook_log_clear();
  EXPECT_EQ(vantrel_hook_log_count(), 0);
}

TEST_F(HostLog, RingKeepsTheLastLines) {
  for (int i = 0; i < 1300; i++) __android_log_print(ANDROID_LOG_DEBUG, "ring", "line %d", i);
  ASSERT_EQ(vantrel_hook_log_count(), 512);
  // Of 1300 lines the last 512 stay, so the oldest left is 1300 - 512 = 788.
  EXPECT_EQ(text(0), "line 788");
  EXPECT_EQ(text(511), "line 1299");
  // Long lines are cut, not overrun.
  std::string longText(5000, 'q');
  __android_log_print(ANDROID_LOG_ERROR, "ring", "%s|end", longText.c_str());
  std::string kept = text(511);
  EXPECT_GT(kept.size(), 500u);
  // The helper's buffer can hold 2047 characters, so a shorter result shows that the log made the
  // cut and not the helper.
  EXPECT_LT(kept.size(), 2047u);
  // Only 'q' is left, so the cut took the end of the message, "|end" included.
  EXPECT_EQ(kept.find_first_not_of('q'), std::string::npos);
  EXPECT_EQ(text(0), "line 789");
}

// Four threads write 100 lines each, and 400 lines fit in the ring of 512, so none may be missing.
// Threads may interleave in any way; only the order within one thread is checked.
TEST_F(HostLog, ThreadsLogAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; i++) __android_log_print(ANDROID_LOG_DEBUG, "mt", "thread %d line %d", t, i);
    });
  for (auto &th : threads) th.join();
  ASSERT_EQ(vantrel_hook_log_count(), 400);
  // Holds the last number seen from each thread. Starting at -1 makes 0 the first one expected.
  int last[4] = {-1, -1, -1, -1};
  for (int i = 0; i < 400; i++) {
    int t = -1, n = -1;
    ASSERT_EQ(sscanf(text(i).c_str(), "thread %d line %d", &t, &n), 2) << text(i);
    ASSERT_TRUE(t >= 0 && t < 4);
    EXPECT_EQ(n, last[t] + 1) << "lines of one thread kept in order";
    last[t] = n;
  }
}

}  // namespace
