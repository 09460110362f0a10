#!/usr/bin/env bash
# 4K frames through the host as a person starts it from a shell (a process started by another
# Windows program is laid out otherwise and has room where this one had none): every frame is
# what usm-sharpen, the same engine without a graph, makes of the input's frames.
# usage: check-large-frames.sh WINE-RUN-SCRIPT PREFIX ARCH HOST.exe USM-SHARPEN.exe MEDIA-DIR
set -euo pipefail
run=$1 prefix=$2 arch=$3 host=$4 usm=$5 media=$6
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
settings=(--radius 3 --amount 200 --threshold 1)
size=4096x2160

"$run" "$prefix" "$arch" "$host" --quiet "${settings[@]}" "Z:$media/4k.avi" "Z:$out/sharp.avi" >/dev/null
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,pix_fmt,width,height,nb_read_frames -of csv=p=0 "$out/sharp.avi")
expected="rawvideo,4096,2160,bgr24,3"
if [ "$probe" != "$expected" ]; then
  echo "ffprobe says '$probe', expected '$expected'" >&2
  exit 1
fi

ffmpeg -v error -i "$media/4k.avi" -f rawvideo -pix_fmt bgr24 "$out/in.raw"
ffmpeg -v error -i "$out/sharp.avi" -f rawvideo -pix_fmt bgr24 "$out/sharp.raw"
"$run" "$prefix" "$arch" "$usm" --quiet --size "$size" "${settings[@]}" "Z:$out/in.raw" "Z:$out/expected.raw"
if cmp -s "$out/in.raw" "$out/sharp.raw"; then
  echo "the frames came out unchanged" >&2
  exit 1
fi
if ! cmp "$out/expected.raw" "$out/sharp.raw" >&2; then
  echo "the host's frames differ from usm-sharpen's" >&2
  exit 1
fi
echo "3 frames of $size, each as usm-sharpen makes it"
