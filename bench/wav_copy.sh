#!/usr/bin/env bash
# WAV to WAV copy of a 10-minute 44.1 kHz stereo file: wall time and peak
# memory of mxencode (at several memory limits), and of ffmpeg and sox when
# they are installed, side by side.
#   bench/wav_copy.sh [PATH_TO_MXENCODE]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

"$MXENCODE" transcode 'test:tone?seconds=600&rate=44100&channels=2&bits=16' "$WORK/ten.wav" --quiet >/dev/null
echo "input: $(stat -c %s "$WORK/ten.wav") bytes, 600 s of 44.1 kHz 16-bit stereo"

measure() { # measure LABEL COMMAND...: best wall time of 3 runs, and its peak resident memory
  local label="$1" best="" rss=""
  shift
  for _ in 1 2 3; do
    local line
    /usr/bin/time -o "$WORK/time.txt" -f '%e %M' "$@" >/dev/null 2>&1
    line=$(tail -1 "$WORK/time.txt")
    local t="${line% *}" m="${line#* }"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best="$t"; rss="$m"; fi
  done
  printf '%-34s %6.2f s  peak %7d KiB\n' "$label" "$best" "$rss"
}

for limit in 1M 4M 16M 64M; do
  measure "mxencode --max-memory $limit" "$MXENCODE" transcode "$WORK/ten.wav" "$WORK/out.wav" --force --quiet \
    --max-memory "$limit"
done
cmp -s "$WORK/ten.wav" "$WORK/out.wav" && echo "mxencode's copy is identical to the input"
if command -v ffmpeg >/dev/null; then
  measure "ffmpeg -c:a copy" ffmpeg -v error -y -i "$WORK/ten.wav" -c:a copy "$WORK/ffmpeg.wav"
else
  echo "ffmpeg not installed: left out"
fi
if command -v sox >/dev/null; then
  measure "sox" sox "$WORK/ten.wav" "$WORK/sox.wav"
else
  echo "sox not installed: left out"
fi
