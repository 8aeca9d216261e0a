/* Band crew: the worker threads of one banded stage, started once when the
 * stage begins and woken for every band instead of being started and
 * joined per band. A band stage runs hundreds of bands of a few rows each;
 * starting a thread costs about as much as the rows it would filter, and
 * far more when the machine is busy.
 *
 * The stage keeps its schedule: per band it hands job i to worker i (the
 * same jobs, rows and order as with one thread per job), then waits for
 * all of them before it reads what they wrote or changes what they read,
 * exactly where it used to join. Workers are started and waited for with
 * the thread wrappers (sorvanti_MThreadCreate / MThreadJoinExit), so a
 * refused thread is seen as a missing worker: its jobs then run on the
 * calling thread at hand-over, and the work is never left undone.
 *
 * The record lives in the stage's frame; it is used by the thread that
 * started the crew only. */
#ifndef ZEP_BANDCREW_H
#define ZEP_BANDCREW_H

#include <pthread.h>
#include <stdint.h>

#include "image/mthread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BAND_CREW_MAX 4

typedef struct BandCrewSlot {
  MThreadProc proc;    /* job handed over, null while the worker is idle */
  void *arg;
  pthread_cond_t wake; /* a job was handed over, or the crew stops */
  struct BandCrew *crew;
} BandCrewSlot;

typedef struct BandCrew {
  pthread_mutex_t lock;
  pthread_cond_t idle;  /* the last job handed over has finished */
  int32_t workers;      /* workers asked for */
  int32_t busy;         /* jobs handed over and not finished */
  int32_t stopping;
  ThreadHandle threads[BAND_CREW_MAX]; /* 0: that worker did not start */
  BandCrewSlot slots[BAND_CREW_MAX];
} BandCrew;

/* Starts n workers (clamped to 0 .. BAND_CREW_MAX); returns how many
 * threads actually started. */
int32_t band_crew_start(BandCrew *crew, int32_t n);
/* Hands proc(arg) to worker i. Without a running worker i (not started,
 * i out of range) proc(arg) runs here before returning. A worker takes
 * one job at a time: wait for the crew before handing it the next. */
void band_crew_post(BandCrew *crew, int32_t i, MThreadProc proc, void *arg);
/* Waits until every job handed over has finished; what the jobs wrote is
 * visible to the caller afterwards. */
void band_crew_wait(BandCrew *crew);
/* Waits for the jobs, ends the workers and joins them. */
void band_crew_stop(BandCrew *crew);

#ifdef __cplusplus
}
#endif

#endif
