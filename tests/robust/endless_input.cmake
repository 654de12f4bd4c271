# PROGRAM with /dev/zero as its genotype file: a NUL byte is no part of any
# value, so the run ends at once with a message naming the value, instead of
# scanning an endless token at 100 % CPU.
execute_process(
  COMMAND ${PROGRAM} /dev/zero 1000 1000 500 500 0.05 0
  OUTPUT_VARIABLE out
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 10)
set(expected "genotype file '/dev/zero', line 1: value #1 (individual 0, SNP 0) holds a NUL byte")
string(FIND "${errors}" "${expected}" found)
if(NOT status EQUAL 1 OR found EQUAL -1)
  message(FATAL_ERROR "/dev/zero: ${PROGRAM} ended with '${status}' (1 expected, within 10 s); "
                      "standard error:\n${errors}")
endif()
