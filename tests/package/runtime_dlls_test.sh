#!/usr/bin/env bash
# The Windows package's DLL walk (cmake/windows_runtime_dlls.cmake) on small
# MinGW programs: prog.exe imports one.dll, which imports two.dll from another
# folder under another case of its name; both must land beside prog.exe, and
# Windows' own DLLs (KERNEL32.dll, msvcrt.dll) must not.
#   runtime_dlls_test.sh SOURCE_DIR CMAKE MINGW_GCC OBJDUMP
set -u
SOURCE="$1"
CMAKE="$2"
GCC="$3"
OBJDUMP="$4"

TMP="$(mktemp -d "${TMPDIR:-/tmp}/mxencode-dlls.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/src" "$TMP/first" "$TMP/second" "$TMP/app"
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

echo '__declspec(dllexport) int two(void) { return 2; }' >"$TMP/src/two.c"
echo 'int two(void); __declspec(dllexport) int one(void) { return two() - 1; }' >"$TMP/src/one.c"
echo 'int one(void); int main(void) { return one(); }' >"$TMP/src/prog.c"
step "build two.dll" "$GCC" -shared -o "$TMP/second/two.dll" "$TMP/src/two.c"
step "build one.dll" "$GCC" -shared -o "$TMP/first/one.dll" "$TMP/src/one.c" "$TMP/second/two.dll"
step "build prog.exe" "$GCC" -o "$TMP/app/prog.exe" "$TMP/src/prog.c" "$TMP/first/one.dll"
# Windows compares DLL names without case; so must the walk.
mv "$TMP/second/two.dll" "$TMP/second/TWO.DLL"

step "walk the imports" "$CMAKE" -DMXENCODE_RUNTIME_DIR="$TMP/app" -DMXENCODE_OBJDUMP="$OBJDUMP" \
  "-DMXENCODE_DLL_DIRS=$TMP/first;$TMP/second" -P "$SOURCE/cmake/windows_runtime_dlls.cmake"
[ -f "$TMP/app/one.dll" ] || fail "one.dll (imported by prog.exe) not copied"
[ -f "$TMP/app/TWO.DLL" ] || fail "TWO.DLL (imported by one.dll as two.dll) not copied"
[ "$(find "$TMP/app" -type f | wc -l)" -eq 3 ] || fail "the folder holds other than prog.exe and the two DLLs: $(ls "$TMP/app")"
cmp -s "$TMP/first/one.dll" "$TMP/app/one.dll" || fail "one.dll copied with other bytes"

# A second walk over the same folder copies nothing new and still succeeds.
step "walk again" "$CMAKE" -DMXENCODE_RUNTIME_DIR="$TMP/app" -DMXENCODE_OBJDUMP="$OBJDUMP" \
  "-DMXENCODE_DLL_DIRS=$TMP/first;$TMP/second" -P "$SOURCE/cmake/windows_runtime_dlls.cmake"
[ "$(find "$TMP/app" -type f | wc -l)" -eq 3 ] || fail "the second walk changed the folder: $(ls "$TMP/app")"

# A folder that is not there is an error, not an empty package.
if "$CMAKE" -DMXENCODE_RUNTIME_DIR="$TMP/missing" -DMXENCODE_OBJDUMP="$OBJDUMP" -DMXENCODE_DLL_DIRS="$TMP/first" \
     -P "$SOURCE/cmake/windows_runtime_dlls.cmake" >"$TMP/missing.log" 2>&1; then
  fail "a missing folder was walked without error"
fi

if [ "$failures" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "DLL walk: imports followed across folders and name cases, Windows' own DLLs left out"
echo "1 passed, 0 failed"
