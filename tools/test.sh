#!/usr/bin/env bash
# Sets up a fresh machine, builds the 64-bit and the 32-bit library and runs
# every test of both builds; then checks that both builds refocus generated
# pairs to the same bytes, runs the unit tests again under AddressSanitizer
# and UBSan, the threaded kernels and one full refocus call under
# ThreadSanitizer, and each fuzz target for a bounded time.
#
# Each sanitizer has its own build directory (build-asan, build-tsan,
# build-fuzz) and builds only the targets it runs. TEST_SKIP_SANITIZERS=1
# stops after the hash comparison; FUZZ_SECONDS (default 20) bounds each
# fuzz target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup-deps.sh"
jobs=$(nproc)
stamp() { echo "== $(date -u +%H:%M:%S) $*"; }

stamp "64-bit build and tests"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEFOCUS_BENCH=ON >/dev/null
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure

# The 32-bit target: record sizes, SSE maths, everything that needs no JVM.
stamp "32-bit build and tests"
cmake -S "$top" -B "$top/build-m32" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEFOCUS_M32=ON >/dev/null
cmake --build "$top/build-m32" -j"$jobs"
ctest --test-dir "$top/build-m32" -j"$jobs" --output-on-failure

# Both targets give the same output bytes on generated pairs at two sizes.
stamp "32-bit and 64-bit output hashes"
"$top/build/tests/refocus_hash" >"$top/build/refocus_hash.txt" &
"$top/build-m32/tests/refocus_hash" >"$top/build-m32/refocus_hash.txt"
wait $!
if ! diff -u "$top/build/refocus_hash.txt" "$top/build-m32/refocus_hash.txt"; then
  echo "the 32-bit and the 64-bit builds refocus to different bytes" >&2
  exit 1
fi
cat "$top/build/refocus_hash.txt"
[ "${TEST_SKIP_SANITIZERS:-0}" = 1 ] && exit 0

# AddressSanitizer (with the host manager's poisoning) and UBSan: the unit,
# driver and person tests; the JVM tests and the tools' tests (the forest trainer
# among them) stay with the plain build.
stamp "AddressSanitizer + UBSan"
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEFOCUS_SANITIZE=ON \
  -DDEFOCUS_JAVA=OFF >/dev/null
cmake --build "$top/build-asan" -j"$jobs" --target defocus_tests defocus_driver_tests defocus_person_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" -j"$jobs" --output-on-failure -E '^(tools\.|edgeforest)'

# ThreadSanitizer: the tests of the threaded kernels (thread helpers, lens
# blur and its driver, box renderer, guided filters, depth bands, the
# analysis with its edge thread, and every test named for its threads) and
# one full refocus call. The camera-sized
# cases are left to the plain builds: they only repeat the same threads at
# a size that takes minutes under this sanitizer.
stamp "ThreadSanitizer"
cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEFOCUS_TSAN=ON \
  -DDEFOCUS_JAVA=OFF >/dev/null
cmake --build "$top/build-tsan" -j"$jobs" --target defocus_tests refocus_hash
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/tsan.supp"
ctest --test-dir "$top/build-tsan" -j"$jobs" --output-on-failure \
  -R '^(MThread|McvParallel|BandCrew|BokehCore|BokehDriver|BoxRender|Guided3db|Guided3dBand|GuidedBoxAlpha|DepthDense|WorkImages|Analysis)\.|Thread' \
  -E 'DeathTest|CameraSize|CameraFrame|OpenCv|^Pipeline\.|GuidedBoxAlpha\.MatchesDirectWindowModel'
"$top/build-tsan/tests/refocus_hash" --first
unset TSAN_OPTIONS

stamp "fuzz targets"
"$top/tools/fuzz.sh" "${FUZZ_SECONDS:-20}"
stamp "done"
