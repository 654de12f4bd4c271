# Runs PROGRAM on the shipped example and compares standard output with the
# expected report byte for byte. The arguments are in examples/example.args.
file(READ ${SOURCE_DIR}/examples/example.args args)
string(STRIP "${args}" args)
separate_arguments(args UNIX_COMMAND "${args}")
execute_process(
  COMMAND ${PROGRAM} ${SOURCE_DIR}/examples/example.txt ${args}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
file(READ ${SOURCE_DIR}/examples/example.out expected)
if(NOT actual STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/example.actual "${actual}")
  message(FATAL_ERROR "report differs from examples/example.out; got ${CMAKE_CURRENT_BINARY_DIR}/example.actual")
endif()
