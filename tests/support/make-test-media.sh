#!/usr/bin/env bash
# Makes the small clips the graph tests play: an uncompressed bgr24 AVI with an odd size, and the
# same frames as raw bgr24 (top row first) for comparison.
set -euo pipefail
out=$1
mkdir -p "$out"
# Crop after the conversion: cropping first would round the size to even numbers.
filter="testsrc2=size=40x24:rate=10,format=bgr24,crop=37:23:1:0"
ffmpeg -v error -y -f lavfi -i "$filter" -frames:v 6 -c:v rawvideo -pix_fmt bgr24 "$out/clip-37x23.avi"
ffmpeg -v error -y -f lavfi -i "$filter" -frames:v 6 -f rawvideo -pix_fmt bgr24 "$out/clip-37x23.bgr24"
