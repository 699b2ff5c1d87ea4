#!/usr/bin/env bash
# Farm jobs against one worker: SECONDS of 1080p H.264 + AAC (made by ffmpeg)
# to H.264 medium + AAC in MP4. One worker with C cores (a farm job of one
# segment), then N workers with C cores each (N segments, N at once), and
# ffmpeg alone on the same N*C cores. Every run is pinned with taskset, the
# wall time is the whole job's (split, segments, join), and the split, the
# segments and the join are timed apart from the command's progress lines.
# The farm jobs run on the local engine, pinned to the N*C cores; with
# FARM_ENGINE=slurm (as root) on a one-node Slurm cluster the script starts
# (tests/support/slurm_cluster.sh), which adds the scheduler's latency but
# leaves the elements unpinned. Needs ffmpeg and taskset.
#   bench/farm.sh [PATH_TO_MXENCODE] [SECONDS] [C] [N...]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
SECONDS_OF_MEDIA="${2:-600}"
CORES="${3:-2}"
shift $(($# < 3 ? $# : 3))
COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(1 2 4 8)
if ! command -v ffmpeg >/dev/null || ! command -v taskset >/dev/null; then
  echo "ffmpeg or taskset not installed: left out"
  exit 0
fi
WORK="$(mktemp -d)"
cluster=""
cleanup() {
  [ -n "$cluster" ] && slurm_cluster_stop "$cluster"
  rm -rf "$WORK"
}
trap cleanup EXIT

engine=(--engine local)
source "$ROOT/tests/support/slurm_cluster.sh"
if [ "${FARM_ENGINE:-local}" = slurm ] && slurm_cluster_available && slurm_cluster_start "$WORK/cluster"; then
  cluster="$WORK/cluster"
  engine=(--engine slurm --cpus-per-task "$CORES")
fi

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$SECONDS_OF_MEDIA" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_OF_MEDIA" \
  -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$WORK/in.mp4"
echo "input: $SECONDS_OF_MEDIA s of 1080p30 H.264 + AAC; ${engine[*]}; C = $CORES"

cpus_of() { # cpus_of COUNT: the first COUNT CPUs this process may use, as taskset takes them
  taskset -c -p $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done |
    head -n "$1" | paste -sd,
}
now() { date +%s.%N; }

# farm_run N: the farm job in N segments on N*C cores; prints the times.
farm_run() {
  local n="$1" start end split last cpus
  cpus="$(cpus_of $((n * CORES)))"
  rm -f "$WORK/out.mp4"
  start="$(now)"
  taskset -c "$cpus" "$MXENCODE" farm "$WORK/in.mp4" "$WORK/out.mp4" --preset medium --segments "$n" \
    "${engine[@]}" -j "$n" --work-dir "$WORK/farm" 2>&1 |
    while IFS= read -r line; do echo "$(now) $line"; done >"$WORK/farm.log"
  end="$(now)"
  split="$(grep -m1 ' segments of ' "$WORK/farm.log" | cut -d' ' -f1)"
  last="$(grep " segments: $n done" "$WORK/farm.log" | tail -1 | cut -d' ' -f1)"
  [ -s "$WORK/out.mp4" ] || { echo "farm N=$n failed:"; cat "$WORK/farm.log"; return 1; }
  printf "%-28s %8.1f %8.1f %8.1f %8.1f\n" "farm N=$n (${cpus})" "$(echo "$end - $start" | bc)" \
    "$(echo "$split - $start" | bc)" "$(echo "$last - $split" | bc)" "$(echo "$end - $last" | bc)"
}

printf "%-28s %8s %8s %8s %8s\n" "run (cores)" "wall s" "split" "segments" "join"
for n in "${COUNTS[@]}"; do
  farm_run "$n"
done
for n in "${COUNTS[@]}"; do
  cpus="$(cpus_of $((n * CORES)))"
  start="$(now)"
  taskset -c "$cpus" ffmpeg -v error -y -i "$WORK/in.mp4" -c:v libx264 -preset medium -c:a aac "$WORK/ff.mp4"
  printf "%-28s %8.1f\n" "ffmpeg on $((n * CORES)) cores" "$(echo "$(now) - $start" | bc)"
done
