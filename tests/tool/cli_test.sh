#!/usr/bin/env bash
# The mxencode command end to end: real files, exit codes and messages.
set -u
MXENCODE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0
passes=0
check() { # check NAME EXPECTED_STATUS COMMAND...
  local name="$1" expected="$2"
  shift 2
  "$@" >out.txt 2>err.txt
  local status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL $name: exit $status, expected $expected"; cat out.txt err.txt; failures=$((failures + 1))
  else
    echo "ok   $name"; passes=$((passes + 1))
  fi
}
expect_text() { # expect_text NAME TEXT: the last command's stderr holds TEXT
  grep -qF -- "$2" err.txt || { echo "FAIL $1: stderr lacks '$2'"; cat err.txt; failures=$((failures + 1)); }
}
expect_silent() { # expect_silent NAME: the last command wrote nothing at all
  if [ -s out.txt ] || [ -s err.txt ]; then
    echo "FAIL $1: --quiet still wrote:"; head -5 out.txt err.txt; failures=$((failures + 1))
  fi
}
expect_summary() { # expect_summary NAME OUTPUT...: stdout holds one summary line per OUTPUT and nothing else
  local name="$1" lines
  shift
  lines=$(wc -l < out.txt)
  if [ "$lines" -ne $# ]; then
    echo "FAIL $name: $lines lines on stdout, expected $#:"; head -5 out.txt; failures=$((failures + 1)); return
  fi
  for output in "$@"; do
    grep -qF -- "wrote $output: " out.txt || { echo "FAIL $name: no summary of $output"; failures=$((failures + 1)); }
  done
}

check "tone to wav" 0 "$MXENCODE" transcode 'test:tone?seconds=1&rate=44100' tone.wav --quiet
expect_silent "tone to wav"
check "bars to y4m" 0 "$MXENCODE" transcode 'test:bars?seconds=1' bars.y4m --quiet
check "wav copy" 0 "$MXENCODE" transcode tone.wav "copy é.wav" --quiet
cmp -s tone.wav "copy é.wav" || { echo "FAIL wav copy is not identical"; failures=$((failures + 1)); }
check "y4m copy through a file: URL" 0 "$MXENCODE" transcode "file://$WORK/bars.y4m" copy.y4m --quiet
cmp -s bars.y4m copy.y4m || { echo "FAIL y4m copy is not identical"; failures=$((failures + 1)); }
check "existing output" 1 "$MXENCODE" transcode tone.wav copy.y4m --quiet
check "existing output refused" 1 "$MXENCODE" transcode tone.wav "copy é.wav" --quiet
expect_text "existing output refused" "exists (use --force to overwrite it)"
check "existing output forced" 0 "$MXENCODE" transcode tone.wav "copy é.wav" --quiet --force
check "missing input" 1 "$MXENCODE" transcode missing.wav out.wav --quiet
expect_text "missing input" "INPUT 'missing.wav' does not exist"
# file: URLs name files of this machine only, and whole names.
check "file: URL with an encoded NUL" 1 "$MXENCODE" transcode "file://$WORK/tone.wav%00.y4m" nul.wav --quiet
expect_text "file: URL with an encoded NUL" "names no file of this machine"
check "file: URL of another host" 1 "$MXENCODE" transcode "file://elsewhere$WORK/tone.wav" host.wav --quiet
expect_text "file: URL of another host" "names no file of this machine"
check "output file: URL of another host" 2 "$MXENCODE" transcode tone.wav "file://elsewhere$WORK/host.wav" --quiet
check "file: URL of localhost" 0 "$MXENCODE" transcode "file://localhost$WORK/tone.wav" localhost.wav --quiet
[ -e nul.wav ] || [ -e host.wav ] && { echo "FAIL a refused file: URL left an output"; failures=$((failures + 1)); }
long_name="$(printf 'n%.0s' $(seq 5000)).wav"
check "input name too long" 1 "$MXENCODE" transcode "$long_name" long.wav --quiet
expect_text "input name too long" "cannot be read: File name too long"
ln -s nowhere.wav dangling.wav
check "dangling link at the output" 1 "$MXENCODE" transcode tone.wav dangling.wav --quiet
expect_text "dangling link at the output" "exists (use --force to overwrite it)"
[ -L dangling.wav ] && [ ! -e nowhere.wav ] || { echo "FAIL the dangling link was followed or replaced"; failures=$((failures + 1)); }
# A summary that cannot reach standard output fails the job.
check "summary to a full stdout" 1 bash -c '"$1" transcode tone.wav full.wav > /dev/full' _ "$MXENCODE"
expect_text "summary to a full stdout" "cannot write to standard output: No space left on device"
check "summary to a closed stdout" 1 bash -c '"$1" transcode tone.wav closed.wav >&-' _ "$MXENCODE"
expect_text "summary to a closed stdout" "cannot write to standard output"
head -c 1000 tone.wav > cut.wav
check "truncated input" 1 "$MXENCODE" transcode cut.wav out.wav --quiet
[ -e out.wav ] && { echo "FAIL truncated input left out.wav"; failures=$((failures + 1)); }
ls | grep -q part && { echo "FAIL a temporary file was left"; failures=$((failures + 1)); }
printf 'RIFF\x10\x00\x00\x00WAVEjunk' > junk.wav
check "malformed input" 1 "$MXENCODE" transcode junk.wav out.wav --quiet
expect_text "malformed input" "junk.wav"
check "conversion" 0 "$MXENCODE" transcode tone.wav mono48.wav --sample-rate 48000 --channels 1 --bit-depth 24 --quiet
header=$(od -An -tu4 -j24 -N4 mono48.wav | tr -d ' ')/$(od -An -tu2 -j22 -N2 mono48.wav | tr -d ' ')/$(od -An -tu2 -j34 -N2 mono48.wav | tr -d ' ')
[ "$header" = "48000/1/24" ] || { echo "FAIL conversion wrote rate/channels/bits $header"; failures=$((failures + 1)); }
check "a converting job prints its summary alone" 0 "$MXENCODE" transcode tone.wav rate48.wav --sample-rate 48000
expect_summary "a converting job prints its summary alone" rate48.wav
check "the search trace goes to stderr in the verbose mode" 0 "$MXENCODE" transcode tone.wav verbose48.wav \
  --sample-rate 48000 --verbose
expect_summary "the search trace goes to stderr in the verbose mode" verbose48.wav
expect_text "the search trace goes to stderr in the verbose mode" "********** evaluate 0: "
check "two outputs share one converter" 0 "$MXENCODE" transcode tone.wav a48.wav b48.wav null: --sample-rate 48000 \
  --quiet --dot shared.dot
[ "$(grep -c 'cluster_egid:media/dsp/resample' shared.dot)" = 1 ] ||
  { echo "FAIL the two outputs do not share one resampler"; failures=$((failures + 1)); }
cmp -s a48.wav b48.wav || { echo "FAIL the two outputs differ"; failures=$((failures + 1)); }
check "template importer" 0 "$MXENCODE" transcode tone.wav templated.wav --template --quiet
cmp -s tone.wav templated.wav || { echo "FAIL the template job is not a copy"; failures=$((failures + 1)); }
echo "not media" > fake.mp4
check "no importer" 1 "$MXENCODE" transcode fake.mp4 fake.wav --quiet
expect_text "no importer" "no importer reads INPUT 'fake.mp4'"
check "no converter for the format" 1 "$MXENCODE" transcode tone.wav nine.wav --channels 9 --quiet
expect_text "no converter for the format" "channel-count"
expect_text "no converter for the format" "cannot connect INPUT 'tone.wav' to OUTPUT 'nine.wav': cannot connect out node 'audio'"
expect_text "no converter for the format" "it gives bit-depth: 16, channel-count: 2"
expect_text "no converter for the format" "in group 'default', bit-depth: one of 8, 16, 24, 32, channel-count: equal to 9"
expect_text "no converter for the format" "(needs channel-count: 9)"
[ -e nine.wav ] && { echo "FAIL a refused conversion left nine.wav"; failures=$((failures + 1)); }
check "no converter behind a template importer" 1 "$MXENCODE" transcode tone.wav nine.wav --channels 9 --template \
  --quiet
expect_text "no converter behind a template importer" "INPUT 'tone.wav': cannot connect out node 'audio'"
expect_text "no converter behind a template importer" "(needs channel-count: 9)"
check "unknown output format" 2 "$MXENCODE" transcode tone.wav out.mp3
check "usage error" 2 "$MXENCODE" transcode tone.wav
check "plugins" 0 "$MXENCODE" plugins
grep -q "media/importer/wav" out.txt || { echo "FAIL plugins lists no wav importer"; failures=$((failures + 1)); }
check "null output" 0 "$MXENCODE" transcode bars.y4m null: --quiet

# Waits until the job JOB has its unfinished output in folder DIR open.
wait_for_output() { # wait_for_output JOB DIR
  local i
  for i in $(seq 200); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -qE "$2/(#|\.mxpart-)" && return 0
    sleep 0.02
  done
  return 1
}

# Every file the command writes is an output.
check "drawing over the input" 2 "$MXENCODE" transcode tone.wav dot-out.wav --dot tone.wav --quiet
cmp -s tone.wav "copy é.wav" || { echo "FAIL the drawing replaced the input"; failures=$((failures + 1)); }
echo kept > kept.dot
check "existing drawing refused" 1 "$MXENCODE" transcode tone.wav dot-out2.wav --dot kept.dot --quiet
expect_text "existing drawing refused" "exists (use --force to overwrite it)"
[ "$(cat kept.dot)" = kept ] || { echo "FAIL an existing drawing was replaced"; failures=$((failures + 1)); }
ln -s kept.dot planted.dot
check "drawing at a dangling or planted link refused" 1 "$MXENCODE" transcode tone.wav dot-out3.wav --dot planted.dot --quiet
[ "$(cat kept.dot)" = kept ] || { echo "FAIL the drawing was written through a link"; failures=$((failures + 1)); }
check "drawing forced over a link" 0 "$MXENCODE" transcode tone.wav dot-out4.wav --dot planted.dot --force --quiet
[ "$(cat kept.dot)" = kept ] && [ ! -L planted.dot ] ||
  { echo "FAIL a forced drawing went through the link"; failures=$((failures + 1)); }
if command -v dot >/dev/null; then
  ln -s kept.dot planted.png
  check "png drawing forced over a link" 0 "$MXENCODE" transcode tone.wav dot-out5.wav --dot planted.png --force --quiet
  [ "$(cat kept.dot)" = kept ] && [ ! -L planted.png ] ||
    { echo "FAIL the rendering went through the link"; failures=$((failures + 1)); }
fi
# A forced output keeps the mode of the file it replaces.
cp tone.wav private.wav && chmod 600 private.wav
check "forced output keeps its mode" 0 "$MXENCODE" transcode tone.wav private.wav --force --quiet
[ "$(stat -c %a private.wav)" = 600 ] || { echo "FAIL the replaced file is $(stat -c %a private.wav)"; failures=$((failures + 1)); }
# Names as long as the system allows.
long=$(printf 'n%.0s' $(seq 251)).wav
check "a 255-byte name" 0 "$MXENCODE" transcode tone.wav "$long" --quiet
[ -f "$long" ] || { echo "FAIL no output with a 255-byte name"; failures=$((failures + 1)); }
rm -f "$long"
# Exporter failures name OUTPUT and give the system's reason.
mkdir -p a-folder.wav readonly
chmod 500 readonly
while IFS='|' read -r name target reason; do
  check "$name" 1 "$MXENCODE" transcode tone.wav "$target" --quiet --force
  expect_text "$name" "cannot create '$target': $reason"
done <<'CASES'
missing folder|no/such/x.wav|No such file or directory
folder at OUTPUT|a-folder.wav|Is a directory
CASES
if [ "$(id -u)" != 0 ]; then
  check "read-only folder" 1 "$MXENCODE" transcode tone.wav readonly/x.wav --quiet
  expect_text "read-only folder" "cannot create 'readonly/x.wav': Permission denied"
fi
chmod 700 readonly
check "passwords hidden in the summary" 0 "$MXENCODE" transcode tone.wav "file://bob:s3cr3t@$WORK/secret.wav"
grep -q s3cr3t out.txt err.txt && { echo "FAIL the summary shows the password"; cat out.txt; failures=$((failures + 1)); }
# Debug drawings never fail a job.
for dir in "$WORK/no/such/dir" "$WORK/readonly"; do
  chmod 500 "$WORK/readonly"
  MXENCODE_DEBUG_DIR="$dir" check "unusable debug folder $dir" 0 "$MXENCODE" transcode tone.wav "dbg$RANDOM.wav" --quiet
  chmod 700 "$WORK/readonly"
done
# An output that appears during the job is kept.
"$MXENCODE" transcode 'test:bars?seconds=40&width=320&height=240' late.y4m --quiet >/dev/null 2>late-err.txt &
job=$!
wait_for_output "$job" "$WORK"
echo mine > late.y4m
wait $job
status=$?
[ "$status" = 1 ] && [ "$(cat late.y4m)" = mine ] && grep -qF "cannot create 'late.y4m': File exists" late-err.txt &&
  { echo "ok   an output that appears is kept"; passes=$((passes + 1)); } ||
  { echo "FAIL an output that appeared: exit $status, $(head -c 40 late.y4m | tr -d '\0')"; cat late-err.txt; failures=$((failures + 1)); }
# Signals stop the job, leave no file and end with 128 + the signal.
for signal in INT TERM HUP; do
  mkdir -p "sig-$signal"
  "$MXENCODE" transcode 'test:bars?seconds=600&width=320&height=240' "sig-$signal/out.y4m" --quiet >/dev/null 2>"sig-$signal.err" &
  job=$!
  wait_for_output "$job" "$WORK/sig-$signal"
  kill -s "$signal" "$job"
  wait "$job"
  status=$?
  expected=$((128 + $(kill -l "$signal")))
  if [ "$status" = "$expected" ] && [ -z "$(ls -A "sig-$signal")" ] && grep -q interrupted "sig-$signal.err"; then
    echo "ok   SIG$signal"; passes=$((passes + 1))
  else
    echo "FAIL SIG$signal: exit $status (expected $expected), left: $(ls -A "sig-$signal")"; cat "sig-$signal.err"
    failures=$((failures + 1))
  fi
done

# A Y4M header the Y4M importer finds wrong is its word: no other importer reads the file.
for header in 'W4 H4 F0:0' 'W4 H4 F-25:1' 'W99999 H99999 F25:1'; do
  printf 'YUV4MPEG2 %s\nFRAME\n%024d' "$header" 0 > broken.y4m
  check "broken y4m header $header" 1 "$MXENCODE" transcode broken.y4m broken-out.y4m --quiet
  case "$header" in
    W99999*) expect_text "broken y4m header $header" "y4m file: 'broken.y4m': picture size 99999x99999 is too large" ;;
    *) expect_text "broken y4m header $header" "y4m file: 'broken.y4m': invalid header tag '${header##* }'" ;;
  esac
  [ -e broken-out.y4m ] && { echo "FAIL broken y4m header $header left an output"; failures=$((failures + 1)); }
