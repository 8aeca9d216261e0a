/* Worker pool with processor wake-up, and the multi-thread NV21 resize. */
#include "mcv/mcv_parallel.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "mcv/mcv.h"
#include "mcv/mcv_resize.h"
#include "vantrel.h"

namespace {

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(mcvTask) == 12, "a pending task is 12 bytes on the 32-bit target");
#endif

constexpr uint32_t kRing = MCV_TASK_RING;
constexpr int32_t kMaxId = 0x7FFFFFFE;

std::mutex gSettingsMutex;
std::string gCpuRoot = "/sys/devices/system/cpu";
int32_t gConfigured = -1, gOnline = -1;

void cpuCounts(int32_t *configured, int32_t *online) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  *configured = gConfigured >= 0 ? gConfigured : (int32_t)sysconf(_SC_NPROCESSORS_CONF);
  *online = gOnline >= 0 ? gOnline : (int32_t)sysconf(_SC_NPROCESSORS_ONLN);
}

std::string onlinePath(int32_t cpu) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gCpuRoot + "/cpu" + std::to_string(cpu) + "/online";
}

void say(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

/* Writes one character into a processor's online file; false on failure. */
bool writeOnline(int32_t cpu, char c) {
  FILE *f = fopen(onlinePath(cpu).c_str(), "wt");
  if (!f) return false;
  const bool ok = fputc(c, f) != EOF;
  return fclose(f) == 0 && ok;
}

/* Stops the first `started` workers and frees everything the start made. */
void unwind(mcvParallelEngine *e, uint32_t started) {
  pthread_mutex_lock(&e->taskMutex);
  e->stopping = 1;
  pthread_mutex_unlock(&e->taskMutex);
  pthread_cond_broadcast(&e->taskCond);
  for (uint32_t i = 0; i < started; ++i) pthread_join(e->threads[i], nullptr);
  for (uint32_t i = 0; i < MCV_MAX_WORKERS; ++i) mcvMemFree(e->memHandle, e->workerArgs[i]);
  mcvMemFree(e->memHandle, e->threads);
  pthread_cond_destroy(&e->doneCond);
  pthread_cond_destroy(&e->taskCond);
  pthread_mutex_destroy(&e->doneMutex);
  pthread_mutex_destroy(&e->taskMutex);
  mcvMemFree(e->memHandle, e);
}

/* A worker with the round-robin real-time policy at its highest priority.
 * Without the privilege for it the worker starts with the default
 * policy. */
int startWorker(pthread_t *t, mcvWorkerArg *arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_RR);
  int policy = SCHED_RR;
  pthread_attr_getschedpolicy(&attr, &policy);
  if (policy != SCHED_RR) say("[ERROR]Schedpolicy:not SCHED_RR!!\n");
  struct sched_param param;
  memset(&param, 0, sizeof(param));
  param.sched_priority = sched_get_priority_max(policy);
  pthread_attr_setschedparam(&attr, &param);
  int rc = pthread_create(t, &attr, mcvParallelWorker, arg);
  pthread_attr_destroy(&attr);
  if (rc == EPERM) rc = pthread_create(t, nullptr, mcvParallelWorker, arg);
  return rc;
}

bool pendingHolds(const mcvParallelEngine *e, int32_t id) {
  for (uint32_t k = 0; k < e->taskCount; ++k)
    if (e->tasks[(e->taskHead + k) % kRing].id == id) return true;
  return false;
}

bool runningHolds(const mcvParallelEngine *e, int32_t id) {
  for (uint32_t k = 0; k < e->threadCount; ++k)
    if (e->running[k] == id) return true;
  return false;
}

bool contiguousNV21(const TORQOFFSCREEN *d) {
  if (!d->ppu8Plane[0]) return false;
  if (!d->ppu8Plane[1]) return true;
  return d->ppu8Plane[1] == d->ppu8Plane[0] + (intptr_t)d->pi32Pitch[0] * d->i32Height &&
         d->pi32Pitch[1] == d->pi32Pitch[0];
}

}  // namespace

extern "C" {

void mcvSetCpuSettings(const char *cpuRoot, int32_t configured, int32_t online) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gCpuRoot = cpuRoot ? cpuRoot : "/sys/devices/system/cpu";
  gConfigured = configured;
  gOnline = online;
}

