#!/usr/bin/env bash
# The mxencode command end to end: real files, exit codes and messages.
source "$(dirname "$0")/cli_lib.sh" "$1"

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
check "two outputs share one converter" 0 "$MXENCODE" transcode tone.wav --sample-rate 48000 a48.wav b48.wav null: \
  --quiet --dot shared.dot
[ "$(grep -c 'cluster_egid:media/dsp/resample' shared.dot)" = 1 ] ||
  { echo "FAIL the two outputs do not share one resampler"; failures=$((failures + 1)); }
cmp -s a48.wav b48.wav || { echo "FAIL the two outputs differ"; failures=$((failures + 1)); }
# Options apply to the outputs after them until given again; those after the
# last output apply to it.
wav_header() { # wav_header FILE: rate/channels/bits
  echo "$(od -An -tu4 -j24 -N4 "$1" | tr -d ' ')/$(od -An -tu2 -j22 -N2 "$1" | tr -d ' ')/$(od -An -tu2 -j34 -N2 "$1" | tr -d ' ')"
}
check "options apply to the outputs after them" 0 "$MXENCODE" transcode tone.wav keep.wav --sample-rate 22050 \
  low.wav --channels 1 low-mono.wav --sample-rate 8000 --quiet
for pair in keep.wav=44100/2/16 low.wav=22050/2/16 low-mono.wav=8000/1/16; do
  [ "$(wav_header "${pair%%=*}")" = "${pair#*=}" ] ||
    { echo "FAIL ${pair%%=*} has $(wav_header "${pair%%=*}"), expected ${pair#*=}"; failures=$((failures + 1)); }
done
# The mixer takes every count the command does, and names the speakers of
# the channels it mixed (the WAVE channel mask, at byte 40).
check "stereo up to 16 channels" 0 "$MXENCODE" transcode tone.wav wide16.wav --channels 16 --quiet
check "16 channels down to stereo" 0 "$MXENCODE" transcode wide16.wav narrow.wav --channels 2 --quiet
[ "$(wav_header narrow.wav)" = "44100/2/16" ] ||
  { echo "FAIL 16 channels to stereo wrote $(wav_header narrow.wav)"; failures=$((failures + 1)); }
check "mono" 0 "$MXENCODE" transcode tone.wav mono.wav --channels 1 --quiet
check "mono to 5.1 and 7.1" 0 "$MXENCODE" transcode mono.wav --channels 6 six.wav --channels 8 eight.wav --quiet
for pair in six.wav=0000003f eight.wav=0000063f; do
  mask=$(od -An -tx4 -j40 -N4 "${pair%%=*}" | tr -d ' ')
  [ "$mask" = "${pair#*=}" ] || { echo "FAIL ${pair%%=*} has the channel mask $mask"; failures=$((failures + 1)); }
done
check "template importer" 0 "$MXENCODE" transcode tone.wav templated.wav --template --quiet
cmp -s tone.wav templated.wav || { echo "FAIL the template job is not a copy"; failures=$((failures + 1)); }
echo "not media" > fake.mp4
check "no importer" 1 "$MXENCODE" transcode fake.mp4 fake.wav --quiet
expect_text "no importer" "no importer reads INPUT 'fake.mp4'"
check "no converter for the format" 1 "$MXENCODE" transcode tone.wav fast.wav --sample-rate 1000000 --quiet
expect_text "no converter for the format" "sample-rate"
expect_text "no converter for the format" "cannot connect INPUT 'tone.wav' to OUTPUT 'fast.wav': cannot connect out node 'audio'"
expect_text "no converter for the format" "it gives bit-depth: 16, channel-count: 2"
expect_text "no converter for the format" "in group 'default', bit-depth: one of 8, 16, 24, 32, 64, channel-count: int in [1, 65535]"
expect_text "no converter for the format" "(needs sample-rate: 1000000)"
[ -e fast.wav ] && { echo "FAIL a refused conversion left fast.wav"; failures=$((failures + 1)); }
check "no converter behind a template importer" 1 "$MXENCODE" transcode tone.wav fast.wav --sample-rate 1000000 \
  --template --quiet
expect_text "no converter behind a template importer" "INPUT 'tone.wav': cannot connect out node 'audio'"
expect_text "no converter behind a template importer" "(needs sample-rate: 1000000)"
check "unknown output format" 2 "$MXENCODE" transcode tone.wav out.xyz
check "usage error" 2 "$MXENCODE" transcode tone.wav
check "plugins" 0 "$MXENCODE" plugins
grep -q "media/importer/wav" out.txt || { echo "FAIL plugins lists no wav importer"; failures=$((failures + 1)); }
check "null output" 0 "$MXENCODE" transcode bars.y4m null: --quiet

finish
