# The example's --out files, drawn by pairscan-plot and checked by the plot
# tests against the files they were drawn from.
set(prefix ${WORK_DIR}/plot_example)
file(READ ${SOURCE_DIR}/examples/example.args args)
string(STRIP "${args}" args)
separate_arguments(args UNIX_COMMAND "${args}")
execute_process(COMMAND ${PROGRAM} ${SOURCE_DIR}/examples/example.txt ${args} --out ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pairscan --out exited with ${status}")
endif()
set(ENV{PAIRSCAN_PLOT_PREFIX} ${prefix})
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tests/plot/test_plot.py ${PLOT} RealRunTest
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the plot checks failed on the example's files")
endif()
