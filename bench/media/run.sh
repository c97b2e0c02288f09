#!/usr/bin/env bash
# What keeping a streamed video costs: makes MINUTES of 1080p H.264/AAC
# video (ffmpeg), delivered as streaming sites deliver it: fragmented-MP4
# DASH segments, MPEG-TS HLS encrypted with AES-128 and its key, and one
# fragmented MP4 file per track (with a segment index) that players read in
# ranges of 1 MiB. Runs ravo-bench-stream-capture (a pane's player) on the
# DASH segments and ravo-bench-cache-streams (another browser's cache) on
# each delivery, and checks the files they make with ffprobe.
#
#   bench/media/run.sh [MINUTES] [BUILD/bin]
set -euo pipefail
minutes=${1:-10}
bin=${2:-$(cd "$(dirname "$0")/../.." && pwd)/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
echo "making ${minutes} min of 1080p video (ffmpeg)..." >&2
ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" -f lavfi -i "sine=frequency=440:duration=$seconds" \
  -c:v libx264 -preset ultrafast -b:v 5M -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k "$work/source.mp4"
mkdir "$work/dash" "$work/aes" "$work/tracks" "$work/out"
(cd "$work/dash" && ff -i ../source.mp4 -map 0 -c copy -f dash -seg_duration 2 -use_template 1 -use_timeline 0 out.mpd)
(cd "$work/aes" && ff -i ../source.mp4 -map 0 -c copy -f hls -hls_time 2 -hls_playlist_type vod \
  -hls_enc 1 -hls_enc_key 0123456789abcdef -hls_enc_key_url key.bin -hls_segment_filename 'seg%05d.ts' media.m3u8)
flags=frag_keyframe+empty_moov+default_base_moof+global_sidx
(cd "$work/tracks" && ff -i ../source.mp4 -map 0:v -c copy -movflags $flags video.mp4 \
  -map 0:a -c copy -movflags $flags audio.mp4)
echo "--- a page's player in the panes (DASH)" >&2
"$bin/ravo-bench-stream-capture" "$work/dash" "$work/out" "$seconds"
for kind in dash aes tracks pieces; do
  echo "--- another browser's cache: $kind" >&2
  case $kind in
    dash | aes | tracks) "$bin/ravo-bench-cache-streams" "$work/$kind" "$work/cache-$kind" "$seconds" ;;
    pieces) "$bin/ravo-bench-cache-streams" "$work/tracks" "$work/cache-$kind" "$seconds" $((1 << 20)) ;;
  esac
  for f in "$work/cache-$kind"/videos/*; do mv "$f" "$work/out/$kind-$(basename "$f")"; done
  rm -rf "$work/cache-$kind"
done
for f in "$work"/out/*; do
  printf 'file: %s: %s, %s\n' "$(basename "$f")" "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f") s" \
    "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$f" | tr '\n' ' ')"
done
