# Unit tests: every tests/unit/*.cpp goes into one GoogleTest binary.
# (Tests labelled `waits` spend most of their time waiting on a window, a display
# or a terminal, not computing: make.sh runs them beside the others.)
find_package(GTest REQUIRED)
file(GLOB ZAN_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
if(ZAN_UNIT_SOURCES)
  add_executable(zan-unit ${ZAN_UNIT_SOURCES})
  target_link_libraries(zan-unit PRIVATE zanbootgen zanrt GTest::gtest GTest::gtest_main)
  # GoogleTest's header is most of what a test file compiles: it and the
  # headers nearly every test includes are parsed once, not once a file.
  # (Not under ccache: it caches no file compiled with a precompiled header
  # unless told to be sloppy, and then hashes the whole header at every call.)
  if(NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    target_precompile_headers(zan-unit PRIVATE <gtest/gtest.h> <algorithm> <cstring> <string> <vector>
                              ${CMAKE_SOURCE_DIR}/runtime/collector.h ${CMAKE_SOURCE_DIR}/runtime/memory.h)
  endif()
  # The tests' own code needs no more than -O1 to run them quickly; at -O2 it
  # took half the release build's processor time. (The runtime it tests is
  # built as zan is.)
  target_compile_options(zan-unit PRIVATE $<$<CONFIG:Release>:-O1>)
  # The boot scripts in their order, for the test that boots from them.
  string(REPLACE ";" "|" ZAN_BOOT_SCRIPT_LIST "${ZAN_BOOT_SCRIPTS}")
  target_compile_definitions(zan-unit PRIVATE ZAN_BOOT_SCRIPT_LIST="${ZAN_BOOT_SCRIPT_LIST}")
  # ctest runs a suite at a time, each in a process of its own: most of a
  # test's time in a process to itself went to starting it (the dynamic
  # loader and a hundred libraries), some ten times what its test took.
  # tests/unit/test_isolation.cpp gives each test the collector state it
  # would have had alone. (The list is read from zan-unit after each build.)
  set(ZAN_UNIT_SUITES ${CMAKE_BINARY_DIR}/zan-unit-suites.cmake)
  add_custom_command(TARGET zan-unit POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DUNIT=$<TARGET_FILE:zan-unit> -DOUT=${ZAN_UNIT_SUITES}
            -P ${CMAKE_SOURCE_DIR}/tests/unit_suites.cmake
    BYPRODUCTS ${ZAN_UNIT_SUITES}
    VERBATIM)
  set(ZAN_UNIT_INCLUDE ${CMAKE_BINARY_DIR}/zan-unit-include.cmake)
  file(WRITE ${ZAN_UNIT_INCLUDE}
       "if(EXISTS [=[${ZAN_UNIT_SUITES}]=])\n  include([=[${ZAN_UNIT_SUITES}]=])\n"
       "else()\n  add_test(zan-unit_NOT_BUILT zan-unit_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ZAN_UNIT_INCLUDE})
endif()

# Script tests: every tests/scripts/*.zan runs under zan, plainly and with the collector stressed.
# Each runs as one script made at build time in the build directory: its header, the shared
# harness, then its own code (tests/scripts/README.md).
file(GLOB ZAN_SCRIPT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scripts/*.zan
     ${CMAKE_SOURCE_DIR}/tests/scripts/console/*.zan)
set(ZAN_HARNESS ${CMAKE_SOURCE_DIR}/tests/scripts/harness.zan)
set(ZAN_COMBINE ${CMAKE_SOURCE_DIR}/tests/scripts/combine.cmake)
list(REMOVE_ITEM ZAN_SCRIPT_TESTS ${ZAN_HARNESS})
set(ZAN_COMBINED_SCRIPTS)
foreach(script ${ZAN_SCRIPT_TESTS})
  get_filename_component(name ${script} NAME_WE)
  file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${script})
  set(combined ${CMAKE_BINARY_DIR}/script-tests/${name}.zan)
  add_custom_command(
    OUTPUT ${combined}
    COMMAND ${CMAKE_COMMAND} -DHARNESS=${ZAN_HARNESS} -DTEST=${script} -DNAME=${shown}
            -DOUT=${combined} -P ${ZAN_COMBINE}
    DEPENDS ${ZAN_HARNESS} ${script} ${ZAN_COMBINE})
  list(APPEND ZAN_COMBINED_SCRIPTS ${combined})
  add_test(NAME script.${name} COMMAND zan ${combined}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scripts)
  add_test(NAME gc-stress.${name} COMMAND zan ${combined}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scripts)
  set_tests_properties(gc-stress.${name} PROPERTIES ENVIRONMENT "ZAN_GC_STRESS=7")
endforeach()
add_custom_target(zan-script-tests ALL DEPENDS ${ZAN_COMBINED_SCRIPTS})
# The date tests again in a zone a quarter hour off the hour and in one half an
# hour west of it.
foreach(zone Asia/Kathmandu Pacific/Marquesas)
  string(REPLACE "/" "-" zone_name ${zone})
  add_test(NAME script.date-${zone_name} COMMAND zan ${CMAKE_BINARY_DIR}/script-tests/date.zan
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scripts)
  set_tests_properties(script.date-${zone_name} PROPERTIES ENVIRONMENT "TZ=${zone}")
endforeach()
# Work that once grew with the square of its input must finish well within this.
# The debug build checks the whole heap after every collection, which under the
# stress mode costs far more than the work itself: it gets a looser limit. The
# release limit leaves room for a machine busy with other builds and tests (the
# stressed run takes about 3 s of CPU time, and over 60 s of wall time on a machine
# running several test suites at once; a quadratic case takes many minutes).
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set_tests_properties(script.linear_time gc-stress.linear_time PROPERTIES TIMEOUT 400)
else()
  set_tests_properties(script.linear_time gc-stress.linear_time PROPERTIES TIMEOUT 180)
endif()
# Generated programs run as usual and by the tree walk alone must print the same.
foreach(mode plain gc-stress)
  add_test(NAME differential.${mode}
           COMMAND ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan>
                   -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/differential/programs.zan
                   -P ${CMAKE_SOURCE_DIR}/tests/differential/compare.cmake)
endforeach()
set_tests_properties(differential.gc-stress PROPERTIES ENVIRONMENT "ZAN_GC_STRESS=7")
# The same with every block run by its form (ZAN_FORMS=1), against the walk.
add_test(NAME differential.forms
         COMMAND ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan>
                 -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/differential/programs.zan
                 -P ${CMAKE_SOURCE_DIR}/tests/differential/compare.cmake)
set_tests_properties(differential.forms PROPERTIES ENVIRONMENT "ZAN_FORMS=1;ZAN_GC_STRESS=7")
# The release build's tests take more: the generated programs of many seeds
# under collector stress (two that once crashed, and two more a day in each of
# four parts: 10-15 s of processor time a seed, under 2.5 minutes in all), and
# every script test again by the tree walk alone (ZAN_WALK=1, about 45 s) and by
# forms alone (ZAN_FORMS=1, as long).
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(fixed_seeds 38 3062 "" "")
  foreach(part 0 1 2 3)
    list(GET fixed_seeds ${part} fixed)
    add_test(NAME differential.seeds-${part}
             COMMAND ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan> "-DSEEDS=${fixed}" -DCOUNT=2 -DSLOT=${part} -DSLOTS=4
                     -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/differential/programs.zan
                     -P ${CMAKE_SOURCE_DIR}/tests/differential/seeds.cmake)
    set_tests_properties(differential.seeds-${part} PROPERTIES ENVIRONMENT "ZAN_GC_STRESS=7" COST 100)
  endforeach()
  foreach(script ${ZAN_SCRIPT_TESTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME walk.${name} COMMAND zan ${CMAKE_BINARY_DIR}/script-tests/${name}.zan
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scripts)
    set_tests_properties(walk.${name} PROPERTIES ENVIRONMENT "ZAN_WALK=1")
    add_test(NAME forms.${name} COMMAND zan ${CMAKE_BINARY_DIR}/script-tests/${name}.zan
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scripts)
    set_tests_properties(forms.${name} PROPERTIES ENVIRONMENT "ZAN_FORMS=1")
  endforeach()
endif()
add_test(NAME script-combine
         COMMAND ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan> -DHARNESS=${ZAN_HARNESS}
                 -DCOMBINE=${ZAN_COMBINE} -DDIR=${CMAKE_BINARY_DIR}/script-combine-check
                 -P ${CMAKE_SOURCE_DIR}/tests/scripts/combine_check.cmake)

# Scripts that check exit statuses and printed text (tests/scripts/exits/).
file(GLOB ZAN_EXIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scripts/exits/*.zan)
foreach(script ${ZAN_EXIT_TESTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME exit.${name}
           COMMAND ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan> -DSCRIPT=${script}
                   -P ${CMAKE_SOURCE_DIR}/tests/scripts/expect_exit.cmake)
endforeach()

# Start-up with the collector stressed at several paces: the run values and the
# script's arguments are made while collections move and free series.
foreach(level 1 2 3 4 5 6 11 13)
  add_test(NAME gc-stress.start-${level}
           COMMAND ${CMAKE_COMMAND} -E env ZAN_GC_STRESS=${level}
                   ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan>
                   -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/scripts/exits/command_line_args.zan
                   -P ${CMAKE_SOURCE_DIR}/tests/scripts/expect_exit.cmake)
endforeach()

# The saved heap depends on the build alone: made again in another directory,
# environment and address layout, it is the same bytes.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/heapgen-again)
add_test(NAME heapgen-reproducible
         COMMAND sh -c "cd \"$2\" && env -i HOME=/nonexistent ASAN_OPTIONS=detect_leaks=0 \"$0\" heap.again && cmp heap.again \"$1\""
                 $<TARGET_FILE:zan-heapgen> ${CMAKE_BINARY_DIR}/generated/heap.snapshot
                 ${CMAKE_BINARY_DIR}/heapgen-again)

# The old generation off (ZAN_GC_OLD=0: every collection full, as under valgrind)
# gives the same results.
foreach(name series hash functions files objects)
  add_test(NAME gc-old-off.${name} COMMAND zan ${CMAKE_BINARY_DIR}/script-tests/${name}.zan
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scripts)
  set_tests_properties(gc-old-off.${name} PROPERTIES ENVIRONMENT "ZAN_GC_OLD=0;ZAN_GC_STRESS=7")
endforeach()
add_test(NAME gc-old-off.old-writes
         COMMAND ${CMAKE_COMMAND} -E env ZAN_GC_OLD=0
                 ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan>
                 -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/scripts/exits/old_writes.zan
                 -P ${CMAKE_SOURCE_DIR}/tests/scripts/expect_exit.cmake)
# Plain valgrind runs zan: it cannot resume a write that faulted on a read-only
# page, so zan leaves the old generation off under it. (Not with a sanitizer's
# runtime linked in, which valgrind cannot run.)
find_program(ZAN_VALGRIND valgrind)
if(ZAN_VALGRIND AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  add_test(NAME valgrind.old-writes
           COMMAND ${ZAN_VALGRIND} -q --error-exitcode=99 $<TARGET_FILE:zan>
                   ${CMAKE_SOURCE_DIR}/tests/scripts/exits/old_writes.zan)
  add_test(NAME valgrind.callgrind
           COMMAND ${ZAN_VALGRIND} -q --tool=callgrind --callgrind-out-file=/dev/null $<TARGET_FILE:zan>
                   ${CMAKE_SOURCE_DIR}/tests/scripts/exits/old_writes.zan)
endif()
# Under an address-space limit the node table is reserved smaller, and nodes
# past the first frames still work. (Not with a sanitizer, whose shadow memory
# needs the address space.)
if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  add_test(NAME address-limit.many-nodes
           COMMAND sh -c "ulimit -v 3000000 && exec \"$0\" \"$1\"" $<TARGET_FILE:zan>
                   ${CMAKE_SOURCE_DIR}/tests/scripts/exits/many_nodes.zan)
  set_tests_properties(address-limit.many-nodes PROPERTIES PASS_REGULAR_EXPRESSION "50000 kept")
  # Running out of memory there: the error is caught each time and the script
  # goes on; uncaught, it is reported as usual.
  foreach(name out_of_memory out_of_memory_uncaught out_of_memory_blocks)
    add_test(NAME address-limit.${name}
             COMMAND sh -c "ulimit -v 1000000 && exec \"$0\" \"$1\"" $<TARGET_FILE:zan>
                     ${CMAKE_SOURCE_DIR}/tests/scripts/limits/${name}.zan)
  endforeach()
  set_tests_properties(address-limit.out_of_memory PROPERTIES PASS_REGULAR_EXPRESSION "all caught"
                       FAIL_REGULAR_EXPRESSION "FAIL|Runtime Error" TIMEOUT 480)
  set_tests_properties(address-limit.out_of_memory_blocks PROPERTIES PASS_REGULAR_EXPRESSION "all caught"
                       FAIL_REGULAR_EXPRESSION "FAIL|Runtime Error" TIMEOUT 240)
  set_tests_properties(address-limit.out_of_memory_uncaught PROPERTIES
                       PASS_REGULAR_EXPRESSION "\\*\\*\\* Internal Error: not enough memory"
                       FAIL_REGULAR_EXPRESSION "Runtime Error")
endif()

# A whole write that cannot finish leaves the old file: on a full tmpfs (skipped
# where no mount namespace can be made), under a file-size limit, killed midway,
# and for the thru cache; files written in place keep their bytes on a full
# tmpfs; attributes stay; a signal leaves no temporary (tests/scripts/replace/replace.sh).
foreach(case disk-full size-limit killed thru-cache in-place attributes signals)
  add_test(NAME file-replace.${case}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/replace/replace.sh $<TARGET_FILE:zan> ${case})
  set_tests_properties(file-replace.${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# How zan ends on SIGTERM, SIGHUP and SIGINT, an ignored signal, and a reader
# of its output that goes away (tests/scripts/io/signals.sh).
add_test(NAME io-signals COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/io/signals.sh $<TARGET_FILE:zan>)

# The lexer's benchmark driver, run by bench/codecs/lexer_bench.sh.
# It takes the unit tests' stand-ins for pieces not built yet, while there are any.
file(GLOB ZAN_LEXBENCH_STUBS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_stub.cpp)
add_executable(zan-lexbench bench/codecs/lexer_bench.cpp ${ZAN_LEXBENCH_STUBS})
target_link_libraries(zan-lexbench PRIVATE zanrt)

# Standard output: result lines of piped expressions, and a write that fails.
add_test(NAME output-checks
         COMMAND ${CMAKE_COMMAND} -DZAN=$<TARGET_FILE:zan> -DDIR=${CMAKE_SOURCE_DIR}/tests/scripts/io
                 -P ${CMAKE_SOURCE_DIR}/tests/scripts/output_checks.cmake)

# The Are We Fast Yet ports (bench/awfy/), each once at a small size: every
# result verifies, so the ports stay correct as the evaluator changes.
add_test(NAME awfy-check COMMAND zan ${CMAKE_SOURCE_DIR}/bench/awfy/check.zan)

# JSON and CSV against Python's json and csv on generated documents.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME json-csv-peer COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/json_csv_peer.py
           $<TARGET_FILE:zan>)
endif()

# The LZ decoder next to zlib's inflate, run by bench/codecs/codecs.sh.
add_executable(zan-lzbench bench/codecs/codecs_lz.cpp)
target_link_libraries(zan-lzbench PRIVATE zanrt)

# GUI tests (tests/gui/*.zan): combined with the harness like the script tests and run under a
# virtual X server, plainly and with the collector stressed.
find_program(ZAN_XVFB_RUN xvfb-run)
file(GLOB ZAN_GUI_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/*.zan)
# Text measures the same everywhere: a 96 DPI screen, no scaling, and only the DejaVu
# faces (tests/gui/fonts.conf), so the default GUI font is DejaVu Sans 10.
set(ZAN_XVFB_SERVER -s "-screen 0 1280x1024x24 -dpi 96")
set(ZAN_GUI_ENV "GDK_SCALE=1;GDK_DPI_SCALE=1;FONTCONFIG_FILE=${CMAKE_SOURCE_DIR}/tests/gui/fonts.conf")
# Text shown by widgets loads fontconfig's caches, kept until the process ends
# (quietly: tests that want nothing on standard error see nothing of it).
list(APPEND ZAN_GUI_ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan.supp:print_suppressions=0")
# An unoptimised build takes seconds where a release build takes a fraction:
# the tests that time a person's wait say nothing there.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND ZAN_GUI_ENV "ZAN_TEST_UNTIMED=1")
endif()
if(ZAN_XVFB_RUN)
  # Every test has a virtual X server (so a clipboard and a screen) of its own
  # and they run side by side: each looks for a free display from a number of
  # its own, so that two starting at once do not race for the same one.
  set(ZAN_DISPLAY_BASE 120)
  macro(zan_next_display var)
    set(${var} ${ZAN_DISPLAY_BASE})
    math(EXPR ZAN_DISPLAY_BASE "${ZAN_DISPLAY_BASE} + 4")
  endmacro()
  # An input method that reports the caret rectangle it was given; a test picks it
  # with GTK_IM_MODULE_FILE set to ZAN_IM_PROBE_MODULES.
  add_library(zan-im-probe MODULE ${CMAKE_SOURCE_DIR}/tests/gui/im_probe.cpp)
  target_link_libraries(zan-im-probe PRIVATE PkgConfig::GTK3)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/gui-tests/im-probe.cache
       CONTENT "\"$<TARGET_FILE:zan-im-probe>\"\n\"zan-probe\" \"Zan test probe\" \"\" \"\" \"\"\n")
  list(APPEND ZAN_GUI_ENV "ZAN_IM_PROBE_MODULES=${CMAKE_BINARY_DIR}/gui-tests/im-probe.cache")
  foreach(script ${ZAN_GUI_TESTS})
    get_filename_component(name ${script} NAME_WE)
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${script})
    set(combined ${CMAKE_BINARY_DIR}/gui-tests/${name}.zan)
    add_custom_command(
      OUTPUT ${combined}
      COMMAND ${CMAKE_COMMAND} -DHARNESS=${ZAN_HARNESS} -DTEST=${script} -DNAME=${shown}
              -DOUT=${combined} -P ${ZAN_COMBINE}
      DEPENDS ${ZAN_HARNESS} ${script} ${ZAN_COMBINE})
    list(APPEND ZAN_COMBINED_GUI ${combined})
    zan_next_display(plain_display)
    zan_next_display(stress_display)
    add_test(NAME gui.${name}
             COMMAND ${ZAN_XVFB_RUN} -a -n ${plain_display} ${ZAN_XVFB_SERVER} $<TARGET_FILE:zan> ${combined}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui)
    add_test(NAME gui-gc-stress.${name}
             COMMAND ${ZAN_XVFB_RUN} -a -n ${stress_display} ${ZAN_XVFB_SERVER} $<TARGET_FILE:zan> ${combined}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui)
    # No accessibility bridge: there is no bus under xvfb, and the bridge keeps
    # what it allocated for it, which AddressSanitizer builds report as leaks.
    set_tests_properties(gui.${name} PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1;${ZAN_GUI_ENV}")
    set_tests_properties(gui-gc-stress.${name} PROPERTIES ENVIRONMENT "ZAN_GC_STRESS=7;NO_AT_BRIDGE=1;${ZAN_GUI_ENV}")
    # The two runs of one test write the same files in its working directory.
    set_tests_properties(gui.${name} gui-gc-stress.${name} PROPERTIES RESOURCE_LOCK gui-${name})
    set_tests_properties(gui.${name} gui-gc-stress.${name} PROPERTIES LABELS waits)
  endforeach()
  add_custom_target(zan-gui-tests ALL DEPENDS ${ZAN_COMBINED_GUI} zan-im-probe)
else()
  message(STATUS "xvfb-run not found: the GUI tests are left out")
endif()

# The console as a program: piped runs and runs on a pseudo-terminal (keys,
# paste, resize, halt, the history file), compared with the exact output.
if(Python3_FOUND)
  add_test(NAME console-runs COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/console/run.py
           $<TARGET_FILE:zan>)
  set_tests_properties(console-runs PROPERTIES LABELS waits)
  # The console window as the X server sees it: place, typing, pixels, closing.
  if(ZAN_XVFB_RUN)
    foreach(mode plain gc-stress)
      zan_next_display(display)
      add_test(NAME console-window-${mode}
               COMMAND ${ZAN_XVFB_RUN} -a -n ${display} ${ZAN_XVFB_SERVER} ${Python3_EXECUTABLE}
               ${CMAKE_SOURCE_DIR}/tests/console/window.py $<TARGET_FILE:zan>)
      set(env "NO_AT_BRIDGE=1;${ZAN_GUI_ENV}")
      if(mode STREQUAL gc-stress)
        set(env "ZAN_GC_STRESS=7;${env}")
      endif()
      set_tests_properties(console-window-${mode} PROPERTIES ENVIRONMENT "${env}" LABELS waits)
    endforeach()
  endif()
endif()

# zan and zan-bootgen carry the usual protections (fortified where optimised).
find_program(ZAN_READELF readelf)
if(ZAN_READELF)
  set(fortified)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT ZAN_ASAN AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    set(fortified --fortified)
  endif()
  add_test(NAME elf-hardening COMMAND bash ${CMAKE_SOURCE_DIR}/tests/elf/hardening.sh ${fortified}
           $<TARGET_FILE:zan> $<TARGET_FILE:zan-bootgen>)
  # A release zan gathers the functions start-up runs at the start of its code.
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT ZAN_ASAN)
    add_test(NAME elf-start-code COMMAND bash ${CMAKE_SOURCE_DIR}/tests/elf/start_code.sh
             ${CMAKE_SOURCE_DIR}/boot/start_code.ld $<TARGET_FILE:zan>)
  endif()
endif()

# A layer sees its own headers and those below, not those above: the same
# probe, which includes a datatypes/ header, compiles with the datatypes
# layer's header links and not with the runtime layer's.
foreach(layer runtime datatypes)
  add_test(NAME layers.include_from_${layer}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_BINARY_DIR}/layers/${layer}
                   ${CMAKE_SOURCE_DIR}/tests/layers/reach_datatypes.cpp)
endforeach()
set_tests_properties(layers.include_from_runtime PROPERTIES
                     PASS_REGULAR_EXPRESSION "datatypes/string\\.h.*(No such file|not found)")
# No file of a layer includes one of a layer above, relatively either, which
# the header links cannot stop; each layer's archive links against those below
# it alone (tests/layers/). The layers as CMakeLists.txt lists them.
set(layer_folders)
set(layer_archives)
foreach(layer ${ZAN_LAYERS})
  string(REPLACE ";" "," folders "${ZAN_LAYER_${layer}}")
  list(APPEND layer_folders ${layer}=${folders})
  list(APPEND layer_archives ${layer}=$<TARGET_FILE:zan_${layer}>)
endforeach()
add_test(NAME layers.includes
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layers/check_includes.sh ${CMAKE_SOURCE_DIR} ${layer_folders})
# (linked as the build compiled them; the boot image is the one object the
# boot layer needs from outside the layers)
string(REPLACE ";" " " layer_linker "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS} $<$<BOOL:${ZAN_ASAN}>:-fsanitize=address,undefined>")
string(REPLACE ";" " " layer_libraries
       "${ZAN_LAZY_LIBRARIES};${ZLIB_LIBRARIES};-lpthread;-lm;-ldl;$<TARGET_OBJECTS:zanrt>")
foreach(layer ${ZAN_LAYERS})
  add_test(NAME layers.links.${layer}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layers/check_links.sh ${layer}
                   ${CMAKE_BINARY_DIR}/layers-linked "${layer_linker}" "${layer_libraries}" ${layer_archives})
endforeach()
add_test(NAME layers.checks_refuse
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layers/fixtures.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/layers-fixtures "${layer_linker}" "${layer_libraries}"
                 $<TARGET_FILE:zan_runtime> $<TARGET_FILE:zan_datatypes>)

option(ZAN_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(ZAN_FUZZ)
  include(${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.cmake)
endif()

# README.md's examples, typed as a reader would, against the output it shows
# (its windows shown on a virtual display when there is one).
if(Python3_FOUND)
  set(readme_check ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/readme/check.py
      ${CMAKE_SOURCE_DIR}/README.md $<TARGET_FILE:zan>)
  if(ZAN_XVFB_RUN)
    zan_next_display(display)
    add_test(NAME readme-examples COMMAND ${ZAN_XVFB_RUN} -a -n ${display} ${ZAN_XVFB_SERVER} ${readme_check})
    set_tests_properties(readme-examples PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1;${ZAN_GUI_ENV}")
  else()
    add_test(NAME readme-examples COMMAND ${readme_check})
  endif()
endif()

# A clean checkout's ctest knows no test's time and runs them in the order
# above: the longest start first, so that none is left running alone at the
# end while the other cores idle.
foreach(test gc-stress.json_suite differential.gc-stress gc-stress.linear_time gc-stress.json
             gc-stress.preprocessor address-limit.out_of_memory gc-stress.pure_calls script.pure_calls
             file-replace.killed valgrind.old-writes script.linear_time gui-gc-stress.console_view
             gui.console_view console-runs gui-gc-stress.console_driven gui.console_driven)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES COST 100)
  endif()
endforeach()
