#!/usr/bin/env bash
# WAV to WAV copy of a 10-minute 44.1 kHz/16-bit stereo file (106 MB), whole
# processes side by side (bench/lib/pairs.py) against a GStreamer pipeline
# (filesrc ! wavparse ! wavenc ! filesink), ffmpeg -c copy, sox and cp, on
# cores 0-7. Every output is checked: the same layout and sample bytes as the
# input.   bench/wav_copy.sh [PATH_TO_MXENCODE] [PAIRS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
PAIRS="${2:-5}"
CPUS="${CPUS:-0-7}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

need() { # need COMMAND PACKAGE...: installs the packages when COMMAND is missing and we are root
  local command="$1"
  shift
  command -v "$command" >/dev/null && return 0
  if [ "$(id -u)" = 0 ]; then
    for package in "$@"; do
      dpkg -s "$package" >/dev/null 2>&1 || apt-get -o DPkg::Lock::Timeout=600 install -y "$package" >/dev/null
    done
  fi
  command -v "$command" >/dev/null
}
[ -x /usr/bin/time ] || need /usr/bin/time time

"$MXENCODE" transcode 'test:tone?seconds=600&rate=44100&channels=2&bits=16' "$WORK/ten.wav" --quiet >/dev/null
echo "input: $(stat -c %s "$WORK/ten.wav") bytes, 600 s of 44.1 kHz 16-bit stereo"
echo "uptime: $(uptime)"
OURS="'$MXENCODE' transcode '$WORK/ten.wav' '$WORK/out.wav' --force --quiet"
CHECK="python3 '$ROOT/bench/lib/wav_check.py' same"

peer() { # peer NAME OUTPUT COMMAND
  echo "== mxencode vs $1 on cpus $CPUS"
  python3 "$ROOT/bench/lib/pairs.py" --pairs "$PAIRS" --cpus "$CPUS" --a mxencode "$OURS" \
    --check-a "$CHECK '$WORK/out.wav' '$WORK/ten.wav'" --b "$1" "$3" --check-b "$CHECK '$2' '$WORK/ten.wav'"
}
if need gst-launch-1.0 gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good; then
  peer gstreamer "$WORK/gst.wav" \
    "gst-launch-1.0 -q filesrc location='$WORK/ten.wav' ! wavparse ! wavenc ! filesink location='$WORK/gst.wav'"
else
  echo "gst-launch-1.0 not installed: left out"
fi
if need ffmpeg ffmpeg; then
  peer ffmpeg "$WORK/ffmpeg.wav" "ffmpeg -v error -y -i '$WORK/ten.wav' -c copy '$WORK/ffmpeg.wav'"
else
  echo "ffmpeg not installed: left out"
fi
if need sox sox; then
  peer sox "$WORK/sox.wav" "sox '$WORK/ten.wav' '$WORK/sox.wav'"
else
  echo "sox not installed: left out"
fi
peer cp "$WORK/cp.wav" "cp '$WORK/ten.wav' '$WORK/cp.wav'"
