// The option record of the edge detector and its lifetime.
#include "edges/edgeopts.h"

#include <atomic>
#include <new>

namespace {

std::atomic<copts *> g_coptsInstance{nullptr};

// Start-up: clears the owning pointer; at unload the destructor deletes
// the record (if a detection made one).
struct CoptsLifetime {
  CoptsLifetime() { g_coptsInstance.store(nullptr); }
  ~CoptsLifetime() { delete g_coptsInstance.exchange(nullptr); }
} g_coptsLifetime;

}  // namespace

const copts *copts::Instance() {
  copts *p = g_coptsInstance.load(std::memory_order_acquire);
  if (p) return p;
  copts *fresh = new (std::nothrow) copts{32, 16, 4, 0, 2, 8, 4, 2, 2, 4, 13,
                                          8, 5, 8, 64, "pca", "gini", "models/", "model",
                                          "BSR/BSDS500/data/", 3328, 3900, 7228};
  if (!fresh) return nullptr;
  // Two first callers may race: one record wins, the other is dropped.
  copts *expected = nullptr;
  if (!g_coptsInstance.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return expected;
  }
  return fresh;
}
