// The two copies of the facial-feature vision core behind one interface, so
// that one typed table of cases runs against both. Each entry names the
// copy's own operation; records never cross from one copy to the other.
#ifndef WQ_COPIES_H
#define WQ_COPIES_H

#include <gtest/gtest.h>

#include "face/wqcore/wq_core.h"
#include "face/wqcore/wq_ecl.h"

// Wraps two sets of free functions in stateless structs of static members with matching names and
// signatures, so a typed test can write T::Push and reach either set. Each member forwards its
// arguments in order and hands back the result unchanged. Calls build on one another: a storage
// from CreateStorage goes into CreateSeq, whose sequence goes to Push, Elem and Partition. Both
// structs use the same record types, so the compiler can't catch a record made through one and
// passed to the other.
struct WqMainCopy {
  // A compile-time constant, so a typed test can pick its expectation through T::kZeroFill.
  static constexpr bool kZeroFill = false;
  static void *Alloc(uint32_t n, MHandle h) { return wqAlloc(n, h); }
  static void Free(void **p, MHandle h) { wqFree(p, h); }
  static wqSize GetSize(const void *a) { return wqGetSize(a); }
  static wqMat *GetMat(const void *a, wqMat *m, int32_t *coi) { return wqGetMat(a, m, coi); }
  static void Integral(const void *s, void *u, void *q) { wqIntegral(s, u, q); }
  static wqMemStorage *CreateStorage(int32_t bs, MHandle h) { return wqCreateMemStorage(bs, h); }
  static wqMemStorage *CreateChild(wqMemStorage *p, MHandle h) { return wqCreateChildMemStorage(p, h); }
  static void ClearStorage(wqMemStorage *s, MHandle h) { wqClearMemStorage(s, h); }
  static void ReleaseStorage(wqMemStorage **s, MHandle h) { wqReleaseMemStorage(s, h); }
  static int32_t GoNext(wqMemStorage *s, MHandle h) { return iwqGoNextMemBlock(s, h); }
  static wqSeq *CreateSeq(int32_t f, int32_t hs, int32_t es, wqMemStorage *s, MHandle h) {
    return wqCreateSeq(f, hs, es, s, h);
  }
  static void *Push(wqSeq *q, const void *e, MHandle h) { return wqSeqPush(q, e, h); }
  static void *Elem(const wqSeq *q, int32_t i, wqSeqBlock **b) { return wqGetSeqElem(q, i, b); }
  static void ClearSeq(wqSeq *q) { wqClearSeq(q); }
  // The handle comes first here; the other wrappers that take one have it last.
  static int32_t Partition(MHandle h, const wqSeq *q, wqMemStorage *s, wqSeq **l,
                           wqIsEqualFunc f, void *u, int32_t isSet) {
    return wqPartitionSeq(h, q, s, l, f, u, isSet);
  }
};

// Keep names and parameter order in step with WqMainCopy: a typed test body is compiled once per
// struct, so a member missing here breaks the build of a test that uses it.
struct WqEclCopy {
  static constexpr bool kZeroFill = true;
  static void *Alloc(uint32_t n, MHandle h) { return KOBALDINE_ecl_wqAlloc(n, h); }
  static void Free(void **p, MHandle h) { KOBALDINE_ecl_wqFree(p, h); }
  static wqSize GetSize(const void *a) { return KOBALDINE_ecl_wqGetSize(a); }
  static wqMat *GetMat(const void *a, wqMat *m, int32_t *coi) {
    return KOBALDINE_ecl_wqGetMat(a, m, coi);
  }
  static void Integral(const void *s, void *u, void *q) { KOBALDINE_ecl_wqIntegral(s, u, q); }
  static wqMemStorage *CreateStorage(int32_t bs, MHandle h) {
    return KOBALDINE_ecl_wqCreateMemStorage(bs, h);
  }
  static wqMemStorage *CreateChild(wqMemStorage *p, MHandle h) {
    return KOBALDINE_ecl_wqCreateChildMemStorage(p, h);
  }
  static void ClearStorage(wqMemStorage *s, MHandle h) { KOBALDINE_ecl_wqClearMemStorage(s, h); }
  static void ReleaseStorage(wqMemStorage **s, MHandle h) {
    KOBALDINE_ecl_wqReleaseMemStorage(s, h);
  }
  static int32_t GoNext(wqMemStorage *s, MHandle h) { return KOBALDINE_ecl_wqGoNextMemBlock(s, h); }
  static wqSeq *CreateSeq(int32_t f, int32_t hs, int32_t es, wqMemStorage *s, MHandle h) {
    return KOBALDINE_ecl_wqCreateSeq(f, hs, es, s, h);
  }
  static void *Push(wqSeq *q, const void *e, MHandle h) { return KOBALDINE_ecl_wqSeqPush(q, e, h); }
  static void *Elem(const wqSeq *q, int32_t i, wqSeqBlock **b) {
    return KOBALDINE_ecl_wqGetSeqElem(q, i, b);
  }
  static void ClearSeq(wqSeq *q) { KOBALDINE_ecl_wqClearSeq(q); }
  static int32_t Partition(MHandle h, const wqSeq *q, wqMemStorage *s, wqSeq **l,
                           wqIsEqualFunc f, void *u, int32_t isSet) {
    return KOBALDINE_ecl_wqPartitionSeq(h, q, s, l, f, u, isSet);
  }
};

using WqCopies = ::testing::Types<WqMainCopy, WqEclCopy>;

// Given as the third argument of a typed suite, this makes GoogleTest put the returned string in
// the suite name instead of the type's index.
struct WqCopyNames {
  template <typename T>
  static std::string GetName(int) {
    // Any type but WqMainCopy yields "ecl", so a third entry in WqCopies needs its own branch to
    // keep names distinct.
    return std::is_same<T, WqMainCopy>::value ? "main" : "ecl";
  }
};

#endif