void *mcvMemAlloc(MHandle memHandle, int32_t size) {
  if (size <= 0) return nullptr;
  return memHandle ? MMemAlloc(memHandle, size) : malloc((size_t)size);
}

void mcvMemFree(MHandle memHandle, void *p) {
  if (!p) return;
  if (memHandle)
    MMemFree(memHandle, p);
  else
    free(p);
}

mcvParallelEngine *mcvParallelInit(MHandle memHandle, int32_t maxThreads) {
  mcvParallelEngine *e =
      static_cast<mcvParallelEngine *>(mcvMemAlloc(memHandle, (int32_t)sizeof(mcvParallelEngine)));
  if (!e) return nullptr;
  memset(e, 0, sizeof(*e));
  e->memHandle = memHandle;
  e->nextTaskId = 0;
  int32_t configured, online;
  cpuCounts(&configured, &online);
  e->onlineCpus = online;
  e->cpusWoken = 0;
  e->cpuCount = (uint32_t)(configured < 0 ? 0 : (configured > MCV_MAX_WORKERS ? MCV_MAX_WORKERS
                                                                             : configured));
  int32_t threads = online;
  if (maxThreads != 0) threads = (int32_t)e->cpuCount < maxThreads ? (int32_t)e->cpuCount
                                                                  : maxThreads;
  // The engine holds 16 worker records; at least one worker.
  if (threads > MCV_MAX_WORKERS) threads = MCV_MAX_WORKERS;
  if (threads < 1) threads = 1;
  pthread_mutex_init(&e->taskMutex, nullptr);
  pthread_mutex_init(&e->doneMutex, nullptr);
  pthread_cond_init(&e->taskCond, nullptr);
  pthread_cond_init(&e->doneCond, nullptr);
  for (int32_t k = 0; k < MCV_MAX_WORKERS; ++k) e->running[k] = -1;
  e->threads = static_cast<pthread_t *>(
      mcvMemAlloc(memHandle, (int32_t)(sizeof(pthread_t) * (size_t)threads)));
  if (!e->threads) {
    unwind(e, 0);
    return nullptr;
  }
  e->threadCount = (uint32_t)threads;
  for (int32_t i = 0; i < threads; ++i) {
    mcvWorkerArg *arg =
        static_cast<mcvWorkerArg *>(mcvMemAlloc(memHandle, (int32_t)sizeof(mcvWorkerArg)));
    if (arg) {
      arg->index = i;
      arg->engine = e;
      e->workerArgs[i] = arg;
    }
    if (!arg || startWorker(&e->threads[i], arg) != 0) {
      unwind(e, (uint32_t)i);
      return nullptr;
    }
  }
  return e;
}

void *mcvParallelWorker(void *workerArg) {
  mcvWorkerArg *w = static_cast<mcvWorkerArg *>(workerArg);
  mcvParallelEngine *e = w->engine;
  for (;;) {
    pthread_mutex_lock(&e->taskMutex);
    while (e->taskCount == 0 && !e->stopping) pthread_cond_wait(&e->taskCond, &e->taskMutex);
    if (e->stopping) {
      pthread_mutex_unlock(&e->taskMutex);
      return nullptr;
    }
    const mcvTask t = e->tasks[e->taskHead];
    e->taskHead = (e->taskHead + 1) % kRing;
    --e->taskCount;
    e->running[w->index] = t.id;
    pthread_mutex_unlock(&e->taskMutex);

    t.func(t.arg);

    pthread_mutex_lock(&e->doneMutex);
    if (e->doneCount < kRing) {
      e->done[(e->doneHead + e->doneCount) % kRing] = t.id;
      ++e->doneCount;
    } else {
      say("Task lost\n");
    }
    e->running[w->index] = -1;
    pthread_mutex_unlock(&e->doneMutex);
    // Every waiter looks: the finished id may be any of theirs.
    pthread_cond_broadcast(&e->doneCond);
  }
}

int32_t mcvParallelUninit(mcvParallelEngine *engine) {
  if (!engine) return MCV_ERR_NULL;
  pthread_mutex_lock(&engine->taskMutex);
  if (engine->stopping) {
    pthread_mutex_unlock(&engine->taskMutex);
    return MCV_ERR_STOPPING;
  }
  engine->stopping = 1;
  pthread_mutex_unlock(&engine->taskMutex);
  unwind(engine, engine->threadCount);
  return MCV_OK;
}

