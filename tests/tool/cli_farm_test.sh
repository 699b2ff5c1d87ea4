#!/usr/bin/env bash
# mxencode farm end to end: the local engine, the join's checks, and the Slurm
# engine on a one-node cluster this script starts (and stops) in its folder.
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/slurm_cluster.sh"
source "$here/cli_lib.sh" "$1"

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
pass() { echo "ok   $1"; passes=$((passes + 1)); }
skip() { echo "skip $1"; }

if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  skip "farm: ffmpeg and ffprobe make and read the test media, and are not installed"
  finish
fi
if ! "$MXENCODE" plugins | grep -q "media/exporter/av"; then
  skip "farm: this mxencode has no container exporter"
  finish
fi
# 3 s of small video with key frames every 8 pictures (10 of them), and a tone.
ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 3 -c:v libx264 -g 8 -pix_fmt yuv420p -c:a aac -shortest in.mp4 || { fail "cannot make the input"; finish; }
lossless=(--video-codec ffv1 --audio-codec flac)

# The decoded pictures and samples of a file, as checksums by stream.
decoded() { ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#'; }
same_decoded() { # same_decoded NAME A B
  if [ -s "$2" ] && [ -s "$3" ] && [ "$(decoded "$2")" = "$(decoded "$3")" ]; then pass "$1"; else
    fail "$1: $2 and $3 do not decode alike"; fi
}
# What a file's streams hold: codec, picture or packet count, times.
stream_facts() { # stream_facts FILE TYPE
  ffprobe -v error -select_streams "$2" -count_frames -show_entries stream=codec_name,nb_read_frames,duration \
    -of csv=p=0 "$1"
  # Pictures by their packets' times (each segment's first picture carries
  # its encoder's own header data); audio by its decoded frames.
  if [ "$2" = v ]; then
    ffprobe -v error -select_streams v -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" | sort -n | md5sum
  else
    ffprobe -v error -select_streams a -show_entries frame=pts_time,nb_samples -of csv=p=0 "$1" | md5sum
  fi
}

check "transcode reference" 0 "$MXENCODE" transcode in.mp4 ref.mkv "${lossless[@]}" --quiet
check "h264 reference" 0 "$MXENCODE" transcode in.mp4 ref.mp4 --quiet
# H.264 + AAC in N segments: the pictures, their times and the audio's
# samples as the single run has them.
# With transcode options after N, the segments are encoded (each its own
# closed GOPs) and compared with the single run of those options.
same_coded_times() { # same_coded_times NAME N [OPTION...]
  local name="$1" n="$2" reference=ref.mp4
  shift 2
  if [ $# -gt 0 ]; then
    reference=encoded-ref.mp4
    "$MXENCODE" transcode in.mp4 "$reference" "$@" --force --quiet
  fi
  rm -f h264.mp4
  check "$name" 0 "$MXENCODE" farm in.mp4 h264.mp4 --segments "$n" --engine local --quiet "$@"
  [ -s h264.mp4 ] && [ "$(stream_facts h264.mp4 v)" = "$(stream_facts "$reference" v)" ] &&
    pass "$name: pictures and times as transcode's" || fail "$name: the pictures or their times differ from transcode's"
  [ -s h264.mp4 ] && [ "$(stream_facts h264.mp4 a)" = "$(stream_facts "$reference" a)" ] &&
    pass "$name: audio samples as transcode's" || fail "$name: the audio differs from transcode's"
}

# --- the command line
check "segments needed" 2 "$MXENCODE" farm in.mp4 x.mkv --engine local
expect_text "segments needed" "farm needs --segments N"
check "map refused" 2 "$MXENCODE" farm in.mp4 x.mkv --segments 2 --map v:0 --engine local
expect_text "map refused" "option --map does not apply to farm"
check "y4m refused" 2 "$MXENCODE" farm in.mp4 x.y4m --segments 2 --engine local
expect_text "y4m refused" "farm writes a container of video"
check "bad engine" 2 "$MXENCODE" farm in.mp4 x.mkv --segments 2 --engine cloud
expect_text "bad engine" "option --engine takes slurm or local, not 'cloud'"

# --- the local engine, and the join's checks
check "local, one segment" 0 "$MXENCODE" farm in.mp4 local1.mkv "${lossless[@]}" --segments 1 --engine local \
  --work-dir wd --keep-segments --quiet
expect_silent "local, one segment"
same_decoded "local, one segment decodes as transcode's output" local1.mkv ref.mkv
folder="$WORK/$(cd "$WORK" && ls -d wd/local1.mkv.* | head -1)"
[ "$(stat -c %a wd)" = 700 ] || fail "the work directory is $(stat -c %a wd), not 700"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the farm job's folder is $(stat -c %a "$folder"), not 700"
[ "$(stat -c %a "$folder/segment-000.job")" = 600 ] || fail "a segment's job is not private"

# The join run again on a damaged work folder fails, naming the segment, and
# writes no OUTPUT.
sed -i "s|\"output\": \"[^\"]*\"|\"output\": \"$WORK/joined.mkv\"|" "$folder/farm.plan"
cp "$folder/segment-000.mkv" segment.keep
truncate -s 2000 "$folder/segment-000.mkv"
check "join: a truncated segment" 1 "$MXENCODE" farm --join "$folder"
expect_text "join: a truncated segment" "cannot join the farm job: segment 0: "
[ ! -e joined.mkv ] || fail "a join over a truncated segment wrote OUTPUT"
rm "$folder/segment-000.mkv"
check "join: a missing segment" 1 "$MXENCODE" farm --join "$folder"
expect_text "join: a missing segment" "segment 0: '$folder/segment-000.mkv' is missing"
[ ! -e joined.mkv ] || fail "a join without a segment wrote OUTPUT"
cp segment.keep "$folder/segment-000.mkv"
check "join: all segments" 0 "$MXENCODE" farm --join "$folder" --quiet
same_decoded "join: all segments decode as transcode's output" joined.mkv ref.mkv
same_coded_times "local, h264 in one segment" 1

# The join of three segments, each encoded from its own share of the input
# (cut out here at the plan's key frames), decodes as the single run does.
"$MXENCODE" farm in.mp4 three.mkv "${lossless[@]}" --segments 3 --engine local --work-dir wd3 --keep-segments \
  --retries 0 --quiet >/dev/null 2>&1
folder="$WORK/$(cd "$WORK" && ls -d wd3/three.mkv.* | head -1)"
rm -f three.mkv
index=0
for begin in $(sed -n 's/^ *"begin": \(.*\),$/\1/p' "$folder/farm.plan"); do
  ends="$(sed -n 's/^ *"end": \(.*\),$/\1/p' "$folder/farm.plan" | sed -n "$((index + 1))p")"
  first="$(echo "$begin * 25 / 1" | bc)"
  last="$(echo "$ends * 25 / 1 - 1" | bc)"
  ffmpeg -v error -y -i in.mp4 -an -vf "select='between(n\,$first\,$last)',setpts=N/25/TB" -c:v ffv1 "share$index.mkv"
  "$MXENCODE" transcode "share$index.mkv" "$folder/segment-00$index.mkv" --video-codec ffv1 --map v:0 --force --quiet
  index=$((index + 1))
done
[ "$index" = 3 ] || fail "join of three: the plan has $index segments"
check "join of three segments" 0 "$MXENCODE" farm --join "$folder" --quiet
same_decoded "join of three segments decodes as transcode's output" three.mkv ref.mkv
check "farm keeps an existing OUTPUT" 1 "$MXENCODE" farm in.mp4 joined.mkv --segments 1 --engine local --quiet
expect_text "farm keeps an existing OUTPUT" "exists (use --force to overwrite it)"

# 75 pictures: 3 and 8 segments, and 7, which divides neither the pictures
# nor the key frames. Each segment holds exactly its planned pictures (the
# join checks that), and the same ones at every run.
for n in 3 8 7; do
  check "local, $n segments" 0 "$MXENCODE" farm in.mp4 "local$n.mkv" "${lossless[@]}" --segments "$n" \
    --engine local -j 8 --quiet
  same_decoded "local, $n segments decode as transcode's output" "local$n.mkv" ref.mkv
done
# H.264 copied: each segment's packets from its key frame (the seek lands
# earlier, for the audio's preroll) to the next segment's.
same_coded_times "local, h264 in 3 segments" 3
# H.264 encoded, which holds pictures back (its lookahead): each segment's
# encoder completes its stream at the end of the window.
same_coded_times "local, h264 encoded in 3 segments" 3 --preset ultrafast
same_coded_times "local, h264 encoded in 7 segments" 7 --preset ultrafast

# --- the Slurm engine
if ! slurm_cluster_available; then
  skip "farm on Slurm: no cluster can be started here"
  finish
fi
cluster="$WORK/cluster"
trap 'slurm_cluster_stop "$cluster"; rm -rf "$WORK"' EXIT
if ! slurm_cluster_start "$cluster"; then
  fail "the Slurm cluster did not start"
  finish
fi
node="$(slurm_cluster_node)"
segments=4
last=$((segments - 1))

check "slurm" 0 "$MXENCODE" farm in.mp4 slurm.mkv "${lossless[@]}" --segments "$segments" --work-dir shared \
  --cpus-per-task 1
same_decoded "slurm: decodes as transcode's output" slurm.mkv ref.mkv
expect_text "slurm: progress" "mxencode: segments: $segments done, 0 running, 0 pending"
[ -z "$(ls -A shared)" ] || fail "slurm: the farm job's folder is left in the work directory"

# Waits until squeue shows STATE for JOB; false after about 10 s.
wait_state() { # wait_state JOB STATE
  for _ in $(seq 1 100); do
    squeue -h -r -t all -j "$1" -o %T 2>/dev/null | grep -qx "$2" && return 0
    sleep 0.1
  done
  return 1
}
# The id of the farm job's segment array (the one job whose name says so).
array_of() { # array_of OUTPUT_NAME
  local folder
  folder="$(ls -d shared/"$1".* 2>/dev/null | head -1)"
  [ -s "$folder/slurm.jobs" ] && head -1 "$folder/slurm.jobs" | cut -d' ' -f2 | cut -d_ -f1
}
wait_array() { # wait_array OUTPUT_NAME: prints the array's id once submitted
  for _ in $(seq 1 100); do
    array_of "$1" && return 0
    sleep 0.1
  done
  return 1
}

# An element cancelled before it ran is submitted again; OUTPUT is the same.
scontrol update nodename="$node" state=drain reason=farm-test
"$MXENCODE" farm in.mp4 cancelled.mkv "${lossless[@]}" --segments "$segments" --work-dir shared --quiet \
  --keep-segments >cancel.out 2>cancel.err &
farm=$!
if array="$(wait_array cancelled.mkv)" && wait_state "${array}_$last" PENDING; then
  scancel "${array}_$last"
else
  fail "slurm cancel: the array was not submitted"
fi
scontrol update nodename="$node" state=resume
if wait "$farm"; then pass "slurm: an element cancelled"; else fail "slurm: an element cancelled"; cat cancel.err; fi
same_decoded "slurm cancel: decodes as transcode's output" cancelled.mkv ref.mkv
grep -q "^$last [0-9]*_$last\$" shared/cancelled.mkv.*/slurm.jobs &&
  [ "$(grep -c "^$last " shared/cancelled.mkv.*/slurm.jobs)" = 2 ] || fail "slurm cancel: no second submission recorded"

# An element that fails once is run again inside its script; OUTPUT is the
# same. Its job reads a pipe the first time (which ends at once, so the run
# fails), and the input itself at the second try: the pipe's name is replaced
# by the input as soon as the first try has opened it.
scontrol update nodename="$node" state=drain reason=farm-test
"$MXENCODE" farm in.mp4 retried.mkv "${lossless[@]}" --segments "$segments" --work-dir shared --quiet --retries 1 \
  --keep-segments >retry.out 2>retry.err &
farm=$!
if array="$(wait_array retried.mkv)"; then
  folder="$(ls -d shared/retried.mkv.* | head -1)"
  mkfifo once.mp4
  cp in.mp4 once.copy
  sed -i "s|$WORK/in.mp4|$WORK/once.mp4|g" "$folder/segment-00$last.job"
  scontrol update nodename="$node" state=resume
  timeout 30 bash -c 'exec 3>once.mp4 && mv once.copy once.mp4' || fail "slurm retry: the element did not open its input"
else
  fail "slurm retry: the array was not submitted"
  scontrol update nodename="$node" state=resume
fi
if wait "$farm"; then pass "slurm: an element failing once"; else fail "slurm: an element failing once"; cat retry.err; fi
same_decoded "slurm retry: decodes as transcode's output" retried.mkv ref.mkv
[ "$(grep -c "once.mp4" shared/retried.mkv.*/segment-00$last.log)" -ge 1 ] ||
  fail "slurm retry: the element's log shows no failed try"
rm -rf shared/retried.mkv.*

# The join of a Slurm run names the element's job when a segment is damaged.
folder="$(ls -d shared/cancelled.mkv.* | head -1)"
sed -i "s|\"output\": \"[^\"]*\"|\"output\": \"$WORK/damaged.mkv\"|" "$folder/farm.plan"
truncate -s 1000 "$folder/segment-000.mkv"
job0="$(grep "^0 " "$folder/slurm.jobs" | tail -1 | cut -d' ' -f2)"
check "slurm join: a truncated segment" 1 "$MXENCODE" farm --join "$folder"
expect_text "slurm join: a truncated segment" "segment 0 (Slurm job $job0): "
[ ! -e damaged.mkv ] || fail "slurm join: a truncated segment wrote OUTPUT"
rm -rf "$folder"

# Two farm jobs at once in one work directory keep to their own files.
"$MXENCODE" farm in.mp4 twin1.mkv "${lossless[@]}" --segments "$segments" --work-dir shared --quiet >t1.out 2>t1.err &
twin1=$!
"$MXENCODE" farm in.mp4 twin2.mkv "${lossless[@]}" --segments "$segments" --work-dir shared --quiet \
  >t2.out 2>t2.err &
twin2=$!
wait "$twin1" && wait "$twin2" && pass "slurm: two farm jobs at once" || { fail "slurm: two farm jobs at once"; cat t1.err t2.err; }
same_decoded "slurm twins: the first decodes as transcode's output" twin1.mkv ref.mkv
same_decoded "slurm twins: the second decodes as transcode's output" twin2.mkv ref.mkv

# A node drained during the job, then resumed: the job finishes.
"$MXENCODE" farm in.mp4 drained.mkv "${lossless[@]}" --segments "$segments" --work-dir shared --quiet \
  --cpus-per-task "$(nproc)" >drain.out 2>drain.err &
farm=$!
array="$(wait_array drained.mkv)" || fail "slurm drain: the array was not submitted"
scontrol update nodename="$node" state=drain reason=farm-test
sinfo -h -n "$node" -o %T | grep -q "drain" || fail "slurm drain: the node did not drain"
scontrol update nodename="$node" state=resume
if wait "$farm"; then pass "slurm: a node drained and resumed"; else fail "slurm: drained"; cat drain.err; fi
same_decoded "slurm drain: decodes as transcode's output" drained.mkv ref.mkv

# --no-wait prints the jobs; the join commits OUTPUT on its own.
check "slurm --no-wait" 0 "$MXENCODE" farm in.mp4 later.mkv "${lossless[@]}" --segments "$segments" --work-dir shared \
  --no-wait
join="$(sed -n 's/^join job //p' out.txt)"
grep -q "^segments job [0-9]*$" out.txt && [ -n "$join" ] || fail "slurm --no-wait: the jobs are not printed"
wait_state "$join" COMPLETED || fail "slurm --no-wait: the join did not complete"
same_decoded "slurm --no-wait: decodes as transcode's output" later.mkv ref.mkv
[ -z "$(ls -d shared/later.mkv.* 2>/dev/null)" ] || fail "slurm --no-wait: the join left its work folder"

finish
