#!/usr/bin/env bash
# What the command tells beside a job: its version, each command's usage,
# one-line usage errors, names close to a mistyped one, the plugin list, the
# progress (a terminal line, key=value blocks) and the bash completion.
SOURCE_DIR="$(cd "$(dirname "$0")/../.." && pwd)"
COMPLETION="$SOURCE_DIR/tools/mxencode/completion/mxencode.bash"
VERSION_FILE="$SOURCE_DIR/VERSION"
source "$(dirname "$0")/cli_lib.sh" "$1"
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
expect_out() { # expect_out NAME TEXT: the last command's stdout holds TEXT
  grep -qF -- "$2" out.txt || { fail "$1: stdout lacks '$2'"; head -5 out.txt; }
}
has_av() { "$MXENCODE" plugins | grep -q '^media/exporter/av '; }
has_encoder() { "$MXENCODE" plugins | grep -q "^media/dsp/encoder/$1 "; }

check "version" 0 "$MXENCODE" --version
[ "$(head -1 out.txt)" = "mxencode $(head -1 "$VERSION_FILE")" ] || fail "version: first line is '$(head -1 out.txt)'"
if has_av; then
  grep -qE '^runs on libavformat [0-9]+\.[0-9]+\.[0-9]+, libavcodec [0-9]+\.' out.txt ||
    fail "version: no libav versions: $(cat out.txt)"
fi