int32_t mcvAddTask(mcvParallelEngine *engine, mcvTaskFunc func, void *arg) {
  if (!engine || !func) return MCV_ERR_NULL;
  pthread_mutex_lock(&engine->taskMutex);
  if (engine->stopping) {
    pthread_mutex_unlock(&engine->taskMutex);
    return MCV_ERR_STOPPING;
  }
  if (engine->taskCount >= kRing) {
    pthread_mutex_unlock(&engine->taskMutex);
    return MCV_ERR_RING_FULL;
  }
  int32_t id = engine->nextTaskId;
  if (id > kMaxId || id < 0) id = 0;
  engine->tasks[(engine->taskHead + engine->taskCount) % kRing] = mcvTask{func, arg, id};
  ++engine->taskCount;
  engine->nextTaskId = id + 1;
  pthread_mutex_unlock(&engine->taskMutex);
  pthread_cond_broadcast(&engine->taskCond);
  return id;
}

int32_t mcvWaitTask(mcvParallelEngine *engine, int32_t id) {
  if (!engine) return MCV_ERR_NULL;
  if (id < 0) return MCV_ERR_UNSUPPORTED;
  // Both locks, task first, to see the pending, running and finished ids
  // at one instant; the wait itself holds the done lock only.
  pthread_mutex_lock(&engine->taskMutex);
  pthread_mutex_lock(&engine->doneMutex);
  for (;;) {
    const uint32_t held = engine->doneCount;
    for (uint32_t n = 0; n < held; ++n) {
      const int32_t v = engine->done[engine->doneHead];
      if (v == id) {
        engine->doneHead = (engine->doneHead + 1) % kRing;
        --engine->doneCount;
        pthread_mutex_unlock(&engine->doneMutex);
        pthread_mutex_unlock(&engine->taskMutex);
        return MCV_OK;
      }
      // Not this one: it goes to the tail.
      engine->done[(engine->doneHead + engine->doneCount) % kRing] = v;
      engine->doneHead = (engine->doneHead + 1) % kRing;
    }
    const bool running = runningHolds(engine, id);
    const bool pending = pendingHolds(engine, id);
    if (!running && !(pending && !engine->stopping)) {
      pthread_mutex_unlock(&engine->doneMutex);
      pthread_mutex_unlock(&engine->taskMutex);
      return pending ? MCV_ERR_STOPPING : MCV_ERR_UNSUPPORTED;
    }
    pthread_mutex_unlock(&engine->taskMutex);
    pthread_cond_wait(&engine->doneCond, &engine->doneMutex);
    pthread_mutex_unlock(&engine->doneMutex);
    pthread_mutex_lock(&engine->taskMutex);
    pthread_mutex_lock(&engine->doneMutex);
  }
}

int32_t mcvParallelEngineCores(const mcvParallelEngine *engine) {
  return engine ? (int32_t)engine->threadCount : 0;
}

void mcvTryFireCpu(mcvParallelEngine *engine) {
  if (!engine) return;
  int32_t configured, online;
  cpuCounts(&configured, &online);
  // The engine records 16 states.
  const int32_t n = configured < MCV_MAX_WORKERS ? configured : MCV_MAX_WORKERS;
  int32_t states[MCV_MAX_WORKERS] = {0};
  for (int32_t i = 0; i < n; ++i) {
    FILE *f = fopen(onlinePath(i).c_str(), "rt");
    if (!f) return;
    const int c = fgetc(f);
    fclose(f);
    if (c == EOF) return;
    states[i] = (c >= '1' && c <= '9') ? 1 : 0;
  }
  memcpy(engine->cpuStates, states, sizeof(states));
  if (online < configured) {
    engine->cpusWoken = 1;
    int32_t missing = configured - online;
    for (int32_t i = 0; i < n && missing > 0; ++i) {
      if (states[i]) continue;
      if (!writeOnline(i, '1')) return;
      --missing;
    }
  }
}

void mcvTryRestoreCpu(mcvParallelEngine *engine) {
  if (!engine || !engine->cpusWoken) return;
  for (uint32_t i = 0; i < engine->cpuCount; ++i)
    if (!writeOnline((int32_t)i, engine->cpuStates[i] ? '1' : '0')) break;
  engine->cpusWoken = 0;
}

