#!/usr/bin/env bash
# The mxencode command end to end: containers and codecs, where the build has them.
source "$(dirname "$0")/cli_lib.sh" "$1"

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
  # The colour range of a Y4M stream, through a copy and through FFV1 in Matroska.
  sed '1s/$/ XCOLORRANGE=FULL/' bars.y4m > full.y4m
  check "a full-range y4m to y4m" 0 "$MXENCODE" transcode full.y4m full-copy.y4m --quiet
  check "a full-range y4m to mkv" 0 "$MXENCODE" transcode full.y4m full.mkv --video-codec ffv1 --quiet
  check "a full-range mkv back to y4m" 0 "$MXENCODE" transcode full.mkv full-back.y4m --quiet
  for out in full-copy.y4m full-back.y4m; do
    head -1 "$out" | grep -q ' XCOLORRANGE=FULL' ||
      { echo "FAIL $out lost the colour range: $(head -1 "$out")"; failures=$((failures + 1)); }
  done
fi

finish
