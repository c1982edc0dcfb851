# The libFuzzer targets (tests/fuzz/*_fuzz.cpp), built with clang when ZAN_FUZZ
# is on: every target links the sanitized runtime, and `zan-fuzzers` builds
# them all, in parallel. tests/fuzz/run.sh configures, builds and runs them.
file(GLOB ZAN_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
add_custom_target(zan-fuzzers)
foreach(source ${ZAN_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE zanrt)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(zan-fuzzers ${name})
endforeach()
