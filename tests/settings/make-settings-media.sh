#!/usr/bin/env bash
# The clips the settings window plays in its tests: an uncompressed bgr24 AVI with the same frames
# as raw bgr24 (top row first) beside it, and a file that no system can play.
set -euo pipefail
out=$1
mkdir -p "$out"
source="testsrc2=size=96x64:rate=10"
ffmpeg -v error -y -f lavfi -i "$source" -frames:v 20 -c:v rawvideo -pix_fmt bgr24 "$out/clip.avi"
ffmpeg -v error -y -f lavfi -i "$source" -frames:v 20 -f rawvideo -pix_fmt bgr24 "$out/clip.bgr24"
printf 'These are not the frames of a video.\n' >"$out/not-a-video.avi"
