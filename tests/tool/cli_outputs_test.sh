#!/usr/bin/env bash
# The mxencode command end to end: every file it writes is an output; signals.
source "$(dirname "$0")/cli_lib.sh" "$1"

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
cp tone.wav tone-before.wav
check "drawing over the input" 2 "$MXENCODE" transcode tone.wav dot-out.wav --dot tone.wav --quiet
cmp -s tone.wav tone-before.wav || { echo "FAIL the drawing replaced the input"; failures=$((failures + 1)); }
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

finish
