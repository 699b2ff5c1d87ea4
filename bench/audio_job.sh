#!/usr/bin/env bash
# The audio job, whole processes side by side (bench/lib/pairs.py): 10 minutes
# of 44.1 kHz/16-bit stereo WAV to 48 kHz/24-bit mono WAV, with the converters
# the graph inserts by itself, against ffmpeg and sox doing the same, on cores
# 0-7 and on one core. Every output is checked: its layout, its sample count
# and the SNR of its 1 kHz tone (bench/snr.py, printed at the end).
#   bench/audio_job.sh [PATH_TO_MXENCODE] [PAIRS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
PAIRS="${2:-5}"
CPUS="${CPUS:-0-7}"
ONE_CPU="${ONE_CPU:-${CPUS%%[-,]*}}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

need() { # need COMMAND PACKAGE: installs PACKAGE when COMMAND is missing and we are root
  command -v "$1" >/dev/null && return 0
  if [ "$(id -u)" = 0 ] && ! dpkg -s "$2" >/dev/null 2>&1; then
    apt-get -o DPkg::Lock::Timeout=600 install -y "$2" >/dev/null
  fi
  command -v "$1" >/dev/null
}
[ -x /usr/bin/time ] || need /usr/bin/time time
have_ffmpeg=0 have_sox=0
need ffmpeg ffmpeg && have_ffmpeg=1 || echo "ffmpeg not installed: left out"
need sox sox && have_sox=1 || echo "sox not installed: left out"

"$MXENCODE" transcode 'test:tone?seconds=600&rate=44100&channels=2&bits=16&freq=1000' "$WORK/in.wav" --quiet >/dev/null
SAMPLES=$((600 * 48000))
# The layout and the count, and a tone no worse than 85 dB over its first second
# (a wrong conversion lies far below; the figures of 5 s come at the end).
check() {
  echo "python3 '$ROOT/bench/lib/wav_check.py' samples '$1' 48000 1 24 $SAMPLES &&" \
    "python3 '$ROOT/bench/snr.py' '$1' 1000 1 | awk '{ exit !(\$(NF-1) >= 85) }'"
}

OURS="'$MXENCODE' transcode '$WORK/in.wav' '$WORK/ours.wav' --force --sample-rate 48000 --channels 1 --bit-depth 24 --quiet"
FFMPEG="ffmpeg -v error -y -i '$WORK/in.wav' -ar 48000 -ac 1 -c:a pcm_s24le '$WORK/ffmpeg.wav'"
SOX="sox '$WORK/in.wav' -b 24 '$WORK/sox.wav' rate 48000 channels 1"
echo "uptime: $(uptime)"
for cpus in "$CPUS" "$ONE_CPU"; do
  if [ "$have_ffmpeg" = 1 ]; then
    echo "== mxencode vs ffmpeg on cpus $cpus"
    python3 "$ROOT/bench/lib/pairs.py" --pairs "$PAIRS" --cpus "$cpus" --a mxencode "$OURS" --check-a "$(check "$WORK/ours.wav")" \
      --b ffmpeg "$FFMPEG" --check-b "$(check "$WORK/ffmpeg.wav")"
  fi
  if [ "$have_sox" = 1 ]; then
    echo "== mxencode vs sox on cpus $cpus"
    python3 "$ROOT/bench/lib/pairs.py" --pairs "$PAIRS" --cpus "$cpus" --a mxencode "$OURS" --check-a "$(check "$WORK/ours.wav")" \
      --b sox "$SOX" --check-b "$(check "$WORK/sox.wav")"
  fi
done
echo "== SNR of the 1 kHz tone (first 5 s)"
for f in ours ffmpeg sox; do
  [ -f "$WORK/$f.wav" ] && python3 "$ROOT/bench/snr.py" "$WORK/$f.wav" 1000 5 | sed "s|^[^:]*:|$f:|"
done
python3 "$ROOT/bench/snr.py" "$WORK/in.wav" 1000 5 | sed 's/^[^:]*: /input (channel 1): /'
