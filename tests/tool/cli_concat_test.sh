#!/usr/bin/env bash
# The mxencode command end to end: transcode --concat writes its INPUTs one
# after the other as one OUTPUT, each converted to the first one's format.
source "$(dirname "$0")/cli_lib.sh" "$1"

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
wav_data() { tail -c +45 "$1"; }                       # the samples of a plain 44-byte-header WAV
wav_u16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }  # a 16-bit field of a WAV header
wav_u32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
pictures() { grep -ao 'FRAME' "$1" | wc -l; }

"$MXENCODE" transcode 'test:tone?seconds=0.5&rate=44100&freq=880' short.wav --quiet
"$MXENCODE" transcode 'test:tone?seconds=0.5&rate=22050&channels=1' mono22.wav --quiet

# Same format: the output's samples are the parts' samples, in order; a part may come twice.
check "two WAVs of one format" 0 "$MXENCODE" transcode --concat tone.wav short.wav joined.wav
expect_summary "two WAVs of one format" joined.wav
cmp -s <(wav_data joined.wav) <(wav_data tone.wav; wav_data short.wav) || fail "the joined samples are not the parts'"
check "three WAVs, one twice" 0 "$MXENCODE" transcode --concat short.wav tone.wav short.wav thrice.wav --quiet
cmp -s <(wav_data thrice.wav) <(wav_data short.wav; wav_data tone.wav; wav_data short.wav) ||
  fail "the three parts are not joined in order"
[ "$(wav_u32 thrice.wav 40)" = $(((22050 + 44100 + 22050) * 4)) ] || fail "the three parts' sample count is not the sum"

# Another rate and channel count: converted to the first one's; the count of
# sample frames is the sum at the first one's rate.
check "WAVs of other rates and channels" 0 "$MXENCODE" transcode --concat tone.wav mono22.wav mixed.wav --quiet
[ "$(wav_u32 mixed.wav 40)" = $(((44100 + 22050) * 4)) ] || fail "the converted part's samples are not all there"
[ "$(wav_u16 mixed.wav 22)" = "$(wav_u16 tone.wav 22)" ] || fail "the joined WAV does not have the first one's channels"
[ "$(wav_u32 mixed.wav 24)" = 44100 ] || fail "the joined WAV is not at the first one's rate"
check "the first decides the format" 0 "$MXENCODE" transcode --concat mono22.wav tone.wav mono-first.wav --quiet
[ "$(wav_u16 mono-first.wav 22)" = 1 ] && [ "$(wav_u32 mono-first.wav 24)" = 22050 ] ||
  fail "the joined WAV does not have the first one's format"
[ "$(wav_u32 mono-first.wav 40)" = $(((11025 + 22050) * 2)) ] || fail "the converted part's samples are not all there"
cmp -s <(wav_data mono-first.wav | head -c 22050) <(wav_data mono22.wav) || fail "the first part is not kept exactly"
# Output options apply to the joined stream.
check "output options apply to the joined output" 0 "$MXENCODE" transcode --concat tone.wav short.wav --sample-rate 8000 \
  joined8k.wav --quiet
[ "$(wav_u32 joined8k.wav 24)" = 8000 ] && [ "$(wav_u32 joined8k.wav 40)" = $((12000 * 4)) ] ||
  fail "--sample-rate did not apply to the joined output"

# Pictures of another size are scaled to the first one's.
"$MXENCODE" transcode 'test:bars?seconds=0.4&width=32&height=24' small.y4m --quiet
check "Y4Ms of two sizes" 0 "$MXENCODE" transcode --concat bars.y4m small.y4m bars-joined.y4m --quiet
[ "$(pictures bars-joined.y4m)" = 35 ] || fail "the joined Y4M does not have 25 + 10 pictures"
head -1 bars-joined.y4m | grep -q ' W320 H240 ' || fail "the joined Y4M is not the first one's size"
[ "$(stat -c %s bars-joined.y4m)" = $(($(head -1 bars-joined.y4m | wc -c) + 35 * (6 + 320 * 240 * 3 / 2))) ] ||
  fail "the joined Y4M's pictures are not all of the first one's size"

# Containers: coded streams are decoded, joined and coded again.
"$MXENCODE" transcode bars.y4m bars.mkv --quiet
"$MXENCODE" transcode small.y4m small.mkv --quiet
check "two MKVs of video" 0 "$MXENCODE" transcode --concat bars.mkv small.mkv video-joined.mkv --quiet
check "the joined MKV reads back" 0 "$MXENCODE" transcode video-joined.mkv video-back.y4m --quiet
[ "$(pictures video-back.y4m)" = 35 ] || fail "the joined MKV does not hold 25 + 10 pictures"
"$MXENCODE" transcode 'test:tone?seconds=1&rate=48000' a48.mka --quiet
check "MKA audio of two rates to WAV" 0 "$MXENCODE" transcode --concat a48.mka short.wav audio-joined.wav --quiet
[ "$(wav_u32 audio-joined.wav 24)" = 48000 ] && [ "$(wav_u32 audio-joined.wav 40)" = $(((48000 + 24000) * 4)) ] ||
  fail "the joined audio does not have the samples of both parts at 48000 Hz"

# A saved job joins the same way when it runs.
check "save a joining job" 0 "$MXENCODE" transcode --concat tone.wav short.wav job-joined.wav --save-job join.job --quiet
check "run the joining job" 0 "$MXENCODE" run join.job --quiet
cmp -s job-joined.wav joined.wav || fail "the job's output differs from the command's"

# Refusals: no output is left.
check "inputs of different kinds" 1 "$MXENCODE" transcode --concat tone.wav bars.y4m kinds.wav --quiet
expect_text "inputs of different kinds" "INPUT 'bars.y4m' has 1 video stream where INPUT 'tone.wav' has 1 audio stream"
[ -e kinds.wav ] && fail "inputs of different kinds left an output"
check "a missing input" 1 "$MXENCODE" transcode --concat tone.wav nothing.wav missing.wav --quiet
expect_text "a missing input" "INPUT 'nothing.wav' does not exist"
[ -e missing.wav ] && fail "a missing input left an output"
check "one input" 2 "$MXENCODE" transcode --concat tone.wav one.wav
expect_text "one input" "transcode --concat needs at least two INPUTs and an OUTPUT"
check "with --template" 2 "$MXENCODE" transcode --concat --template tone.wav short.wav t.wav
expect_text "with --template" "option --template cannot be combined with --concat"
check "the usage names --concat" 0 "$MXENCODE" --help
grep -qF -- "--concat INPUT INPUT [INPUT...] OUTPUT" out.txt err.txt || fail "the usage does not name --concat"

finish
