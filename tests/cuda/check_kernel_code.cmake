# The GPU kernels' code against what would make the statistic inexact.
# Compiles src/engine/cuda/cuda_kernels.cu with the build's flags for each
# architecture and fails on a fused multiply-add in single or double
# precision (fma.rn.f32, fma.rn.f64, mad.f32: the interaction bound is in
# double), a flush to zero (.ftz) or an approximate operation (.approx) in
# the PTX, on PTX without the correctly rounded division (div.rn.f32), and
# on a kernel with a stack frame (its state belongs in registers). With cuobjdump, the PTX
# embedded in the program itself is read as well.
#
#   cmake -DNVCC=... -DSOURCE=... -DINCLUDE_DIR=... -DFLAGS="a|b" \
#         -DARCHITECTURES="75|80|90" -DWORK_DIR=... [-DCUOBJDUMP=... -DPROGRAM=...] -P this
string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" architectures "${ARCHITECTURES}")
set(failures "")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Appends to `failures` what is wrong with the PTX text `ptx` from `where`.
function(check_ptx ptx where)
  foreach(pattern "fma\\.[a-z.]*f(32|64)" "mad\\.[a-z.]*f(32|64)" "\\.ftz" "\\.approx")
    if(ptx MATCHES "${pattern}")
      string(REGEX MATCHALL "[^\n]*${pattern}[^\n]*" lines "${ptx}")
      list(GET lines 0 first)
      string(STRIP "${first}" first)
      list(LENGTH lines count)
      set(failures "${failures}\n${where}: ${count} instruction(s) like '${first}'")
    endif()
  endforeach()
  if(NOT ptx MATCHES "div\\.rn\\.f32")
    set(failures "${failures}\n${where}: no div.rn.f32, the correctly rounded division")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(arch ${architectures})
  set(ptx_file "${WORK_DIR}/cuda_kernels_${arch}.ptx")
  execute_process(
    COMMAND "${NVCC}" ${flags} -std=c++17 "-I${INCLUDE_DIR}" -arch=compute_${arch} -ptx "${SOURCE}"
            -o "${ptx_file}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nvcc -ptx for compute_${arch} failed:\n${errors}")
  endif()
  file(READ "${ptx_file}" ptx)
  check_ptx("${ptx}" "PTX for compute_${arch}")

  execute_process(
    COMMAND "${NVCC}" ${flags} -std=c++17 "-I${INCLUDE_DIR}" -arch=sm_${arch} -Xptxas -v -cubin
            "${SOURCE}" -o "${WORK_DIR}/cuda_kernels_${arch}.cubin"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE report)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nvcc -cubin for sm_${arch} failed:\n${report}")
  endif()
  string(REGEX MATCHALL "[0-9]+ bytes stack frame" frames "${output}${report}")
  if(NOT frames)
    set(failures "${failures}\nsm_${arch}: ptxas -v reported no stack frames:\n${report}")
  endif()
  foreach(frame ${frames})
    if(NOT frame STREQUAL "0 bytes stack frame")
      set(failures "${failures}\nsm_${arch}: a kernel with ${frame}")
    endif()
  endforeach()
  message(STATUS "compute_${arch} / sm_${arch}: ${frames}")
endforeach()

if(CUOBJDUMP AND PROGRAM)
  execute_process(COMMAND "${CUOBJDUMP}" -ptx "${PROGRAM}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE ptx ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cuobjdump -ptx ${PROGRAM} failed:\n${errors}")
  endif()
  check_ptx("${ptx}" "PTX embedded in ${PROGRAM}")
endif()

if(failures)
  message(FATAL_ERROR "The kernels' code is not exact:${failures}")
endif()
