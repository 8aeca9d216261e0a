// The test binary interposes pthread_create so a test can refuse threads.
#include "thread_refusal.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

std::atomic<bool> g_refuse_threads{false};

extern "C" int pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *),
                              void *arg) {
  using Fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
  if (g_refuse_threads) return EAGAIN;
  return real(t, a, f, arg);
}
