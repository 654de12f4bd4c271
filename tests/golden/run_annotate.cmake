# pairscan-annotate on examples/example.out with a .bim of 400 SNPs named
# rs<index> at 1000 * index on chromosome 7: the status and header lines stay
# as they are, the header lines gain the six names, and each hit line gains
# CHR, SNP ID and BP of both SNPs. A .bim of another SNP count is refused.
set(bim "")
foreach(snp RANGE 0 399)
  math(EXPR position "${snp} * 1000")
  string(APPEND bim "7\trs${snp}\t0\t${position}\tA\tC\n")
endforeach()
file(WRITE ${WORK_DIR}/annotate.bim "${bim}")
execute_process(
  COMMAND ${ANNOTATE} ${SOURCE_DIR}/examples/example.out ${WORK_DIR}/annotate.bim
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pairscan-annotate exited with ${status}")
endif()
file(READ ${SOURCE_DIR}/examples/example.out report)
string(REPLACE "180\t4.850354e-01\t5.855972e+01\t8.926465e-10\n"
               "180\t4.850354e-01\t5.855972e+01\t8.926465e-10\t7\trs20\t20000\t7\trs180\t180000\n"
               expected "${report}")
string(REPLACE "330\t1.807462e-01\t5.680104e+01\t1.969076e-09\n"
               "330\t1.807462e-01\t5.680104e+01\t1.969076e-09\t7\trs90\t90000\t7\trs330\t330000\n"
               expected "${expected}")
string(REPLACE "Chi-Square      P-value\n"
               "Chi-Square      P-value\tCHR 1\tSNP ID 1\tBP 1\tCHR 2\tSNP ID 2\tBP 2\n"
               expected "${expected}")
string(REPLACE "########        ########\n"
               "########        ########\t#####\t########\t####\t#####\t########\t####\n"
               expected "${expected}")
if(expected STREQUAL report)
  message(FATAL_ERROR "the example report no longer has the hits this test expects")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "annotated report differs:\n${actual}")
endif()

file(WRITE ${WORK_DIR}/short.bim "7\trs0\t0\t0\tA\tC\n")
execute_process(
  COMMAND ${ANNOTATE} ${SOURCE_DIR}/examples/example.out ${WORK_DIR}/short.bim
  OUTPUT_QUIET ERROR_VARIABLE short_error
  RESULT_VARIABLE short_status)
if(NOT short_status EQUAL 1 OR NOT short_error MATCHES "run with 400 SNPs, but .* has 1")
  message(FATAL_ERROR "a .bim of 1 SNP for a 400-SNP report: status ${short_status}, ${short_error}")
endif()
