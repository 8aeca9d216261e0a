// Tests can make every thread creation fail, as an exhausted system does;
// the library must then do each job on the calling thread.
#ifndef DEFOCUS_TESTS_THREAD_REFUSAL_H
#define DEFOCUS_TESTS_THREAD_REFUSAL_H

#include <atomic>

extern std::atomic<bool> g_refuse_threads;

#endif
