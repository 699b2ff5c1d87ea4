# Shared by the scripts: package installation and the build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# MXENCODE_JOBS caps the build jobs on a shared machine.
JOBS="${MXENCODE_JOBS:-$(nproc)}"

# Debian packages the build and the tests need.
MXENCODE_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libbenchmark-dev
  libboost-filesystem-dev libboost-system-dev
  libxml2-dev
  libswresample-dev libswscale-dev libavutil-dev
  libavformat-dev libavcodec-dev
  ffmpeg jq
  # The farm tests' one-node Slurm cluster.
  slurm-wlm munge
)

# Installs every package of the arguments that is not installed yet.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
  fi
}

# ensure_locale NAME: makes the locale NAME (such as de_DE.UTF-8) available,
# generating it when the machine lacks it.
ensure_locale() {
  local name="$1" canonical
  canonical="$(echo "$name" | sed 's/UTF-8$/utf8/')"
  locale -a 2>/dev/null | grep -qix "$canonical" && return 0
  ensure_packages locales
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "== generating the locale $name"
  grep -q "^$name UTF-8" /etc/locale.gen 2>/dev/null ||
    echo "$name UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# configure_and_build_target BUILD_DIR TARGET [cmake options...]: that target only.
configure_and_build_target() {
  local dir="$1" target="$2"
  shift 2
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target "$target"
}
