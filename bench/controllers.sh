#!/usr/bin/env bash
# The two run controllers side by side on the same jobs: 10 minutes of
# 44.1 kHz stereo WAV to 48 kHz mono, and 10 s of 1080p Y4M to 720p. Runs
# alternate (push, prop-change) five times; the medians of wall time, CPU
# (user + sys) and peak memory are printed, and each pair's outputs must be
# equal. Then the share of the property-change controller's per-pass buffer
# drawing: the same run with the debug folder on tmpfs (/dev/shm) against
# the default folder (on the disk).   bench/controllers.sh [PATH_TO_MXENCODE]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
PAIRS="${PAIRS:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

"$MXENCODE" transcode 'test:tone?seconds=600&rate=44100&channels=2&freq=1000.1' "$WORK/in.wav" --quiet
"$MXENCODE" transcode 'test:bars?seconds=10&width=1920&height=1080' "$WORK/in.y4m" --quiet

timed() { # timed RESULTS COMMAND...: appends "wall cpu peak-KiB" to RESULTS
  local results="$1"
  shift
  /usr/bin/time -o "$WORK/time.txt" -f '%e %U %S %M' "$@" --quiet --force
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$WORK/time.txt" >> "$results"
}
median() { # median FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
job() { # job NAME INPUT OUTPUT OPTIONS...
  local name="$1" input="$2" output="$3"
  shift 3
  rm -f "$WORK/push.txt" "$WORK/prop.txt"
  for _ in $(seq "$PAIRS"); do
    timed "$WORK/push.txt" "$MXENCODE" transcode "$input" "$WORK/push.$output" "$@" --controller push
    timed "$WORK/prop.txt" "$MXENCODE" transcode "$input" "$WORK/prop.$output" "$@" --controller prop-change
    cmp -s "$WORK/push.$output" "$WORK/prop.$output" || { echo "$name: the outputs differ"; exit 1; }
  done
  for c in push prop; do
    printf '%-28s %-12s wall %7.2f s  cpu %7.2f s  peak %8d KiB\n' "$name" \
      "$([ $c = push ] && echo push || echo prop-change)" "$(median "$WORK/$c.txt" 1)" \
      "$(median "$WORK/$c.txt" 2)" "$(median "$WORK/$c.txt" 3)"
  done
  rm -f "$WORK/push.$output" "$WORK/prop.$output"
}
echo "medians of $PAIRS alternated runs; each pair's outputs equal"
job "wav 10 min 44.1k st -> 48k mono" "$WORK/in.wav" wav --sample-rate 48000 --channels 1
job "y4m 10 s 1080p -> 720p" "$WORK/in.y4m" y4m --width 1280 --height 720

# The buffer drawing is written on every pass of the property-change run.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm="$(mktemp -d /dev/shm/mxencode-bench.XXXXXX)"
  for dir in default tmpfs; do
    rm -f "$WORK/draw.txt"
    for _ in $(seq "$PAIRS"); do
      if [ $dir = tmpfs ]; then
        MXENCODE_DEBUG_DIR="$shm" timed "$WORK/draw.txt" "$MXENCODE" transcode "$WORK/in.wav" "$WORK/d.wav" \
          --sample-rate 48000 --channels 1 --controller prop-change
      else
        timed "$WORK/draw.txt" "$MXENCODE" transcode "$WORK/in.wav" "$WORK/d.wav" --sample-rate 48000 --channels 1 \
          --controller prop-change
      fi
    done
    printf 'prop-change wav, debug folder %-8s wall %7.2f s  cpu %7.2f s\n' "$dir" "$(median "$WORK/draw.txt" 1)" \
      "$(median "$WORK/draw.txt" 2)"
  done
  rm -rf "$shm"
fi
