/* Vision base library: a pool of real-time worker threads with a ring of
 * pending tasks and a ring of finished task ids, processor wake-up through
 * the kernel's hotplug files, and a multi-thread NV21 resize that runs the
 * band resizer on bands of destination rows.
 *
 * Errors are printed to standard output. Results: 0 (or a task id), -1 for a
 * null argument, -2 for an unsupported format or an id that is neither
 * pending, running nor finished, -3 when the engine is stopping, -4 when 32
 * tasks are pending, -6 when the engine cannot be stopped. */
#ifndef MCV_PARALLEL_H
#define MCV_PARALLEL_H

#include <pthread.h>
#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MCV_ERR_STOPPING (-3)
#define MCV_ERR_RING_FULL (-4)
#define MCV_ERR_NOT_STOPPED (-6)

#define MCV_TASK_RING 32
#define MCV_MAX_WORKERS 16

typedef void (*mcvTaskFunc)(void *arg);

typedef struct {
  mcvTaskFunc func;
  void *arg;
  int32_t id;
} mcvTask;

struct mcvParallelEngine;

typedef struct {
  int32_t index;
  struct mcvParallelEngine *engine;
} mcvWorkerArg;

typedef struct mcvParallelEngine {
  pthread_mutex_t taskMutex; /* the task ring, nextTaskId, stopping, running */
  pthread_mutex_t doneMutex; /* the done ring, running (cleared) */
  pthread_cond_t taskCond;
  pthread_cond_t doneCond;
  mcvTask tasks[MCV_TASK_RING];
  uint32_t taskHead, taskCount;
  int32_t done[MCV_TASK_RING];
  uint32_t doneHead, doneCount;
  int32_t stopping;
  pthread_t *threads;
  uint32_t threadCount;
  mcvWorkerArg *workerArgs[MCV_MAX_WORKERS];
  MHandle memHandle;
  int32_t onlineCpus;
  uint32_t cpuCount;
  int32_t cpusWoken;
  int32_t cpuStates[MCV_MAX_WORKERS];
  int32_t nextTaskId;
  /* Id of the task each worker runs, -1 when idle: set when it takes the
   * task (under taskMutex), cleared when its id is stored (under
   * doneMutex), so that a wait can tell an id still to come from one that
   * will never come. */
  int32_t running[MCV_MAX_WORKERS];
} mcvParallelEngine;

/* Where the processor hotplug files are and how many processors there are:
 * cpuRoot holds cpu<N>/online (null: /sys/devices/system/cpu); a negative
 * count is asked of sysconf (_SC_NPROCESSORS_CONF, _SC_NPROCESSORS_ONLN).
 * Read by mcvParallelInit and mcvTryFireCpu; process-wide. */
void mcvSetCpuSettings(const char *cpuRoot, int32_t configured, int32_t online);

/* MMemAlloc / MMemFree on a memory handle, the C heap for a null handle. */
void *mcvMemAlloc(MHandle memHandle, int32_t size);
void mcvMemFree(MHandle memHandle, void *p);

/* A running engine of min(configured processors (at most 16), maxThreads)
 * workers (maxThreads 0: the online processors, at most 16), or null; a
 * start that fails part way stops and frees what it started. */
mcvParallelEngine *mcvParallelInit(MHandle memHandle, int32_t maxThreads);
/* Stops the workers (pending tasks are dropped, running ones finish) and
 * frees the engine: 0, -1 for null, -3 when already stopping. */
int32_t mcvParallelUninit(mcvParallelEngine *engine);
/* Queues func(arg): its id (0 .. 0x7FFFFFFE, wrapping to 0), -1, -3 or -4. */
int32_t mcvAddTask(mcvParallelEngine *engine, mcvTaskFunc func, void *arg);
/* Blocks until task id has finished and takes its id out of the done ring:
 * 0; -1 for null; -2 at once for an id that is neither pending, running nor
 * held (never issued, already waited for, or lost to a full done ring); -3
 * for a pending task of a stopping engine. */
int32_t mcvWaitTask(mcvParallelEngine *engine, int32_t id);
/* The number of workers (0 for null). */
int32_t mcvParallelEngineCores(const mcvParallelEngine *engine);
/* Records the online state of each processor and switches offline ones on
 * until as many are online as are configured; restore writes the recorded
 * states back (only after a wake-up). Files that cannot be opened, read or
 * written end the operation quietly. */
void mcvTryFireCpu(mcvParallelEngine *engine);
void mcvTryRestoreCpu(mcvParallelEngine *engine);

typedef struct {
  mcvParallelEngine *engine;
  int32_t active;
  int32_t bandCount;
  mcvTaskFunc bandTask;
} mcvResizeMTHandle;

typedef struct {
  const TORQOFFSCREEN *src;
  const TORQOFFSCREEN *dst;
  int32_t firstRow;
  int32_t endRow;
  int32_t result; /* of the band resize; -1 when its work buffer was refused */
} mcvResizeBand;

/* An engine of at most 4 workers with the processors woken, and its handle
 * (C heap), or null. */
mcvResizeMTHandle *mcvResizeMultiThreadsInit(void);
/* Bilinear NV21 resize (0x802 descriptors of contiguous images: the chroma
 * plane, when given, right after the luma plane with its pitch) in
 * 4 x workers bands of even height, the last band taking the rest; bytes
 * equal to mcvResizeNV21Bilinear. A band the ring cannot take runs on the
 * calling thread. 0; -1 null; -2 formats that differ or are not NV21, or a
 * band resize's -2. */
int32_t mcvResizeMultiThreadsProcess(mcvResizeMTHandle *handle, const TORQOFFSCREEN *srcImage,
                                     const TORQOFFSCREEN *dstImage);
/* Restores the processors, stops the engine and frees the handle: 0, -1
 * for null, -6 when the engine cannot be stopped. */
int32_t mcvResizeMultiThreadsUninit(mcvResizeMTHandle *handle);

/* Thread body and band task. */
void *mcvParallelWorker(void *workerArg);
void mcvResizeNV21BandTask(void *band);

#ifdef __cplusplus
}
#endif

#endif
