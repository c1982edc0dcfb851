# Writes OUT, read by ctest: one test a suite of the GoogleTest binary UNIT,
# running that suite's tests in one process of its own.
#   cmake -DUNIT=<zan-unit> -DOUT=<file> -P unit_suites.cmake
execute_process(COMMAND ${UNIT} --gtest_list_tests OUTPUT_VARIABLE listed RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${UNIT} --gtest_list_tests failed (${status}):\n${listed}")
endif()
# A suite's line starts in the first column and its name ends with a dot; its
# tests' lines are indented.
string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\." suites "${listed}")
get_filename_component(dir ${UNIT} DIRECTORY)
set(tests "")
foreach(suite ${suites})
  string(REGEX REPLACE "[\n.]" "" suite "${suite}")
  string(APPEND tests "add_test([=[unit.${suite}]=] [=[${UNIT}]=] [=[--gtest_filter=${suite}.*]=])\n"
         "set_tests_properties([=[unit.${suite}]=] PROPERTIES ENVIRONMENT ZAN_UNIT=1 "
         "WORKING_DIRECTORY [=[${dir}]=])\n")
endforeach()
if(NOT tests)
  message(FATAL_ERROR "${UNIT} listed no test suite:\n${listed}")
endif()
file(WRITE ${OUT} "${tests}")
