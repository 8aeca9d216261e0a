// Shared by the fuzz targets: a fatal check that names what went wrong (the
// fuzzer then keeps the input that did it).
#ifndef DEFOCUS_FUZZ_SUPPORT_H
#define DEFOCUS_FUZZ_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(cond, ...)                              \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "fuzz check failed: %s: ", #cond);   \
      fprintf(stderr, __VA_ARGS__);                        \
      fprintf(stderr, "\n");                               \
      abort();                                             \
    }                                                      \
  } while (0)

// Bytes of the input, then zeros once it is used up.
struct FuzzReader {
  const unsigned char *data;
  size_t size;
  size_t at = 0;
  unsigned char byte() { return at < size ? data[at++] : 0; }
  unsigned word() { return (unsigned)byte() << 8 | byte(); }
};

#endif
