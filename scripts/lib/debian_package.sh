# The .deb stage of the tests: cpack makes the package from a Linux build,
# dpkg -i installs it on this machine, the installed command transcodes a test
# tone, and dpkg -r removes the package again. Source it and call
# run_debian_package_stage BUILD_DIR. MXENCODE_SKIP_PACKAGE=1 skips the stage.

declare -F ensure_packages >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# cpack's DEB generator computes the dependencies with dpkg-shlibdeps.
MXENCODE_DEBIAN_PACKAGE_TOOLS=(dpkg-dev file)

# The files the package must hold, under /usr.
MXENCODE_DEBIAN_PACKAGE_FILES=(
  bin/mxencode
  include/mxencode/graph.h include/mxcore/plugin_db.h include/mxbase/refcount.h
  include/mxencode/plugins/media_plugins.h
  lib/cmake/mxencode/mxencodeConfig.cmake lib/cmake/mxencode/mxencode-targets.cmake
  lib/pkgconfig/mxencode.pc
)

# debian_package_make BUILD_DIR: makes the .deb and prints its path.
debian_package_make() {
  local build="$1"
  rm -rf "$build/packages"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/packages" >"$build/cpack-deb.log" 2>&1 || {
    tail -20 "$build/cpack-deb.log" >&2
    return 1
  }
  find "$build/packages" -maxdepth 1 -name '*.deb' | head -1
}

# debian_package_check DEB: fails naming what the package lacks.
debian_package_check() {
  local deb="$1" contents depends file faults=0
  contents="$(dpkg-deb --contents "$deb")"
  for file in "${MXENCODE_DEBIAN_PACKAGE_FILES[@]}" "lib/libmxencode.so.$MXENCODE_VERSION"; do
    grep -q " \./usr/$file\( \|$\)" <<<"$contents" || { echo "    the package lacks /usr/$file"; faults=1; }
  done
  if grep -q 'testkit' <<<"$contents"; then
    echo "    the package holds the test kit"
    faults=1
  fi
  # The command's FFmpeg libraries come from Debian's packages.
  depends="$(dpkg-deb --field "$deb" Depends)"
  if grep -q '/usr/lib/libmxav\.a' <<<"$contents" && ! grep -q 'libavformat' <<<"$depends"; then
    echo "    the package depends on no libavformat: $depends"
    faults=1
  fi
  [ "$faults" -eq 0 ]
}

# run_debian_package_stage BUILD_DIR: BUILD_DIR is a configured and built
# Linux build. Fails when the package lacks a file or the installed command
# cannot transcode.
run_debian_package_stage() (
  local build="$1"
  if [ "${MXENCODE_SKIP_PACKAGE:-}" = 1 ]; then
    echo "== .deb stage skipped (MXENCODE_SKIP_PACKAGE=1)"
    exit 0
  fi
  local started=$SECONDS
  echo "== .deb package: made, installed with dpkg -i, its command run, removed"
  ensure_packages "${MXENCODE_DEBIAN_PACKAGE_TOOLS[@]}"
  MXENCODE_VERSION="$(head -1 "$ROOT/VERSION")"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"

  local deb
  deb="$(debian_package_make "$build")"
  [ -n "$deb" ] || { echo "  FAILED  cpack made no .deb (log: $build/cpack-deb.log)"; exit 1; }
  local passed=0 failed=0
  if debian_package_check "$deb"; then
    echo "  passed  $(basename "$deb") holds the command, libraries, plugins, headers and packages"
    passed=$((passed + 1))
  else
    echo "  FAILED  $(basename "$deb") contents"
    failed=$((failed + 1))
  fi

  # One installation at a time on this machine; the package is removed
  # however the stage ends.
  local tmp
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/mxencode-deb.XXXXXX")"
  if { exec 9>>/var/lock/mxencode-package-stage.lock; } 2>/dev/null; then
    flock 9
  fi
  trap '$sudo dpkg -r mxencode >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
  if ! $sudo dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then
    echo "  FAILED  dpkg -i $(basename "$deb")"
    tail -10 "$tmp/dpkg.log" | sed 's/^/    /'
    exit 1
  fi
  echo "  passed  dpkg -i $(basename "$deb")"
  passed=$((passed + 1))

  # The installed command, from PATH's /usr/bin, with nothing of the build
  # tree on the library path.
  local command=/usr/bin/mxencode
  local job_ok=1
  (cd "$tmp" && env -u LD_LIBRARY_PATH "$command" transcode "test:tone?seconds=1" "$tmp/tone.wav" --quiet) \
    >"$tmp/job.log" 2>&1 || job_ok=0
  # 1 s at 48000 Hz, 2 channels, 16 bits, after a 44-byte header.
  local size
  size=$(stat -c %s "$tmp/tone.wav" 2>/dev/null || echo 0)
  [ "$size" -eq $((44 + 48000 * 2 * 2)) ] || job_ok=0
  # Where the package has the codecs, the tone to FLAC and back to WAV.
  "$command" plugins >"$tmp/plugins.txt" 2>>"$tmp/job.log" || job_ok=0
  if grep -q 'encoder/flac' "$tmp/plugins.txt"; then
    (cd "$tmp" && "$command" transcode "$tmp/tone.wav" "$tmp/tone.flac" --quiet &&
       "$command" transcode "$tmp/tone.flac" "$tmp/back.wav" --quiet) >>"$tmp/job.log" 2>&1 &&
      cmp -s "$tmp/tone.wav" "$tmp/back.wav" || job_ok=0
  fi
  if [ "$job_ok" -eq 1 ]; then
    echo "  passed  $command transcode (tone to WAV, FLAC and back where the package has codecs)"
    passed=$((passed + 1))
  else
    echo "  FAILED  $command transcode (size of tone.wav: $size)"
    tail -5 "$tmp/job.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi

  if $sudo dpkg -r mxencode >"$tmp/dpkg.log" 2>&1 && [ ! -e "$command" ] && [ ! -e /usr/lib/cmake/mxencode ]; then
    echo "  passed  dpkg -r mxencode (command and files gone)"
    passed=$((passed + 1))
  else
    echo "  FAILED  dpkg -r mxencode"
    tail -5 "$tmp/dpkg.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
  echo "$passed passed, $failed failed (.deb package)"
  echo "== .deb stage took $((SECONDS - started)) s"
  [ "$failed" -eq 0 ]
)
