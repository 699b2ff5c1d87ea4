# Cross-build for Windows x86-64 with MinGW-w64 (POSIX thread model, so that
# std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)


# Libraries built for Windows outside the sysroot (FFmpeg's, made by
# scripts/windows-ffmpeg) are named by PKG_CONFIG_LIBDIR, one PREFIX/lib/pkgconfig
# folder each: their prefixes are roots too, or the libraries pkg-config names
# would be looked for under the sysroot alone.
if(DEFINED ENV{PKG_CONFIG_LIBDIR})
  string(REPLACE ":" ";" _mxencode_pkgconfig_dirs "$ENV{PKG_CONFIG_LIBDIR}")
  foreach(_mxencode_dir ${_mxencode_pkgconfig_dirs})
    get_filename_component(_mxencode_prefix "${_mxencode_dir}/../.." ABSOLUTE)
    list(APPEND CMAKE_FIND_ROOT_PATH ${_mxencode_prefix})
  endforeach()
endif()
