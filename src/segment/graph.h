/* s-t flow graph with one node per pixel and the Boykov-Kolmogorov maximum
 * flow (two search trees grown from the terminals, augmentation along the
 * path between them, adoption of orphans, time stamps and distances).
 *
 * The graph lives in three flat arrays sized before they are allocated:
 * nodes, arcs (each arc stands for both directions of a node pair, with a
 * forward and a reverse residual) and arc tails. Residual capacities are
 * 16-bit, the flow 32-bit. A graph is built, solved by gi_mf and read once.
 * The source is the subject, the sink the background. Node references are
 * indices. */
#ifndef ZEP_SEGMENT_GRAPH_H
#define ZEP_SEGMENT_GRAPH_H

#include <stdint.h>

#include "kelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parent markers of GiNode.parent; an arc parent is ((arc << 1) | dir) + 1
 * with dir 1 when the parent is the arc's tail, 0 when it is its head. */
#define GI_PARENT_NONE 0
#define GI_PARENT_TERMINAL (-1)
#define GI_PARENT_ORPHAN (-2)
/* GiNode.next of a node in no queue. */
#define GI_NODE_NONE (-1)

typedef struct {
  int32_t ts;      /* time at which the distance was last known valid */
  int32_t dist;    /* tree arcs to the terminal (1 when linked to it) */
  uint16_t isSink; /* 1 in the sink tree */
  int16_t tr;      /* > 0 residual from the source, < 0 minus the one to the sink */
  int32_t firstOut; /* out-arc count while building, then start of the range */
  int32_t firstIn;  /* in-arc count while building, then start of the list */
  int32_t parent;   /* GI_PARENT_* or an arc parent */
  int32_t next;     /* next active node; itself when last; GI_NODE_NONE */
} GiNode;

typedef struct {
  int32_t head;   /* head node while building, then head - tail */
  int16_t rcap;   /* residual tail -> head */
  int16_t rrev;   /* residual head -> tail */
} GiArc;

typedef struct NpbItem {
  int32_t node;
  struct NpbItem *next;
} NpbItem;

typedef struct NpbBlock {
  struct NpbBlock *prev; /* items follow the link */
} NpbBlock;

/* Pool of list items allocated in blocks. */
typedef struct {
  int32_t itemsPerBlock; /* 0 or less means 128 */
  NpbBlock *blocks;
  NpbItem *freeList;
} NpbPool;

typedef struct {
  MHandle hMem;
  NpbPool *orphanPool;   /* set by gi_mf while it runs */
  GiNode *nodes;         /* [nodeCount + 1] */
  int32_t nodeCount;
  GiArc *arcs;           /* [arcCapacity + 1] */
  int32_t *tails;        /* [arcCapacity + 1]: tails, then in-arc lists */
  int32_t arcCount;
  int32_t arcCapacity;
  int32_t tailCount;
  int32_t tailCapacity;
  int32_t flow;
  int32_t queueFirst[2];
  int32_t queueLast[2];
  NpbItem *orphanFirst;
  NpbItem *orphanLast;
  int32_t time;
} GiGraph;

/* Stores handle and node count; no arrays; counts 0, both capacities
 * arcCapacity, flow 0. The record should be zero-filled first. */
void gi_init_graphinfo(GiGraph *g, MHandle hMem, int32_t nodeCount, int32_t arcCapacity);

/* Allocates and zero-fills the node (nodeCount + 1), arc and tail
 * (arcCapacity + 1 each) arrays, counts 0. 0; 4 when an allocation fails
 * (nothing stays allocated); 2 for a null graph, a node count below 0 or an
 * arc capacity below 1. */
int32_t gi_init_graphNodeAndArc(GiGraph *g, int32_t arcCapacity);

/* Frees the arrays and sets node count, capacities (counts 0, flow 0);
 * allocates nothing. */
void gi_reset_graph(GiGraph *g, int32_t nodeCount, int32_t arcCapacity);

/* Frees the arrays and clears their pointers; null is ignored. */
void gi_uninit_graphinfo(GiGraph *g);

/* Arc a -> b with residuals 2 c (a to b) and 2 r (b to a), each kept in 16
 * bits. The builders size the graph so that the capacity always suffices;
 * an arc beyond it is not added. */
void gi_add_edge_idx(GiGraph *g, int32_t a, int32_t b, int32_t c, int32_t r);

/* When arcCount + 4 < arcCapacity: symmetric arcs (residual c each way, not
 * doubled) from p to p - 1, p - w - 1, p - w and p - w + 1 for the non-zero
 * capacities left, upper-left, upper, upper-right; otherwise none. */
void gi_add_edge_idx4(GiGraph *g, int32_t p, int32_t w, int32_t cL, int32_t cUL,
                      int32_t cU, int32_t cUR);

/* Terminal capacities of a node (called once per node): the flow grows by
 * min(s, t) and the node keeps s - t, computed in 64 bits and saturated to
 * the 16-bit residual (+-32767) and the flow to 32 bits. */
void gi_set_tweights_idx(GiGraph *g, int32_t node, int32_t s, int32_t t);

/* Groups the arcs by tail node in place (heads become head - tail) and
 * builds the in-arc lists; called by gi_mf. */
void gi_prepare_graph(GiGraph *g);

/* Maximum flow. 0 (the flow stored through `flow` when not null); 4 when an
 * orphan item cannot be allocated (the pool is freed, nothing stored); 2 for
 * a graph without arrays. */
int32_t gi_mf(GiGraph *g, int32_t *flow);

/* 0 when the node ended in the source tree, 1 otherwise (sink tree or
 * free); 1 for a node outside the graph. */
int32_t gi_what_segment_idx(const GiGraph *g, int32_t node);

/* An item from the free list, a new block being allocated when it is empty;
 * null when that fails (the pool unchanged). */
NpbItem *NPB_New(MHandle hMem, NpbPool *pool);
/* Pushes the item onto the free list. */
void NPB_Delete(NpbPool *pool, NpbItem *item);
/* Frees every block; both lists end empty. */
void NPB_DeleteAll(MHandle hMem, NpbPool *pool);

#ifdef __cplusplus
}
#endif

#endif
