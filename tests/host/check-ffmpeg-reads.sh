#!/usr/bin/env bash
# The host's output as ffmpeg sees it: every frame decodes, at the input's size and pixel format.
# usage: check-ffmpeg-reads.sh WINE-RUN-SCRIPT PREFIX ARCH HOST.exe MEDIA-DIR
set -euo pipefail
run=$1 prefix=$2 arch=$3 host=$4 media=$5
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$run" "$prefix" "$arch" "$host" --quiet --radius 3 "Z:$media/clip.avi" "Z:$out/sharp.avi" >/dev/null
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,pix_fmt,width,height,nb_read_frames -of csv=p=0 "$out/sharp.avi")
expected="rawvideo,37,21,bgr24,12"
if [ "$probe" != "$expected" ]; then
  echo "ffprobe says '$probe', expected '$expected'" >&2
  exit 1
fi
ffmpeg -v error -xerror -i "$out/sharp.avi" -f null - 
echo "ffmpeg reads all 12 frames"
