// Thread wrappers, including the run-on-caller road when no thread starts.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

#include "image/mthread.h"
#include "thread_refusal.h"

namespace {

struct Job {
  int in;
  int out;
  pthread_t ran_on;
};

void *square(void *arg) {
  Job *j = static_cast<Job *>(arg);
  j->out = j->in * j->in;
  j->ran_on = pthread_self();
  return nullptr;
}

TEST(MThread, WorkersWriteTheirRecordsVisibleAfterJoin) {
  Job jobs[4];
  ThreadHandle h[4];
  for (int i = 0; i < 4; ++i) {
    jobs[i] = {i + 3, 0, {}};
    h[i] = sorvanti_MThreadCreate(square, &jobs[i]);
    ASSERT_NE(h[i], 0u);
  }
  for (int i = 0; i < 4; ++i) {
    ThreadHandle before = h[i];
    EXPECT_EQ(MThreadJoinExit(&h[i]), 0);
    EXPECT_EQ(h[i], before);  // the wait does not clear the handle
    EXPECT_EQ(jobs[i].out, (i + 3) * (i + 3));
    EXPECT_FALSE(pthread_equal(jobs[i].ran_on, pthread_self()));
  }
}

TEST(MThread, NullAndZeroHandlesReturnAtOnce) {
  EXPECT_EQ(sorvanti_MThreadCreate(nullptr, nullptr), 0u);
  EXPECT_EQ(sorvanti_MThreadCreateOrRun(nullptr, nullptr), 0u);
  ThreadHandle zero = 0;
  EXPECT_EQ(MThreadJoinExit(nullptr), 0);
  EXPECT_EQ(MThreadJoinExit(&zero), 0);
  EXPECT_EQ(sorvanti_MThreadExit(0), 0);
  EXPECT_EQ(sorvanti_MThreadDestory(0), 0);

  Job j = {5, 0, {}};
  ThreadHandle h = sorvanti_MThreadCreate(square, &j);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(sorvanti_MThreadDestory(h), 0);  // waits like a join
  EXPECT_EQ(j.out, 25);
}

TEST(MThread, RefusedThreadIsReportedAndCreateOrRunDoesTheWorkInline) {
  g_refuse_threads = true;
  Job j = {7, 0, {}};
  EXPECT_EQ(sorvanti_MThreadCreate(square, &j), 0u);
  EXPECT_EQ(j.out, 0);  // the plain wrapper only reports
  ThreadHandle h = sorvanti_MThreadCreateOrRun(square, &j);
  g_refuse_threads = false;
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(j.out, 49);
  EXPECT_TRUE(pthread_equal(j.ran_on, pthread_self()));
  EXPECT_EQ(MThreadJoinExit(&h), 0);

  Job k = {8, 0, {}};
  h = sorvanti_MThreadCreateOrRun(square, &k);
  ASSERT_NE(h, 0u);
  MThreadJoinExit(&h);
  EXPECT_EQ(k.out, 64);
}

}  // namespace
