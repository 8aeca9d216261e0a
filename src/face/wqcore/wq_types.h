/* Records of the vision core under the facial-feature code: arenas, image
 * records, matrix headers, storages, sequences, structuring elements and
 * filter states. Both copies of the core (the main one and the eye-centre
 * one) use these layouts; a record made by one copy is never handed to the
 * other. Field order and widths follow the 32-bit target; on 64-bit hosts
 * pointers widen and records are allocated by sizeof, while the size tag of
 * an image record stays 28. */
#ifndef WQ_TYPES_H
#define WQ_TYPES_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bump arena: the header, then `size` bytes, in one zero-filled host block. */
typedef struct {
  uint8_t *base;    /* first byte of the arena, right after this header */
  MHandle memHandle;
  int32_t used;     /* bytes handed out so far */
  int32_t size;     /* capacity in bytes */
} wqMemManager;

/* Image record; `size` is the tag 28 by which it is told from a matrix. */
#define WQ_IMAGE_TAG 28
#define WQ_DEPTH_SIGN 0x80000000u
#define WQ_DEPTH_8U 8u
#define WQ_DEPTH_8S (WQ_DEPTH_SIGN | 8u)
#define WQ_DEPTH_16S (WQ_DEPTH_SIGN | 16u)
#define WQ_DEPTH_32F 32u
#define WQ_DEPTH_32S (WQ_DEPTH_SIGN | 32u)
#define WQ_DEPTH_64 64u
#define WQ_DEPTH_64S (WQ_DEPTH_SIGN | 64u)
typedef struct {
  int32_t size;     /* always WQ_IMAGE_TAG */
  int32_t width;
  int32_t height;
  uint32_t depth;   /* bits per sample, WQ_DEPTH_SIGN added for signed */
  int32_t channels; /* 1 to 4, interleaved */
  int32_t step;     /* bytes from one row to the next */
  uint8_t *data;
} wqImage;

/* Matrix header. `type`: WQ_MAT_TAG in the upper 16 bits, WQ_MAT_CONT when
 * rows follow each other without gaps, the element type in the low 5 bits
 * (depth code + 8 x (channels - 1)). */
#define WQ_MAT_TAG 0x42420000u
#define WQ_MAT_CONT 0x200u
#define WQ_MAT_AUTO_STEP 0x7FFFFFFF
#define WQ_8U 0
#define WQ_8S 1
#define WQ_16S 2
#define WQ_32S 3
#define WQ_32F 4
#define WQ_64 5
#define WQ_64S 6
#define WQ_MAKETYPE(depthCode, channels) ((depthCode) + 8 * ((channels) - 1))
typedef struct {
  uint32_t type;
  int32_t step;     /* 0 for a matrix of one row */
  int32_t *refcount;
  uint8_t *data;
  int32_t rows;
  int32_t cols;
} wqMat;

typedef struct {
  int32_t width;
  int32_t height;
} wqSize;

/* Rectangle {left, top, right, bottom}, right and bottom inclusive. */
typedef struct {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} wqBoxRect;

/* Rectangle {x, y, width, height}. */
typedef struct {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} wqRect;

/* Element type code of an image depth: index (depth & 255) / 4, plus 1 for
 * signed depths; -1 where no element type exists (unsigned 16-bit). */
extern const int8_t iplox_wqDepthToType[18];
/* Bytes per element, indexed by the element type code. */
extern const int32_t iplox_wqPixSize[32];

/* ---- Storages and sequences ---- */

typedef struct wqMemBlock {
  struct wqMemBlock *prev;
  struct wqMemBlock *next;
} wqMemBlock;

#define WQ_STORAGE_SIGNATURE 0x42890000u
typedef struct wqMemStorage {
  uint32_t signature;
  wqMemBlock *bottom;
  wqMemBlock *top;
  struct wqMemStorage *parent;
  int32_t blockSize;
  int32_t freeSpace;
} wqMemStorage;

typedef struct {
  wqMemBlock *top;
  int32_t freeSpace;
} wqMemStoragePos;

typedef struct wqSeqBlock {
  struct wqSeqBlock *prev;
  struct wqSeqBlock *next;
  int32_t startIndex;
  int32_t count;    /* elements; capacity in bytes while on the free list */
  uint8_t *data;
} wqSeqBlock;

#define WQ_SEQ_MAGIC 0x42990000u
typedef struct wqSeq {
  uint32_t flags;
  int32_t headerSize;
  struct wqSeq *hPrev;
  struct wqSeq *hNext;
  struct wqSeq *vPrev;
  struct wqSeq *vNext;
  int32_t total;
  int32_t elemSize;
  uint8_t *blockMax;
  uint8_t *ptr;
  int32_t deltaElems;
  wqMemStorage *storage;
  wqSeqBlock *freeBlocks;
  wqSeqBlock *first;
} wqSeq;

typedef struct wqPartitionNode {
  struct wqPartitionNode *parent;
  const void *element;
  int32_t rank;
} wqPartitionNode;

/* Predicate of the partition: non-zero when a and b belong together. */
typedef int32_t (*wqIsEqualFunc)(const void *a, const void *b, void *userData);

/* ---- Filters and morphology (main copy) ---- */

#define WQ_SHAPE_RECT 0
#define WQ_SHAPE_CROSS 1
#define WQ_SHAPE_ELLIPSE 2
#define WQ_SHAPE_CUSTOM 100
typedef struct {
  int32_t cols;
  int32_t rows;
  int32_t anchorX;
  int32_t anchorY;
  int32_t *values;  /* cols x rows cells, -1 inside the element, 0 outside */
  int32_t shape;    /* 0 rectangle, 1 cross, 100 any other shape */
} wqStructuringElement;

/* Row-filter state: kernel, ring of filtered rows and spare rows, all in
 * one block. */
#define WQ_KERNEL_SEPARABLE 0x10000
typedef struct {
  int32_t kernelWidth;
  int32_t kernelHeight;
  int32_t anchorX;
  int32_t anchorY;
  int32_t kernelType;
  void *kernelA;
  void *kernelB;
  double scale;
  int32_t width;
  int32_t kind;     /* 1 bytes, 7 signed 32-bit, 9 float */
  int32_t channels;
  int32_t flip;
  uint8_t *rowBuffers;
  int32_t bufStep;
  int32_t ringPos;
  uint8_t **rowPtrs;
  uint8_t *spareRow;
} iwqFilterState;

#define WQ_SMOOTH_BLUR_NO_SCALE 0
#define WQ_SMOOTH_BLUR 1
#define WQ_SMOOTH_GAUSSIAN 2
#define WQ_SMOOTH_MEDIAN 3
#define WQ_SMOOTH_BILATERAL 4

#ifdef __cplusplus
}
#endif

#endif
