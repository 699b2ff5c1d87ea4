#!/usr/bin/env bash
# The mxencode command end to end: info describes each file as the importers read it, as text and as JSON.
source "$(dirname "$0")/cli_lib.sh" "$1"

fail() { echo "FAIL $1"; failures=$((failures + 1)); }

check "info of a WAV" 0 "$MXENCODE" info tone.wav
grep -qxF "tone.wav: wav, 1.000 s, 176444 bytes, 1411 kb/s" out.txt || fail "the WAV's line: $(head -1 out.txt)"
grep -qxF "  stream 0: audio pcm_s16le, 44100 Hz, 2 channels (stereo), 16 bits, 1411 kb/s, 1.000 s" out.txt ||
  fail "the WAV's stream: $(sed -n 2p out.txt)"
check "info of a Y4M" 0 "$MXENCODE" info bars.y4m
grep -qF "  stream 0: video rawvideo, 320x240, yuv420p, 25 fps, 1.000 s" out.txt || fail "the Y4M's stream: $(cat out.txt)"
check "info of standard input" 0 bash -c '"$1" info - < "$2"' _ "$MXENCODE" tone.wav
grep -qF "  stream 0: audio pcm_s16le, 44100 Hz, 2 channels" out.txt || fail "standard input's stream: $(cat out.txt)"

# A file nothing reads ends the command with 1, naming it; the others are still described.
echo "no media" > junk.bin
check "info of a file no importer reads" 1 "$MXENCODE" info junk.bin tone.wav
expect_text "info of a file no importer reads" "mxencode: no importer reads FILE 'junk.bin'"
grep -qF "tone.wav: wav" out.txt || fail "the readable file after the unreadable one is not described"
check "info of a missing file" 1 "$MXENCODE" info missing.wav
expect_text "info of a missing file" "FILE 'missing.wav' does not exist"
check "info of a broken WAV says what is wrong" 1 bash -c 'printf "RIFF\x10\0\0\0WAVEfmt \0\0\0\0" > broken.wav; "$1" info broken.wav' \
  _ "$MXENCODE"
expect_text "info of a broken WAV says what is wrong" "wav file: 'broken.wav': "
check "info without a FILE" 2 "$MXENCODE" info --json
expect_text "info without a FILE" "info needs a FILE"

if ! command -v jq > /dev/null; then
  echo "skip: no jq to check the JSON (scripts install it)"
  finish
  exit $?
fi

# The JSON layout: every key present, null when unknown.
check "info --json of a WAV and a Y4M" 0 "$MXENCODE" info --json tone.wav bars.y4m
jq -e '.files | length == 2' out.txt > /dev/null || fail "info --json does not list both files"
jq -e '.files[0] | .file == "tone.wav" and .container == "wav" and .duration == 1 and .size == 176444 and
  .bit_rate == 1411200 and .tags == {} and (.streams | length == 1)' out.txt > /dev/null ||
  fail "the WAV's JSON: $(jq -c '.files[0]' out.txt)"
jq -e '.files[0].streams[0] == {"index": 0, "type": "audio", "codec": "pcm_s16le", "duration": 1, "bit_rate": 1411200,
  "language": null, "sample_rate": 44100, "channels": 2, "channel_layout": "stereo", "bit_depth": 16,
  "sample_format": "int"}' out.txt > /dev/null || fail "the WAV stream's JSON: $(jq -c '.files[0].streams[0]' out.txt)"
jq -e '.files[1].streams[0] | .type == "video" and .width == 320 and .height == 240 and .frame_rate == "25/1" and
  .pixel_format == "yuv420p" and has("rotation") and has("color_space")' out.txt > /dev/null ||
  fail "the Y4M stream's JSON: $(jq -c '.files[1].streams[0]' out.txt)"
check "info --json of nothing readable" 1 "$MXENCODE" info --json junk.bin
jq -e '.files == []' out.txt > /dev/null || fail "the JSON of no readable file is not an empty list: $(cat out.txt)"

if ! command -v ffmpeg > /dev/null || ! command -v ffprobe > /dev/null ||
  ! "$MXENCODE" plugins | grep -q '^media/importer/av$'; then
  echo "skip: no ffmpeg/ffprobe, or no container importer"
  finish
  exit $?
fi

# Containers another program writes: our durations (to a millisecond) and stream counts are ffprobe's.
make_medium() { # make_medium FILE FFMPEG-ARGS...: FILE from a second of tone and bars, when this ffmpeg has the encoders
  local file="$1"
  shift
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=1" -f lavfi -i "testsrc=size=64x48:rate=25:duration=1" \
    -metadata title="A tone" "$@" "$file" 2> /dev/null
}
made=()
make_medium t.mkv -map 0 -map 1 -c:a flac -c:v ffv1 -metadata:s:a:0 language=eng && made+=(t.mkv)
make_medium t.mp4 -map 0 -map 1 -c:a aac -c:v mpeg4 && made+=(t.mp4)
make_medium t.webm -map 0 -map 1 -c:a libopus -c:v libvpx-vp9 -deadline realtime && made+=(t.webm)
make_medium t.ogg -map 0 -c:a libvorbis && made+=(t.ogg)
make_medium t.flac -map 0 -c:a flac && made+=(t.flac)
make_medium t.mp3 -map 0 -c:a libmp3lame && made+=(t.mp3)
[ "${#made[@]}" -ge 3 ] || fail "ffmpeg made only ${made[*]}"
for file in tone.wav bars.y4m "${made[@]}"; do
  check "info --json of $file" 0 "$MXENCODE" info --json "$file"
  jq . out.txt > /dev/null || { fail "info --json of $file is no JSON"; continue; }
  ffprobe -v error -show_entries format=duration:stream=index -of json "$file" > probe.json
  ours=$(jq '.files[0].duration' out.txt)
  theirs=$(jq -r '.format.duration' probe.json)
  awk -v a="$ours" -v b="$theirs" 'BEGIN { d = a - b; exit !(d < 0.001 && d > -0.001) }' ||
    fail "$file lasts $ours s to us, $theirs s to ffprobe"
  [ "$(jq '.files[0].streams | length' out.txt)" = "$(jq '.streams | length' probe.json)" ] ||
    fail "$file has $(jq '.files[0].streams | length' out.txt) streams to us, $(jq '.streams | length' probe.json) to ffprobe"
done
if [ -e t.mkv ]; then
  "$MXENCODE" info --json t.mkv > mkv.json
  jq -e '.files[0] | .container == "matroska,webm" and .tags.title == "A tone" and
    (.streams[] | select(.type == "audio") | .codec == "flac" and .language == "eng" and .sample_rate == 44100 and
      .channels == 1 and .channel_layout == "mono") and
    (.streams[] | select(.type == "video") | .codec == "ffv1" and .width == 64 and .frame_rate == "25/1" and
      .pixel_format == "'"$(ffprobe -v error -select_streams v -show_entries stream=pix_fmt -of csv=p=0 t.mkv)"'")' mkv.json \
    > /dev/null || fail "the Matroska file's JSON: $(jq -c . mkv.json)"
fi

finish
