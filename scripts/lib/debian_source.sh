# Debian source packages for the Windows cross-builds, fetched with apt-get
# source through a private apt configuration: deb-src entries made from the
# machine's Debian deb entries, package lists of their own, and nothing of
# the machine's apt setup changed. Source it and call
# debian_source_fetch APT_DIR DEST_DIR PACKAGE.

declare -F ensure_packages >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# debian_source_apt_options APT_DIR: the apt-get options of the private
# configuration in APT_DIR, one a line.
debian_source_apt_options() {
  local apt="$1"
  printf '%s\n' -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d" \
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root"
}

# debian_source_configure APT_DIR: writes the private configuration (a
# deb-src entry for each Debian deb entry of the machine) and reads its
# package lists, once.
debian_source_configure() {
  local apt="$1"
  [ -f "$apt/updated" ] && return 0
  rm -rf "$apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/sources.list"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -q '^URIs:.*debian' "$file" && grep -qE '^Types:(.* )?deb( |$)' "$file" || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' "$file" >>"$apt/sources.list"
  done
  if [ ! -s "$apt/sources.list" ] && [ -z "$(ls -A "$apt/sources.list.d")" ]; then
    echo "no Debian deb entry in /etc/apt to make a deb-src entry of" >&2
    return 1
  fi
  local options
  mapfile -t options < <(debian_source_apt_options "$apt")
  apt-get "${options[@]}" update -qq >&2 || return 1
  touch "$apt/updated"
}

# debian_source_fetch APT_DIR DEST_DIR PACKAGE: unpacks the source package of
# PACKAGE (a source or binary package's name; its patches applied) into the
# folder DEST_DIR holds for it alone, unless it is there, and prints the
# unpacked folder.
debian_source_fetch() {
  local apt="$1" dest="$2" package="$3" dir
  dir="$(find "$dest" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -1)"
  if [ -z "$dir" ]; then
    ensure_packages dpkg-dev >&2
    debian_source_configure "$apt" || return 1
    local options
    mapfile -t options < <(debian_source_apt_options "$apt")
    mkdir -p "$dest"
    # dpkg-source's account of each patch goes to a log beside the tree.
    (cd "$dest" && apt-get "${options[@]}" source -qq "$package" >"$dest.log" 2>&1) ||
      { tail -20 "$dest.log" >&2; return 1; }
    # The unpacked tree is kept; the archives it came from are not needed again.
    find "$dest" -mindepth 1 -maxdepth 1 -type f -delete
    dir="$(find "$dest" -mindepth 1 -maxdepth 1 -type d | head -1)"
  fi
  [ -n "$dir" ] || { echo "apt-get source $package unpacked nothing" >&2; return 1; }
  echo "$dir"
}
