#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang (AddressSanitizer and
# UBSan) in build-fuzz/ and runs each for a bounded time from its seed
# corpus under tests/fuzz/corpus/.
#
#   tools/fuzz.sh [SECONDS [TARGET...]]
#
# SECONDS per target (default 30); TARGET among jpeg_intake, bitmap, refocus
# (default all three). New inputs go to build-fuzz/corpus/<target>/ (kept
# between runs), crashes to build-fuzz/artifacts/. To fuzz one target for
# longer, on several cores:
#
#   tools/fuzz.sh 0                      # build only
#   build-fuzz/tests/fuzz/fuzz_refocus -jobs=8 -workers=8 -max_total_time=3600 \
#     -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus/refocus tests/fuzz/corpus/refocus
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(jpeg_intake bitmap refocus)
build="$top/build-fuzz"

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDEFOCUS_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
[ "$seconds" -gt 0 ] || exit 0

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  echo "fuzz_$t: ${seconds}s"
  log="$build/fuzz_$t.log"
  status=0
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" "$top/tests/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  grep -E "^Done|ERROR|SUMMARY|fuzz check|runtime error|stat::number_of_executed_units" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -60 "$log" >&2
    echo "fuzz_$t failed (status $status); the input is in $build/artifacts/" >&2
    exit 1
  fi
done
