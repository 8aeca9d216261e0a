#!/bin/sh
# Person road against object road through the Java client, in one table:
# regenerates the person scenes (tools/person_scenes.py) and runs every
# scene through FeatureDefocus four times (object road, faces from the host
# detector, the true face reported by the host detector, the true face given
# through getSecondImageFocusRect), printing per road the faces, the result
# code and the subject mask's IoU with the true mask.
#
#   tools/person_iou.sh [OUT_DIR [LONG_SIDE]] [-- PersonIouReport options]
#
# OUT_DIR defaults to /tmp/defocus_person, LONG_SIDE to 1600 (the
# camera-size scene is 4160x3120 whatever LONG_SIDE). Options after --:
# --markdown (the table as Markdown), --angle A (camera angle of the focus
# request, default 90), --save (each road's picture as refocused_ROAD.jpg).
# SCENES_KEEP=1 reuses scenes already in OUT_DIR. Built (Release, Java on,
# no tests) in $BUILD_DIR, default build-person/ beside the sources.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-person}
OUT=/tmp/defocus_person
LONG=1600
if [ $# -gt 0 ] && [ "$1" != "--" ]; then OUT=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then LONG=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" = "--" ]; then shift; fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDEFOCUS_JAVA=ON \
  -DDEFOCUS_TESTS=OFF -DDEFOCUS_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target defocus defocus_java defocus_person_iou defocus_personhooks \
  -j 6 >/dev/null

if [ "${SCENES_KEEP:-0}" != 1 ] || [ ! -f "$OUT/portrait/pair.json" ]; then
  /usr/bin/python3 "$ROOT/tools/person_scenes.py" "$OUT" "$LONG"
fi

echo "scenes: $OUT (long side $LONG)"
exec java -Djava.awt.headless=true -Ddefocus.lib="$BUILD/libdefocus.so" \
  -Ddefocus.personhooks="$BUILD/tools/personiou/libdefocus_personhooks.so" \
  -cp "$BUILD/java/defocus.jar:$BUILD/tools/personiou/defocus-person-iou.jar" \
  com.tesq.camera.tools.PersonIouReport "$@" "$OUT"
