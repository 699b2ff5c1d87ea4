# The fuzz targets: each NAME is fuzz/NAME_fuzzer.cpp (its
# LLVMFuzzerTestOneInput) linked with the support library, its seeds in
# fuzz/corpus/NAME, its dictionary fuzz/dict/NAME.dict and the inputs of
# faults found and fixed in fuzz/regressions/NAME. Shared by the libFuzzer
# build (fuzz/CMakeLists.txt) and the replay tests (fuzz/replay.cmake).
set(MXENCODE_FUZZ_TARGETS wav y4m test_url platform_text properties_text cli_args exporters transcode)
# Targets of an optional plugin library, as NAME=LIBRARY: built only where
# the library is (the FFmpeg-based plugins are left out of builds without
# FFmpeg).
set(MXENCODE_OPTIONAL_FUZZ_TARGETS av_importer=mxav)
foreach(entry ${MXENCODE_OPTIONAL_FUZZ_TARGETS})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 library)
  if(TARGET ${library})
    list(APPEND MXENCODE_FUZZ_TARGETS ${name})
    set(MXENCODE_FUZZ_LIBRARY_${name} ${library})
  endif()
endforeach()
set(MXENCODE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(mxfuzz_support STATIC ${MXENCODE_FUZZ_DIR}/fuzz_support.cpp)
target_include_directories(mxfuzz_support PUBLIC ${MXENCODE_FUZZ_DIR})
target_link_libraries(mxfuzz_support PUBLIC mxencode_commands mxmedia mxencode_cli mxcore)

# mxencode_fuzz_executable(TARGET NAME [EXTRA_SOURCES...])
function(mxencode_fuzz_executable target name)
  add_executable(${target} ${MXENCODE_FUZZ_DIR}/${name}_fuzzer.cpp ${ARGN})
  target_link_libraries(${target} PRIVATE mxfuzz_support ${MXENCODE_FUZZ_LIBRARY_${name}})
endfunction()
