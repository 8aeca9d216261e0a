// Edge forest blob tool: writes the smallest valid forest and checks any
// blob against the forest format (the check a trainer runs on its output).
//
//   edgeforest_tool minimal OUT.bin   eight single-leaf trees, no edge lists
//   edgeforest_tool check BLOB.bin    validates; prints the forest's figures
//
// Exit code 0 on success, 1 when the blob is not a valid forest, 2 on usage
// or file errors.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "edges/edgeforest.h"

namespace {

int write_minimal(const char *path) {
  // Every slot an empty leaf: all five arrays are zero and eBins is empty.
  std::vector<uint8_t> blob(EDGE_FOREST_FIXED_BYTES, 0);
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(blob.data(), 1, blob.size(), f) != blob.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    return 2;
  }
  printf("%s: %zu bytes\n", path, blob.size());
  return 0;
}

int check(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  std::vector<uint32_t> store;  // 4-byte aligned
  std::vector<uint8_t> bytes;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  store.resize(bytes.size() / 4 + 1);
  memcpy(store.data(), bytes.data(), bytes.size());
  EdgeForestModel m;
  char why[256];
  if (EdgeForestFromBlob(store.data(), bytes.size(), &m, why, sizeof why) != 0) {
    printf("%s: not a valid edge forest: %s\n", path, why);
    return 1;
  }
  printf("%s: valid edge forest, %zu bytes, %u edge-list entries\n", path, bytes.size(), m.binCount);
  for (int t = 0; t < EDGE_FOREST_TREES; ++t) {
    int used = 1, leaves = 0, listed = 0, longest = 0;
    for (int k = 0; k < EDGE_FOREST_SLOTS; ++k) {
      const int g = t * EDGE_FOREST_SLOTS + k;
      if (m.child[g]) used = m.child[g] + 1 > used ? m.child[g] + 1 : used;
    }
    for (int k = 0; k < used; ++k) {
      const int g = t * EDGE_FOREST_SLOTS + k;
      if (m.child[g]) continue;
      ++leaves;
      const int len = (int)(m.KELM_eBnds[g + 1] - m.KELM_eBnds[g]);
      listed += len > 0;
      longest = len > longest ? len : longest;
    }
    printf("tree %d: %d slots used, %d leaves, %d with edges, longest list %d\n", t, used,
           leaves, listed, longest);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !strcmp(argv[1], "minimal")) return write_minimal(argv[2]);
  if (argc == 3 && !strcmp(argv[1], "check")) return check(argv[2]);
  fprintf(stderr, "usage: %s minimal OUT.bin | check BLOB.bin\n", argv[0]);
  return 2;
}
