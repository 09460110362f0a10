#!/usr/bin/env bash
# Sets everything up, builds the 32-bit Windows build and sharpens an AVI file with zolt-sharpen
# through a real DirectShow graph under Wine.
#   ./run.sh                          a generated sample clip; results in out/
#   ./run.sh IN OUT.avi [options]     your own video, anything the system decodes (options:
#                                     zolt-sharpen --help; an existing OUT.avi is replaced only
#                                     with --overwrite)
set -euo pipefail
here=$PWD
cd "$(dirname "$0")"
root=$PWD

./scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target zolt-sharpen QTZUsMsk >/dev/null

prefix=$root/build/win32/wineprefix
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true' EXIT
host() {
  cmake/wine-run.sh "$prefix" win32 build/win32/bin/zolt-sharpen.exe "$@"
}

# Paths go as they were written: under Wine a relative path is one from the current folder and
# /an/absolute/one is on drive Z:, the Unix root, so the tool's messages show the user's own paths.
if [ $# -ge 2 ]; then
  input=$1 output=$2
  shift 2
  cd "$here"
  "$root/cmake/wine-run.sh" "$prefix" win32 "$root/build/win32/bin/zolt-sharpen.exe" "$@" "$input" "$output"
  exit
fi
if [ $# -ne 0 ]; then
  echo "usage: ./run.sh [IN OUT.avi [options]]" >&2
  exit 2
fi

width=1280
height=720
frames=72
mkdir -p out
sample=out/sample.avi
sharpened=out/sample-sharpened.avi

echo "Generating a slightly soft ${width}x${height} RGB24 AVI clip of $frames frames ..."
ffmpeg -v error -y -f lavfi \
  -i "testsrc2=size=${width}x${height}:rate=24,gblur=sigma=1.4" \
  -frames:v "$frames" -c:v rawvideo -pix_fmt bgr24 "$sample"

echo "Sharpening it through File Source, AVI Splitter, the filter, AVI Mux (radius 10, amount 250, threshold 0) ..."
# The sample and what is made of it are ours to replace on every run.
host --overwrite --radius 10 --amount 250 --threshold 0 --snapshot 36 "$sample" "$sharpened"

# A 3x close-up of one corner of frame 36, before and after, side by side.
ffmpeg -v error -y -i "$sharpened.before.png" -i "$sharpened.after.png" -filter_complex \
  "[0:v]crop=200:120:790:450,scale=iw*3:ih*3:flags=neighbor[a];\
[1:v]crop=200:120:790:450,scale=iw*3:ih*3:flags=neighbor[b];[a][b]hstack" \
  -frames:v 1 out/sample-before-after-closeup.png

echo
echo "Sharpened clip:           $sharpened (RGB24 AVI, ${width}x${height}, $frames frames)"
echo "Frame 36 before / after:  $sharpened.before.png, $sharpened.after.png"
echo "Close-up, 3x:             out/sample-before-after-closeup.png"
