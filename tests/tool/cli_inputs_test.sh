#!/usr/bin/env bash
# The mxencode command end to end: inputs read once as they come, and refused with the reason.
source "$(dirname "$0")/cli_lib.sh" "$1"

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
feed_fifo in.fifo tone.wav
check "a FIFO WAV input converts" 0 timeout 30 "$MXENCODE" transcode in.fifo fifo-copy.wav --quiet
cmp -s tone.wav fifo-copy.wav || { echo "FAIL the FIFO copy is not identical"; failures=$((failures + 1)); }
feed_fifo in.fifo tone.wav
check "a FIFO WAV input converts to 48 kHz" 0 timeout 30 "$MXENCODE" transcode in.fifo fifo48.wav --sample-rate 48000 \
  --quiet
[ "$(od -An -tu4 -j24 -N4 fifo48.wav | tr -d ' ')" = 48000 ] ||
  { echo "FAIL the FIFO conversion is not at 48000 Hz"; failures=$((failures + 1)); }
"$MXENCODE" transcode tone.wav rate48.wav --sample-rate 48000 --quiet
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

finish
