#!/usr/bin/env bash
# Installs what the build and the tests need, once. Safe to run again: it only installs what is missing.
# usage: scripts/setup.sh [EXTRA_PACKAGE...]   (bench/run.sh adds g++-multilib)
set -euo pipefail

packages=(
  cmake ninja-build g++ googletest libbenchmark-dev
  mingw-w64 mingw-w64-tools libwine-dev
  wine wine64 wine32:i386
  gstreamer1.0-plugins-good gstreamer1.0-plugins-good:i386
  gstreamer1.0-libav gstreamer1.0-libav:i386
  xvfb xauth xdotool ffmpeg imagemagick tmux
  nsis zip unzip
  libopencv-dev clang libclang-rt-14-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

echo "setup: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
