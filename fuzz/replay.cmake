# The fuzz targets replayed as tests: each target's sources linked with
# replay_main.cpp instead of libFuzzer, run over its seed corpus and its
# regressions, in the normal build and in the AddressSanitizer +
# UndefinedBehaviorSanitizer build (not with ThreadSanitizer: the targets run
# one thread; not on a cross build).
if(NOT MXENCODE_BUILD_TESTS OR CMAKE_CROSSCOMPILING OR MXENCODE_SANITIZE STREQUAL "thread")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/fuzz_targets.cmake)
add_library(mxfuzz_replay_main OBJECT ${MXENCODE_FUZZ_DIR}/replay_main.cpp)
foreach(name ${MXENCODE_FUZZ_TARGETS})
  mxencode_fuzz_executable(replay_${name} ${name} $<TARGET_OBJECTS:mxfuzz_replay_main>)
  add_test(NAME fuzz_replay_${name}
           COMMAND replay_${name} ${MXENCODE_FUZZ_DIR}/corpus/${name} ${MXENCODE_FUZZ_DIR}/regressions/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endforeach()

# The seed maker of the container importer's target (not built by default:
# cmake --build BUILD --target make_av_seeds, then
# BUILD/make_av_seeds fuzz/corpus/av_importer).
if(TARGET mxav)
  add_executable(make_av_seeds EXCLUDE_FROM_ALL ${MXENCODE_FUZZ_DIR}/make_av_seeds.cpp
                 ${PROJECT_SOURCE_DIR}/tests/av/media_maker.cpp)
  target_include_directories(make_av_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/av)
  target_link_libraries(make_av_seeds PRIVATE PkgConfig::MXAV_FFMPEG)
endif()
