#!/usr/bin/env bash
# Regenerates the built-in cascade models from Debian's opencv-data cascades
# and checks every model against its recorded sha256.
#   tools/cascades/generate.sh          write the sources into the tree
#   tools/cascades/generate.sh --check  write into a temporary directory and
#                                       compare with the committed sources
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
xml=${OPENCV_HAARCASCADES:-/usr/share/opencv4/haarcascades}
py=/usr/bin/python3
out="$root"
if [ "${1:-}" = "--check" ]; then
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  mkdir -p "$out/src/face/models" "$out/host/src"
fi

sums=$(
  $py "$here/convert.py" packed --xml "$xml/haarcascade_frontalface_alt.xml" --stages 12 \
      --symbol wqFaceModel --out "$out/src/face/models/face_model.cpp"
  $py "$here/convert.py" never --window 18x13 --stages 3 \
      --symbol wqNoseModel --out "$out/src/face/models/nose_model.cpp"
  $py "$here/convert.py" never --window 18x13 --stages 3 \
      --symbol wqMouthModel --out "$out/src/face/models/mouth_model.cpp"
  $py "$here/convert.py" lut --xml "$xml/haarcascade_eye.xml" --stages ${EYE_STAGES:-24} \
      --symbol cascade_open_eye_kobaldine --out "$out/src/face/models/open_eye_model.cpp"
  $py "$here/convert.py" packed --xml "$xml/haarcascade_frontalface_alt.xml" \
      --symbol hostFaceModel --header face_model_host.h --out "$out/host/src/face_model_host.cpp"
)
echo "$sums"
if ! diff <(echo "$sums") "$here/models.txt" >/dev/null; then
  echo "generate.sh: models differ from tools/cascades/models.txt:" >&2
  diff <(echo "$sums") "$here/models.txt" >&2 || true
  exit 1
fi
if [ "$out" != "$root" ]; then
  for f in src/face/models/face_model.cpp src/face/models/nose_model.cpp \
           src/face/models/mouth_model.cpp src/face/models/open_eye_model.cpp \
           host/src/face_model_host.cpp; do
    cmp -s "$out/$f" "$root/$f" || { echo "generate.sh: $f differs from its generated form" >&2; exit 1; }
  done
fi
echo "generate.sh: all models match"
