#!/usr/bin/env bash
# The mxencode command end to end: play windows (--start, --duration, --loop),
# changes during the run (--change) and the run controller they need.
source "$(dirname "$0")/cli_lib.sh" "$1"

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
pass() { echo "ok   $1"; passes=$((passes + 1)); }
same_bytes() { # same_bytes NAME A B
  cmp -s "$2" "$3" && pass "$1" || fail "$1: $2 and $3 differ"
}
wav_data() { tail -c +45 "$1"; }               # the samples of a .wav the command wrote
part() { tail -c +$(($2 + 1)) "$1" | head -c "$3"; } # part FILE OFFSET COUNT
y4m_header_size() { head -1 "$1" | wc -c; }
# The pictures [FIRST, FIRST + COUNT) of a .y4m of PICTURE-byte pictures (FRAME line included).
y4m_pictures() { part "$1" $(($(y4m_header_size "$1") + $2 * $4)) $(($3 * $4)); }
has_av() { "$MXENCODE" plugins | grep -q '^media/importer/av$'; }

# A tone whose waveform does not repeat within the file (10 s period), 4 s,
# 16-bit stereo: 176400 bytes a second. Pictures that move, 160x120 at 25/s.
rate_bytes=176400
check "make the tone" 0 "$MXENCODE" transcode 'test:tone?seconds=4&rate=44100&freq=1000.1' in.wav --quiet
check "make the bars" 0 "$MXENCODE" transcode 'test:bars?seconds=4&width=160&height=120' in.y4m --quiet
picture=$((6 + 160 * 120 * 3 / 2))
check "plain wav" 0 "$MXENCODE" transcode in.wav plain.wav --quiet
check "plain y4m" 0 "$MXENCODE" transcode in.y4m plain.y4m --quiet

# --start and --duration: exactly that span, after a seek.
check "wav span" 0 "$MXENCODE" transcode in.wav span.wav --start 2 --duration 1.5 --quiet
same_bytes "wav span is bytes [2 s, 3.5 s) of the plain run" <(wav_data span.wav) \
  <(part plain.wav $((44 + 2 * rate_bytes)) $((rate_bytes * 3 / 2)))
[ "$(stat -c %s span.wav)" = $((44 + rate_bytes * 3 / 2)) ] || fail "wav span: $(stat -c %s span.wav) bytes"
check "wav span inside one frame of the input" 0 "$MXENCODE" transcode in.wav short.wav --start 1.01 \
  --duration 0.013 --quiet
same_bytes "a span shorter than a frame is cut at both ends" <(wav_data short.wav) \
  <(part plain.wav $((44 + 44541 * 4)) $((573 * 4)))
check "wav from a start to the end" 0 "$MXENCODE" transcode in.wav tail.wav --start 3 --quiet
same_bytes "a start without a duration runs to the end" <(wav_data tail.wav) <(part plain.wav $((44 + 3 * rate_bytes)) $rate_bytes)
check "y4m span" 0 "$MXENCODE" transcode in.y4m span.y4m --start 2 --duration 1.6 --quiet
same_bytes "y4m span is pictures 50 to 89 of the plain run" <(y4m_pictures span.y4m 0 40 $picture) \
  <(y4m_pictures plain.y4m 50 40 $picture)
[ "$(stat -c %s span.y4m)" = $(($(y4m_header_size span.y4m) + 40 * picture)) ] || fail "y4m span has extra bytes"

# --loop: the input repeated from --start, --duration long.
check "wav loop" 0 "$MXENCODE" transcode in.wav loop.wav --loop --duration 10 --quiet
same_bytes "wav loop is the input repeated" <(wav_data loop.wav) \
  <(wav_data plain.wav; wav_data plain.wav; wav_data plain.wav | head -c $((2 * rate_bytes)))
check "wav loop from a start" 0 "$MXENCODE" transcode in.wav loop-start.wav --start 3 --loop --duration 2.5 --quiet
tail_second() { part plain.wav $((44 + 3 * rate_bytes)) $rate_bytes; }
same_bytes "a loop repeats from its start" <(wav_data loop-start.wav) \
  <(tail_second; tail_second; tail_second | head -c $((rate_bytes / 2)))
