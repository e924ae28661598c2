# Sources of the MP4 fuzz target, shared by the libFuzzer build (fuzz/) and the
# sanitizer replay of its seeds in the test build (tests/).
set(MIRLA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB MIRLA_FUZZ_BASE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/base/*.cc)
set(MIRLA_MP4_FUZZ_SOURCES
  ${MIRLA_FUZZ_DIR}/mp4_fuzz_target.cc
  ${MIRLA_MP4_SOURCES}
  ${MIRLA_TS_SOURCES}
  ${MIRLA_FUZZ_BASE_SOURCES})
set(MIRLA_MP4_SEED_SOURCES
  ${MIRLA_FUZZ_DIR}/mp4_seeds.cc
  ${PROJECT_SOURCE_DIR}/tests/support/mp4_builder.cc)
set(MIRLA_FUZZ_INCLUDES ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${MIRLA_FUZZ_DIR})
set(MIRLA_FUZZ_LIBS spdlog::spdlog fmt::fmt Threads::Threads)
