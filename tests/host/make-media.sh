#!/usr/bin/env bash
# Test media for the host tests, made with ffmpeg: a soft RGB24 clip of an odd size, compressed
# video the system decodes, and files the host must refuse.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
quiet=(-v error -y)
# Noise that changes from frame to frame, so that every frame differs.
ffmpeg "${quiet[@]}" -f lavfi -i "testsrc2=size=40x24:rate=25" \
  -vf noise=alls=40:allf=t,gblur=sigma=1,format=bgr24,crop=37:21 -frames:v 12 -c:v rawvideo -pix_fmt bgr24 clip.avi
ffmpeg "${quiet[@]}" -f lavfi -i "testsrc2=size=32x16:rate=25" -frames:v 3 -c:v mjpeg mjpeg.avi
ffmpeg "${quiet[@]}" -f lavfi -i "testsrc2=size=32x16:rate=25" -frames:v 3 -c:v rawvideo -pix_fmt bgra rgb32.avi
ffmpeg "${quiet[@]}" -f lavfi -i "sine=duration=0.2" -c:a pcm_s16le audio.avi
echo "plain text, not a video" > text.avi
# Stream headers intact, the frames cut off.
head -c 6000 clip.avi > truncated.avi
# 4K frames, whose buffers in the graph need more than a plain 32-bit process has, and a frame whose
# buffers Wine's AVI Mux cannot have in a process of either bitness.
ffmpeg "${quiet[@]}" -f lavfi -i "testsrc2=size=4096x2160:rate=25" -vf noise=alls=30:allf=t,gblur=sigma=1 \
  -frames:v 3 -c:v rawvideo -pix_fmt bgr24 4k.avi
ffmpeg "${quiet[@]}" -f lavfi -i "testsrc2=size=7680x4320:rate=25" -frames:v 1 -c:v rawvideo -pix_fmt bgr24 8k.avi
# Video the system's decoders turn into RGB24: H.264 in MP4 (a few frames of an even size).
# An ffmpeg built without libx264 makes MPEG-4 video in its place, which the same decoders take.
codec=libx264
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
[[ $encoders == *" libx264 "* ]] || codec=mpeg4
ffmpeg "${quiet[@]}" -f lavfi -i "testsrc2=size=48x32:rate=25" -vf noise=alls=30:allf=t -frames:v 5 \
  -c:v "$codec" -pix_fmt yuv420p h264.mp4
# RGB24 video with 16-bit PCM stereo beside it, and the same audio as AAC in an MP4 with H.264.
ffmpeg "${quiet[@]}" -f lavfi -i "testsrc2=size=32x16:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -frames:v 5 -t 0.2 -ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le pcm.avi
