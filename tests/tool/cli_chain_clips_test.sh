#!/usr/bin/env bash
# mxencode chain over the stock components with an intro and an outro: the
# clips come before and after the main media in its format, and their frames,
# samples and durations add to the output's. Clips whose media the main media
# lacks are refused. $1 is the command.
MXENCODE_COMPONENT_DIR="$(cd "$(dirname "$0")/../../components" && pwd)"
export MXENCODE_COMPONENT_DIR
source "$(dirname "$0")/cli_lib.sh" "$1"
# A stall ends the run in seconds instead of minutes.
CHAIN=("$MXENCODE" chain --stall-time 5 --poll-interval 0.05 --quiet)

# The main media is bars.y4m (1 s, 25 pictures of 320x240) and tone.wav
# (1 s at 44100 Hz); the clips have other sizes and rates.
check "clip pictures" 0 "$MXENCODE" transcode 'test:bars?seconds=0.4&width=160&height=120' clip.y4m --quiet
check "clip sound" 0 "$MXENCODE" transcode 'test:tone?seconds=0.5&rate=22050&channels=1' clip.wav --quiet

wav_samples() { # wav_samples FILE: sample frames of a 16-bit stereo WAV whose data chunk ends the file
  local data
  data="$(grep -boa data "$1" | head -1 | cut -d: -f1)"
  echo $((($(stat -c %s "$1") - data - 8) / 4))
}
# Case: name, clip options, the samples expected (44100 + 22050 per clip at 44100 Hz).
while read -r name clips samples; do
  check "audio $name" 0 "${CHAIN[@]}" --main tone.wav --audio-only ${clips//,/ } --exporter wavf "a-$name.wav"
  [ "$(wav_samples "a-$name.wav" 2>/dev/null)" = "$samples" ] ||
    { echo "FAIL audio $name: $(wav_samples "a-$name.wav" 2>/dev/null) samples, expected $samples"; failures=$((failures + 1)); }
done <<'CASES'
intro --intro,clip.wav 66150
outro --outro,clip.wav 66150
both --intro,clip.wav,--outro,clip.wav 88200
CASES

check "refused audio intro" 1 "${CHAIN[@]}" --main bars.y4m --video-only --intro clip.wav --video-encoder ffv1 --exporter mkvf r.mkv
expect_text "refused audio intro" "Mismatching video/audio in main media and intro. Main media has Video and intro has Audio."
check "refused video outro" 1 "${CHAIN[@]}" --main tone.wav --audio-only --outro clip.y4m --exporter wavf r.wav
expect_text "refused video outro" "Mismatching video/audio in main media and outro. Main media has Audio and outro has Video."
[ -e r.mkv ] || [ -e r.wav ] && { echo "FAIL: a refused chain left an output"; failures=$((failures + 1)); }

if ! command -v ffprobe >/dev/null || ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg not installed: the counts of pictures and the main media with both media are left out"
  finish
  exit
fi
# probe FILE: "PICTURES SAMPLES DURATION" of what the file decodes to.
probe() {
  local pictures samples duration
  pictures="$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1")"
  samples=0
  if [ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$1")" ]; then
    samples="$(ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -f s16le -ac 1 - | wc -c)"
  fi
  duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1")"
  echo "${pictures:-0} $((samples / 2)) $duration"
}
expect_probe() { # expect_probe NAME FILE PICTURES SAMPLES SECONDS: durations within 0.05 s
  local got
  got="$(probe "$2")"
  read -r pictures samples duration <<<"$got"
  if [ "$pictures" != "$3" ] || [ "$samples" != "$4" ] ||
     ! awk -v a="$duration" -v b="$5" 'BEGIN { exit !(a - b < 0.05 && b - a < 0.05) }'; then
    echo "FAIL $1: $got (pictures, samples, seconds), expected $3 $4 $5"; failures=$((failures + 1))
  fi
}

while read -r name clips pictures seconds; do
  check "video $name" 0 "${CHAIN[@]}" --main bars.y4m --video-only ${clips//,/ } --video-encoder ffv1 --exporter mkvf "v-$name.mkv"
  expect_probe "video $name" "v-$name.mkv" "$pictures" 0 "$seconds"
  ffprobe -v error -show_entries stream=width,height -of csv=p=0 "v-$name.mkv" | grep -qx "320,240" ||
    { echo "FAIL video $name: not in the main media's size"; failures=$((failures + 1)); }
done <<'CASES'
intro --intro,clip.y4m 35 1.4
outro --outro,clip.y4m 35 1.4
both --intro,clip.y4m,--outro,clip.y4m 45 1.8
CASES

# Both media in one file each, made by ffmpeg: 2 s main, 1 s clip, AAC at 48 kHz.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest main.mp4
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest clip.mp4
read -r main_pictures main_samples _ <<<"$(probe main.mp4)"
read -r clip_pictures clip_samples _ <<<"$(probe clip.mp4)"
while read -r name clips count; do
  check "both media $name" 0 "${CHAIN[@]}" --main main.mp4 ${clips//,/ } --video-encoder h264 --audio-encoder mp4a \
    --exporter mp4f "m-$name.mp4"
  expect_probe "both media $name" "m-$name.mp4" $((main_pictures + count * clip_pictures)) \
    $((main_samples + count * clip_samples)) $((2 + count))
done <<'CASES'
intro --intro,clip.mp4 1
outro --outro,clip.mp4 1
both --intro,clip.mp4,--outro,clip.mp4 2
CASES
# A clip of one medium joins the main media on that medium only.
check "both media, sound intro" 0 "${CHAIN[@]}" --main main.mp4 --intro clip.wav --video-encoder h264 --audio-encoder mp4a \
  --exporter mp4f m-sound.mp4
read -r pictures samples _ <<<"$(probe m-sound.mp4)"
[ "$pictures" = "$main_pictures" ] && [ "$samples" -gt "$main_samples" ] ||
  { echo "FAIL both media, sound intro: $pictures pictures, $samples samples"; failures=$((failures + 1)); }
finish
