# pairscan-annotate on hit lines whose SNP index is all digits but names no
# SNP of the .bim, up to numbers past 2^64 - 1: exit 1 and a message naming
# the line and the index, never an abort.
file(WRITE ${WORK_DIR}/annotate_index.bim "1\trs0\t0\t100\tA\tC\n1\trs1\t0\t200\tA\tC\n")
set(hit_tail "7.216070e-02\t1\t4.850354e-01\t5.855972e+01\t8.926465e-10")
# Each case: the first field of the hit line, then the SNP the message names.
set(cases
    "18446744073709551616|18446744073709551616"  # 2^64
    "99999999999999999999999999999999|99999999999999999999999999999999"
    "18446744073709551615|18446744073709551615"  # 2^64 - 1
    "2|2"
    "000000000000000000000000000000002|2")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 index)
  list(GET fields 1 named)
  file(WRITE ${WORK_DIR}/annotate_index.report "SNP 1   Uni p-value\n${index}\t${hit_tail}\n")
  execute_process(
    COMMAND ${ANNOTATE} ${WORK_DIR}/annotate_index.report ${WORK_DIR}/annotate_index.bim
    OUTPUT_VARIABLE out
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  set(expected "pairscan-annotate: report line 2 names SNP ${named}, but "
               "'${WORK_DIR}/annotate_index.bim' has only 2 SNPs\n")
  string(CONCAT expected ${expected})
  if(NOT status EQUAL 1 OR NOT errors STREQUAL expected)
    message(FATAL_ERROR "index ${index}: pairscan-annotate ended with '${status}' (1 expected); "
                        "standard error:\n${errors}")
  endif()
endforeach()
