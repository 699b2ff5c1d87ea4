# Shared by the command's end-to-end scripts: the command under test, a
# fresh working folder, the checks, and two small files every script uses.
# Source it with the command's path as the first argument; end with finish.
set -u
MXENCODE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0
passes=0
check() { # check NAME EXPECTED_STATUS COMMAND...
  local name="$1" expected="$2"
  shift 2
  "$@" >out.txt 2>err.txt
  local status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL $name: exit $status, expected $expected"; cat out.txt err.txt; failures=$((failures + 1))
  else
    echo "ok   $name"; passes=$((passes + 1))
  fi
}
expect_text() { # expect_text NAME TEXT: the last command's stderr holds TEXT
  grep -qF -- "$2" err.txt || { echo "FAIL $1: stderr lacks '$2'"; cat err.txt; failures=$((failures + 1)); }
}
expect_silent() { # expect_silent NAME: the last command wrote nothing at all
  if [ -s out.txt ] || [ -s err.txt ]; then
    echo "FAIL $1: --quiet still wrote:"; head -5 out.txt err.txt; failures=$((failures + 1))
  fi
}
expect_summary() { # expect_summary NAME OUTPUT...: stdout holds one summary line per OUTPUT and nothing else
  local name="$1" lines
  shift
  lines=$(wc -l < out.txt)
  if [ "$lines" -ne $# ]; then
    echo "FAIL $name: $lines lines on stdout, expected $#:"; head -5 out.txt; failures=$((failures + 1)); return
  fi
  for output in "$@"; do
    grep -qF -- "wrote $output: " out.txt || { echo "FAIL $name: no summary of $output"; failures=$((failures + 1)); }
  done
}

# The files the scripts start from: a one-second tone and colour bars.
check "tone to wav" 0 "$MXENCODE" transcode 'test:tone?seconds=1&rate=44100' tone.wav --quiet
expect_silent "tone to wav"
check "bars to y4m" 0 "$MXENCODE" transcode 'test:bars?seconds=1' bars.y4m --quiet

feed_fifo() { # feed_fifo FIFO FILE: FIFO gets FILE from a background writer
  rm -f "$1"; mkfifo "$1"; cat "$2" > "$1" &
}

finish() { # prints the count and fails when a check failed
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
