# pairscan-annotate on examples/example.out with a .bim of 400 SNPs named
# rs<index> at 1000 * index on chromosome 7: the status and header lines stay
# as they are, and each hit line gains CHR, SNP ID and BP of both SNPs.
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
if(expected STREQUAL report)
  message(FATAL_ERROR "the example report no longer has the hits this test expects")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "annotated report differs:\n${actual}")
endif()
