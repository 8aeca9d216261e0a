// Shared body of the storages, sequences and partition of both copies of
// the vision core (see wq_body.h for how the copies are made). Storage
// arithmetic is in units of 8 bytes; header sizes are those of the records.
#ifndef WQ_BODY_SEQ_H
#define WQ_BODY_SEQ_H

#include "face/wqcore/wq_body.h"

namespace {
namespace wqbody {

constexpr int32_t kStructAlign = 8;
constexpr int32_t kDefaultBlockSize = 8064;
constexpr int32_t kBlockHeader = (int32_t)sizeof(wqMemBlock);
constexpr int32_t kSeqBlockHeader = (int32_t)sizeof(wqSeqBlock);
constexpr int32_t kSeqBlockHeader8 = (kSeqBlockHeader + 7) & ~7;

inline int32_t AlignDown8(int64_t v) { return (int32_t)(v & ~(int64_t)7); }
inline int32_t FreshFree(const wqMemStorage *s) { return s->blockSize - kBlockHeader; }
inline uint8_t *FreePos(const wqMemStorage *s) {
  return (uint8_t *)s->top + s->blockSize - s->freeSpace;
}

template <class C>
wqMemStorage *CreateStorage(int32_t blockSize, MHandle memHandle) {
  const int64_t size = blockSize <= 0 ? kDefaultBlockSize : ((int64_t)blockSize + 7) & ~(int64_t)7;
  // A block must hold its header and at least one aligned unit.
  if (size < kBlockHeader + kStructAlign || size > (int64_t)kMaxAlloc) return nullptr;
  wqMemStorage *s = (wqMemStorage *)Alloc<C>((uint32_t)sizeof(wqMemStorage), memHandle);
  if (!s) return nullptr;
  memset(s, 0, sizeof *s);
  s->signature = WQ_STORAGE_SIGNATURE;
  s->blockSize = (int32_t)size;
  return s;
}

template <class C>
wqMemStorage *CreateChildStorage(wqMemStorage *parent, MHandle memHandle) {
  if (!parent) return nullptr;
  wqMemStorage *s = CreateStorage<C>(parent->blockSize, memHandle);
  if (s) s->parent = parent;
  return s;
}

inline void SavePos(const wqMemStorage *s, wqMemStoragePos *pos) {
  if (!s || !pos) return;
  pos->top = s->top;
  pos->freeSpace = s->freeSpace;
}

inline void RestorePos(wqMemStorage *s, const wqMemStoragePos *pos) {
  if (!s || !pos) return;
  if (pos->freeSpace > s->blockSize) return;
  s->top = pos->top;
  s->freeSpace = pos->freeSpace;
  if (!s->top) {
    s->top = s->bottom;
    s->freeSpace = s->top ? FreshFree(s) : 0;
  }
}

// Hands every block of a child back to its parent, right after the parent's
// current block, keeping the parent's position.
inline void ReturnBlocks(wqMemStorage *child) {
  wqMemStorage *parent = child->parent;
  wqMemBlock *block = child->bottom;
  child->bottom = child->top = nullptr;
  child->freeSpace = 0;
  if (!block) return;
  wqMemBlock *anchor;
  if (!parent->bottom) {
    wqMemBlock *next = block->next;
    block->prev = block->next = nullptr;
    parent->bottom = parent->top = block;
    parent->freeSpace = FreshFree(parent);
    anchor = block;
    block = next;
  } else {
    anchor = parent->top ? parent->top : parent->bottom;
  }
  while (block) {
    wqMemBlock *next = block->next;
    block->prev = anchor;
    block->next = anchor->next;
    if (anchor->next) anchor->next->prev = block;
    anchor->next = block;
    anchor = block;
    block = next;
  }
}

template <class C>
void FreeBlocks(wqMemStorage *s, MHandle memHandle) {
  wqMemBlock *block = s->bottom;
  while (block) {
    wqMemBlock *next = block->next;
    void *p = block;
    Free<C>(&p, memHandle);
    block = next;
  }
  s->bottom = s->top = nullptr;
  s->freeSpace = 0;
}

template <class C>
void ClearStorage(wqMemStorage *s, MHandle memHandle) {
  (void)memHandle;
  if (!s) return;
  if (s->parent) {
    ReturnBlocks(s);
  } else {
    s->top = s->bottom;
    s->freeSpace = s->bottom ? FreshFree(s) : 0;
  }
}

template <class C>
void ReleaseStorage(wqMemStorage **ps, MHandle memHandle) {
  if (!ps || !*ps) return;
  wqMemStorage *s = *ps;
  *ps = nullptr;
  if (s->parent)
    ReturnBlocks(s);
  else
    FreeBlocks<C>(s, memHandle);
  void *p = s;
  Free<C>(&p, memHandle);
}

template <class C>
int32_t GoNextBlock(wqMemStorage *s, MHandle memHandle) {
  if (!s) return 0;
  if (s->top && s->top->next) {
    s->top = s->top->next;
    s->freeSpace = FreshFree(s);
    return 1;
  }
  wqMemBlock *block;
  if (!s->parent) {
    block = (wqMemBlock *)Alloc<C>((uint32_t)s->blockSize, memHandle);
    if (!block) return 0;
  } else {
    wqMemStorage *parent = s->parent;
    wqMemStoragePos pos;
    SavePos(parent, &pos);
    if (!GoNextBlock<C>(parent, memHandle)) return 0;
    block = parent->top;
    RestorePos(parent, &pos);
    if (block == parent->bottom && !block->next) {
      parent->bottom = parent->top = nullptr;
      parent->freeSpace = 0;
    } else {
      if (block->prev) block->prev->next = block->next;
      if (block->next) block->next->prev = block->prev;
      if (parent->bottom == block) parent->bottom = block->next;
      if (parent->top == block) {
        parent->top = block->prev ? block->prev : parent->bottom;
        parent->freeSpace = parent->top ? FreshFree(parent) : 0;
      }
    }
  }
  block->next = nullptr;
  block->prev = s->top;
  if (s->top)
    s->top->next = block;
  else
    s->bottom = block;
  s->top = block;
  s->freeSpace = FreshFree(s);
  return 1;
}

// n bytes at the storage's free position, moving to the next block when the
// current one lacks room; null when no block can hold them.
template <class C>
void *StorageAlloc(wqMemStorage *s, int64_t n, MHandle memHandle) {
  if (!s->top || s->freeSpace < n) {
    if (n > AlignDown8((int64_t)s->blockSize - kBlockHeader)) return nullptr;
    if (!GoNextBlock<C>(s, memHandle)) return nullptr;
  }
  uint8_t *p = FreePos(s);
  s->freeSpace = AlignDown8((int64_t)s->freeSpace - n);
  return p;
}

// Growth step: delta elements (0 meaning 1024 bytes' worth), cut down to a
// block's useful size; 0 when not even one element fits.
inline int32_t BlockDelta(const wqSeq *seq, int32_t delta) {
  if (delta == 0) delta = 1024 / seq->elemSize;
  const int32_t useful =
      AlignDown8((int64_t)seq->storage->blockSize - kBlockHeader - kSeqBlockHeader);
  if ((int64_t)delta * seq->elemSize > useful) delta = useful / seq->elemSize;
  return delta;
}

inline void SetSeqBlockSize(wqSeq *seq, int32_t delta) {
  if (!seq || !seq->storage || delta < 0) return;
  seq->deltaElems = BlockDelta(seq, delta);
}

// Sequences whose element cannot fit a block even once are refused.
template <class C>
wqSeq *CreateSeq(int32_t flags, int32_t headerSize, int32_t elemSize,
                 wqMemStorage *storage, MHandle memHandle) {
  if (!storage || elemSize < 1 || headerSize < (int32_t)sizeof(wqSeq)) return nullptr;
  wqSeq probe;
  memset(&probe, 0, sizeof probe);
  probe.elemSize = elemSize;
  probe.storage = storage;
  if (BlockDelta(&probe, 0) < 1) return nullptr;
  wqSeq *seq = (wqSeq *)StorageAlloc<C>(storage, headerSize, memHandle);
  if (!seq) return nullptr;
  memset(seq, 0, (size_t)headerSize);
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->storage = storage;
  seq->flags = WQ_SEQ_MAGIC | ((uint32_t)flags & 0xFFFFu);
  SetSeqBlockSize(seq, 0);
  return seq;
}

inline void LinkBlock(wqSeq *seq, wqSeqBlock *block, int32_t room) {
  if (!seq->first) {
    block->prev = block->next = block;
    seq->first = block;
    block->startIndex = 0;
  } else {
    wqSeqBlock *last = seq->first->prev;
    block->prev = last;
    block->next = seq->first;
    last->next = block;
    seq->first->prev = block;
    block->startIndex = last->startIndex + last->count;
  }
  block->count = 0;
  seq->ptr = block->data;
  seq->blockMax = block->data + room;
}

template <class C>
int32_t GrowSeq(wqSeq *seq, MHandle memHandle) {
  if (!seq) return 0;
  if (seq->freeBlocks) {
    wqSeqBlock *block = seq->freeBlocks;
    seq->freeBlocks = block->next;
    LinkBlock(seq, block, block->count);
    return 1;
  }
  wqMemStorage *st = seq->storage;
  if (!st || !st->top) return 0;
  const int32_t elem = seq->elemSize;
  uint8_t *freePos = FreePos(st);
  uint8_t *blockStart = (uint8_t *)st->top;
  if (seq->blockMax && seq->blockMax >= blockStart &&
      seq->blockMax <= blockStart + st->blockSize && freePos >= seq->blockMax &&
      freePos - seq->blockMax < kStructAlign && st->freeSpace >= elem) {
    int32_t k = st->freeSpace / elem;
    if (k > seq->deltaElems) k = seq->deltaElems;
    if (k > 0) {
      seq->blockMax += (ptrdiff_t)k * elem;
      st->freeSpace = AlignDown8(blockStart + st->blockSize - seq->blockMax);
      return 1;
    }
  }
  int64_t want = (int64_t)seq->deltaElems * elem + kSeqBlockHeader8;
  if (seq->deltaElems < 1) return 0;
  if (st->freeSpace < want) {
    const int32_t least = seq->deltaElems / 3 > 1 ? seq->deltaElems / 3 : 1;
    if (st->freeSpace >= (int64_t)least * elem + kSeqBlockHeader8 + kStructAlign) {
      want = (int64_t)(st->freeSpace - kSeqBlockHeader8) / elem * elem + kSeqBlockHeader8;
    } else {
      if (!GoNextBlock<C>(st, memHandle)) return 0;
      if (st->freeSpace < want) return 0;
    }
  }
  wqSeqBlock *block = (wqSeqBlock *)FreePos(st);
  st->freeSpace = AlignDown8((int64_t)st->freeSpace - want);
  block->data = (uint8_t *)block + kSeqBlockHeader8;
  LinkBlock(seq, block, (int32_t)(want - kSeqBlockHeader8));
  return 1;
}

template <class C>
void *SeqPush(wqSeq *seq, const void *element, MHandle memHandle) {
  if (!seq) return nullptr;
  if (seq->ptr >= seq->blockMax && !GrowSeq<C>(seq, memHandle)) return nullptr;
  uint8_t *p = seq->ptr;
  if (element) memcpy(p, element, (size_t)seq->elemSize);
  seq->ptr += seq->elemSize;
  seq->first->prev->count++;
  seq->total++;
  return p;
}

inline void *GetSeqElem(const wqSeq *seq, int32_t index, wqSeqBlock **blockOut) {
  if (!seq) return nullptr;
  const int32_t total = seq->total;
  if (index < 0)
    index += total;
  else if (index >= total)
    index -= total;
  if (index < 0 || index >= total) return nullptr;
  wqSeqBlock *block = seq->first;
  while (index >= block->count) {
    index -= block->count;
    block = block->next;
  }
  if (blockOut) *blockOut = block;
  return block->data + (ptrdiff_t)index * seq->elemSize;
}

inline void ClearSeq(wqSeq *seq) {
  if (!seq) return;
  while (seq->first) {
    wqSeqBlock *last = seq->first->prev;
    const int32_t capacity = (int32_t)(seq->blockMax - last->data);
    if (last == seq->first) {
      seq->first = nullptr;
      seq->total = 0;
      seq->ptr = seq->blockMax = nullptr;
    } else {
      wqSeqBlock *prev = last->prev;
      prev->next = seq->first;
      seq->first->prev = prev;
      seq->total -= last->count;
      seq->blockMax = prev->data + (ptrdiff_t)prev->count * seq->elemSize;
      seq->ptr = seq->blockMax;
    }
    last->count = capacity;
    last->next = seq->freeBlocks;
    last->prev = nullptr;
    seq->freeBlocks = last;
  }
}

// Gives the unused room of a sequence's last block back to the storage when
// that room is the storage's latest allocation.
inline void TrimSeq(wqSeq *seq) {
  wqMemStorage *st = seq->storage;
  if (!st || !st->top || !seq->blockMax) return;
  uint8_t *blockStart = (uint8_t *)st->top;
  uint8_t *freePos = FreePos(st);
  if (seq->blockMax < blockStart || seq->blockMax > blockStart + st->blockSize) return;
  if (freePos < seq->blockMax || freePos - seq->blockMax >= kStructAlign) return;
  st->freeSpace = AlignDown8(blockStart + st->blockSize - seq->ptr);
  seq->blockMax = seq->ptr;
}

inline wqPartitionNode *FindRoot(wqPartitionNode *n) {
  while (n->parent) n = n->parent;
  return n;
}

template <class C>
int32_t PartitionSeq(MHandle memHandle, const wqSeq *seq, wqMemStorage *storage,
                     wqSeq **labels, wqIsEqualFunc isEqual, void *userData,
                     int32_t isSet) {
  if (!seq || !labels || !isEqual) return 0;
  if (!storage) storage = seq->storage;
  if (!storage) return 0;
  wqMemStorage *temp = CreateChildStorage<C>(storage, memHandle);
  if (!temp) return 0;
  int32_t classes = 0;
  wqSeq *labelSeq = nullptr;
  wqSeq *nodes = CreateSeq<C>(0, (int32_t)sizeof(wqSeq), (int32_t)sizeof(wqPartitionNode),
                              temp, memHandle);
  bool ok = nodes != nullptr;
  // Nodes in element order, walking the blocks of the sequence.
  if (ok && seq->first) {
    const wqSeqBlock *block = seq->first;
    do {
      for (int32_t k = 0; k < block->count && ok; ++k) {
        const uint8_t *elem = block->data + (ptrdiff_t)k * seq->elemSize;
        wqPartitionNode node = {nullptr, elem, 0};
        if (isSet) {
          int32_t head;
          memcpy(&head, elem, sizeof head);
          if (head < 0) node.element = nullptr;
        }
        ok = SeqPush<C>(nodes, &node, memHandle) != nullptr;
      }
      block = block->next;
    } while (ok && block != seq->first);
  }
  if (ok) {
    TrimSeq(nodes);
    const int32_t n = nodes->total;
    // The node sequence is walked block by block for both loops.
    for (wqSeqBlock *bi = nodes->first, *endi = bi; bi && n; bi = bi->next) {
      for (int32_t ki = 0; ki < bi->count; ++ki) {
        wqPartitionNode *ni = (wqPartitionNode *)bi->data + ki;
        if (!ni->element) continue;
        wqPartitionNode *root = FindRoot(ni);
        for (wqSeqBlock *bj = nodes->first;;) {
          for (int32_t kj = 0; kj < bj->count; ++kj) {
            wqPartitionNode *nj = (wqPartitionNode *)bj->data + kj;
            if (!nj->element || nj == ni) continue;
            if (!isEqual(ni->element, nj->element, userData)) continue;
            wqPartitionNode *root2 = FindRoot(nj);
            if (root2 != root) {
              if (root->rank <= root2->rank) {
                root->parent = root2;
                if (root->rank == root2->rank) root2->rank++;
                root = root2;
              } else {
                root2->parent = root;
              }
            }
            for (wqPartitionNode *p = nj; p->parent;) {
              wqPartitionNode *next = p->parent;
              p->parent = root;
              p = next;
            }
            for (wqPartitionNode *p = ni; p->parent;) {
              wqPartitionNode *next = p->parent;
              p->parent = root;
              p = next;
            }
          }
          bj = bj->next;
          if (bj == nodes->first) break;
        }
      }
      if (bi->next == endi) break;
    }
    labelSeq = CreateSeq<C>(0, (int32_t)sizeof(wqSeq), (int32_t)sizeof(int32_t), storage,
                            memHandle);
    ok = labelSeq != nullptr;
    for (wqSeqBlock *b = nodes->first; ok && b && n;) {
      for (int32_t k = 0; k < b->count && ok; ++k) {
        wqPartitionNode *node = (wqPartitionNode *)b->data + k;
        int32_t label = -1;
        if (node->element) {
          wqPartitionNode *root = FindRoot(node);
          if (root->rank >= 0) root->rank = ~(classes++);
          label = ~root->rank;
        }
        ok = SeqPush<C>(labelSeq, &label, memHandle) != nullptr;
      }
      b = b->next;
      if (b == nodes->first) break;
    }
    if (ok) TrimSeq(labelSeq);
  }
  ReleaseStorage<C>(&temp, memHandle);
  if (!ok) return 0;
  *labels = labelSeq;
  return classes;
}

inline int32_t IsEqualEyeRects(const void *pa, const void *pb) {
  wqRect a, b;
  memcpy(&a, pa, sizeof a);
  memcpy(&b, pb, sizeof b);
  const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
  return (dx < 0 ? -dx : dx) <= ((int64_t)a.width + 2) / 5 &&
         (dy < 0 ? -dy : dy) <= ((int64_t)a.height + 2) / 5 &&
         (int64_t)b.width <= (6 * (int64_t)a.width + 2) / 5 &&
         (int64_t)a.width <= (6 * (int64_t)b.width + 2) / 5;
}

}  // namespace wqbody
}  // namespace

#endif
