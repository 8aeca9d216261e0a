#!/bin/sh
# Regenerates the frame-pair scenes and reports, per scene, the analysis
# result, the subject mask's IoU with the true mask (beside the IoU of the
# depth mask's largest region) and the alignment found.
#
#   tools/iou_report.sh [OUT_DIR [LONG_SIDE]] [-- iou_report options]
#
# OUT_DIR defaults to /tmp/defocus_iou, LONG_SIDE to 1600. The report tool
# is built (Release, DEFOCUS_BENCH=ON) in $BUILD_DIR, default build-bench/
# beside the sources. Extra options after -- go to iou_report (--save
# writes each scene's refocused picture as refocused.jpg).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
OUT=/tmp/defocus_iou
LONG=1600
if [ $# -gt 0 ] && [ "$1" != "--" ]; then OUT=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then LONG=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" = "--" ]; then shift; fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDEFOCUS_BENCH=ON \
  -DDEFOCUS_JAVA=OFF -DDEFOCUS_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target iou_report -j 6 >/dev/null

# The generator's presets and the scenes of tools/iou_scenes.py, with the
# true masks also as binary PGM (read by the report).
/usr/bin/python3 "$ROOT/tools/iou_scenes.py" "$OUT" "$LONG"

echo "scenes: $OUT (long side $LONG)"
exec "$BUILD/bench/iou_report" "$@" "$OUT"