done

# Pipes are read once, as they come: a FIFO fed by another process, and standard input.
feed_fifo() { # feed_fifo FIFO FILE: FIFO gets FILE from a background writer
  rm -f "$1"; mkfifo "$1"; cat "$2" > "$1" &
}
feed_fifo in.fifo tone.wav
check "a FIFO WAV input converts" 0 timeout 30 "$MXENCODE" transcode in.fifo fifo-copy.wav --quiet
cmp -s tone.wav fifo-copy.wav || { echo "FAIL the FIFO copy is not identical"; failures=$((failures + 1)); }
feed_fifo in.fifo tone.wav
check "a FIFO WAV input converts to 48 kHz" 0 timeout 30 "$MXENCODE" transcode in.fifo fifo48.wav --sample-rate 48000 \
  --quiet
[ "$(od -An -tu4 -j24 -N4 fifo48.wav | tr -d ' ')" = 48000 ] ||
  { echo "FAIL the FIFO conversion is not at 48000 Hz"; failures=$((failures + 1)); }
cmp -s fifo48.wav rate48.wav || { echo "FAIL the FIFO conversion differs from the file's"; failures=$((failures + 1)); }
check "a piped standard input converts" 0 timeout 30 bash -c '"$1" transcode /dev/stdin stdin-copy.wav --quiet < "$2"' \
  _ "$MXENCODE" tone.wav
