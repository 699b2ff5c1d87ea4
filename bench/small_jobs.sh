#!/usr/bin/env bash
# Start-up bound jobs side by side with their peers, in whole processes
# through bench/lib/pairs.py: 0.1 s of 44.1 kHz stereo WAV to FLAC against
# ffmpeg (-c:a flac, compression level 5: libavcodec's default, which the
# command's encoder uses), and the same WAV copied against sox. Every output
# is decoded and its samples compared with the input's.
#   bench/small_jobs.sh [PATH_TO_MXENCODE] [--cpus LIST] [--pairs N]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="$ROOT/build/release/tools/mxencode"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  MXENCODE="$1"
  shift
fi
CPUS="0-1"
PAIRS=15
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) CPUS="$2"; shift 2 ;;
    --pairs) PAIRS="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# The peers, installed when missing and this runs as root.
for package in ffmpeg sox time; do
  if ! dpkg -s "$package" >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
      apt-get -o DPkg::Lock::Timeout=600 install -y "$package" >/dev/null
    else
      echo "$package is not installed (run as root to install it)" >&2
      exit 1
    fi
  fi
done

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$MXENCODE" transcode 'test:tone?seconds=0.1&rate=44100&channels=2&bits=16' "$WORK/in.wav" --quiet >/dev/null
# One run before the pairs, so the plugin descriptions are cached as after any first run.
"$MXENCODE" transcode "$WORK/in.wav" "$WORK/first.flac" --quiet >/dev/null
SAME="python3 $ROOT/bench/lib/same_samples.py $WORK/in.wav"
PAIRS_PY="python3 $ROOT/bench/lib/pairs.py --pairs $PAIRS --cpus $CPUS"
echo "load: $(uptime)"
echo "cores: $CPUS; input: 0.1 s of 44.1 kHz 16-bit stereo WAV"

echo "== 0.1 s WAV -> FLAC"
$PAIRS_PY \
  --a mxencode "$MXENCODE transcode $WORK/in.wav $WORK/ours.flac --force --quiet" \
  --check-a "$SAME $WORK/ours.flac" \
  --b ffmpeg "ffmpeg -v error -y -threads 1 -i $WORK/in.wav -c:a flac -compression_level 5 $WORK/peer.flac" \
  --check-b "$SAME $WORK/peer.flac"

echo "== 0.1 s WAV copy"
$PAIRS_PY \
  --a mxencode "$MXENCODE transcode $WORK/in.wav $WORK/ours.wav --force --quiet" \
  --check-a "$SAME $WORK/ours.wav" \
  --b sox "sox $WORK/in.wav $WORK/peer.wav" \
  --check-b "$SAME $WORK/peer.wav"
