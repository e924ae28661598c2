# Included by tests/CMakeLists.txt: the fuzz target's entry point built with
# the address and undefined-behaviour sanitizers, replaying the seed corpus
# (made at test time from hand-built movies and the media fixtures) and every
# saved input under fuzz/corpus, so past crashes stay fixed.
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
add_executable(mp4_fuzz_replay ${MIRLA_FUZZ_DIR}/replay_main.cc ${MIRLA_MP4_FUZZ_SOURCES} ${MIRLA_MP4_SEED_SOURCES})
target_include_directories(mp4_fuzz_replay PRIVATE ${MIRLA_FUZZ_INCLUDES})
target_compile_options(mp4_fuzz_replay PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
target_link_options(mp4_fuzz_replay PRIVATE -fsanitize=address,undefined)
target_link_libraries(mp4_fuzz_replay PRIVATE ${MIRLA_FUZZ_LIBS})
add_test(NAME mp4_fuzz_seeds
  COMMAND mp4_fuzz_replay --make-seeds ${CMAKE_CURRENT_BINARY_DIR}/mp4-fuzz-seeds ${MIRLA_TEST_MEDIA_DIR}
          ${MIRLA_FUZZ_DIR}/corpus)
set_tests_properties(mp4_fuzz_seeds PROPERTIES FIXTURES_REQUIRED media LABELS unit)
