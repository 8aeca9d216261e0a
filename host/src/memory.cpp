// Host memory: the C heap behind a null handle and block managers that
// serve allocations from a caller's block.
//
// Every block, heap or manager, starts with a 16-byte header whose first
// word is an owner tag (the manager's address mixed with a magic value, or
// the heap's tag) and ends with a guard word right after the caller's bytes.
// MMemFree checks both, so a block freed with the wrong handle, freed twice
// or written past its end stops the process with a message on stderr.
//
// A manager keeps its record at the start of the block, then the blocks,
// then a sentinel header. Blocks carry boundary tags (a "previous block is
// free" flag in the header, the span in the last word of a free block), so
// freeing merges with both neighbours in constant time. Free blocks sit on
// an explicit list in address order, searched first-fit.
//
// In AddressSanitizer builds everything of a manager's block but the bytes
// of its live blocks is poisoned (headers, guards, padding, free space), and
// so are the header and guard of a heap block: a read or write past a block,
// before it or after its release is reported where it happens. The manager
// lifts the poison only around its own reads and writes of that metadata.
//
// This file uses nothing but the C library and pthreads.
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "vantrel.h"
#include "vantrel_testhooks.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_POISON 1
#endif
#endif
#ifdef VANTREL_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Shadow granule of the sanitizer: metadata is opened and closed in whole
// granules, so no byte next to it changes state.
constexpr uintptr_t kGranule = 8;

