#!/usr/bin/env bash
# A two-pass H.264 job through a legacy chain of the stock components beside
# ffmpeg's two passes (the first to -f null), with the same source, bit
# rate, preset and audio (AAC): 2 minutes of 1080p25 H.264 + AAC in MP4,
# made by ffmpeg. Runs PAIRS alternated pairs (ours, then ffmpeg) and gives
# the medians: wall time, the ratio ours/ffmpeg (below 1: ours is faster),
# peak resident memory, and the video bit rate against the target.
# Needs ffmpeg; without it nothing is run.
#   bench/legacy_two_pass.sh [PATH_TO_BENCH_KX_CHAIN] [SECONDS] [PAIRS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CHAIN="${1:-$ROOT/build/release/bench/bench_kx_chain}"
SECONDS_OF_MEDIA="${2:-120}"
PAIRS="${3:-3}"
KBITS=4000
PRESET=veryfast
AUDIO_KBITS=128
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg not installed: left out"
  exit 0
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$SECONDS_OF_MEDIA" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_OF_MEDIA" \
  -c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 -shortest "$WORK/in.mp4"
echo "input: $(stat -c %s "$WORK/in.mp4") bytes, $SECONDS_OF_MEDIA s of 1080p25 H.264 + 48 kHz stereo AAC in MP4"
echo "job: H.264 $KBITS kbit/s two passes, preset $PRESET, AAC $AUDIO_KBITS kbit/s, MP4"

measure() { # measure OUTPUT COMMAND...: prints "WALL PEAK_KIB KBITS"
  local output="$1"
  shift
  rm -f "$output"
  /usr/bin/time -o "$WORK/time.txt" -f '%e %M' "$@" >/dev/null 2>"$WORK/err.txt" ||
    { echo "failed:" >&2; tail -5 "$WORK/err.txt" >&2; exit 1; }
  local bits
  bits="$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$output" |
    awk -v s="$SECONDS_OF_MEDIA" '{ b += $1 } END { printf "%.0f", b * 8 / s / 1000 }')"
  echo "$(tail -1 "$WORK/time.txt") $bits"
}
ours() {
  measure "$WORK/ours.mp4" "$CHAIN" "$ROOT/components" "$WORK/in.mp4" "$WORK/ours.mp4" "$KBITS" "$PRESET" "$AUDIO_KBITS" 2
}
theirs() {
  # Both passes run in one measured shell, as the chain's two passes do.
  measure "$WORK/ffmpeg.mp4" sh -c "cd '$WORK' && \
    ffmpeg -v error -y -i in.mp4 -c:v libx264 -preset $PRESET -b:v ${KBITS}k -pass 1 -c:a aac -b:a ${AUDIO_KBITS}k -f null /dev/null && \
    ffmpeg -v error -y -i in.mp4 -c:v libx264 -preset $PRESET -b:v ${KBITS}k -pass 2 -c:a aac -b:a ${AUDIO_KBITS}k ffmpeg.mp4"
}
: >"$WORK/ours.txt"
: >"$WORK/theirs.txt"
for pair in $(seq "$PAIRS"); do
  ours >>"$WORK/ours.txt"
  theirs >>"$WORK/theirs.txt"
  printf 'pair %d: ours %s | ffmpeg %s (wall s, peak KiB, kbit/s)\n' "$pair" "$(tail -1 "$WORK/ours.txt")" "$(tail -1 "$WORK/theirs.txt")"
done
median() { # median FILE COLUMN
  sort -n -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
for column in 1 2 3; do
  eval "ours_$column=$(median "$WORK/ours.txt" $column)"
  eval "theirs_$column=$(median "$WORK/theirs.txt" $column)"
done
printf '%-22s %12s %12s\n' "median of $PAIRS" "chain" "ffmpeg"
printf '%-22s %12.2f %12.2f\n' "wall time (s)" "$ours_1" "$theirs_1"
printf '%-22s %12d %12d\n' "peak memory (KiB)" "$ours_2" "$theirs_2"
printf '%-22s %12d %12d\n' "video kbit/s" "$ours_3" "$theirs_3"
awk -v a="$ours_1" -v b="$theirs_1" 'BEGIN { printf "wall time ratio chain/ffmpeg: %.2f\n", a / b }'
awk -v a="$ours_3" -v b="$theirs_3" -v t="$KBITS" \
  'BEGIN { printf "bit rate against the target %d kbit/s: chain %+.1f%%, ffmpeg %+.1f%%\n", t, (a - t) * 100 / t, (b - t) * 100 / t }'
