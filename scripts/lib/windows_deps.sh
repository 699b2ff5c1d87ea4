# The libraries the legacy framework needs for the Windows build: libxml2 and
# Boost.Filesystem (with the Boost.System library find_package asks for),
# cross-built with MinGW-w64 as static libraries from Debian's own source
# packages (the releases the Linux build links). Source it and call
# windows_deps_build WORK_DIR; the prefix it installs into is WORK_DIR/prefix
# (include/, lib/, lib/pkgconfig/), kept between runs.

declare -F ensure_packages >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
declare -F debian_source_fetch >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/debian_source.sh"

MXENCODE_WINDOWS_DEPS_PACKAGES=(g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build)
MXENCODE_WINDOWS_DEPS_CC=x86_64-w64-mingw32-gcc-posix
MXENCODE_WINDOWS_DEPS_CXX=x86_64-w64-mingw32-g++-posix
MXENCODE_WINDOWS_DEPS_AR=x86_64-w64-mingw32-ar

# Bumped when the build below changes in a way the sources' names do not show.
MXENCODE_WINDOWS_DEPS_RECIPE=1

# libxml2 without the outside libraries and the network: the framework reads
# and writes local XML files only. LIBXML_STATIC in its own compilation too:
# otherwise its functions are marked for export, and every DLL linking the
# archive would export them instead of its own symbols.
MXENCODE_WINDOWS_LIBXML2_OPTIONS=(
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS=-DLIBXML_STATIC
  -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF
  -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF
  -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF
)

# The Boost source package of the Boost.Filesystem the Linux build links
# (libboost-filesystem-dev depends on the versioned package of it).
windows_deps_boost_package() {
  local versioned
  versioned="$(apt-cache depends libboost-filesystem-dev 2>/dev/null |
                 sed -n 's/^ *Depends: \(libboost-filesystem[0-9.]*-dev\)$/\1/p' | head -1)"
  echo "${versioned:-libboost-filesystem-dev}"
}

# windows_deps_libxml2 SOURCE WORK PREFIX: configures, builds and installs
# the static libxml2 with its CMake build.
windows_deps_libxml2() {
  local source="$1" work="$2" prefix="$3"
  local objects="$work/objects/libxml2"
  rm -rf "$objects"
  # PKG_CONFIG_LIBDIR empty: nothing of the build machine is found for Windows.
  PKG_CONFIG_LIBDIR="" cmake -S "$source" -B "$objects" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${MXENCODE_WINDOWS_LIBXML2_OPTIONS[@]}" >"$work/libxml2.log" 2>&1 &&
    cmake --build "$objects" -j "$JOBS" >>"$work/libxml2.log" 2>&1 &&
    cmake --install "$objects" >>"$work/libxml2.log" 2>&1 ||
    { tail -30 "$work/libxml2.log"; return 1; }
}

# windows_deps_compile OUT_DIR FLAGS... -- SOURCES...: each source compiled
# into OUT_DIR, JOBS at a time.
windows_deps_compile() {
  local out="$1"
  shift
  local flags=()
  while [ "$1" != -- ]; do
    flags+=("$1")
    shift
  done
  shift
  mkdir -p "$out"
  local file running=0
  for file in "$@"; do
    if [ "$running" -ge "$JOBS" ]; then
      wait -n || return 1
      running=$((running - 1))
    fi
    "$MXENCODE_WINDOWS_DEPS_CXX" "${flags[@]}" -c "$file" -o "$out/$(basename "$file" .cpp).o" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || return 1
    running=$((running - 1))
  done
}

