#!/usr/bin/env bash
# The mxencode command end to end: jobs saved by transcode --save-job and run
# by mxencode run.
source "$(dirname "$0")/cli_lib.sh" "$1"

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
same_bytes() { # same_bytes NAME A B
  cmp -s "$2" "$3" && { echo "ok   $1"; passes=$((passes + 1)); } || fail "$1: $2 and $3 differ"
}

# A saved job is a private file that names its format first.
check "save a job" 0 "$MXENCODE" transcode tone.wav resampled.wav --sample-rate 48000 --save-job resample.job --quiet
expect_silent "save a job"
[ ! -e resampled.wav ] || fail "saving a job ran it"
[ "$(stat -c %a resample.job)" = 600 ] || fail "the job file is $(stat -c %a resample.job), not 600"
[ "$(head -1 resample.job)" = "mxencode-job 1" ] || fail "the job's first line is '$(head -1 resample.job)'"
for entry in changes controller duration graph loop max-memory stall-time start; do
  grep -q "^  \"$entry\": " resample.job || fail "the job has no \"$entry\" entry"
done
grep -qF "\"url\": \"$WORK/tone.wav\"" resample.job || fail "the job's input URL is not absolute"
cp resample.job resample-before.job
check "an existing job is kept" 1 "$MXENCODE" transcode tone.wav resampled.wav --save-job resample.job --quiet
expect_text "an existing job is kept" "the job 'resample.job' exists (use --force to overwrite it)"
cmp -s resample.job resample-before.job || fail "an existing job was replaced"
check "a job over the input refused" 2 "$MXENCODE" transcode tone.wav resampled.wav --save-job tone.wav --quiet
expect_text "a job over the input refused" "would overwrite INPUT"
check "a job saved with --force" 0 "$MXENCODE" transcode tone.wav resampled.wav --sample-rate 48000 \
  --save-job resample.job --force --quiet

# A saved job run later writes the bytes transcode writes, from any folder.
check "transcode to wav" 0 "$MXENCODE" transcode tone.wav direct.wav --sample-rate 48000 --quiet
mkdir -p elsewhere
(cd elsewhere && check "run a job from another folder" 0 "$MXENCODE" run ../resample.job)
mv elsewhere/out.txt out.txt
expect_summary "run a job from another folder" "$WORK/resampled.wav"
same_bytes "a wav job writes what transcode writes" direct.wav resampled.wav
check "a run does not overwrite" 1 "$MXENCODE" run resample.job --quiet
expect_text "a run does not overwrite" "OUTPUT '$WORK/resampled.wav' exists (use --force to overwrite it)"
check "a forced run overwrites" 0 "$MXENCODE" run resample.job --force --quiet
expect_silent "a forced run overwrites"
check "a run draws its graph" 0 "$MXENCODE" run resample.job --force --dot run.dot --quiet
grep -q '^digraph' run.dot || fail "the run's drawing is not a DOT graph"
cp tone.wav tone-before.wav
check "a run's drawing over its input refused" 2 "$MXENCODE" run resample.job --force --dot tone.wav --quiet
expect_text "a run's drawing over its input refused" "the drawing 'tone.wav' would overwrite INPUT"
cmp -s tone.wav tone-before.wav || fail "the run's drawing replaced the input"
check "y4m job saved" 0 "$MXENCODE" transcode bars.y4m job.y4m --width 160 --height 90 --save-job y4m.job --quiet
check "y4m job run" 0 "$MXENCODE" run y4m.job --quiet
check "transcode to y4m" 0 "$MXENCODE" transcode bars.y4m direct.y4m --width 160 --height 90 --quiet
same_bytes "a y4m job writes what transcode writes" direct.y4m job.y4m

# --input and --output replace the importers' and exporters' URLs in job order.
check "second tone" 0 "$MXENCODE" transcode 'test:tone?seconds=1&rate=44100&freq=880' other.wav --quiet
check "run with other files" 0 "$MXENCODE" run resample.job --input other.wav --output other-48k.wav --quiet
check "transcode the other file" 0 "$MXENCODE" transcode other.wav other-direct.wav --sample-rate 48000 --quiet
same_bytes "a job re-pointed writes what transcode writes" other-direct.wav other-48k.wav

# Containers carry no random ids or times: the same job gives the same bytes.
if "$MXENCODE" plugins | grep -q '^media/exporter/av '; then
  for ext in mkv mp4; do
    check "$ext: first run" 0 "$MXENCODE" transcode bars.y4m first.$ext --quiet
    check "$ext: second run" 0 "$MXENCODE" transcode bars.y4m second.$ext --quiet
    same_bytes "$ext: two runs write the same bytes" first.$ext second.$ext
  done
  check "mkv job saved" 0 "$MXENCODE" transcode bars.y4m job.mkv --save-job mkv.job --quiet
  check "mkv job run" 0 "$MXENCODE" run mkv.job --quiet
  same_bytes "a mkv job writes what transcode writes" first.mkv job.mkv
fi