#ifdef VANTREL_POISON
inline void poison(const void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void unpoison(const void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline void poison(const void *, size_t) {}
inline void unpoison(const void *, size_t) {}
#endif

// Metadata that lies in granules of its own (headers, free-list links,
// footers): opened for the manager's access and closed again after it.
inline void openMeta(const void *p, size_t n) {
  uintptr_t a = (uintptr_t)p & ~(kGranule - 1);
  uintptr_t e = ((uintptr_t)p + n + kGranule - 1) & ~(kGranule - 1);
  unpoison((const void *)a, e - a);
}
inline void closeMeta(const void *p, size_t n) {
  uintptr_t a = (uintptr_t)p & ~(kGranule - 1);
  uintptr_t e = ((uintptr_t)p + n + kGranule - 1) & ~(kGranule - 1);
  poison((const void *)a, e - a);
}

constexpr uintptr_t kLiveMagic = (uintptr_t)0x6B1D5EA7u;  // mixed with the owner
constexpr uintptr_t kHeapTag = (uintptr_t)0x48EA9B17u;
constexpr uintptr_t kFreeTag = (uintptr_t)0x0F4EEB10u;
constexpr uintptr_t kDeadTag = (uintptr_t)0xDEADB10Cu;
constexpr uint32_t kGuard = 0x5AFEC0DEu;
constexpr uint32_t kMgrMagic = 0x4D4D4752u;  // "MMGR"

constexpr uint32_t kFlagPrevFree = 1u;
constexpr uint32_t kSpanMask = ~(uint32_t)15u;
constexpr size_t kAlign = 16;

struct alignas(16) BlockHead {
  uintptr_t tag;        // owner tag, kFreeTag or kDeadTag
  uint32_t spanFlags;   // manager: span in bytes | kFlagPrevFree; heap: 0
  uint32_t userSize;    // bytes asked for (the guard follows them)
};
static_assert(sizeof(BlockHead) == 16, "block header must keep 16-byte alignment");

// A free block of a manager: the header, then the list links; its last
// 32-bit word repeats the span for the block that follows it.
struct FreeBlock {
  BlockHead head;
  FreeBlock *next;
  FreeBlock *prev;
};
// Every manager block can turn into a free block: links and footer must fit.
constexpr uint32_t kMinSpan = (uint32_t)((sizeof(FreeBlock) + sizeof(uint32_t) + 15) & ~(size_t)15);

struct MemMgr {
  uint32_t magic;
  pthread_mutex_t lock;
  uint8_t *first;  // first block header
  uint8_t *end;    // sentinel header
  FreeBlock *freeList;
  size_t bytes;    // span bytes of live blocks (headers and guards included)
  size_t peak;
  long live;
  long allocs;
  MemMgr *nextMgr;  // registry of live managers
};

// Heap statistics and hook state; the heap may be used from several
// threads at once, so these are atomics.
std::atomic<long> g_heapLive{0};
std::atomic<long> g_heapAllocs{0};
std::atomic<long> g_totalAllocs{0};
std::atomic<long> g_lastDestroyLive{0};
std::atomic<uintptr_t> g_failWhich{0};
std::atomic<long> g_failNth{0};

pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
MemMgr *g_managers = nullptr;

[[noreturn]] void memFatal(const char *what, const void *p, const void *h) {
  fprintf(stderr, "vantrel memory: %s (block %p, handle %p)\n", what, p, h);
  fflush(stderr);
  abort();
}

inline uintptr_t ownerTag(const MemMgr *m) { return (uintptr_t)m ^ kLiveMagic; }

inline size_t alignUp(size_t v) { return (v + (kAlign - 1)) & ~(kAlign - 1); }

inline uint32_t spanOf(const BlockHead *b) { return b->spanFlags & kSpanMask; }

// Span of a manager block serving `size` bytes.
inline size_t spanFor(size_t size) {
  size_t s = alignUp(sizeof(BlockHead) + size + sizeof kGuard);
  return s < kMinSpan ? kMinSpan : s;
}

inline BlockHead *headOf(void *p) { return (BlockHead *)((uint8_t *)p - sizeof(BlockHead)); }

// The guard shares a granule with the block's last bytes: it is opened
// here and poisoned again with its block.
inline void writeGuard(void *user, uint32_t size) {
  unpoison((uint8_t *)user + size, sizeof kGuard);
  memcpy((uint8_t *)user + size, &kGuard, sizeof kGuard);
}

inline bool guardIntact(const void *user, uint32_t size) {
  unpoison((const uint8_t *)user + size, sizeof kGuard);
  uint32_t g;
  memcpy(&g, (const uint8_t *)user + size, sizeof g);
  return g == kGuard;
}

// Counts the request and tells whether the failure hook takes it.
bool takeRequest(MHandle h) {
  g_totalAllocs.fetch_add(1, std::memory_order_relaxed);
  if (g_failNth.load(std::memory_order_acquire) <= 0) return false;
  uintptr_t which = g_failWhich.load(std::memory_order_acquire);
  if (which != (uintptr_t)VANTREL_HOOK_ANY && which != (uintptr_t)h) return false;
  return g_failNth.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Names the owner a stray tag points to, for the abort message.
[[noreturn]] void wrongOwner(const BlockHead *b, const void *p, MHandle h) {
  if (b->tag == kHeapTag) memFatal("block of the C heap freed with a manager handle", p, h);
  if (b->tag == kFreeTag || b->tag == kDeadTag) memFatal("block freed twice", p, h);
  char msg[96];
  snprintf(msg, sizeof msg, "block of manager %p freed with another handle",
           (void *)(b->tag ^ kLiveMagic));
  memFatal(msg, p, h);
}

MemMgr *checkedMgr(MHandle h) {
  MemMgr *m = (MemMgr *)h;
  if (((uintptr_t)m & (kAlign - 1)) != 0 || m->magic != kMgrMagic)
    memFatal("not a live memory manager", nullptr, h);
  return m;
}

// ---- C heap ---------------------------------------------------------------

void *heapAlloc(MLong size) {
  if (takeRequest(nullptr)) {
    g_heapAllocs.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  g_heapAllocs.fetch_add(1, std::memory_order_relaxed);
  void *raw = nullptr;
  if (posix_memalign(&raw, kAlign, sizeof(BlockHead) + (size_t)size + sizeof kGuard) != 0)
    return nullptr;
  BlockHead *b = (BlockHead *)raw;
  b->tag = kHeapTag;
  b->spanFlags = 0;
  b->userSize = (uint32_t)size;
  void *user = b + 1;
  writeGuard(user, b->userSize);
  poison((uint8_t *)user + size, sizeof kGuard);
  poison(b, sizeof *b);
  g_heapLive.fetch_add(1, std::memory_order_relaxed);
  return user;
}

void heapFree(void *p) {
  BlockHead *b = headOf(p);
  if (((uintptr_t)p & (kAlign - 1)) != 0) memFatal("pointer is not a block", p, nullptr);
  openMeta(b, sizeof *b);
  if (b->tag != kHeapTag) wrongOwner(b, p, nullptr);
  if (!guardIntact(p, b->userSize)) memFatal("heap block written past its end", p, nullptr);
  b->tag = kDeadTag;
  g_heapLive.fetch_sub(1, std::memory_order_relaxed);
  // The C heap gets the block back without poison of ours.
  unpoison(b, sizeof *b + (size_t)b->userSize + sizeof kGuard);
  free(b);
}

// ---- manager blocks (all under the manager's lock) -------------------------
//
// In sanitizer builds a block's header, a free block's links and footer are
// opened (openMeta) only around the manager's access; the final state of a
// block is set by poisoning its whole span and, for a live block, lifting
// the poison from the caller's bytes.

inline BlockHead *nextBlock(BlockHead *b) { return (BlockHead *)((uint8_t *)b + spanOf(b)); }

inline void openFree(FreeBlock *f) { openMeta(f, sizeof *f); }
inline void closeFree(FreeBlock *f) { closeMeta(f, sizeof *f); }

// Sets the footer of a free block whose header is open.
inline void setFooter(BlockHead *b) {
  uint32_t span = spanOf(b);
  // Addressed from the integer value: the footer lies outside the header
  // record as the compiler sees it.
  uintptr_t at = (uintptr_t)b + span - sizeof(uint32_t);
  openMeta((void *)at, sizeof span);
  memcpy((void *)at, &span, sizeof span);
  closeMeta((void *)at, sizeof span);
}

inline void setNextOf(FreeBlock *f, FreeBlock *v) {
  openFree(f);
  f->next = v;
  closeFree(f);
}
inline void setPrevOf(FreeBlock *f, FreeBlock *v) {
  openFree(f);
  f->prev = v;
  closeFree(f);
}

// Takes an open free block off the list.
void unlinkFree(MemMgr *m, FreeBlock *f) {
  if (f->prev) setNextOf(f->prev, f->next); else m->freeList = f->next;
  if (f->next) setPrevOf(f->next, f->prev);
}

// Puts an open free block on the list in address order.
void linkFreeOrdered(MemMgr *m, FreeBlock *f) {
  FreeBlock *prev = nullptr;
  FreeBlock *cur = m->freeList;
  while (cur && cur < f) {
    prev = cur;
    openFree(cur);
    FreeBlock *next = cur->next;
    closeFree(cur);
    cur = next;
  }
  f->prev = prev;
  f->next = cur;
  if (prev) setNextOf(prev, f); else m->freeList = f;
  if (cur) setPrevOf(cur, f);
}

void *mgrAllocLocked(MemMgr *m, MLong size) {
  size_t need = spanFor((size_t)size);
  if (need > (size_t)(m->end - m->first)) return nullptr;
  FreeBlock *f = m->freeList;
  while (f) {
    openFree(f);
    if (spanOf(&f->head) >= need) break;
    FreeBlock *next = f->next;
    closeFree(f);
    f = next;
  }
  if (!f) return nullptr;
  uint32_t span = spanOf(&f->head);
  uint32_t prevFlag = f->head.spanFlags & kFlagPrevFree;  // always 0: neighbours are merged
  BlockHead *b = &f->head;
  if (span - need >= kMinSpan) {
    // Split: the tail stays free and takes the block's place on the list.
    FreeBlock *rest = (FreeBlock *)((uint8_t *)b + need);
    openFree(rest);
    rest->head.tag = kFreeTag;
    rest->head.spanFlags = (uint32_t)(span - need);
    rest->head.userSize = 0;
    rest->next = f->next;
    rest->prev = f->prev;
    if (rest->prev) setNextOf(rest->prev, rest); else m->freeList = rest;
    if (rest->next) setPrevOf(rest->next, rest);
    setFooter(&rest->head);
    closeFree(rest);
    span = (uint32_t)need;
  } else {
    unlinkFree(m, f);
    BlockHead *nb = nextBlock(b);
    openMeta(nb, sizeof *nb);
    nb->spanFlags &= ~kFlagPrevFree;
    closeMeta(nb, sizeof *nb);
  }
  b->tag = ownerTag(m);
  b->spanFlags = span | prevFlag;
  b->userSize = (uint32_t)size;
  void *user = b + 1;
  writeGuard(user, b->userSize);
  poison(b, span);
  unpoison(user, (size_t)size);
  m->bytes += span;
  if (m->bytes > m->peak) m->peak = m->bytes;
  m->live++;
  return user;
}

void mgrFreeLocked(MemMgr *m, void *p) {
  uint8_t *u = (uint8_t *)p;
  if (u < m->first + sizeof(BlockHead) || u >= m->end || ((uintptr_t)u & (kAlign - 1)) != 0) {
    // Not inside this manager: name the real owner when the header says so.
    BlockHead *b = headOf(p);
    if (((uintptr_t)u & (kAlign - 1)) == 0) {
      openMeta(b, sizeof *b);
      if (b->tag == kHeapTag) wrongOwner(b, p, m);
    }
    memFatal("pointer is not a block of this manager", p, m);
  }
  BlockHead *b = headOf(p);
  openMeta(b, sizeof *b);
  if (b->tag != ownerTag(m)) wrongOwner(b, p, m);
  uint32_t span = spanOf(b);
  if (span > (size_t)(m->end - (uint8_t *)b) || spanFor(b->userSize) > span)
    memFatal("block header overwritten", p, m);
  if (!guardIntact(p, b->userSize)) memFatal("block written past its end", p, m);
  m->bytes -= span;
  m->live--;

  FreeBlock *f = (FreeBlock *)b;
  openFree(f);
  bool listed = false;
  // Merge with the previous block when it is free: it keeps its list place.
  if (b->spanFlags & kFlagPrevFree) {
    uint32_t prevSpan;
    openMeta((uint8_t *)b - sizeof prevSpan, sizeof prevSpan);
    memcpy(&prevSpan, (uint8_t *)b - sizeof prevSpan, sizeof prevSpan);
    BlockHead *pb = (BlockHead *)((uint8_t *)b - prevSpan);
    if (prevSpan < kMinSpan || (uint8_t *)pb < m->first) memFatal("free block overwritten", p, m);
    openFree((FreeBlock *)pb);
    if (pb->tag != kFreeTag || spanOf(pb) != prevSpan) memFatal("free block overwritten", p, m);
    pb->spanFlags = (prevSpan + span) | (pb->spanFlags & kFlagPrevFree);
    b->tag = kDeadTag;
    f = (FreeBlock *)pb;
    b = pb;
    listed = true;
  } else {
    b->tag = kFreeTag;
    b->spanFlags = span;
    b->userSize = 0;
  }
  // Merge with the next block when it is free.
  BlockHead *nb = nextBlock(b);
  openMeta(nb, sizeof *nb);
  if (nb->tag == kFreeTag) {
    FreeBlock *nf = (FreeBlock *)nb;
    openFree(nf);
    if (listed) {
      unlinkFree(m, nf);
      openFree(f);  // f is nf's list neighbour, closed by the unlinking
    } else {
      // Take the next block's place on the list: it is the first free
      // block after this one, so address order holds.
      f->next = nf->next;
      f->prev = nf->prev;
      if (f->prev) setNextOf(f->prev, f); else m->freeList = f;
      if (f->next) setPrevOf(f->next, f);
      listed = true;
    }
    b->spanFlags = (spanOf(b) + spanOf(nb)) | (b->spanFlags & kFlagPrevFree);
    nb->tag = kDeadTag;
  } else {
    closeMeta(nb, sizeof *nb);
  }
  if (!listed) linkFreeOrdered(m, f);
  setFooter(b);
  BlockHead *after = nextBlock(b);
  openMeta(after, sizeof *after);
  after->spanFlags |= kFlagPrevFree;
  closeMeta(after, sizeof *after);
  // Free space is poisoned whole, its own header and links included.
  poison(b, spanOf(b));
}

}  // namespace

extern "C" {

void *MMemAlloc(MHandle hMem, MLong size) {
  if (size <= 0) return nullptr;
  if (!hMem) return heapAlloc(size);
  MemMgr *m = checkedMgr(hMem);
  bool fail = takeRequest(hMem);
  pthread_mutex_lock(&m->lock);
  m->allocs++;
  void *p = fail ? nullptr : mgrAllocLocked(m, size);
  pthread_mutex_unlock(&m->lock);
  return p;
}

void MMemFree(MHandle hMem, void *p) {
  if (!p) return;
  if (!hMem) {
    heapFree(p);
    return;
  }
  MemMgr *m = checkedMgr(hMem);
  pthread_mutex_lock(&m->lock);
  mgrFreeLocked(m, p);
  pthread_mutex_unlock(&m->lock);
}

void MMemSet(void *p, MByte value, MLong size) {
  if (p && size > 0) memset(p, value, (size_t)size);
}

void MMemCpy(void *dst, const void *src, MLong size) {
  if (dst && src && size > 0) memmove(dst, src, (size_t)size);
}

MHandle MMemMgrCreate(void *block, MLong size) {
  if (!block || size <= 0) return nullptr;
  uint8_t *start = (uint8_t *)alignUp((uintptr_t)block);
  uint8_t *limit = (uint8_t *)block + size;
  size_t recSize = alignUp(sizeof(MemMgr));
  // Room for the record, one smallest block and the sentinel.
  if (start > limit || (size_t)(limit - start) < recSize + kMinSpan + sizeof(BlockHead))
    return nullptr;
  size_t usable = ((size_t)(limit - start) - recSize - sizeof(BlockHead)) & ~(kAlign - 1);
  MemMgr *m = (MemMgr *)start;
  memset(m, 0, sizeof *m);
  if (pthread_mutex_init(&m->lock, nullptr) != 0) return nullptr;
  m->first = start + recSize;
  m->end = m->first + usable;
  FreeBlock *f = (FreeBlock *)m->first;
  f->head.tag = kFreeTag;
  f->head.spanFlags = (uint32_t)usable;
  f->head.userSize = 0;
  f->next = f->prev = nullptr;
  setFooter(&f->head);
  m->freeList = f;
  BlockHead *sentinel = (BlockHead *)m->end;
  sentinel->tag = ownerTag(m) ^ (uintptr_t)1;  // never a valid owner tag
  sentinel->spanFlags = kFlagPrevFree;
  sentinel->userSize = 0;
  m->magic = kMgrMagic;
  // The one free block and the sentinel are poisoned until served.
  poison(m->first, usable + sizeof(BlockHead));
  pthread_mutex_lock(&g_registryLock);
  m->nextMgr = g_managers;
  g_managers = m;
  pthread_mutex_unlock(&g_registryLock);
  return m;
}

void MMemMgrDestroy(MHandle hMgr) {
  if (!hMgr) return;
  MemMgr *m = checkedMgr(hMgr);
  pthread_mutex_lock(&g_registryLock);
  for (MemMgr **pp = &g_managers; *pp; pp = &(*pp)->nextMgr) {
    if (*pp == m) {
      *pp = m->nextMgr;
      break;
    }
  }
  pthread_mutex_unlock(&g_registryLock);

  pthread_mutex_lock(&m->lock);
  long live = m->live;
  g_lastDestroyLive.store(live);
  if (live > 0) {
    // One line naming the first live blocks, then the totals.
    char line[512];
    int n = snprintf(line, sizeof line, "vantrel memory: manager %p destroyed with %ld live blocks (%zu bytes):",
                     (void *)m, live, m->bytes);
    int shown = 0;
    for (BlockHead *b = (BlockHead *)m->first; (uint8_t *)b < m->end; b = nextBlock(b)) {
      openMeta(b, sizeof *b);
      if (b->tag != ownerTag(m)) continue;
      if (shown == 8) {
        if (n < (int)sizeof line) n += snprintf(line + n, sizeof line - n, " ...");
        break;
      }
      if (n < (int)sizeof line)
        n += snprintf(line + n, sizeof line - n, " %p(%u)", (void *)(b + 1), b->userSize);
      shown++;
    }
    fprintf(stderr, "%s\n", line);
  }
  // The caller gets its block back without poison of ours.
  unpoison(m->first, (size_t)(m->end - m->first) + sizeof(BlockHead));
  m->magic = 0;
  pthread_mutex_unlock(&m->lock);
  pthread_mutex_destroy(&m->lock);
}

// ---- test hooks -------------------------------------------------------------

long vantrel_hook_heap_live(void) { return g_heapLive.load(); }

long vantrel_hook_mgr_live(MHandle hMgr) {
  MemMgr *m = checkedMgr(hMgr);
  pthread_mutex_lock(&m->lock);
  long v = m->live;
  pthread_mutex_unlock(&m->lock);
  return v;
}

size_t vantrel_hook_mgr_bytes(MHandle hMgr) {
  MemMgr *m = checkedMgr(hMgr);
  pthread_mutex_lock(&m->lock);
  size_t v = m->bytes;
  pthread_mutex_unlock(&m->lock);
  return v;
}

size_t vantrel_hook_mgr_peak(MHandle hMgr) {
  MemMgr *m = checkedMgr(hMgr);
  pthread_mutex_lock(&m->lock);
  size_t v = m->peak;
  pthread_mutex_unlock(&m->lock);
  return v;
}

void vantrel_hook_mgr_reset_peak(MHandle hMgr) {
  MemMgr *m = checkedMgr(hMgr);
  pthread_mutex_lock(&m->lock);
  m->peak = m->bytes;
  pthread_mutex_unlock(&m->lock);
}

long vantrel_hook_last_destroy_live(void) { return g_lastDestroyLive.load(); }

void vantrel_hook_fail_alloc(MHandle which, long nth) {
  g_failNth.store(0);
  g_failWhich.store((uintptr_t)which);
  g_failNth.store(nth > 0 ? nth : 0);
}

long vantrel_hook_alloc_count(MHandle which) {
  if (which == VANTREL_HOOK_ANY) return g_totalAllocs.load();
  if (!which) return g_heapAllocs.load();
  MemMgr *m = checkedMgr(which);
  pthread_mutex_lock(&m->lock);
  long v = m->allocs;
  pthread_mutex_unlock(&m->lock);
  return v;
}

// The other parts of the library reset their own hooks; they are weak here
// so that this file can be linked alone.
void vantrel_internal_reset_log_hooks(void) __attribute__((weak));
void vantrel_internal_reset_face_hooks(void) __attribute__((weak));
void vantrel_internal_reset_context_hooks(void) __attribute__((weak));

void vantrel_hook_reset(void) {
  // Live counts describe blocks that really exist and are kept.
  g_failNth.store(0);
  g_failWhich.store(0);
  g_heapAllocs.store(0);
  g_totalAllocs.store(0);
  g_lastDestroyLive.store(0);
  pthread_mutex_lock(&g_registryLock);
  for (MemMgr *m = g_managers; m; m = m->nextMgr) {
    pthread_mutex_lock(&m->lock);
    m->allocs = 0;
    m->peak = m->bytes;
    pthread_mutex_unlock(&m->lock);
  }
  pthread_mutex_unlock(&g_registryLock);
  if (vantrel_internal_reset_log_hooks) vantrel_internal_reset_log_hooks();
  if (vantrel_internal_reset_face_hooks) vantrel_internal_reset_face_hooks();
  if (vantrel_internal_reset_context_hooks) vantrel_internal_reset_context_hooks();
}

}  // extern "C"
