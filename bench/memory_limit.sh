#!/usr/bin/env bash
# The memory limit on a job whose frames grow on the way: a few seconds of
# 720p30 H.264 in MP4 (made by ffmpeg) scaled to 3840x2160 Y4M with
# --max-memory (256M unless given). Reports the job's peak resident size, the
# start-up sizes (the peak of a tiny audio job, and of the same job on 0.1 s
# of input, which holds a few pictures on the way) and the job's excess over
# the latter beside the limit, and checks the output's picture count.
# Needs ffmpeg for the input; without it nothing is run.
#   bench/memory_limit.sh [PATH_TO_MXENCODE] [LIMIT] [SECONDS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
LIMIT="${2:-256M}"
SECONDS_OF_MEDIA="${3:-4}"
RATE=30
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg not installed: left out"
  exit 0
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=$RATE:duration=$SECONDS_OF_MEDIA" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$WORK/in.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=$RATE:duration=0.1" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$WORK/tiny.mp4"

peak() { # peak OUTPUT INPUT: peak resident KiB of the 4K job on INPUT
  rm -f "$2"
  /usr/bin/time -o "$WORK/time.txt" -f '%M' "$MXENCODE" transcode "$1" "$2" --width 3840 --height 2160 \
    --max-memory "$LIMIT" --quiet >/dev/null
  tail -1 "$WORK/time.txt"
}

/usr/bin/time -o "$WORK/time.txt" -f '%M' "$MXENCODE" transcode 'test:tone?seconds=0.1' null: --quiet >/dev/null
process=$(tail -1 "$WORK/time.txt")
startup=$(peak "$WORK/tiny.mp4" "$WORK/tiny.y4m")
job=$(peak "$WORK/in.mp4" "$WORK/out.y4m")
limit_kib=$(numfmt --from=iec "$LIMIT" | awk '{ printf "%d", $1 / 1024 }')
echo "input: $SECONDS_OF_MEDIA s of 720p$RATE H.264 in MP4, to 3840x2160 Y4M with --max-memory $LIMIT"
printf 'process start-up (tone job) %9d KiB\n' "$process"
printf 'start-up peak (0.1 s input) %9d KiB\n' "$startup"
printf 'job peak                    %9d KiB\n' "$job"
printf 'job - start-up              %9d KiB  (limit %d KiB)\n' "$((job - startup))" "$limit_kib"

# The output: a stream header, then per picture "FRAME" (with optional
# parameters) and the planes; every picture is counted.
python3 - "$WORK/out.y4m" "$((SECONDS_OF_MEDIA * RATE))" <<'EOF'
import sys
path, expected = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    header = f.readline().split()
    width = height = 0
    chroma = b"420"
    for token in header[1:]:
        if token[:1] == b"W": width = int(token[1:])
        if token[:1] == b"H": height = int(token[1:])
        if token[:1] == b"C": chroma = token[1:]
    per_sample = {b"444": 3.0, b"422": 2.0}.get(chroma[:3], 1.5)
    picture = int(width * height * per_sample)
    count = 0
    while True:
        line = f.readline()
        if not line:
            break
        if not line.startswith(b"FRAME"):
            sys.exit(f"picture {count + 1}: no FRAME marker")
        if len(f.read(picture)) != picture:
            sys.exit(f"picture {count + 1}: cut short")
        count += 1
print(f"output: {count} pictures of {width}x{height}" + ("" if count == expected else f", expected {expected}"))
sys.exit(0 if count == expected else 1)
EOF
