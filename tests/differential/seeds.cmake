# Runs compare.cmake (ZAN, SCRIPT) once for each generator seed: the seeds in
# SEEDS, then COUNT seeds of a range that moves on every day (the SLOT-th of
# SLOTS such ranges), so that CI meets new programs while a failure names a
# seed that fails again (tests/differential/sweep.sh ZAN SEED SEED). The
# environment (ZAN_GC_STRESS) is passed on. A seed whose programs poke a loop
# count into a very long loop is noted and skipped after a minute.
string(TIMESTAMP now "%s" UTC)
math(EXPR first "10000 + ((${now} / 86400 % 1000) * ${SLOTS} + ${SLOT}) * ${COUNT}")
math(EXPR last "${first} + ${COUNT} - 1")
set(seeds ${SEEDS})
foreach(seed RANGE ${first} ${last})
  list(APPEND seeds ${seed})
endforeach()
set(failed "")
foreach(seed ${seeds})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ZAN_SEED=${seed}
                          ${CMAKE_COMMAND} -DZAN=${ZAN} -DSCRIPT=${SCRIPT}
                          -P ${CMAKE_CURRENT_LIST_DIR}/compare.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(status MATCHES "timeout")
    message("seed ${seed}: did not finish in a minute")
  elseif(NOT status EQUAL 0)
    message("seed ${seed}:\n${out}${err}")
    list(APPEND failed ${seed})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "seeds whose programs differ or fail: ${failed}")
endif()
message("seeds compared: ${seeds}")
