#!/bin/sh
# Smoke training: a tiny forest from a few generated scenes, trained twice
# with different thread counts (the bytes must agree), then the format
# checks on the result. Run by ctest; training proper is never a build step.
#
#   tools/edgeforest/smoke.sh EDGEFOREST_BINARY WORK_DIR
set -eu
bin=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
/usr/bin/python3 "$here/make_scenes.py" --out "$work/scenes" --count 12 --seed 5 --jobs 2
"$bin" train --list "$work/scenes/scenes.txt" --out "$work/a.bin" --pos 4000 --neg 4000 \
  --depth 12 --threads 1 --seed 3 >"$work/a.txt"
"$bin" train --list "$work/scenes/scenes.txt" --out "$work/b.bin" --pos 4000 --neg 4000 \
  --depth 12 --threads 5 --seed 3 >"$work/b.txt"
cmp "$work/a.bin" "$work/b.bin"
"$bin" check "$work/a.bin"
echo "smoke training: same forest with 1 and 5 threads, format checks passed"