cmp -s tone.wav stdin-copy.wav || { echo "FAIL the standard input copy is not identical"; failures=$((failures + 1)); }
check "a pipe on standard input converts" 0 timeout 30 bash -c 'cat "$2" | "$1" transcode /dev/stdin pipe-copy.wav --quiet' \
  _ "$MXENCODE" tone.wav
cmp -s tone.wav pipe-copy.wav || { echo "FAIL the piped copy is not identical"; failures=$((failures + 1)); }
feed_fifo junk-fifo.wav junk.wav
check "a FIFO no importer reads" 1 timeout 30 "$MXENCODE" transcode junk-fifo.wav junk-fifo-out.wav --quiet
expect_text "a FIFO no importer reads" "no importer reads INPUT 'junk-fifo.wav'"
rm -f in.fifo; mkfifo in.fifo
( head -c 1000 tone.wav; exec sleep 20 ) > in.fifo &
writer=$!
check "an input that stops coming ends the job after --stall-time" 1 timeout 10 "$MXENCODE" transcode in.fifo \
  stalled.wav --stall-time 0.5 --quiet
expect_text "an input that stops coming ends the job after --stall-time" \
  "transcoding 'in.fifo' failed: plugin egid:media/importer/wav#input stalled"
[ -e stalled.wav ] && { echo "FAIL the stalled job left stalled.wav"; failures=$((failures + 1)); }
kill "$writer" 2>/dev/null
feed_fifo in.fifo bars.y4m
check "a FIFO Y4M input converts" 0 timeout 30 "$MXENCODE" transcode in.fifo fifo-copy.y4m --quiet
cmp -s bars.y4m fifo-copy.y4m || { echo "FAIL the FIFO Y4M copy is not identical"; failures=$((failures + 1)); }
wait

