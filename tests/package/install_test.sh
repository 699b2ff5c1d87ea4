#!/usr/bin/env bash
# The installed package as a host sees it: cmake --install into a temporary
# prefix, the example built against it through find_package and through the
# pkg-config file's flags, each run to write a WAV file.
#   install_test.sh BUILD_DIR SOURCE_DIR CMAKE CXX_COMPILER GENERATOR MAKE_PROGRAM [SANITIZERS]
# The example is built with the build's own compiler and generator (Ninja in
# the scripts).
# SANITIZERS (the build's MXENCODE_SANITIZE) are given to the example's build
# too: the installed libraries need their runtime.
set -u
BUILD="$1"
SOURCE="$2"
CMAKE="$3"
CXX="$4"
GENERATOR="$5"
MAKE_PROGRAM="$6"
SANITIZE="${7:-}"

TMP="$(mktemp -d "${TMPDIR:-/tmp}/mxencode-install.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
PREFIX="$TMP/prefix"
failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

step() {
  local name="$1"
  shift
  if ! "$@" >"$TMP/step.log" 2>&1; then
    echo "FAIL $name:"
    tail -20 "$TMP/step.log"
    echo "0 passed, 1 failed"
    exit 1
  fi
}

step "install" "$CMAKE" --install "$BUILD" --prefix "$PREFIX"
for header in mxencode/graph.h mxencode/runtimecontroller_push.h mxcore/plugin_db.h mxbase/refcount.h \
              mxencode/plugins/media_plugins.h; do
  [ -f "$PREFIX/include/$header" ] || fail "include/$header not installed"
done
[ -e "$PREFIX/include/mxencode/plugins/testkit.h" ] && fail "the test kit's header was installed"
# bash-completion finds a command's completion under the command's own name.
completion="$PREFIX/share/bash-completion/completions/mxencode"
[ -f "$completion" ] || fail "the bash completion was not installed"
bash -c 'source "$1" && complete -p mxencode' _ "$completion" >/dev/null 2>&1 ||
  fail "the installed bash completion does not register mxencode"

example_flags=()
if [ -n "$SANITIZE" ]; then
  example_flags=(-DCMAKE_CXX_FLAGS="-fsanitize=$SANITIZE" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$SANITIZE")
fi
step "configure the example" "$CMAKE" -S "$SOURCE/examples" -B "$TMP/example" -G "$GENERATOR" \
  -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$PREFIX" "${example_flags[@]}"
step "build the example" "$CMAKE" --build "$TMP/example"

# The default tone: 1 s, 48000 Hz, 2 channels, 16 bits after a 44-byte header.
WAV="$TMP/out/tone é.wav"
mkdir -p "$TMP/out"
step "run the example" "$TMP/example/tone_to_wav" "$WAV"
size=$(stat -c %s "$WAV" 2>/dev/null || echo 0)
[ "$size" -eq $((44 + 48000 * 2 * 2)) ] || fail "WAV size $size"
[ "$(head -c 4 "$WAV")" = RIFF ] && [ "$(head -c 12 "$WAV" | tail -c 4)" = WAVE ] || fail "no RIFF/WAVE header"
nonzero=$(tail -c +45 "$WAV" | tr -d '\000' | wc -c)
[ "$nonzero" -gt $((size / 2)) ] || fail "WAV almost silent ($nonzero non-zero bytes)"
# Run again over the same file: the example lets the exporter replace it.
step "run the example over its own output" "$TMP/example/tone_to_wav" "$WAV" "test:tone?seconds=0.5"
size=$(stat -c %s "$WAV" 2>/dev/null || echo 0)
[ "$size" -eq $((44 + 24000 * 2 * 2)) ] || fail "replaced WAV size $size"
# A failure is the exit status, with the reason.
if "$TMP/example/tone_to_wav" "$TMP/out/bad.wav" "test:tone?freq=high" >"$TMP/bad.log" 2>&1; then
  fail "a malformed tone URL exited 0"
fi
grep -q "'high' is not a number" "$TMP/bad.log" || fail "no reason for the malformed tone URL: $(cat "$TMP/bad.log")"
[ -e "$TMP/out/bad.wav" ] && fail "a failed run left its output"

pc_dir="$(dirname "$(find "$PREFIX" -name mxencode.pc | head -1)")"
if ! flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs mxencode 2>&1); then
  fail "pkg-config: $flags"
else
  for flag in $flags; do
    case "$flag" in
      -I*) [ -f "${flag#-I}/mxencode/graph.h" ] || fail "pkg-config include folder $flag" ;;
      -L*) [ -e "${flag#-L}/libmxencode.so" ] || fail "pkg-config library folder $flag" ;;
    esac
  done
  case " $flags " in *" -lmxencode "*) ;; *) fail "pkg-config names no -lmxencode: $flags" ;; esac
  # The same example built with those flags alone writes the same file.
  sanitize_flag=()
  [ -n "$SANITIZE" ] && sanitize_flag=("-fsanitize=$SANITIZE")
  libdir="$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir mxencode)"
  # shellcheck disable=SC2086 # the flags are words
  step "build the example with pkg-config" "$CXX" -std=c++20 "${sanitize_flag[@]}" "$SOURCE/examples/tone_to_wav.cpp" \
    $flags -Wl,-rpath,"$libdir" -o "$TMP/tone_to_wav_pc"
  step "run the pkg-config build" "$TMP/tone_to_wav_pc" "$TMP/out/pc.wav" "test:tone?seconds=0.5"
  cmp -s "$WAV" "$TMP/out/pc.wav" || fail "the pkg-config build wrote another file"
fi

if [ "$failures" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "installed package: the example built with find_package and with pkg-config, WAV files written"
echo "1 passed, 0 failed"
