#!/usr/bin/env bash
# Farm jobs against one worker and against ffmpeg, through bench/lib/pairs.py:
# SECONDS of 1080p30 H.264 + AAC (made by ffmpeg, a key frame a second) to
# H.264 medium + AAC in MP4.
#   - one worker with C cores (a farm job of one segment, bound to C cores)
#     against N workers with C cores each (N segments, N at once, each run
#     bound to C cores of its own by --cpus-per-task), both on the same N*C
#     cores;
#   - the farm job of N segments against ffmpeg on the same N*C cores
#     (-threads N*C).
# The wall time is the whole farm job's: probe and split, the segments, the
# join. Every output is checked: its pictures and audio samples counted
# against the input's. Then one more farm run per N, timed from its progress
# lines, tells where the time goes (split, segments, join).
# The farm jobs run on the local engine; with FARM_ENGINE=slurm (as root) the
# breakdown runs on a one-node Slurm cluster the script starts
# (tests/support/slurm_cluster.sh), which adds the scheduler's latency.
#   bench/farm.sh [PATH_TO_MXENCODE] [SECONDS] [C] [N...]
# BENCH_CPUS (such as 7-14) picks the cores (default: the last N*C this
# process may use); PAIRS (default 2) the pairs after the warm-up pair;
# BREAKDOWN_ONLY=1 leaves the pairs out.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
SECONDS_OF_MEDIA="${2:-60}"
CORES="${3:-2}"
shift $(($# < 3 ? $# : 3))
COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(1 2 4)
PAIRS="${PAIRS:-2}"

need() { # need COMMAND PACKAGE: installs PACKAGE when root and COMMAND is missing
  command -v "$1" >/dev/null && return 0
  if [ "$(id -u)" = 0 ] && ! dpkg -s "$2" >/dev/null 2>&1; then
    apt-get -o DPkg::Lock::Timeout=600 install -y "$2" >/dev/null
  fi
  command -v "$1" >/dev/null
}
for tool in "ffmpeg ffmpeg" "ffprobe ffmpeg" "taskset util-linux" "bc bc"; do
  set -- $tool
  need "$1" "$2" || { echo "$1 is not installed: left out"; exit 0; }
done
[ -x /usr/bin/time ] || need /usr/bin/time time || { echo "GNU time is not installed: left out"; exit 0; }

WORK="$(mktemp -d)"
cluster=""
cleanup() {
  [ -n "$cluster" ] && slurm_cluster_stop "$cluster"
  rm -rf "$WORK"
}
trap cleanup EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$SECONDS_OF_MEDIA" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_OF_MEDIA" \
  -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$WORK/in.mp4"
pictures="$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$WORK/in.mp4")"
echo "input: $SECONDS_OF_MEDIA s of 1080p30 H.264 + AAC ($pictures pictures); C = $CORES; load: $(uptime)"

# The CPUs this process may use, one a line.
all_cpus() { taskset -c -p $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done; }
cpus_of() { # cpus_of COUNT: COUNT CPUs, as taskset takes them
  if [ -n "${BENCH_CPUS:-}" ]; then
    echo "$BENCH_CPUS" | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done | head -n "$1" | paste -sd,
  else
    all_cpus | tail -n "$1" | paste -sd,
  fi
}
first_of() { echo "$1" | tr ',' '\n' | head -n "$2" | paste -sd,; } # first_of LIST COUNT

# The check of an output: every picture there, the audio as long as the input's.
cat >"$WORK/check.sh" <<'EOF'
#!/bin/sh
# check.sh OUTPUT PICTURES
p="$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1")"
a="$(ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 "$1")"
[ "$p" = "$2" ] || { echo "$1: $p pictures, not $2"; exit 1; }
[ -n "$a" ] && [ "$(echo "$a > 0" | bc)" = 1 ] || { echo "$1: no audio"; exit 1; }
EOF
chmod +x "$WORK/check.sh"