check "y4m loop" 0 "$MXENCODE" transcode in.y4m loop.y4m --loop --duration 9 --quiet
same_bytes "y4m loop is the pictures repeated" <(y4m_pictures loop.y4m 0 225 $picture) \
  <(y4m_pictures plain.y4m 0 100 $picture; y4m_pictures plain.y4m 0 100 $picture; y4m_pictures plain.y4m 0 25 $picture)

# --change: identical to a plain run before the time; the file stays valid.
check "volume change" 0 "$MXENCODE" transcode in.wav volume.wav --change 1:volume=0.5 --quiet
same_bytes "before a volume change the output is the plain run's" <(wav_data volume.wav | head -c $rate_bytes) \
  <(wav_data plain.wav | head -c $rate_bytes)
halved=$(paste <(wav_data plain.wav | od -An -v -t d2 -w2) <(wav_data volume.wav | od -An -v -t d2 -w2) |
  awk -v from=$((rate_bytes / 2)) 'NR > from { d = $1 / 2 - $2; if (d > 0.5 || d < -0.5) bad++ } END { print bad + 0, NR }')
[ "$halved" = "0 $((4 * rate_bytes / 2))" ] && pass "after a volume change the samples are half" ||
  fail "after a volume change: $halved (samples off, samples)"
check "sample-rate change" 0 "$MXENCODE" transcode in.wav rate.wav --change 1:sample-rate=22050 --quiet
[ "$(part rate.wav 24 4 | od -An -t u4 | tr -d ' ')" = 44100 ] && pass "a rate change keeps the start rate" ||
  fail "the rate change's file is not at 44100 Hz"
[ "$(stat -c %s rate.wav)" = "$(stat -c %s plain.wav)" ] && pass "a rate change keeps the duration" ||
  fail "a rate change: $(stat -c %s rate.wav) bytes, the plain run $(stat -c %s plain.wav)"
same_bytes "before a rate change the output is the plain run's" <(wav_data rate.wav | head -c $rate_bytes) \
  <(wav_data plain.wav | head -c $rate_bytes)
check "size change" 0 "$MXENCODE" transcode in.y4m size.y4m --change 2:size=80x60 --quiet
same_bytes "a size change keeps the header" <(head -1 size.y4m) <(head -1 plain.y4m)
[ "$(stat -c %s size.y4m)" = "$(stat -c %s plain.y4m)" ] || fail "a size change changed the length"
same_bytes "before a size change the pictures are the plain run's" <(y4m_pictures size.y4m 0 50 $picture) \
  <(y4m_pictures plain.y4m 0 50 $picture)
cmp -s <(y4m_pictures size.y4m 50 50 $picture) <(y4m_pictures plain.y4m 50 50 $picture) &&
  fail "after a size change the pictures are the plain run's"
check "a change and a window" 0 "$MXENCODE" transcode in.wav both.wav --start 0.5 --duration 1 --change 1:volume=0.25 --quiet
same_bytes "a window before the change is the plain run's" <(wav_data both.wav | head -c $((rate_bytes / 2))) \
  <(part plain.wav $((44 + rate_bytes / 2)) $((rate_bytes / 2)))

# A container (the av importer) seeks too: decoded back with the command.
if has_av; then
  check "bars to mkv" 0 "$MXENCODE" transcode in.y4m v.mkv --quiet
  check "mkv decoded" 0 "$MXENCODE" transcode v.mkv v-full.y4m --quiet
  check "mkv span" 0 "$MXENCODE" transcode v.mkv v-span.y4m --start 2 --duration 1.6 --quiet
  same_bytes "an mkv span is pictures 50 to 89 of the whole" <(y4m_pictures v-span.y4m 0 40 $picture) \
    <(y4m_pictures v-full.y4m 50 40 $picture)
  check "tone to mkv" 0 "$MXENCODE" transcode in.wav a.mkv --audio-codec flac --quiet
  check "mkv audio span" 0 "$MXENCODE" transcode a.mkv a-span.wav --start 2 --duration 1.5 --quiet
  [ "$(stat -c %s a-span.wav)" = $((44 + rate_bytes * 3 / 2)) ] && pass "an mkv audio span has every sample" ||
    fail "mkv audio span: $(stat -c %s a-span.wav) bytes"
  # The container keeps times in milliseconds: the span begins within one of 2 s.
  found=""
  for shift in $(seq -44 44); do
    if cmp -s <(wav_data a-span.wav | head -c 40000) <(part plain.wav $((44 + 2 * rate_bytes + shift * 4)) 40000); then
      found=$shift
    fi
  done
  [ -n "$found" ] && pass "an mkv audio span begins at 2 s (within a millisecond)" || fail "mkv audio span: not from 2 s"
