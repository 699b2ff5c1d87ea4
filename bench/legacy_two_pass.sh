#!/usr/bin/env bash
# A two-pass H.264 job through a legacy chain of the stock components beside
# ffmpeg's two passes (the first to -f null), whole processes side by side
# through bench/lib/pairs.py: the same source, bit rate, preset, AAC audio in
# both passes, and the codecs' own thread counts on the same cores. Source: 2
# minutes of 1080p25 H.264 + AAC in MP4, made by ffmpeg. Every output is
# checked: H.264 and AAC, the source's duration and picture count, the video
# bit rate within 10% of the target, and pictures that decode close to the
# source (PSNR of the first 10 seconds).
#   bench/legacy_two_pass.sh [PATH_TO_BENCH_KX_CHAIN] [SECONDS] [PAIRS] [CPUS]
# CPUS (default 0-3) are the cores both sides run on.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CHAIN="${1:-$ROOT/build/release/bench/bench_kx_chain}"
SECONDS_OF_MEDIA="${2:-120}"
PAIRS="${3:-3}"
CPUS="${4:-0-3}"
KBITS=4000
PRESET=veryfast
AUDIO_KBITS=128
MIN_PSNR=30

# The peer and GNU time, installed when missing and this runs as root.
for package in ffmpeg time; do
  if ! dpkg -s "$package" >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get -o DPkg::Lock::Timeout=600 install -y "$package" >/dev/null
  fi
done
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null || [ ! -x /usr/bin/time ]; then
  echo "ffmpeg, ffprobe or /usr/bin/time not installed: left out"
  exit 0
fi
if [ ! -x "$CHAIN" ]; then
  echo "no chain benchmark at '$CHAIN' (build the bench_kx_chain target)" >&2
  exit 2
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$SECONDS_OF_MEDIA" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_OF_MEDIA" \
  -c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 -shortest "$WORK/in.mp4"
echo "input: $(stat -c %s "$WORK/in.mp4") bytes, $SECONDS_OF_MEDIA s of 1080p25 H.264 + 48 kHz stereo AAC in MP4"
echo "job: H.264 $KBITS kbit/s two passes, preset $PRESET, AAC $AUDIO_KBITS kbit/s in both passes, MP4;" \
  "the codecs' own thread counts, on cpus $CPUS"
echo "load before: $(uptime)"

# The check of one output, run by pairs.py after every run of its side.
cat >"$WORK/check.sh" <<EOF
#!/usr/bin/env bash
set -euo pipefail
out="\$1"
fail() { echo "\$out: \$*"; exit 1; }
codec() { ffprobe -v error -select_streams "\$1" -show_entries stream=codec_name -of csv=p=0 "\$out"; }
[ "\$(codec v:0)" = h264 ] || fail "video is \$(codec v:0), not h264"
[ "\$(codec a:0)" = aac ] || fail "audio is \$(codec a:0), not aac"
duration="\$(ffprobe -v error -show_entries format=duration -of csv=p=0 "\$out")"
awk -v d="\$duration" -v s=$SECONDS_OF_MEDIA 'BEGIN { exit !(d > s - 0.1 && d < s + 0.1) }' ||
  fail "lasts \$duration s, not $SECONDS_OF_MEDIA"
pictures="\$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "\$out" | wc -l)"
[ "\$pictures" = $((SECONDS_OF_MEDIA * 25)) ] || fail "\$pictures pictures, not $((SECONDS_OF_MEDIA * 25))"
kbits="\$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "\$out" |
  awk -v s=$SECONDS_OF_MEDIA '{ b += \$1 } END { printf "%.0f", b * 8 / s / 1000 }')"
awk -v k="\$kbits" -v t=$KBITS 'BEGIN { exit !(k > t * 0.9 && k < t * 1.1) }' || fail "\$kbits kbit/s, not within 10% of $KBITS"
psnr="\$(ffmpeg -nostdin -v info -t 10 -i "\$out" -t 10 -i "$WORK/in.mp4" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
  sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1)"
awk -v p="\$psnr" 'BEGIN { exit !(p == "inf" || p + 0 >= $MIN_PSNR) }' || fail "PSNR \$psnr dB against the source, below $MIN_PSNR"
echo "\$kbits" >"\$out.kbits"
EOF
chmod +x "$WORK/check.sh"

OURS="'$CHAIN' '$ROOT/components' '$WORK/in.mp4' '$WORK/ours.mp4' $KBITS $PRESET $AUDIO_KBITS 2"
# Both passes run in one measured shell, as the chain's two passes do.
FFMPEG="cd '$WORK' && rm -f ffmpeg.mp4 &&
  ffmpeg -nostdin -v error -y -i in.mp4 -c:v libx264 -preset $PRESET -b:v ${KBITS}k -pass 1 -c:a aac -b:a ${AUDIO_KBITS}k -f null /dev/null &&
  ffmpeg -nostdin -v error -y -i in.mp4 -c:v libx264 -preset $PRESET -b:v ${KBITS}k -pass 2 -c:a aac -b:a ${AUDIO_KBITS}k ffmpeg.mp4"
python3 "$ROOT/bench/lib/pairs.py" --pairs "$PAIRS" --cpus "$CPUS" \
  --a chain "rm -f '$WORK/ours.mp4' && $OURS" --check-a "'$WORK/check.sh' '$WORK/ours.mp4'" \
  --b ffmpeg "$FFMPEG" --check-b "'$WORK/check.sh' '$WORK/ffmpeg.mp4'"
echo "video bit rate of the last run against the target $KBITS kbit/s: chain $(cat "$WORK/ours.mp4.kbits")," \
  "ffmpeg $(cat "$WORK/ffmpeg.mp4.kbits") kbit/s; every output checked"
echo "load after: $(uptime)"
