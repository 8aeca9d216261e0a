#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks (when run as root).
set -euo pipefail

want=(cmake g++ make pkg-config g++-multilib clang libclang-rt-14-dev libjpeg62-turbo-dev libjpeg62-turbo-dev:i386
      googletest libgtest-dev libgmock-dev libbenchmark-dev libopencv-dev opencv-data libopencv-contrib-dev
      openjdk-17-jdk-headless python3 python3-numpy python3-scipy python3-pil python3-skimage)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q "${missing[@]}"
