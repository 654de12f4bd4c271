# pairscan-cuda on the shipped example: with a usable GPU the report must be
# examples/example.out; without one the run must end, as documented, with the
# banner, "Error setting CUDA DEVICE" and exit status 1.
file(READ ${SOURCE_DIR}/examples/example.args args)
string(STRIP "${args}" args)
separate_arguments(args UNIX_COMMAND "${args}")
execute_process(
  COMMAND ${PROGRAM} ${SOURCE_DIR}/examples/example.txt ${args}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
file(READ ${SOURCE_DIR}/examples/example.out expected)
if(status EQUAL 0 AND actual STREQUAL expected)
  message(STATUS "pairscan-cuda ran on a GPU and printed the expected report")
  return()
endif()
string(REGEX MATCH "^[^\n]*\n" banner "${expected}")
if(status EQUAL 1 AND actual STREQUAL "${banner}Error setting CUDA DEVICE\n")
  message(STATUS "no usable GPU: pairscan-cuda reported that it cannot select the device")
  return()
endif()
message(FATAL_ERROR "pairscan-cuda exited with ${status} and printed:\n${actual}")