# windows_deps_boost SOURCE WORK PREFIX: compiles Boost.Filesystem's and
# Boost.System's sources into static libraries, as Boost's own build does for
# a static link, and installs the header folders of the Boost libraries those
# headers include.
windows_deps_boost() {
  local source="$1" work="$2" prefix="$3"
  local objects="$work/objects/boost" log="$work/boost.log"
  rm -rf "$objects"
  mkdir -p "$objects" "$prefix/include" "$prefix/lib"
  # Boost's source tree keeps each library's headers in libs/NAME/include.
  local roots=() root
  while IFS= read -r root; do
    roots+=("$root")
  done < <(find "$source/libs" -maxdepth 3 -type d -name include -exec test -d '{}/boost' \; -print | sort)
  local includes=()
  for root in "${roots[@]}"; do
    includes+=(-I "$root")
  done
  # The Windows cryptography of advapi32, which every MinGW program links, for
  # unique_path: no library for the hosts to add.
  local flags=(-std=gnu++17 -O2 -DNDEBUG -DBOOST_FILESYSTEM_STATIC_LINK=1 "${includes[@]}")
  {
    windows_deps_compile "$objects/filesystem" "${flags[@]}" -DBOOST_FILESYSTEM_SOURCE -DBOOST_FILESYSTEM_HAS_WINCRYPT \
      -I "$source/libs/filesystem/src" -- "$source"/libs/filesystem/src/*.cpp &&
      windows_deps_compile "$objects/system" "${flags[@]}" -- "$source"/libs/system/src/*.cpp &&
      "$MXENCODE_WINDOWS_DEPS_AR" rcs "$prefix/lib/libboost_filesystem.a" "$objects"/filesystem/*.o &&
      "$MXENCODE_WINDOWS_DEPS_AR" rcs "$prefix/lib/libboost_system.a" "$objects"/system/*.o
  } >"$log" 2>&1 || { tail -30 "$log"; return 1; }

  # The headers: the folders of every Boost library whose headers the
  # public headers or the sources include, as the project compiles them.
  local probe="$objects/probe.cpp"
  printf '#include <boost/%s>\n' filesystem.hpp system/error_code.hpp version.hpp config.hpp >"$probe"
  local file
  for file in "$probe" "$source"/libs/filesystem/src/*.cpp "$source"/libs/system/src/*.cpp; do
    "$MXENCODE_WINDOWS_DEPS_CXX" -std=c++20 "${includes[@]}" -I "$source/libs/filesystem/src" -MM "$file" || return 1
  done 2>>"$log" | tr ' \\' '\n\n' | grep '/include/boost/' | sed 's|/include/boost/.*|/include|' | sort -u \
    >"$objects/header-roots" || { tail -30 "$log"; return 1; }
  while IFS= read -r root; do
    cp -a "$root/boost" "$prefix/include/"
  done <"$objects/header-roots"
  [ -f "$prefix/include/boost/filesystem.hpp" ] && [ -f "$prefix/include/boost/version.hpp" ] ||
    { echo "Boost's headers were not installed into $prefix/include" >&2; return 1; }
}

# windows_deps_build WORK_DIR: cross-builds and installs libxml2 and
# Boost.Filesystem into WORK_DIR/prefix unless a build of the same sources
# and recipe is there. The unpacked sources stay, as FFmpeg's do.
windows_deps_build() {
  local work="$1"
  mkdir -p "$work"
  work="$(realpath "$work")"
  ensure_packages "${MXENCODE_WINDOWS_DEPS_PACKAGES[@]}"
  local prefix="$work/prefix" stamp="$work/prefix/.mxencode-build"
  local boost_package libxml2_version boost_version wanted
  boost_package="$(windows_deps_boost_package)"
  # What the build would be made of: the source versions apt offers now
  # (the private lists are read once) and the recipe.
  debian_source_configure "$work/apt" || return 1
  local options
  mapfile -t options < <(debian_source_apt_options "$work/apt")
  libxml2_version="$(apt-cache "${options[@]}" showsrc libxml2 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)"
  boost_version="$(apt-cache "${options[@]}" showsrc "$boost_package" 2>/dev/null |
                     sed -n 's/^Version: //p' | sort -V | tail -1)"
  wanted="recipe $MXENCODE_WINDOWS_DEPS_RECIPE libxml2 $libxml2_version $boost_package $boost_version"
  wanted+=" ${MXENCODE_WINDOWS_LIBXML2_OPTIONS[*]}"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    echo "== libxml2 and Boost.Filesystem for Windows: cached in $prefix"
    return 0
  fi
  local started=$SECONDS
  echo "== libxml2 and Boost.Filesystem for Windows: building into $prefix"
  rm -rf "$prefix" "$work/source" "$work/objects"
  local libxml2_source boost_source
  libxml2_source="$(debian_source_fetch "$work/apt" "$work/source/libxml2" libxml2)" &&
    boost_source="$(debian_source_fetch "$work/apt" "$work/source/boost" "$boost_package")" || return 1
  local fetched=$SECONDS
  windows_deps_libxml2 "$libxml2_source" "$work" "$prefix" || return 1
  local libxml2_built=$SECONDS
  windows_deps_boost "$boost_source" "$work" "$prefix" || return 1
  rm -rf "$work/objects"
  echo "$wanted" >"$stamp"
  echo "== libxml2 and Boost.Filesystem for Windows: built in $((SECONDS - started)) s (sources" \
    "$((fetched - started)) s, libxml2 $((libxml2_built - fetched)) s, Boost $((SECONDS - libxml2_built)) s)"
}
