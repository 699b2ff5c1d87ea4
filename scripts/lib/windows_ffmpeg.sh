# FFmpeg's libraries for the Windows build: cross-built with MinGW-w64 from
# Debian's own ffmpeg source package (the same release as the Linux
# libraries), with the native components the stock plugins use. Source it and
# call windows_ffmpeg_build WORK_DIR; the prefix it installs into is
# WORK_DIR/prefix, kept between runs.

declare -F ensure_packages >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
declare -F debian_source_fetch >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/debian_source.sh"

MXENCODE_WINDOWS_FFMPEG_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev nasm pkg-config make)

# What the stock plugins ask of FFmpeg: the codecs they decode and encode
# where FFmpeg has a native one (the libopus, libvorbis, libmp3lame, libx264
# and libvpx encoders are outside libraries and stay out), the container
# exporter's muxers, the importer's demuxers, and what those need.
MXENCODE_WINDOWS_FFMPEG_DECODERS=(
  flac aac aac_latm alac vorbis opus mp3 mp3float ac3 ffv1 rawvideo mpeg4 mjpeg prores
  pcm_u8 pcm_s16le pcm_s16be pcm_s24le pcm_s32le pcm_f32le pcm_f64le
  subrip ass ssa webvtt text movtext
)
MXENCODE_WINDOWS_FFMPEG_ENCODERS=(
  flac aac alac ffv1 rawvideo mpeg4 mjpeg prores_ks
  pcm_u8 pcm_s16le pcm_s24le pcm_s32le pcm_f32le pcm_f64le
  subrip ass ssa webvtt text movtext
)
MXENCODE_WINDOWS_FFMPEG_MUXERS=(matroska webm mp4 mov ipod ogg oga opus flac mp3 adts wav avi rawvideo)
MXENCODE_WINDOWS_FFMPEG_DEMUXERS=(matroska mov ogg flac mp3 aac wav avi srt ass webvtt rawvideo)
MXENCODE_WINDOWS_FFMPEG_PARSERS=(aac flac opus vorbis mpegaudio ac3 mpeg4video mjpeg)
MXENCODE_WINDOWS_FFMPEG_PROTOCOLS=(file pipe)

# Bumped when the build below changes in a way the options do not show.
MXENCODE_WINDOWS_FFMPEG_RECIPE=1

# windows_ffmpeg_source WORK_DIR: prints the unpacked source folder, fetching
# it once through a private apt configuration in WORK_DIR/apt.
windows_ffmpeg_source() {
  local work="$1"
  debian_source_fetch "$work/apt" "$work/source" ffmpeg
}

# A comma-separated list of its arguments.
windows_ffmpeg_list() {
  local IFS=,
  echo "$*"
}

# windows_ffmpeg_build WORK_DIR: cross-builds and installs FFmpeg's shared
# libraries into WORK_DIR/prefix unless a build with the same options is
# there.
windows_ffmpeg_build() {
  local work="$1"
  mkdir -p "$work"
  work="$(realpath "$work")"
  ensure_packages "${MXENCODE_WINDOWS_FFMPEG_PACKAGES[@]}"
  local source
  source="$(windows_ffmpeg_source "$work")"
  local prefix="$work/prefix"
  local options=(
    --prefix="$prefix"
    --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32-
    --cc=x86_64-w64-mingw32-gcc-posix --cxx=x86_64-w64-mingw32-g++-posix
    --pkg-config=pkg-config
    --enable-shared --disable-static --disable-programs --disable-doc
    --disable-autodetect --enable-zlib --disable-debug --enable-gpl
    --disable-everything --disable-network --disable-avdevice --disable-avfilter --disable-postproc
    --enable-avcodec --enable-avformat --enable-avutil --enable-swresample --enable-swscale
    --enable-decoder="$(windows_ffmpeg_list "${MXENCODE_WINDOWS_FFMPEG_DECODERS[@]}")"
    --enable-encoder="$(windows_ffmpeg_list "${MXENCODE_WINDOWS_FFMPEG_ENCODERS[@]}")"
    --enable-muxer="$(windows_ffmpeg_list "${MXENCODE_WINDOWS_FFMPEG_MUXERS[@]}")"
    --enable-demuxer="$(windows_ffmpeg_list "${MXENCODE_WINDOWS_FFMPEG_DEMUXERS[@]}")"
    --enable-parser="$(windows_ffmpeg_list "${MXENCODE_WINDOWS_FFMPEG_PARSERS[@]}")"
    --enable-protocol="$(windows_ffmpeg_list "${MXENCODE_WINDOWS_FFMPEG_PROTOCOLS[@]}")"
    --enable-bsfs
  )
  local stamp="$prefix/.mxencode-build"
  local wanted
  wanted="recipe $MXENCODE_WINDOWS_FFMPEG_RECIPE $(basename "$source") ${options[*]}"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    echo "== FFmpeg for Windows: cached in $prefix"
    return 0
  fi
  echo "== FFmpeg for Windows: building $(basename "$source") into $prefix"
  local objects="$work/objects"
  rm -rf "$objects" "$prefix"
  mkdir -p "$objects"
  (cd "$objects" && "$source/configure" "${options[@]}" >"$work/configure.log" 2>&1) || {
    tail -20 "$work/configure.log" "$objects/ffbuild/config.log" 2>/dev/null
    return 1
  }
  make -C "$objects" -j "$JOBS" >"$work/make.log" 2>&1 || { tail -30 "$work/make.log"; return 1; }
  make -C "$objects" install >>"$work/make.log" 2>&1 || { tail -30 "$work/make.log"; return 1; }
  echo "$wanted" >"$stamp"
}