fi

# The controller: chosen for a window or a change, refused when it is push.
check "the controller in a job" 0 "$MXENCODE" transcode in.wav job.wav --start 2 --duration 1.5 \
  --change 2.5:volume=0.5 --save-job play.job --quiet
grep -q '"controller": "prop-change"' play.job || fail "the job's controller is not prop-change"
grep -q '"start": 2.0' play.job || fail "the job has no start"
grep -q '"duration": 1.5' play.job || fail "the job has no duration"
grep -q '"key": "volume"' play.job || fail "the job has no change"
check "run the job" 0 "$MXENCODE" run play.job --quiet
check "transcode the same" 0 "$MXENCODE" transcode in.wav direct.wav --start 2 --duration 1.5 --change 2.5:volume=0.5 --quiet
same_bytes "a play job writes what transcode writes" job.wav direct.wav
# Sharing one processor, the plugins of a seek and a change run in turns that
# differ from run to run; the output does not.
if command -v taskset >/dev/null; then
  for i in $(seq 1 12); do
    taskset -c 0 "$MXENCODE" transcode in.wav "turns$i.wav" --start 2 --duration 1.5 --change 2.5:volume=0.5 \
      --quiet &
  done
  wait
  turns_differ=0
  for i in $(seq 1 12); do cmp -s "turns$i.wav" direct.wav || turns_differ=$((turns_differ + 1)); done
  [ "$turns_differ" = 0 ] && pass "a seek and a change give the same bytes in every run" ||
    fail "a seek and a change: $turns_differ of 12 runs on one processor differ"
fi
check "a loop job" 0 "$MXENCODE" transcode in.y4m job.y4m --loop --duration 5 --change 1:size=80x60 \
  --save-job loop.job --quiet
check "run the loop job" 0 "$MXENCODE" run loop.job --quiet
check "transcode the loop" 0 "$MXENCODE" transcode in.y4m direct.y4m --loop --duration 5 --change 1:size=80x60 --quiet
same_bytes "a loop job writes what transcode writes" job.y4m direct.y4m
check "prop-change without a window" 0 "$MXENCODE" transcode in.wav pc.wav --controller prop-change --quiet
same_bytes "the prop-change controller writes what push writes" pc.wav plain.wav

# Bad input: a message, the exit status, no output.
while IFS='|' read -r name status text args; do
  rm -f bad.wav
  # shellcheck disable=SC2086
  check "$name" "$status" "$MXENCODE" transcode in.wav bad.wav $args --quiet
  expect_text "$name" "$text"
  [ ! -e bad.wav ] || fail "$name: an output was written"
done <<'CASES'
a start past the end|1|transcoding 'in.wav' failed: |--start 20
a start past the end names the time|1|the stream ends before the start of the play window at 20 s|--start 20
a negative start|2|option --start: '-1' is not a number of seconds, 0 or more|--start -1
a negative duration|2|option --duration: '-2' is not a number of seconds above 0|--duration -2
a negative change time|2|the time is not a number of seconds, 0 or more|--change -1:volume=2
an unknown change key|2|unknown key 'pitch' (keys: volume, size, sample-rate)|--change 1:pitch=2
the push controller with a window|2|option --start needs the run controller prop-change, not --controller push|--controller push --start 1
the push controller with a change|2|option --change needs the run controller prop-change|--change 1:volume=2 --controller push
an unknown controller|2|option --controller: unknown run controller 'fast' (known: push, prop-change)|--controller fast
a loop without a duration|2|option --loop needs --duration|--loop
CASES
check "a change no output takes" 0 "$MXENCODE" transcode in.wav nc.wav --change 1:size=80x60 --quiet
expect_text "a change no output takes" "--change 1:size=80x60: no output takes a video stream of the input; the change is not made"
same_bytes "a change no output takes leaves the output as it is" nc.wav plain.wav

