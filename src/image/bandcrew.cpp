/*
 * Runs posted jobs on a small set of waiting threads. One mutex guards the slots, the busy count
 * and the stop flag: posting fills a slot and raises busy, the worker runs the job unlocked and
 * lowers busy, and the waiting side sleeps until it reaches zero. Start must come before any other
 * call and stop must come last, because they create and destroy the lock and conditions.
 */
#include "image/bandcrew.h"

namespace {

// Waits for a job in its slot, runs it outside the lock, marks the slot
// free; ends when the crew stops and the slot is empty.
void *crew_worker(void *arg) {
  BandCrewSlot *slot = static_cast<BandCrewSlot *>(arg);
  BandCrew *crew = slot->crew;
  pthread_mutex_lock(&crew->lock);
  for (;;) {
    while (!slot->proc && !crew->stopping) pthread_cond_wait(&slot->wake, &crew->lock);
    if (!slot->proc) break;
    MThreadProc proc = slot->proc;
    void *a = slot->arg;
    pthread_mutex_unlock(&crew->lock);
    proc(a);
    pthread_mutex_lock(&crew->lock);
    // The slot is cleared only after the job has run, so a job posted to it in the meantime would
    // be erased while busy still counted it, and band_crew_wait would never return.
    slot->proc = nullptr;
    slot->arg = nullptr;
    if (--crew->busy == 0) pthread_cond_signal(&crew->idle);
  }
  pthread_mutex_unlock(&crew->lock);
  return nullptr;
}

}  // namespace

extern "C" {

int32_t band_crew_start(BandCrew *crew, int32_t n) {
  if (!crew) return 0;
  if (n < 0) n = 0;
  if (n > BAND_CREW_MAX) n = BAND_CREW_MAX;
  pthread_mutex_init(&crew->lock, nullptr);
  pthread_cond_init(&crew->idle, nullptr);
  crew->workers = n;
  crew->busy = 0;
  crew->stopping = 0;
  int32_t started = 0;
  for (int32_t i = 0; i < BAND_CREW_MAX; ++i) {
    BandCrewSlot &s = crew->slots[i];
    s.proc = nullptr;
    s.arg = nullptr;
    s.crew = crew;
    pthread_cond_init(&s.wake, nullptr);
  }
  // Threads start in a second loop, once the lock and all slots are initialised, since a worker
  // may use them at once.
  for (int32_t i = 0; i < BAND_CREW_MAX; ++i) {
    crew->threads[i] = i < n ? sorvanti_MThreadCreate(crew_worker, &crew->slots[i]) : 0;
    started += crew->threads[i] != 0;
  }
  return started;
}

void band_crew_post(BandCrew *crew, int32_t i, MThreadProc proc, void *arg) {
  if (!proc) return;
  if (!crew || i < 0 || i >= BAND_CREW_MAX || crew->threads[i] == 0) {
    proc(arg);
    return;
  }
  BandCrewSlot &s = crew->slots[i];
  pthread_mutex_lock(&crew->lock);
  s.proc = proc;
  s.arg = arg;
  ++crew->busy;
  pthread_cond_signal(&s.wake);
  pthread_mutex_unlock(&crew->lock);
}

void band_crew_wait(BandCrew *crew) {
  if (!crew) return;
  pthread_mutex_lock(&crew->lock);
  while (crew->busy > 0) pthread_cond_wait(&crew->idle, &crew->lock);
  pthread_mutex_unlock(&crew->lock);
}

void band_crew_stop(BandCrew *crew) {
  if (!crew) return;
  pthread_mutex_lock(&crew->lock);
  while (crew->busy > 0) pthread_cond_wait(&crew->idle, &crew->lock);
  crew->stopping = 1;
  for (int32_t i = 0; i < BAND_CREW_MAX; ++i) pthread_cond_signal(&crew->slots[i].wake);
  pthread_mutex_unlock(&crew->lock);
  for (int32_t i = 0; i < BAND_CREW_MAX; ++i) {
    MThreadJoinExit(&crew->threads[i]);
    crew->threads[i] = 0;
  }
  // Conditions and lock may be destroyed only after the joins, when no worker can still be using
  // them.
  for (int32_t i = 0; i < BAND_CREW_MAX; ++i) pthread_cond_destroy(&crew->slots[i].wake);
  pthread_cond_destroy(&crew->idle);
  pthread_mutex_destroy(&crew->lock);
}

}  // extern "C"
