#!/usr/bin/env bash
# The mxencode command end to end: containers and codecs, where the build has them.
source "$(dirname "$0")/cli_lib.sh" "$1"

# Containers and codecs, where the build has them.
if "$MXENCODE" plugins | grep -q '^media/exporter/av '; then
  check "wav to flac" 0 "$MXENCODE" transcode tone.wav tone.flac --quiet
  expect_silent "wav to flac"
  check "a container job prints its summary alone" 0 "$MXENCODE" transcode tone.wav summary.flac
  expect_summary "a container job prints its summary alone" summary.flac
  grep -qF -- "wrote summary.flac: " out.txt && grep -q "^wrote summary.flac: [0-9]* audio frames, " out.txt ||
    { echo "FAIL the summary counts no audio frames: $(cat out.txt)"; failures=$((failures + 1)); }
  check "a container job with video prints its summary alone" 0 "$MXENCODE" transcode bars.y4m summary.mkv \
    --video-codec ffv1
  expect_summary "a container job with video prints its summary alone" summary.mkv
  if "$MXENCODE" plugins | grep -q '^media/dsp/encoder/h264 '; then
    # The last picture's own length counts: one second of bars is one second.
    check "the summary counts the media's whole length" 0 "$MXENCODE" transcode bars.y4m summary-h264.mkv \
      --video-codec h264
    grep -qF -- "wrote summary-h264.mkv: 25 pictures, " out.txt && grep -qF -- ", 1.000 s of media in " out.txt ||
      { echo "FAIL the summary of one second of pictures: $(cat out.txt)"; failures=$((failures + 1)); }
    # A constant rate asked of a container: the pictures are placed on it
    # before they are encoded, and the time stays one second.
    check "a frame rate for a container output" 0 "$MXENCODE" transcode summary-h264.mkv rate30.mkv --frame-rate 30
    grep -qF -- "wrote rate30.mkv: 30 pictures, " out.txt && grep -qF -- ", 1.000 s of media in " out.txt ||
      { echo "FAIL --frame-rate 30 on a container: $(cat out.txt)"; failures=$((failures + 1)); }
    check "a frame rate for a y4m output" 0 "$MXENCODE" transcode summary-h264.mkv rate50.y4m --frame-rate 50/1
    [ "$(grep -ao 'FRAME' rate50.y4m | wc -l)" = 50 ] && head -1 rate50.y4m | grep -q ' F50:1 ' ||
      { echo "FAIL --frame-rate 50 on a y4m output: $(grep -ao 'FRAME' rate50.y4m | wc -l) pictures"; failures=$((failures + 1)); }
    check "a frame rate for a wav output" 2 "$MXENCODE" transcode tone.wav rate.wav --frame-rate 30
    expect_text "a frame rate for a wav output" "option --frame-rate does not apply to OUTPUT 'rate.wav'"
    check "a copy counts its pictures" 0 "$MXENCODE" transcode summary-h264.mkv summary-copy.mkv
    grep -qF -- "wrote summary-copy.mkv: 25 pictures, " out.txt && grep -qF -- ", 1.000 s of media in " out.txt ||
      { echo "FAIL the summary of a copy: $(cat out.txt)"; failures=$((failures + 1)); }
  fi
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
  # What a container file holds, read back through the command: its codecs
  # and formats, from the drawing of a job that discards its streams.
  codecs_of() { # codecs_of FILE: its codec names, sorted, on one line
    rm -f probe.dot
    "$MXENCODE" transcode "$1" null: --quiet --dot probe.dot > /dev/null 2>&1
    grep -o "codec: '[a-z0-9_]*'" probe.dot 2> /dev/null | sed "s/codec: '\(.*\)'/\1/" | sort -u | tr '\n' ' '
  }
  expect_codecs() { # expect_codecs NAME FILE CODECS
    [ "$(codecs_of "$2")" = "$3" ] || { echo "FAIL $1: $2 holds '$(codecs_of "$2")', expected '$3'"; failures=$((failures + 1)); }
  }
  has_encoder() { "$MXENCODE" plugins | grep -q "^media/dsp/encoder/$1 "; }
  y4m_size() { head -c 100 "$1" | head -1 | grep -o ' [WH][0-9]*' | tr -d '\n'; }
  wav_rate() { od -An -tu4 -j24 -N4 "$1" | tr -d ' '; }

  # Every format option reaches a container output, also beside a WAV output.
  check "--width and --height to mkv" 0 "$MXENCODE" transcode bars.y4m --width 32 --height 24 small.mkv \
    --video-codec ffv1 --quiet
  check "the small mkv back to y4m" 0 "$MXENCODE" transcode small.mkv small.y4m --quiet
  [ "$(y4m_size small.y4m)" = " W32 H24" ] || { echo "FAIL small.mkv holds$(y4m_size small.y4m)"; failures=$((failures + 1)); }
  check "--sample-rate to mka and wav" 0 "$MXENCODE" transcode tone.wav --sample-rate 22050 low.wav low.mka --quiet
  expect_codecs "--sample-rate to mka and wav" low.mka "flac "
  check "the low mka back to wav" 0 "$MXENCODE" transcode low.mka low-back.wav --quiet
  [ "$(wav_rate low.wav)/$(wav_rate low-back.wav)" = "22050/22050" ] ||
    { echo "FAIL --sample-rate gave low.wav $(wav_rate low.wav), low.mka $(wav_rate low-back.wav)"; failures=$((failures + 1)); }
  check "--channels to flac" 0 "$MXENCODE" transcode tone.wav --channels 1 mono.flac --quiet
  check "the mono flac back to wav" 0 "$MXENCODE" transcode mono.flac mono-back.wav --quiet
  [ "$(od -An -tu2 -j22 -N2 mono-back.wav | tr -d ' ')" = 1 ] || { echo "FAIL mono.flac is not mono"; failures=$((failures + 1)); }
  # Or the command refuses, naming the option and the output.
  refusals=(
    "--width 32 w.mka|option --width does not apply to OUTPUT 'w.mka'"
    "--bit-depth 24 b.mkv|option --bit-depth does not apply to OUTPUT 'b.mkv'"
    "--pixel-format yuv444p p.mkv|option --pixel-format does not apply to OUTPUT 'p.mkv'"
    "--audio-codec copy --sample-rate 8000 c.mka|option --sample-rate does not apply to OUTPUT 'c.mka': --audio-codec copy"
    "--audio-bitrate 64k b.wav|option --audio-bitrate applies to container outputs, not to 'b.wav'"
  )
  for refusal in "${refusals[@]}"; do
    # shellcheck disable=SC2086
    check "refused: ${refusal%%|*}" 2 "$MXENCODE" transcode tone.wav ${refusal%%|*}
    expect_text "refused: ${refusal%%|*}" "${refusal#*|}"
  done

  # The default codecs of each container, from raw audio and raw pictures.
  defaults=(
    "tone.wav d.m4a|aac " "tone.wav d.ogg|vorbis " "tone.wav d.opus|opus " "tone.wav d.webm|opus "
    "tone.wav d.aac|aac " "tone.wav d.mp3|mp3 " "tone.wav d-a.mp4|aac " "bars.y4m d.mp4|h264 "
    "bars.y4m d.mov|h264 " "bars.y4m d.mkv|h264 " "bars.y4m d-v.webm|vp9 " "tone.flac d.mka|flac "
  )
  for d in "${defaults[@]}"; do
    set -- ${d%%|*}
    want=${d#*|}
    has_encoder "${want% }" || continue
    check "default codec of $2" 0 "$MXENCODE" transcode "$1" "$2" --quiet
    expect_codecs "default codec of $2" "$2" "$want"
  done
  # A named codec encodes, also the source's own; no option copies.
  if has_encoder h264; then
    check "re-encoding h264 to h264" 0 "$MXENCODE" transcode d.mp4 again.mp4 --video-codec h264 --quiet --dot again.dot
    grep -q 'media/dsp/encoder/h264' again.dot || { echo "FAIL --video-codec h264 copied the h264 stream"; failures=$((failures + 1)); }
    check "an h264 stream is copied into mkv" 0 "$MXENCODE" transcode d.mp4 copied.mkv --quiet --dot copied.dot
    grep -q 'media/dsp/encoder/' copied.dot && { echo "FAIL d.mp4 was encoded, not copied"; failures=$((failures + 1)); }
    expect_codecs "an h264 stream is copied into mkv" copied.mkv "h264 "
    # The encoder options reach the encoder.
    check "h264 at low quality" 0 "$MXENCODE" transcode bars.y4m --quality 51 --preset ultrafast q51.mp4 --quiet
    check "h264 at high quality" 0 "$MXENCODE" transcode bars.y4m --quality 0 --preset ultrafast q0.mp4 --quiet
    [ "$(stat -c %s q51.mp4)" -lt "$(stat -c %s q0.mp4)" ] ||
      { echo "FAIL --quality 51 is not smaller than --quality 0"; failures=$((failures + 1)); }
    check "h264 at a low bit rate" 0 "$MXENCODE" transcode bars.y4m --video-bitrate 20k low.mp4 --quiet
    check "h264 at a high bit rate" 0 "$MXENCODE" transcode bars.y4m --video-bitrate 2M high.mp4 --quiet
    [ "$(stat -c %s low.mp4)" -lt "$(stat -c %s high.mp4)" ] ||
      { echo "FAIL --video-bitrate 20k is not smaller than 2M"; failures=$((failures + 1)); }
  fi
  check "aac at two bit rates" 0 "$MXENCODE" transcode tone.wav --audio-bitrate 32k a32.m4a --audio-bitrate 256k a256.m4a --quiet
  [ "$(stat -c %s a32.m4a)" -lt "$(( $(stat -c %s a256.m4a) / 4 ))" ] ||
    { echo "FAIL --audio-bitrate 32k is not far smaller than 256k"; failures=$((failures + 1)); }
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