# A container output with a play window: either the file is there, or the
# job fails; never a summary of a file that was not written.
if "$MXENCODE" transcode "test:bars?seconds=2" win-in.mkv --video-codec ffv1 --quiet 2>/dev/null; then
  "$MXENCODE" transcode win-in.mkv win.mkv --video-codec ffv1 --start 0.5 --duration 1 >win.out 2>win.err
  status=$?
  if [ "$status" -eq 0 ] && [ ! -s win.mkv ]; then
    echo "FAIL a windowed container output: exit 0 without the file"; failures=$((failures + 1))
  elif [ "$status" -ne 0 ] && { [ -e win.mkv ] || ! grep -qF "was not written" win.err; }; then
    echo "FAIL a windowed container output: exit $status"; cat win.err; failures=$((failures + 1))
  else
    echo "ok   a windowed container output (exit $status)"
  fi
fi

# A window on an exporter of two streams: the end of one stream's window does
# not end the other's, and the file is completed with both.
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null &&
   ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi \
     -i sine=frequency=440:sample_rate=48000:duration=2 -c:v ffv1 -c:a flac -shortest av-in.mkv; then
  check "a window on two streams" 0 "$MXENCODE" transcode av-in.mkv av-win.mkv --video-codec ffv1 --audio-codec flac \
    --start 0.5 --duration 1 --quiet
  pictures="$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 av-win.mkv)"
  sound="$(ffprobe -v error -select_streams a -count_packets -show_entries stream=nb_read_packets -of csv=p=0 av-win.mkv)"
  if [ "$pictures" = 25 ] && [ "${sound:-0}" -gt 0 ]; then
    echo "ok   a window on two streams keeps both"
  else
    echo "FAIL a window on two streams: $pictures pictures, $sound audio packets"; failures=$((failures + 1))
  fi
  # Encoders that hold data back (H.264's lookahead, AAC's frames) complete
  # their streams at the window's end: the file has the window's pictures.
  if "$MXENCODE" plugins | grep -q '^media/dsp/encoder/h264 '; then
    check "a window through held-back encoders" 0 timeout 30 "$MXENCODE" transcode av-in.mkv av-win.mp4 --start 0.5 --duration 1 \
      --quiet
    facts="$(ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 av-win.mp4 |
      sort | paste -sd' ')"
    case "$facts" in
    "aac,"*" h264,25") echo "ok   a window through held-back encoders keeps its pictures" ;;
    *) echo "FAIL a window through held-back encoders: $facts"; failures=$((failures + 1)) ;;
    esac
    # A copied stream begins at a key frame or not at all: a window between
    # key frames is refused, not written as packets nothing can decode.
    check "an H.264 with a key frame a second" 0 "$MXENCODE" transcode av-win.mp4 keyed.mp4 --start 0 \
      --video-codec h264 --quiet
    check "a copied window between key frames" 1 "$MXENCODE" transcode keyed.mp4 between.mp4 --start 0.5 \
      --duration 0.4 --quiet
    expect_text "a copied window between key frames" "a copied stream can begin only at a key frame"
    [ ! -e between.mp4 ] || fail "a copied window between key frames: an output was written"
    check "a copied window from the key frame" 0 "$MXENCODE" transcode keyed.mp4 from-key.mp4 --start 0 \
      --duration 0.6 --quiet
    counts="$(ffprobe -v error -select_streams v -count_frames -count_packets \
      -show_entries stream=nb_read_frames,nb_read_packets -of csv=p=0 from-key.mp4)"
    [ "${counts%,*}" = "${counts#*,}" ] && [ "${counts%,*}" -gt 0 ] 2>/dev/null &&
      pass "every packet of a copied window from the key frame decodes" ||
      fail "a copied window from the key frame: pictures,packets = $counts"
  fi
fi

finish
