#!/usr/bin/env bash
# Sets up a fresh machine, builds the library and refocuses the bundled
# sample pair through the Java client. Usage: tools/demo.sh [output.jpg] [blur]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/refocused.jpg}
blur=${2:-60}
"$top/tools/setup-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target defocus defocus_java
java -Ddefocus.lib="$top/build/libdefocus.so" -cp "$top/build/java/defocus.jar" \
  com.tesq.camera.demo.RefocusClient "$top/samples/fg.jpg" "$top/samples/bg.jpg" "$out" "$blur"
echo "wrote $out"
