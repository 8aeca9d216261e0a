#!/usr/bin/env bash
# Sets up a fresh machine, builds the 64-bit and the 32-bit library and runs
# every test of both builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup-deps.sh"
jobs=$(nproc)

cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEFOCUS_BENCH=ON >/dev/null
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure

# The 32-bit target: record sizes, SSE maths, everything that needs no JVM.
cmake -S "$top" -B "$top/build-m32" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEFOCUS_M32=ON >/dev/null
cmake --build "$top/build-m32" -j"$jobs"
ctest --test-dir "$top/build-m32" -j"$jobs" --output-on-failure
