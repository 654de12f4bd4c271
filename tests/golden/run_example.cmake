# Runs PROGRAM on the shipped example and compares standard output with the
# expected report byte for byte. The arguments are in examples/example.args.
# With ALLOW_NO_DEVICE (the GPU programs), a run on a machine without a
# usable GPU passes too if it ends as documented: the banner, "Error setting
# CUDA DEVICE" and exit status 1.
file(READ ${SOURCE_DIR}/examples/example.args args)
string(STRIP "${args}" args)
separate_arguments(args UNIX_COMMAND "${args}")
# EMULATOR: the cross build's emulator command, its words joined by '|'.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
  COMMAND ${emulator} ${PROGRAM} ${SOURCE_DIR}/examples/example.txt ${args}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
file(READ ${SOURCE_DIR}/examples/example.out expected)
if(status EQUAL 0 AND actual STREQUAL expected)
  return()
endif()
if(ALLOW_NO_DEVICE)
  string(REGEX MATCH "^[^\n]*\n" banner "${expected}")
  if(status EQUAL 1 AND actual STREQUAL "${banner}Error setting CUDA DEVICE\n")
    message(STATUS "no usable GPU: ${PROGRAM} reported that it cannot select the device")
    return()
  endif()
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/example.actual "${actual}")
message(FATAL_ERROR "${PROGRAM} exited with ${status}; its output differs from "
                    "examples/example.out and is in ${CMAKE_CURRENT_BINARY_DIR}/example.actual")
