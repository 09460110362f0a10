#!/usr/bin/env bash
# Sets everything up, builds, and sharpens a generated sample clip with usm-sharpen, leaving the
# result and a before/after picture in out/.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target usm-sharpen >/dev/null

width=1280
height=720
frames=72
mkdir -p out
sample=out/sample.bgr24
sharpened=out/sample-sharpened.bgr24

echo "Generating a slightly soft ${width}x${height} test clip of $frames frames ..."
ffmpeg -v error -y -f lavfi \
  -i "testsrc2=size=${width}x${height}:rate=24,gblur=sigma=1.4" \
  -frames:v "$frames" -f rawvideo -pix_fmt bgr24 "$sample"

echo "Sharpening it (radius 10, amount 250, threshold 0) ..."
build/native/bin/usm-sharpen --size "${width}x${height}" --radius 10 --amount 250 "$sample" "$sharpened"

# The same frame before and after, side by side, and a 3x close-up of one corner of it.
raw=(-f rawvideo -pix_fmt bgr24 -s "${width}x${height}")
ffmpeg -v error -y "${raw[@]}" -i "$sample" "${raw[@]}" -i "$sharpened" -filter_complex \
  "[0:v]select=eq(n\,36)[a];[1:v]select=eq(n\,36)[b];[a][b]hstack" \
  -frames:v 1 out/sample-before-after.png
ffmpeg -v error -y "${raw[@]}" -i "$sample" "${raw[@]}" -i "$sharpened" -filter_complex \
  "[0:v]select=eq(n\,36),crop=200:120:790:450,scale=iw*3:ih*3:flags=neighbor[a];\
[1:v]select=eq(n\,36),crop=200:120:790:450,scale=iw*3:ih*3:flags=neighbor[b];[a][b]hstack" \
  -frames:v 1 out/sample-before-after-closeup.png

echo
echo "Sharpened frames:        $sharpened (raw bgr24, ${width}x${height})"
echo "Before | after, frame 36: out/sample-before-after.png"
echo "Close-up, 3x:             out/sample-before-after-closeup.png"
