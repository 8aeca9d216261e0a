// Thread wrappers, including the run-on-caller road when no thread starts.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

#include "image/bandcrew.h"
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

// Band crew: the workers of a banded stage, started once and woken per
// band. Each case starts a crew with some threads refused, runs several
// rounds of jobs and checks that every job ran exactly once per round, on a
// worker thread where one started and on the caller where it did not, and
// that the results are visible after each wait.
namespace crew {

struct Tally {
  int round;
  int out;
  int runs;
  pthread_t ran_on;
};

void *bump(void *arg) {
  Tally *t = static_cast<Tally *>(arg);
  t->out = t->round * 10 + 1;
  ++t->runs;
  t->ran_on = pthread_self();
  return nullptr;
}

}  // namespace crew

TEST(BandCrew, JobsRunOncePerRoundOnWorkersOrOnTheCaller) {
  struct Case {
    int workers;
    bool refuseAll;
    int refuseNth;  // 0: none
    int expectStarted;
  } cases[] = {
      {3, false, 0, 3}, {1, false, 0, 1}, {4, false, 0, 4}, {0, false, 0, 0},
      {6, false, 0, 4},  // clamped to the crew's size
      {3, true, 0, 0},   {3, false, 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "workers " << c.workers << " refuseAll " << c.refuseAll
                                    << " nth " << c.refuseNth);
    const long before = g_thread_creations;
    g_refuse_threads = c.refuseAll;
    g_refuse_nth_thread = c.refuseNth;
    BandCrew bc;
    const int started = band_crew_start(&bc, c.workers);
    g_refuse_threads = false;
    g_refuse_nth_thread = 0;
    EXPECT_EQ(started, c.expectStarted);
    const int asked = c.workers < BAND_CREW_MAX ? c.workers : BAND_CREW_MAX;
    EXPECT_EQ(g_thread_creations - before, asked);  // started once, not per round
    crew::Tally t[BAND_CREW_MAX + 1] = {};
    for (int round = 1; round <= 50; ++round) {
      for (int i = 0; i <= BAND_CREW_MAX; ++i) t[i].round = round;
      for (int i = 0; i <= BAND_CREW_MAX; ++i) band_crew_post(&bc, i, crew::bump, &t[i]);
      band_crew_wait(&bc);
      for (int i = 0; i <= BAND_CREW_MAX; ++i) {
        ASSERT_EQ(t[i].out, round * 10 + 1) << "job " << i;
        ASSERT_EQ(t[i].runs, round) << "job " << i;
      }
    }
    EXPECT_EQ(g_thread_creations - before, asked);
    int onWorkers = 0;
    for (int i = 0; i <= BAND_CREW_MAX; ++i) onWorkers += !pthread_equal(t[i].ran_on, pthread_self());
    EXPECT_EQ(onWorkers, started);
    band_crew_stop(&bc);
    for (int i = 0; i < BAND_CREW_MAX; ++i) EXPECT_EQ(bc.threads[i], 0u);
  }
}

TEST(BandCrew, NullCrewAndNullJobRunInlineOrNotAtAll) {
  crew::Tally t = {2, 0, 0, {}};
  band_crew_post(nullptr, 0, crew::bump, &t);
  EXPECT_EQ(t.runs, 1);
  EXPECT_TRUE(pthread_equal(t.ran_on, pthread_self()));
  BandCrew bc;
  band_crew_start(&bc, 2);
  band_crew_post(&bc, 0, nullptr, &t);
  band_crew_wait(&bc);  // nothing was handed over: returns at once
  band_crew_stop(&bc);  // stopping a crew with idle workers joins them
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(band_crew_start(nullptr, 2), 0);
  band_crew_wait(nullptr);
  band_crew_stop(nullptr);
}