void mcvResizeNV21BandTask(void *arg) {
  mcvResizeBand *b = static_cast<mcvResizeBand *>(arg);
  const TORQOFFSCREEN *s = b->src, *d = b->dst;
  const int32_t size = ((d->i32Width >> 1) + 4 * d->i32Width) * 2;
  void *work = malloc(size > 0 ? (size_t)size : 1);
  if (!work) {
    b->result = MCV_ERR_NULL;
    return;
  }
  b->result = mcvResizeNV21BilinearByRows(work, size, s->ppu8Plane[0], s->i32Width, s->i32Height,
                                          s->pi32Pitch[0], d->ppu8Plane[0], d->i32Width,
                                          d->i32Height, d->pi32Pitch[0], b->firstRow, b->endRow);
  free(work);
}

mcvResizeMTHandle *mcvResizeMultiThreadsInit(void) {
  mcvParallelEngine *e = mcvParallelInit(nullptr, 4);
  if (!e) {
    say("[ERROR] Parallel engine init failed!!\n");
    return nullptr;
  }
  mcvTryFireCpu(e);
  mcvResizeMTHandle *h = static_cast<mcvResizeMTHandle *>(malloc(sizeof(mcvResizeMTHandle)));
  if (!h) {
    say("[ERROR] mcvColorCvt init failed!!\n");
    mcvTryRestoreCpu(e);
    mcvParallelUninit(e);
    return nullptr;
  }
  h->engine = e;
  h->active = 1;
  h->bandCount = 4 * mcvParallelEngineCores(e);
  h->bandTask = mcvResizeNV21BandTask;
  return h;
}

int32_t mcvResizeMultiThreadsProcess(mcvResizeMTHandle *handle, const TORQOFFSCREEN *srcImage,
                                     const TORQOFFSCREEN *dstImage) {
  if (!handle || !handle->engine || !srcImage || !dstImage) return MCV_ERR_NULL;
  if (srcImage->u32PixelArrayFormat != dstImage->u32PixelArrayFormat) return MCV_ERR_UNSUPPORTED;
  if (srcImage->u32PixelArrayFormat != KELM_PAF_NV21) {
    printf("[ERROR] mcvResizeMultiThreadsProcess error funcID!! %d\n", MCV_ERR_UNSUPPORTED);
    fflush(stdout);
    return MCV_ERR_UNSUPPORTED;
  }
  if (!srcImage->ppu8Plane[0] || !dstImage->ppu8Plane[0]) return MCV_ERR_NULL;
  // The band resizer reads and writes the chroma right after the luma.
  if (!contiguousNV21(srcImage) || !contiguousNV21(dstImage)) return MCV_ERR_UNSUPPORTED;
  const int32_t n = handle->bandCount;
  if (n < 1 || n > 4 * MCV_MAX_WORKERS) return MCV_ERR_UNSUPPORTED;
  mcvResizeBand bands[4 * MCV_MAX_WORKERS];
  int32_t ids[4 * MCV_MAX_WORKERS];
  const int32_t dh = dstImage->i32Height;
  const int32_t bandH = (dh / n) & ~1;
  for (int32_t i = 0; i < n; ++i) {
    bands[i] = mcvResizeBand{srcImage, dstImage, i * bandH, i == n - 1 ? dh : (i + 1) * bandH,
                             MCV_OK};
    ids[i] = mcvAddTask(handle->engine, handle->bandTask, &bands[i]);
    // A band the ring refuses runs here; there is nothing to wait for.
    if (ids[i] < 0) handle->bandTask(&bands[i]);
  }
  int32_t result = MCV_OK;
  for (int32_t i = 0; i < n; ++i) {
    if (ids[i] >= 0) mcvWaitTask(handle->engine, ids[i]);
    if (result == MCV_OK) result = bands[i].result;
  }
  return result;
}

int32_t mcvResizeMultiThreadsUninit(mcvResizeMTHandle *handle) {
  if (!handle) return MCV_ERR_NULL;
  int32_t result = MCV_OK;
  if (handle->active) {
    mcvTryRestoreCpu(handle->engine);
    if (mcvParallelUninit(handle->engine) < 0) {
      say("[ERROR] Parallel engine UnInit failed!!\n");
      result = MCV_ERR_NOT_STOPPED;
    }
    handle->active = 0;
  }
  free(handle);
  return result;
}

}  // extern "C"
