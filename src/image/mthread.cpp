/*
 * Starts POSIX threads and waits for them through an integer handle, where 0 stands for no thread
 * and makes a join return at once.
 */
#include "image/mthread.h"

#include <pthread.h>

static_assert(sizeof(ThreadHandle) >= sizeof(pthread_t),
              "ThreadHandle must hold a pthread_t");

extern "C" {

ThreadHandle sorvanti_MThreadCreate(MThreadProc proc, void *arg) {
  if (!proc) return 0;
  pthread_t tid;
  if (pthread_create(&tid, nullptr, proc, arg) != 0) return 0;
  return (ThreadHandle)tid;
}

// The handle keeps its value, so joining it again would be undefined behaviour.
int32_t MThreadJoinExit(ThreadHandle *pHandle) {
  if (!pHandle || *pHandle == 0) return 0;
  pthread_join((pthread_t)*pHandle, nullptr);
  return 0;
}

int32_t sorvanti_MThreadExit(ThreadHandle handle) {
  return MThreadJoinExit(&handle);
}

int32_t sorvanti_MThreadDestory(ThreadHandle handle) {
  return sorvanti_MThreadExit(handle);
}

ThreadHandle sorvanti_MThreadCreateOrRun(MThreadProc proc, void *arg) {
  if (!proc) return 0;
  ThreadHandle h = sorvanti_MThreadCreate(proc, arg);
  // The caller is blocked here until proc ends.
  if (h == 0) proc(arg);
  return h;
}

}  // extern "C"
