// Android log for the host build: one line per call on standard error as
// "<D|E|I>/<tag>: <text>", and the last lines kept for tests.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "android/log.h"
#include "vantrel_internal.h"
#include "vantrel_testhooks.h"

namespace {

// Formats a message, stores it in a fixed ring of recent lines and optionally echoes it to
// standard error. The ring is described by the index of its oldest line and a count, both guarded
// by one mutex, and the hooks read it back oldest first. The echo switch is a separate atomic, so
// it can be flipped without the lock.
constexpr int kKeep = 512;
constexpr size_t kTagMax = 64;
constexpr size_t kTextMax = 1024;

struct LogLine {
  int prio;
  char tag[kTagMax];
  char text[kTextMax];
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
LogLine g_ring[kKeep];
int g_first = 0;  // oldest kept line
int g_count = 0;
std::atomic<int> g_mirror{1};

char prioLetter(int prio) {
  if (prio == ANDROID_LOG_DEBUG) return 'D';
  if (prio == ANDROID_LOG_ERROR) return 'E';
  return 'I';
}

// Cuts to fit and always terminates: a 64-byte tag field keeps at most 63 characters. A null dst
// is skipped, so readers may ask for only the tag or only the text.
void copyText(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

extern "C" {

int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
  char text[kTextMax];
  text[0] = '\0';
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);  // truncates long lines
    va_end(ap);
    if (n < 0) text[0] = '\0';
  }
  if (!tag) tag = "";
  pthread_mutex_lock(&g_lock);
  // When full, this is the oldest slot: with g_first 5 and g_count 512, 517 % 512 gives 5, and
  // g_first then moves to 6.
  LogLine &line = g_ring[(g_first + g_count) % kKeep];
  if (g_count < kKeep)
    g_count++;
  else
    g_first = (g_first + 1) % kKeep;
  line.prio = prio;
  copyText(line.tag, sizeof line.tag, tag);
  copyText(line.text, sizeof line.text, text);
  // Printed under the lock, so echoed lines appear in ring order.
  if (g_mirror.load()) fprintf(stderr, "%c/%s: %s\n", prioLetter(prio), tag, text);
  pthread_mutex_unlock(&g_lock);
  // Length of the text after truncation, at most 1023.
  return (int)strlen(text);
}

void vantrel_hook_log_clear(void) {
  pthread_mutex_lock(&g_lock);
  // Old text stays in the slots but is unreachable once the count is 0.
  g_first = 0;
  g_count = 0;
  pthread_mutex_unlock(&g_lock);
}

int vantrel_hook_log_count(void) {
  pthread_mutex_lock(&g_lock);
  int n = g_count;
  pthread_mutex_unlock(&g_lock);
  return n;
}

int vantrel_hook_log_get(int index, char *tag, size_t tagSize, char *text, size_t textSize) {
  pthread_mutex_lock(&g_lock);
  // Stays -1 for an index out of range, and the caller's buffers are then left untouched.
  int prio = -1;
  if (index >= 0 && index < g_count) {
    const LogLine &line = g_ring[(g_first + index) % kKeep];
    prio = line.prio;
    copyText(tag, tagSize, line.tag);
    copyText(text, textSize, line.text);
  }
  pthread_mutex_unlock(&g_lock);
  return prio;
}

void vantrel_hook_log_mirror(int on) { g_mirror.store(on ? 1 : 0); }

void vantrel_internal_reset_log_hooks(void) {
  vantrel_hook_log_clear();
  g_mirror.store(1);
}

}  // extern "C"