# Containers and codecs, where the build has them.
if "$MXENCODE" plugins | grep -q '^media/exporter/av$'; then
  check "wav to flac" 0 "$MXENCODE" transcode tone.wav tone.flac --quiet
  expect_silent "wav to flac"
  check "a container job prints its summary alone" 0 "$MXENCODE" transcode tone.wav summary.flac
  expect_summary "a container job prints its summary alone" summary.flac
  check "a container job with video prints its summary alone" 0 "$MXENCODE" transcode bars.y4m summary.mkv \
    --video-codec ffv1
  expect_summary "a container job with video prints its summary alone" summary.mkv
  check "flac back to wav" 0 "$MXENCODE" transcode tone.flac back.wav --quiet
  cmp -s <(tail -c +45 tone.wav) <(tail -c +45 back.wav) ||
    { echo "FAIL the flac round trip changed the samples"; failures=$((failures + 1)); }
  check "y4m to mkv with ffv1" 0 "$MXENCODE" transcode bars.y4m bars.mkv --video-codec ffv1 --quiet
  check "mkv back to y4m" 0 "$MXENCODE" transcode bars.mkv back.y4m --quiet
  [ "$(stat -c %s back.y4m)" -gt 0 ] || { echo "FAIL the ffv1 round trip wrote nothing"; failures=$((failures + 1)); }
  check "wav to mka with flac" 0 "$MXENCODE" transcode tone.wav tone.mka --audio-codec flac --quiet
  check "one coded input to two outputs" 0 "$MXENCODE" transcode tone.mka a.wav b.wav --quiet --dot decoded.dot
  [ "$(grep -c 'cluster_egid:media/dsp/decoder/' decoded.dot)" = 1 ] && cmp -s a.wav b.wav ||
    { echo "FAIL the two outputs of tone.mka are not decoded once into the same samples"; failures=$((failures + 1)); }
  check "codec option on a wav output" 2 "$MXENCODE" transcode tone.wav x.wav --audio-codec flac
  head -c 3000 tone.flac > cut.flac
  check "container output into a missing folder" 1 "$MXENCODE" transcode tone.wav no/such/x.mka --quiet
  expect_text "container output into a missing folder" "cannot create 'no/such/x.mka': No such file or directory"
  check "truncated flac" 1 "$MXENCODE" transcode cut.flac cut-flac.wav --quiet
  [ -e cut-flac.wav ] && { echo "FAIL the truncated flac left cut-flac.wav"; failures=$((failures + 1)); }
  # Cut containers: the headers alone, and a cut inside the media.
  head -c 1000 tone.mka > head.mka
  head -c "$(( $(stat -c %s bars.mkv) * 4 / 5 ))" bars.mkv > part.mkv
  for cut in head.mka part.mkv; do
    check "$cut cut short" 1 "$MXENCODE" transcode "$cut" "out-$cut.${cut##*.}" --quiet
    expect_text "$cut cut short" "'$cut'"
    ls | grep -q "^out-$cut" && { echo "FAIL the cut $cut left an output"; failures=$((failures + 1)); }
  done
  feed_fifo in.fifo tone.flac
  check "a FIFO FLAC input converts" 0 timeout 30 "$MXENCODE" transcode in.fifo fifo-flac.wav --quiet
  cmp -s back.wav fifo-flac.wav || { echo "FAIL the FIFO FLAC input differs from the file's"; failures=$((failures + 1)); }
  feed_fifo in.fifo tone.mka
  check "a FIFO MKV input converts" 0 timeout 30 "$MXENCODE" transcode in.fifo fifo-mka.wav --quiet
  cmp -s a.wav fifo-mka.wav || { echo "FAIL the FIFO MKV input differs from the file's"; failures=$((failures + 1)); }
  check "a FLAC on standard input converts" 0 timeout 30 bash -c '"$1" transcode /dev/stdin stdin.flac --quiet < "$2"' \
    _ "$MXENCODE" tone.wav
  wait
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
