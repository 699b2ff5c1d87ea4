#!/bin/sh
# Frame hand-off through a three-plugin graph under the push controller, next
# to the same count and size of buffers through a queue of gst-launch-1.0 when
# that is installed. Prints both in microseconds per frame and their ratio.
#
#   bench/compare_queue.sh [path/to/bench_graph_run]
#
# MXENCODE_BENCH_FRAMES lowers the frame count (default 1000000) for both.
set -eu

bench=${1:-build/bench/bench_graph_run}
frames=${MXENCODE_BENCH_FRAMES:-1000000}

if [ ! -x "$bench" ]; then
    echo "compare_queue: no benchmark at '$bench' (build the bench_graph_run target, Release)" >&2
    exit 2
fi

# The lean graph: the figure is the hand-off, not the plugins' own work.
ours=$(MXENCODE_BENCH_FRAMES=$frames "$bench" --benchmark_filter='graph_run/lean' 2>/dev/null |
       sed -n 's/.*us_per_frame=\([0-9.eE+-]*\).*/\1/p' | tail -n 1)
if [ -z "$ours" ]; then
    echo "compare_queue: the benchmark gave no figure" >&2
    exit 1
fi
printf 'mxencode push controller: %s us per frame (%s frames of 4096 bytes)\n' "$ours" "$frames"

if ! command -v gst-launch-1.0 >/dev/null 2>&1; then
    echo "gst-launch-1.0 is not installed: no comparison"
    exit 0
fi

start=$(date +%s.%N)
gst-launch-1.0 -q fakesrc num-buffers="$frames" sizetype=2 sizemax=4096 ! queue ! fakesink >/dev/null
end=$(date +%s.%N)
theirs=$(awk -v s="$start" -v e="$end" -v n="$frames" 'BEGIN { printf "%.4f", (e - s) * 1e6 / n }')
printf 'gst-launch-1.0 fakesrc ! queue ! fakesink: %s us per buffer (start-up included)\n' "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio mxencode / gst: %.3f\n", a / b }'
