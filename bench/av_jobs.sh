#!/usr/bin/env bash
# Container jobs beside ffmpeg with the same codecs: 10 minutes of 1080p
# H.264 + AAC in MP4 (made by ffmpeg) to Matroska FFV1 + FLAC, (a) to one
# output and (b) to three outputs in one run. Wall time, the ratio
# mxencode/ffmpeg (below 1: mxencode is faster) and peak resident memory.
# In (b) the graph merges the identical decoders and the identical encoders,
# so each stream is decoded and encoded once and written three times; ffmpeg
# with three outputs encodes three times, with its tee muxer once (shown too).
# Needs ffmpeg for the input and the comparison; without it nothing is run.
#   bench/av_jobs.sh [PATH_TO_MXENCODE] [SECONDS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
SECONDS_OF_MEDIA="${2:-600}"
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg not installed: left out"
  exit 0
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$SECONDS_OF_MEDIA" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_OF_MEDIA" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$WORK/in.mp4"
echo "input: $(stat -c %s "$WORK/in.mp4") bytes, $SECONDS_OF_MEDIA s of 1080p30 H.264 + 48 kHz stereo AAC in MP4"

measure() { # measure LABEL COMMAND...: sets WALL and PEAK, prints them; false when the command fails
  local label="$1"
  shift
  rm -f "$WORK"/*.mkv
  if ! /usr/bin/time -o "$WORK/time.txt" -f '%e %M' "$@" >/dev/null 2>"$WORK/err.txt"; then
    echo "$label failed:"; tail -5 "$WORK/err.txt"; return 1
  fi
  read -r WALL PEAK < <(tail -1 "$WORK/time.txt")
  printf '%-30s %8.2f s  peak %8d KiB\n' "$label" "$WALL" "$PEAK"
}
ratio() { # ratio LABEL OURS THEIRS
  awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { if (b > 0) printf "%-30s %8.2f (mxencode/ffmpeg)\n", l, a / b }'
}

echo "(a) one output: Matroska FFV1 + FLAC"
measure "mxencode" "$MXENCODE" transcode "$WORK/in.mp4" "$WORK/ours.mkv" --audio-codec flac --video-codec ffv1 \
  --quiet || exit 1
ours_time=$WALL ours_peak=$PEAK
measure "ffmpeg" ffmpeg -v error -y -i "$WORK/in.mp4" -c:a flac -c:v ffv1 "$WORK/theirs.mkv" || exit 1
ratio "wall time ratio" "$ours_time" "$WALL"
ratio "peak memory ratio" "$ours_peak" "$PEAK"

echo "(b) three outputs at once: Matroska FFV1 + FLAC each"
measure "mxencode" "$MXENCODE" transcode "$WORK/in.mp4" "$WORK/o1.mkv" "$WORK/o2.mkv" "$WORK/o3.mkv" \
  --audio-codec flac --video-codec ffv1 --quiet || exit 1
ours_time=$WALL ours_peak=$PEAK
measure "ffmpeg" ffmpeg -v error -y -i "$WORK/in.mp4" -c:a flac -c:v ffv1 "$WORK/t1.mkv" \
  -c:a flac -c:v ffv1 "$WORK/t2.mkv" -c:a flac -c:v ffv1 "$WORK/t3.mkv" || exit 1
ratio "wall time ratio" "$ours_time" "$WALL"
ratio "peak memory ratio" "$ours_peak" "$PEAK"
if measure "ffmpeg, tee muxer" ffmpeg -v error -y -i "$WORK/in.mp4" -map 0:v -map 0:a -c:a flac -c:v ffv1 -f tee \
  "$WORK/t1.mkv|$WORK/t2.mkv|$WORK/t3.mkv"; then
  ratio "wall time ratio to tee" "$ours_time" "$WALL"
  ratio "peak memory ratio to tee" "$ours_peak" "$PEAK"
fi
