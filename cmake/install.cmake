# What cmake --install puts under the prefix:
#   bin/      the command (and on Windows the DLLs)
#   lib/      the shared libraries (import libraries on Windows), the stock
#             plugins' static libraries, cmake/mxencode/ and pkgconfig/
#   include/  mxbase/, mxcore/, mxencode/ and mxencode/plugins/ (the stock
#             plugins' registration headers), kx/ (the legacy framework)
#   share/    mxencode/components/: the legacy component descriptions
#   share/bash-completion/completions/mxencode  the command's bash completion
# Every path inside the packages is relative to the prefix, so an installed
# tree may be moved.
include(CMakePackageConfigHelpers)

set(MXENCODE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mxencode)

install(TARGETS mxbase mxcore mxencode EXPORT mxencode-targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mxbase ${PROJECT_SOURCE_DIR}/include/mxcore
                  ${PROJECT_SOURCE_DIR}/include/mxencode
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# The legacy component framework where the build has it, and the component
# descriptions the command lists by default (share/mxencode/components).
if(TARGET kx)
  install(TARGETS kx EXPORT mxencode-targets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/components/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mxencode/components)

# The stock plugins this build has, each with its registration header. The
# test kit is for the project's own tests and stays out.
set(MXENCODE_INSTALLED_PLUGINS "")
foreach(library mxmedia mxconvert mxav)
  if(NOT TARGET ${library})
    continue()
  endif()
  install(TARGETS ${library} EXPORT mxencode-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  get_target_property(header ${library} MXENCODE_REGISTRATION_HEADER)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mxencode/plugins)
  list(APPEND MXENCODE_INSTALLED_PLUGINS ${library})
endforeach()

# The command finds the libraries beside it: bin/../lib.
file(RELATIVE_PATH MXENCODE_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
if(NOT WIN32)
  set_target_properties(mxencode_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${MXENCODE_BIN_TO_LIB}")
endif()
install(TARGETS mxencode_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where bash-completion looks for a command's completion by its name.
install(FILES ${PROJECT_SOURCE_DIR}/tools/mxencode/completion/mxencode.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mxencode)

# The CMake package: find_package(mxencode) gives mxencode::mxencode,
# mxencode::mxcore, mxencode::mxbase and mxencode::<plugin library>.
install(EXPORT mxencode-targets NAMESPACE mxencode:: DESTINATION ${MXENCODE_INSTALL_CMAKEDIR}
        FILE mxencode-targets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mxencodeConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/mxencodeConfig.cmake
                              INSTALL_DESTINATION ${MXENCODE_INSTALL_CMAKEDIR})
# The binary interface holds within one SOVERSION (see the libraries' properties).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(MXENCODE_COMPATIBILITY SameMinorVersion)
else()
  set(MXENCODE_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mxencodeConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY ${MXENCODE_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/mxencodeConfig.cmake ${PROJECT_BINARY_DIR}/mxencodeConfigVersion.cmake
        DESTINATION ${MXENCODE_INSTALL_CMAKEDIR})

# The pkg-config file: the library, its platform layer and the stock media
# plugins (their static library adds nothing a host does not call). The
# FFmpeg-based plugins need the CMake package, which finds FFmpeg for them.
file(RELATIVE_PATH MXENCODE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" MXENCODE_PC_TO_PREFIX "${MXENCODE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/mxencode.pc.in ${PROJECT_BINARY_DIR}/mxencode.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mxencode.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The plugin modules, in the plugin folder beside the platform layer's
# library (bin/ on Windows, where the DLLs are; lib/ elsewhere).
if(MXENCODE_PLUGIN_MODULES)
  if(WIN32)
    set(MXENCODE_PLUGIN_DESTINATION ${CMAKE_INSTALL_BINDIR}/${MXENCODE_PLUGIN_FOLDER})
  else()
    set(MXENCODE_PLUGIN_DESTINATION ${CMAKE_INSTALL_LIBDIR}/${MXENCODE_PLUGIN_FOLDER})
  endif()
  install(TARGETS ${MXENCODE_PLUGIN_MODULES} LIBRARY DESTINATION ${MXENCODE_PLUGIN_DESTINATION}
          RUNTIME DESTINATION ${MXENCODE_PLUGIN_DESTINATION})
endif()
