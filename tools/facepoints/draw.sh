#!/bin/sh
# Builds draw_points against the 64-bit build (build/) and runs it.
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/build/draw_points"
g++ -O2 -std=c++17 -I"$top/include" -I"$top/host/include" -I/usr/include/opencv4 \
  "$top/tools/facepoints/draw_points.cpp" -o "$out" -L"$top/build" -ldefocus -L"$top/build/host" \
  -lvantrel -lopencv_core -lopencv_imgproc -lopencv_imgcodecs -lopencv_objdetect \
  -Wl,-rpath,"$top/build:$top/build/host"
exec "$out" "$@"
