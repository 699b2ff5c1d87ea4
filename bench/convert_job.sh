#!/usr/bin/env bash
# The conversion job: 10 minutes of 44.1 kHz/16-bit stereo WAV to 48 kHz/24-bit
# mono WAV, with the converters the graph inserts by itself; wall time, peak
# memory and the SNR of the output's tone. ffmpeg and sox run beside it when
# they are installed.   bench/convert_job.sh [PATH_TO_MXENCODE]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$MXENCODE" transcode 'test:tone?seconds=600&rate=44100&channels=2&bits=16&freq=1000' "$WORK/in.wav" --quiet >/dev/null

run() { # run LABEL OUTPUT COMMAND...
  local label="$1" output="$2"
  shift 2
  /usr/bin/time -o "$WORK/time.txt" -f '%e %M' "$@" >/dev/null 2>&1
  read -r t m < "$WORK/time.txt"
  printf '%-10s %6.2f s  peak %7d KiB  ' "$label" "$t" "$m"
  python3 "$ROOT/bench/snr.py" "$output" 1000 5 | sed 's/^[^:]*: //'
}
run mxencode "$WORK/ours.wav" "$MXENCODE" transcode "$WORK/in.wav" "$WORK/ours.wav" --sample-rate 48000 --channels 1 \
  --bit-depth 24 --quiet
command -v ffmpeg >/dev/null && run ffmpeg "$WORK/ffmpeg.wav" ffmpeg -v error -y -i "$WORK/in.wav" -ar 48000 -ac 1 \
  -c:a pcm_s24le "$WORK/ffmpeg.wav" || echo "ffmpeg not installed: left out"
command -v sox >/dev/null && run sox "$WORK/sox.wav" sox "$WORK/in.wav" -b 24 "$WORK/sox.wav" rate 48000 channels 1 ||
  echo "sox not installed: left out"
python3 "$ROOT/bench/snr.py" "$WORK/in.wav" 1000 5 | sed 's/^[^:]*: /input (channel 1): /'