for asked in "help transcode" "transcode --help" "help run" "run a.job --help" "help plugins" "plugins --help"; do
  command=${asked%% *}
  [ "$command" = help ] && command=${asked#help }
  check "$asked" 0 "$MXENCODE" $asked
  [ "$(head -1 out.txt | cut -d' ' -f1-3)" = "usage: mxencode $command" ] ||
    fail "$asked: starts with '$(head -1 out.txt)'"
done
check "help transcode lists --progress" 0 "$MXENCODE" transcode --help
expect_out "help transcode lists --progress" "--progress FILE"
check "the overview" 0 "$MXENCODE" --help
expect_out "the overview" "mxencode help [COMMAND]"

# A usage error is one line: what is wrong and where the usage is.
one_line_error() { # one_line_error NAME STATUS TEXT COMMAND...
  local name="$1" status="$2" text="$3"
  shift 3
  check "$name" "$status" "$@"
  [ "$(wc -l < err.txt)" -eq 1 ] || { fail "$name: $(wc -l < err.txt) lines on stderr"; head -3 err.txt; }
  [ "$(cat err.txt)" = "$text" ] || fail "$name: stderr is '$(cat err.txt)'"
}
one_line_error "unknown option" 2 "mxencode: unknown option '--bogus' (try 'mxencode transcode --help')" \
  "$MXENCODE" transcode tone.wav x.wav --bogus
one_line_error "missing value" 2 "mxencode: option --width needs a value (try 'mxencode transcode --help')" \
  "$MXENCODE" transcode tone.wav x.wav --width
one_line_error "run without a job" 2 "mxencode: run needs a JOB (try 'mxencode run --help')" "$MXENCODE" run
one_line_error "mistyped command" 2 \
  "mxencode: unknown command 'trancode'; did you mean transcode? (try 'mxencode --help')" "$MXENCODE" trancode a b
one_line_error "no command" 2 "mxencode: no command given (try 'mxencode --help')" "$MXENCODE"

# Unknown names fail before the converter search, with the names close to them.
if has_av; then
  check "unknown video codec" 2 "$MXENCODE" transcode bars.y4m x.mkv --video-codec h265 --verbose
  expect_text "unknown video codec" "unknown video codec 'h265'"
  has_encoder h264 && expect_text "unknown video codec" "unknown video codec 'h265'; did you mean h264?"
  grep -qF "********** evaluate" err.txt && fail "unknown video codec: the search ran"
  [ -e x.mkv ] && fail "unknown video codec: x.mkv was written"
  check "unknown audio codec" 2 "$MXENCODE" transcode tone.wav x.mka --audio-codec flca
  has_encoder flac && expect_text "unknown audio codec" "unknown audio codec 'flca'; did you mean flac?"
  check "mistyped extension" 2 "$MXENCODE" transcode tone.wav x.mkk
  expect_text "mistyped extension" "from its extension"
  expect_text "mistyped extension" "; did you mean .mkv?"
  check "a codec the input carries is known" 0 "$MXENCODE" transcode tone.wav carried.mka --audio-codec flac --quiet
  check "the carried codec kept" 0 "$MXENCODE" transcode carried.mka again.mka --audio-codec flac --quiet
fi

# One line per plugin: id, type, what it does; --json the whole description.
check "plugins" 0 "$MXENCODE" plugins
grep -qE '^media/exporter/wav +exporter +writes WAV files$' out.txt || fail "plugins: no line of the WAV exporter"
awk 'NF < 3 || $3 == "-" { bad = 1 } END { exit bad }' out.txt || fail "plugins: a plugin without a description"
check "plugins --json" 0 "$MXENCODE" plugins --json
python3 - out.txt <<'PY' || fail "plugins --json is not the full description"
import json, sys
plugins = {p["id"]: p for p in json.load(open(sys.argv[1]))}
wav = plugins["media/exporter/wav"]
assert wav["info"]["interface.type"] == "exporter" and wav["in_nodes"] == ["in"]
assert "url" in wav["configuration"] and wav["description"]
assert plugins["media/dsp/resample"]["out_nodes"][0]["configurable"] == ["sample-rate"]
PY

# Off a terminal: the summary alone.
check "no progress off a terminal" 0 "$MXENCODE" transcode tone.wav plain.wav
expect_summary "no progress off a terminal" plain.wav
[ -s err.txt ] && { fail "no progress off a terminal: stderr has"; head -3 err.txt; }
check "quiet" 0 "$MXENCODE" transcode tone.wav quiet.wav --quiet
expect_silent "quiet"
# --progress FILE: key=value blocks, the last one the end of the whole input.
check "progress file" 0 "$MXENCODE" transcode tone.wav blocks.wav --progress blocks.txt --quiet
expect_silent "progress file"
[ "$(tail -1 blocks.txt)" = "progress=end" ] || fail "progress file: ends with '$(tail -1 blocks.txt)'"
[ "$(grep -c '^progress=end$' blocks.txt)" = 1 ] || fail "progress file: not one end block"
last_block() { awk '/^out_time_us=/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }' "$1"; }
last_block blocks.txt | grep -qx 'out_time_us=1000000' || fail "progress file: the end is not at 1 s: $(last_block blocks.txt)"
last_block blocks.txt | grep -qx 'percent=100.0' || fail "progress file: the end is not at 100%"
last_block blocks.txt | grep -qE '^total_size=[1-9][0-9]*$' || fail "progress file: no size"
last_block blocks.txt | grep -qE '^speed=[0-9.e+]+x$' || fail "progress file: no speed"
check "an existing progress file is kept" 1 "$MXENCODE" transcode tone.wav blocks2.wav --progress blocks.txt --quiet
expect_text "an existing progress file is kept" "the progress file 'blocks.txt' exists (use --force to overwrite it)"
check "a progress file over the input refused" 2 "$MXENCODE" transcode tone.wav blocks3.wav --progress tone.wav
check "progress on standard output" 0 "$MXENCODE" transcode tone.wav stdout.wav --progress -
expect_out "progress on standard output" "progress=end"
expect_out "progress on standard output" "wrote stdout.wav: "
rm -f blocks.fifo; mkfifo blocks.fifo
cat blocks.fifo > fifo-blocks.txt &
reader=$!
check "progress into a FIFO" 0 timeout 30 "$MXENCODE" transcode tone.wav fifo.wav --progress blocks.fifo --quiet
wait "$reader"
[ "$(tail -1 fifo-blocks.txt)" = "progress=end" ] || fail "progress into a FIFO: ends with '$(tail -1 fifo-blocks.txt)'"
check "save a job" 0 "$MXENCODE" transcode tone.wav job.wav --save-job tone.job --quiet
check "run with a progress file" 0 "$MXENCODE" run tone.job --progress run-blocks.txt --quiet
[ "$(tail -1 run-blocks.txt)" = "progress=end" ] || fail "run with a progress file: no end block"

# On a terminal: one line redrawn in place, then the summary.
if script -qc true /dev/null >/dev/null 2>&1; then
  script -qc "'$MXENCODE' transcode 'test:tone?seconds=5' terminal.wav" /dev/null > terminal.txt 2>&1
  line=$(tr '\r' '\n' < terminal.txt | grep -F ' / ' | tail -1)
  echo "$line" | grep -qE '^00:00:05\.00 / 00:00:05\.00  100%  speed [0-9.]+x  ETA 00:00:00  size [0-9.]+ (bytes|KiB|MiB)' ||
    fail "terminal: the last progress line is '$line'"
  grep -qF "wrote terminal.wav: " terminal.txt || fail "terminal: no summary"
  script -qc "'$MXENCODE' transcode 'test:tone?seconds=1' terminal-quiet.wav --quiet" /dev/null > terminal-quiet.txt 2>&1
  [ -s terminal-quiet.txt ] && fail "terminal: --quiet still wrote $(head -c 200 terminal-quiet.txt)"
fi

# The bash completion, with plain complete -F: what COMPREPLY gets.
completes() { # completes NAME EXPECTED WORD...: COMPREPLY for the last WORD holds EXPECTED (space-separated)
  local name="$1" expected="$2"
  shift 2
  local got
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _mxencode; echo "${COMPREPLY[*]}"' \
    _ "$COMPLETION" "$MXENCODE" "$@")
  for word in $expected; do
    [[ " $got " == *" $word "* ]] || { fail "complete $name: '$got' lacks $word"; return; }
  done
  echo "ok   complete $name"; passes=$((passes + 1))
}
bash -c 'source "$1"; complete -p mxencode' _ "$COMPLETION" > /dev/null 2>&1 || fail "the completion registers no mxencode"
completes "a command" "transcode" tr
completes "the commands" "transcode run plugins help --version" ""
completes "the command of help" "run" help r
completes "an option" "--video-codec --video-bitrate" transcode in.y4m --vid
completes "an option of run" "--input" run a.job --in
completes "a video codec" "copy" transcode in.y4m --video-codec ""
if has_encoder h264; then
  completes "a video codec by its start" "h264" transcode in.y4m --video-codec h
fi
if has_encoder flac; then
  completes "a codec after =" "flac" transcode in.wav --audio-codec = f
fi
check "complete past the words" 0 "$MXENCODE" complete 3
expect_out "complete past the words" "transcode"
got=$(bash -c 'source "$1"; COMP_WORDS=("$2" transcode --dot ""); COMP_CWORD=3; _mxencode; echo "${#COMPREPLY[@]}"' \
  _ "$COMPLETION" "$MXENCODE")
[ "$got" = 0 ] || fail "complete: a file name gets words of the command ($got)"
finish
