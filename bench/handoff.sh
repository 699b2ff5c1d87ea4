#!/usr/bin/env bash
# Frame hand-off of a whole graph against a pipeline of gst-launch-1.0 that
# moves the same buffers, in alternated pairs through bench/lib/pairs.py:
#   1 reader, 3 stages:  source ! queue ! queue ! queue ! sink
#   4 readers:           source ! tee + 4 queue branches ! sink each
# Every run of ours must print "delivered N" for each sink; gst must exit 0.
#
#   bench/handoff.sh [FRAMES] [PATH_TO_BENCH_HANDOFF]
#
# FRAMES defaults to 3000000 buffers of 4096 bytes. MXENCODE_BENCH_CPUS sets
# the cores both sides run on (default 0-3), MXENCODE_BENCH_PAIRS the pairs (5).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FRAMES="${1:-3000000}"
OURS="${2:-$ROOT/build/release/bench/bench_handoff}"
SIZE=4096
CPUS="${MXENCODE_BENCH_CPUS:-0-3}"
PAIRS="${MXENCODE_BENCH_PAIRS:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$OURS" ]; then
  echo "handoff: no program at '$OURS' (build the bench_handoff target)" >&2
  exit 2
fi
if ! command -v gst-launch-1.0 >/dev/null 2>&1 || ! dpkg -s gstreamer1.0-plugins-base >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then
    apt-get -o DPkg::Lock::Timeout=600 install -y gstreamer1.0-tools gstreamer1.0-plugins-base >/dev/null
  else
    echo "handoff: gst-launch-1.0 is not installed and this is not root: no comparison" >&2
    exit 2
  fi
fi
if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get -o DPkg::Lock::Timeout=600 install -y time >/dev/null
  else
    echo "handoff: /usr/bin/time is missing" >&2
    exit 2
  fi
fi

SRC="fakesrc num-buffers=$FRAMES sizetype=fixed sizemax=$SIZE"

run_case() { # run_case TITLE STAGES READERS GST_PIPELINE
  local title="$1" stages="$2" readers="$3" pipeline="$4"
  echo "== $title: $FRAMES x $SIZE bytes, $stages stages, $readers readers; load: $(uptime | sed 's/.*load/load/')"
  python3 "$ROOT/bench/lib/pairs.py" --pairs "$PAIRS" --cpus "$CPUS" \
    --a ours "$OURS --frames $FRAMES --size $SIZE --stages $stages --readers $readers > $WORK/ours.txt" \
    --check-a "test \$(grep -cx 'delivered $FRAMES' $WORK/ours.txt) -eq $readers" \
    --b gst "gst-launch-1.0 -q $pipeline > $WORK/gst.txt" \
    --check-b "true"
}

run_case "1 reader, 3 stages" 3 1 "$SRC ! queue ! queue ! queue ! fakesink"

branches=""
for _ in 1 2 3 4; do branches="$branches t. ! queue ! fakesink"; done
run_case "4 readers" 0 4 "$SRC ! tee name=t$branches"
