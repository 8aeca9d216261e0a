/* Programming-error checks of the engine base: the report names the module
 * "zepbase", the line, the function and the failed condition. Builds
 * without NDEBUG stop the process; others go on, and the caller returns
 * without doing the work. */
#ifndef ZEP_SEGMENT_ZEPBASE_CHECK_H
#define ZEP_SEGMENT_ZEPBASE_CHECK_H

#include <stdio.h>
#include <stdlib.h>

inline bool zepbaseCheck(bool ok, const char *cond, int line, const char *func) {
  if (ok) return true;
  fprintf(stderr, "zepbase:%d: %s: Assertion `%s' failed.\n", line, func, cond);
  fflush(stderr);
#ifndef NDEBUG
  abort();
#endif
  return false;
}

/* True when cond holds. */
#define ZEPBASE_CHECK(cond) zepbaseCheck((cond) ? true : false, #cond, __LINE__, __func__)

#endif