# Bad jobs: a message naming the file and the fault, exit 1, no output.
job() { # job GRAPH [ENTRIES]: a job file's text around GRAPH
  printf 'mxencode-job 1\n{"changes": [], "controller": "push", "duration": inf, "graph": %s, "loop": false,\n "max-memory": 1000000, "stall-time": 300.0, "start": 0.0%s}\n' "$1" "${2:-}"
}
exporter='"id": "egid:media/exporter/wav#output", "configuration": {"url": "never.wav"}'
inputs_from() { # inputs_from FROM: a graph of one exporter linked from FROM
  printf '{"id": "g", "plugins": [{%s, "inputs": [{"from": %s, "to": "in:in"}]}]}' "$exporter" "$1"
}
deep=$(printf '[%.0s' $(seq 70))1$(printf ']%.0s' $(seq 70))
printf 'hello\n{}\n' > bad-format.job
sed '1s/.*/mxencode-job 2/' resample.job > bad-version.job
sed 's/"loop": false/"loop": fals/' resample.job > bad-syntax.job
syntax_line=$(grep -n '"loop": fals' bad-syntax.job | cut -d: -f1)
job '{"id": "g", "plugins": 5}' > plugins-not-list.job
job '{"id": "g", "plugins": [1]}' > entry-not-set.job
job "$(inputs_from 5)" > from-not-string.job
job '{"id": "g", "plugins": [{"id": "egid:media/exporter/nosuch#o", "configuration": {}}]}' > unknown-db-id.job
job "$(inputs_from '"egid:media/importer/wav#ghost>audio:out"')" > unknown-upstream.job
job "$(inputs_from '"http://host/x>out:out"')" > foreign-scheme.job
job '{}' ', "changes": []' > duplicate-key.job
job "$deep" > too-deep.job
sed 's/"max-memory": [0-9]*/"max-memory": 99999999999999999999/' resample.job > memory-range.job
sed 's/"max-memory": [0-9]*/"max-memory": -1/' resample.job > memory-negative.job
sed 's/"stall-time": [0-9.]*/"stall-time": 0.0/' resample.job > stall-zero.job
sed 's/"controller": "push"/"controller": "fast"/' resample.job > unknown-controller.job
sed 's/"controller": "push"/"controller": 1/' resample.job > controller-not-string.job
sed 's/"start": 0.0/"start": 0.0, "extra": 1/' resample.job > unknown-entry.job
sed 's/"start": 0.0/"start": 5.0/' resample.job > start-window.job
job '[]' > graph-not-set.job
mkdir -p folder.job
mkfifo fifo.job
files_here() { ls -A | grep -vxE 'out.txt|err.txt'; }
files_here > before.txt
while IFS='|' read -r name file text; do
  check "$name" 1 timeout 10 "$MXENCODE" run "$file" --quiet
  expect_text "$name" "$text"
  expect_text "$name" "'$file'"
  files_here | cmp -s - before.txt || fail "$name: the run left a file"
done <<CASES
another format|bad-format.job|is not a job (its first line is not "mxencode-job 1")
another version|bad-version.job|version '2' is not supported (this mxencode reads version 1)
syntax error|bad-syntax.job|line $syntax_line, column
plugins not a list|plugins-not-list.job|description has no "plugins" list
entry not a set|entry-not-set.job|plugin entry 0 is not a set
from not a string|from-not-string.job|has no "from" string
database id missing|unknown-db-id.job|database id 'media/exporter/nosuch' is not in the plugin database
unknown upstream|unknown-upstream.job|names plugin 'egid:media/importer/wav#ghost', which is not in the description
foreign scheme|foreign-scheme.job|unknown scheme http
duplicate key|duplicate-key.job|duplicate key "changes"
nesting too deep|too-deep.job|nested deeper than 64 levels
int out of range|memory-range.job|int out of range
negative memory|memory-negative.job|"max-memory": -1 is not a byte count
stall time zero|stall-zero.job|"stall-time": not a number of seconds above 0
unknown controller|unknown-controller.job|"controller": unknown run controller 'fast' (known: push, prop-change)
controller not a string|controller-not-string.job|"controller" is missing or not a string
unknown entry|unknown-entry.job|unknown entry "extra"
a play window under push|start-window.job|"controller": push does not run a play window or changes (use prop-change)
graph not a set|graph-not-set.job|"graph" is missing or not a set
missing file|no-such.job|cannot read the job 'no-such.job': No such file or directory
a folder|folder.job|cannot read the job 'folder.job': it is a folder
a FIFO|fifo.job|cannot read the job 'fifo.job': not a regular file
CASES
# Mismatches with this machine and the command line.
while IFS='|' read -r name text args; do
  rm -f never.wav
  # shellcheck disable=SC2086
  check "$name" 1 "$MXENCODE" run resample.job $args --quiet
  expect_text "$name" "$text"
  [ ! -e never.wav ] || fail "$name: the run wrote an output"
done <<'CASES'
an importer URL missing here|job 'resample.job': importer entry 'egid:media/importer/wav#input' cannot read 'gone.wav'|--input gone.wav --output never.wav
more inputs than importers|the 2nd --input ('b.wav') has no importer to replace (the job has 1)|--input tone.wav --input b.wav --output never.wav
more outputs than exporters|the 2nd --output ('b.wav') has no exporter to replace (the job has 1 that write a file)|--output never.wav --output b.wav
CASES
check "passwords hidden" 1 "$MXENCODE" run resample.job --input "file://bob:s3cr3t@localhost$WORK/gone.wav" \
  --output never.wav --quiet
expect_text "passwords hidden" "cannot read 'file://bob@localhost$WORK/gone.wav'"
grep -q s3cr3t err.txt && fail "a message shows the password"

finish