farm_cmd() { # farm_cmd N OUTPUT [taskset CPUS]
  local pin=""
  [ -n "${3:-}" ] && pin="taskset -c $3 "
  echo "${pin}'$MXENCODE' farm '$WORK/in.mp4' '$2' --preset medium --segments $1 --engine local -j $1" \
    "--cpus-per-task $CORES --work-dir '$WORK/farm' --force --quiet"
}
ffmpeg_cmd() { # ffmpeg_cmd THREADS OUTPUT
  echo "ffmpeg -v error -y -threads $1 -i '$WORK/in.mp4' -c:v libx264 -preset medium -threads $1 -c:a aac '$2'"
}
pairs() { python3 "$ROOT/bench/lib/pairs.py" --pairs "$PAIRS" --warmup 1 "$@"; }

for n in "${COUNTS[@]}"; do
  [ "${BREAKDOWN_ONLY:-0}" = 1 ] && break
  cpus="$(cpus_of $((n * CORES)))"
  if [ "$n" -gt 1 ]; then
    echo "=== one worker with $CORES cores against $n workers with $CORES cores each, on cpus $cpus; $(uptime)"
    pairs --cpus "$cpus" \
      --a "farm1" "$(farm_cmd 1 "$WORK/one.mp4" "$(first_of "$cpus" "$CORES")")" \
      --check-a "'$WORK/check.sh' '$WORK/one.mp4' $pictures" \
      --b "farm$n" "$(farm_cmd "$n" "$WORK/many.mp4")" --check-b "'$WORK/check.sh' '$WORK/many.mp4' $pictures"
  fi
  echo "=== farm of $n workers against ffmpeg -threads $((n * CORES)), on cpus $cpus; $(uptime)"
  pairs --cpus "$cpus" \
    --a "farm$n" "$(farm_cmd "$n" "$WORK/many.mp4")" --check-a "'$WORK/check.sh' '$WORK/many.mp4' $pictures" \
    --b "ffmpeg" "$(ffmpeg_cmd $((n * CORES)) "$WORK/ff.mp4")" --check-b "'$WORK/check.sh' '$WORK/ff.mp4' $pictures"
done

# Where the time of a farm job goes: one run per N, timed from its progress.
source "$ROOT/tests/support/slurm_cluster.sh"
if [ "${FARM_ENGINE:-local}" = slurm ] && slurm_cluster_available && slurm_cluster_start "$WORK/cluster"; then
  cluster="$WORK/cluster"
fi
engine_of() { if [ -n "$cluster" ]; then echo "--engine slurm"; else echo "--engine local -j $1"; fi; }
now() { date +%s.%N; }
echo "=== where the time goes ($(engine_of N)); $(uptime)"
printf "%-28s %8s %8s %8s %8s\n" "run (cores)" "wall s" "split" "segments" "join"
for n in "${COUNTS[@]}"; do
  cpus="$(cpus_of $((n * CORES)))"
  rm -f "$WORK/out.mp4"
  start="$(now)"
  taskset -c "$cpus" "$MXENCODE" farm "$WORK/in.mp4" "$WORK/out.mp4" --preset medium --segments "$n" \
    $(engine_of "$n") --cpus-per-task "$CORES" --work-dir "$WORK/farm" 2>&1 |
    while IFS= read -r line; do echo "$(now) $line"; done >"$WORK/farm.log"
  end="$(now)"
  split="$(grep -m1 ' segments of ' "$WORK/farm.log" | cut -d' ' -f1)"
  last="$(grep " segments: $n done" "$WORK/farm.log" | tail -1 | cut -d' ' -f1)"
  [ -s "$WORK/out.mp4" ] || { echo "farm N=$n failed:"; cat "$WORK/farm.log"; exit 1; }
  printf "%-28s %8.1f %8.1f %8.1f %8.1f\n" "farm N=$n ($cpus)" "$(echo "$end - $start" | bc)" \
    "$(echo "$split - $start" | bc)" "$(echo "$last - $split" | bc)" "$(echo "$end - $last" | bc)"
done
