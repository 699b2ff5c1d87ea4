# Binary packages of what cmake --install lays out (cmake/install.cmake),
# made with cpack in the build folder:
#   Linux    a .deb for /usr: the libraries, the command, the stock plugins,
#            the headers, the CMake and pkg-config packages; its dependencies
#            (Debian's FFmpeg libraries among them) come from dpkg-shlibdeps.
#   Windows  a .zip: bin/ holds mxencode.exe, the DLLs and every DLL they
#            import that Windows lacks (the MinGW runtime, FFmpeg's libraries),
#            so that the command runs from the unpacked folder alone.
set(CPACK_PACKAGE_NAME mxencode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "mxencode")
set(CPACK_PACKAGE_CONTACT "mxencode developers <mxencode@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Media-transcoding graphs: library, command-line host and stock plugins")
set(CPACK_PACKAGE_DESCRIPTION
    "A C++20 library for building and running media-transcoding jobs as graphs of plugins, its plugin framework, the stock plugins (WAV, Y4M, test signals, converters, containers and codecs), the mxencode command, headers and the CMake and pkg-config packages.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  # One folder, mxencode-<version>-windows-x86_64/, holding bin/, lib/, include/.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

  # The folders the DLLs imported may come from: the compiler's runtime, the
  # MinGW sysroot, and the FFmpeg libraries the plugins were built with.
  set(MXENCODE_DLL_DIRS "")
  foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      get_filename_component(dir "${path}" DIRECTORY)
      get_filename_component(dir "${dir}" REALPATH)
      list(APPEND MXENCODE_DLL_DIRS ${dir})
    endif()
  endforeach()
  foreach(root ${CMAKE_FIND_ROOT_PATH})
    list(APPEND MXENCODE_DLL_DIRS ${root}/bin ${root}/lib)
  endforeach()
  # The plugins link FFmpeg's import libraries in lib/; the DLLs are in bin/ beside it.
  foreach(ffmpeg PkgConfig::MXAV_FFMPEG PkgConfig::MXCONVERT_FFMPEG)
    if(NOT TARGET ${ffmpeg})
      continue()
    endif()
    get_target_property(libraries ${ffmpeg} INTERFACE_LINK_LIBRARIES)
    foreach(library ${libraries})
      if(IS_ABSOLUTE "${library}")
        get_filename_component(dir "${library}" DIRECTORY)
        get_filename_component(parent "${dir}" DIRECTORY)
        list(APPEND MXENCODE_DLL_DIRS ${parent}/bin ${dir})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES MXENCODE_DLL_DIRS)

  find_program(MXENCODE_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump objdump REQUIRED)
  set(MXENCODE_STRIP_RUNTIME "")
  if(CMAKE_STRIP)
    set(MXENCODE_STRIP_RUNTIME ${CMAKE_STRIP})
  endif()
  # Runs after the command and the DLLs are installed (this file is included
  # after cmake/install.cmake); stripped when the install strips (cpack does).
  install(CODE "
    set(strip \"\")
    if(CMAKE_INSTALL_DO_STRIP)
      set(strip \"${MXENCODE_STRIP_RUNTIME}\")
    endif()
    execute_process(COMMAND \"${CMAKE_COMMAND}\"
                      \"-DMXENCODE_RUNTIME_DIR=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
                      \"-DMXENCODE_OBJDUMP=${MXENCODE_OBJDUMP}\"
                      \"-DMXENCODE_DLL_DIRS=${MXENCODE_DLL_DIRS}\"
                      \"-DMXENCODE_STRIP=\${strip}\"
                      -P \"${CMAKE_CURRENT_LIST_DIR}/windows_runtime_dlls.cmake\"
                    COMMAND_ERROR_IS_FATAL ANY)
  ")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # What a host built against the package needs beside it: the CMake package
  # and the plugin libraries find FFmpeg's development files through pkg-config.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
      "cmake, pkg-config, g++, libavformat-dev, libavcodec-dev, libavutil-dev, libswresample-dev, libswscale-dev")
endif()

include(CPack)
