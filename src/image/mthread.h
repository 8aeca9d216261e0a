/* Thread wrappers: the only way the library starts and waits for threads. */
#ifndef ZEP_MTHREAD_H
#define ZEP_MTHREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Holds a POSIX thread id on either ABI; 0 means no thread. */
typedef uintptr_t ThreadHandle;
typedef void *(*MThreadProc)(void *arg);

/* Starts proc(arg) on a joinable thread; 0 when proc is null or the thread
 * cannot be created. */
ThreadHandle sorvanti_MThreadCreate(MThreadProc proc, void *arg);
/* Waits for *pHandle when it is non-zero; leaves the handle as it was. */
int32_t MThreadJoinExit(ThreadHandle *pHandle);
/* Both only wait for the thread (they do not end the caller). */
int32_t sorvanti_MThreadExit(ThreadHandle handle);
int32_t sorvanti_MThreadDestory(ThreadHandle handle);

/* Starts proc(arg) on a thread; when no thread can be started, runs
 * proc(arg) on the calling thread before returning 0, so the work is never
 * left undone. Callers join every handle as usual. */
ThreadHandle sorvanti_MThreadCreateOrRun(MThreadProc proc, void *arg);

#ifdef __cplusplus
}
#endif

#endif
