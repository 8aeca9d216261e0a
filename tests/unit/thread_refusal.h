// Tests can make every thread creation fail, as an exhausted system does;
// the library must then do each job on the calling thread.
#ifndef DEFOCUS_TESTS_THREAD_REFUSAL_H
#define DEFOCUS_TESTS_THREAD_REFUSAL_H

#include <atomic>

extern std::atomic<bool> g_refuse_threads;
// When positive, the nth thread creation from now is refused (and only
// that one); counts down to 0.
extern std::atomic<int> g_refuse_nth_thread;
// Thread creations asked for so far, refused ones included.
extern std::atomic<long> g_thread_creations;

#endif
