# The Windows stage of the tests: a MinGW-w64 cross-build whose test
# executables run under Wine. Source it and call run_windows_stage BUILD_DIR.
# MXENCODE_SKIP_WINDOWS=1 skips the stage (and says so).

declare -F ensure_packages >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
declare -F windows_deps_build >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/windows_deps.sh"

MXENCODE_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
MXENCODE_MINGW_CXX=x86_64-w64-mingw32-g++-posix

# The Wine loader for 64-bit programs: Debian's wine64 package puts it outside PATH.
windows_wine_loader() {
  if [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  elif command -v wine64 >/dev/null; then
    command -v wine64
  else
    command -v wine
  fi
}

# The Wine server of the same installation.
windows_wineserver() {
  if command -v wineserver >/dev/null; then
    command -v wineserver
  else
    echo /usr/lib/wine/wineserver64
  fi
}

# A Unix folder as Wine sees it: Wine maps the Unix root to drive Z:.
windows_path_of() {
  local dir="$1"
  echo "Z:${dir//\//\\}"
}

# run_windows_stage BUILD_DIR [DLL_DIR...]: installs what is missing, builds
# libxml2 and Boost.Filesystem for Windows once (kept in BUILD_DIR's sibling
# folder windows-deps, which every Windows build of that folder shares),
# cross-builds into BUILD_DIR, runs each test executable once under Wine, then
# makes the .zip package and runs a job from it unpacked alone. DLL_DIRs hold
# DLLs the build links beside its own (FFmpeg's, where PKG_CONFIG_LIBDIR
# names its libraries for the build). Fails when any step fails. Runs in a
# subshell so that its EXIT trap always stops the Wine servers, whatever way
# the stage ends.
run_windows_stage() (
  local build="$1"
  shift
  local extra_dll_dirs=("$@")
  if [ "${MXENCODE_SKIP_WINDOWS:-}" = 1 ]; then
    echo "== Windows stage skipped (MXENCODE_SKIP_WINDOWS=1)"
    exit 0
  fi
  local started=$SECONDS
  echo "== Windows build (MinGW-w64) and tests under Wine"
  ensure_packages "${MXENCODE_WINDOWS_PACKAGES[@]}"
  # The legacy framework's libraries, found through pkg-config's folder of
  # their prefix (beside FFmpeg's, where the caller names that).
  local deps
  deps="$(dirname "$(realpath -m "$build")")/windows-deps"
  windows_deps_build "$deps" || exit 1
  export PKG_CONFIG_LIBDIR="${PKG_CONFIG_LIBDIR:+$PKG_CONFIG_LIBDIR:}$deps/prefix/lib/pkgconfig"
  local deps_built=$SECONDS

  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # -O2 without debug information: GCC 12 warns falsely about string
  # concatenation at -O3 (-Wrestrict), and debug information makes the MinGW
  # link several times slower.
  configure_and_build "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DMXENCODE_BUILD_TESTS=ON -DMXENCODE_BUILD_BENCH=OFF \
    "${launcher[@]}"
  local built=$SECONDS

  local wine wineserver
  wine="$(windows_wine_loader)"
  wineserver="$(windows_wineserver)"
  export WINELOADER="$wine" WINESERVER="$wineserver"
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No Mono or Gecko: the tests need neither, and installing them slows the prefix creation.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The MinGW runtime DLLs and every DLL of the build, found through the search path.
  local dll_dirs=(
    "$(dirname "$("$MXENCODE_MINGW_CXX" -print-file-name=libstdc++-6.dll)")"
    "$(dirname "$("$MXENCODE_MINGW_CXX" -print-file-name=libwinpthread-1.dll)")"
  )
  dll_dirs+=("${extra_dll_dirs[@]}")
  local dll
  while IFS= read -r dll; do
    dll_dirs+=("$(dirname "$dll")")
  # Neither the package's staging folder (its DLLs may be of an earlier build)
  # nor a Wine prefix's drive (Wine's own DLLs).
  done < <(find "$build" \( -path "$WINEPREFIX" -o -path "$build/packages" -o -name drive_c \) -prune -o \
             -name '*.dll' -print)
  local winepath="" dir
  for dir in "${dll_dirs[@]}"; do
    winepath+="${winepath:+;}$(windows_path_of "$(realpath -m "$dir")")"
  done
  export WINEPATH="$winepath"

  # One server for the whole stage; the Wine services it starts must not hold
  # the script's output open, hence /dev/null.
  mkdir -p "$WINEPREFIX"
  # The package's job runs in a Wine prefix of its own, made afresh in a
  # temporary folder.
  local package_prefix
  package_prefix="$(mktemp -d "${TMPDIR:-/tmp}/mxencode-wineprefix.XXXXXX")"
  trap '"$wineserver" -k >/dev/null 2>&1 || true
        WINEPREFIX="$package_prefix" "$wineserver" -k >/dev/null 2>&1 || true
        rm -rf "$package_prefix"' EXIT
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true # 2: already running for this prefix
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
  local ready=$SECONDS

  # Every test executable runs once, all at the same time, each into its own
  # log (a log file rather than a pipe: Wine's helper processes outlive it).
  local logs="$build/test-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  local names=() pids=() name exe
  cd "$build/tests" # where ctest runs them on Linux
  # The executables this build makes (some test folders need libraries the
  # Windows build leaves out).
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    exe="$build/tests/$name.exe"
    names+=("$name")
    if [ -f "$exe" ]; then
      timeout 300 "$wine" "$exe" --gtest_color=no </dev/null >"$logs/$name.log" 2>&1 &
      pids+=($!)
    else
      echo "not built: $exe" >"$logs/$name.log"
      pids+=("")
    fi
  done < "$build/tests/test_executables.txt"
  if [ "${#names[@]}" -eq 0 ]; then
    echo "no test executables listed in $build/tests/test_executables.txt"
    return 1
  fi

  # The command-line host must start under Windows too.
  local host="$build/tools/mxencode.exe"
  if [ -f "$host" ]; then
    names+=("mxencode.exe --help")
    timeout 60 "$wine" "$host" --help </dev/null >"$logs/mxencode.log" 2>&1 &
    pids+=($!)
  fi

  local passed=0 failed=0 i summary log
  for i in "${!names[@]}"; do
    name="${names[$i]}"
    log="$logs/${name%% *}"
    log="${log%.exe}.log"
    if [ -n "${pids[$i]}" ] && wait "${pids[$i]}" &&
       { [ "$name" = "mxencode.exe --help" ] || ! grep -q '^\[  PASSED  \] 0 tests' "$log"; }; then
      summary="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\./\1 tests passed/p' "$log" | tail -1)"
      summary+="$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\},.*/, \1 skipped/p' "$log" | tail -1)"
      echo "  passed  $name${summary:+ ($summary)}"
      passed=$((passed + 1))
    else
      echo "  FAILED  $name (log: $log)"
      { grep -E '^\[  FAILED  \]|Failure|not built|exception' "$log" || tail -5 "$log"; } | head -20 | sed 's/^/    /' || true # head may end grep early
      failed=$((failed + 1))
    fi
  done
  # A real job: a generated tone to a WAV file, then that file copied, under
  # Windows; the copy must be identical.
  if [ -f "$host" ]; then
    local job="$build/job"
    rm -rf "$job" && mkdir -p "$job"
    if timeout 60 "$wine" "$host" transcode "test:tone?seconds=2" "$(windows_path_of "$job")\\tone.wav" --quiet \
         </dev/null >"$logs/job.log" 2>&1 &&
       timeout 60 "$wine" "$host" transcode "$(windows_path_of "$job")\\tone.wav" \
         "$(windows_path_of "$job")\\copy of tone.wav" --quiet </dev/null >>"$logs/job.log" 2>&1 &&
       cmp -s "$job/tone.wav" "$job/copy of tone.wav"; then
      echo "  passed  mxencode.exe transcode (tone to WAV, WAV copy identical)"
      passed=$((passed + 1))
    else
      echo "  FAILED  mxencode.exe transcode (log: $logs/job.log)"
      tail -5 "$logs/job.log" | sed 's/^/    /'
      failed=$((failed + 1))
    fi
  fi

  # The .zip package, unpacked into a fresh folder and run in a fresh Wine
  # prefix with nothing on WINEPATH: the command must find every DLL beside it.
  if windows_package_job "$build" "$package_prefix" "$logs/package.log"; then
    echo "  passed  $(cat "$build/package-name") unpacked alone: mxencode.exe transcode$(cat "$build/package-jobs")"
    passed=$((passed + 1))
  else
    echo "  FAILED  the .zip package (log: $logs/package.log)"
    tail -8 "$logs/package.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi

  echo "$passed passed, $failed failed (Windows executables under Wine)"
  echo "== Windows stage took $((SECONDS - started)) s (libraries $((deps_built - started)) s," \
    "build $((built - deps_built)) s, Wine start" \
    "$((ready - built)) s, tests $((SECONDS - ready)) s)"
  [ "$failed" -eq 0 ]
)

# same_payload A B MARKER SKIP: whether files A and B hold the same bytes
# from their first MARKER on, less SKIP bytes, and some: a WAV file's samples
# ("data" 8), a Y4M file's pictures ("FRAME" 0). The headers before them
# differ between writers.
same_payload() {
  local file payloads=()
  for file in "$1" "$2"; do
    local at
    at="$(grep -boa "$3" "$file" | head -1 | cut -d: -f1)"
    [ -n "$at" ] || return 1
    tail -c +$((at + 1 + $4)) "$file" >"$file.payload"
    payloads+=("$file.payload")
  done
  [ -s "${payloads[0]}" ] && cmp "${payloads[@]}"
}

# windows_package_job BUILD_DIR WINEPREFIX LOG: makes BUILD_DIR's .zip with
# cpack, unpacks it into a fresh folder and, in the fresh Wine prefix
# WINEPREFIX, runs its mxencode.exe: a generated tone to WAV, that WAV copied
# (identical), the legacy component descriptions listed from the package's
# own folder, where the package has the stock components' module chains of
# them (the WAV through the stock importer and exporter, its samples
# identical; where the package has the FFV1 encoder, generated pictures
# through it into Matroska and back, the pictures identical), and where the
# package has the codecs, the tone to FLAC and back (identical). Writes the package's name to BUILD_DIR/package-name and
# the jobs run to BUILD_DIR/package-jobs. WINELOADER and WINESERVER name Wine.
windows_package_job() (
  local build="$1" prefix="$2" log="$3"
  exec >"$log" 2>&1
  set -x
  rm -rf "$build/packages"
  cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$build/packages" || return 1
  local zip
  zip="$(find "$build/packages" -maxdepth 1 -name '*.zip' | head -1)"
  [ -n "$zip" ] || return 1
  basename "$zip" >"$build/package-name"
  local unpacked
  unpacked="$(mktemp -d "${TMPDIR:-/tmp}/mxencode-zip.XXXXXX")"
  trap 'rm -rf "$unpacked"' EXIT
  (cd "$unpacked" && cmake -E tar xf "$zip") || return 1
  local exe
  exe="$(find "$unpacked" -name mxencode.exe | head -1)"
  [ -n "$exe" ] || { echo "no mxencode.exe in $zip"; return 1; }
  ls -l "$(dirname "$exe")"

  export WINEPREFIX="$prefix"
  unset WINEPATH
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  "$WINELOADER" wineboot --init </dev/null >/dev/null 2>&1
  local dir
  dir="$(windows_path_of "$unpacked")"
  local jobs=" (tone to WAV, WAV copy identical"
  cd "$unpacked"
  timeout 60 "$WINELOADER" "$exe" transcode "test:tone?seconds=2" "$dir\\tone.wav" --quiet </dev/null || return 1
  timeout 60 "$WINELOADER" "$exe" transcode "$dir\\tone.wav" "$dir\\copy.wav" --quiet </dev/null || return 1
  cmp "$unpacked/tone.wav" "$unpacked/copy.wav" || return 1
  timeout 60 "$WINELOADER" "$exe" plugins </dev/null >"$unpacked/plugins.txt" || return 1
  # The legacy component descriptions, found beside the command in the
  # package (share/mxencode/components): one listed for each folder.
  local shipped
  shipped="$(find "$unpacked" -path '*/share/mxencode/components/*/info.xml' | wc -l)"
  if [ "$shipped" -gt 0 ]; then
    env -u MXENCODE_COMPONENT_DIR timeout 60 "$WINELOADER" "$exe" components </dev/null >"$unpacked/components.txt" ||
      return 1
    [ "$(grep -c '^Name:' "$unpacked/components.txt")" -eq "$shipped" ] || return 1
    jobs+="; components lists the $shipped shipped descriptions"
  fi
  # The stock components' chains, where the package has their module.
  if [ "$shipped" -gt 0 ] && [ -n "$(find "$unpacked" -name mxencode-components.dll)" ]; then
    local chain=(env -u MXENCODE_COMPONENT_DIR timeout 60 "$WINELOADER" "$exe" chain --stall-time 20 --quiet)
    "${chain[@]}" --main "$dir\\tone.wav" --audio-only --exporter wavf "$dir\\chain.wav" </dev/null || return 1
    same_payload "$unpacked/tone.wav" "$unpacked/chain.wav" data 8 || return 1
    jobs+="; chain of WAV to WAV, samples identical"
    if grep -q 'encoder/ffv1' "$unpacked/plugins.txt"; then
      timeout 60 "$WINELOADER" "$exe" transcode "test:bars?seconds=1&width=64&height=48" "$dir\\bars.y4m" --quiet \
        </dev/null || return 1
      "${chain[@]}" --main "$dir\\bars.y4m" --video-only --video-encoder ffv1 --exporter mkvf "$dir\\bars.mkv" \
        </dev/null || return 1
      timeout 60 "$WINELOADER" "$exe" transcode "$dir\\bars.mkv" "$dir\\back.y4m" --quiet </dev/null || return 1
      same_payload "$unpacked/bars.y4m" "$unpacked/back.y4m" FRAME 0 || return 1
      jobs+="; chain of Y4M to FFV1 in Matroska, pictures identical read back"
    fi
  fi
  if grep -q 'encoder/flac' "$unpacked/plugins.txt"; then
    timeout 60 "$WINELOADER" "$exe" transcode "$dir\\tone.wav" "$dir\\tone.flac" --quiet </dev/null || return 1
    timeout 60 "$WINELOADER" "$exe" transcode "$dir\\tone.flac" "$dir\\back.wav" --quiet </dev/null || return 1
    cmp "$unpacked/tone.wav" "$unpacked/back.wav" || return 1
    jobs+="; to FLAC and back identical"
  fi
  echo "$jobs)" >"$build/package-jobs"
  "$WINESERVER" -k || true
)
