#!/usr/bin/env bash
# A container job beside ffmpeg with the same codecs: 1080p30 H.264 + AAC in
# MP4 (made by ffmpeg, 120 s by default) to Matroska FFV1 + FLAC, run as
# whole processes in alternated pairs (bench/lib/pairs.py) on 1, 4 and 8
# cores. Both sides pick their codec threads the same way: libavcodec's own
# count for the cores they may run on (ffmpeg is given "-threads 0", the
# same automatic choice the plugins make). Every output is checked: the
# stream codecs, the video and audio frame counts, and the md5 of every
# decoded picture, which must equal those of the input's pictures (FFV1 is
# lossless), so ours and ffmpeg's decode to the same pictures.
#   bench/av_jobs.sh [PATH_TO_MXENCODE] [SECONDS] [CORE_COUNTS]
# CORE_COUNTS defaults to "1 4 8"; the cores used start at FIRST_CPU
# (default 0). PAIRS (default 3) pairs are measured after one warm-up pair.
# Root installs ffmpeg and GNU time when missing.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MXENCODE="${1:-$ROOT/build/release/tools/mxencode}"
SECONDS_OF_MEDIA="${2:-120}"
CORE_COUNTS="${3:-1 4 8}"
FIRST_CPU="${FIRST_CPU:-0}"
PAIRS="${PAIRS:-3}"

for package in ffmpeg time; do
  if ! dpkg -s "$package" >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
      apt-get -o DPkg::Lock::Timeout=600 install -y "$package" >/dev/null
    else
      echo "$package not installed: left out"
      exit 0
    fi
  fi
done
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$SECONDS_OF_MEDIA" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_OF_MEDIA" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$WORK/in.mp4"
echo "input: $(stat -c %s "$WORK/in.mp4") bytes, $SECONDS_OF_MEDIA s of 1080p30 H.264 + 48 kHz stereo AAC in MP4"

# The md5 of every decoded picture of a file, one a line.
picture_md5s() { ffmpeg -v error -threads 0 -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F', *' '{ print $NF }'; }
picture_md5s "$WORK/in.mp4" >"$WORK/in.md5"
INPUT_PICTURES=$(wc -l <"$WORK/in.md5")
echo "input pictures: $INPUT_PICTURES"

# The check of one output: FFV1 and FLAC, every picture there and the same
# as the input's, and audio frames present.
cat >"$WORK/check.sh" <<CHECK
#!/usr/bin/env bash
set -euo pipefail
out="\$1"
codecs=\$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "\$out" | sort | tr '\n' ' ')
[ "\$codecs" = "ffv1 flac " ] || { echo "\$out: streams \$codecs"; exit 1; }
pictures=\$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "\$out")
[ "\$pictures" = "$INPUT_PICTURES" ] || { echo "\$out: \$pictures pictures, $INPUT_PICTURES expected"; exit 1; }
audio=\$(ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames -of csv=p=0 "\$out")
[ "\${audio:-0}" -gt 0 ] || { echo "\$out: no audio frames"; exit 1; }
ffmpeg -v error -threads 0 -i "\$out" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F', *' '{ print \$NF }' \
  | cmp -s - "$WORK/in.md5" || { echo "\$out: decoded pictures differ from the input's"; exit 1; }
echo "\$out: ffv1 + flac, \$pictures pictures, \$audio audio frames, pictures equal to the input's"
CHECK
chmod +x "$WORK/check.sh"

for cores in $CORE_COUNTS; do
  cpus="$FIRST_CPU-$((FIRST_CPU + cores - 1))"
  echo
  echo "== $cores core(s): cpus $cpus; load: $(uptime | sed 's/.*load average/load average/')"
  python3 "$ROOT/bench/lib/pairs.py" --pairs "$PAIRS" --warmup 1 --cpus "$cpus" \
    --a mxencode "rm -f '$WORK/ours.mkv' && '$MXENCODE' transcode '$WORK/in.mp4' '$WORK/ours.mkv' --audio-codec flac --video-codec ffv1 --quiet" \
    --check-a "'$WORK/check.sh' '$WORK/ours.mkv' >/dev/null" \
    --b ffmpeg "ffmpeg -v error -y -threads 0 -i '$WORK/in.mp4' -c:v ffv1 -c:a flac -threads 0 '$WORK/theirs.mkv'" \
    --check-b "'$WORK/check.sh' '$WORK/theirs.mkv' >/dev/null"
  "$WORK/check.sh" "$WORK/ours.mkv"
  "$WORK/check.sh" "$WORK/theirs.mkv"
done
