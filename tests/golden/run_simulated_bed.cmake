# pairscan-simulate --bed writes a fileset whose report is the text
# matrix's: the same data, read through the .bed/.bim/.fam path with the
# counts taken from the fileset.
set(prefix ${WORK_DIR}/simulated_bed)
execute_process(
  COMMAND ${SIMULATE} --individuals 203 --snps 260 --cases 97 --plant 5:200 --effect 0.8
          --missing-rate 0.03 --seed 4 --out ${prefix} --bed
  RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pairscan-simulate --bed exited with ${status}")
endif()
execute_process(COMMAND ${PROGRAM} ${prefix}.txt 203 260 97 106 2 0
                OUTPUT_VARIABLE from_text RESULT_VARIABLE text_status ERROR_QUIET)
execute_process(COMMAND ${PROGRAM} --bfile ${prefix} --alpha 2
                OUTPUT_VARIABLE from_bed RESULT_VARIABLE bed_status ERROR_QUIET)
if(NOT text_status EQUAL 0 OR NOT bed_status EQUAL 0)
  message(FATAL_ERROR "exit statuses ${text_status} (text) and ${bed_status} (--bfile)")
endif()
if(NOT from_text STREQUAL from_bed)
  message(FATAL_ERROR "the fileset's report differs from the matrix's:\n${from_bed}")
endif()
if(NOT from_bed MATCHES "\n5\t[^\n]*\t200\t")
  message(FATAL_ERROR "the planted pair (5, 200) is not reported")
endif()
