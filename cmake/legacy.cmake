# The legacy component framework (KX), the XML layer it reads descriptions
# with, and the library's bridge to it. They need Boost.Filesystem and
# libxml2; a build without them leaves all three out, and the library's
# legacy sources with them. The Windows cross-build finds static builds of
# both (scripts/lib/windows_deps.sh) in a prefix that PKG_CONFIG_LIBDIR names.
#
# Included between the library's source listing and its targets; the links of
# the library's targets are made once the whole project is read.
if(WIN32)
  # Static libraries: no DLLs of theirs to ship beside the command.
  set(Boost_USE_STATIC_LIBS ON)
endif()
find_package(Boost QUIET COMPONENTS filesystem system)
find_package(LibXml2 QUIET)
# A static libxml2 on Windows is compiled against without dllimport, which its
# headers declare unless LIBXML_STATIC is defined.
if(WIN32 AND LibXml2_FOUND AND LIBXML2_LIBRARY MATCHES "\\.a$" AND NOT LIBXML2_LIBRARY MATCHES "\\.dll\\.a$")
  set_property(TARGET LibXml2::LibXml2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBXML_STATIC)
endif()

if(Boost_FOUND AND LibXml2_FOUND)
  set(MXENCODE_HAVE_LEGACY ON)

  # XML reading and writing (namespace mxcore::xml), for the framework and the library.
  file(GLOB MXXML_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/mxcore/xml/*.cpp)
  add_library(mxxml STATIC ${MXXML_SOURCES})
  target_link_libraries(mxxml PUBLIC mxcore PRIVATE LibXml2::LibXml2)

  # The framework: a shared library, so the component factories registered by
  # a host or a test are the ones the library's chains find.
  file(GLOB KX_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/kx/*.cpp)
  add_library(kx SHARED ${KX_SOURCES})
  target_include_directories(kx PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                       $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(kx PUBLIC mxcore PRIVATE mxxml Boost::filesystem Boost::system)
  if(WIN32)
    set_target_properties(kx PROPERTIES PREFIX "" IMPORT_PREFIX "")
    # The DLL exports its own symbols only, not those of the static libraries
    # linked into it (libxml2's would clash with the copy a host links).
    target_link_options(kx PRIVATE -Wl,--exclude-libs,ALL)
  endif()

  # Test components: an importer, a pass filter and an exporter.
  file(GLOB KXTESTKIT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/plugins/kxtestkit/*.cpp)
  add_library(kxtestkit STATIC ${KXTESTKIT_SOURCES})
  target_include_directories(kxtestkit PUBLIC ${PROJECT_SOURCE_DIR}/plugins)
  target_link_libraries(kxtestkit PUBLIC kx)

  function(mxencode_link_legacy)
    set_target_properties(kx PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${MXENCODE_SOVERSION})
    # The bridge's exported header (og_chain.h) names the framework's classes.
    target_link_libraries(mxencode_objects PUBLIC kx PRIVATE mxxml Boost::filesystem Boost::system)
    target_link_libraries(mxencode PUBLIC kx PRIVATE mxxml Boost::filesystem Boost::system)
    target_link_libraries(mxencode_internal PUBLIC kx mxxml Boost::filesystem Boost::system)
    # A host that uses none of the framework's classes itself links the
    # library alone: the library finds the framework beside it.
    if(NOT WIN32)
      set_target_properties(mxencode PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL mxencode_link_legacy)
else()
  set(MXENCODE_HAVE_LEGACY OFF)
  message(STATUS "mxencode: legacy component bridge left out (Boost.Filesystem or libxml2 not found)")
  list(FILTER MXENCODE_SOURCES EXCLUDE REGEX "/(og_[^/]*|constraint_enum)\\.cpp$")
endif()
