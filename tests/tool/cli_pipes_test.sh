#!/usr/bin/env bash
# The mxencode command end to end: - as INPUT reads standard input, - as OUTPUT writes standard output.
source "$(dirname "$0")/cli_lib.sh" "$1"

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
# The bytes of a WAV file after its 44-byte header (the samples).
samples() { tail -c +45 "$1"; }
# The 32-bit little-endian number at byte offset $2 of file $1.
le32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }

# Standard input in, standard output out: the media alone on stdout, the summary on stderr.
check "a WAV from standard input to standard output" 0 bash -o pipefail -c '"$1" transcode - - --format wav < "$2" > piped.wav' \
  _ "$MXENCODE" tone.wav
grep -qF -- "wrote -: " err.txt || fail "the summary of a piped job is not on stderr: $(cat err.txt)"
[ "$(le32 piped.wav 4)" = 4294967295 ] && [ "$(le32 piped.wav 40)" = 4294967295 ] ||
  fail "a WAV on standard output does not declare its sizes as 0xFFFFFFFF"
cmp -s <(samples tone.wav) <(samples piped.wav) || fail "the piped WAV's samples differ from the file's"
check "a piped WAV with 0xFFFFFFFF sizes is read to its end" 0 bash -o pipefail -c 'cat "$2" | "$1" transcode - unpiped.wav --quiet' \
  _ "$MXENCODE" piped.wav
cmp -s tone.wav unpiped.wav || fail "the WAV read back from a pipe is not the original"
check "a WAV with 0xFFFFFFFF sizes is read as a file too" 0 "$MXENCODE" transcode piped.wav from-file.wav --quiet
cmp -s tone.wav from-file.wav || fail "the WAV of placeholder sizes read as a file is not the original"
# A stream cut inside a sample frame ends after the last whole one.
head -c 1001 piped.wav > cut.wav
check "a piped WAV cut inside a sample frame" 0 bash -o pipefail -c 'cat "$2" | "$1" transcode - cut-out.wav --quiet' _ "$MXENCODE" \
  cut.wav
[ "$(le32 cut-out.wav 40)" = 956 ] || fail "the cut WAV kept $(le32 cut-out.wav 40) bytes of samples, expected 956"

# Bit-exact: the same job through the pipes writes the same bytes as on files.
"$MXENCODE" transcode tone.wav rate-file.wav --sample-rate 48000 --quiet
check "a converting job through the pipes" 0 bash -o pipefail -c \
  'cat "$2" | "$1" transcode - - --format wav --sample-rate 48000 --quiet | cat > rate-pipe.wav' _ "$MXENCODE" tone.wav
cmp -s <(samples rate-file.wav) <(samples rate-pipe.wav) || fail "the piped conversion's samples differ from the file's"
"$MXENCODE" transcode bars.y4m bars-file.y4m --width 32 --height 16 --quiet
check "a Y4M job through the pipes" 0 bash -o pipefail -c \
  'cat "$2" | "$1" transcode - - --format y4m --width 32 --height 16 --quiet | cat > bars-pipe.y4m' _ "$MXENCODE" bars.y4m
cmp -s bars-file.y4m bars-pipe.y4m || fail "the piped Y4M differs from the file's"

# Usage errors name what is missing or wrong.
check "OUTPUT - without --format" 2 "$MXENCODE" transcode tone.wav -
expect_text "OUTPUT - without --format" "OUTPUT - (standard output) needs --format"
check "an unknown --format" 2 "$MXENCODE" transcode tone.wav - --format xyz
expect_text "an unknown --format" "option --format: 'xyz' is not a format"
check "--format of another kind of media" 1 "$MXENCODE" transcode tone.wav - --format y4m
expect_text "--format of another kind of media" "INPUT 'tone.wav' has no video stream for OUTPUT '-'"
check "an empty standard input" 1 bash -o pipefail -c '"$1" transcode - out.wav --quiet < /dev/null' _ "$MXENCODE"
expect_text "an empty standard input" "no importer reads INPUT '-'"
[ -e out.wav ] && fail "a failed job left out.wav"
[ -e ./- ] && fail "OUTPUT - made a file named -"

# Containers on standard output are written in their streamable form.
if "$MXENCODE" plugins | grep -q '^media/exporter/av$'; then
  for format in mkv mp4 ogg flac; do
    check "a $format container on standard output" 0 bash -o pipefail -c \
      '"$1" transcode "$2" - --format "$3" --quiet | cat > "stream.$3"' _ "$MXENCODE" tone.wav "$format"
    check "the $format stream reads back" 0 bash -o pipefail -c 'cat "$2" | "$1" transcode - "$2.wav" --quiet' _ "$MXENCODE" \
      "stream.$format"
  done
  # The lossless ones give the samples back.
  for format in mkv flac; do
    cmp -s <(samples tone.wav) <(samples "stream.$format.wav") || fail "the $format stream's audio is not the original"
  done
  # Fragmented MP4: the movie header comes first, the media in fragments.
  grep -q moof stream.mp4 || fail "the MP4 on standard output is not fragmented"
  "$MXENCODE" transcode tone.wav file.ogg --quiet
  cmp -s file.ogg stream.ogg || fail "the Ogg stream differs from the Ogg file"
  "$MXENCODE" transcode tone.wav file.mkv --quiet
  cmp -s <(head -c 4 file.mkv) <(head -c 4 stream.mkv) || fail "the Matroska stream does not start as Matroska"
  if command -v ffmpeg > /dev/null; then
    ffmpeg -loglevel error -i tone.wav tone.flac
    # The pipe of the other tools: their WAV in, ours out, theirs reading it.
    check "a FLAC through standard input to a WAV read by another reader" 0 bash -o pipefail -c \
      '"$1" transcode - - --format wav --quiet < "$2" | ffmpeg -loglevel error -f wav -i - -f s16le - > decoded.raw' \
      _ "$MXENCODE" tone.flac
    cmp -s <(samples tone.wav) decoded.raw || fail "the other reader decoded other samples from our piped WAV"
  fi
fi

finish
