# PROGRAM on the shipped example with OMP_NUM_THREADS far above what the
# machine has: the report is the usual one, and standard error says once how
# many threads the scan uses instead. Unchecked, 100000 overflowed libgomp's
# stack and 50000 failed to create the threads after the report had begun.
file(READ ${SOURCE_DIR}/examples/example.args args)
string(STRIP "${args}" args)
separate_arguments(args UNIX_COMMAND "${args}")
file(READ ${SOURCE_DIR}/examples/example.out expected)
foreach(requested 100000 50000)
  set(ENV{OMP_NUM_THREADS} ${requested})
  execute_process(
    COMMAND ${PROGRAM} ${SOURCE_DIR}/examples/example.txt ${args}
    OUTPUT_VARIABLE actual
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT actual STREQUAL expected)
    message(FATAL_ERROR "OMP_NUM_THREADS=${requested}: ${PROGRAM} exited with '${status}'; "
                        "standard error:\n${errors}\nstandard output:\n${actual}")
  endif()
  string(REGEX MATCHALL "${requested} threads were asked for \\(OMP_NUM_THREADS\\)" warnings
         "${errors}")
  list(LENGTH warnings warning_count)
  if(NOT warning_count EQUAL 1)
    message(FATAL_ERROR "OMP_NUM_THREADS=${requested}: expected one warning about the thread "
                        "count on standard error, got:\n${errors}")
  endif()
endforeach()
