// The test binary interposes pthread_create so a test can refuse threads.
#include "thread_refusal.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

// Takes the place of pthread_create: each call is counted first, then refused with EAGAIN or
// passed to the next definition in the library search order.
std::atomic<bool> g_refuse_threads{false};
std::atomic<int> g_refuse_nth_thread{0};
std::atomic<long> g_thread_creations{0};

extern "C" int pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *),
                              void *arg) {
  using Fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
  ++g_thread_creations;
  if (g_refuse_threads) return EAGAIN;
  // Set to 2, the first call lowers it to 1 and goes through; the second reaches 0 and fails.
  if (g_refuse_nth_thread > 0 && --g_refuse_nth_thread == 0) return EAGAIN;
  return real(t, a, f, arg);
}
